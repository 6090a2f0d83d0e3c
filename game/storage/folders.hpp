// Folders: the test for one, making one that lasts, and the syncs that make
// the names in a folder, or a whole file system, outlast a power cut.
#pragma once

#include "game/storage/file_error.hpp"

#include <cstdint>
#include <string>

// Whether path names a directory, following symbolic links.
bool is_directory(const std::string& path);
// Makes the directory (not its parents) with mode 0775 when path is not one
// already, and syncs its parent so that the new folder lasts; a failure is
// reported on standard error and play goes on.
void make_directory(const std::string& path);
// What sync_directory makes of a directory it may not open (EACCES: no
// read permission, though renames in it work): the renames are done and the
// files in it whole either way, only their survival of a power cut is less
// sure, and trying again would not change that.
enum class DeniedFolder : uint8_t {
    // Counts as synced: for a save that would otherwise be retried at every
    // step without end (the game's chunk files and record), and for an
    // archive dropped into a folder its writer may not read.
    COUNTS_AS_SYNCED,
    // The error it is: for a caller that must not say its names last when
    // they may not (a restored world put in place).
    IS_AN_ERROR,
};

// Syncs a directory, so that the renames made in it outlast a power cut.
// A directory that cannot be synced at all (EINVAL) counts as synced.
FileError sync_directory(const std::string& directory,
                         DeniedFolder denied = DeniedFolder::COUNTS_AS_SYNCED);
// Makes every file of the file system that holds directory last: one
// syncfs, whatever the number of files written since the last.
FileError sync_file_system(const std::string& directory);

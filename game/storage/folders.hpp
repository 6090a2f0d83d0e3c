// Folders: the test for one, making one that lasts, and the syncs that make
// the names in a folder, or a whole file system, outlast a power cut.
#pragma once

#include "game/storage/file_error.hpp"

#include <string>

// Whether path names a directory, following symbolic links.
bool is_directory(const std::string& path);
// Makes the directory (not its parents) with mode 0775 when path is not one
// already, and syncs its parent so that the new folder lasts; a failure is
// reported on standard error and play goes on.
void make_directory(const std::string& path);
// Syncs a directory, so that the renames made in it outlast a power cut.
// A directory we may not open counts as synced: trying again would not
// help, and the files in it are whole either way.
FileError sync_directory(const std::string& directory);
// Makes every file of the file system that holds directory last: one
// syncfs, whatever the number of files written since the last.
FileError sync_file_system(const std::string& directory);

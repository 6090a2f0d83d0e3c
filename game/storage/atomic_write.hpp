// Writing a whole file so that a crash midway leaves its old bytes or its
// new ones, complete: through a temporary file and a rename, synced as far
// as the caller needs; the rewrite in place of bytes a file already holds;
// and the clean-up of what killed replaces leave.
#pragma once

#include "game/storage/file_error.hpp"

#include <sys/types.h>

#include <cstdint>
#include <span>
#include <string>

// Which file a path named when it was read or written: a later look tells
// by these whether the path still names that same file.
struct FileIdentity {
    uint64_t device = 0; // st_dev
    uint64_t inode = 0;  // st_ino
};

// How much of a replace is on the disk when write_file_atomically returns.
enum class WriteSync : uint8_t {
    // The data is synced before the rename and the directory after it: the
    // new image outlasts a power cut from then on.
    FULL,
    // The data is synced before the rename; the caller syncs the directory
    // (sync_directory), once for several renames in one folder.
    DATA_ONLY,
    // No sync: for bytes that can be made again. After a power cut the file
    // may be its old image, or the new one missing, empty, cut short or
    // ending in zeros.
    NONE,
};

// Replaces the file at path with bytes so that after a crash or a kill it
// holds its old or its new image, complete, and after a power cut too as far
// as sync says: the bytes go to a new file ".<name>.tmp-<pid>-<n>" beside
// it, are synced, and are renamed over it. Whatever is at path is replaced,
// a symbolic link included: no link is ever followed. written, when given,
// receives the new file's identity. With rights 0, a regular file replaced
// passes on its permission bits (set-id and sticky bits aside), with read
// and write kept for its owner, and a new file gets 0644 less the umask;
// otherwise the file gets exactly rights, whatever it replaces. Nothing is
// reported; on failure the temporary file is gone.
FileError write_file_atomically(const std::string& path, std::span<const uint8_t> bytes,
                                WriteSync sync = WriteSync::FULL, FileIdentity* written = nullptr,
                                mode_t rights = 0);
// Writes bytes over the file at path from its start, in place: no
// temporary file, no truncation, no sync. Only for bytes that the file
// holds already, every one, so that a write cut short or lost leaves it as
// it was. Refuses with ESTALE, writing nothing and opening nothing else,
// unless path names (without following a link) the regular file expected,
// of exactly bytes.size() bytes and with no other link: a file that is also
// named elsewhere, perhaps outside the world, is never written through;
// the caller replaces it, which leaves the other name's file alone.
FileError rewrite_file_in_place(const std::string& path, std::span<const uint8_t> bytes,
                                FileIdentity expected);
// Removes the temporary files that chunk writes killed midway left in
// directory: regular files named exactly ".<x>_<y>.chunk.tmp-<pid>-<n>",
// with x and y as chunk file names write them. Those of a process still
// alive are saves in progress and stay; anything else, of whatever name or
// kind, is never touched.
void remove_leftover_temp_files(const std::string& directory);

// The file system as the world uses it: directory tests and creation,
// whole-file replacement that survives a crash midway, the clean-up of what
// killed writes leave, renames that never replace anything, and the one
// form every file error is told in.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <span>
#include <string>

// 0 on success, otherwise the errno value of the failed system call.
using FileError = int;

// Whether path names a directory, following symbolic links.
bool is_directory(const std::string& path);
// Makes the directory (not its parents) with mode 0775 when path is not one
// already; a failure is reported on standard error and play goes on.
void make_directory(const std::string& path);
// One line on standard error naming what failed, the file and the system's
// reason, e.g. "cannot write data/x.chunk: No space left on device". Where
// the reason is a folder on the way that is not one (ENOTDIR), the line
// names that folder instead: "cannot write data/x.chunk: data is not a
// folder".
void report_file_error(const char* what, const std::string& path, FileError error);
// The reason of report_file_error, without the rest of its line.
std::string file_error_reason(const std::string& path, FileError error);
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
// Opens path for access (O_RDONLY or O_RDWR) only when it names a regular
// file. It is looked at first, without following a link, so that a device,
// FIFO or socket in its place is never opened at all (opening a device may
// have effects of its own); then it is opened without following a link,
// without blocking and without becoming a terminal, and the open file must
// be the one looked at. seen receives what the look found, and once the
// file is open what fstat says of it. -1 when no
// regular file was opened, errno telling why: ENOENT or ENOTDIR when
// nothing is there, 0 when the look found something else (seen says what),
// ESTALE when the name changed hands between the look and the open.
int open_regular_file(const std::string& path, int access, struct stat& seen);
// Syncs a directory, so that the renames made in it outlast a power cut.
// A directory we may not open counts as synced: trying again would not help.
FileError sync_directory(const std::string& directory);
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
// Which names rename_to_free_name tries first, in order, for n = 1 to 1000.
// Once all those are taken it goes on with names no other process forms,
// "<stem>-<seconds>-<pid>-<k><extension>" for k = 1, 2, ..., without end.
enum class FreeNames : uint8_t {
    NUMBERED,    // "<stem>-1<extension>", "<stem>-2<extension>", ...
    PLAIN_FIRST, // "<stem><extension>", "<stem>-2<extension>", ...
};

// Renames from to the first of the names that is free, never over anything
// (an earlier file of such a name keeps its bytes); chosen receives the
// name. A symbolic link is moved itself, never what it leads to. Names
// never run out: a failure is the system's reason for the rename.
FileError rename_to_free_name(const std::string& from, const std::string& stem,
                              const std::string& extension, FreeNames names, std::string& chosen);
// Renames path to "<path>.<tag>-<n>" with the first n that is free, so its
// bytes are kept; moved_to receives the new name.
FileError move_file_aside(const std::string& path, const char* tag, std::string& moved_to);

// The file system as the world uses it: directory tests and creation,
// whole-file replacement that survives a crash midway, the clean-up of what
// killed writes leave, and the one form every file error is told in.
#pragma once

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
// Replaces the file at path with bytes so that after a crash, a kill or a
// power cut it holds its old or its new image, complete: the bytes go to a
// new file ".<name>.tmp-<pid>-<n>" beside it, are synced, and are renamed
// over it. Whatever is at path is replaced, a symbolic link included: no
// link is ever followed. Nothing is reported; on failure the temporary file
// is gone.
FileError write_file_atomically(const std::string& path, std::span<const uint8_t> bytes);
// Removes the temporary files that chunk writes killed midway left in
// directory: regular files named exactly ".<x>_<y>.chunk.tmp-<pid>-<n>",
// with x and y as chunk file names write them. Those of a process still
// alive are saves in progress and stay; anything else, of whatever name or
// kind, is never touched.
void remove_leftover_temp_files(const std::string& directory);
// Renames path to "<path>.<tag>-<n>" with the first n that is free, so its
// bytes are kept; moved_to receives the new name. A symbolic link is moved
// itself, never what it leads to.
FileError move_file_aside(const std::string& path, const char* tag, std::string& moved_to);

// The one form every file error is told in: what failed, the file, and the
// system's reason, named by the folder to blame where that is clearer.
#pragma once

#include <string>

// 0 on success, otherwise the errno value of the failed system call.
using FileError = int;

// One line on standard error (tell_problem) naming what failed, the file and the system's
// reason, e.g. "cannot write data/x.chunk: No space left on device". Where
// the reason is a folder on the way that is not one (ENOTDIR), the line
// names that folder instead: "cannot write data/x.chunk: data is not a
// folder".
void report_file_error(const char* what, const std::string& path, FileError error);
// The reason of report_file_error, without the rest of its line.
std::string file_error_reason(const std::string& path, FileError error);

// Directory tests and creation, and the one form every file error is told in.
#include "game/world/world.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

bool is_directory(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void make_directory(const std::string& path)
{
    if (is_directory(path)) return;
    if (mkdir(path.c_str(), 0775) != 0) report_file_error("cannot create directory", path, errno);
}

void report_file_error(const char* what, const std::string& path, FileError error)
{
    std::fprintf(stderr, "%s %s: %s\n", what, path.c_str(), std::strerror(error));
}

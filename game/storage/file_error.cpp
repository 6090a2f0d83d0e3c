// The wording of file errors.
#include "game/storage/file_error.hpp"

#include "game/storage/printable_name.hpp"
#include "game/storage/told_problems.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace {

// The first folder on the way to path (its last part aside) that exists
// but is not a folder, or an empty text when there is none.
std::string first_non_directory_on_the_way(const std::string& path)
{
    for (size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        const std::string folder = path.substr(0, slash);
        struct stat st;
        if (stat(folder.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) return folder;
    }
    return "";
}

} // namespace

std::string file_error_reason(const std::string& path, FileError error)
{
    if (error == ENOTDIR) {
        const std::string culprit = first_non_directory_on_the_way(path);
        if (!culprit.empty()) return printable_name(culprit) + " is not a folder";
    }
    return std::strerror(error);
}

void report_file_error(const char* what, const std::string& path, FileError error)
{
    tell_problem("%s %s: %s\n", what, printable_name(path).c_str(),
                 file_error_reason(path, error).c_str());
}

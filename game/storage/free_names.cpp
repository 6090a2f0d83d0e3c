// Renames to a free name, never over anything.
#include "game/storage/free_names.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

namespace {

// The names rename_to_free_name tries before it turns to names that no
// other process forms: what stored worlds and the tools know.
constexpr unsigned long NUMBERED_NAMES = 1000;

// The n-th name rename_to_free_name tries, from 1. Past the numbered ones,
// "<stem>-<seconds>-<pid>-<k><extension>": unique to this process and
// moment, and without end, so that a folder full of earlier names never
// leaves a file with nowhere to go.
std::string free_name_candidate(const std::string& stem, const std::string& extension,
                                FreeNames names, unsigned long n)
{
    // Appended piece by piece: GCC 12 warns (wrongly) about "-" + string.
    std::string candidate = stem;
    if (n > NUMBERED_NAMES) {
        candidate += '-';
        candidate += std::to_string(static_cast<long long>(time(nullptr)));
        candidate += '-';
        candidate += std::to_string(getpid());
        candidate += '-';
        candidate += std::to_string(n - NUMBERED_NAMES);
    } else if (n > 1 || names == FreeNames::NUMBERED) {
        candidate += '-';
        candidate += std::to_string(n);
    }
    return candidate + extension;
}

} // namespace

FileError rename_to_free_name(const std::string& from, const std::string& stem,
                              const std::string& extension, FreeNames names, std::string& chosen)
{
    for (unsigned long n = 1;; ++n) {
        const std::string candidate = free_name_candidate(stem, extension, names, n);
        if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, candidate.c_str(), RENAME_NOREPLACE) == 0) {
            chosen = candidate;
            return 0;
        }
        if (errno == EEXIST) continue;
        if (errno != EINVAL) return errno;
        // The file system cannot refuse to replace: look, then rename.
        struct stat st;
        if (lstat(candidate.c_str(), &st) == 0) continue;
        if (rename(from.c_str(), candidate.c_str()) != 0) return errno;
        chosen = candidate;
        return 0;
    }
}

FileError move_file_aside(const std::string& path, const char* tag, std::string& moved_to)
{
    return rename_to_free_name(path, path + "." + tag, "", FreeNames::NUMBERED, moved_to);
}

// The parts of a path.
#include "game/storage/paths.hpp"

// Both functions split a path at its last slash, by text alone.
std::string folder_of(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    // For "/c", substr would give an empty folder.
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string name_of(const std::string& path)
{
    const size_t slash = path.rfind('/');
    // "a/b/" gives an empty name.
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

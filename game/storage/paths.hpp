// The parts of a path, as the game and its tools take them apart.
#pragma once

#include <string>

// "a/b" of "a/b/c", "." of "c", "/" of "/c".
std::string folder_of(const std::string& path);
// "c" of "a/b/c".
std::string name_of(const std::string& path);

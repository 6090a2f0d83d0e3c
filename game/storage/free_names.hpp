// Renames that never replace anything: a file moved out of the way keeps
// its bytes under the first free name of a series.
#pragma once

#include "game/storage/file_error.hpp"

#include <cstdint>
#include <string>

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

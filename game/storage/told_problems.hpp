// The problems a program tells on standard error, one line each, and the
// last few of them kept, so that the game can show them in its window too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

inline constexpr size_t KEPT_TOLD_PROBLEMS = 8;

struct ToldProblems {
    // The last lines told, oldest first, without their newlines; at most
    // KEPT_TOLD_PROBLEMS.
    std::vector<std::string> recent;
    // Lines told since the program started: it grows with every line, so a
    // reader that remembers it knows whether anything new was told.
    uint64_t count = 0;
};

// Writes the line printf makes of format (which ends in a newline) to
// standard error, and keeps it.
[[gnu::format(printf, 1, 2)]] void tell_problem(const char* format, ...);
// What tell_problem has told so far.
const ToldProblems& told_problems();

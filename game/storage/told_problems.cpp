// Problems told on standard error and kept for the game's window.
#include "game/storage/told_problems.hpp"

#include <cstdarg>
#include <cstdio>

namespace {

ToldProblems told;

} // namespace

void tell_problem(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    va_list again;
    va_copy(again, arguments);
    const int size = std::vsnprintf(nullptr, 0, format, arguments);
    va_end(arguments);
    std::string line(size > 0 ? static_cast<size_t>(size) : 0, '\0');
    if (size > 0) std::vsnprintf(line.data(), line.size() + 1, format, again);
    va_end(again);
    // One write for the whole line, as a single fprintf would make it.
    std::fputs(line.c_str(), stderr);
    if (!line.empty() && line.back() == '\n') line.pop_back();
    if (told.recent.size() == KEPT_TOLD_PROBLEMS) told.recent.erase(told.recent.begin());
    told.recent.push_back(line);
    ++told.count;
}

const ToldProblems& told_problems() { return told; }

// The progress bar of the commands that read a whole world: one line on
// standard error, redrawn in place, and only when that is a terminal.
#pragma once

#include <cstdint>

// Drawn on standard error only when that is a terminal.
struct Progress {
    const char* label; // the command, shown before the bar
    const char* unit;  // what is counted, e.g. "chunks"
    bool enabled;
    int shown_percent; // -1 before the first drawing
    bool line_open;    // the bar is the last thing on the line
};

Progress start_progress(const char* label, const char* unit);
void show_progress(Progress& progress, uint64_t done, uint64_t total);
// Ends the bar's line so that a message starts on a line of its own.
void break_progress_line(Progress& progress);

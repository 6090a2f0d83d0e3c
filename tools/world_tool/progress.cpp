// The progress bar of the commands that read a whole world: one line on
// standard error, redrawn in place, and only when that is a terminal, so
// that logs and pipes get the report alone.
#include "tools/world_tool/progress.hpp"

#include <unistd.h>

#include <cinttypes>
#include <cstdio>

Progress start_progress(const char* label, const char* unit)
{
    return Progress{label, unit, isatty(STDERR_FILENO) == 1, -1, false};
}

void show_progress(Progress& progress, uint64_t done, uint64_t total)
{
    if (!progress.enabled || total == 0) return;
    int percent = static_cast<int>(done * 100 / total);
    if (percent == progress.shown_percent) return;
    progress.shown_percent = percent;
    constexpr int WIDTH = 40;
    int filled = percent * WIDTH / 100;
    std::fprintf(stderr, "\r%s [%.*s%*s] %3d%% (%" PRIu64 "/%" PRIu64 " %s)", progress.label,
                 filled, "########################################", WIDTH - filled, "", percent,
                 done, total, progress.unit);
    progress.line_open = done != total;
    if (!progress.line_open) std::fputc('\n', stderr);
    std::fflush(stderr);
}

void break_progress_line(Progress& progress)
{
    if (progress.line_open) std::fputc('\n', stderr);
    progress.line_open = false;
}

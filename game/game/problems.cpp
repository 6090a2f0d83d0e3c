// The game's problems in its window: the problem bar's state gathered from
// the saving, the atlas and the lines told on standard error, and the
// frames that say why the game ends before it does.
#include "game/game/game.hpp"
#include "game/game/problem_bar.hpp"
#include "game/world/saving.hpp"

#include <raylib.h>

ProblemNotice problem_notice;

namespace {

UnsavedCounts unsaved_counts;

} // namespace

std::vector<std::string> current_problem_lines()
{
    const WorldSaving& saving = saving_of(world);
    update_problem_notice(problem_notice, told_problems(), !saving.unsaved.empty(), GetTime());
    // All is well in nearly every frame: then nothing is gathered or copied.
    if (problem_notice.line.empty() && saving.unsaved.empty() && saving.unreadable.empty() &&
        saving.record.fd >= 0 && atlas_failure.empty())
        return {};
    ProblemState state;
    if (!saving.unsaved.empty()) {
        update_unsaved_counts(unsaved_counts, world);
        state.changes_in_memory = unsaved_counts.in_memory;
        state.changes_in_record = unsaved_counts.in_record;
    }
    state.unreadable_chunks = saving.unreadable.size();
    state.record_out_of_use = saving.record.fd < 0;
    state.record_path = saving.record.path;
    state.atlas_problem = atlas_failure;
    state.told = problem_notice.line;
    return problem_lines(state);
}

void show_before_exit(const std::vector<std::string>& lines, bool world_shown)
{
    const double end = GetTime() + SHOWN_BEFORE_EXIT_SECONDS;
    // raylib keeps a request to close once made, and its X11 backend takes
    // no more keys after one: after play ended by Esc or the window's close,
    // the lines stay their whole time.
    const bool close_asked = WindowShouldClose();
    while (close_asked || !WindowShouldClose()) {
        const double left = end - GetTime();
        if (left <= 0.0) break;
        std::vector<std::string> shown = lines;
        shown.push_back(closing_line(left, !close_asked));
        // clang-format off
        BeginDrawing();
            ClearBackground(BACKGROUND_COLOUR);
            if (world_shown) {
                BeginMode2D(player.camera);
                    draw();
                EndMode2D();
            }
            draw_problem_bar(shown);
        EndDrawing();
        // clang-format on
    }
}

// The texts of the problem bar, and what the bar shows of the problem told
// last: pure, so that they are tested without a window.
#include "game/game/atlas.hpp"
#include "game/game/problem_bar.hpp"

#include "game/storage/printable_name.hpp"

#include <cmath>

namespace {

// Turns counts, flags and paths into sentences for the player, and ages the one piece of state
// here that outlives a frame, the ProblemNotice. Each frame current_problem_lines first runs the
// notice through update_problem_notice, then, unless all is well, copies its line into the
// ProblemState that problem_lines reads. The texts for a game about to end go to show_before_exit
// instead, which puts closing_line under them. An empty list means there is nothing to tell.
std::string count_of(size_t n, const char* what) { return std::to_string(n) + " " + what; }

} // namespace

std::vector<std::string> problem_lines(const ProblemState& state)
{
    std::vector<std::string> lines;
    // The cause first: what failed and why, as standard error told it.
    if (!state.told.empty()) lines.push_back(state.told);
    if (state.changes_in_memory > 0)
        lines.push_back(count_of(state.changes_in_memory, "chunk(s)") +
                        " could not be saved and are held in memory: quitting before they are "
                        "saved loses their changes");
    if (state.changes_in_record > 0)
        lines.push_back(count_of(state.changes_in_record, "chunk(s)") +
                        " could not be saved to their files: the change record keeps their "
                        "changes for the next start");
    if (state.unreadable_chunks > 0)
        lines.push_back(count_of(state.unreadable_chunks, "chunk file(s)") +
                        " can be neither read nor moved aside: new terrain is shown there, in "
                        "memory only");
    if (state.record_out_of_use)
        lines.push_back("change record " + printable_name(state.record_path) +
                        " is out of use: every change is saved with a full sync");
    if (!state.atlas_problem.empty())
        lines.push_back(std::string("cannot load ") + ATLAS_PATH + ": " + state.atlas_problem +
                        "; tiles and the player are not drawn");
    return lines;
}

void update_problem_notice(ProblemNotice& notice, const ToldProblems& told, bool holding,
                           double now)
{
    // The writes that failed have got through: what they told is over.
    if (notice.holding && !holding) notice.line.clear();
    // Stored only after the test above, which needs the last look's value to see that holding has
    // ended.
    notice.holding = holding;
    // The count is compared, not the text, so a repeated line that raises it starts its time anew.
    // Coming after the clearing above, a line told in the very frame that holding ends is still
    // shown.
    if (told.count != notice.seen) {
        notice.seen = told.count;
        notice.line = told.recent.empty() ? "" : told.recent.back();
        notice.told_at = now;
        return;
    }
    // A line told at 10 s goes at 16 s if no chunk is held then; while one is, its age does not
    // matter.
    if (!holding && now - notice.told_at >= NOTICE_SECONDS) notice.line.clear();
}

std::string closing_line(double seconds_left, bool esc_ends_it)
{
    const double whole = std::ceil(seconds_left);
    // 3.2 s left reads as 4, and the lower bound of 1 keeps "0 s" from being shown.
    const long seconds = whole < 1.0 ? 1 : static_cast<long>(whole);
    return "the game ends in " + std::to_string(seconds) + " s" +
           (esc_ends_it ? " (Esc ends it now)" : "");
}

std::string no_world_folder_line(const std::string& world_dir)
{
    return "the world's folder " + printable_name(world_dir) +
           " cannot be made: there is no world to play";
}

std::vector<std::string> unsaved_at_exit_lines(const std::string& world_dir,
                                               const std::string& record_path, size_t kept,
                                               size_t lost)
{
    std::vector<std::string> lines;
    if (kept > 0)
        lines.push_back(count_of(kept, "chunk(s) of ") + printable_name(world_dir) +
                        " could not be saved to their files; their latest changes are kept in " +
                        printable_name(record_path) + " for the next start");
    // Not an alternative to the line above: with 2 kept and 1 lost, both are told.
    if (lost > 0)
        lines.push_back(count_of(lost, "chunk(s) of ") + printable_name(world_dir) +
                        " could not be saved; their latest changes are lost");
    return lines;
}

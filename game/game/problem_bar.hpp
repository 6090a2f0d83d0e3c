// The game's problems in its window. Standard error goes where no player
// looks when the game is started from a menu (the journal), so what keeps
// the game from saving or drawing is shown in the window too, in the
// problem bar along its bottom, for as long as it holds.
#pragma once

#include "game/storage/told_problems.hpp"
#include "game/world/world.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// What the problem bar is made from, gathered once a frame.
struct ProblemState {
    // Loaded chunks with a change that only memory holds: lost if the game
    // ended now (counted as save_unsaved_chunks counts them).
    size_t changes_in_memory = 0;
    // Loaded chunks whose file lacks a change that the change record holds
    // for the next start.
    size_t changes_in_record = 0;
    // Chunks generated in memory over a file that can be neither read nor
    // moved aside.
    size_t unreadable_chunks = 0;
    bool record_out_of_use = false; // every change is saved with a full sync
    std::string record_path{};      // the change record, for the lines that name it
    std::string atlas_problem{};    // why the atlas could not be loaded; empty when it was
    std::string told{};             // ProblemNotice::line
};
// The bar's lines: the problem told last, then what holds, most harmful
// first. None when all is well.
std::vector<std::string> problem_lines(const ProblemState& state);

// The counts of unsaved chunks that the bar shows, kept from frame to frame:
// counting looks at each unsaved chunk's file and generation, which a frame
// need not pay for while nothing they depend on changed.
struct UnsavedCounts {
    uint64_t version = 0; // WorldSaving::version counted at; 0: never counted
    // The record as it was then, looked at rather than versioned, as its
    // procedures know nothing of the world: which changes it keeps moves
    // only with its epoch, its slots used and whether it is in use.
    bool record_in_use = false; // open, or out of use but not yet voided
    uint64_t record_epoch = 0;
    uint32_t record_used = 0;
    size_t in_memory = 0; // changes_held_in_memory
    size_t in_record = 0; // changes_kept_in_record
};
// Counts the world's unsaved chunks again where anything the counts depend
// on changed since counts were made.
void update_unsaved_counts(UnsavedCounts& counts, const World& world);

// How long a problem told once stays in the bar, seconds.
inline constexpr double NOTICE_SECONDS = 6.0;

// The problem told last on standard error, as the bar shows it.
struct ProblemNotice {
    uint64_t seen = 0;    // ToldProblems::count at the last look
    std::string line;     // the line shown; empty when none is
    double told_at = 0.0; // seconds (GetTime) when it was first seen
    bool holding = false; // chunks were held unsaved at the last look
};
extern ProblemNotice problem_notice;
// Takes in a line told since the last look. The line stays while chunks are
// held unsaved (holding): the writes it tells of keep failing. It goes when
// they stop being held, as the failed writes got through, and otherwise
// NOTICE_SECONDS after it was told.
void update_problem_notice(ProblemNotice& notice, const ToldProblems& told, bool holding,
                           double now);

// How long the window shows why the game ends before it ends, seconds.
inline constexpr double SHOWN_BEFORE_EXIT_SECONDS = 4.0;
// The bar's last line while the window shows why the game ends:
// "the game ends in 4 s", whole seconds rounded up, and " (Esc ends it
// now)" where it does.
std::string closing_line(double seconds_left, bool esc_ends_it);
// Why a start ends where the world's folder could not be made.
std::string no_world_folder_line(const std::string& world_dir);
// What finish_saving tells (each line without its newline): kept chunks
// whose latest changes the record holds for the next start, lost chunks
// whose changes are gone. None when both are 0.
std::vector<std::string> unsaved_at_exit_lines(const std::string& world_dir,
                                               const std::string& record_path, size_t kept,
                                               size_t lost);
// The problem bar's lines of this frame, with problem_notice brought up to
// date.
std::vector<std::string> current_problem_lines();
// Shows lines in the problem bar, over the world (world_shown) or over the
// background alone, with closing_line below them, until
// SHOWN_BEFORE_EXIT_SECONDS have passed; Esc or the window's close ends it
// sooner, unless play ended by one already.
void show_before_exit(const std::vector<std::string>& lines, bool world_shown);
// Draws the problem bar: lines along the bottom of the window, across its
// width, wrapped at spaces where one is too long. Nothing for no lines.
void draw_problem_bar(const std::vector<std::string>& lines);

// The crash-state explorer: from a recorded trace, every disk state a power
// cut may leave at every point of the run, each built in a scratch folder
// and opened as the game opens a world on start, and checked.
//
// The persistence model (what a power cut may and may not take):
//  - Bytes written to a file since its last successful fsync or fdatasync
//    may be missing: the file holds its synced bytes with any prefix of the
//    later writes (and truncations) applied, the last of them possibly cut
//    short, and its size may have been extended to the size it had, with
//    zeros where the data did not arrive.
//  - A create, rename, unlink, link, symlink, mkdir or rmdir may be missing
//    until an fsync of a directory it changed has returned. Such changes
//    persist in the order they were made: what survives is a prefix of
//    them, and the sync of a directory makes every change up to the last
//    one in that directory durable.
//  - sync_file_range and close make nothing durable; nothing that was
//    durable is ever undone.
// A cut inside a call is the same as a cut right after it, for until the
// call returns nothing of it is durable; so the points are the moments
// between two returned calls, and before the first.
//
// Bounds: the prefix cuts of a write are its first byte, every 4 KiB page
// boundary of the file, its last byte but one, the first byte where it
// differs from the generated image of its chunk and the byte after, and one
// seeded random byte. The states of a point are enumerated in full while
// there are at most exhaustive_limit; beyond that the point gets the
// extremes (nothing / everything pending kept, at the shortest and longest
// surviving prefix of directory changes), every choice of the file that
// the point's call wrote, created or renamed (at both of those prefixes),
// and samples_per_point seeded random states.
//
// Power cuts across two runs: from each distinct state of the recorded run
// that second_run_every picks, the start-up that opens it is recorded
// (the explorer must be linked with the record shim), and every state a
// power cut may leave at every point of that start's own calls is opened
// by a third start and checked: no chunk file damaged, no file left
// behind, no change lost that was acknowledged in the recorded run before
// its cut, and no change undone that the second start had put in place
// (put back from the change record, or saved by it, and acknowledged before
// its cut). The second start begins on the state as it stands: everything
// in it lasts. Its points are bounded as the recorded run's are, by
// second_exhaustive_limit and second_samples_per_point; a point after a
// call that changes nothing a power cut could keep (an open for reading, a
// close) has the states of the point before it and is not built again.
#pragma once

#include "tests/crash/trace.hpp"

#include "game/math/math.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct ExplorerSettings {
    std::string scratch;                   // a folder of the explorer's own (tmpfs is best)
    std::string world_name = "test_world"; // as the game names its world
    int32_t world_seed = 0;                // as the game seeds its terrain
    uint64_t sample_seed = 20261222;       // for the cuts and samples: a run repeats exactly
    size_t exhaustive_limit = 256;         // states of a point enumerated in full up to this
    size_t samples_per_point = 16;         // random states of a point beyond that
    // The tile the game plants a tree on at every start (start_game), if any.
    std::optional<Vec2i> start_tree;
    // Second runs: none when 0; otherwise from every n-th distinct state of
    // the recorded run, in the order they are met, and from every state in
    // which the start puts a change back or clears the record.
    size_t second_run_every = 0;
    size_t second_exhaustive_limit = 64;
    size_t second_samples_per_point = 4;
};

// How the chunk files of a trace's chunks were found in the states loaded,
// before the start-up: a whole image, no file, an empty one, one cut short,
// or one of full size ending in zeros where the data did not arrive.
struct FileShapes {
    size_t whole = 0;
    size_t missing = 0;
    size_t empty = 0;
    size_t short_ = 0;
    size_t zero_tailed = 0;
};

struct CrashFindings {
    size_t trace_calls = 0;
    size_t crash_points = 0;
    size_t sampled_points = 0;         // points whose states were sampled, not enumerated
    size_t chunks = 0;                 // chunks the trace names, each loaded in every state
    size_t saves = 0;                  // chunk images the game wrote whole
    size_t acknowledged = 0;           // of them, saves whose protocol returned success
    size_t synced_replaces = 0;        // of them, through a synced temporary file and rename
    size_t unsynced_replaces = 0;      // through a temporary file and rename, no sync
    size_t recorded_replaces = 0;      // the same, after a synced slot of the change record
    size_t in_place_rewrites = 0;      // written over the file's own bytes in place
    size_t states = 0;                 // crash states checked (a point and a disk state)
    size_t disk_states = 0;            // distinct disk states built and loaded
    size_t damaged = 0;                // states with a chunk file that is neither old nor new
    size_t left_behind = 0;            // states the next start leaves a file in that it cannot use
    size_t lost = 0;                   // states that lose an acknowledged change
    FileShapes shapes;                 // summed over the distinct disk states
    std::vector<std::string> examples; // the first failures, told
    // Second runs:
    size_t second_runs = 0;    // states of the recorded run a second run began in
    size_t start_courses = 0;  // the courses the starts of those states took, all covered
    size_t replaying_runs = 0; // of them, those whose start put a change back or cleared the record
    size_t second_calls = 0;   // calls the second starts made, summed
    size_t second_points = 0;  // their crash points, summed
    size_t second_built = 0;   // of them, points whose states were built (the others repeat)
    size_t second_sampled = 0; // of those, points whose states were sampled
    size_t second_states = 0;  // crash states of second runs checked
    size_t second_disk_states = 0; // distinct disk states newly built and loaded for them
    size_t second_damaged = 0;
    size_t second_left_behind = 0;
    // Crash states of second runs, counted once for each crash state of the
    // recorded run they follow, that lose a change acknowledged before it.
    size_t second_lost = 0;
    size_t second_undone = 0; // that undo a change the second start had put in place
    size_t second_new_images =
        0; // chunk images second starts wrote that the recorded run never did
    std::vector<std::string> second_examples;
};

// Explores every crash point of trace; throws std::runtime_error when the
// trace does something the model cannot follow.
CrashFindings explore_crash_states(const Trace& trace, const ExplorerSettings& settings);

// One line of figures, for the test's output; and one for the second runs.
std::string findings_line(const std::string& name, const CrashFindings& findings);
std::string second_runs_line(const std::string& name, const CrashFindings& findings);

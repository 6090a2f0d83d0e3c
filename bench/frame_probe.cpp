// The game's own start-up and frames, timed: a scripted walk eastward (with
// a detour round whatever blocks the way) through the player's input seam,
// under whatever X server DISPLAY names, without the 60 FPS cap.
//
// Usage: frame_bench <folder> [timed borders] [memory borders]
//        frame_bench <folder> --start-up
// The folder is the game's working folder (it needs assets/tiles.png); the
// world is made in it. Prints one "name value" line per figure.
//
// --start-up times one start instead, from the exec that began it to the
// end of the first frame, when the window shows it: TARVEL_EXEC_AT_US gives
// the moment of the exec (the wall clock, microseconds since the epoch, as
// bash's EPOCHREALTIME without its dot), and it prints "start_up_ms <ms>".
//
// Timed walk: frames paced as at 60 FPS for the step cooldown, so one frame
// in twelve steps and the rest only draw, as when a player holds D. Memory
// walk: a frame time of a whole cooldown, so every frame steps; the frames
// that only draw would change nothing in memory. Last, the player's own
// changes, each one synced save: laying bricks (Space) and collecting a
// tree (mode 1, then the arrow towards it).
//
// Every timed frame also records its syncs (how many, and the time spent in
// them) and the chunk files it wrote, so that a slow frame can be put down
// to the disk or to the rest: on a slow disk the syncs grow and nothing
// else does. On the slow disk of bench/with-slow-disk (TARVEL_DISK_COUNTERS
// names its counters) each frame also records the flushes the disk itself
// received, and the floor of a change is timed beside the changes: one
// in-place write of a chunk image and its fdatasync, a single flush.
#include "bench/disk_counters.hpp"
#include "bench/file_writes.hpp"
#include "bench/sync_clock.hpp"
#include "game/game/atlas.hpp"
#include "game/game/game.hpp"
#include "game/record/record_format.hpp"
#include "game/world/saving.hpp"
#include "harness/scripted_input.hpp"

#include <fcntl.h>
#include <malloc.h>
#include <raylib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

constexpr float PACED_FRAME_TIME = 1.0f / 60.0f;     // seconds
constexpr float STEPPING_FRAME_TIME = 0.25f;         // longer than the 0.2 s cooldown
constexpr int FRAMES_PER_BORDER_LIMIT = 32 * 12 * 8; // a walk this slow is stuck
constexpr double FRAME_BUDGET_MS = 1000.0 / 60.0;
constexpr auto FRAME_PACE = std::chrono::microseconds(16'667);
constexpr size_t ACTION_SAMPLES = 8;    // frames of each kind of player change
constexpr int STEPS_BETWEEN_BRICKS = 5; // so that the bricks wall nothing in
// Changes go on past the samples until the game syncs more than a change
// needs (a checkpoint of what its changes wrote), up to this many: the
// record of changes of a new world fills after RECORD_SLOTS of them.
constexpr size_t CHANGE_LIMIT = RECORD_SLOTS + 2 * ACTION_SAMPLES;
constexpr int ACTION_FRAME_LIMIT = 4000;

// One timed frame.
struct FrameRecord {
    double ms = 0.0;      // the whole frame, wall time
    double sync_ms = 0.0; // of it, inside syncs
    long syncs = 0;
    long files = 0;   // chunk files written
    long flushes = 0; // received by the slow disk, whoever asked for them
    // Of the syncs, by kind (SyncKind): calls, time, and the flushes the
    // disk received while they ran.
    long syncs_of[SYNC_KINDS] = {};
    double sync_ms_of[SYNC_KINDS] = {};
    long sync_flushes_of[SYNC_KINDS] = {};
};

constexpr const char* SYNC_KIND_NAMES[SYNC_KINDS] = {"fdatasync", "fsync", "syncfs",
                                                     "sync_file_range"};

// The slow disk's counters, when the probe runs on it; otherwise nullptr.
const DiskCounters* disk = nullptr;

long disk_flushes_so_far()
{
    return disk ? static_cast<long>(disk->flushes.load(std::memory_order_acquire)) : 0;
}

// The record of a walk. Its room is taken, and written, before the memory
// of the game just started is read, so that it does not count as growth.
struct WalkResult {
    std::vector<FrameRecord> frames;  // the first `count` entries are the walk's
    std::vector<FrameRecord> borders; // the frames in which the player changed chunk
    size_t count = 0;
    size_t border_count = 0;
    bool stuck = false;
};

WalkResult make_walk_record(int borders)
{
    WalkResult result;
    result.frames.assign(static_cast<size_t>(borders) * FRAMES_PER_BORDER_LIMIT, FrameRecord{});
    result.borders.assign(static_cast<size_t>(borders), FrameRecord{});
    return result;
}

// Which way round an obstacle: DOWN first, UP once DOWN is blocked too.
struct Detour {
    int key = 0; // 0 while the way east is free
};

Vec2i player_tile() { return vec2_to_vec2i(get_player_grid_position(player)); }

Vec2i player_chunk() { return world_pos_to_chunk_pos(get_player_grid_position(player)); }

bool blocked(Vec2i tile, int64_t dx, int64_t dy)
{
    return will_collide(world,
                        Vector2{static_cast<float>(tile.x + dx), static_cast<float>(tile.y + dy)});
}

// The key to hold this frame. The tiles looked at are next to the player,
// inside the loaded block, so looking loads nothing.
int choose_key(Detour& detour)
{
    const Vec2i tile = player_tile();
    if (!blocked(tile, 1, 0)) {
        detour.key = 0;
        return KEY_D;
    }
    if (detour.key == 0) detour.key = KEY_S;
    if (detour.key == KEY_S && blocked(tile, 0, 1)) detour.key = KEY_W;
    if (detour.key == KEY_W && blocked(tile, 0, -1)) return KEY_A; // a pocket: back out
    return detour.key;
}

FrameRecord timed_frame()
{
    const double sync_before = sync_ms_so_far();
    const long syncs_before = syncs_so_far();
    const long files_before = files_written_so_far(); // also empties the queue
    const long flushes_before = disk_flushes_so_far();
    FrameRecord frame;
    for (int kind = 0; kind < SYNC_KINDS; ++kind) {
        frame.syncs_of[kind] = -syncs_so_far(SyncKind(kind));
        frame.sync_ms_of[kind] = -sync_ms_so_far(SyncKind(kind));
        frame.sync_flushes_of[kind] = -sync_flushes_so_far(SyncKind(kind));
    }
    // The syncs the kernel runs for the record's queue call no library
    // function: counted from the queue, as fdatasyncs, with the time the
    // frame waited for them.
    const WriteQueue& queue = saving_of(world).record.queue;
    const long kernel_syncs_before = queue.kernel_syncs;
    const double kernel_wait_before = queue.kernel_wait_ms;
    const auto start = std::chrono::steady_clock::now();
    run_frame();
    const auto end = std::chrono::steady_clock::now();
    const long kernel_syncs = queue.kernel_syncs - kernel_syncs_before;
    const double kernel_wait_ms = queue.kernel_wait_ms - kernel_wait_before;
    frame.flushes = disk_flushes_so_far() - flushes_before;
    for (int kind = 0; kind < SYNC_KINDS; ++kind) {
        frame.syncs_of[kind] += syncs_so_far(SyncKind(kind));
        frame.sync_ms_of[kind] += sync_ms_so_far(SyncKind(kind));
        frame.sync_flushes_of[kind] += sync_flushes_so_far(SyncKind(kind));
    }
    frame.syncs_of[int(SyncKind::FDATASYNC)] += kernel_syncs;
    frame.sync_ms_of[int(SyncKind::FDATASYNC)] += kernel_wait_ms;
    frame.ms = std::chrono::duration<double, std::milli>(end - start).count();
    frame.sync_ms = sync_ms_so_far() - sync_before + kernel_wait_ms;
    frame.syncs = syncs_so_far() - syncs_before + kernel_syncs;
    frame.files = files_written_so_far() - files_before;
    return frame;
}

// One frame in which keys go down, with none held.
FrameRecord timed_press(std::set<int> keys)
{
    scripted_input.down.clear();
    scripted_input.pressed = std::move(keys);
    const FrameRecord frame = timed_frame();
    scripted_input.pressed.clear();
    return frame;
}

void walk(WalkResult& result, float frame_time)
{
    scripted_input.frame_time = frame_time;
    Detour detour;
    while (result.border_count < result.borders.size() && !WindowShouldClose()) {
        if (result.count == result.frames.size()) {
            result.stuck = true;
            break;
        }
        scripted_input.down = {choose_key(detour)};
        const Vec2i chunk_before = player_chunk();
        const FrameRecord frame = timed_frame();
        result.frames[result.count++] = frame;
        if (player_chunk() != chunk_before) result.borders[result.border_count++] = frame;
    }
    scripted_input.down.clear();
    result.frames.resize(result.count);
    result.borders.resize(result.border_count);
}

// The first frame that moves the player: the step that loads the rest of
// the block of nine around the start.
bool first_step(FrameRecord& step)
{
    scripted_input.frame_time = STEPPING_FRAME_TIME;
    Detour detour;
    for (int frame = 0; frame < FRAMES_PER_BORDER_LIMIT; ++frame) {
        scripted_input.down = {choose_key(detour)};
        const Vec2i before = player_tile();
        step = timed_frame();
        if (player_tile() != before) {
            scripted_input.down.clear();
            return true;
        }
    }
    return false;
}

double percentile(std::vector<double> values, double fraction)
{
    if (values.empty()) return 0.0;
    std::sort(values.begin(), values.end());
    const size_t index = static_cast<size_t>(fraction * static_cast<double>(values.size() - 1));
    return values[index];
}

// The floor of a change: the bytes of one chunk image written in place
// over a file that already holds as many, and made to last with one
// fdatasync. No metadata changes, so on the slow disk that is one flush.
struct FlushFloor {
    int fd = -1;
    std::vector<uint8_t> image;
    const char* failure = nullptr;
};

// The floor's file, beside the world in the game's folder (the same disk),
// as long as the player's chunk file, written whole and made to last.
FlushFloor open_flush_floor()
{
    FlushFloor floor;
    const Vec2i chunk = player_chunk();
    struct stat chunk_file{};
    if (stat(chunk_file_path(world, chunk.x, chunk.y).c_str(), &chunk_file) != 0 ||
        chunk_file.st_size <= 0) {
        floor.failure = "the player's chunk has no file to take the floor's size from";
        return floor;
    }
    floor.image.assign(static_cast<size_t>(chunk_file.st_size), 0x5a);
    floor.fd = open("flush-floor.bin", O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int folder = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (floor.fd < 0 || folder < 0 ||
        pwrite(floor.fd, floor.image.data(), floor.image.size(), 0) !=
            static_cast<ssize_t>(floor.image.size()) ||
        fsync(floor.fd) != 0 || fsync(folder) != 0)
        floor.failure = "cannot make the floor's file flush-floor.bin";
    if (folder >= 0) close(folder);
    return floor;
}

// One in-place write and its fdatasync, timed; the bytes differ each time.
FrameRecord time_flush_floor(FlushFloor& floor)
{
    ++floor.image[0];
    const long flushes_before = disk_flushes_so_far();
    const auto start = std::chrono::steady_clock::now();
    const bool done = pwrite(floor.fd, floor.image.data(), floor.image.size(), 0) ==
                          static_cast<ssize_t>(floor.image.size()) &&
                      fdatasync(floor.fd) == 0;
    const auto end = std::chrono::steady_clock::now();
    if (!done) floor.failure = "cannot write and sync flush-floor.bin";
    FrameRecord sample;
    sample.ms = std::chrono::duration<double, std::milli>(end - start).count();
    sample.sync_ms = sample.ms;
    sample.syncs = 1;
    sample.flushes = disk_flushes_so_far() - flushes_before;
    return sample;
}

enum class Change : uint8_t { BRICKS, TREE };

// The frames of the player's changes, each timed on its own, and the floor
// timed after each of them, interleaved, so that both see the same machine.
struct ActionFrames {
    std::vector<FrameRecord> bricks; // Space: bricks on the player's tile
    std::vector<FrameRecord> trees;  // the arrow towards a tree, in mode 1
    // A checkpoint: a frame that only walked or set the mode and synced all
    // the same, or a change frame that synced more than changes usually do.
    // The game makes what its changes wrote last there, once in so many
    // changes, while the player stands still when it can.
    std::vector<FrameRecord> checkpoints;
    // Where each checkpoint fell: the changes made before its frame, and
    // whether a key was held or pressed in it (all of them here: the probe
    // never lets go of the keys).
    std::vector<size_t> checkpoint_after_changes;
    std::vector<FrameRecord> floors;
    // The frames between the changes that only step: they wait for no
    // sync, but the disk may flush in them for the game's background
    // batches, which settle the chunk files a change wrote.
    std::vector<FrameRecord> steps;
    size_t changes = 0;
    const char* failure = nullptr; // why the samples are missing, if they are
};

// The most syncs a frame of an ordinary change makes: the median change
// frame's. One that makes more is a checkpoint.
double usual_change_syncs(const std::vector<FrameRecord>& frames)
{
    std::vector<double> syncs;
    syncs.reserve(frames.size());
    for (const FrameRecord& frame : frames)
        syncs.push_back(static_cast<double>(frame.syncs));
    return percentile(syncs, 0.5);
}

bool checkpoint_among(const std::vector<FrameRecord>& frames)
{
    const double usual = usual_change_syncs(frames);
    return std::any_of(frames.begin(), frames.end(), [usual](const FrameRecord& frame) {
        return static_cast<double>(frame.syncs) > usual;
    });
}

// Walks on east, every frame a step, collecting each tree that stands in the
// way and laying bricks every few steps where the way on is free, until it
// has ACTION_SAMPLES of each and has seen a checkpoint, or made
// CHANGE_LIMIT changes. Every change is checked, so that a frame that
// changed nothing is never timed as one that did.
ActionFrames time_player_changes()
{
    ActionFrames actions;
    FlushFloor floor = open_flush_floor();
    if (floor.failure) {
        actions.failure = floor.failure;
        return actions;
    }
    std::vector<FrameRecord> frames;
    std::vector<Change> kinds;
    size_t bricks = 0;
    size_t trees = 0;
    scripted_input.frame_time = STEPPING_FRAME_TIME; // the cooldown is over in every frame
    Detour detour;
    int steps_since_bricks = 0;
    // Paced as the game paces its frames, 60 a second: the disk's own
    // clocks (the file system's periodic commit, the game's background
    // syncs after a change) run in wall time, and a walk as fast as the
    // frames go would put forty changes into a second, ten times what a
    // player's fingers do.
    auto frame_start = std::chrono::steady_clock::now();
    for (int frame = 0; frame < ACTION_FRAME_LIMIT; ++frame) {
        std::this_thread::sleep_until(frame_start + FRAME_PACE);
        frame_start = std::chrono::steady_clock::now();
        if (bricks >= ACTION_SAMPLES && trees >= ACTION_SAMPLES &&
            (!actions.checkpoints.empty() || checkpoint_among(frames) ||
             frames.size() >= CHANGE_LIMIT))
            break;
        const Vec2i tile = player_tile();
        // A copy: the reference into the cache is only good until a miss.
        const Tile east = get_world_tile(world, tile.x + 1, tile.y);
        if (east.interactable && east.interaction == TileInteraction::TREE) {
            // The mode is set in a frame before the arrow's: the player stands
            // still there, so the game may checkpoint its record in it.
            if (const FrameRecord mode = timed_press({KEY_ONE}); mode.syncs > 0) {
                actions.checkpoints.push_back(mode);
                actions.checkpoint_after_changes.push_back(frames.size());
            }
            frames.push_back(timed_press({KEY_RIGHT}));
            kinds.push_back(Change::TREE);
            ++trees;
            if (get_world_tile(world, tile.x + 1, tile.y).interaction == TileInteraction::TREE) {
                actions.failure = "the tree was not collected";
                break;
            }
        } else if (steps_since_bricks >= STEPS_BETWEEN_BRICKS && !blocked(tile, 1, 0)) {
            frames.push_back(timed_press({KEY_SPACE}));
            kinds.push_back(Change::BRICKS);
            ++bricks;
            if (!(get_world_tile(world, tile.x, tile.y) == bricks_tile)) {
                actions.failure = "the bricks were not laid";
                break;
            }
            steps_since_bricks = 0;
        } else {
            scripted_input.down = {choose_key(detour)};
            const FrameRecord step = timed_frame();
            scripted_input.down.clear();
            if (step.syncs > 0) {
                actions.checkpoints.push_back(step);
                actions.checkpoint_after_changes.push_back(frames.size());
            } else {
                actions.steps.push_back(step);
            }
            ++steps_since_bricks;
            continue;
        }
        actions.floors.push_back(time_flush_floor(floor));
        if (floor.failure) {
            actions.failure = floor.failure;
            break;
        }
    }
    close(floor.fd);
    unlink("flush-floor.bin");
    const double usual = usual_change_syncs(frames);
    for (size_t i = 0; i < frames.size(); ++i) {
        if (static_cast<double>(frames[i].syncs) > usual) {
            actions.checkpoints.push_back(frames[i]);
            actions.checkpoint_after_changes.push_back(i);
        } else
            (kinds[i] == Change::BRICKS ? actions.bricks : actions.trees).push_back(frames[i]);
    }
    actions.changes = frames.size();
    if (!actions.failure && (bricks < ACTION_SAMPLES || trees < ACTION_SAMPLES))
        actions.failure = "the walk met too few trees, or got walled in";
    return actions;
}

template <typename Field>
std::vector<double> column(const std::vector<FrameRecord>& frames, Field field)
{
    std::vector<double> values;
    values.reserve(frames.size());
    for (const FrameRecord& frame : frames)
        values.push_back(static_cast<double>(frame.*field));
    return values;
}

std::vector<double> without_syncs(const std::vector<FrameRecord>& frames)
{
    std::vector<double> values;
    values.reserve(frames.size());
    for (const FrameRecord& frame : frames)
        values.push_back(frame.ms - frame.sync_ms);
    return values;
}

// On the slow disk, the time of one flush as the floor takes it at the
// median: set once the floor is timed.
double floor_ms_per_flush = 0.0;

// What a frame's syncs cost by the disk. On the slow disk, the flushes it
// received while they ran, each at the floor's time: a sync that took longer
// waited for the machine (the file system's work, the FUSE daemon, the loop
// driver, all on busy CPUs), not for the disk. Elsewhere the syncs' time.
double disk_ms(const FrameRecord& frame)
{
    if (!disk) return frame.sync_ms;
    long flushes = 0;
    for (const long during_sync : frame.sync_flushes_of)
        flushes += during_sync;
    return static_cast<double>(flushes) * floor_ms_per_flush;
}

// The figures of a set of frames of one kind, each line "<name>_<figure>
// <value>". A frame over budget is put down to the disk when its syncs are
// what put it there: its work apart from the syncs fits in the budget, and
// the usual such work (the median of the kind) plus what these syncs cost
// by the disk does not. Otherwise the machine's load is to blame: its work
// apart from the syncs was over budget by itself, or slower than usual, or
// its syncs were, the CPUs being taken.
void print_frames(const char* name, const std::vector<FrameRecord>& frames)
{
    const double usual_work_ms = percentile(without_syncs(frames), 0.5);
    const auto over_by_disk = [usual_work_ms](const FrameRecord& frame) {
        return frame.ms > FRAME_BUDGET_MS && frame.ms - frame.sync_ms <= FRAME_BUDGET_MS &&
               usual_work_ms + disk_ms(frame) > FRAME_BUDGET_MS;
    };
    size_t over = 0;
    size_t over_disk = 0;
    for (const FrameRecord& frame : frames) {
        if (frame.ms > FRAME_BUDGET_MS) ++over;
        if (over_by_disk(frame)) ++over_disk;
    }
    const auto slowest =
        std::max_element(frames.begin(), frames.end(),
                         [](const FrameRecord& a, const FrameRecord& b) { return a.ms < b.ms; });
    const FrameRecord worst = slowest == frames.end() ? FrameRecord{} : *slowest;
    const std::vector<double> syncs = column(frames, &FrameRecord::syncs);
    const std::vector<double> files = column(frames, &FrameRecord::files);
    const std::vector<double> flushes = column(frames, &FrameRecord::flushes);
    // Flushes in frames that made no sync: the file system's own, on its
    // timer, which the frame did not ask for.
    long unasked_flushes = 0;
    for (const FrameRecord& frame : frames)
        if (frame.syncs == 0) unasked_flushes += frame.flushes;

    std::printf("%s_frames %zu\n", name, frames.size());
    std::printf("%s_median_ms %.3f\n", name, percentile(column(frames, &FrameRecord::ms), 0.5));
    std::printf("%s_max_ms %.3f\n", name, worst.ms);
    std::printf("%s_max_sync_ms %.3f\n", name, worst.sync_ms);
    std::printf("%s_max_syncs %ld\n", name, worst.syncs);
    std::printf("%s_sync_median_ms %.3f\n", name,
                percentile(column(frames, &FrameRecord::sync_ms), 0.5));
    std::printf("%s_without_syncs_median_ms %.3f\n", name, percentile(without_syncs(frames), 0.5));
    std::printf("%s_without_syncs_max_ms %.3f\n", name, percentile(without_syncs(frames), 1.0));
    std::printf("%s_max_over_by_load %d\n", name,
                worst.ms > FRAME_BUDGET_MS && !over_by_disk(worst) ? 1 : 0);
    std::printf("%s_over_budget %zu\n", name, over);
    std::printf("%s_over_budget_by_disk %zu\n", name, over_disk);
    std::printf("%s_over_budget_by_load %zu\n", name, over - over_disk);
    std::printf("%s_syncs_median %.0f\n", name, percentile(syncs, 0.5));
    std::printf("%s_syncs_min %.0f\n", name, percentile(syncs, 0.0));
    std::printf("%s_syncs_max %.0f\n", name, percentile(syncs, 1.0));
    std::printf("%s_files_median %.0f\n", name, percentile(files, 0.5));
    std::printf("%s_files_min %.0f\n", name, percentile(files, 0.0));
    std::printf("%s_files_max %.0f\n", name, percentile(files, 1.0));
    // Where the slowest frame's syncs went, kind by kind.
    for (int kind = 0; kind < SYNC_KINDS; ++kind) {
        if (worst.syncs_of[kind] == 0) continue;
        std::printf("%s_max_%s_calls %ld\n", name, SYNC_KIND_NAMES[kind], worst.syncs_of[kind]);
        std::printf("%s_max_%s_ms %.3f\n", name, SYNC_KIND_NAMES[kind], worst.sync_ms_of[kind]);
        if (disk)
            std::printf("%s_max_%s_flushes %ld\n", name, SYNC_KIND_NAMES[kind],
                        worst.sync_flushes_of[kind]);
    }
    if (!disk) return;
    std::printf("%s_max_flushes %ld\n", name, worst.flushes);
    std::printf("%s_flushes_median %.0f\n", name, percentile(flushes, 0.5));
    std::printf("%s_flushes_min %.0f\n", name, percentile(flushes, 0.0));
    std::printf("%s_flushes_max %.0f\n", name, percentile(flushes, 1.0));
    std::printf("%s_flushes_unasked %ld\n", name, unasked_flushes);
}

// The probe sees a frame's syncs together, not one by one: these take each
// frame that synced, its sync time divided by its number of syncs.
std::vector<double> sync_ms_each(const std::vector<FrameRecord>& frames)
{
    std::vector<double> each;
    for (const FrameRecord& frame : frames)
        if (frame.syncs > 0) each.push_back(frame.sync_ms / static_cast<double>(frame.syncs));
    return each;
}

// Resident and peak resident memory, in KiB, as the kernel counts them.
long status_kib(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(field) + ":";
    while (std::getline(status, line))
        if (line.rfind(prefix, 0) == 0)
            return std::strtol(line.c_str() + prefix.size(), nullptr, 10);
    return -1;
}

// Bytes the process holds from malloc in ordinary blocks: chunks, the map
// and every other small allocation of the game, raylib and the GL driver.
size_t heap_in_use() { return mallinfo2().uordblks; }
// Bytes in blocks of 128 KiB and more, each mapped on its own; under Xvfb
// the software renderer takes its 1 MiB buffers this way, now and then.
size_t big_blocks() { return mallinfo2().hblkhd; }

int parse_count(const char* text, const char* what)
{
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (*end != '\0' || value < 1 || value > 100000) {
        std::fprintf(stderr, "frame_bench: %s must be a whole number from 1, not '%s'\n", what,
                     text);
        std::exit(2);
    }
    return static_cast<int>(value);
}

// One start of the game as a player's start goes, to the end of its first
// frame; then the game ends as after Esc.
int time_start_up()
{
    const char* exec_at = std::getenv("TARVEL_EXEC_AT_US");
    char* end = nullptr;
    const long long exec_us = exec_at ? std::strtoll(exec_at, &end, 10) : 0;
    if (!exec_at || *end != '\0' || exec_us <= 0) {
        std::fprintf(stderr, "frame_bench: --start-up needs TARVEL_EXEC_AT_US, the moment of the "
                             "exec in microseconds since the epoch\n");
        return 2;
    }
    start_game();
    run_frame();
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    const long long now_us = static_cast<long long>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
    std::printf("start_up_ms %.2f\n", (now_us - exec_us) / 1000.0);
    unload_tilemap();
    return finish_saving() ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2 || argc > 4) {
        std::fprintf(stderr, "usage: %s <folder> [timed borders] [memory borders]\n", argv[0]);
        return 2;
    }
    if (chdir(argv[1]) != 0) {
        std::perror(argv[1]);
        return 2;
    }
    if (argc == 3 && std::string(argv[2]) == "--start-up") return time_start_up();
    const int timed_borders = argc > 2 ? parse_count(argv[2], "timed borders") : 20;
    const int memory_borders = argc > 3 ? parse_count(argv[3], "memory borders") : 100;

    // The memory figures tell the game's heap from the GL driver's 1 MiB
    // buffers by malloc's mapped blocks. glibc would raise the size from
    // which a block is mapped past the largest one freed (the change record
    // is made from a buffer of its whole size), and the driver's buffers
    // would then come from the heap, or not, from run to run: the size is
    // fixed at its usual 128 KiB.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    if (const char* counters = std::getenv("TARVEL_DISK_COUNTERS"); counters && *counters) {
        disk = map_disk_counters(counters);
        if (!disk) return 1;
        count_disk_flushes(disk);
    }

    start_game();
    SetTargetFPS(0); // frames as fast as they go
    watch_file_writes(world.data_path + "/chunks");

    // Settle: the first frames bring the player's chunk in and warm the
    // drawing; the first step loads the rest of the block of nine.
    scripted_input.frame_time = PACED_FRAME_TIME;
    for (int frame = 0; frame < 30; ++frame)
        run_frame();
    FrameRecord step;
    if (!first_step(step)) {
        std::fprintf(stderr, "frame_bench: the player cannot take a first step\n");
        return 1;
    }
    WalkResult first_border = make_walk_record(1);
    walk(first_border, STEPPING_FRAME_TIME);
    scripted_input.frame_time = PACED_FRAME_TIME;
    for (int frame = 0; frame < 30; ++frame)
        run_frame();
    WalkResult timed = make_walk_record(timed_borders);
    WalkResult memory = make_walk_record(memory_borders);
    const size_t chunks_at_start = world.chunks.size();
    const long rss_start = status_kib("VmRSS");
    const size_t heap_start = heap_in_use();
    const size_t big_blocks_start = big_blocks();

    walk(timed, PACED_FRAME_TIME);
    walk(memory, STEPPING_FRAME_TIME);
    scripted_input.frame_time = PACED_FRAME_TIME;
    for (int frame = 0; frame < 30; ++frame)
        run_frame();
    const long rss_end = status_kib("VmRSS");
    const long rss_peak = status_kib("VmHWM");
    const size_t heap_end = heap_in_use();
    const size_t big_blocks_end = big_blocks();
    const size_t chunks_at_end = world.chunks.size();

    const ActionFrames actions = time_player_changes();

    double total_ms = 0.0;
    for (const FrameRecord& frame : timed.frames)
        total_ms += frame.ms;

    std::printf("timed_borders %zu\n", timed.border_count);
    std::printf("timed_frames %zu\n", timed.count);
    std::printf("frame_median_ms %.3f\n", percentile(column(timed.frames, &FrameRecord::ms), 0.5));
    std::printf("frame_p99_ms %.3f\n", percentile(column(timed.frames, &FrameRecord::ms), 0.99));
    std::printf("frame_max_ms %.3f\n", percentile(column(timed.frames, &FrameRecord::ms), 1.0));
    const auto slowest =
        std::max_element(timed.frames.begin(), timed.frames.end(),
                         [](const FrameRecord& a, const FrameRecord& b) { return a.ms < b.ms; });
    const FrameRecord worst = slowest == timed.frames.end() ? FrameRecord{} : *slowest;
    std::printf("slowest_frame_sync_ms %.3f\n", worst.sync_ms);
    std::printf("slowest_frame_syncs %ld\n", worst.syncs);
    std::printf("frame_max_without_syncs_ms %.3f\n", percentile(without_syncs(timed.frames), 1.0));
    if (disk) {
        std::vector<double> per_flush;
        for (const FrameRecord& floor : actions.floors)
            if (floor.flushes > 0)
                per_flush.push_back(floor.ms / static_cast<double>(floor.flushes));
        floor_ms_per_flush = percentile(per_flush, 0.5);
    }
    print_frames("border_frame", timed.borders);
    print_frames("first_step", {step});
    print_frames("brick_frame", actions.bricks);
    print_frames("tree_frame", actions.trees);
    std::vector<FrameRecord> changes = actions.bricks;
    changes.insert(changes.end(), actions.trees.begin(), actions.trees.end());
    print_frames("change_frame", changes);
    print_frames("checkpoint_frame", actions.checkpoints);
    for (size_t k = 0; k < actions.checkpoint_after_changes.size(); ++k)
        std::printf("checkpoint_%zu_after_changes %zu\n", k + 1,
                    actions.checkpoint_after_changes[k]);
    print_frames("play_step", actions.steps);
    std::printf("settle_batches %ld\n", saving_of(world).settle.batches);
    print_frames("flush_floor", actions.floors);
    std::printf("changes_made %zu\n", actions.changes);
    if (disk)
        std::printf("disk_flush_delay_ms %.3f\n", static_cast<double>(disk->flush_delay_ns) / 1e6);
    // One sync, of every timed frame that synced: the player's changes are
    // always among them, also when the walk makes none. Under a slow-disk
    // shim no sync is shorter than its delay.
    std::vector<double> each = sync_ms_each(timed.frames);
    for (const std::vector<FrameRecord>* frames : {&actions.bricks, &actions.trees}) {
        const std::vector<double> more = sync_ms_each(*frames);
        each.insert(each.end(), more.begin(), more.end());
    }
    if (step.syncs > 0) each.push_back(step.sync_ms / static_cast<double>(step.syncs));
    std::printf("sync_median_ms %.3f\n", percentile(each, 0.5));
    std::printf("sync_max_ms %.3f\n", percentile(each, 1.0));
    std::printf("sync_shortest_ms %.3f\n", each.empty() ? -1.0 : percentile(each, 0.0));
    std::printf("frame_budget_ms %.3f\n", FRAME_BUDGET_MS);
    std::printf("fps_uncapped %.1f\n", total_ms > 0 ? 1000.0 * timed.count / total_ms : 0);
    std::printf("memory_borders %zu\n", memory.border_count);
    std::printf("chunks_loaded_start %zu\n", chunks_at_start);
    std::printf("chunks_loaded_end %zu\n", chunks_at_end);
    std::printf("rss_start_kib %ld\n", rss_start);
    std::printf("rss_end_kib %ld\n", rss_end);
    std::printf("rss_peak_kib %ld\n", rss_peak);
    std::printf("heap_in_use_start_kib %zu\n", heap_start / 1024);
    std::printf("heap_in_use_end_kib %zu\n", heap_end / 1024);
    std::printf("big_blocks_start_kib %zu\n", big_blocks_start / 1024);
    std::printf("big_blocks_end_kib %zu\n", big_blocks_end / 1024);
    std::printf("chunk_kib %.1f\n", sizeof(Chunk) / 1024.0);
    std::fflush(stdout);
    unload_tilemap();

    if (timed.stuck || memory.stuck) {
        std::fprintf(stderr, "frame_bench: the walk made no headway (%zu and %zu borders)\n",
                     timed.border_count, memory.border_count);
        return 1;
    }
    if (actions.failure) {
        std::fprintf(stderr, "frame_bench: cannot time the player's changes: %s\n",
                     actions.failure);
        return 1;
    }
    return 0;
}

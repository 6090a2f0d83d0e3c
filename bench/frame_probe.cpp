// The game's own start-up and frames, timed: a scripted walk eastward (with
// a detour round whatever blocks the way) through the player's input seam,
// under whatever X server DISPLAY names, without the 60 FPS cap.
//
// Usage: frame_bench <folder> [timed borders] [memory borders]
// The folder is the game's working folder (it needs assets/tiles.png); the
// world is made in it. Prints one "name value" line per figure.
//
// Timed walk: frames paced as at 60 FPS for the step cooldown, so one frame
// in twelve steps and the rest only draw, as when a player holds D. Memory
// walk: a frame time of a whole cooldown, so every frame steps; the frames
// that only draw would change nothing in memory.
#include "bench/sync_clock.hpp"
#include "game/game/game.hpp"
#include "tests/support/scripted_input.hpp"

#include <malloc.h>
#include <raylib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr float PACED_FRAME_TIME = 1.0f / 60.0f;     // seconds
constexpr float STEPPING_FRAME_TIME = 0.25f;         // longer than the 0.2 s cooldown
constexpr int FRAMES_PER_BORDER_LIMIT = 32 * 12 * 8; // a walk this slow is stuck
constexpr double FRAME_BUDGET_MS = 1000.0 / 60.0;

// The record of a walk. Its room is taken, and written, before the memory
// of the game just started is read, so that it does not count as growth.
struct WalkResult {
    std::vector<double> frame_ms;  // the first frames entries are the walk's
    std::vector<double> border_ms; // the frames in which the player changed chunk
    std::vector<double> sync_ms;   // of each frame, the time spent in syncs
    std::vector<long> syncs;       // of each frame, the number of syncs
    size_t frames = 0;
    size_t borders = 0;
    bool stuck = false;
};

WalkResult make_walk_record(int borders)
{
    WalkResult result;
    result.frame_ms.assign(static_cast<size_t>(borders) * FRAMES_PER_BORDER_LIMIT, 0.0);
    result.border_ms.assign(static_cast<size_t>(borders), 0.0);
    result.sync_ms.assign(result.frame_ms.size(), 0.0);
    result.syncs.assign(result.frame_ms.size(), 0);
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

double timed_frame_ms()
{
    const auto start = std::chrono::steady_clock::now();
    run_frame();
    const auto end = std::chrono::steady_clock::now();
    return std::chrono::duration<double, std::milli>(end - start).count();
}

void walk(WalkResult& result, float frame_time)
{
    scripted_input.frame_time = frame_time;
    Detour detour;
    while (result.borders < result.border_ms.size() && !WindowShouldClose()) {
        if (result.frames == result.frame_ms.size()) {
            result.stuck = true;
            break;
        }
        scripted_input.down = {choose_key(detour)};
        const Vec2i chunk_before = player_chunk();
        const double sync_before = sync_ms_so_far();
        const long syncs_before = syncs_so_far();
        const double ms = timed_frame_ms();
        result.sync_ms[result.frames] = sync_ms_so_far() - sync_before;
        result.syncs[result.frames] = syncs_so_far() - syncs_before;
        result.frame_ms[result.frames++] = ms;
        if (player_chunk() != chunk_before) result.border_ms[result.borders++] = ms;
    }
    scripted_input.down.clear();
    result.frame_ms.resize(result.frames);
    result.border_ms.resize(result.borders);
    result.sync_ms.resize(result.frames);
    result.syncs.resize(result.frames);
}

double percentile(std::vector<double> values, double fraction)
{
    if (values.empty()) return 0.0;
    std::sort(values.begin(), values.end());
    const size_t index = static_cast<size_t>(fraction * static_cast<double>(values.size() - 1));
    return values[index];
}

// The probe sees a frame's syncs together, not one by one: these take each
// frame that synced, its sync time divided by its number of syncs.
double median_sync_ms(const WalkResult& walk)
{
    std::vector<double> each;
    for (size_t i = 0; i < walk.frames; ++i)
        if (walk.syncs[i] > 0) each.push_back(walk.sync_ms[i] / static_cast<double>(walk.syncs[i]));
    return percentile(each, 0.5);
}

double max_sync_ms(const WalkResult& walk)
{
    double most = 0.0;
    for (size_t i = 0; i < walk.frames; ++i)
        if (walk.syncs[i] > 0)
            most = std::max(most, walk.sync_ms[i] / static_cast<double>(walk.syncs[i]));
    return most;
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
    const int timed_borders = argc > 2 ? parse_count(argv[2], "timed borders") : 20;
    const int memory_borders = argc > 3 ? parse_count(argv[3], "memory borders") : 100;

    start_game();
    SetTargetFPS(0); // frames as fast as they go

    // Settle: the first frames bring the player's chunk in and warm the
    // drawing; the first step loads the block of nine.
    scripted_input.frame_time = PACED_FRAME_TIME;
    for (int frame = 0; frame < 30; ++frame)
        run_frame();
    WalkResult first_steps = make_walk_record(1);
    walk(first_steps, STEPPING_FRAME_TIME);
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
    for (int frame = 0; frame < 30; ++frame)
        run_frame();
    const long rss_end = status_kib("VmRSS");
    const long rss_peak = status_kib("VmHWM");
    const size_t heap_end = heap_in_use();
    const size_t big_blocks_end = big_blocks();

    double total_ms = 0.0;
    for (const double ms : timed.frame_ms)
        total_ms += ms;
    const double border_max =
        timed.border_ms.empty() ? 0.0
                                : *std::max_element(timed.border_ms.begin(), timed.border_ms.end());

    std::printf("timed_borders %zu\n", timed.borders);
    std::printf("timed_frames %zu\n", timed.frame_ms.size());
    std::printf("frame_median_ms %.3f\n", percentile(timed.frame_ms, 0.5));
    std::printf("frame_p99_ms %.3f\n", percentile(timed.frame_ms, 0.99));
    std::printf("frame_max_ms %.3f\n", percentile(timed.frame_ms, 1.0));
    std::printf("border_frame_median_ms %.3f\n", percentile(timed.border_ms, 0.5));
    std::printf("border_frame_max_ms %.3f\n", border_max);
    const size_t slowest = static_cast<size_t>(
        std::max_element(timed.frame_ms.begin(), timed.frame_ms.end()) - timed.frame_ms.begin());
    std::printf("slowest_frame_sync_ms %.3f\n",
                timed.sync_ms.empty() ? 0.0 : timed.sync_ms[slowest]);
    std::printf("slowest_frame_syncs %ld\n", timed.syncs.empty() ? 0 : timed.syncs[slowest]);
    std::vector<double> without_syncs(timed.frames);
    for (size_t i = 0; i < timed.frames; ++i)
        without_syncs[i] = timed.frame_ms[i] - timed.sync_ms[i];
    std::printf("frame_max_without_syncs_ms %.3f\n", percentile(without_syncs, 1.0));
    std::vector<double> border_without_syncs;
    for (size_t i = 0; i < timed.frames; ++i)
        if (timed.syncs[i] > 0) border_without_syncs.push_back(without_syncs[i]);
    std::printf("syncing_frame_without_syncs_median_ms %.3f\n",
                percentile(border_without_syncs, 0.5));
    std::printf("sync_median_ms %.3f\n", median_sync_ms(timed));
    std::printf("sync_max_ms %.3f\n", max_sync_ms(timed));
    std::printf("frame_budget_ms %.3f\n", FRAME_BUDGET_MS);
    std::printf("fps_uncapped %.1f\n",
                total_ms > 0 ? 1000.0 * timed.frame_ms.size() / total_ms : 0);
    std::printf("memory_borders %zu\n", memory.borders);
    std::printf("chunks_loaded_start %zu\n", chunks_at_start);
    std::printf("chunks_loaded_end %zu\n", world.chunks.size());
    std::printf("rss_start_kib %ld\n", rss_start);
    std::printf("rss_end_kib %ld\n", rss_end);
    std::printf("rss_peak_kib %ld\n", rss_peak);
    std::printf("heap_in_use_start_kib %zu\n", heap_start / 1024);
    std::printf("heap_in_use_end_kib %zu\n", heap_end / 1024);
    std::printf("big_blocks_start_kib %zu\n", big_blocks_start / 1024);
    std::printf("big_blocks_end_kib %zu\n", big_blocks_end / 1024);
    std::printf("chunk_kib %.1f\n", sizeof(Chunk) / 1024.0);
    unload_tilemap();

    if (timed.stuck || memory.stuck) {
        std::fprintf(stderr, "frame_bench: the walk made no headway (%zu and %zu borders)\n",
                     timed.borders, memory.borders);
        return 1;
    }
    return 0;
}

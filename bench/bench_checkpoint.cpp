// The change record's checkpoint, timed on a real folder: N changes, each
// to a chunk of its own, fill a record of N slots; the next change finds it
// full and checkpoints it (one syncfs of the chunk files, the record's next
// epoch synced) before its own slot. Prints, per record size, the median
// change frame and the checkpoint frame (the change that checkpointed).
//
// Usage: bench_checkpoint FOLDER [SLOTS...] (default 16 64 256). FOLDER
// should be on the disk to measure; a world is made and removed in it.
// Under bench/slow_sync (TARVEL_SYNC_DELAY_MS) each sync costs its delay.
#include "game/storage/folders.hpp"
#include "game/tiles/tiles.hpp"
#include "game/world/saving.hpp"
#include "game/world/world.hpp"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

double ms_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2 || chdir(argv[1]) != 0) {
        std::fprintf(stderr, "usage: bench_checkpoint FOLDER [SLOTS...]\n");
        return 2;
    }
    std::vector<unsigned> sizes;
    for (int i = 2; i < argc; ++i) {
        const unsigned long slots = std::strtoul(argv[i], nullptr, 10);
        if (slots == 0 || slots > MAX_RECORD_SLOTS) {
            std::fprintf(stderr, "bench_checkpoint: slots must be 1 to %u\n", MAX_RECORD_SLOTS);
            return 2;
        }
        sizes.push_back(static_cast<unsigned>(slots));
    }
    if (sizes.empty()) sizes = {16, 64, 256};
    for (const unsigned slots : sizes) {
        std::filesystem::remove_all("data");
        make_directory("data");
        make_directory("data/worlds");
        std::fflush(stdout);
        World world = create_world("bench_world", 5761);
        open_change_record(world, slots);
        std::vector<double> changes;
        for (unsigned i = 0; i < slots; ++i) {
            const int64_t x = static_cast<int64_t>(i) * CHUNK_SIZE; // a chunk of its own
            get_chunk(world, x / CHUNK_SIZE, 0);
            const auto start = std::chrono::steady_clock::now();
            set_tile(world, bricks_tile, x, 1);
            changes.push_back(ms_since(start));
            unload_chunk(x / CHUNK_SIZE, 0, world); // as the walk drops it: in place, no sync
        }
        get_chunk(world, -1, 0);
        const auto start = std::chrono::steady_clock::now();
        set_tile(world, bricks_tile, -1, 1); // the record is full: checkpoint, then its slot
        const double checkpoint = ms_since(start);
        std::printf("slots %u: record %.1f MB, change frame median %.2f ms, checkpoint frame "
                    "%.2f ms\n",
                    slots, (RECORD_HEADER_SIZE + double(slots) * RECORD_SLOT_SIZE) / 1e6,
                    median(changes), checkpoint);
        close_change_record(world);
        unlock_world(world);
    }
    std::filesystem::remove_all("data");
    return 0;
}

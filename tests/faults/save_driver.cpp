// Plays the saves of a short piece of play in a world folder while the fault
// shim makes one system call of them fail, and tells the test after each save
// what it holds in memory; the test looks at the disk meanwhile.
//
// Usage: save_driver FOLDER [record]. FOLDER holds
// data/worlds/test_world/chunks with the old chunk's file; with "record" the
// change record is in use (save_driver.hpp). One line on standard output per stage, words
// "name=value"; after each the driver waits for a line on standard input, so
// the disk stays as the stage left it while the test looks.
#include "tests/faults/save_driver.hpp"
#include "game/world/saving.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

// From the fault shim, preloaded by the test. Weak, so that a driver started
// without it says so instead of failing to start.
extern "C" {
void tarvel_fault_arm(int on) __attribute__((weak));
long tarvel_fault_seen(const char* kind) __attribute__((weak));
long tarvel_fault_injected() __attribute__((weak));
}

namespace {

void print_chunk_state(World& world, const char* name, Vec2i key)
{
    const auto it = world.chunks.find(key);
    const bool loaded = it != world.chunks.end();
    std::printf(" %s_loaded=%d %s_unsaved=%d %s_memory=%llu", name, loaded ? 1 : 0, name,
                saving_of(world).unsaved.contains(key) ? 1 : 0, name,
                static_cast<unsigned long long>(loaded ? chunk_fingerprint(it->second) : 0));
}

// Reports a stage and waits until the test has looked at the disk.
void report_stage(World& world, const std::string& stage, const std::string& more = "")
{
    std::printf("stage=%s%s", stage.c_str(), more.c_str());
    print_chunk_state(world, "old", DRIVER_OLD_CHUNK);
    print_chunk_state(world, "new", DRIVER_NEW_CHUNK);
    std::printf("\n");
    std::fflush(stdout);
    std::string go;
    if (!std::getline(std::cin, go)) std::exit(3); // the test is gone
}

void play_save(World& world, DriverSave save)
{
    switch (save) {
    case DriverSave::BRICKS_A: set_tile(world, bricks_tile, 1, 1); break;
    case DriverSave::BRICKS_B: set_tile(world, bricks_tile, 2, 2); break;
    case DriverSave::GENERATED: get_chunk(world, DRIVER_NEW_CHUNK.x, DRIVER_NEW_CHUNK.y); break;
    case DriverSave::DROPPED: unload_chunk(DRIVER_OLD_CHUNK.x, DRIVER_OLD_CHUNK.y, world); break;
    case DriverSave::CHECKPOINT: checkpoint_change_record(world); break;
    case DriverSave::UNDO_B: set_tile(world, DRIVER_TILE_BEFORE_B, 2, 2); break;
    case DriverSave::UNDO_A: set_tile(world, DRIVER_TILE_BEFORE_A, 1, 1); break;
    }
}

} // namespace

int main(int argc, char** argv)
{
    const bool with_record = argc == 3 && std::string(argv[2]) == "record";
    if ((argc != 2 && !with_record) || chdir(argv[1]) != 0) {
        std::fprintf(stderr, "usage: save_driver FOLDER [record] (an existing folder)\n");
        return 2;
    }
    if (!tarvel_fault_arm) {
        std::fprintf(stderr, "save_driver: the fault shim is not preloaded\n");
        return 2;
    }
    World world = create_world(DRIVER_WORLD, DRIVER_SEED);
    if (with_record) open_change_record(world);               // made, so not counted
    get_chunk(world, DRIVER_OLD_CHUNK.x, DRIVER_OLD_CHUNK.y); // read, nothing written
    report_stage(world, "loaded");

    tarvel_fault_arm(1);
    for (int save = 0; save < (with_record ? DRIVER_RECORD_SAVES : DRIVER_SAVES); ++save) {
        play_save(world, static_cast<DriverSave>(save));
        report_stage(world, "save-" + std::to_string(save));
    }
    std::string counts;
    for (const char* kind : {"open", "write", "fdatasync", "close", "rename", "diropen", "fsync",
                             "reopen", "pwrite", "reclose", "recordwrite", "recordsync", "syncfs"})
        counts += std::string(" calls_") + kind + "=" + std::to_string(tarvel_fault_seen(kind));
    counts += " injected=" + std::to_string(tarvel_fault_injected());

    // The disk has room again: what the game does at exit, then the drops a
    // streaming pass would do.
    // Counted, with no fault: the calls of the retries.
    tarvel_fault_arm(2);
    const size_t left = save_unsaved_chunks(world);
    const size_t kept = changes_kept_in_record(world);
    if (with_record) close_change_record(world);
    for (const char* kind : {"fdatasync", "rename", "fsync"})
        counts += std::string(" retry_") + kind + "=" + std::to_string(tarvel_fault_seen(kind));
    tarvel_fault_arm(0);
    report_stage(world, "cleared",
                 counts + " left=" + std::to_string(left) + " kept=" + std::to_string(kept));
    unload_chunk(DRIVER_OLD_CHUNK.x, DRIVER_OLD_CHUNK.y, world);
    unload_chunk(DRIVER_NEW_CHUNK.x, DRIVER_NEW_CHUNK.y, world);
    report_stage(world, "dropped");
    return 0;
}

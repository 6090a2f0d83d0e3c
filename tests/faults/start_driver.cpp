// Starts the game's world as the game does, while the fault shim makes one
// system call fail: the change record read, its changes put back into the
// chunk files that lack them, those made to last and the record cleared.
// Says on standard output whether the record is in use afterwards and how
// many calls of the record's kinds the start made, so that a test can hold
// what it left on the disk against the record's rules.
//
// Usage: start_driver FOLDER. FOLDER holds data/worlds/test_world. The
// fault is armed before the start and cleared after it.
#include "game/world/saving.hpp"
#include "tests/faults/save_driver.hpp"

#include <unistd.h>

#include <cstdio>

extern "C" {
void tarvel_fault_arm(int on) __attribute__((weak));
long tarvel_fault_seen(const char* kind) __attribute__((weak));
long tarvel_fault_injected() __attribute__((weak));
}

int main(int argc, char** argv)
{
    if (argc != 2 || chdir(argv[1]) != 0) {
        std::fprintf(stderr, "usage: start_driver FOLDER (an existing folder)\n");
        return 2;
    }
    if (!tarvel_fault_arm) {
        std::fprintf(stderr, "start_driver: the fault shim is not preloaded\n");
        return 2;
    }
    World world = create_world(DRIVER_WORLD, DRIVER_SEED);
    tarvel_fault_arm(1);
    open_change_record(world);
    std::printf("record_in_use=%d", saving_of(world).record.fd >= 0 ? 1 : 0);
    for (const char* kind : {"recordwrite", "recordsync", "syncfs"})
        std::printf(" calls_%s=%ld", kind, tarvel_fault_seen(kind));
    std::printf(" injected=%ld\n", tarvel_fault_injected());
    tarvel_fault_arm(0);
    if (saving_of(world).record.fd >= 0) close(saving_of(world).record.fd);
    return 0;
}

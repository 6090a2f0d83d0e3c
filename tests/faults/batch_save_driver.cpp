// Plays a pass of retries over several unsaved chunks while the fault shim
// makes one system call fail, and says on standard output what the game
// holds after it: the case of a save that writes several chunks and syncs
// their folder once.
//
// Usage: batch_save_driver FOLDER. FOLDER holds data/worlds/test_world
// (chunks made as the game makes them). With the fault armed from the
// start, both changes fail; then the pass of retries runs under the same
// fault, and once more after the fault clears. Standard error gets a line
// "pass of retries" before each pass, so the test can tell whose report a
// line is.
#include "game/world/saving.hpp"
#include "tests/faults/save_driver.hpp"

#include <cstdio>
#include <unistd.h>

extern "C" {
void tarvel_fault_arm(int on) __attribute__((weak));
}

namespace {

// Two chunks with a change each: (0, 0) and (1, 0).
constexpr Vec2i CHANGED[] = {{0, 0}, {1, 0}};

void report(const World& world, const char* stage, size_t left)
{
    std::printf("stage=%s left=%zu", stage, left);
    for (const Vec2i key : CHANGED)
        std::printf(" unsaved_%lld_%lld=%d", static_cast<long long>(key.x),
                    static_cast<long long>(key.y), saving_of(world).unsaved.contains(key) ? 1 : 0);
    std::printf("\n");
    std::fflush(stdout);
}

size_t retry_pass(World& world)
{
    std::fputs("pass of retries\n", stderr);
    return save_unsaved_chunks(world);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2 || chdir(argv[1]) != 0) {
        std::fprintf(stderr, "usage: batch_save_driver FOLDER (an existing folder)\n");
        return 2;
    }
    if (!tarvel_fault_arm) {
        std::fprintf(stderr, "batch_save_driver: the fault shim is not preloaded\n");
        return 2;
    }
    World world = create_world(DRIVER_WORLD, DRIVER_SEED);
    for (const Vec2i key : CHANGED)
        get_chunk(world, key.x, key.y); // generated and written before the fault
    tarvel_fault_arm(1);
    for (const Vec2i key : CHANGED)
        set_tile(world, bricks_tile, key.x * CHUNK_SIZE + 1, key.y * CHUNK_SIZE + 1);
    report(world, "changed", 0);
    report(world, "faulty-pass", retry_pass(world));
    tarvel_fault_arm(0);
    report(world, "cleared-pass", retry_pass(world));
    return 0;
}

// Chunk streaming: the block of 3 x 3 chunks around the player, the order
// chunks are loaded in, and what is written and dropped.
#include "game/player/player.hpp"
#include "game/world/world.hpp"
#include "tests/support/loaded_chunks.hpp"
#include "tests/world/file_events.hpp"
#include "tests/world/world_fixture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

const std::string CHUNKS = "data/worlds/test_world/chunks";

class Streaming : public InNewWorld {
  protected:
    void SetUp() override
    {
        InNewWorld::SetUp();
        player = player_start_state(1280, 720);
        watch = watch_directory(CHUNKS);
    }
    void TearDown() override
    {
        stop_watching(watch);
        InNewWorld::TearDown();
    }

    // Steps the player to tile (x, y) and runs the pass that follows a step.
    void step_to(int64_t x, int64_t y)
    {
        player.position = {static_cast<float>(x * TILE_SIZE), static_cast<float>(y * TILE_SIZE)};
        player_update_chunks(player, world);
    }

    // The chunk files that the pass replaced (through a temporary file and
    // a rename) and those it wrote again in place.
    struct Writes {
        std::vector<std::string> replaced;
        std::vector<std::string> in_place;
    };
    Writes files_written()
    {
        const std::vector<FileEvent> events = take_events(watch);
        return {names_of(events, IN_MOVED_TO), rewritten_in_place(events)};
    }

    Player player;
    DirectoryWatch watch;
};

std::string file_of(int64_t x, int64_t y)
{
    return std::to_string(x) + "_" + std::to_string(y) + ".chunk";
}

std::vector<Vec2i> block_around(int64_t cx, int64_t cy)
{
    std::vector<Vec2i> keys;
    for (int64_t x = cx - 1; x <= cx + 1; ++x)
        for (int64_t y = cy - 1; y <= cy + 1; ++y)
            keys.push_back({x, y});
    return keys;
}

TEST_F(Streaming, FirstStepOfAFreshStartLoadsNeighboursInOrderThenDropsTheTreeChunk)
{
    // What start-up and the first frame leave in the map.
    set_tile(world, tree_tile, 400, 400);
    save_world(world);
    get_world_tile(world, 10000, 10000);
    take_events(watch);

    step_to(10001, 10000);
    // The neighbours generated and written whole; the tree's chunk, whose
    // file holds it already, written again in place as it leaves.
    const std::vector<std::string> generated = {
        file_of(313, 312), file_of(311, 312), file_of(312, 313), file_of(312, 311),
        file_of(313, 313), file_of(311, 311), file_of(313, 311), file_of(311, 313)};
    const Writes written = files_written();
    EXPECT_EQ(written.replaced, generated);
    EXPECT_EQ(written.in_place, std::vector<std::string>{file_of(12, 12)});
    EXPECT_EQ(sorted_keys(world), block_around(312, 312));
}

TEST_F(Streaming, StepInsideTheChunkReadsWritesAndDropsNothing)
{
    step_to(10000, 10000);
    take_events(watch);
    for (const auto& [x, y] : {std::pair{10001, 10000}, {10001, 10001}, {9984, 10015}}) {
        step_to(x, y);
        EXPECT_TRUE(take_events(watch).empty()) << x << "," << y;
        EXPECT_EQ(sorted_keys(world), block_around(312, 312));
    }
}

TEST_F(Streaming, StepAcrossABorderLoadsTheNewColumnThenDropsTheOldOne)
{
    step_to(10015, 10000); // local x 31 of chunk 312
    take_events(watch);
    step_to(10016, 10000); // local x 0 of chunk 313
    const Writes written = files_written();
    EXPECT_EQ(written.replaced,
              (std::vector<std::string>{file_of(314, 312), file_of(314, 313), file_of(314, 311)}));
    // The column left behind holds what its files hold: rewritten in place.
    std::vector<std::string> dropped = written.in_place;
    std::sort(dropped.begin(), dropped.end());
    EXPECT_EQ(dropped,
              (std::vector<std::string>{file_of(311, 311), file_of(311, 312), file_of(311, 313)}));
    EXPECT_EQ(sorted_keys(world), block_around(313, 312));
}

TEST_F(Streaming, NegativeCoordinatesAndTwoStepsInOneFrame)
{
    step_to(0, 0);
    EXPECT_EQ(sorted_keys(world), block_around(0, 0));
    step_to(-1, 0); // chunk (-1, 0): the block spans x -2..0
    EXPECT_EQ(sorted_keys(world), block_around(-1, 0));
    step_to(-1, -1); // and one more step in the same frame, up into chunk (-1, -1)
    EXPECT_EQ(sorted_keys(world), block_around(-1, -1));
    EXPECT_TRUE(file_exists(CHUNKS + "/-2_-2.chunk"));
    EXPECT_TRUE(file_exists(CHUNKS + "/1_1.chunk")); // written before it was dropped
}

TEST_F(Streaming, ChangedChunkLeftBehindKeepsTheChangeOnDisk)
{
    step_to(10000, 10000);
    set_tile(world, bricks_tile, 10001, 10000);
    step_to(10000 + 3 * 32, 10000); // far enough that chunk 312 is dropped
    EXPECT_EQ(world.chunks.count({312, 312}), 0u);
    EXPECT_EQ(get_world_tile(world, 10001, 10000), bricks_tile);
}

} // namespace

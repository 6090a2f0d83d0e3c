// World creation and the chunk cache in a temporary working directory: what
// reaches the disk, and when.
#include "game/storage/folders.hpp"
#include "game/world/world.hpp"
#include "tests/world/file_events.hpp"
#include "tests/world/world_fixture.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>

namespace {

// Relative path, so it resolves against the working directory in force when a test runs.
const std::string CHUNKS = "data/worlds/test_world/chunks";

// Empty on purpose: the set-up comes from InGameFolder, and the subclass only gives these tests
// their own suite name.
class ChunkCache : public InGameFolder {};

TEST_F(ChunkCache, NewWorldIsAnnouncedOnceAndMadeWithItsChunksDirectory)
{
    testing::internal::CaptureStdout();
    World world = create_world("test_world", 5761);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Data dir: data/worlds/test_world does not exist\n");
    EXPECT_EQ(world.data_path, "data/worlds/test_world");
    EXPECT_EQ(world.seed, 5761);
    EXPECT_TRUE(world.chunks.empty());
    EXPECT_TRUE(is_directory(CHUNKS));

    // The first call left the directory behind, so the same call now finds it and must print
    // nothing.
    testing::internal::CaptureStdout();
    create_world("test_world", 5761);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST_F(ChunkCache, NewWorldWithControlsInItsName_WhenAnnounced_ThenTheNameIsEscaped)
{
    testing::internal::CaptureStdout();
    // The name carries a raw escape byte and a newline. In the expected text both appear as
    // backslash, x and two hex digits, which keeps the announcement on a single line.
    create_world("w\x1b[2J\nforged", 5761);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Data dir: data/worlds/w\\x1b[2J\\x0aforged does not exist\n");
}

TEST_F(ChunkCache, WorldBehindALinkIsNotNewAndMissingChunksDirIsMadeSilently)
{
    mkdir("elsewhere", 0775);
    // A relative link target is resolved from the link's own directory, so ../../elsewhere seen
    // from data/worlds is the elsewhere folder made just above.
    ASSERT_EQ(symlink("../../elsewhere", "data/worlds/test_world"), 0);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    create_world("test_world", 5761);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(is_directory("elsewhere/chunks"));
}

TEST_F(ChunkCache, MissWithNoFileCreatesItAndHitsTouchNoFile)
{
    World world = open_world_quietly();
    DirectoryWatch watch = watch_directory(CHUNKS);
    Chunk& first = get_chunk(world, 312, 312);
    // IN_MOVED_TO means the file got its final name by a rename into the directory, so a new chunk
    // file shows up under that name already written.
    EXPECT_EQ(names_of(take_events(watch), IN_MOVED_TO), std::vector<std::string>{"312_312.chunk"});
    EXPECT_EQ(chunk_in_file(CHUNKS + "/312_312.chunk").pos, (Vec2i{312, 312}));
    take_events(watch); // the test's own read

    Chunk& again = get_chunk(world, 312, 312);
    Tile& tile = get_world_tile(world, 10000, 10000);
    Chunk& by_position = get_chunk_from_world_pos(world, {10000.0f, 10000.0f});
    EXPECT_TRUE(take_events(watch).empty());
    // Addresses are compared, not contents: each lookup must return the one chunk held in the map.
    // Tile 10000 lies in chunk 312, since 312 * 32 = 9984, at local index 10000 - 9984 = 16.
    EXPECT_EQ(&again, &first);
    EXPECT_EQ(&by_position, &first);
    EXPECT_EQ(&tile, &first.tiles[16][16]);
    EXPECT_EQ(world.chunks.size(), 1u);
    stop_watching(watch);
}

TEST_F(ChunkCache, MissWithAFileReadsItInsteadOfGenerating)
{
    {
        // This world lives only in the inner scope, so its cached chunks are gone before the
        // second one opens. The bricks tile can then come only from the file that set_tile wrote.
        World first_run = open_world_quietly();
        set_tile(first_run, bricks_tile, 10000, 10000);
    }
    World world = open_world_quietly();
    // The watch starts after the world is open, so the events cover just the lookup.
    DirectoryWatch watch = watch_directory(CHUNKS);
    EXPECT_EQ(get_world_tile(world, 10000, 10000), bricks_tile);
    const std::vector<FileEvent> events = take_events(watch);
    EXPECT_EQ(names_of(events, IN_OPEN), std::vector<std::string>{"312_312.chunk"});
    EXPECT_TRUE(names_of(events, IN_MOVED_TO | IN_CREATE | IN_MODIFY).empty());
    stop_watching(watch);
}

TEST_F(ChunkCache, SetTileUnloadThenGetReadsTheChangeBackFromItsFile)
{
    World world = open_world_quietly();
    ASSERT_EQ(set_tile(world, bricks_tile, 400, 400), 0);
    // 400 = 12 * 32 + 16, hence chunk 12 and local index 16 on both axes. The tile is already in
    // the file on the next line, with no save_world call in between.
    EXPECT_EQ(world.chunks.count({12, 12}), 1u);
    EXPECT_EQ(chunk_in_file(CHUNKS + "/12_12.chunk").tiles[16][16], bricks_tile);

    // The unload has to come before the edit on disk. While the chunk stayed in the map,
    // get_world_tile would answer from memory and the water tile would go unseen.
    unload_chunk(12, 12, world);
    EXPECT_TRUE(world.chunks.empty());
    // The file is the truth now: change it behind the cache's back.
    Chunk on_disk = chunk_in_file(CHUNKS + "/12_12.chunk");
    set_chunk_tile(on_disk, water_tile, 0, 0);
    ASSERT_EQ(save_chunk(on_disk, world), 0);
    EXPECT_EQ(get_world_tile(world, 400, 400), bricks_tile);
    // 384 = 12 * 32 is local index 0, the cell changed only in the file.
    EXPECT_EQ(get_world_tile(world, 384, 384), water_tile);
}

// Chunk coordinates round down, not towards zero: tile -1 falls in chunk -1, which starts at -32,
// so its local index is -1 + 32 = 31. Truncating division would give chunk 0 and a negative index.
TEST_F(ChunkCache, NegativeTileLivesInCell31x31OfChunkMinus1)
{
    World world = open_world_quietly();
    ASSERT_EQ(set_tile(world, tree_tile, -1, -1), 0);
    EXPECT_EQ(world.chunks.at({-1, -1}).tiles[31][31], tree_tile);
    EXPECT_EQ(chunk_in_file(CHUNKS + "/-1_-1.chunk").tiles[31][31], tree_tile);
    EXPECT_EQ(&get_world_tile(world, -1, -1), &world.chunks.at({-1, -1}).tiles[31][31]);
}

TEST_F(ChunkCache, UnloadOfAChunkNotLoadedTouchesNoFile)
{
    World world = open_world_quietly();
    set_tile(world, bricks_tile, 0, 0);
    unload_chunk(0, 0, world);
    // Watching begins after the first unload, so whatever that one does to the file is not
    // counted. The two calls below cover a chunk already dropped and one never loaded.
    DirectoryWatch watch = watch_directory(CHUNKS);
    unload_chunk(0, 0, world);
    unload_chunk(5, 5, world);
    EXPECT_TRUE(take_events(watch).empty());
    stop_watching(watch);
}

TEST_F(ChunkCache, SaveWorldWritesEveryLoadedChunkAndAnEmptyMapNothing)
{
    World world = open_world_quietly();
    DirectoryWatch watch = watch_directory(CHUNKS);
    save_world(world);
    EXPECT_TRUE(take_events(watch).empty());

    get_chunk(world, 1, 2);
    get_chunk(world, -3, 4);
    // Discards the events from creating the two files; their renames would otherwise fail the
    // IN_MOVED_TO check below.
    take_events(watch);
    save_world(world);
    // Both files hold what was generated and written: rewritten in place.
    const std::vector<FileEvent> events = take_events(watch);
    std::vector<std::string> written = rewritten_in_place(events);
    // Sorting makes the check independent of the order in which chunks are saved. The minus sign
    // sorts before digits, so -3_4 comes first.
    std::sort(written.begin(), written.end());
    EXPECT_EQ(written, (std::vector<std::string>{"-3_4.chunk", "1_2.chunk"}));
    EXPECT_TRUE(names_of(events, IN_MOVED_TO).empty());
    EXPECT_EQ(world.chunks.size(), 2u);
    stop_watching(watch);
}

TEST_F(ChunkCache, SaveWorldWithoutItsDirectoryStopsTheProgramWritingNothing)
{
    World world = open_world_quietly();
    get_chunk(world, 1, 2);
    ASSERT_EQ(std::system("rm -r data/worlds/test_world"), 0);
    // EXPECT_EXIT runs the statement in a child process and matches the message against its
    // stderr. The disk is shared with that child, so the check after it would notice a directory
    // the child had made again.
    EXPECT_EXIT(save_world(world), testing::ExitedWithCode(EXIT_FAILURE),
                "World has invalid data_path");
    EXPECT_FALSE(file_exists("data/worlds/test_world"));
}

} // namespace

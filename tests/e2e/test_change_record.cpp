// The real game and its change record: a change that a power cut kept from
// its chunk file, whose slot the record holds, is in the file after the
// next start, told in one line, and the record is cleared when the game
// ends.
#include "game/record/change_record.hpp"
#include "game/record/record_format.hpp"
#include "game/record/record_reading.hpp"
#include "game/world/world.hpp"
#include "tests/e2e/e2e_world.hpp"
#include "tests/e2e/game_folder_test.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

const std::string WORLD = "data/worlds/test_world";

using ChangeRecordGame = GameFolderTest;

TEST_F(ChangeRecordGame,
       ChangeOnlyTheRecordHeld_WhenTheGameStarts_ThenItIsPutBackAndTheRecordCleared)
{
    const std::string world = work + "/" + WORLD;
    std::filesystem::create_directories(world + "/chunks");
    // The start-up tree in its file already, so that the start writes
    // nothing of its own.
    Chunk tree = generate_chunk(12, 12, 5761);
    set_chunk_tile(tree, tree_tile, 16, 16);
    write_file(world + "/chunks/12_12.chunk", chunk_bytes(tree));
    // The player's chunk as generated on the disk; the record holds bricks
    // laid on it, the slot synced before the power cut took the file's
    // replace.
    const std::string generated = generated_chunk_bytes(312, 312);
    write_file(world + "/chunks/312_312.chunk", generated);
    Chunk bricked = generate_chunk(312, 312, 5761);
    set_chunk_tile(bricked, bricks_tile, 20, 16);
    const std::string record_path = world + "/changes.record";
    ASSERT_EQ(create_change_record(record_path, 4), 0);
    std::string record = read_file(record_path);
    const std::string image = chunk_bytes(bricked);
    std::vector<uint8_t> slot(RECORD_SLOT_SIZE);
    encode_slot({1,
                 1,
                 {312, 312},
                 true,
                 image_crc({reinterpret_cast<const uint8_t*>(generated.data()), generated.size()})},
                {reinterpret_cast<const uint8_t*>(image.data()), image.size()}, slot);
    std::copy(slot.begin(), slot.end(), record.begin() + RECORD_HEADER_SIZE);
    write_file(record_path, record);

    game = start_game_process(work);
    std::string why;
    ASSERT_TRUE(wait_for_play(game, why)) << why << "\n" << read_stderr(game);
    EXPECT_TRUE(wait_for_stderr(game, "chunk file " + WORLD +
                                          "/chunks/312_312.chunk lacked its last change: put "
                                          "back from " +
                                          WORLD + "/changes.record\n"))
        << read_stderr(game);
    const StoredChunk stored = read_stored_chunk(world + "/chunks/312_312.chunk");
    ASSERT_TRUE(stored.whole);
    EXPECT_EQ(stored.chunk.tiles[20][16], bricks_tile);
    tap_key("Escape");
    ASSERT_TRUE(wait_for_exit(game, 10.0));
    ASSERT_TRUE(WIFEXITED(game.exit_status));
    EXPECT_EQ(WEXITSTATUS(game.exit_status), 0) << read_stderr(game);
    const RecordContents after = read_change_record(record_path);
    EXPECT_EQ(after.damage, "");
    EXPECT_EQ(after.valid_slots, 0u) << "the record is not cleared";
}

#ifndef TARVEL_TEST_BUILD_BINARY
#error "TARVEL_TEST_BUILD_BINARY must name the test build of the game"
#endif

TEST_F(ChangeRecordGame,
       SlotsInTheEnvironment_WhenAGameMakesItsRecord_ThenOnlyTheTestBuildTakesThem)
{
    // Once read by the game players run, as a seam for the tests.
    struct Build {
        const char* name;
        const char* binary;
        uint32_t slots;
    };
    const Build builds[] = {{"the game players run", nullptr, RECORD_SLOTS},
                            {"the test build", TARVEL_TEST_BUILD_BINARY, 3}};
    for (const Build& build : builds) {
        SCOPED_TRACE(build.name);
        std::filesystem::remove_all(work + "/data");
        GameLaunch launch;
        launch.environment = {"TARVEL_RECORD_SLOTS=3"};
        launch.binary = build.binary;
        game = start_game_with(work, launch);
        std::string why;
        ASSERT_TRUE(wait_for_play(game, why)) << why << "\n" << read_stderr(game);
        tap_key("Escape");
        ASSERT_TRUE(wait_for_exit(game, 10.0));
        ASSERT_TRUE(WIFEXITED(game.exit_status));
        EXPECT_EQ(WEXITSTATUS(game.exit_status), 0) << read_stderr(game);
        EXPECT_EQ(std::filesystem::file_size(work + "/" + WORLD + "/changes.record"),
                  RECORD_HEADER_SIZE + uint64_t{build.slots} * RECORD_SLOT_SIZE);
    }
}

} // namespace

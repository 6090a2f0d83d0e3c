// The problem bar's counts of unsaved chunks, kept between frames: made
// again at once after every change of what they count, and without a look
// at any file while nothing changed.
#include "game/game/problem_bar.hpp"
#include "game/storage/folders.hpp"
#include "game/world/saving.hpp"
#include "game/world/world.hpp"
#include "tests/world/world_fixture.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>

#include <string>

namespace {

const std::string WORLD = "data/worlds/test_world";
const std::string CHUNKS = WORLD + "/chunks";

class UnsavedCountsInPlay : public InGameFolder {
  protected:
    // The counts brought up to date, held to what counting anew gives.
    void expect_counts(const World& world, size_t in_memory, size_t in_record)
    {
        update_unsaved_counts(counts, world);
        EXPECT_EQ(counts.in_memory, in_memory);
        EXPECT_EQ(counts.in_record, in_record);
        EXPECT_EQ(counts.in_memory, changes_held_in_memory(world));
        EXPECT_EQ(counts.in_record, changes_kept_in_record(world));
    }

    UnsavedCounts counts;
};

TEST_F(UnsavedCountsInPlay, CountsFollowEachTileChangeAndEachSaveAtOnce)
{
    World world = open_world_quietly();
    expect_counts(world, 0, 0);
    ASSERT_EQ(rmdir(CHUNKS.c_str()), 0); // every chunk write fails from here
    testing::internal::CaptureStderr();
    EXPECT_NE(set_tile(world, bricks_tile, 5, 5), 0); // chunk (0, 0)
    expect_counts(world, 1, 0);
    EXPECT_NE(set_tile(world, bricks_tile, 40, 5), 0); // chunk (1, 0)
    expect_counts(world, 2, 0);
    // Back to what generation gives, with no file to read instead: nothing
    // of chunk (0, 0) is lost any more.
    EXPECT_NE(set_tile(world, generate_tile(5, 5, TEST_SEED), 5, 5), 0);
    expect_counts(world, 1, 0);
    testing::internal::GetCapturedStderr();
    make_directory(CHUNKS);
    EXPECT_EQ(save_unsaved_chunks(world), 0u);
    expect_counts(world, 0, 0);
}

TEST_F(UnsavedCountsInPlay, ChangeTheRecordKeepsIsCountedThereUntilItsFileHoldsIt)
{
    testing::internal::CaptureStdout();
    World world = create_world("test_world", TEST_SEED);
    open_change_record(world);
    testing::internal::GetCapturedStdout();
    ASSERT_GE(saving_of(world).record.fd, 0);
    get_chunk(world, 0, 0); // loaded, and saved, before the change
    expect_counts(world, 0, 0);
    const std::string away = WORLD + "/chunks.away";
    ASSERT_EQ(rename(CHUNKS.c_str(), away.c_str()), 0);
    testing::internal::CaptureStderr();
    // As in the game's frames: the bar is drawn while the change is still
    // on its way, its slot queued and its file not yet written.
    let_changes_overlap_frames(world);
    set_tile(world, bricks_tile, 5, 5);
    ASSERT_TRUE(saving_of(world).change_in_flight);
    expect_counts(world, 0, 1);
    finish_change_in_flight(world); // in the record, not in its file
    testing::internal::GetCapturedStderr();
    expect_counts(world, 0, 1);
    ASSERT_EQ(rename(away.c_str(), CHUNKS.c_str()), 0);
    EXPECT_EQ(save_unsaved_chunks(world), 0u);
    expect_counts(world, 0, 0);
    close_change_record(world);
}

TEST_F(UnsavedCountsInPlay, NoFileIsLookedAtAgainUntilSomethingChanges)
{
    World world = open_world_quietly();
    ASSERT_EQ(rmdir(CHUNKS.c_str()), 0);
    testing::internal::CaptureStderr();
    get_chunk(world, 0, 0); // generated, its write failed: unsaved
    testing::internal::GetCapturedStderr();
    ASSERT_TRUE(saving_of(world).unsaved.contains({0, 0}));
    expect_counts(world, 0, 0); // no file: the next load generates it again
    // A file appears where none was, behind the game's back: counted anew,
    // the chunk would be held, as the next load would read that file.
    make_directory(CHUNKS);
    write_file(CHUNKS + "/0_0.chunk", "older");
    ASSERT_EQ(changes_held_in_memory(world), 1u);
    update_unsaved_counts(counts, world);
    EXPECT_EQ(counts.in_memory, 0u);
    // The next change of the saving counts again.
    EXPECT_EQ(set_tile(world, bricks_tile, 40, 5), 0);
    expect_counts(world, 1, 0);
}

} // namespace

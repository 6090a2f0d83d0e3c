// The chunk files a change writes without a sync, settled in the background
// by the kernel: a batch starts in the first frame after a change with no
// change on its way, at most every SETTLE_INTERVAL until the record is
// three quarters full and after every change from then on, and at the
// latest SETTLE_DEADLINE after a file was written; a checkpoint waits for
// the batch on its way. Without the kernel's queue there is no batch.
#include "game/record/record_reading.hpp"
#include "game/storage/world_names.hpp"
#include "game/world/saving.hpp"
#include "game/world/world.hpp"
#include "tests/world/world_fixture.hpp"

#include <gtest/gtest.h>

namespace {

struct Settling : InNewWorld {
    void SetUp() override
    {
        InNewWorld::SetUp();
        open_change_record(world, 8, QueueMode::KERNEL);
        ASSERT_GE(saving_of(world).record.fd, 0);
        if (!saving_of(world).settle.ring)
            GTEST_SKIP() << "the kernel refuses io_uring here: "
                         << saving_of(world).record.queue.refused;
        let_changes_overlap_frames(world);
        get_chunk(world, 0, 0);
    }
    void TearDown() override
    {
        close_change_record(world);
        InNewWorld::TearDown();
    }
    // A frame at now (seconds) that lays bricks at (x, 1) or changes
    // nothing, as the shell runs it: the update, the settling, the wait for
    // the frame's change at its end. Whether the frame started a batch.
    bool frame(double now, int64_t bricks_at = -1)
    {
        if (bricks_at >= 0) {
            EXPECT_EQ(set_tile(world, bricks_tile, bricks_at, 1), 0);
        }
        settle_chunk_files(world, now);
        const bool started = sync_batch_in_flight(saving_of(world).settle);
        EXPECT_EQ(finish_change_in_flight(world), 0);
        // Done before the next frame, as a disk with time to spare does it.
        finish_sync_batch(saving_of(world).settle);
        return started;
    }
};

TEST_F(Settling,
       ChangesFile_IsSettledInTheFirstFrameAfterTheChangeAndThenNoMoreOftenThanTheInterval)
{
    // The files of the start settled long before.
    settle_chunk_files(world, 5.0);
    finish_sync_batch(saving_of(world).settle);
    EXPECT_FALSE(frame(10.0, 1)) << "a batch beside the change's own sync";
    EXPECT_TRUE(saving_of(world).unsettled.contains(Vec2i{0, 0}));
    EXPECT_TRUE(frame(10.016));
    EXPECT_TRUE(saving_of(world).unsettled.empty());
    EXPECT_FALSE(frame(10.032)) << "nothing left to settle";

    // A change before the interval is over waits for the next change after
    // it, or for the deadline, counted from the change's frame.
    EXPECT_FALSE(frame(10.5, 2));
    EXPECT_FALSE(frame(10.516));
    EXPECT_FALSE(frame(10.5 + SETTLE_DEADLINE - 0.01));
    EXPECT_TRUE(frame(10.5 + SETTLE_DEADLINE));
    EXPECT_TRUE(saving_of(world).unsettled.empty());

    EXPECT_FALSE(frame(20.0, 3));
    EXPECT_TRUE(frame(20.016)) << "the interval is over";
}

TEST_F(Settling, RecordThreeQuartersFull_SettlesAfterEveryChange)
{
    double now = 10.0;
    for (int64_t x = 0; x < 5; ++x) {
        frame(now, x);
        frame(now += 0.016);
        now += 0.1;
    }
    // 5 of 8 slots: within the interval, nothing.
    EXPECT_FALSE(frame(now, 5)); // the sixth: three quarters
    EXPECT_TRUE(frame(now += 0.016));
    EXPECT_FALSE(frame(now += 0.1, 6));
    EXPECT_TRUE(frame(now += 0.016));
}

TEST_F(Settling, CheckpointWaitsForTheBatchOnItsWayAndClearsTheRecord)
{
    EXPECT_FALSE(frame(10.0, 1));
    settle_chunk_files(world, 10.016);
    ASSERT_TRUE(sync_batch_in_flight(saving_of(world).settle));
    const uint64_t epoch = saving_of(world).record.epoch;
    EXPECT_TRUE(checkpoint_change_record(world));
    EXPECT_FALSE(sync_batch_in_flight(saving_of(world).settle));
    EXPECT_EQ(saving_of(world).record.epoch, epoch + 1);
    EXPECT_EQ(read_change_record(change_record_path("data/worlds/test_world")).valid_slots, 0u);
}

TEST(SettlingWithoutTheKernel, NoBatchIsMadeAndNoFileCounted)
{
    TempDir dir = enter_game_folder();
    {
        World world = open_world_quietly();
        open_change_record(world, 8, QueueMode::SYNCHRONOUS);
        ASSERT_EQ(set_tile(world, bricks_tile, 1, 1), 0);
        settle_chunk_files(world, 100.0);
        EXPECT_FALSE(sync_batch_in_flight(saving_of(world).settle));
        EXPECT_TRUE(saving_of(world).unsettled.empty());
        close_change_record(world);
    }
    remove_temp_dir(dir);
}

} // namespace

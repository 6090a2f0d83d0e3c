// The chunk files written without a sync, settled in the background by the
// kernel: a batch starts in a change's frame once the change is on the
// disk, at most every SETTLE_INTERVAL and after the change that fills the
// record, and at the latest SETTLE_DEADLINE after a file was written; a
// checkpoint waits for the batch on its way. Without the kernel's queue
// there is no batch.
#include "game/record/record_reading.hpp"
#include "game/storage/world_names.hpp"
#include "game/world/saving.hpp"
#include "game/world/world.hpp"
#include "tests/world/world_fixture.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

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
        // The files of the start settled long before, at their deadline.
        settle_chunk_files(world, SETTLE_DEADLINE);
        finish_sync_batch(saving_of(world).settle);
        EXPECT_TRUE(saving_of(world).unsettled.empty());
    }
    void TearDown() override
    {
        close_change_record(world);
        InNewWorld::TearDown();
    }
    // A frame at now (seconds) that lays bricks at (bricks_at, 1) or
    // changes nothing, as the shell runs it: the update, the wait for the
    // frame's change at its end, then the settling. Whether the frame
    // started a batch.
    bool frame(double now, int64_t bricks_at = -1)
    {
        if (bricks_at >= 0) {
            EXPECT_EQ(set_tile(world, bricks_tile, bricks_at, 1), 0);
            // Never beside the change's own sync.
            settle_chunk_files(world, now);
            EXPECT_FALSE(sync_batch_in_flight(saving_of(world).settle));
        }
        EXPECT_EQ(finish_change_in_flight(world), 0);
        settle_chunk_files(world, now);
        const bool started = sync_batch_in_flight(saving_of(world).settle);
        // Done before the next frame, as a disk with time to spare does it.
        finish_sync_batch(saving_of(world).settle);
        return started;
    }
};

TEST_F(Settling, ChangesFile_IsSettledInItsFrameOnceOnTheDiskNoMoreOftenThanTheInterval)
{
    EXPECT_TRUE(frame(10.0, 1));
    EXPECT_TRUE(saving_of(world).unsettled.empty());
    EXPECT_FALSE(frame(10.016)) << "nothing left to settle";

    // A change before the interval is over waits for the next change after
    // it, or for the deadline: no frame without a change starts a batch
    // before that.
    EXPECT_FALSE(frame(10.5, 2));
    EXPECT_TRUE(saving_of(world).unsettled.contains(Vec2i{0, 0}));
    EXPECT_FALSE(frame(10.5 + SETTLE_INTERVAL));
    EXPECT_FALSE(frame(10.5 + SETTLE_DEADLINE - 0.25));
    EXPECT_TRUE(frame(10.5 + SETTLE_DEADLINE));
    EXPECT_TRUE(saving_of(world).unsettled.empty());

    EXPECT_FALSE(frame(14.75, 3)) << "within the interval of the deadline's batch";
    EXPECT_TRUE(frame(14.5 + SETTLE_INTERVAL, 4));
}

TEST_F(Settling, FilesWrittenWithoutAChange_AreSettledAtTheDeadline)
{
    settle_chunk_files(world, 10.0);
    get_chunk(world, 5, 5); // a new chunk: its file written without a sync
    ASSERT_FALSE(saving_of(world).unsettled.empty());
    EXPECT_FALSE(frame(10.0 + SETTLE_DEADLINE - 0.25));
    EXPECT_TRUE(frame(10.0 + SETTLE_DEADLINE));
    EXPECT_TRUE(saving_of(world).unsettled.empty());
}

TEST_F(Settling, MoreFilesThanABatchTakes_AreSettledBatchAfterBatchAtOnce)
{
    // A walk through new terrain: every chunk it meets written unsynced.
    settle_chunk_files(world, 10.0);
    for (int64_t x = 1; saving_of(world).unsettled.size() <= SYNC_BATCH_FILES; ++x)
        get_chunk(world, x, 7);
    const size_t waiting = saving_of(world).unsettled.size();
    EXPECT_TRUE(frame(10.016)) << "long before the deadline";
    EXPECT_EQ(saving_of(world).unsettled.size(), waiting - SYNC_BATCH_FILES);
    EXPECT_FALSE(frame(10.032)) << "what is left fits one batch: it waits for its deadline";
}

TEST_F(Settling, ChangeThatFillsTheRecord_IsSettledWithinTheInterval)
{
    EXPECT_TRUE(frame(10.0, 0));
    double now = 10.0;
    for (int64_t x = 1; x < 7; ++x)
        EXPECT_FALSE(frame(now += 0.125, x)) << "within the interval, at " << x + 1 << " of 8";
    EXPECT_TRUE(frame(now += 0.0625, 7)) << "the change that fills the record";
    // The next one finds it full: checkpointed, and the new epoch's first
    // slot is within the interval again.
    EXPECT_FALSE(frame(now += 0.0625, 8));
    EXPECT_EQ(saving_of(world).record.used, 1u);
}

TEST_F(Settling, WhatStandsAtAChunksPathInsteadOfItsFile_IsNeverOpened)
{
    const std::string path = chunks_folder_path("data/worlds/test_world") + "/0_0.chunk";
    ASSERT_EQ(set_tile(world, bricks_tile, 1, 1), 0);
    EXPECT_EQ(finish_change_in_flight(world), 0);
    // Swapped for a pipe behind the game's back: opened for reading, it
    // would keep the game waiting for a writer.
    ASSERT_EQ(unlink(path.c_str()), 0);
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    settle_chunk_files(world, 10.0);
    const int writer = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    EXPECT_EQ(writer, -1) << "the game holds the pipe open";
    EXPECT_EQ(errno, ENXIO);
    if (writer >= 0) close(writer);
    EXPECT_EQ(finish_sync_batch(saving_of(world).settle), 0);
    EXPECT_TRUE(saving_of(world).unsettled.empty());
    unlink(path.c_str());
}

TEST_F(Settling, CheckpointWaitsForTheBatchOnItsWayAndClearsTheRecord)
{
    ASSERT_EQ(set_tile(world, bricks_tile, 1, 1), 0);
    EXPECT_EQ(finish_change_in_flight(world), 0);
    settle_chunk_files(world, 10.0);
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

// What a change costs the disk, counted in syncs: a change is one data sync
// of the record; the change that finds the record full adds one sync of
// the file system for the chunk files and no sync of its own for the
// record's new epoch, which lasts with its slot.
#include "bench/sync_clock.hpp"
#include "game/record/record_reading.hpp"
#include "game/storage/world_names.hpp"
#include "game/world/saving.hpp"
#include "game/world/world.hpp"
#include "tests/world/world_fixture.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace {

const std::string WORLD = "data/worlds/test_world";

// The syncs of each kind made since it was taken.
struct SyncCount {
    std::array<long, SYNC_KINDS> at{};
};

SyncCount sync_count()
{
    SyncCount count;
    for (int kind = 0; kind < SYNC_KINDS; ++kind)
        count.at[kind] = syncs_so_far(SyncKind(kind));
    return count;
}

long since(const SyncCount& before, SyncKind kind)
{
    return syncs_so_far(kind) - before.at[static_cast<int>(kind)];
}

struct ChangeSyncs : InNewWorld {
    void SetUp() override
    {
        InNewWorld::SetUp();
        testing::internal::CaptureStderr();
        open_change_record(world, 4, QueueMode::SYNCHRONOUS);
        told = testing::internal::GetCapturedStderr();
        ASSERT_GE(saving_of(world).record.fd, 0) << told;
    }
    void TearDown() override
    {
        close_change_record(world);
        InNewWorld::TearDown();
    }
    std::string told;
};

TEST_F(ChangeSyncs, ChangeCostsOneDataSyncAndTheChangeThatFillsTheRecordOneMore)
{
    for (int64_t x = 0; x < 4; ++x) {
        SCOPED_TRACE(x);
        const SyncCount before = sync_count();
        ASSERT_EQ(set_tile(world, bricks_tile, x, 1), 0);
        EXPECT_EQ(since(before, SyncKind::FDATASYNC), 1);
        EXPECT_EQ(since(before, SyncKind::FSYNC), 0);
        EXPECT_EQ(since(before, SyncKind::SYNCFS), 0);
    }
    const uint64_t epoch = saving_of(world).record.epoch;

    // The fifth finds the record full: the chunk files are made to last by
    // one sync of the file system, and the new epoch is synced with the
    // fifth change's slot.
    const SyncCount before = sync_count();
    ASSERT_EQ(set_tile(world, water_tile, 5, 1), 0);
    EXPECT_EQ(since(before, SyncKind::SYNCFS), 1);
    EXPECT_EQ(since(before, SyncKind::FDATASYNC), 1);
    EXPECT_EQ(since(before, SyncKind::FSYNC), 0);
    EXPECT_FALSE(saving_of(world).record.epoch_unsynced);

    const RecordContents contents = read_change_record(change_record_path(WORLD));
    EXPECT_EQ(contents.damage, "");
    EXPECT_EQ(contents.header.epoch, epoch + 1);
    ASSERT_EQ(contents.chunks.size(), 1u);
    ChunkImage in_memory;
    encode_chunk(world.chunks.at({0, 0}), in_memory);
    EXPECT_EQ(contents.chunks[0].images.back(),
              std::vector<uint8_t>(in_memory.begin(), in_memory.end()));
    EXPECT_EQ(told, "");
}

TEST_F(ChangeSyncs, NewEpochWithNoSlotAfterItIsSyncedOnItsOwn)
{
    ChangeRecord& record = saving_of(world).record;
    const uint64_t epoch = record.epoch;
    const SyncCount before = sync_count();
    ASSERT_EQ(advance_record_epoch(record, EpochSync::WITH_NEXT_SLOT), 0);
    EXPECT_EQ(since(before, SyncKind::FDATASYNC), 0);
    EXPECT_TRUE(record.epoch_unsynced);
    ASSERT_EQ(sync_record_epoch(record), 0);
    EXPECT_EQ(since(before, SyncKind::FDATASYNC), 1);
    EXPECT_FALSE(record.epoch_unsynced);
    ASSERT_EQ(sync_record_epoch(record), 0); // nothing left to sync
    EXPECT_EQ(since(before, SyncKind::FDATASYNC), 1);
    EXPECT_EQ(read_change_record(change_record_path(WORLD)).header.epoch, epoch + 1);

    // Closed with its epoch unsynced, the record syncs it first.
    ASSERT_EQ(advance_record_epoch(record, EpochSync::WITH_NEXT_SLOT), 0);
    close_record_file(record);
    EXPECT_EQ(since(before, SyncKind::FDATASYNC), 2);
    EXPECT_EQ(read_change_record(change_record_path(WORLD)).header.epoch, epoch + 2);
}

} // namespace

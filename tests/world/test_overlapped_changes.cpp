// A change whose slot the disk syncs while the frame draws: on the kernel's
// queue and on the synchronous path alike, the change is in the record and
// in its chunk file once the frame's wait is done, the line that tells of it
// comes only then, and a slot that fails falls back to the full protocol.
#include "game/record/record_reading.hpp"
#include "game/storage/world_names.hpp"
#include "game/world/saving.hpp"
#include "game/world/world.hpp"
#include "tests/world/world_fixture.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>

namespace {

const std::string WORLD = "data/worlds/test_world";

struct OverlappedChanges : InNewWorld, testing::WithParamInterface<QueueMode> {
    void SetUp() override
    {
        InNewWorld::SetUp();
        open_change_record(world, 8, GetParam());
        ASSERT_GE(saving_of(world).record.fd, 0);
        if (GetParam() == QueueMode::KERNEL && !saving_of(world).record.queue.ring)
            GTEST_SKIP() << "the kernel refuses io_uring here: "
                         << saving_of(world).record.queue.refused;
        let_changes_overlap_frames(world);
    }
    void TearDown() override
    {
        close_change_record(world);
        InNewWorld::TearDown();
    }
    std::string chunk_file() { return chunks_folder_path(WORLD) + "/0_0.chunk"; }
    std::string image_in_memory()
    {
        ChunkImage image;
        encode_chunk(world.chunks.at({0, 0}), image);
        return {image.begin(), image.end()};
    }
};

TEST_P(OverlappedChanges, ChangeOnItsWay_WhenTheFrameWaits_ThenRecordAndFileHoldItAndTheLineFollows)
{
    get_world_tile(world, 1, 1);
    const std::string before = read_file(chunk_file());
    testing::internal::CaptureStdout();
    EXPECT_EQ(set_tile(world, bricks_tile, 1, 1), 0);
    tell_once_saved(world, "laid\n");
    // On its way: the file not yet written, nothing said yet.
    EXPECT_TRUE(saving_of(world).change_in_flight);
    EXPECT_EQ(read_file(chunk_file()), before);
    const std::string said_before = testing::internal::GetCapturedStdout();
    EXPECT_EQ(said_before, "");

    testing::internal::CaptureStdout();
    EXPECT_EQ(finish_change_in_flight(world), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "laid\n");
    EXPECT_FALSE(saving_of(world).change_in_flight);
    EXPECT_EQ(read_file(chunk_file()), image_in_memory());
    EXPECT_TRUE(saving_of(world).unsaved.empty());
    // The slot is in the record for a start after a power cut.
    const RecordContents contents = read_change_record(change_record_path(WORLD));
    ASSERT_TRUE(contents.damage.empty()) << contents.damage;
    ASSERT_EQ(contents.chunks.size(), 1u);
    EXPECT_EQ(std::string(contents.chunks[0].images.back().begin(),
                          contents.chunks[0].images.back().end()),
              image_in_memory());
}

TEST_P(OverlappedChanges, SecondChangeInOneFrame_ThenTheFirstIsFinishedBeforeTheSecondStarts)
{
    set_tile(world, bricks_tile, 1, 1);
    set_tile(world, bricks_tile, 2, 1);
    EXPECT_EQ(finish_change_in_flight(world), 0);
    const RecordContents contents = read_change_record(change_record_path(WORLD));
    ASSERT_EQ(contents.valid_slots, 2u);
    EXPECT_EQ(read_file(chunk_file()), image_in_memory());
}

TEST_P(OverlappedChanges, SlotThatFails_WhenTheFrameWaits_ThenTheChangeIsSavedFullySyncedAndTold)
{
    get_world_tile(world, 1, 1);
    // The record's descriptor swapped for one that takes no write.
    ChangeRecord& record = saving_of(world).record;
    const int read_only = open(change_record_path(WORLD).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(read_only, 0);
    ASSERT_EQ(dup2(read_only, record.fd), record.fd);
    close(read_only);
    testing::internal::CaptureStderr();
    set_tile(world, bricks_tile, 1, 1);
    EXPECT_EQ(finish_change_in_flight(world), 0);
    const std::string told = testing::internal::GetCapturedStderr();
    EXPECT_NE(told.find("every change is saved with a full sync"), std::string::npos) << told;
    EXPECT_EQ(record.fd, -1);
    EXPECT_EQ(read_file(chunk_file()), image_in_memory());
    EXPECT_TRUE(saving_of(world).unsaved.empty());
}

INSTANTIATE_TEST_SUITE_P(BothPaths, OverlappedChanges,
                         testing::Values(QueueMode::KERNEL, QueueMode::SYNCHRONOUS),
                         [](const testing::TestParamInfo<QueueMode>& info) {
                             return info.param == QueueMode::KERNEL ? "kernel_queue"
                                                                    : "synchronous";
                         });

} // namespace

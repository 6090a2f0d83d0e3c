// The queued write of a slot and its sync: on the kernel's queue and done
// at once, the same bytes on the disk and the same errors either way.
#include "game/storage/queued_write.hpp"

#include "harness/temp_dir.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

namespace {

// Each test body runs once per QueueMode, so its expectations must hold for both.
struct QueuedWriteTest : testing::TestWithParam<QueueMode> {
    TempDir dir = make_temp_dir();
    WriteQueue queue;

    void SetUp() override
    {
        // Only the kernel mode is skipped for want of a ring. TearDown still runs after a skip, so
        // close_write_queue also gets a queue whose ring never opened.
        open_write_queue(queue, GetParam());
        if (GetParam() == QueueMode::KERNEL && !queue.ring)
            GTEST_SKIP() << "the kernel refuses io_uring here: " << queue.refused;
    }
    void TearDown() override
    {
        close_write_queue(queue);
        remove_temp_dir(dir);
    }
    // The 0600 matters only when flags hold O_CREAT. A failed open is reported but does not end
    // the test.
    int open_file(const std::string& name, int flags)
    {
        const int fd = open((dir.path + "/" + name).c_str(), flags | O_CLOEXEC, 0600);
        EXPECT_GE(fd, 0);
        return fd;
    }
};

std::vector<uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

TEST_P(QueuedWriteTest, WriteStarted_WhenFinished_ThenTheBytesAreAtTheirOffset)
{
    write_file(dir.path + "/record", "0123456789");
    const int fd = open_file("record", O_RDWR);
    const std::vector<uint8_t> bytes = bytes_of("abc");
    // The synchronous mode must also show in_flight until the finish, so callers can treat both
    // modes alike. The buffer is a named local that outlives the finish.
    start_write_and_sync(queue, fd, bytes, 4);
    EXPECT_TRUE(queue.in_flight);
    EXPECT_EQ(finish_write_and_sync(queue), 0);
    EXPECT_FALSE(queue.in_flight);
    EXPECT_EQ(read_file(dir.path + "/record"), "0123abc789");
    close(fd);
}

TEST_P(QueuedWriteTest, SecondWriteStarted_WhileTheFirstIsInFlight_ThenBothLandInOrder)
{
    write_file(dir.path + "/record", "..........");
    const int fd = open_file("record", O_RDWR);
    const std::vector<uint8_t> first = bytes_of("1111");
    const std::vector<uint8_t> second = bytes_of("22");
    // The writes overlap at offsets 2 and 3: in order they leave "1122", the other way round
    // "1111". One finish answers for both starts.
    start_write_and_sync(queue, fd, first, 0);
    start_write_and_sync(queue, fd, second, 2);
    EXPECT_EQ(finish_write_and_sync(queue), 0);
    EXPECT_EQ(read_file(dir.path + "/record"), "1122......");
    close(fd);
}

TEST_P(QueuedWriteTest, FileNotOpenForWriting_WhenFinished_ThenTheSystemsReasonIsGiven)
{
    write_file(dir.path + "/record", "0123456789");
    const int fd = open_file("record", O_RDONLY);
    const std::vector<uint8_t> bytes = bytes_of("abc");
    // The start's outcome is not looked at; the failure of writing through a read-only descriptor
    // is told by the finish, as an errno value.
    start_write_and_sync(queue, fd, bytes, 0);
    EXPECT_EQ(finish_write_and_sync(queue), EBADF);
    EXPECT_EQ(read_file(dir.path + "/record"), "0123456789");
    close(fd);
}

TEST_P(QueuedWriteTest, NothingStarted_WhenFinished_ThenNothingIsWaitedForAndNoErrorGiven)
{
    // The repeat shows that a finish with nothing in flight leaves nothing behind for the next
    // one.
    EXPECT_EQ(finish_write_and_sync(queue), 0);
    EXPECT_EQ(finish_write_and_sync(queue), 0);
}

// The lambda's text becomes part of each test's name, where GoogleTest accepts only letters,
// digits and underscores, and the names must differ.
INSTANTIATE_TEST_SUITE_P(BothPaths, QueuedWriteTest,
                         testing::Values(QueueMode::KERNEL, QueueMode::SYNCHRONOUS),
                         [](const testing::TestParamInfo<QueueMode>& info) {
                             return info.param == QueueMode::KERNEL ? "kernel_queue"
                                                                    : "synchronous";
                         });

} // namespace

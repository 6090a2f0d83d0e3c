// Batches of write-backs and a folder's sync on the kernel's queue: done
// without the caller waiting, their failures told, their descriptors
// closed once done, and refused whole where they cannot be taken.
#include "game/storage/queued_syncs.hpp"

#include "harness/temp_dir.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

namespace {

bool is_open(int fd) { return fcntl(fd, F_GETFD) != -1; }

struct QueuedSyncsTest : testing::Test {
    TempDir dir = make_temp_dir();
    SyncBatch batch;

    void SetUp() override
    {
        if (!open_sync_batches(batch)) GTEST_SKIP() << "the kernel refuses io_uring here";
    }
    void TearDown() override
    {
        close_sync_batches(batch);
        remove_temp_dir(dir);
    }
    int folder() { return open(dir.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }
    std::vector<int> files(int count)
    {
        std::vector<int> fds;
        for (int i = 0; i < count; ++i) {
            const std::string path = dir.path + "/" + std::to_string(i) + ".chunk";
            write_file(path, std::string(23568, static_cast<char>('a' + i)));
            fds.push_back(open(path.c_str(), O_RDONLY | O_CLOEXEC));
            EXPECT_GE(fds.back(), 0);
        }
        return fds;
    }
};

TEST_F(QueuedSyncsTest, BatchStarted_WhenLookedAtUntilDone_ThenItSucceedsAndClosesItsFiles)
{
    const int folder_fd = folder();
    const std::vector<int> fds = files(5);
    ASSERT_TRUE(start_sync_batch(batch, folder_fd, fds));
    EXPECT_TRUE(sync_batch_in_flight(batch));
    // Looked at without waiting, frame after frame, until it is done.
    int looks = 0;
    while (!sync_batch_done(batch)) {
        ASSERT_LT(++looks, 100000) << "the batch never completed";
        usleep(100);
    }
    EXPECT_FALSE(sync_batch_in_flight(batch));
    EXPECT_EQ(batch.error, 0);
    EXPECT_FALSE(is_open(folder_fd));
    for (const int fd : fds)
        EXPECT_FALSE(is_open(fd));
    // A second batch on the same queue.
    ASSERT_TRUE(start_sync_batch(batch, folder(), files(1)));
    EXPECT_EQ(finish_sync_batch(batch), 0);
}

TEST_F(QueuedSyncsTest, RequestThatFails_WhenTheBatchIsDone_ThenItsErrorIsTheBatchs)
{
    // A pipe cannot be written back: the batch fails with that, and its
    // other requests still run.
    int pipe_fds[2];
    ASSERT_EQ(pipe2(pipe_fds, O_CLOEXEC), 0);
    std::vector<int> fds = files(2);
    fds.insert(fds.begin() + 1, pipe_fds[0]);
    ASSERT_TRUE(start_sync_batch(batch, folder(), fds));
    EXPECT_EQ(finish_sync_batch(batch), ESPIPE);
    EXPECT_FALSE(is_open(pipe_fds[0]));
    close(pipe_fds[1]);
    // The next batch starts with no error of its own.
    ASSERT_TRUE(start_sync_batch(batch, folder(), files(1)));
    EXPECT_EQ(finish_sync_batch(batch), 0);
}

TEST_F(QueuedSyncsTest, BatchThatCannotBeTaken_IsRefusedWholeAndItsDescriptorsClosed)
{
    struct Case {
        const char* name;
        bool queue;
        int files;
    };
    const Case cases[] = {
        {"more files than a batch takes", true, static_cast<int>(SYNC_BATCH_FILES) + 1},
        {"no queue", false, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.queue) close_sync_batches(batch);
        const int folder_fd = folder();
        const std::vector<int> fds = files(c.files);
        EXPECT_FALSE(start_sync_batch(batch, folder_fd, fds));
        EXPECT_FALSE(sync_batch_in_flight(batch));
        EXPECT_FALSE(is_open(folder_fd));
        for (const int fd : fds)
            EXPECT_FALSE(is_open(fd));
    }
    // As many as a batch takes are taken.
    ASSERT_TRUE(open_sync_batches(batch));
    ASSERT_TRUE(start_sync_batch(batch, folder(), files(static_cast<int>(SYNC_BATCH_FILES))));
    EXPECT_EQ(finish_sync_batch(batch), 0);
}

} // namespace

// The whole-file helpers that the tests read chunk files with: a FIFO or a
// device where a chunk file should be must not stop the test that looks.
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace {

struct FileHelpers : ::testing::Test {
    TempDir dir = make_temp_dir();
    void TearDown() override { remove_temp_dir(dir); }
};

// In a child with an alarm: a helper that blocks is killed by it, and the
// test fails at once instead of hanging until the test runner's timeout.
void read_and_write_before_the_alarm(const std::string& path)
{
    alarm(5);
    if (!read_file(path).empty()) std::_Exit(2);
    write_file(path, "bytes");
    std::_Exit(0);
}

TEST_F(FileHelpers, FifoWithNoOneAtTheOtherEndIsNeitherWaitedOnNorReadNorWritten)
{
    const std::string fifo = dir.path + "/1_1.chunk";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    EXPECT_EXIT(read_and_write_before_the_alarm(fifo), ::testing::ExitedWithCode(0), "");
    struct stat st;
    ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST_F(FileHelpers, DeviceIsNotReadFrom)
{
    // Read to its end, /dev/zero never ends.
    EXPECT_EXIT(read_and_write_before_the_alarm("/dev/zero"), ::testing::ExitedWithCode(0), "");
}

TEST_F(FileHelpers, RegularFileReadsBackWhatWasWritten)
{
    const std::string path = dir.path + "/2_2.chunk";
    const std::string bytes("a\0b\nc", 5);
    write_file(path, bytes);
    EXPECT_EQ(read_file(path), bytes);
    write_file(path, "x");
    EXPECT_EQ(read_file(path), "x") << "not truncated";
}

TEST_F(FileHelpers, FolderAndMissingFileReadAsEmpty)
{
    EXPECT_EQ(read_file(dir.path), "");
    EXPECT_EQ(read_file(dir.path + "/missing"), "");
}

} // namespace

// The helpers every test stands on: the whole-file helpers, which a FIFO or
// a device where a chunk file should be must not stop, and the temporary
// folders, which go however a test ends short of a kill.
#include "harness/temp_dir.hpp"

#include <gtest/gtest.h>

#include <signal.h>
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

// In a child: a folder made, then the end given; the path reaches the
// parent through a file the parent made.
void make_folder_then(const std::string& report, void (*end)())
{
    write_file(report, make_temp_dir().path);
    end();
}

void exit_normally() { std::exit(0); }
void be_interrupted() { raise(SIGTERM); }
void hang_past_the_deadline()
{
    note_waiting_for("a key that never comes");
    raise(SIGALRM);
    pause();
}

TEST_F(FileHelpers, FolderAProgramLeavesIsRemovedWhenItExits)
{
    const std::string report = dir.path + "/made";
    EXPECT_EXIT(make_folder_then(report, exit_normally), ::testing::ExitedWithCode(0), "");
    const std::string made = read_file(report);
    ASSERT_FALSE(made.empty());
    EXPECT_FALSE(file_exists(made)) << made << " left behind";
    EXPECT_TRUE(file_exists(dir.path)) << "a child removed its parent's folder";
}

TEST_F(FileHelpers, FolderOfAnInterruptedProgramIsRemovedAndTheSignalEndsIt)
{
    const std::string report = dir.path + "/made";
    EXPECT_EXIT(make_folder_then(report, be_interrupted), ::testing::KilledBySignal(SIGTERM),
                "interrupted; removing the test's folders");
    const std::string made = read_file(report);
    ASSERT_FALSE(made.empty());
    EXPECT_FALSE(file_exists(made)) << made << " left behind";
}

TEST_F(FileHelpers, ProgramPastItsDeadlineSaysWhatItWaitedForAndRemovesItsFolders)
{
    const std::string report = dir.path + "/made";
    EXPECT_EXIT(make_folder_then(report, hang_past_the_deadline),
                ::testing::ExitedWithCode(EXIT_FAILURE),
                "deadline.*passed, the last wait was for a key that never comes; removing the "
                "test's folders");
    const std::string made = read_file(report);
    ASSERT_FALSE(made.empty());
    EXPECT_FALSE(file_exists(made)) << made << " left behind";
}

} // namespace

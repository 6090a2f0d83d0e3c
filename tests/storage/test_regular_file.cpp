// The one safe open of the game and its tools: only a regular file is
// opened, a link only when the caller follows links, and whatever else is
// there is looked at and never opened.
#include "game/storage/regular_file.hpp"
#include "harness/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace {

class RegularFile : public testing::Test {
  protected:
    void SetUp() override
    {
        dir = make_temp_dir();
        write_file(dir.path + "/file", "bytes");
        mkdir((dir.path + "/folder").c_str(), 0755);
        mkfifo((dir.path + "/fifo").c_str(), 0644);
        symlink("file", (dir.path + "/link").c_str());
        symlink("gone", (dir.path + "/dangling").c_str());
        symlink("fifo", (dir.path + "/link-to-fifo").c_str());
    }
    void TearDown() override { remove_temp_dir(dir); }

    TempDir dir;
};

struct OpenCase {
    const char* name;
    Links links;
    bool opened;
    int error;      // errno when not opened
    mode_t kind;    // S_IFMT bits of what seen says
    bool is_target; // opened: the link's target, "file"
};

TEST_F(RegularFile, WhatIsAtThePath_WhenOpened_ThenOnlyARegularFileIsOpened)
{
    const OpenCase cases[] = {
        {"file", Links::NOT_FOLLOWED, true, 0, S_IFREG, true},
        {"file", Links::FOLLOWED, true, 0, S_IFREG, true},
        {"missing", Links::NOT_FOLLOWED, false, ENOENT, 0, false},
        {"file/inside", Links::NOT_FOLLOWED, false, ENOTDIR, 0, false},
        {"folder", Links::NOT_FOLLOWED, false, 0, S_IFDIR, false},
        {"fifo", Links::NOT_FOLLOWED, false, 0, S_IFIFO, false},
        {"fifo", Links::FOLLOWED, false, 0, S_IFIFO, false},
        {"link", Links::NOT_FOLLOWED, false, 0, S_IFLNK, false},
        {"link", Links::FOLLOWED, true, 0, S_IFREG, true},
        {"dangling", Links::NOT_FOLLOWED, false, 0, S_IFLNK, false},
        {"dangling", Links::FOLLOWED, false, ENOENT, 0, false},
        {"link-to-fifo", Links::FOLLOWED, false, 0, S_IFIFO, false},
    };
    struct stat target;
    ASSERT_EQ(stat((dir.path + "/file").c_str(), &target), 0);
    for (const OpenCase& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.links == Links::FOLLOWED ? ", followed" : ""));
        struct stat seen{};
        errno = 12345;
        const int fd = open_regular_file(dir.path + "/" + c.name, O_RDONLY, seen, c.links);
        const int error = errno;
        EXPECT_EQ(fd >= 0, c.opened);
        if (fd >= 0) {
            struct stat st;
            ASSERT_EQ(fstat(fd, &st), 0);
            EXPECT_EQ(st.st_ino, target.st_ino);
            EXPECT_EQ(seen.st_ino, target.st_ino);
            EXPECT_EQ(seen.st_size, 5);
            // Not left open in a program the tool or the game starts.
            EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
            close(fd);
            continue;
        }
        EXPECT_EQ(error, c.error);
        if (c.kind != 0) {
            EXPECT_EQ(seen.st_mode & S_IFMT, c.kind);
        }
    }
}

TEST_F(RegularFile, FileOpenedForWriting_WhenWritten_ThenTheBytesLandAtTheOffset)
{
    struct stat seen;
    const int fd = open_regular_file(dir.path + "/file", O_RDWR, seen);
    ASSERT_GE(fd, 0);
    const uint8_t more[] = {'X', 'Y'};
    EXPECT_EQ(write_at(fd, more, 1), 0);
    uint8_t back[8];
    size_t got = 0;
    EXPECT_EQ(read_at(fd, back, 0, got), 0);
    close(fd);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(back), got), "bXYes");
}

} // namespace

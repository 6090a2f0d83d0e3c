// The real game in a real window: start-up, the window, and Esc.
#include "tests/support/temp_dir.hpp"
#include "tests/support/x11_harness.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

namespace {

struct StartupTest : ::testing::Test {
    TempDir dir = make_temp_dir();
    std::string work = dir.path + "/game";
    GameProcess game;

    void SetUp() override
    {
        ASSERT_EQ(mkdir(work.c_str(), 0755), 0);
        install_assets(work);
    }
    void TearDown() override
    {
        stop_game(game);
        remove_temp_dir(dir);
    }
};

bool is_dir(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

TEST_F(StartupTest, FreshFolderOpensWindowMakesDataAndEscQuitsCleanly)
{
    game = start_game_process(work);
    ASSERT_TRUE(wait_for_window(game)) << read_stderr(game);
    int width = 0, height = 0;
    window_size(game, width, height);
    EXPECT_EQ(width, 1280);
    EXPECT_EQ(height, 720);
    EXPECT_TRUE(is_dir(work + "/data"));
    EXPECT_TRUE(is_dir(work + "/data/worlds"));

    sleep_ms(300); // a few frames
    tap_key("Escape");
    ASSERT_TRUE(wait_for_exit(game, 10.0)) << "the game did not end after Esc";
    ASSERT_TRUE(WIFEXITED(game.exit_status)) << "status " << game.exit_status;
    EXPECT_EQ(WEXITSTATUS(game.exit_status), 0) << read_stderr(game);
}

TEST_F(StartupTest, DataAsSymlinkToDirectoryIsKept)
{
    ASSERT_EQ(mkdir((dir.path + "/elsewhere").c_str(), 0755), 0);
    ASSERT_EQ(symlink((dir.path + "/elsewhere").c_str(), (work + "/data").c_str()), 0);
    game = start_game_process(work);
    ASSERT_TRUE(wait_for_window(game)) << read_stderr(game);
    struct stat st;
    ASSERT_EQ(lstat((work + "/data").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "data was replaced";
    EXPECT_TRUE(is_dir(dir.path + "/elsewhere/worlds"));
    tap_key("Escape");
    ASSERT_TRUE(wait_for_exit(game, 10.0));
    EXPECT_TRUE(WIFEXITED(game.exit_status) && WEXITSTATUS(game.exit_status) == 0);
}

} // namespace

// Two real games on one world: the second is refused with a message and a
// failure status before it writes anything, and the first plays on.
#include "harness/temp_dir.hpp"
#include "harness/x11_harness.hpp"

#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

const std::string WORLD = "data/worlds/test_world";
const std::string REFUSAL = "world data/worlds/test_world is already open in another game: "
                            "close that game first, two games on one world would overwrite "
                            "each other's changes";

bool wait_for_file(const std::string& path, double timeout_seconds = 10.0)
{
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() <
           timeout_seconds) {
        if (file_exists(path)) return true;
        sleep_ms(20);
    }
    return false;
}

struct TwoGames : ::testing::Test {
    TempDir dir = make_temp_dir();
    std::string work_first = dir.path + "/first";
    std::string work_second = dir.path + "/second";
    GameProcess first;
    GameProcess second;

    void SetUp() override
    {
        ASSERT_EQ(mkdir(work_first.c_str(), 0755), 0);
        ASSERT_EQ(mkdir(work_second.c_str(), 0755), 0);
        install_assets(work_first);
        install_assets(work_second);
        // The second game's "data" is the first one's, so both open the
        // same world folder, each with standard streams of its own.
        ASSERT_EQ(symlink((work_first + "/data").c_str(), (work_second + "/data").c_str()), 0);
    }
    void TearDown() override
    {
        stop_game(second);
        stop_game(first);
        remove_temp_dir(dir);
    }
};

TEST_F(TwoGames, SecondGameOnTheWorldIsRefusedWhileTheFirstPlaysOn)
{
    const std::string chunks = work_first + "/" + WORLD + "/chunks";
    first = start_game_process(work_first);
    ASSERT_TRUE(wait_for_window(first)) << read_stderr(first);
    // Start-up has written the tree's chunk; the first frame the player's.
    ASSERT_TRUE(wait_for_file(chunks + "/12_12.chunk"));
    ASSERT_TRUE(wait_for_file(chunks + "/312_312.chunk"));
    sleep_ms(300);
    const std::vector<std::string> world_before = names_in(work_first + "/" + WORLD);
    const std::vector<std::string> chunks_before = names_in(chunks);
    struct stat tree_before;
    ASSERT_EQ(stat((chunks + "/12_12.chunk").c_str(), &tree_before), 0);

    second = start_game_process(work_second);
    ASSERT_TRUE(wait_for_exit(second, 20.0)) << "the second game plays on the held world";
    ASSERT_TRUE(WIFEXITED(second.exit_status)) << "status " << second.exit_status;
    EXPECT_EQ(WEXITSTATUS(second.exit_status), EXIT_FAILURE);
    EXPECT_NE(read_stderr(second).find(REFUSAL + "\n"), std::string::npos) << read_stderr(second);

    // Nothing of the second game in the world: no new file, and the
    // start-up tree's chunk, which every start rewrites, not rewritten.
    EXPECT_EQ(names_in(work_first + "/" + WORLD), world_before);
    EXPECT_EQ(names_in(chunks), chunks_before);
    struct stat tree_after;
    ASSERT_EQ(stat((chunks + "/12_12.chunk").c_str(), &tree_after), 0);
    EXPECT_EQ(tree_after.st_ino, tree_before.st_ino);
    EXPECT_EQ(tree_after.st_mtim.tv_sec, tree_before.st_mtim.tv_sec);
    EXPECT_EQ(tree_after.st_mtim.tv_nsec, tree_before.st_mtim.tv_nsec);

    // The first plays on: a step right brings in the chunks to the right.
    ASSERT_TRUE(is_running(first));
    ASSERT_TRUE(wait_for_window(first)); // the keyboard back to its window
    EXPECT_TRUE(hold_key_until(
        "d", [&] { return file_exists(chunks + "/313_312.chunk") || !is_running(first); }, 20.0))
        << "no step right within 20 s of holding d:\n"
        << read_stderr(first);
    tap_key("Escape");
    ASSERT_TRUE(wait_for_exit(first, 10.0)) << "the first game did not end after Esc";
    ASSERT_TRUE(WIFEXITED(first.exit_status)) << "status " << first.exit_status;
    EXPECT_EQ(WEXITSTATUS(first.exit_status), 0) << read_stderr(first);
    EXPECT_EQ(read_stderr(first).find("cannot"), std::string::npos) << read_stderr(first);
}

} // namespace

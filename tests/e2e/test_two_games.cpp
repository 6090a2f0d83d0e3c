// Two real games on one world: the second is refused with a message, on
// standard error and for a few seconds in its window, and a failure status
// before it writes anything, and the first plays on.
#include "game/game/problem_bar.hpp"
#include "harness/temp_dir.hpp"
#include "harness/x11_harness.hpp"
#include "tests/e2e/render_check.hpp"

#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>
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

// The second game's window says why it ends, for a few seconds, over its
// background alone: the refusal (two rows, too long for one) and when the
// game ends. The first game's window shows no such thing.
bool shows_refusal(GameProcess& game, Screenshot& shot)
{
    for (int look = 0; look < 100 && is_running(game); ++look) {
        try {
            shot = take_screenshot(game);
        } catch (const std::runtime_error&) {
            return false;
        }
        const ProblemBar bar = problem_bar(shot);
        if (bar.rows >= 2 && bar.rows_in_place) return true;
        sleep_ms(50);
    }
    return false;
}

double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TEST_F(TwoGames, SecondGameSaysSoInItsWindowForAFewSecondsThenEndsWithStatusOne)
{
    first = start_game_process(work_first);
    // Its first frame drawn: start-up is over, the world locked.
    std::string why;
    ASSERT_TRUE(wait_for_play(first, why)) << why << "\n" << read_stderr(first);
    const auto started = std::chrono::steady_clock::now();
    second = start_game_process(work_second);
    ASSERT_TRUE(wait_for_second_window(second, first)) << read_stderr(second);
    Screenshot shot;
    EXPECT_TRUE(shows_refusal(second, shot))
        << "no refusal in the second window" << keep_picture(shot, "refusal") << "\n"
        << read_stderr(second);
    // Nothing but the bar over the background: no world, no player.
    for (int y = 0; y < SCREEN_HEIGHT - problem_bar(shot).height; y += 7)
        for (int x = 0; x < SCREEN_WIDTH; x += 7)
            ASSERT_TRUE(near(shot_at(shot, x, y), BACKGROUND))
                << "(" << x << "," << y << ")" << keep_picture(shot, "refusal_background");

    ASSERT_TRUE(wait_for_exit(second, 20.0)) << "the second game plays on the held world";
    EXPECT_GE(seconds_since(started), SHOWN_BEFORE_EXIT_SECONDS);
    ASSERT_TRUE(WIFEXITED(second.exit_status)) << "status " << second.exit_status;
    EXPECT_EQ(WEXITSTATUS(second.exit_status), EXIT_FAILURE);
    EXPECT_NE(read_stderr(second).find(REFUSAL + "\n"), std::string::npos) << read_stderr(second);

    ASSERT_TRUE(is_running(first));
    ASSERT_TRUE(wait_for_window(first)); // the keyboard back to its window
    // With no window manager the second window's last picture stays on the
    // screen until the first game draws its next frames over it.
    int rows = -1;
    for (int tries = 0; tries < 60 && rows != 0; ++tries) {
        if (tries > 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        rows = problem_bar(take_screenshot(first)).rows;
    }
    EXPECT_EQ(rows, 0) << "the first game shows a problem";
    tap_key("Escape");
    ASSERT_TRUE(wait_for_exit(first, 10.0)) << "the first game did not end after Esc";
    EXPECT_EQ(WEXITSTATUS(first.exit_status), 0) << read_stderr(first);
}

TEST_F(TwoGames, EscEndsTheSecondGamesRefusalAtOnce)
{
    first = start_game_process(work_first);
    std::string why;
    ASSERT_TRUE(wait_for_play(first, why)) << why << "\n" << read_stderr(first);
    second = start_game_process(work_second);
    ASSERT_TRUE(wait_for_second_window(second, first)) << read_stderr(second);
    Screenshot shot;
    ASSERT_TRUE(shows_refusal(second, shot))
        << "no refusal in the second window" << keep_picture(shot, "refusal") << "\n"
        << read_stderr(second);
    const auto pressed = std::chrono::steady_clock::now();
    tap_key("Escape");
    ASSERT_TRUE(wait_for_exit(second, 20.0)) << "the second game did not end";
    EXPECT_LT(seconds_since(pressed), SHOWN_BEFORE_EXIT_SECONDS / 2)
        << "Esc did not end the refusal sooner";
    ASSERT_TRUE(WIFEXITED(second.exit_status)) << "status " << second.exit_status;
    EXPECT_EQ(WEXITSTATUS(second.exit_status), EXIT_FAILURE);
    EXPECT_TRUE(is_running(first)) << "Esc in the second window ended the first game";
}

} // namespace

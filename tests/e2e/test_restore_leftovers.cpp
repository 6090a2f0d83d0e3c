// The real game starting beside what an interrupted restore left: the world
// gone from its place, its old copy moved aside and the new one still in
// the restore's hidden folder. The game names both, leaves them as they
// are, and plays a fresh world.
#include "harness/temp_dir.hpp"
#include "harness/x11_harness.hpp"
#include "tests/e2e/e2e_world.hpp"
#include "tests/e2e/game_folder_test.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

struct RestoreLeftoversTest : GameFolderTest {};

TEST_F(RestoreLeftoversTest, GameNamesEachLeftoverFolderAndLeavesItAlone)
{
    namespace fs = std::filesystem;
    const std::string worlds = work + "/data/worlds";
    const std::vector<std::string> leftovers = {".test_world.restore-Q7x9Lm",
                                                "test_world.replaced-2026-12-22-113000"};
    for (const std::string& name : leftovers) {
        fs::create_directories(worlds + "/" + name + "/chunks");
        write_file(worlds + "/" + name + "/chunks/0_0.chunk", "the player's work: " + name);
    }

    game = start_game_process(work);
    std::string why;
    ASSERT_TRUE(wait_for_play(game, why)) << why << "\n" << read_stderr(game);
    tap_key("Escape");
    ASSERT_TRUE(wait_for_exit(game, 10.0)) << "the game did not end after Esc";
    ASSERT_TRUE(WIFEXITED(game.exit_status)) << "status " << game.exit_status;
    EXPECT_EQ(WEXITSTATUS(game.exit_status), 0) << read_stderr(game);

    const std::string err = read_stderr(game);
    const std::vector<std::string> lines = {
        "found data/worlds/.test_world.restore-Q7x9Lm: left by a restore of "
        "data/worlds/test_world that did not finish, it holds the world being restored or the "
        "world it replaced; the game leaves it alone\n",
        "found data/worlds/test_world.replaced-2026-12-22-113000: the world a restore moved "
        "aside from data/worlds/test_world; the game leaves it alone\n"};
    for (const std::string& line : lines)
        EXPECT_NE(err.find(line), std::string::npos) << "no line\n" << line << "in\n" << err;
    for (const std::string& name : leftovers) {
        EXPECT_EQ(list_dir(worlds + "/" + name + "/chunks"), std::vector<std::string>{"0_0.chunk"})
            << name;
        EXPECT_EQ(read_file(worlds + "/" + name + "/chunks/0_0.chunk"),
                  "the player's work: " + name);
    }
}

} // namespace

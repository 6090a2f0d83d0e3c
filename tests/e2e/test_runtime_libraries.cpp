// The libraries the window's backend opens by itself at run time, each
// missing in turn: the game ends before its window with one line naming the
// library and the package to install, and a failure status, where the
// backend would crash.
#include "game/game/runtime_libraries.hpp"
#include "harness/x11_harness.hpp"
#include "tests/e2e/e2e_world.hpp"
#include "tests/e2e/game_folder_test.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct RuntimeLibraryTest : GameFolderTest {};

TEST_F(RuntimeLibraryTest,
       EachLibraryMissing_WhenTheGameStarts_ThenItEndsSayingWhichPackageToInstall)
{
    const std::vector<RuntimeLibrary> libraries = parse_runtime_libraries(TARVEL_RUNTIME_LIBRARIES);
    if (libraries.empty()) GTEST_SKIP() << "this build's raylib opens no library of its own";
    for (const RuntimeLibrary& library : libraries) {
        SCOPED_TRACE(library.file);
        GameLaunch launch;
        launch.environment = {std::string("LD_PRELOAD=") + DLOPEN_HIDE_SHIM,
                              "TARVEL_HIDE_LIBRARIES=" + library.file};
        game = start_game_with(work, launch);
        ASSERT_TRUE(wait_for_exit(game, 10.0)) << "the game did not end";
        ASSERT_FALSE(WIFSIGNALED(game.exit_status))
            << "killed by signal " << WTERMSIG(game.exit_status) << "\n"
            << read_stderr(game);
        EXPECT_EQ(WEXITSTATUS(game.exit_status), EXIT_FAILURE);
        const std::string said = read_stderr(game);
        EXPECT_EQ(
            said.rfind("cannot open a window: the library " + library.file + " cannot be loaded (",
                       0),
            0u)
            << said;
        EXPECT_NE(said.find("); install the package " + library.package + ": sudo apt install " +
                            library.package + "\n"),
                  std::string::npos)
            << said;
        EXPECT_EQ(said.find('\n'), said.size() - 1) << "more than one line: " << said;
        // Nothing is made in the folder the game could not play in.
        EXPECT_EQ(list_dir(work), (std::vector<std::string>{"assets"}));
    }
}

TEST_F(RuntimeLibraryTest, LibraryOutsideTheList_WhenMissing_ThenTheGameStillOpensItsWindow)
{
    // The shim hides only what it is told to: a name the game never opens
    // changes nothing, so the ends above are the hidden libraries' own.
    GameLaunch launch;
    launch.environment = {std::string("LD_PRELOAD=") + DLOPEN_HIDE_SHIM,
                          "TARVEL_HIDE_LIBRARIES=libnothing-of-ours.so.1"};
    game = start_game_with(work, launch);
    ASSERT_TRUE(wait_for_window(game)) << "status " << game.exit_status << "\n"
                                       << read_stderr(game);
}

} // namespace

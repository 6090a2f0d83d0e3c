// The game and the X server it needs: with none to reach it ends with one
// line and a failure status, never a crash; and while other clients connect
// to the same server at the same moment, every start still opens its window.
#include "harness/temp_dir.hpp"
#include "harness/x11_harness.hpp"
#include "tests/e2e/e2e_world.hpp"
#include "tests/e2e/game_folder_test.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr const char NO_DISPLAY[] =
    "cannot open a window: no X display; run Tarvel inside a graphical session ";

// A display number no server here listens on.
std::string unused_display()
{
    for (int number = 59123;; ++number) {
        struct stat st;
        const std::string socket = "/tmp/.X11-unix/X" + std::to_string(number);
        if (stat(socket.c_str(), &st) != 0) return ":" + std::to_string(number);
    }
}

struct DisplayTest : GameFolderTest {};

struct NoDisplayCase {
    const char* name;
    std::vector<std::string> environment;
    std::string reason; // what the line says in its parentheses
};

const std::string UNUSED_DISPLAY = unused_display();

const NoDisplayCase NO_DISPLAY_CASES[] = {
    {"display_unset", {"DISPLAY", "WAYLAND_DISPLAY"}, "DISPLAY is not set"},
    {"display_empty", {"DISPLAY=", "WAYLAND_DISPLAY"}, "DISPLAY is not set"},
    {"wayland_without_xwayland",
     {"DISPLAY", "WAYLAND_DISPLAY=wayland-0"},
     "DISPLAY is not set: this Wayland session offers no XWayland"},
    {"wayland_empty", {"DISPLAY", "WAYLAND_DISPLAY="}, "DISPLAY is not set"},
    {"no_server_there",
     {"DISPLAY=" + UNUSED_DISPLAY, "WAYLAND_DISPLAY"},
     "cannot connect to DISPLAY " + UNUSED_DISPLAY},
    {"display_with_controls",
     {"DISPLAY=" + UNUSED_DISPLAY + "\x1b[2J\nforged line", "WAYLAND_DISPLAY"},
     "cannot connect to DISPLAY " + UNUSED_DISPLAY + "\\x1b[2J\\x0aforged line"},
};

struct NoDisplayTest : DisplayTest, ::testing::WithParamInterface<NoDisplayCase> {};

void PrintTo(const NoDisplayCase& c, std::ostream* out) { *out << c.name; }

TEST_P(NoDisplayTest, GameEndsWithOneLineAndFailureStatusBeforeMakingAnything)
{
    GameLaunch launch;
    launch.environment = GetParam().environment;
    game = start_game_with(work, launch);
    ASSERT_TRUE(wait_for_exit(game, 10.0)) << "the game did not end";
    ASSERT_FALSE(WIFSIGNALED(game.exit_status))
        << "killed by signal " << WTERMSIG(game.exit_status)
        << (WCOREDUMP(game.exit_status) ? " (core dumped)" : "");
    ASSERT_TRUE(WIFEXITED(game.exit_status));
    EXPECT_EQ(WEXITSTATUS(game.exit_status), EXIT_FAILURE);
    EXPECT_EQ(read_stderr(game), NO_DISPLAY + ("(" + GetParam().reason + ")\n"));
    // Nothing is made in the folder the game could not play in.
    EXPECT_EQ(list_dir(work), (std::vector<std::string>{"assets"}));
}

INSTANTIATE_TEST_SUITE_P(Display, NoDisplayTest, ::testing::ValuesIn(NO_DISPLAY_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// With no display named there is nothing to connect to: the line comes at
// once, with no connection tried, rather than after a second and a half of
// retries. Counted, not timed.
struct UnnamedDisplayTest : DisplayTest, ::testing::WithParamInterface<const char*> {};

TEST_P(UnnamedDisplayTest, IsToldWithoutTryingAConnection)
{
    const std::string log = dir.path + "/x-calls.txt";
    GameLaunch launch;
    launch.environment = {GetParam(), "WAYLAND_DISPLAY", std::string("LD_PRELOAD=") + X_REFUSE_SHIM,
                          "TARVEL_X_CALL_LOG=" + log};
    game = start_game_with(work, launch);
    ASSERT_TRUE(wait_for_exit(game, 10.0)) << "the game did not end";
    ASSERT_TRUE(WIFEXITED(game.exit_status)) << "status " << game.exit_status;
    EXPECT_EQ(WEXITSTATUS(game.exit_status), EXIT_FAILURE);
    EXPECT_EQ(read_stderr(game), NO_DISPLAY + std::string("(DISPLAY is not set)\n"));
    EXPECT_EQ(read_file(log), "") << "connections were tried with no display named";
}

INSTANTIATE_TEST_SUITE_P(Display, UnnamedDisplayTest, ::testing::Values("DISPLAY", "DISPLAY="),
                         [](const auto& info) {
                             return std::string(info.param) == "DISPLAY" ? "unset" : "empty";
                         });

TEST_F(DisplayTest, CallLogCountsEveryConnectionTried)
{
    // The count above can fail: a display that no server serves is tried
    // again and again, each try in the log.
    const std::string log = dir.path + "/x-calls.txt";
    GameLaunch launch;
    launch.environment = {"DISPLAY=" + UNUSED_DISPLAY, std::string("LD_PRELOAD=") + X_REFUSE_SHIM,
                          "TARVEL_X_CALL_LOG=" + log};
    game = start_game_with(work, launch);
    ASSERT_TRUE(wait_for_exit(game, 10.0)) << "the game did not end";
    EXPECT_GT(read_file(log).size(), std::string("XOpenDisplay\n").size());
}

TEST_F(DisplayTest, CheckConnection_WhenTheWindowOpens_ThenIsClosedOnlyAfterTheWindowsOwnIsOpen)
{
    // A server left without clients between the two would reset itself,
    // which costs the start tens of milliseconds.
    const std::string log = dir.path + "/x-calls.txt";
    GameLaunch launch;
    launch.environment = {std::string("LD_PRELOAD=") + X_REFUSE_SHIM, "TARVEL_X_CALL_LOG=" + log};
    game = start_game_with(work, launch);
    std::string why;
    ASSERT_TRUE(wait_for_play(game, why)) << why << "\n" << read_stderr(game);
    EXPECT_EQ(read_file(log), "XOpenDisplay\nXOpenDisplay\nXCloseDisplay\n");
}

TEST_F(DisplayTest, StartWhileServerIsFullWaitsForRoomAndOpensWindow)
{
    // The server refuses every new client for the first 400 ms of the start.
    const pid_t filler = fill_x_server(400);
    game = start_game_process(work);
    const bool window = wait_for_window(game);
    waitpid(filler, nullptr, 0);
    ASSERT_TRUE(window) << "status " << game.exit_status << "\n" << read_stderr(game);
    EXPECT_EQ(read_stderr(game).find("cannot open a window"), std::string::npos)
        << read_stderr(game);
}

// Each connection the game makes, refused once: the check before the window
// and the window's own, which raylib's backend opens without looking at what
// it got.
class RefusedConnectionTest : public DisplayTest, public ::testing::WithParamInterface<int> {};

TEST_P(RefusedConnectionTest, IsTriedAgainAndTheWindowOpens)
{
    GameLaunch launch;
    launch.environment = {std::string("LD_PRELOAD=") + X_REFUSE_SHIM,
                          "TARVEL_X_REFUSE_CALL=" + std::to_string(GetParam())};
    game = start_game_with(work, launch);
    ASSERT_TRUE(wait_for_window(game)) << "status " << game.exit_status << "\n"
                                       << read_stderr(game);
    tap_key("Escape");
    ASSERT_TRUE(wait_for_exit(game, 10.0));
    EXPECT_TRUE(WIFEXITED(game.exit_status) && WEXITSTATUS(game.exit_status) == 0)
        << "status " << game.exit_status << "\n"
        << read_stderr(game);
}

INSTANTIATE_TEST_SUITE_P(Display, RefusedConnectionTest, ::testing::Values(1, 2),
                         [](const auto& info) {
                             return info.param == 1 ? std::string("check_before_the_window")
                                                    : std::string("window_own_connection");
                         });

// Fifty by default; TARVEL_BUSY_DISPLAY_STARTS gives another count.
int busy_display_starts()
{
    const char* count = std::getenv("TARVEL_BUSY_DISPLAY_STARTS");
    return count && std::atoi(count) > 0 ? std::atoi(count) : 50;
}

TEST_F(DisplayTest, EveryStartOpensItsWindowWhileAnotherClientConnects)
{
    const pid_t busy = start_busy_x_client();
    ASSERT_GT(busy, 0);
    const int starts = busy_display_starts();
    int opened = 0;
    std::vector<std::string> faults;
    for (int start = 0; start < starts; ++start) {
        game = start_game_process(work);
        const bool window = wait_for_window(game);
        opened += window;
        stop_game(game);
        const int status = game.exit_status;
        // stop_game ends it with SIGTERM; any other end is the game's own.
        if (!window || !WIFSIGNALED(status) || WTERMSIG(status) != SIGTERM)
            faults.push_back("start " + std::to_string(start + 1) + ": " +
                             (WIFSIGNALED(status) ? "signal " + std::to_string(WTERMSIG(status))
                                                  : "exit " + std::to_string(WEXITSTATUS(status))) +
                             (window ? "" : ", no window") + "; " + read_stderr(game));
    }
    kill(busy, SIGKILL);
    waitpid(busy, nullptr, 0);
    EXPECT_EQ(opened, starts);
    EXPECT_TRUE(faults.empty()) << faults.size() << " of " << starts << " starts failed, first "
                                << faults.front();
}

} // namespace

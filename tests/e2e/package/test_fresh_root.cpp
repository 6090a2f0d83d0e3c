// The installed package played on a bare Debian system: scripts/test-fresh-deb
// installs a .deb into a fresh minimal root with apt and runs this program
// outside it, with its own Xvfb. The game starts inside the root, with that
// system's libraries only, by the command TARVEL_FRESH_START (a shell
// command, given DISPLAY); its world lies below TARVEL_FRESH_WORLD, the
// world's folder as seen from here. The window must show the world, tied
// to the menu entry, take bricks laid and end with Esc.
#include "game/tiles/tiles.hpp"
#include "game/world/world.hpp"
#include "harness/x11_harness.hpp"
#include "tests/e2e/e2e_world.hpp"
#include "tests/e2e/render_check.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::string setting(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

GameProcess start_in_root(const std::string& command, const std::string& output_base)
{
    x_display();
    GameProcess game;
    game.stdout_path = output_base + ".stdout";
    game.stderr_path = output_base + ".stderr";
    game.pid = fork();
    if (game.pid != 0) return game;
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    const int out = open(game.stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(game.stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int in = open("/dev/null", O_RDONLY);
    if (out < 0 || err < 0 || in < 0) _exit(126);
    dup2(out, STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    dup2(in, STDIN_FILENO);
    execl("/bin/bash", "bash", "-c", command.c_str(), static_cast<char*>(nullptr));
    _exit(127);
}

TEST(FreshRoot, InstalledGame_WhenStartedOnABareSystem_ThenShowsTheWorldTakesBricksAndQuits)
{
    const std::string command = setting("TARVEL_FRESH_START");
    const std::string world = setting("TARVEL_FRESH_WORLD");
    if (command.empty() || world.empty())
        GTEST_SKIP() << "run by scripts/test-fresh-deb, which sets TARVEL_FRESH_START and "
                        "TARVEL_FRESH_WORLD";
    const Atlas atlas = load_atlas();
    ASSERT_GT(atlas.width, 0);
    const std::string player_chunk = world + "/chunks/" + std::to_string(PLAYER_CHUNK) + "_" +
                                     std::to_string(PLAYER_CHUNK) + ".chunk";
    const int64_t local = START_TILE - PLAYER_CHUNK * CHUNK_SIZE;

    const auto started = std::chrono::steady_clock::now();
    GameProcess game = start_in_root(command, ::testing::TempDir() + "fresh-root-game");
    std::string why;
    ASSERT_TRUE(wait_for_play(game, why)) << why << "\n" << read_stderr(game);
    std::printf("fresh root: the first frame %.1f s after the start\n", seconds_since(started));
    const Expectation fresh = {.tiles = true, .sprite = true};
    EXPECT_TRUE(world_matches(settled_screenshot(game, atlas, fresh), atlas, fresh, "fresh_root"));
    const WindowClass names = window_class(game);
    EXPECT_EQ(names.instance + "/" + names.name, "tarvel/Tarvel");
    EXPECT_EQ(window_icon(game).width, 64) << "no window icon";

    const bool laid = hold_key_until(
        "space",
        [&] {
            const StoredChunk stored = read_stored_chunk(player_chunk);
            return stored.whole && stored.chunk.tiles[local][local] == bricks_tile;
        },
        20.0);
    EXPECT_TRUE(laid) << "no bricks in " << player_chunk;
    ASSERT_NO_FATAL_FAILURE(quit_with_escape(game));
    std::printf("fresh root: bricks laid and the game ended with Esc %.1f s after the start\n",
                seconds_since(started));
    const StoredChunk saved = read_stored_chunk(player_chunk);
    EXPECT_TRUE(saved.whole && saved.chunk.tiles[local][local] == bricks_tile) << player_chunk;
    stop_game(game);
}

} // namespace

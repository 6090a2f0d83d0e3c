// The game's problems in its window, played by real keys: the problem bar
// along the bottom shows what keeps the game from saving while it holds and
// goes when it is over, leaves the counter, the status line and the rest of
// the world as they are, and the window says what could not be saved, or
// why the game cannot start, for a few seconds before the game ends. The
// bar's words are the pure procedures' (tests/game/test_problem_lines.cpp);
// here its rows are counted and placed.
#include "game/game/problem_bar.hpp"
#include "harness/temp_dir.hpp"
#include "harness/x11_harness.hpp"
#include "tests/e2e/e2e_world.hpp"
#include "tests/e2e/game_folder_test.hpp"
#include "tests/e2e/render_check.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr const char START_FILE[] = "data/worlds/test_world/chunks/312_312.chunk";
constexpr const char TREE_FILE[] = "data/worlds/test_world/chunks/12_12.chunk";
constexpr const char RECORD_FILE[] = "data/worlds/test_world/changes.record";
constexpr const char KEPT_LINE[] =
    "1 chunk(s) of data/worlds/test_world could not be saved to their files; their latest changes "
    "are kept in data/worlds/test_world/changes.record for the next start\n";
// Two chunk files fit, not the nine around the player.
constexpr size_t SMALL_DISK = 64 * 1024;

double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A screenshot of the game's window, or nothing once the window is gone.
std::optional<Screenshot> look(GameProcess& game)
{
    if (!is_running(game)) return std::nullopt;
    try {
        return take_screenshot(game);
    } catch (const std::runtime_error&) {
        return std::nullopt;
    }
}

// Looks until the bar shows as wanted, for seconds at most; the last look
// is kept in shot.
bool bar_shows_until(GameProcess& game, const std::function<bool(const ProblemBar&)>& wanted,
                     double seconds, Screenshot& shot)
{
    const auto start = std::chrono::steady_clock::now();
    do {
        if (const std::optional<Screenshot> seen = look(game)) {
            shot = *seen;
            if (wanted(problem_bar(shot))) return true;
        }
        sleep_ms(100);
    } while (seconds_since(start) < seconds && is_running(game));
    return false;
}

bool at_least(const ProblemBar& bar, int rows) { return bar.rows >= rows && bar.rows_in_place; }

std::string bar_text(const Screenshot& shot, const std::string& name)
{
    const ProblemBar bar = problem_bar(shot);
    return "bar of " + std::to_string(bar.rows) + " row(s), " +
           (bar.rows_in_place ? "in place" : "not in place") + keep_picture(shot, name);
}

bool brick_on_start_tile(const std::string& path)
{
    const StoredChunk stored = read_stored_chunk(path);
    return stored.whole && stored.chunk.tiles[16][16] == bricks_tile;
}

struct ProblemBarTest : GameFolderTest {
    std::string chunks = work + "/" + CHUNKS_DIR;
    std::vector<std::string> mounts;
    Atlas atlas = load_atlas();

    void TearDown() override
    {
        stop_game(game);
        for (auto it = mounts.rbegin(); it != mounts.rend(); ++it)
            unmount(*it);
        GameFolderTest::TearDown();
    }

    std::string at(const std::string& relative) const { return work + "/" + relative; }

    // The world an earlier run leaves: the start-up tree's chunk and the
    // player's chunk.
    void world_on_disk()
    {
        fs::create_directories(chunks);
        Chunk tree = generate_chunk(12, 12, WORLD_SEED);
        set_chunk_tile(tree, tree_tile, 16, 16);
        write_file(at(TREE_FILE), chunk_bytes(tree));
        write_file(at(START_FILE), generated_chunk_bytes(312, 312));
    }

    // Space until the bar holds at least rows rows: the brick on the start
    // tile could not reach its file.
    void lay_brick_until_bar_has(int rows, Screenshot& shot)
    {
        const bool shown = hold_key_until(
            "space",
            [&] {
                const std::optional<Screenshot> seen = look(game);
                if (seen) shot = *seen;
                return !seen || at_least(problem_bar(shot), rows);
            },
            20.0);
        ASSERT_TRUE(is_running(game)) << "status " << game.exit_status << "\n" << read_stderr(game);
        ASSERT_TRUE(shown) << "no bar of " << rows
                           << " row(s) within 20 s of Space: " << bar_text(shot, "brick") << "\n"
                           << read_stderr(game);
    }

    // A read-only chunks folder, and a brick laid that only the record
    // holds: the bar tells of it. Skipped where the fault cannot be made.
    void play_read_only_to_a_brick(Screenshot& shot)
    {
        ASSERT_GT(atlas.width, 0) << "cannot decode assets/tiles.png";
        world_on_disk();
        std::string why;
        if (!enter_private_mounts(why)) GTEST_SKIP() << "cannot make a mount namespace: " << why;
        ASSERT_TRUE(mount_read_only_bind(chunks));
        mounts.push_back(chunks);
        game = start_game_process(work);
        ASSERT_TRUE(wait_for_play(game, why)) << why << "\n" << read_stderr(game);
        lay_brick_until_bar_has(2, shot);
    }

    // After Esc: what could not be saved (two rows) and when the game ends.
    bool shows_farewell(Screenshot& shot)
    {
        return bar_shows_until(
            game, [](const ProblemBar& bar) { return at_least(bar, 3); }, 3.0, shot);
    }

    // The bar covers its own rows only: above it the world is as the
    // generator makes it, with the brick laid on the start tile.
    ::testing::AssertionResult world_above_bar(const Screenshot& shot, const std::string& name)
    {
        Chunk start = generate_chunk(PLAYER_CHUNK, PLAYER_CHUNK, SEED);
        set_chunk_tile(start, bricks_tile, 16, 16);
        const Expectation what = {.tiles = true,
                                  .sprite = true,
                                  .stored = &start,
                                  .problem_rows = problem_bar(shot).rows};
        return world_matches(shot, atlas, what, name);
    }
};

TEST_F(ProblemBarTest, FullChunksFolderShowsInTheBarWhileItHoldsAndGoesWhenThereIsRoomAgain)
{
    ASSERT_GT(atlas.width, 0) << "cannot decode assets/tiles.png";
    fs::create_directories(chunks);
    // Where no mount namespace of our own can be had (a plain chroot, no
    // user namespaces) the fault cannot be made.
    std::string why;
    if (!enter_private_mounts(why)) GTEST_SKIP() << "cannot make a mount namespace: " << why;
    ASSERT_TRUE(mount_small_tmpfs(chunks, SMALL_DISK));
    mounts.push_back(chunks);
    game = start_game_process(work);
    ASSERT_TRUE(wait_for_play(game, why)) << why << "\n" << read_stderr(game);

    // The write that failed, and the brick that the record keeps for now.
    Screenshot shot;
    lay_brick_until_bar_has(2, shot);
    if (HasFatalFailure()) return;
    EXPECT_NE(read_stderr(game).find("cannot write " + std::string(START_FILE) +
                                     ": No space left on device\n"),
              std::string::npos)
        << read_stderr(game);
    EXPECT_TRUE(world_above_bar(shot, "full"));
    expect_counter_and_status_line(shot);

    // Still there after the few seconds a line told once stays: the chunks
    // are still held.
    sleep_ms(static_cast<int>((NOTICE_SECONDS + 1.0) * 1000));
    ASSERT_TRUE(bar_shows_until(
        game, [](const ProblemBar& bar) { return at_least(bar, 2); }, 5.0, shot))
        << "the bar went while the disk is still full: " << bar_text(shot, "still_full");

    // Room again: the next step writes the held chunks, and the bar goes.
    ASSERT_TRUE(resize_tmpfs(chunks, 4 * 1024 * 1024));
    const bool gone = hold_key_until(
        "d",
        [&] {
            const std::optional<Screenshot> seen = look(game);
            if (seen) shot = *seen;
            return !seen || problem_bar(shot).rows == 0;
        },
        20.0);
    ASSERT_TRUE(is_running(game)) << "status " << game.exit_status << "\n" << read_stderr(game);
    EXPECT_TRUE(gone) << "the bar stayed with room on the disk: " << bar_text(shot, "room");
    EXPECT_TRUE(brick_on_start_tile(at(START_FILE)));
    expect_counter_and_status_line(shot);

    tap_key("Escape");
    ASSERT_TRUE(wait_for_exit(game, 10.0)) << "the game did not end after Esc";
    ASSERT_TRUE(WIFEXITED(game.exit_status)) << "status " << game.exit_status;
    EXPECT_EQ(WEXITSTATUS(game.exit_status), 0) << read_stderr(game);
}

TEST_F(ProblemBarTest, ReadOnlyChunksFolderShowsInTheBarAndAtEscTheWindowSaysWhatWasNotSaved)
{
    Screenshot shot;
    play_read_only_to_a_brick(shot);
    if (IsSkipped() || HasFatalFailure()) return;
    EXPECT_TRUE(world_above_bar(shot, "read_only"));
    expect_counter_and_status_line(shot);

    // Esc: the window says for a few seconds what the next start puts back,
    // with a line saying when it ends, then the game ends with status 1.
    tap_key("Escape");
    const auto pressed = std::chrono::steady_clock::now();
    EXPECT_TRUE(shows_farewell(shot))
        << "no farewell in the window: " << bar_text(shot, "farewell") << "\n"
        << read_stderr(game);
    // Over the world as play left it.
    EXPECT_TRUE(world_above_bar(shot, "farewell_world"));
    ASSERT_TRUE(wait_for_exit(game, 20.0)) << "the game did not end after Esc";
    const double shown_for = seconds_since(pressed);
    ASSERT_TRUE(WIFEXITED(game.exit_status)) << "status " << game.exit_status;
    EXPECT_EQ(WEXITSTATUS(game.exit_status), EXIT_FAILURE) << read_stderr(game);
    EXPECT_GE(shown_for, SHOWN_BEFORE_EXIT_SECONDS - 0.5);
    EXPECT_NE(read_stderr(game).find(KEPT_LINE), std::string::npos) << read_stderr(game);
}

TEST_F(ProblemBarTest, RecordOutOfUseStaysInTheBarAsLongAsTheGameRuns)
{
    std::string why;
    if (!permission_bits_hold_back(why)) GTEST_SKIP() << why;
    world_on_disk();
    // A record its player may not read: left alone, and out of use.
    write_file(at(RECORD_FILE), std::string(4096, '\0'));
    hand_over(work, dir.path);
    ASSERT_EQ(chmod(at(RECORD_FILE).c_str(), 0), 0);
    GameLaunch launch;
    launch.held_back = true;
    game = start_game_with(work, launch);
    ASSERT_TRUE(wait_for_play(game, why)) << why << "\n" << read_stderr(game);

    Screenshot shot;
    const auto one_row = [](const ProblemBar& bar) { return bar.rows == 1 && bar.rows_in_place; };
    ASSERT_TRUE(bar_shows_until(game, one_row, 10.0, shot))
        << bar_text(shot, "record_out_of_use") << "\n"
        << read_stderr(game);
    sleep_ms(static_cast<int>((NOTICE_SECONDS + 1.0) * 1000));
    EXPECT_TRUE(bar_shows_until(game, one_row, 5.0, shot))
        << "the bar went while the record is still out of use: "
        << bar_text(shot, "record_still_out_of_use");
    expect_counter_and_status_line(shot);
    quit_with_escape(game);
}

TEST_F(ProblemBarTest, WorldWithoutItsFolderSaysWhyInTheWindowForAFewSecondsThenEnds)
{
    write_file(at("data"), "not a folder\n");
    const auto started = std::chrono::steady_clock::now();
    game = start_game_process(work);
    ASSERT_TRUE(wait_for_window(game)) << read_stderr(game);
    // The lines told at start, why the game ends, and when.
    Screenshot shot;
    EXPECT_TRUE(bar_shows_until(
        game, [](const ProblemBar& bar) { return at_least(bar, 3); }, 10.0, shot))
        << bar_text(shot, "no_world_folder") << "\n"
        << read_stderr(game);
    ASSERT_TRUE(wait_for_exit(game, 20.0)) << "the game did not end";
    ASSERT_TRUE(WIFEXITED(game.exit_status)) << "status " << game.exit_status;
    EXPECT_EQ(WEXITSTATUS(game.exit_status), EXIT_FAILURE);
    EXPECT_GE(seconds_since(started), SHOWN_BEFORE_EXIT_SECONDS);
    EXPECT_NE(read_stderr(game).find("World has invalid data_path\n"), std::string::npos)
        << read_stderr(game);
    EXPECT_EQ(read_file(at("data")), "not a folder\n");
}

} // namespace

// The picture in the real window: the world around the player through the
// camera, the player's sprite, the frame-rate counter and the status line,
// checked pixel by pixel against what the world's own generator holds and
// what the atlas cells hold, tinted.
#include "game/tiles/tiles.hpp"
#include "game/world/world.hpp"
#include "harness/temp_dir.hpp"
#include "harness/x11_harness.hpp"
#include "tests/e2e/render_check.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <sstream>

#ifndef FRAME_PROBE_BINARY
#error "FRAME_PROBE_BINARY must name the frame probe executable"
#endif

namespace {

// What the game printed besides the note a fresh world gives.
std::vector<std::string> unexpected_output(const GameProcess& game)
{
    std::vector<std::string> lines;
    for (const std::string& line : game_output_lines(game))
        if (line != "Data dir: data/worlds/test_world does not exist") lines.push_back(line);
    return lines;
}

struct RenderTest : ::testing::Test {
    TempDir dir = make_temp_dir();
    std::string work = dir.path + "/game";
    GameProcess game;
    Atlas atlas = load_atlas();

    void SetUp() override
    {
        ASSERT_EQ(mkdir(work.c_str(), 0755), 0);
        ASSERT_GT(atlas.width, 0) << "cannot decode assets/tiles.png";
        ASSERT_GE(atlas.width, 26 * TILE_SIZE);
        ASSERT_GE(atlas.height, 18 * TILE_SIZE);
    }
    void TearDown() override
    {
        if (game.pid > 0 && game.exit_status < 0) kill(game.pid, SIGCONT);
        stop_game(game);
        remove_temp_dir(dir);
    }
};

// Starts the frame probe in the game's folder, as the harness starts the game.
GameProcess start_frame_probe(const std::string& work_dir)
{
    x_display();
    GameProcess probe;
    probe.work_dir = work_dir;
    probe.stdout_path = work_dir + "/../probe.stdout";
    probe.stderr_path = work_dir + "/../probe.stderr";
    probe.pid = fork();
    if (probe.pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (chdir(work_dir.c_str()) != 0) _exit(126);
        const int out = open(probe.stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open(probe.stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, STDOUT_FILENO);
        dup2(err, STDERR_FILENO);
        execl(FRAME_PROBE_BINARY, FRAME_PROBE_BINARY, static_cast<char*>(nullptr));
        _exit(127);
    }
    return probe;
}

// Waits until the probe has stopped itself after its next frame.
::testing::AssertionResult wait_for_frame(GameProcess& probe)
{
    note_waiting_for("the frame probe to stop after its next frame");
    int status = 0;
    bool changed = false;
    for (int waited_ms = 0; !changed && waited_ms < 30000; waited_ms += 10) {
        const pid_t got = waitpid(probe.pid, &status, WNOHANG | WUNTRACED);
        if (got < 0) return ::testing::AssertionFailure() << "waitpid failed";
        changed = got == probe.pid;
        if (!changed) sleep_ms(10);
    }
    if (!changed)
        return ::testing::AssertionFailure() << "the probe did not stop after a frame within 30 s";
    if (WIFSTOPPED(status)) return ::testing::AssertionSuccess();
    probe.exit_status = status;
    return ::testing::AssertionFailure() << "the probe ended, status " << status << "\n"
                                         << read_stderr(probe);
}

TEST_F(RenderTest, FreshStartShowsGeneratedTerrainPlayerCounterAndStatusLine)
{
    install_assets(work);
    game = start_game_process(work);
    const Expectation what = {.tiles = true, .sprite = true};
    const Screenshot shot = settled_screenshot(game, atlas, what);
    EXPECT_TRUE(world_matches(shot, atlas, what, "fresh_start"));
    expect_counter_and_status_line(shot);
    EXPECT_TRUE(unexpected_output(game).empty()) << unexpected_output(game).front();
    quit_with_escape(game);
}

TEST_F(RenderTest, FirstFrameShowsNoTilesAndTheFollowingFramesDo)
{
    install_assets(work);
    game = start_frame_probe(work);
    const Expectation frames[] = {
        {.tiles = false, .sprite = true}, // the player's chunk is not loaded yet
        {.tiles = true, .sprite = true},  // its status line brought the chunk in
        {.tiles = true, .sprite = true},
    };
    for (size_t i = 0; i < std::size(frames); ++i) {
        ASSERT_TRUE(wait_for_frame(game)) << "frame " << i + 1;
        if (i == 0) {
            ASSERT_TRUE(wait_for_window(game)) << read_stderr(game);
        }
        const Screenshot shot = take_screenshot(game);
        EXPECT_TRUE(world_matches(shot, atlas, frames[i], "frame_" + std::to_string(i + 1)))
            << "frame " << i + 1;
        expect_counter_and_status_line(shot);
        kill(game.pid, SIGCONT);
    }
    quit_with_escape(game);
}

TEST_F(RenderTest, ChunkIsDrawnWhereItWasLoadedAsAndPlayerLiesOverTheTileBeneath)
{
    install_assets(work);
    // The player's chunk from a file that claims another place, with a ring
    // of bricks around the player and bricks under it.
    Chunk chunk = generate_chunk(PLAYER_CHUNK, PLAYER_CHUNK, SEED);
    chunk.pos = {5, -7};
    const int64_t centre = START_TILE - PLAYER_CHUNK * CHUNK_SIZE; // local 16
    for (int64_t i = centre - 2; i <= centre + 2; ++i)
        for (int64_t j = centre - 2; j <= centre + 2; ++j)
            if (std::max(std::abs(i - centre), std::abs(j - centre)) != 1)
                chunk.tiles[i][j] = bricks_tile;
    ChunkImage image;
    encode_chunk(chunk, image);
    const std::string chunks = work + "/data/worlds/test_world/chunks";
    for (const std::string& d :
         {work + "/data", work + "/data/worlds", work + "/data/worlds/test_world", chunks})
        ASSERT_EQ(mkdir(d.c_str(), 0755), 0) << d;
    const std::string file =
        chunks + "/" + std::to_string(PLAYER_CHUNK) + "_" + std::to_string(PLAYER_CHUNK) + ".chunk";
    write_file(file, std::string(image.begin(), image.end()));

    game = start_game_process(work);
    const Expectation what = {.tiles = true, .sprite = true, .stored = &chunk};
    const Screenshot shot = settled_screenshot(game, atlas, what);
    EXPECT_TRUE(world_matches(shot, atlas, what, "stored_chunk"));
    expect_counter_and_status_line(shot);
    quit_with_escape(game);
}

// The committed atlas: a picture in greys in every cell the game draws, so
// that each tint colours it; transparent everywhere else.
TEST(AtlasImage, UsedCellsHoldGreyPicturesAndEveryOtherCellIsTransparent)
{
    const Atlas atlas = load_atlas();
    ASSERT_GT(atlas.width, 0) << "cannot decode assets/tiles.png";
    struct Use {
        Vec2i cell;
        const char* what;
        bool fills_cell; // ground that joins its neighbours, or a figure on it
    };
    const Use uses[] = {
        {grass_tile.atlas_pos, "grass", true},   {tree_tile.atlas_pos, "tree", false},
        {bricks_tile.atlas_pos, "bricks", true}, {water_tile.atlas_pos, "water", true},
        {PLAYER_CELL, "player", false},
    };
    for (int64_t row = 0; row < atlas.height / TILE_SIZE; ++row) {
        for (int64_t column = 0; column < atlas.width / TILE_SIZE; ++column) {
            const Use* use = nullptr;
            for (const Use& u : uses)
                if (u.cell == Vec2i{column, row}) use = &u;
            int opaque = 0, not_grey = 0;
            bool shades[256] = {};
            for (int64_t y = row * TILE_SIZE; y < (row + 1) * TILE_SIZE; ++y) {
                for (int64_t x = column * TILE_SIZE; x < (column + 1) * TILE_SIZE; ++x) {
                    const uint8_t* p = &atlas.rgba[(static_cast<size_t>(y) * atlas.width + x) * 4];
                    if (p[3] == 0) continue;
                    ++opaque;
                    if (p[0] != p[1] || p[1] != p[2]) ++not_grey;
                    shades[p[0]] = true;
                }
            }
            const std::string where =
                "cell (" + std::to_string(column) + "," + std::to_string(row) + ")";
            if (!use) {
                EXPECT_EQ(opaque, 0) << where << " should be empty";
                continue;
            }
            EXPECT_EQ(not_grey, 0) << where << " (" << use->what << ") has colours of its own";
            EXPECT_GE(std::count(std::begin(shades), std::end(shades), true), 3)
                << where << " (" << use->what << ") is flat";
            if (use->fills_cell)
                EXPECT_EQ(opaque, TILE_SIZE * TILE_SIZE) << where << " (" << use->what << ")";
            else
                EXPECT_TRUE(opaque > 60 && opaque < 200) << where << " (" << use->what << ")";
        }
    }
}

// Without a usable atlas raylib hands out an empty texture, which draws as
// nothing: no tile and no sprite, but the rest of the frame and the game go on,
// with one line naming the atlas, the folder the game looked in and why, and
// the problem bar saying so in the window. Also when the folder holds no
// assets at all, as when the game is started from somewhere else.
struct AtlasCase {
    const char* name;
    bool assets_folder; // made before prepare runs
    void (*prepare)(const std::string& assets);
    const char* reason;
    const char* hint = ""; // after the line's common end
};

constexpr const char NOT_A_PICTURE[] = "not a PNG picture the game can read";

const AtlasCase ATLAS_CASES[] = {
    {"no_assets_folder", false, [](const std::string&) {}, "there is no assets folder",
     " (run Tarvel in the folder that holds assets/, or start the installed game with tarvel)"},
    {"assets_a_file", false, [](const std::string& assets) { write_file(assets, "art\n"); },
     "assets is not a folder"},
    {"missing", true, [](const std::string&) {}, "No such file or directory"},
    {"not_a_png", true,
     [](const std::string& assets) { write_file(assets + "/tiles.png", "this is no picture\n"); },
     NOT_A_PICTURE},
    {"cut_short", true,
     [](const std::string& assets) {
         const std::string whole = read_file(std::string(TARVEL_SOURCE_DIR) + "/assets/tiles.png");
         write_file(assets + "/tiles.png", whole.substr(0, whole.size() / 3));
     },
     NOT_A_PICTURE},
    {"empty", true, [](const std::string& assets) { write_file(assets + "/tiles.png", ""); },
     NOT_A_PICTURE},
    {"a_folder", true,
     [](const std::string& assets) { mkdir((assets + "/tiles.png").c_str(), 0755); },
     "a directory, not a file"},
};

void PrintTo(const AtlasCase& atlas_case, std::ostream* out) { *out << atlas_case.name; }

struct UnusableAtlasTest : RenderTest, ::testing::WithParamInterface<AtlasCase> {};

TEST_P(UnusableAtlasTest, ShowsBackgroundCounterAndStatusLineOnlyAndKeepsRunning)
{
    const std::string assets = work + "/assets";
    if (GetParam().assets_folder) {
        ASSERT_EQ(mkdir(assets.c_str(), 0755), 0);
    }
    GetParam().prepare(assets);
    game = start_game_process(work);
    // The atlas's line in the problem bar, for as long as the game runs.
    const Expectation what = {.tiles = false, .sprite = false, .problem_rows = 1};
    const Screenshot shot = settled_screenshot(game, atlas, what);
    EXPECT_TRUE(world_matches(shot, atlas, what, std::string("atlas_") + GetParam().name));
    expect_counter_and_status_line(shot);
    const ProblemBar bar = problem_bar(shot);
    EXPECT_EQ(bar.rows, 1);
    EXPECT_TRUE(bar.rows_in_place)
        << keep_picture(shot, std::string("atlas_bar_") + GetParam().name);
    EXPECT_TRUE(unexpected_output(game).empty()) << unexpected_output(game).front();
    char* folder = realpath(work.c_str(), nullptr);
    ASSERT_NE(folder, nullptr);
    const std::string line = std::string("cannot load assets/tiles.png in ") + folder + ": " +
                             GetParam().reason + "; tiles and the player are not drawn" +
                             GetParam().hint + "\n";
    std::free(folder);
    const std::string said = read_stderr(game);
    EXPECT_NE(said.find(line), std::string::npos) << said;
    EXPECT_EQ(said.find("cannot"), said.rfind("cannot")) << "more than one line:\n" << said;
    sleep_ms(300);
    quit_with_escape(game);
}

INSTANTIATE_TEST_SUITE_P(Atlas, UnusableAtlasTest, ::testing::ValuesIn(ATLAS_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace

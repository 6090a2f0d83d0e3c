// tarvel-world backup and restore on worlds the real game wrote: a world
// with laid bricks, a collected tree and a crossed chunk border comes back
// byte for byte and plays as before; backups taken while the game walks and
// lays bricks hold only whole chunk files.
#include "game/tiles/tiles.hpp"
#include "game/world/world.hpp"
#include "harness/temp_dir.hpp"
#include "harness/x11_harness.hpp"
#include "tests/e2e/e2e_play.hpp"
#include "tests/e2e/e2e_world.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>

namespace {

#ifdef TARVEL_WORLD_BINARY
constexpr const char* TOOL = TARVEL_WORLD_BINARY;
#else
constexpr const char* TOOL = nullptr;
#endif

constexpr Vec2i START = {10000, 10000};
constexpr SearchArea AROUND_START = {START, 40};
// The frame-rate counter lies above this row; the status line below it.
constexpr int FPS_BOTTOM = 25;

std::string shell_word(const std::string& word)
{
    std::string quoted = "'";
    for (char c : word)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// Runs tarvel-world in folder; its exit status, standard error in err.
int run_tool(const std::string& folder, const std::vector<std::string>& args, std::string& err)
{
    // A tool that hangs is ended, and its test fails, long before the
    // test's own deadline.
    std::string command = "cd " + shell_word(folder) + " && timeout -k 5 120 " + shell_word(TOOL);
    for (const std::string& arg : args)
        command += " " + shell_word(arg);
    const std::string err_path = folder + "/.tool-err-" + std::to_string(getpid());
    command += " >/dev/null 2>" + shell_word(err_path);
    const int raw = std::system(command.c_str());
    err = read_file(err_path);
    std::remove(err_path.c_str());
    return raw != -1 && WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

// Every chunk file of a world's folder, name to bytes.
std::map<std::string, std::string> chunk_files(const std::string& world)
{
    std::map<std::string, std::string> files;
    for (const std::string& name : list_dir(world + "/chunks"))
        files[name] = read_file(world + "/chunks/" + name);
    return files;
}

struct WorldBackupPlay : ::testing::Test {
    TempDir dir = make_temp_dir();
    std::string work = dir.path + "/game";
    GameProcess game;
    KnownWorld known{WORLD_SEED, {}}; // with what the keys did to the world
    Vec2i player = START;

    void SetUp() override
    {
        if (!TOOL) GTEST_SKIP() << "tarvel-world is not built";
        install_assets(work);
    }
    void TearDown() override
    {
        stop_game(game);
        remove_temp_dir(dir);
    }

    std::string world() const { return work + "/data/worlds/test_world"; }

    std::vector<uint8_t> view() const { return view_below(game, FPS_BOTTOM); }

    // The tile as its chunk file holds it, or nothing while the file is not
    // there whole.
    std::optional<Tile> tile_on_disk(Vec2i t) const
    {
        const Vec2i chunk = world_pos_to_chunk_pos(vec2i_to_vec2(t));
        const StoredChunk stored =
            read_stored_chunk(world() + "/chunks/" + std::to_string(chunk.x) + "_" +
                              std::to_string(chunk.y) + ".chunk");
        if (!stored.whole) return std::nullopt;
        const Vec2i local = get_local_chunk_pos(t.x, t.y);
        return stored.chunk.tiles[local.x][local.y];
    }

    bool on_disk_as(Vec2i t, const Tile& tile) const
    {
        const std::optional<Tile> stored = tile_on_disk(t);
        return stored && *stored == tile;
    }

    void lay_bricks()
    {
        ASSERT_TRUE(tap_until("space", [&] { return on_disk_as(player, bricks_tile); }))
            << "no bricks in the file at " << player.x << ", " << player.y;
        known.changed[player] = bricks_tile;
    }

    void start_in(const std::string& folder)
    {
        game = start_game_process(folder);
        std::string why;
        ASSERT_TRUE(wait_for_play(game, why)) << why << "\n" << read_stderr(game);
        sleep_ms(700); // a few more frames, for a settled view
    }

    void quit()
    {
        tap_key("Escape");
        ASSERT_TRUE(wait_for_exit(game, 10.0));
        EXPECT_TRUE(WIFEXITED(game.exit_status) && WEXITSTATUS(game.exit_status) == 0)
            << read_stderr(game);
    }

    // The window at the start of a game in folder, below the frame counter.
    std::vector<uint8_t> first_view_in(const std::string& folder)
    {
        start_in(folder);
        if (HasFatalFailure()) return {};
        const std::vector<uint8_t> shown = view();
        quit();
        return shown;
    }
};

TEST_F(WorldBackupPlay,
       PlayedWorld_WhenBackedUpAndRestoredElsewhere_ThenFilesAreIdenticalAndTheGameShowsTheChanges)
{
    ASSERT_NO_FATAL_FAILURE(start_in(work));
    // Bricks where the game starts, a collected tree, a border crossed, and
    // bricks in the chunk beyond it.
    ASSERT_NO_FATAL_FAILURE(lay_bricks());
    auto tree_beside = [&](Vec2i t) -> const Step* {
        for (const Step& arrow : ARROWS)
            if (known_tile(known, plus(t, arrow.offset)) == tree_tile) return &arrow;
        return nullptr;
    };
    auto to_tree = plan_walk(known, AROUND_START, player,
                             [&](Vec2i t) { return t != START && tree_beside(t) != nullptr; });
    ASSERT_TRUE(to_tree) << "no tree within reach";
    ASSERT_NO_FATAL_FAILURE(walk(game, FPS_BOTTOM, *to_tree, player));
    const Step& arrow = *tree_beside(player);
    const Vec2i tree = plus(player, arrow.offset);
    ASSERT_TRUE(eventually([&] { return on_disk_as(tree, tree_tile); }, 2.0));
    ASSERT_TRUE(tap_until(arrow.key, [&] { return on_disk_as(tree, nothing_tile); }))
        << "the tree at " << tree.x << ", " << tree.y << " was not collected";
    known.changed[tree] = nothing_tile;
    const int64_t border = (START.x / CHUNK_SIZE + 1) * CHUNK_SIZE;
    auto to_next_chunk = plan_walk(known, AROUND_START, player, [&](Vec2i t) {
        return t.x >= border && !known.changed.count(t);
    });
    ASSERT_TRUE(to_next_chunk) << "no way into the next chunk within reach";
    ASSERT_NO_FATAL_FAILURE(walk(game, FPS_BOTTOM, *to_next_chunk, player));
    ASSERT_NO_FATAL_FAILURE(lay_bricks());
    ASSERT_NO_FATAL_FAILURE(quit());
    const auto played = chunk_files(world());
    ASSERT_GE(played.size(), 12u) << "the walk into the next chunk streamed no new column";

    std::string err;
    ASSERT_EQ(run_tool(work, {"backup", "-o", dir.path + "/played.zip"}, err), 0) << err;
    const std::string copy = dir.path + "/copy";
    install_assets(copy);
    ASSERT_EQ(run_tool(copy, {"restore", dir.path + "/played.zip"}, err), 0) << err;

    EXPECT_EQ(chunk_files(copy + "/data/worlds/test_world"), played);
    // The game on the restored world starts where it started on the played
    // one and shows the same: the bricks under the player, the collected
    // tree and the status line; a fresh world shows otherwise.
    const std::vector<uint8_t> restored = first_view_in(copy);
    const std::vector<uint8_t> original = first_view_in(work);
    const std::string fresh_folder = dir.path + "/fresh";
    install_assets(fresh_folder);
    const std::vector<uint8_t> fresh = first_view_in(fresh_folder);
    ASSERT_FALSE(restored.empty());
    EXPECT_TRUE(restored == original) << "the restored world looks unlike the played one";
    EXPECT_FALSE(restored == fresh) << "the restored world shows none of the changes";
}

TEST_F(WorldBackupPlay,
       BackupsTakenWhileTheGameWalksAndLaysBricks_WhenRestored_ThenEveryChunkFileIsWhole)
{
    ASSERT_NO_FATAL_FAILURE(start_in(work));
    // A child takes backups one after the other while the keys play.
    const std::string backups = dir.path + "/backups";
    std::filesystem::create_directory(backups);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int failures = 0;
        for (int i = 0; i < 12; ++i) {
            std::string err;
            if (run_tool(work, {"backup", "-o", backups + "/" + std::to_string(i) + ".zip"}, err) !=
                0)
                ++failures;
            if (!err.empty()) ++failures;
            usleep(150 * 1000);
        }
        _exit(failures == 0 ? 0 : 1);
    }
    for (int i = 0; i < 8; ++i) {
        hold_key(i % 4 == 3 ? "s" : "d", 400);
        tap_key("space", STEP_HOLD_MS);
    }
    GameProcess backing_up;
    backing_up.pid = child;
    const bool ended = wait_for_exit(backing_up, 150.0);
    kill_game(backing_up, SIGKILL);
    ASSERT_TRUE(ended) << "the child taking backups did not end within 150 s";
    const int status = backing_up.exit_status;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "a backup failed or left a file out";
    ASSERT_NO_FATAL_FAILURE(quit());

    size_t restored = 0;
    size_t most_files = 0; // the first backups may come before the game saved its 3 x 3
    for (const std::string& name : list_dir(backups)) {
        SCOPED_TRACE(name);
        const std::string target = dir.path + "/restored-" + name;
        std::string err;
        ASSERT_EQ(run_tool(dir.path, {"restore", backups + "/" + name, target}, err), 0) << err;
        const std::vector<std::string> files = list_dir(target + "/chunks");
        most_files = std::max(most_files, files.size());
        for (const std::string& file : files) {
            Vec2i pos;
            ASSERT_TRUE(parse_chunk_name(file, pos)) << file;
            const StoredChunk stored = read_stored_chunk(target + "/chunks/" + file);
            EXPECT_TRUE(stored.whole) << file << " holds " << stored.size << " bytes";
            EXPECT_EQ(stored.chunk.pos, pos) << file;
        }
        ++restored;
    }
    EXPECT_EQ(restored, 12u);
    EXPECT_GE(most_files, 9u);
}

} // namespace

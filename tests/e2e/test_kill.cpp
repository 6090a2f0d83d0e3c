// The real game killed with SIGKILL at random moments while it is driven
// with real keys (walking along its start row and across a chunk border,
// collecting trees, laying bricks as fast as the keys go), then started
// again on what the kill left. What must hold after every kill:
//  - every file in the chunks folder is a whole chunk whose stored
//    coordinate matches its name, or a temporary file of the killed game;
//    the game writes chunks three ways (a change synced through a temporary
//    file, a new chunk through a temporary file unsynced, a chunk its file
//    holds rewritten in place), and an aimed kill lands just after a
//    temporary file or a rewrite in place shows;
//  - every change known to have reached the disk before the kill is there:
//    a tree the game reported collected (it prints the line after the
//    write), and any tile this test read back from a chunk file while the
//    game ran;
//  - no tile differs from what generation gives except where the player's
//    walk could have changed it;
//  - the next start removes the temporary files and never reads them, and
//    leaves every chunk it does not change byte for byte as it was.
//
// TARVEL_KILL_RUNS sets the number of runs (scripts/soak-kill runs many);
// TARVEL_KILL_SEED repeats the random choices of an earlier run.
#include "game/record/record_reading.hpp"
#include "game/storage/folders.hpp"
#include "game/storage/world_names.hpp"
#include "harness/temp_dir.hpp"
#include "harness/x11_harness.hpp"
#include "tests/e2e/e2e_world.hpp"
#include "tests/world/file_events.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr int DEFAULT_RUNS = 36;
constexpr int64_t START_X = 10000;
constexpr int64_t START_Y = 10000; // the player never leaves this row: only A or D is held
constexpr Vec2i TREE_CHUNK = {12, 12};
constexpr Vec2i START_TREE = {400, 400};
constexpr Vec2i START_CHUNK = {312, 312};

using Clock = std::chrono::steady_clock;
using TileMap = std::map<std::pair<int64_t, int64_t>, Tile>;

struct Figures {
    int runs = 0;
    int kills_during_write = 0;     // a temporary file was left behind
    int kills_after_rewrite = 0;    // an aimed kill just after a rewrite in place began
    int kills_before_tree_line = 0; // a tree gone on disk, its line not yet printed
    int files_checked = 0;          // chunk files verified after kills and restarts
    int changes_proven = 0;         // changes known on disk before a kill
    int changes_lost = 0;           // of those, missing afterwards
    int border_crossings = 0;       // runs whose player reached the next chunk
};

int runs_wanted()
{
    const char* text = std::getenv("TARVEL_KILL_RUNS");
    const int runs = text ? std::atoi(text) : 0;
    return runs > 0 ? runs : DEFAULT_RUNS;
}

uint64_t seed_wanted()
{
    const char* text = std::getenv("TARVEL_KILL_SEED");
    if (text && *text) return std::strtoull(text, nullptr, 10);
    return std::random_device{}();
}

double seconds_since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

Vec2i tile_of(Vec2i chunk, int lx, int ly)
{
    return {chunk.x * CHUNK_SIZE + lx, chunk.y * CHUNK_SIZE + ly};
}

std::string text_of(Vec2i p)
{
    return "(" + std::to_string(p.x) + ", " + std::to_string(p.y) + ")";
}

bool is_generated_tree(int64_t x, int64_t y)
{
    return generate_tile(x, y, WORLD_SEED) == tree_tile;
}

// Whether the walk of one run, along the start row in direction dir, could
// have left tile t on the tile at p: bricks on the row on the walked side,
// empty ground where a tree stood next to a tile of that row.
bool change_allowed(int dir, Vec2i p, const Tile& t)
{
    if (p == START_TREE) return t == tree_tile;
    const bool walked_side = dir * (p.x - START_X) >= 0;
    if (t == bricks_tile) return p.y == START_Y && walked_side;
    if (t == nothing_tile) {
        const bool beside_row = p.y == START_Y - 1 || p.y == START_Y + 1;
        return is_generated_tree(p.x, p.y) &&
               ((p.y == START_Y && dir * (p.x - START_X) > 0) || (beside_row && walked_side));
    }
    return false;
}

// The tiles of a chunk that differ from what generation gives there.
void collect_changes(const Chunk& chunk, TileMap& changes)
{
    const Chunk generated = generate_chunk(chunk.pos.x, chunk.pos.y, WORLD_SEED);
    for (int lx = 0; lx < CHUNK_SIZE; ++lx)
        for (int ly = 0; ly < CHUNK_SIZE; ++ly)
            if (!(chunk.tiles[lx][ly] == generated.tiles[lx][ly])) {
                const Vec2i p = tile_of(chunk.pos, lx, ly);
                changes[{p.x, p.y}] = chunk.tiles[lx][ly];
            }
}

// Reads every chunk file in the folder; a file that is not whole or holds
// another coordinate than its name is a failure, also while the game runs,
// since a reader must never see half a write.
void read_chunks(const std::string& chunks, TileMap& changes, std::string& problems,
                 int* files_read = nullptr)
{
    for (const std::string& name : list_dir(chunks)) {
        Vec2i pos;
        if (!parse_chunk_name(name, pos)) continue;
        const StoredChunk stored = read_stored_chunk(chunks + "/" + name);
        if (!stored.whole) {
            problems += name + " holds " + std::to_string(stored.size) + " bytes\n";
            continue;
        }
        if (stored.chunk.pos != pos) {
            problems += name + " holds chunk " + text_of(stored.chunk.pos) + "\n";
            continue;
        }
        if (files_read) ++*files_read;
        collect_changes(stored.chunk, changes);
    }
}

std::vector<Vec2i> collected_trees(const GameProcess& game)
{
    std::vector<Vec2i> trees;
    for (const std::string& line : game_output_lines(game)) {
        long long x, y;
        if (std::sscanf(line.c_str(), "Collected Tree from Vec2i{x = %lld, y = %lld}", &x, &y) == 2)
            trees.push_back({x, y});
    }
    return trees;
}

// The keys one run uses, released after the kill so that the next game
// does not start with a key the X server still holds down.
struct Keys {
    std::set<std::string> down;
    void press(const std::string& key)
    {
        if (down.insert(key).second) key_down(key);
    }
    void release(const std::string& key)
    {
        if (down.erase(key)) key_up(key);
    }
    void release_all()
    {
        while (!down.empty())
            release(*down.begin());
    }
};

bool temp_file_present(const std::string& chunks)
{
    for (const std::string& name : list_dir(chunks))
        if (is_temp_chunk_name(name)) return true;
    return false;
}

// What an aimed run waits for: a chunk write under way. A replace shows
// as its temporary file; a chunk written again in place over the bytes its
// file holds has none, and shows as a change of the chunk file itself.
enum class Caught { NOTHING, REPLACE, REWRITE_IN_PLACE };

// Sleeps about ms, or, when aiming at a kind of write, watches the chunks
// folder meanwhile and returns early, with that kind, as soon as one is
// under way.
Caught wait_a_tick(int ms, Caught aim, const std::string& chunks, DirectoryWatch& watch)
{
    if (aim == Caught::NOTHING) {
        sleep_ms(ms);
        return Caught::NOTHING;
    }
    const Clock::time_point start = Clock::now();
    while (seconds_since(start) * 1000 < ms) {
        if (aim == Caught::REPLACE && temp_file_present(chunks)) return aim;
        if (aim == Caught::REWRITE_IN_PLACE && !rewritten_in_place(take_events(watch)).empty())
            return aim;
    }
    return Caught::NOTHING;
}

// Walks, collects and lays bricks until kill_after seconds have passed,
// reading the chunk files back now and then into seen. An aimed run goes on
// past that until it catches a write under way (or a while has passed), so
// that the kill that follows lands inside a write more often than chance.
Caught drive(int dir, double kill_after, Caught aim, std::mt19937_64& rng,
             const std::string& chunks, Keys& keys, TileMap& seen, std::string& problems)
{
    const bool aimed = aim != Caught::NOTHING;
    DirectoryWatch watch = watch_directory(chunks);
    struct Unwatch {
        DirectoryWatch& watch;
        ~Unwatch() { stop_watching(watch); }
    } unwatch{watch};
    const std::string walk = dir > 0 ? "d" : "a";
    const std::string ahead = dir > 0 ? "Right" : "Left";
    const std::string arrows[] = {ahead, ahead, "Up", "Down"};
    std::uniform_real_distribution<double> chance(0.0, 1.0);
    const Clock::time_point start = Clock::now();
    std::string arrow; // held for two ticks, so that a frame sees it down
    int arrow_ticks = 0;
    keys.press(walk);
    for (int tick = 0;; ++tick) {
        const double elapsed = seconds_since(start);
        const bool aiming = aimed && elapsed >= kill_after;
        if (elapsed >= kill_after + (aimed ? 1.5 : 0.0)) return Caught::NOTHING;
        // Mostly walking; now and then standing, when arrows always act.
        if (keys.down.contains(walk) && chance(rng) < 0.04)
            keys.release(walk);
        else if (!keys.down.contains(walk) && chance(rng) < 0.3)
            keys.press(walk);
        // Space down one tick and up the next: a brick every other frame or so.
        if (keys.down.contains("space"))
            keys.release("space");
        else if (chance(rng) < 0.8)
            keys.press("space");
        if (arrow_ticks > 0 && --arrow_ticks == 0) keys.release(arrow);
        if (arrow_ticks == 0 && chance(rng) < 0.25) {
            arrow = arrows[rng() % 4];
            keys.press(arrow);
            arrow_ticks = 2;
        }
        if (tick % 4 == 3) read_chunks(chunks, seen, problems);
        // The watch sees only what happens while aiming.
        if (!aiming) take_events(watch);
        const Caught caught = wait_a_tick(15, aiming ? aim : Caught::NOTHING, chunks, watch);
        if (caught != Caught::NOTHING) return caught;
    }
}

struct KillTest : ::testing::Test {
    TempDir dir = make_temp_dir();
    GameProcess game;
    Keys keys;
    void TearDown() override
    {
        keys.release_all();
        stop_game(game);
        remove_temp_dir(dir);
    }
};

TEST_F(KillTest, KilledAtRandomMomentsWhilePlayingLosesNoFinishedWrite)
{
    const int runs = runs_wanted();
    const uint64_t seed = seed_wanted();
    std::mt19937_64 rng(seed);
    std::printf("kill test: %d runs, TARVEL_KILL_SEED=%" PRIu64 "\n", runs, seed);
    Figures figures;

    for (int run = 1; run <= runs; ++run) {
        SCOPED_TRACE("run " + std::to_string(run) + " of TARVEL_KILL_SEED=" + std::to_string(seed));
        const std::string work = dir.path + "/run" + std::to_string(run);
        const std::string chunks = work + "/" + CHUNKS_DIR;
        install_assets(work);

        // Half the runs end during start-up and the first steps, when most
        // chunks are generated and written; the others walk long enough to
        // cross into the next chunk, 16 or 17 steps of 0.2 s away.
        const int dir_x = rng() % 2 ? 1 : -1;
        std::uniform_real_distribution<double> early(0.0, 1.2), late(1.2, 5.0);
        const double kill_after = rng() % 2 ? early(rng) : late(rng);
        // Half the runs aim at a write: a replace or a rewrite in place.
        const Caught aim =
            rng() % 2 ? Caught::NOTHING : (rng() % 2 ? Caught::REPLACE : Caught::REWRITE_IN_PLACE);

        game = start_game_process(work);
        ASSERT_TRUE(wait_for_window(game)) << read_stderr(game);
        TileMap seen;
        std::string problems;
        const Caught caught = drive(dir_x, kill_after, aim, rng, chunks, keys, seen, problems);
        kill_game(game, SIGKILL);
        keys.release_all();
        ASSERT_TRUE(WIFSIGNALED(game.exit_status) && WTERMSIG(game.exit_status) == SIGKILL)
            << "the game ended before the kill, status " << game.exit_status << "\n"
            << read_stderr(game);
        ++figures.runs;
        EXPECT_EQ(problems, "") << "a chunk file was seen incomplete while the game ran";

        // What the kill left.
        std::vector<std::string> temps;
        for (const std::string& name : list_dir(chunks)) {
            Vec2i pos;
            if (parse_chunk_name(name, pos)) continue;
            const std::string pid_mark = ".tmp-" + std::to_string(game.pid) + "-";
            if (is_temp_chunk_name(name) && name.find(pid_mark) != std::string::npos)
                temps.push_back(name);
            else
                ADD_FAILURE() << "unexpected file in the chunks folder: " << name;
        }
        if (!temps.empty()) ++figures.kills_during_write;
        if (caught == Caught::REWRITE_IN_PLACE) ++figures.kills_after_rewrite;
        TileMap on_disk;
        std::string after_kill_problems;
        read_chunks(chunks, on_disk, after_kill_problems, &figures.files_checked);
        EXPECT_EQ(after_kill_problems, "");

        for (const auto& [p, t] : on_disk)
            EXPECT_TRUE(change_allowed(dir_x, {p.first, p.second}, t))
                << "tile " << text_of({p.first, p.second}) << " changed where the walk never went";
        // Entering the next chunk loads the column of chunks beyond it.
        if (file_exists(chunks + "/" + std::to_string(START_CHUNK.x + 2 * dir_x) + "_312.chunk"))
            ++figures.border_crossings;

        // Changes known on disk before the kill.
        TileMap proven = seen;
        std::set<std::pair<int64_t, int64_t>> printed;
        for (const Vec2i tree : collected_trees(game)) {
            EXPECT_TRUE(is_generated_tree(tree.x, tree.y)) << "collected " << text_of(tree);
            printed.insert({tree.x, tree.y});
            if (!proven.contains({tree.x, tree.y})) proven[{tree.x, tree.y}] = nothing_tile;
        }
        auto still_there = [&](const TileMap& now, std::pair<int64_t, int64_t> p, const Tile& t) {
            const auto it = now.find(p);
            if (it == now.end()) return false;
            // A collected tree's ground may have had bricks laid on it since.
            return it->second == t || (t == nothing_tile && it->second == bricks_tile);
        };
        int unprinted = 0;
        for (const auto& [p, t] : on_disk)
            if (t == nothing_tile && !printed.contains(p) && !seen.contains(p)) ++unprinted;
        // The kill can fall between one write and its line only once.
        EXPECT_LE(unprinted, 1);
        figures.kills_before_tree_line += unprinted;
        for (const auto& [p, t] : proven) {
            ++figures.changes_proven;
            if (!still_there(on_disk, p, t)) {
                ++figures.changes_lost;
                ADD_FAILURE() << "lost at the kill: tile " << text_of({p.first, p.second});
            }
        }

        // The next start on what the kill left, with a decoy beside the
        // player's chunk: a temporary file that looks finished but holds
        // water everywhere. Read as the chunk, it would show in the brick
        // write below.
        std::map<std::string, std::string> before;
        for (const std::string& name : list_dir(chunks))
            before[name] = read_file(chunks + "/" + name);
        // A kill between a change's sync into the change record and its
        // file's replace leaves the file without it: the start puts it back.
        std::map<std::string, std::string> recorded;
        for (const RecordedChunk& chunk :
             read_change_record(chunks + "/../" + CHANGE_RECORD_NAME).chunks)
            recorded[std::to_string(chunk.key.x) + "_" + std::to_string(chunk.key.y) + ".chunk"] =
                std::string(chunk.images.back().begin(), chunk.images.back().end());
        Chunk decoy{};
        decoy.pos = START_CHUNK;
        for (auto& column : decoy.tiles)
            for (Tile& t : column)
                t = water_tile;
        const std::string decoy_name = ".312_312.chunk.tmp-" + std::to_string(game.pid) + "-999999";
        if (is_directory(chunks)) write_file(chunks + "/" + decoy_name, chunk_bytes(decoy));

        game = start_game_process(work);
        ASSERT_TRUE(wait_for_window(game)) << read_stderr(game);
        // A brick on the start tile: proves the player's chunk was loaded
        // and written by the time it shows in its file.
        const std::string start_file = chunks + "/312_312.chunk";
        bool bricked = false;
        for (int attempt = 0; attempt < 50 && !bricked; ++attempt) {
            tap_key("space", 40);
            const StoredChunk stored = read_stored_chunk(start_file);
            bricked = stored.whole && stored.chunk.tiles[16][16] == bricks_tile;
            if (!bricked) sleep_ms(60);
        }
        EXPECT_TRUE(bricked) << "no brick reached " << start_file;
        tap_key("Escape");
        ASSERT_TRUE(wait_for_exit(game, 10.0));
        EXPECT_TRUE(WIFEXITED(game.exit_status) && WEXITSTATUS(game.exit_status) == 0)
            << "status " << game.exit_status << "\n"
            << read_stderr(game);
        // No world line but a change put back: nothing unusable, nothing
        // failed to write.
        std::string told;
        std::istringstream said(read_stderr(game));
        for (std::string line; std::getline(said, line);)
            if (line.find("lacked its last change: put back from") == std::string::npos)
                told += line + "\n";
        for (const char* word : {"chunk file", "cannot", "could not"})
            EXPECT_EQ(told.find(word), std::string::npos) << read_stderr(game);

        const std::vector<std::string> after = list_dir(chunks);
        for (const std::string& name : after) {
            Vec2i pos;
            EXPECT_TRUE(parse_chunk_name(name, pos)) << name << " left after the next start";
        }
        for (const std::string& name : after) {
            Vec2i pos;
            if (!parse_chunk_name(name, pos)) continue;
            ++figures.files_checked;
            const std::string bytes = read_file(chunks + "/" + name);
            if (pos == START_CHUNK || pos == TREE_CHUNK) {
                // What it held (or generation, if the kill came first), with
                // the one change this start makes.
                // What it held, or what the record put back.
                bool matches = false;
                for (const auto* held : {&before, &recorded}) {
                    Chunk expected = generate_chunk(pos.x, pos.y, WORLD_SEED);
                    if (held->contains(name)) {
                        const std::string& old = held->at(name);
                        ASSERT_TRUE(decode_chunk(
                            {reinterpret_cast<const uint8_t*>(old.data()), old.size()}, expected));
                    }
                    if (pos == START_CHUNK)
                        set_chunk_tile(expected, bricks_tile, 16, 16);
                    else
                        set_chunk_tile(expected, tree_tile, 16, 16);
                    matches = matches || bytes == chunk_bytes(expected);
                }
                EXPECT_TRUE(matches) << name << " after the next start";
            } else {
                EXPECT_TRUE((before.contains(name) && before[name] == bytes) ||
                            (recorded.contains(name) && recorded[name] == bytes))
                    << name << " changed by a start that never went there";
            }
        }
        TileMap after_restart;
        std::string restart_problems;
        read_chunks(chunks, after_restart, restart_problems);
        EXPECT_EQ(restart_problems, "");
        for (const auto& [p, t] : proven)
            if (!still_there(after_restart, p, t)) {
                ++figures.changes_lost;
                ADD_FAILURE() << "lost at the next start: tile " << text_of({p.first, p.second});
            }
        game = GameProcess{};
        if (HasFatalFailure()) break;
    }

    std::printf("kill test: %d runs, %d kills during a write (temporary file left), %d kills "
                "just after a rewrite in place began, %d kills between a tree's write and its "
                "line, %d runs across a chunk border, %d chunk files checked, %d changes known "
                "on disk before a kill, %d lost\n",
                figures.runs, figures.kills_during_write, figures.kills_after_rewrite,
                figures.kills_before_tree_line, figures.border_crossings, figures.files_checked,
                figures.changes_proven, figures.changes_lost);
    EXPECT_EQ(figures.changes_lost, 0);
}

} // namespace

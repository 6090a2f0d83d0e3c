// Playing the real game with real key events: walking a path planned from
// the generated terrain to a tree, collecting it, laying bricks, and walking
// across a chunk border, each checked on the console and in the chunk files.
#include "game/tiles/tiles.hpp"
#include "game/world/world.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/x11_harness.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <optional>
#include <queue>
#include <unordered_map>

namespace {

constexpr int32_t SEED = 5761;
constexpr Vec2i START = {10000, 10000};
constexpr int64_t SEARCH_RADIUS = 40; // tiles around the start the planner looks at
// A key is held long enough for the game to see it in at least one frame,
// and released well before the 0.2 s cooldown lets it step twice.
constexpr int STEP_HOLD_MS = 100;
// Pause after a step until its cooldown has surely run out.
constexpr int AFTER_STEP_MS = 250;
// The status line and the frame-rate counter lie above this screen row.
constexpr int TEXT_BOTTOM = 50;

struct Step {
    const char* key; // X keysym
    Vec2i offset;
};
// In the order the game tries them.
constexpr Step STEPS[] = {{"d", {1, 0}}, {"a", {-1, 0}}, {"w", {0, -1}}, {"s", {0, 1}}};

struct Arrow {
    const char* key;
    Vec2i offset;
};
constexpr Arrow ARROWS[] = {
    {"Up", {0, -1}}, {"Down", {0, 1}}, {"Left", {-1, 0}}, {"Right", {1, 0}}};

Vec2i plus(Vec2i a, Vec2i b) { return {a.x + b.x, a.y + b.y}; }

// The world as the test knows it: the generator, plus what the test did.
struct KnownWorld {
    std::unordered_map<Vec2i, Tile, Vec2iHash> changed;

    Tile at(Vec2i t) const
    {
        const auto it = changed.find(t);
        return it != changed.end() ? it->second : generate_tile(t.x, t.y, SEED);
    }
    bool walkable(Vec2i t) const { return at(t).type != TileType::SOLID; }
};

// The shortest walk from `from` to a tile that `goal` accepts, as the keys
// to tap, or nothing if none lies within the search radius.
std::optional<std::vector<const char*>> plan_walk(const KnownWorld& known, Vec2i from,
                                                  const std::function<bool(Vec2i)>& goal)
{
    std::unordered_map<Vec2i, std::pair<Vec2i, const char*>, Vec2iHash> came_from;
    std::queue<Vec2i> open;
    open.push(from);
    came_from[from] = {from, nullptr};
    while (!open.empty()) {
        const Vec2i here = open.front();
        open.pop();
        if (goal(here)) {
            std::vector<const char*> keys;
            for (Vec2i t = here; t != from; t = came_from[t].first)
                keys.push_back(came_from[t].second);
            std::reverse(keys.begin(), keys.end());
            return keys;
        }
        for (const Step& step : STEPS) {
            const Vec2i next = plus(here, step.offset);
            if (std::abs(next.x - START.x) > SEARCH_RADIUS ||
                std::abs(next.y - START.y) > SEARCH_RADIUS)
                continue;
            if (came_from.count(next) || !known.walkable(next)) continue;
            came_from[next] = {here, step.key};
            open.push(next);
        }
    }
    return std::nullopt;
}

std::string keys_text(const std::vector<const char*>& keys)
{
    std::string text;
    for (const char* key : keys)
        text += std::string(text.empty() ? "" : " ") + key;
    return "[" + text + "]";
}

Vec2i chunk_of(Vec2i t) { return world_pos_to_chunk_pos(vec2i_to_vec2(t)); }

// A tile's 23-byte record as the chunk file format lays it out: atlas x and
// y as 64-bit little-endian, colour r g b a, type, interactable,
// interaction. Built by hand so that the check does not rest on the
// game's own encoder.
std::string tile_record(const Tile& t)
{
    std::string bytes;
    for (int64_t v : {t.atlas_pos.x, t.atlas_pos.y})
        for (int i = 0; i < 8; ++i)
            bytes += static_cast<char>((static_cast<uint64_t>(v) >> (8 * i)) & 0xff);
    for (uint8_t b : {t.color.r, t.color.g, t.color.b, t.color.a, static_cast<uint8_t>(t.type),
                      t.interactable, static_cast<uint8_t>(t.interaction)})
        bytes += static_cast<char>(b);
    return bytes;
}

struct PlayTest : ::testing::Test {
    TempDir dir = make_temp_dir();
    std::string work = dir.path + "/game";
    GameProcess game;
    KnownWorld known;
    Vec2i player = START; // where the keys sent so far have taken the player

    void SetUp() override { install_assets(work); }
    void TearDown() override
    {
        stop_game(game);
        remove_temp_dir(dir);
    }

    std::string chunk_path(Vec2i chunk) const
    {
        return work + "/data/worlds/test_world/chunks/" + std::to_string(chunk.x) + "_" +
               std::to_string(chunk.y) + ".chunk";
    }

    // The record of tile t in its chunk file, or "" while the file is not
    // there in full.
    std::string record_on_disk(Vec2i t) const
    {
        const std::string bytes = read_file(chunk_path(chunk_of(t)));
        if (bytes.size() != CHUNK_FILE_SIZE) return "";
        const Vec2i local = get_local_chunk_pos(t.x, t.y);
        return bytes.substr(16 + 23 * (CHUNK_SIZE * local.x + local.y), 23);
    }

    // Polls until done() holds or the game has had plenty of time.
    bool eventually(const std::function<bool()>& done, double seconds = 10.0) const
    {
        const auto give_up = std::chrono::steady_clock::now() +
                             std::chrono::milliseconds(static_cast<int>(seconds * 1000));
        while (!done()) {
            if (std::chrono::steady_clock::now() > give_up) return false;
            sleep_ms(50);
        }
        return true;
    }

    // The window below the text corner: only the world and the player.
    std::vector<uint8_t> view() const
    {
        const Screenshot shot = take_screenshot(game);
        const size_t row = static_cast<size_t>(shot.width) * 3;
        return std::vector<uint8_t>(shot.rgb.begin() + static_cast<long>(TEXT_BOTTOM * row),
                                    shot.rgb.end());
    }

    // Taps key until done() holds, a few times at most: as with the steps,
    // a press lost between two frames is sent again. Repeating the tap is
    // harmless here, for a collected tree is gone and bricks stay bricks.
    bool tap_until(const char* key, const std::function<bool()>& done)
    {
        for (int attempt = 0; attempt < 3; ++attempt) {
            tap_key(key, STEP_HOLD_MS);
            if (eventually(done, 2.0)) return true;
        }
        return false;
    }

    // Taps each key as one step and sees the view move. A press that the X
    // server and the game lose between two frames is sent again; the game
    // cannot step twice for one tap, as the tap is shorter than the cooldown.
    void walk(const std::vector<const char*>& keys)
    {
        for (const char* key : keys) {
            const std::vector<uint8_t> before = view();
            bool moved = false;
            for (int attempt = 0; attempt < 3 && !moved; ++attempt) {
                hold_key(key, STEP_HOLD_MS);
                moved = eventually([&] { return view() != before; }, 1.5);
            }
            ASSERT_TRUE(moved) << "the player did not step for " << key;
            sleep_ms(AFTER_STEP_MS);
            for (const Step& step : STEPS)
                if (std::strcmp(step.key, key) == 0) player = plus(player, step.offset);
        }
    }

    void start()
    {
        game = start_game_process(work);
        ASSERT_TRUE(wait_for_window(game)) << read_stderr(game);
        sleep_ms(500); // the first frames, which load the player's chunk
    }
};

TEST_F(PlayTest, WalkToATreeCollectItLayBricksAndCrossAChunkBorder)
{
    // Plan the way to the nearest tile beside a tree from the terrain the
    // game will generate.
    auto tree_beside = [&](Vec2i t) -> const Arrow* {
        for (const Arrow& arrow : ARROWS)
            if (known.at(plus(t, arrow.offset)) == tree_tile) return &arrow;
        return nullptr;
    };
    const auto to_tree =
        plan_walk(known, START, [&](Vec2i t) { return tree_beside(t) != nullptr; });
    ASSERT_TRUE(to_tree) << "no tree within reach of the start";

    SCOPED_TRACE("walk to the tree: " + keys_text(*to_tree));
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(walk(*to_tree));
    const Arrow& arrow = *tree_beside(player);
    const Vec2i tree = plus(player, arrow.offset);
    ASSERT_TRUE(eventually([&] { return record_on_disk(tree) == tile_record(tree_tile); }))
        << "the tree's chunk is not on disk as generated";

    // Collect it.
    const std::string line = "Collected Tree from Vec2i{x = " + std::to_string(tree.x) +
                             ", y = " + std::to_string(tree.y) + "}";
    ASSERT_TRUE(tap_until(arrow.key, [&] { return game_output_lines(game).size() >= 2; }))
        << "no console line after the walk and " << arrow.key;
    EXPECT_EQ(game_output_lines(game),
              (std::vector<std::string>{"Data dir: data/worlds/test_world does not exist", line}));
    EXPECT_EQ(record_on_disk(tree), tile_record(nothing_tile));
    known.changed[tree] = nothing_tile;

    // Lay bricks where the player stands.
    ASSERT_NE(record_on_disk(player), tile_record(bricks_tile));
    EXPECT_TRUE(tap_until("space", [&] {
        return record_on_disk(player) == tile_record(bricks_tile);
    })) << "no bricks in the file at the player's tile";
    known.changed[player] = bricks_tile;
    const Vec2i bricks = player;

    // Walk to a row that is free up to the next chunk to the right, then
    // hold D until the player is in it.
    const int64_t border = (chunk_of(player).x + 1) * CHUNK_SIZE;
    auto free_to_border = [&](Vec2i t) {
        for (int64_t x = t.x + 1; x <= border; ++x)
            if (!known.walkable({x, t.y})) return false;
        return t.x < border;
    };
    const auto to_row = plan_walk(known, player, free_to_border);
    ASSERT_TRUE(to_row) << "no free row to the border within reach";
    SCOPED_TRACE("walk to the row: " + keys_text(*to_row));
    ASSERT_NO_FATAL_FAILURE(walk(*to_row));
    const Vec2i entered = {chunk_of(player).x + 1, chunk_of(player).y};
    const Vec2i beyond = {entered.x + 1, entered.y}; // the column the streaming adds
    for (int64_t dy = -1; dy <= 1; ++dy)
        ASSERT_FALSE(file_exists(chunk_path({beyond.x, beyond.y + dy})));

    // Held until the game has streamed the column beyond the new chunk.
    key_down("d");
    for (int64_t dy = -1; dy <= 1; ++dy) {
        const std::string path = chunk_path({beyond.x, beyond.y + dy});
        EXPECT_TRUE(eventually([&] { return read_file(path).size() == CHUNK_FILE_SIZE; }, 20.0))
            << path << " was not written while D was held from " << player.x << " towards "
            << border;
    }
    key_up("d");
    // The walk changed no tile: the files still hold both changes.
    EXPECT_EQ(record_on_disk(tree), tile_record(nothing_tile));
    EXPECT_EQ(record_on_disk(bricks), tile_record(bricks_tile));

    tap_key("Escape");
    ASSERT_TRUE(wait_for_exit(game, 10.0));
    EXPECT_TRUE(WIFEXITED(game.exit_status) && WEXITSTATUS(game.exit_status) == 0)
        << read_stderr(game);
}

} // namespace

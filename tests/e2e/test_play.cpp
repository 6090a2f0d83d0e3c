// Playing the real game with real key events: walking a path planned from
// the generated terrain to a tree, collecting it, laying bricks, and walking
// across a chunk border, each checked on the console and in the chunk files.
#include "game/tiles/tiles.hpp"
#include "game/world/world.hpp"
#include "harness/temp_dir.hpp"
#include "harness/x11_harness.hpp"
#include "tests/e2e/e2e_play.hpp"
#include "tests/e2e/e2e_world.hpp"
#include "tests/e2e/game_folder_test.hpp"
#include "tests/support/byte_fields.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <functional>
#include <optional>

namespace {

constexpr Vec2i START = {10000, 10000};
// The tiles around the start the planner looks at.
constexpr SearchArea AROUND_START = {START, 40};
// The status line and the frame-rate counter lie above this screen row.
constexpr int TEXT_BOTTOM = 50;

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
        append_le(bytes, 8, static_cast<uint64_t>(v));
    for (uint8_t b : {t.color.r, t.color.g, t.color.b, t.color.a, static_cast<uint8_t>(t.type),
                      t.interactable, static_cast<uint8_t>(t.interaction)})
        bytes += static_cast<char>(b);
    return bytes;
}

struct PlayTest : GameFolderTest {
    KnownWorld known{WORLD_SEED, {}};
    Vec2i player = START; // where the keys sent so far have taken the player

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

    void start()
    {
        game = start_game_process(work);
        std::string why;
        ASSERT_TRUE(wait_for_play(game, why)) << why << "\n" << read_stderr(game);
    }
};

TEST_F(PlayTest, WalkToATreeCollectItLayBricksAndCrossAChunkBorder)
{
    // Plan the way to the nearest tile beside a tree from the terrain the
    // game will generate.
    auto tree_beside = [&](Vec2i t) -> const Step* {
        for (const Step& arrow : ARROWS)
            if (known_tile(known, plus(t, arrow.offset)) == tree_tile) return &arrow;
        return nullptr;
    };
    const auto to_tree =
        plan_walk(known, AROUND_START, START, [&](Vec2i t) { return tree_beside(t) != nullptr; });
    ASSERT_TRUE(to_tree) << "no tree within reach of the start";

    SCOPED_TRACE("walk to the tree: " + keys_text(*to_tree));
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(walk(game, TEXT_BOTTOM, *to_tree, player));
    const Step& arrow = *tree_beside(player);
    const Vec2i tree = plus(player, arrow.offset);
    ASSERT_TRUE(eventually([&] { return record_on_disk(tree) == tile_record(tree_tile); }, 10.0))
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
            if (known_tile(known, {x, t.y}).type == TileType::SOLID) return false;
        return t.x < border;
    };
    const auto to_row = plan_walk(known, AROUND_START, player, free_to_border);
    ASSERT_TRUE(to_row) << "no free row to the border within reach";
    SCOPED_TRACE("walk to the row: " + keys_text(*to_row));
    ASSERT_NO_FATAL_FAILURE(walk(game, TEXT_BOTTOM, *to_row, player));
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

// A player in a fresh temporary world, with the tiles around it drawn as a
// small character map so that each test states the ground it plays on.
#pragma once

#include "game/player/player.hpp"
#include "game/world/world.hpp"
#include "harness/scripted_input.hpp"
#include "tests/world/world_fixture.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

inline const std::string CHUNKS_DIR = "data/worlds/t/chunks";
inline constexpr int64_t START_TILE = 10000; // the player's start, x and y

// One character a tile: '.' empty ground, 'g' grass, '~' water, 'T' tree,
// 'B' bricks; '?' anything else.
inline Tile tile_of(char c)
{
    switch (c) {
    case 'g': return grass_tile;
    case '~': return water_tile;
    case 'T': return tree_tile;
    case 'B': return bricks_tile;
    default: return nothing_tile;
    }
}

inline char char_of(const Tile& tile)
{
    for (char c : std::string(".g~TB"))
        if (tile == tile_of(c)) return c;
    return '?';
}

class PlayerWorld : public InGameFolder {
  protected:
    void SetUp() override
    {
        reset_scripted_input();
        InGameFolder::SetUp();
        world = open_world_quietly("t");
        player = player_start_state(1280, 720);
    }
    void TearDown() override
    {
        InGameFolder::TearDown();
        reset_scripted_input();
    }

    // Puts the rows of map around the start tile, which is the map's
    // centre. The cells change in memory only, as generated terrain would
    // be: a write happens when the game changes a tile or drops the chunk.
    void paint(const std::vector<std::string>& map)
    {
        const int64_t half = static_cast<int64_t>(map.size()) / 2;
        for (size_t row = 0; row < map.size(); ++row)
            for (size_t col = 0; col < map[row].size(); ++col)
                get_world_tile(world, START_TILE - half + static_cast<int64_t>(col),
                               START_TILE - half + static_cast<int64_t>(row)) =
                    tile_of(map[row][col]);
    }

    // The same square of the world as paint takes it.
    std::vector<std::string> picture(size_t size)
    {
        const int64_t half = static_cast<int64_t>(size) / 2;
        std::vector<std::string> rows(size, std::string(size, ' '));
        for (size_t row = 0; row < size; ++row)
            for (size_t col = 0; col < size; ++col)
                rows[row][col] =
                    char_of(get_world_tile(world, START_TILE - half + static_cast<int64_t>(col),
                                           START_TILE - half + static_cast<int64_t>(row)));
        return rows;
    }

    // The player's tile relative to the start, (x, y).
    std::pair<int64_t, int64_t> offset_from_start() const
    {
        const Vec2i cell = vec2_to_vec2i(get_player_grid_position(player));
        return {cell.x - START_TILE, cell.y - START_TILE};
    }

    void place_player(int64_t x, int64_t y)
    {
        player.position = {static_cast<float>(x * TILE_SIZE), static_cast<float>(y * TILE_SIZE)};
    }

    World world;
    Player player;
};

// What a tile of the world is, and the five kinds of tile the game makes.
#pragma once

#include "game/math/math.hpp"

#include <raylib.h>

#include <cstdint>
#include <string>

// The kind of a tile. Backed by one byte so that any byte read from a chunk
// file is a valid value; values above WATER come only from foreign files.
enum class TileType : uint8_t {
    NOTHING = 0, // bare ground: not drawn, the background shows
    SOLID = 1,   // stops the player's step
    FOLIAGE = 2, // drawn, walkable
    WATER = 3,   // drawn, walkable
};

// What the INTERACT action does to a tile.
enum class TileInteraction : uint8_t {
    NONE = 0,
    TREE = 1, // the tree is collected
};

// One cell of the world. Packed: the chunk file stores these fields in this
// order and with these widths, 23 bytes a tile.
struct __attribute__((packed)) Tile {
    Vec2i atlas_pos; // atlas cell drawn for the tile: column x, row y
    Color color;     // tint the atlas cell is drawn with
    TileType type;
    // 0 false, 1 true. A byte rather than a bool so that a foreign file's
    // other values are kept as read (and count as true) instead of being
    // undefined to load.
    uint8_t interactable;
    TileInteraction interaction; // what INTERACT does, when interactable
};
static_assert(sizeof(Tile) == 23, "the chunk file relies on 23-byte tiles");

bool operator==(const Tile& a, const Tile& b);

// Every tile the game makes is a copy of one of these.
inline constexpr Tile nothing_tile{
    {0, 0}, {0, 0, 0, 255}, TileType::NOTHING, 0, TileInteraction::NONE};
inline constexpr Tile grass_tile{
    {5, 0}, {50, 120, 25, 255}, TileType::FOLIAGE, 0, TileInteraction::NONE};
inline constexpr Tile tree_tile{
    {0, 1}, {10, 60, 15, 255}, TileType::SOLID, 1, TileInteraction::TREE};
inline constexpr Tile bricks_tile{
    {10, 17}, {140, 30, 10, 255}, TileType::SOLID, 0, TileInteraction::NONE};
inline constexpr Tile water_tile{
    {19, 1}, {5, 40, 80, 255}, TileType::WATER, 0, TileInteraction::NONE};

// The name of a tile type as the status line shows it ("NOTHING", ...);
// a value no preset has reads "TileType(7)".
std::string tile_type_name(TileType type);

// Tile comparison and names.
#include "game/tiles/tiles.hpp"

#include <cstring>

bool operator==(const Tile& a, const Tile& b)
{
    // Packed, so there are no padding bytes to differ.
    return std::memcmp(&a, &b, sizeof(Tile)) == 0;
}

std::string tile_type_name(TileType type)
{
    switch (type) {
    case TileType::NOTHING: return "NOTHING";
    case TileType::SOLID: return "SOLID";
    case TileType::FOLIAGE: return "FOLIAGE";
    case TileType::WATER: return "WATER";
    }
    return "TileType(" + std::to_string(static_cast<unsigned>(type)) + ")";
}

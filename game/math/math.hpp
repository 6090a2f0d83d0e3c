// Integer coordinates and the conversions between the world's coordinate
// spaces: pixels (Vector2), tiles, chunks of 32 x 32 tiles, and local cells
// inside a chunk. x grows to the right, y downward.
#pragma once

#include <raylib.h>

#include <cstddef>
#include <cstdint>

// Side of a tile in pixels, in the world picture and in the atlas image.
inline constexpr int TILE_SIZE = 16;
// Side of a chunk in tiles; a chunk holds CHUNK_SIZE * CHUNK_SIZE tiles.
inline constexpr int CHUNK_SIZE = 32;

// A tile, chunk or local coordinate, or an atlas cell (column, row).
struct Vec2i {
    int64_t x;
    int64_t y;

    friend bool operator==(Vec2i, Vec2i) = default;
};

// Hash for maps keyed by a coordinate; mixes both components so that the
// rows and columns of neighbouring chunks do not collide.
struct Vec2iHash {
    size_t operator()(Vec2i v) const noexcept
    {
        uint64_t h = static_cast<uint64_t>(v.x) * 0x9E3779B97F4A7C15ull;
        h ^= static_cast<uint64_t>(v.y) + 0x7F4A7C159E3779B9ull + (h << 6) + (h >> 2);
        return static_cast<size_t>(h);
    }
};

// Each component to the nearest float; exact for |c| <= 2^24.
Vector2 vec2i_to_vec2(Vec2i v);

// Each component truncated toward zero to a 32-bit integer, then widened.
// Values beyond the 32-bit range saturate and NaN gives 0, so no float is
// undefined to convert.
Vec2i vec2_to_vec2i(Vector2 v);

// The chunk holding a world position (tile units): floor(c / 32) per
// component, divided in single precision as the rest of the float path is.
Vec2i world_pos_to_chunk_pos(Vector2 world_pos);

// The cell of tile (x, y) inside its chunk, each component in 0..31; for
// every tile t, t == 32 * chunk + local.
Vec2i get_local_chunk_pos(int64_t x, int64_t y);

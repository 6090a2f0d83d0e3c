// The layout of a chunk's 23568-byte file image, for the code that reads and
// writes images by their parts. encode_chunk and decode_chunk, for every
// other module, are declared in world.hpp.
#pragma once

#include "game/storage/little_endian.hpp"
#include "game/world/world.hpp"

#include <bit>
#include <cstddef>
#include <cstdint>

// An image is the chunk's pos x and y, then one tile record per tile in
// array order (x first, y varying fastest).
inline constexpr size_t CHUNK_POS_SIZE = 16;   // two little-endian 64-bit integers
inline constexpr size_t TILE_RECORD_SIZE = 23; // the tile's fields in order, little-endian
static_assert(CHUNK_FILE_SIZE == CHUNK_POS_SIZE + TILE_RECORD_SIZE * CHUNK_SIZE * CHUNK_SIZE);

// On a little-endian machine a chunk's own bytes are its file image: pos x
// and y as little-endian 64-bit integers, then the packed tiles with their
// fields in the order and widths of a tile record, one after another. A
// file is then read straight into the chunk.
inline constexpr bool CHUNK_IS_FILE_IMAGE =
    std::endian::native == std::endian::little && sizeof(Chunk) == CHUNK_FILE_SIZE &&
    offsetof(Chunk, pos) == 0 && offsetof(Vec2i, x) == 0 && offsetof(Vec2i, y) == 8 &&
    offsetof(Chunk, tiles) == CHUNK_POS_SIZE && sizeof(Tile) == TILE_RECORD_SIZE &&
    offsetof(Tile, atlas_pos) == 0 && offsetof(Tile, color) == 16 && offsetof(Tile, type) == 20 &&
    offsetof(Tile, interactable) == 21 && offsetof(Tile, interaction) == 22;

// Writes the tile record of tile to out[0..22].
void encode_tile(const Tile& tile, uint8_t* out);

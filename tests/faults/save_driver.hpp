// What the save driver and the fault tests agree on: the story the driver
// plays, the chunks it touches, and the fingerprint of a chunk's image by
// which it tells the test what it holds in memory.
#pragma once

#include "game/world/world.hpp"

#include <cstdint>
#include <string>

inline constexpr int32_t DRIVER_SEED = 5761;
inline const std::string DRIVER_WORLD = "test_world"; // under data/worlds in the folder
inline constexpr Vec2i DRIVER_OLD_CHUNK = {0, 0};     // has a file before the story
inline constexpr Vec2i DRIVER_NEW_CHUNK = {1, 0};     // has none: generated and written

// The saves of the story, in order, once the fault is armed. Each is one
// write of a whole chunk file.
enum class DriverSave : int {
    BRICKS_A = 0,   // bricks at tile (1, 1) of the old chunk
    BRICKS_B = 1,   // bricks at tile (2, 2) of the old chunk
    GENERATED = 2,  // the new chunk, generated on its first lookup
    DROPPED = 3,    // the old chunk dropped from memory (written first)
    CHECKPOINT = 4, // with the change record: its chunk files made to last, and it cleared
    // With the change record, after the checkpoint: the old chunk's tiles
    // set back to what they were, (2, 2) first, so that its file goes back
    // through the images the record saw before each change.
    UNDO_B = 5,
    UNDO_A = 6,
};
inline constexpr int DRIVER_SAVES = 4;
// With "record" after the folder, the story plays with the change record in
// use (opened before the fault is armed): its checkpoint, then the changes
// set back.
inline constexpr int DRIVER_RECORD_SAVES = 7;
// The old chunk's tiles at (1, 1) and (2, 2) before the story.
inline const Tile DRIVER_TILE_BEFORE_A = generate_tile(1, 1, DRIVER_SEED);
inline const Tile DRIVER_TILE_BEFORE_B = generate_tile(2, 2, DRIVER_SEED);

// FNV-1a over a chunk's file image.
inline uint64_t image_fingerprint(const ChunkImage& image)
{
    uint64_t hash = 14695981039346656037ull;
    for (const uint8_t byte : image)
        hash = (hash ^ byte) * 1099511628211ull;
    return hash;
}

inline uint64_t chunk_fingerprint(const Chunk& chunk)
{
    ChunkImage image;
    encode_chunk(chunk, image);
    return image_fingerprint(image);
}

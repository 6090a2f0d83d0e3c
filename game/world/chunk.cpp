// Access to one cell of a chunk.
#include "game/world/world.hpp"

#include <cassert>

// Both functions take coordinates local to the chunk, from 0 to CHUNK_SIZE - 1, and index tiles by
// x first.
Tile& get_chunk_tile(Chunk& chunk, int64_t x, int64_t y)
{
    assert(x >= 0 && x < CHUNK_SIZE && y >= 0 && y < CHUNK_SIZE);
    return chunk.tiles[x][y];
}

void set_chunk_tile(Chunk& chunk, const Tile& tile, int64_t x, int64_t y)
{
    assert(x >= 0 && x < CHUNK_SIZE && y >= 0 && y < CHUNK_SIZE);
    chunk.tiles[x][y] = tile;
}

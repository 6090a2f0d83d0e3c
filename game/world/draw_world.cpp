// Draws every loaded chunk, tile by tile, from the chunk data each frame.
#include "game/game/atlas.hpp"
#include "game/world/world.hpp"

void draw_world(const World& world)
{
    // No culling: the streaming keeps at most 3 x 3 chunks loaded, so this
    // is bounded by 9216 tiles a frame.
    for (const auto& [key, chunk] : world.chunks) {
        for (int64_t i = 0; i < CHUNK_SIZE; ++i) {
            for (int64_t j = 0; j < CHUNK_SIZE; ++j) {
                const Tile& tile = chunk.tiles[i][j];
                if (tile.type == TileType::NOTHING) continue; // the background shows
                // Placed by the map key, the coordinate the chunk was asked
                // for, not by its pos field: a chunk file may claim another
                // place, and the cache files it under the one it was asked as.
                const int64_t x = (key.x * CHUNK_SIZE + i) * TILE_SIZE;
                const int64_t y = (key.y * CHUNK_SIZE + j) * TILE_SIZE;
                draw_tile(tile.color, vec2i_to_vec2(tile.atlas_pos),
                          Vector2{static_cast<float>(x), static_cast<float>(y)});
            }
        }
    }
}

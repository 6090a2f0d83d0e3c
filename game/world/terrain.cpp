// Terrain generation: a seed and a tile coordinate to one of the tile
// presets. Pure and stateless, so a chunk with no file can always be made
// again from the seed alone.
#include "game/world/world.hpp"

namespace {

// Three of xxHash32's primes; nothing else of that hash is used. Every
// product wraps modulo 2^32, so the result depends only on x * y * seed.
constexpr uint32_t PRIME_1 = 0x165667B1u;
constexpr uint32_t PRIME_2 = 0x27D4EB2Fu;
constexpr uint32_t PRIME_3 = 0xC2B2AE3Du;

// The second noise is taken on 3 x 3 blocks with its own seed, so trees and
// water come in small patches.
constexpr int32_t PATCH_SEED_OFFSET = 12345;

int32_t patch_seed(int32_t seed)
{
    // A signed wrap-around addition, done on unsigned values to stay defined.
    return static_cast<int32_t>(static_cast<uint32_t>(seed) +
                                static_cast<uint32_t>(PATCH_SEED_OFFSET));
}

} // namespace

float hash_noise(int64_t x, int64_t y, int32_t seed)
{
    // Low 32 bits of each input, negative values in two's complement.
    uint32_t h = static_cast<uint32_t>(x) * PRIME_1;
    h = static_cast<uint32_t>(y) * h;
    h = h * PRIME_2;
    h = h * static_cast<uint32_t>(seed);
    h = h * PRIME_3;
    const uint32_t k = h >> 16;
    return static_cast<float>(k) / 65535.0f;
}

Tile generate_tile(int64_t x, int64_t y, int32_t seed)
{
    const float first = hash_noise(x, y, seed);
    // Integer division truncates toward zero, so the block around 0 spans
    // five tiles; the generated world depends on exactly that.
    const float second = hash_noise(x / 3, y / 3, patch_seed(seed));
    if (first < 0.7f) return nothing_tile;
    if (first < 0.85f) return grass_tile;
    if (first < 0.95f) return second > 0.5f ? tree_tile : grass_tile;
    return second > 0.4f ? water_tile : nothing_tile;
}

Chunk generate_chunk(int64_t x, int64_t y, int32_t seed)
{
    Chunk chunk{};
    chunk.pos = {x, y};
    for (int64_t i = 0; i < CHUNK_SIZE; ++i)
        for (int64_t j = 0; j < CHUNK_SIZE; ++j)
            chunk.tiles[i][j] = generate_tile(x * CHUNK_SIZE + i, y * CHUNK_SIZE + j, seed);
    return chunk;
}

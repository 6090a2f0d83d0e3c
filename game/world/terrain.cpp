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

// The upper 16 bits of the hash; the noise is these bits / 65535.
uint32_t noise_bits(int64_t x, int64_t y, int32_t seed)
{
    // Low 32 bits of each input, negative values in two's complement.
    uint32_t h = static_cast<uint32_t>(x) * PRIME_1;
    h = static_cast<uint32_t>(y) * h;
    h = h * PRIME_2;
    h = h * static_cast<uint32_t>(seed);
    h = h * PRIME_3;
    return h >> 16;
}

constexpr float noise_of_bits(uint32_t bits) { return static_cast<float>(bits) / 65535.0f; }

// The smallest bits whose noise passes the test (65536 if none does). The
// noise grows with the bits, so "bits >= limit" is then the very same test
// as the float comparison, for every hash.
template <typename Test> constexpr uint32_t first_bits_where(Test passes)
{
    uint32_t low = 0, high = 65536;
    while (low < high) {
        const uint32_t middle = (low + high) / 2;
        if (passes(noise_of_bits(middle)))
            high = middle;
        else
            low = middle + 1;
    }
    return low;
}

// The thresholds of the tile choice in bits. generate_tile compares bits,
// not floats: a conversion and a division per noise value cost more than the
// hashing itself, and the choice is the same.
constexpr uint32_t FIRST_FROM_0_7 = first_bits_where([](float n) { return n >= 0.7f; });
constexpr uint32_t FIRST_FROM_0_85 = first_bits_where([](float n) { return n >= 0.85f; });
constexpr uint32_t FIRST_FROM_0_95 = first_bits_where([](float n) { return n >= 0.95f; });
constexpr uint32_t SECOND_ABOVE_0_5 = first_bits_where([](float n) { return n > 0.5f; });
constexpr uint32_t SECOND_ABOVE_0_4 = first_bits_where([](float n) { return n > 0.4f; });
static_assert(FIRST_FROM_0_7 == 45875 && FIRST_FROM_0_85 == 55705 && FIRST_FROM_0_95 == 62259);
static_assert(SECOND_ABOVE_0_5 == 32768 && SECOND_ABOVE_0_4 == 26215);

// The preset that tile (x, y) is a copy of.
const Tile& preset_at(int64_t x, int64_t y, int32_t seed)
{
    // The first noise alone decides seven tiles in ten; the second is
    // hashed only for the rest.
    const uint32_t first = noise_bits(x, y, seed);
    if (first < FIRST_FROM_0_7) return nothing_tile;
    if (first < FIRST_FROM_0_85) return grass_tile;
    // Integer division truncates toward zero, so the block around 0 spans
    // five tiles; the generated world depends on exactly that.
    const uint32_t second = noise_bits(x / 3, y / 3, patch_seed(seed));
    if (first < FIRST_FROM_0_95) return second >= SECOND_ABOVE_0_5 ? tree_tile : grass_tile;
    return second >= SECOND_ABOVE_0_4 ? water_tile : nothing_tile;
}

} // namespace

float hash_noise(int64_t x, int64_t y, int32_t seed)
{
    return noise_of_bits(noise_bits(x, y, seed));
}

Tile generate_tile(int64_t x, int64_t y, int32_t seed) { return preset_at(x, y, seed); }

Chunk generate_chunk(int64_t x, int64_t y, int32_t seed)
{
    Chunk chunk{};
    chunk.pos = {x, y};
    for (int64_t i = 0; i < CHUNK_SIZE; ++i)
        for (int64_t j = 0; j < CHUNK_SIZE; ++j)
            chunk.tiles[i][j] = preset_at(x * CHUNK_SIZE + i, y * CHUNK_SIZE + j, seed);
    return chunk;
}

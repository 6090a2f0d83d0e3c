// Terrain generation: the noise, the choice of tile and whole chunks, bit
// for bit.
#include "game/world/world.hpp"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

struct NoiseCase {
    int64_t x;
    int64_t y;
    int32_t seed;
    uint32_t k; // upper 16 bits of the 32-bit hash
    float noise;
};

// k / 65535 in single precision; the last column was worked out by hand.
constexpr NoiseCase NOISE_CASES[] = {
    {1, 1, 1, 56987, 0.86956590f},
    {2, 3, 1, 14247, 0.21739529f},
    {1, 6, 1, 14247, 0.21739529f},
    {-1, 1, 1, 8548, 0.13043413f},
    {10000, 10000, 5761, 30513, 0.46559852f},
    {400, 400, 5761, 58035, 0.88555735f},
    {3333, 3333, 18106, 50316, 0.76777297f},
    {0, 5, 5761, 0, 0.0f},
};

TEST(HashNoise, SampleInputsGiveTabledValuesExactly)
{
    for (const NoiseCase& c : NOISE_CASES) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y << "," << c.seed);
        const float noise = hash_noise(c.x, c.y, c.seed);
        EXPECT_EQ(noise, static_cast<float>(c.k) / 65535.0f);
        EXPECT_FLOAT_EQ(noise, c.noise);
    }
}

TEST(HashNoise, OnlyLow32BitsAndTheProductCount)
{
    const int64_t two_32 = int64_t{1} << 32;
    EXPECT_EQ(hash_noise(10000 + two_32, 10000, 5761), hash_noise(10000, 10000, 5761));
    EXPECT_EQ(hash_noise(-3 - two_32, 7, 99), hash_noise(-3, 7, 99));
    EXPECT_EQ(hash_noise(7, -3, 99), hash_noise(-3, 7, 99));
    EXPECT_EQ(hash_noise(3, 5761, 7), hash_noise(7, 3, 5761));
}

TEST(HashNoise, ExtremesAreExactlyZeroAndOne)
{
    // h = x * 0xDE9BE443 (mod 2^32) for y = seed = 1; the inverse of that
    // constant times 0xFFFF0000 gives k = 65535.
    uint32_t inverse = 1;
    for (int i = 0; i < 5; ++i)
        inverse *= 2u - 0xDE9BE443u * inverse; // Newton, mod 2^32
    ASSERT_EQ(inverse * 0xDE9BE443u, 1u);
    EXPECT_EQ(hash_noise(static_cast<int64_t>(inverse * 0xFFFF0000u), 1, 1), 1.0f);
    EXPECT_EQ(hash_noise(0, 123, 456), 0.0f);
    EXPECT_EQ(hash_noise(123, 456, 0), 0.0f);
}

struct TileCase {
    int64_t x;
    int64_t y;
    const Tile* expected;
};

// Seed 5761; one row for each line of the choice, and the one threshold that
// is met exactly: second noise 0.4 at (11, 21023) is not above 0.4.
const TileCase TILE_CASES[] = {
    {10000, 10000, &nothing_tile}, {10001, 9996, &grass_tile},  {10005, 9996, &tree_tile},
    {10000, 9998, &grass_tile},    {10002, 10002, &water_tile}, {9999, 9997, &nothing_tile},
    {400, 400, &grass_tile},       {11, 21023, &nothing_tile},
};

TEST(GenerateTile, SampleTilesWithSeed5761AreTheTabledPresets)
{
    for (const TileCase& c : TILE_CASES) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
        EXPECT_EQ(generate_tile(c.x, c.y, 5761), *c.expected);
    }
    EXPECT_EQ(hash_noise(11 / 3, 21023 / 3, 5761 + 12345), 0.4f);
}

struct BoundaryCase {
    int64_t x;
    int64_t y;
    int32_t seed;
    uint32_t first;  // upper 16 bits of the tile's hash: its noise is first / 65535
    uint32_t second; // the same of the 3 x 3 patch's hash
    const Tile* expected;
};

// Each threshold from both sides: the last hash value still below it and the
// first one that is not (for the patch noise: not above, then above). The
// inputs were solved for with the hash's inverse, so the noise lands exactly
// on the chosen 16 bits; the patch noise is above 0.5 where it matters, so
// that a move of the first noise's boundary changes the tile.
constexpr BoundaryCase BOUNDARY_CASES[] = {
    {2090991616, 3, 1, 45874, 36265, &nothing_tile}, // just below 0.7
    {2853896192, 3, 1, 45875, 59529, &grass_tile},   // first value not below 0.7
    {2430074880, 3, 1, 55704, 42224, &grass_tile},   // just below 0.85
    {3192979456, 3, 1, 55705, 65487, &tree_tile},    // first value not below 0.85
    {1720343282, 3, 1, 62258, 39953, &tree_tile},    // just below 0.95
    {3927638016, 3, 1, 62259, 33950, &water_tile},   // first value not below 0.95
    {3746365441, 5, 2, 58780, 32767, &grass_tile},   // patch noise just below 0.5
    {6442450946, 4, 2, 59838, 32768, &tree_tile},    // patch noise first above 0.5
    {9501122741, 5, 2, 63384, 26214, &nothing_tile}, // patch noise 0.4: not above it
    {5552808833, 4, 2, 65393, 26215, &water_tile},   // patch noise first above 0.4
};

TEST(GenerateTile, NoiseExactlyAtEachThresholdFallsOnTheSideTheComparisonSays)
{
    for (const BoundaryCase& c : BOUNDARY_CASES) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y << " seed " << c.seed);
        ASSERT_EQ(hash_noise(c.x, c.y, c.seed), static_cast<float>(c.first) / 65535.0f);
        ASSERT_EQ(hash_noise(c.x / 3, c.y / 3, c.seed + 12345),
                  static_cast<float>(c.second) / 65535.0f);
        EXPECT_EQ(generate_tile(c.x, c.y, c.seed), *c.expected);
        const Chunk chunk = generate_chunk(c.x / CHUNK_SIZE, c.y / CHUNK_SIZE, c.seed);
        EXPECT_EQ(chunk.tiles[c.x % CHUNK_SIZE][c.y % CHUNK_SIZE], *c.expected);
    }
}

TEST(GenerateTile, SeedMinus12345MakesNoTreesOrWater)
{
    // The patch seed is seed + 12345 = 0: its noise is 0 everywhere.
    int grass = 0;
    for (int64_t x = 1000; x < 1100; ++x) {
        for (int64_t y = -1100; y < -1000; ++y) {
            const Tile t = generate_tile(x, y, -12345);
            EXPECT_TRUE(t == nothing_tile || t == grass_tile) << x << "," << y;
            grass += t == grass_tile;
        }
    }
    EXPECT_GT(grass, 0);
}

TEST(GenerateTile, LargestSeedWrapsInsteadOfOverflowing)
{
    // INT32_MAX + 12345 wraps to INT32_MIN + 12344 (checked by the sanitizer
    // build); that patch seed gives trees where the first noise allows them.
    int trees = 0;
    for (int64_t x = 1; x < 200; ++x)
        for (int64_t y = 1; y < 200; ++y)
            trees += generate_tile(x, y, INT32_MAX) == tree_tile;
    EXPECT_GT(trees, 0);
}

TEST(GenerateTile, ColumnsAndRowsMinus2To2HoldNoTreesOrWater)
{
    // Truncating division puts x = -2..2 into one patch with noise 0.
    for (int64_t a = -2; a <= 2; ++a) {
        for (int64_t b = -300; b <= 300; ++b) {
            for (const Tile& t : {generate_tile(a, b, 5761), generate_tile(b, a, 5761)}) {
                EXPECT_NE(t, tree_tile) << a << "," << b;
                EXPECT_NE(t, water_tile) << a << "," << b;
            }
        }
    }
}

struct ChunkCounts {
    int64_t x;
    int64_t y;
    int nothing;
    int grass;
    int tree;
    int water;
};

constexpr ChunkCounts CHUNK_COUNTS[] = {
    {312, 312, 727, 213, 61, 23},
    {0, 0, 684, 238, 58, 44},
    {-1, -1, 666, 248, 62, 48},
};

TEST(GenerateChunk, TileCountsOfSampleChunksWithSeed5761)
{
    for (const ChunkCounts& c : CHUNK_COUNTS) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
        const Chunk chunk = generate_chunk(c.x, c.y, 5761);
        EXPECT_EQ(chunk.pos, (Vec2i{c.x, c.y}));
        int nothing = 0, grass = 0, tree = 0, water = 0, other = 0;
        for (const auto& column : chunk.tiles) {
            for (const Tile& t : column) {
                nothing += t == nothing_tile;
                grass += t == grass_tile;
                tree += t == tree_tile;
                water += t == water_tile;
                other +=
                    !(t == nothing_tile || t == grass_tile || t == tree_tile || t == water_tile);
            }
        }
        EXPECT_EQ(nothing, c.nothing);
        EXPECT_EQ(grass, c.grass);
        EXPECT_EQ(tree, c.tree);
        EXPECT_EQ(water, c.water);
        EXPECT_EQ(other, 0);
    }
}

TEST(GenerateChunk, CellIJIsTheTileAt32TimesPosPlusIJ)
{
    for (const Vec2i pos : {Vec2i{312, 312}, Vec2i{-1, -1}, Vec2i{-3, 5}}) {
        const Chunk chunk = generate_chunk(pos.x, pos.y, 5761);
        for (int64_t i = 0; i < CHUNK_SIZE; ++i)
            for (int64_t j = 0; j < CHUNK_SIZE; ++j)
                ASSERT_EQ(chunk.tiles[i][j], generate_tile(pos.x * 32 + i, pos.y * 32 + j, 5761))
                    << pos.x << "," << pos.y << " cell " << i << "," << j;
    }
    EXPECT_EQ(generate_chunk(312, 312, 5761).tiles[0][0], grass_tile);
}

TEST(GenerateChunk, SwappedChunkIsTheTransposeAndSeedZeroIsEmpty)
{
    const Chunk a = generate_chunk(7, -4, 5761);
    const Chunk b = generate_chunk(-4, 7, 5761);
    const Chunk empty = generate_chunk(7, -4, 0);
    for (int i = 0; i < CHUNK_SIZE; ++i) {
        for (int j = 0; j < CHUNK_SIZE; ++j) {
            ASSERT_EQ(a.tiles[i][j], b.tiles[j][i]) << i << "," << j;
            ASSERT_EQ(empty.tiles[i][j], nothing_tile) << i << "," << j;
        }
    }
}

} // namespace

// Conversions between pixel, tile, chunk and local coordinates.
#include "game/math/math.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// One axis of a position, where tile = chunk * 32 + local and local stays in 0..31 for negative
// tiles too: -33 = -2 * 32 + 31.
struct TileCase {
    int64_t tile;
    int64_t chunk;
    int64_t local;
};

// Boundaries of chunks 0, 1 and -1, the player's start and the start-up tree.
constexpr TileCase TILE_CASES[] = {
    {0, 0, 0},
    {31, 0, 31},
    {32, 1, 0},
    {63, 1, 31},
    {-1, -1, 31},
    {-32, -1, 0},
    {-33, -2, 31},
    {-64, -2, 0},
    {10000, 312, 16},
    {400, 12, 16},
    {9984, 312, 0},
    {-2, -1, 30},
    {16777215, 524287, 31},
    {-16777216, -524288, 0},
};

TEST(Conversions, TileToChunkAndLocalMatchTable)
{
    for (const TileCase& c : TILE_CASES) {
        SCOPED_TRACE(c.tile);
        // Exact for the whole table, whose extremes 16777215 and -16777216 still fit a float's
        // 24-bit significand.
        const float f = static_cast<float>(c.tile);
        // Each axis is converted with the other at 0, so swapped axes would fail.
        EXPECT_EQ(world_pos_to_chunk_pos({f, 0.0f}), (Vec2i{c.chunk, 0}));
        EXPECT_EQ(world_pos_to_chunk_pos({0.0f, f}), (Vec2i{0, c.chunk}));
        EXPECT_EQ(get_local_chunk_pos(c.tile, c.tile), (Vec2i{c.local, c.local}));
    }
}

TEST(Conversions, ChunkOfMixedSignPositions)
{
    EXPECT_EQ(world_pos_to_chunk_pos({32.0f, -1.0f}), (Vec2i{1, -1}));
    // Chunks round down: -33 / 32 is about -1.03 and gives -2, where truncation would give -1.
    EXPECT_EQ(world_pos_to_chunk_pos({-32.0f, -33.0f}), (Vec2i{-1, -2}));
    EXPECT_EQ(world_pos_to_chunk_pos({10000.0f, 10000.0f}), (Vec2i{312, 312}));
}

TEST(Conversions, EveryTileIsChunkTimes32PlusLocal)
{
    // Passing -t as y runs both signs through both axes. ASSERT stops at the first bad tile
    // instead of reporting thousands.
    for (int64_t t = -5000; t <= 5000; ++t) {
        const Vec2i chunk = world_pos_to_chunk_pos(vec2i_to_vec2({t, -t}));
        const Vec2i local = get_local_chunk_pos(t, -t);
        ASSERT_GE(local.x, 0);
        ASSERT_LT(local.x, CHUNK_SIZE);
        ASSERT_EQ(chunk.x * CHUNK_SIZE + local.x, t);
        ASSERT_EQ(chunk.y * CHUNK_SIZE + local.y, -t);
    }
}

TEST(Conversions, Vec2ToVec2iTruncatesTowardZero)
{
    EXPECT_EQ(vec2_to_vec2i({2.9f, -2.9f}), (Vec2i{2, -2}));
    EXPECT_EQ(vec2_to_vec2i({-0.5f, 0.5f}), (Vec2i{0, 0}));
    EXPECT_EQ(vec2_to_vec2i({10000.0f, -16777216.0f}), (Vec2i{10000, -16777216}));
}

TEST(Conversions, FloatsOutsideInt32SaturateAndNanIsZero)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Converting an out-of-range float to an integer with a plain cast is undefined in C++, so
    // these results depend on explicit range checks.
    EXPECT_EQ(vec2_to_vec2i({3e9f, -3e9f}), (Vec2i{INT32_MAX, INT32_MIN}));
    EXPECT_EQ(vec2_to_vec2i({inf, -inf}), (Vec2i{INT32_MAX, INT32_MIN}));
    // 2147483648 is one more than INT32_MAX, which a float cannot hold, so the upper limit itself
    // must already saturate.
    EXPECT_EQ(vec2_to_vec2i({nan, 2147483648.0f}), (Vec2i{0, INT32_MAX}));
    EXPECT_EQ(vec2_to_vec2i({-2147483648.0f, 0.0f}), (Vec2i{INT32_MIN, 0}));
    // The chunk itself saturates: infinity gives INT32_MAX, not INT32_MAX / 32.
    EXPECT_EQ(world_pos_to_chunk_pos({nan, inf}), (Vec2i{0, INT32_MAX}));
}

TEST(Conversions, Vec2iToVec2IsExactWithin2To24)
{
    // 2^24 is the end of the gapless range; 16777217 has no float of its own.
    EXPECT_EQ(vec2i_to_vec2({16777216, -16777216}).x, 16777216.0f);
    EXPECT_EQ(vec2i_to_vec2({16777216, -16777216}).y, -16777216.0f);
    EXPECT_EQ(vec2i_to_vec2({-1, 0}).x, -1.0f);
}

TEST(Conversions, LocalOfExtremeIntegersStaysInRange)
{
    // INT64_MIN is a multiple of 32, so its local is 0; INT64_MAX is one short of a multiple, so
    // 31. Negating INT64_MIN would overflow.
    EXPECT_EQ(get_local_chunk_pos(INT64_MIN, INT64_MAX), (Vec2i{0, 31}));
}

} // namespace

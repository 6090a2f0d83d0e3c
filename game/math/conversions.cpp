// Conversions between pixel, tile, chunk and local coordinates.
#include "game/math/math.hpp"

#include <cmath>
#include <cstdint>

namespace {

// Truncates toward zero into the 32-bit range. A plain cast would be
// undefined for NaN and for anything outside that range.
int64_t truncate_to_int32(float f)
{
    if (std::isnan(f)) return 0;
    if (f >= 2147483648.0f) return INT32_MAX;
    if (f < -2147483648.0f) return INT32_MIN;
    return static_cast<int32_t>(f);
}

int64_t local_component(int64_t c) { return (c % CHUNK_SIZE + CHUNK_SIZE) % CHUNK_SIZE; }

} // namespace

Vector2 vec2i_to_vec2(Vec2i v) { return Vector2{static_cast<float>(v.x), static_cast<float>(v.y)}; }

Vec2i vec2_to_vec2i(Vector2 v) { return Vec2i{truncate_to_int32(v.x), truncate_to_int32(v.y)}; }

Vec2i world_pos_to_chunk_pos(Vector2 world_pos)
{
    const float size = static_cast<float>(CHUNK_SIZE);
    return Vec2i{truncate_to_int32(std::floor(world_pos.x / size)),
                 truncate_to_int32(std::floor(world_pos.y / size))};
}

Vec2i get_local_chunk_pos(int64_t x, int64_t y)
{
    return Vec2i{local_component(x), local_component(y)};
}

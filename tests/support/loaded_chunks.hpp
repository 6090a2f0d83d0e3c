// The keys of a world's loaded chunks in a fixed order (x, then y), so that
// tests can compare the cache's contents with a literal list.
#pragma once

#include "game/world/world.hpp"

#include <algorithm>
#include <vector>

inline std::vector<Vec2i> sorted_keys(const World& world)
{
    std::vector<Vec2i> keys;
    for (const auto& [key, chunk] : world.chunks)
        keys.push_back(key);
    std::sort(keys.begin(), keys.end(),
              [](Vec2i a, Vec2i b) { return a.x != b.x ? a.x < b.x : a.y < b.y; });
    return keys;
}

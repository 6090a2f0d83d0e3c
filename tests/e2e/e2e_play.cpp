// Playing the real game by its keys: walks planned over the known world, and
// steps and taps sent until they show.
#include "tests/e2e/e2e_play.hpp"

#include "harness/temp_dir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <queue>

Tile known_tile(const KnownWorld& known, Vec2i t)
{
    const auto it = known.changed.find(t);
    return it != known.changed.end() ? it->second : generate_tile(t.x, t.y, known.seed);
}

std::optional<std::vector<const char*>> plan_walk(const KnownWorld& known, SearchArea area,
                                                  Vec2i from,
                                                  const std::function<bool(Vec2i)>& goal)
{
    std::unordered_map<Vec2i, std::pair<Vec2i, const char*>, Vec2iHash> came_from;
    std::queue<Vec2i> open;
    open.push(from);
    came_from[from] = {from, nullptr};
    while (!open.empty()) {
        const Vec2i here = open.front();
        open.pop();
        if (goal(here)) {
            std::vector<const char*> keys;
            for (Vec2i t = here; t != from; t = came_from[t].first)
                keys.push_back(came_from[t].second);
            std::reverse(keys.begin(), keys.end());
            return keys;
        }
        for (const Step& step : STEPS) {
            const Vec2i next = plus(here, step.offset);
            if (std::abs(next.x - area.centre.x) > area.radius ||
                std::abs(next.y - area.centre.y) > area.radius)
                continue;
            if (came_from.count(next) || known_tile(known, next).type == TileType::SOLID) continue;
            came_from[next] = {here, step.key};
            open.push(next);
        }
    }
    return std::nullopt;
}

bool eventually(const std::function<bool()>& done, double seconds)
{
    note_waiting_for("a change the test looks for on the screen or the disk");
    const auto give_up = std::chrono::steady_clock::now() +
                         std::chrono::milliseconds(static_cast<int>(seconds * 1000));
    while (!done()) {
        if (std::chrono::steady_clock::now() > give_up) return false;
        sleep_ms(50);
    }
    return true;
}

std::vector<uint8_t> view_below(const GameProcess& game, int top)
{
    const Screenshot shot = take_screenshot(game);
    const size_t row = static_cast<size_t>(shot.width) * 3;
    return std::vector<uint8_t>(shot.rgb.begin() + static_cast<long>(top * row), shot.rgb.end());
}

void walk(const GameProcess& game, int view_top, const std::vector<const char*>& keys,
          Vec2i& player)
{
    for (const char* key : keys) {
        const std::vector<uint8_t> before = view_below(game, view_top);
        bool moved = false;
        // A press that no frame saw is sent again; one that a frame saw
        // shows within a few seconds even on a busy machine, so that a
        // second press never steps twice.
        for (int attempt = 0; attempt < 5 && !moved; ++attempt) {
            hold_key(key, STEP_HOLD_MS);
            moved = eventually([&] { return view_below(game, view_top) != before; }, 3.0);
        }
        ASSERT_TRUE(moved) << "the player did not step for " << key;
        sleep_ms(AFTER_STEP_MS);
        for (const Step& step : STEPS)
            if (std::strcmp(step.key, key) == 0) player = plus(player, step.offset);
    }
}

bool tap_until(const char* key, const std::function<bool()>& done)
{
    // Each press is held until done or a second has passed, long enough for
    // the slowest frame to see it, and then made anew: the game does not
    // keep an arrow pressed while a step cools down.
    for (int attempt = 0; attempt < 10; ++attempt) {
        if (hold_key_until(key, done, 1.0)) return true;
        if (eventually(done, 1.0)) return true;
    }
    return false;
}

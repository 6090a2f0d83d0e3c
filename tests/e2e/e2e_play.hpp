// Playing the real game by its keys in the end-to-end tests: the world as
// the test knows it (the generator, plus what the keys changed), the
// shortest walk over it to a tile wanted, and steps and taps sent until the
// window or the files show them.
#pragma once

#include "game/world/world.hpp"
#include "harness/x11_harness.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <unordered_map>
#include <vector>

struct Step {
    const char* key; // X keysym
    Vec2i offset;    // tiles
};
// The keys that walk, in the order the game tries them.
inline constexpr Step STEPS[] = {{"d", {1, 0}}, {"a", {-1, 0}}, {"w", {0, -1}}, {"s", {0, 1}}};
// The keys that act on the tile beside the player.
inline constexpr Step ARROWS[] = {
    {"Up", {0, -1}}, {"Down", {0, 1}}, {"Left", {-1, 0}}, {"Right", {1, 0}}};

// A key is held long enough for the game to see it in at least one frame
// (one of at least 7 a second), and released before the 0.2 s cooldown lets
// it step twice.
inline constexpr int STEP_HOLD_MS = 150;
// Pause after a step until its cooldown has surely run out.
inline constexpr int AFTER_STEP_MS = 250;

inline Vec2i plus(Vec2i a, Vec2i b) { return {a.x + b.x, a.y + b.y}; }

// The world as the test knows it: the generator of seed, plus what the
// test did.
struct KnownWorld {
    int32_t seed;
    std::unordered_map<Vec2i, Tile, Vec2iHash> changed;
};

Tile known_tile(const KnownWorld& known, Vec2i t);

// Where plan_walk looks: the tiles at most radius from centre on each axis.
struct SearchArea {
    Vec2i centre;
    int64_t radius; // tiles
};

// The shortest walk from `from` to a tile that goal accepts, over tiles that
// are not solid, as the keys to tap, or nothing if none lies in area.
std::optional<std::vector<const char*>> plan_walk(const KnownWorld& known, SearchArea area,
                                                  Vec2i from,
                                                  const std::function<bool(Vec2i)>& goal);

// Polls until done() holds (true) or the time is up (false).
bool eventually(const std::function<bool()>& done, double seconds);

// The game's window from screen row top down: below the text, only the
// world and the player.
std::vector<uint8_t> view_below(const GameProcess& game, int top);

// Taps each key as one step and sees the view below row view_top move;
// player follows the steps. A press that the X server and the game lose
// between two frames is sent again; the game cannot step twice for one tap,
// as the tap is shorter than the cooldown. A test failure when the player
// does not step.
void walk(const GameProcess& game, int view_top, const std::vector<const char*>& keys,
          Vec2i& player);

// Presses key until done() holds, for 20 s at most: each press is held until
// done or a second has passed, then made anew, as a press lost between two
// frames or in a step's cooldown is not seen. For actions that a second
// press does not undo: a collected tree is gone, bricks stay bricks.
bool tap_until(const char* key, const std::function<bool()>& done);

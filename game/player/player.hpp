// The player: its record and camera, the tile actions, and the keyboard
// handling that steps it across the world.
#pragma once

#include "game/math/math.hpp"
#include "game/tiles/tiles.hpp"

#include <raylib.h>

#include <cstdint>
#include <string>

struct World;

// What the arrow keys do.
enum class InteractMode : int64_t {
    INTERACT = 0, // key 1: collect a tree
    ATTACK = 1,   // key 2: look at the tile, nothing more
    STEAL = 2,    // key 3: nothing
};

// The four neighbours of a tile; y grows downward, so UP is drawn above.
enum class Direction : int64_t { UP = 0, DOWN = 1, LEFT = 2, RIGHT = 3 };

struct Player {
    // World pixels: top-left corner of the player's tile. Both components
    // are always whole multiples of TILE_SIZE; steps move exactly one tile.
    Vector2 position;
    float move_timer; // seconds of step cooldown left; may end a little below 0
    InteractMode mode;
    Camera2D camera; // target in world pixels, offset in screen pixels
};

// The state every run starts in, on tile (10000, 10000), for a window of the
// given size in screen pixels.
Player player_start_state(int screen_width, int screen_height);

// The player's position in tile units (a whole number by the invariant).
Vector2 get_player_grid_position(const Player& player);

// Keeps the camera on the centre of the player's tile and, after a window
// resize, in the middle of the window.
void handle_player_camera(Player& player);

std::string interact_mode_name(InteractMode mode);

// --- tile actions ---

// A neighbouring tile: its coordinate, and the cell inside the chunk cache
// (valid only until the next miss or drop of the cache).
struct NeighbourTile {
    Vec2i cell;
    Tile* tile;
};

NeighbourTile get_tile_in_direction(Direction direction, const Player& player, World& world);
void handle_interact(Direction direction, Player& player, World& world);
void handle_attack(Direction direction, Player& player, World& world);
void handle_tree_interaction(World& world, Player& player, Vec2i pos);

// --- keyboard and movement ---

// One frame of the player: keys, steps, actions, camera, then bricks.
void player_update(Player& player, World& world);
void handle_player_input(Player& player, World& world);
// Whether the tile at pos (tile units) blocks a step.
bool will_collide(World& world, Vector2 pos);
// After a step: the 3 x 3 chunks around the player's tile loaded, the rest
// written and dropped (stream_chunks_around).
void player_update_chunks(const Player& player, World& world);
// Whether any key the player plays with is held or went down this frame:
// without one, the frame can neither step nor change a tile.
bool player_keys_in_use();

// The tile atlas: its file, why it could not be loaded, and the drawing of
// its cells, of tiles and of the player's sprite (the drawing links raylib).
#pragma once

#include "game/math/math.hpp"
#include "game/player/player.hpp"

#include <raylib.h>

#include <string>

// The tile atlas, relative to the game's folder.
constexpr const char ATLAS_PATH[] = "assets/tiles.png";
// Why the atlas could not be loaded, as the working folder shows it.
std::string atlas_failure_reason();
// The line (ending in a newline) that says why the atlas could not be
// loaded in the working folder, named folder (null: its name is unknown).
std::string atlas_failure_line(const char* folder);

// The player's sprite: its atlas cell (column, row) and tint.
inline constexpr Vec2i PLAYER_SPRITE_CELL = {25, 0};
inline constexpr Color PLAYER_SPRITE_TINT = {50, 0, 80, 255};

// Loads the atlas as the tiles' texture and gives the window its icon,
// drawn from the atlas; without a usable atlas, says so once on standard
// error and leaves both empty.
void load_tilemap();
void unload_tilemap();
// Draws atlas cell (column, row) with its top-left corner at position
// (world pixels), tinted.
void draw_tile(Color tint, Vector2 atlas_cell, Vector2 position);
void draw_player(const Player& player);

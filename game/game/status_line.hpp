// The text of the status line along the top of the window.
#pragma once

#include "game/player/player.hpp"
#include "game/tiles/tiles.hpp"

#include <raylib.h>

#include <string>

// "POS: [x,y] : <tile type> | MODE: <mode>", x and y truncated toward zero.
std::string status_line_text(Vector2 grid_position, TileType tile_type, InteractMode mode);

// The game shell: start-up, the frame loop and shutdown, the status line,
// and the tile atlas with the drawing of tiles and of the player.
#pragma once

#include "game/player/player.hpp"
#include "game/tiles/tiles.hpp"
#include "game/world/world.hpp"

#include <raylib.h>

#include <cstdint>
#include <string>

// The program-wide state, zero until start_game sets it.
extern Player player;
extern World world;
extern Texture2D tilemap_image; // the atlas, assets/tiles.png

// Start-up: directories, window, player, atlas, world, the start-up tree.
void start_game();
// The slots of a change record the game makes. The game links
// record_slots.cpp (RECORD_SLOTS); the test build of the game links one of
// its own, so that a short play fills a record and checkpoints it.
uint32_t change_record_slots();
// Makes sure an X server can be reached before the window opens; ends the
// game with one line on standard error, and a failure status, when none can.
void require_x_display();
// At exit: one more try for chunks whose writes failed during play. False,
// after telling the player on standard error, when changes are still lost.
bool finish_saving();
// Runs frames until the window is asked to close.
void game_loop();
// One frame: the update, then the picture, presented at the frame pace.
void run_frame();
// One frame's state changes: everything but the picture.
void update();
// The world-space picture of one frame: the tiles, then the player over them.
void draw();

// "POS: [x,y] : <tile type> | MODE: <mode>", x and y truncated toward zero.
std::string status_line_text(Vector2 grid_position, TileType tile_type, InteractMode mode);

// The tile atlas, relative to the game's folder.
constexpr const char ATLAS_PATH[] = "assets/tiles.png";
// The line (ending in a newline) that says why the atlas could not be
// loaded in the working folder, named folder (null: its name is unknown).
std::string atlas_failure_line(const char* folder);

// --- the tile atlas and drawing (links raylib) ---

void load_tilemap();
void unload_tilemap();
// Draws atlas cell (column, row) with its top-left corner at position
// (world pixels), tinted.
void draw_tile(Color tint, Vector2 atlas_cell, Vector2 position);
void draw_player(const Player& player);

// The game shell: start-up, the frame loop and shutdown, and the state the
// whole program shares. Each concern the shell calls on has a header of its
// own beside this one: display, runtime_libraries, atlas, icon, quiet_time,
// status_line and problem_bar.
#pragma once

#include "game/player/player.hpp"
#include "game/world/world.hpp"

#include <raylib.h>

#include <cstdint>
#include <string>

// The program-wide state, zero until start_game sets it.
extern Player player;
extern World world;
extern Texture2D tilemap_image; // the atlas, assets/tiles.png
// Why the atlas could not be loaded (atlas_failure_reason); empty when it was.
extern std::string atlas_failure;

// The colour of the window where nothing is drawn.
inline constexpr Color BACKGROUND_COLOUR = {10, 80, 10, 255};

// Start-up: directories, window, player, atlas, world, the start-up tree.
void start_game();
// The slots of a change record the game makes. The game links
// record_slots.cpp (RECORD_SLOTS); the test build of the game links one of
// its own, so that a short play fills a record and checkpoints it.
uint32_t change_record_slots();
// At exit: one more try for chunks whose writes failed during play. False,
// after telling the player on standard error and, for a few seconds, in
// the window, when changes are still lost or only in the change record.
bool finish_saving();
// Runs frames until the window is asked to close.
void game_loop();
// One frame: the update, then the picture, presented at the frame pace.
void run_frame();
// One frame's state changes: everything but the picture.
void update();
// The world-space picture of one frame: the tiles, then the player over them.
void draw();

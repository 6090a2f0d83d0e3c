// The player's input, read from raylib.
#include "game/player/input.hpp"

#include <raylib.h>

// Each call forwards straight to raylib, whose key and resize state changes when events are
// polled, so answers agree within a frame.
bool input_key_down(int key) { return IsKeyDown(key); }
bool input_key_pressed(int key) { return IsKeyPressed(key); }
float input_frame_time() { return GetFrameTime(); }
bool input_window_resized() { return IsWindowResized(); }
int input_screen_width() { return GetScreenWidth(); }
int input_screen_height() { return GetScreenHeight(); }

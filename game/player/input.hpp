// The keyboard, frame clock and window size, as the player module reads them.
// The game links input_raylib.cpp, which asks raylib; the logic tests and
// the benchmarks link a scripted implementation that plays back a table of
// frames (harness/scripted_input.cpp).
#pragma once

bool input_key_down(int key);    // held this frame (raylib key code)
bool input_key_pressed(int key); // went down this frame
float input_frame_time();        // seconds the last frame took
bool input_window_resized();     // the window changed size since last frame
int input_screen_width();
int input_screen_height();

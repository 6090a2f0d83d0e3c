// The player's input seam, implemented from ScriptedInput for the tests
// and the benchmarks, which link it in place of the real keyboard.
#include "harness/scripted_input.hpp"

#include "game/player/input.hpp"

ScriptedInput scripted_input;

void reset_scripted_input() { scripted_input = ScriptedInput{}; }

bool input_key_down(int key) { return scripted_input.down.count(key) != 0; }
bool input_key_pressed(int key) { return scripted_input.pressed.count(key) != 0; }
float input_frame_time() { return scripted_input.frame_time; }
bool input_window_resized() { return scripted_input.resized; }
int input_screen_width() { return scripted_input.screen_width; }
int input_screen_height() { return scripted_input.screen_height; }

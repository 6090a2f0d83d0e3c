// The player's input played back from a script: each test (or benchmark)
// sets what the keyboard, the frame clock and the window report for the
// coming frame.
#pragma once

#include <set>

struct ScriptedInput {
    std::set<int> down;    // keys held this frame
    std::set<int> pressed; // keys that went down this frame
    float frame_time = 1.0f / 60.0f;
    bool resized = false;
    int screen_width = 1280;
    int screen_height = 720;
};

// What the input procedures report until changed.
extern ScriptedInput scripted_input;

// Back to no keys, a 60 Hz frame and an unresized 1280 x 720 window, so one
// test's keys do not leak into the next.
void reset_scripted_input();

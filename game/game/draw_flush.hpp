// Getting a frame's picture drawn while the frame still has to wait.
#pragma once

// Hands every drawing call of the frame so far to the renderer and has it
// start drawing them, without presenting anything: EndDrawing then only
// presents. A frame that waits for its change to reach the disk before it
// ends calls this first, so that the renderer (in software, a few
// milliseconds of every frame) draws while the disk works, not after it.
void start_rendering_frame();

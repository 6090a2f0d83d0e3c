// The game as it starts and runs, except that it stops itself (SIGSTOP)
// right after each of its first frames has been presented. A test that
// waits for the stop sees exactly that frame's picture in the window, with
// no race against the next one; SIGCONT lets the next frame run.
#include "game/game/atlas.hpp"
#include "game/game/game.hpp"

#include <raylib.h>

#include <csignal>

namespace {

constexpr int PAUSED_FRAMES = 3;

} // namespace

int main()
{
    start_game();
    for (int frame = 0; frame < PAUSED_FRAMES && !WindowShouldClose(); ++frame) {
        run_frame();
        std::raise(SIGSTOP);
    }
    game_loop();
    unload_tilemap();
    return 0;
}

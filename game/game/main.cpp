// Tarvel: a top-down tile-world sandbox.
#include "game/game/atlas.hpp"
#include "game/game/game.hpp"

#include <cstdlib>

int main()
{
    start_game();
    game_loop();
    // Before the atlas goes: the window may show what could not be saved,
    // over the world as it was left.
    const bool saved = finish_saving();
    unload_tilemap();
    return saved ? EXIT_SUCCESS : EXIT_FAILURE;
}

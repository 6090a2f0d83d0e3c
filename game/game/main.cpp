// Tarvel: a top-down tile-world sandbox.
#include "game/game/game.hpp"

#include <cstdlib>

int main()
{
    start_game();
    game_loop();
    unload_tilemap();
    return finish_saving() ? EXIT_SUCCESS : EXIT_FAILURE;
}

// Tarvel: a top-down tile-world sandbox.
#include "game/game/game.hpp"

int main()
{
    start_game();
    game_loop();
    unload_tilemap();
    return 0;
}

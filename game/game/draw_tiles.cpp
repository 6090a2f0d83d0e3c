// PLACEHOLDER until the drawing lands.
#include "game/game/game.hpp"
void load_tilemap() {}
void unload_tilemap() {}
void draw_tile(Color, Vector2, Vector2) {}
void draw_player(const Player&) {}

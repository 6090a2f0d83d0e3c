// PLACEHOLDER until the drawing lands.
#include "game/world/world.hpp"
void draw_world(const World&) {}

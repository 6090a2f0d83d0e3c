// PLACEHOLDER: replaced by actions.cpp and movement.cpp.
#include "game/player/player.hpp"
#include "game/player/input.hpp"
#include "game/world/world.hpp"

void player_update(Player& player, World&) { handle_player_camera(player); }

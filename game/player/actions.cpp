// The tile actions: what the arrow keys do to a neighbouring tile, and the
// collecting of a tree. Every read and write goes through the chunk cache.
#include "game/player/player.hpp"
#include "game/world/world.hpp"

#include <cinttypes>
#include <cstdio>

NeighbourTile get_tile_in_direction(Direction direction, const Player& player, World& world)
{
    Vector2 g = get_player_grid_position(player);
    switch (direction) {
    case Direction::UP: g.y -= 1.0f; break;
    case Direction::DOWN: g.y += 1.0f; break;
    case Direction::LEFT: g.x -= 1.0f; break;
    case Direction::RIGHT: g.x += 1.0f; break;
    }
    const Vec2i cell = vec2_to_vec2i(g); // exact: g is whole-numbered
    return NeighbourTile{cell, &get_world_tile(world, cell.x, cell.y)};
}

void handle_interact(Direction direction, Player& player, World& world)
{
    const NeighbourTile neighbour = get_tile_in_direction(direction, player, world);
    // Read before anything can touch the cache again: the pointer is only
    // good until the next miss.
    if (!neighbour.tile->interactable) return;
    switch (neighbour.tile->interaction) {
    case TileInteraction::TREE: handle_tree_interaction(world, player, neighbour.cell); break;
    case TileInteraction::NONE: break;
    }
}

void handle_attack(Direction direction, Player& player, World& world)
{
    // Looks only: the neighbour's chunk is in the cache afterwards.
    get_tile_in_direction(direction, player, world);
}

void handle_tree_interaction(World& world, Player&, Vec2i pos)
{
    // A failed write keeps the change in the cache, which writes it again
    // later, so the tree counts as collected either way.
    set_tile(world, nothing_tile, pos.x, pos.y);
    // Said once the change is on the disk, which may be at the end of the
    // frame.
    char line[96];
    std::snprintf(line, sizeof line,
                  "Collected Tree from Vec2i{x = %" PRId64 ", y = %" PRId64 "}\n", pos.x, pos.y);
    tell_once_saved(world, line);
}

// The tile atlas and the drawing of one atlas cell, and of the player's
// sprite, in world pixels (the frame's 2-D camera maps them to the screen).
#include "game/game/game.hpp"

#include <raylib.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace {

// The player's sprite: its atlas cell (column, row) and tint.
constexpr Vector2 PLAYER_CELL = {25.0f, 0.0f};
constexpr Color PLAYER_TINT = {50, 0, 80, 255};

} // namespace

void load_tilemap()
{
    // Without a usable file raylib gives an empty texture (id 0), which it
    // draws as nothing, so the game still runs with background, counter and
    // status line. raylib's own log does not always name the file, nor the
    // folder it looked in; say both, once.
    tilemap_image = LoadTexture(ATLAS_PATH);
    atlas_failure.clear();
    if (tilemap_image.id != 0) return;
    // Kept for the problem bar, which shows it as long as the game runs; so
    // the line below is written straight, not told as a passing problem.
    atlas_failure = atlas_failure_reason();
    char* here = getcwd(nullptr, 0);
    std::fputs(atlas_failure_line(here).c_str(), stderr);
    std::free(here);
}

void unload_tilemap()
{
    // raylib ignores an empty texture here.
    UnloadTexture(tilemap_image);
}

void draw_tile(Color tint, Vector2 atlas_cell, Vector2 position)
{
    const float side = static_cast<float>(TILE_SIZE);
    const Rectangle source = {atlas_cell.x * side, atlas_cell.y * side, side, side};
    DrawTextureRec(tilemap_image, source, position, tint);
}

void draw_player(const Player& player) { draw_tile(PLAYER_TINT, PLAYER_CELL, player.position); }

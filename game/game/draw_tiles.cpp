// The tile atlas and the drawing of one atlas cell, and of the player's
// sprite, in world pixels (the frame's 2-D camera maps them to the screen).
#include "game/game/atlas.hpp"
#include "game/game/game.hpp"
#include "game/game/icon.hpp"

#include <raylib.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// The window's icon, drawn from the atlas as the desktop icons are. The
// image is copied, so that the tiles' texture keeps the atlas's own format.
void set_window_icon(const Image& atlas)
{
    Image rgba = ImageCopy(atlas);
    ImageFormat(&rgba, PIXELFORMAT_UNCOMPRESSED_R8G8B8A8);
    std::vector<uint8_t> icon = draw_icon(static_cast<const uint8_t*>(rgba.data), rgba.width,
                                          rgba.height, WINDOW_ICON_SIZE);
    UnloadImage(rgba);
    if (icon.empty()) return;
    const Image picture = {icon.data(), WINDOW_ICON_SIZE, WINDOW_ICON_SIZE, 1,
                           PIXELFORMAT_UNCOMPRESSED_R8G8B8A8};
    SetWindowIcon(picture);
}

} // namespace

void load_tilemap()
{
    // Without a usable file raylib gives an empty texture (id 0), which it
    // draws as nothing, so the game still runs with background, counter and
    // status line. raylib's own log does not always name the file, nor the
    // folder it looked in; say both, once.
    const Image atlas = LoadImage(ATLAS_PATH);
    tilemap_image = LoadTextureFromImage(atlas);
    atlas_failure.clear();
    if (tilemap_image.id != 0) {
        set_window_icon(atlas);
        UnloadImage(atlas);
        return;
    }
    UnloadImage(atlas);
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

void draw_player(const Player& player)
{
    const Vector2 cell = {static_cast<float>(PLAYER_SPRITE_CELL.x),
                          static_cast<float>(PLAYER_SPRITE_CELL.y)};
    draw_tile(PLAYER_SPRITE_TINT, cell, player.position);
}

// The game's icon, drawn from the tile atlas: the player's sprite standing on
// a grass tile, tinted as the game draws both, then enlarged by a whole
// factor with nearest-neighbour sampling so that the pixel art stays sharp.
// The window shows it, and the package's desktop icons are the same
// picture (packaging/make_icons.cpp). Pure, so that both are tested on
// buffers.
#include "game/game/icon.hpp"
#include "game/game/atlas.hpp"

#include <algorithm>
#include <cmath>

namespace {

const uint8_t* texel(const uint8_t* rgba, int width, int x, int y)
{
    return &rgba[(static_cast<size_t>(y) * width + x) * 4];
}

// One atlas cell, tinted and laid over what the sprite holds so far, as the
// game's default shader and alpha blending do it.
void draw_cell(std::vector<uint8_t>& sprite, const uint8_t* atlas, int atlas_width, Vec2i cell,
               Color tint)
{
    for (int y = 0; y < TILE_SIZE; ++y) {
        for (int x = 0; x < TILE_SIZE; ++x) {
            const uint8_t* from =
                texel(atlas, atlas_width, static_cast<int>(cell.x) * TILE_SIZE + x,
                      static_cast<int>(cell.y) * TILE_SIZE + y);
            uint8_t* out = &sprite[(static_cast<size_t>(y) * TILE_SIZE + x) * 4];
            const double alpha = from[3] / 255.0 * (tint.a / 255.0);
            const int tints[3] = {tint.r, tint.g, tint.b};
            for (int c = 0; c < 3; ++c) {
                const double top = from[c] * tints[c] / 255.0;
                out[c] = static_cast<uint8_t>(std::lround(top * alpha + out[c] * (1.0 - alpha)));
            }
            out[3] = static_cast<uint8_t>(std::lround(255.0 * alpha + out[3] * (1.0 - alpha)));
        }
    }
}

bool holds_cell(int atlas_width, int atlas_height, Vec2i cell)
{
    return cell.x >= 0 && cell.y >= 0 && (cell.x + 1) * TILE_SIZE <= atlas_width &&
           (cell.y + 1) * TILE_SIZE <= atlas_height;
}

} // namespace

std::vector<uint8_t> draw_icon(const uint8_t* atlas_rgba, int atlas_width, int atlas_height,
                               int size)
{
    if (size < TILE_SIZE || !holds_cell(atlas_width, atlas_height, grass_tile.atlas_pos) ||
        !holds_cell(atlas_width, atlas_height, PLAYER_SPRITE_CELL))
        return {};
    std::vector<uint8_t> sprite(static_cast<size_t>(TILE_SIZE) * TILE_SIZE * 4, 0);
    draw_cell(sprite, atlas_rgba, atlas_width, grass_tile.atlas_pos, grass_tile.color);
    draw_cell(sprite, atlas_rgba, atlas_width, PLAYER_SPRITE_CELL, PLAYER_SPRITE_TINT);

    const int factor = size / TILE_SIZE;
    const int margin = (size - TILE_SIZE * factor) / 2;
    std::vector<uint8_t> icon(static_cast<size_t>(size) * size * 4, 0);
    for (int y = 0; y < TILE_SIZE * factor; ++y) {
        for (int x = 0; x < TILE_SIZE * factor; ++x) {
            const uint8_t* from = texel(sprite.data(), TILE_SIZE, x / factor, y / factor);
            std::copy(from, from + 4,
                      &icon[(static_cast<size_t>(y + margin) * size + x + margin) * 4]);
        }
    }
    return icon;
}

// The game's icon, drawn from the tile atlas: the window's, and the
// package's desktop icons.
#pragma once

#include <cstdint>
#include <vector>

// The game's icon, size x size pixels, RGBA row-major: the player's sprite
// on a grass tile, from the atlas (RGBA, row-major), enlarged by the largest
// whole factor that fits and centred on a transparent square. Empty when
// the atlas does not hold both cells or size is below one tile.
std::vector<uint8_t> draw_icon(const uint8_t* atlas_rgba, int atlas_width, int atlas_height,
                               int size);
// The side of the window's icon, pixels: big enough for a dock, and a whole
// enlargement of the 16-pixel sprite.
inline constexpr int WINDOW_ICON_SIZE = 64;

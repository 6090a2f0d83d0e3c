// Draws the desktop icons from the tile atlas: the player's sprite standing
// on a grass tile, tinted as the game draws both, then enlarged by whole
// factors with nearest-neighbour sampling so that the pixel art stays sharp.
//
//   make_icons ATLAS.png OUT_DIR NAME SIZE...
//
// writes OUT_DIR/SIZExSIZE/apps/NAME.png for each SIZE, the layout of the
// hicolor icon theme. A size that is not a multiple of 16 gets the largest
// whole enlargement that fits, centred on a transparent square.
#include "game/tiles/tiles.hpp"

#include <png.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace {

// As the game draws its player (game/game/draw_tiles.cpp).
constexpr Vec2i PLAYER_CELL = {25, 0};
constexpr Color PLAYER_TINT = {50, 0, 80, 255};

constexpr int SMALLEST = 16;
constexpr int LARGEST = 1024;

struct Picture {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgba; // row-major, 4 bytes a pixel
};

uint8_t* pixel(Picture& picture, int x, int y)
{
    return &picture.rgba[(static_cast<size_t>(y) * picture.width + x) * 4];
}

const uint8_t* pixel(const Picture& picture, int x, int y)
{
    return &picture.rgba[(static_cast<size_t>(y) * picture.width + x) * 4];
}

bool read_png(const char* path, Picture& picture)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path)) {
        std::fprintf(stderr, "make_icons: cannot read %s: %s\n", path, image.message);
        return false;
    }
    image.format = PNG_FORMAT_RGBA;
    picture.width = static_cast<int>(image.width);
    picture.height = static_cast<int>(image.height);
    picture.rgba.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, picture.rgba.data(), 0, nullptr)) {
        std::fprintf(stderr, "make_icons: cannot decode %s: %s\n", path, image.message);
        png_image_free(&image);
        return false;
    }
    return true;
}

bool write_png(const std::string& path, const Picture& picture)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(picture.width);
    image.height = static_cast<png_uint_32>(picture.height);
    image.format = PNG_FORMAT_RGBA;
    if (png_image_write_to_file(&image, path.c_str(), 0, picture.rgba.data(), 0, nullptr))
        return true;
    std::fprintf(stderr, "make_icons: cannot write %s: %s\n", path.c_str(), image.message);
    return false;
}

// One atlas cell, tinted and laid over what the icon holds so far, as the
// game's default shader and alpha blending do it.
void draw_cell(Picture& icon, const Picture& atlas, Vec2i cell, Color tint)
{
    for (int y = 0; y < TILE_SIZE; ++y) {
        for (int x = 0; x < TILE_SIZE; ++x) {
            const uint8_t* texel = pixel(atlas, static_cast<int>(cell.x) * TILE_SIZE + x,
                                         static_cast<int>(cell.y) * TILE_SIZE + y);
            uint8_t* out = pixel(icon, x, y);
            const double alpha = texel[3] / 255.0 * (tint.a / 255.0);
            const int tints[3] = {tint.r, tint.g, tint.b};
            for (int c = 0; c < 3; ++c) {
                const double top = texel[c] * tints[c] / 255.0;
                out[c] = static_cast<uint8_t>(std::lround(top * alpha + out[c] * (1.0 - alpha)));
            }
            out[3] = static_cast<uint8_t>(std::lround(255.0 * alpha + out[3] * (1.0 - alpha)));
        }
    }
}

Picture enlarge(const Picture& small, int size)
{
    const int factor = size / small.width;
    const int margin = (size - small.width * factor) / 2;
    Picture big{size, size, std::vector<uint8_t>(static_cast<size_t>(size) * size * 4, 0)};
    for (int y = 0; y < small.height * factor; ++y) {
        for (int x = 0; x < small.width * factor; ++x) {
            const uint8_t* from = pixel(small, x / factor, y / factor);
            std::copy(from, from + 4, pixel(big, x + margin, y + margin));
        }
    }
    return big;
}

bool parse_size(std::string_view text, int& size)
{
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), size);
    return error == std::errc() && end == text.data() + text.size() && size >= SMALLEST &&
           size <= LARGEST;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 5) {
        std::fprintf(stderr, "usage: make_icons ATLAS.png OUT_DIR NAME SIZE...\n");
        return 2;
    }
    Picture atlas;
    if (!read_png(argv[1], atlas)) return 1;
    for (Vec2i cell : {grass_tile.atlas_pos, PLAYER_CELL}) {
        if ((cell.x + 1) * TILE_SIZE > atlas.width || (cell.y + 1) * TILE_SIZE > atlas.height) {
            std::fprintf(stderr, "make_icons: %s is too small to hold atlas cell (%d, %d)\n",
                         argv[1], static_cast<int>(cell.x), static_cast<int>(cell.y));
            return 1;
        }
    }
    Picture sprite{TILE_SIZE, TILE_SIZE,
                   std::vector<uint8_t>(static_cast<size_t>(TILE_SIZE) * TILE_SIZE * 4, 0)};
    draw_cell(sprite, atlas, grass_tile.atlas_pos, grass_tile.color);
    draw_cell(sprite, atlas, PLAYER_CELL, PLAYER_TINT);

    for (int i = 4; i < argc; ++i) {
        int size = 0;
        if (!parse_size(argv[i], size)) {
            std::fprintf(stderr, "make_icons: '%s' is no icon size from %d to %d\n", argv[i],
                         SMALLEST, LARGEST);
            return 2;
        }
        const std::string side = std::to_string(size);
        const std::filesystem::path folder =
            std::filesystem::path(argv[2]) / (side + "x" + side) / "apps";
        std::error_code error;
        std::filesystem::create_directories(folder, error);
        if (error) {
            std::fprintf(stderr, "make_icons: cannot make %s: %s\n", folder.c_str(),
                         error.message().c_str());
            return 1;
        }
        if (!write_png(folder / (std::string(argv[3]) + ".png"), enlarge(sprite, size))) return 1;
    }
    return 0;
}

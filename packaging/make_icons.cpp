// Draws the desktop icons from the tile atlas: the game's own icon
// (draw_icon, which the window shows too), the player's sprite standing on a
// grass tile enlarged by whole factors so that the pixel art stays sharp.
//
//   make_icons ATLAS.png OUT_DIR NAME SIZE...
//
// writes OUT_DIR/SIZExSIZE/apps/NAME.png for each SIZE, the layout of the
// hicolor icon theme. A size that is not a multiple of 16 gets the largest
// whole enlargement that fits, centred on a transparent square.
#include "game/game/icon.hpp"

#include <png.h>

#include <charconv>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace {

constexpr int SMALLEST = 16;
constexpr int LARGEST = 1024;

struct Picture {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgba; // row-major, 4 bytes a pixel
};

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
    if (draw_icon(atlas.rgba.data(), atlas.width, atlas.height, SMALLEST).empty()) {
        std::fprintf(stderr, "make_icons: %s is too small to hold the grass and player cells\n",
                     argv[1]);
        return 1;
    }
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
        const Picture icon = {size, size,
                              draw_icon(atlas.rgba.data(), atlas.width, atlas.height, size)};
        if (!write_png(folder / (std::string(argv[3]) + ".png"), icon)) return 1;
    }
    return 0;
}

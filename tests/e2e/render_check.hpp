// Checks a screenshot of the real game against what the camera must show:
// the world's own generator (or a stored chunk) drawn through the atlas,
// tinted, with the player's sprite, as the default shader blends them. Shared
// by the render test and the test of the installed package.
#pragma once

#include "game/tiles/tiles.hpp"
#include "game/world/world.hpp"
#include "harness/x11_harness.hpp"

#include <gtest/gtest.h>
#include <png.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#ifndef TARVEL_SOURCE_DIR
#error "TARVEL_SOURCE_DIR must name the repository's root"
#endif

inline constexpr int32_t SEED = 5761;
inline constexpr int64_t START_TILE = 10000;
inline constexpr int SCREEN_WIDTH = 1280;
inline constexpr int SCREEN_HEIGHT = 720;
inline constexpr int ZOOM = 4;
inline constexpr int SHOWN_TILE = TILE_SIZE * ZOOM; // 64 screen pixels
// The camera looks at the centre of the player's tile from the window's
// centre, so that tile's top-left corner is half a shown tile up and left.
inline constexpr int PLAYER_LEFT = SCREEN_WIDTH / 2 - SHOWN_TILE / 2; // 608
inline constexpr int PLAYER_TOP = SCREEN_HEIGHT / 2 - SHOWN_TILE / 2; // 328
inline constexpr Vec2i PLAYER_CELL = {25, 0};
inline constexpr Color PLAYER_TINT = {50, 0, 80, 255};

struct Rgb {
    int r, g, b;
};
inline constexpr Rgb BACKGROUND = {10, 80, 10};
inline constexpr Rgb STATUS_RED = {230, 41, 55};
// raylib colours its frame-rate counter by the rate: LIME, ORANGE or RED.
inline constexpr Rgb FPS_COLOURS[] = {{0, 158, 47}, {255, 161, 0}, {230, 41, 55}};
// Both lines of text lie in this corner; elsewhere only the world shows.
inline constexpr int TEXT_RIGHT = 720;
inline constexpr int TEXT_BOTTOM = 50;
inline constexpr int FPS_TOP = 5;
inline constexpr int STATUS_TOP = 25;
inline constexpr int FONT_SIZE = 20;
// GPU blending rounds on its own terms.
inline constexpr int TOLERANCE = 2;
// The problem bar along the window's bottom, across its width: rows of
// 20-pixel text 24 pixels apart, 6 pixels of bar above the first and below
// the last, the text from 10 pixels in.
inline constexpr Rgb BAR_BACKGROUND = {16, 16, 16};
inline constexpr Rgb BAR_TEXT = {253, 249, 0};
inline constexpr int BAR_ROW = 24;
inline constexpr int BAR_PADDING = 6;
inline constexpr int BAR_LEFT = 10;
inline constexpr int bar_height(int rows)
{
    return rows == 0 ? 0 : 2 * BAR_PADDING + (rows - 1) * BAR_ROW + FONT_SIZE;
}

inline bool near(Rgb a, Rgb b)
{
    return std::abs(a.r - b.r) <= TOLERANCE && std::abs(a.g - b.g) <= TOLERANCE &&
           std::abs(a.b - b.b) <= TOLERANCE;
}

inline std::string text_of(Rgb c)
{
    return "(" + std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) + ")";
}

inline int64_t floor_div(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

// A PNG decoded by libpng to 8-bit RGBA, row-major, independently of
// raylib's own loader; width 0 when it cannot be read.
struct RgbaPicture {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgba;
};

inline RgbaPicture read_png_rgba(const std::string& path)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    RgbaPicture picture;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return picture;
    image.format = PNG_FORMAT_RGBA;
    picture.rgba.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, picture.rgba.data(), 0, nullptr)) {
        png_image_free(&image);
        picture.rgba.clear();
        return picture;
    }
    picture.width = static_cast<int>(image.width);
    picture.height = static_cast<int>(image.height);
    return picture;
}

// The atlas as the game reads it.
using Atlas = RgbaPicture;

inline Atlas load_atlas()
{
    return read_png_rgba(std::string(TARVEL_SOURCE_DIR) + "/assets/tiles.png");
}

// A texel of the atlas tinted and laid over what is below it, as the
// default shader and alpha blending do it.
inline Rgb over(Rgb below, const Atlas& atlas, int64_t ax, int64_t ay, Color tint)
{
    const uint8_t* t = &atlas.rgba[(static_cast<size_t>(ay) * atlas.width + ax) * 4];
    const double alpha = (t[3] / 255.0) * (tint.a / 255.0);
    auto mix = [&](int texel, int tint_part, int under) {
        const double top = texel * tint_part / 255.0;
        return static_cast<int>(std::lround(top * alpha + under * (1.0 - alpha)));
    };
    return {mix(t[0], tint.r, below.r), mix(t[1], tint.g, below.g), mix(t[2], tint.b, below.b)};
}

// The view at the start lies inside the player's chunk.
inline constexpr int64_t PLAYER_CHUNK = START_TILE / CHUNK_SIZE; // 312

struct Expectation {
    bool tiles = true;  // the terrain around the player is drawn
    bool sprite = true; // the atlas is there, so the player's sprite shows
    // The player's chunk as a prepared file holds it; else it is generated.
    const Chunk* stored = nullptr;
    // Rows of text in the problem bar, which covers the world below them.
    int problem_rows = 0;
};

// What the camera shows at a screen pixel, from the generator and the atlas.
inline Rgb expected_at(const Atlas& atlas, Expectation what, int sx, int sy)
{
    const int64_t dx = sx - PLAYER_LEFT, dy = sy - PLAYER_TOP;
    const int64_t tx = START_TILE + floor_div(dx, SHOWN_TILE);
    const int64_t ty = START_TILE + floor_div(dy, SHOWN_TILE);
    // Nearest sampling: each atlas texel is a 4 x 4 block on the screen.
    const int64_t u = (dx - floor_div(dx, SHOWN_TILE) * SHOWN_TILE) / ZOOM;
    const int64_t v = (dy - floor_div(dy, SHOWN_TILE) * SHOWN_TILE) / ZOOM;
    Rgb colour = BACKGROUND;
    if (what.tiles) {
        const Tile tile =
            what.stored
                ? what.stored->tiles[tx - PLAYER_CHUNK * CHUNK_SIZE][ty - PLAYER_CHUNK * CHUNK_SIZE]
                : generate_tile(tx, ty, SEED);
        if (tile.type != TileType::NOTHING)
            colour = over(colour, atlas, tile.atlas_pos.x * TILE_SIZE + u,
                          tile.atlas_pos.y * TILE_SIZE + v, tile.color);
    }
    if (what.sprite && tx == START_TILE && ty == START_TILE)
        colour = over(colour, atlas, PLAYER_CELL.x * TILE_SIZE + u, PLAYER_CELL.y * TILE_SIZE + v,
                      PLAYER_TINT);
    return colour;
}

inline Rgb shot_at(const Screenshot& shot, int x, int y)
{
    uint8_t p[3];
    pixel_at(shot, x, y, p);
    return {p[0], p[1], p[2]};
}

inline bool in_text_corner(int x, int y) { return x < TEXT_RIGHT && y < TEXT_BOTTOM; }

inline bool is_fps_colour(Rgb c)
{
    for (Rgb f : FPS_COLOURS)
        if (near(c, f)) return true;
    return false;
}

// Keeps the picture of a failed check beside the test's output.
inline std::string keep_picture(const Screenshot& shot, const std::string& name)
{
    const std::string path = ::testing::TempDir() + "render_" + name + ".png";
    write_png(shot, path);
    return " (picture: " + path + ")";
}

// Every pixel outside the text corner is what the world and the sprite make
// it; inside the corner, each pixel is that or the colour of a text.
inline ::testing::AssertionResult world_matches(const Screenshot& shot, const Atlas& atlas,
                                                Expectation what, const std::string& name,
                                                bool keep_failure = true)
{
    if (shot.width != SCREEN_WIDTH || shot.height != SCREEN_HEIGHT)
        return ::testing::AssertionFailure() << "window is " << shot.width << "x" << shot.height;
    int wrong = 0;
    std::ostringstream first;
    const int bar_top = SCREEN_HEIGHT - bar_height(what.problem_rows);
    for (int y = 0; y < SCREEN_HEIGHT; ++y) {
        for (int x = 0; x < SCREEN_WIDTH; ++x) {
            const Rgb got = shot_at(shot, x, y);
            if (y >= bar_top) {
                if (near(got, BAR_BACKGROUND) || near(got, BAR_TEXT)) continue;
                if (wrong++ < 8)
                    first << "\n  screen (" << x << "," << y << ") in the problem bar: got "
                          << text_of(got);
                continue;
            }
            const Rgb want = expected_at(atlas, what, x, y);
            if (near(got, want)) continue;
            if (in_text_corner(x, y) && (near(got, STATUS_RED) || is_fps_colour(got))) continue;
            if (wrong++ < 8) {
                const int64_t tx = START_TILE + floor_div(x - PLAYER_LEFT, SHOWN_TILE);
                const int64_t ty = START_TILE + floor_div(y - PLAYER_TOP, SHOWN_TILE);
                first << "\n  screen (" << x << "," << y << ") tile (" << tx << "," << ty << ") "
                      << tile_type_name(generate_tile(tx, ty, SEED).type) << ": want "
                      << text_of(want) << ", got " << text_of(got);
            }
        }
    }
    if (wrong == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << wrong << " pixels differ" << (keep_failure ? keep_picture(shot, name) : "")
           << first.str();
}

// The counter in its own line from (5, 5), the status line in RED below it
// from (5, 25), each one line of 20-pixel text.
inline void expect_counter_and_status_line(const Screenshot& shot)
{
    struct Box {
        int left = SCREEN_WIDTH, top = SCREEN_HEIGHT, right = -1, bottom = -1, pixels = 0;
        void add(int x, int y)
        {
            left = std::min(left, x);
            top = std::min(top, y);
            right = std::max(right, x);
            bottom = std::max(bottom, y);
            ++pixels;
        }
    };
    Box counter, status;
    for (int y = 0; y < TEXT_BOTTOM; ++y) {
        for (int x = 0; x < TEXT_RIGHT; ++x) {
            const Rgb c = shot_at(shot, x, y);
            if (y < STATUS_TOP && is_fps_colour(c)) counter.add(x, y);
            if (y >= STATUS_TOP && near(c, STATUS_RED)) status.add(x, y);
        }
    }
    EXPECT_GT(counter.pixels, 40) << "no frame-rate counter";
    EXPECT_GE(counter.left, 5);
    EXPECT_LE(counter.left, 5 + FONT_SIZE); // a digit such as 1 starts inside its cell
    EXPECT_GE(counter.top, FPS_TOP);
    EXPECT_LT(counter.bottom, FPS_TOP + FONT_SIZE);
    // "POS: [10000,10000] : NOTHING | MODE: INTERACT" is a long line.
    EXPECT_GT(status.pixels, 300) << "no status line";
    EXPECT_GE(status.left, 5);
    EXPECT_LE(status.left, 8);
    EXPECT_LE(status.top, STATUS_TOP + 2);
    EXPECT_LT(status.bottom, STATUS_TOP + FONT_SIZE);
    EXPECT_GT(status.right, 400);
}

// The problem bar as a screenshot shows it: the rows of the window's
// bottom that hold only the bar's two colours, and the rows of text in it.
struct ProblemBar {
    int height = 0; // pixels, from the window's bottom
    int rows = 0;   // rows of text, as the height gives them
    // Rows laid out as the bar lays them out: text in each row's place,
    // from BAR_LEFT, and nowhere else.
    bool rows_in_place = false;
    int text_pixels = 0;
};

inline ProblemBar problem_bar(const Screenshot& shot)
{
    ProblemBar bar;
    auto is_bar = [&](int x, int y) {
        const Rgb c = shot_at(shot, x, y);
        return near(c, BAR_BACKGROUND) || near(c, BAR_TEXT);
    };
    for (int y = shot.height - 1; y >= 0; --y) {
        bool whole = true;
        for (int x = 0; x < shot.width && whole; ++x)
            whole = is_bar(x, y);
        if (!whole) break;
        ++bar.height;
    }
    // A run of world rows that happen to be bar-coloured would not start a
    // row of text: only heights the bar can have count.
    while (bar.height > 0 && (bar.height - 2 * BAR_PADDING - FONT_SIZE) % BAR_ROW != 0)
        --bar.height;
    if (bar.height < bar_height(1)) return ProblemBar{};
    bar.rows = (bar.height - 2 * BAR_PADDING - FONT_SIZE) / BAR_ROW + 1;
    const int top = shot.height - bar.height;
    bar.rows_in_place = true;
    std::vector<int> in_row(bar.rows, 0);
    for (int y = top; y < shot.height; ++y) {
        for (int x = 0; x < shot.width; ++x) {
            if (!near(shot_at(shot, x, y), BAR_TEXT)) continue;
            ++bar.text_pixels;
            const int from_first = y - top - BAR_PADDING;
            const int row = from_first / BAR_ROW;
            if (from_first < 0 || row >= bar.rows || from_first % BAR_ROW >= FONT_SIZE ||
                x < BAR_LEFT)
                bar.rows_in_place = false;
            else
                ++in_row[row];
        }
    }
    // Every row holds a good part of a line of text.
    for (const int pixels : in_row)
        if (pixels < 100) bar.rows_in_place = false;
    return bar;
}

// A look at the running game after some frames. With no key pressed every
// frame from the second on is the same picture, so a slow machine only
// makes the wait longer: the first look that matches is taken, or the last
// one, to be judged, when none has after a while.
inline Screenshot settled_screenshot(GameProcess& game, const Atlas& atlas, Expectation what)
{
    std::string why;
    EXPECT_TRUE(wait_for_play(game, why)) << why << "\n" << read_stderr(game);
    sleep_ms(300);
    Screenshot shot = take_screenshot(game);
    for (int attempt = 0; attempt < 50 && !world_matches(shot, atlas, what, "", false); ++attempt) {
        sleep_ms(200);
        shot = take_screenshot(game);
    }
    return shot;
}

// Esc ends the game, which exits with status 0.
inline void quit_with_escape(GameProcess& game)
{
    ASSERT_TRUE(is_running(game)) << "the game ended on its own\n" << read_stderr(game);
    tap_key("Escape");
    ASSERT_TRUE(wait_for_exit(game, 10.0)) << "the game did not end after Esc";
    ASSERT_TRUE(WIFEXITED(game.exit_status)) << "status " << game.exit_status;
    EXPECT_EQ(WEXITSTATUS(game.exit_status), 0) << read_stderr(game);
}

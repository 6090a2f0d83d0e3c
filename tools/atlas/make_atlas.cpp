// Draws Tarvel's tile atlas: 16 x 16 pixel art in white and greys on a
// transparent sheet, so that the tint each tile is drawn with gives it its
// colour. Only the cells the game uses hold a picture.
//
//   make_atlas OUT.png [PREVIEW.png]
//
// PREVIEW.png, when named, shows each picture tinted as the game draws it,
// over the game's background and enlarged 8 times, for judging the art.
#include "game/storage/printable_name.hpp"
#include "game/tiles/tiles.hpp"

#include <raylib.h>

#include <cstdio>

namespace {

constexpr int COLUMNS = 26; // the highest cell in use is column 25...
constexpr int ROWS = 18;    // ...and row 17

// One character a pixel. Greys stay bright because the tints are dark: white
// takes the tint's full colour, everything else is a shade of it.
Color shade(char c)
{
    switch (c) {
    case 'W': return {255, 255, 255, 255};
    case 'L': return {222, 222, 222, 255};
    case 'M': return {188, 188, 188, 255};
    case 'D': return {150, 150, 150, 255};
    case 'K': return {105, 105, 105, 255};
    case 'X': return {55, 55, 55, 255}; // outline
    default: return {0, 0, 0, 0};       // '.', transparent
    }
}

using Picture = const char* [TILE_SIZE];

// Meadow: a full cell, so that neighbouring grass tiles join into one
// field, with three tufts of blades catching the light.
constexpr Picture GRASS = {
    "MMMMMMMMMMMMMMMM", //
    "MMMMMMMMMMMLMMMM", //
    "MLMMMMMMMMLWMLMM", //
    "MWMLMMMMMMDWLWMM", //
    "MWLWMMMMMMMDWDMM", //
    "MDWDMMMMMMMMDMMM", //
    "MMDMMMMMMMMMMMMM", //
    "MMMMMMLMMMMMMMMM", //
    "MMMMMMWMMLMMMMMM", //
    "MMMMLMWMLWMMMMMM", //
    "MMMMWLWLWDMMMMMM", //
    "MMMMDWWWDMMMMMLM", //
    "MMMMMDDDMMMMMMWM", //
    "MLMMMMMMMMMMLMWL", //
    "MDMMMMMMMMMMDWDM", //
    "MMMMMMMMMMMMMDMM", //
};

// A round crown lit from the top left over a short trunk.
constexpr Picture TREE = {
    "................", //
    ".....XXXXXX.....", //
    "...XXWWWLLLXX...", //
    "..XWWWWLLLLMMX..", //
    ".XWWWLLLLLLMMMX.", //
    ".XWWLLLLWLLMMDX.", //
    "XWWLLLLLLLLMMDDX", //
    "XLLLWLLLLLMMMDDX", //
    "XLLLLLLLLMMMDDDX", //
    ".XMLLLLMMMLMDDX.", //
    ".XMMMMMMMDDDDKX.", //
    "..XXDDMMDDDDXX..", //
    "....XXXLDXXX....", //
    "......XLDX......", //
    "......XMKX......", //
    ".....XXXXXX.....", //
};

// Running bond: bricks of 8 x 4 pixels with a pixel of mortar, each course
// shifted by half a brick. Tiles side by side continue the pattern.
constexpr Picture BRICKS = {
    "WLLLLLLDWLLLLLLD", //
    "LMMMMMMDLMMMMMMD", //
    "MMMMMMKDMMMMMMKD", //
    "DDDDDDDDDDDDDDDD", //
    "LLLDWLLLLLLDWLLL", //
    "MMMDLMMMMMMDLMMM", //
    "MMKDMMMMMMKDMMMM", //
    "DDDDDDDDDDDDDDDD", //
    "WLLLLLLDWLLLLLLD", //
    "LMMMMMMDLMMMMMMD", //
    "MMMMMMKDMMMMMMKD", //
    "DDDDDDDDDDDDDDDD", //
    "LLLDWLLLLLLDWLLL", //
    "MMMDLMMMMMMDLMMM", //
    "MMKDMMMMMMKDMMMM", //
    "DDDDDDDDDDDDDDDD", //
};

// Open water with ripples: bright crests over a darker trough.
constexpr Picture WATER = {
    "MMMMMMMMMMMMMMMM", //
    "MMMMMMMMMMMMMMMM", //
    "MMMWWMMMMMMMMMMM", //
    "MWLDDLWMMMMMMMMM", //
    "MMMMMMMMMMMMWWMM", //
    "MMMMMMMMMMWLDDLW", //
    "MMMMMMMMMMMMMMMM", //
    "MMMMMMWWMMMMMMMM", //
    "MMMMWLDDLWMMMMMM", //
    "MMMMMMMMMMMMMMMM", //
    "MMMMMMMMMMMMMMMM", //
    "WMMMMMMMMMMMMWWM", //
    "DLWMMMMMMMMWLDDL", //
    "MMMMMMMMWWMMMMMM", //
    "MMMMMMWLDDLWMMMM", //
    "MMMMMMMMMMMMMMMM", //
};

// A small figure facing the viewer: head with eyes, arms at its sides,
// trousers and boots.
constexpr Picture PLAYER = {
    "................", //
    ".....XXXXXX.....", //
    "....XWWWWWLX....", //
    "....XWXWWXLX....", //
    "....XWWWWLLX....", //
    ".....XXXXXX.....", //
    "...XXWWWWWLXX...", //
    "..XWXWWWWLLXLX..", //
    "..XWXLLLLMMXMX..", //
    "..XLXLLLLMMXMX..", //
    "..XXXMMMMDDXXX..", //
    "....XMMMMDDX....", //
    "....XDDXXDDX....", //
    "....XDDXXDDX....", //
    "...XXKKXXKKXX...", //
    "................", //
};

struct Cell {
    Vec2i at;
    const Picture* picture;
    Color tint;
};

constexpr Color PLAYER_TINT = {50, 0, 80, 255};
constexpr Cell CELLS[] = {
    {grass_tile.atlas_pos, &GRASS, grass_tile.color},
    {tree_tile.atlas_pos, &TREE, tree_tile.color},
    {bricks_tile.atlas_pos, &BRICKS, bricks_tile.color},
    {water_tile.atlas_pos, &WATER, water_tile.color},
    {{25, 0}, &PLAYER, PLAYER_TINT},
};

void draw_picture(Image& image, const Picture& picture, int left, int top)
{
    for (int y = 0; y < TILE_SIZE; ++y)
        for (int x = 0; x < TILE_SIZE; ++x)
            ImageDrawPixel(&image, left + x, top + y, shade(picture[y][x]));
}

// Each picture tinted as DrawTextureRec tints it, over the background: the
// five cells enlarged 8 times, then a little scene at the game's zoom of 4 to
// see how neighbouring tiles join.
bool export_preview(const Image& atlas, const char* path)
{
    constexpr int BIG = 8 * TILE_SIZE;
    constexpr int SMALL = 4 * TILE_SIZE;
    constexpr const char* SCENE[] = {
        "..gggt...wwww..", //
        ".gtgggg..wwwwwg", //
        "..ggpg..bbb.wgg", //
        "...g.t..bbb.t..", //
    };
    constexpr int SCENE_ROWS = sizeof SCENE / sizeof SCENE[0];
    const int count = static_cast<int>(sizeof CELLS / sizeof CELLS[0]);
    Image preview = GenImageColor(15 * SMALL, BIG + SCENE_ROWS * SMALL, Color{10, 80, 10, 255});
    auto put = [&](const Cell& cell, int left, int top, int side) {
        const Rectangle source = {static_cast<float>(cell.at.x * TILE_SIZE),
                                  static_cast<float>(cell.at.y * TILE_SIZE), TILE_SIZE, TILE_SIZE};
        const Rectangle target = {static_cast<float>(left), static_cast<float>(top),
                                  static_cast<float>(side), static_cast<float>(side)};
        ImageDraw(&preview, atlas, source, target, cell.tint);
    };
    for (int i = 0; i < count; ++i)
        put(CELLS[i], i * (BIG + SMALL / 2), 0, BIG);
    for (int row = 0; row < SCENE_ROWS; ++row) {
        for (int column = 0; SCENE[row][column] != '\0'; ++column) {
            const int left = column * SMALL;
            const int top = BIG + row * SMALL;
            switch (SCENE[row][column]) {
            case 'g': put(CELLS[0], left, top, SMALL); break;
            case 't': put(CELLS[1], left, top, SMALL); break;
            case 'b': put(CELLS[2], left, top, SMALL); break;
            case 'w': put(CELLS[3], left, top, SMALL); break;
            case 'p': put(CELLS[4], left, top, SMALL); break;
            default: break;
            }
        }
    }
    const bool ok = ExportImage(preview, path);
    UnloadImage(preview);
    return ok;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: make_atlas OUT.png [PREVIEW.png]\n");
        return 2;
    }
    SetTraceLogLevel(LOG_WARNING);
    Image atlas = GenImageColor(COLUMNS * TILE_SIZE, ROWS * TILE_SIZE, Color{0, 0, 0, 0});
    for (const Cell& cell : CELLS)
        draw_picture(atlas, *cell.picture, static_cast<int>(cell.at.x) * TILE_SIZE,
                     static_cast<int>(cell.at.y) * TILE_SIZE);
    int status = 0;
    if (!ExportImage(atlas, argv[1])) {
        std::fprintf(stderr, "make_atlas: cannot write %s\n", printable_name(argv[1]).c_str());
        status = 1;
    }
    if (argc == 3 && !export_preview(atlas, argv[2])) {
        std::fprintf(stderr, "make_atlas: cannot write %s\n", printable_name(argv[2]).c_str());
        status = 1;
    }
    UnloadImage(atlas);
    return status;
}

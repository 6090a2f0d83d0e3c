// The tile atlas and the drawing of one atlas cell, and of the player's
// sprite, in world pixels (the frame's 2-D camera maps them to the screen).
#include "game/game/game.hpp"

#include <raylib.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr const char ATLAS_FOLDER[] = "assets";
constexpr const char ATLAS_PATH[] = "assets/tiles.png";

constexpr const char NO_ATLAS_FOLDER[] = "there is no assets folder";

// Why raylib could not make a texture of the atlas, in the player's terms.
const char* atlas_problem()
{
    struct stat st;
    if (stat(ATLAS_FOLDER, &st) != 0)
        return errno == ENOENT ? NO_ATLAS_FOLDER : std::strerror(errno);
    if (!S_ISDIR(st.st_mode)) return "assets is not a folder";
    if (stat(ATLAS_PATH, &st) != 0) return std::strerror(errno);
    if (S_ISDIR(st.st_mode)) return "a directory, not a file";
    return "not a PNG picture the game can read";
}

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
    if (tilemap_image.id != 0) return;
    // Without an assets folder at all the game was most likely started in
    // another folder than its own: the line says where to start it.
    const char* problem = atlas_problem();
    const char* hint = problem == NO_ATLAS_FOLDER ? " (run Tarvel in the folder that holds "
                                                    "assets/, or start the installed game with "
                                                    "tarvel)"
                                                  : "";
    char* here = getcwd(nullptr, 0);
    std::fprintf(stderr, "cannot load %s in %s: %s; tiles and the player are not drawn%s\n",
                 ATLAS_PATH, here ? here : "the current folder", problem, hint);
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

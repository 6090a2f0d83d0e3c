// Start-up and the frame loop: initialise, then { update; draw } per frame.
#include "game/game/game.hpp"

#include <raylib.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>

Player player;
World world;
Texture2D tilemap_image;

namespace {

constexpr Color BACKGROUND = {10, 80, 10, 255};

void draw_status_line()
{
    const Vector2 grid = get_player_grid_position(player);
    const Vec2i cell = vec2_to_vec2i(grid);
    // May bring the player's chunk into the cache; it changes no tile.
    const TileType under = get_world_tile(world, cell.x, cell.y).type;
    const std::string text = status_line_text(grid, under, player.mode);
    DrawText(text.c_str(), 5, 25, 20, RED);
}

// Started from another folder (a desktop launcher starts programs in the
// home folder) the game would make a second, empty world there and draw no
// tiles. Without even an assets folder it is plainly the wrong folder, and it
// stops before making anything; a broken atlas in a present assets folder is
// named by load_tilemap and the game plays on.
void require_assets_folder()
{
    struct stat st;
    if (stat("assets", &st) == 0 || (errno != ENOENT && errno != ENOTDIR)) return;
    char* here = getcwd(nullptr, 0);
    std::fprintf(stderr,
                 "cannot load assets/tiles.png: there is no assets folder in %s; run Tarvel from "
                 "the folder that holds assets/, or start the installed game with tarvel\n",
                 here ? here : "this folder");
    std::free(here);
    std::exit(EXIT_FAILURE);
}

} // namespace

void start_game()
{
    // Before anything is made: with no display, or in the wrong folder,
    // there is no game to play.
    require_x_display();
    require_assets_folder();
    // A write past the file size limit (ulimit -f) would otherwise end the
    // game at once, with every change held in memory; ignored, the write
    // fails with EFBIG and is told and retried like any other.
    std::signal(SIGXFSZ, SIG_IGN);
    make_directory("data");
    make_directory("data/worlds");
    InitWindow(1280, 720, "Tarvel game");
    // After InitWindow this only records the flag: vertical sync is not
    // requested, SetTargetFPS alone paces the frames.
    SetConfigFlags(FLAG_VSYNC_HINT);
    SetTargetFPS(60);
    player = player_start_state(GetScreenWidth(), GetScreenHeight());
    load_tilemap();
    world = create_world("test_world", 5761);
    // Before anything is written: a second game on this world would write
    // over the first one's changes, so it stops here.
    if (!lock_world(world)) std::exit(EXIT_FAILURE);
    // With the lock held: changes a power cut kept from the chunk files are
    // put back before any chunk is read.
    open_change_record(world);
    set_tile(world, tree_tile, 400, 400);
    save_world(world);
}

bool finish_saving()
{
    const size_t unsaved = save_unsaved_chunks(world);
    const size_t kept = changes_kept_in_record(world);
    close_change_record(world);
    if (kept > 0)
        std::fprintf(stderr,
                     "%zu chunk(s) of %s could not be saved to their files; their latest changes "
                     "are kept in %s for the next start\n",
                     kept, world.data_path.c_str(), world.record.path.c_str());
    if (unsaved > 0)
        std::fprintf(stderr,
                     "%zu chunk(s) of %s could not be saved; their latest changes are lost\n",
                     unsaved, world.data_path.c_str());
    return unsaved == 0 && kept == 0;
}

void game_loop()
{
    while (!WindowShouldClose())
        run_frame();
}

void run_frame()
{
    update();
    // clang-format off
    BeginDrawing();
        ClearBackground(BACKGROUND);
        BeginMode2D(player.camera);
            draw();
        EndMode2D();
        DrawFPS(5, 5);
        draw_status_line();
    EndDrawing();
    // clang-format on
}

void update() { player_update(player, world); }

void draw()
{
    draw_world(world);
    draw_player(player);
}

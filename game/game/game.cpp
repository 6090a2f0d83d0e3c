// Start-up and the frame loop: initialise, then { update; draw } per frame.
#include "game/game/game.hpp"
#include "game/storage/folders.hpp"
#include "game/storage/printable_name.hpp"
#include "game/world/saving.hpp"

#include <raylib.h>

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

} // namespace

void start_game()
{
    // Before anything is made: with no display there is no game to play.
    require_x_display();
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
    open_change_record(world, change_record_slots());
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
                     kept, printable_name(world.data_path).c_str(),
                     printable_name(saving_of(world).record.path).c_str());
    if (unsaved > 0)
        std::fprintf(stderr,
                     "%zu chunk(s) of %s could not be saved; their latest changes are lost\n",
                     unsaved, printable_name(world.data_path).c_str());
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

void update()
{
    const Vector2 position = player.position;
    const uint64_t next_change = saving_of(world).record.next_sequence;
    player_update(player, world);
    const bool idle = position.x == player.position.x && position.y == player.position.y &&
                      saving_of(world).record.next_sequence == next_change;
    if (idle) checkpoint_change_record_while_idle(world);
}

void draw()
{
    draw_world(world);
    draw_player(player);
}

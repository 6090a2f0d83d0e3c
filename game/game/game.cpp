// Start-up and the frame loop: initialise, then { update; draw } per frame.
#include "game/game/game.hpp"
#include "game/game/atlas.hpp"
#include "game/game/display.hpp"
#include "game/game/draw_flush.hpp"
#include "game/game/problem_bar.hpp"
#include "game/game/quiet_time.hpp"
#include "game/game/runtime_libraries.hpp"
#include "game/game/status_line.hpp"
#include "game/player/input.hpp"
#include "game/storage/folders.hpp"
#include "game/world/saving.hpp"

#include <raylib.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

Player player;
World world;
Texture2D tilemap_image;
std::string atlas_failure;

namespace {

QuietTime quiet_time;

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
    // Before anything is made: without the libraries the window needs, or
    // with no display, there is no game to play.
    require_runtime_libraries();
    require_x_display();
    // A write past the file size limit (ulimit -f) would otherwise end the
    // game at once, with every change held in memory; ignored, the write
    // fails with EFBIG and is told and retried like any other.
    std::signal(SIGXFSZ, SIG_IGN);
    make_directory("data");
    make_directory("data/worlds");
    InitWindow(1280, 720, "Tarvel game");
    name_window();
    release_x_display();
    // After InitWindow this only records the flag: vertical sync is not
    // requested, SetTargetFPS alone paces the frames.
    SetConfigFlags(FLAG_VSYNC_HINT);
    SetTargetFPS(60);
    player = player_start_state(GetScreenWidth(), GetScreenHeight());
    load_tilemap();
    world = create_world("test_world", 5761);
    // Before anything is written: a second game on this world would write
    // over the first one's changes, so it stops here.
    if (!lock_world(world)) {
        show_before_exit(told_problems().recent, false);
        std::exit(EXIT_FAILURE);
    }
    // With the lock held: changes a power cut kept from the chunk files are
    // put back before any chunk is read.
    open_change_record(world, change_record_slots(), QueueMode::KERNEL);
    set_tile(world, tree_tile, 400, 400);
    // Without its folder there is no world to play, and save_world ends the
    // game: the window says why first.
    if (!is_directory(world.data_path)) {
        std::vector<std::string> lines = told_problems().recent;
        lines.push_back(no_world_folder_line(world.data_path));
        show_before_exit(lines, false);
    }
    save_world(world);
    // From the first frame on, a change's sync goes on while its frame draws.
    let_changes_overlap_frames(world);
}

bool finish_saving()
{
    const size_t unsaved = save_unsaved_chunks(world);
    const size_t kept = changes_kept_in_record(world);
    close_change_record(world);
    const std::vector<std::string> lines =
        unsaved_at_exit_lines(world.data_path, saving_of(world).record.path, kept, unsaved);
    for (const std::string& line : lines)
        std::fprintf(stderr, "%s\n", line.c_str());
    if (!lines.empty()) show_before_exit(lines, true);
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
        ClearBackground(BACKGROUND_COLOUR);
        BeginMode2D(player.camera);
            draw();
        EndMode2D();
        DrawFPS(5, 5);
        draw_status_line();
        draw_problem_bar(current_problem_lines());
        // The frame's change, synced by the disk while the frame drew and
        // while the renderer draws it, is on the disk before the frame is
        // presented.
        start_rendering_frame();
        finish_change_in_flight(world);
        // Behind the change's sync, never before it in the disk's queue.
        settle_chunk_files(world, GetTime());
    EndDrawing();
    // clang-format on
}

void update()
{
    // Read before the player's frame: a key that steps or changes a tile is
    // in use in that very frame, so a quiet frame has neither.
    const bool keys_in_use = player_keys_in_use();
    player_update(player, world);
    if (count_quiet_frame(quiet_time, keys_in_use, input_frame_time()))
        checkpoint_change_record_while_idle(world);
}

void draw()
{
    draw_world(world);
    draw_player(player);
}

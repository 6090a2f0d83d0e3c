// The game shell: start-up, the frame loop and shutdown, the status line,
// the problem bar, and the tile atlas with the drawing of tiles and of the
// player.
#pragma once

#include "game/player/player.hpp"
#include "game/storage/told_problems.hpp"
#include "game/tiles/tiles.hpp"
#include "game/world/world.hpp"

#include <raylib.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The program-wide state, zero until start_game sets it.
extern Player player;
extern World world;
extern Texture2D tilemap_image; // the atlas, assets/tiles.png
// Why the atlas could not be loaded (atlas_failure_reason); empty when it was.
extern std::string atlas_failure;

// The colour of the window where nothing is drawn.
inline constexpr Color BACKGROUND_COLOUR = {10, 80, 10, 255};

// Start-up: directories, window, player, atlas, world, the start-up tree.
void start_game();
// The slots of a change record the game makes. The game links
// record_slots.cpp (RECORD_SLOTS); the test build of the game links one of
// its own, so that a short play fills a record and checkpoints it.
uint32_t change_record_slots();
// Makes sure an X server can be reached before the window opens; ends the
// game with one line on standard error, and a failure status, when none can.
// Its connection stays open until release_x_display, once the window is
// open: a server left without clients in between would reset itself.
void require_x_display();
void release_x_display();
// Gives the open window the game's names (WINDOW_CLASS_NAME) where the
// backend did not already take them when it made it; before
// release_x_display, whose connection it uses.
void name_window();

// A library the window's backend opens by itself at run time, with the
// Debian package that holds it.
struct RuntimeLibrary {
    std::string file;    // the name dlopen is given, "libXcursor.so.1"
    std::string package; // "libxcursor1"
};
// The build's list, "file=package file=package ..."; an entry without both
// halves is left out.
std::vector<RuntimeLibrary> parse_runtime_libraries(std::string_view list);
// The line (ending in a newline) that says a library cannot be loaded, why
// (dlerror's text; empty when there is none) and which package to install.
std::string missing_library_line(const RuntimeLibrary& library, const std::string& reason);
// Loads every library of the build's list before the window opens; ends the
// game with missing_library_line on standard error, and a failure status,
// at the first that cannot be loaded.
void require_runtime_libraries();
// At exit: one more try for chunks whose writes failed during play. False,
// after telling the player on standard error and, for a few seconds, in
// the window, when changes are still lost or only in the change record.
bool finish_saving();
// Runs frames until the window is asked to close.
void game_loop();
// One frame: the update, then the picture, presented at the frame pace.
void run_frame();
// One frame's state changes: everything but the picture.
void update();
// The world-space picture of one frame: the tiles, then the player over them.
void draw();

// How long the player has left the keys alone: the record's checkpoint, a
// few flushes long, waits for a second of it, so that it falls where no one
// is playing rather than in the frame after a change.
inline constexpr float QUIET_BEFORE_CHECKPOINT = 1.0f; // seconds
struct QuietTime {
    float seconds = 0.0f; // since a key was last held or pressed
};
// Counts one frame of frame_time seconds. True when no key was in use in it
// nor in the QUIET_BEFORE_CHECKPOINT seconds before it ended.
bool count_quiet_frame(QuietTime& quiet, bool keys_in_use, float frame_time);

// "POS: [x,y] : <tile type> | MODE: <mode>", x and y truncated toward zero.
std::string status_line_text(Vector2 grid_position, TileType tile_type, InteractMode mode);

// The tile atlas, relative to the game's folder.
constexpr const char ATLAS_PATH[] = "assets/tiles.png";
// Why the atlas could not be loaded, as the working folder shows it.
std::string atlas_failure_reason();
// The line (ending in a newline) that says why the atlas could not be
// loaded in the working folder, named folder (null: its name is unknown).
std::string atlas_failure_line(const char* folder);

// The player's sprite: its atlas cell (column, row) and tint.
inline constexpr Vec2i PLAYER_SPRITE_CELL = {25, 0};
inline constexpr Color PLAYER_SPRITE_TINT = {50, 0, 80, 255};

// The game's icon, size x size pixels, RGBA row-major: the player's sprite
// on a grass tile, from the atlas (RGBA, row-major), enlarged by the largest
// whole factor that fits and centred on a transparent square. Empty when
// the atlas does not hold both cells or size is below one tile.
std::vector<uint8_t> draw_icon(const uint8_t* atlas_rgba, int atlas_width, int atlas_height,
                               int size);
// The side of the window's icon, pixels: big enough for a dock, and a whole
// enlargement of the 16-pixel sprite.
inline constexpr int WINDOW_ICON_SIZE = 64;

// The names the window gives the desktop (WM_CLASS): the menu entry's
// StartupWMClass names the class, so that docks and window switchers show
// the game's icon and can pin it.
inline constexpr const char WINDOW_INSTANCE_NAME[] = "tarvel";
inline constexpr const char WINDOW_CLASS_NAME[] = "Tarvel";

// --- the game's problems in its window ---
// Standard error goes where no player looks when the game is started from
// a menu (the journal), so what keeps the game from saving or drawing is
// shown in the window too, in the problem bar along its bottom, for as long
// as it holds.

// What the problem bar is made from, gathered once a frame.
struct ProblemState {
    // Loaded chunks with a change that only memory holds: lost if the game
    // ended now (counted as save_unsaved_chunks counts them).
    size_t changes_in_memory = 0;
    // Loaded chunks whose file lacks a change that the change record holds
    // for the next start.
    size_t changes_in_record = 0;
    // Chunks generated in memory over a file that can be neither read nor
    // moved aside.
    size_t unreadable_chunks = 0;
    bool record_out_of_use = false; // every change is saved with a full sync
    std::string record_path{};      // the change record, for the lines that name it
    std::string atlas_problem{};    // why the atlas could not be loaded; empty when it was
    std::string told{};             // ProblemNotice::line
};
// The bar's lines: the problem told last, then what holds, most harmful
// first. None when all is well.
std::vector<std::string> problem_lines(const ProblemState& state);

// The counts of unsaved chunks that the bar shows, kept from frame to frame:
// counting looks at each unsaved chunk's file and generation, which a frame
// need not pay for while nothing they depend on changed.
struct UnsavedCounts {
    uint64_t version = 0; // WorldSaving::version counted at; 0: never counted
    // The record as it was then, read rather than versioned: it changes in
    // procedures of its own, which know nothing of the world. Which chunks
    // it keeps changes with its epoch, its slots used and its being in use.
    bool record_in_use = false; // open, or out of use but not yet voided
    uint64_t record_epoch = 0;
    uint32_t record_used = 0;
    size_t in_memory = 0; // changes_held_in_memory
    size_t in_record = 0; // changes_kept_in_record
};
// Counts the world's unsaved chunks again where anything the counts depend
// on changed since counts were made.
void update_unsaved_counts(UnsavedCounts& counts, const World& world);

// How long a problem told once stays in the bar, seconds.
inline constexpr double NOTICE_SECONDS = 6.0;

// The problem told last on standard error, as the bar shows it.
struct ProblemNotice {
    uint64_t seen = 0;    // ToldProblems::count at the last look
    std::string line;     // the line shown; empty when none is
    double told_at = 0.0; // seconds (GetTime) when it was first seen
    bool holding = false; // chunks were held unsaved at the last look
};
extern ProblemNotice problem_notice;
// Takes in a line told since the last look. The line stays while chunks are
// held unsaved (holding): the writes it tells of keep failing. It goes when
// they stop being held, as the failed writes got through, and otherwise
// NOTICE_SECONDS after it was told.
void update_problem_notice(ProblemNotice& notice, const ToldProblems& told, bool holding,
                           double now);

// How long the window shows why the game ends before it ends, seconds.
inline constexpr double SHOWN_BEFORE_EXIT_SECONDS = 4.0;
// The bar's last line while the window shows why the game ends:
// "the game ends in 4 s", whole seconds rounded up, and " (Esc ends it
// now)" where it does.
std::string closing_line(double seconds_left, bool esc_ends_it);
// Why a start ends where the world's folder could not be made.
std::string no_world_folder_line(const std::string& world_dir);
// What finish_saving tells (each line without its newline): kept chunks
// whose latest changes the record holds for the next start, lost chunks
// whose changes are gone. None when both are 0.
std::vector<std::string> unsaved_at_exit_lines(const std::string& world_dir,
                                               const std::string& record_path, size_t kept,
                                               size_t lost);
// The problem bar's lines of this frame, with problem_notice brought up to
// date.
std::vector<std::string> current_problem_lines();
// Shows lines in the problem bar, over the world (world_shown) or over the
// background alone, with closing_line below them, until
// SHOWN_BEFORE_EXIT_SECONDS have passed; Esc or the window's close ends it
// sooner, unless play ended by one already.
void show_before_exit(const std::vector<std::string>& lines, bool world_shown);

// --- the tile atlas and drawing (links raylib) ---

// Loads the atlas as the tiles' texture and gives the window its icon,
// drawn from the atlas; without a usable atlas, says so once on standard
// error and leaves both empty.
void load_tilemap();
void unload_tilemap();
// Draws atlas cell (column, row) with its top-left corner at position
// (world pixels), tinted.
void draw_tile(Color tint, Vector2 atlas_cell, Vector2 position);
void draw_player(const Player& player);
// Draws the problem bar: lines along the bottom of the window, across its
// width, wrapped at spaces where one is too long. Nothing for no lines.
void draw_problem_bar(const std::vector<std::string>& lines);

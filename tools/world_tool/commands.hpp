// tarvel-world, the players' tool for a saved world: `check` reports what is
// wrong with a world's chunk files (in its folder or in a backup), `map`
// draws the saved chunks into one PNG, `backup` writes them into one zip
// archive and `restore` brings a world back from one, or from a world's
// folder zipped or tarred. It reads chunk files with the game's own reader
// and decoder; only `restore` writes a world, and only whole. This header:
// each command's options and entry point, the exit statuses they share,
// and the defaults a world is read with.
#pragma once

#include "game/math/math.hpp"

#include <cstdint>
#include <string>

// Exit statuses of every command.
inline constexpr int EXIT_SOUND = 0;    // check: no problem; the others: done
inline constexpr int EXIT_PROBLEMS = 1; // check: problems found; the others: not (all) done;
                                        // all: no world named and none found
inline constexpr int EXIT_USAGE = 2;    // bad command line

inline constexpr const char* DEFAULT_WORLD_DIR = "data/worlds/test_world";
// The game's built-in terrain seed; the seed is not stored in a world.
inline constexpr int32_t DEFAULT_SEED = 5761;

struct CheckOptions {
    std::string world_dir; // a world's folder, or an archive of one
};

struct MapOptions {
    std::string world_dir;
    std::string output_path; // the PNG to write; "-" for standard output
    int scale;               // pixels per tile side, 1..MAX_MAP_SCALE; 0: the largest up to
                             // DEFAULT_MAP_SCALE that keeps the picture within its limits
    int32_t seed;            // tiles that differ from this seed's terrain are marked
    bool borders;            // draw the edges of every chunk
    bool all;                // every saved chunk, not only the largest group
    // Draw only the chunks from area_min to area_max (chunk coordinates,
    // both inclusive), and the picture spans exactly that area.
    bool has_area;
    Vec2i area_min;
    Vec2i area_max;
};

inline constexpr int MAX_MAP_SCALE = 16;
inline constexpr int DEFAULT_MAP_SCALE = 4;

struct BackupOptions {
    std::string world_dir;
    // The archive to write; "-" for standard output; empty for the default,
    // "<world>-<date>-<time>.zip" beside the world's folder.
    std::string output_path;
};

struct RestoreOptions {
    std::string archive_path;
    std::string world_dir;
    bool replace; // a world that holds chunks may be moved aside for the archive's
};

// Each prints its report and returns the exit status.
int run_check(const CheckOptions& options);
int run_map(const MapOptions& options);
int run_backup(const BackupOptions& options);
int run_restore(const RestoreOptions& options);

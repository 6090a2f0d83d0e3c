// tarvel-world, the players' tool for a saved world: `check` reports what is
// wrong with a world's chunk files, `map` draws every saved chunk into one
// PNG. It reads chunk files with the game's own decoder and never writes to a
// world.
#pragma once

#include "game/world/world.hpp"

#include <cstdint>
#include <string>
#include <vector>

// Exit statuses of both commands.
inline constexpr int EXIT_SOUND = 0;    // check: no problem; map: picture written
inline constexpr int EXIT_PROBLEMS = 1; // check: problems found; map: no picture
inline constexpr int EXIT_USAGE = 2;    // bad command line

inline constexpr const char* DEFAULT_WORLD_DIR = "data/worlds/test_world";
// The game's built-in terrain seed; the seed is not stored in a world.
inline constexpr int32_t DEFAULT_SEED = 5761;

struct CheckOptions {
    std::string world_dir;
};

struct MapOptions {
    std::string world_dir;
    std::string output_path; // the PNG to write
    int scale;               // pixels per tile side, 1..MAX_MAP_SCALE; 0: the largest up to
                             // DEFAULT_MAP_SCALE that keeps the picture within its limits
    int32_t seed;            // tiles that differ from this seed's terrain are marked
    bool borders;            // draw the edges of every chunk
    // Draw only the chunks from area_min to area_max (chunk coordinates,
    // both inclusive), and the picture spans exactly that area.
    bool has_area;
    Vec2i area_min;
    Vec2i area_max;
};

inline constexpr int MAX_MAP_SCALE = 16;
inline constexpr int DEFAULT_MAP_SCALE = 4;

// Both print their report and return the exit status.
int run_check(const CheckOptions& options);
int run_map(const MapOptions& options);

// --- the chunks folder, shared by both commands (world_files.cpp) ---

enum class EntryKind : uint8_t {
    CHUNK,     // named "<x>_<y>.chunk" exactly as the game names chunk files
    TEMPORARY, // left by an atomic save that did not finish
    SET_ASIDE, // moved out of the way by the game because it could not be read
    UNKNOWN,   // anything else
};

struct FolderEntry {
    std::string name; // file name inside the chunks folder
    EntryKind kind;
    Vec2i pos; // the chunk coordinate the name gives; CHUNK only
};

// Whether world_dir is a folder; if not, reason says why.
bool world_folder_exists(const std::string& world_dir, std::string& reason);
// "<world_dir>/chunks", as the game forms it.
std::string chunks_folder_path(const std::string& world_dir);
// What a file in the chunks folder is, judged by its name alone.
EntryKind classify_entry_name(const std::string& name, Vec2i& pos);
// Every entry of the folder but "." and "..", sorted by name. 0 on success,
// otherwise the errno value of the failure.
FileError list_chunks_folder(const std::string& folder, std::vector<FolderEntry>& entries);

struct ChunkFileRead {
    FileError error;   // 0, or the errno value of the failed open, stat or read
    bool regular;      // false for folders, pipes and devices, which are not opened
    uint64_t size;     // bytes, as the file system gives it
    size_t bytes_read; // bytes placed in the image, at most CHUNK_FILE_SIZE
};

// Reads the first CHUNK_FILE_SIZE bytes of a file, read-only.
ChunkFileRead read_chunk_file(const std::string& path, ChunkImage& image);

// --- writing a PNG row by row (png_writer.cpp) ---

struct png_struct_def;
struct png_info_def;

// An RGBA picture being written. It goes to a hidden file beside the target
// first and takes the target's name only once it is whole, so a failed run
// leaves an earlier picture of that name as it was.
struct PngWriter {
    std::string path;      // the picture's name once whole
    std::string temp_path; // where it is written until then
    FILE* file;
    png_struct_def* png;
    png_info_def* info;
    std::string error; // why the last step failed
};

bool begin_png(PngWriter& writer, const std::string& path, uint32_t width, uint32_t height);
// One row of width * 4 bytes: r, g, b, a per pixel.
bool write_png_row(PngWriter& writer, const uint8_t* rgba);
bool end_png(PngWriter& writer);
// Drops a picture that will not be finished, and its file.
void abandon_png(PngWriter& writer);

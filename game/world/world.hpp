// The world: chunks of 32 x 32 tiles, the world record with its chunk cache,
// terrain generation, chunk files, and the streaming of chunks around the
// player. Everything here but draw_world is free of drawing calls. How the
// chunk files are kept safe on the disk (what failed, what the record of
// changes holds) is the saving's, in saving.hpp; the world holds its state
// without knowing it.
#pragma once

#include "game/math/math.hpp"
#include "game/storage/file_error.hpp"
#include "game/tiles/tiles.hpp"

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>

// What only the saving of the world's chunk files needs (saving.hpp).
struct WorldSaving;
// A new, empty saving state, for a world just made.
std::shared_ptr<WorldSaving> make_world_saving();

// A block of 32 x 32 tiles. A flat value: it owns no other memory and is
// copied, stored and written whole.
struct Chunk {
    Vec2i pos; // chunk coordinate: generated for, or as stored in its file
    // tiles[i][j] is world tile (32 * pos.x + i, 32 * pos.y + j): first index
    // x, y varying fastest. Files and every loop over a chunk walk this order.
    Tile tiles[CHUNK_SIZE][CHUNK_SIZE];
};

struct World {
    std::string data_path; // the world's directory, "data/worlds/<name>"
    // The loaded chunks, filed under the coordinate they were requested as.
    // A reference into the map (to a chunk or a tile) stays valid only until
    // the next insertion or removal: the next lookup that misses, or the next
    // drop. Callers use such a reference at once and never hold it.
    std::unordered_map<Vec2i, Chunk, Vec2iHash> chunks;
    int32_t seed; // terrain seed
    // The state of the saving of its chunk files. A copy of a world shares
    // it: the game makes one world and never copies it.
    std::shared_ptr<WorldSaving> saving = make_world_saving();
};

// The cell of a chunk at local (x, y), both in 0..31.
Tile& get_chunk_tile(Chunk& chunk, int64_t x, int64_t y);
void set_chunk_tile(Chunk& chunk, const Tile& tile, int64_t x, int64_t y);

// --- terrain generation: pure, deterministic, no state ---

// 0.0 .. 1.0 from the product x * y * seed (mod 2^32).
float hash_noise(int64_t x, int64_t y, int32_t seed);
Tile generate_tile(int64_t x, int64_t y, int32_t seed);
Chunk generate_chunk(int64_t x, int64_t y, int32_t seed);

// --- chunk files ---

inline constexpr size_t CHUNK_FILE_SIZE = 16 + 23 * CHUNK_SIZE * CHUNK_SIZE; // 23568
using ChunkImage = std::array<uint8_t, CHUNK_FILE_SIZE>;

// The file image of a chunk: pos x, pos y, then the tiles in array order,
// every integer little-endian. Pure; no file is touched.
void encode_chunk(const Chunk& chunk, ChunkImage& image);
// Parses a file image into out. False, with out untouched, when fewer than
// CHUNK_FILE_SIZE bytes are given; bytes beyond that are ignored. Values are
// taken as stored, in range or not.
bool decode_chunk(std::span<const uint8_t> bytes, Chunk& out);

// Whether the tiles of chunk key all have world coordinates: the only
// chunks a game can play, and so the only ones it ever writes.
bool is_playable_chunk_key(Vec2i key);
// Why image is not what the game itself writes as the chunk of key, or an
// empty text when it is: a whole image whose stored coordinate is key, a
// playable key, and in every tile a type, interactable and interaction the
// game knows. A chunk file is loaded whatever values it holds; bytes the
// game puts into a chunk file of its own accord (a slot of the change
// record, at start) must pass this.
std::string chunk_image_problem(std::span<const uint8_t> image, Vec2i key);

// "<data_path>/chunks/<x>_<y>.chunk"
std::string chunk_file_path(const World& world, int64_t x, int64_t y);
// Writes the chunk's file, named after chunk.pos, replacing it atomically
// and synced. A failure is reported on standard error as "cannot write
// <path>: <reason>".
FileError save_chunk(const Chunk& chunk, const World& world);
// Reads chunk (x, y) from its file; with no file, generates it and writes it
// whole through a temporary file, without a sync: generation gives it again.
// A file that cannot be used (unreadable, short, a symbolic link, not a
// regular file) is moved aside to "<path>.bad-<n>" and reported, then
// treated as missing. What a power cut leaves of an unsynced generated
// write (an empty file, or the start of the generated image then nothing or
// zeros) holds nothing to keep: told in one line and treated as missing.
// Records the outcome under (x, y) in the saving's state (saving.hpp), for
// the cache files the chunk under (x, y).
Chunk load_chunk(int64_t x, int64_t y, World& world);
// --- world creation and the chunk cache ---

// The world "data/worlds/<name>": made when missing, its chunks folder
// too, with the leftovers of killed writes removed and those of an
// interrupted restore named (report_restore_leftovers).
World create_world(const std::string& name, int32_t seed);
Chunk& get_chunk(World& world, int64_t x, int64_t y);
Chunk& get_chunk_from_world_pos(World& world, Vector2 position);
Tile& get_world_tile(World& world, int64_t x, int64_t y);
FileError set_tile(World& world, const Tile& tile, int64_t x, int64_t y);
// Prints line (with its newline) on standard output, and flushes it, once
// every change made so far is on the disk: at once, or when the change on
// its way there is done (saving.hpp).
void tell_once_saved(World& world, const std::string& line);
// Drops a chunk after writing it. A chunk whose write failed stays loaded
// (unsaved, saving.hpp) unless generation would give it again.
void unload_chunk(int64_t x, int64_t y, World& world);
// Writes every loaded chunk, also retrying those whose last write failed. A world
// whose directory is gone is fatal: "World has invalid data_path" on
// standard error, exit with failure, nothing written.
void save_world(World& world);
// --- chunk streaming ---

// Offsets of the eight chunks around the centre, in the order they load.
inline constexpr Vec2i NEIGHBOUR_OFFSETS[8] = {{1, 0}, {-1, 0},  {0, 1},  {0, -1},
                                               {1, 1}, {-1, -1}, {1, -1}, {-1, 1}};

// Loads the 3 x 3 chunks around the chunk of tile (tile units) and writes
// and drops the rest; chunks whose last write failed are written again, and
// stay while that fails.
void stream_chunks_around(World& world, Vec2i tile);

// --- drawing (links raylib) ---

// Draws every non-empty tile of every loaded chunk, placed by its map key.
void draw_world(const World& world);

// The world: chunks of 32 x 32 tiles, the world record with its chunk cache,
// terrain generation, chunk files, and the streaming of chunks around the
// player. Everything here but draw_world is free of drawing calls.
#pragma once

#include "game/math/math.hpp"
#include "game/storage/atomic_write.hpp"
#include "game/storage/world_folder.hpp"
#include "game/tiles/tiles.hpp"
#include "game/world/change_record.hpp"

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>

struct Player;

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
    // Keys of loaded chunks whose last write failed: their file lacks a
    // change, so they stay loaded until a write of them succeeds (or, for a
    // chunk with no file, until it equals what generation gives again).
    std::unordered_set<Vec2i, Vec2iHash> unsaved;
    // Keys of loaded chunks whose file could be neither read nor moved
    // aside: the chunk was generated in memory only, and its file is never
    // written over until it can be moved aside (tried at each write).
    std::unordered_set<Vec2i, Vec2iHash> unreadable;
    // Loaded chunks whose file holds exactly their image, 23568 bytes, with
    // the identity of that file: read whole from it, or written whole to it
    // by this game, unchanged since and with no failed write since. Such a
    // chunk is written again in place, with no sync (rewrite_file_in_place).
    // An entry whose key is not loaded means nothing; the next load of the
    // key replaces it.
    std::unordered_map<Vec2i, FileIdentity, Vec2iHash> file_holds = {};
    // Descriptor of the world's folder while this process holds its lock
    // (lock_world), otherwise -1.
    int lock_fd = -1;
    // The record that makes a player's change last with one sync, while
    // in use (open_change_record).
    ChangeRecord record = {};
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
// Records the outcome under (x, y) in world.unsaved, world.unreadable and
// world.file_holds, for the cache files the chunk under (x, y).
Chunk load_chunk(int64_t x, int64_t y, World& world);
// The rule load_chunk tells that by: whether the bytes of a file no longer
// than an image are such a remnant of the generated chunk of key.
bool is_cut_short_generation(std::span<const uint8_t> bytes, Vec2i key, int32_t seed);
// Writes the chunk cached under key to the file of key, even when its pos
// differs (a file that held another coordinate), so no other chunk's file
// is ever written over. A chunk in world.file_holds and not unsaved is
// written in place over the same bytes, with no sync; any other, or one
// whose file is no longer the one recorded, is replaced with the full
// protocol (temporary file, data sync, rename, directory sync), durable
// when this returns 0. A success takes the key out of world.unsaved; a
// failure leaves it as it was, since a chunk its file already holds loses
// nothing by a failed rewrite. Updates world.unreadable and file_holds.
FileError save_cached_chunk(World& world, Vec2i key);
// Writes a chunk that holds a player's change: into the change record and
// synced there, then its file replaced at once without a sync; or, with no
// record in use, with save_cached_chunk's full protocol. The change is on
// the disk when this returns, also when the file's write failed (told, and
// the chunk kept unsaved) but the record holds it.
FileError save_changed_chunk(World& world, Vec2i key);
// save_cached_chunk for several chunks, with one sync of the chunks folder
// after all their renames instead of one each.
void save_cached_chunks(World& world, std::span<const Vec2i> keys);

// --- world creation and the chunk cache ---

// The world "data/worlds/<name>": made when missing, its chunks folder
// too, with the leftovers of killed writes removed and those of an
// interrupted restore named (report_restore_leftovers).
World create_world(const std::string& name, int32_t seed);
Chunk& get_chunk(World& world, int64_t x, int64_t y);
Chunk& get_chunk_from_world_pos(World& world, Vector2 position);
Tile& get_world_tile(World& world, int64_t x, int64_t y);
FileError set_tile(World& world, const Tile& tile, int64_t x, int64_t y);
// Drops a chunk after writing it. A chunk whose write failed stays loaded
// (in world.unsaved) unless generation would give it again.
void unload_chunk(int64_t x, int64_t y, World& world);
// Writes every loaded chunk, also retrying those in world.unsaved. A world
// whose directory is gone is fatal: "World has invalid data_path" on
// standard error, exit with failure, nothing written.
void save_world(World& world);
// Writes again every loaded chunk whose last write failed (for shutdown, so
// that no change is left behind if the disk has room again). Gives the
// number of chunks whose changes are still not on disk and that the next
// start could not get back: a chunk that generation gives again, identical,
// is not counted.
size_t save_unsaved_chunks(World& world);

// --- the world's lock ---

// lock_world_folder for the world's folder, the lock held in world.lock_fd.
inline bool lock_world(World& world, bool tell_when_held = true)
{
    return lock_world_folder(world.data_path, world.lock_fd, tell_when_held);
}
inline void unlock_world(World& world) { unlock_world_folder(world.lock_fd); }

// --- chunk streaming ---

// Offsets of the eight chunks around the centre, in the order they load.
inline constexpr Vec2i NEIGHBOUR_OFFSETS[8] = {{1, 0}, {-1, 0},  {0, 1},  {0, -1},
                                               {1, 1}, {-1, -1}, {1, -1}, {-1, 1}};

// Loads the 3 x 3 chunks around the player and writes and drops the rest;
// chunks in world.unsaved are written again, and stay while that fails.
void player_update_chunks(const Player& player, World& world);

// --- drawing (links raylib) ---

// Draws every non-empty tile of every loaded chunk, placed by its map key.
void draw_world(const World& world);

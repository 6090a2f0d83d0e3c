// The world record and its chunk map, run as a write-through cache of the
// chunk files: loaded on first use, written after every change, dropped only
// once its content is safe.
#include "game/storage/folders.hpp"
#include "game/storage/printable_name.hpp"
#include "game/storage/world_folder.hpp"
#include "game/storage/world_names.hpp"
#include "game/world/saving.hpp"
#include "game/world/world.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

Vec2i chunk_of_tile(int64_t x, int64_t y) { return world_pos_to_chunk_pos(vec2i_to_vec2({x, y})); }

// A chunk generated in memory over a file we could not use, and unchanged
// since: writing it would only mean touching that file, and a later load
// gives the same chunk again.
bool holds_only_generation(const World& world, Vec2i key)
{
    return saving_of(world).unreadable.contains(key) && !saving_of(world).unsaved.contains(key);
}

// ENOTDIR: a folder on the way is no folder, so no file is there either.
bool file_is_absent(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR);
}

// Whether dropping the chunk loses nothing although its write failed: the
// next load would generate exactly this chunk again.
bool comes_back_from_generation(const World& world, Vec2i key, const Chunk& chunk)
{
    if (chunk.pos != key) return false;
    if (!saving_of(world).unreadable.contains(key) &&
        !file_is_absent(chunk_file_path(world, key.x, key.y)))
        return false; // the next load would read the older file instead
    const Chunk generated = generate_chunk(key.x, key.y, world.seed);
    for (int i = 0; i < CHUNK_SIZE; ++i)
        for (int j = 0; j < CHUNK_SIZE; ++j)
            if (!(chunk.tiles[i][j] == generated.tiles[i][j])) return false;
    return true;
}

} // namespace

World create_world(const std::string& name, int32_t seed)
{
    World world{};
    world.data_path = std::string("data/worlds") + "/" + name;
    world.seed = seed;
    // Before a missing world is made anew: a restore cut off between its
    // renames leaves the world's copies beside it instead.
    report_restore_leftovers(world.data_path);
    if (!is_directory(world.data_path)) {
        std::printf("Data dir: %s does not exist\n", printable_name(world.data_path).c_str());
        std::fflush(stdout);
        make_directory(world.data_path);
    }
    const std::string chunks = chunks_folder_path(world.data_path);
    make_directory(chunks);
    // A write killed midway leaves its temporary file; the chunk file itself
    // is whole, so the leftover holds nothing we need.
    remove_leftover_temp_files(chunks);
    return world;
}

Chunk& get_chunk(World& world, int64_t x, int64_t y)
{
    auto it = world.chunks.find({x, y});
    if (it == world.chunks.end()) {
        // Filed under the requested coordinate, whatever pos the file holds.
        it = world.chunks.emplace(Vec2i{x, y}, load_chunk(x, y, world)).first;
        note_saving_change(world);
    }
    return it->second;
}

Chunk& get_chunk_from_world_pos(World& world, Vector2 position)
{
    const Vec2i key = world_pos_to_chunk_pos(position);
    return get_chunk(world, key.x, key.y);
}

Tile& get_world_tile(World& world, int64_t x, int64_t y)
{
    const Vec2i key = chunk_of_tile(x, y);
    const Vec2i local = get_local_chunk_pos(x, y);
    return get_chunk_tile(get_chunk(world, key.x, key.y), local.x, local.y);
}

FileError set_tile(World& world, const Tile& tile, int64_t x, int64_t y)
{
    const Vec2i key = chunk_of_tile(x, y);
    const Vec2i local = get_local_chunk_pos(x, y);
    Chunk& chunk = get_chunk(world, key.x, key.y);
    // A tile set to what it already is changes nothing the file lacks: a
    // file that holds the chunk's very bytes is written again in place,
    // with no sync, as every action writes its chunk, but it costs no flush.
    const bool changed = !(get_chunk_tile(chunk, local.x, local.y) == tile);
    if (changed) note_saving_change(world);
    if (!changed && !saving_of(world).unsaved.contains(key) &&
        saving_of(world).file_holds.contains(key))
        return save_cached_chunk(world, key);
    if (changed) make_room_in_change_record(world);
    // Unsaved until its write gets through: on failure the change stays in
    // the loaded chunk, which is then held in memory and written again later.
    if (changed) saving_of(world).unsaved.insert(key);
    set_chunk_tile(chunk, tile, local.x, local.y);
    // A player's action: durable when this returns, never as a rewrite in
    // place.
    saving_of(world).file_holds.erase(key);
    if (!saving_of(world).unsaved.contains(key)) return save_cached_chunk(world, key);
    return save_changed_chunk(world, key);
}

void unload_chunk(int64_t x, int64_t y, World& world)
{
    const Vec2i key{x, y};
    const auto it = world.chunks.find(key);
    if (it == world.chunks.end()) return;
    // A change on its way to this chunk's file goes first.
    finish_change_in_flight(world);
    if (!holds_only_generation(world, key)) save_cached_chunk(world, key);
    if (saving_of(world).unsaved.contains(key) &&
        !comes_back_from_generation(world, key, it->second))
        return; // its changes are in memory only: keep it for the next try
    world.chunks.erase(it);
    note_saving_change(world);
    saving_of(world).unsaved.erase(key);
    saving_of(world).unreadable.erase(key);
    saving_of(world).file_holds.erase(key);
}

void save_world(World& world)
{
    finish_change_in_flight(world);
    if (!is_directory(world.data_path)) {
        std::fputs("World has invalid data_path\n", stderr);
        std::exit(EXIT_FAILURE);
    }
    // Saving changes only the key sets and records, not the map.
    std::vector<Vec2i> retried;
    for (const auto& [key, chunk] : world.chunks) {
        if (holds_only_generation(world, key)) continue;
        if (saving_of(world).unsaved.contains(key))
            retried.push_back(key);
        else
            save_cached_chunk(world, key);
    }
    save_cached_chunks(world, retried);
}

size_t save_unsaved_chunks(World& world)
{
    finish_change_in_flight(world);
    std::vector<Vec2i> retried;
    for (const auto& [key, chunk] : world.chunks)
        if (saving_of(world).unsaved.contains(key)) retried.push_back(key);
    save_cached_chunks(world, retried);
    return changes_held_in_memory(world);
}

size_t changes_held_in_memory(const World& world)
{
    size_t held = 0;
    // By the test that lets such a chunk be dropped: one that the next start
    // generates again, identical, has lost nothing.
    // Nor is one whose change the change record holds: the next start puts
    // it back.
    for (const Vec2i key : saving_of(world).unsaved) {
        const auto it = world.chunks.find(key);
        if (it != world.chunks.end() && !record_keeps_change(world, key) &&
            !comes_back_from_generation(world, key, it->second))
            ++held;
    }
    return held;
}

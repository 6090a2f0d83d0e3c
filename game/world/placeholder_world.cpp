// PLACEHOLDER: minimal world so the shell links; replaced by terrain.cpp,
// chunk_file.cpp, chunk_cache.cpp and streaming.cpp.
#include "game/world/world.hpp"

// Serves a world held in memory: tile lookups go through get_chunk, which generates a missing
// chunk full of nothing_tile and keeps it in world.chunks. Saving returns 0 without writing, so an
// edit made with set_tile lasts only until its chunk is unloaded; the next lookup generates it
// afresh.
float hash_noise(int64_t, int64_t, int32_t) { return 0.0f; }
Tile generate_tile(int64_t, int64_t, int32_t) { return nothing_tile; }
Chunk generate_chunk(int64_t x, int64_t y, int32_t seed)
{
    Chunk c{};
    c.pos = {x, y};
    // Chunk -1 starts at world tile -32, so i = 31 gives -1 * 32 + 31 = -1, right beside tile 0 of
    // chunk 0.
    for (int i = 0; i < CHUNK_SIZE; ++i)
        for (int j = 0; j < CHUNK_SIZE; ++j) c.tiles[i][j] = generate_tile(x * 32 + i, y * 32 + j, seed);
    return c;
}
std::string chunk_file_path(const World& world, int64_t x, int64_t y)
{
    return world.data_path + "/chunks/" + std::to_string(x) + "_" + std::to_string(y) + ".chunk";
}
FileError save_chunk(const Chunk&, const World&) { return 0; }
Chunk load_chunk(int64_t x, int64_t y, World& world) { return generate_chunk(x, y, world.seed); }
World create_world(const std::string& name, int32_t seed)
{
    World w{};
    w.data_path = "data/worlds/" + name;
    w.seed = seed;
    make_directory(w.data_path);
    make_directory(w.data_path + "/chunks");
    return w;
}
Chunk& get_chunk(World& world, int64_t x, int64_t y)
{
    auto it = world.chunks.find({x, y});
    // On a miss the iterator is end(), so it is replaced by the one emplace returns before being
    // dereferenced.
    if (it == world.chunks.end()) it = world.chunks.emplace(Vec2i{x, y}, load_chunk(x, y, world)).first;
    return it->second;
}
Chunk& get_chunk_from_world_pos(World& world, Vector2 p)
{
    Vec2i c = world_pos_to_chunk_pos(p);
    return get_chunk(world, c.x, c.y);
}
Tile& get_world_tile(World& world, int64_t x, int64_t y)
{
    Vec2i l = get_local_chunk_pos(x, y);
    return get_chunk_tile(get_chunk_from_world_pos(world, vec2i_to_vec2({x, y})), l.x, l.y);
}
FileError set_tile(World& world, const Tile& tile, int64_t x, int64_t y)
{
    get_world_tile(world, x, y) = tile;
    return 0;
}
// Erasing an absent key does nothing; references into an erased chunk dangle.
void unload_chunk(int64_t x, int64_t y, World& world) { world.chunks.erase({x, y}); }
void save_world(World&) {}
void player_update_chunks(const Player&, World&) {}

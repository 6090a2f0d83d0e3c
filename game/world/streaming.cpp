// Chunk streaming: after each step, the 3 x 3 chunks around the player are
// loaded and every other chunk is written and dropped.
#include "game/world/saving.hpp"
#include "game/world/world.hpp"

#include <vector>

namespace {

bool in_block(Vec2i centre, Vec2i key)
{
    if (key == centre) return true;
    for (const Vec2i offset : NEIGHBOUR_OFFSETS)
        if (key == Vec2i{centre.x + offset.x, centre.y + offset.y}) return true;
    return false;
}

// Whether every loaded chunk lies in the block around centre.
bool holds_only_block(const World& world, Vec2i centre)
{
    for (const auto& [key, chunk] : world.chunks)
        if (!in_block(centre, key)) return false;
    return true;
}

} // namespace

void stream_chunks_around(World& world, Vec2i tile)
{
    // The centre is the key the tile's chunk is filed under. A chunk read
    // from a file that names another coordinate keeps that pos, and a block
    // around it would drop the very chunk the player stands in.
    const Vec2i centre = world_pos_to_chunk_pos(vec2i_to_vec2(tile));
    // Chunks are written and dropped below: a change on its way goes first.
    finish_change_in_flight(world);

    // Chunks of the block whose last write failed are written again at every
    // pass; before the loads, so that a chunk loaded now is not tried twice.
    // One sync of the chunks folder serves all of them.
    if (!saving_of(world).unsaved.empty()) {
        std::vector<Vec2i> retried;
        if (saving_of(world).unsaved.contains(centre)) retried.push_back(centre);
        for (const Vec2i offset : NEIGHBOUR_OFFSETS) {
            const Vec2i key{centre.x + offset.x, centre.y + offset.y};
            if (saving_of(world).unsaved.contains(key)) retried.push_back(key);
        }
        save_cached_chunks(world, retried);
    }

    // After a step inside the player's chunk the map holds the block and
    // nothing else. Nine keys, each in the block, are then all of the block:
    // every request below would hit and nothing would go, and a look at the
    // nine keys costs less than nine lookups.
    if (world.chunks.size() == 9 && holds_only_block(world, centre)) return;

    get_chunk(world, centre.x, centre.y);
    for (const Vec2i offset : NEIGHBOUR_OFFSETS)
        get_chunk(world, centre.x + offset.x, centre.y + offset.y);

    // The nine chunks of the block are loaded and distinct: nothing else is.
    if (world.chunks.size() == 9) return;

    // Collected first, dropped after: the map must not change while walked.
    std::vector<Vec2i> leaving;
    for (const auto& [key, chunk] : world.chunks)
        if (!in_block(centre, key)) leaving.push_back(key);
    for (const Vec2i key : leaving)
        unload_chunk(key.x, key.y, world);
}

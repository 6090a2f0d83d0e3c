// A chunk to and from its 23568-byte file image, and whether an image is
// one the game itself writes for a chunk. Pure: no file is touched, and the
// image does not depend on how the machine lays out a chunk.
#include "game/world/chunk_encoding.hpp"

#include <climits>

namespace {

void put_i64(uint8_t* out, int64_t value) { put_le(out, value); }

int64_t get_i64(const uint8_t* in) { return get_le<int64_t>(in); }

// The first value of tile that no tile of the game has, as "type 7", or "".
std::string unknown_tile_value(const Tile& tile)
{
    if (static_cast<unsigned>(tile.type) > static_cast<unsigned>(TileType::WATER))
        return "type " + std::to_string(static_cast<unsigned>(tile.type));
    if (tile.interactable > 1) return "interactable " + std::to_string(tile.interactable);
    if (static_cast<unsigned>(tile.interaction) > static_cast<unsigned>(TileInteraction::TREE))
        return "interaction " + std::to_string(static_cast<unsigned>(tile.interaction));
    return "";
}

} // namespace

void encode_tile(const Tile& tile, uint8_t* out)
{
    put_i64(out, tile.atlas_pos.x);
    put_i64(out + 8, tile.atlas_pos.y);
    out[16] = tile.color.r;
    out[17] = tile.color.g;
    out[18] = tile.color.b;
    out[19] = tile.color.a;
    out[20] = static_cast<uint8_t>(tile.type);
    out[21] = tile.interactable;
    out[22] = static_cast<uint8_t>(tile.interaction);
}

void encode_chunk(const Chunk& chunk, ChunkImage& image)
{
    uint8_t* out = image.data();
    put_i64(out, chunk.pos.x);
    put_i64(out + 8, chunk.pos.y);
    out += CHUNK_POS_SIZE;
    for (int lx = 0; lx < CHUNK_SIZE; ++lx) {
        for (int ly = 0; ly < CHUNK_SIZE; ++ly) {
            encode_tile(chunk.tiles[lx][ly], out);
            out += TILE_RECORD_SIZE;
        }
    }
}

bool decode_chunk(std::span<const uint8_t> bytes, Chunk& out)
{
    if (bytes.size() < CHUNK_FILE_SIZE) return false;
    const uint8_t* in = bytes.data();
    out.pos = {get_i64(in), get_i64(in + 8)};
    in += CHUNK_POS_SIZE;
    for (int lx = 0; lx < CHUNK_SIZE; ++lx) {
        for (int ly = 0; ly < CHUNK_SIZE; ++ly) {
            Tile& tile = out.tiles[lx][ly];
            tile.atlas_pos = {get_i64(in), get_i64(in + 8)};
            tile.color = {in[16], in[17], in[18], in[19]};
            // Every byte is a valid value of these one-byte enumerations, so
            // a foreign file's values are kept exactly as stored.
            tile.type = static_cast<TileType>(in[20]);
            tile.interactable = in[21];
            tile.interaction = static_cast<TileInteraction>(in[22]);
            in += TILE_RECORD_SIZE;
        }
    }
    return true;
}

bool is_playable_chunk_key(Vec2i key)
{
    // The last tile of chunk k is 32 k + 31, which must be an int64_t; one
    // chunk to spare on either side.
    constexpr int64_t LIMIT = INT64_MAX / CHUNK_SIZE - 1;
    return key.x >= -LIMIT && key.x <= LIMIT && key.y >= -LIMIT && key.y <= LIMIT;
}

std::string chunk_image_problem(std::span<const uint8_t> image, Vec2i key)
{
    auto pair = [](Vec2i v) {
        std::string text = "(";
        text += std::to_string(v.x);
        return text + ", " + std::to_string(v.y) + ")";
    };
    if (!is_playable_chunk_key(key))
        return "is for chunk " + pair(key) + ", whose tiles have no coordinates";
    Chunk chunk;
    if (image.size() != CHUNK_FILE_SIZE || !decode_chunk(image, chunk))
        return "holds " + std::to_string(image.size()) + " bytes, not a chunk image";
    if (chunk.pos != key) return "holds chunk " + pair(chunk.pos) + ", not " + pair(key);
    for (int lx = 0; lx < CHUNK_SIZE; ++lx)
        for (int ly = 0; ly < CHUNK_SIZE; ++ly)
            if (const std::string value = unknown_tile_value(chunk.tiles[lx][ly]); !value.empty())
                return "holds a tile of " + value + " at local " + pair({lx, ly}) +
                       ", which the game never makes";
    return "";
}

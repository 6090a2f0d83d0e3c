// Chunk files: the path rule, the 23568-byte image, and saving and loading
// through a real folder.
#include "game/world/world.hpp"
#include "tests/world/chunk_image_text.hpp"
#include "tests/world/world_fixture.hpp"

#include <gtest/gtest.h>

#ifdef TARVEL_HAVE_ZLIB
#include <zlib.h>
#endif

#include <cstdint>
#include <string>

namespace {

// The fixture supplies the world member that the tests below pass to load_chunk and save_chunk.
class ChunkFiles : public InNewWorld {};

// Returns a view that owns nothing, so the string must outlive it. A temporary passed within one
// call expression is fine, because it lives until that full expression ends.
std::span<const uint8_t> bytes_of(const std::string& s)
{
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

TEST(ChunkPath, CoordinatesInDecimalWithMinusSign)
{
    World world;
    world.data_path = "data/worlds/test_world";
    world.seed = 5761;
    struct Case {
        int64_t x, y;
        const char* path;
    };
    // The last row uses both ends of int64_t. INT64_MIN has no positive counterpart in that type,
    // so code that negated a coordinate before printing its digits would overflow here.
    const Case cases[] = {
        {312, 312, "data/worlds/test_world/chunks/312_312.chunk"},
        {-1, 0, "data/worlds/test_world/chunks/-1_0.chunk"},
        {0, -20, "data/worlds/test_world/chunks/0_-20.chunk"},
        {INT64_MIN, INT64_MAX,
         "data/worlds/test_world/chunks/-9223372036854775808_9223372036854775807.chunk"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(chunk_file_path(world, c.x, c.y), c.path);
}

TEST(ChunkImageFormat, FieldsAreLittleEndianAtTheirOffsets)
{
    Chunk chunk{};
    // Each byte of the second coordinate is different, so any swap in byte order shows. The first
    // checks that the sign fills the upper bytes: -2 is FE followed by seven FF.
    chunk.pos = {-2, 0x0102030405060708};
    chunk.tiles[1][2] = Tile{{-1, 300}, {1, 2, 3, 4}, TileType::WATER, 1, TileInteraction::TREE};
    ChunkImage image;
    encode_chunk(chunk, image);
    const uint8_t pos[16] = {0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                             0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01};
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(image[i], pos[i]) << i;
    // local (1, 2) is record 32 * 1 + 2
    const size_t at = 16 + 23 * 34;
    // A record is 23 bytes: two 8-byte atlas numbers, four colour bytes, then type, interactable
    // and interaction at one byte each. 300 is 0x012C, stored as 2C 01.
    const uint8_t record[23] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x2C, 0x01, 0, 0,
                                0,    0,    0,    0,    1,    2,    3,    4,    3,    1,    1};
    for (int i = 0; i < 23; ++i)
        EXPECT_EQ(image[at + i], record[i]) << i;
    Chunk back{};
    ASSERT_TRUE(decode_chunk(image, back));
    EXPECT_EQ(image_text(back), image_text(chunk));
}

TEST(ChunkImageFormat, DecodeRefusesShortInputAndIgnoresBytesBeyond)
{
    const Chunk chunk = generate_chunk(3, -7, 5761);
    std::string text = image_text(chunk);
    Chunk out{};
    out.pos = {99, 99};
    // One byte short of a full image is already refused, and so is an empty span. Both calls must
    // leave the output chunk as it was, which the marker position 99, 99 reveals.
    EXPECT_FALSE(decode_chunk(bytes_of(text.substr(0, CHUNK_FILE_SIZE - 1)), out));
    EXPECT_FALSE(decode_chunk({}, out));
    EXPECT_EQ(out.pos, (Vec2i{99, 99})); // untouched
    text += "trailing bytes";
    ASSERT_TRUE(decode_chunk(bytes_of(text), out));
    EXPECT_EQ(image_text(out), image_text(chunk));
}

TEST(ChunkImageFormat, OutOfRangeValuesAreKeptAsStored)
{
    std::string text = image_text(generate_chunk(0, 0, 5761));
    // Record 5 is tiles[0][5] and starts at 16 + 115 = 131, so the three bytes changed below are
    // 151, 152 and 153 of the image.
    const size_t at = 16 + 23 * 5;
    text[at + 20] = static_cast<char>(200); // type
    text[at + 21] = 7;                      // interactable
    text[at + 22] = static_cast<char>(255); // interaction
    Chunk chunk{};
    ASSERT_TRUE(decode_chunk(bytes_of(text), chunk));
    EXPECT_EQ(static_cast<int>(chunk.tiles[0][5].type), 200);
    EXPECT_EQ(chunk.tiles[0][5].interactable, 7);
    EXPECT_EQ(static_cast<int>(chunk.tiles[0][5].interaction), 255);
    EXPECT_EQ(tile_type_name(chunk.tiles[0][5].type), "TileType(200)");
    // Encoding again gives the same bytes, so a load followed by a save does not clamp or reset
    // values outside the expected range.
    EXPECT_EQ(image_text(chunk), text);
}

TEST_F(ChunkFiles, FreshChunk312IsGeneratedAndWrittenWithKnownBytesAndCrc)
{
    const Chunk chunk = load_chunk(312, 312, world);
    EXPECT_EQ(chunk.pos, (Vec2i{312, 312}));
    const std::string file = read_file("data/worlds/test_world/chunks/312_312.chunk");
    ASSERT_EQ(file.size(), 23568u);
    // These 39 bytes are the position and the first tile record: 0x38 0x01 is 0x0138 = 312, and
    // the atlas pair is 5, 0. The checksum below extends the check to the whole file, so a change
    // in either the generator or the layout fails this test.
    const uint8_t start[16 + 23] = {
        0x38, 0x01, 0,    0,    0,    0,    0,   0, 0x38, 0x01, 0, 0, 0, 0, 0, 0, // pos
        0x05, 0,    0,    0,    0,    0,    0,   0, 0,    0,    0, 0, 0, 0, 0, 0, // atlas
        0x32, 0x78, 0x19, 0xFF, 0x02, 0x00, 0x00};                                // grass
    for (size_t i = 0; i < sizeof start; ++i)
        EXPECT_EQ(static_cast<uint8_t>(file[i]), start[i]) << "byte " << i;
#ifdef TARVEL_HAVE_ZLIB
    const uLong crc =
        crc32(0L, reinterpret_cast<const Bytef*>(file.data()), static_cast<uInt>(file.size()));
    EXPECT_EQ(crc, 0x14F9A743u);
#else
    // Without zlib the test fails rather than passing with its main check left out.
    ADD_FAILURE() << "built without zlib: the CRC-32 of the file is not checked";
#endif
}

TEST_F(ChunkFiles, NegativeChunkStartsWithSixteenFFBytes)
{
    load_chunk(-1, -1, world);
    const std::string file = read_file("data/worlds/test_world/chunks/-1_-1.chunk");
    ASSERT_EQ(file.size(), 23568u);
    // In two's complement -1 is eight FF bytes, and the position holds two such numbers.
    EXPECT_EQ(file.substr(0, 16), std::string(16, '\xFF'));
}

TEST_F(ChunkFiles, SavedChunkLoadsBackIdenticalPosIncluded)
{
    Chunk chunk = generate_chunk(-5, 9, 5761);
    // The edits make this chunk differ from a freshly generated one, so a load that generated
    // instead of reading the file would not match.
    set_chunk_tile(chunk, bricks_tile, 31, 0);
    set_chunk_tile(chunk, Tile{{-7, 1}, {9, 8, 7, 6}, TileType{9}, 2, TileInteraction{3}}, 4, 4);
    ASSERT_EQ(save_chunk(chunk, world), 0);
    const Chunk back = load_chunk(-5, 9, world);
    EXPECT_EQ(image_text(back), image_text(chunk));
}

TEST_F(ChunkFiles, ChangingOneTileChangesOnlyItsRecord)
{
    Chunk chunk = load_chunk(12, 12, world);
    const std::string path = "data/worlds/test_world/chunks/12_12.chunk";
    const std::string before = read_file(path);
    set_chunk_tile(chunk, tree_tile, 16, 16);
    ASSERT_EQ(save_chunk(chunk, world), 0);
    const std::string after = read_file(path);
    ASSERT_EQ(after.size(), before.size());
    // Tile (16, 16) is record 32 * 16 + 16 = 528, so its bytes are 12160 to 12182. Everything
    // outside that range must stay equal.
    const size_t record = 16 + 23 * (32 * 16 + 16);
    for (size_t i = 0; i < after.size(); ++i) {
        if (i >= record && i < record + 23) continue;
        ASSERT_EQ(after[i], before[i]) << "byte " << i;
    }
    // Guards the loop above: if the save had changed nothing at all, the loop would pass too.
    EXPECT_NE(after.substr(record, 23), before.substr(record, 23));
}

TEST_F(ChunkFiles, LongFileLoadsFromItsStartAndIsCutAtTheNextSave)
{
    const std::string path = "data/worlds/test_world/chunks/4_4.chunk";
    Chunk chunk = generate_chunk(4, 4, 5761);
    set_chunk_tile(chunk, bricks_tile, 0, 0);
    // The file is a full valid image plus 1000 bytes. Loading must use the image, bricks tile
    // included, and not reject the file for its length.
    write_file(path, image_text(chunk) + std::string(1000, 'x'));
    const Chunk back = load_chunk(4, 4, world);
    EXPECT_EQ(image_text(back), image_text(chunk));
    ASSERT_EQ(save_chunk(back, world), 0);
    // Comparing the whole file shows that the save also shortens it to 23568 bytes; overwriting
    // only the front would leave the old tail in place.
    EXPECT_EQ(read_file(path), image_text(chunk));
}

} // namespace

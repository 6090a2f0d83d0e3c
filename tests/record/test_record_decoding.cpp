// A record decoded from its bytes, as the world tool decodes one inside an
// archive, and read from its file, as a start reads it: one decoder, so the
// two never judge one record differently.
#include "game/record/record_reading.hpp"
#include "game/world/world.hpp"
#include "harness/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

constexpr int32_t SEED = 5761;

// Two images of one key made with different tiles come from chunks that differ only at tile (3,
// 4), which is enough for a test to tell an earlier image of a chunk from a later one.
std::vector<uint8_t> image_of(Vec2i key, const Tile& tile)
{
    Chunk chunk = generate_chunk(key.x, key.y, SEED);
    set_chunk_tile(chunk, tile, 3, 4);
    ChunkImage image;
    encode_chunk(chunk, image);
    return {image.begin(), image.end()};
}

// The header is written as given and never compared with the image here, so a case can pair one
// chunk's key with another chunk's image.
struct Slot {
    uint32_t index; // where in the record
    SlotHeader header;
    std::vector<uint8_t> image;
};

// A record of slot_count slots of epoch 1 holding the given slots; the
// other slots are zeros.
std::vector<uint8_t> record_of(uint32_t slot_count, const std::vector<Slot>& slots)
{
    std::vector<uint8_t> bytes(record_size(slot_count), 0);
    encode_record_header({slot_count, 1}, bytes);
    // Slot i starts at RECORD_HEADER_SIZE + i * RECORD_SLOT_SIZE. An index must stay below
    // slot_count, because subspan does not check its range, and of two slots with one index the
    // later would overwrite the earlier.
    for (const Slot& slot : slots)
        encode_slot(slot.header, slot.image,
                    std::span<uint8_t>(bytes).subspan(RECORD_HEADER_SIZE +
                                                          size_t{slot.index} * RECORD_SLOT_SIZE,
                                                      RECORD_SLOT_SIZE));
    return bytes;
}

// The three vectors run in parallel, one entry per key. expect_contents checks only the length of
// keys before it indexes them all, so a key lacking its sequences or base_crcs would be read past
// the end.
struct Expected {
    std::string damage;
    uint32_t valid_slots;
    std::vector<Vec2i> keys;                      // the chunks, in the order of their first slot
    std::vector<std::vector<uint64_t>> sequences; // each chunk's
    std::vector<size_t> base_crcs;                // how many each chunk has
};

struct DecodeCase {
    const char* name;
    std::vector<uint8_t> bytes;
    Expected expected;
};

// In the first case the record is of epoch 1, so slot 3, of epoch 0, does not count and 3 slots
// are valid. Chunk a is met first, in slot 0, hence the keys {a, b}; its sequences 3 and 1 come
// back sorted as {1, 3}. Both of its slots carry a base CRC and b's one valid slot carries none,
// hence the counts {2, 0}.
std::vector<DecodeCase> decode_cases()
{
    const Vec2i a{0, 0};
    const Vec2i b{-1, 2};
    const auto a1 = image_of(a, bricks_tile);
    const auto a2 = image_of(a, water_tile);
    const auto b1 = image_of(b, bricks_tile);
    // Slots in the file out of the order of their sequence numbers, one of
    // an earlier epoch among them.
    const std::vector<Slot> slots = {
        {0, {1, 3, a, true, 7}, a2},
        {1, {1, 2, b, false, 0}, b1},
        {2, {1, 1, a, true, 9}, a1},
        {3, {0, 4, b, true, 5}, b1},
    };
    // The header names chunk a, but the image is that of b at (-1, 2).
    std::vector<uint8_t> foreign = record_of(4, {{0, {1, 1, a, false, 0}, b1}});
    std::vector<uint8_t> longer = record_of(4, slots);
    longer.push_back(0);
    // The length is right for four slots, so only the content can give this record away.
    std::vector<uint8_t> garbage(record_size(4), 'x');
    return {
        {"slots of two chunks", record_of(4, slots), {"", 3, {a, b}, {{1, 3}, {2}}, {2, 0}}},
        {"no slot used", record_of(4, {}), {"", 0, {}, {}, {}}},
        {"a slot whose image is another chunk's",
         foreign,
         {"has a slot that holds chunk (-1, 2), not (0, 0)", 0, {}, {}, {}}},
        {"one byte longer than its header says",
         longer,
         {"is 102401 bytes long, not the 102400 of its header", 0, {}, {}, {}}},
        {"garbage", garbage, {"has no valid header", 0, {}, {}, {}}},
        {"only the start of a header",
         {'T', 'R', 'V', 'L'},
         {"has no valid header", 0, {}, {}, {}}},
    };
}

void expect_contents(const RecordContents& contents, const Expected& expected)
{
    EXPECT_TRUE(contents.present);
    EXPECT_FALSE(contents.unreadable);
    EXPECT_EQ(contents.damage, expected.damage);
    EXPECT_EQ(contents.valid_slots, expected.valid_slots);
    // Fatal, because the loop indexes expected by the position in contents. It ends only this
    // helper, and the calling test goes on.
    ASSERT_EQ(contents.chunks.size(), expected.keys.size());
    for (size_t i = 0; i < contents.chunks.size(); ++i) {
        const RecordedChunk& chunk = contents.chunks[i];
        EXPECT_EQ(chunk.key, expected.keys[i]);
        EXPECT_EQ(chunk.sequences, expected.sequences[i]);
        EXPECT_EQ(chunk.images.size(), chunk.sequences.size());
        EXPECT_EQ(chunk.base_crcs.size(), expected.base_crcs[i]);
    }
}

TEST(RecordDecoding, RecordsOfEveryKind_WhenDecodedFromBytesOrReadFromAFile_ThenJudgedAlike)
{
    TempDir dir = make_temp_dir();
    const std::string path = dir.path + "/changes.record";
    for (const DecodeCase& c : decode_cases()) {
        SCOPED_TRACE(c.name);
        const RecordContents decoded = decode_change_record(c.bytes);
        expect_contents(decoded, c.expected);
        write_file(path, std::string(c.bytes.begin(), c.bytes.end()));
        const RecordContents read = read_change_record(path);
        expect_contents(read, c.expected);
        // Expected holds neither the epoch nor the spare header flag, so these are only compared
        // between the two ways of reading.
        EXPECT_EQ(read.header.epoch, decoded.header.epoch);
        EXPECT_EQ(read.spare_header_copy, decoded.spare_header_copy);
        // Bounded by both sizes, since a failed size check in expect_contents does not stop this
        // test.
        for (size_t i = 0; i < read.chunks.size() && i < decoded.chunks.size(); ++i)
            EXPECT_EQ(read.chunks[i].images, decoded.chunks[i].images);
    }
    remove_temp_dir(dir);
}

TEST(RecordDecoding, ChunkWithSeveralSlots_WhenDecoded_ThenItsImagesComeInSequenceOrder)
{
    const Vec2i a{0, 0};
    const auto first = image_of(a, bricks_tile);
    const auto second = image_of(a, water_tile);
    // Sequence 2 lies in the first slot and sequence 1 in the second, so file order would give the
    // CRCs {11, 22}; the expected {22, 11} shows that they are sorted along with the images.
    const RecordContents contents = decode_change_record(
        record_of(2, {{0, {1, 2, a, true, 11}, second}, {1, {1, 1, a, true, 22}, first}}));
    ASSERT_EQ(contents.chunks.size(), 1u);
    EXPECT_EQ(contents.chunks[0].images, (std::vector<std::vector<uint8_t>>{first, second}));
    EXPECT_EQ(contents.chunks[0].base_crcs, (std::vector<uint32_t>{22, 11}));
}

} // namespace

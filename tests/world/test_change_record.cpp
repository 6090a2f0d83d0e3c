// The change record: its header copies and slots on buffers (whole, cut
// short, spoilt, of another epoch), how a chunk file stands to what the
// record holds of its chunk, and the record in play in a real folder: a
// change synced into a slot, put back at start into a file a power cut
// left without it, the record cleared, filled and checkpointed, set aside
// when damaged or at odds with a chunk file, kept while a chunk it covers
// lacks its change (after a failed slot write, or a failed checkpoint of a
// full record), the leftovers of a record's making removed only when their
// process is gone, no link in a chunk file's place followed, and a world
// whose record cannot be made saved fully synced.
#include "game/record/record_format.hpp"
#include "game/storage/folders.hpp"
#include "game/storage/little_endian.hpp"
#include "game/storage/world_names.hpp"
#include "game/world/saving.hpp"
#include "game/world/world.hpp"
#include "tests/world/file_events.hpp"
#include "tests/world/world_fixture.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// The hand-made chunk images and the worlds opened below both use this seed, so an image built by
// changed_chunk differs from the world's own generated chunk only in the tiles a test sets.
constexpr int32_t SEED = 5761;
const std::string WORLD = "data/worlds/test_world";
const std::string RECORD = WORLD + "/changes.record";

std::vector<uint8_t> image_of(const Chunk& chunk)
{
    ChunkImage image;
    encode_chunk(chunk, image);
    return {image.begin(), image.end()};
}

std::vector<uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

uint64_t record_bytes_of(uint32_t slots)
{
    return RECORD_HEADER_SIZE + uint64_t{slots} * RECORD_SLOT_SIZE;
}

std::string text_of(const std::vector<uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// Generates the chunk and sets one tile at (3, 4). Calls with the same key and different tiles
// therefore give images that differ at that one place, which lets a test tell the versions of a
// chunk apart.
Chunk changed_chunk(Vec2i key, const Tile& tile)
{
    Chunk chunk = generate_chunk(key.x, key.y, SEED);
    set_chunk_tile(chunk, tile, 3, 4);
    return chunk;
}

// Builds the header area with one or two copies, the second at RECORD_HEADER_COPY_OFFSET. With
// second null its place stays all zeros, which does not count as a valid copy, so the first copy
// stands alone.
std::vector<uint8_t> header_block(const RecordHeader& first, const RecordHeader* second)
{
    std::vector<uint8_t> block(RECORD_HEADER_SIZE, 0);
    encode_record_header(first, block);
    if (second)
        encode_record_header(*second, std::span<uint8_t>(block).subspan(RECORD_HEADER_COPY_OFFSET));
    return block;
}

// --- the header ---

TEST(RecordHeaderCopies, TheValidCopyOfTheHigherEpochCounts)
{
    // The values are the slot count, then the epoch. Both orders of the two copies are tried
    // below, so that the epoch decides which one counts and not its place in the block.
    const RecordHeader older{64, 7}, newer{64, 8};
    RecordHeader read;
    ASSERT_TRUE(decode_record_header(header_block(older, &newer), read));
    EXPECT_EQ(read.epoch, 8u);
    EXPECT_EQ(read.slot_count, 64u);
    ASSERT_TRUE(decode_record_header(header_block(newer, &older), read));
    EXPECT_EQ(read.epoch, 8u);

    // The newer copy cut short or spoilt: the older one counts.
    for (const size_t spoilt_byte : {size_t{0}, size_t{20}, RECORD_HEADER_COPY_SIZE - 1}) {
        SCOPED_TRACE(spoilt_byte);
        std::vector<uint8_t> block = header_block(older, &newer);
        // Flips a single bit in the second copy only. Its crc no longer holds, so the reader has
        // to fall back on epoch 7 in the first copy.
        block[RECORD_HEADER_COPY_OFFSET + spoilt_byte] ^= 0x40;
        ASSERT_TRUE(decode_record_header(block, read));
        EXPECT_EQ(read.epoch, 7u);
        // The next write goes over the spoilt copy, not the one in use.
        EXPECT_EQ(header_copy_to_write(block, 7), RECORD_HEADER_COPY_OFFSET);
    }
    // The copy to write is the one that does not hold the epoch in use. With epoch 8 in the second
    // place the answer is offset 0, and with the two swapped it is the second place, so a write
    // cut short never costs the header in use.
    EXPECT_EQ(header_copy_to_write(header_block(older, &newer), 8), 0u);
    EXPECT_EQ(header_copy_to_write(header_block(newer, &older), 8), RECORD_HEADER_COPY_OFFSET);
}

TEST(RecordHeaderCopies, NoValidCopyOrValuesOutOfBoundsAreNoHeader)
{
    RecordHeader read;
    EXPECT_FALSE(decode_record_header(std::vector<uint8_t>(RECORD_HEADER_SIZE, 0), read));
    EXPECT_FALSE(decode_record_header(std::vector<uint8_t>(RECORD_HEADER_SIZE - 1, 0), read));
    std::vector<uint8_t> both_spoilt = header_block({64, 1}, nullptr);
    both_spoilt[5] ^= 1;
    EXPECT_FALSE(decode_record_header(both_spoilt, read));

    // Copies whose crc holds but whose values the game cannot use.
    struct Field {
        const char* name;
        size_t at;
        uint32_t value;
    };
    const Field fields[] = {{"version", 8, 2},
                            {"slot count 0", 12, 0},
                            {"slot count above the limit", 12, MAX_RECORD_SLOTS + 1},
                            {"slot size", 16, 4096}};
    for (const Field& f : fields) {
        SCOPED_TRACE(f.name);
        std::vector<uint8_t> block = header_block({64, 1}, nullptr);
        put_u32(block.data() + f.at, f.value);
        put_u32(block.data() + 28, image_crc(std::span<const uint8_t>(block.data(), 28)));
        EXPECT_FALSE(decode_record_header(block, read));
    }
}

// --- slots ---

std::vector<uint8_t> slot_bytes(const SlotHeader& header, const std::vector<uint8_t>& image)
{
    std::vector<uint8_t> slot(RECORD_SLOT_SIZE);
    encode_slot(header, image, slot);
    return slot;
}

TEST(RecordSlots, WholeSlotReadsBackWithItsKeyBaseAndImage)
{
    const std::vector<uint8_t> image = image_of(changed_chunk({-3, 9}, bricks_tile));
    // In order: epoch 5, sequence 42, the chunk's key, whether there was an image before, and that
    // image's crc. The extreme coordinates show that all 64 bits and the sign of each survive the
    // trip.
    const SlotHeader written{5, 42, {INT64_MIN, INT64_MAX}, true, 0xdeadbeef};
    const std::vector<uint8_t> slot = slot_bytes(written, image);
    SlotHeader read;
    ASSERT_TRUE(decode_slot(slot, 5, read));
    EXPECT_EQ(read.sequence, 42u);
    EXPECT_EQ(read.key, (Vec2i{INT64_MIN, INT64_MAX}));
    EXPECT_TRUE(read.had_image);
    EXPECT_EQ(read.base_crc, 0xdeadbeefu);
    const auto back = slot_image(slot);
    EXPECT_EQ(std::vector<uint8_t>(back.begin(), back.end()), image);
    // Of another epoch, it does not count: cleared by the next epoch.
    EXPECT_FALSE(decode_slot(slot, 4, read));
    // A slot of an earlier epoch and one of a later epoch are both refused, so the match has to be
    // exact. This is what lets a checkpoint clear the slots by raising the epoch in the header,
    // with no need to wipe them.
    EXPECT_FALSE(decode_slot(slot, 6, read));
}

TEST(RecordSlots, SlotCutShortSpoiltOrGarbageIsNotValid)
{
    // The last tile a tree, so that the image ends in a byte that is not 0.
    Chunk chunk = changed_chunk({1, 2}, water_tile);
    set_chunk_tile(chunk, tree_tile, 31, 31);
    const std::vector<uint8_t> whole = slot_bytes({3, 7, {1, 2}, false, 0}, image_of(chunk));
    // What a power cut leaves of a slot written over an older one: the new
    // bytes up to the cut, the old ones after it, all of them different.
    Chunk other{};
    // Each tile gets values unlike those of generated ground, so that the older image differs from
    // the new one throughout and a mix of the two cannot pass for either.
    for (auto& column : other.tiles)
        for (Tile& t : column)
            t = {{-1, -1}, {1, 2, 3, 4}, TileType::SOLID, 0, TileInteraction::NONE};
    // Same epoch and key as the new slot, but sequence 2 instead of 7. The two slots are equal in
    // their first 16 bytes and differ from byte 16 on.
    const std::vector<uint8_t> older = slot_bytes({3, 2, {1, 2}, false, 0}, image_of(other));
    SlotHeader read;
    for (const size_t cut :
         {size_t{1}, size_t{16}, size_t{17}, size_t{30}, size_t{64}, size_t{4096}, size_t{12000},
          RECORD_SLOT_HEADER_SIZE + CHUNK_FILE_SIZE - 1}) {
        SCOPED_TRACE(cut);
        std::vector<uint8_t> torn = older;
        std::copy(whole.begin(), whole.begin() + static_cast<long>(cut), torn.begin());
        // Cut before the first byte that differs, it is the older slot still.
        const bool valid = decode_slot(torn, 3, read);
        // A cut at 16 has copied only bytes 0 to 15, equal in both slots, so the older slot is
        // still whole and reads as sequence 2. A cut at 17 brings in one new byte, and from there
        // on the mix must fail.
        EXPECT_EQ(valid, cut <= 16) << "taken for a slot of sequence " << read.sequence;
        if (valid) {
            EXPECT_EQ(read.sequence, 2u);
        }
        std::vector<uint8_t> zeroed = whole;
        // The other outcome of a cut: the slot's tail was never written and reads as zeros. With
        // the last cut only the image's final byte is lost, which shows just because that byte is
        // not 0.
        std::fill(zeroed.begin() + static_cast<long>(cut), zeroed.end(), 0);
        EXPECT_FALSE(decode_slot(zeroed, 3, read));
    }
    // One bit flipped anywhere the crc covers.
    for (const size_t at :
         {size_t{0}, size_t{9}, size_t{17}, size_t{25}, size_t{41}, size_t{45}, size_t{50},
          RECORD_SLOT_HEADER_SIZE + 100, RECORD_SLOT_HEADER_SIZE + CHUNK_FILE_SIZE - 1}) {
        SCOPED_TRACE(at);
        std::vector<uint8_t> spoilt = whole;
        spoilt[at] ^= 0x10;
        EXPECT_FALSE(decode_slot(spoilt, 3, read));
    }
    // Asked for with epoch 0, the number that blank bytes would give, so that a match of the epoch
    // alone cannot make an empty slot valid.
    EXPECT_FALSE(decode_slot(std::vector<uint8_t>(RECORD_SLOT_SIZE, 0), 0, read));
    std::vector<uint8_t> garbage(RECORD_SLOT_SIZE);
    // A fixed start value gives the same garbage on each run, so a failure here can be repeated.
    uint32_t x = 12345;
    for (uint8_t& b : garbage)
        b = static_cast<uint8_t>((x = x * 1103515245u + 12345u) >> 16);
    EXPECT_FALSE(decode_slot(garbage, 3, read));
    // The slot is valid but only its first 100 bytes are handed over: the size has to be checked
    // before the fields and the image are read.
    EXPECT_FALSE(decode_slot(std::span<const uint8_t>(whole).first(100), 3, read));
}

// --- a chunk file against the record ---

TEST(RecordVerdicts, FileIsJudgedByTheImagesTheRecordKnows)
{
    const Vec2i key{4, -4};
    const std::vector<uint8_t> generated = image_of(generate_chunk(key.x, key.y, SEED));
    const std::vector<uint8_t> first = image_of(changed_chunk(key, bricks_tile));
    const std::vector<uint8_t> latest = image_of(changed_chunk(key, water_tile));
    const std::vector<uint8_t> before = image_of(changed_chunk(key, tree_tile)); // the base
    const std::vector<uint8_t> foreign = image_of(changed_chunk(key, nothing_tile));
    // The record holds the images after the first and the latest change in full, but the image
    // before them only as a crc. That file can thus be recognised when whole, yet not when cut
    // short.
    const RecordedChunk chunk{key, {1, 2}, {first, latest}, {image_crc(before)}};
    // Gives the two shapes of an unfinished write: the file ends at size, or it keeps its length
    // and reads as zeros from there on. The bytes are taken by value, so the images above stay
    // whole for the other cases.
    auto cut = [](std::vector<uint8_t> bytes, size_t size, bool zeros) {
        if (zeros)
            std::fill(bytes.begin() + static_cast<long>(size), bytes.end(), 0);
        else
            bytes.resize(size);
        return bytes;
    };
    std::vector<uint8_t> longer = latest;
    longer.push_back(1);
    struct Case {
        const char* name;
        bool missing;
        std::vector<uint8_t> file;
        RecordVerdict verdict;
    };
    // LACKS means the file is explained by the record or by generation, whole or cut short, and
    // may be replaced. CONFLICT means its bytes came from somewhere else. The base cut at 23000 is
    // a conflict because only its crc is known, and a crc cannot vouch for a part.
    const Case cases[] = {
        {"no file", true, {}, RecordVerdict::LACKS},
        {"the latest image", false, latest, RecordVerdict::HOLDS_LATEST},
        {"an earlier image", false, first, RecordVerdict::LACKS},
        {"the image before the first change", false, before, RecordVerdict::LACKS},
        {"empty", false, {}, RecordVerdict::LACKS},
        {"the latest cut short", false, cut(latest, 5000, false), RecordVerdict::LACKS},
        {"the latest ending in zeros", false, cut(latest, 8192, true), RecordVerdict::LACKS},
        {"an earlier one ending in zeros", false, cut(first, 100, true), RecordVerdict::LACKS},
        {"generation cut short", false, cut(generated, 4096, false), RecordVerdict::LACKS},
        {"an image the record never saw", false, foreign, RecordVerdict::CONFLICT},
        {"the image before, cut short", false, cut(before, 23000, true), RecordVerdict::CONFLICT},
        {"longer than an image", false, longer, RecordVerdict::CONFLICT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(judge_chunk_file(chunk, c.missing, c.file, generated), c.verdict);
    }
}

// --- the record in play ---

class ChangeRecordInPlay : public InGameFolder {
  protected:
    // The world opened as the game opens it at start, with a record of
    // slots for a world that needs one; the start-up's standard error into
    // said.
    World start_world(uint32_t slots = RECORD_SLOTS)
    {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        World world = create_world("test_world", SEED);
        open_change_record(world, slots);
        said = testing::internal::GetCapturedStderr();
        testing::internal::GetCapturedStdout();
        return world;
    }

    void end_world(World& world)
    {
        close_change_record(world);
        EXPECT_EQ(saving_of(world).record.fd, -1);
    }

    std::string chunk_path(Vec2i key)
    {
        return WORLD + "/chunks/" + std::to_string(key.x) + "_" + std::to_string(key.y) + ".chunk";
    }

    // The world's folder with its chunks folder, and a record laid out as
    // the game lays one out: header in its first copy, the slots given
    // from slot 0, zeros elsewhere.
    void write_record(const RecordHeader& header, const std::vector<std::vector<uint8_t>>& slots)
    {
        make_directory(WORLD);
        make_directory(WORLD + "/chunks");
        std::string bytes(RECORD_HEADER_SIZE + uint64_t{header.slot_count} * RECORD_SLOT_SIZE,
                          '\0');
        const std::vector<uint8_t> block = header_block(header, nullptr);
        std::copy(block.begin(), block.end(), bytes.begin());
        for (size_t i = 0; i < slots.size(); ++i)
            std::copy(slots[i].begin(), slots[i].end(),
                      bytes.begin() + static_cast<long>(RECORD_HEADER_SIZE + i * RECORD_SLOT_SIZE));
        write_file(RECORD, bytes);
    }

    // A slot of epoch 1 that changes the chunk file of key from base (its
    // bytes) to image.
    static std::vector<uint8_t> change_slot(Vec2i key, const std::string& base,
                                            const std::vector<uint8_t>& image)
    {
        return slot_bytes({1, 1, key, true, image_crc(bytes_of(base))}, image);
    }

    // Holds the messages of the latest start_world call only: each start replaces it, and what the
    // game prints afterwards is not in it.
    std::string said;
};

TEST_F(ChangeRecordInPlay, ChangeIsSyncedIntoASlotAndItsFileReplacedAtOnce)
{
    World world = start_world();
    EXPECT_EQ(said, "");
    ASSERT_GE(saving_of(world).record.fd, 0);
    EXPECT_EQ(read_file(RECORD).size(), RECORD_HEADER_SIZE + RECORD_SLOTS * RECORD_SLOT_SIZE);
    ASSERT_EQ(set_tile(world, bricks_tile, 3, 4), 0);
    EXPECT_TRUE(saving_of(world).unsaved.empty());
    const RecordContents contents = read_change_record(RECORD);
    EXPECT_EQ(contents.damage, "");
    ASSERT_EQ(contents.chunks.size(), 1u);
    EXPECT_EQ(contents.chunks[0].key, (Vec2i{0, 0}));
    const std::vector<uint8_t> in_memory = image_of(world.chunks.at({0, 0}));
    EXPECT_EQ(contents.chunks[0].images.back(), in_memory);
    EXPECT_EQ(bytes_of(read_file(chunk_path({0, 0}))), in_memory);
    // The same tile again is written as every action writes its chunk, but
    // over the same bytes in place: no slot, no replace, so no flush.
    DirectoryWatch chunks = watch_directory(WORLD + "/chunks");
    ASSERT_EQ(set_tile(world, bricks_tile, 3, 4), 0);
    const std::vector<FileEvent> again = take_events(chunks);
    stop_watching(chunks);
    EXPECT_EQ(rewritten_in_place(again), std::vector<std::string>{"0_0.chunk"});
    EXPECT_EQ(names_of(again, IN_MOVED_TO), std::vector<std::string>{});
    EXPECT_EQ(read_change_record(RECORD).valid_slots, 1u);
    EXPECT_EQ(bytes_of(read_file(chunk_path({0, 0}))), in_memory);
    // At exit the checkpoint clears it.
    end_world(world);
    EXPECT_EQ(read_change_record(RECORD).valid_slots, 0u);
}

TEST_F(ChangeRecordInPlay, StartPutsTheLatestChangeBackIntoAFileAPowerCutLeftWithoutIt)
{
    // What a power cut may leave of the unsynced replace of the file.
    struct Leftover {
        const char* name;
        bool remove;
        bool keep_older; // the image before the changes; else the latest cut short
    };
    const Leftover leftovers[] = {{"no file", true, false},
                                  {"the older image", false, true},
                                  {"the latest cut short", false, false}};
    for (const Leftover& leftover : leftovers) {
        SCOPED_TRACE(leftover.name);
        std::filesystem::remove_all(WORLD);
        World world = start_world();
        get_chunk(world, 0, 0);
        const std::string older = read_file(chunk_path({0, 0}));
        ASSERT_EQ(set_tile(world, bricks_tile, 3, 4), 0);
        ASSERT_EQ(set_tile(world, water_tile, 5, 6), 0); // the latest: both changes
        const std::vector<uint8_t> latest = image_of(world.chunks.at({0, 0}));
        close(saving_of(world).record.fd); // the power cut: no checkpoint
        if (leftover.remove)
            unlink(chunk_path({0, 0}).c_str());
        else
            write_file(chunk_path({0, 0}),
                       leftover.keep_older ? older : text_of(latest).substr(0, 9000));

        World again = start_world();
        EXPECT_EQ(said, "chunk file " + chunk_path({0, 0}) +
                            " lacked its last change: put back from " + RECORD + "\n");
        EXPECT_EQ(bytes_of(read_file(chunk_path({0, 0}))), latest);
        EXPECT_EQ(image_of(get_chunk(again, 0, 0)), latest);
        EXPECT_EQ(read_change_record(RECORD).valid_slots, 0u) << "the record is cleared";
        end_world(again);
    }
}

TEST_F(ChangeRecordInPlay, FullRecordIsCheckpointedAndItsSlotsUsedAgain)
{
    World world = start_world(2);
    EXPECT_EQ(read_file(RECORD).size(), RECORD_HEADER_SIZE + 2 * RECORD_SLOT_SIZE);
    ASSERT_EQ(set_tile(world, bricks_tile, 1, 1), 0);
    ASSERT_EQ(set_tile(world, bricks_tile, 40, 1), 0); // chunk (1, 0)
    EXPECT_EQ(read_change_record(RECORD).valid_slots, 2u);
    const uint64_t epoch = saving_of(world).record.epoch;
    DirectoryWatch chunks = watch_directory(WORLD + "/chunks");
    ASSERT_GE(chunks.fd, 0);
    ASSERT_EQ(set_tile(world, water_tile, 2, 2), 0); // full: checkpoint, then slot 0 again
    EXPECT_EQ(saving_of(world).record.epoch, epoch + 1);
    // The checkpoint makes the files last as they are: the chunk that
    // changes is written once, after its slot, not first saved again in
    // full with the change its slot is about to hold.
    int writes = 0;
    for (const FileEvent& event : take_events(chunks))
        if ((event.mask & (IN_MOVED_TO | IN_MODIFY)) && event.name == "0_0.chunk") ++writes;
    EXPECT_EQ(writes, 1);
    close(chunks.fd);
    const RecordContents contents = read_change_record(RECORD);
    ASSERT_EQ(contents.chunks.size(), 1u);
    EXPECT_EQ(contents.chunks[0].key, (Vec2i{0, 0}));
    EXPECT_EQ(contents.chunks[0].images.back(), image_of(world.chunks.at({0, 0})));
    EXPECT_EQ(said, "");
    end_world(world);
}

TEST_F(ChangeRecordInPlay, RecordThreeQuartersFullIsCheckpointedInAFrameWithoutAChange)
{
    World world = start_world(8);
    const uint64_t epoch = saving_of(world).record.epoch;
    for (int64_t x = 0; x < 5; ++x)
        ASSERT_EQ(set_tile(world, bricks_tile, x, 1), 0);
    checkpoint_change_record_while_idle(world); // 5 of 8: not yet
    EXPECT_EQ(saving_of(world).record.epoch, epoch);
    EXPECT_EQ(read_change_record(RECORD).valid_slots, 5u);

    ASSERT_EQ(set_tile(world, bricks_tile, 5, 1), 0);
    checkpoint_change_record_while_idle(world); // 6 of 8
    EXPECT_EQ(saving_of(world).record.epoch, epoch + 1);
    EXPECT_EQ(saving_of(world).record.used, 0u);
    EXPECT_EQ(read_change_record(RECORD).valid_slots, 0u);
    EXPECT_EQ(said, "");
    end_world(world);
}

TEST_F(ChangeRecordInPlay, IdleFrameTriesNoCheckpointWhileACoveredChunkIsUnsaved)
{
    World world = start_world(4);
    for (int64_t x = 0; x < 3; ++x)
        ASSERT_EQ(set_tile(world, bricks_tile, x, 1), 0);
    const uint64_t epoch = saving_of(world).record.epoch;
    // As after a failed write of its file: the record still holds its change.
    saving_of(world).unsaved.insert({0, 0});
    DirectoryWatch chunks = watch_directory(WORLD + "/chunks");
    ASSERT_GE(chunks.fd, 0);
    checkpoint_change_record_while_idle(world);
    EXPECT_EQ(saving_of(world).record.epoch, epoch);
    EXPECT_EQ(read_change_record(RECORD).valid_slots, 3u);
    EXPECT_TRUE(take_events(chunks).empty()) << "an idle frame wrote a chunk file";
    close(chunks.fd);
    saving_of(world).unsaved.clear();
    end_world(world);
}

TEST_F(ChangeRecordInPlay, WorldWithoutARecordGetsOneAndKeepsItsChunks)
{
    make_directory(WORLD);
    make_directory(WORLD + "/chunks");
    const Chunk saved = changed_chunk({2, 2}, water_tile);
    write_file(chunk_path({2, 2}), text_of(image_of(saved)));
    World world = start_world();
    EXPECT_EQ(said, "");
    EXPECT_TRUE(file_exists(RECORD));
    EXPECT_EQ(image_of(get_chunk(world, 2, 2)), image_of(saved));
    end_world(world);
}

TEST_F(ChangeRecordInPlay, DamagedRecordIsSetAsideToldAndNeverTrusted)
{
    struct Damage {
        const char* name;
        std::string bytes; // empty: a symbolic link
        const char* reason;
    };
    std::string wrong_size(RECORD_HEADER_SIZE + RECORD_SLOT_SIZE, '\0');
    {
        std::vector<uint8_t> block = header_block({4, 1}, nullptr);
        std::copy(block.begin(), block.end(), wrong_size.begin());
    }
    const Damage damages[] = {
        {"garbage", std::string(RECORD_HEADER_SIZE + 3 * RECORD_SLOT_SIZE, 'x'),
         "has no valid header"},
        {"cut short", "TRVLCREC", "has no valid header"},
        {"shorter than its header says", wrong_size,
         "is 28672 bytes long, not the 102400 of its header"},
        {"a symbolic link", "", "is a symbolic link, never followed"},
        {"a hard link of a file elsewhere", "link", "has other hard links, so it is never written"},
    };
    for (const Damage& damage : damages) {
        SCOPED_TRACE(damage.name);
        std::filesystem::remove_all(WORLD);
        make_directory(WORLD);
        make_directory(WORLD + "/chunks");
        const Chunk saved = changed_chunk({0, 0}, water_tile);
        write_file(chunk_path({0, 0}), text_of(image_of(saved)));
        const std::string elsewhere = dir.path + "/elsewhere";
        if (damage.bytes.empty()) {
            ASSERT_EQ(symlink("/etc/passwd", RECORD.c_str()), 0);
        } else if (damage.bytes == "link") {
            ASSERT_EQ(create_change_record(elsewhere, 4), 0); // a record in all but its place
            ASSERT_EQ(link(elsewhere.c_str(), RECORD.c_str()), 0);
        } else {
            write_file(RECORD, damage.bytes);
        }
        const std::string elsewhere_before = read_file(elsewhere);
        World world = start_world();
        EXPECT_EQ(said, "change record " + RECORD + " " + damage.reason +
                            ", so none of it is trusted: moved aside to " + RECORD +
                            ".bad-1, a new one is made\n");
        if (!damage.bytes.empty() && damage.bytes != "link") {
            EXPECT_EQ(read_file(RECORD + ".bad-1"), damage.bytes);
        }
        EXPECT_EQ(read_change_record(RECORD).damage, "");
        EXPECT_GE(saving_of(world).record.fd, 0);
        EXPECT_EQ(image_of(get_chunk(world, 0, 0)), image_of(saved));
        ASSERT_EQ(set_tile(world, bricks_tile, 3, 4), 0); // into the new record
        EXPECT_EQ(read_file(elsewhere), elsewhere_before) << "a file outside the world changed";
        std::filesystem::remove(elsewhere);
        end_world(world);
    }
}

TEST_F(ChangeRecordInPlay, FileTheRecordNeverSawIsKeptAndTheRecordSetAside)
{
    World world = start_world();
    ASSERT_EQ(set_tile(world, bricks_tile, 3, 4), 0);
    close(saving_of(world).record.fd);
    // Written meanwhile by something else: a newer file than the record.
    const std::string other = text_of(image_of(changed_chunk({0, 0}, nothing_tile)));
    write_file(chunk_path({0, 0}), other);
    const std::string record_before = read_file(RECORD);

    World again = start_world();
    EXPECT_EQ(said, "chunk file " + chunk_path({0, 0}) + " is not what the change record " +
                        RECORD + " wrote there: the file is kept as it is\nchange record " +
                        RECORD + " disagrees with a chunk file: moved aside to " + RECORD +
                        ".bad-1, a new one is made\n");
    EXPECT_EQ(read_file(chunk_path({0, 0})), other);
    EXPECT_EQ(read_file(RECORD + ".bad-1"), record_before);
    EXPECT_EQ(read_change_record(RECORD).valid_slots, 0u);
    end_world(again);
}

TEST_F(ChangeRecordInPlay, SlotOfAChunkAtTheWorldsEdgeWritesOnlyThatChunkFile)
{
    constexpr int64_t EDGE = INT64_MAX / CHUNK_SIZE - 1; // the last chunk a player may reach
    const Vec2i key{EDGE, -EDGE};
    const std::vector<uint8_t> image = image_of(changed_chunk(key, bricks_tile));
    write_record({2, 1}, {slot_bytes({1, 1, key, false, 0}, image)});

    World world = start_world();
    EXPECT_EQ(names_in(WORLD + "/chunks"),
              std::vector<std::string>{"288230376151711742_-288230376151711742.chunk"});
    EXPECT_EQ(names_in(WORLD), (std::vector<std::string>{"changes.record", "chunks"}));
    EXPECT_EQ(bytes_of(read_file(chunk_path(key))), image);
    end_world(world);
}

TEST_F(ChangeRecordInPlay, SlotThatIsNoChunkOfItsKeyIsNeverWrittenAndTheRecordSetAside)
{
    // The chunks folder a link to a folder outside the world, as a world
    // may have it: a crafted slot would put its author's bytes there.
    const Vec2i key{2, 3};
    const Chunk chunk = changed_chunk(key, water_tile);
    std::vector<uint8_t> text(CHUNK_FILE_SIZE);
    for (size_t i = 0; i < text.size(); ++i)
        text[i] = static_cast<uint8_t>("plain text of someone else's choosing\n"[i % 38]);
    std::vector<uint8_t> text_with_key = text;
    std::copy_n(image_of(chunk).begin(), 16, text_with_key.begin());
    auto with_byte = [&](size_t at, uint8_t value) {
        std::vector<uint8_t> image = image_of(chunk);
        image[at] = value;
        return image;
    };
    const size_t last_tile = 16 + 23 * (CHUNK_SIZE * CHUNK_SIZE - 1);
    constexpr int64_t BEYOND = INT64_MAX / CHUNK_SIZE;
    Chunk far = generate_chunk(0, 0, SEED);
    far.pos = {BEYOND, 0};
    struct Crafted {
        const char* name;
        Vec2i key;
        std::vector<uint8_t> image;
        std::string problem;
    };
    const Crafted cases[] = {
        {"plain text", key, text,
         "holds chunk (7310503753715641456, 8030798184854877304), not (2, 3)"},
        {"plain text after the key", key, text_with_key,
         "holds a tile of type 103 at local (0, 0), which the game never makes"},
        {"another chunk's image", {2, 4}, image_of(chunk), "holds chunk (2, 3), not (2, 4)"},
        {"a type the game does not know", key, with_byte(last_tile + 20, 4),
         "holds a tile of type 4 at local (31, 31), which the game never makes"},
        {"an interactable flag above 1", key, with_byte(16 + 20 + 1, 2),
         "holds a tile of interactable 2 at local (0, 0), which the game never makes"},
        {"an interaction the game does not know", key, with_byte(16 + 23 * 33 + 22, 9),
         "holds a tile of interaction 9 at local (1, 1), which the game never makes"},
        {"a chunk whose tiles have no coordinates",
         {BEYOND, 0},
         image_of(far),
         "is for chunk (288230376151711743, 0), whose tiles have no coordinates"},
    };
    for (const Crafted& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all("data/worlds");
        std::filesystem::remove_all(dir.path + "/outside");
        std::filesystem::create_directories(dir.path + "/outside");
        std::filesystem::create_directories(WORLD);
        ASSERT_EQ(symlink((dir.path + "/outside").c_str(), (WORLD + "/chunks").c_str()), 0);
        // A valid slot first: none of a record with a crafted one is trusted.
        write_record({4, 1}, {slot_bytes({1, 1, {5, 5}, false, 0},
                                         image_of(changed_chunk({5, 5}, bricks_tile))),
                              slot_bytes({1, 2, c.key, false, 0}, c.image)});
        const std::string record_before = read_file(RECORD);

        World world = start_world();
        EXPECT_EQ(said, "change record " + RECORD + " has a slot that " + c.problem +
                            ", so none of it is trusted: moved aside to " + RECORD +
                            ".bad-1, a new one is made\n");
        EXPECT_EQ(names_in(dir.path + "/outside"), std::vector<std::string>{})
            << "a file was written outside the world";
        EXPECT_EQ(read_file(RECORD + ".bad-1"), record_before);
        EXPECT_GE(saving_of(world).record.fd, 0);
        end_world(world);
    }
}

TEST_F(ChangeRecordInPlay, RecordOfAForeignChunkIsNeverWrittenItsChangeIsSavedFullySynced)
{
    // A chunk file that holds another coordinate is kept as stored: its
    // changes go past the record, which a start could not trust with them.
    make_directory(WORLD);
    make_directory(WORLD + "/chunks");
    write_file(chunk_path({0, 0}), text_of(image_of(changed_chunk({7, 7}, water_tile))));
    World world = start_world();
    get_chunk(world, 0, 0);
    ASSERT_EQ(set_tile(world, bricks_tile, 3, 4), 0);
    EXPECT_EQ(read_change_record(RECORD).valid_slots, 0u);
    close(saving_of(world).record.fd); // a power cut now: the file lasts without the record
    EXPECT_EQ(bytes_of(read_file(chunk_path({0, 0}))), image_of(world.chunks.at({0, 0})));
    World again = start_world();
    EXPECT_EQ(said.find("change record"), std::string::npos) << said;
    end_world(again);
}

TEST_F(ChangeRecordInPlay, RecordWhoseEpochCannotAdvanceIsReplayedThenSetAside)
{
    // Epoch 2^64 - 1: its next, 0, would never win over it, and every slot
    // written after it would be lost to the next start.
    const Vec2i key{0, 0};
    make_directory(WORLD);
    make_directory(WORLD + "/chunks");
    const std::string generated = text_of(image_of(generate_chunk(0, 0, SEED)));
    write_file(chunk_path(key), generated);
    const std::vector<uint8_t> bricked = image_of(changed_chunk(key, bricks_tile));
    write_record({4, UINT64_MAX},
                 {slot_bytes({UINT64_MAX, 1, key, true, image_crc(bytes_of(generated))}, bricked)});

    World world = start_world();
    EXPECT_EQ(said, "chunk file " + chunk_path(key) + " lacked its last change: put back from " +
                        RECORD + "\nchange record " + RECORD +
                        " has an epoch that cannot be advanced: moved aside to " + RECORD +
                        ".bad-1, a new one is made\n");
    EXPECT_EQ(bytes_of(read_file(chunk_path(key))), bricked);
    ASSERT_EQ(set_tile(world, water_tile, 5, 5), 0);
    close(saving_of(world).record.fd); // a power cut: the next start must find the change
    const RecordContents contents = read_change_record(RECORD);
    EXPECT_EQ(contents.damage, "");
    ASSERT_EQ(contents.valid_slots, 1u) << "the change of this run is not in the record";
    EXPECT_EQ(contents.chunks[0].images.back(), image_of(world.chunks.at(key)));
}

TEST_F(ChangeRecordInPlay, DeviceOrFifoAsTheRecordOrAsAChunkFileItNamesIsNeverOpened)
{
    // Opening a device may have effects of its own, and a FIFO may hang:
    // only the look at its type is allowed, never an open.
    struct Node {
        const char* name;
        mode_t mode;
        dev_t device;
    };
    const Node nodes[] = {{"a FIFO", S_IFIFO | 0644, 0},
                          {"a character device", S_IFCHR | 0644, makedev(1, 3)}};
    const Vec2i key{1, 1};
    for (const Node& node : nodes) {
        for (const bool as_record : {true, false}) {
            SCOPED_TRACE(std::string(node.name) + (as_record ? " as the record" : " as a chunk"));
            std::filesystem::remove_all(WORLD);
            make_directory(WORLD);
            make_directory(WORLD + "/chunks");
            const std::string path = as_record ? RECORD : chunk_path(key);
            if (!as_record)
                write_record({4, 1}, {slot_bytes({1, 1, key, false, 0},
                                                 image_of(changed_chunk(key, bricks_tile)))});
            if (mknod(path.c_str(), node.mode, node.device) != 0) {
                ASSERT_EQ(errno, EPERM) << path;
                std::printf("(no right to make %s here: not tried)\n", node.name);
                continue;
            }
            DirectoryWatch world_folder = watch_directory(WORLD);
            DirectoryWatch chunks = watch_directory(WORLD + "/chunks");
            World world = start_world();
            get_chunk(world, key.x, key.y);
            const std::string name = as_record ? CHANGE_RECORD_NAME : "1_1.chunk";
            // Until it is moved aside: a new record then takes its name.
            int opened = 0;
            for (const FileEvent& event : take_events(as_record ? world_folder : chunks)) {
                if (event.name != name) continue;
                if (event.mask & IN_MOVED_FROM) break;
                if (event.mask & IN_OPEN) ++opened;
            }
            EXPECT_EQ(opened, 0) << name << " was opened";
            EXPECT_NE(said.find(as_record ? "is not a regular file, so none of it is trusted"
                                          : "is not what the change record"),
                      std::string::npos)
                << said;
            stop_watching(world_folder);
            stop_watching(chunks);
            end_world(world);
        }
    }
}

// The world's folder and everything in it handed to the user nobody, a
// player whom the permission bits hold back; null when there is none.
const passwd* hand_world_to_nobody(const TempDir& dir)
{
    const passwd* nobody = getpwnam("nobody");
    if (!nobody) return nullptr;
    chmod(dir.path.c_str(), 0755);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(WORLD))
        lchown(entry.path().c_str(), nobody->pw_uid, nobody->pw_gid);
    lchown(WORLD.c_str(), nobody->pw_uid, nobody->pw_gid);
    return nobody;
}

// A child process that runs as user: 0 in the child, its pid in the parent.
pid_t fork_as(const passwd* user)
{
    const pid_t pid = fork();
    if (pid == 0 && (setgid(user->pw_gid) != 0 || setuid(user->pw_uid) != 0)) std::_Exit(3);
    return pid;
}

int exit_code_of(pid_t pid)
{
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// In a child: a failed check ends it with a message and status 1.
#define CHILD_CHECK(condition)                                                                     \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            std::fprintf(stderr, "check failed at line %d: %s\n", __LINE__, #condition);           \
            std::fflush(stderr);                                                                   \
            std::_Exit(1);                                                                         \
        }                                                                                          \
    } while (0)

// A file for a child's standard error that user may write: told.
std::string told_file_for(const TempDir& dir, const passwd* user)
{
    const std::string told = dir.path + "/told";
    write_file(told, "");
    EXPECT_EQ(chown(told.c_str(), user->pw_uid, user->pw_gid), 0);
    return told;
}

// As user, in a child with standard error into told: the world opened as
// the game opens it, its record found out of use, one tile set and the
// record closed. The child's exit status: 0 when every step held.
int set_tile_with_the_record_out_of_use(const passwd* user, const std::string& told,
                                        const Tile& tile, int64_t x, int64_t y)
{
    const pid_t child = fork_as(user);
    if (child == 0) {
        CHILD_CHECK(std::freopen(told.c_str(), "w", stderr));
        World world = create_world("test_world", SEED);
        open_change_record(world);
        CHILD_CHECK(saving_of(world).record.fd == -1);
        CHILD_CHECK(set_tile(world, tile, x, y) == 0);
        close_change_record(world);
        std::fflush(stderr);
        std::_Exit(0);
    }
    return child < 0 ? -1 : exit_code_of(child);
}

TEST_F(ChangeRecordInPlay, RecordThePlayerCannotReadIsLeftWhereItIsAndChangesSavedFullySynced)
{
    if (geteuid() != 0) GTEST_SKIP() << "needs root to hand the world to another user";
    // Its change, which the chunk file lacks, may come back once it can be
    // read: it is neither set aside nor written over.
    const Vec2i key{0, 0};
    make_directory(WORLD);
    make_directory(WORLD + "/chunks");
    const std::string generated = text_of(image_of(generate_chunk(0, 0, SEED)));
    write_file(chunk_path(key), generated);
    write_record({4, 1}, {change_slot(key, generated, image_of(changed_chunk(key, bricks_tile)))});
    const std::string record_before = read_file(RECORD);
    const passwd* nobody = hand_world_to_nobody(dir);
    if (!nobody) GTEST_SKIP() << "no user nobody";
    const std::string told = told_file_for(dir, nobody);
    // The record is root's, readable by root alone.
    ASSERT_EQ(chown(RECORD.c_str(), 0, 0), 0);
    ASSERT_EQ(chmod(RECORD.c_str(), 0600), 0);
    ASSERT_EQ(set_tile_with_the_record_out_of_use(nobody, told, water_tile, 5, 5), 0)
        << read_file(told);
    EXPECT_EQ(read_file(told), "change record " + RECORD +
                                   " cannot be read (Permission denied): it is left where it is, "
                                   "and every change is saved with a full sync\n");
    EXPECT_EQ(read_file(RECORD), record_before);
    EXPECT_EQ(names_in(WORLD), (std::vector<std::string>{"changes.record", "chunks"}));
    Chunk expected = generate_chunk(0, 0, SEED);
    set_chunk_tile(expected, water_tile, 5, 5);
    EXPECT_EQ(bytes_of(read_file(chunk_path(key))), image_of(expected));
}

TEST_F(ChangeRecordInPlay, RecordThatCannotBeClearedAtStartIsNeverPutBackOverALaterChange)
{
    if (geteuid() != 0) GTEST_SKIP() << "needs root to hand the world to another user";
    // The tree at (400, 400) collected in an earlier run, its slot synced:
    // the slot's "before" is the file with the tree. The record is root's
    // and the player may read it but not write it, so this start cannot
    // clear it; then the start-up tree is planted again, fully synced.
    const Vec2i key{12, 12};
    make_directory(WORLD);
    make_directory(WORLD + "/chunks");
    Chunk with_tree = generate_chunk(12, 12, SEED);
    set_chunk_tile(with_tree, tree_tile, 16, 16);
    Chunk collected = with_tree;
    set_chunk_tile(collected, nothing_tile, 16, 16);
    write_file(chunk_path(key), text_of(image_of(collected)));
    write_record({4, 1}, {change_slot(key, text_of(image_of(with_tree)), image_of(collected))});
    const passwd* nobody = hand_world_to_nobody(dir);
    if (!nobody) GTEST_SKIP() << "no user nobody";
    const std::string told = told_file_for(dir, nobody);
    ASSERT_EQ(chown(RECORD.c_str(), 0, 0), 0);
    ASSERT_EQ(chmod(RECORD.c_str(), 0644), 0);
    ASSERT_EQ(set_tile_with_the_record_out_of_use(nobody, told, tree_tile, 400, 400), 0)
        << read_file(told);
    EXPECT_EQ(read_file(told),
              "cannot open " + RECORD +
                  ": Permission denied; every change is saved with a full sync from now on\n"
                  "change record " +
                  RECORD + " cannot be cleared (Permission denied): moved aside to " + RECORD +
                  ".bad-1, so that no start puts its changes back over later ones\n");
    ASSERT_EQ(bytes_of(read_file(chunk_path(key))), image_of(with_tree));

    World next = start_world();
    EXPECT_EQ(said, "");
    EXPECT_EQ(get_world_tile(next, 400, 400), tree_tile) << "a later start undid the tree";
    EXPECT_EQ(bytes_of(read_file(chunk_path(key))), image_of(with_tree));
    end_world(next);
}

TEST_F(ChangeRecordInPlay, RecordOutOfUseIsVoidedBeforeTheNextChangeOnceItsFilesHoldTheirChanges)
{
    if (geteuid() != 0) GTEST_SKIP() << "needs root to hand the world to another user";
    // Bricks at (1, 1) through the record; then the record takes no more
    // writes and the chunks folder none either, so bricks at (2, 2) leave
    // the record out of use but kept, as the only place of a change. Once
    // the folder takes writes again, both bricks are taken back: the first
    // of those changes must void the record, or a start after a kill would
    // put the bricks at (1, 1) back over the file that went back to its
    // image before them.
    make_directory(WORLD);
    make_directory(WORLD + "/chunks");
    const passwd* nobody = hand_world_to_nobody(dir);
    if (!nobody) GTEST_SKIP() << "no user nobody";
    const std::string told = told_file_for(dir, nobody);
    const std::string chunks = WORLD + "/chunks";
    const pid_t child = fork_as(nobody);
    ASSERT_GE(child, 0);
    if (child == 0) {
        CHILD_CHECK(std::freopen(told.c_str(), "w", stderr));
        World world = create_world("test_world", SEED);
        open_change_record(world, 4);
        CHILD_CHECK(saving_of(world).record.fd >= 0);
        CHILD_CHECK(set_tile(world, bricks_tile, 1, 1) == 0);
        const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
        CHILD_CHECK(full >= 0 &&
                    dup2(full, saving_of(world).record.fd) == saving_of(world).record.fd);
        CHILD_CHECK(chmod(chunks.c_str(), 0555) == 0);
        set_tile(world, bricks_tile, 2, 2);
        CHILD_CHECK(saving_of(world).record.fd == -1 && saving_of(world).unsaved.contains({0, 0}));
        CHILD_CHECK(changes_kept_in_record(world) == 1);
        CHILD_CHECK(chmod(chunks.c_str(), 0755) == 0);
        CHILD_CHECK(set_tile(world, generate_tile(2, 2, SEED), 2, 2) == 0);
        CHILD_CHECK(set_tile(world, generate_tile(1, 1, SEED), 1, 1) == 0);
        std::fflush(stderr);
        std::_Exit(0); // killed: no exit of the game's own
    }
    ASSERT_EQ(exit_code_of(child), 0) << read_file(told);
    EXPECT_EQ(read_file(told).find("moved aside"), std::string::npos) << read_file(told);

    World next = start_world();
    EXPECT_EQ(said, "");
    EXPECT_TRUE(image_of(get_chunk(next, 0, 0)) == image_of(generate_chunk(0, 0, SEED)))
        << "a start put back a change that was taken back";
    end_world(next);
}

TEST_F(ChangeRecordInPlay, NewRecordGrantsNoMoreThanTheChunkFiles)
{
    const mode_t umask_before = umask(022);
    make_directory(WORLD);
    make_directory(WORLD + "/chunks");
    write_file(chunk_path({0, 0}), text_of(image_of(generate_chunk(0, 0, SEED))));
    ASSERT_EQ(chmod(chunk_path({0, 0}).c_str(), 0600), 0);
    // Made where there was none, and made again in place of a small one
    // that some other program left readable by all.
    for (const bool small_one_before : {false, true}) {
        SCOPED_TRACE(small_one_before ? "in place of a small one" : "where there was none");
        if (small_one_before) {
            write_record({1, 1}, {});
            ASSERT_EQ(chmod(RECORD.c_str(), 0644), 0);
        }
        World world = start_world();
        struct stat st;
        ASSERT_EQ(stat(RECORD.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        end_world(world);
    }
    umask(umask_before);
}

TEST_F(ChangeRecordInPlay, RecordSmallerThanTheGamesOwnIsReplacedOnceItsChangesAreInTheFiles)
{
    struct Size {
        uint32_t slots;
        uint64_t bytes_after; // of the record after the start
    };
    const Size sizes[] = {{1, record_bytes_of(RECORD_SLOTS)},
                          {RECORD_SLOTS - 1, record_bytes_of(RECORD_SLOTS)},
                          {RECORD_SLOTS + 1, record_bytes_of(RECORD_SLOTS + 1)}}; // kept
    const Vec2i key{0, 0};
    for (const Size& size : sizes) {
        SCOPED_TRACE(size.slots);
        std::filesystem::remove_all(WORLD);
        make_directory(WORLD);
        make_directory(WORLD + "/chunks");
        const std::string generated = text_of(image_of(generate_chunk(0, 0, SEED)));
        write_file(chunk_path(key), generated);
        const std::vector<uint8_t> bricked = image_of(changed_chunk(key, bricks_tile));
        write_record({size.slots, 1}, {change_slot(key, generated, bricked)});

        World world = start_world();
        EXPECT_EQ(said, "chunk file " + chunk_path(key) +
                            " lacked its last change: put back from " + RECORD + "\n");
        EXPECT_EQ(bytes_of(read_file(chunk_path(key))), bricked);
        EXPECT_EQ(read_file(RECORD).size(), size.bytes_after);
        EXPECT_EQ(read_change_record(RECORD).valid_slots, 0u);
        // Two changes, no checkpoint: the record has room for them.
        const uint64_t epoch = saving_of(world).record.epoch;
        ASSERT_EQ(set_tile(world, water_tile, 1, 1), 0);
        ASSERT_EQ(set_tile(world, water_tile, 2, 2), 0);
        EXPECT_EQ(saving_of(world).record.epoch, epoch);
        EXPECT_EQ(read_change_record(RECORD).valid_slots, 2u);
        end_world(world);
    }
}

TEST_F(ChangeRecordInPlay, SlotsOfANewRecordComeFromTheCallerNeverFromTheEnvironment)
{
    // Once a seam for the tests, read by the game players run.
    setenv("TARVEL_RECORD_SLOTS", "2", 1);
    World world = start_world();
    unsetenv("TARVEL_RECORD_SLOTS");
    EXPECT_EQ(read_file(RECORD).size(), record_bytes_of(RECORD_SLOTS));
    end_world(world);
    std::filesystem::remove_all(WORLD);
    World small = start_world(3);
    EXPECT_EQ(read_file(RECORD).size(), record_bytes_of(3));
    end_world(small);
}

// A folder in a chunk file's place: every replace of the file fails
// (EISDIR) until it is taken away, as on a disk that fails for a while.
void block_chunk_file(const std::string& path)
{
    std::filesystem::remove(path);
    ASSERT_EQ(mkdir(path.c_str(), 0775), 0);
}

// Every write at or beyond offset fails (EFBIG) until the returned limit is
// put back: writes into a file's first bytes go on.
rlimit refuse_writes_from(uint64_t offset)
{
    signal(SIGXFSZ, SIG_IGN); // fail with EFBIG instead of dying
    rlimit normal{};
    getrlimit(RLIMIT_FSIZE, &normal);
    rlimit tight = normal;
    tight.rlim_cur = offset;
    EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &tight), 0);
    return normal;
}

TEST_F(ChangeRecordInPlay, FailedSlotWriteLeavesTheRecordWhileAChunkItCoversLacksItsChange)
{
    World world = start_world();
    const ChangeRecord& record = saving_of(world).record;
    ASSERT_GE(record.fd, 0);
    get_chunk(world, 0, 0);
    get_chunk(world, 1, 0);
    block_chunk_file(chunk_path({0, 0}));
    testing::internal::CaptureStderr();
    // The slot is synced, the file cannot take the change: the record alone
    // holds it.
    EXPECT_NE(set_tile(world, bricks_tile, 3, 4), 0);
    ASSERT_TRUE(saving_of(world).unsaved.contains({0, 0}));
    ASSERT_EQ(changes_kept_in_record(world), 1u);
    // The next slot's write fails; that chunk is saved fully synced instead.
    const rlimit normal =
        refuse_writes_from(RECORD_HEADER_SIZE + uint64_t{record.used} * RECORD_SLOT_SIZE);
    const FileError error = set_tile(world, bricks_tile, 40, 4); // chunk (1, 0)
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &normal), 0);
    const std::string told = testing::internal::GetCapturedStderr();
    EXPECT_EQ(error, 0) << told;
    EXPECT_NE(told.find("cannot write " + RECORD), std::string::npos) << told;

    // A power cut now, and the disk works again: the change that only the
    // record holds comes back, and so does the one saved fully synced.
    if (record.fd >= 0) close(record.fd);
    std::filesystem::remove(chunk_path({0, 0}));
    World again = start_world();
    EXPECT_EQ(get_world_tile(again, 3, 4), bricks_tile) << said;
    EXPECT_EQ(get_world_tile(again, 40, 4), bricks_tile) << said;
    EXPECT_NE(said.find("chunk file " + chunk_path({0, 0}) + " lacked its last change"),
              std::string::npos)
        << said;
    end_world(again);
}

TEST_F(ChangeRecordInPlay, ChangeAfterAFailedCheckpointOfAFullRecordIsWrittenWithinTheRecord)
{
    World world = start_world(4);
    const ChangeRecord& record = saving_of(world).record;
    ASSERT_GE(record.fd, 0);
    const uint64_t size = read_file(RECORD).size();
    get_chunk(world, 0, 0);
    get_chunk(world, 1, 0);
    block_chunk_file(chunk_path({0, 0}));
    testing::internal::CaptureStderr();
    EXPECT_NE(set_tile(world, bricks_tile, 3, 4), 0); // kept in the record only
    // The record filled by changes of chunk (1, 0).
    for (int64_t i = 0; record.used < record.slot_count; ++i)
        ASSERT_EQ(set_tile(world, bricks_tile, CHUNK_SIZE + i % CHUNK_SIZE, i / CHUNK_SIZE), 0);
    // Full, and its checkpoint fails while chunk (0, 0) cannot be written:
    // the next change is saved fully synced, and the record stays as it was.
    const uint64_t epoch = record.epoch;
    EXPECT_EQ(set_tile(world, water_tile, 2 * CHUNK_SIZE - 1, CHUNK_SIZE - 1), 0);
    const std::string told = testing::internal::GetCapturedStderr();
    EXPECT_EQ(record.epoch, epoch) << told;
    EXPECT_EQ(read_file(RECORD).size(), size) << "a slot was written past the record's end";

    // A power cut now, and the disk works again: the change that only the
    // record holds comes back.
    if (record.fd >= 0) close(record.fd);
    std::filesystem::remove(chunk_path({0, 0}));
    World again = start_world(4);
    EXPECT_EQ(get_world_tile(again, 3, 4), bricks_tile) << said;
    EXPECT_EQ(get_world_tile(again, 2 * CHUNK_SIZE - 1, CHUNK_SIZE - 1), water_tile) << said;
    end_world(again);
}

TEST_F(ChangeRecordInPlay, StartRemovesTheRecordsTemporaryFilesOfGoneProcessesOnly)
{
    make_directory(WORLD);
    make_directory(WORLD + "/chunks");
    // A process that runs on through the start, as a second game making
    // its record would (until the test lets it go, or ends), and one that
    // is gone.
    int hold[2];
    ASSERT_EQ(pipe2(hold, O_CLOEXEC), 0);
    const pid_t live = fork();
    ASSERT_GE(live, 0);
    if (live == 0) {
        close(hold[1]);
        char byte;
        (void)!read(hold[0], &byte, 1);
        _exit(0);
    }
    close(hold[0]);
    const pid_t gone = fork();
    ASSERT_GE(gone, 0);
    if (gone == 0) _exit(0);
    ASSERT_EQ(waitpid(gone, nullptr, 0), gone);
    const std::string prefix = ".changes.record.tmp-";
    const std::string of_live = prefix + std::to_string(live) + "-1";
    const std::string of_gone = prefix + std::to_string(gone) + "-1";
    const std::string folder_of_gone = prefix + std::to_string(gone) + "-2";
    const std::string link_of_gone = prefix + std::to_string(gone) + "-3";
    const std::string other_name = prefix + std::to_string(gone) + "-4x";
    for (const std::string& name : {of_live, of_gone, other_name})
        write_file(WORLD + "/" + name, "part of a record");
    ASSERT_EQ(mkdir((WORLD + "/" + folder_of_gone).c_str(), 0775), 0);
    ASSERT_EQ(symlink("changes.record", (WORLD + "/" + link_of_gone).c_str()), 0);

    World world = start_world();
    close(hold[1]);
    waitpid(live, nullptr, 0);
    std::vector<std::string> expected = {"changes.record", "chunks",     of_live,
                                         folder_of_gone,   link_of_gone, other_name};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names_in(WORLD), expected);
    EXPECT_EQ(read_file(WORLD + "/" + of_live), "part of a record");
    end_world(world);
}

TEST_F(ChangeRecordInPlay, ReplayNeverFollowsALinkInAChunkFilesPlace)
{
    World world = start_world();
    get_chunk(world, 0, 0);
    const std::string before = read_file(chunk_path({0, 0}));
    ASSERT_EQ(set_tile(world, bricks_tile, 3, 4), 0);
    close(saving_of(world).record.fd); // the power cut: no checkpoint
    // In the file's place, a link to a file outside the world that holds
    // the image the change was made on, which the record knows.
    const std::string outside = dir.path + "/outside.chunk";
    write_file(outside, before);
    std::filesystem::remove(chunk_path({0, 0}));
    ASSERT_EQ(symlink(outside.c_str(), chunk_path({0, 0}).c_str()), 0);

    World again = start_world();
    struct stat st;
    ASSERT_EQ(lstat(chunk_path({0, 0}).c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link was judged by what it leads to and replaced";
    EXPECT_NE(said.find("chunk file " + chunk_path({0, 0}) + " is not what the change record"),
              std::string::npos)
        << said;
    EXPECT_EQ(read_file(outside), before);
    end_world(again);
}

TEST_F(ChangeRecordInPlay, RecordThatCannotBeMadeIsToldAndChangesAreSavedFullySynced)
{
    signal(SIGXFSZ, SIG_IGN); // fail with EFBIG instead of dying
    rlimit normal{};
    getrlimit(RLIMIT_FSIZE, &normal);
    rlimit tight = normal;
    tight.rlim_cur = 100000; // a chunk file fits, a record does not
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &tight), 0);
    World world = start_world();
    const FileError error = set_tile(world, bricks_tile, 3, 4);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &normal), 0);
    EXPECT_EQ(said, "cannot make the change record " + RECORD +
                        ": File too large; every change is saved with a full sync from now on\n");
    EXPECT_EQ(saving_of(world).record.fd, -1);
    EXPECT_EQ(error, 0);
    EXPECT_FALSE(file_exists(RECORD));
    EXPECT_EQ(names_in(WORLD), std::vector<std::string>{"chunks"}) << "no temporary file left";
    EXPECT_EQ(bytes_of(read_file(chunk_path({0, 0}))), image_of(world.chunks.at({0, 0})));
    end_world(world);
}

} // namespace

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
#include "game/world/change_record.hpp"
#include "game/world/world.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/world/file_events.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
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

std::string text_of(const std::vector<uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

Chunk changed_chunk(Vec2i key, const Tile& tile)
{
    Chunk chunk = generate_chunk(key.x, key.y, SEED);
    set_chunk_tile(chunk, tile, 3, 4);
    return chunk;
}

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
        block[RECORD_HEADER_COPY_OFFSET + spoilt_byte] ^= 0x40;
        ASSERT_TRUE(decode_record_header(block, read));
        EXPECT_EQ(read.epoch, 7u);
        // The next write goes over the spoilt copy, not the one in use.
        EXPECT_EQ(header_copy_to_write(block, 7), RECORD_HEADER_COPY_OFFSET);
    }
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
        for (int i = 0; i < 4; ++i)
            block[f.at + static_cast<size_t>(i)] = static_cast<uint8_t>(f.value >> (8 * i));
        const uint32_t crc = image_crc(std::span<const uint8_t>(block.data(), 28));
        for (int i = 0; i < 4; ++i)
            block[28 + static_cast<size_t>(i)] = static_cast<uint8_t>(crc >> (8 * i));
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
    for (auto& column : other.tiles)
        for (Tile& t : column)
            t = {{-1, -1}, {1, 2, 3, 4}, TileType::SOLID, 0, TileInteraction::NONE};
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
        EXPECT_EQ(valid, cut <= 16) << "taken for a slot of sequence " << read.sequence;
        if (valid) {
            EXPECT_EQ(read.sequence, 2u);
        }
        std::vector<uint8_t> zeroed = whole;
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
    EXPECT_FALSE(decode_slot(std::vector<uint8_t>(RECORD_SLOT_SIZE, 0), 0, read));
    std::vector<uint8_t> garbage(RECORD_SLOT_SIZE);
    uint32_t x = 12345;
    for (uint8_t& b : garbage)
        b = static_cast<uint8_t>((x = x * 1103515245u + 12345u) >> 16);
    EXPECT_FALSE(decode_slot(garbage, 3, read));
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
    const RecordedChunk chunk{key, {1, 2}, {first, latest}, {image_crc(before)}};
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

class ChangeRecordInPlay : public testing::Test {
  protected:
    void SetUp() override
    {
        dir = enter_game_folder();
        unsetenv("TARVEL_RECORD_SLOTS");
    }
    void TearDown() override
    {
        unsetenv("TARVEL_RECORD_SLOTS");
        remove_temp_dir(dir);
    }

    // The world opened as the game opens it at start; the start-up's
    // standard error into said.
    World start_world()
    {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        World world = create_world("test_world", SEED);
        open_change_record(world);
        said = testing::internal::GetCapturedStderr();
        testing::internal::GetCapturedStdout();
        return world;
    }

    void end_world(World& world)
    {
        close_change_record(world);
        EXPECT_EQ(world.record.fd, -1);
    }

    std::string chunk_path(Vec2i key)
    {
        return WORLD + "/chunks/" + std::to_string(key.x) + "_" + std::to_string(key.y) + ".chunk";
    }

    TempDir dir;
    std::string said;
};

TEST_F(ChangeRecordInPlay, ChangeIsSyncedIntoASlotAndItsFileReplacedAtOnce)
{
    World world = start_world();
    EXPECT_EQ(said, "");
    ASSERT_GE(world.record.fd, 0);
    EXPECT_EQ(read_file(RECORD).size(), RECORD_HEADER_SIZE + RECORD_SLOTS * RECORD_SLOT_SIZE);
    ASSERT_EQ(set_tile(world, bricks_tile, 3, 4), 0);
    EXPECT_TRUE(world.unsaved.empty());
    const RecordContents contents = read_change_record(RECORD);
    EXPECT_EQ(contents.damage, "");
    ASSERT_EQ(contents.chunks.size(), 1u);
    EXPECT_EQ(contents.chunks[0].key, (Vec2i{0, 0}));
    const std::vector<uint8_t> in_memory = image_of(world.chunks.at({0, 0}));
    EXPECT_EQ(contents.chunks[0].images.back(), in_memory);
    EXPECT_EQ(bytes_of(read_file(chunk_path({0, 0}))), in_memory);
    // The same tile again changes nothing: no slot, no write.
    ASSERT_EQ(set_tile(world, bricks_tile, 3, 4), 0);
    EXPECT_EQ(read_change_record(RECORD).valid_slots, 1u);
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
        close(world.record.fd); // the power cut: no checkpoint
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
    setenv("TARVEL_RECORD_SLOTS", "2", 1);
    World world = start_world();
    EXPECT_EQ(read_file(RECORD).size(), RECORD_HEADER_SIZE + 2 * RECORD_SLOT_SIZE);
    ASSERT_EQ(set_tile(world, bricks_tile, 1, 1), 0);
    ASSERT_EQ(set_tile(world, bricks_tile, 40, 1), 0); // chunk (1, 0)
    EXPECT_EQ(read_change_record(RECORD).valid_slots, 2u);
    const uint64_t epoch = world.record.epoch;
    DirectoryWatch chunks = watch_directory(WORLD + "/chunks");
    ASSERT_GE(chunks.fd, 0);
    ASSERT_EQ(set_tile(world, water_tile, 2, 2), 0); // full: checkpoint, then slot 0 again
    EXPECT_EQ(world.record.epoch, epoch + 1);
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
    setenv("TARVEL_RECORD_SLOTS", "8", 1);
    World world = start_world();
    const uint64_t epoch = world.record.epoch;
    for (int64_t x = 0; x < 5; ++x)
        ASSERT_EQ(set_tile(world, bricks_tile, x, 1), 0);
    checkpoint_change_record_while_idle(world); // 5 of 8: not yet
    EXPECT_EQ(world.record.epoch, epoch);
    EXPECT_EQ(read_change_record(RECORD).valid_slots, 5u);

    ASSERT_EQ(set_tile(world, bricks_tile, 5, 1), 0);
    checkpoint_change_record_while_idle(world); // 6 of 8
    EXPECT_EQ(world.record.epoch, epoch + 1);
    EXPECT_EQ(world.record.used, 0u);
    EXPECT_EQ(read_change_record(RECORD).valid_slots, 0u);
    EXPECT_EQ(said, "");
    end_world(world);
}

TEST_F(ChangeRecordInPlay, IdleFrameTriesNoCheckpointWhileACoveredChunkIsUnsaved)
{
    setenv("TARVEL_RECORD_SLOTS", "4", 1);
    World world = start_world();
    for (int64_t x = 0; x < 3; ++x)
        ASSERT_EQ(set_tile(world, bricks_tile, x, 1), 0);
    const uint64_t epoch = world.record.epoch;
    // As after a failed write of its file: the record still holds its change.
    world.unsaved.insert({0, 0});
    DirectoryWatch chunks = watch_directory(WORLD + "/chunks");
    ASSERT_GE(chunks.fd, 0);
    checkpoint_change_record_while_idle(world);
    EXPECT_EQ(world.record.epoch, epoch);
    EXPECT_EQ(read_change_record(RECORD).valid_slots, 3u);
    EXPECT_TRUE(take_events(chunks).empty()) << "an idle frame wrote a chunk file";
    close(chunks.fd);
    world.unsaved.clear();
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
        EXPECT_GE(world.record.fd, 0);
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
    close(world.record.fd);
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

TEST_F(ChangeRecordInPlay, SlotNamingAnyCoordinateWritesOnlyThatChunkFileInTheWorld)
{
    make_directory(WORLD);
    make_directory(WORLD + "/chunks");
    ASSERT_EQ(create_change_record(RECORD, 2), 0);
    const Vec2i key{INT64_MIN, INT64_MAX};
    Chunk chunk = changed_chunk({0, 0}, bricks_tile); // its pos need not be its key
    const std::vector<uint8_t> image = image_of(chunk);
    const std::vector<uint8_t> slot = slot_bytes({1, 1, key, false, 0}, image);
    std::string record = read_file(RECORD);
    std::copy(slot.begin(), slot.end(), record.begin() + RECORD_HEADER_SIZE);
    write_file(RECORD, record);

    World world = start_world();
    EXPECT_EQ(names_in(WORLD + "/chunks"),
              std::vector<std::string>{"-9223372036854775808_9223372036854775807.chunk"});
    EXPECT_EQ(names_in(WORLD), (std::vector<std::string>{"changes.record", "chunks"}));
    EXPECT_EQ(bytes_of(read_file(chunk_path(key))), image);
    end_world(world);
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

Tile tile_of(World& world, int64_t x, int64_t y) { return get_world_tile(world, x, y); }

TEST_F(ChangeRecordInPlay, FailedSlotWriteLeavesTheRecordWhileAChunkItCoversLacksItsChange)
{
    World world = start_world();
    ASSERT_GE(world.record.fd, 0);
    get_chunk(world, 0, 0);
    get_chunk(world, 1, 0);
    block_chunk_file(chunk_path({0, 0}));
    testing::internal::CaptureStderr();
    // The slot is synced, the file cannot take the change: the record alone holds it.
    EXPECT_NE(set_tile(world, bricks_tile, 3, 4), 0);
    ASSERT_TRUE(world.unsaved.contains({0, 0}));
    ASSERT_EQ(changes_kept_in_record(world), 1u);
    // The next slot's write fails; that chunk is saved fully synced instead.
    const rlimit normal =
        refuse_writes_from(RECORD_HEADER_SIZE + uint64_t{world.record.used} * RECORD_SLOT_SIZE);
    const FileError error = set_tile(world, bricks_tile, 40, 4); // chunk (1, 0)
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &normal), 0);
    const std::string told = testing::internal::GetCapturedStderr();
    EXPECT_EQ(error, 0) << told;
    EXPECT_NE(told.find("cannot write " + RECORD), std::string::npos) << told;

    // A power cut now, and the disk works again: the change that only the
    // record holds comes back, and so does the one saved fully synced.
    if (world.record.fd >= 0) close(world.record.fd);
    std::filesystem::remove(chunk_path({0, 0}));
    World again = start_world();
    EXPECT_EQ(tile_of(again, 3, 4), bricks_tile) << said;
    EXPECT_EQ(tile_of(again, 40, 4), bricks_tile) << said;
    EXPECT_NE(said.find("chunk file " + chunk_path({0, 0}) + " lacked its last change"),
              std::string::npos)
        << said;
    end_world(again);
}

TEST_F(ChangeRecordInPlay, ChangeAfterAFailedCheckpointOfAFullRecordIsWrittenWithinTheRecord)
{
    World world = start_world();
    ASSERT_GE(world.record.fd, 0);
    const uint64_t size = read_file(RECORD).size();
    get_chunk(world, 0, 0);
    get_chunk(world, 1, 0);
    block_chunk_file(chunk_path({0, 0}));
    testing::internal::CaptureStderr();
    EXPECT_NE(set_tile(world, bricks_tile, 3, 4), 0); // kept in the record only
    // The record filled by changes of chunk (1, 0).
    for (int64_t i = 0; world.record.used < world.record.slot_count; ++i)
        ASSERT_EQ(set_tile(world, bricks_tile, CHUNK_SIZE + i % CHUNK_SIZE, i / CHUNK_SIZE), 0);
    // Full, and its checkpoint fails while chunk (0, 0) cannot be written:
    // the next change is saved fully synced, and the record stays as it was.
    const uint64_t epoch = world.record.epoch;
    EXPECT_EQ(set_tile(world, water_tile, 2 * CHUNK_SIZE - 1, CHUNK_SIZE - 1), 0);
    const std::string told = testing::internal::GetCapturedStderr();
    EXPECT_EQ(world.record.epoch, epoch) << told;
    EXPECT_EQ(read_file(RECORD).size(), size) << "a slot was written past the record's end";

    // A power cut now, and the disk works again: the change that only the
    // record holds comes back.
    if (world.record.fd >= 0) close(world.record.fd);
    std::filesystem::remove(chunk_path({0, 0}));
    World again = start_world();
    EXPECT_EQ(tile_of(again, 3, 4), bricks_tile) << said;
    EXPECT_EQ(tile_of(again, 2 * CHUNK_SIZE - 1, CHUNK_SIZE - 1), water_tile) << said;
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
    close(world.record.fd); // the power cut: no checkpoint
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
    EXPECT_EQ(world.record.fd, -1);
    EXPECT_EQ(error, 0);
    EXPECT_FALSE(file_exists(RECORD));
    EXPECT_EQ(names_in(WORLD), std::vector<std::string>{"chunks"}) << "no temporary file left";
    EXPECT_EQ(bytes_of(read_file(chunk_path({0, 0}))), image_of(world.chunks.at({0, 0})));
    end_world(world);
}

} // namespace

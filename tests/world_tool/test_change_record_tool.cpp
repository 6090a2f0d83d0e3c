// The world tool and the change record: check tells the changes a record
// holds that the chunk files lack (after a power cut, before the game's
// next start), a damaged record and one at odds with a file; backup takes
// the record's changes in the files' place; a restore never leaves a stale
// record beside the restored chunks.
#include "game/record/change_record.hpp"
#include "game/record/record_format.hpp"
#include "game/storage/world_names.hpp"
#include "tests/world_tool/world_tool_fixture.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

std::vector<uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

// Writes a record of four slots into the world, one slot for each chunk
// given, as the game writes them: the image, and the crc of the file's
// image before the change when it had one.
void write_record(const std::string& world, const std::vector<Chunk>& chunks)
{
    const std::string path = change_record_path(world);
    ASSERT_EQ(create_change_record(path, 4), 0);
    std::string record = read_file(path);
    uint64_t sequence = 1;
    size_t at = RECORD_HEADER_SIZE;
    for (const Chunk& chunk : chunks) {
        const std::string before = read_file(world + "/chunks/" + std::to_string(chunk.pos.x) +
                                             "_" + std::to_string(chunk.pos.y) + ".chunk");
        SlotHeader header{1, sequence++, chunk.pos, before.size() == CHUNK_FILE_SIZE,
                          image_crc(bytes_of(before))};
        std::vector<uint8_t> slot(RECORD_SLOT_SIZE);
        encode_slot(header, bytes_of(chunk_image(chunk)), slot);
        std::copy(slot.begin(), slot.end(), record.begin() + static_cast<long>(at));
        at += RECORD_SLOT_SIZE;
    }
    write_file(path, record);
}

Chunk changed(Vec2i key)
{
    Chunk chunk = generate_chunk(key.x, key.y, 5761);
    set_chunk_tile(chunk, water_tile, 3, 3);
    return chunk;
}

class RecordTool : public testing::Test {
  protected:
    void SetUp() override
    {
        dir = make_temp_dir();
        world = make_three_chunk_world(dir.path, "world");
    }
    void TearDown() override { remove_temp_dir(dir); }
    TempDir dir;
    std::string world;
};

TEST_F(RecordTool, Check_WhenTheRecordHoldsChangesTheFilesLack_ThenTellsEachAndFails)
{
    write_record(world, {changed({0, 0}), changed({5, 5})});
    const ToolRun run = run_world_tool(dir.path, {"check", world});
    EXPECT_EQ(run.status, 1) << run.err;
    const std::string record = world + "/changes.record";
    EXPECT_NE(run.out.find(record + ": holds a change of chunk (0, 0) that chunks/0_0.chunk "
                                    "lacks; the game puts it there at its next start\n"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find(record + ": holds a change of chunk (5, 5) that chunks/5_5.chunk "
                                    "lacks; the game puts it there at its next start\n"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("2 problems"), std::string::npos) << run.out;
}

TEST_F(RecordTool, Check_WhenTheFilesHoldWhatTheRecordHolds_ThenTellsNothing)
{
    const Chunk latest = changed({0, 0});
    write_record(world, {latest});
    save_fixture_chunk(world, latest); // the file got it, as in a running game
    const ToolRun run = run_world_tool(dir.path, {"check", world});
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(run.out.find("changes.record"), std::string::npos) << run.out;
}

TEST_F(RecordTool, Check_WhenTheRecordIsDamagedOrAtOddsWithAFile_ThenTellsWhatTheGameWillDo)
{
    write_file(world + "/changes.record", std::string(RECORD_HEADER_SIZE, 'x'));
    ToolRun run = run_world_tool(dir.path, {"check", world});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.out.find(world + "/changes.record: damaged change record: it has no valid "
                                   "header; the game sets it aside at its next start and trusts "
                                   "none of it\n"),
              std::string::npos)
        << run.out;

    write_record(world, {changed({0, 0})});
    Chunk other = changed({0, 0});
    set_chunk_tile(other, bricks_tile, 9, 9);
    save_fixture_chunk(world, other); // written by something that bypassed the record
    run = run_world_tool(dir.path, {"check", world});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.out.find(world + "/changes.record: disagrees with chunks/0_0.chunk, which the "
                                   "game keeps; it sets the record aside at its next start\n"),
              std::string::npos)
        << run.out;
}

TEST_F(RecordTool, Backup_WhenTheRecordHoldsChanges_ThenTheArchiveHoldsThemInTheFilesPlace)
{
    const std::string generated = read_file(world + "/chunks/1_0.chunk");
    write_record(world, {changed({0, 0}), changed({5, 5})});
    const ToolRun run = run_world_tool(dir.path, {"backup", world, "-o", dir.path + "/b.zip"});
    ASSERT_EQ(run.status, 0) << run.err;
    const ArchiveListing listing = read_test_archive(dir.path + "/b.zip");
    ASSERT_TRUE(listing.readable);
    std::map<std::string, std::string> files(listing.files.begin(), listing.files.end());
    EXPECT_EQ(files.size(), 4u);
    EXPECT_TRUE(files["chunks/0_0.chunk"] == chunk_image(changed({0, 0})));
    EXPECT_TRUE(files["chunks/5_5.chunk"] == chunk_image(changed({5, 5})));
    EXPECT_TRUE(files["chunks/1_0.chunk"] == generated);
}

TEST_F(RecordTool, Restore_OverAWorldWithAStaleRecord_ThenTheRestoredWorldHasNone)
{
    const std::string archived = read_file(world + "/chunks/0_0.chunk");
    ASSERT_EQ(run_world_tool(dir.path, {"backup", world, "-o", dir.path + "/b.zip"}).status, 0);
    // Later play, cut by a power cut: its change is in the record only.
    write_record(world, {changed({0, 0})});
    const ToolRun run =
        run_world_tool(dir.path, {"restore", dir.path + "/b.zip", world, "--replace"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_FALSE(file_exists(world + "/changes.record"));
    EXPECT_EQ(read_file(world + "/chunks/0_0.chunk"), archived);
    // The record went aside with the world it belongs to.
    bool kept = false;
    for (const std::string& name : names_in(dir.path))
        if (name.starts_with("world.replaced-"))
            kept = file_exists(dir.path + "/" + name + "/changes.record");
    EXPECT_TRUE(kept);
}

struct UnopenedCase {
    const char* label;
    const char* node; // where the pipe or the device is made, in the world's folder
    bool device;      // the null device's numbers, else a pipe
    bool slot;        // the record holds a change of chunk (5, 5)
    const char* told; // check's line about the record, after "<world>/changes.record: "
};

// A device or a pipe as the record, or as the chunk file a slot names, is
// looked at and never opened, by check and by backup alike: opening a
// device may act on it, and opening a pipe may wait.
TEST_F(RecordTool, RecordOrASlotsChunkFileADeviceOrAPipe_WhenCheckedOrBackedUp_ThenNeitherIsOpened)
{
    if (std::system("command -v strace >/dev/null") != 0) GTEST_SKIP() << "strace is not installed";
    const char* damaged = "damaged change record: it is not a regular file; the game sets it aside "
                          "at its next start and trusts none of it";
    const char* unread = "holds a change of chunk (5, 5), but chunks/5_5.chunk cannot be compared "
                         "with it: it is not a regular file; the game does not put the change "
                         "there and sets the record aside at its next start";
    const std::vector<UnopenedCase> cases = {
        {"record a pipe", "changes.record", false, false, damaged},
        {"record a device", "changes.record", true, false, damaged},
        {"slot's chunk file a pipe", "chunks/5_5.chunk", false, true, unread},
        {"slot's chunk file a device", "chunks/5_5.chunk", true, true, unread},
    };
    for (const UnopenedCase& c : cases) {
        SCOPED_TRACE(c.label);
        std::filesystem::remove_all(world);
        world = make_three_chunk_world(dir.path, "world");
        if (c.slot) write_record(world, {changed({5, 5})});
        const std::string node = world + "/" + c.node;
        std::filesystem::remove(node);
        // Only root may make a device node.
        if (c.device && mknod(node.c_str(), S_IFCHR | 0644, makedev(1, 3)) != 0) continue;
        if (!c.device) {
            ASSERT_EQ(mkfifo(node.c_str(), 0644), 0);
        }
        const std::string name = std::filesystem::path(c.node).filename().string();
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"check", world}, {"backup", world, "-o", "b.zip"}}) {
            SCOPED_TRACE(args[0]);
            ToolRun run;
            const std::vector<std::string> calls = traced_calls(dir.path, args, "open,openat", run);

            EXPECT_EQ(find_line(calls, 0, {name}), calls.size()) << ::testing::PrintToString(calls);
            if (args[0] == "check") {
                EXPECT_EQ(run.status, 1);
                EXPECT_NE(run.out.find(world + "/changes.record: " + c.told + "\n"),
                          std::string::npos)
                    << run.out;
            }
        }
    }
}

// A chunk file the record holds a change of, which check could not read,
// is told as not read, never as one the record disagrees with.
TEST_F(RecordTool, Check_WhenASlotsChunkFileCannotBeRead_ThenSaysWhyNotThatItDisagrees)
{
    write_record(world, {changed({0, 0})});
    write_file(dir.path + "/x", chunk_image(changed({0, 0})));
    const std::string file = world + "/chunks/0_0.chunk";
    std::filesystem::remove(file);
    ASSERT_EQ(symlink("../../x", file.c_str()), 0);

    ToolRun linked = run_world_tool(dir.path, {"check", world});

    EXPECT_EQ(linked.status, 1);
    EXPECT_NE(linked.out.find(world + "/changes.record: holds a change of chunk (0, 0), but "
                                      "chunks/0_0.chunk cannot be compared with it: it is a "
                                      "symbolic link to '../../x', which Tarvel never reads or "
                                      "writes through; the game does not put the change there "
                                      "and sets the record aside at its next start\n"),
              std::string::npos)
        << linked.out;
    EXPECT_EQ(linked.out.find("disagrees"), std::string::npos) << linked.out;

#ifndef TARVEL_SANITIZED
    // A file the user may not read; made so for root too.
    std::filesystem::remove(file);
    write_file(file, chunk_image(generate_chunk(0, 0, 5761)));
    ToolRun unreadable = run_world_tool(dir.path, {"check", world},
                                        "export TARVEL_FAIL_READ_OPEN=/0_0.chunk "
                                        "LD_PRELOAD='" CORRUPT_WRITES_LIBRARY "'");

    EXPECT_EQ(unreadable.status, 1);
    EXPECT_NE(unreadable.out.find(world + "/changes.record: holds a change of chunk (0, 0), but "
                                          "chunks/0_0.chunk cannot be compared with it: it cannot "
                                          "be read (Permission denied); the game does not put the "
                                          "change there and sets the record aside at its next "
                                          "start\n"),
              std::string::npos)
        << unreadable.out;
    EXPECT_EQ(unreadable.out.find("disagrees"), std::string::npos) << unreadable.out;
#endif
}

// Chunk files that a power cut emptied or cut short are terrain the game
// generates again, unless the record holds a change of their chunk: then
// they lack that change, which the game puts back.
TEST_F(RecordTool, Check_WhenAFileTheRecordCoversWasEmptiedByAPowerCut_ThenItIsNoTerrain)
{
    write_record(world, {changed({0, 0})});
    write_file(world + "/chunks/0_0.chunk", "");
    write_file(world + "/chunks/1_0.chunk", "");

    ToolRun run = run_world_tool(dir.path, {"check", world});

    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(line_starting_with(run.out, world + "/chunks/0_0.chunk: "),
              world + "/chunks/0_0.chunk: wrong size: 0 bytes, a chunk file has 23568");
    EXPECT_NE(run.out.find(world + "/changes.record: holds a change of chunk (0, 0) that "
                                   "chunks/0_0.chunk lacks; the game puts it there at its next "
                                   "start\n"),
              std::string::npos)
        << run.out;
    EXPECT_EQ(line_starting_with(run.out, world + "/chunks/1_0.chunk: "),
              world + "/chunks/1_0.chunk: generated terrain that a power cut cut short: empty; the "
                      "game generates it again, identical, when it next loads it (no problem)");
    EXPECT_NE(run.out.find(", 2 problems\n"), std::string::npos) << run.out;
}

} // namespace

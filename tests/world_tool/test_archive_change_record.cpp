// tarvel-world check and restore on an archive that holds the world's
// change record, as one zipped while the game ran or right after a power
// cut does: the record is judged as the game judges it at start, what it
// holds that the chunk files lack goes into the restored files, and a
// record that is not trusted is told and left out, never restored.
#include "tests/world_tool/world_tool_fixture.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

std::string with_brick(int64_t x, int64_t y, int lx, int ly)
{
    Chunk chunk = generate_chunk(x, y, 5761);
    set_chunk_tile(chunk, bricks_tile, lx, ly);
    return chunk_image(chunk);
}

std::string generated(int64_t x, int64_t y) { return chunk_image(generate_chunk(x, y, 5761)); }

struct RecordCase {
    const char* label;
    std::string record;                       // the bytes of test_world/changes.record
    std::map<std::string, std::string> files; // restored chunk files that differ from the archive's
    const char* restored; // what restore says after "copy: N chunks restored from w.zip"
    const char* told;     // what restore says of the record on standard error
    std::vector<std::string> checked; // check's lines of the record, after its name
};

class ArchiveChangeRecord : public BackedUpWorld {
  protected:
    // The world's folder as a file manager zips it, with the record.
    void write_world_archive(const std::string& path, const std::string& record, TestFormat format)
    {
        std::vector<TestEntry> entries = {folder_entry("test_world/"),
                                          folder_entry("test_world/chunks/")};
        for (const std::string& name : names_in(world + "/chunks"))
            entries.push_back(
                file_entry("test_world/chunks/" + name, read_file(world + "/chunks/" + name)));
        entries.push_back(file_entry("test_world/changes.record", record));
        write_test_archive(path, entries, format);
    }
};

TEST_F(ArchiveChangeRecord,
       RecordInTheArchive_WhenRestoredOrChecked_ThenIsJudgedAsTheGameDoesAtStart)
{
    const std::string brick_1_0 = with_brick(1, 0, 3, 3);
    const std::string later_1_0 = with_brick(1, 0, 4, 4);
    const std::string brick_5_5 = with_brick(5, 5, 0, 0);
    const std::string origin = read_file(world + "/chunks/0_0.chunk");
    std::string foreign_tile = generated(1, 0);
    foreign_tile[tile_record_offset(2, 3) + 20] = 9; // a tile type the game does not know
    const std::string prefix = "tarvel-world: w.zip:test_world/changes.record: ";
    std::string cut = record_bytes(4, 7, {{{1, 0}, brick_1_0, generated(1, 0)}});
    cut.resize(cut.size() - RECORD_SLOT_SIZE);
    // Slots of the epoch before the record's, which a checkpoint cleared.
    std::string cleared = record_bytes(4, 6, {{{1, 0}, brick_1_0, generated(1, 0)}});
    encode_record_header({4, 7}, std::span<uint8_t>(reinterpret_cast<uint8_t*>(cleared.data()),
                                                    RECORD_HEADER_COPY_SIZE));
    const std::vector<RecordCase> cases = {
        {"a change the file lacks",
         record_bytes(4, 7, {{{1, 0}, brick_1_0, generated(1, 0)}}),
         {{"1_0.chunk", brick_1_0}},
         ", 1 with changes from its change record",
         "",
         {"holds a change of chunk (1, 0) that test_world/chunks/1_0.chunk lacks; restore puts it "
          "there"}},
        {"two changes of one chunk: the last is taken",
         record_bytes(4, 7, {{{1, 0}, brick_1_0, generated(1, 0)}, {{1, 0}, later_1_0, brick_1_0}}),
         {{"1_0.chunk", later_1_0}},
         ", 1 with changes from its change record",
         "",
         {"holds a change of chunk (1, 0) that test_world/chunks/1_0.chunk lacks; restore puts it "
          "there"}},
        {"a chunk the archive has no file of",
         record_bytes(4, 7, {{{5, 5}, brick_5_5, ""}}),
         {{"5_5.chunk", brick_5_5}},
         ", 1 with changes from its change record",
         "",
         {"holds a change of chunk (5, 5) that the archive has no test_world/chunks/5_5.chunk for; "
          "restore puts it there"}},
        {"a change the file holds already",
         record_bytes(4, 7, {{{0, 0}, origin, generated(0, 0)}}),
         {},
         "",
         "",
         {}},
        // The archive's 0_0.chunk has a brick that generation lacks.
        {"a file the record never saw",
         record_bytes(4, 7, {{{0, 0}, with_brick(0, 0, 4, 4), brick_5_5}}),
         {},
         "",
         "disagrees with test_world/chunks/0_0.chunk, which is restored as the archive holds it\n",
         {"disagrees with test_world/chunks/0_0.chunk, which restore takes as the archive holds "
          "it, leaving the record's changes of it out"}},
        // One slot the game would not have written makes the whole record
        // untrusted, as at the game's start.
        {"an image of another chunk",
         record_bytes(4, 7, {{{1, 0}, brick_1_0, generated(1, 0)}, {{5, 5}, brick_1_0, ""}}),
         {},
         "",
         "left out: a damaged change record: it has a slot that holds chunk (1, 0), not (5, 5); "
         "the chunk files are restored alone\n",
         {"damaged change record: it has a slot that holds chunk (1, 0), not (5, 5); restore "
          "leaves it out and restores the chunk files alone"}},
        {"a tile the game never makes",
         record_bytes(4, 7, {{{1, 0}, foreign_tile, generated(1, 0)}}),
         {},
         "",
         "left out: a damaged change record: it has a slot that holds a tile of type 9 at local "
         "(2, 3), which the game never makes; the chunk files are restored alone\n",
         {"damaged change record: it has a slot that holds a tile of type 9 at local (2, 3), which "
          "the game never makes; restore leaves it out and restores the chunk files alone"}},
        {"slots of an earlier epoch", cleared, {}, "", "", {}},
        {"no valid header",
         std::string(RECORD_HEADER_SIZE + 4 * RECORD_SLOT_SIZE, '\0'),
         {},
         "",
         "left out: a damaged change record: it has no valid header; the chunk files are restored "
         "alone\n",
         {"damaged change record: it has no valid header; restore leaves it out and restores the "
          "chunk files alone"}},
        {"cut short",
         cut,
         {},
         "",
         "left out: a damaged change record: it is 77824 bytes long, not the 102400 of its header; "
         "the chunk files are restored alone\n",
         {"damaged change record: it is 77824 bytes long, not the 102400 of its header; restore "
          "leaves it out and restores the chunk files alone"}},
        // The start puts its changes back, then sets it aside: its next
        // epoch would never count. Restored, it is put back all the same.
        {"an epoch at its maximum",
         record_bytes(4, UINT64_MAX, {{{1, 0}, brick_1_0, generated(1, 0)}}),
         {{"1_0.chunk", brick_1_0}},
         ", 1 with changes from its change record",
         "",
         {"holds a change of chunk (1, 0) that test_world/chunks/1_0.chunk lacks; restore puts it "
          "there"}},
    };
    for (const RecordCase& c : cases) {
        SCOPED_TRACE(c.label);
        write_world_archive(dir.path + "/w.zip", c.record, TestFormat::ZIP);

        ToolRun restore = run_world_tool(dir.path, {"restore", "w.zip", "copy"});
        ToolRun check = run_world_tool(dir.path, {"check", "w.zip"});

        EXPECT_EQ(restore.status, 0) << restore.err;
        auto expected = folder_contents(world);
        for (const auto& [name, bytes] : c.files)
            expected["chunks/" + name] = bytes;
        // The record is put into the chunk files, never restored itself.
        EXPECT_TRUE(folder_contents(dir.path + "/copy") == expected)
            << "the restored world differs";
        EXPECT_EQ(restore.out,
                  "copy: " + std::to_string(3 + (c.files.contains("5_5.chunk") ? 1 : 0)) +
                      " chunks restored from w.zip" + c.restored + "\n");
        EXPECT_EQ(restore.err, *c.told ? prefix + c.told : "");
        std::string lines;
        for (const std::string& line : c.checked)
            lines += "w.zip:test_world/changes.record: " + line + "\n";
        EXPECT_EQ(check.status, c.checked.empty() ? 0 : 1) << check.out;
        EXPECT_EQ(check.out.substr(0, check.out.rfind("w.zip: ")), lines);
        std::filesystem::remove_all(dir.path + "/copy");
    }
}

// A tarball holds the record the same way, and the chunk files it lacks are
// made from it.
TEST_F(ArchiveChangeRecord, RecordInATarball_WhenRestored_ThenItsChangesAreInTheFiles)
{
    const std::string brick_1_0 = with_brick(1, 0, 3, 3);
    const std::string brick_5_5 = with_brick(5, 5, 0, 0);
    write_world_archive(
        dir.path + "/w.tar.xz",
        record_bytes(8, 2, {{{1, 0}, brick_1_0, generated(1, 0)}, {{5, 5}, brick_5_5, ""}}),
        TestFormat::TAR_XZ);

    ToolRun restore = run_world_tool(dir.path, {"restore", "w.tar.xz", "copy"});

    EXPECT_EQ(restore.status, 0) << restore.err;
    EXPECT_EQ(restore.out, "copy: 4 chunks restored from w.tar.xz, 2 with changes from its change "
                           "record\n");
    EXPECT_EQ(read_file(dir.path + "/copy/chunks/1_0.chunk"), brick_1_0);
    EXPECT_EQ(read_file(dir.path + "/copy/chunks/5_5.chunk"), brick_5_5);
    EXPECT_FALSE(std::filesystem::exists(dir.path + "/copy/changes.record"));
}

// The chunk files of an archive may all be missing from it while its
// record holds them: the world is still no empty one.
TEST_F(ArchiveChangeRecord, ArchiveOfARecordAlone_WhenRestored_ThenTheWorldIsMadeFromTheRecord)
{
    const std::string brick_5_5 = with_brick(5, 5, 0, 0);
    write_test_archive(
        dir.path + "/r.zip",
        {file_entry("changes.record", record_bytes(4, 1, {{{5, 5}, brick_5_5, ""}}))});
    write_test_archive(dir.path + "/empty.zip",
                       {file_entry("changes.record", record_bytes(4, 1, {}))});

    ToolRun restore = run_world_tool(dir.path, {"restore", "r.zip", "copy"});
    ToolRun empty = run_world_tool(dir.path, {"restore", "empty.zip", "other"});
    ToolRun check = run_world_tool(dir.path, {"check", "empty.zip"});

    EXPECT_EQ(restore.status, 0) << restore.err;
    EXPECT_EQ(
        folder_contents(dir.path + "/copy"),
        (std::map<std::string, std::string>{{"chunks/", ""}, {"chunks/5_5.chunk", brick_5_5}}));
    EXPECT_EQ(empty.status, 1);
    EXPECT_EQ(empty.err,
              "tarvel-world: empty.zip: refused, nothing restored: it holds no chunk file\n");
    EXPECT_EQ(check.status, 1);
    EXPECT_NE(check.out.find("empty.zip: holds no whole chunk file, which restore refuses\n"),
              std::string::npos)
        << check.out;
}

} // namespace

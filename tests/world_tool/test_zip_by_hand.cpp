// tarvel-world check and restore on zip archives written here byte by byte,
// for what neither libarchive nor the zip program writes: entries without
// any extra field, sizes in the local header and no data descriptor, and
// records that leave bytes no entry covers or disagree in one field only.
#include "tests/support/hand_made_zip.hpp"
#include "tests/world_tool/world_tool_fixture.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

namespace {

class HandMadeZip : public ::testing::Test {
  protected:
    void SetUp() override
    {
        dir = make_temp_dir();
        world = make_three_chunk_world(dir.path, "world");
        for (const char* name : {"-1_-1.chunk", "0_0.chunk", "1_0.chunk"})
            entries.push_back(
                stored_entry(std::string("chunks/") + name, read_file(world + "/chunks/" + name)));
    }
    void TearDown() override { remove_temp_dir(dir); }

    TempDir dir;
    std::string world;
    std::vector<HandZipEntry> entries; // the world's three chunk files, in name order
};

// An archive without a single extra field, its sizes in the local headers:
// taken whole, by both commands.
TEST_F(HandMadeZip, ArchiveWithoutExtraFields_WhenRestoredAndChecked_ThenIsTakenWhole)
{
    write_file(dir.path + "/plain.zip", hand_made_zip(entries));

    ToolRun restore = run_world_tool(dir.path, {"restore", "plain.zip", "copy"});
    ToolRun check = run_world_tool(dir.path, {"check", "plain.zip"});

    EXPECT_EQ(restore.status, 0) << restore.err;
    EXPECT_EQ(folder_contents(dir.path + "/copy"), folder_contents(world));
    EXPECT_EQ(check.status, 0) << check.out << check.err;
    EXPECT_EQ(check.out.rfind("plain.zip: 3 chunks, 3072 tiles", 0), 0u) << check.out;
    EXPECT_NE(check.out.find(", 0 problems\n"), std::string::npos) << check.out;
}

struct HandCase {
    const char* label;
    std::function<void(std::vector<HandZipEntry>&, std::string& tail)> craft;
    std::string reason; // what both commands say
};

// Bytes that no entry of the central directory covers are where a second
// archive or a hidden entry would be; a local header that says other sizes
// or another method than the central record is read one way by one
// unpacker and another way by the next. Each is refused as a whole.
TEST_F(HandMadeZip, BytesNoEntryCoversOrALocalHeaderThatDisagrees_WhenRestoredOrChecked_ThenRefused)
{
    const std::string stray = "PK\3\4 not an entry of this archive";
    const std::vector<HandCase> cases = {
        {"bytes before the first entry",
         [&](std::vector<HandZipEntry>& e, std::string&) { e[0].before = stray; },
         "entry 'chunks/-1_-1.chunk' does not follow the entry before it: bytes no entry "
         "accounts for lie between them"},
        {"bytes between two entries",
         [&](std::vector<HandZipEntry>& e, std::string&) { e[1].before = stray; },
         "entry 'chunks/0_0.chunk' does not follow the entry before it: bytes no entry accounts "
         "for lie between them"},
        {"bytes after the last entry",
         [&](std::vector<HandZipEntry>&, std::string& tail) { tail = stray; },
         std::to_string(stray.size()) +
             " bytes before its central directory belong to no entry it lists"},
        {"local sizes zero without a descriptor",
         [](std::vector<HandZipEntry>& e, std::string&) { e[1].local_sizes_zero = true; },
         "entry 'chunks/0_0.chunk': its local header and the central directory disagree on its "
         "size"},
        {"local method deflate, central stored",
         [](std::vector<HandZipEntry>& e, std::string&) { e[1].local_method = 8; },
         "entry 'chunks/0_0.chunk': its local header and the central directory disagree on how "
         "it is stored"},
    };
    for (const HandCase& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<HandZipEntry> crafted = entries;
        std::string tail;
        c.craft(crafted, tail);
        write_file(dir.path + "/crafted.zip", hand_made_zip(crafted, tail));
        const auto before = folder_contents(dir.path);

        ToolRun restore = run_world_tool(dir.path, {"restore", "crafted.zip", "copy"});
        ToolRun check = run_world_tool(dir.path, {"check", "crafted.zip"});

        EXPECT_EQ(restore.status, 1);
        EXPECT_EQ(restore.err.rfind(
                      "tarvel-world: crafted.zip: refused, nothing restored: " + c.reason, 0),
                  0u)
            << restore.err;
        EXPECT_EQ(folder_contents(dir.path), before);
        EXPECT_EQ(check.status, 1);
        const std::string told = line_starting_with(check.out, "crafted.zip: ");
        EXPECT_EQ(told.rfind("crafted.zip: " + c.reason, 0), 0u) << check.out;
        EXPECT_TRUE(told.ends_with(", which restore refuses")) << check.out;
    }
}

} // namespace

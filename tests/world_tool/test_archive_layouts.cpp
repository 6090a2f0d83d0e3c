// tarvel-world check and restore on worlds shared the way players share
// them: the world's folder zipped or tarred whole, or the whole data/
// folder, in every format taken; and the layouts that are refused, each
// naming its entry, by both commands alike.
#include "tests/world_tool/world_tool_fixture.hpp"

#include <archive_entry.h>
#include <gtest/gtest.h>

#include <filesystem>

namespace {

// Packs one small world into archives of many shapes and runs the tool's restore and check on
// them. The fixture supplies the world and an existing restore target, and world_entries turns its
// chunk files into entries under a chosen folder. The first tests restore archives built by the
// test writer, then by real zip and tar, and compare the resulting folder with the source world.
// The tarball test then covers standard input, a short disk and the swap, and the last feeds in
// layouts that must be refused, comparing the working folder before and after to show that nothing
// was written.
class ArchiveLayouts : public BackedUpWorld {
  protected:
    // The backed-up world's chunk files as entries under folder (which ends
    // in '/', or is empty), after the folders on the way to it.
    std::vector<TestEntry> world_entries(const std::string& folder)
    {
        // For "data/worlds/test_world/" the list starts with data/, data/worlds/ and
        // data/worlds/test_world/, then chunks/ under them, then the files. An empty folder adds
        // no parents, so chunks/ comes first.
        std::vector<TestEntry> entries;
        size_t slash = 0;
        // The increment inside substr does two jobs: it keeps the slash in the folder's name, and
        // it moves the next find past that slash. Without it the loop would find the same slash
        // for ever.
        while ((slash = folder.find('/', slash)) != std::string::npos)
            entries.push_back(folder_entry(folder.substr(0, ++slash)));
        entries.push_back(folder_entry(folder + "chunks/"));
        for (const std::string& name : names_in(world + "/chunks"))
            entries.push_back(
                file_entry(folder + "chunks/" + name, read_file(world + "/chunks/" + name)));
        return entries;
    }
};

// The layout test crosses this list with its five folders, so a format added here is tried in each
// layout, provided format_suffix and write_test_archive know it.
const TestFormat ALL_FORMATS[] = {TestFormat::ZIP, TestFormat::TAR, TestFormat::TAR_GZ,
                                  TestFormat::TAR_XZ, TestFormat::TAR_ZST};

TEST_F(ArchiveLayouts, WorldInEveryLayoutAndFormat_WhenRestoredOrChecked_ThenIsTakenWhole)
{
    // Counts across both loops, so each of the 25 restores gets a folder name of its own. They run
    // without --replace and must not meet an earlier copy.
    int n = 0;
    // A leading "./" must be taken as if it were absent. The last two literals join into the
    // single folder "./data/worlds/w/".
    for (const char* folder : {"", "test_world/", "data/worlds/test_world/", "./",
                               "./data/"
                               "worlds/w/"}) {
        for (TestFormat format : ALL_FORMATS) {
            const std::string archive = "w" + format_suffix(format);
            SCOPED_TRACE(archive + " with the world in '" + folder + "'");
            write_test_archive(dir.path + "/" + archive, world_entries(folder), format);
            const std::string copy = "copy" + std::to_string(n++);

            ToolRun check = run_world_tool(dir.path, {"check", archive});
            ToolRun restore = run_world_tool(dir.path, {"restore", archive, copy});

            EXPECT_EQ(check.status, 0) << check.out;
            // rfind with position 0 can match at the start only, so this tests a prefix and leaves
            // the rest of the summary line free. The three chunks hold 1024 tiles each, hence
            // 3072.
            EXPECT_EQ(check.out.rfind(archive + ": 3 chunks, 3072 tiles", 0), 0u) << check.out;
            EXPECT_EQ(restore.status, 0) << restore.err;
            EXPECT_EQ(restore.out, copy + ": 3 chunks restored from " + archive + "\n");
            // Compares names as well as bytes, so a parent folder of the archive left in the copy,
            // such as data/, would fail here.
            EXPECT_EQ(folder_contents(dir.path + "/" + copy), folder_contents(world));
        }
    }
}

// What players' own programs make of a world's folder, and of the game's
// whole data/ folder.
TEST_F(ArchiveLayouts, WorldFolderPackedByZipOrTar_WhenRestored_ThenIsTakenWhole)
{
    // A second copy of the world, placed where the data/ commands expect it. Those commands write
    // their archives one level up, outside the tree being packed.
    std::filesystem::create_directories(dir.path + "/game/data/worlds");
    std::filesystem::copy(world, dir.path + "/game/data/worlds/test_world",
                          std::filesystem::copy_options::recursive);
    struct Case {
        const char* tool; // needed on the machine
        const char* command;
        const char* archive;
    };
    // The entry names are whatever each program writes: packing "." gives names that begin with
    // "./", and packing data gives the long data/worlds/ layout. The pax case brings extended
    // headers that the reader must cope with.
    const Case cases[] = {
        {"zip", "zip -qr w.zip world", "w.zip"},
        {"zip", "cd game && zip -qr ../data.zip data", "data.zip"},
        {"tar", "tar -czf w.tar.gz world", "w.tar.gz"},
        {"tar", "tar --format=pax -cJf w.tar.xz world", "w.tar.xz"},
        {"zstd", "tar --zstd -cf w.tar.zst world", "w.tar.zst"},
        {"tar", "cd world && tar -cf ../dot.tar .", "dot.tar"},
        {"tar", "cd game && tar -czf ../data.tgz data", "data.tgz"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        // A missing program fails the test rather than skipping it, so a machine without it can't
        // pass unnoticed. The loop still goes on to the other commands.
        if (std::system(("command -v " + std::string(c.tool) + " >/dev/null").c_str()) != 0) {
            ADD_FAILURE() << c.tool << " is not installed (scripts/setup test installs it)";
            continue;
        }
        // The && makes a failed cd count as a failure of the whole command. Stopping here keeps
        // restore from being judged on an archive that was never made.
        ASSERT_EQ(std::system(("cd '" + dir.path + "' && " + c.command).c_str()), 0);
        const std::string copy = "copy" + std::to_string(n++);

        ToolRun restore = run_world_tool(dir.path, {"restore", c.archive, copy});

        EXPECT_EQ(restore.status, 0) << restore.err;
        EXPECT_EQ(folder_contents(dir.path + "/" + copy), folder_contents(world));
    }
}

// A tarball is restored with the guards of a zip: read from standard input
// redirected from it, refused on a disk without room for it, and swapped in
// for the world it replaces in one step.
TEST_F(ArchiveLayouts, Tarball_WhenRestored_ThenHasTheGuardsOfAZip)
{
    write_test_archive(dir.path + "/w.tar.gz", world_entries("test_world/"), TestFormat::TAR_GZ);
    // Taken with the archive already written and no copy made yet. The copy from standard input
    // has to be removed below before this snapshot can match again.
    const auto before = folder_contents(dir.path);

    // The shell gets the tool as $0 and its arguments as $@, then replaces itself with the tool,
    // whose standard input is the archive file itself and not a pipe.
    ToolRun from_input = run_world_tool(dir.path, {"restore", "-", "copy"}, "",
                                        "sh -c 'exec \"$0\" \"$@\" <w.tar.gz'");

    EXPECT_EQ(from_input.status, 0) << from_input.err;
    EXPECT_EQ(folder_contents(dir.path + "/copy"), folder_contents(world));
    std::filesystem::remove_all(dir.path + "/copy");
#ifndef TARVEL_SANITIZED
    // The preloaded library makes the disk appear to have 40960 bytes free. Three chunk files of
    // 23568 bytes need 70704, so restore has to refuse before it leaves anything behind.
    ToolRun no_room =
        run_world_tool(dir.path, {"restore", "w.tar.gz", "copy"},
                       "export TARVEL_FREE_BYTES=40960 LD_PRELOAD='" CORRUPT_WRITES_LIBRARY "'");
    EXPECT_EQ(no_room.status, 1);
    EXPECT_EQ(no_room.err.rfind("tarvel-world: not restored: the world needs ", 0), 0u)
        << no_room.err;
    EXPECT_TRUE(folder_contents(dir.path) == before) << "the folder changed";
#endif
    ToolRun swap;
    const std::vector<std::string> calls =
        traced_calls(dir.path, {"restore", "w.tar.gz", "target", "--replace"},
                     "rename,renameat,renameat2", swap);
    // No traced calls means the swap can't be observed, so the test ends as skipped. This stands
    // after the standard input and disk checks so that those still run.
    if (calls.empty()) GTEST_SKIP() << "strace is not installed";
    EXPECT_EQ(swap.status, 0) << swap.err;
    // RENAME_EXCHANGE trades the two names in one atomic call, so at no moment is target missing
    // or half written. find_line gives an index below the size of the list only when one line
    // holds all these pieces.
    EXPECT_LT(find_line(calls, 0,
                        {"renameat2(", "/.target.restore-", "\"target\"", "RENAME_EXCHANGE) = 0"}),
              calls.size())
        << ::testing::PrintToString(calls);
    EXPECT_EQ(folder_contents(target), folder_contents(world));
}

// The reason may be just the beginning of the message, since restore's output is compared as a
// prefix and check's line is searched for it.
struct LayoutCase {
    const char* label;
    std::vector<TestEntry> entries;
    const char* entry;  // the entry named
    const char* reason; // what both commands say of it
};

TEST_F(ArchiveLayouts, EntryOutsideTheTakenLayouts_WhenRestoredOrChecked_ThenBothRefuseNamingIt)
{
    const std::string a = chunk_image(generate_chunk(0, 0, 5761));
    const std::string b = chunk_image(generate_chunk(1, 0, 5761));
    // This tail of the refusal is left out of the reasons below and looked for once, at the end of
    // the test.
    const std::string layouts = "; a world's archive holds chunks/X_Y.chunk and changes.record at "
                                "its top, in NAME/ or in data/worlds/NAME/";
    // The order of entries matters. With w/ first, it is the file in v/ that is named. A folder
    // may also be refused because of what follows: data/ is named once the next file puts the
    // world at the top. The records holding just "x" are refused for their path or repetition, not
    // for their content.
    const std::vector<LayoutCase> cases = {
        {"chunks too deep",
         {file_entry("a/b/chunks/0_0.chunk", a)},
         "a/b/chunks/0_0.chunk",
         "is a file in a/b/chunks/, where no world's archive keeps one"},
        {"chunks in a folder three deep",
         {file_entry("x/y/w/chunks/0_0.chunk", a)},
         "x/y/w/chunks/0_0.chunk",
         "is a file in x/y/w/chunks/, where no world's archive keeps one"},
        {"two worlds",
         {file_entry("w/chunks/0_0.chunk", a), file_entry("v/chunks/1_0.chunk", b)},
         "v/chunks/1_0.chunk",
         "is outside w/, the world's folder its first entries give; an archive holds one world"},
        {"a world and the top",
         {file_entry("w/chunks/0_0.chunk", a), file_entry("chunks/1_0.chunk", b)},
         "chunks/1_0.chunk",
         "is outside w/, the world's folder"},
        {"a file beside chunks/",
         {file_entry("w/chunks/0_0.chunk", a), file_entry("w/notes.txt", "hello")},
         "w/notes.txt",
         "is a file outside the folder w/chunks/"},
        {"a file in data/",
         {file_entry("data/worlds/w/chunks/0_0.chunk", a), file_entry("data/settings", "x")},
         "data/settings",
         "is a file outside the folder data/worlds/w/chunks/"},
        {"a folder before the world's",
         {folder_entry("other/"), file_entry("w/chunks/0_0.chunk", a)},
         "other/",
         "is a folder; a world's archive holds only the folder w/chunks/ and the folders it lies "
         "in"},
        {"data/ before a world at the top",
         {folder_entry("data/"), file_entry("chunks/0_0.chunk", a)},
         "data/",
         "is a folder; a world's archive holds only the folder chunks/"},
        {"two folders at the top",
         {folder_entry("w/"), folder_entry("v/"), file_entry("w/chunks/0_0.chunk", a)},
         "v/",
         "is a folder beside 'w/'; an archive holds one world"},
        {"a folder in chunks/",
         {file_entry("w/chunks/0_0.chunk", a), folder_entry("w/chunks/old/")},
         "w/chunks/old/",
         "is a folder; a world's archive holds only the folder w/chunks/"},
        {"a file in a folder in chunks/",
         {file_entry("w/chunks/0_0.chunk", a), file_entry("w/chunks/old/1_0.chunk", b)},
         "w/chunks/old/1_0.chunk",
         "is a file in a folder inside w/chunks/"},
        {"one path two ways",
         {file_entry("w/chunks/0_0.chunk", a), file_entry("./w/chunks/0_0.chunk", a)},
         "./w/chunks/0_0.chunk",
         "appears more than once"},
        {"a folder twice",
         {folder_entry("w/"), file_entry("w/chunks/0_0.chunk", a), folder_entry("w/")},
         "w/",
         "appears more than once"},
        {"the record twice",
         {file_entry("w/chunks/0_0.chunk", a), file_entry("w/changes.record", "x"),
          file_entry("w/changes.record", "x")},
         "w/changes.record",
         "appears more than once"},
        {"another world's record",
         {file_entry("w/chunks/0_0.chunk", a), file_entry("data/worlds/w/changes.record", "x")},
         "data/worlds/w/changes.record",
         "is outside w/"},
        {"an empty part",
         {file_entry("w//chunks/0_0.chunk", a)},
         "w//chunks/0_0.chunk",
         "is a path with an empty part or a '.' inside"},
    };
    for (const LayoutCase& c : cases) {
        // The same entries go through both the zip and the tarball reader, which must give the
        // same entry and reason.
        for (TestFormat format : {TestFormat::ZIP, TestFormat::TAR_GZ}) {
            const std::string archive = "crafted" + format_suffix(format);
            SCOPED_TRACE(std::string(c.label) + " in " + archive);
            write_test_archive(dir.path + "/" + archive, c.entries, format);
            // Taken after the archive is written, so the archive belongs to both snapshots. With
            // --replace, it also shows that a refusal leaves the existing target as it was.
            const auto before = folder_contents(dir.path);

            ToolRun restore = run_world_tool(dir.path, {"restore", archive, "target", "--replace"});
            ToolRun check = run_world_tool(dir.path, {"check", archive});

            EXPECT_EQ(restore.status, 1);
            EXPECT_EQ(restore.err.rfind("tarvel-world: " + archive +
                                            ": refused, nothing restored: entry '" + c.entry +
                                            "' " + c.reason,
                                        0),
                      0u)
                << restore.err;
            EXPECT_TRUE(folder_contents(dir.path) == before) << "the folder changed";
            EXPECT_EQ(check.status, 1);
            // check puts the entry's name before the message, as in
            // "crafted.zip:v/chunks/1_0.chunk: ", so finding this line already proves that it
            // names the same entry as restore.
            const std::string told = line_starting_with(check.out, archive + ":" + c.entry + ": ");
            // check says what restore says, without restore's "is".
            const std::string reason = c.reason;
            // For example, "is outside w/" is searched for as "outside w/", while "appears more
            // than once" is used unchanged.
            EXPECT_NE(told.find(reason.starts_with("is ") ? reason.substr(3) : reason),
                      std::string::npos)
                << check.out;
        }
    }
    // The message that refuses a layout says which are taken.
    write_test_archive(dir.path + "/deep.zip", cases[0].entries);
    // Reuses the first case, chunks two folders deep, and aims at a folder that doesn't exist, so
    // the refusal can't stem from the target.
    ToolRun restore = run_world_tool(dir.path, {"restore", "deep.zip", "fresh"});
    EXPECT_NE(restore.err.find(layouts), std::string::npos) << restore.err;
}

} // namespace

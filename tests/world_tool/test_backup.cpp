// tarvel-world backup on fixture worlds: what the archive holds, what is left
// out and told, where it goes, and check run on the archive it wrote.
#include "tests/world_tool/world_tool_fixture.hpp"

#include <archive_entry.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <regex>

namespace {

// Runs the world tool's backup command on a small world and compares its exit status, both output
// streams and the archive's contents with the files on disk. SetUp makes a temporary folder with a
// three-chunk world for each test and TearDown removes it, so the tests share no state. What an
// archive should hold comes from chunk_files and what it does hold from read_test_archive through
// as_map, so both sides are maps from entry name to bytes. Some tests cause races and disk faults
// through environment variables and a preloaded library, and skip in sanitized builds. Others
// check archives, watch the progress bars or read the order of system calls from a trace.
class WorldBackup : public ::testing::Test {
  protected:
    // Chunks (0, 0) with a brick on bare tile (0, 5), (-1, -1) and (1, 0).
    void SetUp() override
    {
        // The folder comes first because the world is made inside it; a test that lists dir.path
        // therefore expects "world" among the names.
        dir = make_temp_dir();
        world = make_three_chunk_world(dir.path, "world");
    }
    void TearDown() override { remove_temp_dir(dir); }

    // The chunk files of the world as an archive would name them.
    std::map<std::string, std::string> chunk_files() const
    {
        // Takes whatever lies in the chunks folder at the time of the call, sound or not. A test
        // that adds other files there must call this before it adds them, or they become part of
        // what is expected.
        std::map<std::string, std::string> files;
        for (const std::string& name : names_in(world + "/chunks"))
            files["chunks/" + name] = read_file(world + "/chunks/" + name);
        return files;
    }

    // Drops the order of the entries, and keeps one of several with the same name, so that a
    // listing compares with chunk_files. A repeated entry does not show in the result; a test that
    // cares must look at listing.files itself.
    static std::map<std::string, std::string> as_map(const ArchiveListing& listing)
    {
        return std::map<std::string, std::string>(listing.files.begin(), listing.files.end());
    }

    TempDir dir;
    std::string world;
};

TEST_F(WorldBackup, SoundWorld_WhenBackedUp_ThenArchiveHoldsEveryChunkFileByteForByte)
{
    ToolRun run = run_world_tool(dir.path, {"backup", world, "-o", dir.path + "/b.zip"});

    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, dir.path + "/b.zip: 3 chunks from " + world + "\n");
    EXPECT_EQ(run.err, "");
    ArchiveListing listing = read_test_archive(dir.path + "/b.zip");
    ASSERT_TRUE(listing.readable);
    // Counted on the list and not on the map: an archive that held one chunk twice would have 4
    // entries here and still give an equal map below.
    EXPECT_EQ(listing.files.size(), 3u);
    EXPECT_EQ(as_map(listing), chunk_files());
    // No temporary file is left beside it.
    EXPECT_EQ(names_in(dir.path), (std::vector<std::string>{"b.zip", "world"}));
}

TEST_F(WorldBackup,
       NoOutputGiven_WhenBackedUpTwiceInOneSecond_ThenEachGetsANameOfItsOwnBesideTheWorld)
{
    // One run names the world with a trailing slash and one without. Both must report it as
    // "world" and put the archive in dir.path, not inside the world's folder.
    ToolRun first = run_world_tool(dir.path, {"backup", "world/"});
    ToolRun second = run_world_tool(dir.path, {"backup", "world"});

    ASSERT_EQ(first.status, 0) << first.err;
    ASSERT_EQ(second.status, 0) << second.err;
    // Group 1 is the archive's name. The "-2" is optional in both patterns because the clock may
    // pass to the next second between the runs, and then the second name needs no suffix; what
    // must hold either way is that the names differ.
    const std::regex report("(world-[0-9]{4}-[0-9]{2}-[0-9]{2}-[0-9]{6}(-2)?\\.zip): 3 chunks from "
                            "world\n");
    std::smatch a;
    std::smatch b;
    // The match holds iterators into first.out and second.out, so both runs must outlive a and b
    // and keep their text unchanged.
    ASSERT_TRUE(std::regex_match(first.out, a, report)) << first.out;
    ASSERT_TRUE(std::regex_match(second.out, b, report)) << second.out;
    EXPECT_NE(a[1].str(), b[1].str());
    EXPECT_EQ(as_map(read_test_archive(dir.path + "/" + a[1].str())), chunk_files());
    EXPECT_EQ(as_map(read_test_archive(dir.path + "/" + b[1].str())), chunk_files());
}

TEST_F(WorldBackup, FilesThatAreNoWholeChunk_WhenBackedUp_ThenLeftOutAndNamedAndExitsOne)
{
    const std::string chunks = world + "/chunks";
    // Read before the files below are added, so it holds just the three chunks that belong in the
    // archive.
    const std::map<std::string, std::string> sound = chunk_files();
    // A whole chunk image outside the world, and a link to it in the world.
    write_file(dir.path + "/outside.chunk", chunk_image(generate_chunk(5, 5, 5761)));
    // The link's target is resolved from the chunks folder: two steps up from world/chunks is
    // dir.path, where outside.chunk lies. The image behind it is whole, so only its being a link
    // can keep it out.
    ASSERT_EQ(symlink("../../outside.chunk", (chunks + "/5_5.chunk").c_str()), 0);
    write_file(chunks + "/3_3.chunk", "short");
    // Holds a whole image too, so it is the name that keeps it out of the archive.
    write_file(chunks + "/.0_0.chunk.tmp-4242-1", chunk_image(generate_chunk(0, 0, 5761)));
    write_file(chunks + "/2_2.chunk.bad-1", "junk");
    write_file(chunks + "/notes.txt", "hello");

    ToolRun run = run_world_tool(dir.path, {"backup", world, "-o", dir.path + "/b.zip"});

    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(run.out, dir.path + "/b.zip: 3 chunks from " + world + "\n");
    EXPECT_EQ(as_map(read_test_archive(dir.path + "/b.zip")), sound);
    // Each line is looked for by itself, so the order in which the folder is read does not matter.
    for (const std::string& line :
         {chunks + "/5_5.chunk: left out of the backup: a symbolic link to '../../outside.chunk'",
          chunks + "/3_3.chunk: left out of the backup: wrong size: 5 bytes, a chunk file has "
                   "23568",
          chunks + "/2_2.chunk.bad-1: left out of the backup: set aside by the game",
          chunks + "/notes.txt: left out of the backup: not a chunk file"})
        EXPECT_NE(run.err.find("tarvel-world: " + line), std::string::npos) << run.err;
    // A save in progress is no news.
    EXPECT_EQ(run.err.find(".tmp-"), std::string::npos) << run.err;
    // The 2 are the files with a chunk's name, 5_5.chunk and 3_3.chunk. The file set aside and
    // notes.txt are told in lines of their own but not counted here.
    EXPECT_NE(run.err.find("2 chunk files could not be read whole and are left out"),
              std::string::npos)
        << run.err;
}

// A chunk file that is also a file outside the world is not copied as if
// it were the world's own; it is named, and stays as it is.
TEST_F(WorldBackup, ChunkFileThatIsAHardLink_WhenBackedUp_ThenLeftOutAndNamed)
{
    // The image is whole and fits the name 4_4.chunk, so nothing but the second name of the file
    // can be the reason to leave it out.
    write_file(dir.path + "/private", chunk_image(generate_chunk(4, 4, 5761)));
    ASSERT_EQ(link((dir.path + "/private").c_str(), (world + "/chunks/4_4.chunk").c_str()), 0);

    ToolRun run = run_world_tool(dir.path, {"backup", world, "-o", dir.path + "/b.zip"});

    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, dir.path + "/b.zip: 3 chunks from " + world + "\n");
    // The whole of standard error is compared, so a further line would fail the test. The 2 names
    // are dir.path/private and chunks/4_4.chunk.
    EXPECT_EQ(run.err, "tarvel-world: " + world +
                           "/chunks/4_4.chunk: left out of the backup: a hard link: the file has 2 "
                           "names, so its bytes may belong to a file outside the world; make it a "
                           "file of its own (copy it, then rename the copy over it) to back it up\n"
                           "tarvel-world: 1 chunk file is a hard link and is left out\n");
    ArchiveListing listing = read_test_archive(dir.path + "/b.zip");
    EXPECT_EQ(listing.files.size(), 3u);
    EXPECT_EQ(read_file(dir.path + "/private"), chunk_image(generate_chunk(4, 4, 5761)));
}

TEST_F(WorldBackup, WorldWithoutChunksFolder_WhenBackedUp_ThenFailsAndKeepsTheEarlierArchive)
{
    // Plain text and no zip, so a single byte written over it would show in the comparison at the
    // end.
    write_file(dir.path + "/b.zip", "an earlier archive");
    std::filesystem::rename(world + "/chunks", dir.path + "/elsewhere");

    ToolRun run = run_world_tool(dir.path, {"backup", world, "-o", dir.path + "/b.zip"});

    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "tarvel-world: cannot write " + dir.path + "/b.zip: cannot read " + world +
                           "/chunks: No such file or directory\n");
    EXPECT_EQ(read_file(dir.path + "/b.zip"), "an earlier archive");
    // The exact list also shows that the failed run left no temporary file; "elsewhere" is the
    // chunks folder moved away above.
    EXPECT_EQ(names_in(dir.path), (std::vector<std::string>{"b.zip", "elsewhere", "world"}));
}

TEST_F(WorldBackup,
       OutputIsStandardOutput_WhenBackedUp_ThenTheArchiveGoesThereAndTheReportToStandardError)
{
    ToolRun run = run_world_tool(dir.path, {"backup", world, "--output=-"});

    EXPECT_EQ(run.status, 0) << run.err;
    // With the archive on standard output, the report must go elsewhere: one line of text among
    // the bytes would make the piped zip differ from what was written.
    EXPECT_EQ(run.err, "standard output: 3 chunks from " + world + "\n");
    write_file(dir.path + "/piped.zip", run.out);
    EXPECT_EQ(as_map(read_test_archive(dir.path + "/piped.zip")), chunk_files());
}

TEST_F(WorldBackup, Archive_WhenChecked_ThenGivesTheSameReportAsTheWorldsFolder)
{
    ASSERT_EQ(run_world_tool(dir.path, {"backup", world, "-o", dir.path + "/b.zip"}).status, 0);

    ToolRun folder = run_world_tool(dir.path, {"check", world});
    ToolRun archive = run_world_tool(dir.path, {"check", dir.path + "/b.zip"});

    EXPECT_EQ(archive.status, 0) << archive.out;
    // Asserted before the cut below, which drops world.size() + 2 characters, the path and ": ".
    // Without that prefix it would cut in the wrong place, or throw if the text were shorter.
    ASSERT_EQ(folder.out.rfind(world + ": ", 0), 0u) << folder.out;
    EXPECT_EQ(archive.out, dir.path + "/b.zip: " + folder.out.substr(world.size() + 2));
    // A chunk has 1024 tiles, so 3 chunks give 3072.
    EXPECT_NE(archive.out.find(": 3 chunks, 3072 tiles"), std::string::npos) << archive.out;
}

TEST_F(WorldBackup, CraftedArchive_WhenChecked_ThenNamesEachBadEntry)
{
    // A whole image of chunk (2, 9), stored below as 2_2.chunk: its size is right and only the
    // coordinate inside contradicts the name.
    std::string moved = chunk_image(generate_chunk(2, 9, 5761));
    // Seven entries, of which the first is sound and the other six each have one problem. The last
    // repeats the first byte for byte, so it is the repeated name that counts, not a difference in
    // content.
    write_test_archive(
        dir.path + "/bad.zip",
        {file_entry("chunks/0_0.chunk", chunk_image(generate_chunk(0, 0, 5761))),
         file_entry("chunks/1_1.chunk", "short"), file_entry("chunks/2_2.chunk", moved),
         TestEntry{"chunks/3_3.chunk", AE_IFLNK, "", "/etc/passwd", ""},
         file_entry("../escape.chunk", "x"), file_entry("chunks/.4_4.chunk.tmp-1-1", "x"),
         file_entry("chunks/0_0.chunk", chunk_image(generate_chunk(0, 0, 5761)))});

    ToolRun run = run_world_tool(dir.path, {"check", dir.path + "/bad.zip"});

    EXPECT_EQ(run.status, 1);
    const std::string a = dir.path + "/bad.zip:";
    // Problems are expected in the order of the entries. The summary line is taken from the output
    // itself, since only its start is fixed here; its end, with the count of problems, is checked
    // separately below.
    EXPECT_EQ(run.out,
              a + "chunks/1_1.chunk: wrong size: 5 bytes, a chunk file has 23568\n" + a +
                  "chunks/2_2.chunk: stored coordinate (2, 9) differs from the name\n" + a +
                  "chunks/3_3.chunk: a symbolic link to '/etc/passwd', which restore "
                  "refuses\n" +
                  a +
                  "../escape.chunk: a path with '..', which would lead out of the "
                  "world, which restore refuses\n" +
                  a +
                  "chunks/.4_4.chunk.tmp-1-1: leftover temporary file of a save that "
                  "did not finish\n" +
                  a + "chunks/0_0.chunk: appears more than once in the archive\n" +
                  line_starting_with(run.out, dir.path + "/bad.zip: 2 chunks, 2048 tiles") + "\n");
    EXPECT_NE(run.out.find("), 6 problems\n"), std::string::npos) << run.out;
}

} // namespace

namespace {

TEST_F(WorldBackup,
       ArchiveDamagedOnItsWayToTheDisk_WhenBackedUp_ThenTheReadBackRefusesItAndNothingTakesItsName)
{
#ifdef TARVEL_SANITIZED
    GTEST_SKIP() << "the sanitizers' runtime must be the first library loaded";
#endif
    write_file(dir.path + "/b.zip", "an earlier archive");

    // The third argument is shell text that sets the environment for the tool.
    // CORRUPT_WRITES_LIBRARY must be a string literal, because it is joined to its neighbours at
    // compile time.
    ToolRun run =
        run_world_tool(dir.path, {"backup", world, "-o", dir.path + "/b.zip"},
                       "export TARVEL_CORRUPT_ARCHIVE=1 LD_PRELOAD='" CORRUPT_WRITES_LIBRARY "'");

    EXPECT_EQ(run.status, 1) << run.out;
    // rfind with position 0 matches only at the start of the text, so this compares a prefix and
    // leaves open the detail in the parentheses.
    EXPECT_EQ(run.err.rfind("tarvel-world: cannot write " + dir.path +
                                "/b.zip: the archive read back is not what was written (",
                            0),
              0u)
        << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(read_file(dir.path + "/b.zip"), "an earlier archive");
    EXPECT_EQ(names_in(dir.path), (std::vector<std::string>{"b.zip", "world"}));
}

} // namespace

namespace {

// What makes the archive survive a power cut: its bytes synced before the
// rename gives it its name, and the folder synced after.
// The folder that names the archive is synced, or the backup is not done:
// a name that is not on the disk may be gone after a power cut.
TEST_F(WorldBackup, FolderOfTheArchive_WhenItCannotBeSynced_ThenTheBackupFails)
{
#ifdef TARVEL_SANITIZED
    GTEST_SKIP() << "a sanitized program takes no preloaded library";
#endif
    // Two ways to fail: the folder opens but its sync fails, or it cannot be opened at all. Both
    // must give the same message. The explicit std::string gives both elements one type, which the
    // braced list needs.
    for (const std::string& fault :
         {std::string("TARVEL_FAIL_FOLDER_SYNC=1"), "TARVEL_FAIL_FOLDER_OPEN='" + dir.path + "'"}) {
        SCOPED_TRACE(fault);
        ToolRun run =
            run_world_tool(dir.path, {"backup", world, "-o", dir.path + "/b.zip"},
                           "export " + fault + " LD_PRELOAD='" CORRUPT_WRITES_LIBRARY "'");

        EXPECT_EQ(run.status, 1) << run.out;
        EXPECT_EQ(run.err,
                  "tarvel-world: cannot write " + dir.path + "/b.zip: Input/output error\n");
        EXPECT_EQ(run.out, "");
    }
}

// A chunk file replaced between the look at it and its open is looked at
// again: a newer version renamed in is backed up, a pipe swapped in is not
// read.
TEST_F(WorldBackup, ChunkFileReplacedBetweenTheLookAndTheOpen_WhenBackedUp_ThenTheNewOneCounts)
{
#ifdef TARVEL_SANITIZED
    GTEST_SKIP() << "a sanitized program takes no preloaded library";
#endif
    const std::string file = world + "/chunks/1_0.chunk";
    Chunk newer = generate_chunk(1, 0, 5761);
    set_chunk_tile(newer, bricks_tile, 3, 3);
    write_file(dir.path + "/newer", chunk_image(newer));
    // Opening a pipe for reading normally waits for a writer, and none comes here, so a tool that
    // opened it that way would hang and not just fail.
    ASSERT_EQ(mkfifo((dir.path + "/pipe").c_str(), 0644), 0);
    struct Case {
        const char* replacement;
        int status;
    };
    // The world is not reset between rounds, so the order counts: the pipe comes last because it
    // leaves no regular chunk file for a later round.
    for (const Case& c : {Case{"newer", 0}, Case{"pipe", 1}}) {
        SCOPED_TRACE(c.replacement);
        ToolRun run = run_world_tool(
            dir.path, {"backup", world, "-o", dir.path + "/b.zip"},
            "export TARVEL_REPLACE_ON_OPEN='" + file + "' TARVEL_REPLACE_WITH='" + dir.path + "/" +
                c.replacement + "' LD_PRELOAD='" CORRUPT_WRITES_LIBRARY "'");

        EXPECT_EQ(run.status, c.status) << run.err;
        if (c.status == 0) {
            // Indexing the map gives an empty string for a missing entry, so a chunk left out
            // shows as a failed comparison and not as an exception.
            EXPECT_EQ(as_map(read_test_archive(dir.path + "/b.zip"))["chunks/1_0.chunk"],
                      chunk_image(newer));
        } else {
            EXPECT_EQ(line_starting_with(run.err, "tarvel-world: " + file),
                      "tarvel-world: " + file + ": left out of the backup: not a regular file");
        }
    }
}

// A chunk file that changes while it is read, as a game playing the world
// renames a new one over it or writes one again in place, is read again:
// the archive holds one whole version of it, the newer.
TEST_F(WorldBackup, ChunkFileChangedWhileItIsRead_WhenBackedUp_ThenTheNewerVersionIsTaken)
{
#ifdef TARVEL_SANITIZED
    GTEST_SKIP() << "a sanitized program takes no preloaded library";
#endif
    const std::string file = world + "/chunks/1_0.chunk";
    const std::string older = read_file(file);
    Chunk newer = generate_chunk(1, 0, 5761);
    set_chunk_tile(newer, bricks_tile, 3, 3);
    for (const char* change : {"TARVEL_RENAME_AFTER_READ", "TARVEL_REWRITE_AFTER_READ"}) {
        SCOPED_TRACE(change);
        // Put back in each round, since the round before left the newer version in this file.
        write_file(file, older);
        // Written long ago, so that the write in place shows in its times
        // however soon it follows.
        const timespec long_ago[2] = {{1000000000, 0}, {1000000000, 0}};
        // Sets both the access and the modification time, and must follow write_file, which would
        // set the modification time to now.
        ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), long_ago, 0), 0);
        write_file(dir.path + "/newer", chunk_image(newer));
        ToolRun run = run_world_tool(dir.path, {"backup", world, "-o", dir.path + "/b.zip"},
                                     "export " + std::string(change) + "='" + file +
                                         "' TARVEL_REPLACE_WITH='" + dir.path +
                                         "/newer' LD_PRELOAD='" CORRUPT_WRITES_LIBRARY "'");

        EXPECT_EQ(run.status, 0) << run.err;
        // Tells a fault injection that did nothing apart from a backup that took the wrong
        // version; without it both would show only as a wrong archive.
        EXPECT_EQ(read_file(file), chunk_image(newer)) << "the change was not made";
        EXPECT_EQ(as_map(read_test_archive(dir.path + "/b.zip"))["chunks/1_0.chunk"],
                  chunk_image(newer));
    }
}

// On a terminal each long command draws its bar, with the total it counts
// towards.
TEST_F(WorldBackup, LongCommands_WhenRunOnATerminal_ThenDrawTheirBarToItsTotal)
{
    // The runs depend on each other: restore reads the b.zip that backup writes. The relative
    // names are taken from dir.path.
    ToolRun backup = run_world_tool_in_terminal(dir.path, {"backup", world, "-o", "b.zip"});
    ToolRun restore = run_world_tool_in_terminal(dir.path, {"restore", "b.zip", "copy"});
    ToolRun map = run_world_tool_in_terminal(dir.path, {"map", world, "-o", "m.png"});

    const std::string full = "[########################################] 100% ";
    EXPECT_EQ(backup.status, 0) << backup.out;
    // The carriage return in the pattern shows that the bar is drawn from the start of its line,
    // over the earlier state.
    EXPECT_NE(backup.out.find("\rbackup " + full + "(3/3 files)"), std::string::npos) << backup.out;
    EXPECT_EQ(restore.status, 0) << restore.out;
    // The first pass checks, the second writes: the bar is the second's.
    EXPECT_NE(restore.out.find("\rrestore " + full + "(3/3 chunks)"), std::string::npos)
        << restore.out;
    EXPECT_EQ(map.status, 0) << map.out;
    EXPECT_NE(map.out.find("\rmap " + full + "(3/3 chunks)"), std::string::npos) << map.out;
}

TEST_F(WorldBackup, Archive_WhenWritten_ThenIsSyncedBeforeItsRenameAndItsFolderAfter)
{
    ToolRun run;
    const std::vector<std::string> calls =
        traced_calls(dir.path, {"backup", world, "-o", dir.path + "/b.zip"},
                     "fsync,fdatasync,syncfs,rename,renameat,renameat2", run);
    // Must come before the status is looked at: without strace there is no traced run to judge.
    if (calls.empty()) GTEST_SKIP() << "strace is not installed";
    ASSERT_EQ(run.status, 0) << run.err;

    // "sync(" matches both fsync( and fdatasync(, so either will do for the archive's bytes, while
    // " = 0" demands that the call succeeded.
    const size_t synced = find_line(calls, 0, {"sync(", "/.b.zip.tmp-", ") = 0"});
    // The quote after b.zip ends the rename's target, so the line must name both the temporary
    // file and the final name.
    const size_t renamed = find_line(calls, 0, {"rename", "/.b.zip.tmp-", dir.path + "/b.zip\""});
    // The ">" directly after dir.path picks the folder itself; a sync of a file in it would have
    // "/" and a name there.
    const size_t folder = find_line(calls, 0, {"fsync(", "<" + dir.path + ">) = 0"});
    const std::string trace = ::testing::PrintToString(calls);
    // find_line gives calls.size() when nothing matches, so these must hold before the order is
    // compared. With 2 calls and no folder sync, folder would be 2 and renamed at most 1, and the
    // last check would pass although the sync is absent.
    ASSERT_LT(synced, calls.size()) << trace;
    ASSERT_LT(renamed, calls.size()) << trace;
    ASSERT_LT(folder, calls.size()) << trace;
    EXPECT_LT(synced, renamed) << trace;
    EXPECT_LT(renamed, folder) << trace;
}

} // namespace

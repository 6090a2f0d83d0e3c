// tarvel-world restore: a round trip through backup, crafted archives that
// must be refused before any byte is written, and the guards around the
// world being replaced (its lock, --replace, the world kept aside).
#include "game/world/saving.hpp"
#include "tests/world_tool/world_tool_fixture.hpp"

#include <archive_entry.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

namespace {

// The backed-up world, the target world and the victim file.
class WorldRestore : public BackedUpWorld {};

TEST_F(WorldRestore, Backup_WhenRestoredIntoANewFolder_ThenEveryFileIsByteIdentical)
{
    ToolRun run = run_world_tool(dir.path, {"restore", dir.path + "/b.zip", dir.path + "/copy"});

    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, dir.path + "/copy: 3 chunks restored from " + dir.path + "/b.zip\n");
    EXPECT_EQ(folder_contents(dir.path + "/copy"), folder_contents(world));
    EXPECT_EQ(names_in(dir.path),
              (std::vector<std::string>{"b.zip", "copy", "target", "victim", "world"}));
    // The times come back too, to the second, as zip keeps them.
    struct stat restored;
    struct stat original;
    ASSERT_EQ(stat((dir.path + "/copy/chunks/0_0.chunk").c_str(), &restored), 0);
    ASSERT_EQ(stat((world + "/chunks/0_0.chunk").c_str(), &original), 0);
    EXPECT_EQ(restored.st_mtime, original.st_mtime);
}

TEST_F(WorldRestore, NoWorldGiven_WhenRestoredInAGameFolderWithoutData_ThenMakesDataWorldsTestWorld)
{
    std::filesystem::create_directory(dir.path + "/game");

    ToolRun run = run_world_tool(dir.path + "/game", {"restore", "../b.zip"});

    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(folder_contents(dir.path + "/game/data/worlds/test_world"), folder_contents(world));
}

// Archives made by the zip program itself, with its folder entries, and
// with the 64-bit records that archives of many entries need.
TEST_F(WorldRestore, ArchiveOfTheZipProgram_WhenRestored_ThenIsTakenLikeOurOwn)
{
    if (std::system("command -v zip >/dev/null") != 0) GTEST_SKIP() << "zip is not installed";
    for (const char* options : {"-qr", "-qr -fz"}) {
        SCOPED_TRACE(options);
        ASSERT_EQ(
            std::system(
                ("cd '" + world + "' && zip " + std::string(options) + " ../z.zip chunks").c_str()),
            0);

        ToolRun run = run_world_tool(dir.path, {"restore", "z.zip", "copy"});

        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(folder_contents(dir.path + "/copy"), folder_contents(world));
        std::filesystem::remove_all(dir.path + "/copy");
        std::filesystem::remove(dir.path + "/z.zip");
    }
}

struct CraftedCase {
    const char* label;
    TestEntry entry;
    const char* message; // what follows "tarvel-world: <archive>: refused, nothing restored: "
    // What a tarball's refusal says instead, where it differs: its entries'
    // sizes are judged before they are unpacked.
    const char* tar_message = nullptr;
};

std::string chunk_bytes_of(int64_t x, int64_t y) { return chunk_image(generate_chunk(x, y, 5761)); }

std::string name_of_temp(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// The lines of an strace log that made, changed or removed a file: any
// call but an open for reading alone.
std::string writes_in_trace(const std::string& log)
{
    std::string writes;
    size_t start = 0;
    while (start < log.size()) {
        size_t end = log.find('\n', start);
        if (end == std::string::npos) end = log.size();
        const std::string line = log.substr(start, end - start);
        start = end + 1;
        const bool opens =
            line.find(" open(") != std::string::npos || line.find(" openat(") != std::string::npos;
        const bool reads_only = opens && line.find("O_WRONLY") == std::string::npos &&
                                line.find("O_RDWR") == std::string::npos &&
                                line.find("O_CREAT") == std::string::npos &&
                                line.find("O_TRUNC") == std::string::npos;
        if (line.empty() || reads_only || line.find("exited with") != std::string::npos ||
            line.find("+++") != std::string::npos)
            continue;
        // The shell that starts the tool redirects its output.
        if (line.find(".tool-std") != std::string::npos) continue;
        writes += line + "\n";
    }
    return writes;
}

TEST_F(WorldRestore, CraftedEntry_WhenRestored_ThenRefusedNamingItAndNothingIsWritten)
{
    const std::string whole = chunk_bytes_of(2, 2);
    const std::vector<CraftedCase> cases = {
        {"parent", file_entry("../victim", "overwritten"),
         "entry '../victim' is a path with '..', which would lead out of the world"},
        {"parent inside", file_entry("chunks/../../victim", "overwritten"),
         "entry 'chunks/../../victim' is a path with '..'"},
        {"absolute", file_entry(dir.path + "/victim", "overwritten"),
         "is an absolute path, which would lead out of the world"},
        {"symbolic link", TestEntry{"chunks/2_2.chunk", AE_IFLNK, "", "../../victim", ""},
         "entry 'chunks/2_2.chunk' is a symbolic link to '../../victim'"},
        {"short chunk", file_entry("chunks/2_2.chunk", whole.substr(0, 100)),
         "entry 'chunks/2_2.chunk' is 100 bytes, not one whole chunk file of 23568"},
        {"long chunk", file_entry("chunks/2_2.chunk", whole + "0123456789"),
         "entry 'chunks/2_2.chunk' is more than 23568 bytes, not one whole chunk file",
         "entry 'chunks/2_2.chunk' is 23578 bytes, more than a chunk file's 23568; not unpacked"},
        {"no chunk name", file_entry("chunks/notes.txt", whole),
         "entry 'chunks/notes.txt' is not a chunk file, which is named chunks/<x>_<y>.chunk"},
        {"not canonical", file_entry("chunks/02_2.chunk", whole),
         "entry 'chunks/02_2.chunk' is not a chunk file"},
        {"temporary", file_entry("chunks/.2_2.chunk.tmp-1-1", whole),
         "entry 'chunks/.2_2.chunk.tmp-1-1' is a leftover temporary file of a save"},
        {"outside chunks", file_entry("2_2.chunk", whole),
         "entry '2_2.chunk' is a file outside the folder chunks/"},
        {"other folder", TestEntry{"chunks/sub/", AE_IFDIR, "", "", ""},
         "entry 'chunks/sub/' is a folder; a world's archive holds only the folder chunks/"},
        {"device", TestEntry{"chunks/2_2.chunk", AE_IFCHR, "", "", ""},
         "entry 'chunks/2_2.chunk' is a character device"},
        {"duplicate", file_entry("chunks/0_0.chunk", chunk_bytes_of(0, 0)),
         "entry 'chunks/0_0.chunk' appears more than once"},
        {"newline in name", file_entry("chunks/1_1.chunk\nfake", whole),
         "entry 'chunks/1_1.chunk\\x0afake' is not a chunk file"},
    };
    // The calls that could write are traced: none may come before the
    // refusal, not even into a folder that is removed again.
    const bool traced = std::system("command -v strace >/dev/null") == 0;
    const std::string trace = dir.path + "/../" + name_of_temp(dir.path) + ".trace";
    const std::string wrapper =
        traced ? "strace -f -qq -o '" + trace +
                     "' -e trace=open,openat,creat,mkdir,mkdirat,rename,renameat,renameat2,link,"
                     "linkat,symlink,symlinkat,unlink,unlinkat,truncate"
               : "";
    const auto before = folder_contents(dir.path);
    for (const auto& [crafted, format] : [&] {
             std::vector<std::pair<CraftedCase, TestFormat>> runs;
             for (const CraftedCase& c : cases)
                 for (TestFormat format : {TestFormat::ZIP, TestFormat::TAR_GZ})
                     runs.emplace_back(c, format);
             return runs;
         }()) {
        SCOPED_TRACE(std::string(crafted.label) + " in a" + format_suffix(format));
        // Sound entries first, so that a restore that wrote as it went
        // would have written them.
        const std::string archive = dir.path + "/crafted" + format_suffix(format);
        write_test_archive(archive,
                           {TestEntry{"chunks/", AE_IFDIR, "", "", ""},
                            file_entry("chunks/0_0.chunk", chunk_bytes_of(0, 0)),
                            file_entry("chunks/1_0.chunk", chunk_bytes_of(1, 0)), crafted.entry},
                           format);
        const char* message = format != TestFormat::ZIP && crafted.tar_message ? crafted.tar_message
                                                                               : crafted.message;

        ToolRun run = run_world_tool(dir.path, {"restore", archive, target, "--replace"},
                                     "export ASAN_OPTIONS=detect_leaks=0", wrapper);

        if (traced) {
            EXPECT_EQ(writes_in_trace(read_file(trace)), "");
            std::filesystem::remove(trace);
        }
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err.rfind("tarvel-world: " + archive + ": refused, nothing restored: ", 0),
                  0u)
            << run.err;
        EXPECT_NE(run.err.find(message), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "");
        std::filesystem::remove(archive);
        EXPECT_EQ(folder_contents(dir.path), before);
    }
}

TEST_F(WorldRestore, FileThatIsNoZip_WhenRestored_ThenRefusedAndNothingChanges)
{
    write_file(dir.path + "/b.zip", "no archive at all");
    const auto before = folder_contents(dir.path);

    ToolRun run = run_world_tool(dir.path, {"restore", "b.zip", "target", "--replace"});

    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err.rfind("tarvel-world: cannot read b.zip: ", 0), 0u) << run.err;
    EXPECT_EQ(folder_contents(dir.path), before);
}

TEST_F(WorldRestore, WorldThatHoldsChunks_WhenRestoredWithoutReplace_ThenRefusedAndUnchanged)
{
    const auto before = folder_contents(dir.path);

    ToolRun run = run_world_tool(dir.path, {"restore", "b.zip", "target"});

    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "tarvel-world: not restored: target already holds a world; give --replace "
                       "to move it aside (it is kept) and restore in its place\n");
    EXPECT_EQ(folder_contents(dir.path), before);
}

TEST_F(WorldRestore, WorldThatHoldsChunks_WhenRestoredWithReplace_ThenTheOldWorldIsKeptAsideWhole)
{
    const auto old_world = folder_contents(target);

    ToolRun run = run_world_tool(dir.path, {"restore", "b.zip", "target", "--replace"});

    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(folder_contents(target), folder_contents(world));
    std::vector<std::string> names = names_in(dir.path);
    ASSERT_EQ(names.size(), 5u) << ::testing::PrintToString(names);
    const std::string aside = names[2]; // b.zip, target, target.replaced-…, victim, world
    EXPECT_EQ(aside.rfind("target.replaced-", 0), 0u) << aside;
    EXPECT_EQ(folder_contents(dir.path + "/" + aside), old_world);
    EXPECT_EQ(run.out, "target: 3 chunks restored from b.zip; the world it replaced is kept in " +
                           std::string("target.replaced-") + aside.substr(16) + "\n");
}

TEST_F(WorldRestore,
       EmptyWorldAsTheGameLeavesIt_WhenRestored_ThenNeedsNoReplaceAndKeepsNothingAside)
{
    std::string empty = make_fixture_world(dir.path, "empty");

    ToolRun run = run_world_tool(dir.path, {"restore", "b.zip", "empty"});

    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(folder_contents(empty), folder_contents(world));
    EXPECT_EQ(names_in(dir.path),
              (std::vector<std::string>{"b.zip", "empty", "target", "victim", "world"}));
}

TEST_F(WorldRestore, WorldOpenInAGame_WhenRestored_ThenRefusedAndNothingChanges)
{
    // A child holds the world's lock as a running game does.
    int ready[2];
    int done[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(done), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        World game{};
        game.data_path = target;
        char byte = lock_world(game) ? 'y' : 'n';
        (void)!write(ready[1], &byte, 1);
        (void)!read(done[0], &byte, 1);
        _exit(0);
    }
    char locked = 0;
    ASSERT_EQ(read(ready[0], &locked, 1), 1);
    ASSERT_EQ(locked, 'y');
    const auto before = folder_contents(dir.path);

    ToolRun run = run_world_tool(dir.path, {"restore", "b.zip", "target", "--replace"});

    (void)!write(done[1], "x", 1);
    waitpid(child, nullptr, 0);
    for (int fd : {ready[0], ready[1], done[0], done[1]})
        close(fd);
    EXPECT_EQ(run.status, 1);
    // Its own line alone, not the game's about two games on one world.
    EXPECT_EQ(run.err, "tarvel-world: not restored: target is open in a game; close the game "
                       "first\n");
    EXPECT_EQ(folder_contents(dir.path), before);
}

TEST_F(WorldRestore, WorldFolderIsALink_WhenRestored_ThenRefusedAndTheLinkedFolderIsUnchanged)
{
    ASSERT_EQ(symlink("target", (dir.path + "/linked").c_str()), 0);
    const auto before = folder_contents(dir.path);

    ToolRun run = run_world_tool(dir.path, {"restore", "b.zip", "linked", "--replace"});

    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "tarvel-world: cannot restore into linked: it is a symbolic link; give the "
                       "folder it leads to\n");
    EXPECT_EQ(folder_contents(dir.path), before);
}

} // namespace

namespace {

// What makes a restored world survive a power cut: its files and folders
// synced before the rename puts it in place, and the folder above after.
TEST_F(WorldRestore, RestoredWorld_WhenPutInPlace_ThenIsSyncedBeforeItsRenameAndItsFolderAfter)
{
    ToolRun run;
    const std::vector<std::string> calls =
        traced_calls(dir.path, {"restore", dir.path + "/b.zip", dir.path + "/copy"},
                     "fsync,fdatasync,syncfs,rename,renameat,renameat2", run);
    if (calls.empty()) GTEST_SKIP() << "strace is not installed";
    ASSERT_EQ(run.status, 0) << run.err;

    const std::string temp = dir.path + "/.copy.restore-";
    const size_t files = find_line(calls, 0, {"syncfs(", temp, "/chunks>) = 0"});
    const size_t chunks = find_line(calls, files, {"fsync(", temp, "/chunks>) = 0"});
    const size_t folder = find_line(calls, chunks, {"fsync(", temp, ">) = 0"});
    const size_t renamed = find_line(calls, 0, {"rename", temp, dir.path + "/copy\""});
    const size_t parent = find_line(calls, renamed, {"fsync(", "<" + dir.path + ">) = 0"});
    const std::string trace = ::testing::PrintToString(calls);
    ASSERT_LT(files, calls.size()) << trace;
    ASSERT_LT(folder, calls.size()) << trace;
    ASSERT_LT(renamed, calls.size()) << trace;
    EXPECT_LT(folder, renamed) << trace;
    EXPECT_LT(parent, calls.size()) << trace;
}

} // namespace

namespace {

// A folder the player may write into but not read (a drop box) takes a
// restored world, but cannot be synced once the world is in place: the
// restore says that a power cut may undo it, and fails. A backup dropped
// there is done: the archive is whole and synced, and the world it keeps
// is where it was.
TEST_F(WorldRestore, FolderThePlayerMayNotRead_WhenWrittenInto_ThenOnlyTheRestoreSaysItMayNotLast)
{
    const passwd* nobody = getpwnam("nobody");
    if (geteuid() != 0 || !nobody) GTEST_SKIP() << "needs root and the user nobody";
    if (std::system("command -v setpriv >/dev/null") != 0) GTEST_SKIP() << "no setpriv";
    const std::string as_nobody = "setpriv --reuid=" + std::to_string(nobody->pw_uid) +
                                  " --regid=" + std::to_string(nobody->pw_gid) + " --clear-groups";
    const std::string drop = dir.path + "/drop";
    ASSERT_EQ(chmod(dir.path.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(drop.c_str(), 0300), 0);
    ASSERT_EQ(chown(drop.c_str(), nobody->pw_uid, nobody->pw_gid), 0);

    ToolRun restore =
        run_world_tool(dir.path, {"restore", dir.path + "/b.zip", drop + "/copy"}, "", as_nobody);
    ToolRun backup =
        run_world_tool(dir.path, {"backup", world, "-o", drop + "/again.zip"}, "", as_nobody);

    EXPECT_EQ(restore.status, 1) << restore.err;
    EXPECT_EQ(restore.out, drop + "/copy: 3 chunks restored from " + dir.path + "/b.zip\n");
    EXPECT_EQ(restore.err, "tarvel-world: cannot sync " + drop +
                               ": Permission denied; the restored world is in place, but a power "
                               "cut before the system writes that folder out may undo the "
                               "restore\n");
    EXPECT_EQ(folder_contents(drop + "/copy"), folder_contents(world));
    EXPECT_EQ(backup.status, 0) << backup.err;
    EXPECT_EQ(backup.out, drop + "/again.zip: 3 chunks from " + world + "\n");
    EXPECT_EQ(read_test_archive(drop + "/again.zip").files.size(), 3u);
}

// The file-system faults of corrupt_writes.c, asked for by the variables.
std::string with_faults(const std::string& variables)
{
    return "export ASAN_OPTIONS=detect_leaks=0 " + variables + " LD_PRELOAD='" +
           CORRUPT_WRITES_LIBRARY + "'";
}

// The swap takes one call: at no moment is there no world by its name.
TEST_F(WorldRestore, WorldThatHoldsChunks_WhenReplaced_ThenTheTwoWorldsAreSwappedInOneStep)
{
    if (std::system("command -v strace >/dev/null") != 0) GTEST_SKIP() << "strace is not installed";
    ToolRun run;
    const std::vector<std::string> calls = traced_calls(
        dir.path, {"restore", "b.zip", "target", "--replace"}, "rename,renameat,renameat2", run);
    ASSERT_EQ(run.status, 0) << run.err;

    const std::string trace = ::testing::PrintToString(calls);
    const size_t swap = find_line(
        calls, 0, {"renameat2(", "/.target.restore-", "\"target\"", "RENAME_EXCHANGE) = 0"});
    ASSERT_LT(swap, calls.size()) << trace;
    // Before it, nothing moved the world away; after it, the old world left
    // the private folder's name for its own.
    EXPECT_EQ(find_line(calls, 0, {"(AT_FDCWD, \"target\""}), calls.size()) << trace;
    EXPECT_LT(find_line(calls, swap + 1, {"/.target.restore-", "target.replaced-", " = 0"}),
              calls.size())
        << trace;
    EXPECT_EQ(folder_contents(target), folder_contents(world));
}

struct SwapFault {
    const char* label;
    const char* faults; // variables of corrupt_writes.c
    int status;
};

// Where the swap or the renames around it fail, the old world is in its
// place again and nothing of the restore is left; where the file system
// cannot swap, two renames do it.
TEST_F(WorldRestore, RenamesOfTheSwap_WhenTheyFail_ThenTheOldWorldIsBackInPlace)
{
#ifdef TARVEL_SANITIZED
    GTEST_SKIP() << "a sanitized program takes no preloaded library";
#endif
    const std::vector<SwapFault> cases = {
        {"old world not renamed aside after the swap", "TARVEL_FAIL_RENAME_TO=.replaced-", 1},
        {"no swap: the new world not renamed in",
         "TARVEL_NO_EXCHANGE=1 "
         "TARVEL_FAIL_RENAME_FROM=.restore-",
         1},
        {"no swap: the old world not renamed aside",
         "TARVEL_NO_EXCHANGE=1 "
         "TARVEL_FAIL_RENAME_TO=.replaced-",
         1},
        {"no swap, no fault", "TARVEL_NO_EXCHANGE=1", 0},
    };
    const auto old_world = folder_contents(target);
    for (const SwapFault& c : cases) {
        SCOPED_TRACE(c.label);
        const auto before = folder_contents(dir.path);

        ToolRun run = run_world_tool(dir.path, {"restore", "b.zip", "target", "--replace"},
                                     with_faults(c.faults));

        EXPECT_EQ(run.status, c.status) << run.err;
        if (c.status != 0) {
            EXPECT_EQ(run.err, "tarvel-world: cannot put the restored world in place of target: "
                               "Input/output error\n");
            EXPECT_EQ(folder_contents(dir.path), before);
            continue;
        }
        EXPECT_EQ(folder_contents(target), folder_contents(world));
        std::vector<std::string> names = names_in(dir.path);
        ASSERT_EQ(names.size(), 5u) << ::testing::PrintToString(names);
        EXPECT_EQ(names[2].rfind("target.replaced-", 0), 0u) << names[2];
        EXPECT_EQ(folder_contents(dir.path + "/" + names[2]), old_world);
    }
}

// The archive is looked at before it is opened: a pipe or a device is never
// opened, so a restore from one answers at once, without waiting for a
// writer.
TEST_F(WorldRestore, ArchiveThatIsNoFile_WhenRestored_ThenRefusedAtOnce)
{
    ASSERT_EQ(mkfifo((dir.path + "/pipe.zip").c_str(), 0644), 0);
    ASSERT_EQ(symlink("pipe.zip", (dir.path + "/link.zip").c_str()), 0);
    struct Case {
        const char* archive;
        const char* message;
    };
    for (const Case& c :
         {Case{"pipe.zip", "tarvel-world: cannot restore from pipe.zip: not a file\n"},
          Case{"link.zip", "tarvel-world: cannot restore from link.zip: not a file\n"},
          Case{"/dev/null", "tarvel-world: cannot restore from /dev/null: not a file\n"},
          Case{"-", "tarvel-world: cannot restore from standard input: it is not a "
                    "file; give the archive's name, or redirect standard input "
                    "from it\n"}}) {
        SCOPED_TRACE(c.archive);
        // A restore that opened the pipe would wait for a writer: the
        // timeout ends it, and the test sees it killed.
        ToolRun run =
            run_world_tool(dir.path, {"restore", c.archive, "fresh"}, "", "timeout -s KILL 20");

        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, c.message);
        EXPECT_FALSE(std::filesystem::exists(dir.path + "/fresh"));
    }
}

// Standard input redirected from the archive is as good as its name.
TEST_F(WorldRestore, StandardInputFromTheArchive_WhenRestoredOrChecked_ThenIsTheArchive)
{
    const std::string from_archive = "sh -c 'exec \"$0\" \"$@\" <b.zip'";
    ToolRun run = run_world_tool(dir.path, {"restore", "-", "copy"}, "", from_archive);
    ToolRun check = run_world_tool(dir.path, {"check", "-"}, "", from_archive);
    ToolRun from_null = run_world_tool(dir.path, {"check", "-"});

    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(folder_contents(dir.path + "/copy"), folder_contents(world));
    EXPECT_EQ(check.status, 0) << check.out;
    EXPECT_EQ(check.out.rfind("standard input: 3 chunks, 3072 tiles", 0), 0u) << check.out;
    EXPECT_EQ(from_null.status, 2);
    EXPECT_EQ(from_null.err, "tarvel-world: cannot check standard input: it is not a file; give "
                             "the archive's name, or redirect standard input from it\n");
}

// The room the restored world takes is looked for before anything is
// written.
TEST_F(WorldRestore, DiskWithoutRoom_WhenRestored_ThenRefusedSayingHowMuchIsNeeded)
{
#ifdef TARVEL_SANITIZED
    GTEST_SKIP() << "a sanitized program takes no preloaded library";
#endif
    const auto before = folder_contents(dir.path);

    ToolRun run = run_world_tool(dir.path, {"restore", "b.zip", "copy"},
                                 with_faults("TARVEL_FREE_BYTES=40960"));

    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err.rfind("tarvel-world: not restored: the world needs ", 0), 0u) << run.err;
    EXPECT_NE(run.err.find(" KiB on the disk, and . has only 40 KiB free\n"), std::string::npos)
        << run.err;
    EXPECT_EQ(folder_contents(dir.path), before);
}

} // namespace

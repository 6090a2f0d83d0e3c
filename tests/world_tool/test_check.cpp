// tarvel-world check on fixture worlds: a sound one, and one world per kind
// of problem, each naming the file it found.
#include "tests/world_tool/world_tool_fixture.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>

namespace {

// Runs the command-line tool on small worlds built in a temporary folder and compares its exit
// status, standard output and standard error with expected text. A test first writes the chunk
// files it needs, then damages or adds entries directly in the chunks folder, and only then starts
// the tool. Status 0 stands for a sound world or a help text, 1 for a world with problems, and 2
// for a command line or path that cannot be checked at all. The table of bad entries supplies both
// the damage and the expected reason, so a new kind of problem needs only a new row.
class WorldCheck : public ::testing::Test {
  protected:
    void SetUp() override { dir = make_temp_dir(); }
    void TearDown() override { remove_temp_dir(dir); }

    // Chunk (0, 0) with a brick laid on world tile (0, 5), which terrain
    // always leaves bare, and chunk (-1, -1) as generated.
    std::string make_sound_world()
    {
        std::string world = make_fixture_world(dir.path, "world");
        save_fixture_chunk(world, fixture_origin_chunk());
        save_fixture_chunk(world, generate_chunk(-1, -1, 5761));
        return world;
    }

    // GoogleTest builds a new fixture object for each test, so every test gets its own folder here
    // and may reuse a name such as "world". TearDown also runs after a failed ASSERT, so the
    // folder is removed then too.
    TempDir dir;
};

TEST_F(WorldCheck, SoundWorld_WhenChecked_ThenCountsTilesByKindAndExitsZero)
{
    std::string world = make_sound_world();

    ToolRun run = run_world_tool(dir.path, {"check", world});

    EXPECT_EQ(run.status, 0) << run.out << run.err;
    // Chunk (0, 0) holds 684 bare, 238 grass, 58 trees and 44 water tiles,
    // chunk (-1, -1) 666, 248, 62 and 48; the brick replaced a bare tile.
    EXPECT_EQ(run.out, world +
                           ": 2 chunks, 2048 tiles (nothing 1349, grass 486, tree 120, bricks 1, "
                           "water 92, other 0), 0 problems\n");
    EXPECT_EQ(run.err, "");
}

TEST_F(WorldCheck, WorldWithoutChunkFiles_WhenChecked_ThenIsSoundAndEmpty)
{
    std::string world = make_fixture_world(dir.path, "world");

    // The trailing slash is deliberate: the expected report below has the path without it, so the
    // tool must drop it before printing.
    ToolRun run = run_world_tool(dir.path, {"check", world + "/"});

    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_NE(run.out.find(world + ": 0 chunks, 0 tiles"), std::string::npos) << run.out;
}

// One entry in the chunks folder that the check must name, and the start of
// the reason it gives.
struct ProblemCase {
    const char* label;
    const char* entry; // name inside the chunks folder
    // Receives the full path of the entry and creates it there. It returns void because ASSERT_EQ
    // needs that; a failed ASSERT inside leaves only this function, and the test that called it
    // carries on with the failure recorded.
    std::function<void(const std::string& path)> make;
    // Compared as a prefix, so a row may stop early: "wrong size: 0 bytes" leaves out the expected
    // size that the "short" row spells out.
    const char* reason;
};

// Gives the chunk as bytes rather than as a saved file, so a caller can cut, extend or alter it,
// or write it under a name that does not match its coordinates.
std::string generated_image(int64_t x, int64_t y)
{
    return chunk_image(generate_chunk(x, y, 5761));
}

// Overwrites one byte of one tile. `field` is the byte's offset inside the tile's record: the rows
// below use 20 for the type, 21 for interactable and 22 for interaction. Nothing checks the
// position, so the caller must stay inside the image.
std::string image_with_byte(int local_x, int local_y, size_t field, uint8_t value)
{
    // The chunk must be (3, 3), since the rows that use this image write it to 3_3.chunk. Other
    // coordinates would bring in the mismatch that the "moved" row is about.
    std::string image = generated_image(3, 3);
    image[tile_record_offset(local_x, local_y) + field] = static_cast<char>(value);
    return image;
}

const std::vector<ProblemCase>& problem_cases()
{
    static const std::vector<ProblemCase> cases = {
        // Short, and not the start of the chunk's terrain (a power cut's
        // remnant of that is no problem).
        {"short", "3_3.chunk",
         [](const std::string& p) { write_file(p, generated_image(3, 4).substr(0, 100)); },
         "wrong size: 100 bytes, a chunk file has 23568"},
        {"long", "3_3.chunk",
         [](const std::string& p) { write_file(p, generated_image(3, 3) + "0123456789"); },
         "wrong size: 23578 bytes"},
        {"dangling link", "3_3.chunk",
         [](const std::string& p) { ASSERT_EQ(symlink("gone.chunk", p.c_str()), 0); },
         "a symbolic link to 'gone.chunk', which Tarvel never reads or writes through"},
        // A link to a whole chunk image outside the world: told as a link,
        // never read through (it would pass as sound).
        {"link out", "3_3.chunk",
         [](const std::string& p) {
             write_file(p.substr(0, p.rfind("/chunks/")) + "/x", generated_image(3, 3));
             ASSERT_EQ(symlink("../x", p.c_str()), 0);
         },
         "a symbolic link to '../x', which Tarvel never reads or writes through"},
        {"link with another name", "notes.chunk",
         [](const std::string& p) { ASSERT_EQ(symlink("/etc/passwd", p.c_str()), 0); },
         "a symbolic link to '/etc/passwd'"},
        {"folder", "3_3.chunk", [](const std::string& p) { std::filesystem::create_directory(p); },
         "not a regular file"},
        {"pipe", "3_3.chunk", [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0644), 0); },
         "not a regular file"},
        // Whole and sound, but also a file outside the world.
        {"hard link", "3_3.chunk",
         [](const std::string& p) {
             const std::string outside = p.substr(0, p.rfind("/chunks/")) + "/../outside";
             write_file(outside, generated_image(3, 3));
             ASSERT_EQ(link(outside.c_str(), p.c_str()), 0);
         },
         "a hard link: the file has 2 names, so its bytes are also a file elsewhere"},
        {"moved", "3_3.chunk", [](const std::string& p) { write_file(p, generated_image(3, 4)); },
         "stored coordinate (3, 4) differs from the name"},
        {"type", "3_3.chunk",
         [](const std::string& p) { write_file(p, image_with_byte(0, 2, 20, 7)); },
         "1 tile with a value out of range, first at local (0, 2): type 7 (0..3)"},
        {"interactable", "3_3.chunk",
         [](const std::string& p) { write_file(p, image_with_byte(31, 31, 21, 2)); },
         "1 tile with a value out of range, first at local (31, 31): interactable 2"},
        {"interaction", "3_3.chunk",
         [](const std::string& p) { write_file(p, image_with_byte(5, 0, 22, 9)); },
         "1 tile with a value out of range, first at local (5, 0): interaction 9"},
        {"foreign", "3_3.chunk",
         [](const std::string& p) { write_file(p, image_with_byte(1, 1, 16, 77)); },
         "1 tile unlike any tile the game makes, first at local (1, 1)"},
        {"temporary", ".3_3.chunk.tmp-4242-1",
         [](const std::string& p) { write_file(p, generated_image(3, 3)); },
         "leftover temporary file of a save that did not finish"},
        {"set aside", "3_3.chunk.bad-1", [](const std::string& p) { write_file(p, "junk"); },
         "set aside by the game because it could not be read"},
        // Only the names the game's saving gives its files are its
        // leftovers; names merely like them are no file of the game.
        {"temporary, not the game's", ".3_3.chunk.tmp-x",
         [](const std::string& p) { write_file(p, generated_image(3, 3)); },
         "unknown file, not named <x>_<y>.chunk"},
        {"set aside, not a chunk file", "notes.bad-1",
         [](const std::string& p) { write_file(p, "junk"); },
         "unknown file, not named <x>_<y>.chunk"},
        {"unknown", "notes.txt", [](const std::string& p) { write_file(p, "hello"); },
         "unknown file, not named <x>_<y>.chunk"},
        {"not canonical", "03_3.chunk",
         [](const std::string& p) { write_file(p, generated_image(3, 3)); },
         "unknown file, not named <x>_<y>.chunk"},
    };
    return cases;
}

TEST_F(WorldCheck, OneBadEntry_WhenChecked_ThenNamesItsFileAndExitsOne)
{
    for (const ProblemCase& problem : problem_cases()) {
        SCOPED_TRACE(problem.label);
        // The label goes into the folder name, so each row gets a fresh world and problems do not
        // add up from row to row. Labels must therefore be unique. Some contain spaces, so the
        // tool also meets paths with spaces.
        std::string world = make_fixture_world(dir.path, std::string("world-") + problem.label);
        // A sound chunk stands beside the bad entry, so the report has to single out one file. No
        // row may use the name 0_0.chunk, which is taken by it.
        save_fixture_chunk(world, generate_chunk(0, 0, 5761));
        std::string path = world + "/chunks/" + problem.entry;
        problem.make(path);

        ToolRun run = run_world_tool(dir.path, {"check", world});

        EXPECT_EQ(run.status, 1) << run.out << run.err;
        std::string line = line_starting_with(run.out, path + ": ");
        // `rfind` with position 0 can match only at the very start, so it returns 0 for a line
        // that begins with this text and npos otherwise. What follows the reason on the line is
        // left open.
        EXPECT_EQ(line.rfind(path + ": " + problem.reason, 0), 0u) << run.out;
        // The "), " in front pins the number: "), 11 problems" or "), 2 problems" would not match.
        // An entry reported twice, or a complaint about the sound chunk, thus fails the row.
        EXPECT_NE(run.out.find("), 1 problem\n"), std::string::npos) << run.out;
    }
}

// What a restore leaves beside the world: its own folder when it did not
// finish, a problem; the world it replaced, kept on purpose, only named.
TEST_F(WorldCheck, FoldersOfARestoreBesideTheWorld_WhenChecked_ThenAreNamed)
{
    std::string world = make_sound_world();
    // Only the first two names belong to "world". ".other" is another world's restore, and
    // "worldly" catches a comparison that takes the world's name as a mere prefix.
    for (const char* name : {".world.restore-Ab12Cd", "world.replaced-2026-12-22-101500",
                             ".other.restore-Ab12Cd", "worldly.replaced-2026-12-22-101500"})
        std::filesystem::create_directories(dir.path + "/" + name + "/chunks");
    // Has the right beginning for a restore's folder but is a plain file, so it must not be
    // reported.
    write_file(dir.path + "/.world.restore-file", "not a folder");

    // The world is given relative to the working folder, so the names in the expected report are
    // relative as well.
    ToolRun run = run_world_tool(dir.path, {"check", "world"});

    EXPECT_EQ(run.status, 1) << run.out << run.err;
    // The whole output is compared, which also shows that the two folders of other worlds and the
    // plain file go unmentioned. The unfinished restore alone makes the count 1 and the status 1;
    // the replaced world is listed but not counted.
    EXPECT_EQ(run.out, ".world.restore-Ab12Cd: left by a restore that did not finish: it holds the "
                       "world being restored or the world it replaced; look inside before "
                       "removing it\n"
                       "world.replaced-2026-12-22-101500: the world a restore replaced, kept (no "
                       "problem; remove it once it is no longer needed)\n"
                       "world: 2 chunks, 2048 tiles (nothing 1349, grass 486, tree 120, bricks 1, "
                       "water 92, other 0), 1 problem\n");
}

TEST_F(WorldCheck, ManyBadTilesInOneFile_WhenChecked_ThenOneLineCountsThemAll)
{
    std::string world = make_fixture_world(dir.path, "world");
    std::string image = generated_image(0, 0);
    for (int lx : {4, 9, 20})
        image[tile_record_offset(lx, 3) + 20] = 5;
    // The altered bytes are written directly. Name and stored coordinates still agree, so the tile
    // values are the only thing wrong with the file.
    write_file(world + "/chunks/0_0.chunk", image);

    ToolRun run = run_world_tool(dir.path, {"check", world});

    EXPECT_EQ(run.status, 1);
    // Type 5 is outside 0..3 in three tiles of row 3, and the lowest x, 4, is the one named. Three
    // bad tiles in one file make one line and, as checked below, one problem.
    EXPECT_EQ(run.out.rfind(world + "/chunks/0_0.chunk: 3 tiles with values out of range, first at "
                                    "local (4, 3): type 5 (0..3)\n",
                            0),
              0u)
        << run.out;
    // The bad tiles still count, as "other".
    EXPECT_NE(run.out.find("other 3), 1 problem\n"), std::string::npos) << run.out;
}

TEST_F(WorldCheck, WorldWithProblems_WhenChecked_ThenNoFileChanges)
{
    std::string world = make_sound_world();
    std::string chunks = world + "/chunks";
    write_file(chunks + "/.0_0.chunk.tmp-1", "partial");
    write_file(chunks + "/7_7.chunk.bad-2", "junk");
    write_file(chunks + "/2_2.chunk", "short");
    // Keyed by name because a directory iterator gives entries in no fixed order. Comparing two
    // such maps reveals an added, removed or renamed entry as well as changed bytes.
    std::map<std::string, std::string> before;
    for (const auto& entry : std::filesystem::directory_iterator(chunks))
        before[entry.path().filename()] = read_file(entry.path());

    ToolRun run = run_world_tool(dir.path, {"check", world});

    // Shows that the check did come upon the bad entries; unchanged files would prove little if it
    // had stopped before reaching them.
    EXPECT_EQ(run.status, 1);
    std::map<std::string, std::string> after;
    for (const auto& entry : std::filesystem::directory_iterator(chunks))
        after[entry.path().filename()] = read_file(entry.path());
    EXPECT_EQ(after, before);
}

struct UsageCase {
    std::vector<std::string> args;
    int status;
    const char* err_start; // start of standard error
};

TEST_F(WorldCheck, BadCommandLine_WhenRun_ThenExitsTwoWithReason)
{
    // A real world, so that in the row naming it twice the second argument is the only thing
    // wrong.
    std::string world = make_fixture_world(dir.path, "world");
    const std::vector<UsageCase> cases = {
        {{}, 2, "tarvel-world: a command is needed"},
        {{"fix"}, 2, "tarvel-world: unknown command 'fix'"},
        {{"check", "--fast"}, 2, "tarvel-world: unknown option '--fast'"},
        {{"check", world, world}, 2, "tarvel-world: only one WORLD_DIR"},
        {{"check", dir.path + "/nowhere"}, 2, "tarvel-world: cannot check "},
    };
    for (const UsageCase& usage : cases) {
        SCOPED_TRACE(::testing::PrintToString(usage.args));
        ToolRun run = run_world_tool(dir.path, usage.args);
        EXPECT_EQ(run.status, usage.status);
        EXPECT_EQ(run.err.rfind(usage.err_start, 0), 0u) << run.err;
        EXPECT_EQ(run.out, "");
    }
    // The table's row for this path ends at "cannot check ", so it is run again here to look for
    // the path together with the system's own reason.
    ToolRun missing = run_world_tool(dir.path, {"check", dir.path + "/nowhere"});
    EXPECT_NE(missing.err.find(dir.path + "/nowhere: No such file or directory"), std::string::npos)
        << missing.err;
}

// What is neither a folder nor a regular file is looked at, never opened:
// opening a pipe would wait for a writer, a device might act.
TEST_F(WorldCheck, PathThatIsAPipeOrADevice_WhenChecked_ThenAnswersAtOnceUnopened)
{
    ASSERT_EQ(mkfifo((dir.path + "/pipe").c_str(), 0644), 0);
    for (const auto& [path, kind] : std::vector<std::pair<std::string, std::string>>{
             {dir.path + "/pipe", "a pipe"}, {"/dev/null", "a character device"}}) {
        SCOPED_TRACE(path);
        ToolRun run = run_world_tool(dir.path, {"check", path}, "", "timeout -s KILL 20");

        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.err, "tarvel-world: cannot check " + path + ": it is " + kind +
                               ", neither a world's folder nor an archive\n");
    }
    // Under strace, no open of either names it.
    ToolRun run;
    const std::vector<std::string> calls =
        traced_calls(dir.path, {"check", dir.path + "/pipe"}, "open,openat", run);
    EXPECT_EQ(find_line(calls, 0, {dir.path + "/pipe"}), calls.size())
        << ::testing::PrintToString(calls);
}

// An archive that cannot be opened (as for a file the user may not read,
// made so for root too) is one that cannot be read: a problem, told as any
// other, and no talk of folders.
TEST_F(WorldCheck, ArchiveThatCannotBeOpened_WhenChecked_ThenCannotBeRead)
{
#ifdef TARVEL_SANITIZED
    GTEST_SKIP() << "a sanitized program takes no preloaded library";
#endif
    write_file(dir.path + "/a.zip", "PK");

    ToolRun run = run_world_tool(dir.path, {"check", "a.zip"},
                                 "export TARVEL_FAIL_READ_OPEN=a.zip "
                                 "LD_PRELOAD='" CORRUPT_WRITES_LIBRARY "'");

    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out.substr(0, run.out.find('\n') + 1), "a.zip: cannot read: Permission denied\n");
    EXPECT_NE(run.out.find("a.zip: 0 chunks, 0 tiles"), std::string::npos) << run.out;
    EXPECT_EQ(run.err, "");
}

// A device or a pipe named like a chunk file is told, and no command opens
// it: opening some devices acts on them.
TEST_F(WorldCheck, DeviceOrPipeNamedLikeAChunk_WhenEachCommandRuns_ThenNoneOpensIt)
{
    if (std::system("command -v strace >/dev/null") != 0) GTEST_SKIP() << "strace is not installed";
    std::string world = make_sound_world();
    const std::string pipe = world + "/chunks/4_4.chunk";
    const std::string device = world + "/chunks/5_5.chunk";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0644), 0);
    // The null device's numbers; only root may make a device node.
    const bool has_device = mknod(device.c_str(), S_IFCHR | 0644, makedev(1, 3)) == 0;
    // `check` only reads, while `backup` and `map` also write an output file; their relative
    // output names land in the temporary folder, outside the world.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"check", world},
                                                 {"backup", world, "-o", "b.zip"},
                                                 {"map", world, "--all", "-o", "m.png"}}) {
        SCOPED_TRACE(args[0]);
        ToolRun run;
        const std::vector<std::string> calls = traced_calls(dir.path, args, "open,openat", run);
        const std::string trace = ::testing::PrintToString(calls);

        // Looks for the bare file name, since openat may be given a name relative to an open
        // folder and the full path would then be missing from the trace.
        EXPECT_EQ(find_line(calls, 0, {"4_4.chunk"}), calls.size()) << trace;
        EXPECT_EQ(find_line(calls, 0, {"5_5.chunk"}), calls.size()) << trace;
        // Both streams are searched together because commands differ in where they report: `check`
        // lists problems on standard output, while `map` names a chunk it leaves out on standard
        // error.
        EXPECT_NE((run.out + run.err).find(pipe + ": "), std::string::npos) << run.out << run.err;
        // Without the right to make device nodes there is no 5_5.chunk to report. The trace check
        // above then holds trivially, and the pipe alone carries the test.
        if (has_device) {
            EXPECT_NE((run.out + run.err).find(device + ": "), std::string::npos) << run.out;
        }
    }
}

TEST_F(WorldCheck, NoWorldGiven_WhenRunInGameFolder_ThenChecksTestWorld)
{
    std::filesystem::create_directories(dir.path + "/data/worlds");
    std::string world = make_fixture_world(dir.path + "/data/worlds", "test_world");
    // Makes this the only chunk, far from the origin, so the report must say "1 chunk" in the
    // singular and its tile counts add up to 1024: 727 + 213 + 61 + 23.
    save_fixture_chunk(world, generate_chunk(312, 312, 5761));

    ToolRun run = run_world_tool(dir.path, {"check"});

    EXPECT_EQ(run.status, 0) << run.out << run.err;
    // The path is printed as the default's relative form, not as the absolute path the world was
    // created under.
    EXPECT_EQ(run.out.rfind("data/worlds/test_world: 1 chunk, 1024 tiles (nothing 727, grass 213, "
                            "tree 61, bricks 0, water 23, other 0)",
                            0),
              0u)
        << run.out;
}

// Needs no world, so it does without the fixture and makes and removes its folder itself. The
// checks in the loop are EXPECTs, which do not leave the test, so the removal at the end is
// reached even when one fails.
TEST(WorldToolHelp, HelpOfEachCommand_WhenAsked_ThenPrintsUsageAndExitsZero)
{
    TempDir dir = make_temp_dir();
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"--help"}, "Usage: tarvel-world COMMAND"},
        {{"check", "--help"}, "Usage: tarvel-world check [WORLD_DIR|ARCHIVE]"},
        {{"map", "-h"}, "Usage: tarvel-world map [WORLD_DIR]"},
    };
    for (const auto& [args, start] : cases) {
        ToolRun run = run_world_tool(dir.path, args);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out.rfind(start, 0), 0u) << run.out;
        EXPECT_EQ(run.err, "");
    }
    remove_temp_dir(dir);
}

} // namespace

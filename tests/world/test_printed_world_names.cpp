// The game's lines on standard error name files of the world; a world may
// come from someone else, with escape codes or newlines in its names, and
// each is printed escaped.
#include "game/storage/printable_name.hpp"
#include "game/storage/world_folder.hpp"
#include "game/world/saving.hpp"
#include "game/world/world.hpp"
#include "tests/world/world_fixture.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Puts control bytes into world names, a link target and a restore folder's name, then captures
// standard error and compares it with the escaped spelling. Each test first opens its world under
// the raw name, since the disk keeps the real bytes and just the printed text is escaped. The
// three tests cover loading a chunk, reporting restore leftovers and refusing a lock.
class PrintedWorldNames : public InGameFolder {};

TEST_F(PrintedWorldNames, UnusableChunkFile_WhenLoaded_ThenItsPathIsPrintedEscaped)
{
    const std::string name = "w\x1b[2J\nfake";
    World world = open_world_quietly(name);
    const std::string chunks = "data/worlds/" + name + "/chunks";
    write_file(chunks + "/7_7.chunk", "too short");
    // The link's target is printed too, so it carries its own escape code and a bell, \a, which
    // comes out as \x07.
    ASSERT_EQ(symlink("\x1b]0;title\a", (chunks + "/8_8.chunk").c_str()), 0);

    testing::internal::CaptureStderr();
    get_chunk(world, 7, 7);
    // The expected text lists 7_7 before 8_8, so the order of these two calls matters.
    get_chunk(world, 8, 8);
    const std::string errors = testing::internal::GetCapturedStderr();

    const std::string shown = "data/worlds/w\\x1b[2J\\x0afake/chunks";
    EXPECT_EQ(errors, "chunk file " + shown +
                          "/7_7.chunk is unusable (only 9 of 23568 bytes, not a whole chunk): "
                          "moved aside to " +
                          shown +
                          "/7_7.chunk.bad-1, the chunk is generated anew\n"
                          "chunk file " +
                          shown +
                          "/8_8.chunk is unusable (a symbolic link to \\x1b]0;title\\x07, never "
                          "followed): moved aside to " +
                          shown + "/8_8.chunk.bad-1, the chunk is generated anew\n");
}

TEST_F(PrintedWorldNames, FolderLeftByARestore_WhenNamed_ThenItsPathIsPrintedEscaped)
{
    open_world_quietly("w\n");
    // Control bytes stand both in the world's part of the name and in the suffix after .restore-,
    // so each part must come out escaped.
    ASSERT_EQ(mkdir("data/worlds/.w\n.restore-\x1b[2J", 0775), 0);

    testing::internal::CaptureStderr();
    report_restore_leftovers("data/worlds/w\n");
    const std::string told = testing::internal::GetCapturedStderr();

    // rfind from position 0 can match just at the start, so 0 means the message begins this way;
    // its ending is left unchecked.
    EXPECT_EQ(told.rfind("found data/worlds/.w\\x0a.restore-\\x1b[2J: left by a restore of "
                         "data/worlds/w\\x0a that did not finish",
                         0),
              0u)
        << told;
}

TEST_F(PrintedWorldNames, WorldHeldByAnotherGame_WhenLocked_ThenItsPathIsPrintedEscaped)
{
    World first = open_world_quietly("a\rb");
    World second = first;
    second.saving = make_world_saving(); // a second game's, holding no lock
    ASSERT_TRUE(lock_world(first));

    testing::internal::CaptureStderr();
    EXPECT_FALSE(lock_world(second));
    const std::string told = testing::internal::GetCapturedStderr();
    testing::internal::CaptureStderr();
    // With false the lock is refused just the same, but nothing is printed. The first world must
    // still hold its lock here, so it is released after both attempts.
    EXPECT_FALSE(lock_world(second, false));
    const std::string untold = testing::internal::GetCapturedStderr();
    unlock_world(first);

    EXPECT_EQ(told.rfind("world data/worlds/a\\x0db is already open in another game", 0), 0u)
        << told;
    EXPECT_EQ(untold, "");
}

} // namespace

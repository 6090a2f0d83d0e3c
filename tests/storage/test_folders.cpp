// The one sync of a folder: a folder that cannot be opened is an error to a
// caller that tells its names last, and counts as synced to the game's
// saves, which would otherwise retry it at every step.
#include "game/storage/folders.hpp"
#include "game/world/saving.hpp"
#include "game/world/world.hpp"
#include "tests/world/world_fixture.hpp"

#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <iterator>
#include <string>

namespace {

// Runs body in a child process as the user nobody, whom the permission bits
// hold back (root passes them all). body gives 0 when all it checks holds,
// else the number of its first check that failed; that, or -1 when the
// child did not end by itself.
int run_as_nobody(const passwd* nobody, int (*body)())
{
    const pid_t child = fork();
    if (child == 0) {
        if (setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0) std::_Exit(100);
        const int failed = body();
        std::fflush(stderr);
        std::_Exit(failed);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

struct SyncCase {
    const char* folder;
    DeniedFolder denied;
    FileError expected;
};

// "drop" is written into and renamed in, but not readable: there is no
// descriptor to sync. Nothing there is an error to every caller: no rename
// was made in it.
constexpr SyncCase SYNC_CASES[] = {
    {"open", DeniedFolder::COUNTS_AS_SYNCED, 0},
    {"open", DeniedFolder::IS_AN_ERROR, 0},
    {"drop", DeniedFolder::COUNTS_AS_SYNCED, 0},
    {"drop", DeniedFolder::IS_AN_ERROR, EACCES},
    {"missing", DeniedFolder::COUNTS_AS_SYNCED, ENOENT},
    {"missing", DeniedFolder::IS_AN_ERROR, ENOENT},
};

class FolderSync : public InGameFolder {
  protected:
    void SetUp() override
    {
        InGameFolder::SetUp();
        chmod(dir.path.c_str(), 0755);
    }

    // "<name>" in the working folder, nobody's, with the given rights.
    void make_folder_of_nobody(const std::string& name, mode_t rights)
    {
        ASSERT_EQ(mkdir(name.c_str(), rights), 0);
        ASSERT_EQ(chown(name.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
        ASSERT_EQ(chmod(name.c_str(), rights), 0);
    }

    const passwd* nobody = getpwnam("nobody");
};

TEST_F(FolderSync, EachKindOfFolder_WhenSynced_ThenTheDenialIsTheCallersToJudge)
{
    if (geteuid() != 0 || !nobody) GTEST_SKIP() << "needs root and the user nobody";
    make_folder_of_nobody("drop", 0300);
    make_folder_of_nobody("open", 0700);
    const int failed = run_as_nobody(nobody, [] {
        for (size_t i = 0; i < std::size(SYNC_CASES); ++i)
            if (sync_directory(SYNC_CASES[i].folder, SYNC_CASES[i].denied) !=
                SYNC_CASES[i].expected)
                return static_cast<int>(i + 1);
        return 0;
    });
    ASSERT_GE(failed, 0);
    ASSERT_LE(failed, static_cast<int>(std::size(SYNC_CASES)));
    EXPECT_EQ(failed, 0) << "case " << SYNC_CASES[failed - 1].folder << ", "
                         << (SYNC_CASES[failed - 1].denied == DeniedFolder::IS_AN_ERROR
                                 ? "an error"
                                 : "counts as synced");
}

// The game's save of a change into a chunks folder the player may write but
// not read: the file is whole, its folder cannot be synced, and trying
// again would not change that, so the chunk counts as saved instead of
// being written again at every step.
TEST_F(FolderSync, ChunksFolderThePlayerMayNotRead_WhenAChangeIsSaved_ThenTheChunkCountsAsSaved)
{
    if (geteuid() != 0 || !nobody) GTEST_SKIP() << "needs root and the user nobody";
    make_folder_of_nobody("data/worlds/test_world", 0700);
    make_folder_of_nobody("data/worlds/test_world/chunks", 0300);
    const std::string told = dir.path + "/told";
    write_file(told, "");
    ASSERT_EQ(chown(told.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    static std::string told_path;
    told_path = told;
    const int failed = run_as_nobody(nobody, [] {
        if (!std::freopen(told_path.c_str(), "w", stderr)) return 1;
        World world = create_world("test_world", 5761);
        if (set_tile(world, bricks_tile, 3, 3) != 0) return 2;
        if (!saving_of(world).unsaved.empty()) return 3;
        if (save_unsaved_chunks(world) != 0) return 4;
        return 0;
    });
    EXPECT_EQ(failed, 0) << read_file(told);
    EXPECT_EQ(read_file(told), "");
    chmod("data/worlds/test_world/chunks", 0700);
    Chunk expected = generate_chunk(0, 0, 5761);
    set_chunk_tile(expected, bricks_tile, 3, 3);
    ChunkImage image;
    encode_chunk(expected, image);
    EXPECT_EQ(read_file("data/worlds/test_world/chunks/0_0.chunk"),
              std::string(image.begin(), image.end()));
}

} // namespace

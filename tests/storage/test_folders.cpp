// The one sync of a folder: a folder that cannot be opened is an error to a
// caller that tells its names last, and counts as synced to the game's
// saves, which would otherwise retry it at every step.
#include "game/storage/folders.hpp"
#include "game/world/saving.hpp"
#include "game/world/world.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

namespace {

// In a child: a failed check ends it with a message and status 1.
#define CHILD_CHECK(condition)                                                                     \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            std::fprintf(stderr, "check failed at line %d: %s\n", __LINE__, #condition);           \
            std::_Exit(1);                                                                         \
        }                                                                                          \
    } while (0)

// Runs body in a child process as the user nobody, whom the permission bits
// hold back (root passes them all); its exit status, or -1.
int run_as_nobody(const passwd* nobody, void (*body)())
{
    const pid_t child = fork();
    if (child == 0) {
        if (setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0) std::_Exit(3);
        body();
        std::_Exit(0);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

class FolderSync : public testing::Test {
  protected:
    void SetUp() override
    {
        dir = enter_game_folder();
        chmod(dir.path.c_str(), 0755);
    }
    void TearDown() override { remove_temp_dir(dir); }

    // "<name>" in the working folder, nobody's, with the given rights.
    void make_folder_of_nobody(const std::string& name, mode_t rights)
    {
        ASSERT_EQ(mkdir(name.c_str(), rights), 0);
        ASSERT_EQ(chown(name.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
        ASSERT_EQ(chmod(name.c_str(), rights), 0);
    }

    TempDir dir;
    const passwd* nobody = getpwnam("nobody");
};

TEST_F(FolderSync, EachKindOfFolder_WhenSynced_ThenTheDenialIsTheCallersToJudge)
{
    if (geteuid() != 0 || !nobody) GTEST_SKIP() << "needs root and the user nobody";
    // Written into, renamed in, but not readable: no descriptor to sync.
    make_folder_of_nobody("drop", 0300);
    make_folder_of_nobody("open", 0700);
    const int status = run_as_nobody(nobody, [] {
        CHILD_CHECK(sync_directory("open") == 0);
        CHILD_CHECK(sync_directory("open", DeniedFolder::IS_AN_ERROR) == 0);
        CHILD_CHECK(sync_directory("drop") == 0);
        CHILD_CHECK(sync_directory("drop", DeniedFolder::COUNTS_AS_SYNCED) == 0);
        CHILD_CHECK(sync_directory("drop", DeniedFolder::IS_AN_ERROR) == EACCES);
        // Nothing there is an error to every caller: no rename was made.
        CHILD_CHECK(sync_directory("missing") == ENOENT);
        CHILD_CHECK(sync_directory("missing", DeniedFolder::IS_AN_ERROR) == ENOENT);
    });
    EXPECT_EQ(status, 0);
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
    const int status = run_as_nobody(nobody, [] {
        CHILD_CHECK(std::freopen(told_path.c_str(), "w", stderr));
        World world = create_world("test_world", 5761);
        CHILD_CHECK(set_tile(world, bricks_tile, 3, 3) == 0);
        CHILD_CHECK(saving_of(world).unsaved.empty());
        CHILD_CHECK(save_unsaved_chunks(world) == 0);
        std::fflush(stderr);
    });
    EXPECT_EQ(status, 0) << read_file(told);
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

// The lock of a world's folder: a second game is refused while the first
// holds it, nothing new appears in the world, and a game that ends, even
// killed, lets the world go.
#include "game/world/saving.hpp"
#include "game/world/world.hpp"
#include "tests/world/world_fixture.hpp"

#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Sets two holders against each other over the lock of one world folder: the fixture's own World,
// and either a forked child or a second World in this process. SetUp makes the world but leaves it
// unlocked, so start_holder can take the lock first. The outcome is read from lock_world's result,
// the lock_fd in the world's saving state and standard error.
const std::string WORLD_DIR = "data/worlds/test_world";
const std::string REFUSAL = "world data/worlds/test_world is already open in another game: "
                            "close that game first, two games on one world would overwrite "
                            "each other's changes\n";

class WorldLock : public InGameFolder {
  protected:
    void SetUp() override
    {
        InGameFolder::SetUp();
        first = open_world_quietly();
        set_tile(first, bricks_tile, 3, 3); // a world with a chunk in it
    }
    void TearDown() override
    {
        unlock_world(first);
        // The child waits in pause and would outlive the test, so it is killed and reaped before
        // its working folder is removed.
        if (holder > 0) {
            kill(holder, SIGKILL);
            waitpid(holder, nullptr, 0);
        }
        InGameFolder::TearDown();
    }

    // Another game holding the world: a child that takes the lock and then
    // waits to be killed.
    void start_holder()
    {
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        holder = fork();
        ASSERT_GE(holder, 0);
        if (holder == 0) {
            // The child locks a World of its own after the fork, so the lock ends with the child
            // and not with this process.
            World world = create_world("test_world", 5761);
            const char answer = lock_world(world) ? 'y' : 'n';
            (void)!write(ready[1], &answer, 1);
            // Staying alive keeps the lock held; _exit leaves without running the exit handlers
            // copied from the test process.
            pause();
            _exit(0);
        }
        // With the parent's write end closed, a child that dies before answering makes the read
        // return 0 instead of blocking forever.
        close(ready[1]);
        char answer = 0;
        ASSERT_EQ(read(ready[0], &answer, 1), 1);
        close(ready[0]);
        ASSERT_EQ(answer, 'y') << "the holder did not get the lock of a free world";
    }

    World first;
    // -1 while there is no child. TearDown must test for it, as kill(-1, ...) signals every
    // process it may.
    pid_t holder = -1;
};

TEST_F(WorldLock, SecondGameIsRefusedWithMessageAndTheWorldGainsNoFile)
{
    start_holder();
    const std::vector<std::string> before = names_in(WORLD_DIR);
    const std::vector<std::string> chunks_before = names_in(WORLD_DIR + "/chunks");

    testing::internal::CaptureStderr();
    EXPECT_FALSE(lock_world(first));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), REFUSAL);
    EXPECT_EQ(saving_of(first).lock_fd, -1);
    EXPECT_EQ(names_in(WORLD_DIR), before);
    EXPECT_EQ(names_in(WORLD_DIR + "/chunks"), chunks_before);
    EXPECT_EQ(before, std::vector<std::string>{"chunks"});
}

TEST_F(WorldLock, KilledGameLetsTheWorldGoToTheNext)
{
    start_holder();
    testing::internal::CaptureStderr();
    EXPECT_FALSE(lock_world(first));
    testing::internal::GetCapturedStderr();

    kill(holder, SIGKILL);
    // Once the child is reaped its descriptors are closed, so the next lock_world does not race
    // with its exit.
    waitpid(holder, nullptr, 0);
    // Keeps TearDown from signalling a process number that may by now belong to another process.
    holder = -1;
    testing::internal::CaptureStderr();
    EXPECT_TRUE(lock_world(first));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_GE(saving_of(first).lock_fd, 0);
}

TEST_F(WorldLock, WorldHeldHereRefusesAnotherHolderUntilUnlocked)
{
    ASSERT_TRUE(lock_world(first));
    World second = create_world("test_world", 5761);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(lock_world(second)) << "a second game in the same process took a held world";
    testing::internal::GetCapturedStderr();

    unlock_world(first);
    EXPECT_EQ(saving_of(first).lock_fd, -1);
    EXPECT_TRUE(lock_world(second));
    unlock_world(second);
}

TEST_F(WorldLock, MissingWorldFolderIsLeftToTheSaveCheckWithoutAMessage)
{
    World gone = first;
    gone.saving = make_world_saving(); // a world of its own, never locked
    gone.data_path = "data/worlds/nowhere";
    testing::internal::CaptureStderr();
    // True here means only that the world is not refused: no lock is held, as lock_fd stays -1.
    EXPECT_TRUE(lock_world(gone));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(saving_of(gone).lock_fd, -1);
}

} // namespace

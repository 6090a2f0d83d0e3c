// A world folder from someone else: chunk files linked to files outside the
// world, devices and pipes named like chunks, rights the player chose, a
// folder full of set-aside files, saves in progress of other users, and the
// copies an interrupted restore leaves beside the world.
#include "game/storage/folders.hpp"
#include "game/world/saving.hpp"
#include "game/world/world.hpp"
#include "tests/world/chunk_image_text.hpp"
#include "tests/world/file_events.hpp"
#include "tests/world/world_fixture.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

const std::string WORLD = "data/worlds/test_world";
const std::string CHUNKS = WORLD + "/chunks";
const std::string CHUNK_NAME = "3_3.chunk";
const std::string CHUNK_PATH = CHUNKS + "/" + CHUNK_NAME;

class ForeignWorld : public InWorldFolders {};

// The player's earlier work in chunk (3, 3): bricks where generation has
// none.
std::string worked_chunk()
{
    Chunk chunk = generate_chunk(3, 3, 5761);
    set_chunk_tile(chunk, bricks_tile, 4, 4);
    return image_text(chunk);
}

struct stat look_at(const std::string& path)
{
    struct stat st{};
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path << ": " << std::strerror(errno);
    return st;
}

// Writes text over the file's first bytes, keeping its size and inode, as
// an editor saving in place would.
void edit_in_place(const std::string& path, const std::string& text)
{
    const int fd = open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(pwrite(fd, text.data(), text.size(), 0), static_cast<ssize_t>(text.size()));
    close(fd);
}

// --- a chunk file that is also a file outside the world ---

struct LinkCase {
    const char* what;
    bool linked_before_the_load; // else between the load and the drop
};

const LinkCase LINK_CASES[] = {
    {"linked before the world was opened", true},
    {"linked while the chunk was loaded", false},
};

TEST_F(ForeignWorld, DroppedChunkNeverWritesThroughAHardLinkToAFileOutsideTheWorld)
{
    for (const LinkCase& c : LINK_CASES) {
        SCOPED_TRACE(c.what);
        const std::string outside = "outside.chunk"; // beside data/, not in the world
        write_file(CHUNK_PATH, worked_chunk());
        if (c.linked_before_the_load) {
            ASSERT_EQ(link(CHUNK_PATH.c_str(), outside.c_str()), 0);
        }

        World world = open_world();
        testing::internal::CaptureStderr();
        get_chunk(world, 3, 3);
        if (!c.linked_before_the_load) {
            ASSERT_EQ(link(CHUNK_PATH.c_str(), outside.c_str()), 0);
        }
        // The other name's owner changes the file meanwhile.
        edit_in_place(outside, "edited outside");
        unload_chunk(3, 3, world);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

        const std::string edited = "edited outside" + worked_chunk().substr(14);
        EXPECT_TRUE(read_file(outside) == edited) << "the edit made outside the world is lost";
        EXPECT_EQ(look_at(outside).st_nlink, 1u);
        // The world's file is its own again and holds the chunk.
        EXPECT_NE(look_at(CHUNK_PATH).st_ino, look_at(outside).st_ino);
        EXPECT_TRUE(read_file(CHUNK_PATH) == worked_chunk());
        EXPECT_TRUE(world.chunks.empty());
        EXPECT_TRUE(saving_of(world).unsaved.empty());

        ASSERT_EQ(std::system(("rm -r " + CHUNKS + "/* " + outside).c_str()), 0);
    }
}

// --- what is not a file is never opened ---

// Makes something that is not a regular file at path; false when this
// machine does not let the test make it.
using MakeNode = std::function<bool(const std::string&)>;

bool make_fifo(const std::string& path) { return mkfifo(path.c_str(), 0644) == 0; }

// A character device like /dev/null: opening it does nothing, so the test
// harms nothing should the game open it.
bool make_device(const std::string& path)
{
    return mknod(path.c_str(), S_IFCHR | 0644, makedev(1, 3)) == 0;
}

bool make_socket(const std::string& path)
{
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (fd < 0 || path.size() >= sizeof address.sun_path) return false;
    std::strcpy(address.sun_path, path.c_str());
    const bool made = bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return made;
}

struct NodeCase {
    const char* what;
    MakeNode make;
};

const NodeCase NODE_CASES[] = {
    {"named pipe", make_fifo},
    {"character device", make_device},
    {"socket", make_socket},
};

TEST_F(ForeignWorld, NodeNamedLikeAChunkIsSetAsideWithoutBeingOpened)
{
    for (const NodeCase& c : NODE_CASES) {
        SCOPED_TRACE(c.what);
        if (!c.make(CHUNK_PATH)) {
            std::printf("skipped the %s: cannot make one here (%s)\n", c.what,
                        std::strerror(errno));
            continue;
        }
        const ino_t node = look_at(CHUNK_PATH).st_ino;
        World world = open_world();
        DirectoryWatch watch = watch_directory(CHUNKS);
        ASSERT_GE(watch.fd, 0);
        testing::internal::CaptureStderr();
        get_chunk(world, 3, 3);
        const std::string errors = testing::internal::GetCapturedStderr();
        const std::vector<std::string> opened = names_of(take_events(watch), IN_OPEN);
        stop_watching(watch);

        EXPECT_EQ(std::count(opened.begin(), opened.end(), CHUNK_NAME), 0)
            << "the " << c.what << " was opened";
        EXPECT_EQ(errors, "chunk file " + CHUNK_PATH +
                              " is unusable (not a regular file): moved aside to " + CHUNK_PATH +
                              ".bad-1, the chunk is generated anew\n");
        EXPECT_EQ(look_at(CHUNK_PATH + ".bad-1").st_ino, node);
        EXPECT_TRUE(read_file(CHUNK_PATH) == image_text(generate_chunk(3, 3, 5761)));

        ASSERT_EQ(std::system(("rm -r " + CHUNKS + "/*").c_str()), 0);
    }
}

TEST_F(ForeignWorld, NodePutInPlaceOfALoadedChunkFileIsNotOpenedWhenTheChunkIsDropped)
{
    for (const NodeCase& c : NODE_CASES) {
        SCOPED_TRACE(c.what);
        write_file(CHUNK_PATH, worked_chunk());
        World world = open_world();
        get_chunk(world, 3, 3); // its file holds its bytes: a drop writes them again in place
        const std::string node = CHUNKS + "/node";
        if (!c.make(node)) {
            std::printf("skipped the %s: cannot make one here (%s)\n", c.what,
                        std::strerror(errno));
            ASSERT_EQ(std::system(("rm -r " + CHUNKS + "/*").c_str()), 0);
            continue;
        }
        // A reader on the pipe, so that opening it for writing would succeed.
        const int reader = open(node.c_str(), O_RDONLY | O_NONBLOCK);
        ASSERT_EQ(rename(node.c_str(), CHUNK_PATH.c_str()), 0);
        DirectoryWatch watch = watch_directory(CHUNKS);
        ASSERT_GE(watch.fd, 0);
        testing::internal::CaptureStderr();
        unload_chunk(3, 3, world);
        const std::string errors = testing::internal::GetCapturedStderr();
        const std::vector<std::string> opened = names_of(take_events(watch), IN_OPEN);
        stop_watching(watch);
        if (reader >= 0) close(reader);

        EXPECT_EQ(std::count(opened.begin(), opened.end(), CHUNK_NAME), 0)
            << "the " << c.what << " was opened";
        EXPECT_EQ(errors, "");
        // Replaced instead: the chunk is on the disk, whole.
        EXPECT_TRUE(S_ISREG(look_at(CHUNK_PATH).st_mode));
        EXPECT_TRUE(read_file(CHUNK_PATH) == worked_chunk());
        EXPECT_TRUE(world.chunks.empty());

        ASSERT_EQ(std::system(("rm -r " + CHUNKS + "/*").c_str()), 0);
    }
}

// The world's folder and its chunks folder are opened only as folders: for
// the lock, the clean-up of killed writes and a folder's sync.
TEST_F(ForeignWorld, NodeInPlaceOfTheWorldsFoldersIsNeverOpened)
{
    const std::string places[] = {WORLD, CHUNKS};
    for (const std::string& place : places) {
        for (const NodeCase& c : NODE_CASES) {
            SCOPED_TRACE(place + " a " + c.what);
            // -f: where the node before could not be made, there is none.
            ASSERT_EQ(std::system(("rm -rf " + WORLD).c_str()), 0);
            if (place == CHUNKS) make_directory(WORLD);
            if (!c.make(place)) {
                std::printf("skipped the %s: cannot make one here (%s)\n", c.what,
                            std::strerror(errno));
                continue;
            }
            const std::string parent = place.substr(0, place.rfind('/'));
            const std::string name = place.substr(place.rfind('/') + 1);
            DirectoryWatch watch = watch_directory(parent);
            ASSERT_GE(watch.fd, 0);
            testing::internal::CaptureStderr();
            testing::internal::CaptureStdout();
            World world = open_world();
            EXPECT_TRUE(lock_world(world));
            unlock_world(world);
            testing::internal::GetCapturedStdout();
            testing::internal::GetCapturedStderr();
            const std::vector<std::string> opened = names_of(take_events(watch), IN_OPEN);
            stop_watching(watch);
            EXPECT_EQ(std::count(opened.begin(), opened.end(), name), 0)
                << "the " << c.what << " was opened";
        }
    }
    ASSERT_EQ(std::system(("rm -r " + WORLD).c_str()), 0);
}

// --- the rights of a chunk file ---

struct ModeCase {
    mode_t before;
    mode_t after;
};

const ModeCase MODE_CASES[] = {
    {0600, 0600},  {0664, 0664}, // more than the umask lets a new file have
    {0640, 0640},  {0444, 0644}, // the game must read and write what it saved
    {04755, 0755},               // never a set-id bit
    {01666, 0666},
};

TEST_F(ForeignWorld, ReplacedChunkFileKeepsItsPermissionBits)
{
    const mode_t mask = umask(022);
    for (const ModeCase& c : MODE_CASES) {
        SCOPED_TRACE(testing::Message() << "mode " << std::oct << c.before);
        write_file(CHUNK_PATH, worked_chunk());
        ASSERT_EQ(chmod(CHUNK_PATH.c_str(), c.before), 0);
        World world = open_world();
        set_tile(world, water_tile, 3 * 32 + 1, 3 * 32 + 1); // a change: replaced
        EXPECT_TRUE(saving_of(world).unsaved.empty());
        EXPECT_EQ(look_at(CHUNK_PATH).st_mode & 07777, c.after);
        ASSERT_EQ(std::system(("rm -r " + CHUNKS + "/*").c_str()), 0);
    }
    // A chunk with no file before gets the usual rights.
    World world = open_world();
    get_chunk(world, 3, 3);
    EXPECT_EQ(look_at(CHUNK_PATH).st_mode & 07777, 0644u);
    umask(mask);
}

// --- set-aside names never run out ---

TEST_F(ForeignWorld, UnusableFileIsSetAsideAndItsChunkSavedWhenEveryNumberedNameIsTaken)
{
    for (int n = 1; n <= 1000; ++n)
        write_file(CHUNK_PATH + ".bad-" + std::to_string(n), "earlier " + std::to_string(n));
    write_file(CHUNK_PATH, "cut"); // unusable: 3 bytes, not generation
    const std::vector<std::string> before = names_in(CHUNKS);

    World world = open_world();
    testing::internal::CaptureStderr();
    get_chunk(world, 3, 3);
    const std::string errors = testing::internal::GetCapturedStderr();
    ASSERT_EQ(set_tile(world, bricks_tile, 3 * 32 + 2, 3 * 32 + 2), 0);

    std::vector<std::string> added;
    for (const std::string& name : names_in(CHUNKS))
        if (!std::binary_search(before.begin(), before.end(), name)) added.push_back(name);
    ASSERT_EQ(added.size(), 1u) << errors;
    // Past the numbered names: the set-aside mark, then the moment, this
    // process and a count.
    const std::string prefix = CHUNK_NAME + ".bad-";
    const std::string tail = "-" + std::to_string(getpid()) + "-1";
    EXPECT_TRUE(added[0].starts_with(prefix) && added[0].ends_with(tail)) << added[0];
    EXPECT_EQ(read_file(CHUNKS + "/" + added[0]), "cut");
    EXPECT_EQ(errors, "chunk file " + CHUNK_PATH +
                          " is unusable (only 3 of 23568 bytes, not a whole chunk): moved aside "
                          "to " +
                          CHUNKS + "/" + added[0] + ", the chunk is generated anew\n");
    for (int n = 1; n <= 1000; n += 333)
        EXPECT_EQ(read_file(CHUNK_PATH + ".bad-" + std::to_string(n)),
                  "earlier " + std::to_string(n));
    EXPECT_EQ(chunk_in_file(CHUNK_PATH).tiles[2][2], bricks_tile) << "the bricks were never saved";
    EXPECT_TRUE(saving_of(world).unsaved.empty());
    EXPECT_TRUE(saving_of(world).unreadable.empty());
}

// --- the saves in progress of other users' games ---

// A temporary file of a save of process pid, as a killed write leaves it.
std::string temp_file_of(const std::string& chunk, long pid)
{
    return CHUNKS + "/." + chunk + ".tmp-" + std::to_string(pid) + "-1";
}

long ended_process()
{
    const pid_t gone = fork();
    if (gone == 0) _exit(0);
    waitpid(gone, nullptr, 0);
    return gone;
}

// Whether both temporary files are as they must be after a look at the
// chunks folder: the live writer's kept, the ended one's removed.
bool only_the_live_writers_file_is_left(const std::string& live, const std::string& gone)
{
    return file_exists(live) && !file_exists(gone);
}

TEST_F(ForeignWorld, TemporaryFileOfALiveWriterWeMayNotSignalIsKept)
{
    // kill(pid, 0) fails with EPERM for a live process of another user: it
    // is alive all the same, and its save may be in progress.
    const std::string gone = temp_file_of("4_4.chunk", ended_process());
    if (geteuid() != 0) {
        struct stat init{};
        if (stat("/proc/1", &init) != 0 || init.st_uid == geteuid())
            GTEST_SKIP() << "no live process of another user to stand for the writer";
        const std::string live = temp_file_of("3_3.chunk", 1);
        write_file(live, "in progress");
        write_file(gone, "left by a killed write");
        remove_leftover_temp_files(CHUNKS);
        EXPECT_TRUE(only_the_live_writers_file_is_left(live, gone));
        return;
    }
    // As root every process may be signalled: the look is made as nobody,
    // and this test, run by root, is the live writer.
    const passwd* nobody = getpwnam("nobody");
    if (!nobody) GTEST_SKIP() << "no user nobody to look at the folder as";
    const std::string live = temp_file_of("3_3.chunk", getpid());
    write_file(live, "in progress");
    write_file(gone, "left by a killed write");
    ASSERT_EQ(chmod(dir.path.c_str(), 0755), 0);
    ASSERT_EQ(chmod(CHUNKS.c_str(), 0777), 0);
    const pid_t looker = fork();
    ASSERT_GE(looker, 0);
    if (looker == 0) {
        if (setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0) _exit(3);
        if (access(CHUNKS.c_str(), W_OK | X_OK) != 0) _exit(4); // the way here is closed
        remove_leftover_temp_files(CHUNKS);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(looker, &status, 0), looker);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 4) GTEST_SKIP() << "nobody cannot reach " << dir.path;
    ASSERT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(only_the_live_writers_file_is_left(live, gone));
}

// --- what an interrupted restore leaves beside the world ---

TEST_F(ForeignWorld, FoldersLeftByARestoreAreNamedAtTheStartAndLeftAlone)
{
    // The world itself is gone: a restore was cut off between its renames.
    ASSERT_EQ(std::system(("rm -r " + WORLD).c_str()), 0);
    const std::vector<std::string> folders = {
        ".test_world.restore-Ab12Cd",              // being unpacked
        "test_world.replaced-2026-12-22-113000",   // moved aside
        "test_world.replaced-2026-12-22-113000-2", // moved aside twice in one second
        ".test_world.restore-",                    // near misses from here on
        ".other.restore-Ab12Cd",
        "test_world2.replaced-2026-12-22-113000",
        "my.test_world.replaced-2026-12-22-113000",
        "test_world.replaced",
    };
    for (const std::string& name : folders) {
        ASSERT_EQ(mkdir(("data/worlds/" + name).c_str(), 0775), 0) << name;
        write_file("data/worlds/" + name + "/kept", "kept");
    }
    // Files and links of such names are no restore's folders.
    write_file("data/worlds/test_world.replaced-file", "a file");
    ASSERT_EQ(symlink(".test_world.restore-Ab12Cd", "data/worlds/.test_world.restore-link"), 0);
    const std::vector<std::string> before = names_in("data/worlds");

    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    open_world();
    testing::internal::GetCapturedStdout();
    const std::string errors = testing::internal::GetCapturedStderr();

    EXPECT_EQ(errors,
              "found data/worlds/.test_world.restore-Ab12Cd: left by a restore of "
              "data/worlds/test_world that did not finish, it holds the world being restored or "
              "the world it replaced; the game leaves it alone\n"
              "found data/worlds/test_world.replaced-2026-12-22-113000: the world a restore "
              "moved aside from data/worlds/test_world; the game leaves it alone\n"
              "found data/worlds/test_world.replaced-2026-12-22-113000-2: the world a restore "
              "moved aside from data/worlds/test_world; the game leaves it alone\n");
    std::vector<std::string> after = names_in("data/worlds");
    after.erase(std::find(after.begin(), after.end(), "test_world"));
    EXPECT_EQ(after, before);
    for (const std::string& name : folders)
        EXPECT_EQ(names_in("data/worlds/" + name), std::vector<std::string>{"kept"}) << name;

    // Said again at every start, with the world back in place too.
    testing::internal::CaptureStderr();
    open_world();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), errors);
}

} // namespace

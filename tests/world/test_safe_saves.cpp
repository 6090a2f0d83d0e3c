// Saves that never lose a change: files replaced whole even when the writer
// is killed, changes kept in memory while the disk refuses them, and chunk
// files we cannot use kept aside instead of written over.
#include "game/player/player.hpp"
#include "game/storage/folders.hpp"
#include "game/world/saving.hpp"
#include "game/world/world.hpp"
#include "tests/world/chunk_image_text.hpp"
#include "tests/world/world_fixture.hpp"

#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace {

const std::string CHUNKS = "data/worlds/test_world/chunks";

class SafeSaves : public InWorldFolders {};

bool is_regular_file(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Inside a forked child: a failed check ends it with a message and status 1.
#define CHILD_CHECK(condition)                                                                     \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            std::fprintf(stderr, "check failed at line %d: %s\n", __LINE__, #condition);           \
            std::_Exit(1);                                                                         \
        }                                                                                          \
    } while (0)

TEST_F(SafeSaves, WriterKilledAtRandomMomentsLeavesTheOldOrTheNewCompleteImage)
{
    const World world = open_world();
    Chunk a = generate_chunk(5, 5, 5761);
    Chunk b = a;
    for (auto& column : b.tiles)
        for (Tile& t : column)
            t = bricks_tile;
    const std::string image_a = image_text(a), image_b = image_text(b);
    const std::string path = CHUNKS + "/5_5.chunk";
    ASSERT_EQ(save_chunk(a, world), 0);

    std::mt19937 random(20240611);
    for (int round = 0; round < 150; ++round) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (unsigned n = 0;; ++n)
                save_chunk(n % 2 ? a : b, world);
        }
        usleep(random() % 4000);
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status));
        const std::string now = read_file(path);
        ASSERT_TRUE(now == image_a || now == image_b)
            << "round " << round << ": the file holds " << now.size() << " bytes of neither image";
    }
    std::printf("%zu temporary files left by killed writes\n", names_in(CHUNKS).size() - 1);

    // Leftovers of killed writes are never taken for chunks, and go when
    // the world is opened.
    open_world();
    EXPECT_EQ(names_in(CHUNKS), std::vector<std::string>{"5_5.chunk"});
}

TEST_F(SafeSaves, OpeningTheWorldRemovesOnlyTemporaryFilesOfEndedWriters)
{
    // A process that has ended, its pid then free.
    const pid_t gone = fork();
    if (gone == 0) _exit(0);
    waitpid(gone, nullptr, 0);
    const std::string dead = std::to_string(gone);
    // Regular files whose names are near those of a save, never quite.
    const std::vector<std::string> near_misses = {
        ".hidden",
        "3_4.chunk",
        "3_4.chunk.bad-1",
        ".3_4.chunk.tmp",
        "notes.txt",
        ".x.tmp-12-ab",
        ".x.tmp-" + dead + "-1",                            // not a chunk's name
        ".notes.txt.tmp-" + dead + "-1",                    // nor this
        ".03_4.chunk.tmp-" + dead + "-1",                   // a leading zero our names never have
        ".-0_4.chunk.tmp-" + dead + "-1",                   // nor "-0"
        ".+3_4.chunk.tmp-" + dead + "-1",                   // nor a plus sign
        ".3_4.chunks.tmp-" + dead + "-1",                   // another suffix
        ".3_4.chunk.bad-1.tmp-" + dead + "-1",              // a file set aside, not a chunk file
        ".3_4.chunk.tmp-" + dead + "-1x",                   // trailing text
        ".3_4.chunk.tmp-" + dead + "-",                     // no counter
        "3_4.chunk.tmp-" + dead + "-1",                     // no leading dot
        ".99999999999999999999_4.chunk.tmp-" + dead + "-1", // past any int64
    };
    for (const std::string& name : near_misses)
        write_file(CHUNKS + "/" + name, "x");
    write_file(CHUNKS + "/.3_4.chunk.tmp-" + dead + "-1", "partial");
    write_file(CHUNKS + "/.-1_-20.chunk.tmp-" + dead + "-99", "");
    write_file(CHUNKS + "/.7_7.chunk.tmp-" + std::to_string(getpid()) + "-3", "ours, from before");
    // Named exactly like leftovers, but no files: someone else's, wherever
    // a shared folder leads.
    const std::string folder = ".5_5.chunk.tmp-" + dead + "-1";
    const std::string link = ".6_6.chunk.tmp-" + dead + "-1";
    mkdir((CHUNKS + "/" + folder).c_str(), 0775);
    write_file(CHUNKS + "/" + folder + "/inside", "kept");
    write_file("precious.txt", "kept");
    ASSERT_EQ(symlink("../../../../precious.txt", (CHUNKS + "/" + link).c_str()), 0);
    // A live process's save in progress, e.g. of the game a second one is
    // refused beside, is left alone.
    const std::string live = ".8_8.chunk.tmp-" + std::to_string(getppid()) + "-1";
    write_file(CHUNKS + "/" + live, "in progress");

    open_world();
    std::vector<std::string> expected = near_misses;
    expected.insert(expected.end(), {folder, link, live});
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names_in(CHUNKS), expected);
    EXPECT_EQ(read_file(CHUNKS + "/" + folder + "/inside"), "kept");
    EXPECT_EQ(read_file("precious.txt"), "kept");
    EXPECT_TRUE(std::filesystem::is_symlink(CHUNKS + "/" + link));
}

// The whole story of a full disk, in a child whose file size limit makes
// every chunk write fail: the change is kept in memory and reported, survives
// streaming passes, and is written at the first pass after space returns.
void full_disk_keeps_the_change_until_space_returns()
{
    signal(SIGXFSZ, SIG_IGN); // fail with EFBIG instead of dying
    rlimit normal{};
    getrlimit(RLIMIT_FSIZE, &normal);
    rlimit tight = normal;
    tight.rlim_cur = 4096; // a chunk is 23568 bytes: a short write, then EFBIG
    CHILD_CHECK(setrlimit(RLIMIT_FSIZE, &tight) == 0);

    World world = open_world();
    CHILD_CHECK(set_tile(world, bricks_tile, 400, 400) == EFBIG);
    CHILD_CHECK(saving_of(world).unsaved.contains({12, 12}));
    CHILD_CHECK(names_in(CHUNKS).empty()); // no file, and no temporary left

    Player player = player_start_state(1280, 720);
    player_update_chunks(player, world); // chunk (12, 12) lies far outside the block
    CHILD_CHECK(world.chunks.count({12, 12}) == 1);
    CHILD_CHECK(get_world_tile(world, 400, 400) == bricks_tile);
    CHILD_CHECK(world.chunks.size() == 10);

    CHILD_CHECK(setrlimit(RLIMIT_FSIZE, &normal) == 0);
    player.position.x += TILE_SIZE;
    player_update_chunks(player, world);
    CHILD_CHECK(world.chunks.count({12, 12}) == 0);
    CHILD_CHECK(saving_of(world).unsaved.empty());
    CHILD_CHECK(names_in(CHUNKS).size() == 10); // the block and chunk (12, 12)
    std::_Exit(0);
}

TEST_F(SafeSaves, FullDiskKeepsTheChangeInMemoryReportsItAndSavesItLater)
{
    EXPECT_EXIT(full_disk_keeps_the_change_until_space_returns(), testing::ExitedWithCode(0),
                "cannot write data/worlds/test_world/chunks/12_12\\.chunk: File too large");
    EXPECT_EQ(chunk_in_file(CHUNKS + "/12_12.chunk").tiles[16][16], bricks_tile);
}

// A chunk loaded from a good file equals generation, but its write fails:
// the file may differ from it, so it must stay. Only a chunk with no file
// at all comes back from generation.
void unchanged_chunk_over_an_older_file_is_kept_when_its_write_fails()
{
    signal(SIGXFSZ, SIG_IGN);
    World world = open_world();
    Chunk older = generate_chunk(1, 1, 5761);
    set_chunk_tile(older, bricks_tile, 0, 0);
    CHILD_CHECK(save_chunk(older, world) == 0);
    CHILD_CHECK(get_world_tile(world, 32, 32) == bricks_tile);
    rlimit tight{0, 0};
    getrlimit(RLIMIT_FSIZE, &tight);
    tight.rlim_cur = 100;
    CHILD_CHECK(setrlimit(RLIMIT_FSIZE, &tight) == 0);
    // Back to what generation gives, and the write of that fails.
    const FileError error = set_tile(world, generate_tile(32, 32, 5761), 32, 32);
    CHILD_CHECK(error == EFBIG);
    unload_chunk(1, 1, world);
    CHILD_CHECK(world.chunks.count({1, 1}) == 1);
    // A chunk with no file is dropped: a later load generates it again.
    get_chunk(world, 2, 2);
    CHILD_CHECK(saving_of(world).unsaved.contains({2, 2}));
    unload_chunk(2, 2, world);
    CHILD_CHECK(world.chunks.count({2, 2}) == 0 && !saving_of(world).unsaved.contains({2, 2}));
    std::_Exit(0);
}

TEST_F(SafeSaves, FailedWriteDropsOnlyAChunkThatGenerationGivesAgain)
{
    EXPECT_EXIT(unchanged_chunk_over_an_older_file_is_kept_when_its_write_fails(),
                testing::ExitedWithCode(0), "cannot write .*/1_1\\.chunk: File too large");
}

// A failed rewrite of a chunk that its file already holds loses nothing:
// the chunk counts as saved and may go, while one with a change stays.
void failed_rewrite_of_what_the_file_holds_keeps_nothing_back()
{
    signal(SIGXFSZ, SIG_IGN);
    World world = open_world();
    CHILD_CHECK(set_tile(world, bricks_tile, 32, 32) == 0); // chunk (1, 1), on disk
    rlimit tight{0, 0};
    getrlimit(RLIMIT_FSIZE, &tight);
    tight.rlim_cur = 100;
    CHILD_CHECK(setrlimit(RLIMIT_FSIZE, &tight) == 0);

    save_world(world); // the rewrite fails, but the file holds the chunk
    CHILD_CHECK(!saving_of(world).unsaved.contains({1, 1}));
    unload_chunk(1, 1, world);
    CHILD_CHECK(world.chunks.count({1, 1}) == 0);
    CHILD_CHECK(get_world_tile(world, 32, 32) == bricks_tile); // read back

    CHILD_CHECK(set_tile(world, nothing_tile, 33, 33) == EFBIG); // a real change
    CHILD_CHECK(saving_of(world).unsaved.contains({1, 1}));
    CHILD_CHECK(save_unsaved_chunks(world) == 1);
    std::_Exit(0);
}

TEST_F(SafeSaves, FailedRewriteOfWhatTheFileHoldsCountsAsSaved)
{
    EXPECT_EXIT(failed_rewrite_of_what_the_file_holds_keeps_nothing_back(),
                testing::ExitedWithCode(0), "cannot write .*/1_1\\.chunk: File too large");
}

TEST_F(SafeSaves, MissingChunksDirectoryIsReportedAndTheChangeKept)
{
    World world = open_world();
    ASSERT_EQ(rmdir(CHUNKS.c_str()), 0);
    testing::internal::CaptureStderr();
    const Tile generated = get_world_tile(world, 0, 0);
    unload_chunk(0, 0, world); // nothing but generation: dropped
    EXPECT_TRUE(world.chunks.empty());
    EXPECT_EQ(get_world_tile(world, 0, 0), generated);
    set_tile(world, bricks_tile, 5, 5);
    unload_chunk(0, 0, world); // holds a change: kept
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_EQ(world.chunks.count({0, 0}), 1u);
    EXPECT_NE(errors.find("cannot write data/worlds/test_world/chunks/0_0.chunk: No such file or "
                          "directory\n"),
              std::string::npos)
        << errors;

    ASSERT_EQ(mkdir(CHUNKS.c_str(), 0775), 0);
    EXPECT_EQ(save_unsaved_chunks(world), 0u);
    EXPECT_EQ(chunk_in_file(CHUNKS + "/0_0.chunk").tiles[5][5], bricks_tile);
}

struct UnusableFile {
    const char* what;
    void (*make)(const std::string& path);
    const char* reason; // as the report gives it
};

const UnusableFile UNUSABLE_FILES[] = {
    {"short file ending in zeros, not the start of generation",
     [](const std::string& p) {
         std::string bytes = image_text(generate_chunk(7, 7, 5761)).substr(0, 100);
         bytes[50] ^= 1;
         write_file(p, bytes + std::string(100, '\0'));
     },
     "only 200 of 23568 bytes, not a whole chunk"},
    {"short file",
     [](const std::string& p) {
         write_file(p, image_text(generate_chunk(7, 7, 1)).substr(0, 100));
     },
     "only 100 of 23568 bytes, not a whole chunk"},
    {"one byte short",
     [](const std::string& p) { write_file(p, image_text(generate_chunk(7, 7, 1)).substr(1)); },
     "only 23567 of 23568 bytes, not a whole chunk"},
    {"directory",
     [](const std::string& p) {
         mkdir(p.c_str(), 0775);
         write_file(p + "/inside", "kept");
     },
     "a directory, not a file"},
    {"link that leads nowhere", [](const std::string& p) { symlink("nowhere.chunk", p.c_str()); },
     "a symbolic link to nowhere.chunk, never followed"},
    {"link to itself", [](const std::string& p) { symlink("7_7.chunk", p.c_str()); },
     "a symbolic link to 7_7.chunk, never followed"},
    {"link to a whole chunk file",
     [](const std::string& p) {
         write_file("data/7_7.chunk", image_text(generate_chunk(7, 7, 5761)));
         symlink("../../../7_7.chunk", p.c_str());
     },
     "a symbolic link to ../../../7_7.chunk, never followed"},
    {"named pipe", [](const std::string& p) { mkfifo(p.c_str(), 0644); }, "not a regular file"},
};

TEST_F(SafeSaves, UnusableFileIsMovedAsideReportedAndReplacedByAGeneratedChunk)
{
    for (const UnusableFile& c : UNUSABLE_FILES) {
        SCOPED_TRACE(c.what);
        const std::string path = CHUNKS + "/7_7.chunk";
        c.make(path);
        struct stat before;
        ASSERT_EQ(lstat(path.c_str(), &before), 0);

        World world = open_world();
        testing::internal::CaptureStderr();
        const Chunk chunk = get_chunk(world, 7, 7);
        const std::string errors = testing::internal::GetCapturedStderr();
        EXPECT_EQ(errors, "chunk file " + path + " is unusable (" + c.reason +
                              "): moved aside to " + path +
                              ".bad-1, the chunk is generated anew\n");
        EXPECT_EQ(image_text(chunk), image_text(generate_chunk(7, 7, 5761)));
        EXPECT_EQ(read_file(path), image_text(chunk));
        struct stat after;
        ASSERT_EQ(lstat((path + ".bad-1").c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino); // the very same file, bytes and all
        EXPECT_TRUE(saving_of(world).unsaved.empty());
        EXPECT_TRUE(saving_of(world).unreadable.empty());

        ASSERT_EQ(std::system(("rm -r " + CHUNKS + "/*").c_str()), 0);
    }
}

// What a power cut may leave of a generated chunk written without a sync:
// nothing to keep, so not set aside but generated again, told in one line
// that says what the file holds.
struct CutShortFile {
    const char* what;
    size_t kept;  // bytes of the generated image at the start of the file
    size_t zeros; // zero bytes after them
    // Bytes at the start that match generation: where the generated image
    // of chunk (7, 7) has zero bytes of its own after the kept ones, the
    // match runs on into the zeros.
    size_t matching;
};

const CutShortFile CUT_SHORT_FILES[] = {
    {"empty", 0, 0, 0},
    {"cut short", 100, 0, 100},
    {"cut short in the coordinate", 5, 0, 5},
    {"one byte short", CHUNK_FILE_SIZE - 1, 0, CHUNK_FILE_SIZE - 1},
    {"size extended with zeros", 5000, CHUNK_FILE_SIZE - 5000, 5000},
    {"nothing but the coordinate, then zeros", 16, CHUNK_FILE_SIZE - 16, 35},
    {"cut short, then a few zeros", 1000, 7, 1001},
};

// The line for such a file, as the player reads it.
std::string cut_short_line(const std::string& path, const CutShortFile& c)
{
    const size_t size = c.kept + c.zeros;
    const std::string end = ": nothing to keep, the chunk is generated anew\n";
    if (size == 0) return "chunk file " + path + " is empty" + end;
    if (c.matching == size)
        return "chunk file " + path + " holds only the first " + std::to_string(size) +
               " of the 23568 bytes of its generated terrain" + end;
    return "chunk file " + path + " holds the first " + std::to_string(c.matching) +
           " bytes of its generated terrain, then " + std::to_string(size - c.matching) +
           " zero bytes" + end;
}

TEST_F(SafeSaves, WhatAPowerCutLeavesOfAGeneratedChunkIsGeneratedAgainNotSetAside)
{
    const std::string generated = image_text(generate_chunk(7, 7, 5761));
    for (const CutShortFile& c : CUT_SHORT_FILES) {
        SCOPED_TRACE(c.what);
        const std::string path = CHUNKS + "/7_7.chunk";
        write_file(path, generated.substr(0, c.kept) + std::string(c.zeros, '\0'));
        World world = open_world();
        testing::internal::CaptureStderr();
        const Chunk chunk = get_chunk(world, 7, 7);
        const std::string errors = testing::internal::GetCapturedStderr();
        const std::string told = cut_short_line(path, c);
        EXPECT_EQ(errors, told);
        EXPECT_TRUE(image_text(chunk) == generated);
        EXPECT_TRUE(read_file(path) == generated);
        EXPECT_EQ(names_in(CHUNKS), std::vector<std::string>{"7_7.chunk"});
        ASSERT_EQ(std::system(("rm -r " + CHUNKS + "/*").c_str()), 0);
    }
}

// Chunks the game makes are never taken for a cut-short write, even where
// their last tile ends in zeros: read as stored, no line.
TEST_F(SafeSaves, ChunksTheGameMakesAreNeverTakenForACutShortWrite)
{
    // A chunk whose last tile generation makes a tree, and one where it
    // makes bare ground.
    int64_t tree_x = 0, bare_x = 0;
    while (generate_tile(32 * tree_x + 31, 31, 5761) != tree_tile)
        ++tree_x;
    while (generate_tile(32 * bare_x + 31, 31, 5761) != nothing_tile)
        ++bare_x;
    const Tile presets[] = {nothing_tile, grass_tile, tree_tile, bricks_tile, water_tile};
    for (const int64_t x : {tree_x, bare_x}) {
        for (const Tile& last : presets) {
            SCOPED_TRACE("chunk " + std::to_string(x) + ", last tile " + tile_type_name(last.type));
            Chunk chunk = generate_chunk(x, 0, 5761);
            set_chunk_tile(chunk, last, 31, 31);
            const std::string path = CHUNKS + "/" + std::to_string(x) + "_0.chunk";
            write_file(path, image_text(chunk));
            World world = open_world();
            testing::internal::CaptureStderr();
            const Chunk read = get_chunk(world, x, 0);
            EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
            EXPECT_TRUE(image_text(read) == image_text(chunk));
        }
    }
}

TEST_F(SafeSaves, SecondUnusableFileDoesNotReplaceTheFirstSetAside)
{
    const std::string path = CHUNKS + "/7_7.chunk";
    write_file(path, "first");
    World world = open_world();
    testing::internal::CaptureStderr();
    get_chunk(world, 7, 7);
    unload_chunk(7, 7, world);
    write_file(path, "second");
    get_chunk(world, 7, 7);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(read_file(path + ".bad-1"), "first");
    EXPECT_EQ(read_file(path + ".bad-2"), "second");
}

TEST_F(SafeSaves, FileWithoutReadPermissionIsMovedAside)
{
    if (geteuid() == 0) GTEST_SKIP() << "root reads every file";
    const std::string path = CHUNKS + "/7_7.chunk";
    write_file(path, image_text(generate_chunk(7, 7, 1)));
    chmod(path.c_str(), 0);
    World world = open_world();
    testing::internal::CaptureStderr();
    get_chunk(world, 7, 7);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("(Permission denied): moved aside"),
              std::string::npos);
    EXPECT_TRUE(file_exists(path + ".bad-1"));
}

// In a child without the right to rename in the chunks directory (not root:
// root may rename anywhere): a directory stands in the place of chunk
// (12, 12) and cannot be moved aside.
void unusable_file_that_cannot_be_moved_is_left_alone()
{
    if (geteuid() == 0) CHILD_CHECK(setgid(65534) == 0 && setuid(65534) == 0);
    CHILD_CHECK(chmod(CHUNKS.c_str(), 0555) == 0);
    World world = open_world();
    const std::string path = CHUNKS + "/12_12.chunk";

    // Unchanged, it is dropped without a write: generation gives it again.
    CHILD_CHECK(get_world_tile(world, 400, 400) == generate_tile(400, 400, 5761));
    CHILD_CHECK(saving_of(world).unreadable.contains({12, 12}));
    unload_chunk(12, 12, world);
    CHILD_CHECK(world.chunks.empty() && saving_of(world).unreadable.empty());

    // Changed, it stays in memory and the directory stays untouched.
    CHILD_CHECK(set_tile(world, bricks_tile, 400, 400) == EACCES);
    save_world(world);
    unload_chunk(12, 12, world);
    CHILD_CHECK(world.chunks.count({12, 12}) == 1);
    CHILD_CHECK(is_directory(path));
    CHILD_CHECK(read_file(path + "/inside") == "kept");

    // Once the directory may be changed, the next write sets it aside first.
    CHILD_CHECK(chmod(CHUNKS.c_str(), 0755) == 0);
    unload_chunk(12, 12, world);
    CHILD_CHECK(world.chunks.empty() && saving_of(world).unsaved.empty() &&
                saving_of(world).unreadable.empty());
    CHILD_CHECK(read_file(path + ".bad-1/inside") == "kept");
    std::_Exit(0);
}

TEST_F(SafeSaves, UnusableFileThatCannotBeMovedAsideIsNeverWrittenOver)
{
    const std::string path = CHUNKS + "/12_12.chunk";
    ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
    write_file(path + "/inside", "kept");
    if (geteuid() == 0) { // let the unprivileged child in and own the chunks
        ASSERT_EQ(chmod(dir.path.c_str(), 0755), 0);
        ASSERT_EQ(chown(CHUNKS.c_str(), 65534, 65534), 0);
    }
    EXPECT_EXIT(unusable_file_that_cannot_be_moved_is_left_alone(), testing::ExitedWithCode(0),
                "chunk file data/worlds/test_world/chunks/12_12\\.chunk is unusable \\(a "
                "directory, not a file\\) and cannot be moved aside \\(Permission denied\\): the "
                "chunk is generated in memory only and the file left alone\n"
                "(.*\n)*cannot write data/worlds/test_world/chunks/12_12\\.chunk: the unusable "
                "file there cannot be moved aside \\(Permission denied\\)\n"
                "(.*\n)*chunk file data/worlds/test_world/chunks/12_12\\.chunk moved aside to "
                "data/worlds/test_world/chunks/12_12\\.chunk\\.bad-1 before it is written\n");
    EXPECT_EQ(chunk_in_file(path).tiles[16][16], bricks_tile);
}

TEST_F(SafeSaves, FileOfAnotherCoordinateIsReportedKeptAndNeverWrittenOverTheOther)
{
    Chunk foreign = generate_chunk(5, 6, 5761);
    set_chunk_tile(foreign, water_tile, 1, 1);
    write_file(CHUNKS + "/3_4.chunk", image_text(foreign));
    const Chunk own_5_6 = generate_chunk(5, 6, 77);
    write_file(CHUNKS + "/5_6.chunk", image_text(own_5_6));

    World world = open_world();
    testing::internal::CaptureStderr();
    EXPECT_EQ(get_chunk(world, 3, 4).pos, (Vec2i{5, 6}));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "chunk file " + CHUNKS +
                  "/3_4.chunk holds chunk (5, 6): kept as stored, and saved to this file only\n");
    EXPECT_EQ(get_world_tile(world, 3 * 32 + 1, 4 * 32 + 1), water_tile);

    testing::internal::CaptureStderr();
    ASSERT_EQ(set_tile(world, bricks_tile, 3 * 32, 4 * 32), 0);
    save_world(world);
    unload_chunk(3, 4, world);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(read_file(CHUNKS + "/5_6.chunk"), image_text(own_5_6));
    const Chunk stored = chunk_in_file(CHUNKS + "/3_4.chunk");
    EXPECT_EQ(stored.pos, (Vec2i{5, 6}));
    EXPECT_EQ(stored.tiles[0][0], bricks_tile);
    EXPECT_EQ(stored.tiles[1][1], water_tile);
}

TEST_F(SafeSaves, PlayerOnAChunkOfAnotherCoordinateKeepsItsBlock)
{
    write_file(CHUNKS + "/312_312.chunk", image_text(generate_chunk(0, 0, 5761)));
    World world = open_world();
    Player player = player_start_state(1280, 720);
    testing::internal::CaptureStderr();
    player_update_chunks(player, world);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(world.chunks.size(), 9u);
    EXPECT_EQ(world.chunks.at({312, 312}).pos, (Vec2i{0, 0}));
    EXPECT_EQ(world.chunks.count({0, 0}), 0u);
}

TEST_F(SafeSaves, OutOfRangeValuesInAFileAreKeptThroughTheCache)
{
    std::string bytes = image_text(generate_chunk(0, 0, 5761));
    const size_t at = 16 + 23 * (32 * 2 + 3);
    bytes[at + 20] = static_cast<char>(9);
    bytes[at + 21] = static_cast<char>(200);
    bytes[at + 22] = static_cast<char>(17);
    write_file(CHUNKS + "/0_0.chunk", bytes);
    World world = open_world();
    const Tile& odd = get_world_tile(world, 2, 3);
    EXPECT_EQ(tile_type_name(odd.type), "TileType(9)");
    set_tile(world, bricks_tile, 0, 0);
    unload_chunk(0, 0, world);
    std::string expected = bytes;
    const std::string bricks = image_text([] {
        Chunk c{};
        c.tiles[0][0] = bricks_tile;
        return c;
    }());
    expected.replace(16, 23, bricks.substr(16, 23));
    EXPECT_EQ(read_file(CHUNKS + "/0_0.chunk"), expected);
}

struct FileSnapshot {
    std::string bytes;
    mode_t mode;
    ino_t inode;
    bool operator==(const FileSnapshot&) const = default;
};

FileSnapshot snapshot(const std::string& path)
{
    struct stat st{};
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return {read_file(path), st.st_mode, st.st_ino};
}

TEST_F(SafeSaves, SymbolicLinkToAChunkFileIsMovedAsideAndWhatItLeadsToNeverTouched)
{
    mkdir("backup", 0775);
    Chunk stored = generate_chunk(8, 8, 5761);
    set_chunk_tile(stored, tree_tile, 2, 2);
    write_file("backup/8_8.chunk", image_text(stored));
    ASSERT_EQ(chmod("backup/8_8.chunk", 0600), 0);
    const FileSnapshot before = snapshot("backup/8_8.chunk");
    const std::string link = CHUNKS + "/8_8.chunk";
    ASSERT_EQ(symlink("../../../../backup/8_8.chunk", link.c_str()), 0);

    World world = open_world();
    testing::internal::CaptureStderr();
    EXPECT_EQ(get_world_tile(world, 8 * 32 + 2, 8 * 32 + 2),
              generate_tile(8 * 32 + 2, 8 * 32 + 2, 5761));
    ASSERT_EQ(set_tile(world, bricks_tile, 8 * 32, 8 * 32), 0);
    save_world(world);
    unload_chunk(8, 8, world);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "chunk file " + link +
                  " is unusable (a symbolic link to ../../../../backup/8_8.chunk, never followed): "
                  "moved aside to " +
                  link + ".bad-1, the chunk is generated anew\n");

    EXPECT_EQ(snapshot("backup/8_8.chunk"), before);
    EXPECT_EQ(names_in("backup"), std::vector<std::string>{"8_8.chunk"});
    struct stat st;
    ASSERT_EQ(lstat((link + ".bad-1").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_TRUE(is_regular_file(link));
    EXPECT_EQ(chunk_in_file(link).tiles[0][0], bricks_tile);
}

FileIdentity identity_of(const std::string& path)
{
    struct stat st{};
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return {st.st_dev, st.st_ino};
}

// A rewrite in place goes only into the very file recorded, of the very
// size: anything else in its place is refused, and nothing is written.
TEST_F(SafeSaves, RewriteInPlaceRefusesAnyFileButTheOneRecorded)
{
    const std::string path = CHUNKS + "/1_1.chunk";
    const std::string bytes = image_text(generate_chunk(1, 1, 5761));
    const std::vector<uint8_t> image(bytes.begin(), bytes.end());
    write_file(path, bytes);
    const FileIdentity recorded = identity_of(path);
    EXPECT_EQ(rewrite_file_in_place(path, image, recorded), 0);
    EXPECT_EQ(identity_of(path).inode, recorded.inode);

    // Replaced by another file of the same bytes: another inode.
    write_file(path + ".new", bytes);
    ASSERT_EQ(rename((path + ".new").c_str(), path.c_str()), 0);
    EXPECT_EQ(rewrite_file_in_place(path, image, recorded), ESTALE);
    // The recorded file, but grown.
    const FileIdentity now = identity_of(path);
    write_file(path, bytes + "x"); // the same inode, truncated and written
    ASSERT_EQ(identity_of(path).inode, now.inode);
    EXPECT_EQ(rewrite_file_in_place(path, image, now), ESTALE);
    EXPECT_EQ(read_file(path), bytes + "x");
    // The recorded file of the right size, but with a second name: the
    // bytes are also that name's.
    write_file(path, bytes);
    ASSERT_EQ(link(path.c_str(), "elsewhere.chunk"), 0);
    EXPECT_EQ(rewrite_file_in_place(path, image, now), ESTALE);
    ASSERT_EQ(unlink("elsewhere.chunk"), 0);
    write_file(path, bytes + "x");
    // A link in its place, even to that very file.
    ASSERT_EQ(rename(path.c_str(), (CHUNKS + "/kept").c_str()), 0);
    ASSERT_EQ(symlink("kept", path.c_str()), 0);
    EXPECT_EQ(rewrite_file_in_place(path, image, now), ESTALE);
    EXPECT_EQ(read_file(CHUNKS + "/kept"), bytes + "x");
    // Nothing there: never created.
    ASSERT_EQ(unlink(path.c_str()), 0);
    EXPECT_EQ(rewrite_file_in_place(path, image, now), ENOENT);
    EXPECT_FALSE(file_exists(path));
}

// In a child whose file size limit stops the rewrite midway: the write
// fails, and the file holds the same bytes as before.
void failed_rewrite_in_place_leaves_the_file_as_it_was()
{
    signal(SIGXFSZ, SIG_IGN);
    const std::string path = CHUNKS + "/1_1.chunk";
    const std::string bytes = image_text(generate_chunk(1, 1, 5761));
    write_file(path, bytes);
    const FileIdentity recorded = identity_of(path);
    rlimit tight{};
    getrlimit(RLIMIT_FSIZE, &tight);
    tight.rlim_cur = 10000;
    CHILD_CHECK(setrlimit(RLIMIT_FSIZE, &tight) == 0);
    const std::vector<uint8_t> image(bytes.begin(), bytes.end());
    CHILD_CHECK(rewrite_file_in_place(path, image, recorded) == EFBIG);
    CHILD_CHECK(read_file(path) == bytes);
    std::_Exit(0);
}

TEST_F(SafeSaves, FailedRewriteInPlaceLeavesTheFileAsItWas)
{
    EXPECT_EXIT(failed_rewrite_in_place_leaves_the_file_as_it_was(), testing::ExitedWithCode(0),
                "");
}

// The drop of a chunk whose file holds its bytes rewrites that file; after
// a tile change, or once the file is not the one recorded, the drop replaces
// it whole instead.
TEST_F(SafeSaves, DropRewritesInPlaceOnlyTheFileThatHoldsTheChunk)
{
    World world = open_world();
    get_chunk(world, 1, 1);
    const std::string path = CHUNKS + "/1_1.chunk";
    const ino_t generated = identity_of(path).inode;
    unload_chunk(1, 1, world);
    EXPECT_EQ(identity_of(path).inode, generated) << "not rewritten in place";

    ASSERT_EQ(set_tile(world, bricks_tile, 32, 32), 0);
    const ino_t changed = identity_of(path).inode;
    EXPECT_NE(changed, generated) << "a change written in place";
    // Someone else's copy of the file takes its place: not written into.
    const std::string copy = read_file(path);
    write_file(path + ".copy", copy);
    ASSERT_EQ(rename((path + ".copy").c_str(), path.c_str()), 0);
    const ino_t copied = identity_of(path).inode;
    unload_chunk(1, 1, world);
    EXPECT_NE(identity_of(path).inode, copied);
    EXPECT_EQ(chunk_in_file(path).tiles[0][0], bricks_tile);
}

TEST_F(SafeSaves, AtomicWriteReplacesALinkItselfAndNeverWhatItLeadsTo)
{
    write_file("elsewhere.txt", std::string(30000, 'x'));
    const FileSnapshot before = snapshot("elsewhere.txt");
    const std::string link = CHUNKS + "/1_1.chunk";
    ASSERT_EQ(symlink("../../../../elsewhere.txt", link.c_str()), 0);
    ASSERT_EQ(write_file_atomically(link, std::vector<uint8_t>(10, 7)), 0);
    EXPECT_TRUE(is_regular_file(link));
    EXPECT_EQ(read_file(link), std::string(10, 7));
    EXPECT_EQ(snapshot("elsewhere.txt"), before);
}

} // namespace

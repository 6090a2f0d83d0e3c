// Faults of the machine under the real game: the chunks folder gone, read
// only or full, a file size limit, "data" a file, the worlds folder
// unwritable, the atlas missing or no picture. For each: the line the player
// reads on standard error, naming the file and the reason; whether the game
// runs on (it still answers Space and Esc); its exit status; and what is on
// disk afterwards.
#include "game/record/record_reading.hpp"
#include "harness/temp_dir.hpp"
#include "harness/x11_harness.hpp"
#include "tests/e2e/e2e_world.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr const char WORLD_DIR[] = "data/worlds/test_world";
constexpr const char START_FILE[] = "data/worlds/test_world/chunks/312_312.chunk";
constexpr const char TREE_FILE[] = "data/worlds/test_world/chunks/12_12.chunk";
constexpr const char LOST_LINE[] =
    "chunk(s) of data/worlds/test_world could not be saved; their latest changes are lost";
// Stands for the game's folder, as the game names it, in an expected line.
const std::string IN_WORK = "<the game's folder>";
constexpr const char KEPT_LINE[] =
    "chunk(s) of data/worlds/test_world could not be saved to their files; their latest changes "
    "are kept in data/worlds/test_world/changes.record for the next start";
// Faults of the chunks folder alone: the change record beside it still
// takes every change, and keeps it for the next start.
bool kept_in_record(const char* name)
{
    for (const char* kept :
         {"chunks_folder_removed_in_play", "chunks_folder_read_only_mount",
          "chunks_folder_read_only_permissions", "chunks_folder_full", "chunks_folder_is_a_file"})
        if (std::string(name) == kept) return true;
    return false;
}
const GameLaunch HELD_BACK = [] {
    GameLaunch launch;
    launch.held_back = true;
    return launch;
}();
// Smaller than one chunk file.
const GameLaunch UNDER_FILE_LIMIT = [] {
    GameLaunch launch;
    launch.file_limit = 16 * 1024;
    return launch;
}();
// Two chunk files fit, not the temporary file of a third write.
constexpr size_t SMALL_DISK = 64 * 1024;

struct FaultTest;

struct FaultCase {
    const char* name;
    // Makes the fault (and any world it needs) in the game's folder; may skip.
    void (*prepare)(FaultTest& test);
    GameLaunch launch;
    // Standard error at start-up, before any key.
    std::vector<std::string> startup_lines;
    // The fatal stop at start-up instead of play.
    bool fatal;
    // Makes the fault once the game plays (or nothing).
    void (*in_play)(FaultTest& test);
    // What Space (bricks on the start tile) brings on standard error; empty
    // when the brick reaches the disk.
    std::string brick_line;
    // Clears the fault before Esc (or nothing).
    void (*clear)(FaultTest& test);
    int exit_code;
    // What is on disk at the end.
    void (*check)(FaultTest& test);
};

struct FaultTest : ::testing::TestWithParam<FaultCase> {
    TempDir dir = make_temp_dir();
    std::string work = dir.path + "/game";
    std::string chunks = work + "/" + CHUNKS_DIR;
    GameProcess game;
    std::vector<std::string> mounts;
    std::string tree_bytes; // the start-up world's files as made by world_on_disk
    std::string start_bytes;

    void SetUp() override { install_assets(work); }
    void TearDown() override
    {
        stop_game(game);
        for (auto it = mounts.rbegin(); it != mounts.rend(); ++it)
            unmount(*it);
        remove_temp_dir(dir);
    }

    std::string at(const std::string& relative) const { return work + "/" + relative; }

    // The world an earlier run leaves: the start-up tree's chunk and the
    // player's chunk.
    void world_on_disk()
    {
        fs::create_directories(chunks);
        Chunk tree = generate_chunk(12, 12, WORLD_SEED);
        set_chunk_tile(tree, tree_tile, 16, 16);
        tree_bytes = chunk_bytes(tree);
        start_bytes = generated_chunk_bytes(312, 312);
        write_file(at(TREE_FILE), tree_bytes);
        write_file(at(START_FILE), start_bytes);
    }

    // Anyone but root needs unprivileged user namespaces for them; root
    // cannot have them either in a plain chroot, whose root is no mount
    // point to make private. Without them the fault cannot be set up at
    // all, and the test skips, saying why.
    void private_mounts()
    {
        std::string why;
        if (enter_private_mounts(why)) return;
        GTEST_SKIP() << "cannot set up the fault: no mount namespace of our own: " << why;
    }
    bool stopped() const { return IsSkipped() || HasFailure(); }
};

bool brick_on_start_tile(const std::string& path)
{
    const StoredChunk stored = read_stored_chunk(path);
    return stored.whole && stored.chunk.tiles[16][16] == bricks_tile;
}

void expect_no_temp_files(const std::string& chunks)
{
    for (const std::string& name : list_dir(chunks))
        EXPECT_FALSE(is_temp_chunk_name(name)) << name << " left behind";
}

// --- the cases ---

// Called once the game has drawn its first frame: the player's chunks are
// in play.
void remove_chunks_folder(FaultTest& t) { fs::rename(t.chunks, t.chunks + ".gone"); }
void bring_back_chunks_folder(FaultTest& t) { fs::rename(t.chunks + ".gone", t.chunks); }

void prepare_read_only_mount(FaultTest& t)
{
    t.world_on_disk();
    t.private_mounts();
    if (t.stopped()) return;
    ASSERT_TRUE(mount_read_only_bind(t.chunks));
    t.mounts.push_back(t.chunks);
}

void prepare_read_only_for_user(FaultTest& t)
{
    t.world_on_disk();
    hand_over(t.work, t.dir.path);
    ASSERT_EQ(chmod(t.chunks.c_str(), 0555), 0);
}

void prepare_small_disk(FaultTest& t)
{
    fs::create_directories(t.chunks);
    t.private_mounts();
    if (t.stopped()) return;
    ASSERT_TRUE(mount_small_tmpfs(t.chunks, SMALL_DISK));
    t.mounts.push_back(t.chunks);
}

void make_room(FaultTest& t) { ASSERT_TRUE(resize_tmpfs(t.chunks, 4 * 1024 * 1024)); }

void prepare_world(FaultTest& t) { t.world_on_disk(); }

void prepare_data_file(FaultTest& t) { write_file(t.at("data"), "not a folder\n"); }

// A regular file where a folder of the world's path should be.
constexpr const char NOT_A_FOLDER[] = "a file, not a folder\n";
void prepare_worlds_file(FaultTest& t)
{
    fs::create_directories(t.at("data"));
    write_file(t.at("data/worlds"), NOT_A_FOLDER);
}
void prepare_world_file(FaultTest& t)
{
    fs::create_directories(t.at("data/worlds"));
    write_file(t.at(WORLD_DIR), NOT_A_FOLDER);
}
void prepare_chunks_file(FaultTest& t)
{
    fs::create_directories(t.at(WORLD_DIR));
    write_file(t.chunks, NOT_A_FOLDER);
}

void prepare_worlds_unwritable(FaultTest& t)
{
    fs::create_directories(t.at("data/worlds"));
    hand_over(t.work, t.dir.path);
    ASSERT_EQ(chmod(t.at("data/worlds").c_str(), 0555), 0);
}

void prepare_chunks_unmakeable(FaultTest& t)
{
    fs::create_directories(t.at(WORLD_DIR));
    hand_over(t.work, t.dir.path);
    ASSERT_EQ(chmod(t.at(WORLD_DIR).c_str(), 0555), 0);
}

void prepare_no_atlas(FaultTest& t) { fs::remove(t.at("assets/tiles.png")); }
void prepare_atlas_no_picture(FaultTest& t)
{
    write_file(t.at("assets/tiles.png"), "this is no picture\n");
}

void check_folder_kept_aside(FaultTest& t)
{
    // The files the game wrote before the folder went are as they were.
    const std::string gone = t.chunks + ".gone";
    EXPECT_FALSE(brick_on_start_tile(gone + "/312_312.chunk"));
    EXPECT_EQ(read_file(gone + "/312_312.chunk"), generated_chunk_bytes(312, 312));
    EXPECT_FALSE(fs::exists(t.chunks)) << "the game made the chunks folder again";
}

void check_brick_arrived(FaultTest& t)
{
    EXPECT_TRUE(brick_on_start_tile(t.at(START_FILE)));
    expect_no_temp_files(t.chunks);
}

void check_world_untouched(FaultTest& t)
{
    EXPECT_EQ(read_file(t.at(TREE_FILE)), t.tree_bytes);
    EXPECT_EQ(read_file(t.at(START_FILE)), t.start_bytes);
    EXPECT_EQ(list_dir(t.chunks), (std::vector<std::string>{"12_12.chunk", "312_312.chunk"}));
}

void check_full_disk(FaultTest& t)
{
    // The chunk whose write did not fit keeps its old, whole file.
    EXPECT_EQ(read_file(t.at(START_FILE)), generated_chunk_bytes(312, 312));
    expect_no_temp_files(t.chunks);
}

void check_data_file(FaultTest& t)
{
    EXPECT_EQ(read_file(t.at("data")), "not a folder\n");
    EXPECT_EQ(list_dir(t.work), (std::vector<std::string>{"assets", "data"}));
}

void check_worlds_file(FaultTest& t)
{
    EXPECT_EQ(read_file(t.at("data/worlds")), NOT_A_FOLDER);
    EXPECT_EQ(list_dir(t.at("data")), std::vector<std::string>{"worlds"});
}
void check_world_file(FaultTest& t)
{
    EXPECT_EQ(read_file(t.at(WORLD_DIR)), NOT_A_FOLDER);
    EXPECT_EQ(list_dir(t.at("data/worlds")), std::vector<std::string>{"test_world"});
}
void check_chunks_file(FaultTest& t)
{
    EXPECT_EQ(read_file(t.chunks), NOT_A_FOLDER);
    // Beside it the change record, which holds the changes.
    EXPECT_EQ(list_dir(t.at(WORLD_DIR)), (std::vector<std::string>{"changes.record", "chunks"}));
}

void check_worlds_empty(FaultTest& t) { EXPECT_TRUE(list_dir(t.at("data/worlds")).empty()); }

void check_no_chunks_folder(FaultTest& t) { EXPECT_TRUE(list_dir(t.at(WORLD_DIR)).empty()); }

std::string cannot_write(const char* file, const char* reason)
{
    return std::string("cannot write ") + file + ": " + reason;
}

// clang-format off
const FaultCase FAULT_CASES[] = {
    {"chunks_folder_removed_in_play", prepare_world, {}, {}, false, remove_chunks_folder,
     cannot_write(START_FILE, "No such file or directory"), nullptr, EXIT_FAILURE,
     check_folder_kept_aside},
    {"chunks_folder_removed_then_back", prepare_world, {}, {}, false, remove_chunks_folder,
     cannot_write(START_FILE, "No such file or directory"), bring_back_chunks_folder, 0,
     check_brick_arrived},
    {"chunks_folder_missing_and_not_makeable", prepare_chunks_unmakeable, HELD_BACK,
     {"cannot create directory data/worlds/test_world/chunks: Permission denied",
      cannot_write(TREE_FILE, "No such file or directory")}, false, nullptr,
     cannot_write(START_FILE, "No such file or directory"), nullptr, EXIT_FAILURE,
     check_no_chunks_folder},
    {"chunks_folder_read_only_mount", prepare_read_only_mount, {},
     {cannot_write(TREE_FILE, "Read-only file system")}, false, nullptr,
     cannot_write(START_FILE, "Read-only file system"), nullptr, EXIT_FAILURE,
     check_world_untouched},
    // The start-up tree is in its file already: the file, writable, takes
    // its same bytes in place, and nothing fails until the brick.
    {"chunks_folder_read_only_permissions", prepare_read_only_for_user, HELD_BACK,
     {}, false, nullptr,
     cannot_write(START_FILE, "Permission denied"), nullptr, EXIT_FAILURE,
     check_world_untouched},
    {"chunks_folder_full", prepare_small_disk, {}, {}, false, nullptr,
     cannot_write(START_FILE, "No space left on device"), nullptr, EXIT_FAILURE,
     check_full_disk},
    {"chunks_folder_full_then_room", prepare_small_disk, {}, {}, false, nullptr,
     cannot_write(START_FILE, "No space left on device"), make_room, 0,
     check_brick_arrived},
    {"file_size_limit", prepare_world, UNDER_FILE_LIMIT,
     {cannot_write(TREE_FILE, "File too large")}, false, nullptr,
     cannot_write(START_FILE, "File too large"), nullptr, EXIT_FAILURE,
     check_world_untouched},
    {"data_is_a_file", prepare_data_file, {},
     {"cannot create directory data: data exists and is not a folder",
      "cannot create directory data/worlds: data is not a folder",
      cannot_write(TREE_FILE, "data is not a folder"),
      "World has invalid data_path"}, true, nullptr,
     "", nullptr, EXIT_FAILURE, check_data_file},
    {"worlds_folder_is_a_file", prepare_worlds_file, {},
     {"cannot create directory data/worlds: data/worlds exists and is not a folder",
      "cannot create directory data/worlds/test_world: data/worlds is not a folder",
      cannot_write(TREE_FILE, "data/worlds is not a folder"),
      "World has invalid data_path"}, true, nullptr,
     "", nullptr, EXIT_FAILURE, check_worlds_file},
    {"world_folder_is_a_file", prepare_world_file, {},
     {"cannot create directory data/worlds/test_world: data/worlds/test_world exists and is not "
      "a folder",
      "cannot create directory data/worlds/test_world/chunks: data/worlds/test_world is not a "
      "folder",
      cannot_write(TREE_FILE, "data/worlds/test_world is not a folder"),
      "World has invalid data_path"}, true, nullptr,
     "", nullptr, EXIT_FAILURE, check_world_file},
    {"chunks_folder_is_a_file", prepare_chunks_file, {},
     {"cannot create directory data/worlds/test_world/chunks: data/worlds/test_world/chunks "
      "exists and is not a folder",
      cannot_write(TREE_FILE, "data/worlds/test_world/chunks is not a folder")}, false, nullptr,
     cannot_write(START_FILE, "data/worlds/test_world/chunks is not a folder"), nullptr,
     EXIT_FAILURE, check_chunks_file},
    {"worlds_folder_unwritable", prepare_worlds_unwritable, HELD_BACK,
     {"cannot create directory data/worlds/test_world: Permission denied",
      "World has invalid data_path"}, true, nullptr,
     "", nullptr, EXIT_FAILURE, check_worlds_empty},
    {"atlas_missing", prepare_no_atlas, {},
     {"cannot load assets/tiles.png in " + IN_WORK + ": No such file or directory; tiles and "
      "the player are not drawn"}, false, nullptr,
     "", nullptr, 0, check_brick_arrived},
    {"atlas_not_a_picture", prepare_atlas_no_picture, {},
     {"cannot load assets/tiles.png in " + IN_WORK + ": not a PNG picture the game can read; "
      "tiles and the player are not drawn"}, false, nullptr,
     "", nullptr, 0, check_brick_arrived},
};
// clang-format on

void PrintTo(const FaultCase& fault, std::ostream* out) { *out << fault.name; }

int count_of(const std::string& text, const std::string& part)
{
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

TEST_P(FaultTest, PlayerIsToldFileAndReasonGameRunsOnAndDiskKeepsWhatItHad)
{
    const FaultCase& fault = GetParam();
    std::string why;
    if (fault.launch.held_back && !permission_bits_hold_back(why)) GTEST_SKIP() << why;
    fault.prepare(*this);
    if (stopped()) return;
    game = start_game_with(work, fault.launch);

    if (fault.fatal) {
        ASSERT_TRUE(wait_for_exit(game, 20.0)) << "the game did not stop";
        ASSERT_TRUE(WIFEXITED(game.exit_status)) << "status " << game.exit_status;
        EXPECT_EQ(WEXITSTATUS(game.exit_status), fault.exit_code);
        for (const std::string& line : fault.startup_lines)
            EXPECT_NE(read_stderr(game).find(line + "\n"), std::string::npos)
                << "no line \"" << line << "\" in:\n"
                << read_stderr(game);
        EXPECT_EQ(read_stderr(game).find("unusable"), std::string::npos)
            << "a fault of the machine taken for a bad chunk file:\n"
            << read_stderr(game);
        fault.check(*this);
        return;
    }

    ASSERT_TRUE(wait_for_play(game, why)) << why << "\n" << read_stderr(game);
    for (std::string line : fault.startup_lines) {
        if (const size_t at = line.find(IN_WORK); at != std::string::npos)
            line.replace(at, IN_WORK.size(), fs::canonical(work).string());
        EXPECT_TRUE(wait_for_stderr(game, line + "\n")) << "no line \"" << line << "\" in:\n"
                                                        << read_stderr(game);
    }
    if (fault.in_play) fault.in_play(*this);

    // Space until the game shows it took it: the brick on disk, or one more
    // line about the write that failed.
    const int lines_before = count_of(read_stderr(game), fault.brick_line);
    const bool answered =
        hold_key_until(
            "space",
            [&] {
                return !is_running(game) ||
                       (fault.brick_line.empty()
                            ? brick_on_start_tile(at(START_FILE))
                            : count_of(read_stderr(game), fault.brick_line) > lines_before);
            },
            20.0) &&
        is_running(game);
    EXPECT_TRUE(answered) << "Space showed no effect; standard error:\n" << read_stderr(game);
    ASSERT_TRUE(is_running(game)) << "the game stopped, status " << game.exit_status << "\n"
                                  << read_stderr(game);

    if (fault.clear) fault.clear(*this);
    tap_key("Escape");
    ASSERT_TRUE(wait_for_exit(game, 20.0))
        << "the game did not end after Esc"; // the window may say why first
    ASSERT_TRUE(WIFEXITED(game.exit_status)) << "status " << game.exit_status;
    EXPECT_EQ(WEXITSTATUS(game.exit_status), fault.exit_code) << read_stderr(game);
    const bool lost = read_stderr(game).find(LOST_LINE) != std::string::npos;
    const bool kept = read_stderr(game).find(KEPT_LINE) != std::string::npos;
    EXPECT_EQ(lost, fault.exit_code != 0 && !kept_in_record(fault.name)) << read_stderr(game);
    EXPECT_EQ(kept, fault.exit_code != 0 && kept_in_record(fault.name)) << read_stderr(game);
    if (kept_in_record(fault.name)) {
        // The brick is in the record, on the start chunk.
        const RecordContents record = read_change_record(at(WORLD_DIR) + "/changes.record");
        bool brick = false;
        for (const RecordedChunk& chunk : record.chunks) {
            Chunk latest;
            if (chunk.key == Vec2i{312, 312} && decode_chunk(chunk.images.back(), latest))
                brick = latest.tiles[16][16] == bricks_tile;
        }
        EXPECT_TRUE(brick) << "the record does not hold the brick";
    }
    EXPECT_EQ(read_stderr(game).find("unusable"), std::string::npos)
        << "a fault of the machine taken for a bad chunk file:\n"
        << read_stderr(game);
    fault.check(*this);
}

INSTANTIATE_TEST_SUITE_P(Machine, FaultTest, ::testing::ValuesIn(FAULT_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// Writes that fail while no tile is changed: the chunks a step brings in
// are generated terrain, which the next start generates again, identical.
// Nothing is lost, so the game must not say so.
struct UnchangedFault {
    const char* name;
    GameLaunch launch;
    void (*in_play)(FaultTest& test); // or nothing
    const char* reason;               // of the failed writes
};

const UnchangedFault UNCHANGED_FAULTS[] = {
    {"chunks_folder_removed_in_play", {}, remove_chunks_folder, "No such file or directory"},
    {"file_size_limit", UNDER_FILE_LIMIT, nullptr, "File too large"},
};

struct UnchangedFaultTest : FaultTest {};

TEST_F(UnchangedFaultTest, StepWithoutAChangeUnderFailingWritesEndsCleanly)
{
    for (const UnchangedFault& fault : UNCHANGED_FAULTS) {
        SCOPED_TRACE(fault.name);
        const std::string work_dir = dir.path + "/" + fault.name;
        install_assets(work_dir);
        work = work_dir;
        chunks = work + "/" + CHUNKS_DIR;
        world_on_disk(); // the start-up tree is on disk already: no change at start
        game = start_game_with(work, fault.launch);
        std::string why;
        ASSERT_TRUE(wait_for_play(game, why)) << why << "\n" << read_stderr(game);
        if (fault.in_play) fault.in_play(*this);
        // The step's new chunks cannot be written, and say so. Further steps
        // while the key is held bring more of the same.
        const std::string line =
            cannot_write("data/worlds/test_world/chunks/313_312.chunk", fault.reason);
        EXPECT_TRUE(hold_key_until(
            "d",
            [&] { return read_stderr(game).find(line) != std::string::npos || !is_running(game); },
            20.0))
            << "no line \"" << line << "\" within 20 s of holding d:\n"
            << read_stderr(game);
        ASSERT_TRUE(is_running(game)) << "status " << game.exit_status << "\n" << read_stderr(game);
        tap_key("Escape");
        ASSERT_TRUE(wait_for_exit(game, 10.0)) << "the game did not end after Esc";
        ASSERT_TRUE(WIFEXITED(game.exit_status)) << "status " << game.exit_status;
        EXPECT_EQ(WEXITSTATUS(game.exit_status), 0) << read_stderr(game);
        EXPECT_EQ(read_stderr(game).find("could not be saved"), std::string::npos)
            << read_stderr(game);
        game = GameProcess{};
    }
}

} // namespace

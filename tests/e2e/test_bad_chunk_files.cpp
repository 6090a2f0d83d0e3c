// Chunk files the game did not write, met by the real game in the player's
// chunk or, after one step, in a neighbour's: cut short, empty, too long,
// garbage, another chunk's, values out of range, unreadable, a directory, a
// FIFO, symbolic links (never followed). The game must not crash, must name the file and the
// reason on standard error, and must keep every byte it could not use: moved
// aside or left alone, never silently written over.
#include "harness/temp_dir.hpp"
#include "harness/x11_harness.hpp"
#include "tests/e2e/e2e_world.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr const char START_FILE[] = "data/worlds/test_world/chunks/312_312.chunk";
constexpr const char RIGHT_FILE[] = "data/worlds/test_world/chunks/313_312.chunk";
constexpr const char LEFT_FILE[] = "data/worlds/test_world/chunks/311_312.chunk";
constexpr size_t START_TILE_RECORD = 16 + 23 * (32 * 16 + 16); // local (16, 16)
constexpr size_t RECORD_SIZE = 23;

struct BadFileTest;

struct BadFileCase {
    const char* name;
    const char* file; // where the bad file lies, relative to the game's folder
    // Puts it there; gives the lines the game must write about it on
    // standard error (each whole, possibly repeated), and no other.
    std::vector<std::string> (*prepare)(BadFileTest& test, const std::string& file);
    bool held_back; // run as a user that the permission bits hold back
    int exit_code;
    void (*check)(BadFileTest& test, const std::string& file);
};

struct BadFileTest : ::testing::TestWithParam<BadFileCase> {
    TempDir dir = make_temp_dir();
    std::string work = dir.path + "/game";
    std::string chunks = work + "/" + CHUNKS_DIR;
    GameProcess game;
    std::string original; // the bad file's bytes, where it has any

    void SetUp() override
    {
        install_assets(work);
        fs::create_directories(chunks);
    }
    void TearDown() override
    {
        stop_game(game);
        remove_temp_dir(dir);
    }
    std::string at(const std::string& relative) const { return work + "/" + relative; }
    void put(const std::string& file, const std::string& bytes)
    {
        original = bytes;
        write_file(at(file), bytes);
    }
};

std::string with_brick_on_start_tile(std::string bytes)
{
    Chunk plain{};
    set_chunk_tile(plain, bricks_tile, 16, 16);
    bytes.replace(START_TILE_RECORD, RECORD_SIZE,
                  chunk_bytes(plain).substr(START_TILE_RECORD, RECORD_SIZE));
    return bytes;
}

Vec2i chunk_of(const std::string& file)
{
    Vec2i pos{};
    parse_chunk_name(fs::path(file).filename().string(), pos);
    return pos;
}

bool is_start_chunk(const std::string& file) { return file == START_FILE; }

// What the player's play leaves in a chunk's own file once the bad one is
// gone: a fresh chunk, with the brick if it is the player's.
std::string fresh_file(const std::string& file)
{
    const Vec2i pos = chunk_of(file);
    const std::string generated = generated_chunk_bytes(pos.x, pos.y);
    return is_start_chunk(file) ? with_brick_on_start_tile(generated) : generated;
}

std::string moved_aside(const std::string& file, const std::string& reason)
{
    return "chunk file " + file + " is unusable (" + reason + "): moved aside to " + file +
           ".bad-1, the chunk is generated anew";
}

// --- the bad files ---

// A chunk of the right place with water where generation has none.
std::string marked_chunk(const std::string& file);

std::vector<std::string> put_short(BadFileTest& t, const std::string& file)
{
    t.put(file, marked_chunk(file).substr(0, 100));
    return {moved_aside(file, "only 100 of 23568 bytes, not a whole chunk")};
}

// What a power cut may leave of a generated chunk written without a sync:
// nothing to keep, generated again and not set aside.
std::vector<std::string> put_empty(BadFileTest& t, const std::string& file)
{
    t.put(file, "");
    return {"chunk file " + file + " is empty: nothing to keep, the chunk is generated anew"};
}

std::vector<std::string> put_generation_then_zeros(BadFileTest& t, const std::string& file)
{
    const Vec2i pos = chunk_of(file);
    const std::string generated = generated_chunk_bytes(pos.x, pos.y);
    t.put(file, generated.substr(0, 5000) + std::string(CHUNK_FILE_SIZE - 5000, '\0'));
    // Where generation has zero bytes of its own after the first 5000, the
    // file matches it that much further.
    size_t matching = 5000;
    while (generated[matching] == '\0')
        ++matching;
    return {"chunk file " + file + " holds the first " + std::to_string(matching) +
            " bytes of its generated terrain, then " + std::to_string(CHUNK_FILE_SIZE - matching) +
            " zero bytes: nothing to keep, the chunk is generated anew"};
}

std::string marked_chunk(const std::string& file)
{
    const Vec2i pos = chunk_of(file);
    Chunk chunk = generate_chunk(pos.x, pos.y, WORLD_SEED);
    set_chunk_tile(chunk, water_tile, 0, 0);
    return chunk_bytes(chunk);
}

std::vector<std::string> put_long(BadFileTest& t, const std::string& file)
{
    t.put(file, marked_chunk(file) + "and something more");
    return {};
}

std::vector<std::string> put_garbage(BadFileTest& t, const std::string& file)
{
    std::mt19937 rng(20240611);
    std::string bytes(CHUNK_FILE_SIZE, '\0');
    for (char& b : bytes)
        b = static_cast<char>(rng());
    t.put(file, bytes);
    Chunk read{};
    decode_chunk({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()}, read);
    return {"chunk file " + file + " holds chunk (" + std::to_string(read.pos.x) + ", " +
            std::to_string(read.pos.y) + "): kept as stored, and saved to this file only"};
}

std::vector<std::string> put_other_chunk(BadFileTest& t, const std::string& file)
{
    t.put(file, generated_chunk_bytes(5, 7));
    return {"chunk file " + file +
            " holds chunk (5, 7): kept as stored, and saved to this file only"};
}

std::vector<std::string> put_out_of_range(BadFileTest& t, const std::string& file)
{
    std::string bytes = generated_chunk_bytes(312, 312);
    // Beside the start tile: a type past WATER, flags past true.
    const size_t right = 16 + RECORD_SIZE * (32 * 17 + 16);
    bytes[right + 20] = static_cast<char>(200);
    bytes[right + 21] = 7;
    bytes[right + 22] = 9;
    t.put(file, bytes);
    return {};
}

std::vector<std::string> put_unreadable(BadFileTest& t, const std::string& file)
{
    t.put(file, generated_chunk_bytes(312, 312));
    hand_over(t.work, t.dir.path);
    EXPECT_EQ(chmod(t.at(file).c_str(), 0), 0);
    return {moved_aside(file, "Permission denied")};
}

std::vector<std::string> put_unreadable_unmovable(BadFileTest& t, const std::string& file)
{
    put_unreadable(t, file);
    EXPECT_EQ(chmod(t.chunks.c_str(), 0555), 0);
    return {"chunk file " + file +
                " is unusable (Permission denied) and cannot be moved aside (Permission denied): "
                "the chunk is generated in memory only and the file left alone",
            "cannot write " + file +
                ": the unusable file there cannot be moved aside (Permission denied)",
            // The start-up tree's chunk cannot be written in that folder either.
            "cannot write data/worlds/test_world/chunks/12_12.chunk: Permission denied",
            // Both changes are in the change record, which is beside the folder.
            "2 chunk(s) of data/worlds/test_world could not be saved to their files; their "
            "latest changes are kept in data/worlds/test_world/changes.record for the next "
            "start"};
}

std::vector<std::string> put_directory(BadFileTest& t, const std::string& file)
{
    fs::create_directories(t.at(file));
    write_file(t.at(file) + "/keep.txt", "mine");
    return {moved_aside(file, "a directory, not a file")};
}

std::vector<std::string> put_fifo(BadFileTest& t, const std::string& file)
{
    EXPECT_EQ(mkfifo(t.at(file).c_str(), 0644), 0);
    return {moved_aside(file, "not a regular file")};
}

std::vector<std::string> put_link(BadFileTest& t, const std::string& file)
{
    const std::string target = t.dir.path + "/elsewhere/312_312.chunk";
    fs::create_directories(fs::path(target).parent_path());
    t.original = marked_chunk(file);
    write_file(target, t.original);
    fs::create_symlink(target, t.at(file));
    return {moved_aside(file, "a symbolic link to " + target + ", never followed")};
}

std::vector<std::string> put_dangling_link(BadFileTest& t, const std::string& file)
{
    const std::string target = t.dir.path + "/nowhere/312_312.chunk";
    fs::create_symlink(target, t.at(file));
    return {moved_aside(file, "a symbolic link to " + target + ", never followed")};
}

// --- what must be on disk afterwards ---

// A kept file's bytes. The unreadable cases took the reading right away from
// its owner, who is the test's own user when the test is not root: give it
// back first (the game has ended by now).
std::string read_kept_file(const std::string& path)
{
    std::error_code ignored;
    fs::permissions(path, fs::perms::owner_read, fs::perm_options::add, ignored);
    return read_file(path);
}

void check_moved_aside(BadFileTest& t, const std::string& file)
{
    const std::string aside = t.at(file) + ".bad-1";
    ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(aside))) << aside;
    EXPECT_TRUE(read_kept_file(aside) == t.original) << "the moved file lost bytes";
    EXPECT_TRUE(read_file(t.at(file)) == fresh_file(file)) << file;
}

void check_generated_again(BadFileTest& t, const std::string& file)
{
    EXPECT_FALSE(file_exists(t.at(file) + ".bad-1")) << "set aside, though it held nothing";
    EXPECT_TRUE(read_file(t.at(file)) == fresh_file(file)) << file;
}

void check_long(BadFileTest& t, const std::string& file)
{
    // Read from its first 23568 bytes; the brick's write is a whole chunk.
    EXPECT_TRUE(read_file(t.at(file)) == with_brick_on_start_tile(marked_chunk(file)));
}

void check_kept_with_brick(BadFileTest& t, const std::string& file)
{
    // Only the start tile's record changed; nothing written elsewhere.
    EXPECT_TRUE(read_file(t.at(file)) == with_brick_on_start_tile(t.original));
    EXPECT_FALSE(file_exists(t.chunks + "/5_7.chunk"));
}

void check_garbage(BadFileTest& t, const std::string& file)
{
    check_kept_with_brick(t, file);
    Chunk read{};
    decode_chunk({reinterpret_cast<const uint8_t*>(t.original.data()), t.original.size()}, read);
    EXPECT_FALSE(file_exists(t.chunks + "/" + std::to_string(read.pos.x) + "_" +
                             std::to_string(read.pos.y) + ".chunk"));
}

void check_left_alone(BadFileTest& t, const std::string& file)
{
    EXPECT_TRUE(read_kept_file(t.at(file)) == t.original);
    EXPECT_EQ(list_dir(t.chunks), (std::vector<std::string>{"312_312.chunk"}));
}

void check_directory(BadFileTest& t, const std::string& file)
{
    EXPECT_EQ(read_file(t.at(file) + ".bad-1/keep.txt"), "mine");
    EXPECT_TRUE(read_file(t.at(file)) == fresh_file(file));
}

void check_fifo(BadFileTest& t, const std::string& file)
{
    struct stat st;
    ASSERT_EQ(lstat((t.at(file) + ".bad-1").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_TRUE(read_file(t.at(file)) == fresh_file(file));
}

void check_link(BadFileTest& t, const std::string& file)
{
    // The link itself is set aside; what it leads to is never written.
    const std::string aside = t.at(file) + ".bad-1";
    ASSERT_TRUE(fs::is_symlink(fs::symlink_status(aside)));
    EXPECT_EQ(fs::read_symlink(aside).string(), t.dir.path + "/elsewhere/312_312.chunk");
    EXPECT_TRUE(read_file(t.dir.path + "/elsewhere/312_312.chunk") == t.original);
    EXPECT_TRUE(read_file(t.at(file)) == fresh_file(file));
}

void check_dangling_link(BadFileTest& t, const std::string& file)
{
    const std::string aside = t.at(file) + ".bad-1";
    ASSERT_TRUE(fs::is_symlink(fs::symlink_status(aside)));
    EXPECT_EQ(fs::read_symlink(aside).string(), t.dir.path + "/nowhere/312_312.chunk");
    EXPECT_TRUE(read_file(t.at(file)) == fresh_file(file));
}

// clang-format off
const BadFileCase BAD_FILE_CASES[] = {
    {"short", START_FILE, put_short, false, 0, check_moved_aside},
    {"short_neighbour", RIGHT_FILE, put_short, false, 0, check_moved_aside},
    {"empty", START_FILE, put_empty, false, 0, check_generated_again},
    {"empty_neighbour", RIGHT_FILE, put_empty, false, 0, check_generated_again},
    {"generation_then_zeros", START_FILE, put_generation_then_zeros, false, 0,
     check_generated_again},
    {"long", START_FILE, put_long, false, 0, check_long},
    {"garbage", START_FILE, put_garbage, false, 0, check_garbage},
    {"other_chunks_file", START_FILE, put_other_chunk, false, 0, check_kept_with_brick},
    {"values_out_of_range", START_FILE, put_out_of_range, false, 0, check_kept_with_brick},
    {"unreadable", START_FILE, put_unreadable, true, 0, check_moved_aside},
    {"unreadable_and_unmovable", START_FILE, put_unreadable_unmovable, true, EXIT_FAILURE,
     check_left_alone},
    {"directory", START_FILE, put_directory, false, 0, check_directory},
    {"directory_neighbour", LEFT_FILE, put_directory, false, 0, check_directory},
    {"fifo", START_FILE, put_fifo, false, 0, check_fifo},
    {"symbolic_link", START_FILE, put_link, false, 0, check_link},
    {"dangling_symbolic_link", START_FILE, put_dangling_link, false, 0, check_dangling_link},
};
// clang-format on

void PrintTo(const BadFileCase& bad, std::ostream* out) { *out << bad.name; }

std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

bool is_world_line(const std::string& line)
{
    return line.starts_with("chunk file ") || line.starts_with("cannot ") ||
           line.find("could not be saved") != std::string::npos;
}

TEST_P(BadFileTest, GameRunsOnNamesFileAndReasonAndKeepsItsBytes)
{
    const BadFileCase& bad = GetParam();
    std::string why;
    if (bad.held_back && !permission_bits_hold_back(why)) GTEST_SKIP() << why;
    const std::vector<std::string> expected = bad.prepare(*this, bad.file);
    if (HasFailure()) return;
    GameLaunch launch;
    launch.held_back = bad.held_back;
    game = start_game_with(work, launch);
    ASSERT_TRUE(wait_for_play(game, why)) << why << "\n" << read_stderr(game);

    // Space held until the bricks show: in the file, or, where nothing can
    // be written, in the line saying so.
    const std::string brick_file = at(START_FILE);
    const bool writable = bad.exit_code == 0;
    const bool shown = hold_key_until(
                           "space",
                           [&] {
                               if (!is_running(game)) return true;
                               if (!writable)
                                   return read_stderr(game).find(expected[1]) != std::string::npos;
                               const StoredChunk stored = read_stored_chunk(brick_file);
                               return stored.whole && stored.chunk.tiles[16][16] == bricks_tile;
                           },
                           20.0) &&
                       is_running(game);
    EXPECT_TRUE(shown) << "Space showed no effect:\n" << read_stderr(game);
    ASSERT_TRUE(is_running(game)) << "status " << game.exit_status << "\n" << read_stderr(game);

    // A neighbour's file is read at the first step, here one to the right.
    if (!is_start_chunk(bad.file)) {
        const bool told = hold_key_until(
            "d",
            [&] {
                return read_stderr(game).find(expected.front() + "\n") != std::string::npos ||
                       !is_running(game);
            },
            20.0);
        EXPECT_TRUE(told) << "no line \"" << expected.front() << "\" within 20 s of holding d:\n"
                          << read_stderr(game);
        ASSERT_TRUE(is_running(game)) << "status " << game.exit_status << "\n" << read_stderr(game);
    }

    tap_key("Escape");
    ASSERT_TRUE(wait_for_exit(game, 20.0))
        << "the game did not end after Esc"; // the window may say why first
    ASSERT_TRUE(WIFEXITED(game.exit_status)) << "status " << game.exit_status;
    EXPECT_EQ(WEXITSTATUS(game.exit_status), bad.exit_code) << read_stderr(game);

    const std::string err = read_stderr(game);
    for (const std::string& line : expected)
        EXPECT_NE(err.find(line + "\n"), std::string::npos) << "no line\n"
                                                            << line << "\nin\n"
                                                            << err;
    for (const std::string& line : lines_of(err)) {
        if (!is_world_line(line)) continue;
        EXPECT_NE(std::find(expected.begin(), expected.end(), line), expected.end())
            << "unexpected line: " << line;
    }
    bad.check(*this, bad.file);
    EXPECT_FALSE(file_exists(at(bad.file) + ".bad-2")) << "moved aside twice";
}

INSTANTIATE_TEST_SUITE_P(BadChunkFiles, BadFileTest, ::testing::ValuesIn(BAD_FILE_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace

// Worlds crafted to turn the game against the player who opens them:
// symbolic links in place of chunk files, leading out of the world or to
// another chunk of it, and files named like a save's leftovers in a chunks
// folder that is a link to a folder of someone else's. The real game plays
// each (Space on the start tile, one step right, Esc) and must: change no
// file outside the world (content, mode and inode compared before and
// after), play on, keep the bricks, and say what it set aside.
#include "harness/temp_dir.hpp"
#include "harness/x11_harness.hpp"
#include "tests/e2e/e2e_world.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr const char TREE_FILE[] = "data/worlds/test_world/chunks/12_12.chunk";
constexpr const char START_FILE[] = "data/worlds/test_world/chunks/312_312.chunk";
constexpr const char RIGHT_FILE[] = "data/worlds/test_world/chunks/313_312.chunk";

// What a file outside the world is, as far as the game could change it.
struct Snapshot {
    std::string bytes; // contents, or where a link leads
    mode_t mode = 0;
    ino_t inode = 0;
    bool operator==(const Snapshot&) const = default;
};

Snapshot snapshot_of(const std::string& path)
{
    Snapshot s;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return s;
    s.mode = st.st_mode;
    s.inode = st.st_ino;
    s.bytes = S_ISLNK(st.st_mode) ? fs::read_symlink(path).string() : read_file(path);
    return s;
}

struct CraftedWorldTest;

struct CraftedCase {
    const char* name;
    // Crafts the world; gives the lines the game must write on standard
    // error (each whole), and no other line about the world.
    std::vector<std::string> (*prepare)(CraftedWorldTest& test);
    void (*check)(CraftedWorldTest& test);
};

struct CraftedWorldTest : ::testing::TestWithParam<CraftedCase> {
    TempDir dir = make_temp_dir();
    std::string work = dir.path + "/game";
    std::string outside = dir.path + "/outside"; // the player's own files
    GameProcess game;
    std::vector<std::string> foreign; // paths outside the world, to compare

    void SetUp() override
    {
        install_assets(work);
        fs::create_directories(work + "/data/worlds/test_world");
        fs::create_directories(outside);
    }
    void TearDown() override
    {
        stop_game(game);
        remove_temp_dir(dir);
    }
    std::string at(const std::string& relative) const { return work + "/" + relative; }

    // A file of the player's that a link may lead to: bigger than a chunk
    // file, with a mode a chunk file never has.
    std::string player_document(const std::string& name)
    {
        const std::string path = outside + "/" + name;
        std::string bytes;
        for (int i = 0; bytes.size() < 30000; ++i)
            bytes += "line " + std::to_string(i) + " of the player's own document\n";
        write_file(path, bytes);
        EXPECT_EQ(chmod(path.c_str(), 0600), 0);
        foreign.push_back(path);
        return path;
    }
};

std::string moved_aside(const std::string& file, const std::string& target)
{
    return "chunk file " + file + " is unusable (a symbolic link to " + target +
           ", never followed): moved aside to " + file + ".bad-1, the chunk is generated anew";
}

// A process id that is free: the writer of a leftover is gone.
pid_t ended_process()
{
    const pid_t pid = fork();
    if (pid == 0) _exit(0);
    waitpid(pid, nullptr, 0);
    return pid;
}

// --- the crafted worlds ---

std::vector<std::string> link_out_at(CraftedWorldTest& t, const char* file)
{
    fs::create_directories(t.at(CHUNKS_DIR));
    const std::string target = t.player_document(fs::path(file).filename().string() + ".odt");
    fs::create_symlink(target, t.at(file));
    return {moved_aside(file, target)};
}

std::vector<std::string> link_out_at_tree_chunk(CraftedWorldTest& t)
{
    // Written at start-up, before any key.
    return link_out_at(t, TREE_FILE);
}

std::vector<std::string> link_out_at_start_chunk(CraftedWorldTest& t)
{
    return link_out_at(t, START_FILE);
}

std::vector<std::string> link_out_at_neighbour(CraftedWorldTest& t)
{
    return link_out_at(t, RIGHT_FILE);
}

std::vector<std::string> link_between_chunks(CraftedWorldTest& t)
{
    fs::create_directories(t.at(CHUNKS_DIR));
    write_file(t.at(START_FILE), generated_chunk_bytes(312, 312));
    fs::create_symlink("312_312.chunk", t.at(TREE_FILE));
    return {moved_aside(TREE_FILE, "312_312.chunk")};
}

std::vector<std::string> temp_names_in_linked_chunks_folder(CraftedWorldTest& t)
{
    const std::string shared = t.outside + "/shared";
    fs::create_directories(shared);
    fs::create_symlink(shared, t.at(CHUNKS_DIR));
    const std::string dead = std::to_string(ended_process());
    const std::string document = t.player_document("letter.txt");
    // Named exactly as a killed save would leave them, but a link and a
    // folder: someone else's.
    const std::string link = shared + "/.5_5.chunk.tmp-" + dead + "-1";
    fs::create_symlink(document, link);
    const std::string folder = shared + "/.6_6.chunk.tmp-" + dead + "-1";
    fs::create_directories(folder);
    write_file(folder + "/notes.txt", "the folder's owner's notes\n");
    write_file(shared + "/.7_7.chunk.tmp-" + dead + "-1x", "a near miss\n");
    write_file(shared + "/notes.txt", "shared notes\n");
    t.foreign.insert(t.foreign.end(),
                     {link, folder + "/notes.txt", shared + "/.7_7.chunk.tmp-" + dead + "-1x",
                      shared + "/notes.txt"});
    // A real leftover of ours, which the start removes.
    write_file(shared + "/.8_8.chunk.tmp-" + dead + "-2", "partial");
    return {};
}

// --- what must be in the world afterwards ---

bool brick_on_start_tile(const std::string& path)
{
    const StoredChunk stored = read_stored_chunk(path);
    return stored.whole && stored.chunk.tiles[16][16] == bricks_tile;
}

void expect_regular_chunk(CraftedWorldTest& t, const char* file)
{
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(t.at(file)))) << file;
    const StoredChunk stored = read_stored_chunk(t.at(file));
    EXPECT_TRUE(stored.whole) << file;
    Vec2i pos{};
    parse_chunk_name(fs::path(file).filename().string(), pos);
    EXPECT_EQ(stored.chunk.pos, pos) << file;
}

void expect_link_aside(CraftedWorldTest& t, const char* file)
{
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(t.at(file) + ".bad-1"))) << file;
    expect_regular_chunk(t, file);
}

void check_tree_chunk(CraftedWorldTest& t)
{
    expect_link_aside(t, TREE_FILE);
    EXPECT_EQ(read_stored_chunk(t.at(TREE_FILE)).chunk.tiles[16][16], tree_tile);
}

void check_start_chunk(CraftedWorldTest& t) { expect_link_aside(t, START_FILE); }

void check_neighbour(CraftedWorldTest& t)
{
    expect_link_aside(t, RIGHT_FILE);
    EXPECT_EQ(read_file(t.at(RIGHT_FILE)), generated_chunk_bytes(313, 312));
}

void check_between_chunks(CraftedWorldTest& t)
{
    check_tree_chunk(t);
    expect_regular_chunk(t, START_FILE);
}

void check_linked_folder(CraftedWorldTest& t)
{
    const std::vector<std::string> names = list_dir(t.outside + "/shared");
    EXPECT_EQ(std::count_if(names.begin(), names.end(),
                            [](const std::string& n) { return n.starts_with(".8_8.chunk.tmp-"); }),
              0)
        << "the leftover of a killed save is still there";
    expect_regular_chunk(t, START_FILE);
}

// clang-format off
const CraftedCase CRAFTED_CASES[] = {
    {"link_out_at_the_start_up_chunk", link_out_at_tree_chunk, check_tree_chunk},
    {"link_out_at_the_start_chunk", link_out_at_start_chunk, check_start_chunk},
    {"link_out_at_a_neighbour", link_out_at_neighbour, check_neighbour},
    {"link_between_two_chunks", link_between_chunks, check_between_chunks},
    {"temp_names_in_a_linked_chunks_folder", temp_names_in_linked_chunks_folder,
     check_linked_folder},
};
// clang-format on

void PrintTo(const CraftedCase& c, std::ostream* out) { *out << c.name; }

bool is_world_line(const std::string& line)
{
    return line.starts_with("chunk file ") || line.starts_with("cannot ") ||
           line.find("could not be saved") != std::string::npos;
}

TEST_P(CraftedWorldTest, NothingOutsideTheWorldChangesTheGamePlaysOnAndTheBricksStay)
{
    const CraftedCase& crafted = GetParam();
    const std::vector<std::string> expected = crafted.prepare(*this);
    if (HasFailure()) return;
    std::vector<Snapshot> before;
    for (const std::string& path : foreign)
        before.push_back(snapshot_of(path));

    game = start_game_process(work);
    std::string why;
    ASSERT_TRUE(wait_for_play(game, why)) << why << "\n" << read_stderr(game);
    const bool bricked = hold_key_until(
        "space", [&] { return !is_running(game) || brick_on_start_tile(at(START_FILE)); }, 20.0);
    EXPECT_TRUE(bricked && is_running(game)) << "Space showed no effect:\n" << read_stderr(game);
    // A step right (or a few, while the key is held): the block around the
    // player is loaded, its new column written, and the start-up chunk far
    // away is written and dropped.
    const bool stepped = hold_key_until(
        "d",
        [&] {
            struct stat st;
            return !is_running(game) ||
                   (lstat(at(RIGHT_FILE).c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
                    read_stored_chunk(at(RIGHT_FILE)).whole);
        },
        20.0);
    EXPECT_TRUE(stepped) << "no step right within 20 s of holding d:\n" << read_stderr(game);
    sleep_ms(300);
    ASSERT_TRUE(is_running(game)) << "status " << game.exit_status << "\n" << read_stderr(game);
    tap_key("Escape");
    ASSERT_TRUE(wait_for_exit(game, 10.0)) << "the game did not end after Esc";
    ASSERT_TRUE(WIFEXITED(game.exit_status)) << "status " << game.exit_status;
    EXPECT_EQ(WEXITSTATUS(game.exit_status), 0) << read_stderr(game);

    for (size_t i = 0; i < foreign.size(); ++i)
        EXPECT_TRUE(snapshot_of(foreign[i]) == before[i]) << foreign[i] << " changed";
    EXPECT_TRUE(brick_on_start_tile(at(START_FILE))) << "the brick is gone";

    const std::string err = read_stderr(game);
    for (const std::string& line : expected)
        EXPECT_NE(err.find(line + "\n"), std::string::npos) << "no line\n"
                                                            << line << "\nin\n"
                                                            << err;
    std::istringstream lines(err);
    for (std::string line; std::getline(lines, line);) {
        if (!is_world_line(line)) continue;
        EXPECT_NE(std::find(expected.begin(), expected.end(), line), expected.end())
            << "unexpected line: " << line;
    }
    crafted.check(*this);
}

INSTANTIATE_TEST_SUITE_P(CraftedWorlds, CraftedWorldTest, ::testing::ValuesIn(CRAFTED_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace

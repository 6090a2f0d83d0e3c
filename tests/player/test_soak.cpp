// Long play: a hundred thousand frames of random keys and random frame times
// through the player's input seam, as the shell runs them, with the game's
// promises checked after every frame. Seeded, so a failure replays exactly:
// TARVEL_SOAK_SEED picks another game, TARVEL_SOAK_FRAMES a longer one.
#include "game/game/status_line.hpp"
#include "game/player/player.hpp"
#include "game/storage/folders.hpp"
#include "game/world/saving.hpp"
#include "game/world/world.hpp"
#include "harness/scripted_input.hpp"
#include "harness/temp_dir.hpp"

#include <gtest/gtest.h>

#include <dirent.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <unordered_map>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SOAK_UNDER_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define SOAK_UNDER_ASAN 1
#endif
#ifdef SOAK_UNDER_ASAN
// From the sanitizer's runtime, which keeps the program's heap itself.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace {

// Fewer frames under the sanitizers, which run each one many times slower.
#ifdef SOAK_UNDER_ASAN
constexpr long DEFAULT_FRAMES = 50000;
#else
constexpr long DEFAULT_FRAMES = 100000;
#endif
constexpr uint64_t DEFAULT_SEED = 20240611;
// Heap the game may hold at the end beyond what it held after the warm-up:
// a sixth of a chunk, so that a chunk kept too many, or a leak of a few bytes
// a pass, shows.
constexpr size_t HEAP_SLACK = 4 * 1024;

long env_number(const char* name, long fallback)
{
    const char* text = std::getenv(name);
    return text && *text ? std::strtol(text, nullptr, 10) : fallback;
}

size_t heap_in_use()
{
#ifdef SOAK_UNDER_ASAN
    return __sanitizer_get_current_allocated_bytes();
#else
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
#endif
}

// The world lives on a RAM disk when there is one: the soak is about the
// game's bookkeeping, not the disk, and every save syncs.
TempDir enter_soak_dir()
{
    std::string pattern = "/dev/shm/tarvel-soak-XXXXXX";
    if (access("/dev/shm", W_OK) != 0 || !mkdtemp(pattern.data())) return enter_temp_dir();
    TempDir dir{pattern, std::filesystem::current_path().string()};
    std::filesystem::current_path(dir.path);
    return dir;
}

// The keyboard of a restless player: walks in one direction for a while,
// sometimes with other step keys held too, and now and then presses arrows,
// mode keys and Space; frames last anything from nothing to two seconds.
struct RandomPlayer {
    std::mt19937_64 random;
    int heading = KEY_D;
    long frames_to_turn = 0;
};

bool chance(RandomPlayer& p, double probability)
{
    return std::uniform_real_distribution<double>(0.0, 1.0)(p.random) < probability;
}

void script_frame(RandomPlayer& p)
{
    constexpr int STEP_KEYS[] = {KEY_D, KEY_A, KEY_W, KEY_S};
    constexpr int PRESS_KEYS[] = {KEY_UP,  KEY_DOWN, KEY_LEFT, KEY_RIGHT,
                                  KEY_ONE, KEY_TWO,  KEY_THREE};
    if (--p.frames_to_turn <= 0) {
        p.heading = STEP_KEYS[std::uniform_int_distribution<int>(0, 3)(p.random)];
        p.frames_to_turn = std::uniform_int_distribution<long>(10, 200)(p.random);
    }
    ScriptedInput& in = scripted_input;
    in.down.clear();
    in.pressed.clear();
    if (chance(p, 0.8)) in.down.insert(p.heading);
    for (const int key : STEP_KEYS)
        if (chance(p, 0.05)) in.down.insert(key);
    for (const int key : PRESS_KEYS)
        if (chance(p, 0.02)) in.pressed.insert(key);
    // Rarely enough that the player seldom walls itself in with bricks.
    if (chance(p, 0.003)) in.pressed.insert(KEY_SPACE);
    for (const int key : in.pressed)
        in.down.insert(key);

    const double kind = std::uniform_real_distribution<double>(0.0, 1.0)(p.random);
    std::uniform_real_distribution<float> span(0.0f, 1.0f);
    if (kind < 0.10)
        in.frame_time = 0.0f;
    else if (kind < 0.90)
        in.frame_time = 0.005f + 0.03f * span(p.random);
    else if (kind < 0.98)
        in.frame_time = 0.035f + 0.2f * span(p.random);
    else
        in.frame_time = 0.25f + 1.75f * span(p.random);

    in.resized = chance(p, 0.001);
    if (in.resized) {
        in.screen_width = std::uniform_int_distribution<int>(200, 3000)(p.random);
        in.screen_height = std::uniform_int_distribution<int>(200, 2000)(p.random);
    }
}

// A chunk file as last read: how the file system showed it, and its chunk.
struct FileCopy {
    struct stat seen;
    Chunk chunk;
};

bool same_file_state(const struct stat& a, const struct stat& b)
{
    return a.st_ino == b.st_ino && a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
           a.st_mtim.tv_nsec == b.st_mtim.tv_nsec && a.st_ctim.tv_sec == b.st_ctim.tv_sec &&
           a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

bool same_chunk(const Chunk& a, const Chunk& b) { return std::memcmp(&a, &b, sizeof(Chunk)) == 0; }

// Every loaded chunk equals its file. A file is read again when the file
// system shows it changed, or when the chunk no longer equals the last copy
// read: a save always renames a new file into place, so a file that shows
// no change still holds that copy. Empty when all is well.
std::string check_files(World& world, std::unordered_map<Vec2i, FileCopy, Vec2iHash>& copies,
                        long& reads)
{
    for (const auto& [key, chunk] : world.chunks) {
        const std::string path = chunk_file_path(world, key.x, key.y);
        struct stat st;
        if (stat(path.c_str(), &st) != 0) return path + " is missing for a loaded chunk";
        const auto it = copies.find(key);
        if (it != copies.end() && same_file_state(it->second.seen, st) &&
            same_chunk(it->second.chunk, chunk))
            continue;
        const std::string bytes = read_file(path);
        FileCopy copy{st, {}};
        if (!decode_chunk({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()},
                          copy.chunk) ||
            bytes.size() != CHUNK_FILE_SIZE)
            return path + " holds " + std::to_string(bytes.size()) + " bytes";
        ++reads;
        if (!same_chunk(copy.chunk, chunk)) return "the chunk in memory differs from " + path;
        copies[key] = copy;
    }
    return "";
}

// After a streaming pass: the nine chunks around the player and nothing else
// but those whose write failed.
std::string check_block(const World& world, const Player& player)
{
    const Vec2i centre = world_pos_to_chunk_pos(get_player_grid_position(player));
    Vec2i wanted[9] = {centre};
    for (int i = 0; i < 8; ++i)
        wanted[i + 1] = {centre.x + NEIGHBOUR_OFFSETS[i].x, centre.y + NEIGHBOUR_OFFSETS[i].y};
    for (const Vec2i key : wanted)
        if (!world.chunks.contains(key)) return "a chunk of the block around the player is absent";
    for (const auto& [key, chunk] : world.chunks)
        if (std::find(std::begin(wanted), std::end(wanted), key) == std::end(wanted) &&
            !saving_of(world).unsaved.contains(key))
            return "a chunk outside the block is still loaded";
    return "";
}

bool whole_tiles(const Player& player)
{
    for (const float v : {player.position.x, player.position.y})
        if (!std::isfinite(v) || std::fmod(v, float(TILE_SIZE)) != 0.0f) return false;
    return true;
}

bool is_chunk_file_name(const std::string& name, Vec2i& pos)
{
    long long x = 0, y = 0;
    int used = 0;
    if (std::sscanf(name.c_str(), "%lld_%lld.chunk%n", &x, &y, &used) != 2) return false;
    pos = {x, y};
    return static_cast<size_t>(used) == name.size() &&
           name == std::to_string(x) + "_" + std::to_string(y) + ".chunk";
}

TEST(Soak, RandomPlayKeepsWholeTilesTheBlockAroundThePlayerFilesEqualAndMemoryFlat)
{
    const long frames = env_number("TARVEL_SOAK_FRAMES", DEFAULT_FRAMES);
    const uint64_t seed = static_cast<uint64_t>(env_number("TARVEL_SOAK_SEED", DEFAULT_SEED));
    const long warm_up = std::max(1000L, frames / 10);
    SCOPED_TRACE("seed " + std::to_string(seed));

    TempDir dir = enter_soak_dir();
    reset_scripted_input();
    make_directory("data");
    make_directory("data/worlds");
    testing::internal::CaptureStdout(); // the new-world note and collected trees
    World world = create_world("test_world", 5761);
    // The shell's start: a tree written far away, the world saved.
    Player player = player_start_state(1280, 720);
    set_tile(world, tree_tile, 400, 400);
    save_world(world);

    RandomPlayer keys{std::mt19937_64(seed)};
    std::unordered_map<Vec2i, FileCopy, Vec2iHash> copies;
    bool streamed = false;
    long steps = 0, bricks = 0, reads = 0, chunk_changes = 0;
    size_t most_chunks = 0;
    // The lowest heap in use at the end of a frame, just after the warm-up
    // and over the last tenth of the frames: transient peaks (a pass holds
    // twelve chunks for a moment) only ever lie above it, a leak lifts it.
    size_t warm_floor = SIZE_MAX, final_floor = SIZE_MAX;
    std::string failure;
    long frame = 0;
    for (; frame < frames && failure.empty(); ++frame) {
        script_frame(keys);
        const Player before = player;
        const Vec2i chunk_before = world_pos_to_chunk_pos(get_player_grid_position(player));
        const float dt = scripted_input.frame_time;

        player_update(player, world);
        // The shell's status line looks up the tile under the player.
        const Vector2 grid = get_player_grid_position(player);
        const Vec2i cell = vec2_to_vec2i(grid);
        const Tile under = get_world_tile(world, cell.x, cell.y);
        status_line_text(grid, under.type, player.mode);

        // A step leaves the cooldown at exactly 0.2 s, in a frame in which
        // the cooldown had run out; nothing else can.
        const bool ready = before.move_timer <= 0.0f || before.move_timer - dt <= 0.0f;
        const bool stepped = ready && player.move_timer == 0.2f;
        if (!whole_tiles(player)) {
            failure = "the player is between tiles";
        } else if (!ready && (player.position.x != before.position.x ||
                              player.position.y != before.position.y)) {
            failure = "a step while the cooldown runs";
        } else if (scripted_input.pressed.contains(KEY_SPACE) && !(under == bricks_tile)) {
            failure = "Space laid no bricks under the player";
        } else if (!saving_of(world).unsaved.empty()) {
            failure = "a write failed on a healthy disk";
        }
        streamed = streamed || stepped;
        if (failure.empty() && streamed) failure = check_block(world, player);
        if (failure.empty()) failure = check_files(world, copies, reads);

        steps += stepped;
        bricks += scripted_input.pressed.contains(KEY_SPACE);
        const Vec2i chunk_after = world_pos_to_chunk_pos(grid);
        chunk_changes += !(chunk_after == chunk_before);
        most_chunks = std::max(most_chunks, world.chunks.size());
        // The copies of files are the test's own memory: only those of
        // loaded chunks are kept, so the test's heap stays flat too.
        for (auto it = copies.begin(); it != copies.end();)
            it = world.chunks.contains(it->first) ? std::next(it) : copies.erase(it);
        if (frame >= warm_up && frame < 2 * warm_up)
            warm_floor = std::min(warm_floor, heap_in_use());
        if (frame >= frames - frames / 10) final_floor = std::min(final_floor, heap_in_use());
    }
    const std::string said = testing::internal::GetCapturedStdout();
    ASSERT_EQ(failure, "") << "at frame " << frame - 1 << ", player on tile ("
                           << player.position.x / TILE_SIZE << ", " << player.position.y / TILE_SIZE
                           << ")";

    EXPECT_TRUE(streamed) << "the player never took a step";
    EXPECT_EQ(most_chunks, 9u) << "more chunks in memory than the block around the player";
    if (frames >= 3 * warm_up) {
        EXPECT_LE(final_floor, warm_floor + HEAP_SLACK)
            << "the heap grew after the warm-up: " << warm_floor << " then " << final_floor
            << " bytes";
    }

    // What play left on the disk: whole chunk files, named after what they
    // hold, and nothing else.
    long files = 0;
    DIR* chunks = opendir("data/worlds/test_world/chunks");
    ASSERT_NE(chunks, nullptr);
    while (const dirent* entry = readdir(chunks)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        Vec2i pos{};
        EXPECT_TRUE(is_chunk_file_name(name, pos)) << "stray file " << name;
        const std::string bytes = read_file("data/worlds/test_world/chunks/" + name);
        Chunk chunk{};
        EXPECT_TRUE(
            decode_chunk({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()}, chunk) &&
            bytes.size() == CHUNK_FILE_SIZE && chunk.pos == pos)
            << name;
        ++files;
    }
    closedir(chunks);

    long trees = 0;
    std::istringstream lines(said);
    for (std::string line; std::getline(lines, line);)
        trees += line.rfind("Collected Tree from ", 0) == 0;
    std::printf("soak: %ld frames (seed %llu): %ld steps, %ld chunk border crossings, %ld chunk "
                "files, %ld bricks, %ld trees collected, %ld file reads; heap "
                "in use %zu bytes after the warm-up, %zu at the end\n",
                frame, static_cast<unsigned long long>(seed), steps, chunk_changes, files, bricks,
                trees, reads, warm_floor, final_floor);
    remove_temp_dir(dir);
}

} // namespace

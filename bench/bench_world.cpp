// The world's hot paths, each timed next to the floor it cannot go below:
// terrain generation next to its bare hash calls, chunk saves and loads next
// to the same system calls made bare, and the streaming pass next to plain
// map lookups. scripts/bench divides the medians of one run.
//
// Usage: bench_world <empty folder on the disk of data/> [benchmark flags]
// The world's paths are relative, so the program works inside that folder.
#include "bench/allocation_count.hpp"
#include "game/player/player.hpp"
#include "game/world/world.hpp"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <tuple>

namespace {

constexpr int32_t SEED = 5761;
// The patch seed of the terrain's second noise: seed + 12345, wrapping.
constexpr int32_t PATCH_SEED = static_cast<int32_t>(static_cast<uint32_t>(SEED) + 12345u);
constexpr int64_t CENTRE = 312; // chunk (312, 312) holds the start tile
constexpr int GENERATED_CHUNKS = 64;

World& bench_world()
{
    static World world = [] {
        make_directory("data");
        make_directory("data/worlds");
        return create_world("bench", SEED);
    }();
    return world;
}

std::string chunks_directory() { return bench_world().data_path + "/chunks"; }

const Chunk& centre_chunk()
{
    static const Chunk chunk = generate_chunk(CENTRE, CENTRE, SEED);
    return chunk;
}

Player player_on_tile(int64_t x, int64_t y)
{
    Player player{};
    player.position = Vector2{static_cast<float>(x * TILE_SIZE), static_cast<float>(y * TILE_SIZE)};
    return player;
}

// A tile of chunk (chunk_x, CENTRE) on row 16, at local x local_x.
Player player_in_chunk(int64_t chunk_x, int64_t local_x)
{
    return player_on_tile(chunk_x * CHUNK_SIZE + local_x, CENTRE * CHUNK_SIZE + 16);
}

// The block around the player loaded, from files (written here first when
// missing), and nothing else.
void load_block_around(const Player& player)
{
    World& world = bench_world();
    for (const auto& [key, chunk] : world.chunks)
        save_chunk(chunk, world);
    world.chunks.clear();
    player_update_chunks(player, world);
}

// What a file touch would change: inode (an atomic replace makes a new one),
// modification time and size of every file in the chunks folder.
using FileState = std::map<std::string, std::tuple<ino_t, int64_t, off_t>>;

FileState chunk_files_state()
{
    FileState state;
    for (const auto& entry : std::filesystem::directory_iterator(chunks_directory())) {
        struct stat st;
        if (stat(entry.path().c_str(), &st) != 0) continue;
        const int64_t mtime_ns = int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
        state[entry.path().filename().string()] = {st.st_ino, mtime_ns, st.st_size};
    }
    return state;
}

size_t files_changed(const FileState& before, const FileState& after)
{
    size_t changed = 0;
    for (const auto& [name, value] : after) {
        const auto it = before.find(name);
        if (it == before.end() || it->second != value) ++changed;
    }
    for (const auto& [name, value] : before)
        if (!after.contains(name)) ++changed;
    return changed;
}

bool write_whole(int fd, const ChunkImage& image)
{
    size_t done = 0;
    while (done < image.size()) {
        const ssize_t n = write(fd, image.data() + done, image.size() - done);
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// --- terrain ---

// The chunks both terrain benchmarks walk through, one per iteration.
Vec2i generated_chunk(int64_t iteration)
{
    return Vec2i{CENTRE + iteration % GENERATED_CHUNKS, CENTRE};
}

void BM_hash_noise_2048(benchmark::State& state)
{
    int64_t iteration = 0;
    for (auto _ : state) {
        const Vec2i c = generated_chunk(iteration++);
        for (int64_t i = 0; i < CHUNK_SIZE; ++i) {
            for (int64_t j = 0; j < CHUNK_SIZE; ++j) {
                const int64_t x = c.x * CHUNK_SIZE + i;
                const int64_t y = c.y * CHUNK_SIZE + j;
                benchmark::DoNotOptimize(hash_noise(x, y, SEED));
                benchmark::DoNotOptimize(hash_noise(x / 3, y / 3, PATCH_SEED));
            }
        }
    }
}

void BM_generate_chunk(benchmark::State& state)
{
    int64_t iteration = 0;
    for (auto _ : state) {
        const Vec2i c = generated_chunk(iteration++);
        Chunk chunk = generate_chunk(c.x, c.y, SEED);
        benchmark::DoNotOptimize(chunk);
    }
}

// --- chunk files ---

void BM_save_chunk(benchmark::State& state)
{
    const World& world = bench_world();
    const Chunk& chunk = centre_chunk();
    for (auto _ : state) {
        if (save_chunk(chunk, world) != 0) {
            state.SkipWithError("save_chunk failed");
            break;
        }
    }
}

// The atomic replace with nothing around it: a new file, the bytes, the sync
// of the data, the rename over the old file and the sync of the folder.
void BM_bare_synced_replace(benchmark::State& state)
{
    ChunkImage image;
    encode_chunk(centre_chunk(), image);
    const std::string directory = chunks_directory();
    const std::string path = directory + "/bare.chunk";
    const std::string temp = directory + "/.bare.chunk.tmp";
    for (auto _ : state) {
        const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        const bool written = fd >= 0 && write_whole(fd, image) && fdatasync(fd) == 0;
        if (fd >= 0) close(fd);
        if (!written || rename(temp.c_str(), path.c_str()) != 0) {
            state.SkipWithError("bare replace failed");
            break;
        }
        const int dir_fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        fsync(dir_fd);
        close(dir_fd);
    }
}

// What a save cost before it was made safe: truncate and write in place.
void BM_plain_rewrite(benchmark::State& state)
{
    ChunkImage image;
    encode_chunk(centre_chunk(), image);
    const std::string path = chunks_directory() + "/plain.chunk";
    for (auto _ : state) {
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        const bool written = fd >= 0 && write_whole(fd, image);
        if (fd >= 0) close(fd);
        if (!written) {
            state.SkipWithError("plain rewrite failed");
            break;
        }
    }
    // Untimed: these dirty pages would otherwise be flushed by the next
    // benchmark's syncs and be charged to it.
    const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    fsync(fd);
    close(fd);
}

void BM_load_chunk(benchmark::State& state)
{
    World& world = bench_world();
    save_chunk(centre_chunk(), world);
    for (auto _ : state) {
        Chunk chunk = load_chunk(CENTRE, CENTRE, world);
        benchmark::DoNotOptimize(chunk);
    }
}

void BM_bare_read(benchmark::State& state)
{
    World& world = bench_world();
    save_chunk(centre_chunk(), world);
    const std::string path = chunk_file_path(world, CENTRE, CENTRE);
    ChunkImage image;
    for (auto _ : state) {
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        size_t got = 0;
        while (fd >= 0 && got < image.size()) {
            const ssize_t n = read(fd, image.data() + got, image.size() - got);
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        if (fd >= 0) close(fd);
        if (got != image.size()) {
            state.SkipWithError("bare read failed");
            break;
        }
        benchmark::DoNotOptimize(image);
    }
}

// --- streaming ---

// A pass after a step that stays inside the player's chunk: everything hits.
void BM_streaming_pass_inside_chunk(benchmark::State& state)
{
    World& world = bench_world();
    Player player = player_in_chunk(CENTRE, 16);
    load_block_around(player);
    const FileState files_before = chunk_files_state();
    const uint64_t allocations_before = allocations_so_far();
    int64_t step = 0;
    for (auto _ : state) {
        player.position.x = static_cast<float>((CENTRE * CHUNK_SIZE + 16 + (step++ & 1)) * 16);
        player_update_chunks(player, world);
    }
    const uint64_t allocations = allocations_so_far() - allocations_before;
    const size_t touched = files_changed(files_before, chunk_files_state());
    state.counters["allocations"] = static_cast<double>(allocations);
    state.counters["files_touched"] = static_cast<double>(touched);
    state.counters["chunks_loaded"] = static_cast<double>(world.chunks.size());
}

// The floor of that pass: the player's chunk, the centre and its eight
// neighbours looked up in the map.
void BM_ten_map_lookups(benchmark::State& state)
{
    World& world = bench_world();
    load_block_around(player_in_chunk(CENTRE, 16));
    Vec2i keys[10] = {{CENTRE, CENTRE}, {CENTRE, CENTRE}};
    for (int i = 0; i < 8; ++i)
        keys[i + 2] = Vec2i{CENTRE + NEIGHBOUR_OFFSETS[i].x, CENTRE + NEIGHBOUR_OFFSETS[i].y};
    for (auto _ : state) {
        for (const Vec2i& key : keys) {
            auto it = world.chunks.find(key);
            benchmark::DoNotOptimize(it);
        }
    }
}

// Back and forth over the border of chunks 312 and 313: each pass loads the
// three chunks of the column entered (from their files) and writes and drops
// the three of the column left behind.
void BM_border_step(benchmark::State& state)
{
    World& world = bench_world();
    load_block_around(player_in_chunk(CENTRE + 1, 0)); // the files of column 314
    load_block_around(player_in_chunk(CENTRE, 31));    // and of column 311
    bool east = false;
    for (auto _ : state) {
        east = !east;
        const Player player = east ? player_in_chunk(CENTRE + 1, 0) : player_in_chunk(CENTRE, 31);
        player_update_chunks(player, world);
    }
    state.counters["chunks_loaded"] = static_cast<double>(world.chunks.size());
}

// The floor of that step: the same three loads and three saves, alone.
void BM_three_loads_three_saves(benchmark::State& state)
{
    World& world = bench_world();
    load_block_around(player_in_chunk(CENTRE + 1, 0));
    load_block_around(player_in_chunk(CENTRE, 31));
    static Chunk west[3], east_column[3];
    for (int dy = -1; dy <= 1; ++dy) {
        west[dy + 1] = load_chunk(CENTRE - 1, CENTRE + dy, world);
        east_column[dy + 1] = load_chunk(CENTRE + 2, CENTRE + dy, world);
    }
    bool east = false;
    for (auto _ : state) {
        east = !east;
        const int64_t entered = east ? CENTRE + 2 : CENTRE - 1;
        const Chunk* left = east ? west : east_column;
        for (int dy = -1; dy <= 1; ++dy) {
            Chunk chunk = load_chunk(entered, CENTRE + dy, world);
            benchmark::DoNotOptimize(chunk);
        }
        for (int i = 0; i < 3; ++i)
            save_chunk(left[i], world);
    }
}

BENCHMARK(BM_hash_noise_2048)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_generate_chunk)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_save_chunk)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_bare_synced_replace)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_plain_rewrite)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_load_chunk)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_bare_read)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_streaming_pass_inside_chunk)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_ten_map_lookups)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_border_step)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_three_loads_three_saves)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2 || argv[1][0] == '-') {
        std::fprintf(stderr, "usage: %s <empty folder> [benchmark flags]\n", argv[0]);
        return 2;
    }
    if (chdir(argv[1]) != 0) {
        std::perror(argv[1]);
        return 2;
    }
    // The folder is not a flag for the benchmark library.
    argv[1] = argv[0];
    ++argv;
    --argc;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

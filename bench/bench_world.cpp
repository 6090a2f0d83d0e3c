// The world's hot paths, each timed next to the floor it cannot go below:
// terrain generation next to its bare hash calls, chunk saves and loads next
// to the same system calls made bare, and the streaming pass next to plain
// map lookups. scripts/bench divides the medians of one run.
//
// Usage: bench_world <empty folder on the disk of data/> [benchmark flags]
// The world's paths are relative, so the program works inside that folder.
#include "bench/allocation_count.hpp"
#include "game/player/player.hpp"
#include "game/storage/folders.hpp"
#include "game/world/world.hpp"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <tuple>
#include <vector>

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

// --- chunk files, timed in pairs ---
//
// A sync costs what the disk makes it cost at that moment, and a shared disk
// varies from one millisecond to the next. So each file benchmark runs an
// operation and its floor back to back, leading with each in turn, and
// reports the median of the ratios of the pairs next to the medians of both.

enum class FileOperation {
    SAVE_CHUNK,          // save_chunk of the chunk around the start tile
    BARE_SYNCED_REPLACE, // the system calls of an atomic replace, on a ready image
    PLAIN_REWRITE,       // truncate and write in place, the save before it was safe
    LOAD_CHUNK,          // load_chunk of an existing file
    BARE_READ,           // open, read, close of that file
    BORDER_STEP,         // a streaming pass over a chunk border
    LOADS_AND_REWRITES,  // that pass's three loads, and its three writes made bare
};

struct FileBench {
    ChunkImage image;      // the file image of centre_chunk()
    std::string directory; // the world's chunks folder
    bool east = false;     // which side of the border the player is on
    Chunk column_west[3];  // chunks (311, 311..313), as their files hold them
    Chunk column_east[3];  // chunks (314, 311..313)
};

FileBench& file_bench()
{
    static FileBench bench = [] {
        FileBench b;
        encode_chunk(centre_chunk(), b.image);
        b.directory = chunks_directory();
        return b;
    }();
    return bench;
}

Player border_player(bool east)
{
    return east ? player_in_chunk(CENTRE + 1, 0) : player_in_chunk(CENTRE, 31);
}

// The block around the player on the west side of the border of chunks 312
// and 313, with the files of both neighbouring columns written.
void prepare_border()
{
    World& world = bench_world();
    FileBench& bench = file_bench();
    load_block_around(border_player(true));
    load_block_around(border_player(false));
    bench.east = false;
    for (int dy = -1; dy <= 1; ++dy) {
        bench.column_west[dy + 1] = load_chunk(CENTRE - 1, CENTRE + dy, world);
        bench.column_east[dy + 1] = load_chunk(CENTRE + 2, CENTRE + dy, world);
    }
}

bool bare_synced_replace(const FileBench& bench)
{
    const std::string path = bench.directory + "/bare.chunk";
    const std::string temp = bench.directory + "/.bare.chunk.tmp";
    const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    const bool written = fd >= 0 && write_whole(fd, bench.image) && fdatasync(fd) == 0;
    if (fd >= 0) close(fd);
    if (!written || rename(temp.c_str(), path.c_str()) != 0) return false;
    const int dir_fd = open(bench.directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    fsync(dir_fd);
    close(dir_fd);
    return true;
}

bool plain_rewrite(const FileBench& bench)
{
    const std::string path = bench.directory + "/plain.chunk";
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const bool written = fd >= 0 && write_whole(fd, bench.image);
    if (fd >= 0) close(fd);
    return written;
}

// Untimed: a plain rewrite leaves dirty pages that the next sync would
// otherwise flush and be charged for.
void settle_plain_rewrite(const FileBench& bench)
{
    const int fd = open((bench.directory + "/plain.chunk").c_str(), O_WRONLY | O_CLOEXEC);
    fsync(fd);
    close(fd);
}

// The calls a read of a file from someone else's world cannot do without:
// a look at what is there before it is opened (never a device or a FIFO),
// the open, a look at what was opened (the same file), the read.
bool bare_read()
{
    const std::string path = chunk_file_path(bench_world(), CENTRE, CENTRE);
    ChunkImage image;
    struct stat seen;
    if (fstatat(AT_FDCWD, path.c_str(), &seen, AT_SYMLINK_NOFOLLOW) != 0) return false;
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    struct stat st;
    size_t got = 0;
    const bool looked = fd >= 0 && fstat(fd, &st) == 0;
    while (looked && got < image.size()) {
        const ssize_t n = read(fd, image.data() + got, image.size() - got);
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    if (fd >= 0) close(fd);
    benchmark::DoNotOptimize(image);
    return got == image.size();
}

// The pass crosses the border to the other side; its floor does the loads
// and writes of that same crossing, and leaves the player where it was. The
// chunks a pass drops are unchanged since their files were read, so the pass
// writes each again in place over the same bytes, with no sync; the floor
// makes those writes bare: open, fstat, pwrite of the whole image, close.
bool border_step(FileBench& bench)
{
    bench.east = !bench.east;
    player_update_chunks(border_player(bench.east), bench_world());
    return bench_world().chunks.size() == 9;
}

bool rewrite_in_place(const Chunk& chunk, const World& world)
{
    ChunkImage image;
    encode_chunk(chunk, image);
    const std::string path = chunk_file_path(world, chunk.pos.x, chunk.pos.y);
    const int fd = open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    // Which file the descriptor holds, and its size: a rewrite in place
    // checks both before it writes over the bytes.
    struct stat st;
    const bool written =
        fd >= 0 && fstat(fd, &st) == 0 &&
        pwrite(fd, image.data(), image.size(), 0) == static_cast<ssize_t>(image.size());
    if (fd >= 0) close(fd);
    return written;
}

bool loads_and_rewrites(const FileBench& bench)
{
    World& world = bench_world();
    const int64_t entered = bench.east ? CENTRE + 2 : CENTRE - 1;
    const Chunk* left = bench.east ? bench.column_west : bench.column_east;
    for (int dy = -1; dy <= 1; ++dy) {
        Chunk chunk = load_chunk(entered, CENTRE + dy, world);
        benchmark::DoNotOptimize(chunk);
    }
    bool written = true;
    for (int i = 0; i < 3; ++i)
        written = rewrite_in_place(left[i], world) && written;
    return written;
}

bool run_operation(FileOperation operation)
{
    FileBench& bench = file_bench();
    switch (operation) {
    case FileOperation::SAVE_CHUNK: return save_chunk(centre_chunk(), bench_world()) == 0;
    case FileOperation::BARE_SYNCED_REPLACE: return bare_synced_replace(bench);
    case FileOperation::PLAIN_REWRITE: return plain_rewrite(bench);
    case FileOperation::LOAD_CHUNK: {
        Chunk chunk = load_chunk(CENTRE, CENTRE, bench_world());
        benchmark::DoNotOptimize(chunk);
        return chunk.pos == Vec2i{CENTRE, CENTRE};
    }
    case FileOperation::BARE_READ: return bare_read();
    case FileOperation::BORDER_STEP: return border_step(bench);
    case FileOperation::LOADS_AND_REWRITES: return loads_and_rewrites(bench);
    }
    return false;
}

double timed_us(FileOperation operation, bool& ok)
{
    const auto start = std::chrono::steady_clock::now();
    ok = run_operation(operation) && ok;
    const auto end = std::chrono::steady_clock::now();
    if (operation == FileOperation::PLAIN_REWRITE) settle_plain_rewrite(file_bench());
    return std::chrono::duration<double, std::micro>(end - start).count();
}

double median(std::vector<double> values)
{
    if (values.empty()) return 0.0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void run_pairs(benchmark::State& state, FileOperation operation, FileOperation floor)
{
    std::vector<double> operation_us, floor_us, ratios;
    bool ok = true;
    bool operation_leads = true;
    for (auto _ : state) {
        double a = 0.0, b = 0.0;
        if (operation_leads) {
            a = timed_us(operation, ok);
            b = timed_us(floor, ok);
        } else {
            b = timed_us(floor, ok);
            a = timed_us(operation, ok);
        }
        operation_leads = !operation_leads;
        state.SetIterationTime((a + b) * 1e-6);
        operation_us.push_back(a);
        floor_us.push_back(b);
        ratios.push_back(a / b);
    }
    if (!ok) state.SkipWithError("a file operation failed");
    state.counters["operation_us"] = median(operation_us);
    state.counters["floor_us"] = median(floor_us);
    state.counters["ratio"] = median(ratios);
}

void BM_save_vs_bare_replace(benchmark::State& state)
{
    run_pairs(state, FileOperation::SAVE_CHUNK, FileOperation::BARE_SYNCED_REPLACE);
}

void BM_save_vs_plain_rewrite(benchmark::State& state)
{
    run_pairs(state, FileOperation::SAVE_CHUNK, FileOperation::PLAIN_REWRITE);
}

void BM_load_vs_bare_read(benchmark::State& state)
{
    save_chunk(centre_chunk(), bench_world());
    run_pairs(state, FileOperation::LOAD_CHUNK, FileOperation::BARE_READ);
}

void BM_border_step_vs_loads_and_rewrites(benchmark::State& state)
{
    prepare_border();
    run_pairs(state, FileOperation::BORDER_STEP, FileOperation::LOADS_AND_REWRITES);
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

BENCHMARK(BM_hash_noise_2048)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_generate_chunk)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_streaming_pass_inside_chunk)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_ten_map_lookups)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_save_vs_bare_replace)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_save_vs_plain_rewrite)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_load_vs_bare_read)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_border_step_vs_loads_and_rewrites)->UseManualTime()->Unit(benchmark::kMicrosecond);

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

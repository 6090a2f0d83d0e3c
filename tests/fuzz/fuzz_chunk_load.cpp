// Fuzzes the chunk cache's load path with whatever bytes a chunk file may
// hold. Whatever the bytes, the load must not crash, the chunk in memory must
// be the file's content (when whole) or the generated chunk (when not), and
// the bytes that were read must still be on disk afterwards: a file we could
// not use is never overwritten. The one exception is what a power cut may
// leave of a generated chunk written without a sync (the start of the
// generated image, then nothing or zeros only): it holds nothing to keep.
#include "game/world/saving.hpp"
#include "game/world/world.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace fs = std::filesystem;

namespace {

constexpr int32_t SEED = 5761;
std::string root;

std::string read_all(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

bool bytes_kept_somewhere(const fs::path& dir, const std::string& bytes)
{
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.is_regular_file() && read_all(entry.path()) == bytes) return true;
    return false;
}

// Told apart here by the longest prefix shared with generation, the game
// scans from the end: two ways to the same answer.
bool is_cut_short_generation(const std::string& bytes)
{
    if (bytes.size() > CHUNK_FILE_SIZE) return false;
    ChunkImage generated;
    encode_chunk(generate_chunk(3, -4, SEED), generated);
    size_t shared = 0;
    while (shared < bytes.size() && static_cast<uint8_t>(bytes[shared]) == generated[shared])
        ++shared;
    if (shared == CHUNK_FILE_SIZE) return false; // the whole generated image
    for (size_t i = shared; i < bytes.size(); ++i)
        if (bytes[i] != 0) return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    char pattern[] = "/tmp/tarvel-fuzz-XXXXXX";
    if (!mkdtemp(pattern)) std::abort();
    root = pattern;
    fs::create_directories(root + "/data/worlds");
    if (chdir(root.c_str()) != 0) std::abort();
    std::atexit([] {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const fs::path chunks = "data/worlds/fuzz/chunks";
    std::error_code ignored;
    fs::remove_all("data/worlds/fuzz", ignored);
    World world = create_world("fuzz", SEED);
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    {
        std::ofstream out(chunks / "3_-4.chunk", std::ios::binary);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }

    const Chunk& loaded = get_chunk(world, 3, -4);

    const bool cut_short = is_cut_short_generation(bytes);
    Chunk expected{};
    if (cut_short || !decode_chunk({data, size}, expected)) expected = generate_chunk(3, -4, SEED);
    if (std::memcmp(&loaded, &expected, sizeof(Chunk)) != 0) std::abort();
    if (!cut_short && !bytes_kept_somewhere(chunks, bytes)) std::abort();
    return 0;
}

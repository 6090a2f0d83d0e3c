// Fuzzes the chunk cache's load path with whatever bytes a chunk file may
// hold. Whatever the bytes, the load must not crash, the chunk in memory must
// be the file's content (when whole) or the generated chunk (when not), and
// the bytes that were read must still be on disk afterwards: a file we could
// not use is never overwritten.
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

    Chunk expected{};
    if (!decode_chunk({data, size}, expected)) expected = generate_chunk(3, -4, SEED);
    if (std::memcmp(&loaded, &expected, sizeof(Chunk)) != 0) std::abort();
    if (!bytes_kept_somewhere(chunks, bytes)) std::abort();
    return 0;
}

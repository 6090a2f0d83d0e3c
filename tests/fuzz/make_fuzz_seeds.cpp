// Writes a small seed corpus for the chunk fuzzers into the given folder: a
// generated chunk, one with bricks and a collected tree, a short file, a long
// one and an empty one.
#include "game/world/world.hpp"

#include <cstdio>
#include <fstream>
#include <string>

namespace {

void write_seed(const std::string& path, const ChunkImage& image, size_t size)
{
    std::ofstream out(path, std::ios::binary);
    for (size_t i = 0; i < size; ++i)
        out.put(static_cast<char>(image[i % image.size()]));
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_fuzz_seeds FOLDER\n");
        return 2;
    }
    const std::string dir = argv[1];
    Chunk chunk = generate_chunk(3, -4, 5761);
    ChunkImage image;
    encode_chunk(chunk, image);
    write_seed(dir + "/generated", image, image.size());
    set_chunk_tile(chunk, bricks_tile, 5, 7);
    set_chunk_tile(chunk, nothing_tile, 0, 0);
    encode_chunk(chunk, image);
    write_seed(dir + "/changed", image, image.size());
    write_seed(dir + "/short", image, 100);
    write_seed(dir + "/long", image, image.size() + 40);
    write_seed(dir + "/empty", image, 0);
    return 0;
}

// Writes a small seed corpus for the chunk fuzzers into the given folder: a
// generated chunk, one with bricks and a collected tree, a short file, a long
// one and an empty one; and for the archive fuzzer, small zip archives.
#include "game/world/world.hpp"

#include <cstdio>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace {

void write_seed(const std::string& path, const ChunkImage& image, size_t size)
{
    std::ofstream out(path, std::ios::binary);
    for (size_t i = 0; i < size; ++i)
        out.put(static_cast<char>(image[i % image.size()]));
}

void put(std::string& out, uint64_t value, int width)
{
    for (int i = 0; i < width; ++i)
        out += static_cast<char>(value >> (8 * i) & 0xff);
}

// A zip archive of stored entries, as the world tool's backup lays one out:
// each entry's local header and data (with a descriptor after it when
// `described`), the central directory, and the end record, 64-bit ones
// first when `zip64`. The checksums are left zero: the records alone are
// fuzzed.
std::string zip_seed(const std::vector<std::pair<std::string, std::string>>& files, bool described,
                     bool zip64)
{
    std::string out;
    std::string directory;
    for (const auto& [name, bytes] : files) {
        const uint64_t offset = out.size();
        const uint16_t flags = described ? 8 : 0;
        put(out, 0x04034b50, 4);
        put(out, 20, 2);
        put(out, flags, 2);
        put(out, 0, 2); // stored
        put(out, 0, 4); // time and date
        put(out, 0, 4); // crc
        put(out, described ? 0 : bytes.size(), 4);
        put(out, bytes.size(), 4);
        put(out, name.size(), 2);
        put(out, 0, 2);
        out += name + bytes;
        if (described) {
            put(out, 0x08074b50, 4);
            put(out, 0, 4);
            put(out, bytes.size(), 4);
            put(out, bytes.size(), 4);
        }
        put(directory, 0x02014b50, 4);
        put(directory, 0x031e, 2);
        put(directory, 20, 2);
        put(directory, flags, 2);
        put(directory, 0, 2);
        put(directory, 0, 4);
        put(directory, 0, 4);
        put(directory, bytes.size(), 4);
        put(directory, bytes.size(), 4);
        put(directory, name.size(), 2);
        put(directory, 0, 2); // extra
        put(directory, 0, 2); // comment
        put(directory, 0, 2); // disk
        put(directory, 0, 2);
        put(directory, 0100644u << 16, 4);
        put(directory, offset, 4);
        directory += name;
    }
    const uint64_t directory_offset = out.size();
    out += directory;
    if (zip64) {
        const uint64_t record = out.size();
        put(out, 0x06064b50, 4);
        put(out, 44, 8);
        put(out, 45, 2);
        put(out, 45, 2);
        put(out, 0, 4);
        put(out, 0, 4);
        put(out, files.size(), 8);
        put(out, files.size(), 8);
        put(out, directory.size(), 8);
        put(out, directory_offset, 8);
        put(out, 0x07064b50, 4);
        put(out, 0, 4);
        put(out, record, 8);
        put(out, 1, 4);
    }
    put(out, 0x06054b50, 4);
    put(out, 0, 4);
    put(out, zip64 ? 0xffff : files.size(), 2);
    put(out, zip64 ? 0xffff : files.size(), 2);
    put(out, zip64 ? 0xffffffff : directory.size(), 4);
    put(out, zip64 ? 0xffffffff : directory_offset, 4);
    put(out, 0, 2);
    return out;
}

void write_text(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out << bytes;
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
    const std::vector<std::pair<std::string, std::string>> files = {
        {"chunks/", ""}, {"chunks/0_0.chunk", "0123456789"}, {"chunks/-1_2.chunk", "abc"}};
    write_text(dir + "/zip-stored", zip_seed(files, false, false));
    write_text(dir + "/zip-described", zip_seed(files, true, false));
    write_text(dir + "/zip64", zip_seed(files, true, true));
    return 0;
}

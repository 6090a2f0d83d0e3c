// Writes a small seed corpus for the chunk fuzzers into the given folder: a
// generated chunk, one with bricks and a collected tree, a short file, a long
// one and an empty one; and for the archive fuzzers, small zip archives (of
// stored entries, with data descriptors, with 64-bit end records) and
// tarballs.
#include "game/world/world.hpp"
#include "tests/support/hand_made_tar.hpp"
#include "tests/support/hand_made_zip.hpp"

#include <zlib.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Bytes are taken from the image modulo its length, so a size beyond it wraps round to the image's
// start, and a size of 0 leaves an empty file.
void write_seed(const std::string& path, const ChunkImage& image, size_t size)
{
    std::ofstream out(path, std::ios::binary);
    for (size_t i = 0; i < size; ++i)
        out.put(static_cast<char>(image[i % image.size()]));
}

// The bytes gzip-compressed, as a .tar.gz holds them.
std::string gzipped(const std::string& bytes)
{
    // Zeroed fields make zlib use its own allocation functions, so this must come before
    // deflateInit2.
    z_stream stream{};
    // 15 is the largest window, and the added 16 asks for a gzip header and trailer instead of
    // zlib's own.
    deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    // The buffer must hold the worst case, because deflate is called once with Z_FINISH and never
    // given more room.
    std::string out(deflateBound(&stream, bytes.size()) + 64, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    stream.avail_in = static_cast<uInt>(bytes.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    // Cuts off the unused tail, which would otherwise follow the gzip data as zero bytes.
    out.resize(stream.total_out);
    deflateEnd(&stream);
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
    // The same coordinates and seed as in fuzz_chunk_load.cpp, so this image is the one that
    // fuzzer generates for itself.
    Chunk chunk = generate_chunk(3, -4, 5761);
    ChunkImage image;
    encode_chunk(chunk, image);
    write_seed(dir + "/generated", image, image.size());
    set_chunk_tile(chunk, bricks_tile, 5, 7);
    set_chunk_tile(chunk, nothing_tile, 0, 0);
    // The image is a snapshot: without encoding again, the seeds below would still hold the
    // unchanged chunk.
    encode_chunk(chunk, image);
    write_seed(dir + "/changed", image, image.size());
    write_seed(dir + "/short", image, 100);
    write_seed(dir + "/long", image, image.size() + 40);
    write_seed(dir + "/empty", image, 0);
    std::vector<HandZipEntry> files = {stored_entry("chunks/", ""),
                                       stored_entry("chunks/0_0.chunk", "0123456789"),
                                       stored_entry("chunks/-1_2.chunk", "abc")};
    write_text(dir + "/zip-stored", hand_made_zip(files));
    // The flag stays set on the shared entries, so the zip64 seed has data descriptors too.
    for (HandZipEntry& file : files)
        file.described = true;
    write_text(dir + "/zip-described", hand_made_zip(files));
    write_text(dir + "/zip64", hand_made_zip(files, "", true));
    // Two 512-byte blocks of zeros, the end marker of a tar archive.
    const std::string end(1024, '\0');
    const std::string tarball = tar_entry("w/", '5', "") + tar_entry("w/chunks/", '5', "") +
                                tar_entry("w/chunks/0_0.chunk", '0', "0123456789") + end;
    write_text(dir + "/tar-ustar", tarball);
    // The 'x' header overrides the next entry's name and gives size 3, the length of "abc"; the
    // 'g' header comes last, with no entry after it.
    write_text(dir + "/tar-pax", pax_header('x', {{"path", "w/chunks/-1_2.chunk"}, {"size", "3"}}) +
                                     tar_entry("w/chunks/x", '0', "abc") +
                                     pax_header('g', {{"comment", "seed"}}) + end);
    // The 'L' entry's data is the long name of the entry after it, here in place of w/chunks/y.
    write_text(dir + "/tar-gnu", tar_entry("././@LongLink", 'L', "w/chunks/1_1.chunk") +
                                     tar_entry("w/chunks/y", '0', "abc") +
                                     tar_entry("w/chunks/l", '2', "") + end);
    write_text(dir + "/tar-gz", gzipped(tarball));
    return 0;
}

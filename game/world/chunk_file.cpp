// Chunk files: a chunk to and from its 23568-byte image, and the image to
// and from data/worlds/<name>/chunks/<x>_<y>.chunk. Writes replace the file
// atomically; a file we cannot use is kept aside, never written over.
#include "game/world/world.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr size_t TILE_RECORD_SIZE = 23;
constexpr size_t POS_SIZE = 16;
static_assert(CHUNK_FILE_SIZE == POS_SIZE + TILE_RECORD_SIZE * CHUNK_SIZE * CHUNK_SIZE);

// On a little-endian machine a chunk's own bytes are its file image: pos x
// and y as little-endian 64-bit integers, then the packed tiles with their
// fields in the order and widths of a tile record, one after another.
constexpr bool CHUNK_IS_FILE_IMAGE =
    std::endian::native == std::endian::little && sizeof(Chunk) == CHUNK_FILE_SIZE &&
    offsetof(Chunk, pos) == 0 && offsetof(Vec2i, x) == 0 && offsetof(Vec2i, y) == 8 &&
    offsetof(Chunk, tiles) == POS_SIZE && sizeof(Tile) == TILE_RECORD_SIZE &&
    offsetof(Tile, atlas_pos) == 0 && offsetof(Tile, color) == 16 && offsetof(Tile, type) == 20 &&
    offsetof(Tile, interactable) == 21 && offsetof(Tile, interaction) == 22;

// Name given to a file we could not use when it is moved out of the way:
// "<x>_<y>.chunk.bad-<n>", which no reader takes for a chunk.
constexpr const char BAD_FILE_TAG[] = "bad";

void put_i64(uint8_t* out, int64_t value)
{
    const uint64_t bits = static_cast<uint64_t>(value);
    for (int i = 0; i < 8; ++i)
        out[i] = static_cast<uint8_t>(bits >> (8 * i));
}

int64_t get_i64(const uint8_t* in)
{
    uint64_t bits = 0;
    for (int i = 0; i < 8; ++i)
        bits |= static_cast<uint64_t>(in[i]) << (8 * i);
    return static_cast<int64_t>(bits);
}

std::string chunks_directory(const World& world) { return world.data_path + "/" + "chunks"; }

FileError write_chunk_file(const std::string& path, const Chunk& chunk)
{
    ChunkImage image;
    encode_chunk(chunk, image);
    const FileError error = write_file_atomically(path, image);
    if (error) report_file_error("cannot write", path, error);
    return error;
}

// Why a file in a chunk's place could not be used, or an empty text when it
// was read whole into image.
struct ReadOutcome {
    bool missing = false; // nothing at all at the path: the ordinary first visit
    std::string problem;  // for an unusable file: the reason, for the report
};

FileError read_prefix(int fd, std::span<uint8_t> image, size_t& got)
{
    got = 0;
    while (got < image.size()) {
        const ssize_t n = read(fd, image.data() + got, image.size() - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) break; // end of file
        got += static_cast<size_t>(n);
    }
    return 0;
}

// The reason a symbolic link in a chunk's place is not used, with where it
// leads, as far as that can be told.
std::string symbolic_link_problem(const std::string& path)
{
    char target[PATH_MAX];
    const ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
    if (n < 0) return "a symbolic link, never followed";
    return "a symbolic link to " + std::string(target, static_cast<size_t>(n)) + ", never followed";
}

// Reads the first CHUNK_FILE_SIZE bytes of path; bytes beyond are ignored.
ReadOutcome read_chunk_image(const std::string& path, std::span<uint8_t> image)
{
    ReadOutcome outcome;
    // O_NOFOLLOW: a world may come from someone else, and a link in it could
    // lead to any file of the player's. O_NONBLOCK: a FIFO in the chunk's
    // place must not hang the game; it is refused below as not a regular file.
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        struct stat st;
        if (error == ENOENT || error == ENOTDIR) {
            // ENOTDIR: a folder on the way is no folder, so no file can be
            // here; the write that follows names that folder.
            outcome.missing = true;
        } else if (error == ELOOP && lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
            outcome.problem = symbolic_link_problem(path);
        } else {
            outcome.problem = std::strerror(error);
        }
        return outcome;
    }
    struct stat st;
    size_t got = 0;
    if (fstat(fd, &st) != 0) {
        outcome.problem = std::strerror(errno);
    } else if (!S_ISREG(st.st_mode)) {
        outcome.problem = S_ISDIR(st.st_mode) ? "a directory, not a file" : "not a regular file";
    } else if (const FileError error = read_prefix(fd, image, got)) {
        outcome.problem = std::strerror(error);
    } else if (got < image.size()) {
        outcome.problem = "only " + std::to_string(got) + " of " + std::to_string(CHUNK_FILE_SIZE) +
                          " bytes, not a whole chunk";
    }
    close(fd);
    return outcome;
}

} // namespace

void encode_chunk(const Chunk& chunk, ChunkImage& image)
{
    uint8_t* out = image.data();
    put_i64(out, chunk.pos.x);
    put_i64(out + 8, chunk.pos.y);
    out += POS_SIZE;
    for (int lx = 0; lx < CHUNK_SIZE; ++lx) {
        for (int ly = 0; ly < CHUNK_SIZE; ++ly) {
            const Tile& tile = chunk.tiles[lx][ly];
            put_i64(out, tile.atlas_pos.x);
            put_i64(out + 8, tile.atlas_pos.y);
            out[16] = tile.color.r;
            out[17] = tile.color.g;
            out[18] = tile.color.b;
            out[19] = tile.color.a;
            out[20] = static_cast<uint8_t>(tile.type);
            out[21] = tile.interactable;
            out[22] = static_cast<uint8_t>(tile.interaction);
            out += TILE_RECORD_SIZE;
        }
    }
}

bool decode_chunk(std::span<const uint8_t> bytes, Chunk& out)
{
    if (bytes.size() < CHUNK_FILE_SIZE) return false;
    const uint8_t* in = bytes.data();
    out.pos = {get_i64(in), get_i64(in + 8)};
    in += POS_SIZE;
    for (int lx = 0; lx < CHUNK_SIZE; ++lx) {
        for (int ly = 0; ly < CHUNK_SIZE; ++ly) {
            Tile& tile = out.tiles[lx][ly];
            tile.atlas_pos = {get_i64(in), get_i64(in + 8)};
            tile.color = {in[16], in[17], in[18], in[19]};
            // Every byte is a valid value of these one-byte enumerations, so
            // a foreign file's values are kept exactly as stored.
            tile.type = static_cast<TileType>(in[20]);
            tile.interactable = in[21];
            tile.interaction = static_cast<TileInteraction>(in[22]);
            in += TILE_RECORD_SIZE;
        }
    }
    return true;
}

std::string chunk_file_path(const World& world, int64_t x, int64_t y)
{
    return chunks_directory(world) + "/" + std::to_string(x) + "_" + std::to_string(y) + ".chunk";
}

FileError save_chunk(const Chunk& chunk, const World& world)
{
    return write_chunk_file(chunk_file_path(world, chunk.pos.x, chunk.pos.y), chunk);
}

Chunk load_chunk(int64_t x, int64_t y, World& world)
{
    const Vec2i key{x, y};
    const std::string path = chunk_file_path(world, x, y);
    // One chunk for both ways out, so that it is built in the caller's place
    // rather than copied there. Not zeroed first: every byte of it is
    // written, by a whole file image or by generation.
    Chunk chunk;
    // Where the chunk's bytes are its file image, the file is read straight
    // into it: a load then costs little more than the read itself.
    ChunkImage image;
    const std::span<uint8_t> read_into =
        CHUNK_IS_FILE_IMAGE
            ? std::span<uint8_t>(reinterpret_cast<uint8_t*>(&chunk), CHUNK_FILE_SIZE)
            : std::span<uint8_t>(image);
    const ReadOutcome outcome = read_chunk_image(path, read_into);

    if (!outcome.missing && outcome.problem.empty()) {
        if constexpr (!CHUNK_IS_FILE_IMAGE) decode_chunk(image, chunk);
        // The coordinate is taken from the file, as stored. The cache files
        // the chunk under key and writes it back to this file only, so the
        // file of the chunk it names is never overwritten with these tiles.
        if (chunk.pos != key) {
            std::fprintf(stderr,
                         "chunk file %s holds chunk (%lld, %lld): kept as stored, and saved to "
                         "this file only\n",
                         path.c_str(), static_cast<long long>(chunk.pos.x),
                         static_cast<long long>(chunk.pos.y));
        }
        return chunk;
    }

    chunk = generate_chunk(x, y, world.seed);
    if (!outcome.missing) {
        // Its bytes may be all that is left of the player's changes here:
        // keep them under another name before a new file takes the place.
        std::string moved_to;
        const FileError error = move_file_aside(path, BAD_FILE_TAG, moved_to);
        if (error) {
            std::fprintf(stderr,
                         "chunk file %s is unusable (%s) and cannot be moved aside (%s): the "
                         "chunk is generated in memory only and the file left alone\n",
                         path.c_str(), outcome.problem.c_str(), std::strerror(error));
            world.unreadable.insert(key);
            return chunk;
        }
        std::fprintf(stderr,
                     "chunk file %s is unusable (%s): moved aside to %s, the chunk is "
                     "generated anew\n",
                     path.c_str(), outcome.problem.c_str(), moved_to.c_str());
    }
    if (save_chunk(chunk, world) != 0) world.unsaved.insert(key);
    return chunk;
}

FileError save_cached_chunk(World& world, Vec2i key)
{
    const auto it = world.chunks.find(key);
    if (it == world.chunks.end()) return 0;
    const std::string path = chunk_file_path(world, key.x, key.y);
    if (world.unreadable.contains(key)) {
        std::string moved_to;
        const FileError error = move_file_aside(path, BAD_FILE_TAG, moved_to);
        if (error == 0) {
            std::fprintf(stderr, "chunk file %s moved aside to %s before it is written\n",
                         path.c_str(), moved_to.c_str());
        } else if (error != ENOENT) { // ENOENT: it is gone, the place is free
            std::fprintf(stderr,
                         "cannot write %s: the unusable file there cannot be moved aside (%s)\n",
                         path.c_str(), std::strerror(error));
            world.unsaved.insert(key);
            return error;
        }
        world.unreadable.erase(key);
    }
    // A failed write leaves the chunk as it was: unsaved if it held a change
    // not yet on the disk, safe if its file already held all of it.
    const FileError error = write_chunk_file(path, it->second);
    if (!error) world.unsaved.erase(key);
    return error;
}

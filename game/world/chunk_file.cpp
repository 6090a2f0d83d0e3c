// Chunk files: where a chunk's 23568-byte image (chunk_encoding.cpp) meets
// the disk, as data/worlds/<name>/chunks/<x>_<y>.chunk. Which write a chunk
// gets, and why:
// - generated, with no file or over an unusable one: replaced through a
//   temporary file, with no sync, since generation gives it again;
// - unchanged since its file was read or written whole, and still that
//   file: its very bytes written over it in place, with no sync, since a
//   write cut short leaves the same bytes (the chunks dropped at a border);
// - a player's change, with the change record in use: its image synced
//   into the record first (change_record.cpp), then replaced through a
//   temporary file with no sync, since the record holds it until a
//   checkpoint makes the file last;
// - anything else (a change with no record, a retry of a failed write):
//   replaced through a temporary file, synced, and the folder synced, so it
//   lasts when the write returns.
// A file we cannot use is moved aside and kept, never written over; what a
// power cut leaves of an unsynced generated write is told apart from it.
#include "game/storage/folders.hpp"
#include "game/storage/free_names.hpp"
#include "game/storage/printable_name.hpp"
#include "game/storage/world_names.hpp"
#include "game/world/chunk_encoding.hpp"
#include "game/world/saving.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

std::string chunks_directory(const World& world) { return chunks_folder_path(world.data_path); }

FileError write_chunk_file(const std::string& path, const Chunk& chunk)
{
    ChunkImage image;
    encode_chunk(chunk, image);
    const FileError error = write_file_atomically(path, image);
    if (error) report_file_error("cannot write", path, error);
    return error;
}

// Why what a read found in a chunk's place cannot be loaded, or an empty
// text when it read a whole image or found nothing.
std::string read_problem(const ChunkFileRead& read)
{
    if (read.missing) return "";
    if (read.error) return std::strerror(read.error);
    if (read.regular) {
        if (read.got == CHUNK_FILE_SIZE) return "";
        return "only " + std::to_string(read.got) + " of " + std::to_string(CHUNK_FILE_SIZE) +
               " bytes, not a whole chunk";
    }
    if (S_ISLNK(read.seen.st_mode)) {
        if (read.link_target.empty()) return "a symbolic link, never followed";
        return "a symbolic link to " + printable_name(read.link_target) + ", never followed";
    }
    return S_ISDIR(read.seen.st_mode) ? "a directory, not a file" : "not a regular file";
}

// The last version given to any saving: one sequence for all worlds, so
// that a count kept under a version is never taken for another world's.
uint64_t last_saving_version = 0;

} // namespace

std::shared_ptr<WorldSaving> make_world_saving()
{
    auto saving = std::make_shared<WorldSaving>();
    saving->version = ++last_saving_version;
    return saving;
}

void note_saving_change(World& world) { saving_of(world).version = ++last_saving_version; }

WorldSaving& saving_of(World& world) { return *world.saving; }

const WorldSaving& saving_of(const World& world) { return *world.saving; }

// Whether the bytes of a file no longer than a chunk image are the start of
// the image that generation gives for key, followed by nothing or by zero
// bytes only, and not that whole image: what a power cut may leave of a
// generated chunk written without a sync, holding nothing to keep. No chunk
// the game makes is mistaken for one: every tile it makes has an alpha of
// 255, so the zero tail of a whole image it wrote lies within the last
// tile's three final bytes, where it matches generation unless that tile
// was changed to one whose bytes differ from the generated tile's before
// them too.
bool is_cut_short_generation(std::span<const uint8_t> bytes, Vec2i key, int32_t seed)
{
    // The zero tail, found from the end: for a real file this stops within
    // a few bytes.
    size_t tail = bytes.size();
    while (tail > 0 && bytes[tail - 1] == 0)
        --tail;
    const bool whole = bytes.size() == CHUNK_FILE_SIZE;
    if (whole && tail == bytes.size()) return false; // no zeros at the end: a whole image
    if (whole && tail >= CHUNK_POS_SIZE) {
        // Where generation has only zeros under the tail too, the file is
        // either that whole image or not a prefix of it: no cut-short write.
        bool zeros_under_tail = true;
        for (size_t record = (tail - CHUNK_POS_SIZE) / TILE_RECORD_SIZE;
             record < size_t(CHUNK_SIZE) * CHUNK_SIZE && zeros_under_tail; ++record) {
            const int64_t lx = static_cast<int64_t>(record) / CHUNK_SIZE;
            const int64_t ly = static_cast<int64_t>(record) % CHUNK_SIZE;
            uint8_t generated[TILE_RECORD_SIZE];
            encode_tile(generate_tile(key.x * CHUNK_SIZE + lx, key.y * CHUNK_SIZE + ly, seed),
                        generated);
            const size_t start = CHUNK_POS_SIZE + record * TILE_RECORD_SIZE;
            for (size_t i = std::max(tail, start) - start; i < TILE_RECORD_SIZE; ++i)
                if (generated[i] != 0) zeros_under_tail = false;
        }
        if (zeros_under_tail) return false;
    }
    ChunkImage generated;
    encode_chunk(generate_chunk(key.x, key.y, seed), generated);
    return std::memcmp(bytes.data(), generated.data(), tail) == 0;
}

namespace {

// Tells what was found in a file that is_cut_short_generation took for
// nothing to keep: how much of the generated image it holds, and the zero
// bytes after that, if any.
void report_cut_short_generation(const std::string& path, std::span<const uint8_t> bytes, Vec2i key,
                                 int32_t seed)
{
    if (bytes.empty()) {
        std::fprintf(stderr,
                     "chunk file %s is empty: nothing to keep, the chunk is generated anew\n",
                     printable_name(path).c_str());
        return;
    }
    ChunkImage generated;
    encode_chunk(generate_chunk(key.x, key.y, seed), generated);
    size_t same = 0;
    while (same < bytes.size() && bytes[same] == generated[same])
        ++same;
    if (same == bytes.size()) {
        std::fprintf(stderr,
                     "chunk file %s holds only the first %zu of the %zu bytes of its generated "
                     "terrain: nothing to keep, the chunk is generated anew\n",
                     printable_name(path).c_str(), same, CHUNK_FILE_SIZE);
        return;
    }
    std::fprintf(stderr,
                 "chunk file %s holds the first %zu bytes of its generated terrain, then %zu zero "
                 "bytes: nothing to keep, the chunk is generated anew\n",
                 printable_name(path).c_str(), same, bytes.size() - same);
}

// Writes chunk, cached or about to be under key, to the file of key
// through a temporary file, synced as sync says, and records that file as
// holding it. A failure is reported and leaves no record.
FileError replace_chunk_file(World& world, Vec2i key, const Chunk& chunk, WriteSync sync)
{
    const std::string path = chunk_file_path(world, key.x, key.y);
    ChunkImage image;
    encode_chunk(chunk, image);
    saving_of(world).file_holds.erase(key);
    FileIdentity written;
    const FileError error = write_file_atomically(path, image, sync, &written);
    if (error)
        report_file_error("cannot write", path, error);
    else
        saving_of(world).file_holds[key] = written;
    if (sync == WriteSync::NONE) note_unsettled_file(world, key);
    return error;
}

// Writes the chunk again over the file recorded as holding exactly its
// bytes, in place and without a sync: a write of identical bytes that is
// cut short or lost leaves the same bytes. False, the record dropped, when
// the file is no longer the one recorded or the write failed; the caller
// then writes the chunk with the full protocol.
bool rewrite_chunk_file_in_place(World& world, Vec2i key, const Chunk& chunk)
{
    const auto record = saving_of(world).file_holds.find(key);
    if (record == saving_of(world).file_holds.end()) return false;
    ChunkImage image;
    encode_chunk(chunk, image);
    if (rewrite_file_in_place(chunk_file_path(world, key.x, key.y), image, record->second) == 0) {
        note_unsettled_file(world, key);
        return true;
    }
    saving_of(world).file_holds.erase(record);
    return false;
}

// Before a chunk generated over an unusable file is written: moves that
// file aside. The error, told and with the chunk unsaved, when it cannot be.
FileError clear_unusable_file(World& world, Vec2i key)
{
    if (!saving_of(world).unreadable.contains(key)) return 0;
    const std::string path = chunk_file_path(world, key.x, key.y);
    std::string moved_to;
    const FileError error = move_file_aside(path, SET_ASIDE_TAG, moved_to);
    if (error == 0) {
        std::fprintf(stderr, "chunk file %s moved aside to %s before it is written\n",
                     printable_name(path).c_str(), printable_name(moved_to).c_str());
    } else if (error != ENOENT) { // ENOENT: it is gone, the place is free
        std::fprintf(stderr,
                     "cannot write %s: the unusable file there cannot be moved aside (%s)\n",
                     printable_name(path).c_str(), std::strerror(error));
        saving_of(world).unsaved.insert(key);
        return error;
    }
    saving_of(world).unreadable.erase(key);
    return 0;
}

// Writes the chunk cached under key to its file: in place over the same
// bytes when its file holds exactly them and it has no change the file
// lacks, otherwise through a temporary file synced as sync says; replaced
// tells which. An unusable file in its place is moved aside first.
FileError write_cached_chunk(World& world, Vec2i key, const Chunk& chunk, WriteSync sync,
                             bool& replaced)
{
    replaced = false;
    // Whatever comes of it, the write may change what is unsaved.
    note_saving_change(world);
    if (const FileError error = clear_unusable_file(world, key)) return error;
    if (!saving_of(world).unsaved.contains(key) && rewrite_chunk_file_in_place(world, key, chunk))
        return 0;
    replaced = true;
    return replace_chunk_file(world, key, chunk, sync);
}

} // namespace

std::string chunk_file_path(const World& world, int64_t x, int64_t y)
{
    return chunks_directory(world) + "/" + chunk_file_name(x, y);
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
    // Looked at before anything is opened: opening a device node named like
    // a chunk may have effects of its own, and a world may come from
    // someone else. A link is looked at itself, never followed.
    const ChunkFileRead read = read_chunk_file(path, read_into);
    bool missing = read.missing;
    std::string problem = read_problem(read);
    const uint64_t file_size = static_cast<uint64_t>(read.seen.st_size);
    // A generated chunk is written without a sync; what a power cut leaves
    // of that write holds nothing to keep, and is not set aside.
    if (read.regular && file_size <= CHUNK_FILE_SIZE &&
        is_cut_short_generation(read_into.first(read.got), key, world.seed)) {
        report_cut_short_generation(path, read_into.first(read.got), key, world.seed);
        missing = true;
        problem.clear();
    }

    if (!missing && problem.empty()) {
        if constexpr (!CHUNK_IS_FILE_IMAGE) decode_chunk(image, chunk);
        // Only a file of exactly these bytes may be written again in place.
        if (file_size == CHUNK_FILE_SIZE)
            saving_of(world).file_holds[key] = {read.seen.st_dev, read.seen.st_ino};
        else
            saving_of(world).file_holds.erase(key);
        // The coordinate is taken from the file, as stored. The cache files
        // the chunk under key and writes it back to this file only, so the
        // file of the chunk it names is never overwritten with these tiles.
        if (chunk.pos != key) {
            std::fprintf(stderr,
                         "chunk file %s holds chunk (%lld, %lld): kept as stored, and saved to "
                         "this file only\n",
                         printable_name(path).c_str(), static_cast<long long>(chunk.pos.x),
                         static_cast<long long>(chunk.pos.y));
        }
        return chunk;
    }

    saving_of(world).file_holds.erase(key);
    chunk = generate_chunk(x, y, world.seed);
    if (!missing) {
        // Its bytes may be all that is left of the player's changes here:
        // keep them under another name before a new file takes the place.
        std::string moved_to;
        const FileError error = move_file_aside(path, SET_ASIDE_TAG, moved_to);
        if (error) {
            std::fprintf(stderr,
                         "chunk file %s is unusable (%s) and cannot be moved aside (%s): the "
                         "chunk is generated in memory only and the file left alone\n",
                         printable_name(path).c_str(), problem.c_str(), std::strerror(error));
            saving_of(world).unreadable.insert(key);
            return chunk;
        }
        std::fprintf(stderr,
                     "chunk file %s is unusable (%s): moved aside to %s, the chunk is "
                     "generated anew\n",
                     printable_name(path).c_str(), problem.c_str(),
                     printable_name(moved_to).c_str());
    }
    // Generation gives the same chunk again at any later start: its file
    // needs no sync (and a failed write no retry to keep it).
    if (replace_chunk_file(world, key, chunk, WriteSync::NONE) != 0)
        saving_of(world).unsaved.insert(key);
    return chunk;
}

FileError save_cached_chunk(World& world, Vec2i key)
{
    const auto it = world.chunks.find(key);
    if (it == world.chunks.end()) return 0;
    // A failed write leaves the chunk as it was: unsaved if it held a change
    // not yet on the disk, safe if its file already held all of it.
    bool replaced = false;
    const FileError error = write_cached_chunk(world, key, it->second, WriteSync::FULL, replaced);
    if (!error) saving_of(world).unsaved.erase(key);
    return error;
}

FileError write_recorded_chunk(World& world, Vec2i key)
{
    const auto it = world.chunks.find(key);
    if (it == world.chunks.end()) return 0;
    bool replaced = false;
    const FileError error = write_cached_chunk(world, key, it->second, WriteSync::NONE, replaced);
    if (!error) saving_of(world).unsaved.erase(key);
    return error;
}

void save_cached_chunks(World& world, std::span<const Vec2i> keys)
{
    if (keys.size() == 1) {
        save_cached_chunk(world, keys[0]);
        return;
    }
    std::vector<Vec2i> renamed;
    for (const Vec2i key : keys) {
        const auto it = world.chunks.find(key);
        if (it == world.chunks.end()) continue;
        bool replaced = false;
        if (write_cached_chunk(world, key, it->second, WriteSync::DATA_ONLY, replaced) == 0 &&
            replaced)
            renamed.push_back(key);
    }
    if (renamed.empty()) return;
    // One sync of the folder makes all the renames in it last.
    const FileError error = sync_directory(chunks_directory(world));
    for (const Vec2i key : renamed) {
        if (!error) {
            saving_of(world).unsaved.erase(key);
            continue;
        }
        // Complete but perhaps not lasting: written and synced once more later.
        report_file_error("cannot write", chunk_file_path(world, key.x, key.y), error);
        saving_of(world).file_holds.erase(key);
        saving_of(world).unsaved.insert(key);
    }
}

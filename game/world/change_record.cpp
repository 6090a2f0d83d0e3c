// The change record in play: made when a world has none, read and put back
// into the chunk files at start, a slot written and synced for every change,
// and a checkpoint before its slots are used again. The bytes of it are in
// change_record_encoding.cpp.
#include "game/world/change_record.hpp"

#include "game/storage/folders.hpp"
#include "game/storage/free_names.hpp"
#include "game/storage/printable_name.hpp"
#include "game/world/world.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

namespace {

// Name given to a record that is not trusted when it is moved out of the way.
constexpr const char BAD_RECORD_TAG[] = "bad";

// The slots of a new record: RECORD_SLOTS, or TARVEL_RECORD_SLOTS when set
// (for measuring checkpoints, and for tests that fill a record quickly).
uint32_t new_record_slots()
{
    const char* text = std::getenv("TARVEL_RECORD_SLOTS");
    if (!text || !*text) return RECORD_SLOTS;
    char* end = nullptr;
    const unsigned long slots = std::strtoul(text, &end, 10);
    if (*end != '\0' || slots == 0 || slots > MAX_RECORD_SLOTS) return RECORD_SLOTS;
    return static_cast<uint32_t>(slots);
}

FileError read_at(int fd, std::span<uint8_t> bytes, uint64_t offset, size_t& got)
{
    got = 0;
    while (got < bytes.size()) {
        const ssize_t n =
            pread(fd, bytes.data() + got, bytes.size() - got, static_cast<off_t>(offset + got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    return 0;
}

FileError write_at(int fd, std::span<const uint8_t> bytes, uint64_t offset)
{
    for (size_t done = 0; done < bytes.size();) {
        const ssize_t n =
            pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        done += static_cast<size_t>(n);
    }
    return 0;
}

uint64_t record_size(uint32_t slots)
{
    return RECORD_HEADER_SIZE + uint64_t{slots} * RECORD_SLOT_SIZE;
}

// What is at a chunk's path, read as the record needs it.
struct ChunkFileState {
    bool missing = false;
    bool regular = false;       // a regular file, read into bytes
    std::vector<uint8_t> bytes; // at most one byte beyond an image
};

ChunkFileState read_chunk_file_state(const std::string& path)
{
    ChunkFileState state;
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        state.missing = errno == ENOENT || errno == ENOTDIR;
        return state;
    }
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        state.bytes.resize(CHUNK_FILE_SIZE + 1);
        size_t got = 0;
        if (read_at(fd, state.bytes, 0, got) == 0) {
            state.bytes.resize(got);
            state.regular = true;
        }
    }
    close(fd);
    return state;
}

// Opens the record for writing, the same file that was read: a regular file
// of the size its header gives.
int open_record_for_writing(const std::string& path, uint32_t slots)
{
    const int fd = open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1 ||
        static_cast<uint64_t>(st.st_size) != record_size(slots)) {
        close(fd);
        errno = ESTALE;
        return -1;
    }
    return fd;
}

// Writes the header of the next epoch over the copy that does not hold the
// current one, and syncs it: from then on no slot of an earlier epoch
// counts.
FileError write_next_epoch(ChangeRecord& record)
{
    uint8_t copy[RECORD_HEADER_COPY_SIZE];
    encode_record_header({record.slot_count, record.epoch + 1}, copy);
    if (const FileError error = write_at(record.fd, copy, record.next_header_copy)) return error;
    if (fdatasync(record.fd) != 0) return errno;
    ++record.epoch;
    record.next_header_copy = record.next_header_copy == 0 ? RECORD_HEADER_COPY_OFFSET : size_t{0};
    record.used = 0;
    record.next_sequence = 1;
    record.covered.clear();
    return 0;
}

// Makes every file of the chunks folder last (and, with it, the whole file
// system's): one sync whatever the number of chunks.
FileError sync_chunk_files(const World& world)
{
    const std::string chunks = world.data_path + "/chunks";
    const int fd = open(chunks.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno;
    FileError error = syncfs(fd) == 0 ? 0 : errno;
    close(fd);
    return error;
}

// After a failed write of a slot, which is told once: the chunk files of
// the record made to last and the record cleared, where that can be done.
void clear_record_quietly(World& world)
{
    ChangeRecord& record = world.record;
    for (const Vec2i key : record.covered)
        if (world.unsaved.contains(key)) save_cached_chunk(world, key);
    for (const Vec2i key : record.covered)
        if (world.unsaved.contains(key)) return;
    if (sync_chunk_files(world) == 0) write_next_epoch(record);
}

// The record stops being used for this run; every change from now on is
// saved fully synced.
void stop_using_record(World& world, const char* what, FileError error)
{
    ChangeRecord& record = world.record;
    std::fprintf(stderr, "%s %s: %s; every change is saved with a full sync from now on\n", what,
                 printable_name(record.path).c_str(),
                 file_error_reason(record.path, error).c_str());
    if (record.fd >= 0) close(record.fd);
    record.fd = -1;
}

// Opens the record just read or made, with header as given, for play.
void start_using_record(World& world, const RecordHeader& header, std::span<const uint8_t> block)
{
    ChangeRecord& record = world.record;
    record.fd = open_record_for_writing(record.path, header.slot_count);
    if (record.fd < 0) {
        stop_using_record(world, "cannot open", errno);
        return;
    }
    record.slot_count = header.slot_count;
    record.epoch = header.epoch;
    record.used = 0;
    record.next_sequence = 1;
    record.next_header_copy = header_copy_to_write(block, header.epoch);
    record.covered.clear();
}

// Makes a new record in place of none, and opens it.
void make_record(World& world)
{
    ChangeRecord& record = world.record;
    const uint32_t slots = new_record_slots();
    if (const FileError error = create_change_record(record.path, slots)) {
        stop_using_record(world, "cannot make the change record", error);
        return;
    }
    std::vector<uint8_t> block(RECORD_HEADER_SIZE, 0);
    encode_record_header({slots, 1}, block);
    start_using_record(world, {slots, 1}, block);
}

// Moves an untrusted record aside, told; true when its place is free.
bool set_record_aside(World& world, const std::string& why)
{
    std::string moved_to;
    const FileError error = move_file_aside(world.record.path, BAD_RECORD_TAG, moved_to);
    if (error) {
        std::fprintf(stderr,
                     "change record %s %s and cannot be moved aside (%s): it is left alone, and "
                     "every change is saved with a full sync\n",
                     printable_name(world.record.path).c_str(), why.c_str(), std::strerror(error));
        return false;
    }
    std::fprintf(stderr, "change record %s %s: moved aside to %s, a new one is made\n",
                 printable_name(world.record.path).c_str(), why.c_str(),
                 printable_name(moved_to).c_str());
    return true;
}

// Puts each chunk's latest image into the files that lack it. False when a
// file could not be written (told); conflict tells whether a chunk file
// holds something the record never saw (told, and left to the loader).
bool replay_record(World& world, const RecordContents& contents, bool& conflict)
{
    bool ok = true;
    conflict = false;
    for (const RecordedChunk& chunk : contents.chunks) {
        const std::string path = chunk_file_path(world, chunk.key.x, chunk.key.y);
        const RecordVerdict verdict = judge_chunk_file_at(path, chunk, world.seed);
        if (verdict == RecordVerdict::HOLDS_LATEST) continue;
        if (verdict == RecordVerdict::CONFLICT) {
            std::fprintf(stderr,
                         "chunk file %s is not what the change record %s wrote there: the file "
                         "is kept as it is\n",
                         printable_name(path).c_str(), printable_name(world.record.path).c_str());
            conflict = true;
            continue;
        }
        const FileError error = write_file_atomically(path, chunk.images.back(), WriteSync::NONE);
        if (error) {
            report_file_error("cannot write", path, error);
            ok = false;
            continue;
        }
        std::fprintf(stderr, "chunk file %s lacked its last change: put back from %s\n",
                     printable_name(path).c_str(), printable_name(world.record.path).c_str());
    }
    // Also when nothing was written: files that hold their changes may hold
    // them only in memory still (a game killed, not a power cut), and the
    // record is cleared next.
    if (ok && contents.valid_slots > 0) {
        if (const FileError error = sync_chunk_files(world)) {
            report_file_error("cannot sync the chunk files of", world.data_path, error);
            ok = false;
        }
    }
    return ok;
}

// Removes what a start killed while it made the record left: regular files
// ".changes.record.tmp-<pid>-<n>" of processes that are gone.
void remove_leftover_record_files(const std::string& world_dir)
{
    DIR* dir = opendir(world_dir.c_str());
    if (!dir) return;
    const std::string prefix = std::string(".") + CHANGE_RECORD_NAME + ".tmp-";
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (!name.starts_with(prefix)) continue;
        const size_t dash = name.find('-', prefix.size());
        const std::string pid = name.substr(prefix.size(), dash - prefix.size());
        if (dash == std::string::npos || pid.empty() || pid.size() > 9 ||
            pid.find_first_not_of("0123456789") != std::string::npos ||
            name.find_first_not_of("0123456789", dash + 1) != std::string::npos)
            continue;
        if (kill(static_cast<pid_t>(std::stol(pid)), 0) == 0 || errno != ESRCH) continue;
        struct stat st;
        if (fstatat(dirfd(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
            unlinkat(dirfd(dir), name.c_str(), 0);
    }
    closedir(dir);
}

} // namespace

RecordVerdict judge_chunk_file_at(const std::string& path, const RecordedChunk& chunk, int32_t seed)
{
    const ChunkFileState file = read_chunk_file_state(path);
    if (!file.missing && !file.regular) return RecordVerdict::CONFLICT;
    // A slot's key is data from the file: generation is asked only for a
    // chunk whose tiles have coordinates, as no other chunk can be played.
    constexpr int64_t LIMIT = INT64_MAX / CHUNK_SIZE - 1;
    const Vec2i key = chunk.key;
    if (key.x < -LIMIT || key.x > LIMIT || key.y < -LIMIT || key.y > LIMIT)
        return judge_chunk_file(chunk, file.missing, file.bytes, {});
    ChunkImage generated;
    encode_chunk(generate_chunk(key.x, key.y, seed), generated);
    return judge_chunk_file(chunk, file.missing, file.bytes, generated);
}

RecordContents read_change_record(const std::string& path)
{
    RecordContents contents;
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR) return contents;
        contents.present = true;
        contents.damage = errno == ELOOP
                              ? "is a symbolic link, never followed"
                              : std::string("cannot be read (") + std::strerror(errno) + ")";
        return contents;
    }
    contents.present = true;
    struct stat st;
    std::vector<uint8_t> block(RECORD_HEADER_SIZE);
    size_t got = 0;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        contents.damage = "is not a regular file";
    } else if (st.st_nlink != 1) {
        // Written in place, a file linked from elsewhere would change there.
        contents.damage = "has other hard links, so it is never written";
    } else if (const FileError error = read_at(fd, block, 0, got)) {
        contents.damage = std::string("cannot be read (") + std::strerror(error) + ")";
    } else if (got < RECORD_HEADER_SIZE || !decode_record_header(block, contents.header)) {
        contents.damage = "has no valid header";
    } else if (static_cast<uint64_t>(st.st_size) != record_size(contents.header.slot_count)) {
        contents.damage = "is " + std::to_string(st.st_size) + " bytes long, not the " +
                          std::to_string(record_size(contents.header.slot_count)) +
                          " of its header";
    }
    if (!contents.damage.empty()) {
        close(fd);
        return contents;
    }
    // The valid slots, each chunk's in sequence order.
    std::map<std::pair<uint64_t, uint32_t>, std::pair<SlotHeader, std::vector<uint8_t>>> valid;
    std::vector<uint8_t> slot(RECORD_SLOT_SIZE);
    for (uint32_t i = 0; i < contents.header.slot_count; ++i) {
        const uint64_t at = RECORD_HEADER_SIZE + uint64_t{i} * RECORD_SLOT_SIZE;
        SlotHeader header;
        if (const FileError error = read_at(fd, slot, at, got)) {
            contents.damage = std::string("cannot be read (") + std::strerror(error) + ")";
            break;
        }
        if (!decode_slot(std::span<const uint8_t>(slot.data(), got), contents.header.epoch, header))
            continue;
        const auto image = slot_image(slot);
        valid[{header.sequence, i}] = {header, std::vector<uint8_t>(image.begin(), image.end())};
    }
    close(fd);
    if (!contents.damage.empty()) return contents;
    std::map<std::pair<int64_t, int64_t>, size_t> index;
    for (auto& [order, entry] : valid) {
        auto& [header, image] = entry;
        const auto [it, added] =
            index.try_emplace({header.key.x, header.key.y}, contents.chunks.size());
        if (added) contents.chunks.push_back(RecordedChunk{header.key, {}, {}, {}});
        RecordedChunk& chunk = contents.chunks[it->second];
        chunk.sequences.push_back(header.sequence);
        chunk.images.push_back(std::move(image));
        if (header.had_image) chunk.base_crcs.push_back(header.base_crc);
        ++contents.valid_slots;
    }
    return contents;
}

FileError create_change_record(const std::string& path, uint32_t slot_count)
{
    std::vector<uint8_t> bytes(record_size(slot_count), 0);
    encode_record_header({slot_count, 1}, bytes);
    return write_file_atomically(path, bytes, WriteSync::FULL);
}

void open_change_record(World& world)
{
    ChangeRecord& record = world.record;
    record = ChangeRecord{};
    record.path = change_record_path(world.data_path);
    // No world folder: save_world stops the start with its own message.
    if (!is_directory(world.data_path)) return;
    remove_leftover_record_files(world.data_path);
    const RecordContents contents = read_change_record(record.path);
    if (!contents.present) {
        make_record(world);
        return;
    }
    if (!contents.damage.empty()) {
        if (set_record_aside(world, contents.damage + ", so none of it is trusted"))
            make_record(world);
        return;
    }
    bool conflict = false;
    if (!replay_record(world, contents, conflict)) {
        std::fprintf(stderr,
                     "the changes of %s are kept in it for the next start; every change is saved "
                     "with a full sync\n",
                     printable_name(record.path).c_str());
        return;
    }
    if (conflict) {
        if (set_record_aside(world, "disagrees with a chunk file")) make_record(world);
        return;
    }
    std::vector<uint8_t> block(RECORD_HEADER_SIZE);
    const int fd = open(record.path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    size_t got = 0;
    if (fd >= 0) {
        read_at(fd, block, 0, got);
        close(fd);
    }
    start_using_record(world, contents.header, block);
    // Cleared only when it held a change: a record that held none needs no
    // sync at start.
    if (record.fd >= 0 && contents.valid_slots > 0)
        if (const FileError error = write_next_epoch(record))
            stop_using_record(world, "cannot clear the change record", error);
}

bool record_change(World& world, Vec2i key)
{
    ChangeRecord& record = world.record;
    if (record.fd < 0) return false;
    const auto it = world.chunks.find(key);
    if (it == world.chunks.end()) return false;
    if (record.used == record.slot_count && !checkpoint_change_record(world)) return false;
    if (record.fd < 0) return false;

    SlotHeader header{record.epoch, record.next_sequence, key, false, 0};
    const ChunkFileState file = read_chunk_file_state(chunk_file_path(world, key.x, key.y));
    if (file.regular && file.bytes.size() == CHUNK_FILE_SIZE) {
        header.had_image = true;
        header.base_crc = image_crc(file.bytes);
    }
    ChunkImage image;
    encode_chunk(it->second, image);
    std::vector<uint8_t> slot(RECORD_SLOT_SIZE);
    encode_slot(header, image, slot);
    FileError error =
        write_at(record.fd, slot, RECORD_HEADER_SIZE + uint64_t{record.used} * RECORD_SLOT_SIZE);
    if (!error && fdatasync(record.fd) != 0) error = errno;
    if (error) {
        // The chunk is saved fully synced instead. The slot may be on the
        // disk all the same, whole or in part: counted, so that the record
        // is cleared first where it still can be, and none of its slots is
        // put back later over a file written without it.
        ++record.used;
        ++record.next_sequence;
        record.covered.insert(key);
        clear_record_quietly(world);
        stop_using_record(world, "cannot write", error);
        return false;
    }
    ++record.used;
    ++record.next_sequence;
    record.covered.insert(key);
    return true;
}

void make_room_in_change_record(World& world)
{
    const ChangeRecord& record = world.record;
    if (record.fd >= 0 && record.used == record.slot_count) checkpoint_change_record(world);
}

void checkpoint_change_record_while_idle(World& world)
{
    const ChangeRecord& record = world.record;
    if (record.fd < 0 || uint64_t{record.used} * 4 < uint64_t{record.slot_count} * 3) return;
    if (changes_kept_in_record(world) > 0) return;
    checkpoint_change_record(world);
}

bool checkpoint_change_record(World& world)
{
    ChangeRecord& record = world.record;
    if (record.fd < 0) return false;
    if (record.used == 0) return true;
    // The files must hold every change of the record before it is cleared:
    // those whose write failed are tried again first.
    for (const Vec2i key : record.covered)
        if (world.unsaved.contains(key)) save_cached_chunk(world, key);
    for (const Vec2i key : record.covered)
        if (world.unsaved.contains(key)) return false;
    if (const FileError error = sync_chunk_files(world)) {
        report_file_error("cannot sync the chunk files of", world.data_path, error);
        return false;
    }
    if (const FileError error = write_next_epoch(record)) {
        stop_using_record(world, "cannot clear the change record", error);
        return false;
    }
    return true;
}

size_t changes_kept_in_record(const World& world)
{
    if (world.record.fd < 0) return 0;
    size_t kept = 0;
    for (const Vec2i key : world.record.covered)
        if (world.unsaved.contains(key)) ++kept;
    return kept;
}

void close_change_record(World& world)
{
    ChangeRecord& record = world.record;
    if (record.fd < 0) return;
    checkpoint_change_record(world);
    if (record.fd >= 0) close(record.fd);
    record.fd = -1;
}

// A player's change saved through the record of changes, the record put
// back into the chunk files at start, and the checkpoints that free its
// slots: the rules of the saving that use the record, in one place. The
// record itself (game/record) knows only its own file; which chunk files
// must last before it is cleared is decided here.
#include "game/world/saving.hpp"

#include "game/storage/folders.hpp"
#include "game/storage/free_names.hpp"
#include "game/storage/printable_name.hpp"
#include "game/storage/regular_file.hpp"
#include "game/storage/world_folder.hpp"
#include "game/storage/world_names.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <utility>

namespace {

// Starts a background batch: each unsettled chunk file, as it is at its
// path now, written back, then the chunks folder synced, for the names and
// sizes. A file that cannot be opened is left out.
void start_settling(World& world, double now)
{
    WorldSaving& saving = saving_of(world);
    const std::string folder = chunks_folder_path(world.data_path);
    const int folder_fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder_fd < 0) return;
    std::vector<int> fds;
    for (auto it = saving.unsettled.begin();
         it != saving.unsettled.end() && fds.size() < SYNC_BATCH_FILES;
         it = saving.unsettled.erase(it)) {
        // Looked at before it is opened, as every file of a world: what
        // stands at the path now may not be the file the game wrote.
        struct stat seen;
        const int fd = open_regular_file(chunk_file_path(world, it->x, it->y), O_RDONLY, seen);
        if (fd >= 0) fds.push_back(fd);
    }
    saving.last_settle_at = now;
    saving.unsettled_since = now; // for what is left over for the next batch
    start_sync_batch(saving.settle, folder_fd, fds);
}

// Waits for the background batch on its way, if any: a sync of the file
// system behind it would otherwise wait in the disk's queue all the same.
void finish_settling(World& world) { finish_sync_batch(saving_of(world).settle); }

// Makes the chunk files the record covers hold their changes (those whose
// write failed are written again) and last. False, the record to be left
// as it is, when a file still lacks its change or the sync failed, whose
// error is then in sync_error.
bool make_covered_files_last(World& world, FileError& sync_error)
{
    sync_error = 0;
    WorldSaving& saving = saving_of(world);
    const ChangeRecord& record = saving.record;
    for (const Vec2i key : record.covered)
        if (saving.unsaved.contains(key)) save_cached_chunk(world, key);
    for (const Vec2i key : record.covered)
        if (saving.unsaved.contains(key)) return false;
    finish_settling(world);
    sync_error = sync_file_system(chunks_folder_path(world.data_path));
    if (sync_error == 0) saving.unsettled.clear();
    return sync_error == 0;
}

// A record out of use that may hold slots of its epoch is voided once the
// files it covers last: no later start may put those slots back, since a
// file written without the record may come back to an image the record
// took for an older one (the start-up tree planted again where a slot
// collected it) and would lose its later change. Voided by its next epoch
// where the record still takes a write, otherwise moved aside, which frees
// its place for a new record at the next start. Until a covered file holds
// its change the record is kept for the next start, and this is tried again
// before each change and at exit.
void void_record(World& world)
{
    ChangeRecord& record = saving_of(world).record;
    if (!record.must_void) return;
    FileError error = 0;
    if (!make_covered_files_last(world, error)) return;
    record.fd = open_record_for_writing(record.path, record.slot_count);
    if (record.fd < 0) {
        error = errno;
        // Gone, or its folder with it: there is nothing left to put back.
        if (error == ENOENT || error == ENOTDIR) error = 0;
    } else {
        error = advance_record_epoch(record);
        close_record_file(record);
    }
    if (error) {
        std::string moved_to;
        const FileError move_error = move_file_aside(record.path, SET_ASIDE_TAG, moved_to);
        if (move_error) {
            if (!record.void_told)
                std::fprintf(stderr,
                             "change record %s can be neither cleared (%s) nor moved aside (%s): "
                             "it is tried again before the next change\n",
                             printable_name(record.path).c_str(),
                             file_error_reason(record.path, error).c_str(),
                             std::strerror(move_error));
            record.void_told = true;
            return;
        }
        std::fprintf(stderr,
                     "change record %s cannot be cleared (%s): moved aside to %s, so that no "
                     "start puts its changes back over later ones\n",
                     printable_name(record.path).c_str(),
                     file_error_reason(record.path, error).c_str(),
                     printable_name(moved_to).c_str());
        if (const FileError sync_error = sync_directory(world.data_path))
            report_file_error("cannot sync directory", world.data_path, sync_error);
    }
    record.must_void = false;
    record.covered.clear();
}

// The record stops being used for this run; every change from now on is
// saved fully synced. A record that may hold slots of its epoch is voided
// (void_record).
void stop_using_record(World& world, const char* what, FileError error)
{
    ChangeRecord& record = saving_of(world).record;
    std::fprintf(stderr, "%s %s: %s; every change is saved with a full sync from now on\n", what,
                 printable_name(record.path).c_str(),
                 file_error_reason(record.path, error).c_str());
    close_record_file(record);
    record.must_void = record.used > 0;
    void_record(world);
}

// Takes the record just read or made into use; told, and out of use, when
// it cannot be opened.
void use_record(World& world, const RecordHeader& header, size_t next_header_copy)
{
    ChangeRecord& record = saving_of(world).record;
    if (const FileError error = start_using_record(record, header, next_header_copy))
        stop_using_record(world, "cannot open", error);
}

// Makes a new record of slots, in place of none or of one that holds no
// change its chunk files lack, and opens it. Nothing is told; on failure
// whatever was there is left as it was, and open as it was.
FileError make_record(World& world, uint32_t slots)
{
    ChangeRecord& record = saving_of(world).record;
    if (const FileError error = create_change_record(record.path, slots)) return error;
    close_record_file(record); // the one it replaced
    // Made with epoch 1 in the first header copy.
    use_record(world, {slots, 1}, RECORD_HEADER_COPY_OFFSET);
    return 0;
}

// make_record where there is no record to use, told when it fails.
void make_record_or_tell(World& world, uint32_t slots)
{
    if (const FileError error = make_record(world, slots))
        stop_using_record(world, "cannot make the change record", error);
}

// Moves an untrusted record aside, told; true when its place is free.
bool set_record_aside(World& world, const std::string& why)
{
    std::string moved_to;
    const FileError error = move_file_aside(saving_of(world).record.path, SET_ASIDE_TAG, moved_to);
    if (error) {
        std::fprintf(stderr,
                     "change record %s %s and cannot be moved aside (%s): it is left alone, and "
                     "every change is saved with a full sync\n",
                     printable_name(saving_of(world).record.path).c_str(), why.c_str(),
                     std::strerror(error));
        return false;
    }
    std::fprintf(stderr, "change record %s %s: moved aside to %s, a new one is made\n",
                 printable_name(saving_of(world).record.path).c_str(), why.c_str(),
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
                         printable_name(path).c_str(),
                         printable_name(saving_of(world).record.path).c_str());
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
                     printable_name(path).c_str(),
                     printable_name(saving_of(world).record.path).c_str());
    }
    // Also when nothing was written: files that hold their changes may hold
    // them only in memory still (a game killed, not a power cut), and the
    // record is cleared next.
    if (ok && contents.valid_slots > 0) {
        if (const FileError error = sync_file_system(chunks_folder_path(world.data_path))) {
            report_file_error("cannot sync the chunk files of", world.data_path, error);
            ok = false;
        }
    }
    return ok;
}

// Starts the change of the chunk under key on its way into the record: its
// image into the next slot, written and synced by the kernel while the
// caller goes on (finish_change_in_flight waits for it). False when the
// record is not in use or the chunk is not one a start may put back: the
// chunk must then be saved with the full protocol.
bool start_recording_change(World& world, Vec2i key)
{
    WorldSaving& saving = saving_of(world);
    ChangeRecord& record = saving.record;
    if (record.fd < 0) return false;
    const auto it = world.chunks.find(key);
    ChunkImage image;
    if (it != world.chunks.end()) encode_chunk(it->second, image);
    // A chunk of a foreign file (another coordinate, values the game does
    // not know) is no image a start would put back: saved fully synced.
    if (it == world.chunks.end() || !chunk_image_problem(image, key).empty()) {
        // The file is then written without the record: a new epoch written
        // for this change must last first, or a power cut could bring the
        // old epoch back over that file.
        if (const FileError error = sync_record_epoch(record))
            stop_using_record(world, "cannot clear the change record", error);
        return false;
    }
    if (record_is_full(record) && !checkpoint_change_record(world, EpochSync::WITH_NEXT_SLOT))
        return false;
    if (record.fd < 0) return false;

    // What the file held before, so that a start can tell it from a file
    // written since without the record.
    std::vector<uint8_t> before(CHUNK_FILE_SIZE + 1);
    const ChunkFileRead file = read_chunk_file(chunk_file_path(world, key.x, key.y), before);
    const bool had_image = file.regular && file.got == CHUNK_FILE_SIZE;
    start_record_slot(record, key, image, had_image,
                      had_image ? image_crc(std::span(before).first(CHUNK_FILE_SIZE)) : 0);
    saving.change_in_flight = true;
    saving.change_key = key;
    return true;
}

} // namespace

RecordVerdict judge_chunk_bytes(const RecordedChunk& chunk, bool missing,
                                std::span<const uint8_t> file, int32_t seed)
{
    // A slot's key is data from the file: generation is asked only for a
    // chunk whose tiles have coordinates, as no other chunk can be played.
    if (!is_playable_chunk_key(chunk.key)) return judge_chunk_file(chunk, missing, file, {});
    ChunkImage generated;
    encode_chunk(generate_chunk(chunk.key.x, chunk.key.y, seed), generated);
    return judge_chunk_file(chunk, missing, file, generated);
}

RecordVerdict judge_chunk_file_at(const std::string& path, const RecordedChunk& chunk, int32_t seed)
{
    std::vector<uint8_t> bytes(CHUNK_FILE_SIZE + 1);
    const ChunkFileRead file = read_chunk_file(path, bytes);
    if (!file.missing && !file.regular) return RecordVerdict::CONFLICT;
    return judge_chunk_bytes(chunk, file.missing, std::span(bytes).first(file.got), seed);
}

bool record_change(World& world, Vec2i key)
{
    finish_change_in_flight(world);
    if (!start_recording_change(world, key)) return false;
    WorldSaving& saving = saving_of(world);
    saving.change_in_flight = false;
    // The record, out of use from now on, is voided before any slot of it
    // can be put back over a file written without it; the chunk is saved
    // fully synced instead.
    if (const FileError error = finish_record_slot(saving.record)) {
        stop_using_record(world, "cannot write", error);
        return false;
    }
    return true;
}

FileError finish_change_in_flight(World& world)
{
    WorldSaving& saving = saving_of(world);
    FileError error = 0;
    if (saving.change_in_flight) {
        saving.change_in_flight = false;
        const Vec2i key = saving.change_key;
        if (const FileError slot_error = finish_record_slot(saving.record)) {
            stop_using_record(world, "cannot write", slot_error);
            error = save_cached_chunk(world, key);
        } else {
            // The record holds the change until the next checkpoint makes
            // the file last: the file gets it now, with no sync.
            error = write_recorded_chunk(world, key);
            saving.change_finished = true;
        }
    }
    // Said only now: what they tell of is on the disk.
    for (const std::string& line : saving.told_once_saved)
        std::fputs(line.c_str(), stdout);
    if (!saving.told_once_saved.empty()) std::fflush(stdout);
    saving.told_once_saved.clear();
    return error;
}

void tell_once_saved(World& world, const std::string& line)
{
    saving_of(world).told_once_saved.push_back(line);
    if (!saving_of(world).change_in_flight) finish_change_in_flight(world);
}

void let_changes_overlap_frames(World& world) { saving_of(world).changes_overlap_frames = true; }

void open_change_record(World& world, uint32_t slots, QueueMode queue)
{
    // A record of any other size would be one no start reads.
    if (slots == 0 || slots > MAX_RECORD_SLOTS) slots = RECORD_SLOTS;
    ChangeRecord& record = saving_of(world).record;
    close_write_queue(record.queue);
    record = ChangeRecord{};
    record.path = change_record_path(world.data_path);
    open_write_queue(record.queue, queue);
    close_sync_batches(saving_of(world).settle);
    // Background batches only where the kernel queues the slots too: told
    // there, once, when it does not.
    if (record.queue.ring) open_sync_batches(saving_of(world).settle);
    // No world folder: save_world stops the start with its own message.
    if (!is_directory(world.data_path)) return;
    remove_leftover_record_files(world.data_path);
    const RecordContents contents = read_change_record(record.path);
    if (!contents.present) {
        make_record_or_tell(world, slots);
        return;
    }
    if (contents.unreadable) {
        // It may hold changes a later start can put back, once it can be
        // read: never set aside nor replaced, and no other record is used.
        std::fprintf(stderr,
                     "change record %s %s: it is left where it is, and every change is saved "
                     "with a full sync\n",
                     printable_name(record.path).c_str(), contents.damage.c_str());
        return;
    }
    if (!contents.damage.empty()) {
        if (set_record_aside(world, contents.damage + ", so none of it is trusted"))
            make_record_or_tell(world, slots);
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
        if (set_record_aside(world, "disagrees with a chunk file"))
            make_record_or_tell(world, slots);
        return;
    }
    // From here on every change the record holds is in its file, and lasts.
    if (contents.header.epoch == UINT64_MAX) {
        // Its next epoch, 0, would never count: the changes of this run
        // would be lost to the next start.
        if (set_record_aside(world, "has an epoch that cannot be advanced"))
            make_record_or_tell(world, slots);
        return;
    }
    use_record(world, contents.header, contents.spare_header_copy);
    if (record.fd < 0) {
        // Not opened, but perhaps holding slots: voided all the same.
        record.used = contents.valid_slots;
        record.must_void = record.used > 0;
        void_record(world);
        return;
    }
    if (contents.header.slot_count < slots) {
        // A record smaller than the game's own (made by someone else) would
        // cost a checkpoint every few changes: replaced now that its
        // changes are in the files. Where it cannot be, it is used as it is.
        if (make_record(world, slots) == 0) return;
    }
    // Cleared only when it held a change: a record that held none needs no
    // sync at start.
    if (contents.valid_slots > 0) {
        record.used = contents.valid_slots;
        if (const FileError error = advance_record_epoch(record))
            stop_using_record(world, "cannot clear the change record", error);
    }
}

void make_room_in_change_record(World& world)
{
    finish_change_in_flight(world);
    ChangeRecord& record = saving_of(world).record;
    void_record(world);
    // The new epoch lasts with the slot of the change that follows.
    if (record.fd >= 0 && record_is_full(record))
        checkpoint_change_record(world, EpochSync::WITH_NEXT_SLOT);
}

void settle_chunk_files(World& world, double now)
{
    WorldSaving& saving = saving_of(world);
    saving.settle_clock = now;
    // Only in the frame the change ended: a later frame is no nearer the
    // player's pause than any other.
    const bool change_finished = std::exchange(saving.change_finished, false);
    if (!sync_batch_done(saving.settle)) return;
    if (!saving.settle.ring || saving.unsettled.empty() || saving.change_in_flight) return;
    // A full record is checkpointed at the next change: settled now, its
    // sync of the file system finds nothing left to write.
    const bool full = saving.record.fd >= 0 && record_is_full(saving.record);
    const bool after_change =
        change_finished && (full || now - saving.last_settle_at >= SETTLE_INTERVAL);
    // More than a batch takes, from a long walk through new terrain: the
    // next batch goes at once, so that the keys held stay few.
    const bool backlog = saving.unsettled.size() > SYNC_BATCH_FILES;
    if (after_change || backlog || now - saving.unsettled_since >= SETTLE_DEADLINE)
        start_settling(world, now);
}

void note_unsettled_file(World& world, Vec2i key)
{
    WorldSaving& saving = saving_of(world);
    // Without background batches the checkpoint's sync is the only one.
    if (!saving.settle.ring) return;
    if (saving.unsettled.empty()) saving.unsettled_since = saving.settle_clock;
    saving.unsettled.insert(key);
}

void checkpoint_change_record_while_idle(World& world)
{
    const ChangeRecord& record = saving_of(world).record;
    if (record.fd < 0 || uint64_t{record.used} * 4 < uint64_t{record.slot_count} * 3) return;
    if (changes_kept_in_record(world) > 0) return;
    checkpoint_change_record(world);
}

bool checkpoint_change_record(World& world, EpochSync sync)
{
    finish_change_in_flight(world);
    ChangeRecord& record = saving_of(world).record;
    if (record.fd < 0) return false;
    if (record.used == 0) return true;
    // The files must hold every change of the record before it is cleared:
    // those whose write failed are tried again first.
    FileError error = 0;
    if (!make_covered_files_last(world, error)) {
        if (error) report_file_error("cannot sync the chunk files of", world.data_path, error);
        return false;
    }
    if ((error = advance_record_epoch(record, sync))) {
        stop_using_record(world, "cannot clear the change record", error);
        return false;
    }
    return true;
}

bool record_keeps_change(const World& world, Vec2i key)
{
    const ChangeRecord& record = saving_of(world).record;
    return (record.fd >= 0 || record.must_void) && record.covered.contains(key);
}

size_t changes_kept_in_record(const World& world)
{
    size_t kept = 0;
    for (const Vec2i key : saving_of(world).record.covered)
        if (saving_of(world).unsaved.contains(key) && record_keeps_change(world, key)) ++kept;
    return kept;
}

void close_change_record(World& world)
{
    finish_change_in_flight(world);
    ChangeRecord& record = saving_of(world).record;
    void_record(world);
    if (record.fd >= 0) checkpoint_change_record(world);
    close_record_file(record);
    // Also for a record out of use: its queues are the kernel's until let go.
    close_write_queue(record.queue);
    close_sync_batches(saving_of(world).settle);
}

bool lock_world(World& world, bool tell_when_held)
{
    return lock_world_folder(world.data_path, saving_of(world).lock_fd, tell_when_held);
}

void unlock_world(World& world) { unlock_world_folder(saving_of(world).lock_fd); }

FileError save_changed_chunk(World& world, Vec2i key)
{
    finish_change_in_flight(world);
    if (!start_recording_change(world, key)) return save_cached_chunk(world, key);
    // In the shell's frames the disk syncs the slot while the frame draws,
    // and the frame waits for it before it ends.
    if (saving_of(world).changes_overlap_frames) return 0;
    return finish_change_in_flight(world);
}

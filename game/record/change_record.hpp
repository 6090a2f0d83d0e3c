// The record of changes in play: made where a world has none, opened for
// writing, a slot written and synced for each change, and cleared by a new
// epoch once every file it covers lasts. Which chunk files must last first,
// and when, is the saving's to decide (game/world/saving.hpp): the record
// knows only its own file.
#pragma once

#include "game/math/math.hpp"
#include "game/record/record_format.hpp"
#include "game/storage/file_error.hpp"
#include "game/storage/queued_write.hpp"

#include <sys/types.h>

#include <cstdint>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

// The record as the game uses it: open for writing while fd >= 0,
// otherwise every change is saved with a full sync.
struct ChangeRecord {
    int fd = -1;
    std::string path;
    uint32_t slot_count = 0;
    uint64_t epoch = 0;
    uint32_t used = 0;          // slots written in this epoch; the next goes at this index
    uint64_t next_sequence = 1; // of the next slot
    size_t next_header_copy = 0;
    // Keys of the chunks with a slot in this epoch: their files must last
    // before the slots may be used again.
    std::unordered_set<Vec2i, Vec2iHash> covered;
    // Out of use (fd -1) while it may still hold slots of this epoch: kept
    // for the next start only while a file it covers lacks its change, and
    // voided (by its next epoch, or moved aside) as soon as none does, so
    // that no start puts its slots back over files written without it.
    bool must_void = false;
    bool void_told = false; // that it could not be voided, told once
    // The kernel's queue for the slots' writes and syncs, and the slot on
    // its way: its bytes stay here until finish_record_slot.
    WriteQueue queue;
    std::vector<uint8_t> slot;
    // The header of this epoch is written but not yet synced
    // (EpochSync::WITH_NEXT_SLOT): the next slot's sync makes it last.
    bool epoch_unsynced = false;
};

// The rights of the record: its owner's only. It holds chunk images, so it
// grants no more than any chunk file of the world.
inline constexpr mode_t RECORD_FILE_MODE = 0600;

// Makes a record of slot_count slots at path, written whole and synced
// through a temporary file, with RECORD_FILE_MODE; for a world without one.
FileError create_change_record(const std::string& path, uint32_t slot_count);
// Opens the record at path for writing, the same file that was read: a
// regular file of the size slots give, with no other name. -1 with errno
// set when it is not (ESTALE for a file of another size or with another
// name, or something other than a regular file in its place).
int open_record_for_writing(const std::string& path, uint32_t slots);
// Takes the record at record.path, read with header or just made, into use
// for this epoch: opened for writing, no slot used, its next epoch to go
// into the header copy at next_header_copy. The error of the open, with
// record.fd -1, when it cannot be.
FileError start_using_record(ChangeRecord& record, const RecordHeader& header,
                             size_t next_header_copy);
// When advance_record_epoch makes the new epoch last.
enum class EpochSync : uint8_t {
    NOW, // synced before it returns
    // Only written: the slot the caller starts next, into the new epoch, is
    // synced with it, one flush of the disk for both. Until that sync is
    // done a power cut leaves either epoch: the old one, whose slots the
    // chunk files must already hold, or the new one, with or without its
    // first slot. The caller must start that slot before anything else is
    // written.
    WITH_NEXT_SLOT,
};
// Writes the header of the next epoch over the copy that does not hold the
// current one, and syncs it as sync says: from then on no slot of an
// earlier epoch counts, and every slot is free. EOVERFLOW, nothing
// written, for a record whose epoch is the last: epoch 0 would never
// count.
FileError advance_record_epoch(ChangeRecord& record, EpochSync sync = EpochSync::NOW);
// Whether every slot of the epoch is used.
bool record_is_full(const ChangeRecord& record);
// Starts writing the change of the chunk under key into the next slot,
// with the chunk's new file image and what its file held before
// (had_image, the crc32 of that image), then syncing the record's data: on
// the kernel's queue where it takes one, so that the caller can go on while
// the disk works. The slot is counted, and key covered, at once, also when
// the write later fails: it may be on the disk in part or whole all the
// same.
void start_record_slot(ChangeRecord& record, Vec2i key, std::span<const uint8_t> image,
                       bool had_image, uint32_t base_crc);
// Waits for the slot started last: 0 once it is written and synced,
// otherwise the reason. 0 when no slot is on its way.
FileError finish_record_slot(ChangeRecord& record);
// Syncs a header written with EpochSync::WITH_NEXT_SLOT when no slot
// follows it after all: 0 once it lasts (or nothing was pending).
FileError sync_record_epoch(ChangeRecord& record);
// start_record_slot, then finish_record_slot.
FileError write_record_slot(ChangeRecord& record, Vec2i key, std::span<const uint8_t> image,
                            bool had_image, uint32_t base_crc);
// Closes the record's file, if open, once a slot on its way is done: out of
// use from then on.
void close_record_file(ChangeRecord& record);
// Removes what a start killed while it made the record left in world_dir:
// regular files ".changes.record.tmp-<pid>-<n>" of processes that are gone.
void remove_leftover_record_files(const std::string& world_dir);

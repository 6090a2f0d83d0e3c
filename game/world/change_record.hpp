// The change record: a file of fixed size in the world's folder,
// "<world>/changes.record", that makes a player's change last with one data
// sync. Each change writes the chunk's whole new image into the record's
// next slot and syncs the record's data; the chunk file is then replaced at
// once without a sync. The record was written whole when it was made, so
// writing a slot changes no metadata and its sync is one flush of the disk.
//
// A slot is used again only after a checkpoint has made every chunk file the
// record covers last (one syncfs), and the record is then cleared by a new
// epoch in its header: when it is full, at exit and at start, never while
// the player only walks. At start the record's slots are put back into the
// chunk files that lack them (a power cut may have taken their unsynced
// replace), and the record is cleared.
//
// Layout, every integer little-endian:
//   the header block, RECORD_HEADER_SIZE bytes: two copies of the header at
//     0 and RECORD_HEADER_COPY_OFFSET, written in turn so that a write cut
//     short spoils one of them only; the valid copy of the highest epoch
//     counts. A copy: "TRVLCREC", version, slot count, slot size, epoch, and
//     the crc32 of those bytes.
//   slot_count slots of RECORD_SLOT_SIZE bytes: "TRVLSLOT", the epoch, the
//     sequence number, the chunk's key (x, y), the crc32 of the image its
//     file held before this change and whether it held a whole one, the
//     crc32 of all that and of the image, then the chunk's file image.
// A slot is valid when its magic, epoch and crc32 hold: a slot cut short by
// a power cut, or one of an earlier epoch, is not.
#pragma once

#include "game/math/math.hpp"
#include "game/storage/atomic_write.hpp"
#include "game/storage/world_names.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

struct World;

inline constexpr size_t RECORD_HEADER_SIZE = 4096;
inline constexpr size_t RECORD_HEADER_COPY_OFFSET = 2048;
inline constexpr size_t RECORD_HEADER_COPY_SIZE = 32;
inline constexpr size_t RECORD_SLOT_HEADER_SIZE = 64;
inline constexpr size_t RECORD_SLOT_SIZE = 24576; // six pages: a slot header and a chunk image
inline constexpr uint32_t RECORD_VERSION = 1;
// Slots of a new record (6.3 MB). The game checkpoints once per this many
// changes: that change's frame costs about three more flushes (the syncfs
// and the record's next epoch), and on the disks measured the syncfs took
// no longer for 256 chunks than for 16 (bench_checkpoint), so the record is
// made large enough for that frame to be rare.
inline constexpr uint32_t RECORD_SLOTS = 256;
// A record of more slots is taken for damaged: bounds the memory a record
// from someone else may make the game use.
inline constexpr uint32_t MAX_RECORD_SLOTS = 1024;

struct RecordHeader {
    uint32_t slot_count = 0;
    uint64_t epoch = 0; // slots of another epoch are not valid
};

// What a slot holds besides the image.
struct SlotHeader {
    uint64_t epoch = 0;
    uint64_t sequence = 0;  // increases with every change of an epoch
    Vec2i key{};            // the chunk's key: its file's name, not its image's pos
    bool had_image = false; // the chunk file held a whole image before the change
    uint32_t base_crc = 0;  // the crc32 of that image
};

// --- encoding, pure: no file is touched ---

uint32_t image_crc(std::span<const uint8_t> bytes);
// One header copy into out (RECORD_HEADER_COPY_SIZE bytes).
void encode_record_header(const RecordHeader& header, std::span<uint8_t> out);
// The header from the header block (RECORD_HEADER_SIZE bytes): the valid
// copy of the higher epoch. False when neither copy is valid, the version is
// unknown, the slot size is not RECORD_SLOT_SIZE or the slot count is 0 or
// above MAX_RECORD_SLOTS.
bool decode_record_header(std::span<const uint8_t> block, RecordHeader& header);
// Where the next header write goes: the copy that does not hold the valid
// header of epoch (the older or the spoilt one).
size_t header_copy_to_write(std::span<const uint8_t> block, uint64_t epoch);
// A slot, RECORD_SLOT_SIZE bytes, from its header and the chunk image.
void encode_slot(const SlotHeader& slot, std::span<const uint8_t> image, std::span<uint8_t> out);
// A slot's header, when the slot (RECORD_SLOT_SIZE bytes) is valid for epoch.
bool decode_slot(std::span<const uint8_t> bytes, uint64_t epoch, SlotHeader& slot);
// The image of a slot (the bytes after its header).
std::span<const uint8_t> slot_image(std::span<const uint8_t> slot);

// --- what the record holds for one chunk, and what its file needs ---

// Every valid slot of one chunk, in sequence order.
struct RecordedChunk {
    Vec2i key{};
    std::vector<uint64_t> sequences;
    std::vector<std::vector<uint8_t>> images; // each a whole chunk image
    std::vector<uint32_t> base_crcs;          // of the slots that had an image before
};

// How a chunk file stands to the record's images of its chunk.
enum class RecordVerdict : uint8_t {
    HOLDS_LATEST, // the file is the latest image: nothing to do
    LACKS,        // a state the record knows, or what a power cut leaves of one: put the latest
    CONFLICT,     // a whole file the record never saw: not the record's to replace
};

// file: the bytes at the chunk's path when it is a regular file, read up to
// one byte beyond an image; missing: no file there; generated: the image
// generation gives the chunk.
RecordVerdict judge_chunk_file(const RecordedChunk& chunk, bool missing,
                               std::span<const uint8_t> file, std::span<const uint8_t> generated);

// judge_chunk_file for the file at path, read without writing and never
// through a link; anything there but a regular file is a CONFLICT, left to
// the loader.
RecordVerdict judge_chunk_file_at(const std::string& path, const RecordedChunk& chunk,
                                  int32_t seed);

// A record read whole.
struct RecordContents {
    bool present = false; // a file at the record's path
    std::string damage;   // why it cannot be trusted, or empty
    RecordHeader header;  // when present and undamaged
    uint32_t valid_slots = 0;
    std::vector<RecordedChunk> chunks; // those with valid slots, by the first slot's order
};

// Reads the record at path without writing anything; never follows a link.
RecordContents read_change_record(const std::string& path);

// --- the record in play ---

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
};

// Makes a record of slot_count slots at path, written whole and synced
// through a temporary file; for a world without one.
FileError create_change_record(const std::string& path, uint32_t slot_count);
// At start, with the world's lock held: puts the record's changes into the
// chunk files that lack them, makes them last, clears the record and opens
// it for play. A world without a record gets one. A damaged record, or one
// at odds with a chunk file, is set aside and told; a record that cannot be
// made or written is told, and the game saves every change fully synced.
void open_change_record(World& world);
// Makes the chunk files of a change of the chunk under key last through the
// record: its image into the next slot, synced. True when the change is on
// the disk; false when the record is not in use or failed (told), and the
// chunk must be saved with the full protocol.
bool record_change(World& world, Vec2i key);
// Before a change is taken in: a full record is checkpointed now, while the
// chunks it covers are unsaved only where their last write failed, so that
// the checkpoint writes those again and not the chunk about to change, whose
// new image goes into the emptied record at once.
void make_room_in_change_record(World& world);
// In a frame where the player neither moved nor changed a tile: a record
// three quarters full is checkpointed there, so that the change that would
// fill it does not wait for the checkpoint. Nothing is tried while a chunk
// the record covers is unsaved: its write fails, and the next step or
// change tries it again anyway.
void checkpoint_change_record_while_idle(World& world);
// Makes every chunk file the record covers last and clears the record.
// False, the record left as it is, when a file lacks its change or the sync
// fails.
bool checkpoint_change_record(World& world);
// Loaded chunks whose file lacks a change that the record in use holds:
// they come back at the next start.
size_t changes_kept_in_record(const World& world);
// At exit: a checkpoint, then the record closed.
void close_change_record(World& world);

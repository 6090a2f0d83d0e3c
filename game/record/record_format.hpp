// The record of changes: a file of fixed size in the world's folder,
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
// replace), and the record is cleared. A record the game stops using, after
// a failed write, is voided as soon as the files it covers last, so that no
// start puts it back over the files written later without it.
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

#include <cstddef>
#include <cstdint>
#include <span>

inline constexpr size_t RECORD_HEADER_SIZE = 4096;
inline constexpr size_t RECORD_HEADER_COPY_OFFSET = 2048;
inline constexpr size_t RECORD_HEADER_COPY_SIZE = 32;
inline constexpr size_t RECORD_SLOT_HEADER_SIZE = 64;
inline constexpr size_t RECORD_SLOT_SIZE = 24576; // six pages: a slot header and a chunk image
inline constexpr uint32_t RECORD_VERSION = 1;
// Slots of a new record (6.3 MB). The game checkpoints once the record is
// three quarters full and the player has used no key for a second; only a
// record that fills all the same is checkpointed in the change that fills
// it. A checkpoint costs more flushes of the disk than a change's one: the
// syncfs takes one where the chunk files were settled in the background
// already (settle_chunk_files), up to four where they were not (measured
// on ext4), and the record's next epoch one more, shared with the change's
// own slot when it comes in a change. On the disks measured the syncfs
// took no longer for 256 chunks than for 16 (bench_checkpoint), so the
// record is made large enough for a checkpoint to be rare.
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

// The size of a record of slots slots.
uint64_t record_size(uint32_t slots);

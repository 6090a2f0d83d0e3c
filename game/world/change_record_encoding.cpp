// The change record's bytes: its header copies and slots to and from
// buffers, and how a chunk file stands to what the record holds of its
// chunk. Pure: no file is touched.
#include "game/world/change_record.hpp"
#include "game/world/chunk_encoding.hpp"

#include <zlib.h>

#include <algorithm>
#include <cstring>

namespace {

// Both encoders put little-endian fields at fixed offsets and add a crc32 over them; the decoders
// fill their output only once every check has passed. The epoch a header yields is the one
// decode_slot compares, so a higher epoch in the header voids the old slots without touching them.
// judge_chunk_file works on images already taken out of slots, and tries exact matches before
// partial ones.
constexpr char HEADER_MAGIC[8] = {'T', 'R', 'V', 'L', 'C', 'R', 'E', 'C'};
constexpr char SLOT_MAGIC[8] = {'T', 'R', 'V', 'L', 'S', 'L', 'O', 'T'};
// Right after the last field: magic 8, version 4, slot count 4, slot size 4 and epoch 8 bytes make
// 28.
constexpr size_t HEADER_CRC_AT = 28;
// Magic, epoch and sequence take 24 bytes, the key 16, base_crc and the flags 8: 48 in all. Bytes
// 52 to 63 stay zero and are under no checksum.
constexpr size_t SLOT_CRC_AT = 48;
static_assert(HEADER_CRC_AT + 4 == RECORD_HEADER_COPY_SIZE);
static_assert(RECORD_HEADER_COPY_OFFSET + RECORD_HEADER_COPY_SIZE <= RECORD_HEADER_SIZE);
static_assert(RECORD_SLOT_HEADER_SIZE + CHUNK_FILE_SIZE <= RECORD_SLOT_SIZE);
static_assert(RECORD_SLOT_SIZE % 4096 == 0 && RECORD_HEADER_SIZE % 4096 == 0,
              "slots start on page boundaries, so that writing one touches no other");

void put_u32(uint8_t* out, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t get_u32(const uint8_t* in)
{
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i)
        value |= static_cast<uint32_t>(in[i]) << (8 * i);
    return value;
}

// Passing an earlier result as crc continues it, so two separate ranges are checked as if they
// were one.
uint32_t crc_of(const uint8_t* bytes, size_t size, uint32_t crc = 0)
{
    // crc32 takes a 32-bit length: a chunk image and a header fit many
    // times over.
    return static_cast<uint32_t>(crc32(crc, bytes, static_cast<uInt>(size)));
}

// One header copy, when valid.
bool decode_header_copy(const uint8_t* in, RecordHeader& header)
{
    if (std::memcmp(in, HEADER_MAGIC, sizeof HEADER_MAGIC) != 0) return false;
    // Tested before the fields are used, so a half-written copy cannot supply a slot count or an
    // epoch.
    if (get_u32(in + HEADER_CRC_AT) != crc_of(in, HEADER_CRC_AT)) return false;
    if (get_u32(in + 8) != RECORD_VERSION || get_u32(in + 16) != RECORD_SLOT_SIZE) return false;
    const uint32_t slots = get_u32(in + 12);
    if (slots == 0 || slots > MAX_RECORD_SLOTS) return false;
    header = {slots, get_u64(in + 20)};
    return true;
}

// Whether bytes are the start of candidate followed by zeros only, as a
// write of candidate cut short by a power cut leaves them (candidate itself
// included).
bool is_cut_short_copy(std::span<const uint8_t> bytes, std::span<const uint8_t> candidate)
{
    // Also keeps the loop below inside candidate.
    if (bytes.size() > candidate.size()) return false;
    size_t same = 0;
    while (same < bytes.size() && bytes[same] == candidate[same])
        ++same;
    // With candidate 5 7 9, the bytes 5 0 0 pass and 5 0 9 do not. Empty bytes pass for every
    // candidate.
    return std::all_of(bytes.begin() + static_cast<long>(same), bytes.end(),
                       [](uint8_t b) { return b == 0; });
}

} // namespace

uint32_t image_crc(std::span<const uint8_t> bytes) { return crc_of(bytes.data(), bytes.size()); }

void encode_record_header(const RecordHeader& header, std::span<uint8_t> out)
{
    uint8_t* o = out.data();
    std::memcpy(o, HEADER_MAGIC, sizeof HEADER_MAGIC);
    put_u32(o + 8, RECORD_VERSION);
    put_u32(o + 12, header.slot_count);
    put_u32(o + 16, RECORD_SLOT_SIZE);
    put_u64(o + 20, header.epoch);
    put_u32(o + HEADER_CRC_AT, crc_of(o, HEADER_CRC_AT));
}

bool decode_record_header(std::span<const uint8_t> block, RecordHeader& header)
{
    if (block.size() < RECORD_HEADER_SIZE) return false;
    RecordHeader first, second;
    const bool first_ok = decode_header_copy(block.data(), first);
    const bool second_ok = decode_header_copy(block.data() + RECORD_HEADER_COPY_OFFSET, second);
    if (!first_ok && !second_ok) return false;
    // On equal epochs the first copy wins, and header_copy_to_write then names the second, so the
    // copy in use is not the one overwritten.
    if (first_ok && second_ok)
        header = first.epoch >= second.epoch ? first : second;
    else
        header = first_ok ? first : second;
    return true;
}

size_t header_copy_to_write(std::span<const uint8_t> block, uint64_t epoch)
{
    RecordHeader first;
    const bool first_holds = block.size() >= RECORD_HEADER_SIZE &&
                             decode_header_copy(block.data(), first) && first.epoch == epoch;
    // With epochs 6 and 7 in the copies and 7 in force, this gives 0: if that write is cut short,
    // the copy of 7 still stands.
    return first_holds ? RECORD_HEADER_COPY_OFFSET : 0;
}

void encode_slot(const SlotHeader& slot, std::span<const uint8_t> image, std::span<uint8_t> out)
{
    uint8_t* o = out.data();
    // Clears the gap after the header fields and the tail after the image, so a reused buffer
    // leaves no old bytes there.
    std::memset(o, 0, RECORD_SLOT_SIZE);
    std::memcpy(o, SLOT_MAGIC, sizeof SLOT_MAGIC);
    put_u64(o + 8, slot.epoch);
    put_u64(o + 16, slot.sequence);
    // A negative coordinate is stored in two's complement, -1 as eight 0xFF bytes, and decode_slot
    // casts it back.
    put_u64(o + 24, static_cast<uint64_t>(slot.key.x));
    put_u64(o + 32, static_cast<uint64_t>(slot.key.y));
    put_u32(o + 40, slot.base_crc);
    put_u32(o + 44, slot.had_image ? 1 : 0);
    std::memcpy(o + RECORD_SLOT_HEADER_SIZE, image.data(), CHUNK_FILE_SIZE);
    const uint32_t crc =
        crc_of(o + RECORD_SLOT_HEADER_SIZE, CHUNK_FILE_SIZE, crc_of(o, SLOT_CRC_AT));
    put_u32(o + SLOT_CRC_AT, crc);
}

bool decode_slot(std::span<const uint8_t> bytes, uint64_t epoch, SlotHeader& slot)
{
    // The zero tail is not needed: 64 + 23568 = 23632 bytes are enough.
    if (bytes.size() < RECORD_SLOT_HEADER_SIZE + CHUNK_FILE_SIZE) return false;
    const uint8_t* in = bytes.data();
    // The cheap tests come first, so a stale slot is refused without a checksum over its image.
    if (std::memcmp(in, SLOT_MAGIC, sizeof SLOT_MAGIC) != 0 || get_u64(in + 8) != epoch)
        return false;
    const uint32_t flags = get_u32(in + 44);
    if (flags > 1) return false;
    const uint32_t crc =
        crc_of(in + RECORD_SLOT_HEADER_SIZE, CHUNK_FILE_SIZE, crc_of(in, SLOT_CRC_AT));
    if (get_u32(in + SLOT_CRC_AT) != crc) return false;
    slot.epoch = epoch;
    slot.sequence = get_u64(in + 16);
    slot.key = {static_cast<int64_t>(get_u64(in + 24)), static_cast<int64_t>(get_u64(in + 32))};
    slot.base_crc = get_u32(in + 40);
    slot.had_image = flags == 1;
    return true;
}

std::span<const uint8_t> slot_image(std::span<const uint8_t> slot)
{
    return slot.subspan(RECORD_SLOT_HEADER_SIZE, CHUNK_FILE_SIZE);
}

RecordVerdict judge_chunk_file(const RecordedChunk& chunk, bool missing,
                               std::span<const uint8_t> file, std::span<const uint8_t> generated)
{
    if (missing) return RecordVerdict::LACKS;
    // The chunk must have at least one image, and the last must be the newest.
    const std::vector<uint8_t>& latest = chunk.images.back();
    if (file.size() == latest.size() && std::equal(file.begin(), file.end(), latest.begin()))
        return RecordVerdict::HOLDS_LATEST;
    // Of the image before a change the record keeps only the checksum, so this state can be
    // recognised only in a whole file.
    if (file.size() == CHUNK_FILE_SIZE) {
        const uint32_t crc = image_crc(file);
        if (std::find(chunk.base_crcs.begin(), chunk.base_crcs.end(), crc) != chunk.base_crcs.end())
            return RecordVerdict::LACKS;
    }
    // An earlier image of the record, or generation's, whole or cut short.
    for (const std::vector<uint8_t>& image : chunk.images)
        if (is_cut_short_copy(file, image)) return RecordVerdict::LACKS;
    if (is_cut_short_copy(file, generated)) return RecordVerdict::LACKS;
    return RecordVerdict::CONFLICT;
}

// The record's bytes: its header copies and slots to and from buffers.
// Pure: no file is touched.
#include "game/record/record_format.hpp"

#include "game/storage/little_endian.hpp"
#include "game/world/chunk_encoding.hpp"

#include <zlib.h>

#include <algorithm>
#include <cstring>

namespace {

// Lays out header copies and slots at fixed byte offsets and reads them back, each sealed by a
// crc32 that decoding checks before it fills its result. Encoder and decoder spell out the same
// offsets separately, so a change to one must be made in the other. A reader takes the epoch from
// decode_record_header and hands it to decode_slot, which turns away slots of any other epoch;
// header_copy_to_write then picks the copy the next epoch may overwrite. The encoders do not check
// buffer sizes: the caller must supply them in full.
constexpr char HEADER_MAGIC[8] = {'T', 'R', 'V', 'L', 'C', 'R', 'E', 'C'};
constexpr char SLOT_MAGIC[8] = {'T', 'R', 'V', 'L', 'S', 'L', 'O', 'T'};
constexpr size_t HEADER_CRC_AT = 28;
constexpr size_t SLOT_CRC_AT = 48;
static_assert(HEADER_CRC_AT + 4 == RECORD_HEADER_COPY_SIZE);
static_assert(RECORD_HEADER_COPY_OFFSET + RECORD_HEADER_COPY_SIZE <= RECORD_HEADER_SIZE);
static_assert(RECORD_SLOT_HEADER_SIZE + CHUNK_FILE_SIZE <= RECORD_SLOT_SIZE);
static_assert(RECORD_SLOT_SIZE % 4096 == 0 && RECORD_HEADER_SIZE % 4096 == 0,
              "slots start on page boundaries, so that writing one touches no other");

// Passing the crc of earlier bytes continues it, so ranges that do not touch can share one
// checksum.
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
    if (get_u32(in + HEADER_CRC_AT) != crc_of(in, HEADER_CRC_AT)) return false;
    if (get_u32(in + 8) != RECORD_VERSION || get_u32(in + 16) != RECORD_SLOT_SIZE) return false;
    const uint32_t slots = get_u32(in + 12);
    if (slots == 0 || slots > MAX_RECORD_SLOTS) return false;
    header = {slots, get_u64(in + 20)};
    return true;
}

} // namespace

uint64_t record_size(uint32_t slots)
{
    // Widened before multiplying, so the product cannot wrap at 32 bits; 256 slots give 4096 + 256
    // * 24576 = 6295552 bytes.
    return RECORD_HEADER_SIZE + uint64_t{slots} * RECORD_SLOT_SIZE;
}

uint32_t image_crc(std::span<const uint8_t> bytes) { return crc_of(bytes.data(), bytes.size()); }

void encode_record_header(const RecordHeader& header, std::span<uint8_t> out)
{
    uint8_t* o = out.data();
    std::memcpy(o, HEADER_MAGIC, sizeof HEADER_MAGIC);
    put_u32(o + 8, RECORD_VERSION);
    put_u32(o + 12, header.slot_count);
    put_u32(o + 16, RECORD_SLOT_SIZE);
    put_u64(o + 20, header.epoch);
    // Last, since it covers the 28 bytes written above.
    put_u32(o + HEADER_CRC_AT, crc_of(o, HEADER_CRC_AT));
}

bool decode_record_header(std::span<const uint8_t> block, RecordHeader& header)
{
    if (block.size() < RECORD_HEADER_SIZE) return false;
    RecordHeader first, second;
    const bool first_ok = decode_header_copy(block.data(), first);
    const bool second_ok = decode_header_copy(block.data() + RECORD_HEADER_COPY_OFFSET, second);
    if (!first_ok && !second_ok) return false;
    // With epochs 7 and 8 both valid, 8 counts; if the copy of 8 was cut short, 7 still does.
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
    // With epoch 5 valid in the first copy the answer is 2048; if that copy is spoilt or holds 4,
    // it is 0.
    return first_holds ? RECORD_HEADER_COPY_OFFSET : 0;
}

void encode_slot(const SlotHeader& slot, std::span<const uint8_t> image, std::span<uint8_t> out)
{
    uint8_t* o = out.data();
    // The buffer may still hold an earlier slot, so the unused bytes around the image are cleared
    // too.
    std::memset(o, 0, RECORD_SLOT_SIZE);
    std::memcpy(o, SLOT_MAGIC, sizeof SLOT_MAGIC);
    put_u64(o + 8, slot.epoch);
    put_u64(o + 16, slot.sequence);
    put_u64(o + 24, static_cast<uint64_t>(slot.key.x));
    put_u64(o + 32, static_cast<uint64_t>(slot.key.y));
    put_u32(o + 40, slot.base_crc);
    put_u32(o + 44, slot.had_image ? 1 : 0);
    std::memcpy(o + RECORD_SLOT_HEADER_SIZE, image.data(), CHUNK_FILE_SIZE);
    // The crc skips its own field: bytes 0 to 47 first, then continued over the image.
    const uint32_t crc =
        crc_of(o + RECORD_SLOT_HEADER_SIZE, CHUNK_FILE_SIZE, crc_of(o, SLOT_CRC_AT));
    put_u32(o + SLOT_CRC_AT, crc);
}

bool decode_slot(std::span<const uint8_t> bytes, uint64_t epoch, SlotHeader& slot)
{
    if (bytes.size() < RECORD_SLOT_HEADER_SIZE + CHUNK_FILE_SIZE) return false;
    const uint8_t* in = bytes.data();
    // Compared before the crc, so a stale or empty slot costs no pass over the image.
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
    // A view into the caller's bytes, valid only as long as they are; a slot that decode_slot
    // accepted is long enough.
    return slot.subspan(RECORD_SLOT_HEADER_SIZE, CHUNK_FILE_SIZE);
}

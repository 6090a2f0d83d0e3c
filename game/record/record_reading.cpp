// A record decoded from its bytes, read whole from its file without writing
// it, and a chunk file judged by what the record holds of its chunk.
#include "game/record/record_reading.hpp"

#include "game/storage/regular_file.hpp"
#include "game/world/chunk_encoding.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>

namespace {

// Whether bytes are the start of candidate followed by zeros only, as a
// write of candidate cut short by a power cut leaves them (candidate itself
// included).
bool is_cut_short_copy(std::span<const uint8_t> bytes, std::span<const uint8_t> candidate)
{
    if (bytes.size() > candidate.size()) return false;
    size_t same = 0;
    while (same < bytes.size() && bytes[same] == candidate[same])
        ++same;
    return std::all_of(bytes.begin() + static_cast<long>(same), bytes.end(),
                       [](uint8_t b) { return b == 0; });
}

} // namespace

RecordVerdict judge_chunk_file(const RecordedChunk& chunk, bool missing,
                               std::span<const uint8_t> file, std::span<const uint8_t> generated)
{
    if (missing) return RecordVerdict::LACKS;
    const std::vector<uint8_t>& latest = chunk.images.back();
    if (file.size() == latest.size() && std::equal(file.begin(), file.end(), latest.begin()))
        return RecordVerdict::HOLDS_LATEST;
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

namespace {

// What is wrong with a record of size bytes whose header block is block,
// or an empty text when its header is valid and gives that size; header
// receives it.
std::string header_problem(std::span<const uint8_t> block, uint64_t size, RecordHeader& header)
{
    if (block.size() < RECORD_HEADER_SIZE || !decode_record_header(block, header))
        return "has no valid header";
    if (size != record_size(header.slot_count))
        return "is " + std::to_string(size) + " bytes long, not the " +
               std::to_string(record_size(header.slot_count)) + " of its header";
    return "";
}

std::string unreadable_reason(FileError error)
{
    return std::string("cannot be read (") + std::strerror(error) + ")";
}

} // namespace

RecordContents decode_change_record(std::span<const uint8_t> bytes)
{
    RecordContents contents;
    contents.present = true;
    contents.damage = header_problem(bytes, bytes.size(), contents.header);
    if (!contents.damage.empty()) return contents;
    contents.spare_header_copy = header_copy_to_write(bytes, contents.header.epoch);
    // The valid slots, in sequence order.
    std::map<std::pair<uint64_t, uint32_t>, SlotHeader> valid;
    for (uint32_t i = 0; i < contents.header.slot_count; ++i) {
        const auto slot =
            bytes.subspan(RECORD_HEADER_SIZE + size_t{i} * RECORD_SLOT_SIZE, RECORD_SLOT_SIZE);
        SlotHeader header;
        if (!decode_slot(slot, contents.header.epoch, header)) continue;
        // Put back at start into a chunk file, perhaps one in a folder
        // outside the world: only what the game itself would have written
        // there, never bytes of someone else's choosing.
        if (const std::string problem = chunk_image_problem(slot_image(slot), header.key);
            !problem.empty()) {
            contents.damage = "has a slot that " + problem;
            return contents;
        }
        valid[{header.sequence, i}] = header;
    }
    // Each chunk's slots, the chunks in the order of their first slot.
    std::map<std::pair<int64_t, int64_t>, size_t> index;
    for (const auto& [order, header] : valid) {
        const auto [it, added] =
            index.try_emplace({header.key.x, header.key.y}, contents.chunks.size());
        if (added) contents.chunks.push_back(RecordedChunk{header.key, {}, {}, {}});
        RecordedChunk& chunk = contents.chunks[it->second];
        const auto image = slot_image(bytes.subspan(
            RECORD_HEADER_SIZE + size_t{order.second} * RECORD_SLOT_SIZE, RECORD_SLOT_SIZE));
        chunk.sequences.push_back(header.sequence);
        chunk.images.emplace_back(image.begin(), image.end());
        if (header.had_image) chunk.base_crcs.push_back(header.base_crc);
        ++contents.valid_slots;
    }
    return contents;
}

RecordContents read_change_record(const std::string& path)
{
    RecordContents contents;
    struct stat st;
    const int fd = open_regular_file(path, O_RDONLY, st);
    if (fd < 0) {
        const int error = errno;
        if (error == ENOENT || error == ENOTDIR) return contents;
        contents.present = true;
        if (error == 0) {
            contents.damage = S_ISLNK(st.st_mode) ? "is a symbolic link, never followed"
                                                  : "is not a regular file";
        } else {
            contents.unreadable = true;
            contents.damage = unreadable_reason(error);
        }
        return contents;
    }
    contents.present = true;
    // The header block first: only a file of the size its header gives is
    // read whole, so a file of any size costs no more memory than a record
    // of the most slots.
    std::vector<uint8_t> bytes(RECORD_HEADER_SIZE);
    size_t got = 0;
    FileError error = 0;
    if (st.st_nlink != 1) {
        // Written in place, a file linked from elsewhere would change there.
        contents.damage = "has other hard links, so it is never written";
    } else if ((error = read_at(fd, bytes, 0, got))) {
        contents.unreadable = true;
        contents.damage = unreadable_reason(error);
    } else {
        contents.damage = header_problem(std::span<const uint8_t>(bytes.data(), got),
                                         static_cast<uint64_t>(st.st_size), contents.header);
        if (contents.damage.empty()) {
            bytes.resize(static_cast<size_t>(st.st_size));
            if ((error = read_at(fd, bytes, 0, got))) {
                contents.unreadable = true;
                contents.damage = unreadable_reason(error);
            }
        }
    }
    close(fd);
    if (!contents.damage.empty()) return contents;
    // A file cut short since its size was taken is judged by what it holds.
    return decode_change_record(std::span<const uint8_t>(bytes.data(), got));
}

// Reading a record whole, never writing it, and judging a chunk file by
// what the record holds of its chunk.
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
            contents.damage = std::string("cannot be read (") + std::strerror(error) + ")";
        }
        return contents;
    }
    contents.present = true;
    std::vector<uint8_t> block(RECORD_HEADER_SIZE);
    size_t got = 0;
    if (st.st_nlink != 1) {
        // Written in place, a file linked from elsewhere would change there.
        contents.damage = "has other hard links, so it is never written";
    } else if (const FileError error = read_at(fd, block, 0, got)) {
        contents.unreadable = true;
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
    contents.spare_header_copy = header_copy_to_write(block, contents.header.epoch);
    // The valid slots, each chunk's in sequence order.
    std::map<std::pair<uint64_t, uint32_t>, std::pair<SlotHeader, std::vector<uint8_t>>> valid;
    std::vector<uint8_t> slot(RECORD_SLOT_SIZE);
    for (uint32_t i = 0; i < contents.header.slot_count; ++i) {
        const uint64_t at = RECORD_HEADER_SIZE + uint64_t{i} * RECORD_SLOT_SIZE;
        SlotHeader header;
        if (const FileError error = read_at(fd, slot, at, got)) {
            contents.unreadable = true;
            contents.damage = std::string("cannot be read (") + std::strerror(error) + ")";
            break;
        }
        if (!decode_slot(std::span<const uint8_t>(slot.data(), got), contents.header.epoch, header))
            continue;
        const auto image = slot_image(slot);
        // Put back at start into a chunk file, perhaps one in a folder
        // outside the world: only what the game itself would have written
        // there, never bytes of someone else's choosing.
        if (const std::string problem = chunk_image_problem(image, header.key); !problem.empty()) {
            contents.damage = "has a slot that " + problem;
            break;
        }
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

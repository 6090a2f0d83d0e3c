// The world's change record inside an archive: a world zipped while the
// game ran, or right after a power cut, holds changes there that its chunk
// files lack. Its bytes are judged with the game's own decoders and rules,
// as the game's start judges the record in a world's folder (the walk of
// read_change_record, over bytes instead of a file), and how each restored
// chunk file stands to it with the game's own judgement; only what the
// start would put back is taken.
#include "tools/world_tool/world_archive.hpp"

#include <map>

ArchiveRecord judge_archive_record(const std::string& name, std::span<const uint8_t> bytes)
{
    ArchiveRecord record;
    record.name = name;
    RecordContents& contents = record.contents;
    contents.present = true;
    if (bytes.size() < RECORD_HEADER_SIZE || !decode_record_header(bytes, contents.header)) {
        contents.damage = "has no valid header";
        return record;
    }
    const uint64_t expected = record_size(contents.header.slot_count);
    if (bytes.size() != expected) {
        contents.damage = "is " + std::to_string(bytes.size()) + " bytes long, not the " +
                          std::to_string(expected) + " of its header";
        return record;
    }
    // The valid slots in sequence order, then each chunk's, in the order of
    // its first slot: as the game reads its record at start.
    std::map<std::pair<uint64_t, uint32_t>, SlotHeader> valid;
    for (uint32_t i = 0; i < contents.header.slot_count; ++i) {
        const auto slot =
            bytes.subspan(RECORD_HEADER_SIZE + size_t{i} * RECORD_SLOT_SIZE, RECORD_SLOT_SIZE);
        SlotHeader header;
        if (!decode_slot(slot, contents.header.epoch, header)) continue;
        // Put into a chunk file of the restored world: only what the game
        // itself would have written there, never bytes of someone else's
        // choosing.
        if (const std::string problem = chunk_image_problem(slot_image(slot), header.key);
            !problem.empty()) {
            contents.damage = "has a slot that " + problem;
            return record;
        }
        valid[{header.sequence, i}] = header;
    }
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
    return record;
}

RecordVerdict judge_restored_chunk(const RecordedChunk& chunk, bool missing,
                                   std::span<const uint8_t> file)
{
    // A slot's key is data from the archive: generation is asked only for
    // a chunk whose tiles have coordinates, as no other chunk can be played.
    if (!is_playable_chunk_key(chunk.key)) return judge_chunk_file(chunk, missing, file, {});
    ChunkImage generated;
    encode_chunk(generate_chunk(chunk.key.x, chunk.key.y, DEFAULT_SEED), generated);
    return judge_chunk_file(chunk, missing, file, generated);
}

std::unordered_map<Vec2i, size_t, Vec2iHash> recorded_keys(const ArchiveRecord& record)
{
    std::unordered_map<Vec2i, size_t, Vec2iHash> keys;
    for (size_t i = 0; i < record.contents.chunks.size(); ++i)
        keys.emplace(record.contents.chunks[i].key, i);
    return keys;
}

bool judge_record_effects(int fd, const ArchiveRecord& record, std::vector<RecordEffect>& effects,
                          std::string& problem)
{
    const auto keys = recorded_keys(record);
    effects.assign(record.contents.chunks.size(), RecordEffect{RecordVerdict::LACKS, true});
    ArchiveScan scan;
    ScanStep step = begin_archive_scan(scan, fd, problem);
    ScannedEntry found;
    while (step == ScanStep::ENTRY &&
           (step = next_scanned_entry(scan, found, problem)) == ScanStep::ENTRY) {
        if (found.verdict.kind != ArchiveEntryKind::CHUNK || found.duplicate) continue;
        const auto it = keys.find(found.verdict.pos);
        if (it == keys.end()) continue;
        effects[it->second] = {
            judge_restored_chunk(record.contents.chunks[it->second], false,
                                 std::span<const uint8_t>(found.image.data(), found.bytes)),
            false};
    }
    end_archive_scan(scan);
    return step == ScanStep::END;
}

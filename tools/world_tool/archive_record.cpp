// The world's change record inside an archive: a world zipped while the
// game ran, or right after a power cut, holds changes there that its chunk
// files lack. Its bytes are decoded by the game's own decoder, as the
// game's start decodes the record in a world's folder, and how each
// restored chunk file stands to it is the game's own judgement; only what
// the start would put back is taken.
#include "tools/world_tool/world_archive.hpp"

#include "game/world/saving.hpp"
#include "tools/world_tool/commands.hpp"

ArchiveRecord judge_archive_record(const std::string& name, std::span<const uint8_t> bytes)
{
    return ArchiveRecord{name, decode_change_record(bytes)};
}

RecordVerdict judge_restored_chunk(const RecordedChunk& chunk, bool missing,
                                   std::span<const uint8_t> file)
{
    return judge_chunk_bytes(chunk, missing, file, DEFAULT_SEED);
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

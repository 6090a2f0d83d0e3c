// The world's change record as check and backup see it: which changes it
// holds that the chunk files lack, judged as the game's next start judges
// them, without writing anything.
#include "tools/world_tool/world_tool.hpp"

RecordView view_change_record(const std::string& world_dir, int32_t seed)
{
    RecordView view;
    view.path = change_record_path(world_dir);
    const RecordContents contents = read_change_record(view.path);
    view.present = contents.present;
    view.damage = contents.damage;
    World names{};
    names.data_path = world_dir;
    for (const RecordedChunk& chunk : contents.chunks) {
        switch (
            judge_chunk_file_at(chunk_file_path(names, chunk.key.x, chunk.key.y), chunk, seed)) {
        case RecordVerdict::HOLDS_LATEST: break;
        case RecordVerdict::LACKS: view.lacking.push_back(chunk); break;
        case RecordVerdict::CONFLICT: view.conflicts.push_back(chunk.key); break;
        }
    }
    return view;
}

// The world's change record as check and backup see it: which changes it
// holds that the chunk files lack, judged as the game's next start judges
// them, without writing anything.
#include "tools/world_tool/change_record_view.hpp"

#include "game/storage/world_names.hpp"
#include "game/world/saving.hpp"
#include "tools/world_tool/chunks_folder.hpp"

#include <cstring>

RecordView view_change_record(const std::string& world_dir, int32_t seed)
{
    RecordView view;
    view.path = change_record_path(world_dir);
    // The game's own read: nothing but a regular file is opened, and a
    // link is never followed.
    const RecordContents contents = read_change_record(view.path);
    view.present = contents.present;
    view.damage = contents.damage;
    World names{};
    names.data_path = world_dir;
    for (const RecordedChunk& chunk : contents.chunks) {
        view.covered.insert(chunk.key);
        // Read while a game may play the world: one version of the file,
        // up to a byte beyond an image, as the start judges it.
        std::vector<uint8_t> bytes(CHUNK_FILE_SIZE + 1);
        const ChunkFileRead read = read_chunk_file(chunk_file_path(names, chunk.key.x, chunk.key.y),
                                                   bytes, ChunkFileReads::UNTIL_STABLE);
        if (read.error != 0 && !read.missing) {
            view.unread.push_back(
                {chunk.key, std::string("it cannot be read (") + std::strerror(read.error) + ")"});
            continue;
        }
        if (read.error == 0 && !read.regular) {
            view.unread.push_back({chunk.key, "it is " + unread_file_reason(read)});
            continue;
        }
        switch (judge_chunk_bytes(chunk, read.missing, std::span(bytes).first(read.got), seed)) {
        case RecordVerdict::HOLDS_LATEST: break;
        case RecordVerdict::LACKS: view.lacking.push_back(chunk); break;
        case RecordVerdict::CONFLICT: view.conflicts.push_back(chunk.key); break;
        }
    }
    return view;
}

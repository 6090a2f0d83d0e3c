// The world's change record as check and backup see it: which changes it
// holds that the chunk files lack, judged as the game's next start judges
// them, without writing anything.
#include "game/world/saving.hpp"
#include "tools/world_tool/world_tool.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

RecordView view_change_record(const std::string& world_dir, int32_t seed)
{
    RecordView view;
    view.path = change_record_path(world_dir);
    // Looked at before anything opens it: opening a device may act on it,
    // and opening a pipe may wait. A link is never followed by the read.
    struct stat st;
    if (lstat(view.path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
        view.present = true;
        view.damage = "is not a regular file";
        return view;
    }
    const RecordContents contents = read_change_record(view.path);
    view.present = contents.present;
    view.damage = contents.damage;
    World names{};
    names.data_path = world_dir;
    for (const RecordedChunk& chunk : contents.chunks) {
        view.covered.insert(chunk.key);
        const std::string path = chunk_file_path(names, chunk.key.x, chunk.key.y);
        // The tool's own read looks at the file first and opens only a
        // regular one; anything else is told as what it is.
        ChunkImage unused;
        const ChunkFileRead read = read_chunk_file(path, unused);
        if (read.error != 0 && read.error != ENOENT && read.error != ENOTDIR) {
            view.unread.push_back(
                {chunk.key, std::string("it cannot be read (") + std::strerror(read.error) + ")"});
            continue;
        }
        if (read.error == 0 && !read.regular) {
            view.unread.push_back({chunk.key, "it is " + unread_file_reason(read)});
            continue;
        }
        switch (judge_chunk_file_at(path, chunk, seed)) {
        case RecordVerdict::HOLDS_LATEST: break;
        case RecordVerdict::LACKS: view.lacking.push_back(chunk); break;
        case RecordVerdict::CONFLICT: view.conflicts.push_back(chunk.key); break;
        }
    }
    return view;
}

// The chunks folder of a world as the tool sees it: which files are chunk
// files and which are leftovers of the game's saving, by the game's own
// names.
#include "tools/world_tool/chunks_folder.hpp"

#include "game/storage/printable_name.hpp"
#include "game/storage/world_names.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

bool world_folder_usable(const char* action, const std::string& world_dir)
{
    struct stat st;
    const char* reason = stat(world_dir.c_str(), &st) != 0 ? std::strerror(errno)
                         : !S_ISDIR(st.st_mode)            ? "not a folder"
                                                           : nullptr;
    if (!reason) return true;
    std::fprintf(stderr, "tarvel-world: cannot %s %s: %s\n", action,
                 printable_name(world_dir).c_str(), reason);
    return false;
}

EntryKind classify_entry_name(const std::string& name, Vec2i& pos)
{
    // The game reads only the name it forms itself, so "+1_2.chunk" or
    // "01_2.chunk" are not chunk files even though they parse.
    int64_t x = 0;
    int64_t y = 0;
    if (parse_chunk_file_name(name, x, y)) {
        pos = Vec2i{x, y};
        return EntryKind::CHUNK;
    }
    // Only names the game's saving makes are its leftovers; any other name
    // is no file of the game, whatever it looks like.
    if (chunk_temp_file_writer(name) >= 0) return EntryKind::TEMPORARY;
    if (is_set_aside_chunk_file_name(name)) return EntryKind::SET_ASIDE;
    return EntryKind::UNKNOWN;
}

FileError list_chunks_folder(const std::string& folder, std::vector<FolderEntry>& entries)
{
    DIR* dir = opendir(folder.c_str());
    if (!dir) return errno;
    errno = 0;
    while (const dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        FolderEntry found{name, EntryKind::UNKNOWN, {0, 0}};
        found.kind = classify_entry_name(name, found.pos);
        entries.push_back(found);
        errno = 0;
    }
    FileError error = errno;
    closedir(dir);
    std::sort(entries.begin(), entries.end(),
              [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
    return error;
}

std::string unread_file_reason(const ChunkFileRead& read)
{
    if (S_ISLNK(read.seen.st_mode))
        return "a symbolic link to '" +
               (read.link_target.empty() ? "?" : printable_name(read.link_target)) +
               "', which Tarvel never reads or writes through";
    return "not a regular file";
}

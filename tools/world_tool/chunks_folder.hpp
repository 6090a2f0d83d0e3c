// The chunks folder of a world as the tool sees it: which names are chunk
// files and which are leftovers of the game's saving, judged by the game's
// own names (game/storage/world_names.hpp), and how a chunk file that is
// not read is named in a report. The files themselves are read with the
// game's reader (read_chunk_file, game/world/saving.hpp).
#pragma once

#include "game/math/math.hpp"
#include "game/storage/file_error.hpp"
#include "game/world/saving.hpp"

#include <cstdint>
#include <string>
#include <vector>

enum class EntryKind : uint8_t {
    CHUNK,     // named "<x>_<y>.chunk" exactly as the game names chunk files
    TEMPORARY, // left by a replace of a chunk file that did not finish
    SET_ASIDE, // moved out of the way by the game because it could not be read
    UNKNOWN,   // anything else
};

struct FolderEntry {
    std::string name; // file name inside the chunks folder
    EntryKind kind;
    Vec2i pos; // the chunk coordinate the name gives; CHUNK only
};

// Whether world_dir is a folder; if not, says so on standard error:
// "tarvel-world: cannot <action> <world_dir>: <reason>".
bool world_folder_usable(const char* action, const std::string& world_dir);
// What a file in the chunks folder is, judged by its name alone.
EntryKind classify_entry_name(const std::string& name, Vec2i& pos);
// Every entry of the folder but "." and "..", sorted by name. 0 on success,
// otherwise the errno value of the failure.
FileError list_chunks_folder(const std::string& folder, std::vector<FolderEntry>& entries);
// The text that names a file that is not read (error 0, not regular): "a
// symbolic link to 'x', ...", "not a regular file".
std::string unread_file_reason(const ChunkFileRead& read);

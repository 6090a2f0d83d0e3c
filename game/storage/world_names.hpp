// The names in a world folder, written once for the game and its tools:
//   <world>/chunks/<x>_<y>.chunk        a chunk's file
//   <world>/chunks/.<name>.tmp-<pid>-<n> a replace in progress (atomic_write)
//   <world>/chunks/<x>_<y>.chunk.bad-<n> a file the game could not use, kept
//   <world>/changes.record              the record of changes
//   <world>/changes.record.bad-<n>      a record the game did not trust, kept
// and beside the world, what a restore of it leaves when cut off:
//   .<world>.restore-<x>                the folder it unpacks into
//   <world>.replaced-<x>                the world it moved aside
#pragma once

#include <cstdint>
#include <string>

inline constexpr const char CHUNKS_FOLDER_NAME[] = "chunks";
inline constexpr const char CHANGE_RECORD_NAME[] = "changes.record";
// The tag of a file moved out of the way because it could not be used:
// "<name>.bad-<n>", which no reader takes for a chunk file or a record.
inline constexpr const char SET_ASIDE_TAG[] = "bad";
// Marks the temporary files of write_file_atomically: ".<name>.tmp-<pid>-<n>".
// The leading dot and the suffix keep them from ever being taken for the
// file they replace.
inline constexpr const char TEMP_MARK[] = ".tmp-";

// "<world_dir>/chunks"
std::string chunks_folder_path(const std::string& world_dir);
// "<world_dir>/changes.record"
std::string change_record_path(const std::string& world_dir);
// "<x>_<y>.chunk", the coordinates as std::to_string writes them.
std::string chunk_file_name(int64_t x, int64_t y);
// Whether name is exactly what chunk_file_name makes of some coordinate:
// "+1_2.chunk" and "01_2.chunk" parse, but the game never reads them.
bool is_chunk_file_name(const std::string& name);
// The coordinate of a chunk file name; false when it is none.
bool parse_chunk_file_name(const std::string& name, int64_t& x, int64_t& y);
// Whether name is what move_file_aside makes of a chunk file:
// "<x>_<y>.chunk.bad-<n>", the chunk file's name as chunk_file_name makes
// it and a free name's ending of digits and dashes.
bool is_set_aside_chunk_file_name(const std::string& name);
// The process that writes the temporary file of that name, when it is
// exactly a name write_file_atomically gives a replace of a file called
// target; otherwise -1.
long temp_file_writer(const std::string& name, const std::string& target);
// temp_file_writer for a replace of any chunk file.
long chunk_temp_file_writer(const std::string& name);
// The beginnings of the names a restore of world_dir leaves beside it:
// ".<world>.restore-" and "<world>.replaced-", the world's own folder name
// in place of <world>.
std::string restore_folder_prefix(const std::string& world_dir);
std::string replaced_world_prefix(const std::string& world_dir);
// What follows the world's folder name in them.
inline constexpr const char RESTORE_FOLDER_MARK[] = ".restore-";
inline constexpr const char REPLACED_WORLD_MARK[] = ".replaced-";

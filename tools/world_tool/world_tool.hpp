// tarvel-world, the players' tool for a saved world: `check` reports what is
// wrong with a world's chunk files (in its folder or in a backup), `map`
// draws the saved chunks into one PNG, `backup` writes them into one zip
// archive and `restore` brings a world back from one, or from a world's
// folder zipped or tarred. It reads chunk files with the game's own decoder;
// only `restore` writes a world, and only whole.
#pragma once

#include "game/record/record_reading.hpp"
#include "game/storage/paths.hpp"
#include "game/storage/world_names.hpp"
#include "game/world/world.hpp"

#include <sys/stat.h>

#include <cstdint>
#include <ctime>
#include <string>
#include <unordered_set>
#include <vector>

// Exit statuses of every command.
inline constexpr int EXIT_SOUND = 0;    // check: no problem; the others: done
inline constexpr int EXIT_PROBLEMS = 1; // check: problems found; the others: not (all) done;
                                        // all: no world named and none found
inline constexpr int EXIT_USAGE = 2;    // bad command line

inline constexpr const char* DEFAULT_WORLD_DIR = "data/worlds/test_world";
// The game's built-in terrain seed; the seed is not stored in a world.
inline constexpr int32_t DEFAULT_SEED = 5761;

struct CheckOptions {
    std::string world_dir; // a world's folder, or an archive of one
};

struct MapOptions {
    std::string world_dir;
    std::string output_path; // the PNG to write; "-" for standard output
    int scale;               // pixels per tile side, 1..MAX_MAP_SCALE; 0: the largest up to
                             // DEFAULT_MAP_SCALE that keeps the picture within its limits
    int32_t seed;            // tiles that differ from this seed's terrain are marked
    bool borders;            // draw the edges of every chunk
    bool all;                // every saved chunk, not only the largest group
    // Draw only the chunks from area_min to area_max (chunk coordinates,
    // both inclusive), and the picture spans exactly that area.
    bool has_area;
    Vec2i area_min;
    Vec2i area_max;
};

inline constexpr int MAX_MAP_SCALE = 16;
inline constexpr int DEFAULT_MAP_SCALE = 4;

struct BackupOptions {
    std::string world_dir;
    // The archive to write; "-" for standard output; empty for the default,
    // "<world>-<date>-<time>.zip" beside the world's folder.
    std::string output_path;
};

struct RestoreOptions {
    std::string archive_path;
    std::string world_dir;
    bool replace; // a world that holds chunks may be moved aside for the archive's
};

// Each prints its report and returns the exit status.
int run_check(const CheckOptions& options);
int run_map(const MapOptions& options);
int run_backup(const BackupOptions& options);
int run_restore(const RestoreOptions& options);

// --- the chunks folder, shared by both commands (world_files.cpp) ---

enum class EntryKind : uint8_t {
    CHUNK,     // named "<x>_<y>.chunk" exactly as the game names chunk files
    TEMPORARY, // left by an atomic save that did not finish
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

struct ChunkFileRead {
    FileError error;   // 0, or the errno value of the failed open, stat or read
    bool link;         // a symbolic link, which is never followed; link_target says where
    bool regular;      // false for links, folders, pipes and devices, which are not opened
    uint64_t size;     // bytes, as the file system gives it
    uint64_t links;    // names the file has; more than one: it is also elsewhere
    size_t bytes_read; // bytes placed in the image, at most CHUNK_FILE_SIZE
    timespec mtime;    // when the version read was written
    std::string link_target;
};

// Reads the first CHUNK_FILE_SIZE bytes of a file, read-only, never through
// a symbolic link. A file that changes while it is read (the game replaces
// chunk files whole, by renaming) is read again, so the image is one version
// of the file, whole.
ChunkFileRead read_chunk_file(const std::string& path, ChunkImage& image);
// The text that names a file that is not read: "a symbolic link to 'x'",
// "not a regular file".
std::string unread_file_reason(const ChunkFileRead& read);

// --- the world's change record (change_record_view.cpp) ---

// A chunk file that the record's changes of its chunk cannot be compared
// with, as it was not read.
struct UnreadChunkFile {
    Vec2i key;
    std::string reason; // "it is not a regular file", "it cannot be read (...)"
};

// What the change record of a world holds that its chunk files lack, as the
// game's next start judges it; read only. Only regular files are opened,
// the record and the chunk files alike.
struct RecordView {
    std::string path;                   // "<world_dir>/changes.record"
    bool present = false;               // a file there
    std::string damage;                 // why the game will set it aside, or empty
    std::vector<RecordedChunk> lacking; // their files lack images.back(), which the start puts back
    std::vector<Vec2i> conflicts;       // keys whose files the record never wrote
    std::vector<UnreadChunkFile> unread;
    std::unordered_set<Vec2i, Vec2iHash> covered; // keys of every chunk with a valid slot
};

RecordView view_change_record(const std::string& world_dir, int32_t seed);

// --- the progress bar of the long commands (progress.cpp) ---

// Drawn on standard error only when that is a terminal.
struct Progress {
    const char* label; // the command, shown before the bar
    const char* unit;  // what is counted, e.g. "chunks"
    bool enabled;
    int shown_percent; // -1 before the first drawing
    bool line_open;    // the bar is the last thing on the line
};

Progress start_progress(const char* label, const char* unit);
void show_progress(Progress& progress, uint64_t done, uint64_t total);
// Ends the bar's line so that a message starts on a line of its own.
void break_progress_line(Progress& progress);

// --- opening what a path names (world_files.cpp) ---

// A file opened for reading only once it was seen to be a regular file.
struct RegularFile {
    int fd;          // open read-only, or -1
    FileError error; // 0, or the errno value of the failed look or open
    bool regular;    // false (fd -1, error 0) for a folder, pipe, device or socket
    bool link;       // the path is a symbolic link, not followed (follow_link false)
    struct stat st;  // the file as it was opened
};

// Opens path only if it names a regular file. Its type is looked at first,
// and only a regular file is opened: opening a pipe waits for a writer and
// opening some devices acts on them. The open never waits and never takes a
// terminal, and the file opened must be the one looked at, so nothing swapped
// in between is read. A symbolic link is followed only with follow_link,
// for a path the user gave.
RegularFile open_regular_file(const std::string& path, bool follow_link);

// --- paths (world_files.cpp) ---

// Syncs a folder, so that names made or renamed in it survive a power cut.
FileError sync_folder(const std::string& folder);
// The local date and time as "2026-12-22-053012", for names of files.
std::string time_stamp();

// --- where map and backup write (output_file.cpp) ---

// Whether path ("-": standard output) can take the file a command writes,
// checked before any work; standard output that is a terminal, or a
// folder, is refused on standard error. what names the file ("an
// archive"), example the name suggested inside a folder ("world.zip").
bool output_usable(const std::string& path, const char* what, const std::string& example);
// Makes the hidden file ".<name>.tmp-XXXXXX" beside path, open for writing,
// with the rights a new file usually gets; temp_path receives its name.
// -1, with errno set, when it cannot be made.
int create_temp_file_beside(const std::string& path, std::string& temp_path);

// --- the world taken when none is named (default_world.cpp) ---

// The installed game's folder, where its launcher runs it:
// "$XDG_DATA_HOME/tarvel" or "$HOME/.local/share/tarvel"; "" when neither is
// an absolute path.
std::string installed_game_folder();
// Sets world_dir to DEFAULT_WORLD_DIR when that exists here, else to the
// installed game's world when that exists, saying so on standard error. A
// restore, which may make a new world, also takes the installed game's
// place when the game's folder exists and this folder holds no data/.
// When there is no world to take, says so, naming both places, and returns
// false. action names the command's work: "check", "map", "back up".
bool choose_default_world(const char* action, bool restoring, std::string& world_dir);

// --- writing a PNG row by row (png_writer.cpp) ---

struct png_struct_def;
struct png_info_def;

// An RGBA picture being written. It goes to a hidden file beside the target
// first and takes the target's name only once it is whole, so a failed run
// leaves an earlier picture of that name as it was.
struct PngWriter {
    std::string path;      // the picture's name once whole
    std::string temp_path; // where it is written until then
    FILE* file;
    png_struct_def* png;
    png_info_def* info;
    std::string error; // why the last step failed
};

bool begin_png(PngWriter& writer, const std::string& path, uint32_t width, uint32_t height);
// One row of width * 4 bytes: r, g, b, a per pixel.
bool write_png_row(PngWriter& writer, const uint8_t* rgba);
bool end_png(PngWriter& writer);
// Drops a picture that will not be finished, and its file.
void abandon_png(PngWriter& writer);

// `tarvel-world restore`: a world brought back from its archive, a zip or a
// tarball. The archive may come from anyone, so every entry is judged before
// anything is written, and the tool writes the files itself, by names it
// formed, into a private folder of its own: no name or link in the archive
// can lead a write anywhere else. That folder takes the world's place in one
// step, so the old world stays as it was until the new one is whole and
// synced, and some world is always in place; the world it replaces is moved
// aside, never deleted. The archive is read twice, through the same scan as
// `check`: once to judge it whole, and once to write it. A change record in
// it is judged in the first pass and put into the chunk files in the
// second, as the game's start would put it there; it is never written as a
// file.
#include "tools/world_tool/world_archive.hpp"

#include "game/storage/folders.hpp"
#include "game/storage/free_names.hpp"
#include "game/storage/paths.hpp"
#include "game/storage/printable_name.hpp"
#include "game/storage/regular_file.hpp"
#include "game/storage/world_names.hpp"
#include "game/world/saving.hpp"
#include "tools/world_tool/chunks_folder.hpp"
#include "tools/world_tool/commands.hpp"
#include "tools/world_tool/output_file.hpp"
#include "tools/world_tool/progress.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

struct Restore {
    const RestoreOptions& options;
    int archive_fd = -1;
    World world{}; // data_path is the world's folder; holds its lock once taken
    bool world_exists = false;
    bool world_empty = true;        // nothing in it but an empty chunks folder
    std::string temp_dir;           // the private folder being filled, while it exists
    uint64_t chunks = 0;            // chunks judged (and written, in the second pass) so far
    uint64_t checked = 0;           // chunks the first pass found, for the progress bar
    ArchiveRecord record;           // the archive's change record, judged in the first pass
    std::vector<Vec2i> record_only; // its chunks of which the archive holds no file
    uint64_t from_record = 0;       // chunk files written as the record left them
    std::vector<std::string> notes; // about the record, told once the world is restored
    // Why the folder that names the world could not be synced once the
    // restored world was put in place, or 0.
    FileError swap_sync_error = 0;
};

void tell(const char* format, const std::string& a, const std::string& b = "")
{
    std::fputs("tarvel-world: ", stderr);
    std::fprintf(stderr, format, a.c_str(), b.c_str());
    std::fputc('\n', stderr);
}

// The names in a folder; empty when it cannot be read.
std::vector<std::string> names_in(const std::string& folder)
{
    std::vector<FolderEntry> entries;
    list_chunks_folder(folder, entries);
    std::vector<std::string> names;
    for (const FolderEntry& entry : entries)
        names.push_back(entry.name);
    return names;
}

// Why an entry whose name is no chunk's is refused.
std::string not_a_chunk_reason(EntryKind kind)
{
    switch (kind) {
    case EntryKind::TEMPORARY: return "a leftover temporary file of a save, not a chunk file";
    case EntryKind::SET_ASIDE: return "a file the game set aside, not a chunk file";
    default: return "not a chunk file, which is named chunks/<x>_<y>.chunk";
    }
}

// Writes one chunk's bytes into the private chunks folder, with the time
// the archive gives it when mtime is set. The name is formed here from the
// coordinate, never taken from the archive; O_EXCL | O_NOFOLLOW in a folder
// only we can write.
bool write_chunk(Restore& restore, int chunks_fd, Vec2i pos, std::span<const uint8_t> image,
                 const timespec* mtime, Progress& progress)
{
    const std::string file = chunk_file_name(pos.x, pos.y);
    const int fd =
        openat(chunks_fd, file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    FileError error = fd < 0 ? errno : write_all(fd, image);
    if (error == 0) {
        if (mtime) {
            const timespec times[2] = {{0, UTIME_OMIT}, *mtime};
            futimens(fd, times);
        }
        // Starts the write-out now, so that the one sync at the end finds
        // most of the data on its way already.
        sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
    }
    if (fd >= 0 && close(fd) != 0 && error == 0) error = errno;
    if (error == 0) return true;
    break_progress_line(progress);
    tell("cannot write %s: %s", printable_name(chunks_folder_path(restore.temp_dir) + "/" + file),
         std::strerror(error));
    return false;
}

// Writes a chunk entry of the archive, or the record's image of it where
// the record holds a change its file lacks.
bool write_archive_chunk(Restore& restore, int chunks_fd, const ScannedEntry& found,
                         const std::unordered_map<Vec2i, size_t, Vec2iHash>& recorded,
                         Progress& progress)
{
    const Vec2i pos = found.verdict.pos;
    const auto it = recorded.find(pos);
    const RecordVerdict verdict =
        it == recorded.end()
            ? RecordVerdict::HOLDS_LATEST
            : judge_restored_chunk(restore.record.contents.chunks[it->second], false, found.image);
    if (verdict == RecordVerdict::LACKS) {
        ++restore.from_record;
        return write_chunk(restore, chunks_fd, pos,
                           restore.record.contents.chunks[it->second].images.back(), nullptr,
                           progress);
    }
    if (verdict == RecordVerdict::CONFLICT)
        restore.notes.push_back(printable_name(restore.options.archive_path) + ":" +
                                restore.record.name + ": disagrees with " + found.name +
                                ", which is restored as the archive holds it");
    const timespec mtime{archive_entry_mtime(found.entry), archive_entry_mtime_nsec(found.entry)};
    return write_chunk(restore, chunks_fd, pos, found.image, &mtime, progress);
}

// Why an entry the scan judged is refused, or "" when restore takes it.
std::string refusal_of(const ScannedEntry& found)
{
    const ArchiveEntryVerdict& verdict = found.verdict;
    if (!verdict.earlier.empty())
        return "entry '" + verdict.earlier.front().name + "' is " + verdict.earlier.front().reason;
    const std::string entry = "entry '" + found.name + "' ";
    if (verdict.kind == ArchiveEntryKind::REFUSED) return entry + "is " + verdict.reason;
    if (found.duplicate) return entry + "appears more than once";
    if (verdict.kind == ArchiveEntryKind::NOT_A_CHUNK)
        return entry + "is " + not_a_chunk_reason(verdict.folder_kind);
    if (verdict.kind == ArchiveEntryKind::CHUNK && !found.whole)
        return entry + "is " +
               (found.longer ? "more than " + std::to_string(CHUNK_FILE_SIZE)
                             : std::to_string(found.bytes)) +
               " bytes, not one whole chunk file of " + std::to_string(CHUNK_FILE_SIZE);
    return "";
}

// What the first pass found of the archive's change record, told once the
// world is restored; and its chunks that the archive holds no file of.
void take_record(Restore& restore, const ArchiveScan& scan)
{
    const ArchiveRecord& record = restore.record;
    if (record.name.empty()) return;
    const std::string path = printable_name(restore.options.archive_path) + ":" + record.name;
    if (!record.contents.damage.empty()) {
        restore.notes.push_back(path + ": left out: a damaged change record: it " +
                                record.contents.damage + "; the chunk files are restored alone");
        return;
    }
    for (const RecordedChunk& chunk : record.contents.chunks)
        if (!scan.seen.contains(chunk.key)) restore.record_only.push_back(chunk.key);
}

// One pass over the archive: every entry judged, every chunk's data read and
// measured, through the same scan as `check`. With write_into >= 0 (the
// private chunks folder) the chunks are also written there, with the
// changes of the record judged in the first pass. False, told, at the
// first entry refused.
bool pass_over_archive(Restore& restore, int write_into)
{
    const std::string path = printable_name(restore.options.archive_path);
    ArchiveScan scan;
    std::string problem;
    ScanStep step = begin_archive_scan(scan, restore.archive_fd, problem);
    ScannedEntry found;
    Progress progress = start_progress("restore", "chunks");
    const auto recorded = recorded_keys(restore.record);
    bool ok = true;
    while (ok && step == ScanStep::ENTRY &&
           (step = next_scanned_entry(scan, found, problem)) == ScanStep::ENTRY) {
        const std::string refusal = refusal_of(found);
        if (!refusal.empty()) {
            break_progress_line(progress);
            tell("%s: refused, nothing restored: %s", path, refusal);
            ok = false;
            break;
        }
        if (found.verdict.kind == ArchiveEntryKind::RECORD && write_into < 0)
            restore.record = judge_archive_record(found.name, found.record);
        if (found.verdict.kind != ArchiveEntryKind::CHUNK) continue;
        ++restore.chunks;
        if (write_into >= 0)
            ok = write_archive_chunk(restore, write_into, found, recorded, progress);
        show_progress(progress, restore.chunks, restore.checked);
    }
    if (ok && step == ScanStep::END && write_into < 0) {
        take_record(restore, scan);
        restore.chunks += restore.record_only.size();
    }
    // The record's chunks that the archive lacks: the record's image is the
    // only one there is.
    for (size_t i = 0;
         ok && step == ScanStep::END && write_into >= 0 && i < restore.record_only.size(); ++i) {
        const Vec2i key = restore.record_only[i];
        ok = write_chunk(restore, write_into, key,
                         restore.record.contents.chunks[recorded.at(key)].images.back(), nullptr,
                         progress);
        ++restore.from_record;
        ++restore.chunks;
        show_progress(progress, restore.chunks, restore.checked);
    }
    break_progress_line(progress);
    if (ok && step == ScanStep::DAMAGED) {
        tell("cannot read %s: %s; nothing restored", path,
             found.name.empty() ? problem : "entry '" + found.name + "': " + problem);
        ok = false;
    } else if (ok && step == ScanStep::FOREIGN) {
        tell("cannot read %s: %s; nothing restored", path, problem);
        ok = false;
    } else if (ok && step == ScanStep::REFUSED) {
        tell("%s: refused, nothing restored: %s", path, problem);
        ok = false;
    } else if (ok && restore.chunks == 0) {
        // Never an empty world for one that may hold chunks: an archive
        // whose list was emptied looks just like this.
        tell("%s: refused, nothing restored: %s", path, "it holds no chunk file");
        ok = false;
    }
    end_archive_scan(scan);
    return ok;
}

// A number of bytes for people: "512 bytes", "92 KiB", "4393 MiB", "12 GiB",
// rounded up or down.
std::string size_text(uint64_t bytes, bool round_up)
{
    const char* units[] = {"bytes", "KiB", "MiB", "GiB", "TiB"};
    int unit = 0;
    uint64_t scale = 1;
    while (unit < 4 && bytes / scale >= 10 * 1024) {
        scale *= 1024;
        ++unit;
    }
    const uint64_t value = round_up ? bytes / scale + (bytes % scale != 0) : bytes / scale;
    return std::to_string(value) + " " + units[unit];
}

// Whether the disk beside the world has room for the restored one: its
// chunk files, each a whole number of blocks, and a few blocks for its
// folders. False, told with how much is needed.
bool room_for(Restore& restore)
{
    const std::string parent = folder_of(restore.options.world_dir);
    struct statvfs disk;
    // A parent still to be made lies on the disk of the nearest one there.
    std::string on = parent;
    while (statvfs(on.c_str(), &disk) != 0) {
        if (errno != ENOENT || on == "." || on == "/") return true; // told when it is made
        on = folder_of(on);
    }
    const uint64_t block = disk.f_frsize ? disk.f_frsize : disk.f_bsize;
    if (block == 0) return true;
    const uint64_t per_file = (CHUNK_FILE_SIZE + block - 1) / block * block;
    const uint64_t needed = restore.chunks * per_file + 8 * block;
    const uint64_t free_bytes = static_cast<uint64_t>(disk.f_bavail) * block;
    if (free_bytes < needed) {
        tell("not restored: the world needs %s on the disk, and %s", size_text(needed, true),
             printable_name(on) + " has only " + size_text(free_bytes, false) + " free");
        return false;
    }
    // File systems that count their files may run out of those first.
    if (disk.f_files != 0 && disk.f_favail < restore.chunks + 2) {
        tell("not restored: the world needs %s, and %s",
             std::to_string(restore.chunks + 2) + " files on the disk",
             printable_name(on) + " has room for only " + std::to_string(disk.f_favail) + " more");
        return false;
    }
    return true;
}

// What the world's folder holds now; false, told, when it cannot be
// restored into at all.
bool look_at_world(Restore& restore)
{
    const std::string& dir = restore.options.world_dir;
    const std::string name = name_of(dir);
    if (name.empty() || name == "." || name == ".." || dir == "/") {
        tell("cannot restore into %s: give the world's folder by its own name, e.g. "
             "data/worlds/test_world",
             printable_name(dir));
        return false;
    }
    struct stat st;
    if (lstat(dir.c_str(), &st) != 0) {
        if (errno == ENOENT) return true;
        tell("cannot restore into %s: %s", printable_name(dir), std::strerror(errno));
        return false;
    }
    if (S_ISLNK(st.st_mode)) {
        tell("cannot restore into %s: it is a symbolic link; give the folder it leads to",
             printable_name(dir));
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        tell("cannot restore into %s: it is not a folder", printable_name(dir));
        return false;
    }
    restore.world_exists = true;
    restore.world.data_path = dir;
    // The game's own lock: a game playing this world would write over the
    // restored files from its cache.
    if (!lock_world(restore.world, false)) {
        tell("not restored: %s is open in a game; close the game first", printable_name(dir));
        return false;
    }
    for (const std::string& entry : names_in(dir)) {
        const std::string chunks = chunks_folder_path(dir);
        const bool empty_chunks = entry == CHUNKS_FOLDER_NAME && names_in(chunks).empty() &&
                                  lstat(chunks.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        if (!empty_chunks) restore.world_empty = false;
    }
    if (!restore.world_empty && !restore.options.replace) {
        tell("not restored: %s already holds a world; give --replace to move it aside (it is kept) "
             "and restore in its place",
             printable_name(dir));
        return false;
    }
    return true;
}

// Makes the folders above a new world, as the game makes data/worlds.
bool make_parent_folders(const std::string& folder)
{
    struct stat st;
    if (folder == "." || folder == "/" || stat(folder.c_str(), &st) == 0) return true;
    if (!make_parent_folders(folder_of(folder))) return false;
    if (mkdir(folder.c_str(), 0775) == 0 || errno == EEXIST) return true;
    tell("cannot create %s: %s", printable_name(folder), std::strerror(errno));
    return false;
}

// Removes the private folder and what this run wrote into it.
void remove_private_folder(Restore& restore)
{
    if (restore.temp_dir.empty()) return;
    const std::string chunks = chunks_folder_path(restore.temp_dir);
    for (const std::string& name : names_in(chunks))
        unlink((chunks + "/" + name).c_str());
    rmdir(chunks.c_str());
    rmdir(restore.temp_dir.c_str());
    restore.temp_dir.clear();
}

// Fills the private folder beside the world and syncs it.
bool unpack(Restore& restore)
{
    const std::string parent = folder_of(restore.options.world_dir);
    if (!make_parent_folders(parent)) return false;
    std::string pattern =
        parent + "/" + restore_folder_prefix(restore.options.world_dir) + "XXXXXX";
    if (!mkdtemp(pattern.data())) {
        tell("cannot create a folder beside %s: %s", printable_name(restore.options.world_dir),
             std::strerror(errno));
        return false;
    }
    restore.temp_dir = pattern;
    const std::string chunks = chunks_folder_path(restore.temp_dir);
    int chunks_fd = -1;
    if (mkdir(chunks.c_str(), 0775) == 0)
        chunks_fd = open(chunks.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (chunks_fd < 0) {
        tell("cannot create %s: %s", printable_name(chunks), std::strerror(errno));
        return false;
    }
    restore.checked = restore.chunks;
    restore.chunks = 0;
    bool ok = pass_over_archive(restore, chunks_fd);
    // One sync of the file system writes every new file out together, far
    // faster than one sync per file; then the folders that name them.
    if (ok && syncfs(chunks_fd) != 0) {
        tell("cannot sync %s: %s", printable_name(chunks), std::strerror(errno));
        ok = false;
    }
    close(chunks_fd);
    mode_t mask = umask(0);
    umask(mask);
    // mkdtemp made the folder private; a world gets the game's rights. The
    // folders that name the new files are synced, or the world is not
    // restored: it must outlast a power cut once it takes the old one's
    // place.
    FileError error = 0;
    if (ok && chmod(restore.temp_dir.c_str(), 0775 & ~mask) != 0) error = errno;
    if (ok && !error) error = sync_directory(chunks, DeniedFolder::IS_AN_ERROR);
    if (ok && !error) error = sync_directory(restore.temp_dir, DeniedFolder::IS_AN_ERROR);
    if (error) {
        tell("cannot finish %s: %s", printable_name(restore.temp_dir), std::strerror(error));
        ok = false;
    }
    return ok;
}

// Swaps a world that holds chunks for the filled folder, in one step where
// the file system can: at no moment is there no world by the world's name,
// so a restore killed midway leaves the old world or the new one in place,
// and the other beside it. The old one then takes its ".replaced-" name;
// should that fail, the swap is undone.
FileError swap_worlds(Restore& restore, std::string& moved_to)
{
    const std::string& dir = restore.options.world_dir;
    const std::string aside = dir + REPLACED_WORLD_MARK + time_stamp();
    const std::string temp = restore.temp_dir;
    if (renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, dir.c_str(), RENAME_EXCHANGE) == 0) {
        // The private folder's name now holds the old world: never remove it.
        restore.temp_dir.clear();
        FileError error = rename_to_free_name(temp, aside, "", FreeNames::PLAIN_FIRST, moved_to);
        if (error == 0) return 0;
        if (renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, dir.c_str(), RENAME_EXCHANGE) == 0) {
            restore.temp_dir = temp; // the new world again, removed by the caller
        } else {
            tell("the world that was in %s is kept in %s", printable_name(dir),
                 printable_name(temp));
        }
        return error;
    }
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // No exchange on this file system: the old world aside, then the new
    // one in, and the old one back should the second rename fail.
    FileError error = rename_to_free_name(dir, aside, "", FreeNames::PLAIN_FIRST, moved_to);
    if (error != 0) return error;
    if (rename(temp.c_str(), dir.c_str()) == 0) {
        restore.temp_dir.clear();
        return 0;
    }
    error = errno;
    if (rename(moved_to.c_str(), dir.c_str()) != 0) {
        tell("the world that was in %s is kept in %s", printable_name(dir),
             printable_name(moved_to));
    }
    moved_to.clear();
    return error;
}

// Puts the filled folder in the world's place; the old world, if it holds
// anything, moved aside. moved_to receives where it went.
bool swap_in(Restore& restore, std::string& moved_to)
{
    const std::string& dir = restore.options.world_dir;
    FileError error = 0;
    if (!restore.world_exists) {
        if (renameat2(AT_FDCWD, restore.temp_dir.c_str(), AT_FDCWD, dir.c_str(),
                      RENAME_NOREPLACE) != 0)
            error = errno;
        else
            restore.temp_dir.clear();
    } else if (restore.world_empty) {
        // An empty folder is replaced by the rename itself.
        const std::string chunks = chunks_folder_path(dir);
        struct stat st;
        if (lstat(chunks.c_str(), &st) == 0 && rmdir(chunks.c_str()) != 0) error = errno;
        if (error == 0 && rename(restore.temp_dir.c_str(), dir.c_str()) != 0) error = errno;
        if (error != 0)
            mkdir(chunks.c_str(), 0775); // as it was
        else
            restore.temp_dir.clear();
    } else {
        error = swap_worlds(restore, moved_to);
    }
    if (error != 0) {
        tell("cannot put the restored world in place of %s: %s", printable_name(dir),
             std::strerror(error));
        return false;
    }
    // The world in its place lasts once the folder that names it is synced;
    // until then a power cut may bring back the world it replaced. Not
    // undone when that fails: the restored world is whole and in place.
    restore.swap_sync_error = sync_directory(folder_of(dir), DeniedFolder::IS_AN_ERROR);
    return true;
}

// Opens the archive, which must be a regular file: restore reads it twice,
// and from its end. "-" is standard input, redirected from such a file.
bool open_archive(Restore& restore)
{
    const std::string& path = restore.options.archive_path;
    if (path == "-") {
        struct stat st;
        if (fstat(STDIN_FILENO, &st) == 0 && S_ISREG(st.st_mode)) {
            restore.archive_fd = STDIN_FILENO;
            return true;
        }
        tell("cannot restore from standard input: %s", "it is not a file; give the archive's "
                                                       "name, or redirect standard input from it");
        return false;
    }
    struct stat st;
    restore.archive_fd = open_regular_file(path, O_RDONLY, st, Links::FOLLOWED);
    if (restore.archive_fd >= 0) return true;
    const FileError error = errno;
    tell("cannot restore from %s: %s", printable_name(path),
         error != 0 ? std::strerror(error) : "not a file");
    return false;
}

} // namespace

int run_restore(const RestoreOptions& options)
{
    Restore restore{options, -1, {}, false, true, "", 0, 0, {}, {}, 0, {}};
    if (!open_archive(restore)) return EXIT_PROBLEMS;
    bool ok = look_at_world(restore) && pass_over_archive(restore, -1) && room_for(restore) &&
              unpack(restore);
    std::string moved_to;
    ok = ok && swap_in(restore, moved_to);
    remove_private_folder(restore);
    unlock_world(restore.world);
    if (restore.archive_fd != STDIN_FILENO) close(restore.archive_fd);
    if (!ok) return EXIT_PROBLEMS;
    for (const std::string& note : restore.notes)
        std::fprintf(stderr, "tarvel-world: %s\n", note.c_str());
    const std::string changes =
        restore.from_record == 0
            ? ""
            : ", " + std::to_string(restore.from_record) + " with changes from its change record";
    std::printf("%s: %llu %s restored from %s%s%s\n", printable_name(options.world_dir).c_str(),
                static_cast<unsigned long long>(restore.chunks),
                restore.chunks == 1 ? "chunk" : "chunks",
                printable_name(options.archive_path).c_str(), changes.c_str(),
                moved_to.empty()
                    ? ""
                    : ("; the world it replaced is kept in " + printable_name(moved_to)).c_str());
    if (restore.swap_sync_error) {
        tell("cannot sync %s: %s", printable_name(folder_of(options.world_dir)),
             std::string(std::strerror(restore.swap_sync_error)) +
                 "; the restored world is in place, but a power cut before the system writes "
                 "that folder out may undo the restore");
        return EXIT_PROBLEMS;
    }
    return EXIT_SOUND;
}

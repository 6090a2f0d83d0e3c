// `tarvel-world restore`: a world brought back from its zip archive. The
// archive may come from anyone, so every entry is judged before anything is
// written, and the tool writes the files itself, by names it formed, into a
// private folder of its own: no name or link in the archive can lead a write
// anywhere else. That folder takes the world's place by one rename, so the
// old world stays as it was until the new one is whole and synced; the world
// it replaces is moved aside, never deleted.
#include "tools/world_tool/world_tool.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

struct Restore {
    const RestoreOptions& options;
    int archive_fd = -1;
    World world{}; // data_path is the world's folder; holds its lock once taken
    bool world_exists = false;
    bool world_empty = true; // nothing in it but an empty chunks folder
    std::string temp_dir;    // the private folder being filled, while it exists
    uint64_t chunks = 0;     // chunks judged (and written, in the second pass) so far
    uint64_t checked = 0;    // chunks the first pass found, for the progress bar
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

std::string archive_error(archive* a)
{
    const char* text = archive_error_string(a);
    return text ? text : "damaged archive";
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

// One pass over the archive: every entry judged, every chunk's data read and
// measured. With write_into >= 0 (the private chunks folder) the chunks are
// also written there. False, told, at the first entry refused.
bool pass_over_archive(Restore& restore, int write_into, std::vector<Vec2i>* positions)
{
    const std::string& path = restore.options.archive_path;
    archive* reader = open_zip_reader(restore.archive_fd);
    if (!reader) {
        tell("cannot read %s: %s", path, std::strerror(errno));
        return false;
    }
    archive_entry* entry = nullptr;
    int status = ARCHIVE_OK;
    bool ok = true;
    Progress progress = start_progress("restore", "chunks");
    while (ok && (status = archive_read_next_header(reader, &entry)) == ARCHIVE_OK) {
        const std::string name = archive_entry_name(entry);
        const ArchiveEntryVerdict verdict = judge_archive_entry(entry);
        std::string refusal;
        if (verdict.kind == ArchiveEntryKind::REFUSED) refusal = verdict.reason;
        if (verdict.kind == ArchiveEntryKind::NOT_A_CHUNK)
            refusal = not_a_chunk_reason(verdict.folder_kind);
        ChunkImage image;
        size_t bytes = 0;
        bool longer = false;
        std::string error;
        if (verdict.kind == ArchiveEntryKind::CHUNK) {
            if (!read_archive_chunk(reader, image, bytes, longer, error)) {
                break_progress_line(progress);
                tell("cannot read %s: %s; nothing restored", path,
                     "entry '" + name + "': " + error);
                ok = false;
                break;
            }
            if (bytes != CHUNK_FILE_SIZE || longer)
                refusal = (longer ? "more than " + std::to_string(CHUNK_FILE_SIZE)
                                  : std::to_string(bytes)) +
                          " bytes, not one whole chunk file of " + std::to_string(CHUNK_FILE_SIZE);
        }
        if (!refusal.empty()) {
            break_progress_line(progress);
            tell("%s: refused, nothing restored: %s", path, "entry '" + name + "' is " + refusal);
            ok = false;
            break;
        }
        if (verdict.kind != ArchiveEntryKind::CHUNK) continue;
        if (positions) positions->push_back(verdict.pos);
        ++restore.chunks;
        if (write_into < 0) continue;

        // The name is formed here from the coordinate, never taken from the
        // archive; O_EXCL | O_NOFOLLOW in a folder only we can write.
        World names{};
        const std::string file = name_of(chunk_file_path(names, verdict.pos.x, verdict.pos.y));
        int fd = openat(write_into, file.c_str(),
                        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        size_t done = 0;
        while (fd >= 0 && done < image.size()) {
            ssize_t n = write(fd, image.data() + done, image.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) break;
            done += static_cast<size_t>(n);
        }
        if (fd >= 0 && done == image.size()) {
            const timespec times[2] = {
                {0, UTIME_OMIT}, {archive_entry_mtime(entry), archive_entry_mtime_nsec(entry)}};
            futimens(fd, times);
            // Starts the write-out now, so that the one sync at the end
            // finds most of the data on its way already.
            sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
        }
        const int write_error = fd < 0 || done != image.size() ? errno : 0;
        if (fd >= 0 && close(fd) != 0 && write_error == 0) {
            tell("cannot write %s: %s", restore.temp_dir + "/chunks/" + file, std::strerror(errno));
            ok = false;
        }
        if (write_error != 0) {
            break_progress_line(progress);
            tell("cannot write %s: %s", restore.temp_dir + "/chunks/" + file,
                 std::strerror(write_error));
            ok = false;
        }
        show_progress(progress, restore.chunks, restore.checked);
    }
    break_progress_line(progress);
    if (ok && status != ARCHIVE_EOF) {
        tell("cannot read %s: %s; nothing restored", path, archive_error(reader));
        ok = false;
    }
    archive_read_free(reader);
    return ok;
}

// Every entry checked, and no chunk twice, before anything is written.
bool check_archive_entries(Restore& restore)
{
    std::vector<Vec2i> positions;
    if (!pass_over_archive(restore, -1, &positions)) return false;
    auto before = [](Vec2i a, Vec2i b) { return a.y != b.y ? a.y < b.y : a.x < b.x; };
    std::sort(positions.begin(), positions.end(), before);
    auto twice = std::adjacent_find(positions.begin(), positions.end());
    if (twice != positions.end()) {
        World names{};
        tell("%s: refused, nothing restored: entry '%s' appears more than once",
             restore.options.archive_path,
             "chunks/" + name_of(chunk_file_path(names, twice->x, twice->y)));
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
             dir);
        return false;
    }
    struct stat st;
    if (lstat(dir.c_str(), &st) != 0) {
        if (errno == ENOENT) return true;
        tell("cannot restore into %s: %s", dir, std::strerror(errno));
        return false;
    }
    if (S_ISLNK(st.st_mode)) {
        tell("cannot restore into %s: it is a symbolic link; give the folder it leads to", dir);
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        tell("cannot restore into %s: it is not a folder", dir);
        return false;
    }
    restore.world_exists = true;
    restore.world.data_path = dir;
    // The game's own lock: a game playing this world would write over the
    // restored files from its cache.
    if (!lock_world(restore.world)) {
        tell("not restored: %s is open in a game; close the game first", dir);
        return false;
    }
    for (const std::string& entry : names_in(dir)) {
        const bool empty_chunks = entry == "chunks" && names_in(dir + "/chunks").empty() &&
                                  lstat((dir + "/chunks").c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        if (!empty_chunks) restore.world_empty = false;
    }
    if (!restore.world_empty && !restore.options.replace) {
        tell("not restored: %s already holds a world; give --replace to move it aside (it is kept) "
             "and restore in its place",
             dir);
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
    tell("cannot create %s: %s", folder, std::strerror(errno));
    return false;
}

// Removes the private folder and what this run wrote into it.
void remove_private_folder(Restore& restore)
{
    if (restore.temp_dir.empty()) return;
    const std::string chunks = restore.temp_dir + "/chunks";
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
    std::string pattern = parent + "/." + name_of(restore.options.world_dir) + ".restore-XXXXXX";
    if (!mkdtemp(pattern.data())) {
        tell("cannot create a folder beside %s: %s", restore.options.world_dir,
             std::strerror(errno));
        return false;
    }
    restore.temp_dir = pattern;
    const std::string chunks = restore.temp_dir + "/chunks";
    int chunks_fd = -1;
    if (mkdir(chunks.c_str(), 0775) == 0)
        chunks_fd = open(chunks.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (chunks_fd < 0) {
        tell("cannot create %s: %s", chunks, std::strerror(errno));
        return false;
    }
    restore.checked = restore.chunks;
    restore.chunks = 0;
    bool ok = pass_over_archive(restore, chunks_fd, nullptr);
    // One sync of the file system writes every new file out together, far
    // faster than one sync per file; then the folders that name them.
    if (ok && syncfs(chunks_fd) != 0) {
        tell("cannot sync %s: %s", chunks, std::strerror(errno));
        ok = false;
    }
    close(chunks_fd);
    mode_t mask = umask(0);
    umask(mask);
    // mkdtemp made the folder private; a world gets the game's rights.
    if (ok && (chmod(restore.temp_dir.c_str(), 0775 & ~mask) != 0 || sync_folder(chunks) != 0 ||
               sync_folder(restore.temp_dir) != 0)) {
        tell("cannot finish %s: %s", restore.temp_dir, std::strerror(errno));
        ok = false;
    }
    return ok;
}

// Puts the filled folder in the world's place; the old world, if it holds
// anything, moved aside first. moved_to receives where it went.
bool swap_in(Restore& restore, std::string& moved_to)
{
    const std::string& dir = restore.options.world_dir;
    FileError error = 0;
    if (!restore.world_exists) {
        if (renameat2(AT_FDCWD, restore.temp_dir.c_str(), AT_FDCWD, dir.c_str(),
                      RENAME_NOREPLACE) != 0)
            error = errno;
    } else if (restore.world_empty) {
        // An empty folder is replaced by the rename itself.
        struct stat st;
        if (lstat((dir + "/chunks").c_str(), &st) == 0 && rmdir((dir + "/chunks").c_str()) != 0)
            error = errno;
        if (error == 0 && rename(restore.temp_dir.c_str(), dir.c_str()) != 0) error = errno;
        if (error != 0) mkdir((dir + "/chunks").c_str(), 0775); // as it was
    } else {
        error = rename_to_free_name(dir, dir + ".replaced-" + time_stamp(), "", moved_to);
        if (error == 0 && rename(restore.temp_dir.c_str(), dir.c_str()) != 0) {
            error = errno;
            rename(moved_to.c_str(), dir.c_str()); // the old world back in its place
            moved_to.clear();
        }
    }
    if (error != 0) {
        tell("cannot put the restored world in place of %s: %s", dir, std::strerror(error));
        return false;
    }
    restore.temp_dir.clear();
    sync_folder(folder_of(dir));
    return true;
}

} // namespace

int run_restore(const RestoreOptions& options)
{
    Restore restore{options, -1, {}, false, true, "", 0, 0};
    restore.archive_fd = open(options.archive_path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (restore.archive_fd < 0 || fstat(restore.archive_fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        tell("cannot restore from %s: %s", options.archive_path,
             restore.archive_fd < 0 ? std::strerror(errno) : "not a file");
        if (restore.archive_fd >= 0) close(restore.archive_fd);
        return EXIT_PROBLEMS;
    }
    bool ok = look_at_world(restore) && check_archive_entries(restore) && unpack(restore);
    std::string moved_to;
    ok = ok && swap_in(restore, moved_to);
    remove_private_folder(restore);
    unlock_world(restore.world);
    close(restore.archive_fd);
    if (!ok) return EXIT_PROBLEMS;
    std::printf("%s: %llu %s restored from %s%s\n", options.world_dir.c_str(),
                static_cast<unsigned long long>(restore.chunks),
                restore.chunks == 1 ? "chunk" : "chunks", options.archive_path.c_str(),
                moved_to.empty() ? "" : ("; the world it replaced is kept in " + moved_to).c_str());
    return EXIT_SOUND;
}

// `tarvel-world backup`: every chunk file of a world into one zip archive,
// safe to run while the game plays. Each file is read whole, never through a
// link, and read again if it changed meanwhile; the archive is written to a
// hidden file beside its target, synced, read back and compared, and only
// then given its name. Memory holds no chunk's bytes beyond the one being
// copied: the folder is read as a stream, and the read-back compares one
// running digest of the names and sizes instead of keeping what was
// written, while the bytes are checked by the CRC-32 of every entry, which
// the writer computed from them and the reader checks.
#include "tools/world_tool/world_archive.hpp"

#include "game/storage/folders.hpp"
#include "game/storage/free_names.hpp"
#include "game/storage/paths.hpp"
#include "game/storage/printable_name.hpp"
#include "game/storage/world_names.hpp"
#include "game/world/saving.hpp"
#include "tools/world_tool/change_record_view.hpp"
#include "tools/world_tool/chunks_folder.hpp"
#include "tools/world_tool/commands.hpp"
#include "tools/world_tool/output_file.hpp"
#include "tools/world_tool/progress.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <dirent.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <set>

namespace {

// FNV-1a over the names and sizes of the entries, in their order.
struct Digest {
    uint64_t value = 14695981039346656037ull;
    uint64_t entries = 0;
};

void add_to_digest(Digest& digest, const void* data, size_t size)
{
    const auto* bytes = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < size; ++i)
        digest.value = (digest.value ^ bytes[i]) * 1099511628211ull;
}

void add_entry(Digest& digest, const std::string& name, uint64_t size)
{
    add_to_digest(digest, name.data(), name.size() + 1); // with the NUL, as a separator
    add_to_digest(digest, &size, sizeof size);
    ++digest.entries;
}

// Where the archive goes, and how it gets its name there.
struct Target {
    std::string path;      // the name given, or the first default name tried
    bool to_stdout;        // "-": streamed, so neither renamed nor read back
    bool default_name;     // never put over an existing file: a free name is taken
    std::string temp_path; // the hidden file written until it is whole
    int fd;
};

std::string world_name(const std::string& world_dir)
{
    std::string name = name_of(world_dir);
    if (name.empty() || name == "." || name == "..") {
        char* real = realpath(world_dir.c_str(), nullptr);
        if (real) {
            name = name_of(real);
            std::free(real);
        }
    }
    return name.empty() || name == "/" ? "world" : name;
}

std::string default_stem(const std::string& world_dir)
{
    std::string name = name_of(world_dir);
    std::string folder = folder_of(world_dir);
    if (name == "." || name == "..") folder = world_dir + "/..";
    return (folder == "." ? "" : folder + "/") + world_name(world_dir) + "-" + time_stamp();
}

int usage_problem(const std::string& message)
{
    std::fprintf(stderr, "tarvel-world: %s\n", message.c_str());
    return EXIT_USAGE;
}

// Checks the target before any work; -1 to go on, else the exit status.
int prepare_target(const BackupOptions& options, Target& target)
{
    target = Target{options.output_path, options.output_path == "-", options.output_path.empty(),
                    "", -1};
    if (target.default_name) target.path = default_stem(options.world_dir) + ".zip";
    if (!output_usable(target.path, "an archive", world_name(options.world_dir) + ".zip"))
        return EXIT_USAGE;
    if (target.to_stdout) {
        target.fd = STDOUT_FILENO;
        return -1;
    }
    // An archive inside the chunks folder would be an unknown file of the
    // very world it keeps.
    char* chunks = realpath(chunks_folder_path(options.world_dir).c_str(), nullptr);
    char* folder = realpath(folder_of(target.path).c_str(), nullptr);
    const bool inside_world = chunks && folder && std::strcmp(chunks, folder) == 0;
    std::free(chunks);
    std::free(folder);
    if (inside_world)
        return usage_problem("cannot write " + printable_name(target.path) +
                             ": it is inside the chunks folder being backed up");

    target.fd = create_temp_file_beside(target.path, target.temp_path);
    if (target.fd < 0) {
        std::fprintf(stderr, "tarvel-world: cannot write %s: %s\n",
                     printable_name(target.path).c_str(), std::strerror(errno));
        return EXIT_PROBLEMS;
    }
    return -1;
}

void abandon_target(Target& target)
{
    if (target.to_stdout) return;
    if (target.fd >= 0) close(target.fd);
    target.fd = -1;
    if (!target.temp_path.empty()) unlink(target.temp_path.c_str());
    target.temp_path.clear();
}

std::string archive_error(archive* a)
{
    const char* text = archive_error_string(a);
    return text ? text : std::strerror(archive_errno(a));
}

// What the writing found, for the report.
struct BackupCount {
    uint64_t chunks = 0;
    uint64_t chunk_files_left_out = 0; // named like chunks, but no whole chunk could be read
    uint64_t hard_links_left_out = 0;  // chunk files that are also files elsewhere
};

void tell_left_out(Progress& progress, const std::string& path, const std::string& reason)
{
    break_progress_line(progress);
    std::fprintf(stderr, "tarvel-world: %s: left out of the backup: %s\n",
                 printable_name(path).c_str(), reason.c_str());
}

// The images the world's change record holds that their chunk files lack,
// by file name: a backup takes them in the files' place, as the game's next
// start would put them there.
using RecordedImages = std::map<std::string, std::vector<uint8_t>>;

RecordedImages recorded_images(const std::string& world_dir)
{
    RecordedImages images;
    for (const RecordedChunk& chunk : view_change_record(world_dir, DEFAULT_SEED).lacking)
        images[chunk_file_name(chunk.key.x, chunk.key.y)] = chunk.images.back();
    return images;
}

// Why a chunk file read holds no whole chunk to back up, or an empty text.
std::string unread_chunk_reason(const ChunkFileRead& read)
{
    if (read.error != 0) return std::string("cannot read: ") + std::strerror(read.error);
    if (!read.regular) return unread_file_reason(read);
    const uint64_t size = static_cast<uint64_t>(read.seen.st_size);
    if (size != CHUNK_FILE_SIZE || read.got != CHUNK_FILE_SIZE)
        return "wrong size: " + std::to_string(size) + " bytes, a chunk file has " +
               std::to_string(CHUNK_FILE_SIZE);
    return "";
}

// Reads one chunk file, or takes the record's image of it, and adds it to
// the archive. False when the archive could not be written.
bool add_chunk_file(archive* writer, const std::string& folder, const std::string& name,
                    const RecordedImages& recorded, Progress& progress, BackupCount& count,
                    Digest& digest, std::string& error)
{
    const std::string path = folder + "/" + name;
    ChunkImage image;
    timespec mtime{std::time(nullptr), 0};
    const auto from_record = recorded.find(name);
    if (from_record != recorded.end()) {
        std::copy(from_record->second.begin(), from_record->second.end(), image.begin());
    } else {
        const ChunkFileRead read = read_chunk_file(path, image, ChunkFileReads::UNTIL_STABLE);
        if (const std::string reason = unread_chunk_reason(read); !reason.empty()) {
            tell_left_out(progress, path, reason);
            ++count.chunk_files_left_out;
            return true;
        }
        // A file of several names may be another file's bytes, from outside
        // the world (a folder unpacked from someone else's archive can link
        // anywhere on its disk); the game never makes one. Copied in, it
        // would travel with the archive as if it were the world's. It stays
        // where it is, untouched, and is named.
        if (read.seen.st_nlink > 1) {
            tell_left_out(progress, path,
                          "a hard link: the file has " + std::to_string(read.seen.st_nlink) +
                              " names, so its bytes may belong to a file outside the world; make "
                              "it a file of its own (copy it, then rename the copy over it) to "
                              "back it up");
            ++count.hard_links_left_out;
            return true;
        }
        mtime = read.seen.st_mtim;
    }

    const std::string entry_name = std::string(CHUNKS_FOLDER_NAME) + "/" + name;
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, entry_name.c_str());
    archive_entry_set_filetype(entry, AE_IFREG);
    archive_entry_set_perm(entry, 0644);
    archive_entry_set_size(entry, CHUNK_FILE_SIZE);
    archive_entry_set_mtime(entry, mtime.tv_sec, mtime.tv_nsec);
    bool written = archive_write_header(writer, entry) == ARCHIVE_OK &&
                   archive_write_data(writer, image.data(), image.size()) ==
                       static_cast<la_ssize_t>(image.size());
    archive_entry_free(entry);
    if (!written) {
        error = archive_error(writer);
        return false;
    }
    add_entry(digest, entry_name, image.size());
    ++count.chunks;
    return true;
}

// Streams the chunks folder into the archive, in the folder's own order.
bool write_entries(archive* writer, const std::string& folder, const RecordedImages& recorded,
                   uint64_t total, BackupCount& count, Digest& digest, std::string& error)
{
    std::set<std::string> added; // chunk files taken, from the folder or the record
    DIR* dir = opendir(folder.c_str());
    if (!dir) {
        error = "cannot read " + printable_name(folder) + ": " + std::strerror(errno);
        return false;
    }
    Progress progress = start_progress("backup", "files");
    uint64_t seen = 0;
    bool ok = true;
    errno = 0;
    while (const dirent* found = readdir(dir)) {
        const std::string name = found->d_name;
        if (name == "." || name == "..") continue;
        Vec2i pos;
        switch (classify_entry_name(name, pos)) {
        case EntryKind::CHUNK:
            ok = add_chunk_file(writer, folder, name, recorded, progress, count, digest, error);
            added.insert(name);
            break;
        // A save in progress: the chunk's file is its last whole version.
        case EntryKind::TEMPORARY: break;
        case EntryKind::SET_ASIDE:
            tell_left_out(progress, folder + "/" + name,
                          "set aside by the game because it could not be read");
            break;
        case EntryKind::UNKNOWN:
            tell_left_out(progress, folder + "/" + name, "not a chunk file");
            break;
        }
        if (!ok) break;
        show_progress(progress, ++seen < total ? seen : total, total);
        errno = 0;
    }
    if (ok && errno != 0) {
        error = "cannot read " + printable_name(folder) + ": " + std::strerror(errno);
        ok = false;
    }
    // Chunks that the record holds and that have no file at all.
    for (const auto& [name, image] : recorded)
        if (ok && !added.contains(name))
            ok = add_chunk_file(writer, folder, name, recorded, progress, count, digest, error);
    if (ok) show_progress(progress, total, total);
    break_progress_line(progress);
    closedir(dir);
    return ok;
}

// The number of names in the folder, for the progress bar.
uint64_t count_names(const std::string& folder)
{
    DIR* dir = opendir(folder.c_str());
    if (!dir) return 0;
    uint64_t n = 0;
    while (const dirent* found = readdir(dir))
        if (std::strcmp(found->d_name, ".") != 0 && std::strcmp(found->d_name, "..") != 0) ++n;
    closedir(dir);
    return n;
}

// Reads the written archive back from its file, through the same scan as
// check and restore, and compares every entry's name and bytes, through the
// digest, with what was written: an archive that restore would refuse is
// no backup.
bool verify_archive(int fd, const Digest& written, std::string& error)
{
    ArchiveScan scan;
    Digest read_back;
    ScanStep step = begin_archive_scan(scan, fd, error);
    ScannedEntry found;
    while (step == ScanStep::ENTRY &&
           (step = next_scanned_entry(scan, found, error)) == ScanStep::ENTRY) {
        if (found.verdict.kind != ArchiveEntryKind::CHUNK || found.duplicate || !found.whole) {
            error = "entry " + found.name + " does not hold one chunk file";
            break;
        }
        add_entry(read_back, archive_entry_pathname(found.entry), found.bytes);
    }
    end_archive_scan(scan);
    if (step != ScanStep::END) return false;
    if (read_back.entries != written.entries || read_back.value != written.value) {
        error = "read back, it holds " + std::to_string(read_back.entries) +
                " entries that differ from the " + std::to_string(written.entries) + " written";
        return false;
    }
    return true;
}

// Gives the whole, verified archive its name; -1 on success, else the status.
int put_in_place(Target& target, const Digest& digest)
{
    std::string error;
    if (fsync(target.fd) != 0) error = std::strerror(errno);
    if (error.empty() && !verify_archive(target.fd, digest, error))
        error = "the archive read back is not what was written (" + error + ")";
    if (close(target.fd) != 0 && error.empty()) error = std::strerror(errno);
    target.fd = -1;
    std::string chosen = target.path;
    FileError renamed = 0;
    if (error.empty()) {
        if (target.default_name) {
            const std::string stem = target.path.substr(0, target.path.size() - 4);
            renamed =
                rename_to_free_name(target.temp_path, stem, ".zip", FreeNames::PLAIN_FIRST, chosen);
        } else if (rename(target.temp_path.c_str(), target.path.c_str()) != 0) {
            renamed = errno;
        }
        if (renamed != 0) error = std::strerror(renamed);
    }
    if (error.empty()) {
        target.temp_path.clear();
        target.path = chosen;
        // A folder the player may write but not read (one backups are
        // dropped into) cannot be synced: the archive is whole and synced,
        // only its name is less sure to outlast a power cut.
        const FileError synced =
            sync_directory(folder_of(target.path), DeniedFolder::COUNTS_AS_SYNCED);
        if (synced != 0) error = std::strerror(synced);
    }
    if (!error.empty()) {
        std::fprintf(stderr, "tarvel-world: cannot write %s: %s\n",
                     printable_name(target.path).c_str(), error.c_str());
        abandon_target(target);
        return EXIT_PROBLEMS;
    }
    return -1;
}

} // namespace

int run_backup(const BackupOptions& options)
{
    if (!world_folder_usable("back up", options.world_dir)) return EXIT_USAGE;
    const std::string folder = chunks_folder_path(options.world_dir);
    const uint64_t total = count_names(folder);
    Target target;
    if (int status = prepare_target(options, target); status >= 0) return status;

    archive* writer = archive_write_new();
    std::string error;
    // Deflate at level 1, as "zip -1": chunk files are long runs of equal
    // tile records, which the fastest level already shrinks about tenfold.
    if (!writer || archive_write_set_format_zip(writer) != ARCHIVE_OK ||
        archive_write_set_options(writer, "zip:compression=deflate,zip:compression-level=1") !=
            ARCHIVE_OK ||
        archive_write_set_bytes_in_last_block(writer, 1) != ARCHIVE_OK ||
        archive_write_open_fd(writer, target.fd) != ARCHIVE_OK) {
        error = writer ? archive_error(writer) : "out of memory";
    }
    BackupCount count;
    Digest digest;
    const RecordedImages recorded = recorded_images(options.world_dir);
    if (error.empty() && write_entries(writer, folder, recorded, total, count, digest, error) &&
        archive_write_close(writer) != ARCHIVE_OK)
        error = archive_error(writer);
    if (writer) archive_write_free(writer);
    if (!error.empty()) {
        std::fprintf(stderr, "tarvel-world: cannot write %s: %s\n",
                     target.to_stdout ? "standard output" : printable_name(target.path).c_str(),
                     error.c_str());
        abandon_target(target);
        return EXIT_PROBLEMS;
    }
    if (!target.to_stdout) {
        if (int status = put_in_place(target, digest); status >= 0) return status;
    }

    // With the archive on standard output, the report goes to standard error.
    std::fprintf(target.to_stdout ? stderr : stdout, "%s: %llu %s from %s\n",
                 target.to_stdout ? "standard output" : printable_name(target.path).c_str(),
                 static_cast<unsigned long long>(count.chunks),
                 count.chunks == 1 ? "chunk" : "chunks", printable_name(options.world_dir).c_str());
    if (count.chunk_files_left_out > 0) {
        std::fprintf(stderr,
                     "tarvel-world: %llu chunk %s could not be read whole and %s left out\n",
                     static_cast<unsigned long long>(count.chunk_files_left_out),
                     count.chunk_files_left_out == 1 ? "file" : "files",
                     count.chunk_files_left_out == 1 ? "is" : "are");
    }
    if (count.hard_links_left_out > 0) {
        std::fprintf(stderr, "tarvel-world: %llu chunk %s and %s left out\n",
                     static_cast<unsigned long long>(count.hard_links_left_out),
                     count.hard_links_left_out == 1 ? "file is a hard link"
                                                    : "files are hard links",
                     count.hard_links_left_out == 1 ? "is" : "are");
    }
    return count.chunk_files_left_out + count.hard_links_left_out > 0 ? EXIT_PROBLEMS : EXIT_SOUND;
}

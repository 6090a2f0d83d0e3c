// The entries of a world's archive, judged by what they would become in
// the world's folder. `restore` takes only what this calls a chunk or the
// change record, and `check` reports everything else; one judgement serves
// both, so the two never disagree about what an archive holds.
#include "tools/world_tool/world_archive.hpp"

#include "game/storage/printable_name.hpp"
#include "game/storage/regular_file.hpp"
#include "game/storage/world_names.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

constexpr std::string_view CHUNKS = CHUNKS_FOLDER_NAME;
// The chunks folder as a path in an archive names it.
const std::string CHUNKS_PATH = std::string(CHUNKS) + "/";

// The '/'-separated parts of a path.
std::vector<std::string_view> parts_of(std::string_view path)
{
    std::vector<std::string_view> parts;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        parts.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

bool has_parent_step(std::string_view path)
{
    for (std::string_view part : parts_of(path))
        if (part == "..") return true;
    return false;
}

std::string joined(const std::vector<std::string_view>& parts, size_t count)
{
    std::string path;
    for (size_t i = 0; i < count; ++i)
        path += std::string(parts[i]) + "/";
    return path;
}

// Whether the first count parts name a place where a world's folder may lie
// in an archive: the top, NAME or data/worlds/NAME.
bool world_place(const std::vector<std::string_view>& parts, size_t count)
{
    return count == 0 || count == 1 || (count == 3 && parts[0] == "data" && parts[1] == "worlds");
}

ArchiveEntryVerdict verdict_of(ArchiveEntryKind kind, std::string reason = "")
{
    return ArchiveEntryVerdict{kind, {0, 0}, EntryKind::UNKNOWN, std::move(reason), {}};
}

ArchiveEntryVerdict refused(std::string reason)
{
    return verdict_of(ArchiveEntryKind::REFUSED, std::move(reason));
}

const char* kind_of_special_file(mode_t type)
{
    switch (type) {
    case AE_IFCHR: return "a character device";
    case AE_IFBLK: return "a block device";
    case AE_IFIFO: return "a pipe";
    case AE_IFSOCK: return "a socket";
    default: return "an entry of an unknown type";
    }
}

// Whether the folder path (without its trailing '/') is the world's chunks
// folder or one it lies in, "" being the top.
bool on_the_way(const std::string& world, const std::string& path)
{
    const std::string chunks = world + std::string(CHUNKS);
    return path.empty() || chunks == path || chunks.starts_with(path + "/");
}

std::string folder_reason(const std::string& world)
{
    return "a folder; a world's archive holds only the folder " + printable_name(world) +
           CHUNKS_PATH + (world.empty() ? "" : " and the folders it lies in");
}

// Takes world as the archive's world folder; false, with the reason set,
// when the archive's earlier entries named another one.
bool settle_world(ArchiveLayout& layout, const std::string& world, ArchiveEntryVerdict& verdict,
                  std::string& reason)
{
    if (layout.known) {
        if (layout.world == world) return true;
        reason = "outside " +
                 (layout.world.empty() ? std::string("the top of the archive, the world's folder")
                                       : printable_name(layout.world) + ", the world's folder") +
                 " its first entries give; an archive holds one world";
        return false;
    }
    layout.known = true;
    layout.world = world;
    for (size_t i = 0; i < layout.waiting.size(); ++i)
        if (!on_the_way(world, layout.waiting[i]))
            verdict.earlier.push_back({layout.waiting_printed[i], folder_reason(world)});
    layout.waiting.clear();
    layout.waiting_printed.clear();
    return true;
}

// A folder that may lie on the way to more than one world folder: the top's
// NAME or data, or data/worlds. Two such that cannot both be on the way to
// one world folder show two worlds.
ArchiveEntryVerdict wait_for_world(ArchiveLayout& layout, const std::string& path,
                                   const std::string& printed)
{
    for (const std::string& other : layout.waiting) {
        const bool both_data_worlds = (other == "data" || other == "data/worlds") &&
                                      (path == "data" || path == "data/worlds");
        if (other != path && !both_data_worlds)
            return refused("a folder beside '" + printable_name(other) +
                           "/'; an archive holds one world");
    }
    layout.waiting.push_back(path);
    layout.waiting_printed.push_back(printed);
    return verdict_of(ArchiveEntryKind::FOLDER);
}

ArchiveEntryVerdict judge_folder(ArchiveLayout& layout, const std::string& path,
                                 const std::string& printed)
{
    if (path.empty()) return verdict_of(ArchiveEntryKind::FOLDER);
    const std::vector<std::string_view> parts = parts_of(path);
    const size_t n = parts.size();
    ArchiveEntryVerdict verdict = verdict_of(ArchiveEntryKind::FOLDER);
    std::string reason;
    // The chunks folder itself, or the world folder data/worlds/NAME: each
    // names the world's folder.
    std::string world;
    bool names_world = false;
    if (parts[n - 1] == CHUNKS && world_place(parts, n - 1)) {
        world = joined(parts, n - 1);
        names_world = true;
    } else if (n == 3 && parts[0] == "data" && parts[1] == "worlds") {
        world = joined(parts, 3);
        names_world = true;
    }
    if (names_world) {
        if (!settle_world(layout, world, verdict, reason)) return refused(reason);
        return verdict;
    }
    if (layout.known)
        return on_the_way(layout.world, path) ? verdict : refused(folder_reason(layout.world));
    if (n == 1 || path == "data/worlds") return wait_for_world(layout, path, printed);
    return refused("a folder no world's archive holds; " + std::string(ARCHIVE_LAYOUTS));
}

ArchiveEntryVerdict judge_file(ArchiveLayout& layout, const std::string& path)
{
    const std::vector<std::string_view> parts = parts_of(path);
    const size_t n = parts.size();
    ArchiveEntryVerdict verdict = verdict_of(ArchiveEntryKind::CHUNK);
    std::string reason;
    const bool in_chunks = n >= 2 && parts[n - 2] == CHUNKS;
    const bool record = parts[n - 1] == CHANGE_RECORD_NAME;
    if (in_chunks || record) {
        const size_t world_parts = in_chunks ? n - 2 : n - 1;
        const std::string world = joined(parts, world_parts);
        if (!world_place(parts, world_parts))
            return refused("a file in " + printable_name(joined(parts, n - 1)) +
                           ", where no world's archive keeps one; " + ARCHIVE_LAYOUTS);
        if (!settle_world(layout, world, verdict, reason)) {
            verdict.kind = ArchiveEntryKind::REFUSED;
            verdict.reason = reason;
            return verdict;
        }
        if (!in_chunks) {
            verdict.kind = ArchiveEntryKind::RECORD;
            return verdict;
        }
        Vec2i pos{0, 0};
        const EntryKind kind = classify_entry_name(std::string(parts[n - 1]), pos);
        verdict.pos = pos;
        verdict.folder_kind = kind;
        if (kind != EntryKind::CHUNK) verdict.kind = ArchiveEntryKind::NOT_A_CHUNK;
        return verdict;
    }
    const std::string world = layout.known ? layout.world : "";
    if (path.starts_with(world + CHUNKS_PATH))
        return refused("a file in a folder inside " + printable_name(world) + CHUNKS_PATH +
                       ", where the game keeps none");
    return refused("a file outside the folder " + printable_name(world) + CHUNKS_PATH + "; " +
                   ARCHIVE_LAYOUTS);
}

} // namespace

std::string entry_path(const char* name)
{
    std::string_view path = name;
    while (path.starts_with("./"))
        path.remove_prefix(2);
    if (path == ".") path = "";
    if (path.ends_with('/')) path.remove_suffix(1);
    return std::string(path);
}

std::string archive_entry_name(archive_entry* entry)
{
    const char* name = archive_entry_pathname(entry);
    return name ? printable_name(name) : "?";
}

ArchiveEntryVerdict judge_archive_entry(ArchiveLayout& layout, archive_entry* entry)
{
    const char* raw = archive_entry_pathname(entry);
    if (!raw || !*raw) return refused("an entry without a name");
    const std::string_view name = raw;
    if (name.front() == '/') return refused("an absolute path, which would lead out of the world");
    if (has_parent_step(name))
        return refused("a path with '..', which would lead out of the world");
    if (const char* target = archive_entry_hardlink(entry))
        return refused("a hard link to '" + printable_name(target) + "'");
    const mode_t type = archive_entry_filetype(entry);
    if (type == AE_IFLNK || archive_entry_symlink(entry)) {
        const char* target = archive_entry_symlink(entry);
        return refused("a symbolic link to '" + printable_name(target ? target : "?") + "'");
    }
    if (type != AE_IFDIR && type != AE_IFREG) return refused(kind_of_special_file(type));
    const std::string path = entry_path(raw);
    for (std::string_view part : parts_of(path))
        if ((part.empty() || part == ".") && !path.empty())
            return refused("a path with an empty part or a '.' inside, which names one file "
                           "several ways");
    if (type == AE_IFDIR) return judge_folder(layout, path, printable_name(name));
    if (path.empty() || name.ends_with('/')) return refused("a file named as a folder");
    return judge_file(layout, path);
}

namespace {

// A second descriptor of the file open on fd, with an offset of its own:
// libarchive and the header walk each read the tarball from its start at
// their own pace. Through /proc, so that standard input redirected from a
// file is opened again too; the file must be the one fd is open on.
int reopen(int fd)
{
    const int again =
        open(("/proc/self/fd/" + std::to_string(fd)).c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (again < 0) return -1;
    struct stat first;
    struct stat second;
    if (fstat(fd, &first) != 0 || fstat(again, &second) != 0 || first.st_dev != second.st_dev ||
        first.st_ino != second.st_ino) {
        close(again);
        errno = ESTALE;
        return -1;
    }
    return again;
}

archive* open_entry_reader(int fd, ArchiveFormat format)
{
    if (lseek(fd, 0, SEEK_SET) != 0) return nullptr;
    archive* reader = archive_read_new();
    if (!reader) return nullptr;
    if (format == ArchiveFormat::ZIP) {
        archive_read_support_format_zip(reader);
    } else {
        archive_read_support_filter_gzip(reader);
        archive_read_support_filter_xz(reader);
        archive_read_support_filter_zstd(reader);
        archive_read_support_format_tar(reader);
    }
    // Opening reads no entry yet; a file that is no archive shows at the
    // first header.
    archive_read_open_fd(reader, fd, 64 * 1024);
    return reader;
}

std::string reader_error(archive* reader, const char* otherwise)
{
    const char* why = archive_error_string(reader);
    return why ? why : otherwise;
}

// Reads the entry's data into image: bytes_read is what it holds, up to one
// byte more than a chunk file so that a longer entry shows. False with
// error set when the archive is damaged there.
bool read_archive_chunk(archive* reader, ChunkImage& image, size_t& bytes_read, bool& longer,
                        std::string& error)
{
    bytes_read = 0;
    longer = false;
    while (bytes_read < image.size()) {
        la_ssize_t n =
            archive_read_data(reader, image.data() + bytes_read, image.size() - bytes_read);
        if (n < 0) {
            error = reader_error(reader, "damaged data");
            return false;
        }
        if (n == 0) return true;
        bytes_read += static_cast<size_t>(n);
    }
    // One byte more tells a longer entry; the rest is skipped unread, so a
    // huge entry costs nothing.
    uint8_t extra;
    la_ssize_t n = archive_read_data(reader, &extra, 1);
    if (n < 0) {
        error = reader_error(reader, "damaged data");
        return false;
    }
    longer = n > 0;
    return true;
}

// Reads an entry's data of size bytes, known to be small, whole.
bool read_archive_bytes(archive* reader, uint64_t size, std::vector<uint8_t>& bytes,
                        std::string& error)
{
    bytes.resize(static_cast<size_t>(size));
    size_t got = 0;
    while (got < bytes.size()) {
        la_ssize_t n = archive_read_data(reader, bytes.data() + got, bytes.size() - got);
        if (n < 0) {
            error = reader_error(reader, "damaged data");
            return false;
        }
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    bytes.resize(got);
    return true;
}

// The most bytes an entry of this name can hold in a world's folder.
uint64_t largest_entry(const std::string& name)
{
    return is_chunk_file_name(name.substr(name.rfind('/') + 1)) ? CHUNK_FILE_SIZE
                                                                : MAX_RECORD_BYTES;
}

mode_t tar_file_type(char type)
{
    switch (type) {
    case '0': return AE_IFREG;
    case '2': return AE_IFLNK;
    case '3': return AE_IFCHR;
    case '4': return AE_IFBLK;
    case '5': return AE_IFDIR;
    case '6': return AE_IFIFO;
    default: return 0;
    }
}

// Whether libarchive's header for an entry says what the tar headers say.
bool tar_entry_agrees(const TarHeader& header, archive_entry* entry)
{
    const char* name = archive_entry_pathname(entry);
    if (!name || header.name != name || archive_entry_sparse_count(entry) > 0) return false;
    const char* hardlink = archive_entry_hardlink(entry);
    if (header.type == '1') return hardlink && header.link == hardlink;
    if (hardlink || archive_entry_filetype(entry) != tar_file_type(header.type)) return false;
    if (header.type == '2') {
        const char* target = archive_entry_symlink(entry);
        return target && header.link == target;
    }
    return header.type != '0' || (archive_entry_size_is_set(entry) &&
                                  static_cast<uint64_t>(archive_entry_size(entry)) == header.size);
}

// The next header, read both ways and found to agree. ENTRY with the
// entry's size, or why not.
ScanStep next_zip_entry(ArchiveScan& scan, ScannedEntry& found, std::string& problem)
{
    ZipRecord record;
    const ZipStep listed = next_zip_record(scan.zip, record, problem);
    if (listed == ZipStep::BROKEN) return ScanStep::REFUSED;
    const int status = archive_read_next_header(scan.reader, &found.entry);
    if (status == ARCHIVE_EOF && listed == ZipStep::END) return ScanStep::END;
    if (status != ARCHIVE_OK && status != ARCHIVE_EOF) {
        problem = reader_error(scan.reader, "damaged archive");
        return ScanStep::DAMAGED;
    }
    // libarchive reads the same records another way; where it sees other
    // entries than the records list, the archive is read two ways.
    const char* raw = status == ARCHIVE_OK ? archive_entry_pathname(found.entry) : nullptr;
    if (status == ARCHIVE_EOF || listed == ZipStep::END || !raw || record.name != raw ||
        (archive_entry_filetype(found.entry) == AE_IFREG &&
         archive_entry_size_is_set(found.entry) &&
         static_cast<uint64_t>(archive_entry_size(found.entry)) != record.size)) {
        problem = "its entries read differently than its records list them";
        if (listed == ZipStep::RECORD)
            problem += ", at entry '" + printable_name(record.name) + "'";
        return ScanStep::REFUSED;
    }
    found.size = record.size;
    return ScanStep::ENTRY;
}

ScanStep next_tar_entry(ArchiveScan& scan, ScannedEntry& found, std::string& problem)
{
    TarHeader header;
    const TarStep step = next_tar_header(scan.tar, header, problem);
    if (step == TarStep::NOT_TAR) return ScanStep::FOREIGN;
    if (step == TarStep::BROKEN) return ScanStep::REFUSED;
    // Refused before libarchive reads on: passing the entry's data would
    // mean unpacking it.
    if (step == TarStep::HEADER && header.size > largest_entry(header.name)) {
        const bool chunk = largest_entry(header.name) == CHUNK_FILE_SIZE;
        problem =
            "entry '" + printable_name(header.name) + "' is " + std::to_string(header.size) +
            " bytes, more than " +
            (chunk ? "a chunk file's " + std::to_string(CHUNK_FILE_SIZE)
                   : "any file of a world can be (" + std::to_string(MAX_RECORD_BYTES) + ")") +
            "; not unpacked, and the archive is read no further";
        return ScanStep::REFUSED;
    }
    const int status = archive_read_next_header(scan.reader, &found.entry);
    if (status == ARCHIVE_EOF && step == TarStep::END) return ScanStep::END;
    // A name that does not fit the locale's characters is only warned of;
    // it is then compared as stored.
    if (status != ARCHIVE_OK && status != ARCHIVE_WARN && status != ARCHIVE_EOF) {
        problem = reader_error(scan.reader, "damaged archive");
        return ScanStep::DAMAGED;
    }
    if (status == ARCHIVE_EOF || step == TarStep::END || !tar_entry_agrees(header, found.entry)) {
        problem = "its entries read differently than its headers give them";
        if (step == TarStep::HEADER) problem += ", at entry '" + printable_name(header.name) + "'";
        return ScanStep::REFUSED;
    }
    found.size = header.size;
    return ScanStep::ENTRY;
}

} // namespace

ScanStep begin_archive_scan(ArchiveScan& scan, int fd, std::string& problem)
{
    scan = ArchiveScan{};
    uint8_t start[512];
    size_t length = 0;
    if (const FileError error = read_at(fd, start, 0, length)) {
        problem = std::strerror(error);
        return ScanStep::DAMAGED;
    }
    // A zip starts with an entry's header, or with its end record when
    // empty; tarballs have magic numbers of their own. Anything else is
    // left to the zip reader, which tells what it found.
    const bool zip_start = length >= 4 && start[0] == 'P' && start[1] == 'K' &&
                           ((start[2] == 3 && start[3] == 4) || (start[2] == 5 && start[3] == 6));
    scan.format =
        !zip_start && looks_like_tarball(start, length) ? ArchiveFormat::TAR : ArchiveFormat::ZIP;
    if (scan.format == ArchiveFormat::ZIP) {
        problem = open_zip_layout(fd, scan.zip);
        if (problem == "not a zip archive") {
            problem = NOT_AN_ARCHIVE;
            return ScanStep::FOREIGN;
        }
        if (!problem.empty()) return ScanStep::REFUSED;
    } else {
        scan.tar_fd = reopen(fd);
        if (scan.tar_fd < 0) {
            problem = std::string("it cannot be opened a second time, as a tarball is read (") +
                      std::strerror(errno) + ")";
            return ScanStep::DAMAGED;
        }
        problem = open_tar_layout(scan.tar_fd, scan.tar);
        if (!problem.empty()) return ScanStep::DAMAGED;
    }
    scan.reader = open_entry_reader(fd, scan.format);
    if (!scan.reader) {
        problem = std::strerror(errno ? errno : ENOMEM);
        return ScanStep::DAMAGED;
    }
    return ScanStep::ENTRY;
}

ScanStep next_scanned_entry(ArchiveScan& scan, ScannedEntry& found, std::string& problem)
{
    found.name.clear();
    const ScanStep step = scan.format == ArchiveFormat::ZIP ? next_zip_entry(scan, found, problem)
                                                            : next_tar_entry(scan, found, problem);
    if (step != ScanStep::ENTRY) return step;
    found.name = archive_entry_name(found.entry);
    found.verdict = judge_archive_entry(scan.layout, found.entry);
    found.duplicate = false;
    found.bytes = 0;
    found.longer = false;
    found.whole = false;
    found.record.clear();
    const char* raw = archive_entry_pathname(found.entry);
    if (raw && *raw && !scan.paths.insert(entry_path(raw)).second) {
        found.duplicate = true;
        return ScanStep::ENTRY;
    }
    if (found.verdict.kind == ArchiveEntryKind::RECORD) {
        if (found.size > MAX_RECORD_BYTES) {
            found.verdict =
                refused("a change record of " + std::to_string(found.size) +
                        " bytes, more than one can be (" + std::to_string(MAX_RECORD_BYTES) + ")");
            return ScanStep::ENTRY;
        }
        return read_archive_bytes(scan.reader, found.size, found.record, problem)
                   ? ScanStep::ENTRY
                   : ScanStep::DAMAGED;
    }
    if (found.verdict.kind != ArchiveEntryKind::CHUNK) return ScanStep::ENTRY;
    if (!read_archive_chunk(scan.reader, found.image, found.bytes, found.longer, problem))
        return ScanStep::DAMAGED;
    found.whole = found.bytes == CHUNK_FILE_SIZE && !found.longer;
    scan.seen.insert(found.verdict.pos);
    if (found.whole) ++scan.chunks;
    return ScanStep::ENTRY;
}

void end_archive_scan(ArchiveScan& scan)
{
    if (scan.reader) archive_read_free(scan.reader);
    scan.reader = nullptr;
    close_tar_layout(scan.tar);
    if (scan.tar_fd >= 0) close(scan.tar_fd);
    scan.tar_fd = -1;
}

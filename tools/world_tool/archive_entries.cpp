// The entries of a world's zip archive, judged by what they would become in
// the world's folder. `restore` takes only what this calls a chunk, and
// `check` reports everything else; one judgement serves both, so the two
// never disagree about what an archive holds.
#include "tools/world_tool/zip_archive.hpp"

#include "game/storage/printable_name.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

constexpr std::string_view CHUNKS_PREFIX = "chunks/";

// Whether any '/'-separated part of the path is "..".
bool has_parent_step(std::string_view path)
{
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        if (path.substr(start, end - start) == "..") return true;
        start = end + 1;
    }
    return false;
}

ArchiveEntryVerdict refused(std::string reason)
{
    return ArchiveEntryVerdict{
        ArchiveEntryKind::REFUSED, {0, 0}, EntryKind::UNKNOWN, std::move(reason)};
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

} // namespace

std::string archive_entry_name(archive_entry* entry)
{
    const char* name = archive_entry_pathname(entry);
    return name ? printable_name(name) : "?";
}

ArchiveEntryVerdict judge_archive_entry(archive_entry* entry)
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
    if (type == AE_IFDIR) {
        if (name == "chunks" || name == "chunks/")
            return ArchiveEntryVerdict{
                ArchiveEntryKind::CHUNKS_FOLDER, {0, 0}, EntryKind::UNKNOWN, ""};
        return refused("a folder; a world's archive holds only the folder chunks/");
    }
    if (type != AE_IFREG) return refused(kind_of_special_file(type));
    if (name.substr(0, CHUNKS_PREFIX.size()) != CHUNKS_PREFIX ||
        name.find('/', CHUNKS_PREFIX.size()) != std::string_view::npos)
        return refused("a file outside the folder chunks/");
    Vec2i pos{0, 0};
    const EntryKind kind = classify_entry_name(std::string(name.substr(CHUNKS_PREFIX.size())), pos);
    if (kind != EntryKind::CHUNK)
        return ArchiveEntryVerdict{ArchiveEntryKind::NOT_A_CHUNK, {0, 0}, kind, ""};
    return ArchiveEntryVerdict{ArchiveEntryKind::CHUNK, pos, EntryKind::CHUNK, ""};
}

archive* open_zip_reader(int fd)
{
    if (lseek(fd, 0, SEEK_SET) != 0) return nullptr;
    archive* reader = archive_read_new();
    if (!reader) return nullptr;
    archive_read_support_format_zip(reader);
    // Opening reads no entry yet; a file that is no zip shows at the first
    // header.
    archive_read_open_fd(reader, fd, 64 * 1024);
    return reader;
}

bool read_archive_chunk(archive* reader, ChunkImage& image, size_t& bytes_read, bool& longer,
                        std::string& error)
{
    bytes_read = 0;
    longer = false;
    while (bytes_read < image.size()) {
        la_ssize_t n =
            archive_read_data(reader, image.data() + bytes_read, image.size() - bytes_read);
        if (n < 0) {
            error = archive_error_string(reader) ? archive_error_string(reader) : "damaged data";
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
        error = archive_error_string(reader) ? archive_error_string(reader) : "damaged data";
        return false;
    }
    longer = n > 0;
    return true;
}

ScanStep begin_archive_scan(ArchiveScan& scan, int fd, std::string& problem)
{
    scan = ArchiveScan{};
    problem = open_zip_layout(fd, scan.layout);
    if (!problem.empty()) return ScanStep::REFUSED;
    scan.reader = open_zip_reader(fd);
    if (!scan.reader) {
        problem = std::strerror(errno ? errno : ENOMEM);
        return ScanStep::DAMAGED;
    }
    return ScanStep::ENTRY;
}

ScanStep next_scanned_entry(ArchiveScan& scan, ScannedEntry& found, std::string& problem)
{
    found.name.clear();
    ZipRecord record;
    const ZipStep listed = next_zip_record(scan.layout, record, problem);
    if (listed == ZipStep::BROKEN) return ScanStep::REFUSED;
    const int status = archive_read_next_header(scan.reader, &found.entry);
    if (status == ARCHIVE_EOF && listed == ZipStep::END) return ScanStep::END;
    if (status != ARCHIVE_OK && status != ARCHIVE_EOF) {
        const char* why = archive_error_string(scan.reader);
        problem = why ? why : "damaged archive";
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
    found.name = archive_entry_name(found.entry);
    found.verdict = judge_archive_entry(found.entry);
    found.duplicate = false;
    found.bytes = 0;
    found.longer = false;
    found.whole = false;
    if (found.verdict.kind != ArchiveEntryKind::CHUNK) return ScanStep::ENTRY;
    if (!scan.seen.insert(found.verdict.pos).second) {
        found.duplicate = true;
        return ScanStep::ENTRY;
    }
    if (!read_archive_chunk(scan.reader, found.image, found.bytes, found.longer, problem))
        return ScanStep::DAMAGED;
    found.whole = found.bytes == CHUNK_FILE_SIZE && !found.longer;
    if (found.whole) ++scan.chunks;
    return ScanStep::ENTRY;
}

void end_archive_scan(ArchiveScan& scan)
{
    if (scan.reader) archive_read_free(scan.reader);
    scan.reader = nullptr;
}

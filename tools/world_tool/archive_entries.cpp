// The entries of a world's zip archive, judged by what they would become in
// the world's folder. `restore` takes only what this calls a chunk, and
// `check` reports everything else; one judgement serves both, so the two
// never disagree about what an archive holds.
#include "tools/world_tool/world_tool.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <unistd.h>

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

// A name from the archive as it may be printed: bytes that are not printable
// ASCII (a newline that would forge a line of the report) are written \xNN.
std::string printable(std::string_view text)
{
    std::string out;
    for (unsigned char c : text) {
        if (c >= 0x20 && c < 0x7f && c != '\\') {
            out += static_cast<char>(c);
        } else {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
            out += escaped;
        }
    }
    return out;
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
    return name ? printable(name) : "?";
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
        return refused("a hard link to '" + printable(target) + "'");
    const mode_t type = archive_entry_filetype(entry);
    if (type == AE_IFLNK || archive_entry_symlink(entry)) {
        const char* target = archive_entry_symlink(entry);
        return refused("a symbolic link to '" + printable(target ? target : "?") + "'");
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

// The records of a zip archive, read by the tool itself beside libarchive.
// A zip names every entry twice, in its local header before the data and
// in the central directory at the end, and no checksum covers either name.
// Unpackers differ in which one they believe, so an archive whose two lists
// disagree, or that holds bytes no record accounts for (a second archive
// glued on, a gap, a tail), is taken by none of our commands. Every record
// is read from untrusted bytes: each offset and length is checked against
// the file before it is used, and nothing is kept but the cursor, so a huge
// or lying directory costs no memory.
#include "tools/world_tool/zip_archive.hpp"

#include "game/storage/little_endian.hpp"
#include "game/storage/printable_name.hpp"
#include "game/storage/regular_file.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

constexpr uint32_t LOCAL_HEADER = 0x04034b50;
constexpr uint32_t CENTRAL_HEADER = 0x02014b50;
constexpr uint32_t END_RECORD = 0x06054b50;
constexpr uint32_t ZIP64_END_RECORD = 0x06064b50;
constexpr uint32_t ZIP64_LOCATOR = 0x07064b50;
constexpr uint32_t DESCRIPTOR = 0x08074b50;

constexpr uint64_t LOCAL_SIZE = 30;
constexpr uint64_t CENTRAL_SIZE = 46;
constexpr uint64_t END_SIZE = 22;
constexpr uint64_t LOCATOR_SIZE = 20;
constexpr uint64_t ZIP64_END_SIZE = 56;
constexpr uint64_t MAX_COMMENT = 0xffff;

constexpr uint16_t FLAG_ENCRYPTED = 0x0001;
constexpr uint16_t FLAG_DESCRIPTOR = 0x0008;

// Whether length bytes from offset lie inside a file of size bytes.
bool inside(uint64_t offset, uint64_t length, uint64_t size)
{
    return offset <= size && length <= size - offset;
}

// Reads length bytes at offset through the window, which keeps the last
// block read: records lie next to each other, so most reads need no call.
bool read_through(ZipCursor& cursor, ZipWindow& window, uint64_t offset, size_t length,
                  uint8_t* out)
{
    if (!inside(offset, length, cursor.file_size)) return false;
    // Nothing to copy (a record without a name or an extra field): the
    // window may hold no bytes yet, and memcpy takes no null pointer even
    // for none.
    if (length == 0) return true;
    if (offset < window.start || offset + length > window.start + window.bytes.size()) {
        window.bytes.resize(std::max<size_t>(length, 64 * 1024));
        size_t got = 0;
        // A read that fails ends the window where it stopped, as the end of
        // the file would: the caller tells of the record it lacks.
        (void)read_at(cursor.fd, window.bytes, offset, got);
        window.bytes.resize(got);
        window.start = offset;
        if (got < length) return false;
    }
    std::memcpy(out, window.bytes.data() + (offset - window.start), length);
    return true;
}

// The 64-bit values of an extra field (id 1) for the fields that hold
// 0xffffffff: size, compressed size, offset, in that order. False when
// one that is needed is missing.
bool take_zip64_fields(const uint8_t* extra, size_t length, uint64_t* fields[3])
{
    bool needed = false;
    for (int i = 0; i < 3; ++i)
        needed = needed || (fields[i] && *fields[i] == 0xffffffff);
    if (!needed) return true;
    size_t at = 0;
    while (at + 4 <= length) {
        const uint16_t id = get_u16(extra + at);
        const size_t size = get_u16(extra + at + 2);
        if (at + 4 + size > length) return false;
        if (id == 0x0001) {
            size_t used = 0;
            for (int i = 0; i < 3; ++i) {
                if (!fields[i] || *fields[i] != 0xffffffff) continue;
                if (used + 8 > size) return false;
                *fields[i] = get_u64(extra + at + 4 + used);
                used += 8;
            }
            return true;
        }
        at += 4 + size;
    }
    return false;
}

// Finds the end record and, through it, the central directory.
std::string find_directory(ZipCursor& cursor)
{
    const uint64_t size = cursor.file_size;
    uint8_t start[4] = {0, 0, 0, 0};
    const bool local_first =
        read_through(cursor, cursor.local, 0, 4, start) && get_u32(start) == LOCAL_HEADER;
    const uint64_t tail_length = std::min<uint64_t>(size, END_SIZE + MAX_COMMENT);
    std::vector<uint8_t> tail(tail_length);
    if (!read_through(cursor, cursor.local, size - tail_length, tail.size(), tail.data()))
        return "not a zip archive";
    // The end record is the last one in the file: a comment may hold
    // anything, an unpacker looks from the end.
    size_t at = tail.size() < END_SIZE ? 0 : tail.size() - END_SIZE + 1;
    while (at > 0 && get_u32(tail.data() + at - 1) != END_RECORD)
        --at;
    if (at == 0) {
        return local_first ? "not a whole zip archive: it has no central directory at its end "
                             "(written as a stream, or cut short)"
                           : "not a zip archive";
    }
    const uint8_t* end = tail.data() + at - 1;
    const uint64_t end_offset = size - tail_length + (at - 1);
    const uint64_t end_length = END_SIZE + get_u16(end + 20);
    if (end_offset + end_length > size) return "damaged: its end record runs past the file";
    if (end_offset + end_length < size)
        return std::to_string(size - end_offset - end_length) +
               " bytes after the end of the archive";
    if (get_u16(end + 4) != 0 || get_u16(end + 6) != 0)
        return "an archive split over several disks, which restore does not take";

    uint64_t entries = get_u16(end + 10);
    uint64_t directory_size = get_u32(end + 12);
    uint64_t directory_offset = get_u32(end + 16);
    uint64_t directory_end = end_offset;
    uint8_t locator[LOCATOR_SIZE];
    if (end_offset >= LOCATOR_SIZE &&
        read_through(cursor, cursor.local, end_offset - LOCATOR_SIZE, LOCATOR_SIZE, locator) &&
        get_u32(locator) == ZIP64_LOCATOR) {
        // The 64-bit end record, for archives of many entries or bytes.
        const uint64_t record_offset = get_u64(locator + 8);
        uint8_t record[ZIP64_END_SIZE];
        if (get_u32(locator + 4) != 0 || get_u32(locator + 16) > 1 ||
            !read_through(cursor, cursor.local, record_offset, ZIP64_END_SIZE, record) ||
            get_u32(record) != ZIP64_END_RECORD || get_u64(record + 4) < ZIP64_END_SIZE - 12 ||
            !inside(record_offset, 12 + get_u64(record + 4), size) ||
            record_offset + 12 + get_u64(record + 4) != end_offset - LOCATOR_SIZE)
            return "damaged: its 64-bit end record is not where its locator says";
        if (get_u32(record + 16) != 0 || get_u32(record + 20) != 0 ||
            get_u64(record + 24) != get_u64(record + 32))
            return "an archive split over several disks, which restore does not take";
        auto agrees = [](uint64_t small, uint64_t large, uint64_t saturated) {
            return small == saturated || small == large;
        };
        if (!agrees(entries, get_u64(record + 32), 0xffff) ||
            !agrees(directory_size, get_u64(record + 40), 0xffffffff) ||
            !agrees(directory_offset, get_u64(record + 48), 0xffffffff))
            return "damaged: its two end records disagree";
        entries = get_u64(record + 32);
        directory_size = get_u64(record + 40);
        directory_offset = get_u64(record + 48);
        directory_end = record_offset;
    }
    if (get_u16(end + 8) != get_u16(end + 10))
        return "an archive split over several disks, which restore does not take";
    // The directory ends where the end records begin: a directory that is
    // shorter or longer than its end record says hides or lacks entries.
    if (!inside(directory_offset, directory_size, size) ||
        directory_offset + directory_size != directory_end)
        return "its central directory is not where its end record says (" +
               std::to_string(directory_size) + " bytes at " + std::to_string(directory_offset) +
               ", up to " + std::to_string(directory_end) +
               "): damaged, or more than one archive glued together";
    if (entries > directory_size / CENTRAL_SIZE)
        return "damaged: its end record counts " + std::to_string(entries) +
               " entries, more than its central directory can hold";
    cursor.entries = entries;
    cursor.directory_offset = directory_offset;
    cursor.directory_end = directory_end;
    cursor.next_record = directory_offset;
    return "";
}

// Checks the data descriptor after an entry's data against its central
// record; its end in entry_end. It may start with a signature and hold
// 32- or 64-bit sizes.
bool check_descriptor(ZipCursor& cursor, const ZipRecord& record, uint64_t data_end,
                      uint64_t& entry_end)
{
    uint8_t bytes[24];
    const size_t length = static_cast<size_t>(std::min<uint64_t>(
        sizeof bytes, cursor.directory_offset > data_end ? cursor.directory_offset - data_end : 0));
    if (!read_through(cursor, cursor.local, data_end, length, bytes)) return false;
    for (size_t skip : {size_t{4}, size_t{0}}) {
        if (skip == 4 && (length < 4 || get_u32(bytes) != DESCRIPTOR)) continue;
        for (size_t width : {size_t{8}, size_t{4}}) {
            if (skip + 4 + 2 * width > length) continue;
            const uint8_t* p = bytes + skip;
            const uint64_t compressed = width == 8 ? get_u64(p + 4) : get_u32(p + 4);
            const uint64_t size = width == 8 ? get_u64(p + 12) : get_u32(p + 8);
            if (get_u32(p) != record.crc || compressed != record.compressed || size != record.size)
                continue;
            entry_end = data_end + skip + 4 + 2 * width;
            return true;
        }
    }
    return false;
}

// Checks the local header of the record just read against it.
std::string check_local_header(ZipCursor& cursor, const ZipRecord& record,
                               const std::string& printed)
{
    const std::string entry = "entry '" + printed + "'";
    if (record.header_offset != cursor.next_local) {
        return entry + (record.header_offset < cursor.next_local
                            ? " overlaps the entry before it in the archive"
                            : " does not follow the entry before it: bytes no entry accounts "
                              "for lie between them");
    }
    uint8_t header[LOCAL_SIZE];
    if (!read_through(cursor, cursor.local, record.header_offset, LOCAL_SIZE, header) ||
        get_u32(header) != LOCAL_HEADER)
        return entry + " has no local header where the central directory says";
    const size_t name_length = get_u16(header + 26);
    const size_t extra_length = get_u16(header + 28);
    std::string name(name_length, '\0');
    std::vector<uint8_t> extra(extra_length);
    if (!read_through(cursor, cursor.local, record.header_offset + LOCAL_SIZE, name_length,
                      reinterpret_cast<uint8_t*>(name.data())) ||
        !read_through(cursor, cursor.local, record.header_offset + LOCAL_SIZE + name_length,
                      extra_length, extra.data()))
        return entry + ": its local header runs past the end of the archive";
    if (name != record.name)
        return entry + " is named '" + printable_name(name) +
               "' in its local header: the archive's two lists of entries disagree";
    const uint16_t flags = get_u16(header + 6);
    if (get_u16(header + 8) != record.method ||
        (flags & (FLAG_ENCRYPTED | FLAG_DESCRIPTOR)) !=
            (record.flags & (FLAG_ENCRYPTED | FLAG_DESCRIPTOR)))
        return entry + ": its local header and the central directory disagree on how it is stored";
    uint64_t size = get_u32(header + 22);
    uint64_t compressed = get_u32(header + 18);
    uint64_t* fields[3] = {&size, &compressed, nullptr};
    if (!take_zip64_fields(extra.data(), extra.size(), fields))
        return entry + ": its local header lacks its 64-bit sizes";
    const uint32_t crc = get_u32(header + 14);
    const bool deferred = (flags & FLAG_DESCRIPTOR) != 0;
    // With a descriptor the sizes follow the data; the header may hold
    // zeros in their place.
    auto agrees = [deferred](uint64_t local, uint64_t central) {
        return local == central || (deferred && local == 0);
    };
    if (!agrees(crc, record.crc) || !agrees(size, record.size) ||
        !agrees(compressed, record.compressed))
        return entry + ": its local header and the central directory disagree on its size";
    const uint64_t data_start = record.header_offset + LOCAL_SIZE + name_length + extra_length;
    if (!inside(data_start, record.compressed, cursor.directory_offset))
        return entry + ": its data runs into the central directory";
    uint64_t entry_end = data_start + record.compressed;
    if (deferred && !check_descriptor(cursor, record, entry_end, entry_end))
        return entry + ": the sizes after its data disagree with the central directory";
    cursor.next_local = entry_end;
    return "";
}

} // namespace

std::string open_zip_layout(int fd, ZipCursor& cursor)
{
    cursor = ZipCursor{};
    cursor.fd = fd;
    struct stat st;
    if (fstat(fd, &st) != 0) return std::strerror(errno);
    cursor.file_size = static_cast<uint64_t>(st.st_size);
    return find_directory(cursor);
}

ZipStep next_zip_record(ZipCursor& cursor, ZipRecord& record, std::string& problem)
{
    if (cursor.next_record == cursor.directory_end) {
        if (cursor.records != cursor.entries) {
            problem = "damaged: its end record counts " + std::to_string(cursor.entries) +
                      " entries, its central directory holds " + std::to_string(cursor.records);
            return ZipStep::BROKEN;
        }
        if (cursor.next_local != cursor.directory_offset) {
            problem = std::to_string(cursor.directory_offset - cursor.next_local) +
                      " bytes before its central directory belong to no entry it lists (a "
                      "second archive, or entries left out of the list)";
            return ZipStep::BROKEN;
        }
        return ZipStep::END;
    }
    uint8_t fixed[CENTRAL_SIZE];
    if (!inside(cursor.next_record, CENTRAL_SIZE, cursor.directory_end) ||
        !read_through(cursor, cursor.directory, cursor.next_record, CENTRAL_SIZE, fixed) ||
        get_u32(fixed) != CENTRAL_HEADER) {
        problem = "damaged: its central directory is cut off after " +
                  std::to_string(cursor.records) + " entries";
        return ZipStep::BROKEN;
    }
    const uint64_t name_length = get_u16(fixed + 28);
    const uint64_t extra_length = get_u16(fixed + 30);
    const uint64_t record_length = CENTRAL_SIZE + name_length + extra_length + get_u16(fixed + 32);
    record.name.assign(name_length, '\0');
    std::vector<uint8_t> extra(extra_length);
    if (!inside(cursor.next_record, record_length, cursor.directory_end) ||
        !read_through(cursor, cursor.directory, cursor.next_record + CENTRAL_SIZE, name_length,
                      reinterpret_cast<uint8_t*>(record.name.data())) ||
        !read_through(cursor, cursor.directory, cursor.next_record + CENTRAL_SIZE + name_length,
                      extra_length, extra.data())) {
        problem = "damaged: an entry of its central directory runs past its end";
        return ZipStep::BROKEN;
    }
    record.flags = get_u16(fixed + 8);
    record.method = get_u16(fixed + 10);
    record.crc = get_u32(fixed + 16);
    record.compressed = get_u32(fixed + 20);
    record.size = get_u32(fixed + 24);
    record.header_offset = get_u32(fixed + 42);
    uint64_t* fields[3] = {&record.size, &record.compressed, &record.header_offset};
    const std::string printed = printable_name(record.name);
    if (!take_zip64_fields(extra.data(), extra.size(), fields)) {
        problem = "entry '" + printed + "' lacks its 64-bit sizes in the central directory";
        return ZipStep::BROKEN;
    }
    if (get_u16(fixed + 34) != 0) {
        problem = "an archive split over several disks, which restore does not take";
        return ZipStep::BROKEN;
    }
    if (++cursor.records > cursor.entries) {
        problem = "damaged: its central directory holds more entries than its end record counts "
                  "(" +
                  std::to_string(cursor.entries) + ")";
        return ZipStep::BROKEN;
    }
    cursor.next_record += record_length;
    problem = check_local_header(cursor, record, printed);
    return problem.empty() ? ZipStep::RECORD : ZipStep::BROKEN;
}

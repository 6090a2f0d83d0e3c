// Zip archives of stored entries written byte by byte, for what neither
// libarchive nor the zip program writes: no extra field anywhere, records
// that leave bytes no entry covers or disagree in one field, data
// descriptors, and 64-bit end records over a small archive. The world
// tool's tests and the fuzzers' seeds both build theirs here.
#pragma once

#include "tests/support/byte_fields.hpp"

#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

// One stored (uncompressed) entry, and what its local header says otherwise
// than its central record.
struct HandZipEntry {
    std::string name;
    std::string data;
    std::string before;            // bytes ahead of its local header that no entry covers
    uint16_t local_method = 0;     // the method its local header names; the central one stores
    bool local_sizes_zero = false; // crc and sizes 0 in the local header, yet no descriptor
    bool described = false;        // crc and sizes 0 there, and in a data descriptor after it
};

// An entry whose records all agree: its name and data, nothing else set.
inline HandZipEntry stored_entry(const std::string& name, const std::string& data)
{
    HandZipEntry entry;
    entry.name = name;
    entry.data = data;
    return entry;
}

// A zip of the entries in order, then tail (bytes that no entry covers),
// the central directory and the end record, with the 64-bit end record and
// its locator ahead of it where zip64; no extra field anywhere.
inline std::string hand_made_zip(const std::vector<HandZipEntry>& entries,
                                 const std::string& tail = "", bool zip64 = false)
{
    std::string zip;
    std::string directory;
    for (const HandZipEntry& e : entries) {
        zip += e.before;
        const uint64_t offset = zip.size();
        const uint32_t crc = static_cast<uint32_t>(crc32(
            0, reinterpret_cast<const Bytef*>(e.data.data()), static_cast<uInt>(e.data.size())));
        const bool sizes_here = !e.local_sizes_zero && !e.described;
        const uint16_t flags = e.described ? 8 : 0; // 8: sizes in a descriptor after the data
        append_le(zip, 4, 0x04034b50);
        append_le(zip, 2, 20); // version needed
        append_le(zip, 2, flags);
        append_le(zip, 2, e.local_method);
        append_le(zip, 2, 0);      // time
        append_le(zip, 2, 0x0021); // 1980-01-01
        append_le(zip, 4, sizes_here ? crc : 0);
        append_le(zip, 4, sizes_here ? e.data.size() : 0);
        append_le(zip, 4, sizes_here ? e.data.size() : 0);
        append_le(zip, 2, e.name.size());
        append_le(zip, 2, 0); // no extra field
        zip += e.name + e.data;
        if (e.described) {
            append_le(zip, 4, 0x08074b50);
            append_le(zip, 4, crc);
            append_le(zip, 4, e.data.size());
            append_le(zip, 4, e.data.size());
        }

        append_le(directory, 4, 0x02014b50);
        append_le(directory, 2, 3 << 8 | 20); // made on Unix: the mode is in the attributes
        append_le(directory, 2, 20);
        append_le(directory, 2, flags);
        append_le(directory, 2, 0); // stored
        append_le(directory, 2, 0);
        append_le(directory, 2, 0x0021);
        append_le(directory, 4, crc);
        append_le(directory, 4, e.data.size());
        append_le(directory, 4, e.data.size());
        append_le(directory, 2, e.name.size());
        append_le(directory, 2, 0); // no extra field
        append_le(directory, 2, 0); // no comment
        append_le(directory, 2, 0); // disk
        append_le(directory, 2, 0); // internal attributes
        append_le(directory, 4, uint64_t{0100644} << 16);
        append_le(directory, 4, offset);
        directory += e.name;
    }
    zip += tail;
    const uint64_t directory_offset = zip.size();
    zip += directory;
    if (zip64) {
        const uint64_t record = zip.size();
        append_le(zip, 4, 0x06064b50);
        append_le(zip, 8, 44); // the size of the rest of the record
        append_le(zip, 2, 45); // version made by
        append_le(zip, 2, 45); // version needed
        append_le(zip, 4, 0);  // disk
        append_le(zip, 4, 0);  // disk of the directory
        append_le(zip, 8, entries.size());
        append_le(zip, 8, entries.size());
        append_le(zip, 8, directory.size());
        append_le(zip, 8, directory_offset);
        append_le(zip, 4, 0x07064b50); // the locator
        append_le(zip, 4, 0);
        append_le(zip, 8, record);
        append_le(zip, 4, 1); // disks
    }
    append_le(zip, 4, 0x06054b50);
    append_le(zip, 2, 0);
    append_le(zip, 2, 0);
    append_le(zip, 2, zip64 ? 0xffff : entries.size());
    append_le(zip, 2, zip64 ? 0xffff : entries.size());
    append_le(zip, 4, zip64 ? 0xffffffff : directory.size());
    append_le(zip, 4, zip64 ? 0xffffffff : directory_offset);
    append_le(zip, 2, 0); // no comment
    return zip;
}

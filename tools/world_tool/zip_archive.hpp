// The records of a world's zip archive, read by the tool itself beside
// libarchive (zip_layout.cpp), so that an archive whose two lists of entries
// disagree is taken by none of our commands.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// --- the archive's records (zip_layout.cpp) ---

// An entry as the central directory lists it, its local header found to
// agree.
struct ZipRecord {
    std::string name; // the bytes stored, unescaped
    uint64_t header_offset;
    uint64_t compressed; // bytes of data stored
    uint64_t size;       // bytes once unpacked
    uint32_t crc;
    uint16_t method;
    uint16_t flags;
};

// The last block read of one region of the file.
struct ZipWindow {
    uint64_t start = 0;
    std::vector<uint8_t> bytes;
};

// Where the walk through an archive's records is.
struct ZipCursor {
    int fd = -1;
    uint64_t file_size = 0;
    uint64_t entries = 0; // as the end record counts them
    uint64_t directory_offset = 0;
    uint64_t directory_end = 0;
    uint64_t next_record = 0; // of the central directory
    uint64_t records = 0;     // read so far
    uint64_t next_local = 0;  // where the next entry's local header must start
    ZipWindow directory;
    ZipWindow local;
};

enum class ZipStep : uint8_t { RECORD, END, BROKEN };

// Finds the archive's end record and central directory. "" when found; else
// why the file is not one whole zip archive ("not a zip archive" for a file
// that is none at all).
std::string open_zip_layout(int fd, ZipCursor& cursor);
// The next entry of the central directory, checked against its local header
// and against the entry before it: every entry follows the one before
// without a gap, from the start of the file, and the last ends where the
// central directory begins. END after the last, once every count agrees;
// BROKEN with problem set at the first disagreement.
ZipStep next_zip_record(ZipCursor& cursor, ZipRecord& record, std::string& problem);

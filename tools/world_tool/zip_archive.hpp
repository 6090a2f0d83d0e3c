// The zip archives of a world, as `check` and `restore` read them: the
// archive's own records cross-checked (zip_layout.cpp), and each entry
// judged by what it would become in a world's folder (archive_entries.cpp).
#pragma once

#include "tools/world_tool/world_tool.hpp"

#include <unordered_set>

// --- entries (archive_entries.cpp) ---

// Where an archive's entry would go in a world, judged from its header alone.
enum class ArchiveEntryKind : uint8_t {
    CHUNK,         // "chunks/<x>_<y>.chunk", a regular file
    CHUNKS_FOLDER, // "chunks/", the only folder an archive may hold
    NOT_A_CHUNK,   // a regular file in chunks/ whose name is no chunk's: folder_kind says which
    REFUSED,       // anything else: a link, a device, a path out of chunks/; reason says why
};

struct ArchiveEntryVerdict {
    ArchiveEntryKind kind;
    Vec2i pos;             // CHUNK only
    EntryKind folder_kind; // NOT_A_CHUNK: what the name would be in a chunks folder
    std::string reason;    // REFUSED only
};

struct archive;
struct archive_entry;

// The archive's name for an entry, as printed: "chunks/1_2.chunk".
std::string archive_entry_name(archive_entry* entry);
ArchiveEntryVerdict judge_archive_entry(archive_entry* entry);
// A reader for the zip archive open on fd, from its start; null when out of
// memory. The caller frees it with archive_read_free.
archive* open_zip_reader(int fd);
// Reads the entry's data into image: bytes_read is what it holds, up to one
// byte more than a chunk file so that a longer entry shows. False with
// error set when the archive is damaged there.
bool read_archive_chunk(archive* reader, ChunkImage& image, size_t& bytes_read, bool& longer,
                        std::string& error);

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

// --- one pass over an archive (archive_entries.cpp) ---

// Every decision about an archive's entries, taken in one place so that
// `check` and `restore` never disagree: what each entry is, whether a chunk
// appears twice, whether its data is one whole chunk file, and whether the
// archive's records agree with what libarchive reads.
struct ArchiveScan {
    archive* reader = nullptr;
    ZipCursor layout;
    std::unordered_set<Vec2i, Vec2iHash> seen;
    uint64_t chunks = 0; // whole chunk files found so far
};

// One entry, as the scan found it.
struct ScannedEntry {
    archive_entry* entry; // libarchive's header, until the next step
    std::string name;     // printable
    ArchiveEntryVerdict verdict;
    bool duplicate;   // a chunk that an earlier entry holds already
    ChunkImage image; // a chunk's data, once read
    size_t bytes;     // how much of image it filled
    bool longer;      // the entry holds more than a chunk file
    bool whole;       // exactly one chunk file's bytes: restore takes it
};

enum class ScanStep : uint8_t {
    ENTRY,   // one more entry
    END,     // every entry seen, the records agree
    DAMAGED, // the data cannot be read on; problem says why
    REFUSED, // the records disagree, or there is no zip at all; problem says why
};

// Starts the scan of the archive open on fd, from its start. REFUSED (with
// problem) when the file is no whole zip archive, else ENTRY.
ScanStep begin_archive_scan(ArchiveScan& scan, int fd, std::string& problem);
// The next entry. A chunk's data is read only for a chunk that is not a
// duplicate; what is refused is skipped unread, so a huge entry costs
// nothing.
ScanStep next_scanned_entry(ArchiveScan& scan, ScannedEntry& found, std::string& problem);
void end_archive_scan(ArchiveScan& scan);

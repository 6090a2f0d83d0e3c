// A world's archive as `check`, `restore` and backup's read-back see it: a
// zip archive or a tarball, its own records or headers checked beside
// libarchive's reading (zip_archive.hpp, tar_archive.hpp), each entry judged
// by what it would become in a world's folder (archive_entries.cpp), and the
// world's change record in it judged as the game judges one at start
// (archive_record.cpp).
#pragma once

#include "tools/world_tool/chunks_folder.hpp"
#include "tools/world_tool/tar_archive.hpp"
#include "tools/world_tool/zip_archive.hpp"

#include "game/record/record_format.hpp"
#include "game/record/record_reading.hpp"
#include "game/world/world.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

struct archive;
struct archive_entry;

// What `check` and `restore` say of a file that is no archive they take.
inline constexpr const char NOT_AN_ARCHIVE[] =
    "neither a zip archive nor a tarball (.tar, .tar.gz, .tar.xz or .tar.zst)";
// Where a world's files may lie in an archive, for the messages that refuse
// an entry elsewhere.
inline constexpr const char ARCHIVE_LAYOUTS[] =
    "a world's archive holds chunks/X_Y.chunk and changes.record at its top, in NAME/ or in "
    "data/worlds/NAME/";
// The largest file a world's folder holds: its change record at its most.
inline constexpr uint64_t MAX_RECORD_BYTES =
    RECORD_HEADER_SIZE + uint64_t{MAX_RECORD_SLOTS} * RECORD_SLOT_SIZE;

// --- entries (archive_entries.cpp) ---

// Where an archive's entry would go in a world, judged from its header alone.
enum class ArchiveEntryKind : uint8_t {
    CHUNK,       // "<world>chunks/<x>_<y>.chunk", a regular file
    FOLDER,      // the folder <world>chunks/, or one it lies in
    RECORD,      // "<world>changes.record", a regular file
    NOT_A_CHUNK, // a regular file in chunks/ whose name is no chunk's: folder_kind says which
    REFUSED,     // anything else: a link, a device, a path elsewhere; reason says why
};

// An entry refused once the archive's world folder showed, after it was read.
struct LateRefusal {
    std::string name; // printable
    std::string reason;
};

struct ArchiveEntryVerdict {
    ArchiveEntryKind kind;
    Vec2i pos;             // CHUNK only
    EntryKind folder_kind; // NOT_A_CHUNK: what the name would be in a chunks folder
    std::string reason;    // REFUSED only
    // Folders read before the world's folder was known, refused now that
    // this entry shows it.
    std::vector<LateRefusal> earlier;
};

// Where the world's folder lies in an archive: at its top, in NAME/ or in
// data/worlds/NAME/. The first entry that names it decides; a folder read
// before that, which could lie on the way to more than one such place,
// waits to be judged until then.
struct ArchiveLayout {
    bool known = false;
    std::string world;                // "", "NAME/" or "data/worlds/NAME/", once known
    std::vector<std::string> waiting; // such folders, as paths without the trailing '/'
    std::vector<std::string> waiting_printed;
};

// The archive's name for an entry, as printed: "chunks/1_2.chunk".
std::string archive_entry_name(archive_entry* entry);
ArchiveEntryVerdict judge_archive_entry(ArchiveLayout& layout, archive_entry* entry);
// The path an entry names, as the world's folder would hold it: without a
// leading "./" or a folder's trailing '/'. Two entries of one path are one
// entry twice.
std::string entry_path(const char* name);

// --- one pass over an archive (archive_entries.cpp) ---

enum class ArchiveFormat : uint8_t { ZIP, TAR };

// Every decision about an archive's entries, taken in one place so that
// `check` and `restore` never disagree: what each entry is, whether a path
// appears twice, whether its data is one whole chunk file, and whether the
// archive's records or headers agree with what libarchive reads.
struct ArchiveScan {
    ArchiveFormat format = ArchiveFormat::ZIP;
    archive* reader = nullptr; // libarchive, reading the entries
    ZipCursor zip;             // a zip's records, read beside it
    // A tarball's headers, read beside it from a descriptor of their own,
    // as the two read the file at their own pace.
    TarCursor tar;
    int tar_fd = -1;
    ArchiveLayout layout;
    std::unordered_set<std::string> paths;     // of the entries so far
    std::unordered_set<Vec2i, Vec2iHash> seen; // chunks found so far
    uint64_t chunks = 0;                       // whole chunk files found so far
};

// One entry, as the scan found it.
struct ScannedEntry {
    archive_entry* entry; // libarchive's header, until the next step
    std::string name;     // printable
    ArchiveEntryVerdict verdict;
    bool duplicate;              // a path that an earlier entry names already
    uint64_t size;               // bytes, as the archive's records or headers give it
    ChunkImage image;            // a chunk's data, once read
    size_t bytes;                // how much of image it filled
    bool longer;                 // the entry holds more than a chunk file
    bool whole;                  // exactly one chunk file's bytes: restore takes it
    std::vector<uint8_t> record; // RECORD: its bytes, once read
};

enum class ScanStep : uint8_t {
    ENTRY,   // one more entry
    END,     // every entry seen, the records agree
    DAMAGED, // the data cannot be read on; problem says why
    REFUSED, // the records or headers disagree, or cannot be read on; problem says why
    FOREIGN, // the file is no archive that is taken; problem says why
};

// Starts the scan of the archive open on fd, from its start: a zip archive,
// or a tarball, plain or compressed. FOREIGN or REFUSED (with problem) when
// the file is neither, or no whole one, else ENTRY.
ScanStep begin_archive_scan(ArchiveScan& scan, int fd, std::string& problem);
// The next entry. A chunk's data, and a change record's, are read only for
// an entry that is not a duplicate; what is refused is skipped unread, so a
// huge entry of a zip costs nothing. In a tarball, skipping means
// unpacking: an entry larger than the file it would be in a world is
// REFUSED at its header, before any of it is unpacked, and the scan ends.
ScanStep next_scanned_entry(ArchiveScan& scan, ScannedEntry& found, std::string& problem);
void end_archive_scan(ArchiveScan& scan);

// --- the world's change record in an archive (archive_record.cpp) ---

// A change record read from an archive's entry, judged as the game's start
// judges the one in a world's folder: a slot whose image is not one the game
// writes for its chunk (chunk_image_problem) makes it untrusted whole.
struct ArchiveRecord {
    std::string name;        // the entry's printable name; empty when the archive holds none
    RecordContents contents; // damage set when the record is not trusted
};

ArchiveRecord judge_archive_record(const std::string& name, std::span<const uint8_t> bytes);
// How a chunk file restored from the archive stands to the record's images
// of its chunk: file holds its bytes, or is empty when the archive holds no
// file of the chunk.
RecordVerdict judge_restored_chunk(const RecordedChunk& chunk, bool missing,
                                   std::span<const uint8_t> file);

// What the record changes of one of its chunks.
struct RecordEffect {
    RecordVerdict verdict;
    bool missing; // the archive holds no file of the chunk: LACKS, and restore makes one
};

// The index in record.contents.chunks of each chunk's key.
std::unordered_map<Vec2i, size_t, Vec2iHash> recorded_keys(const ArchiveRecord& record);
// Reads the archive open on fd once more and judges each chunk of the
// record against the archive's file of it: effects[i] for
// record.contents.chunks[i]. False, with problem set, when the archive
// cannot be read again.
bool judge_record_effects(int fd, const ArchiveRecord& record, std::vector<RecordEffect>& effects,
                          std::string& problem);

// `tarvel-world check`: reads every file of a world's chunks folder, or every
// entry of a backup archive, and reports, one line each, what the game would
// trip over or silently lose.
#include "tools/world_tool/world_archive.hpp"

#include "game/storage/paths.hpp"
#include "game/storage/printable_name.hpp"
#include "game/storage/regular_file.hpp"
#include "game/storage/world_names.hpp"
#include "game/world/saving.hpp"
#include "tools/world_tool/change_record_view.hpp"
#include "tools/world_tool/chunks_folder.hpp"
#include "tools/world_tool/commands.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The kinds of tile the summary counts: the game's presets, then the rest.
constexpr int PRESET_COUNT = 5;
constexpr const Tile* PRESETS[PRESET_COUNT] = {&nothing_tile, &grass_tile, &tree_tile, &bricks_tile,
                                               &water_tile};
constexpr const char* KIND_NAMES[PRESET_COUNT + 1] = {"nothing", "grass", "tree",
                                                      "bricks",  "water", "other"};

struct CheckReport {
    uint64_t chunks;                          // chunk files that hold a whole chunk
    uint64_t tiles_by_kind[PRESET_COUNT + 1]; // indexed like KIND_NAMES
    uint64_t problems;                        // lines reported
};

void report_problem(CheckReport& report, const std::string& path, const std::string& reason)
{
    std::printf("%s: %s\n", path.c_str(), reason.c_str());
    ++report.problems;
}

// "1 chunk", "2 chunks".
std::string counted(uint64_t n, const char* one, const char* many)
{
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

int kind_of_tile(const Tile& tile)
{
    for (int k = 0; k < PRESET_COUNT; ++k)
        if (tile == *PRESETS[k]) return k;
    return PRESET_COUNT;
}

// The first field of a tile outside its range, as "type 7 (0..3)", or "".
std::string out_of_range_field(const Tile& tile)
{
    auto field = [](const char* name, unsigned value, const char* range) {
        return std::string(name) + " " + std::to_string(value) + " (" + range + ")";
    };
    if (static_cast<unsigned>(tile.type) > static_cast<unsigned>(TileType::WATER))
        return field("type", static_cast<unsigned>(tile.type), "0..3");
    if (tile.interactable > 1) return field("interactable", tile.interactable, "0..1");
    if (static_cast<unsigned>(tile.interaction) > static_cast<unsigned>(TileInteraction::TREE))
        return field("interaction", static_cast<unsigned>(tile.interaction), "0..1");
    return "";
}

std::string local_text(int lx, int ly)
{
    return "local (" + std::to_string(lx) + ", " + std::to_string(ly) + ")";
}

// Counts the chunk's tiles and reports the tiles the game never makes: those
// with a value out of range, and those that match none of its presets.
void check_tiles(CheckReport& report, const std::string& path, const Chunk& chunk)
{
    uint64_t out_of_range = 0;
    uint64_t foreign = 0;
    std::string first_out_of_range;
    std::string first_foreign;
    for (int lx = 0; lx < CHUNK_SIZE; ++lx) {
        for (int ly = 0; ly < CHUNK_SIZE; ++ly) {
            const Tile& tile = chunk.tiles[lx][ly];
            int kind = kind_of_tile(tile);
            ++report.tiles_by_kind[kind];
            if (kind < PRESET_COUNT) continue;
            std::string field = out_of_range_field(tile);
            if (!field.empty()) {
                if (out_of_range++ == 0) first_out_of_range = local_text(lx, ly) + ": " + field;
            } else if (foreign++ == 0) {
                first_foreign = local_text(lx, ly);
            }
        }
    }
    if (out_of_range > 0)
        report_problem(report, path,
                       counted(out_of_range, "tile with a value", "tiles with values") +
                           " out of range, first at " + first_out_of_range);
    if (foreign > 0)
        report_problem(report, path,
                       counted(foreign, "tile", "tiles") +
                           " unlike any tile the game makes, first at " + first_foreign);
}

// The checks of one chunk file's bytes, wherever they were read from:
// image holds its first bytes_read bytes of size in all.
void check_chunk_image(CheckReport& report, const std::string& path, Vec2i named_pos,
                       const ChunkImage& image, size_t bytes_read, const std::string& size_text,
                       bool size_wrong)
{
    if (size_wrong) {
        report_problem(report, path,
                       "wrong size: " + size_text + " bytes, a chunk file has " +
                           std::to_string(CHUNK_FILE_SIZE));
    }
    // A longer file still holds a whole chunk (the game reads its start), so
    // it is checked further; a shorter one holds none.
    Chunk chunk;
    if (!decode_chunk(std::span<const uint8_t>(image.data(), bytes_read), chunk)) {
        if (!size_wrong)
            report_problem(report, path,
                           "cannot read: only " + std::to_string(bytes_read) + " of " + size_text +
                               " bytes could be read");
        return;
    }
    ++report.chunks;
    if (chunk.pos != named_pos) {
        report_problem(report, path,
                       "stored coordinate (" + std::to_string(chunk.pos.x) + ", " +
                           std::to_string(chunk.pos.y) + ") differs from the name");
    }
    check_tiles(report, path, chunk);
}

// What a power cut left of terrain the game had just generated and written
// without a sync, as "empty" or "the first 1200 of its 23568 bytes, then
// 100 zero bytes".
std::string cut_short_terrain_text(std::span<const uint8_t> bytes, Vec2i key)
{
    if (bytes.empty()) return "empty";
    ChunkImage generated;
    encode_chunk(generate_chunk(key.x, key.y, DEFAULT_SEED), generated);
    size_t same = 0;
    while (same < bytes.size() && bytes[same] == generated[same])
        ++same;
    std::string text = (same == bytes.size() ? "only the first " : "the first ") +
                       std::to_string(same) + " of its " + std::to_string(CHUNK_FILE_SIZE) +
                       " bytes";
    if (same < bytes.size())
        text += ", then " + std::to_string(bytes.size() - same) + " zero bytes";
    return text;
}

void check_chunk_file(CheckReport& report, const std::string& file, const FolderEntry& entry,
                      const RecordView& record)
{
    ChunkImage image;
    const ChunkFileRead read = read_chunk_file(file, image, ChunkFileReads::UNTIL_STABLE);
    const std::string path = printable_name(file);
    if (read.error != 0) {
        report_problem(report, path, std::string("cannot read: ") + std::strerror(read.error));
        return;
    }
    if (!read.regular) {
        report_problem(report, path, unread_file_reason(read));
        return;
    }
    const uint64_t links = read.seen.st_nlink;
    const uint64_t size = static_cast<uint64_t>(read.seen.st_size);
    if (links > 1) {
        report_problem(report, path,
                       "a hard link: the file has " + std::to_string(links) +
                           " names, so its bytes are also a file elsewhere, maybe outside the "
                           "world");
    }
    // Terrain written without a sync and cut short by a power cut holds
    // nothing to keep: the game generates it again, identical, when it next
    // loads it, as its loader tells by the same rule. A chunk the record
    // holds a change of is no terrain: the record's lines tell of it.
    const std::span<const uint8_t> bytes(image.data(), read.got);
    if (size <= CHUNK_FILE_SIZE && read.got == size && !record.covered.contains(entry.pos) &&
        is_cut_short_generation(bytes, entry.pos, DEFAULT_SEED)) {
        std::printf("%s: generated terrain that a power cut cut short: %s; the game generates it "
                    "again, identical, when it next loads it (no problem)\n",
                    path.c_str(), cut_short_terrain_text(bytes, entry.pos).c_str());
        return;
    }
    check_chunk_image(report, path, entry.pos, image, read.got, std::to_string(size),
                      size != CHUNK_FILE_SIZE);
}

// What the name of a file in a chunks folder says is wrong with it.
const char* misplaced_file_reason(EntryKind kind)
{
    switch (kind) {
    case EntryKind::TEMPORARY: return "leftover temporary file of a save that did not finish";
    case EntryKind::SET_ASIDE: return "set aside by the game because it could not be read";
    default: return "unknown file, not named <x>_<y>.chunk";
    }
}

void check_entry(CheckReport& report, const std::string& folder, const FolderEntry& entry,
                 const RecordView& record)
{
    std::string path = folder + "/" + entry.name;
    switch (entry.kind) {
    case EntryKind::CHUNK: check_chunk_file(report, path, entry, record); break;
    default: {
        // A link is told as a link, whatever its name: the game never follows
        // one. Only looked at: none of its bytes are read.
        const ChunkFileRead read = read_chunk_file(path, {});
        const bool link = read.error == 0 && !read.regular && S_ISLNK(read.seen.st_mode);
        report_problem(report, printable_name(path),
                       link ? unread_file_reason(read) : misplaced_file_reason(entry.kind));
    }
    }
}

// What the archive's change record would change in the world restored
// from it, as the game's start would put it into the chunk files there.
void check_archive_record(CheckReport& report, const std::string& printed, int fd,
                          const ArchiveRecord& record, const std::string& world,
                          uint64_t& record_only)
{
    const std::string path = printed + ":" + record.name;
    const RecordContents& contents = record.contents;
    if (!contents.damage.empty()) {
        report_problem(report, path,
                       "damaged change record: it " + contents.damage +
                           "; restore leaves it out and restores the chunk files alone");
        return;
    }
    std::vector<RecordEffect> effects;
    std::string problem;
    if (!judge_record_effects(fd, record, effects, problem)) {
        report_problem(report, printed, "cannot read it again: " + problem);
        return;
    }
    for (size_t i = 0; i < effects.size(); ++i) {
        const Vec2i key = contents.chunks[i].key;
        const std::string file =
            printable_name(world) + CHUNKS_FOLDER_NAME + "/" + chunk_file_name(key.x, key.y);
        const std::string chunk =
            "chunk (" + std::to_string(key.x) + ", " + std::to_string(key.y) + ")";
        switch (effects[i].verdict) {
        case RecordVerdict::HOLDS_LATEST: break;
        case RecordVerdict::LACKS:
            if (effects[i].missing) ++record_only;
            report_problem(
                report, path,
                "holds a change of " + chunk + " that " +
                    (effects[i].missing ? "the archive has no " + file + " for" : file + " lacks") +
                    "; restore puts it there");
            break;
        case RecordVerdict::CONFLICT:
            report_problem(report, path,
                           "disagrees with " + file +
                               ", which restore takes as the archive holds it, leaving the "
                               "record's changes of it out");
            break;
        }
    }
}

// An archive's entries, each checked as the file it would become in a
// world's folder; reported as "<archive>:<entry>".
void check_archive(CheckReport& report, const std::string& archive_path, int fd)
{
    const std::string printed = printable_name(archive_path);
    ArchiveScan scan;
    std::string problem;
    ScanStep step = begin_archive_scan(scan, fd, problem);
    ScannedEntry found;
    ArchiveRecord record;
    while (step == ScanStep::ENTRY &&
           (step = next_scanned_entry(scan, found, problem)) == ScanStep::ENTRY) {
        const std::string path = printed + ":" + found.name;
        const ArchiveEntryVerdict& verdict = found.verdict;
        for (const LateRefusal& earlier : verdict.earlier)
            report_problem(report, printed + ":" + earlier.name,
                           earlier.reason + ", which restore refuses");
        if (verdict.kind == ArchiveEntryKind::REFUSED) {
            report_problem(report, path, verdict.reason + ", which restore refuses");
            continue;
        }
        if (found.duplicate) {
            report_problem(report, path, "appears more than once in the archive");
            continue;
        }
        if (verdict.kind == ArchiveEntryKind::NOT_A_CHUNK) {
            report_problem(report, path, misplaced_file_reason(verdict.folder_kind));
            continue;
        }
        if (verdict.kind == ArchiveEntryKind::RECORD)
            record = judge_archive_record(found.name, found.record);
        if (verdict.kind != ArchiveEntryKind::CHUNK) continue;
        check_chunk_image(report, path, verdict.pos, found.image, found.bytes,
                          std::to_string(found.size), !found.whole);
    }
    end_archive_scan(scan);
    uint64_t record_only = 0;
    if (step == ScanStep::DAMAGED) {
        report_problem(report, found.name.empty() ? printed : printed + ":" + found.name,
                       "cannot read: " + problem);
    } else if (step == ScanStep::FOREIGN) {
        report_problem(report, printed, "cannot read: " + problem);
    } else if (step == ScanStep::REFUSED) {
        report_problem(report, printed, problem + ", which restore refuses");
    } else if (!record.name.empty()) {
        check_archive_record(report, printed, fd, record, scan.layout.world, record_only);
    }
    if (step == ScanStep::END && scan.chunks + record_only == 0)
        report_problem(report, printed, "holds no whole chunk file, which restore refuses");
}

// The folders a restore leaves beside the world: its private one, named
// ".<world>.restore-…", when it did not finish (it holds the world being
// unpacked, or the world it replaced), and "<world>.replaced-…", the old
// world it kept, which is no problem but is easily forgotten.
void check_restore_leftovers(CheckReport& report, const std::string& world_dir)
{
    std::string dir = world_dir;
    while (dir.size() > 1 && dir.back() == '/')
        dir.pop_back();
    std::string name = name_of(dir);
    if (name.empty() || name == "." || name == "..") {
        char* real = realpath(dir.c_str(), nullptr);
        if (!real) return;
        dir = real;
        std::free(real);
        name = name_of(dir);
    }
    const std::string parent = folder_of(dir);
    std::vector<FolderEntry> entries;
    list_chunks_folder(parent, entries);
    const std::string unfinished = restore_folder_prefix(dir);
    const std::string kept = replaced_world_prefix(dir);
    for (const FolderEntry& entry : entries) {
        const bool is_unfinished = entry.name.starts_with(unfinished);
        if (!is_unfinished && !entry.name.starts_with(kept)) continue;
        struct stat st;
        const std::string path =
            (parent == "." && !dir.starts_with("./") ? "" : parent + "/") + entry.name;
        if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
        if (is_unfinished) {
            report_problem(report, printable_name(path),
                           "left by a restore that did not finish: it holds the world being "
                           "restored or the world it replaced; look inside before removing it");
        } else {
            std::printf("%s: the world a restore replaced, kept (no problem; remove it once it "
                        "is no longer needed)\n",
                        printable_name(path).c_str());
        }
    }
}

// A record that holds changes its chunk files lack: after a power cut, or
// a game that ended before it put them there. The next start puts them
// back, so they are no loss, but the chunk files alone lack them.
void check_change_record(CheckReport& report, const RecordView& record)
{
    if (!record.damage.empty()) {
        report_problem(report, printable_name(record.path),
                       "damaged change record: it " + record.damage +
                           "; the game sets it aside at its next start and trusts none of it");
        return;
    }
    auto file_of = [](Vec2i key) {
        return std::string(CHUNKS_FOLDER_NAME) + "/" + chunk_file_name(key.x, key.y);
    };
    auto chunk_text = [](Vec2i key) {
        return "chunk (" + std::to_string(key.x) + ", " + std::to_string(key.y) + ")";
    };
    for (const RecordedChunk& chunk : record.lacking)
        report_problem(report, printable_name(record.path),
                       "holds a change of " + chunk_text(chunk.key) + " that " +
                           file_of(chunk.key) + " lacks; the game puts it there at its next start");
    for (const UnreadChunkFile& file : record.unread)
        report_problem(report, printable_name(record.path),
                       "holds a change of " + chunk_text(file.key) + ", but " + file_of(file.key) +
                           " cannot be compared with it: " + file.reason +
                           "; the game does not put the change there and sets the record aside "
                           "at its next start");
    for (const Vec2i key : record.conflicts)
        report_problem(report, printable_name(record.path),
                       "disagrees with " + file_of(key) +
                           ", which the game keeps; it sets the record aside at its next start");
}

// A chunks folder that leads out of the world's folder, through a symbolic
// link: the game reads and writes the world's chunk files there, wherever
// the world's author pointed it. Told, as no problem: the player may have
// made it so.
void note_chunks_folder_outside(const std::string& world_dir, const std::string& folder)
{
    char* world = realpath(world_dir.c_str(), nullptr);
    char* chunks = realpath(folder.c_str(), nullptr);
    if (world && chunks) {
        const std::string inside = std::string(world) + (std::strcmp(world, "/") == 0 ? "" : "/");
        if (!std::string(chunks).starts_with(inside))
            std::printf("%s: leads out of the world's folder, to %s, where the game reads and "
                        "writes this world's chunk files (no problem if you made it so)\n",
                        printable_name(folder).c_str(), printable_name(chunks).c_str());
    }
    std::free(world);
    std::free(chunks);
}

// "a pipe", "a character device": a file that is neither a folder nor a
// regular file.
const char* special_file_kind(mode_t mode)
{
    if (S_ISFIFO(mode)) return "a pipe";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    return "a file of another kind";
}

void print_summary(const CheckReport& report, const std::string& world_dir)
{
    uint64_t tiles = 0;
    std::string kinds;
    for (int k = 0; k <= PRESET_COUNT; ++k) {
        tiles += report.tiles_by_kind[k];
        kinds += std::string(k == 0 ? "" : ", ") + KIND_NAMES[k] + " " +
                 std::to_string(report.tiles_by_kind[k]);
    }
    std::printf("%s: %s, %s (%s), %s\n", printable_name(world_dir).c_str(),
                counted(report.chunks, "chunk", "chunks").c_str(),
                counted(tiles, "tile", "tiles").c_str(), kinds.c_str(),
                counted(report.problems, "problem", "problems").c_str());
}

} // namespace

int run_check(const CheckOptions& options)
{
    // "-": an archive on standard input, redirected from its file (its
    // records are read from the end).
    if (options.world_dir == "-") {
        struct stat st;
        if (fstat(STDIN_FILENO, &st) != 0 || !S_ISREG(st.st_mode)) {
            std::fprintf(stderr, "tarvel-world: cannot check standard input: it is not a file; "
                                 "give the archive's name, or redirect standard input from it\n");
            return EXIT_USAGE;
        }
        CheckReport report{};
        check_archive(report, "standard input", STDIN_FILENO);
        print_summary(report, "standard input");
        return report.problems == 0 ? EXIT_SOUND : EXIT_PROBLEMS;
    }
    // A file is taken for a backup archive, checked for the same problems.
    struct stat st;
    const int fd = open_regular_file(options.world_dir, O_RDONLY, st, Links::FOLLOWED);
    const FileError open_error = fd < 0 ? errno : 0;
    if (fd >= 0) {
        CheckReport report{};
        check_archive(report, options.world_dir, fd);
        close(fd);
        print_summary(report, options.world_dir);
        return report.problems == 0 ? EXIT_SOUND : EXIT_PROBLEMS;
    }
    if (stat(options.world_dir.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
        // An archive that cannot be opened is one that cannot be read.
        if (open_error != 0) {
            CheckReport report{};
            report_problem(report, printable_name(options.world_dir),
                           std::string("cannot read: ") + std::strerror(open_error));
            print_summary(report, options.world_dir);
            return EXIT_PROBLEMS;
        }
        // Neither a folder nor a regular file: looked at, never opened.
        std::fprintf(stderr,
                     "tarvel-world: cannot check %s: it is %s, neither a world's folder nor an "
                     "archive\n",
                     printable_name(options.world_dir).c_str(), special_file_kind(st.st_mode));
        return EXIT_USAGE;
    }
    if (!world_folder_usable("check", options.world_dir)) return EXIT_USAGE;
    CheckReport report{};
    std::string folder = chunks_folder_path(options.world_dir);
    std::vector<FolderEntry> entries;
    FileError error = list_chunks_folder(folder, entries);
    if (error != 0) {
        report_problem(report, printable_name(folder),
                       std::string("cannot read the chunks folder: ") + std::strerror(error));
    } else {
        note_chunks_folder_outside(options.world_dir, folder);
    }
    const RecordView record = view_change_record(options.world_dir, DEFAULT_SEED);
    for (const FolderEntry& entry : entries)
        check_entry(report, folder, entry, record);
    check_restore_leftovers(report, options.world_dir);
    check_change_record(report, record);
    print_summary(report, options.world_dir);
    return report.problems == 0 ? EXIT_SOUND : EXIT_PROBLEMS;
}

// tarvel-world check and restore on archives whose own records disagree:
// a zip lists its entries twice, in the local headers and in the central
// directory, and unpackers differ in which list they believe. Each damaged
// archive must be refused by restore, writing nothing, and reported by
// check for the same reason.
#include "tests/world_tool/world_tool_fixture.hpp"

#include <archive_entry.h>
#include <gtest/gtest.h>

#include <filesystem>

namespace {

// The backed-up world's archive, and where its records lie.
class ArchiveRecords : public BackedUpWorld {
  protected:
    void SetUp() override
    {
        BackedUpWorld::SetUp();
        if (HasFatalFailure()) return;
        good = read_file(dir.path + "/b.zip");
        map = map_zip(good);
        ASSERT_EQ(map.central.size(), 3u);
    }

    // The name field of an entry's central record, or of its local header.
    size_t central_name(size_t entry) const { return map.central[entry] + 46; }
    size_t local_name(size_t entry) const { return map.local[entry] + 30; }

    std::string good;
    ZipMap map;
};

enum class Damage {
    DIRECTORY_SIZE_ZERO,
    COUNT_SHORT,
    COUNT_LONG,
    LOCAL_NAME_OTHER_CHUNK,
    LOCAL_NAME_FOLDER,
    CENTRAL_NAME_PARENT,
    SECOND_AT_FIRST_HEADER,
    LOCAL_SIZE,
    DESCRIPTOR_SIZE,
    GLUED,
    TRAILING,
    LEADING,
    NO_DIRECTORY,
};

struct DamageCase {
    const char* label;
    Damage damage;
    const char* reason; // what both commands say
};

TEST_F(ArchiveRecords, DamagedRecords_WhenRestoredOrChecked_ThenBothRefuseForTheSameReason)
{
    const std::vector<DamageCase> cases = {
        {"directory size 0", Damage::DIRECTORY_SIZE_ZERO,
         "its central directory is not where its end record says (0 bytes at "},
        {"count short", Damage::COUNT_SHORT,
         "its central directory holds more entries than its end record counts (2)"},
        {"count long", Damage::COUNT_LONG,
         "its end record counts 4 entries, its central directory holds 3"},
        {"local name of another chunk", Damage::LOCAL_NAME_OTHER_CHUNK,
         "entry 'chunks/-1_-1.chunk' is named 'chunks/-7_77.chunk' in its local header: the "
         "archive's two lists of entries disagree"},
        {"local name a folder", Damage::LOCAL_NAME_FOLDER,
         "entry 'chunks/-1_-1.chunk' is named 'chunks////////////' in its local header"},
        {"central name with ..", Damage::CENTRAL_NAME_PARENT,
         "entry '../../../-1_-1.chk' is named 'chunks/-1_-1.chunk' in its local header"},
        {"two records, one header", Damage::SECOND_AT_FIRST_HEADER,
         "entry 'chunks/-1_-1.chunk' overlaps the entry before it"},
        {"local size", Damage::LOCAL_SIZE,
         "entry 'chunks/-1_-1.chunk': its local header and the central directory disagree on its "
         "size"},
        {"descriptor size", Damage::DESCRIPTOR_SIZE,
         "entry 'chunks/-1_-1.chunk': the sizes after its data disagree with the central "
         "directory"},
        {"two archives glued", Damage::GLUED, "damaged, or more than one archive glued together"},
        {"bytes after the end", Damage::TRAILING, "5 bytes after the end of the archive"},
        {"bytes before the start", Damage::LEADING,
         "damaged, or more than one archive glued together"},
        {"no central directory", Damage::NO_DIRECTORY,
         "not a whole zip archive: it has no central directory at its end"},
    };
    const std::string archive = dir.path + "/damaged.zip";
    for (const DamageCase& c : cases) {
        SCOPED_TRACE(c.label);
        std::string bytes = good;
        // Entry 1 is chunks/-1_-1.chunk, in the middle.
        switch (c.damage) {
        case Damage::DIRECTORY_SIZE_ZERO: put_le(bytes, map.end_record + 12, 4, 0); break;
        case Damage::COUNT_SHORT:
            put_le(bytes, map.end_record + 8, 2, 2);
            put_le(bytes, map.end_record + 10, 2, 2);
            break;
        case Damage::COUNT_LONG:
            put_le(bytes, map.end_record + 8, 2, 4);
            put_le(bytes, map.end_record + 10, 2, 4);
            break;
        case Damage::LOCAL_NAME_OTHER_CHUNK:
            bytes.replace(local_name(1), 18, "chunks/-7_77.chunk");
            break;
        case Damage::LOCAL_NAME_FOLDER:
            bytes.replace(local_name(1), 18, "chunks////////////");
            break;
        case Damage::CENTRAL_NAME_PARENT:
            bytes.replace(central_name(1), 18, "../../../-1_-1.chk");
            break;
        case Damage::SECOND_AT_FIRST_HEADER:
            put_le(bytes, map.central[1] + 42, 4, map.local[0]);
            break;
        case Damage::LOCAL_SIZE:
            put_le(bytes, map.local[1] + 22, 4, get_le(bytes, map.local[1] + 22, 4) + 1);
            break;
        case Damage::DESCRIPTOR_SIZE:
            // The descriptor ends where the next entry starts: signature,
            // CRC, compressed size, size.
            put_le(bytes, map.local[2] - 8, 4, get_le(bytes, map.local[2] - 8, 4) + 1);
            break;
        case Damage::GLUED: bytes = good + good; break;
        case Damage::TRAILING: bytes = good + "junk\n"; break;
        case Damage::LEADING: bytes = "MZ" + good; break;
        case Damage::NO_DIRECTORY: bytes = good.substr(0, map.directory); break;
        }
        write_file(archive, bytes);
        const auto before = folder_contents(dir.path);

        ToolRun restore = run_world_tool(dir.path, {"restore", archive, target, "--replace"});
        ToolRun fresh = run_world_tool(dir.path, {"restore", archive, "fresh"});
        ToolRun check = run_world_tool(dir.path, {"check", archive});

        EXPECT_EQ(restore.status, 1);
        EXPECT_EQ(restore.out, "");
        EXPECT_EQ(
            restore.err.rfind("tarvel-world: " + archive + ": refused, nothing restored: ", 0), 0u)
            << restore.err;
        EXPECT_NE(restore.err.find(c.reason), std::string::npos) << restore.err;
        EXPECT_EQ(fresh.status, 1) << fresh.err;
        EXPECT_EQ(folder_contents(dir.path), before);
        EXPECT_EQ(check.status, 1);
        const std::string reported = line_starting_with(check.out, archive + ": ");
        EXPECT_NE(reported.find(c.reason), std::string::npos) << check.out;
        EXPECT_NE(reported.find(", which restore refuses"), std::string::npos) << check.out;
    }
}

// Files of other kinds are told as such, by both commands alike.
TEST_F(ArchiveRecords, FileOfAnotherFormat_WhenRestoredOrChecked_ThenIsNoArchiveThatIsTaken)
{
    const std::string neither =
        "neither a zip archive nor a tarball (.tar, .tar.gz, .tar.xz or .tar.zst)";
    // The start of a 7z archive, with a plausible header after it.
    write_file(dir.path + "/w.7z", std::string("7z\xbc\xaf\x27\x1c\x00\x04", 8) +
                                       std::string(24, '\0') + "chunks/0_0.chunk");
    // A zip archive compressed as a tarball would be.
    write_compressed(dir.path + "/zip.gz", good, TestFormat::TAR_GZ);
    write_compressed(dir.path + "/short.xz", "chunks/0_0.chunk", TestFormat::TAR_XZ);
    struct Case {
        const char* name;
        std::string reason;
    };
    for (const Case& c : {Case{"w.7z", neither},
                          Case{"zip.gz", "not a tarball: what it unpacks to starts with no tar "
                                         "header"},
                          Case{"short.xz", "not a tarball: it unpacks to less than one tar "
                                           "header"}}) {
        SCOPED_TRACE(c.name);
        const auto before = folder_contents(dir.path);

        ToolRun restore = run_world_tool(dir.path, {"restore", c.name, "fresh"});
        ToolRun check = run_world_tool(dir.path, {"check", c.name});

        EXPECT_EQ(restore.status, 1);
        EXPECT_EQ(restore.err, "tarvel-world: cannot read " + std::string(c.name) + ": " +
                                   c.reason + "; nothing restored\n");
        EXPECT_EQ(folder_contents(dir.path), before);
        EXPECT_EQ(check.status, 1);
        EXPECT_EQ(line_starting_with(check.out, c.name),
                  std::string(c.name) + ": cannot read: " + c.reason);
    }
}

// An archive that yields no chunk (a world's list emptied, or an empty
// backup) never takes the place of a world.
TEST_F(ArchiveRecords, ArchiveWithoutChunks_WhenRestoredWithReplace_ThenRefusedAndTheWorldStays)
{
    write_test_archive(dir.path + "/none.zip", {});
    write_test_archive(dir.path + "/folder.zip", {TestEntry{"chunks/", AE_IFDIR, "", "", ""}});
    for (const char* name : {"none.zip", "folder.zip"}) {
        SCOPED_TRACE(name);
        const auto before = folder_contents(dir.path);

        ToolRun restore = run_world_tool(dir.path, {"restore", name, "target", "--replace"});
        ToolRun check = run_world_tool(dir.path, {"check", name});

        EXPECT_EQ(restore.status, 1);
        EXPECT_EQ(restore.err, "tarvel-world: " + std::string(name) +
                                   ": refused, nothing restored: it holds no chunk file\n");
        EXPECT_EQ(folder_contents(dir.path), before);
        EXPECT_EQ(check.status, 1);
        EXPECT_EQ(line_starting_with(check.out, std::string(name) + ": h"),
                  std::string(name) + ": holds no whole chunk file, which restore refuses");
    }
}

// A chunk that comes back after another entry is still seen twice.
TEST_F(ArchiveRecords, ChunkTwiceWithAnotherBetween_WhenRestoredOrChecked_ThenTheSecondIsRefused)
{
    const std::string origin = chunk_image(generate_chunk(0, 0, 5761));
    write_test_archive(dir.path + "/twice.zip",
                       {file_entry("chunks/0_0.chunk", origin),
                        file_entry("chunks/0_1.chunk", chunk_image(generate_chunk(0, 1, 5761))),
                        file_entry("chunks/0_0.chunk", origin)});

    ToolRun restore = run_world_tool(dir.path, {"restore", "twice.zip", "fresh"});
    ToolRun check = run_world_tool(dir.path, {"check", "twice.zip"});

    EXPECT_EQ(restore.status, 1);
    EXPECT_EQ(restore.err, "tarvel-world: twice.zip: refused, nothing restored: entry "
                           "'chunks/0_0.chunk' appears more than once\n");
    EXPECT_FALSE(std::filesystem::exists(dir.path + "/fresh"));
    EXPECT_EQ(check.status, 1);
    EXPECT_EQ(check.out.substr(0, check.out.find('\n')),
              "twice.zip:chunks/0_0.chunk: appears more than once in the archive");
}

// What is not read of an entry (all of one that is refused, the rest of a
// chunk entry past one byte more than a chunk file) is skipped by its
// stored size, never unpacked: the data there is no deflate stream at all,
// which unpacking would trip on.
TEST_F(ArchiveRecords, EntryDataLeftUnread_WhenChecked_ThenIsSkippedNotUnpacked)
{
    std::string notes;
    for (int i = 0; notes.size() < 200000; ++i)
        notes += "line " + std::to_string(i * 7919 % 100003) + " of the notes\n";
    const std::string origin = chunk_image(generate_chunk(0, 0, 5761));
    struct Case {
        const char* name;
        TestEntry first; // broken from its middle on
        std::string told;
        const char* chunks; // what the summary counts
    };
    const std::vector<Case> cases = {
        {"notes.zip", file_entry("chunks/notes.txt", notes),
         "notes.zip:chunks/notes.txt: unknown file, not named <x>_<y>.chunk\n", "1 chunk,"},
        {"long.zip",
         file_entry("chunks/1_1.chunk", chunk_image(generate_chunk(1, 1, 5761)) + notes),
         "long.zip:chunks/1_1.chunk: wrong size: " + std::to_string(23568 + notes.size()) +
             " bytes, a chunk file has 23568\n",
         "2 chunks,"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.path + "/" + c.name;
        write_test_archive(path, {c.first, file_entry("chunks/0_0.chunk", origin)});
        std::string bytes = read_file(path);
        const ZipMap records = map_zip(bytes);
        const size_t data = records.local[0] + 30 + get_le(bytes, records.local[0] + 26, 2) +
                            get_le(bytes, records.local[0] + 28, 2);
        // The second half: past what a chunk file's bytes inflate from.
        for (size_t at = (data + records.local[1]) / 2; at < records.local[1] - 32; ++at)
            bytes[at] = static_cast<char>(0xff);
        write_file(path, bytes);

        ToolRun check = run_world_tool(dir.path, {"check", c.name});

        EXPECT_EQ(check.status, 1);
        EXPECT_EQ(check.out.substr(0, check.out.find('\n') + 1), c.told) << check.out;
        EXPECT_EQ(line_starting_with(check.out, std::string(c.name) + ": ")
                      .rfind(std::string(c.name) + ": " + c.chunks, 0),
                  0u)
            << check.out;
        EXPECT_EQ(check.out.find("cannot read"), std::string::npos) << check.out;
    }
}

} // namespace

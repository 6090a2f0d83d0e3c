// Fixture worlds for the tarvel-world tests, and running the real program.
#pragma once

#include "game/record/record_format.hpp"
#include "game/world/world.hpp"
#include "harness/temp_dir.hpp"
#include "tests/support/byte_fields.hpp"
#include "tests/support/hand_made_tar.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct ToolRun {
    int status; // exit status, or -1 when the program did not exit normally
    std::string out;
    std::string err;
};

// Runs tarvel-world with the arguments (each passed as one word) from the
// working folder `folder`, after the shell command `before` (e.g. a ulimit)
// and through the command `wrapper` (e.g. strace with its options). HOME is
// "<folder>/.no-home" and XDG_DATA_HOME is unset unless `before` sets them.
ToolRun run_world_tool(const std::string& folder, const std::vector<std::string>& args,
                       const std::string& before = "", const std::string& wrapper = "");

// Runs tarvel-world from `folder` with a pseudo-terminal as its standard
// input, output and error, as from a terminal window; all it wrote there.
ToolRun run_world_tool_in_terminal(const std::string& folder, const std::vector<std::string>& args);

// Makes "<folder>/<name>/chunks" and returns "<folder>/<name>".
std::string make_fixture_world(const std::string& folder, const std::string& name);
// Writes the chunk with the game's own save_chunk.
void save_fixture_chunk(const std::string& world_dir, const Chunk& chunk);
// In a temporary folder, "world": chunks (0, 0) with a brick on bare tile
// (0, 5), (-1, -1) and (1, 0), backed up by the tool itself to "b.zip" (so
// with data descriptors after each entry's data). "target": a world of its
// own, chunk (7, 7), that a restore with --replace would move aside, and
// "victim" beside it, the file a crafted archive aims at.
class BackedUpWorld : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    TempDir dir;
    std::string world;
    std::string target;
};

// Chunk (0, 0) as generated, with a brick laid on tile (0, 5), which terrain
// always leaves bare.
Chunk fixture_origin_chunk();
// Makes the world "<folder>/<name>" of three saved chunks: origin at (0, 0)
// and (-1, -1) and (1, 0) as generated. Returns its path.
std::string make_three_chunk_world(const std::string& folder, const std::string& name,
                                   const Chunk& origin = fixture_origin_chunk());
// The file image the game writes for the chunk.
std::string chunk_image(const Chunk& chunk);
// Offset of a tile's record in a chunk file.
size_t tile_record_offset(int local_x, int local_y);

// The first line of text that starts with prefix, or "".
std::string line_starting_with(const std::string& text, const std::string& prefix);

struct Rgba {
    uint8_t r, g, b, a;
    friend bool operator==(Rgba, Rgba) = default;
};

// A decoded PNG; width and height are 0 when the file is not one.
struct Picture {
    uint32_t width;
    uint32_t height;
    std::vector<uint8_t> rgba;
};

Picture read_picture(const std::string& path);
Rgba pixel_at(const Picture& picture, uint32_t x, uint32_t y);

// --- zip archives, made and read with libarchive ---

// One entry of an archive a test makes, crafted or not.
struct TestEntry {
    std::string name;
    unsigned type;        // AE_IFREG, AE_IFDIR, AE_IFLNK, AE_IFCHR, ...
    std::string bytes;    // a regular file's data
    std::string link;     // a symbolic link's target
    std::string hardlink; // when set, the entry is a hard link to this name
};

TestEntry file_entry(const std::string& name, const std::string& bytes);
TestEntry folder_entry(const std::string& name);

// The archives the tests make: zip, or a tarball (pax where a name needs it,
// ustar otherwise), plain or compressed.
enum class TestFormat : uint8_t { ZIP, TAR, TAR_GZ, TAR_XZ, TAR_ZST };
// ".zip", ".tar", ".tar.gz", ".tar.xz", ".tar.zst".
std::string format_suffix(TestFormat format);
void write_test_archive(const std::string& path, const std::vector<TestEntry>& entries,
                        TestFormat format = TestFormat::ZIP);

// --- tarballs crafted block by block (tests/support/hand_made_tar.hpp) ---

// Writes bytes to path, compressed as format says (TAR: as they are).
void write_compressed(const std::string& path, const std::string& bytes, TestFormat format);

// --- change records ---

struct TestSlot {
    Vec2i key;
    std::string image; // the chunk file image the slot holds
    // The image the chunk's file held before the change, if any.
    std::string before;
};

// A change record's bytes, as the game writes one: slot_count slots of
// epoch, the given ones first, in sequence order.
std::string record_bytes(uint32_t slot_count, uint64_t epoch, const std::vector<TestSlot>& slots);

// Where the records of a zip archive without a comment lie, read from its
// end record and central directory, for tests that damage one of them.
struct ZipMap {
    size_t end_record;           // offset of the end record (the last 22 bytes)
    size_t directory;            // offset of the central directory
    std::vector<size_t> central; // each entry's central record
    std::vector<size_t> local;   // each entry's local header, as its record gives it
};
ZipMap map_zip(const std::string& bytes);

// An archive's regular entries, name to bytes, in their order.
struct ArchiveListing {
    bool readable = false;
    std::vector<std::pair<std::string, std::string>> files;
};
ArchiveListing read_test_archive(const std::string& path);

// Every file below a folder, by path relative to it, with its bytes; a
// symbolic link shows as "-> target".
std::map<std::string, std::string> folder_contents(const std::string& folder);

// Runs tarvel-world under strace, tracing the given system calls with the
// paths of their descriptors (-y); the trace's lines in order, without the
// process ids. Empty when strace is not installed.
std::vector<std::string> traced_calls(const std::string& folder,
                                      const std::vector<std::string>& args,
                                      const std::string& calls, ToolRun& run);
// The index of the first line at or after `from` that holds every piece,
// or lines.size().
size_t find_line(const std::vector<std::string>& lines, size_t from,
                 const std::vector<std::string>& pieces);

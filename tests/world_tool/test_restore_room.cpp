// tarvel-world restore and the room on the disk, at the edge of what it
// asks for: each chunk file takes whole blocks of the disk, the two new
// folders eight blocks between them, and each file and folder one of the
// files the disk can count. The free space is made up by the preloaded
// fault library.
#include "tests/world_tool/world_tool_fixture.hpp"

#include <gtest/gtest.h>
#include <sys/statvfs.h>

#include <filesystem>

namespace {

struct RoomCase {
    const char* label;
    std::string faults; // variables of corrupt_writes.c
    int status;
    std::string told; // the start of standard error; "" for none
};

std::string kib(uint64_t bytes) { return std::to_string(bytes / 1024) + " KiB"; }

class RestoreRoom : public BackedUpWorld {};

TEST_F(RestoreRoom, FreeSpaceAtItsEdge_WhenRestored_ThenJustEnoughIsTakenAndOneLessRefused)
{
#ifdef TARVEL_SANITIZED
    GTEST_SKIP() << "a sanitized program takes no preloaded library";
#endif
    struct statvfs disk;
    ASSERT_EQ(statvfs(dir.path.c_str(), &disk), 0);
    const uint64_t block = disk.f_frsize ? disk.f_frsize : disk.f_bsize;
    const uint64_t per_file = (CHUNK_FILE_SIZE + block - 1) / block * block;
    const uint64_t needed = 3 * per_file + 8 * block; // b.zip holds three chunks
    const std::vector<RoomCase> cases = {
        {"just enough bytes", "TARVEL_FREE_BYTES=" + std::to_string(needed), 0, ""},
        {"one block short", "TARVEL_FREE_BYTES=" + std::to_string(needed - 1), 1,
         "tarvel-world: not restored: the world needs " + kib(needed) +
             " on the disk, and . has "
             "only " +
             kib(needed - block) + " free\n"},
        {"just enough files", "TARVEL_FREE_FILES=5", 0, ""},
        {"one file short", "TARVEL_FREE_FILES=4", 1,
         "tarvel-world: not restored: the world needs 5 files on the disk, and . has room for "
         "only 4 more\n"},
    };
    for (const RoomCase& c : cases) {
        SCOPED_TRACE(c.label);
        ToolRun run =
            run_world_tool(dir.path, {"restore", "b.zip", "copy"},
                           "export " + c.faults + " LD_PRELOAD='" CORRUPT_WRITES_LIBRARY "'");

        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_EQ(run.err, c.told);
        if (c.status == 0) {
            EXPECT_EQ(folder_contents(dir.path + "/copy"), folder_contents(world));
        } else {
            EXPECT_FALSE(std::filesystem::exists(dir.path + "/copy"));
        }
        std::filesystem::remove_all(dir.path + "/copy");
        // Nothing of the restore is left beside it either way.
        EXPECT_EQ(names_in(dir.path),
                  (std::vector<std::string>{"b.zip", "target", "victim", "world"}));
    }
}

} // namespace

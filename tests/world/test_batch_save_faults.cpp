// A pass of retries over several unsaved chunks, as at shutdown, while the
// disk fails one call of it: the chunks whose writes or folder sync failed
// stay unsaved and counted as lost, each told in one line, and the next pass
// once the fault clears saves them all.
#include "harness/temp_dir.hpp"
#include "tests/faults/driver_run.hpp"
#include "tests/faults/save_driver.hpp"
#include "tests/world/world_fixture.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct BatchFault {
    const char* call; // as the fault shim names it
    int error;
};

// The folder's sync after all the renames, its open, and a rename itself.
const BatchFault BATCH_FAULTS[] = {
    {"fsync", EIO},
    {"diropen", EIO},
    {"rename", ENOSPC},
};

void PrintTo(const BatchFault& c, std::ostream* out) { *out << c.call << " errno " << c.error; }

// What standard error says before the first pass of retries, in it and
// in the next, each part's lines sorted: a pass takes the chunks in no
// set order.
std::vector<std::string> lines_by_pass(const std::string& errors)
{
    std::vector<std::vector<std::string>> parts(1);
    std::istringstream in(errors);
    for (std::string line; std::getline(in, line);) {
        if (line == "pass of retries")
            parts.emplace_back();
        else
            parts.back().push_back(line + "\n");
    }
    std::vector<std::string> texts;
    for (std::vector<std::string>& part : parts) {
        std::sort(part.begin(), part.end());
        std::string text;
        for (const std::string& line : part)
            text += line;
        texts.push_back(text);
    }
    return texts;
}

class BatchSaveFaults : public testing::TestWithParam<BatchFault> {
  protected:
    void SetUp() override
    {
        dir = make_temp_dir();
        for (const std::string& sub :
             std::vector<std::string>{"/data", "/data/worlds", "/data/worlds/" + DRIVER_WORLD,
                                      "/data/worlds/" + DRIVER_WORLD + "/chunks"})
            ASSERT_EQ(mkdir((dir.path + sub).c_str(), 0775), 0) << sub;
    }
    void TearDown() override { remove_temp_dir(dir); }

    TempDir dir;
};

TEST_P(BatchSaveFaults, FailedPassKeepsEveryChunkUnsavedAndCountedThenTheNextSavesThem)
{
    const BatchFault fault = GetParam();
    const DriverRun run =
        run_under_fault(BATCH_SAVE_DRIVER_BINARY, dir.path, {fault.call, fault.error});
    const std::string& out = run.out;
    const std::string& errors = run.errors;
    ASSERT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << out << errors;

    EXPECT_EQ(out, "stage=changed left=0 unsaved_0_0=1 unsaved_1_0=1\n"
                   "stage=faulty-pass left=2 unsaved_0_0=1 unsaved_1_0=1\n"
                   "stage=cleared-pass left=0 unsaved_0_0=0 unsaved_1_0=0\n");
    const std::string chunks = "data/worlds/" + DRIVER_WORLD + "/chunks/";
    const std::string reason = std::strerror(fault.error);
    std::string told;
    for (const char* name : {"0_0.chunk", "1_0.chunk"})
        told += "cannot write " + chunks + name + ": " + reason + "\n";
    // Each change fails alone, then the pass of both fails too; the pass
    // after the fault tells nothing.
    EXPECT_EQ(lines_by_pass(errors), (std::vector<std::string>{told, told, ""}));

    // On the disk at last, whole: each chunk with its bricks.
    for (const Vec2i key : {Vec2i{0, 0}, Vec2i{1, 0}}) {
        const std::string name = std::to_string(key.x) + "_" + std::to_string(key.y) + ".chunk";
        EXPECT_EQ(chunk_in_file(dir.path + "/" + chunks + name).tiles[1][1], bricks_tile) << name;
    }
    EXPECT_EQ(names_in(dir.path + "/" + chunks),
              (std::vector<std::string>{"0_0.chunk", "1_0.chunk"}))
        << "a temporary file is left";
}

INSTANTIATE_TEST_SUITE_P(FolderSyncAndRename, BatchSaveFaults, testing::ValuesIn(BATCH_FAULTS),
                         [](const testing::TestParamInfo<BatchFault>& info) {
                             return std::string(info.param.call);
                         });

} // namespace

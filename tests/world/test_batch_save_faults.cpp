// A pass of retries over several unsaved chunks, as at shutdown, while the
// disk fails one call of it: the chunks whose writes or folder sync failed
// stay unsaved and counted as lost, each told in one line, and the next pass
// once the fault clears saves them all.
#include "harness/temp_dir.hpp"
#include "tests/faults/save_driver.hpp"
#include "tests/world/world_fixture.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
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

// Runs the driver in folder with the fault from its first occurrence until
// cleared; gives its standard output, standard error in errors.
std::string run_driver(const std::string& folder, const BatchFault& fault, std::string& errors,
                       int& status)
{
    const std::string out_path = folder + "/driver-stdout.txt";
    const std::string err_path = folder + "/driver-stderr.txt";
    const pid_t pid = fork();
    if (pid == 0) {
        const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0 || err < 0) _exit(126);
        dup2(out, STDOUT_FILENO);
        dup2(err, STDERR_FILENO);
        setenv("LD_PRELOAD", FAULT_SHIM_LIBRARY, 1);
        setenv("TARVEL_FAULT_CALL", fault.call, 1);
        setenv("TARVEL_FAULT_ERRNO", std::to_string(fault.error).c_str(), 1);
        setenv("TARVEL_FAULT_AT", "1", 1);
        setenv("TARVEL_FAULT_COUNT", "0", 1); // until cleared
        const char* asan = std::getenv("ASAN_OPTIONS");
        const std::string options = std::string(asan ? asan : "") + ":verify_asan_link_order=0";
        setenv("ASAN_OPTIONS", options.c_str(), 1);
        execl(BATCH_SAVE_DRIVER_BINARY, BATCH_SAVE_DRIVER_BINARY, folder.c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
    }
    status = -1;
    if (pid > 0) waitpid(pid, &status, 0);
    errors = read_file(err_path);
    return read_file(out_path);
}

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
    std::string errors;
    int status = 0;
    const std::string out = run_driver(dir.path, fault, errors, status);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out << errors;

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

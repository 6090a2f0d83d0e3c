// The start's replay of the change record while the disk fails a call of
// it: the record is cleared only once the chunk files it put back last, so
// a sync that fails leaves every change in the record for the next start.
// The start runs in the start driver under the fault shim; the world it
// starts on was left by a power cut with a change in the record alone.
#include "game/storage/world_names.hpp"
#include "game/world/saving.hpp"
#include "tests/faults/driver_run.hpp"
#include "tests/faults/save_driver.hpp"
#include "tests/world/chunk_image_text.hpp"
#include "tests/world/world_fixture.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

const std::string WORLD = "data/worlds/" + DRIVER_WORLD;
const std::string RECORD = WORLD + "/" + CHANGE_RECORD_NAME;
const std::string CHUNK_FILE = WORLD + "/chunks/0_0.chunk";

struct StartFault {
    const char* name;
    const char* call; // as the fault shim names it; "" for none
    int error;
};

void PrintTo(const StartFault& c, std::ostream* out) { *out << c.name; }

// The start driver in folder under the fault, from its first occurrence
// until cleared: its words "name=value", its standard error in errors.
std::map<std::string, std::string> run_start(const std::string& folder, const StartFault& fault,
                                             std::string& errors)
{
    const DriverRun run = run_under_fault(START_DRIVER_BINARY, folder, {fault.call, fault.error});
    errors = run.errors;
    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << errors;
    return words_of(run.out);
}

class StartFaults : public InGameFolder, public testing::WithParamInterface<StartFault> {
  protected:
    // A change of chunk (0, 0) in the record, its file the image before it,
    // as a power cut leaves the file's unsynced replace: the change that
    // the start puts back.
    std::string world_with_a_change_in_the_record_only()
    {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        World world = create_world(DRIVER_WORLD, DRIVER_SEED);
        open_change_record(world);
        get_chunk(world, 0, 0);
        const std::string before = read_file(CHUNK_FILE);
        EXPECT_EQ(set_tile(world, bricks_tile, 3, 4), 0);
        const std::string latest = image_text(world.chunks.at({0, 0}));
        close(saving_of(world).record.fd);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        testing::internal::GetCapturedStdout();
        write_file(CHUNK_FILE, before);
        return latest;
    }
};

TEST_P(StartFaults, RecordIsClearedOnlyOnceTheFilesItPutBackLast)
{
    const StartFault fault = GetParam();
    const std::string latest = world_with_a_change_in_the_record_only();
    std::string errors;
    const auto words = run_start(dir.path, fault, errors);
    ASSERT_EQ(words.count("record_in_use"), 1u) << errors;
    EXPECT_EQ(read_file(CHUNK_FILE), latest) << "the change is not put back";
    const RecordContents after = read_change_record(RECORD);
    EXPECT_EQ(after.damage, "");
    if (!*fault.call) {
        // One syncfs for every file put back, then the next epoch and its sync.
        EXPECT_EQ(words.at("calls_syncfs"), "1");
        EXPECT_EQ(words.at("calls_recordwrite"), "1");
        EXPECT_EQ(words.at("calls_recordsync"), "1");
        EXPECT_EQ(words.at("record_in_use"), "1");
        EXPECT_EQ(after.valid_slots, 0u) << "the record is not cleared";
        EXPECT_EQ(errors, "chunk file " + CHUNK_FILE + " lacked its last change: put back from " +
                              RECORD + "\n");
        return;
    }
    // The file put back may not last: the record keeps the change, and the
    // game saves every change fully synced.
    EXPECT_EQ(words.at("injected"), "1");
    EXPECT_EQ(words.at("record_in_use"), "0");
    ASSERT_EQ(after.chunks.size(), 1u) << "the record was cleared";
    const std::vector<uint8_t>& kept = after.chunks[0].images.back();
    EXPECT_TRUE(std::string(kept.begin(), kept.end()) == latest);
    EXPECT_NE(errors.find(std::string("cannot sync the chunk files of ") + WORLD + ": " +
                          std::strerror(fault.error)),
              std::string::npos)
        << errors;
    // The next start, on a disk that works, finds the file holding the
    // change and clears the record.
    testing::internal::CaptureStderr();
    World world = create_world(DRIVER_WORLD, DRIVER_SEED);
    open_change_record(world);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(image_text(get_chunk(world, 0, 0)), latest) << said;
    EXPECT_EQ(read_change_record(RECORD).valid_slots, 0u) << said;
    if (saving_of(world).record.fd >= 0) close(saving_of(world).record.fd);
}

const StartFault START_FAULTS[] = {
    {"no_fault", "", 0},
    {"syncfs_EIO", "syncfs", EIO},
    {"syncfs_ENOSPC", "syncfs", ENOSPC},
};

INSTANTIATE_TEST_SUITE_P(ReplayOfTheRecord, StartFaults, testing::ValuesIn(START_FAULTS),
                         [](const testing::TestParamInfo<StartFault>& info) {
                             return std::string(info.param.name);
                         });

} // namespace

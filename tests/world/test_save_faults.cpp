// Every system call of a chunk save failing in turn, with each reason a full
// or failing disk gives, at each of its occurrences: the save driver plays a
// few saves under the fault shim, and after each one the disk is compared
// with what a sound game must have left there.
//
// What must hold after every save: the file of each chunk holds the image of
// its last save that got through (byte for byte, so whole and valid), or is
// still absent; no temporary file is left; a chunk whose save failed is still
// in memory with the player's change and marked unsaved, also when it was to
// be dropped, unless its file already held all of it safely; the failure is told in one line naming
// the file and the reason; and once the fault clears, the next save puts every change on the disk.
//
// The story makes all three kinds of chunk write: two player's changes
// (synced replace), a newly generated chunk (replace without a sync) and the
// drop of a chunk whose file holds its bytes (rewritten in place). Each
// case's expected calls follow from the kind of each write. A fault in the
// rewrite in place must leave the file as it was: the game then writes it
// with the full protocol, and nothing is lost or told.
//
// A failure of the directory's open or sync comes after the rename: the new
// image is already the file and complete, but it may not outlast a power cut.
// The save is reported as failed and the chunk kept unsaved, so that it is
// written and synced once more; the file then holds the new image all along.
#include "game/world/saving.hpp"
#include "harness/temp_dir.hpp"
#include "tests/faults/driver_run.hpp"
#include "tests/faults/save_driver.hpp"
#include "tests/world/chunk_image_text.hpp"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

// With writes cut to this size a chunk image takes three writes.
constexpr size_t WRITE_CAP = 10000;
constexpr long WRITES_PER_SAVE = (CHUNK_FILE_SIZE + WRITE_CAP - 1) / WRITE_CAP;
constexpr long UNTIL_CLEARED = 0;

struct FaultCase {
    const char* call; // as the shim names it; "" for no fault at all
    int error;
    long at;    // first failing occurrence of the call, from 1
    long count; // failing occurrences in a row, or UNTIL_CLEARED
};

// For the test's messages: the case as its name reads.
void PrintTo(const FaultCase& c, std::ostream* out)
{
    *out << (*c.call ? c.call : "no fault") << " errno " << c.error << " at " << c.at << " count "
         << c.count;
}

// The three kinds of chunk write, by the calls each makes.
enum class WriteKind {
    SYNCED,   // a change: temporary file, fdatasync, rename, directory fsync
    UNSYNCED, // a generated chunk: temporary file and rename, no sync
    IN_PLACE, // a file holding the chunk's bytes: written over, no sync
};

// How many calls of the shim's kind call a write of that kind makes when
// nothing fails.
long calls_of(WriteKind kind, const std::string& call)
{
    const bool replace = kind != WriteKind::IN_PLACE;
    if (call == "write") return replace ? WRITES_PER_SAVE : 0;
    if (call == "open" || call == "close" || call == "rename") return replace ? 1 : 0;
    if (call == "fdatasync" || call == "diropen" || call == "fsync")
        return kind == WriteKind::SYNCED ? 1 : 0;
    if (call == "pwrite") return kind == WriteKind::IN_PLACE ? WRITES_PER_SAVE : 0;
    if (call == "reopen" || call == "reclose") return kind == WriteKind::IN_PLACE ? 1 : 0;
    return 0;
}

// The calls that come after the rename: the new image is then in place.
bool fails_after_rename(const std::string& call) { return call == "diropen" || call == "fsync"; }

// The kind of each save of the story: a player's change is synced, a new
// chunk is not, and the drop rewrites in place a chunk whose last write got
// through (its file holds exactly its bytes), or else replaces it synced.
WriteKind kind_of(DriverSave save, bool old_unsaved)
{
    switch (save) {
    case DriverSave::BRICKS_A:
    case DriverSave::BRICKS_B: return WriteKind::SYNCED;
    case DriverSave::GENERATED: return WriteKind::UNSYNCED;
    case DriverSave::DROPPED: return old_unsaved ? WriteKind::SYNCED : WriteKind::IN_PLACE;
    case DriverSave::CHECKPOINT:
    case DriverSave::UNDO_B:
    case DriverSave::UNDO_A: break; // not in this story: no change record
    }
    return WriteKind::SYNCED;
}

// Follows the fault's call through the story as the shim counts it: whether
// a save's calls of that kind reach a failing occurrence. A save stops at
// its first failing call, so it makes no more of that kind.
struct FaultClock {
    const FaultCase& fault;
    long seen = 0;
    bool hits(WriteKind kind)
    {
        if (!*fault.call) return false;
        const long n = calls_of(kind, fault.call);
        for (long i = 1; i <= n; ++i) {
            const long occurrence = seen + i;
            if (occurrence >= fault.at &&
                (fault.count == UNTIL_CLEARED || occurrence < fault.at + fault.count)) {
                seen = occurrence;
                return true;
            }
        }
        seen += n;
        return false;
    }
};

const char* error_name(int error)
{
    switch (error) {
    case ENOSPC: return "ENOSPC";
    case EIO: return "EIO";
    case EDQUOT: return "EDQUOT";
    default: return "none";
    }
}

std::string case_name(const testing::TestParamInfo<FaultCase>& info)
{
    const FaultCase& c = info.param;
    if (!*c.call) return "no_fault";
    return std::string(c.call) + "_" + error_name(c.error) + "_at_" + std::to_string(c.at) +
           (c.count == UNTIL_CLEARED ? "_until_cleared" : "_once");
}

const char* const SHIM_CALLS[] = {"open",    "write", "fdatasync", "close",  "rename",
                                  "diropen", "fsync", "reopen",    "pwrite", "reclose"};

// Calls of that kind over the story's saves when nothing fails.
long calls_in_story(const std::string& call)
{
    long n = 0;
    for (int save = 0; save < DRIVER_SAVES; ++save)
        n += calls_of(kind_of(static_cast<DriverSave>(save), false), call);
    return n;
}

// Every call of the three kinds of write with every reason, at every
// occurrence over the story's saves; then each failing from its first
// occurrence until the disk has room again. A directory's open does not
// fail for want of space, only on a failing device.
std::vector<FaultCase> fault_matrix()
{
    std::vector<FaultCase> cases = {{"", 0, 0, 1}};
    for (const char* call : SHIM_CALLS) {
        for (const int error : {ENOSPC, EIO, EDQUOT}) {
            if (std::string(call) == "diropen" && error != EIO) continue;
            for (long at = 1; at <= calls_in_story(call); ++at)
                cases.push_back({call, error, at, 1});
            cases.push_back({call, error, 1, UNTIL_CLEARED});
        }
    }
    return cases;
}

const std::string CHUNKS = "data/worlds/" + DRIVER_WORLD + "/chunks";

// What the game must hold of one chunk, in memory and on the disk.
struct ChunkModel {
    Vec2i key;
    std::optional<Chunk> memory;     // absent: not loaded
    std::optional<std::string> disk; // absent: no file
    bool unsaved = false;
};

std::string model_path(const ChunkModel& model)
{
    return CHUNKS + "/" + std::to_string(model.key.x) + "_" + std::to_string(model.key.y) +
           ".chunk";
}

// The outcome of one save of the chunk. A failed save leaves the chunk
// unsaved when it brought a change (or was unsaved already); a failed
// rewrite of what its file already holds safely loses nothing.
void save_model(ChunkModel& model, bool fails, const std::string& call, bool changed)
{
    if (!fails || fails_after_rename(call)) model.disk = image_text(*model.memory);
    model.unsaved = fails && (changed || model.unsaved);
}

// The driver in its own process, the test at the other end of its pipes.
struct Driver {
    pid_t pid = -1;
    FILE* out = nullptr; // its standard output
    int in = -1;         // its standard input
    std::string stderr_path;
};

// mode: "" for the story without the change record, "record" with it.
Driver start_driver(const std::string& folder, const FaultCase& fault, const char* mode = "")
{
    Driver driver;
    driver.stderr_path = folder + "/driver-stderr.txt";
    int to_child[2], from_child[2];
    if (pipe(to_child) != 0 || pipe(from_child) != 0) return driver;
    driver.pid = fork();
    if (driver.pid == 0) {
        dup2(to_child[0], STDIN_FILENO);
        dup2(from_child[1], STDOUT_FILENO);
        std::freopen(driver.stderr_path.c_str(), "w", stderr);
        for (const int fd : {to_child[0], to_child[1], from_child[0], from_child[1]})
            close(fd);
        arm_fault_shim({fault.call, fault.error, fault.at, fault.count, WRITE_CAP});
        if (*mode)
            execl(SAVE_DRIVER_BINARY, SAVE_DRIVER_BINARY, folder.c_str(), mode,
                  static_cast<char*>(nullptr));
        else
            execl(SAVE_DRIVER_BINARY, SAVE_DRIVER_BINARY, folder.c_str(),
                  static_cast<char*>(nullptr));
        _exit(127);
    }
    close(to_child[0]);
    close(from_child[1]);
    driver.in = to_child[1];
    driver.out = fdopen(from_child[0], "r");
    return driver;
}

// The next stage's words, "name=value", or an empty map when the driver
// ended instead.
std::map<std::string, std::string> next_stage(Driver& driver)
{
    std::map<std::string, std::string> words;
    char* line = nullptr;
    size_t size = 0;
    if (getline(&line, &size, driver.out) > 0) words = words_of(line);
    std::free(line);
    return words;
}

void go_on(Driver& driver)
{
    const char newline = '\n';
    EXPECT_EQ(write(driver.in, &newline, 1), 1);
}

int finish_driver(Driver& driver)
{
    if (driver.in >= 0) close(driver.in);
    if (driver.out) std::fclose(driver.out);
    int status = -1;
    if (driver.pid > 0) waitpid(driver.pid, &status, 0);
    return status;
}

class SaveFaults : public testing::TestWithParam<FaultCase> {
  protected:
    void SetUp() override
    {
        dir = make_temp_dir();
        const std::vector<std::string> folders = {"/data", "/data/worlds",
                                                  "/data/worlds/" + DRIVER_WORLD, "/" + CHUNKS};
        for (const std::string& sub : folders)
            ASSERT_EQ(mkdir((dir.path + sub).c_str(), 0775), 0) << sub;
        // The player's earlier work: a chunk unlike its generation.
        Chunk old = generate_chunk(DRIVER_OLD_CHUNK.x, DRIVER_OLD_CHUNK.y, DRIVER_SEED);
        set_chunk_tile(old, water_tile, 9, 9);
        set_chunk_tile(old, bricks_tile, 10, 9);
        old_chunk = {DRIVER_OLD_CHUNK, old, image_text(old)};
        new_chunk = {DRIVER_NEW_CHUNK, std::nullopt, std::nullopt};
        write_file(dir.path + "/" + model_path(old_chunk), *old_chunk.disk);
    }
    void TearDown() override { remove_temp_dir(dir); }

    // The disk, the driver's memory and its report against the models.
    void check_stage(const std::map<std::string, std::string>& stage, const std::string& reported)
    {
        std::vector<std::string> expected_names;
        for (const ChunkModel* model : {&old_chunk, &new_chunk}) {
            const std::string name = model->key == DRIVER_OLD_CHUNK ? "old" : "new";
            SCOPED_TRACE(name + " chunk, " + model_path(*model));
            const std::string path = dir.path + "/" + model_path(*model);
            if (model->disk) {
                expected_names.push_back(model_path(*model).substr(CHUNKS.size() + 1));
                EXPECT_TRUE(file_exists(path));
                EXPECT_TRUE(read_file(path) == *model->disk)
                    << "the file is not the image of the last save that got through";
            }
            EXPECT_EQ(stage.at(name + "_loaded"), model->memory ? "1" : "0");
            EXPECT_EQ(stage.at(name + "_unsaved"), model->unsaved ? "1" : "0");
            if (model->memory) {
                EXPECT_EQ(stage.at(name + "_memory"),
                          std::to_string(chunk_fingerprint(*model->memory)))
                    << "the chunk in memory lacks the player's change";
            }
        }
        std::sort(expected_names.begin(), expected_names.end());
        EXPECT_EQ(names_in(dir.path + "/" + CHUNKS), expected_names)
            << "a temporary or stray file is left in the chunks folder";

        const std::string said = read_file(dir.path + "/driver-stderr.txt");
        EXPECT_EQ(said, reported) << "standard error";
    }

    TempDir dir;
    ChunkModel old_chunk;
    ChunkModel new_chunk;
};

TEST_P(SaveFaults, FailedSaveKeepsOldFileAndChangeThenSavesItOnceTheFaultClears)
{
    const FaultCase fault = GetParam();
    Driver driver = start_driver(dir.path, fault);
    ASSERT_GT(driver.pid, 0);
    ASSERT_NE(driver.out, nullptr);

    std::string reported; // what standard error should hold so far
    auto stage = next_stage(driver);
    ASSERT_EQ(stage["stage"], "loaded") << read_file(driver.stderr_path);
    check_stage(stage, reported);
    go_on(driver);

    int injected = 0;
    FaultClock clock{fault};
    for (int save = 0; save < DRIVER_SAVES; ++save) {
        SCOPED_TRACE("save " + std::to_string(save));
        const WriteKind kind = kind_of(static_cast<DriverSave>(save), old_chunk.unsaved);
        const bool hit = clock.hits(kind);
        injected += hit;
        // A failed rewrite in place falls back to the full protocol, which
        // makes none of the calls that failed: the save gets through, and
        // the file holds the same bytes as before.
        const bool fails = hit && kind != WriteKind::IN_PLACE;
        ChunkModel& model = save == int(DriverSave::GENERATED) ? new_chunk : old_chunk;
        switch (static_cast<DriverSave>(save)) {
        case DriverSave::BRICKS_A: set_chunk_tile(*model.memory, bricks_tile, 1, 1); break;
        case DriverSave::BRICKS_B: set_chunk_tile(*model.memory, bricks_tile, 2, 2); break;
        case DriverSave::GENERATED:
            model.memory = generate_chunk(model.key.x, model.key.y, DRIVER_SEED);
            break;
        case DriverSave::DROPPED:
        case DriverSave::CHECKPOINT: break;
        case DriverSave::UNDO_B:
            set_chunk_tile(*old_chunk.memory, DRIVER_TILE_BEFORE_B, 2, 2);
            break;
        case DriverSave::UNDO_A:
            set_chunk_tile(*old_chunk.memory, DRIVER_TILE_BEFORE_A, 1, 1);
            break;
        }
        const bool dropping = save == int(DriverSave::DROPPED);
        save_model(model, fails, fault.call, !dropping);
        // A dropped chunk leaves memory only once its file has it all.
        if (dropping && !model.unsaved) model.memory.reset();
        if (fails)
            reported +=
                "cannot write " + model_path(model) + ": " + std::strerror(fault.error) + "\n";

        stage = next_stage(driver);
        ASSERT_EQ(stage["stage"], "save-" + std::to_string(save)) << read_file(driver.stderr_path);
        check_stage(stage, reported);
        go_on(driver);
    }

    stage = next_stage(driver);
    ASSERT_EQ(stage["stage"], "cleared") << read_file(driver.stderr_path);
    EXPECT_EQ(stage["injected"], std::to_string(injected)) << "the shim did not fail as planned";
    if (!*fault.call) {
        // The calls of each kind over the story, on which the matrix is
        // built: two synced changes, a generated chunk written without a
        // sync, and a drop rewritten in place.
        const std::map<std::string, long> expected = {{"open", 3},
                                                      {"write", 3 * WRITES_PER_SAVE},
                                                      {"fdatasync", 2},
                                                      {"close", 3},
                                                      {"rename", 3},
                                                      {"diropen", 2},
                                                      {"fsync", 2},
                                                      {"reopen", 1},
                                                      {"pwrite", WRITES_PER_SAVE},
                                                      {"reclose", 1}};
        for (const auto& [call, n] : expected)
            EXPECT_EQ(stage["calls_" + call], std::to_string(n)) << call;
    }
    EXPECT_EQ(stage["left"], "0");
    // Each retry keeps the full protocol, and one sync of the folder after
    // their renames serves them all.
    const int retried = old_chunk.unsaved + new_chunk.unsaved;
    EXPECT_EQ(stage["retry_fdatasync"], std::to_string(retried));
    EXPECT_EQ(stage["retry_rename"], std::to_string(retried));
    EXPECT_EQ(stage["retry_fsync"], retried ? "1" : "0");
    for (ChunkModel* model : {&old_chunk, &new_chunk})
        if (model->unsaved) save_model(*model, false, "", true);
    check_stage(stage, reported);
    go_on(driver);

    stage = next_stage(driver);
    ASSERT_EQ(stage["stage"], "dropped");
    old_chunk.memory.reset();
    new_chunk.memory.reset();
    check_stage(stage, reported);
    go_on(driver);

    const int status = finish_driver(driver);
    EXPECT_TRUE(WIFEXITED(status)) << "the driver ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << read_file(driver.stderr_path);
}

INSTANTIATE_TEST_SUITE_P(EveryCallReasonAndOccurrence, SaveFaults,
                         testing::ValuesIn(fault_matrix()), case_name);

// --- the same story with the change record in use ---
//
// A change is synced into a slot of the record, then its file replaced
// without a sync; the story goes on with the record's checkpoint (the chunk
// files made to last by one syncfs, then the record cleared), and the two
// changes set back, which brings the chunk's file back to images the record
// saw before its changes. Every call of it fails in turn, the record's own
// among them: its slot writes (cut to pieces, so that a slot can be left
// half written), its sync and syncfs; and the record's writes or syncs fail
// from its second slot on, so that it holds a whole slot when it can no
// longer be cleared.
// What must hold after every save: what a start would load from the disk
// as it stands is the chunk with every change the game holds as saved (not
// unsaved), whether the file or the record holds it, and never a change
// since set back; the game's memory has every change; no temporary file is
// left, nor any set-aside file but a record that could not be cleared;
// every failure is told naming the file and the reason. Once the fault
// clears, the retries and the record's close leave every change in the
// files, and nothing kept or lost.

// The pieces of one slot's write.
constexpr long SLOT_WRITES = (RECORD_SLOT_SIZE + WRITE_CAP - 1) / WRITE_CAP;

// Calls of each kind in the record story when nothing fails: four changes
// (a slot in three pieces, its sync, a replace without a sync), a new
// chunk, the old one's drop rewritten in place, and the checkpoint (the
// chunks folder opened for its syncfs, the next epoch's header and its
// sync).
const std::map<std::string, long> RECORD_STORY_CALLS = {
    {"open", 5},
    {"write", 5 * WRITES_PER_SAVE},
    {"fdatasync", 0},
    {"close", 5},
    {"rename", 5},
    {"diropen", 1},
    {"fsync", 0},
    {"reopen", 1},
    {"pwrite", WRITES_PER_SAVE},
    {"reclose", 1},
    {"recordwrite", 4 * SLOT_WRITES + 1},
    {"recordsync", 5},
    {"syncfs", 1},
};

bool is_record_call(const std::string& call)
{
    return call == "recordwrite" || call == "recordsync" || call == "syncfs";
}

std::vector<FaultCase> record_fault_matrix()
{
    std::vector<FaultCase> cases = {{"", 0, 0, 1}};
    for (const auto& [call, n] : RECORD_STORY_CALLS) {
        if (n == 0) continue;
        for (const int error : {ENOSPC, EIO, EDQUOT}) {
            if (call == "diropen" && error != EIO) continue;
            for (long at = 1; at <= n; ++at)
                cases.push_back({call.c_str(), error, at, 1});
            cases.push_back({call.c_str(), error, 1, UNTIL_CLEARED});
            if (call == "recordwrite")
                cases.push_back({"recordwrite", error, SLOT_WRITES + 1, UNTIL_CLEARED});
            if (call == "recordsync") cases.push_back({"recordsync", error, 2, UNTIL_CLEARED});
        }
    }
    return cases;
}

class RecordFaults : public SaveFaults {
  protected:
    // What a start on a copy of the world as it stands loads for key.
    std::string loaded_by_a_start(Vec2i key)
    {
        const std::string copy = dir.path + "/copy";
        std::error_code ignored;
        std::filesystem::remove_all(copy, ignored);
        std::filesystem::create_directories(copy + "/data/worlds");
        std::filesystem::copy(dir.path + "/data/worlds/" + DRIVER_WORLD,
                              copy + "/data/worlds/" + DRIVER_WORLD,
                              std::filesystem::copy_options::recursive);
        const std::string previous = std::filesystem::current_path();
        std::filesystem::current_path(copy);
        testing::internal::CaptureStderr();
        World world = create_world(DRIVER_WORLD, DRIVER_SEED);
        open_change_record(world);
        const std::string image = image_text(get_chunk(world, key.x, key.y));
        if (saving_of(world).record.fd >= 0) close(saving_of(world).record.fd);
        const std::string said = testing::internal::GetCapturedStderr();
        std::filesystem::current_path(previous);
        // Neither the record nor a chunk file is ever found untrustworthy.
        EXPECT_EQ(said.find("moved aside"), std::string::npos) << said;
        return image;
    }

    void check_record_stage(const std::map<std::string, std::string>& stage, const FaultCase& fault)
    {
        for (const ChunkModel* model : {&old_chunk, &new_chunk}) {
            const std::string name = model->key == DRIVER_OLD_CHUNK ? "old" : "new";
            SCOPED_TRACE(name + " chunk");
            const bool loaded = stage.at(name + "_loaded") == "1";
            const bool unsaved = stage.at(name + "_unsaved") == "1";
            if (loaded && model->memory) {
                EXPECT_EQ(stage.at(name + "_memory"),
                          std::to_string(chunk_fingerprint(*model->memory)))
                    << "the chunk in memory lacks the player's change";
            }
            EXPECT_TRUE(loaded || !unsaved) << "dropped with a change not saved";
            // A failing record leaves the chunk files to the full protocol,
            // which gets through.
            if (!*fault.call || is_record_call(fault.call)) {
                EXPECT_FALSE(unsaved) << "not saved although only the record failed";
            }
            if (model->memory && !unsaved) {
                EXPECT_TRUE(loaded_by_a_start(model->key) == image_text(*model->memory))
                    << "a start now would not load the change the game holds as saved";
            }
        }
        for (const std::string& file : names_in(dir.path + "/" + CHUNKS))
            EXPECT_TRUE(file == "0_0.chunk" || file == "1_0.chunk") << file << " left behind";
        const std::string said = read_file(dir.path + "/driver-stderr.txt");
        // A record that fails and cannot be cleared is moved aside instead.
        const std::vector<std::string> names = names_in(dir.path + "/data/worlds/" + DRIVER_WORLD);
        if (names == std::vector<std::string>{"changes.record.bad-1", "chunks"}) {
            EXPECT_TRUE(is_record_call(fault.call)) << "the record moved aside";
            EXPECT_NE(said.find("cannot be cleared"), std::string::npos) << said;
        } else {
            EXPECT_EQ(names, (std::vector<std::string>{"changes.record", "chunks"}));
        }
        std::istringstream lines(said);
        for (std::string line; std::getline(lines, line);) {
            EXPECT_NE(line.find(std::strerror(fault.error)), std::string::npos) << line;
            EXPECT_NE(line.find("data/worlds/" + DRIVER_WORLD), std::string::npos) << line;
        }
        if (!*fault.call) {
            EXPECT_EQ(said, "");
        }
    }
};

TEST_P(RecordFaults, EveryChangeTheGameHoldsAsSavedComesBackAndNothingIsLeftBehind)
{
    const FaultCase fault = GetParam();
    Driver driver = start_driver(dir.path, fault, "record");
    ASSERT_GT(driver.pid, 0);
    ASSERT_NE(driver.out, nullptr);
    auto stage = next_stage(driver);
    ASSERT_EQ(stage["stage"], "loaded") << read_file(driver.stderr_path);
    go_on(driver);
    for (int save = 0; save < DRIVER_RECORD_SAVES; ++save) {
        SCOPED_TRACE("save " + std::to_string(save));
        switch (static_cast<DriverSave>(save)) {
        case DriverSave::BRICKS_A: set_chunk_tile(*old_chunk.memory, bricks_tile, 1, 1); break;
        case DriverSave::BRICKS_B: set_chunk_tile(*old_chunk.memory, bricks_tile, 2, 2); break;
        case DriverSave::GENERATED:
            new_chunk.memory = generate_chunk(new_chunk.key.x, new_chunk.key.y, DRIVER_SEED);
            break;
        case DriverSave::DROPPED:
        case DriverSave::CHECKPOINT: break;
        case DriverSave::UNDO_B:
            set_chunk_tile(*old_chunk.memory, DRIVER_TILE_BEFORE_B, 2, 2);
            break;
        case DriverSave::UNDO_A:
            set_chunk_tile(*old_chunk.memory, DRIVER_TILE_BEFORE_A, 1, 1);
            break;
        }
        stage = next_stage(driver);
        ASSERT_EQ(stage["stage"], "save-" + std::to_string(save)) << read_file(driver.stderr_path);
        check_record_stage(stage, fault);
        go_on(driver);
    }
    stage = next_stage(driver);
    ASSERT_EQ(stage["stage"], "cleared") << read_file(driver.stderr_path);
    if (!*fault.call) {
        for (const auto& [call, n] : RECORD_STORY_CALLS)
            EXPECT_EQ(stage["calls_" + call], std::to_string(n)) << call;
    } else {
        EXPECT_GT(std::stol(stage["injected"]), 0) << "the shim failed nothing";
        if (is_record_call(fault.call)) {
            EXPECT_NE(read_file(driver.stderr_path), "") << "the record's failure is not told";
        }
    }
    // The disk has room again: every change in its file, none kept or lost.
    EXPECT_EQ(stage["left"], "0");
    EXPECT_EQ(stage["kept"], "0");
    EXPECT_EQ(stage["old_unsaved"], "0");
    EXPECT_EQ(stage["new_unsaved"], "0");
    check_record_stage(stage, fault);
    for (const ChunkModel* model : {&old_chunk, &new_chunk})
        EXPECT_TRUE(read_file(dir.path + "/" + model_path(*model)) == image_text(*model->memory))
            << model_path(*model) << " lacks its changes";
    go_on(driver);
    stage = next_stage(driver);
    ASSERT_EQ(stage["stage"], "dropped");
    go_on(driver);
    const int status = finish_driver(driver);
    EXPECT_TRUE(WIFEXITED(status)) << "the driver ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << read_file(driver.stderr_path);
}

INSTANTIATE_TEST_SUITE_P(EveryCallOfTheRecordStory, RecordFaults,
                         testing::ValuesIn(record_fault_matrix()), case_name);

} // namespace

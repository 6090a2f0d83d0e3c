// The explorer's persistence model on traces small enough to read: which
// shapes a chunk file takes in the states built for each kind of write.
// Written call by call as the record shim would have recorded them.
#include "tests/crash/crash_states.hpp"
#include "tests/crash/trace.hpp"

#include "game/world/world.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

namespace {

// Builds short system-call traces by hand and runs the crash explorer over them, so that each test
// can check the counts and shapes it reports. The small helpers append one call at a time.
// new_world lays down the folders and a failed lookup that each test starts from, and add_replace
// adds a whole save of chunk (0, 0) on top. Order matters throughout, since a call's place in the
// trace is its place in time. explore then hands the finished trace to the explorer in a scratch
// folder of its own.
constexpr int32_t SEED = 5761;
const std::string CHUNKS = "data/worlds/test_world/chunks";

// The default result of 0 stands for success, so only calls that return a descriptor, a byte count
// or an error need to pass one.
TraceCall call_of(CallKind kind, const std::string& path = "", int64_t result = 0)
{
    TraceCall call{};
    call.kind = kind;
    call.path = path;
    call.result = result;
    return call;
}

void add(Trace& trace, TraceCall call)
{
    // Numbers follow from the position: the first call gets 1 and 2, the second 3 and 4. Each call
    // thus returns before the next begins, and no two overlap.
    call.call_seq = 2 * trace.calls.size() + 1;
    call.return_seq = call.call_seq + 1;
    trace.calls.push_back(std::move(call));
}

void add_open(Trace& trace, const std::string& path, unsigned flags, int fd, bool existed,
              bool directory = false)
{
    TraceCall call = call_of(CallKind::OPEN, path, fd);
    call.flags = flags;
    call.existed = existed;
    call.is_directory = directory;
    add(trace, call);
}

void add_on_fd(Trace& trace, CallKind kind, int fd, int64_t offset = 0, std::string bytes = "")
{
    // The result equals the requested length, so a write is recorded as complete. With no bytes it
    // is 0, which is success for a sync or a close.
    TraceCall call = call_of(kind, "", static_cast<int64_t>(bytes.size()));
    call.fd = fd;
    call.offset = offset;
    call.length = static_cast<int64_t>(bytes.size());
    call.bytes = std::move(bytes);
    add(trace, call);
}

void add_rename(Trace& trace, const std::string& from, const std::string& to)
{
    TraceCall call = call_of(CallKind::RENAME, from);
    call.to = to;
    add(trace, call);
}

std::string generated_image(int64_t x, int64_t y)
{
    ChunkImage image;
    encode_chunk(generate_chunk(x, y, SEED), image);
    return std::string(image.begin(), image.end());
}

// A new world's folders, and chunk (0, 0) looked for and not found.
Trace new_world()
{
    Trace trace;
    trace.pid = 999999999; // no such process: its temporary files are leftovers
    // Parents come before their children, as mkdir would need them.
    for (const char* dir : {"data", "data/worlds", "data/worlds/test_world", CHUNKS.c_str()})
        add(trace, call_of(CallKind::MKDIR, dir));
    TraceCall missing = call_of(CallKind::OPEN, CHUNKS + "/0_0.chunk", -1);
    missing.error = ENOENT;
    add(trace, missing);
    return trace;
}

// The whole image written through a temporary file and renamed over the
// chunk file, with the syncs of a player's change or none.
void add_replace(Trace& trace, const std::string& image, bool synced, int n)
{
    // n keeps the temporary names of two replaces in one trace apart.
    const std::string temp = CHUNKS + "/.0_0.chunk.tmp-999999999-" + std::to_string(n);
    add_open(trace, temp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 5, false);
    add_on_fd(trace, CallKind::WRITE, 5, 0, image);
    // The data sync has to come before the rename; otherwise the new name could outlast a cut that
    // the bytes did not.
    if (synced) add_on_fd(trace, CallKind::FDATASYNC, 5);
    add_on_fd(trace, CallKind::CLOSE, 5);
    add_rename(trace, temp, CHUNKS + "/0_0.chunk");
    if (!synced) return;
    // Syncing the folder makes the rename itself durable, and only after that does the save count
    // as acknowledged.
    add_open(trace, CHUNKS, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 6, true, true);
    add_on_fd(trace, CallKind::FSYNC, 6);
    add_on_fd(trace, CallKind::CLOSE, 6);
}

CrashFindings explore(const Trace& trace)
{
    ExplorerSettings settings;
    // mkdtemp overwrites the six X's in place, so the string holds the real folder name
    // afterwards.
    std::string scratch = "/tmp/tarvel-crash-model-XXXXXX";
    if (!mkdtemp(scratch.data())) throw std::runtime_error("mkdtemp failed");
    settings.scratch = scratch;
    settings.world_seed = SEED;
    CrashFindings findings = explore_crash_states(trace, settings);
    std::filesystem::remove_all(scratch);
    return findings;
}

TEST(CrashModel, AnUnsyncedWriteOfAGeneratedChunkIsExploredMissingEmptyShortAndZeroTailed)
{
    Trace trace = new_world();
    // With no sync at all, the rename may persist while any part of the data is absent, which
    // gives all five shapes from one save.
    add_replace(trace, generated_image(0, 0), false, 1);
    const CrashFindings findings = explore(trace);
    EXPECT_GT(findings.shapes.whole, 0u);
    EXPECT_GT(findings.shapes.missing, 0u);
    EXPECT_GT(findings.shapes.empty, 0u);
    EXPECT_GT(findings.shapes.short_, 0u);
    EXPECT_GT(findings.shapes.zero_tailed, 0u);
}

TEST(CrashModel, ASyncedReplaceIsWholeOrMissingAndNeverLosesItsChangeOnceAcknowledged)
{
    Trace trace = new_world();
    add_replace(trace, generated_image(0, 0), true, 1);
    Chunk changed = generate_chunk(0, 0, SEED);
    set_chunk_tile(changed, bricks_tile, 3, 4);
    ChunkImage image;
    encode_chunk(changed, image);
    // The second image differs from the first by one tile, so falling back to the old one after
    // the second acknowledgement would count as lost.
    add_replace(trace, std::string(image.begin(), image.end()), true, 2);
    const CrashFindings findings = explore(trace);
    EXPECT_EQ(findings.acknowledged, 2u);
    // A cut before the first directory sync can still leave no chunk file.
    EXPECT_GT(findings.shapes.missing, 0u);
    EXPECT_EQ(findings.shapes.empty + findings.shapes.short_ + findings.shapes.zero_tailed, 0u);
    EXPECT_EQ(findings.damaged + findings.left_behind + findings.lost, 0u)
        << (findings.examples.empty() ? "" : findings.examples[0]);
}

TEST(CrashModel, AnInPlaceRewriteOfIdenticalBytesComesBackWithThoseBytes)
{
    Trace trace = new_world();
    add_replace(trace, generated_image(0, 0), true, 1);
    // There is no O_TRUNC, so the file keeps its length and old bytes until they are overwritten;
    // any prefix of identical bytes leaves the same image.
    add_open(trace, CHUNKS + "/0_0.chunk", O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 5, true);
    add_on_fd(trace, CallKind::WRITE, 5, 0, generated_image(0, 0));
    add_on_fd(trace, CallKind::CLOSE, 5);
    const CrashFindings findings = explore(trace);
    EXPECT_EQ(findings.saves, 2u);
    EXPECT_EQ(findings.shapes.empty + findings.shapes.short_ + findings.shapes.zero_tailed, 0u);
    EXPECT_EQ(findings.damaged + findings.left_behind + findings.lost, 0u)
        << (findings.examples.empty() ? "" : findings.examples[0]);
}

TEST(CrashModel, AnInPlaceWriteOfOtherBytesIsCaughtHalfDone)
{
    // Not what the game does: it shows that a write in place is explored
    // as cut short, not taken as durable.
    Trace trace = new_world();
    add_replace(trace, generated_image(0, 0), true, 1);
    Chunk changed = generate_chunk(0, 0, SEED);
    // Changes a whole row of tiles: a cut shows as a mix only if it falls between differing bytes,
    // and with a single differing byte every prefix would match the old or the new image.
    for (int x = 0; x < CHUNK_SIZE; ++x)
        set_chunk_tile(changed, bricks_tile, x, 31);
    ChunkImage image;
    encode_chunk(changed, image);
    add_open(trace, CHUNKS + "/0_0.chunk", O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 5, true);
    add_on_fd(trace, CallKind::WRITE, 5, 0, std::string(image.begin(), image.end()));
    add_on_fd(trace, CallKind::CLOSE, 5);
    EXPECT_GT(explore(trace).damaged, 0u);
}

} // namespace

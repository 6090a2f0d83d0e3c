// Power cuts at every point of real play. The real game is driven by real
// keys in Xvfb under the record shim: it walks across four chunk borders,
// collects two trees and lays bricks, and ends with Esc. From the trace of
// its file-system calls the explorer builds every disk state a power cut
// may leave between any two returned calls, under this persistence model:
//  - bytes written to a file since its last successful fsync/fdatasync may
//    be missing: the file holds any prefix of them, or its size may have
//    been extended with zeros;
//  - a create, rename or unlink may be missing until an fsync of its
//    directory has returned, and such directory changes persist in the
//    order they were made (a prefix of them);
//  - nothing that was durable is ever undone.
// Each state is built on tmpfs and opened as the game opens its world on
// start (create_world, which cleans up temporary files, then every chunk of
// the trace through get_chunk). What must hold in every state:
//  - every chunk file is whole: an image the game wrote for that chunk, or
//    what is left of a generated chunk's write (a prefix of its image, then
//    nothing or zeros), which the loader may generate again;
//  - every change whose save was acknowledged before the cut is there: the
//    chunk loads as the image of its last acknowledged save or a later one
//    (a chunk only ever generated thus comes back generated);
//  - the start leaves no file behind that it cannot use (no temporary file,
//    nothing set aside).
// A save is acknowledged when its whole protocol has returned success, told
// from the trace alone (see crash_states.cpp). The bounds on the states of
// a point are in crash_states.hpp.
//
// A player's change goes through the change record (a slot synced, then
// the chunk file replaced without a sync), which the play fills so that a
// checkpoint uses its slots again; each state's start-up (the game's own:
// the record put back, the start tree planted, the world saved) puts the
// record's changes back into the files that lack them.
//
// Power cuts across two runs: from the crash states of the play, the
// start that opens each is itself cut at every point of its own calls, and
// a third start opened and checked the same way; besides, no change the
// second start had put in place (put back from the record, or planted) and
// acknowledged may come back undone.
//
// The explorer must be able to fail: the same run as broken saves would
// have made it (no data sync before the rename; no directory sync; the
// rename before the data sync; no sync of the record's slots; no sync of
// the chunk files before the record's slots are used again) must each show
// damaged, lost or left-behind states, and so must the explorer linked with
// broken builds of the record's start-up (replay latest first; a slot cut
// short taken as valid) and, across two runs, of its replay (the record
// cleared with no sync of the files put back; the files synced before they
// are put back).
//
// The cuts and samples are seeded, so a run repeats exactly on the same
// trace; TARVEL_CRASH_SEED=<n> tries other ones.
#include "tests/crash/crash_states.hpp"
#include "tests/crash/trace.hpp"
#include "tests/e2e/e2e_play.hpp"

#include "game/record/record_format.hpp"
#include "game/tiles/tiles.hpp"
#include "game/world/world.hpp"
#include "harness/temp_dir.hpp"
#include "harness/x11_harness.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <unordered_map>

#ifndef RECORD_SHIM_LIBRARY
#error "RECORD_SHIM_LIBRARY must name the record shim"
#endif

namespace fs = std::filesystem;

namespace {

constexpr int32_t SEED = 5761; // the game's world
constexpr Vec2i START = {10000, 10000};
constexpr int64_t SEARCH_RADIUS = 60; // tiles around the start the planner looks at
constexpr int STEP_MS = 200;          // the game's step cooldown
constexpr uint32_t RECORD_SLOTS_IN_PLAY = 4;
constexpr Vec2i START_TREE = {400, 400}; // planted at every start
// Second runs begin in every course the start takes and in one in this
// many of the other crash states (TARVEL_CRASH_SECOND_RUNS=<n> for another
// share, 1 for all of them).
constexpr size_t SECOND_RUN_EVERY = 8;
const std::string RECORD_PATH = "data/worlds/test_world/changes.record";

Vec2i chunk_of(Vec2i t) { return world_pos_to_chunk_pos(vec2i_to_vec2(t)); }

// The shortest walk to a tile that goal accepts, near the start.
std::optional<std::vector<const char*>> plan_walk_near_start(const KnownWorld& known, Vec2i from,
                                                             const std::function<bool(Vec2i)>& goal)
{
    return plan_walk(known, SearchArea{START, SEARCH_RADIUS}, from, goal);
}

// The real game, recorded, and what the test knows of what it did.
struct Recording {
    Trace trace;
    size_t trees = 0;  // collected, as the game printed
    size_t bricks = 0; // laid and seen in their chunk file
    std::vector<Vec2i> chunks_entered;
    std::string failure; // why the recording could not be made, if it could not
    std::string trace_path, data_path;
};

struct Player {
    GameProcess game;
    std::string work;
    KnownWorld known{SEED, {}};
    Vec2i at = START;
};

using Clock = std::chrono::steady_clock;

// The window below the text corner (frame rate and status line), where
// only the world and the player are drawn.
std::vector<uint8_t> view(const GameProcess& game)
{
    const Screenshot shot = take_screenshot(game);
    const size_t skip = static_cast<size_t>(shot.width) * 3 * 50;
    return std::vector<uint8_t>(shot.rgb.begin() + static_cast<long>(skip), shot.rgb.end());
}

// Walks the keys, holding a key down over a run of equal steps and letting
// go once the view has moved that many times.
std::string walk(Player& player, const std::vector<const char*>& keys)
{
    for (size_t i = 0; i < keys.size();) {
        size_t run = 1;
        while (i + run < keys.size() && std::strcmp(keys[i + run], keys[i]) == 0)
            ++run;
        std::vector<uint8_t> last = view(player.game);
        size_t moved = 0;
        key_down(keys[i]);
        const auto give_up =
            Clock::now() + std::chrono::milliseconds(STEP_MS * static_cast<int>(run) + 2000);
        while (moved < run && Clock::now() < give_up) {
            std::vector<uint8_t> now = view(player.game);
            if (now == last) continue;
            // A screenshot may catch a frame half drawn: a step counts once
            // the next look shows the same picture.
            sleep_ms(20);
            if (view(player.game) != now) continue;
            ++moved;
            last = std::move(now);
        }
        key_up(keys[i]);
        if (moved < run) return std::string("the player stopped stepping for ") + keys[i];
        for (const Step& step : STEPS)
            if (std::strcmp(step.key, keys[i]) == 0)
                for (size_t k = 0; k < run; ++k)
                    player.at = plus(player.at, step.offset);
        i += run;
        sleep_ms(STEP_MS + 20); // the cooldown of the last step is over
    }
    return "";
}

std::string chunk_file(const Player& player, Vec2i chunk)
{
    return player.work + "/data/worlds/test_world/chunks/" + std::to_string(chunk.x) + "_" +
           std::to_string(chunk.y) + ".chunk";
}

// Tile t as its chunk file holds it, if the file is whole.
std::optional<Tile> tile_on_disk(const Player& player, Vec2i t)
{
    const std::string bytes = read_file(chunk_file(player, chunk_of(t)));
    Chunk chunk;
    if (bytes.size() != CHUNK_FILE_SIZE ||
        !decode_chunk({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()}, chunk))
        return std::nullopt;
    const Vec2i local = get_local_chunk_pos(t.x, t.y);
    return chunk.tiles[local.x][local.y];
}

size_t collected_lines(const GameProcess& game)
{
    size_t n = 0;
    for (const std::string& line : game_output_lines(game))
        if (line.starts_with("Collected Tree")) ++n;
    return n;
}

std::string collect_nearest_tree(Player& player, Recording& recording)
{
    auto tree_beside = [&](Vec2i t) -> const Step* {
        for (const Step& arrow : ARROWS)
            if (known_tile(player.known, plus(t, arrow.offset)) == tree_tile) return &arrow;
        return nullptr;
    };
    const auto keys =
        plan_walk_near_start(player.known, player.at, [&](Vec2i t) { return tree_beside(t); });
    if (!keys) return "no tree within reach";
    if (std::string why = walk(player, *keys); !why.empty()) return why;
    const Step& arrow = *tree_beside(player.at);
    const Vec2i tree = plus(player.at, arrow.offset);
    const size_t before = collected_lines(player.game);
    if (!tap_until(arrow.key, [&] { return collected_lines(player.game) > before; }))
        return "no tree collected with " + std::string(arrow.key);
    player.known.changed[tree] = nothing_tile;
    ++recording.trees;
    sleep_ms(100); // drawn without the tree before the next walk looks
    return "";
}

// Lays bricks where the player stands. The new bricks also tell where that
// is: were a step of the walks miscounted, the plans go on from the truth.
std::string lay_bricks(Player& player, Recording& recording)
{
    std::vector<Vec2i> around;
    for (int64_t dx = -2; dx <= 2; ++dx)
        for (int64_t dy = -2; dy <= 2; ++dy) {
            const Vec2i t = plus(player.at, {dx, dy});
            if (known_tile(player.known, t) != bricks_tile) around.push_back(t);
        }
    std::optional<Vec2i> laid;
    hold_key_until(
        "space",
        [&] {
            for (const Vec2i t : around)
                if (tile_on_disk(player, t) == bricks_tile) laid = t;
            return laid.has_value();
        },
        20.0);
    if (!laid) return "no bricks reached the chunk file within 20 s of holding Space";
    player.at = *laid;
    player.known.changed[player.at] = bricks_tile;
    ++recording.bricks;
    sleep_ms(100); // drawn, so that the next walk sees only steps
    return "";
}

std::string enter_chunk(Player& player, Recording& recording, Vec2i chunk)
{
    const auto keys = plan_walk_near_start(player.known, player.at,
                                           [&](Vec2i t) { return chunk_of(t) == chunk; });
    if (!keys)
        return "no way into chunk " + std::to_string(chunk.x) + "_" + std::to_string(chunk.y);
    if (std::string why = walk(player, *keys); !why.empty()) return why;
    recording.chunks_entered.push_back(chunk);
    return "";
}

// Plays once under the record shim: a tree and bricks in the start chunk,
// then round a chunk corner through three more chunks, with another tree
// and bricks on the way, and Esc.
Recording record_play(const std::string& dir)
{
    Recording recording;
    Player player;
    player.work = dir + "/game";
    install_assets(player.work);
    const std::string trace_path = dir + "/trace.txt", data_path = dir + "/trace.data";
    x_display(); // the X server before the shim is in the environment
    setenv("TARVEL_RECORD_ROOT", player.work.c_str(), 1);
    setenv("TARVEL_RECORD_TRACE", trace_path.c_str(), 1);
    setenv("TARVEL_RECORD_DATA", data_path.c_str(), 1);
    setenv("LD_PRELOAD", RECORD_SHIM_LIBRARY, 1);
    // A change record of a few slots, so that the play fills it and its
    // slots are used again after a checkpoint.
    setenv("TARVEL_RECORD_SLOTS", std::to_string(RECORD_SLOTS_IN_PLAY).c_str(), 1);
    player.game = start_game_process(player.work);
    for (const char* name : {"LD_PRELOAD", "TARVEL_RECORD_ROOT", "TARVEL_RECORD_TRACE",
                             "TARVEL_RECORD_DATA", "TARVEL_RECORD_SLOTS"})
        unsetenv(name);
    recording.trace_path = trace_path;
    recording.data_path = data_path;

    auto play = [&]() -> std::string {
        if (std::string why; !wait_for_play(player.game, why))
            return why + "\n" + read_stderr(player.game);
        sleep_ms(400);
        hold_key("1", STEP_HOLD_MS); // interact mode, so that an arrow collects a tree
        sleep_ms(100);
        const Vec2i start_chunk = chunk_of(START);
        for (const std::function<std::string()>& part : std::vector<std::function<std::string()>>{
                 [&] { return collect_nearest_tree(player, recording); },
                 [&] { return lay_bricks(player, recording); },
                 [&] { return enter_chunk(player, recording, {start_chunk.x + 1, start_chunk.y}); },
                 [&] {
                     return enter_chunk(player, recording, {start_chunk.x + 1, start_chunk.y + 1});
                 },
                 [&] { return lay_bricks(player, recording); },
                 [&] { return collect_nearest_tree(player, recording); },
                 [&] { return enter_chunk(player, recording, {start_chunk.x, start_chunk.y + 1}); },
                 [&] { return lay_bricks(player, recording); },
                 [&] { return enter_chunk(player, recording, start_chunk); },
             })
            if (std::string why = part(); !why.empty()) return why;
        tap_key("Escape");
        if (!wait_for_exit(player.game, 10.0)) return "the game did not end after Esc";
        if (!WIFEXITED(player.game.exit_status) || WEXITSTATUS(player.game.exit_status) != 0)
            return "the game ended with status " + std::to_string(player.game.exit_status) + ": " +
                   read_stderr(player.game);
        return "";
    };
    recording.failure = play();
    if (!recording.failure.empty()) {
        recording.failure +=
            " (at tile " + std::to_string(player.at.x) + ", " + std::to_string(player.at.y) + ")";
        stop_game(player.game);
        return recording;
    }
    recording.trace = read_trace(trace_path, data_path);
    return recording;
}

// The folder the states are built in: on tmpfs where there is one.
std::string scratch_folder()
{
    std::string pattern = fs::is_directory("/dev/shm") ? "/dev/shm/tarvel-crash-XXXXXX"
                                                       : make_temp_dir().path + "/crash-XXXXXX";
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed for " + pattern);
    track_folder(pattern);
    return pattern;
}

// samples_per_point: the random states of a point past the explorer's limit
// of full enumeration; second_run_every: second runs from every course the
// start takes and one in that many of the other states, or none for 0 (see
// crash_states.hpp).
CrashFindings explore(const Trace& trace, size_t samples_per_point, size_t second_run_every = 0)
{
    ExplorerSettings settings;
    settings.samples_per_point = samples_per_point;
    settings.scratch = scratch_folder();
    settings.world_seed = SEED;
    settings.start_tree = START_TREE;
    settings.second_run_every = second_run_every;
    if (const char* seed = std::getenv("TARVEL_CRASH_SEED"); seed && *seed)
        settings.sample_seed = std::strtoull(seed, nullptr, 10);
    CrashFindings findings = explore_crash_states(trace, settings);
    std::error_code ignored;
    fs::remove_all(settings.scratch, ignored);
    untrack_folder(settings.scratch);
    return findings;
}

std::string examples_text(const CrashFindings& findings)
{
    std::string text;
    for (const std::string& example : findings.examples)
        text += "  " + example + "\n";
    return text;
}

std::string second_examples_text(const CrashFindings& findings)
{
    std::string text;
    for (const std::string& example : findings.second_examples)
        text += "  " + example + "\n";
    return text;
}

size_t second_run_every()
{
    if (const char* every = std::getenv("TARVEL_CRASH_SECOND_RUNS"); every && *every)
        if (const size_t n = std::strtoul(every, nullptr, 10); n > 0) return n;
    return SECOND_RUN_EVERY;
}

struct CrashStateTest : ::testing::Test {
    static inline TempDir dir;
    static inline Recording recording;

    static void SetUpTestSuite()
    {
        dir = make_temp_dir();
        recording = record_play(dir.path);
    }
    static void TearDownTestSuite() { remove_temp_dir(dir); }

    void SetUp() override
    {
        // The game's temporary files name it, and its number may be given
        // again meanwhile: the explorer names them after a number no process
        // has (see crash_states.cpp), as the start-up must take them for
        // those of a process that is gone.
        ASSERT_EQ(recording.failure, "") << "the recorded play did not go as planned";
    }
};

// The files the trace shows written, with the bytes each got between its
// open and its close; every one is a chunk file or a temporary one.
std::map<std::string, std::vector<size_t>> bytes_written_per_open(const Trace& trace)
{
    std::map<int, std::pair<std::string, size_t>> open_for_writing;
    std::map<std::string, std::vector<size_t>> written;
    for (const TraceCall& call : trace.calls) {
        if (call.kind == CallKind::OPEN && succeeded(call) && (call.flags & O_ACCMODE) != O_RDONLY)
            open_for_writing[static_cast<int>(call.result)] = {call.path, 0};
        if (call.kind == CallKind::WRITE && open_for_writing.contains(call.fd))
            open_for_writing[call.fd].second += call.bytes.size();
        if (call.kind == CallKind::CLOSE && open_for_writing.contains(call.fd)) {
            const auto& [path, bytes] = open_for_writing[call.fd];
            written[path].push_back(bytes);
            open_for_writing.erase(call.fd);
        }
    }
    return written;
}

// The change record's writes: whole slots, each at its place, and header
// copies; how many slots and how many header writes.
struct RecordWrites {
    size_t slots = 0;
    size_t headers = 0;
    std::string problems;
};

RecordWrites record_writes(const Trace& trace)
{
    RecordWrites writes;
    std::set<int> record_fds;
    for (const TraceCall& call : trace.calls) {
        if (call.kind == CallKind::OPEN && succeeded(call) && call.path == RECORD_PATH)
            record_fds.insert(static_cast<int>(call.result));
        if (call.kind == CallKind::CLOSE) record_fds.erase(call.fd);
        if (call.kind != CallKind::WRITE || !record_fds.contains(call.fd)) continue;
        const auto at = static_cast<size_t>(call.offset);
        if (call.bytes.size() == RECORD_SLOT_SIZE && at >= RECORD_HEADER_SIZE &&
            (at - RECORD_HEADER_SIZE) % RECORD_SLOT_SIZE == 0)
            ++writes.slots;
        else if (call.bytes.size() == RECORD_HEADER_COPY_SIZE &&
                 (at == 0 || at == RECORD_HEADER_COPY_OFFSET))
            ++writes.headers;
        else
            writes.problems +=
                " " + std::to_string(call.bytes.size()) + " bytes at " + std::to_string(at) + ";";
    }
    return writes;
}

TEST_F(CrashStateTest, PowerCutAtAnyPointOfPlayLeavesWholeFilesAndEveryAcknowledgedChange)
{
    // The recorder kept every byte: each file opened for writing got one
    // whole chunk image before its close, or the whole change record when
    // it was made; the record itself took whole slots and header copies.
    const uint64_t record_bytes = RECORD_HEADER_SIZE + RECORD_SLOTS_IN_PLAY * RECORD_SLOT_SIZE;
    for (const auto& [path, opens] : bytes_written_per_open(recording.trace)) {
        if (path == RECORD_PATH) continue;
        for (const size_t bytes : opens)
            EXPECT_EQ(bytes, path.find(".changes.record.tmp-") != std::string::npos
                                 ? record_bytes
                                 : CHUNK_FILE_SIZE)
                << path;
    }
    const RecordWrites writes = record_writes(recording.trace);
    EXPECT_EQ(writes.problems, "");
    // The start tree, two trees and three bricks: more changes than slots,
    // so the record was checkpointed and its slots used again.
    EXPECT_EQ(writes.slots, 6u);
    EXPECT_GE(writes.headers, 2u) << "a checkpoint when full, one at exit";
    EXPECT_EQ(recording.trees, 2u);
    EXPECT_EQ(recording.bricks, 3u);
    EXPECT_EQ(recording.chunks_entered.size(), 4u);
    const CrashFindings findings = explore(recording.trace, 16);
    std::printf("%s\n", findings_line("crash states of the real game", findings).c_str());
    // The play made what the checks are about: chunks generated on the way,
    // changes saved, and every save acknowledged.
    EXPECT_GE(findings.chunks, 16u);
    EXPECT_GT(findings.saves, findings.chunks);
    EXPECT_EQ(findings.acknowledged, findings.saves);
    // Every change through the record: one sync of its slot, none of the file.
    EXPECT_EQ(findings.recorded_replaces, writes.slots);
    // Writes that skip the syncs (of chunks generation gives again) are
    // explored in every shape a power cut leaves them.
    if (findings.unsynced_replaces > 0) {
        EXPECT_GT(findings.shapes.empty, 0u);
        EXPECT_GT(findings.shapes.short_, 0u);
        EXPECT_GT(findings.shapes.zero_tailed, 0u);
    }
    EXPECT_EQ(findings.damaged, 0u) << examples_text(findings);
    EXPECT_EQ(findings.left_behind, 0u) << examples_text(findings);
    EXPECT_EQ(findings.lost, 0u) << examples_text(findings);
}

TEST_F(CrashStateTest, PowerCutDuringTheStartAfterAPowerCutLosesAndUndoesNothing)
{
    // From the crash states of the play, a start that puts the record back
    // is cut at every point of its own calls, and a third start checked.
    const auto began = Clock::now();
    const CrashFindings findings = explore(recording.trace, 16, second_run_every());
    const double seconds = std::chrono::duration<double>(Clock::now() - began).count();
    std::printf("%s\n", second_runs_line("power cuts across two runs", findings).c_str());
    std::printf("  second runs from %zu of the %zu distinct crash states of the play, "
                "explored in %.1f s\n",
                findings.second_runs, findings.disk_states, seconds);
    // The runs took what the checks are about: starts that put changes
    // back and cleared the record, cut at every point.
    EXPECT_GT(findings.replaying_runs, 0u);
    EXPECT_GT(findings.second_runs, findings.replaying_runs) << "no start that made the record";
    EXPECT_GT(findings.second_states, findings.second_runs);
    EXPECT_EQ(findings.second_new_images, 0u);
    EXPECT_EQ(findings.damaged + findings.left_behind + findings.lost, 0u)
        << examples_text(findings);
    EXPECT_EQ(findings.second_damaged, 0u) << second_examples_text(findings);
    EXPECT_EQ(findings.second_left_behind, 0u) << second_examples_text(findings);
    EXPECT_EQ(findings.second_lost, 0u) << second_examples_text(findings);
    EXPECT_EQ(findings.second_undone, 0u) << second_examples_text(findings);
}

// The folder a path lies in, as the trace names it: "" for the game's own.
std::string parent_folder(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "" : path.substr(0, slash);
}

bool names_folder(const std::string& path, const std::string& folder)
{
    return path == folder || (folder.empty() && path == ".");
}

TEST_F(CrashStateTest, EveryFolderTheGameMakesIsSyncedIntoItsParentBeforeItHoldsASave)
{
    // A folder is a name in its parent; until the parent is synced a power
    // cut may take it with every chunk file saved inside it.
    const std::vector<TraceCall>& calls = recording.trace.calls;
    std::map<int, std::string> open_folders; // descriptor -> folder it was opened on
    std::vector<std::string> made;
    for (const TraceCall& call : calls)
        if (call.kind == CallKind::MKDIR && succeeded(call)) made.push_back(call.path);
    EXPECT_GE(made.size(), 4u) << "the recorded play started without data/, its world and chunks";
    for (const std::string& folder : made) {
        SCOPED_TRACE(folder);
        bool created = false, synced = false;
        open_folders.clear();
        for (const TraceCall& call : calls) {
            if (call.kind == CallKind::MKDIR && call.path == folder && succeeded(call))
                created = true;
            if (!created) continue;
            if (call.kind == CallKind::OPEN && call.is_directory && succeeded(call))
                open_folders[static_cast<int>(call.result)] = call.path;
            if (call.kind == CallKind::FSYNC && succeeded(call) && open_folders.contains(call.fd) &&
                names_folder(open_folders[call.fd], parent_folder(folder)))
                synced = true;
            // The first file put in place anywhere below the new folder.
            if (call.kind == CallKind::RENAME && succeeded(call) &&
                call.to.rfind(folder + "/", 0) == 0) {
                EXPECT_TRUE(synced) << "renamed " << call.to << " before its folder was synced";
                break;
            }
        }
        EXPECT_TRUE(synced);
    }
}

struct BrokenSave {
    const char* name;
    Trace (*make)(const Trace&);
    bool damages; // leaves chunk files that are neither old nor new
    bool loses;   // loses acknowledged changes
    bool leaves;  // leaves a file the next start cannot use (set aside)
};

TEST_F(CrashStateTest, TheSameRunByBrokenSavesShowsDamagedOrLostStates)
{
    const BrokenSave broken[] = {
        // Every change goes through the change record, so the one file
        // replaced fully synced is the record when it is made: without the
        // sync a power cut may leave it without its header, and the start
        // sets it aside.
        {"no data sync before the rename", without_data_syncs, false, false, true},
        {"rename before the data sync", rename_before_data_sync, false, false, true},
        // The files stay whole, but a rename that never reached the disk
        // (the record's own, or a folder's) takes the record with it.
        {"no directory sync", without_directory_syncs, false, true, false},
        // A slot not synced is no more there than the unsynced file it was
        // to stand for; a checkpoint that clears the record before the
        // files last loses them both.
        {"no sync of the change record's slots",
         [](const Trace& trace) { return without_record_syncs(trace, RECORD_PATH); }, true, true,
         true},
        {"slots used again before their chunk files last", without_checkpoint_syncs, true, true,
         true},
        // The change after the record filled is acknowledged once its slot
        // is synced, while the disk may still hold the old epoch alone: the
        // start then puts that epoch's slots back over later files.
        {"a full record's new epoch written after its first slot's sync",
         [](const Trace& trace) { return epoch_after_its_slot(trace, RECORD_PATH); }, true, true,
         true},
    };
    for (const BrokenSave& save : broken) {
        SCOPED_TRACE(save.name);
        const Trace trace = save.make(recording.trace);
        ASSERT_NE(trace.calls.size(), 0u);
        // Fewer samples than for the real run: these need only show the
        // explorer failing, and skip syncs that bound the states.
        const CrashFindings findings = explore(trace, 4);
        std::printf("%s\n",
                    findings_line(std::string("broken save, ") + save.name, findings).c_str());
        EXPECT_EQ(findings.damaged > 0, save.damages) << examples_text(findings);
        EXPECT_EQ(findings.lost > 0, save.loses) << examples_text(findings);
        EXPECT_EQ(findings.left_behind > 0, save.leaves) << examples_text(findings);
    }
}

// The words "name=value" in an explorer's output.
std::map<std::string, size_t> counts_in(const std::string& text)
{
    std::map<std::string, size_t> counts;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with(" ")) continue; // an example
        std::istringstream words(line);
        for (std::string word; words >> word;)
            if (const size_t eq = word.find('='); eq != std::string::npos)
                counts[word.substr(0, eq)] = std::strtoul(word.c_str() + eq + 1, nullptr, 10);
    }
    return counts;
}

// Broken builds of the change record's start, each the game's logic with a
// line or two changed (see tests/crash/CMakeLists.txt), explored on the
// same recorded play by an explorer linked with it, all at once: those of
// its reading lose changes after one power cut; those of its replay only
// when the start itself is cut, and a third start follows.
TEST_F(CrashStateTest, BrokenBuildsOfTheRecordsStartShowLostStates)
{
    struct BrokenBuild {
        const char* name;
        const char* explorer;
        bool across_two_runs;
    };
    const BrokenBuild builds[] = {
        {"replay latest first", BROKEN_REPLAY_ORDER_EXPLORER, false},
        {"a slot cut short taken as valid", BROKEN_TORN_SLOT_EXPLORER, false},
        {"the record cleared with no sync of the files put back", BROKEN_REPLAY_UNSYNCED_EXPLORER,
         true},
        {"the files synced before they are put back", BROKEN_REPLAY_SYNCED_FIRST_EXPLORER, true},
    };
    struct Run {
        std::string scratch;
        std::string output;
        pid_t pid = -1;
    };
    std::vector<Run> runs;
    for (const BrokenBuild& build : builds) {
        Run run{scratch_folder(), "", -1};
        run.output = run.scratch + "/explorer-output.txt";
        run.pid = fork();
        if (run.pid == 0) {
            const int out = open(run.output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (out < 0) _exit(126);
            dup2(out, STDOUT_FILENO);
            dup2(out, STDERR_FILENO);
            // Second runs from every course the start takes only: enough to
            // show a broken replay.
            if (build.across_two_runs)
                execl(build.explorer, build.explorer, recording.trace_path.c_str(),
                      recording.data_path.c_str(), run.scratch.c_str(), "4", "1000000000",
                      static_cast<char*>(nullptr));
            else
                execl(build.explorer, build.explorer, recording.trace_path.c_str(),
                      recording.data_path.c_str(), run.scratch.c_str(), "4",
                      static_cast<char*>(nullptr));
            _exit(127);
        }
        runs.push_back(run);
    }
    for (size_t k = 0; k < runs.size(); ++k) {
        SCOPED_TRACE(builds[k].name);
        int status = -1;
        if (runs[k].pid > 0) waitpid(runs[k].pid, &status, 0);
        const std::string text = read_file(runs[k].output);
        std::error_code ignored;
        fs::remove_all(runs[k].scratch, ignored);
        untrack_folder(runs[k].scratch);
        std::istringstream lines(text);
        for (std::string line; std::getline(lines, line);)
            if (line.starts_with("broken build:"))
                std::printf("broken build, %s: %s\n", builds[k].name, line.c_str() + 14);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << text;
        const auto counts = counts_in(text);
        ASSERT_TRUE(counts.contains("lost")) << text;
        if (!builds[k].across_two_runs) {
            EXPECT_GT(counts.at("lost"), 0u) << text;
            continue;
        }
        ASSERT_TRUE(counts.contains("second_lost")) << text;
        EXPECT_GT(counts.at("second_lost") + counts.at("second_undone"), 0u) << text;
    }
}

} // namespace

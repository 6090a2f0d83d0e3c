// Helpers for the end-to-end tests that look at a world on disk while and
// after the real game runs on it: the game started as another user or under
// a file size limit, private mounts (a small or read-only file system), the
// chunks folder listed and its files read back.
#pragma once

#include "game/world/world.hpp"
#include "harness/x11_harness.hpp"

#include <sys/resource.h>
#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

inline constexpr int32_t WORLD_SEED = 5761;
inline constexpr const char CHUNKS_DIR[] = "data/worlds/test_world/chunks";

// How the game is started, beyond what start_game_process does.
struct GameLaunch {
    std::optional<uid_t> user;            // run as this user (and its own group)
    bool held_back = false;               // as a user whom permission bits hold back
    std::optional<rlim_t> file_limit;     // RLIMIT_FSIZE, bytes
    bool ignore_file_size_signal = false; // SIGXFSZ ignored from the start
    std::vector<std::string> environment; // "NAME=value" set, "NAME" removed
    const char* binary = nullptr;         // the program run: the game (TARVEL_BINARY) if null
};

// Starts the game in work_dir as start_game_process does, as launch says.
GameProcess start_game_with(const std::string& work_dir, const GameLaunch& launch);

// Waits until the game's standard error holds text; false on timeout or exit.
bool wait_for_stderr(GameProcess& game, const std::string& text, double timeout_seconds = 10.0);

// Moves this test program into a mount namespace of its own (once), so that
// the tests can mount small and read-only file systems that no one else
// sees and that vanish with the program. As root that is all; anyone else
// gets a user namespace with it, where the test's user is root over its own
// files, which the game started from here inherits. False, with the reason
// in why, when neither is allowed.
bool enter_private_mounts(std::string& why);
bool mount_small_tmpfs(const std::string& dir, size_t bytes);
bool resize_tmpfs(const std::string& dir, size_t bytes);
bool mount_read_only_bind(const std::string& dir);
void unmount(const std::string& dir);

// For the tests that need the game held back by permission bits
// (GameLaunch::held_back). Root passes them all, so under root the game runs
// as nobody (65534), to whom the test hands its folder; anyone else runs it
// as themselves, whom their own bits hold back. Not possible once this
// program is root in a user namespace of its own (enter_private_mounts as
// non-root): false, and why says so.
bool permission_bits_hold_back(std::string& why);
// Gives a folder and everything below it to the held-back user, and lets
// anyone pass through the folders above it up to stop_at, so that this user
// reaches it. Nothing to do when that user is the test's own.
void hand_over(const std::string& dir, const std::string& stop_at);

// The names in a folder, sorted, without "." and "..".
std::vector<std::string> list_dir(const std::string& dir);
// "<x>_<y>.chunk" with both numbers in the game's decimal form.
bool parse_chunk_name(const std::string& name, Vec2i& pos);
// ".<x>_<y>.chunk.tmp-<pid>-<n>", what a killed write leaves.
bool is_temp_chunk_name(const std::string& name);

// A chunk file as read back: whether it is whole and what it holds.
struct StoredChunk {
    bool whole = false; // exactly 23568 bytes
    size_t size = 0;
    Chunk chunk{};
};
StoredChunk read_stored_chunk(const std::string& path);
// The image of a generated chunk, as the game writes it for a first visit.
std::string generated_chunk_bytes(int64_t x, int64_t y);
std::string chunk_bytes(const Chunk& chunk);

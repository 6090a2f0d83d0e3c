// The world's folder as a whole: locked for the one game that plays it, and
// what an interrupted restore left beside it, named at each start.
#pragma once

#include <string>

// Takes the advisory lock of the world's folder, so that no second game
// writes the same chunk files through a cache of its own: each would write
// over the other's changes. The folder itself is locked, so no file appears
// in the world, and the system lets the lock go when the process ends, also
// when it is killed. lock_fd receives the descriptor that holds the lock
// (left as it is when it already holds one). False, told on standard error,
// only when another process holds the lock; a folder that cannot be locked
// at all is told and played unlocked, and a missing one is left to the
// caller's own check. A program with a message of its own for a held world
// (the world tool) asks for no line then.
bool lock_world_folder(const std::string& world_dir, int& lock_fd, bool tell_when_held = true);
// Lets the lock go; lock_fd becomes -1.
void unlock_world_folder(int& lock_fd);
// One line on standard error for each folder that a restore of the world
// at world_dir left beside it: ".<world>.restore-<x>", the hidden folder it
// unpacks into (after its swap, the replaced world's until that is renamed),
// and "<world>.replaced-<x>", the world it moved aside. Both are left alone;
// links and files of such names are not mentioned.
void report_restore_leftovers(const std::string& world_dir);

// A fresh temporary folder that a test works in, removed afterwards, even
// when the test fails or hangs: the test program's own deadline, short of
// the test runner's timeout, ends a test that hangs or runs too long, says
// what it was waiting for and removes the folders it made, which the
// runner's kill would leave behind.
#pragma once

#include <string>
#include <vector>

struct TempDir {
    std::string path;     // absolute
    std::string previous; // working directory before enter_temp_dir
};

// Makes a new empty folder under $TMPDIR (or /tmp).
TempDir make_temp_dir();
// Makes one and changes the working directory into it, since the game's
// paths are relative to the working directory.
TempDir enter_temp_dir();
// enter_temp_dir with "data/worlds" made inside, as the game makes it at
// start, so that worlds can be created there.
TempDir enter_game_folder();
// Returns to the previous working directory (if entered) and deletes the
// folder with everything in it.
void remove_temp_dir(TempDir& dir);

// Whole-file helpers for fixtures. read_file reads regular files only (what
// else lies there reads as empty) and neither helper ever waits on a FIFO.
std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);
bool file_exists(const std::string& path);
// The names in a folder, without "." and "..", sorted; empty if unreadable.
std::vector<std::string> names_in(const std::string& directory);

// Folders removed when this program ends, by exit, at its deadline or when
// interrupted (SIGINT, SIGTERM, SIGHUP), if a test has not removed them
// itself. Only the process that made a folder
// removes it: a forked child that exits leaves its parent's folders alone.
void track_folder(const std::string& path);
void untrack_folder(const std::string& path);

// What the test waits for now, for the message at the deadline ("" when it
// waits for nothing in particular).
void note_waiting_for(const std::string& what);

// The deadline is SIGALRM: TARVEL_TEST_DEADLINE sets it (seconds from the
// program's start), and the build gives that to every test it registers
// with CTest; a test program run by hand has none.

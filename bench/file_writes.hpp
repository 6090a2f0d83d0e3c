// Files written in one folder, as the kernel tells them (inotify): a file
// counts once each time it is closed after being opened for writing, however
// it was written (a temporary file then renamed, or the file itself in place),
// so a frame's chunk writes are counted without knowing how the game makes them.
#pragma once

#include <string>

// Starts counting the files written in folder (not in its subfolders). Stops
// the program, after saying why, when the folder cannot be watched.
void watch_file_writes(const std::string& folder);
// Files written in the folder since watch_file_writes.
long files_written_so_far();

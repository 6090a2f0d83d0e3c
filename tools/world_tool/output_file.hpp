// Where `map` and `backup` write: the output checked before any work, the
// hidden file beside it that takes the bytes until they are whole, and the
// time stamp in the names the tool gives what it writes.
#pragma once

#include <string>

// Whether path ("-": standard output) can take the file a command writes,
// checked before any work; standard output that is a terminal, or a
// folder, is refused on standard error. what names the file ("an
// archive"), example the name suggested inside a folder ("world.zip").
bool output_usable(const std::string& path, const char* what, const std::string& example);
// Makes the hidden file ".<name>.tmp-XXXXXX" beside path, open for writing,
// with the rights a new file usually gets; temp_path receives its name.
// -1, with errno set, when it cannot be made.
int create_temp_file_beside(const std::string& path, std::string& temp_path);
// The local date and time as "2026-12-22-053012", for names of files.
std::string time_stamp();

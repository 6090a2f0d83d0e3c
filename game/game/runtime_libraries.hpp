// The libraries the window's backend opens by itself at run time, as the
// build lists them: loaded before the window opens, and a missing one told
// with the package that holds it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// A library the window's backend opens by itself at run time, with the
// Debian package that holds it.
struct RuntimeLibrary {
    std::string file;    // the name dlopen is given, "libXcursor.so.1"
    std::string package; // "libxcursor1"
};
// The build's list, "file=package file=package ..."; an entry without both
// halves is left out.
std::vector<RuntimeLibrary> parse_runtime_libraries(std::string_view list);
// The line (ending in a newline) that says a library cannot be loaded, why
// (dlerror's text; empty when there is none) and which package to install.
std::string missing_library_line(const RuntimeLibrary& library, const std::string& reason);
// Loads every library of the build's list before the window opens; ends the
// game with missing_library_line on standard error, and a failure status,
// at the first that cannot be loaded.
void require_runtime_libraries();

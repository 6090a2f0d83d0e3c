// The libraries raylib's X11 backend opens with dlopen when the window opens,
// which no link records, so that the package tools cannot see them. Without
// one the backend calls through a null pointer and the game crashes, so
// each is loaded here first and a missing one is told plainly. The build
// lists them (cmake/raylib.cmake), each with the Debian package that holds
// it; the Debian package depends on the same list.
#include "game/game/runtime_libraries.hpp"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

#ifndef TARVEL_RUNTIME_LIBRARIES
#define TARVEL_RUNTIME_LIBRARIES ""
#endif

void require_runtime_libraries()
{
    for (const RuntimeLibrary& library : parse_runtime_libraries(TARVEL_RUNTIME_LIBRARIES)) {
        // Kept loaded: the backend's own dlopen then finds it at once.
        if (dlopen(library.file.c_str(), RTLD_LAZY | RTLD_LOCAL)) continue;
        const char* reason = dlerror();
        std::fputs(missing_library_line(library, reason ? reason : "").c_str(), stderr);
        std::exit(EXIT_FAILURE);
    }
}

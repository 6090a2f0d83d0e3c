# Finds raylib: a system raylib 5.0 or newer when there is one, otherwise the
# one scripts/setup built into the user's cache. Gives two targets:
# tarvel_raylib_headers (the value types only) and tarvel_raylib (the library),
# and tarvel_route_x_calls for the code that opens the window.

set(TARVEL_RAYLIB_CACHE "$ENV{XDG_CACHE_HOME}")
if(NOT TARVEL_RAYLIB_CACHE)
  set(TARVEL_RAYLIB_CACHE "$ENV{HOME}/.cache")
endif()
set(TARVEL_RAYLIB_CACHE "${TARVEL_RAYLIB_CACHE}/tarvel/raylib")

find_package(raylib 5.0 QUIET NO_CMAKE_PACKAGE_REGISTRY)
if(NOT raylib_FOUND)
  find_package(raylib 5.0 QUIET CONFIG PATHS "${TARVEL_RAYLIB_CACHE}" NO_DEFAULT_PATH)
  if(NOT raylib_FOUND)
    message(FATAL_ERROR
      "raylib 5.0 or newer was not found, neither on the system nor in "
      "${TARVEL_RAYLIB_CACHE}. Run 'scripts/setup play' once to build it.")
  endif()
endif()
message(STATUS "raylib ${raylib_VERSION} from ${raylib_DIR}")

# Where raylib is installed, from <prefix>/lib[/<arch>]/cmake/raylib: the
# cache lies in each user's home, so the build may map it out of the programs.
string(REGEX REPLACE "/lib(/[^/]+)?/cmake/raylib/?$" "" TARVEL_RAYLIB_PREFIX "${raylib_DIR}")

# The Debian source version of the raylib built in, for the package's
# Built-Using field: the cache records the source it was built from.
set(TARVEL_RAYLIB_SOURCE_VERSION "${raylib_VERSION}")
if(EXISTS "${TARVEL_RAYLIB_PREFIX}/VERSION")
  file(STRINGS "${TARVEL_RAYLIB_PREFIX}/VERSION" TARVEL_RAYLIB_SOURCE_VERSION LIMIT_COUNT 1)
endif()

get_target_property(_raylib_includes raylib INTERFACE_INCLUDE_DIRECTORIES)
add_library(tarvel_raylib_headers INTERFACE)
target_include_directories(tarvel_raylib_headers SYSTEM INTERFACE ${_raylib_includes})

add_library(tarvel_raylib INTERFACE)
target_link_libraries(tarvel_raylib INTERFACE raylib)
get_target_property(_raylib_type raylib TYPE)
if(_raylib_type STREQUAL "STATIC_LIBRARY")
  # A static raylib records no link dependencies of its own.
  find_package(X11 REQUIRED)
  find_package(OpenGL REQUIRED)
  find_package(Threads REQUIRED)
  target_link_libraries(tarvel_raylib INTERFACE
    X11::X11 X11::Xrandr X11::Xcursor X11::Xi X11::Xinerama X11::Xext
    OpenGL::GL Threads::Threads ${CMAKE_DL_LIBS} m)
endif()

# The libraries the static raylib's X11 backend (RGFW) opens itself with
# dlopen when the window opens, which no link records, each as
# <file>=<Debian package>: the package depends on them, and the game loads
# them before its window and says which package to install when one is
# missing (game/game/runtime_libraries.cpp). Found with strings on
# libraylib.a and LD_DEBUG=files on a real start (the test
# packaging.runtime_libraries compares the list with the strings). The sound
# libraries raylib names too (libasound, libpulse) are opened only when
# sound starts, which the game never does; the GL driver that libGLX loads
# is its own package's dependency. A shared raylib is its package's affair.
set(TARVEL_RUNTIME_LIBRARIES)
set(TARVEL_SOUND_LIBRARIES libasound.so libasound.so.2 libpulse.so libpulse.so.0)
if(_raylib_type STREQUAL "STATIC_LIBRARY")
  set(TARVEL_RUNTIME_LIBRARIES libXcursor.so.1=libxcursor1 libXi.so.6=libxi6 libXext.so.6=libxext6)
endif()

# Two calls of raylib's X11 backend go through the game's own code
# (game/game/display.cpp). It opens its display connection without checking
# it; the game's own XOpenDisplay retries and never returns without one.
# And it leaves the window's WM_CLASS empty; the game's XSetClassHint gives
# the names the menu entry knows. A static raylib is linked with these calls
# wrapped; for a shared one the executable's definitions come before
# libX11's.
function(tarvel_route_x_calls target)
  find_package(X11 REQUIRED)
  target_link_libraries(${target} PUBLIC X11::X11)
  if(_raylib_type STREQUAL "STATIC_LIBRARY")
    target_compile_definitions(${target} PRIVATE TARVEL_WRAP_X_CALLS=1)
    target_link_options(${target} INTERFACE "LINKER:--wrap=XOpenDisplay"
      "LINKER:--wrap=XSetClassHint")
  else()
    target_compile_definitions(${target} PRIVATE TARVEL_INTERPOSE_X_CALLS=1)
    target_link_libraries(${target} PUBLIC ${CMAKE_DL_LIBS})
    target_link_options(${target} INTERFACE "LINKER:--export-dynamic-symbol=XOpenDisplay"
      "LINKER:--export-dynamic-symbol=XSetClassHint")
  endif()
endfunction()

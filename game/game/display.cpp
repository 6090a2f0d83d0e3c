// The connection to the X server, made sure of before the window opens.
// raylib's X11 backend does not check the connection it opens: with no
// display it crashes inside InitWindow. And a server busy accepting another
// client may refuse a new one for a moment (EAGAIN), which must not end the
// game either. So the game tries the display first, says plainly when there
// is none, and the backend's own XOpenDisplay comes here too (see
// cmake/raylib.cmake: linked with --wrap, or defined over libX11's).
#include "game/game/game.hpp"

#include "game/storage/printable_name.hpp"

#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

// As libX11 declares them: <X11/Xlib.h> cannot be included beside
// raylib.h, both name a type Font.
struct _XDisplay;
using Display = _XDisplay;
extern "C" Display* XOpenDisplay(const char* name);
extern "C" int XCloseDisplay(Display* display);
#if defined(TARVEL_WRAP_X_OPEN_DISPLAY)
extern "C" Display* __real_XOpenDisplay(const char* name);
#endif

namespace {

// About one and a half seconds of retries in all, in steps from 5 ms to
// 200 ms: a refusal while other clients connect passes within milliseconds.
constexpr int FIRST_RETRY_MS = 5;
constexpr int LONGEST_RETRY_MS = 200;
constexpr int RETRIES_FOR_MS = 1500;

Display* open_once(const char* name)
{
#if defined(TARVEL_WRAP_X_OPEN_DISPLAY)
    return __real_XOpenDisplay(name);
#elif defined(TARVEL_INTERPOSE_X_OPEN_DISPLAY)
    using OpenDisplay = Display* (*)(const char*);
    static const auto real = reinterpret_cast<OpenDisplay>(dlsym(RTLD_NEXT, "XOpenDisplay"));
    return real ? real(name) : nullptr;
#else
    return XOpenDisplay(name);
#endif
}

// The display a connection would go to, as Xlib picks it: the name given,
// else DISPLAY. Empty when there is none.
std::string display_name(const char* name)
{
    if (name && *name) return name;
    const char* from_environment = std::getenv("DISPLAY");
    return from_environment ? from_environment : "";
}

Display* open_retrying(const char* name)
{
    // With no display named, Xlib has nothing to try again.
    if (display_name(name).empty()) return nullptr;
    int delay_ms = FIRST_RETRY_MS;
    for (int waited_ms = 0;;) {
        if (Display* display = open_once(name)) return display;
        if (waited_ms >= RETRIES_FOR_MS) return nullptr;
        std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
        waited_ms += delay_ms;
        delay_ms = std::min(delay_ms * 2, LONGEST_RETRY_MS);
    }
}

[[noreturn]] void stop_without_display(const std::string& name)
{
    std::string why;
    // The value is anyone's who set it: a newline or an escape code in it
    // would forge or hide the line.
    if (!name.empty())
        why = "cannot connect to DISPLAY " + printable_name(name);
    else if (const char* wayland = std::getenv("WAYLAND_DISPLAY"); wayland && *wayland)
        why = "DISPLAY is not set: this Wayland session offers no XWayland";
    else
        why = "DISPLAY is not set";
    std::fprintf(stderr,
                 "cannot open a window: no X display; run Tarvel inside a graphical session (%s)\n",
                 why.c_str());
    std::exit(EXIT_FAILURE);
}

} // namespace

void require_x_display()
{
    Display* display = open_retrying(nullptr);
    if (!display) stop_without_display(display_name(nullptr));
    XCloseDisplay(display);
}

#if defined(TARVEL_WRAP_X_OPEN_DISPLAY) || defined(TARVEL_INTERPOSE_X_OPEN_DISPLAY)
namespace {

// The backend's connection. It would dereference a null display, so there
// is no returning without one.
Display* open_for_backend(const char* name)
{
    Display* display = open_retrying(name);
    if (!display) stop_without_display(display_name(name));
    return display;
}

} // namespace
#endif

#if defined(TARVEL_WRAP_X_OPEN_DISPLAY)
extern "C" Display* __wrap_XOpenDisplay(const char* name) { return open_for_backend(name); }
#elif defined(TARVEL_INTERPOSE_X_OPEN_DISPLAY)
extern "C" Display* XOpenDisplay(const char* name) { return open_for_backend(name); }
#endif

// The connection to the X server, made sure of before the window opens, and
// the names the window gives the desktop.
//
// raylib's X11 backend does not check the connection it opens: with no
// display it crashes inside InitWindow. And a server busy accepting another
// client may refuse a new one for a moment (EAGAIN), which must not end the
// game either. So the game tries the display first, says plainly when there
// is none, and the backend's own XOpenDisplay comes here too.
//
// The backend leaves the window's WM_CLASS empty (RGFW) or names it after
// its title (GLFW), so docks and window switchers cannot tie the window to
// its menu entry: they show a generic icon and cannot pin it. Its
// XSetClassHint comes here as well and sets the game's names, which the
// menu entry's StartupWMClass names; where it does not, name_window sets
// them once the window is open.
//
// Both calls reach this file as cmake/raylib.cmake routes them: linked with
// --wrap, or defined over libX11's.
#include "game/game/display.hpp"

#include "game/storage/printable_name.hpp"

#include <raylib.h>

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
struct XClassHint {
    char* res_name;
    char* res_class;
};
extern "C" int XSetClassHint(Display* display, unsigned long window, XClassHint* hint);
#if defined(TARVEL_WRAP_X_CALLS)
extern "C" Display* __real_XOpenDisplay(const char* name);
extern "C" int __real_XSetClassHint(Display* display, unsigned long window, XClassHint* hint);
#endif

namespace {

// About one and a half seconds of retries in all, in steps from 5 ms to
// 200 ms: a refusal while other clients connect passes within milliseconds.
constexpr int FIRST_RETRY_MS = 5;
constexpr int LONGEST_RETRY_MS = 200;
constexpr int RETRIES_FOR_MS = 1500;

Display* open_once(const char* name)
{
#if defined(TARVEL_WRAP_X_CALLS)
    return __real_XOpenDisplay(name);
#elif defined(TARVEL_INTERPOSE_X_CALLS)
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

namespace {

// The check's connection, held until the window has its own: a server whose
// last client leaves resets itself, which costs a start tens of
// milliseconds when the game is its only client.
Display* check_connection = nullptr;

} // namespace

void require_x_display()
{
    check_connection = open_retrying(nullptr);
    if (!check_connection) stop_without_display(display_name(nullptr));
}

void release_x_display()
{
    if (check_connection) XCloseDisplay(check_connection);
    check_connection = nullptr;
}

#if defined(TARVEL_WRAP_X_CALLS) || defined(TARVEL_INTERPOSE_X_CALLS)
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

namespace {

// Whether the backend's own XSetClassHint came here, which names the window
// before it shows.
bool window_named = false;

int set_game_names(Display* display, unsigned long window)
{
    XClassHint names = {const_cast<char*>(WINDOW_INSTANCE_NAME),
                        const_cast<char*>(WINDOW_CLASS_NAME)};
#if defined(TARVEL_WRAP_X_CALLS)
    return __real_XSetClassHint(display, window, &names);
#elif defined(TARVEL_INTERPOSE_X_CALLS)
    using SetClassHint = int (*)(Display*, unsigned long, XClassHint*);
    static const auto real = reinterpret_cast<SetClassHint>(dlsym(RTLD_NEXT, "XSetClassHint"));
    return real ? real(display, window, &names) : 0;
#else
    return XSetClassHint(display, window, &names);
#endif
}

} // namespace

void name_window()
{
    // A backend that loads libX11 itself, as GLFW does, calls it past this
    // file; its window's handle is then the address of the window's X id.
    if (window_named || !check_connection) return;
    const auto* window = static_cast<const unsigned long*>(GetWindowHandle());
    if (!window || *window == 0) return;
    set_game_names(check_connection, *window);
    window_named = true;
}

#if defined(TARVEL_WRAP_X_CALLS)
extern "C" Display* __wrap_XOpenDisplay(const char* name) { return open_for_backend(name); }
extern "C" int __wrap_XSetClassHint(Display* display, unsigned long window, XClassHint*)
{
    window_named = true;
    return set_game_names(display, window);
}
#elif defined(TARVEL_INTERPOSE_X_CALLS)
extern "C" Display* XOpenDisplay(const char* name) { return open_for_backend(name); }
extern "C" int XSetClassHint(Display* display, unsigned long window, XClassHint*)
{
    window_named = true;
    return set_game_names(display, window);
}
#endif

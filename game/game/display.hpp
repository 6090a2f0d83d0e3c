// The connection to the X server, made sure of before the window opens, and
// the names the window gives the desktop.
#pragma once

// Makes sure an X server can be reached before the window opens; ends the
// game with one line on standard error, and a failure status, when none can.
// Its connection stays open until release_x_display, once the window is
// open: a server left without clients in between would reset itself.
void require_x_display();
void release_x_display();
// Gives the open window the game's names (WINDOW_CLASS_NAME) where the
// backend did not already take them when it made it; before
// release_x_display, whose connection it uses.
void name_window();

// The names the window gives the desktop (WM_CLASS): the menu entry's
// StartupWMClass names the class, so that docks and window switchers show
// the game's icon and can pin it.
inline constexpr const char WINDOW_INSTANCE_NAME[] = "tarvel";
inline constexpr const char WINDOW_CLASS_NAME[] = "Tarvel";

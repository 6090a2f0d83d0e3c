// Runs the real game binary in a real X window: a private Xvfb server, the
// game as a child process in a working folder of the test's, key events sent
// through the X server (XTest), and screenshots of the window.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// The X server the end-to-end tests share. Started on first use (one per
// test program), stopped at exit; DISPLAY is set for the children.
const std::string& x_display();

struct GameProcess {
    pid_t pid = -1;
    std::string work_dir;    // the game's working folder
    std::string stdout_path; // what the game printed, captured to files
    std::string stderr_path;
    unsigned long window = 0; // X window id, once found
    int exit_status = -1;     // as from waitpid, once reaped
};

// Makes work_dir (and its parents) when missing and copies the repository's
// assets/ into it.
void install_assets(const std::string& work_dir);

// Starts the game in work_dir. Does not wait for its window.
GameProcess start_game_process(const std::string& work_dir);
// Waits up to timeout for a top-level window titled title; false if none.
bool wait_for_window(GameProcess& game, const std::string& title = "Tarvel game",
                     double timeout_seconds = 20.0);
// As wait_for_window, for a game started while first shows its window:
// the window of the same title that is not first's.
bool wait_for_second_window(GameProcess& game, const GameProcess& first,
                            double timeout_seconds = 20.0);
// Waits up to timeout for the window as wait_for_window does, and then for
// the first frame the game drew in it: its frame-rate counter, drawn last in
// every frame, shows in the window's top-left corner. By then start-up is
// over, the player's chunks are loaded and the game reads its keys once a
// frame. False, with the reason in why, if the game ended or the time ran out.
bool wait_for_play(GameProcess& game, std::string& why, double timeout_seconds = 30.0);
// Window size as the X server reports it; 0 x 0 once the window is gone.
void window_size(const GameProcess& game, int& width, int& height);

// The names the window gives the desktop (WM_CLASS); both empty when it
// gives none.
struct WindowClass {
    std::string instance;
    std::string name;
};
WindowClass window_class(const GameProcess& game);
// The window's icon as it gives it to the desktop (_NET_WM_ICON, the first
// picture there): pixels 0xAARRGGBB, row-major; 0 x 0 when it has none.
struct WindowIcon {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> argb;
};
WindowIcon window_icon(const GameProcess& game);

// Key events by X keysym name ("d", "Escape", "space", "Up", "1", ...).
// Sent to the focused game window; a key is held for hold_ms before release.
void key_down(const std::string& keysym);
void key_up(const std::string& keysym);
void tap_key(const std::string& keysym, int hold_ms = 80);
void hold_key(const std::string& keysym, int hold_ms);
// Holds a key down until done() holds or the time is up, then releases it.
// The game reads keys once a frame, and a press released before the next
// frame is never seen: a frame may take longer than any fixed tap on a busy
// machine. For keys that a longer hold does no harm with.
bool hold_key_until(const std::string& keysym, const std::function<bool()>& done,
                    double timeout_seconds);

// Whether the game has not ended yet (reaping it, with exit_status set, if
// it has).
bool is_running(GameProcess& game);
// Waits up to timeout for the game to end; true with exit_status set.
bool wait_for_exit(GameProcess& game, double timeout_seconds = 10.0);
// Sends a signal (SIGKILL in the kill tests) and reaps the process.
void kill_game(GameProcess& game, int signal_number);
// Ends a still-running game and reaps it (for test cleanup).
void stop_game(GameProcess& game);

// The game's own console lines: its standard output without raylib's
// "INFO:"/"WARNING:" lines.
std::vector<std::string> game_output_lines(const GameProcess& game);
std::string read_stderr(const GameProcess& game);

// A screenshot of the game's window, 8-bit RGB, row-major.
struct Screenshot {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb;
};
Screenshot take_screenshot(const GameProcess& game);
// Pixel (x, y) as {r, g, b}.
void pixel_at(const Screenshot& shot, int x, int y, uint8_t rgb[3]);
// Writes the screenshot as a PNG (for failures and the README picture).
bool write_png(const Screenshot& shot, const std::string& path);

// Another client that connects to the X server and leaves it again, as fast
// as it can, until killed: the server then refuses some new connections for
// a moment (about one in twenty here). A child process; dies with the test.
pid_t start_busy_x_client();

// Fills the X server to its client limit from a child process, which holds
// every connection for hold_ms once the server refuses one more, then closes
// them all and ends. Returns once the server is full.
pid_t fill_x_server(int hold_ms);

// Sleeps a while, for frames to pass.
void sleep_ms(int ms);

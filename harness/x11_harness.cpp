// The end-to-end harness: a private Xvfb, the game as a child process, XTest
// key events and window screenshots.
#include "harness/x11_harness.hpp"

#include "harness/temp_dir.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <fcntl.h>
#include <png.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#ifndef TARVEL_BINARY
#error "TARVEL_BINARY must name the game executable"
#endif

namespace fs = std::filesystem;

namespace {

// -1 while no server runs. The check for a positive value in stop_xvfb matters: kill with -1 would
// signal every process this program may signal.
pid_t xvfb_pid = -1;
std::string display_name;
// Null until start_xvfb has connected, which is also how x_display tells whether to start a
// server. Code that uses it directly relies on an earlier x() or x_display() call.
Display* display = nullptr;

// Runs at exit. The connection is closed while the server is still alive, because Xlib ends the
// program when it finds its connection lost; the waitpid then reaps the server.
void stop_xvfb()
{
    if (display) XCloseDisplay(display);
    display = nullptr;
    if (xvfb_pid > 0) {
        kill(xvfb_pid, SIGTERM);
        waitpid(xvfb_pid, nullptr, 0);
    }
    xvfb_pid = -1;
}

// Windows come and go while the tests look at them (a game ends while
// another starts): a request about one that is gone fails with BadWindow,
// which Xlib's default handler answers by ending the test program. Each
// caller sees the failure in what the request returns instead.
int ignore_x_error(Display*, XErrorEvent*) { return 0; }

// Reads one byte from fd, waiting at most timeout_seconds; false on time
// out, end of file or error.
bool read_byte_within(int fd, char& c, double timeout_seconds)
{
    pollfd ready{fd, POLLIN, 0};
    // poll counts in milliseconds, so 30.0 becomes 30000. It returns 0 on time out and -1 on
    // error. A closed write end also counts as ready, and the read below then gets 0 bytes, which
    // is the false for end of file.
    if (poll(&ready, 1, static_cast<int>(timeout_seconds * 1000)) != 1) return false;
    return read(fd, &c, 1) == 1;
}

// Starts Xvfb on a display number it picks itself and reports through a pipe,
// so that parallel test programs never collide.
void start_xvfb()
{
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
    xvfb_pid = fork();
    if (xvfb_pid < 0) throw std::runtime_error("fork failed");
    if (xvfb_pid == 0) {
        // The atexit handler does not run when the test program is killed; the kernel then sends
        // this signal to the server instead. The setting survives the exec.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        close(fds[0]);
        int null_fd = open("/dev/null", O_WRONLY);
        dup2(null_fd, STDOUT_FILENO);
        dup2(null_fd, STDERR_FILENO);
        // pipe sets no close-on-exec flag, so this descriptor stays open in Xvfb under the same
        // number, which can be passed as text.
        const std::string fd_text = std::to_string(fds[1]);
        execlp("Xvfb", "Xvfb", "-displayfd", fd_text.c_str(), "-screen", "0", "1600x900x24",
               "-nolisten", "tcp", static_cast<char*>(nullptr));
        // Reached only when the exec failed. _exit skips the atexit handlers and the unflushed
        // output copied from the parent, and it closes the pipe, so the parent sees end of file at
        // once and does not wait out the 30 s.
        _exit(127);
    }
    // With the parent's own write end left open, the read below would never see end of file if
    // Xvfb died.
    close(fds[1]);
    note_waiting_for("Xvfb to tell its display number");
    std::string number;
    char c = 0;
    // The time limit holds for each byte, not for the whole number. The bytes "1", "0", newline
    // give "10", and so the display name ":10".
    while (read_byte_within(fds[0], c, 30.0) && c != '\n')
        number += c;
    close(fds[0]);
    note_waiting_for("");
    // The newline shows that the number is complete; digits without it may have been cut short and
    // name another display.
    if (number.empty() || c != '\n')
        throw std::runtime_error("Xvfb told no display number within 30 s (is it installed?)");
    display_name = ":" + number;
    // Child processes inherit this, which is how the game finds the private server.
    setenv("DISPLAY", display_name.c_str(), 1);
    display = XOpenDisplay(display_name.c_str());
    if (!display) throw std::runtime_error("cannot open display " + display_name);
    XSetErrorHandler(ignore_x_error);
    std::atexit(stop_xvfb);
}

// The connection, with the server started on first use. Functions that go on with the plain
// variable call this first.
Display* x()
{
    x_display();
    return display;
}

double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Empty for a window without a title and for one that has just gone. The name is Xlib's memory and
// is copied before it is freed.
std::string window_title(Window w)
{
    char* name = nullptr;
    std::string title;
    if (XFetchName(display, w, &name) && name) title = name;
    if (name) XFree(name);
    return title;
}

// The first window titled title below root, other than other.
Window find_window(Window root, const std::string& title, Window other = 0)
{
    Window root_return, parent;
    Window* children = nullptr;
    unsigned count = 0;
    // Zero when the window went away after its parent listed it; its subtree then counts as empty
    // and the search goes on with the siblings.
    if (!XQueryTree(display, root, &root_return, &parent, &children, &count)) return 0;
    Window found = 0;
    for (unsigned i = 0; i < count && !found; ++i) {
        // XQueryTree lists direct children only, so the recursion walks the tree depth first. The
        // excluded window is not a match itself, but the windows below it are still searched.
        if (children[i] != other && window_title(children[i]) == title)
            found = children[i];
        else
            found = find_window(children[i], title, other);
    }
    if (children) XFree(children);
    return found;
}

// The position of the lowest set bit, to move a colour channel down to bit 0: mask 0xFF0000 gives
// 16, 0xFF gives 0. A zero mask gives 0 instead of looping forever.
unsigned shift_of(unsigned long mask)
{
    unsigned s = 0;
    while (mask && !(mask & 1)) {
        mask >>= 1;
        ++s;
    }
    return s;
}

void send_key(const std::string& keysym, bool down)
{
    const KeySym sym = XStringToKeysym(keysym.c_str());
    if (sym == NoSymbol) throw std::runtime_error("unknown keysym " + keysym);
    const KeyCode code = XKeysymToKeycode(x(), sym);
    // The server treats this like a real key press and sends it to the window with the focus,
    // which wait_for_window has set. The time argument is a delay here, and CurrentTime is 0: no
    // delay.
    XTestFakeKeyEvent(display, code, down ? True : False, CurrentTime);
    // Without the flush the event could stay in Xlib's buffer while hold_key sleeps, and the press
    // and release would arrive together.
    XFlush(display);
}

} // namespace

const std::string& x_display()
{
    if (!display) start_xvfb();
    return display_name;
}

void install_assets(const std::string& work_dir)
{
    const fs::path source = fs::path(TARVEL_SOURCE_DIR) / "assets";
    fs::create_directories(fs::path(work_dir) / "assets");
    if (!fs::is_directory(source)) return; // tests of a missing atlas check that themselves
    fs::copy(source, fs::path(work_dir) / "assets",
             fs::copy_options::recursive | fs::copy_options::overwrite_existing);
}

// Returns right after the fork, before the game is known to run. A failed start shows later in
// exit_status, which holds the raw waitpid status: exit code 127 (the exec failed) reads as 32512,
// 126 (no such folder) as 32256.
GameProcess start_game_process(const std::string& work_dir)
{
    x_display();
    GameProcess game;
    game.work_dir = work_dir;
    // For "/tmp/a" this is "/tmp/a/../a.stdout", beside the folder and not in it. The child opens
    // it after its chdir, so work_dir must be absolute; the path leads through work_dir, so it can
    // be read only while that folder exists.
    game.stdout_path = work_dir + "/../" + fs::path(work_dir).filename().string() + ".stdout";
    game.stderr_path = work_dir + "/../" + fs::path(work_dir).filename().string() + ".stderr";
    game.pid = fork();
    if (game.pid < 0) throw std::runtime_error("fork failed");
    if (game.pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (chdir(work_dir.c_str()) != 0) _exit(126);
        int out = open(game.stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = open(game.stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, STDOUT_FILENO);
        dup2(err, STDERR_FILENO);
        int in = open("/dev/null", O_RDONLY);
        dup2(in, STDIN_FILENO);
        execl(TARVEL_BINARY, TARVEL_BINARY, static_cast<char*>(nullptr));
        _exit(127);
    }
    return game;
}

namespace {

bool wait_for_window_other_than(GameProcess& game, const std::string& title, double timeout_seconds,
                                Window other)
{
    note_waiting_for("a window titled \"" + title + "\" of pid " + std::to_string(game.pid));
    const auto start = std::chrono::steady_clock::now();
    while (seconds_since(start) < timeout_seconds) {
        // A negative status means not reaped yet. A process can be reaped once only, so the status
        // is kept and waitpid is not asked again.
        if (game.exit_status < 0) {
            int status;
            if (waitpid(game.pid, &status, WNOHANG) == game.pid) {
                game.exit_status = status;
                return false;
            }
        }
        Window w = find_window(DefaultRootWindow(x()), title, other);
        if (w) {
            XWindowAttributes attributes;
            // A window exists before it is shown, and the server refuses the focus to one that is
            // not viewable, so the loop waits for that too.
            if (XGetWindowAttributes(display, w, &attributes) &&
                attributes.map_state == IsViewable) {
                game.window = w;
                // No window manager runs under Xvfb: give the window the
                // keyboard focus ourselves, and the pointer for good measure.
                XSetInputFocus(display, w, RevertToPointerRoot, CurrentTime);
                XWarpPointer(display, None, w, 0, 0, 0, 0, attributes.width / 2,
                             attributes.height / 2);
                // Waits until the server has handled the focus change, so that a key sent right
                // after the return reaches this window.
                XSync(display, False);
                return true;
            }
        }
        sleep_ms(50);
    }
    return false;
}

} // namespace

bool wait_for_window(GameProcess& game, const std::string& title, double timeout_seconds)
{
    // No window has the id 0, so nothing is excluded.
    return wait_for_window_other_than(game, title, timeout_seconds, 0);
}

// Both games use the same title, so the first one's window is told apart by its id; it must have
// been found already, or the search may return it again.
bool wait_for_second_window(GameProcess& game, const GameProcess& first, double timeout_seconds)
{
    return wait_for_window_other_than(game, "Tarvel game", timeout_seconds, first.window);
}

namespace {

// raylib's frame-rate counter, in the colour of the rate it shows, and
// where it lies in the window.
constexpr uint8_t FPS_COLOURS[][3] = {{0, 158, 47}, {255, 161, 0}, {230, 41, 55}};
constexpr int FPS_LEFT = 5, FPS_TOP = 5, FPS_WIDTH = 80, FPS_HEIGHT = 20;

// Each channel may be off by 2: (2, 156, 49) still counts as the green (0, 158, 47), while (3,
// 158, 47) does not.
bool is_fps_colour(const uint8_t rgb[3])
{
    for (const auto& colour : FPS_COLOURS)
        if (std::abs(rgb[0] - colour[0]) <= 2 && std::abs(rgb[1] - colour[1]) <= 2 &&
            std::abs(rgb[2] - colour[2]) <= 2)
            return true;
    return false;
}

bool shows_frame_counter(Window w)
{
    XImage* image =
        XGetImage(display, w, FPS_LEFT, FPS_TOP, FPS_WIDTH, FPS_HEIGHT, AllPlanes, ZPixmap);
    // Null when the window is gone or does not contain the whole rectangle; this counts as no
    // frame yet, and wait_for_play looks again.
    if (!image) return false;
    const unsigned rs = shift_of(image->red_mask), gs = shift_of(image->green_mask),
                   bs = shift_of(image->blue_mask);
    int counter_pixels = 0;
    for (int py = 0; py < FPS_HEIGHT; ++py)
        for (int px = 0; px < FPS_WIDTH; ++px) {
            // A pixel packs the three channels as the masks say: with red in 0xFF0000, green in
            // 0xFF00 and blue in 0xFF, 0x009E2F is (0, 158, 47).
            const unsigned long p = XGetPixel(image, px, py);
            const uint8_t rgb[3] = {static_cast<uint8_t>((p & image->red_mask) >> rs),
                                    static_cast<uint8_t>((p & image->green_mask) >> gs),
                                    static_cast<uint8_t>((p & image->blue_mask) >> bs)};
            counter_pixels += is_fps_colour(rgb);
        }
    XDestroyImage(image);
    // The digits and "FPS" have dozens of solid pixels; a stray few are not
    // a frame.
    return counter_pixels >= 20;
}

} // namespace

bool wait_for_play(GameProcess& game, std::string& why, double timeout_seconds)
{
    // One clock for both stages: if the window takes 4 s of a 10 s limit, the first frame has 6 s
    // left.
    const auto start = std::chrono::steady_clock::now();
    if (!wait_for_window(game, "Tarvel game", timeout_seconds)) {
        why = game.exit_status >= 0 ? "the game ended before its window showed, status " +
                                          std::to_string(game.exit_status)
                                    : "no window titled \"Tarvel game\" within " +
                                          std::to_string(static_cast<int>(timeout_seconds)) + " s";
        return false;
    }
    note_waiting_for("the first frame in the window of pid " + std::to_string(game.pid));
    while (seconds_since(start) < timeout_seconds) {
        if (shows_frame_counter(game.window)) return true;
        if (!is_running(game)) {
            why =
                "the game ended before it drew a frame, status " + std::to_string(game.exit_status);
            return false;
        }
        sleep_ms(20);
    }
    why = "the window showed no frame (no frame-rate counter) within " +
          std::to_string(static_cast<int>(timeout_seconds)) + " s";
    return false;
}

// Gives 0 x 0 when the window is gone.
void window_size(const GameProcess& game, int& width, int& height)
{
    XWindowAttributes attributes;
    const bool known = XGetWindowAttributes(x(), game.window, &attributes);
    width = known ? attributes.width : 0;
    height = known ? attributes.height : 0;
}

WindowClass window_class(const GameProcess& game)
{
    WindowClass names;
    XClassHint hint{};
    if (!XGetClassHint(x(), game.window, &hint)) return names;
    names.instance = hint.res_name ? hint.res_name : "";
    names.name = hint.res_class ? hint.res_class : "";
    if (hint.res_name) XFree(hint.res_name);
    if (hint.res_class) XFree(hint.res_class);
    return names;
}

WindowIcon window_icon(const GameProcess& game)
{
    WindowIcon icon;
    const Atom property = XInternAtom(x(), "_NET_WM_ICON", False);
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, left = 0;
    unsigned char* data = nullptr;
    // The length is counted in 32-bit units, so up to 4 MiB are read. A window without the
    // property gives no data and so an empty icon.
    if (XGetWindowProperty(x(), game.window, property, 0, 1L << 20, False, XA_CARDINAL, &type,
                           &format, &items, &left, &data) != Success ||
        !data)
        return icon;
    // Xlib hands 32-bit items over as longs; the first two are the size.
    const auto* values = reinterpret_cast<const unsigned long*>(data);
    // A 32 x 32 icon needs 2 + 1024 items. The check for two items comes first, since items - 2
    // would wrap around below that. Further sizes stored after the first are ignored.
    if (format == 32 && items >= 2 && values[0] * values[1] <= items - 2) {
        icon.width = static_cast<int>(values[0]);
        icon.height = static_cast<int>(values[1]);
        for (unsigned long i = 0; i < values[0] * values[1]; ++i)
            icon.argb.push_back(static_cast<uint32_t>(values[2 + i]));
    }
    XFree(data);
    return icon;
}

void key_down(const std::string& keysym) { send_key(keysym, true); }
void key_up(const std::string& keysym) { send_key(keysym, false); }

void hold_key(const std::string& keysym, int hold_ms)
{
    key_down(keysym);
    sleep_ms(hold_ms);
    key_up(keysym);
}

void tap_key(const std::string& keysym, int hold_ms) { hold_key(keysym, hold_ms); }

// The condition is asked right after the press and then about every 20 ms. Returns whether it came
// true within the time.
bool hold_key_until(const std::string& keysym, const std::function<bool()>& done,
                    double timeout_seconds)
{
    note_waiting_for("the game to answer the key " + keysym + ", held down");
    const auto start = std::chrono::steady_clock::now();
    key_down(keysym);
    bool held_until_done = done();
    while (!held_until_done && seconds_since(start) < timeout_seconds) {
        sleep_ms(20);
        held_until_done = done();
    }
    // Released after a time out as well, or the server would hold the key down into the next step
    // of the test.
    key_up(keysym);
    return held_until_done;
}

// Not a plain look: when the game has ended, this call reaps it and records its status, which the
// other functions then rely on.
bool is_running(GameProcess& game)
{
    if (game.exit_status >= 0) return false;
    int status;
    if (waitpid(game.pid, &status, WNOHANG) == game.pid) {
        game.exit_status = status;
        return false;
    }
    return true;
}

bool wait_for_exit(GameProcess& game, double timeout_seconds)
{
    if (game.exit_status >= 0) return true;
    note_waiting_for("pid " + std::to_string(game.pid) + " to end");
    const auto start = std::chrono::steady_clock::now();
    while (seconds_since(start) < timeout_seconds) {
        int status;
        if (waitpid(game.pid, &status, WNOHANG) == game.pid) {
            game.exit_status = status;
            return true;
        }
        sleep_ms(20);
    }
    return false;
}

void kill_game(GameProcess& game, int signal_number)
{
    // A pid of 0 or below would signal a whole group of processes, and the pid of a reaped game
    // may already belong to another process.
    if (game.pid <= 0 || game.exit_status >= 0) return;
    kill(game.pid, signal_number);
    int status;
    // Waits without a limit, so the signal must be one that ends the game.
    if (waitpid(game.pid, &status, 0) == game.pid) game.exit_status = status;
}

void stop_game(GameProcess& game)
{
    if (game.pid <= 0 || game.exit_status >= 0) return;
    kill(game.pid, SIGTERM);
    // SIGTERM lets the game end by itself for up to 5 s; SIGKILL cannot be caught, so the wait
    // after it ends.
    if (!wait_for_exit(game, 5.0)) kill_game(game, SIGKILL);
}

std::vector<std::string> game_output_lines(const GameProcess& game)
{
    std::ifstream in(game.stdout_path);
    std::vector<std::string> lines;
    std::string line;
    // The file is read from its start on each call, also while the game runs; a last line still
    // without its newline is returned as it stands.
    while (std::getline(in, line)) {
        // raylib logs to the same stream, each line led by its level.
        bool is_raylib = false;
        for (const char* level : {"TRACE:", "DEBUG:", "INFO:", "WARNING:", "ERROR:", "FATAL:"})
            if (line.rfind(level, 0) == 0) is_raylib = true;
        if (!is_raylib) lines.push_back(line);
    }
    return lines;
}

std::string read_stderr(const GameProcess& game)
{
    std::ifstream in(game.stderr_path);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

Screenshot take_screenshot(const GameProcess& game)
{
    int width, height;
    window_size(game, width, height);
    XImage* image = XGetImage(x(), game.window, 0, 0, static_cast<unsigned>(width),
                              static_cast<unsigned>(height), AllPlanes, ZPixmap);
    if (!image) throw std::runtime_error("no screenshot of the game's window: is it gone?");
    Screenshot shot;
    shot.width = width;
    shot.height = height;
    // Three bytes a pixel, row by row without padding: 1280 x 720 takes 2764800 bytes.
    shot.rgb.resize(static_cast<size_t>(width) * height * 3);
    const unsigned rs = shift_of(image->red_mask), gs = shift_of(image->green_mask),
                   bs = shift_of(image->blue_mask);
    for (int py = 0; py < height; ++py) {
        for (int px = 0; px < width; ++px) {
            const unsigned long p = XGetPixel(image, px, py);
            // Pixel (2, 1) of a 1280 wide image starts at (1280 + 2) * 3 = 3846. The cast makes
            // the product a size_t before it can overflow an int.
            uint8_t* out = &shot.rgb[(static_cast<size_t>(py) * width + px) * 3];
            out[0] = static_cast<uint8_t>((p & image->red_mask) >> rs);
            out[1] = static_cast<uint8_t>((p & image->green_mask) >> gs);
            out[2] = static_cast<uint8_t>((p & image->blue_mask) >> bs);
        }
    }
    XDestroyImage(image);
    return shot;
}

// The coordinates are not checked: px must be in 0..width - 1 and py in 0..height - 1.
void pixel_at(const Screenshot& shot, int px, int py, uint8_t rgb[3])
{
    const uint8_t* p = &shot.rgb[(static_cast<size_t>(py) * shot.width + px) * 3];
    rgb[0] = p[0];
    rgb[1] = p[1];
    rgb[2] = p[2];
}

bool write_png(const Screenshot& shot, const std::string& path)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(shot.width);
    image.height = static_cast<png_uint_32>(shot.height);
    image.format = PNG_FORMAT_RGB;
    // The zero row stride means rows packed without gaps, as take_screenshot lays them out.
    return png_image_write_to_file(&image, path.c_str(), 0, shot.rgb.data(), 0, nullptr) != 0;
}

pid_t start_busy_x_client()
{
    // Taken before the fork, so that a server still to be started belongs to the test program and
    // not to the child.
    const std::string name = x_display();
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The child opens connections of its own; using the inherited one would mix its requests
        // with the parent's on one socket. It loops until killed, so the caller must end and reap
        // it.
        for (;;)
            if (Display* connection = XOpenDisplay(name.c_str())) XCloseDisplay(connection);
    }
    return pid;
}

pid_t fill_x_server(int hold_ms)
{
    const std::string name = x_display();
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        close(fds[0]);
        std::vector<Display*> held;
        // The server refuses further connections once its client limit is reached, and
        // XOpenDisplay then returns null.
        while (Display* connection = XOpenDisplay(name.c_str()))
            held.push_back(connection);
        const char full = 1;
        // Tells the parent that the server is full; hold_ms counts from here.
        if (write(fds[1], &full, 1) != 1) _exit(1);
        sleep_ms(hold_ms);
        for (Display* connection : held)
            XCloseDisplay(connection);
        _exit(0);
    }
    // Leaves the child as the sole writer, so that its early death ends the wait below at once.
    close(fds[1]);
    note_waiting_for("a client to fill the X server");
    char full;
    const bool told = read_byte_within(fds[0], full, 30.0);
    close(fds[0]);
    if (!told) throw std::runtime_error("the filling client did not fill the X server in 30 s");
    return pid;
}

void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

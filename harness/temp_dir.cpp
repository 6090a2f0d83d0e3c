// Temporary folders, their removal however a test ends, the test program's
// deadline, and whole-file helpers for the tests.
#include "harness/temp_dir.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace fs = std::filesystem;

// --- the folders left behind and the deadline ---

namespace {

// Fixed buffers: the signal handler may read them, and allocates nothing.
constexpr int MAX_FOLDERS = 64;
struct TrackedFolder {
    pid_t owner = 0; // 0: free
    char path[PATH_MAX] = {};
};
TrackedFolder folders[MAX_FOLDERS];
char waiting_for[1024];
char deadline_message[256] = "\ntest program deadline passed";

void write_text(const char* text) { (void)!write(STDERR_FILENO, text, std::strlen(text)); }

// Async-signal-safe: fork and exec a shell that unmounts what a test
// mounted below the folder (in this program's own mount namespace), gives
// the owner back the rights a test took away, and removes the folder.
void remove_folder(const char* path)
{
    const pid_t child = fork();
    if (child == 0) {
        const char* script = "grep -F \" $0/\" /proc/self/mounts | cut -d' ' -f2 | sort -r |"
                             " while read -r m; do umount -l \"$m\"; done 2>/dev/null;"
                             " chmod -R u+rwx -- \"$0\" 2>/dev/null; rm -rf -- \"$0\"";
        execl("/bin/sh", "sh", "-c", script, path, static_cast<char*>(nullptr));
        _exit(127);
    }
    if (child > 0)
        while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
        }
}

void remove_tracked_folders()
{
    const pid_t self = getpid();
    for (TrackedFolder& folder : folders)
        if (folder.owner == self) {
            remove_folder(folder.path);
            folder.owner = 0;
        }
}

void tell_last_wait()
{
    if (!waiting_for[0]) return;
    write_text(", the last wait was for ");
    write_text(waiting_for);
}

void on_deadline(int)
{
    write_text(deadline_message);
    tell_last_wait();
    write_text("; removing the test's folders\n");
    remove_tracked_folders();
    _exit(EXIT_FAILURE);
}

// Interrupted (Ctrl-C, or the runner's own end): the folders go too, and
// the program then ends by the same signal.
void on_interruption(int signal_number)
{
    write_text("\ntest program interrupted");
    tell_last_wait();
    write_text("; removing the test's folders\n");
    remove_tracked_folders();
    signal(signal_number, SIG_DFL);
    raise(signal_number);
}

bool arm_deadline()
{
    std::atexit(remove_tracked_folders);
    struct sigaction action{};
    action.sa_handler = on_deadline;
    sigaction(SIGALRM, &action, nullptr);
    action.sa_handler = on_interruption;
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP})
        sigaction(signal_number, &action, nullptr);
    const char* text = std::getenv("TARVEL_TEST_DEADLINE");
    const long seconds = text ? std::strtol(text, nullptr, 10) : 0;
    if (seconds <= 0) return false;
    std::snprintf(deadline_message, sizeof deadline_message,
                  "\ntest program deadline of %ld s (TARVEL_TEST_DEADLINE) passed", seconds);
    alarm(static_cast<unsigned>(seconds));
    return true;
}

const bool armed = arm_deadline();

} // namespace

void track_folder(const std::string& path)
{
    (void)armed;
    for (TrackedFolder& folder : folders)
        if (folder.owner == 0 && path.size() < sizeof folder.path) {
            std::memcpy(folder.path, path.c_str(), path.size() + 1);
            folder.owner = getpid();
            return;
        }
}

void untrack_folder(const std::string& path)
{
    for (TrackedFolder& folder : folders)
        if (folder.owner != 0 && path == folder.path) folder.owner = 0;
}

void note_waiting_for(const std::string& what)
{
    const size_t n = std::min(what.size(), sizeof waiting_for - 1);
    std::memcpy(waiting_for, what.data(), n);
    waiting_for[n] = '\0';
}

// --- temporary folders ---

TempDir make_temp_dir()
{
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/tarvel-test-XXXXXX";
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    track_folder(pattern);
    return TempDir{pattern, ""};
}

TempDir enter_temp_dir()
{
    TempDir dir = make_temp_dir();
    dir.previous = fs::current_path().string();
    fs::current_path(dir.path);
    return dir;
}

TempDir enter_game_folder()
{
    TempDir dir = enter_temp_dir();
    fs::create_directories("data/worlds");
    return dir;
}

void remove_temp_dir(TempDir& dir)
{
    if (!dir.previous.empty()) fs::current_path(dir.previous);
    std::error_code ignored;
    // Tests make folders read-only; give the owner back its rights first.
    for (auto it = fs::recursive_directory_iterator(dir.path, ignored);
         it != fs::recursive_directory_iterator(); it.increment(ignored)) {
        if (it->is_directory(ignored) && !it->is_symlink(ignored))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
    fs::permissions(dir.path, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(dir.path, ignored);
    untrack_folder(dir.path);
    dir.path.clear();
}

// A test may read a file the game has not handled yet (a FIFO put in a
// chunk's place, say): only a regular file is opened, and never in a way
// that waits for a writer or a reader at the other end.
std::string read_file(const std::string& path)
{
    std::string bytes;
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return bytes;
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return bytes;
    // Replaced by something else between the two looks: read nothing.
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        char buffer[1 << 15];
        ssize_t n;
        while ((n = read(fd, buffer, sizeof buffer)) > 0)
            bytes.append(buffer, static_cast<size_t>(n));
    }
    close(fd);
    return bytes;
}

void write_file(const std::string& path, const std::string& bytes)
{
    // O_NONBLOCK: a FIFO without a reader refuses at once instead of waiting.
    const int fd =
        open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644);
    if (fd < 0) return;
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        for (size_t done = 0; done < bytes.size();) {
            const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
    }
    close(fd);
}

bool file_exists(const std::string& path)
{
    std::error_code ignored;
    return fs::exists(fs::symlink_status(path, ignored));
}

std::vector<std::string> names_in(const std::string& directory)
{
    std::vector<std::string> names;
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(directory, ignored))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The world on disk around the real game: starting it as another user or
// under limits, private mounts, and reading the chunks folder back.
#include "tests/e2e/e2e_world.hpp"

#include "harness/temp_dir.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#ifndef TARVEL_BINARY
#error "TARVEL_BINARY must name the game executable"
#endif

namespace fs = std::filesystem;

namespace {

// The user and group number that Linux systems by custom give to "nobody". Both hand_over and a
// held-back launch use it, so the files handed over belong to the user the game runs as.
constexpr uid_t NOBODY = 65534;

// 0 not tried, 1 entered, -1 refused.
int private_mounts_state = 0;
// Inside such a namespace geteuid() gives 0 although the process has no more rights over outside
// files than before. Code that asks whether it is really root has to look at both.
bool in_own_user_namespace = false;
// Kept so that later calls of enter_private_mounts can give the reason again without a new try.
std::string private_mounts_refusal;

bool write_proc_file(const char* path, const std::string& text)
{
    std::ofstream out(path);
    out << text;
    // A refusal by the kernel shows only when the text is really written. Left to the destructor,
    // the error would come after the result was taken.
    out.flush();
    return static_cast<bool>(out);
}

// Makes this process root of a new user namespace, mapped to its own user
// and group, with a mount namespace that the new root may change.
bool enter_user_namespace(std::string& why)
{
    // Read before unshare, because afterwards the ids are unmapped and no longer read as the real
    // ones. User 1000 gives the map "0 1000 1": one id, 0 inside, standing for 1000 outside.
    const uid_t uid = geteuid();
    const gid_t gid = getegid();
    // One call for both: the new user namespace gives the process the right to make the mount
    // namespace.
    if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
        why = std::string("unshare(CLONE_NEWUSER | CLONE_NEWNS): ") + std::strerror(errno) +
              " (are unprivileged user namespaces allowed?)";
        return false;
    }
    // setgroups must be denied before an unprivileged gid_map is written.
    if (!write_proc_file("/proc/self/setgroups", "deny") ||
        !write_proc_file("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1\n") ||
        !write_proc_file("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1\n")) {
        why = "cannot map the test's user into its user namespace";
        return false;
    }
    return true;
}

bool all_digits(const std::string& text, size_t begin, size_t end)
{
    // An empty range is refused, so a missing number never passes for a valid one.
    if (begin >= end) return false;
    for (size_t i = begin; i < end; ++i)
        if (text[i] < '0' || text[i] > '9') return false;
    return true;
}

// A coordinate as the game writes it: no plus sign, no leading zeros, "-0"
// never.
bool parse_coordinate(const std::string& text, int64_t& value)
{
    // The index of the first digit, 1 behind a minus sign. "0" passes the check for leading zeros
    // as its only digit, while "07" and "-07" do not.
    const size_t digits = !text.empty() && text[0] == '-' ? 1 : 0;
    if (!all_digits(text, digits, text.size())) return false;
    if (text.size() - digits > 1 && text[digits] == '0') return false;
    if (digits && text == "-0") return false;
    try {
        // Throws for a number beyond 64 bits, which is then refused like other text that is no
        // coordinate.
        value = std::stoll(text);
    } catch (...) {
        return false;
    }
    return std::to_string(value) == text;
}

// In the child, instead of the game: the test reads this from the game's
// standard error, where it would otherwise find nothing but exit status 126.
[[noreturn]] void launch_failed(const char* what)
{
    // Writes straight to the descriptor, past the stdio buffers that the child shares in copy with
    // the test.
    dprintf(STDERR_FILENO, "test harness: the game was not started: %s: %s\n", what,
            std::strerror(errno));
    // Not exit(), which would run the test program's exit handlers and flush its copied buffers a
    // second time.
    _exit(126);
}

} // namespace

GameProcess start_game_with(const std::string& work_dir, const GameLaunch& launch)
{
    x_display();
    GameProcess game;
    game.work_dir = work_dir;
    // The output files lie beside the game's folder and not in it: for "/tmp/t/w" they are
    // "/tmp/t/w.stdout" and "/tmp/t/w.stderr". They are opened before the change of user, so the
    // other user needs no right to create them.
    const std::string base = work_dir + "/../" + fs::path(work_dir).filename().string();
    game.stdout_path = base + ".stdout";
    game.stderr_path = base + ".stderr";
    game.pid = fork();
    if (game.pid < 0) throw std::runtime_error("fork failed");
    if (game.pid == 0) {
        const int out = open(game.stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open(game.stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int in = open("/dev/null", O_RDONLY);
        // Standard error does not lead to the file yet, so launch_failed could not leave its
        // message there.
        if (out < 0 || err < 0 || in < 0) _exit(126);
        dup2(out, STDOUT_FILENO);
        dup2(err, STDERR_FILENO);
        dup2(in, STDIN_FILENO);
        if (launch.file_limit) {
            // The hard limit is set along with the soft one, so a game without privileges cannot
            // raise it again. It lasts through exec and holds for the two output files as well.
            const rlimit limit{*launch.file_limit, *launch.file_limit};
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0) launch_failed("setrlimit(RLIMIT_FSIZE)");
        }
        // Opened while still the test's user: the binary may lie below a
        // folder that the other user cannot pass (a clone under /root), and
        // running it from this descriptor needs no path to it.
        const char* program = launch.binary ? launch.binary : TARVEL_BINARY;
        const int binary = open(program, O_PATH | O_CLOEXEC);
        if (binary < 0) launch_failed("open the game's program");
        std::optional<uid_t> user = launch.user;
        // Only real root has to change user to be held back; an ordinary user already is. In the
        // test's own user namespace a single id is mapped, so a change to NOBODY would be refused.
        if (launch.held_back && geteuid() == 0 && !in_own_user_namespace) user = NOBODY;
        if (user) {
            const uid_t uid = *user;
            // Groups first and the user last, since a process that has given up user 0 may no
            // longer change its groups. Real, effective and saved ids are all set, which leaves no
            // way back.
            if (setgroups(0, nullptr) != 0 || setresgid(uid, uid, uid) != 0 ||
                setresuid(uid, uid, uid) != 0)
                launch_failed("setresuid to the user of the launch");
        }
        for (const std::string& change : launch.environment) {
            // "A=b=c" sets A to "b=c", "A=" sets it to nothing, and a plain "A" removes it.
            const size_t equals = change.find('=');
            if (equals == std::string::npos)
                unsetenv(change.c_str());
            else
                setenv(change.substr(0, equals).c_str(), change.c_str() + equals + 1, 1);
        }
        // After the change of user, which clears it.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // Done as the new user, who must be able to pass every folder on the way; hand_over
        // prepares that.
        if (chdir(work_dir.c_str()) != 0) launch_failed("chdir to the game's folder");
        char* const argv[] = {const_cast<char*>(program), nullptr};
        // Returns only when it failed. The program takes over environ with the changes made above.
        fexecve(binary, argv, environ);
        launch_failed("exec the game's program");
    }
    // The parent does not wait for the exec: a launch that failed shows later, as exit status 126.
    return game;
}

bool wait_for_stderr(GameProcess& game, const std::string& text, double timeout_seconds)
{
    note_waiting_for("\"" + text + "\" on the standard error of pid " + std::to_string(game.pid));
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        if (read_stderr(game).find(text) != std::string::npos) return true;
        // Reads once more, because the game may have written the text and ended between the read
        // above and this check.
        if (!is_running(game)) return read_stderr(game).find(text) != std::string::npos;
        const std::chrono::duration<double> waited = std::chrono::steady_clock::now() - start;
        if (waited.count() > timeout_seconds) return false;
        sleep_ms(20);
    }
}

bool enter_private_mounts(std::string& why)
{
    // Entering a namespace changes the whole process for good, so it is tried once and each later
    // call gets the same answer. Games started afterwards inherit the mounts.
    if (private_mounts_state == 0) {
        bool entered = false;
        if (geteuid() == 0) {
            entered = unshare(CLONE_NEWNS) == 0;
            if (!entered) private_mounts_refusal = std::string("unshare: ") + std::strerror(errno);
        } else {
            entered = enter_user_namespace(private_mounts_refusal);
            in_own_user_namespace = entered;
        }
        // Mounts made here must not reach the namespace we came from.
        if (entered && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            private_mounts_refusal = std::string("making / private: ") + std::strerror(errno);
            entered = false;
        }
        private_mounts_state = entered ? 1 : -1;
    }
    why = private_mounts_refusal;
    return private_mounts_state == 1;
}

bool mount_small_tmpfs(const std::string& dir, size_t bytes)
{
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    // The new root folder belongs to the mounting user and mode 0755 lets no other user write to
    // it, so a held-back game needs hand_over after the mount.
    return mount("tarvel-test", dir.c_str(), "tmpfs", 0, options.c_str()) == 0;
}

bool resize_tmpfs(const std::string& dir, size_t bytes)
{
    // Through mount(2) itself: mount(8) would add the uid= and gid= it reads
    // back, which a user namespace does not map.
    const std::string options = "size=" + std::to_string(bytes);
    // The files stay in place. The kernel refuses a size below what they already take up, which
    // gives false.
    return mount(nullptr, dir.c_str(), nullptr, MS_REMOUNT, options.c_str()) == 0;
}

bool mount_read_only_bind(const std::string& dir)
{
    // In a user namespace the flags of the mount below (nosuid, nodev, ...)
    // are locked: the remount must keep them or it is refused.
    struct statvfs below;
    if (statvfs(dir.c_str(), &below) != 0) return false;
    unsigned long kept = 0;
    if (below.f_flag & ST_NOSUID) kept |= MS_NOSUID;
    if (below.f_flag & ST_NODEV) kept |= MS_NODEV;
    if (below.f_flag & ST_NOEXEC) kept |= MS_NOEXEC;
    if (below.f_flag & ST_NOATIME) kept |= MS_NOATIME;
    if (below.f_flag & ST_NODIRATIME) kept |= MS_NODIRATIME;
    if (below.f_flag & ST_RELATIME) kept |= MS_RELATIME;
    // Two steps, because the bind itself does not take the read-only flag. Binding the folder onto
    // itself makes it a mount of its own, so the remount turns only this view read-only and not
    // the file system below.
    return mount(dir.c_str(), dir.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
           mount(nullptr, dir.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY | kept, nullptr) ==
               0;
}

// Detaches at once even while a process still has files open there; the mount itself goes away
// when the last user is done.
void unmount(const std::string& dir) { umount2(dir.c_str(), MNT_DETACH); }

bool permission_bits_hold_back(std::string& why)
{
    if (!in_own_user_namespace) return true;
    why = "this test program is root in a user namespace of its own (entered for private "
          "mounts), where no permission bit holds its own files back; run the test apart "
          "(ctest runs each test in a program of its own)";
    return false;
}

void hand_over(const std::string& dir, const std::string& stop_at)
{
    // Without real root the game runs as the test's own user, who owns the files already, so
    // nothing has to change hands.
    if (geteuid() != 0 || in_own_user_namespace) return;
    std::error_code ignored;
    // lchown changes a symbolic link itself and not the file it points to, which may lie outside
    // the folder.
    lchown(dir.c_str(), NOBODY, NOBODY);
    for (auto it = fs::recursive_directory_iterator(dir, ignored);
         it != fs::recursive_directory_iterator(); it.increment(ignored))
        lchown(it->path().c_str(), NOBODY, NOBODY);
    // The folders above need only the right to pass through, so execute bits are added and nothing
    // is taken away. For "/tmp/t/w" with stop_at "/tmp/t", only "/tmp/t" is changed: stop_at
    // itself is included.
    for (fs::path up = fs::path(dir).parent_path(); !up.empty(); up = up.parent_path()) {
        fs::permissions(up, fs::perms::others_exec | fs::perms::group_exec, fs::perm_options::add,
                        ignored);
        if (up == fs::path(stop_at) || up == up.root_path()) break;
    }
}

std::vector<std::string> list_dir(const std::string& dir)
{
    std::vector<std::string> names;
    DIR* d = opendir(dir.c_str());
    // A folder that cannot be opened gives the same empty list as an empty one.
    if (!d) return names;
    while (const dirent* entry = readdir(d)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    closedir(d);
    // readdir promises no order; sorted names let two listings be compared directly.
    std::sort(names.begin(), names.end());
    return names;
}

bool parse_chunk_name(const std::string& name, Vec2i& pos)
{
    constexpr std::string_view suffix = ".chunk";
    if (name.size() <= suffix.size() || !name.ends_with(suffix)) return false;
    const std::string stem = name.substr(0, name.size() - suffix.size());
    // "-5_12.chunk" gives x = -5 and y = 12. A second separator, as in "3_4_5", ends up in the y
    // part and is refused there.
    const size_t sep = stem.find('_', 1);
    if (sep == std::string::npos) return false;
    // x may already be stored when y is refused, so pos counts only when the result is true.
    return parse_coordinate(stem.substr(0, sep), pos.x) &&
           parse_coordinate(stem.substr(sep + 1), pos.y);
}

bool is_temp_chunk_name(const std::string& name)
{
    if (name.empty() || name[0] != '.') return false;
    const size_t mark = name.rfind(".tmp-");
    if (mark == std::string::npos) return false;
    Vec2i pos;
    // The part between the leading dot and the mark must be a full chunk name:
    // ".5_-3.chunk.tmp-812-4" is checked as "5_-3.chunk".
    if (!parse_chunk_name(name.substr(1, mark - 1), pos)) return false;
    const size_t numbers = mark + 5;
    const size_t dash = name.find('-', numbers);
    return dash != std::string::npos && all_digits(name, numbers, dash) &&
           all_digits(name, dash + 1, name.size());
}

StoredChunk read_stored_chunk(const std::string& path)
{
    StoredChunk stored;
    const std::string bytes = read_file(path);
    stored.size = bytes.size();
    stored.whole = bytes.size() == CHUNK_FILE_SIZE;
    // Only a file of the exact size is decoded; for any other size the chunk keeps its initial
    // state, so look at whole first. It speaks of the size, not of the contents.
    if (stored.whole)
        decode_chunk({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()}, stored.chunk);
    return stored;
}

std::string chunk_bytes(const Chunk& chunk)
{
    ChunkImage image;
    encode_chunk(chunk, image);
    return std::string(image.begin(), image.end());
}

std::string generated_chunk_bytes(int64_t x, int64_t y)
{
    // Goes through the same encoding as chunk_bytes, so the result can be compared byte for byte
    // with that of a changed chunk.
    return chunk_bytes(generate_chunk(x, y, WORLD_SEED));
}

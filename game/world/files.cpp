// Directory tests and creation, whole-file replacement that survives a crash
// midway, the rewrite in place of bytes a file already holds, the clean-up
// of killed writes, and the one form every file error is told in.
#include "game/world/files.hpp"
#include "game/world/printable_name.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string_view>

namespace {

// Marks the temporary files of write_file_atomically: ".<name>.tmp-<pid>-<n>".
// The leading dot and the suffix keep them from ever being taken for the
// file they replace.
constexpr const char TEMP_MARK[] = ".tmp-";

// Numbers the temporary files of this process, so that no two writes of one
// run ever try the same name.
unsigned long temp_counter = 0;

struct PathParts {
    std::string directory;
    std::string name;
};

PathParts split_path(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return {".", path};
    if (slash == 0) return {"/", path.substr(1)};
    return {path.substr(0, slash), path.substr(slash + 1)};
}

FileError write_all(int fd, std::span<const uint8_t> bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        // A short write (a signal, a nearly full disk) goes on where it
        // stopped; the next call reports the reason if nothing more fits.
        done += static_cast<size_t>(n);
    }
    return 0;
}

bool all_digits(const std::string& text, size_t begin, size_t end)
{
    if (begin >= end) return false;
    for (size_t i = begin; i < end; ++i)
        if (text[i] < '0' || text[i] > '9') return false;
    return true;
}

// A coordinate exactly as std::to_string writes an int64_t: no plus sign,
// no leading zero, never "-0", and in range.
bool is_coordinate_text(const std::string& text)
{
    const size_t digits = !text.empty() && text[0] == '-' ? 1 : 0;
    if (!all_digits(text, digits, text.size())) return false;
    if (text[digits] == '0') return text.size() == digits + 1 && !digits;
    errno = 0;
    const long long value = std::strtoll(text.c_str(), nullptr, 10);
    return errno == 0 && std::to_string(value) == text;
}

// Whether name is "<x>_<y>.chunk", the name of a chunk file.
bool is_chunk_file_name(const std::string& name)
{
    constexpr std::string_view suffix = ".chunk";
    if (!name.ends_with(suffix)) return false;
    const std::string stem = name.substr(0, name.size() - suffix.size());
    const size_t sep = stem.find('_', 1); // a leading '-' is never the separator
    return sep != std::string::npos && is_coordinate_text(stem.substr(0, sep)) &&
           is_coordinate_text(stem.substr(sep + 1));
}

// The process that writes the temporary chunk file of that name, or -1
// when the name is not exactly one that our saves of a chunk file make.
long temp_file_writer(const std::string& name)
{
    if (name.size() < 2 || name[0] != '.') return -1;
    const size_t mark = name.rfind(TEMP_MARK);
    if (mark == std::string::npos || !is_chunk_file_name(name.substr(1, mark - 1))) return -1;
    const size_t numbers = mark + sizeof(TEMP_MARK) - 1;
    const size_t dash = name.find('-', numbers);
    if (dash == std::string::npos || !all_digits(name, numbers, dash) ||
        !all_digits(name, dash + 1, name.size()) || dash - numbers > 9)
        return -1;
    return std::stol(name.substr(numbers, dash - numbers));
}

// The first folder on the way to path (its last part aside) that exists
// but is not a folder, or an empty text when there is none.
std::string first_non_directory_on_the_way(const std::string& path)
{
    for (size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        const std::string folder = path.substr(0, slash);
        struct stat st;
        if (stat(folder.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) return folder;
    }
    return "";
}

// A temporary file of another live process is a save in progress, for
// instance of a game that this one is about to be refused beside; only the
// leftovers of processes that are gone hold nothing anyone needs.
bool writer_is_gone(long pid)
{
    if (pid == getpid()) return true; // one thread: none of our saves is midway
    return kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

// The rights of a file made by write_file_atomically where there was none
// (the umask applies).
constexpr mode_t NEW_FILE_MODE = 0644;

// The rights for the file that replaces path: those of the regular file
// there, set-id and sticky bits aside, and always read and write for its
// owner, since the game must read back what it saved. 0 when there is no
// regular file to take them from.
mode_t replaced_file_mode(const std::string& path)
{
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
    return (st.st_mode & 0777) | S_IRUSR | S_IWUSR;
}

// Whether the file looked at is the one whose bytes a rewrite in place
// writes again, and the world's alone: a file with a second link is also
// that other name's, perhaps a file outside the world, which must keep
// every byte written to it meanwhile.
bool may_rewrite_in_place(const struct stat& st, FileIdentity expected, size_t size)
{
    return S_ISREG(st.st_mode) && st.st_dev == expected.device && st.st_ino == expected.inode &&
           st.st_size == static_cast<off_t>(size) && st.st_nlink == 1;
}

// The names rename_to_free_name tries before it turns to names that no
// other process forms: what stored worlds and the tools know.
constexpr unsigned long NUMBERED_NAMES = 1000;

// The n-th name rename_to_free_name tries, from 1. Past the numbered ones,
// "<stem>-<seconds>-<pid>-<k><extension>": unique to this process and
// moment, and without end, so that a folder full of earlier names never
// leaves a file with nowhere to go.
std::string free_name_candidate(const std::string& stem, const std::string& extension,
                                FreeNames names, unsigned long n)
{
    // Appended piece by piece: GCC 12 warns (wrongly) about "-" + string.
    std::string candidate = stem;
    if (n > NUMBERED_NAMES) {
        candidate += '-';
        candidate += std::to_string(static_cast<long long>(time(nullptr)));
        candidate += '-';
        candidate += std::to_string(getpid());
        candidate += '-';
        candidate += std::to_string(n - NUMBERED_NAMES);
    } else if (n > 1 || names == FreeNames::NUMBERED) {
        candidate += '-';
        candidate += std::to_string(n);
    }
    return candidate + extension;
}

} // namespace

bool is_directory(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void make_directory(const std::string& path)
{
    if (is_directory(path)) return;
    if (mkdir(path.c_str(), 0775) == 0) {
        // The new folder is a name in its parent: synced there, so that a
        // power cut soon after cannot take the folder, and with it the
        // chunk files whose saves were synced inside it.
        const std::string parent = split_path(path).directory;
        if (const FileError error = sync_directory(parent))
            report_file_error("cannot sync directory", parent, error);
        return;
    }
    if (errno == EEXIST) { // is_directory said it is no folder
        std::fprintf(stderr, "cannot create directory %s: %s exists and is not a folder\n",
                     printable_name(path).c_str(), printable_name(path).c_str());
        return;
    }
    report_file_error("cannot create directory", path, errno);
}

std::string file_error_reason(const std::string& path, FileError error)
{
    if (error == ENOTDIR) {
        const std::string culprit = first_non_directory_on_the_way(path);
        if (!culprit.empty()) return printable_name(culprit) + " is not a folder";
    }
    return std::strerror(error);
}

void report_file_error(const char* what, const std::string& path, FileError error)
{
    std::fprintf(stderr, "%s %s: %s\n", what, printable_name(path).c_str(),
                 file_error_reason(path, error).c_str());
}

FileError sync_directory(const std::string& directory)
{
    const int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A directory we may not open cannot be synced; the rename is done and
    // the file complete either way, only its survival of a power cut is
    // less sure, and trying again would not change that. Any other failure
    // (a failing device) is told like a failed sync, so that the chunk is
    // written and synced once more.
    if (fd < 0) return errno == EACCES ? 0 : errno;
    FileError error = 0;
    if (fsync(fd) != 0 && errno != EINVAL) error = errno; // EINVAL: cannot sync here
    close(fd);
    return error;
}

FileError write_file_atomically(const std::string& path, std::span<const uint8_t> bytes,
                                WriteSync sync, FileIdentity* written, mode_t rights)
{
    // The rename replaces a link at path, never what it leads to: a world
    // from someone else cannot make a save write anywhere outside it.
    const PathParts parts = split_path(path);

    // The new file gets the rights of the file it replaces, so that a
    // player's 0600 stays 0600, or those asked for; created with no more
    // than those, it is never readable by more people even for a moment.
    const mode_t kept = rights ? rights : replaced_file_mode(path);
    std::string temp;
    int fd = -1;
    // O_EXCL: never write into a file that someone else also holds.
    for (int attempt = 0; fd < 0; ++attempt) {
        temp = parts.directory + "/." + parts.name + TEMP_MARK + std::to_string(getpid()) + "-" +
               std::to_string(++temp_counter);
        fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                  kept ? kept : NEW_FILE_MODE);
        if (fd < 0 && (errno != EEXIST || attempt >= 100)) return errno;
    }
    // Exactly those bits, whatever the umask took from them. A failure
    // costs only the rights, never the bytes: the write goes on.
    if (kept) (void)fchmod(fd, kept);

    FileError error = write_all(fd, bytes);
    // The data must be on the disk before the rename makes it the file;
    // otherwise a power cut could leave the new name with no content.
    if (!error && sync != WriteSync::NONE && fdatasync(fd) != 0) error = errno;
    struct stat st;
    if (!error && written && fstat(fd, &st) == 0) *written = {st.st_dev, st.st_ino};
    if (close(fd) != 0 && !error) error = errno;
    if (!error && rename(temp.c_str(), path.c_str()) != 0) error = errno;
    if (error) {
        unlink(temp.c_str());
        return error;
    }
    return sync == WriteSync::FULL ? sync_directory(parts.directory) : 0;
}

int open_regular_file(const std::string& path, int access, struct stat& seen)
{
    if (fstatat(AT_FDCWD, path.c_str(), &seen, AT_SYMLINK_NOFOLLOW) != 0) return -1;
    if (!S_ISREG(seen.st_mode)) {
        errno = 0;
        return -1;
    }
    const int fd = open(path.c_str(), access | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_dev != seen.st_dev ||
        st.st_ino != seen.st_ino) {
        close(fd);
        errno = ESTALE;
        return -1;
    }
    seen = st; // the open file as it is now
    return fd;
}

FileError rewrite_file_in_place(const std::string& path, std::span<const uint8_t> bytes,
                                FileIdentity expected)
{
    // Looked at before it is opened, so that a device or anything else put
    // in the file's place is never opened at all; then the open file itself,
    // in case the name changed hands in between.
    struct stat st;
    if (fstatat(AT_FDCWD, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
    if (!may_rewrite_in_place(st, expected, bytes.size())) return ESTALE;
    // O_NOFOLLOW: never through a link. O_NONBLOCK: a FIFO put in the
    // file's place must not hang the game. No O_CREAT, no O_TRUNC: the file
    // must be there already, and its bytes stay until each is written again.
    const int fd = open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return errno;
    FileError error = 0;
    if (fstat(fd, &st) != 0)
        error = errno;
    else if (!may_rewrite_in_place(st, expected, bytes.size()))
        error = ESTALE;
    for (size_t done = 0; !error && done < bytes.size();) {
        const ssize_t n =
            pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0)
            error = errno;
        else
            done += static_cast<size_t>(n);
    }
    if (close(fd) != 0 && !error) error = errno;
    return error;
}

void remove_leftover_temp_files(const std::string& directory)
{
    DIR* dir = opendir(directory.c_str());
    if (!dir) return;
    // Looked at and removed relative to the open folder, so that every name
    // is the entry just read, whatever the path to the folder leads to.
    const int dir_fd = dirfd(dir);
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        const long writer = temp_file_writer(name);
        if (writer < 0 || !writer_is_gone(writer)) continue;
        // A folder may be shared through a link: a link or a folder of such
        // a name is someone else's, only a file of ours is a leftover.
        struct stat st;
        if (fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
            continue;
        if (unlinkat(dir_fd, name.c_str(), 0) != 0)
            report_file_error("cannot remove", directory + "/" + name, errno);
    }
    closedir(dir);
}

FileError rename_to_free_name(const std::string& from, const std::string& stem,
                              const std::string& extension, FreeNames names, std::string& chosen)
{
    for (unsigned long n = 1;; ++n) {
        const std::string candidate = free_name_candidate(stem, extension, names, n);
        if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, candidate.c_str(), RENAME_NOREPLACE) == 0) {
            chosen = candidate;
            return 0;
        }
        if (errno == EEXIST) continue;
        if (errno != EINVAL) return errno;
        // The file system cannot refuse to replace: look, then rename.
        struct stat st;
        if (lstat(candidate.c_str(), &st) == 0) continue;
        if (rename(from.c_str(), candidate.c_str()) != 0) return errno;
        chosen = candidate;
        return 0;
    }
}

FileError move_file_aside(const std::string& path, const char* tag, std::string& moved_to)
{
    return rename_to_free_name(path, path + "." + tag, "", FreeNames::NUMBERED, moved_to);
}

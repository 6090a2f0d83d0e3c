// Directory tests and creation, whole-file replacement that survives a crash
// midway, and the one form every file error is told in.
#include "game/world/world.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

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

bool all_digits(const std::string& text, size_t begin, size_t end)
{
    if (begin >= end) return false;
    for (size_t i = begin; i < end; ++i)
        if (text[i] < '0' || text[i] > '9') return false;
    return true;
}

// The process that writes the temporary file of that name, or -1 when the
// name is not one of ours.
long temp_file_writer(const std::string& name)
{
    if (name.size() < 2 || name[0] != '.') return -1;
    const size_t mark = name.rfind(TEMP_MARK);
    if (mark == std::string::npos || mark == 0) return -1;
    const size_t numbers = mark + sizeof(TEMP_MARK) - 1;
    const size_t dash = name.find('-', numbers);
    if (dash == std::string::npos || !all_digits(name, numbers, dash) ||
        !all_digits(name, dash + 1, name.size()) || dash - numbers > 9)
        return -1;
    return std::stol(name.substr(numbers, dash - numbers));
}

// A temporary file of another live process is a save in progress, for
// instance of a game that this one is about to be refused beside; only the
// leftovers of processes that are gone hold nothing anyone needs.
bool writer_is_gone(long pid)
{
    if (pid == getpid()) return true; // one thread: none of our saves is midway
    return kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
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
    if (mkdir(path.c_str(), 0775) != 0) report_file_error("cannot create directory", path, errno);
}

void report_file_error(const char* what, const std::string& path, FileError error)
{
    std::fprintf(stderr, "%s %s: %s\n", what, path.c_str(), std::strerror(error));
}

FileError write_file_atomically(const std::string& path, std::span<const uint8_t> bytes)
{
    std::string target = path;
    struct stat st;
    if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        // The rename would replace the link itself; replace what it leads
        // to instead, so the link stays as its owner made it.
        char* resolved = realpath(path.c_str(), nullptr);
        if (!resolved) return errno;
        target = resolved;
        std::free(resolved);
    }
    const PathParts parts = split_path(target);

    std::string temp;
    int fd = -1;
    // O_EXCL: never write into a file that someone else also holds.
    for (int attempt = 0; fd < 0; ++attempt) {
        temp = parts.directory + "/." + parts.name + TEMP_MARK + std::to_string(getpid()) + "-" +
               std::to_string(++temp_counter);
        fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0 && (errno != EEXIST || attempt >= 100)) return errno;
    }

    FileError error = write_all(fd, bytes);
    // The data must be on the disk before the rename makes it the file;
    // otherwise a power cut could leave the new name with no content.
    if (!error && fdatasync(fd) != 0) error = errno;
    if (close(fd) != 0 && !error) error = errno;
    if (!error && rename(temp.c_str(), target.c_str()) != 0) error = errno;
    if (error) {
        unlink(temp.c_str());
        return error;
    }
    return sync_directory(parts.directory);
}

void remove_leftover_temp_files(const std::string& directory)
{
    DIR* dir = opendir(directory.c_str());
    if (!dir) return;
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        const long writer = temp_file_writer(name);
        if (writer < 0 || !writer_is_gone(writer)) continue;
        const std::string path = directory + "/" + name;
        struct stat st;
        if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        if (unlink(path.c_str()) != 0) report_file_error("cannot remove", path, errno);
    }
    closedir(dir);
}

FileError move_file_aside(const std::string& path, const char* tag, std::string& moved_to)
{
    for (int n = 1; n <= 1000; ++n) {
        const std::string candidate = path + "." + tag + "-" + std::to_string(n);
        // Never over an earlier file set aside: each keeps bytes of its own.
        if (renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, candidate.c_str(), RENAME_NOREPLACE) == 0) {
            moved_to = candidate;
            return 0;
        }
        if (errno == EEXIST) continue;
        if (errno != EINVAL) return errno;
        // The file system cannot refuse to replace: test, then rename.
        struct stat st;
        if (lstat(candidate.c_str(), &st) == 0) continue;
        if (rename(path.c_str(), candidate.c_str()) != 0) return errno;
        moved_to = candidate;
        return 0;
    }
    return EEXIST;
}

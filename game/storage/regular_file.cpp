// Opening a file only when it is a regular file, looked at before the open,
// and reading and writing it whole.
#include "game/storage/regular_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace {

// Looks at a name that keeps changing hands between the look and the open
// no more often than this.
constexpr int MAX_OPEN_ATTEMPTS = 10;

// Looks at path as open_regular_file does: its kind in seen, through a link
// only with links FOLLOWED. False with errno set when the look failed.
bool look_at(const std::string& path, Links links, struct stat& seen)
{
    if (fstatat(AT_FDCWD, path.c_str(), &seen, AT_SYMLINK_NOFOLLOW) != 0) return false;
    return links == Links::NOT_FOLLOWED || !S_ISLNK(seen.st_mode) || stat(path.c_str(), &seen) == 0;
}

} // namespace

int open_regular_file(const std::string& path, int access, struct stat& seen, Links links)
{
    const int no_follow = links == Links::FOLLOWED ? 0 : O_NOFOLLOW;
    for (int attempt = 0; attempt < MAX_OPEN_ATTEMPTS; ++attempt) {
        if (!look_at(path, links, seen)) return -1;
        if (!S_ISREG(seen.st_mode)) {
            errno = 0;
            return -1;
        }
        const int fd = open(path.c_str(), access | no_follow | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        // ELOOP: a link put in the file's place since the look, which the
        // next look tells of.
        if (fd < 0 && !(errno == ELOOP && no_follow)) return -1;
        if (fd < 0) continue;
        struct stat st;
        if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_dev == seen.st_dev &&
            st.st_ino == seen.st_ino) {
            seen = st; // the open file as it is now
            return fd;
        }
        // Another file, or something else, in its place since the look.
        close(fd);
    }
    errno = ESTALE;
    return -1;
}

FileError read_at(int fd, std::span<uint8_t> bytes, uint64_t offset, size_t& got)
{
    got = 0;
    while (got < bytes.size()) {
        const ssize_t n =
            pread(fd, bytes.data() + got, bytes.size() - got, static_cast<off_t>(offset + got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) break; // the end of the file
        got += static_cast<size_t>(n);
    }
    return 0;
}

namespace {

// Offset of write_all: the file's own position.
constexpr uint64_t AT_POSITION = UINT64_MAX;

} // namespace

FileError write_at(int fd, std::span<const uint8_t> bytes, uint64_t offset)
{
    for (size_t done = 0; done < bytes.size();) {
        const ssize_t n = offset == AT_POSITION
                              ? write(fd, bytes.data() + done, bytes.size() - done)
                              : pwrite(fd, bytes.data() + done, bytes.size() - done,
                                       static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        // A short write (a signal, a nearly full disk) goes on where it
        // stopped; the next call reports the reason if nothing more fits.
        done += static_cast<size_t>(n);
    }
    return 0;
}

FileError write_all(int fd, std::span<const uint8_t> bytes)
{
    return write_at(fd, bytes, AT_POSITION);
}

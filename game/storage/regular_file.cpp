// Opening a file only when it is a regular file, looked at before the open.
#include "game/storage/regular_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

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

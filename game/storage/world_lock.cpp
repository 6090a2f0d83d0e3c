// The world's folder locked for the one game that plays it.
#include "game/storage/printable_name.hpp"
#include "game/storage/told_problems.hpp"
#include "game/storage/world_folder.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

bool lock_world_folder(const std::string& world_dir, int& lock_fd, bool tell_when_held)
{
    if (lock_fd >= 0) return true;
    // Read-only is enough for flock, and works on a folder we may not write.
    const int fd = open(world_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        // No folder: left to the caller, whose own check tells of it.
        if (errno == ENOENT || errno == ENOTDIR) return true;
        tell_problem("cannot lock %s: %s; a second game on this world would not be stopped\n",
                     printable_name(world_dir).c_str(), std::strerror(errno));
        return true;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
        lock_fd = fd;
        return true;
    }
    const int error = errno;
    close(fd);
    if (error == EWOULDBLOCK) {
        if (!tell_when_held) return false;
        tell_problem("world %s is already open in another game: close that game first, two "
                     "games on one world would overwrite each other's changes\n",
                     printable_name(world_dir).c_str());
        return false;
    }
    // A file system without such locks (some network ones): play on, told.
    tell_problem("cannot lock %s: %s; a second game on this world would not be stopped\n",
                 printable_name(world_dir).c_str(), std::strerror(error));
    return true;
}

void unlock_world_folder(int& lock_fd)
{
    if (lock_fd < 0) return;
    close(lock_fd); // closing the descriptor releases its lock
    lock_fd = -1;
}

// The world's folder locked for the one game that plays it.
#include "game/world/printable_name.hpp"
#include "game/world/world.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

bool lock_world(World& world, bool tell_when_held)
{
    if (world.lock_fd >= 0) return true;
    // Read-only is enough for flock, and works on a folder we may not write.
    const int fd = open(world.data_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        // No folder: save_world stops the start with its own message.
        if (errno == ENOENT || errno == ENOTDIR) return true;
        std::fprintf(stderr,
                     "cannot lock %s: %s; a second game on this world would not be stopped\n",
                     printable_name(world.data_path).c_str(), std::strerror(errno));
        return true;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
        world.lock_fd = fd;
        return true;
    }
    const int error = errno;
    close(fd);
    if (error == EWOULDBLOCK) {
        if (!tell_when_held) return false;
        std::fprintf(stderr,
                     "world %s is already open in another game: close that game first, two "
                     "games on one world would overwrite each other's changes\n",
                     printable_name(world.data_path).c_str());
        return false;
    }
    // A file system without such locks (some network ones): play on, told.
    std::fprintf(stderr, "cannot lock %s: %s; a second game on this world would not be stopped\n",
                 printable_name(world.data_path).c_str(), std::strerror(error));
    return true;
}

void unlock_world(World& world)
{
    if (world.lock_fd < 0) return;
    close(world.lock_fd); // closing the descriptor releases its lock
    world.lock_fd = -1;
}

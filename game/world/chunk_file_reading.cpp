// The one reader of a chunk file, for the game's loads, the record's
// judgement of a file and the world tool: only a regular file is opened,
// never through a link, and a file that changes while the tool reads it is
// read again.
#include "game/storage/regular_file.hpp"
#include "game/world/saving.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

namespace {

// A file that keeps changing is given up after this many reads, with the
// last one kept.
constexpr int MAX_READS = 10;

// Whether two looks at one open file saw the same version of it. The game
// replaces a chunk file by renaming a new one over it, which leaves the
// open file as it was, but it also writes a chunk's very bytes again in
// place over its file (an unchanged chunk dropped at a border), and another
// program may write into one: those change its times.
bool same_version(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
           a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// Whether the file read on fd is still the one at path, unchanged since
// seen: not written meanwhile, nor renamed over (the name would lead to a
// newer version).
bool still_the_version_read(int fd, const std::string& path, const struct stat& seen)
{
    struct stat after;
    struct stat now;
    return fstat(fd, &after) == 0 && same_version(seen, after) && lstat(path.c_str(), &now) == 0 &&
           now.st_dev == seen.st_dev && now.st_ino == seen.st_ino;
}

std::string link_target_of(const std::string& path)
{
    char target[PATH_MAX];
    const ssize_t n = readlink(path.c_str(), target, sizeof target);
    return n <= 0 ? "" : std::string(target, static_cast<size_t>(n));
}

} // namespace

ChunkFileRead read_chunk_file(const std::string& path, std::span<uint8_t> bytes,
                              ChunkFileReads reads)
{
    ChunkFileRead read;
    for (int attempt = 1;; ++attempt) {
        read = ChunkFileRead{};
        const int fd = open_regular_file(path, O_RDONLY, read.seen);
        if (fd < 0) {
            read.error = errno;
            // ENOTDIR: a folder on the way is no folder, so no file can be
            // here; a write that follows names that folder.
            read.missing = read.error == ENOENT || read.error == ENOTDIR;
            if (read.error == 0 && S_ISLNK(read.seen.st_mode))
                read.link_target = link_target_of(path);
            return read;
        }
        read.error = read_at(fd, bytes, 0, read.got);
        read.regular = read.error == 0;
        const bool stable = reads == ChunkFileReads::ONCE || !read.regular ||
                            still_the_version_read(fd, path, read.seen);
        close(fd);
        if (stable || attempt == MAX_READS) return read;
    }
}

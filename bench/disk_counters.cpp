// The frame probe's read-only view of the slow disk's counters.
#include "bench/disk_counters.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

// Opens, checks and maps the counters file in turn, each failure releasing what was acquired so
// far; on success the mapping is left in place for the caller.
const DiskCounters* map_disk_counters(const char* path)
{
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    struct stat file{};
    // When open fails, fstat is skipped, so errno still holds the reason from open.
    if (fd < 0 || fstat(fd, &file) != 0) {
        std::fprintf(stderr, "cannot open the disk's counters %s: %s\n", path,
                     std::strerror(errno));
        if (fd >= 0) close(fd);
        return nullptr;
    }
    // Checked before mapping, because reading a mapped page that lies wholly past the file's end
    // raises SIGBUS.
    if (!S_ISREG(file.st_mode) || static_cast<size_t>(file.st_size) < sizeof(DiskCounters)) {
        std::fprintf(stderr, "%s is not the disk's counters: too small\n", path);
        close(fd);
        return nullptr;
    }
    // MAP_SHARED lets counts stored later by the other process show through this pointer.
    void* mapped = mmap(nullptr, sizeof(DiskCounters), PROT_READ, MAP_SHARED, fd, 0);
    close(fd); // the mapping keeps the file
    if (mapped == MAP_FAILED) {
        std::fprintf(stderr, "cannot map the disk's counters %s: %s\n", path, std::strerror(errno));
        return nullptr;
    }
    const auto* counters = static_cast<const DiskCounters*>(mapped);
    if (counters->magic != DISK_COUNTERS_MAGIC) {
        std::fprintf(stderr, "%s is not the disk's counters: wrong header\n", path);
        munmap(mapped, sizeof(DiskCounters));
        return nullptr;
    }
    return counters;
}

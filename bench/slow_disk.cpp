// A disk whose every flush takes a set time: a FUSE file system holding one
// file, disk.img, whose reads and writes go straight to a backing file and
// whose every fsync waits the flush time and is counted. A loop device on
// disk.img, with an ext4 on it, is then a disk of its own whose cache
// flushes cost what a slow device's cost: the loop driver turns each flush
// it is asked for (a journal commit asks for two) into one fsync here.
//
// Usage: slow_disk --backing FILE --size-mib N --flush-ms MS --counters FILE MOUNTPOINT
// Runs in the foreground until unmounted or sent SIGTERM or SIGINT. The
// backing file is made, sparse, and must not exist; it is never synced, as
// the disk's durability is not what is measured. The counters file is made
// or replaced; see bench/disk_counters.hpp.
//
// FUSE calls the procedures of the table handed to it, one request each,
// from several threads: a flush that waits holds up no read or write.
#define FUSE_USE_VERSION 31
#include "bench/disk_counters.hpp"

#include <fcntl.h>
#include <fuse.h>
#include <getopt.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <string>

namespace {

constexpr const char* DISK_PATH = "/disk.img";
constexpr double MAX_FLUSH_MS = 10000.0;  // more is a typing slip, not a disk
constexpr long MAX_SIZE_MIB = 64L * 1024; // a benchmark's disk, not a real one

int backing_fd = -1;
off_t disk_size = 0; // bytes; disk.img neither grows nor shrinks
DiskCounters* counters = nullptr;

uint64_t now_ns()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000000ULL + static_cast<uint64_t>(now.tv_nsec);
}

// Sleeps rather than spins, to an absolute deadline: a flush leaves its CPU
// to others, and a signal makes it neither shorter nor longer.
void wait_ns(uint64_t ns)
{
    if (ns == 0) return;
    timespec until;
    clock_gettime(CLOCK_MONOTONIC, &until);
    until.tv_sec += static_cast<time_t>(ns / 1000000000ULL);
    until.tv_nsec += static_cast<long>(ns % 1000000000ULL);
    if (until.tv_nsec >= 1000000000L) {
        until.tv_nsec -= 1000000000L;
        ++until.tv_sec;
    }
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
}

void* disk_init(fuse_conn_info*, fuse_config* config)
{
    // Attributes never change but through this program, so the kernel may
    // keep them; the file's pages it keeps too, as writes go through.
    config->attr_timeout = 3600.0;
    config->entry_timeout = 3600.0;
    config->kernel_cache = 1;
    return nullptr;
}

int disk_getattr(const char* path, struct stat* attributes, fuse_file_info*)
{
    *attributes = {};
    if (std::strcmp(path, "/") == 0) {
        attributes->st_mode = S_IFDIR | 0755;
        attributes->st_nlink = 2;
        return 0;
    }
    if (std::strcmp(path, DISK_PATH) != 0) return -ENOENT;
    attributes->st_mode = S_IFREG | 0600;
    attributes->st_nlink = 1;
    attributes->st_size = disk_size;
    attributes->st_blksize = 4096;
    attributes->st_blocks = disk_size / 512;
    return 0;
}

int disk_readdir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info*,
                 fuse_readdir_flags)
{
    if (std::strcmp(path, "/") != 0) return -ENOTDIR;
    fill(buffer, ".", nullptr, 0, fuse_fill_dir_flags{});
    fill(buffer, "..", nullptr, 0, fuse_fill_dir_flags{});
    fill(buffer, DISK_PATH + 1, nullptr, 0, fuse_fill_dir_flags{});
    return 0;
}

int disk_open(const char* path, fuse_file_info* file)
{
    if (std::strcmp(path, DISK_PATH) != 0) return -ENOENT;
    if (file->flags & O_TRUNC) return -EPERM; // a disk keeps its size
    file->keep_cache = 1;
    return 0;
}

int disk_read(const char*, char* buffer, size_t size, off_t offset, fuse_file_info*)
{
    if (offset >= disk_size) return 0;
    if (static_cast<off_t>(size) > disk_size - offset)
        size = static_cast<size_t>(disk_size - offset);
    size_t done = 0;
    while (done < size) {
        const ssize_t got =
            pread(backing_fd, buffer + done, size - done, offset + static_cast<off_t>(done));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return -errno;
        if (got == 0) break; // cannot happen on a file of this size; a short read says so
        done += static_cast<size_t>(got);
    }
    return static_cast<int>(done);
}

int disk_write(const char*, const char* buffer, size_t size, off_t offset, fuse_file_info*)
{
    if (offset >= disk_size || static_cast<off_t>(size) > disk_size - offset) return -ENOSPC;
    size_t done = 0;
    while (done < size) {
        const ssize_t put =
            pwrite(backing_fd, buffer + done, size - done, offset + static_cast<off_t>(done));
        if (put < 0 && errno == EINTR) continue;
        if (put < 0) return -errno;
        done += static_cast<size_t>(put);
    }
    counters->writes.fetch_add(1, std::memory_order_relaxed);
    counters->bytes_written.fetch_add(done, std::memory_order_relaxed);
    return static_cast<int>(done);
}

// The flush of the disk's cache. The backing file is not synced: the data
// is as safe as the benchmark needs it, and the flush costs the set time,
// not whatever the machine's own disk makes of it.
int disk_fsync(const char*, int, fuse_file_info*)
{
    const uint64_t start = now_ns();
    wait_ns(counters->flush_delay_ns);
    counters->flush_ns.fetch_add(now_ns() - start, std::memory_order_relaxed);
    counters->flushes.fetch_add(1, std::memory_order_release);
    return 0;
}

// FUSE's "flush" is a close of a descriptor, not a request to make data
// last: counted apart, and free.
int disk_flush(const char*, fuse_file_info*)
{
    counters->closes.fetch_add(1, std::memory_order_relaxed);
    return 0;
}

int disk_truncate(const char*, off_t size, fuse_file_info*)
{
    return size == disk_size ? 0 : -EPERM;
}

int disk_statfs(const char*, struct statvfs* usage)
{
    *usage = {};
    usage->f_bsize = 4096;
    usage->f_frsize = 4096;
    usage->f_blocks = static_cast<fsblkcnt_t>(disk_size / 4096);
    usage->f_namemax = 255;
    return 0;
}

[[noreturn]] void usage_error(const char* program, const std::string& message)
{
    std::fprintf(stderr, "%s: %s\n", program, message.c_str());
    std::fprintf(stderr,
                 "usage: %s --backing FILE --size-mib N --flush-ms MS --counters FILE MOUNTPOINT\n",
                 program);
    std::exit(2);
}

double parse_number(const char* program, const char* option, const char* text, double high)
{
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod(text, &end);
    if (end == text || *end != '\0' || errno != 0 || !std::isfinite(value) || value < 0.0 ||
        value > high)
        usage_error(program, std::string(option) + " must be a number from 0 to " +
                                 std::to_string(static_cast<long>(high)) + ", not '" + text + "'");
    return value;
}

DiskCounters* make_counters(const char* path, uint64_t flush_delay_ns)
{
    const int fd = open(path, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || ftruncate(fd, sizeof(DiskCounters)) != 0) {
        std::fprintf(stderr, "slow_disk: cannot make the counters %s: %s\n", path,
                     std::strerror(errno));
        std::exit(1);
    }
    void* mapped = mmap(nullptr, sizeof(DiskCounters), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    if (mapped == MAP_FAILED) {
        std::fprintf(stderr, "slow_disk: cannot map the counters %s: %s\n", path,
                     std::strerror(errno));
        std::exit(1);
    }
    auto* made = new (mapped) DiskCounters{};
    made->flush_delay_ns = flush_delay_ns;
    return made;
}

} // namespace

int main(int argc, char** argv)
{
    const char* program = argv[0];
    const char* backing = nullptr;
    const char* counters_path = nullptr;
    double size_mib = -1.0;
    double flush_ms = -1.0;
    const option options[] = {{"backing", required_argument, nullptr, 'b'},
                              {"size-mib", required_argument, nullptr, 's'},
                              {"flush-ms", required_argument, nullptr, 'f'},
                              {"counters", required_argument, nullptr, 'c'},
                              {nullptr, 0, nullptr, 0}};
    for (int choice; (choice = getopt_long(argc, argv, "", options, nullptr)) != -1;) {
        switch (choice) {
        case 'b': backing = optarg; break;
        case 's': size_mib = parse_number(program, "--size-mib", optarg, MAX_SIZE_MIB); break;
        case 'f': flush_ms = parse_number(program, "--flush-ms", optarg, MAX_FLUSH_MS); break;
        case 'c': counters_path = optarg; break;
        default: usage_error(program, "unknown option");
        }
    }
    if (!backing || !counters_path || size_mib < 0.0 || flush_ms < 0.0)
        usage_error(program, "--backing, --size-mib, --flush-ms and --counters are all needed");
    if (optind + 1 != argc) usage_error(program, "one mount point is needed");
    if (size_mib < 1.0 || size_mib != std::floor(size_mib))
        usage_error(program, "--size-mib must be a whole number of MiB from 1");

    disk_size = static_cast<off_t>(size_mib) * 1024 * 1024;
    backing_fd = open(backing, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (backing_fd < 0 || ftruncate(backing_fd, disk_size) != 0) {
        std::fprintf(stderr, "slow_disk: cannot make the backing file %s: %s\n", backing,
                     std::strerror(errno));
        return 1;
    }
    counters = make_counters(counters_path, static_cast<uint64_t>(std::llround(flush_ms * 1e6)));

    fuse_operations operations{};
    operations.init = disk_init;
    operations.getattr = disk_getattr;
    operations.readdir = disk_readdir;
    operations.open = disk_open;
    operations.read = disk_read;
    operations.write = disk_write;
    operations.fsync = disk_fsync;
    operations.flush = disk_flush;
    operations.truncate = disk_truncate;
    operations.statfs = disk_statfs;

    // In the foreground, so that whoever started it holds its process and
    // can end it; the mount point is the only argument FUSE parses.
    char foreground[] = "-f";
    char mount_options[] = "-ofsname=tarvel-slow-disk,subtype=tarvel";
    char* fuse_argv[] = {argv[0], foreground, mount_options, argv[optind], nullptr};
    return fuse_main(4, fuse_argv, &operations, nullptr);
}

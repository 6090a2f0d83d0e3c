// The syncs of the benchmark programs: defined here, fdatasync, fsync,
// syncfs and sync_file_range take the place of the C library's for every
// caller in the program, time the next definition (found with dlsym: the
// C library's, or a preloaded slow-disk shim's) and add it up. The game's
// code is unchanged.
#include "bench/sync_clock.hpp"

#include "bench/disk_counters.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace {

// Each sync function defined here finds the next definition once, then passes it to timed_sync,
// which runs it and adds its duration, its call and the disk's flushes to the slot of its
// SyncKind. The totals only grow, so the share of one frame is the difference of two readings.
double sync_ms[SYNC_KINDS] = {};
long sync_calls[SYNC_KINDS] = {};
long sync_flushes[SYNC_KINDS] = {};
const DiskCounters* disk = nullptr;

long disk_flushes()
{
    // With no counters set, both readings in timed_sync are 0 and the flush totals stay unchanged.
    return disk ? static_cast<long>(disk->flushes.load(std::memory_order_acquire)) : 0;
}

template <typename Call> Call next_definition(const char* name)
{
    // RTLD_NEXT skips this program's own definition; finding that one would make the wrapper call
    // itself without end.
    void* found = dlsym(RTLD_NEXT, name);
    if (!found) {
        std::fprintf(stderr, "sync_clock: no %s to time\n", name);
        std::abort();
    }
    return reinterpret_cast<Call>(found);
}

template <typename Call, typename... Args> int timed_sync(SyncKind kind, Call real, Args... args)
{
    // Read outside the timed span. The counter covers the whole disk: going from 7 to 9 adds 2,
    // even if another thread caused one of them.
    const long flushes_before = disk_flushes();
    const auto start = std::chrono::steady_clock::now();
    const int result = real(args...);
    const auto end = std::chrono::steady_clock::now();
    sync_flushes[static_cast<int>(kind)] += disk_flushes() - flushes_before;
    sync_ms[static_cast<int>(kind)] +=
        std::chrono::duration<double, std::milli>(end - start).count();
    ++sync_calls[static_cast<int>(kind)];
    return result;
}

} // namespace

// The pointer is kept, not owned: the counters must outlive every later sync, or be replaced by
// null first.
void count_disk_flushes(const DiskCounters* counters) { disk = counters; }
long sync_flushes_so_far(SyncKind kind) { return sync_flushes[static_cast<int>(kind)]; }
double sync_ms_so_far(SyncKind kind) { return sync_ms[static_cast<int>(kind)]; }
long syncs_so_far(SyncKind kind) { return sync_calls[static_cast<int>(kind)]; }

double sync_ms_so_far()
{
    double total = 0.0;
    for (const double ms : sync_ms)
        total += ms;
    return total;
}

long syncs_so_far()
{
    long total = 0;
    for (const long calls : sync_calls)
        total += calls;
    return total;
}

extern "C" int fdatasync(int fd)
{
    // Initialised on the first call, before timed_sync starts its clock, so the lookup is not
    // counted as sync time.
    static const auto real = next_definition<int (*)(int)>("fdatasync");
    return timed_sync(SyncKind::FDATASYNC, real, fd);
}

extern "C" int fsync(int fd)
{
    static const auto real = next_definition<int (*)(int)>("fsync");
    return timed_sync(SyncKind::FSYNC, real, fd);
}

extern "C" int syncfs(int fd)
{
    static const auto real = next_definition<int (*)(int)>("syncfs");
    return timed_sync(SyncKind::SYNCFS, real, fd);
}

extern "C" int sync_file_range(int fd, off64_t offset, off64_t count, unsigned int flags)
{
    // The cast is unchecked, so this type must match the C library's signature exactly.
    static const auto real =
        next_definition<int (*)(int, off64_t, off64_t, unsigned int)>("sync_file_range");
    return timed_sync(SyncKind::SYNC_FILE_RANGE, real, fd, offset, count, flags);
}

// The syncs of the benchmark programs: defined here, fdatasync, fsync,
// syncfs and sync_file_range take the place of the C library's for every
// caller in the program, time the next definition (found with dlsym: the
// C library's, or a preloaded slow-disk shim's) and add it up. The game's
// code is unchanged.
#include "bench/sync_clock.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace {

double sync_ms = 0.0;
long sync_calls = 0;

template <typename Call> Call next_definition(const char* name)
{
    void* found = dlsym(RTLD_NEXT, name);
    if (!found) {
        std::fprintf(stderr, "sync_clock: no %s to time\n", name);
        std::abort();
    }
    return reinterpret_cast<Call>(found);
}

template <typename Call, typename... Args> int timed_sync(Call real, Args... args)
{
    const auto start = std::chrono::steady_clock::now();
    const int result = real(args...);
    const auto end = std::chrono::steady_clock::now();
    sync_ms += std::chrono::duration<double, std::milli>(end - start).count();
    ++sync_calls;
    return result;
}

} // namespace

double sync_ms_so_far() { return sync_ms; }
long syncs_so_far() { return sync_calls; }

extern "C" int fdatasync(int fd)
{
    static const auto real = next_definition<int (*)(int)>("fdatasync");
    return timed_sync(real, fd);
}

extern "C" int fsync(int fd)
{
    static const auto real = next_definition<int (*)(int)>("fsync");
    return timed_sync(real, fd);
}

extern "C" int syncfs(int fd)
{
    static const auto real = next_definition<int (*)(int)>("syncfs");
    return timed_sync(real, fd);
}

extern "C" int sync_file_range(int fd, off64_t offset, off64_t count, unsigned int flags)
{
    static const auto real =
        next_definition<int (*)(int, off64_t, off64_t, unsigned int)>("sync_file_range");
    return timed_sync(real, fd, offset, count, flags);
}

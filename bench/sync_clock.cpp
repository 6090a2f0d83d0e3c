// fdatasync and fsync of the benchmark programs: defined here, they take the
// place of the C library's for every caller in the program, time the real
// call (found with dlsym) and add it up. The game's code is unchanged.
#include "bench/sync_clock.hpp"

#include <dlfcn.h>

#include <chrono>

namespace {

double sync_ms = 0.0;
long sync_calls = 0;

using SyncCall = int (*)(int);

int timed_sync(const char* name, int fd)
{
    const SyncCall real = reinterpret_cast<SyncCall>(dlsym(RTLD_NEXT, name));
    const auto start = std::chrono::steady_clock::now();
    const int result = real(fd);
    const auto end = std::chrono::steady_clock::now();
    sync_ms += std::chrono::duration<double, std::milli>(end - start).count();
    ++sync_calls;
    return result;
}

} // namespace

double sync_ms_so_far() { return sync_ms; }
long syncs_so_far() { return sync_calls; }

extern "C" int fdatasync(int fd) { return timed_sync("fdatasync", fd); }
extern "C" int fsync(int fd) { return timed_sync("fsync", fd); }

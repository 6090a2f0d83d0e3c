// A slower disk for the frame probe: preloaded (LD_PRELOAD) into a program,
// it makes every fsync, fdatasync, syncfs and sync_file_range wait a fixed
// extra time, then do the real call. That is what a slower disk's flush
// costs the thread that waits for it; the data written is unchanged.
//
// TARVEL_SYNC_DELAY_MS: the milliseconds added to each call (a decimal
// fraction is allowed); unset or 0 adds nothing.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

constexpr double MAX_DELAY_MS = 10000.0; // more is a typing slip, not a disk

// Read once, when the library is loaded, before the program's main runs: a
// bad value stops the run at once rather than timing a disk nobody asked for.
long delay_ns = [] {
    const char* text = std::getenv("TARVEL_SYNC_DELAY_MS");
    if (!text || *text == '\0') return 0L;
    char* end = nullptr;
    const double ms = std::strtod(text, &end);
    if (*end != '\0' || !std::isfinite(ms) || ms < 0.0 || ms > MAX_DELAY_MS) {
        std::fprintf(stderr,
                     "slow_sync: TARVEL_SYNC_DELAY_MS must be milliseconds from 0 to %g, "
                     "not '%s'\n",
                     MAX_DELAY_MS, text);
        std::exit(2);
    }
    return std::lround(ms * 1e6);
}();

// Sleeps rather than spins: a thread waiting for a flush leaves its CPU to
// others. An absolute deadline, so a signal cannot make the wait shorter or
// longer.
void wait_for_the_disk()
{
    if (delay_ns == 0) return;
    const int saved_errno = errno;
    timespec until;
    clock_gettime(CLOCK_MONOTONIC, &until);
    until.tv_sec += delay_ns / 1000000000L;
    until.tv_nsec += delay_ns % 1000000000L;
    if (until.tv_nsec >= 1000000000L) {
        until.tv_nsec -= 1000000000L;
        ++until.tv_sec;
    }
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
    errno = saved_errno;
}

// The next definition of name after this library: the C library's, or that
// of another wrapper loaded after it.
template <typename Call> Call next_definition(const char* name)
{
    void* found = dlsym(RTLD_NEXT, name);
    if (!found) {
        std::fprintf(stderr, "slow_sync: no %s to call after the delay\n", name);
        std::abort();
    }
    return reinterpret_cast<Call>(found);
}

} // namespace

extern "C" int fsync(int fd)
{
    static const auto real = next_definition<int (*)(int)>("fsync");
    wait_for_the_disk();
    return real(fd);
}

extern "C" int fdatasync(int fd)
{
    static const auto real = next_definition<int (*)(int)>("fdatasync");
    wait_for_the_disk();
    return real(fd);
}

extern "C" int syncfs(int fd)
{
    static const auto real = next_definition<int (*)(int)>("syncfs");
    wait_for_the_disk();
    return real(fd);
}

extern "C" int sync_file_range(int fd, off64_t offset, off64_t count, unsigned int flags)
{
    static const auto real =
        next_definition<int (*)(int, off64_t, off64_t, unsigned int)>("sync_file_range");
    wait_for_the_disk();
    return real(fd, offset, count, flags);
}

// The game's writes queued to the kernel (io_uring) would wait in no call
// this library wraps: refused, so that the game syncs through the C
// library, where the delay is added.
struct io_uring;
extern "C" int io_uring_queue_init(unsigned, io_uring*, unsigned) { return -ENOSYS; }

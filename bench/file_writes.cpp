// The inotify watch behind files_written_so_far.
#include "bench/file_writes.hpp"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

int watch_fd = -1;
long files_written = 0;

} // namespace

void watch_file_writes(const std::string& folder)
{
    watch_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watch_fd < 0 || inotify_add_watch(watch_fd, folder.c_str(), IN_CLOSE_WRITE) < 0) {
        std::fprintf(stderr, "cannot watch the writes in %s: %s\n", folder.c_str(),
                     std::strerror(errno));
        std::exit(1);
    }
}

// The kernel queues an event as the file is closed, so once the frame that
// wrote is over, reading until the queue is empty counts all of its files.
long files_written_so_far()
{
    alignas(inotify_event) char events[16 * 1024];
    for (;;) {
        const ssize_t got = read(watch_fd, events, sizeof events);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && errno == EAGAIN) break;
        if (got <= 0) {
            std::fprintf(stderr, "cannot read the watch of file writes: %s\n",
                         got < 0 ? std::strerror(errno) : "end of file");
            std::exit(1);
        }
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(events + at);
            // A full queue lost events: the counts would be too low.
            if (event->mask & IN_Q_OVERFLOW) {
                std::fprintf(stderr, "the watch of file writes overflowed\n");
                std::exit(1);
            }
            if (event->mask & IN_CLOSE_WRITE) ++files_written;
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    return files_written;
}

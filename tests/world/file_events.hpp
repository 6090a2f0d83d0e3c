// What happens to the files of one directory, as the kernel reports it
// (inotify): which chunk files were opened, in which order files were put in
// place. Lets tests see reads and writes without timing anything.
#pragma once

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

struct FileEvent {
    uint32_t mask;
    std::string name; // empty for the directory itself
};

struct DirectoryWatch {
    int fd = -1;
};

inline DirectoryWatch watch_directory(const std::string& path)
{
    DirectoryWatch watch{inotify_init1(IN_NONBLOCK | IN_CLOEXEC)};
    if (watch.fd >= 0)
        inotify_add_watch(watch.fd, path.c_str(),
                          IN_OPEN | IN_CREATE | IN_MODIFY | IN_MOVED_TO | IN_MOVED_FROM |
                              IN_DELETE | IN_ATTRIB);
    return watch;
}

// Every event since the last call, in the order they happened.
inline std::vector<FileEvent> take_events(DirectoryWatch& watch)
{
    std::vector<FileEvent> events;
    alignas(inotify_event) char buffer[64 * 1024];
    for (;;) {
        const ssize_t n = read(watch.fd, buffer, sizeof buffer);
        if (n <= 0) break; // EAGAIN: nothing more
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            events.push_back({event->mask, event->len ? std::string(event->name) : ""});
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    return events;
}

inline void stop_watching(DirectoryWatch& watch)
{
    if (watch.fd >= 0) close(watch.fd);
    watch.fd = -1;
}

// The names that events with any bit of mask name, in order.
inline std::vector<std::string> names_of(const std::vector<FileEvent>& events, uint32_t mask)
{
    std::vector<std::string> names;
    for (const FileEvent& e : events)
        if ((e.mask & mask) && !e.name.empty()) names.push_back(e.name);
    return names;
}

// The files written over in place, in order, each once per run of writes:
// modified under their own name, not as a temporary file (whose names start
// with a dot) renamed into place afterwards.
inline std::vector<std::string> rewritten_in_place(const std::vector<FileEvent>& events)
{
    std::vector<std::string> names;
    for (const FileEvent& e : events)
        if ((e.mask & IN_MODIFY) && !e.name.empty() && e.name[0] != '.' &&
            (names.empty() || names.back() != e.name))
            names.push_back(e.name);
    return names;
}

// What the slow disk (bench/slow_disk.cpp) has been asked to do so far, in
// a small file it maps shared: the frame probe maps the same file and reads
// the counts before and after each frame, so that a frame's flushes are the
// ones the disk itself received, whoever sent them (the game's syncs, the
// file system's journal, the loop device).
#pragma once

#include <atomic>
#include <cstdint>

// "TarvDisk", and the layout's version in the last byte: a file of another
// layout is refused, never misread.
constexpr uint64_t DISK_COUNTERS_MAGIC = 0x5461727644697301ULL;

struct DiskCounters {
    uint64_t magic = DISK_COUNTERS_MAGIC;
    uint64_t flush_delay_ns = 0;       // what the disk waits in every flush
    std::atomic<uint64_t> flushes{0};  // fsync requests: each one a flush of the disk
    std::atomic<uint64_t> flush_ns{0}; // time spent in them, the wait included
    std::atomic<uint64_t> writes{0};   // write requests
    std::atomic<uint64_t> bytes_written{0};
    std::atomic<uint64_t> closes{0}; // descriptors of the disk's file closed
};

// Shared between two processes through one mapping: only atomics that need
// no lock there are sound.
static_assert(std::atomic<uint64_t>::is_always_lock_free);

// The counters in the file at path, mapped read-only; nullptr, with the
// reason on stderr, when the file is missing or not such a file.
const DiskCounters* map_disk_counters(const char* path);

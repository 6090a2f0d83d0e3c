// A write and its data sync handed to the kernel, so that the disk works
// while the game draws its frame, and waited for before the frame ends.
// The game stays one thread: io_uring does the waiting. Where the kernel or
// a sandbox refuses io_uring, the same write and sync are done at once when
// started, and that is told once on standard error: the caller's order of
// events is the same on both paths, only the waiting moves.
#pragma once

#include <cstdint>
#include <span>
#include <string>

struct io_uring;

// 0 on success, otherwise the errno value of the failed system call.
using FileError = int;

enum class QueueMode : uint8_t {
    KERNEL,      // io_uring where the kernel takes it, else SYNCHRONOUS
    SYNCHRONOUS, // pwrite and fdatasync when the write is started
};

struct WriteQueue {
    io_uring* ring = nullptr; // while the kernel takes the writes
    // Why the kernel's queue is not used (empty while it is, or before
    // open_write_queue): told once, when it was opened.
    std::string refused;
    // A write started and not yet waited for, and what it writes.
    bool in_flight = false;
    int fd = -1;
    std::span<const uint8_t> bytes;
    uint64_t offset = 0;
    int queued = 0; // of its two requests, those the kernel took
    // The outcome of a write done synchronously when it was started.
    FileError done = 0;
    // What the kernel did for the queue, for measurements: the syncs it
    // ran, and the milliseconds finish_write_and_sync waited for them.
    long kernel_syncs = 0;
    double kernel_wait_ms = 0.0;
};

// Opens the queue in the mode wanted; KERNEL falls back to SYNCHRONOUS,
// with one line on standard error that names the reason.
void open_write_queue(WriteQueue& queue, QueueMode wanted = QueueMode::KERNEL);
// Waits for a write in flight, then lets the kernel's queue go.
void close_write_queue(WriteQueue& queue);
// Starts writing bytes at offset of fd, then syncing fd's data. The bytes
// and fd must stay as they are until finish_write_and_sync returns. One
// write at a time: a write still in flight is waited for first.
void start_write_and_sync(WriteQueue& queue, int fd, std::span<const uint8_t> bytes,
                          uint64_t offset);
// Waits until the write started last and its sync are done: 0 when both
// succeeded, otherwise the reason. 0 with no write in flight.
FileError finish_write_and_sync(WriteQueue& queue);

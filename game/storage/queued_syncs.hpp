// Files written back, then their folder synced, handed to the kernel
// together and left to run while the game plays on, frame after frame:
// the chunk files the game wrote without a sync are settled on the disk
// this way soon after they were written, so that the file system commits
// their names and sizes when the game chooses (not at a moment of its own,
// in the middle of a later change's sync), and the record's checkpoint,
// which syncs the whole file system, later finds little left to do. A
// batch is no promise that anything lasts: on file systems other than
// ext4 the folder's sync may not take the files' sizes with it. One batch
// at a time, and only where the kernel queues them (io_uring).
#pragma once

#include "game/storage/file_error.hpp"

#include <cstddef>
#include <span>
#include <vector>

struct io_uring;

struct SyncBatch {
    io_uring* ring = nullptr;      // while the kernel takes batches
    std::vector<int> fds;          // the batch in flight: its folder, then its files
    size_t pending = 0;            // of its requests, those not yet completed
    FileError error = 0;           // the first request of the batch that failed, or 0
    bool let_go_when_done = false; // the kernel took the batch in part only
};

// The most files one batch syncs.
inline constexpr size_t SYNC_BATCH_FILES = 64;

// Opens a kernel queue for batches. False, with no queue, where the kernel
// or a sandbox refuses io_uring (not told: the caller decides).
bool open_sync_batches(SyncBatch& batch);
// Waits for a batch in flight, closes its files and lets the queue go.
void close_sync_batches(SyncBatch& batch);
// Whether a batch is on its way.
bool sync_batch_in_flight(const SyncBatch& batch);
// Starts writing back each file's data, and once all of that is done,
// syncing the folder, taking the descriptors over: they are closed once
// the batch is done. At most SYNC_BATCH_FILES files; a batch in flight is
// waited for first. False, every descriptor closed and nothing started,
// where there is no queue or the kernel took none of it.
bool start_sync_batch(SyncBatch& batch, int folder_fd, std::span<const int> file_fds);
// Looks, without waiting, whether the batch in flight is done. True once no
// batch is in flight: the batch's outcome is then in error.
bool sync_batch_done(SyncBatch& batch);
// Waits until the batch in flight is done: 0 when every request succeeded
// (or no batch was in flight), otherwise the first failure.
FileError finish_sync_batch(SyncBatch& batch);

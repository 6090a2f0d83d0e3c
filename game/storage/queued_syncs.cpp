// Batches of file syncs on an io_uring of their own, reaped without
// waiting from frame to frame.
#include "game/storage/queued_syncs.hpp"

#include <fcntl.h>
#include <liburing.h>
#include <unistd.h>

#include <cerrno>

namespace {

// Takes one completion, waiting for it when wait says so. False when none
// was there to take (or the ring failed: every sync still pending then
// counts as failed).
bool take_completion(SyncBatch& batch, bool wait)
{
    io_uring_cqe* cqe = nullptr;
    int error;
    do
        error = wait ? io_uring_wait_cqe(batch.ring, &cqe) : io_uring_peek_cqe(batch.ring, &cqe);
    while (error == -EINTR);
    if (error == -EAGAIN) return false;
    if (error < 0) {
        // Nothing more will complete: the batch failed as a whole.
        if (batch.error == 0) batch.error = -error;
        batch.pending = 0;
        return false;
    }
    if (cqe->res < 0 && batch.error == 0) batch.error = -cqe->res;
    io_uring_cqe_seen(batch.ring, cqe);
    --batch.pending;
    return true;
}

void let_ring_go(SyncBatch& batch)
{
    if (!batch.ring) return;
    io_uring_queue_exit(batch.ring);
    delete batch.ring;
    batch.ring = nullptr;
}

void close_batch_files(SyncBatch& batch)
{
    if (batch.let_go_when_done) let_ring_go(batch);
    batch.let_go_when_done = false;
    for (const int fd : batch.fds)
        close(fd);
    batch.fds.clear();
}

} // namespace

bool open_sync_batches(SyncBatch& batch)
{
    close_sync_batches(batch);
    batch = SyncBatch{};
    auto* ring = new io_uring;
    if (io_uring_queue_init(2 * SYNC_BATCH_FILES, ring, 0) < 0) {
        delete ring;
        return false;
    }
    batch.ring = ring;
    return true;
}

void close_sync_batches(SyncBatch& batch)
{
    finish_sync_batch(batch);
    let_ring_go(batch);
}

bool sync_batch_in_flight(const SyncBatch& batch) { return !batch.fds.empty(); }

bool start_sync_batch(SyncBatch& batch, int folder_fd, std::span<const int> file_fds)
{
    finish_sync_batch(batch);
    batch.error = 0;
    batch.fds.assign({folder_fd});
    batch.fds.insert(batch.fds.end(), file_fds.begin(), file_fds.end());
    if (!batch.ring || file_fds.size() > SYNC_BATCH_FILES) {
        close_batch_files(batch);
        return false;
    }
    for (const int fd : file_fds) {
        io_uring_sqe* write_back = io_uring_get_sqe(batch.ring);
        if (!write_back) break; // not with a ring of twice SYNC_BATCH_FILES entries
        io_uring_prep_sync_file_range(write_back, fd, 0, 0,
                                      SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE |
                                          SYNC_FILE_RANGE_WAIT_AFTER);
    }
    if (io_uring_sqe* sync = io_uring_get_sqe(batch.ring)) {
        io_uring_prep_fsync(sync, folder_fd, 0);
        sync->flags |= IOSQE_IO_DRAIN; // after every write-back before it
    }
    int submitted;
    do
        submitted = io_uring_submit(batch.ring);
    while (submitted == -EINTR);
    if (submitted <= 0) {
        close_batch_files(batch);
        return false;
    }
    batch.pending = static_cast<size_t>(submitted);
    if (batch.pending < file_fds.size() + 1) {
        // A batch the kernel took only in part fails once done, and the
        // queue, which still holds the requests not taken, is let go then,
        // so that none of them runs later on a descriptor since given to
        // another file.
        batch.error = EAGAIN;
        batch.let_go_when_done = true;
    }
    return true;
}

bool sync_batch_done(SyncBatch& batch)
{
    if (!sync_batch_in_flight(batch)) return true;
    while (batch.pending > 0 && take_completion(batch, false)) {
    }
    if (batch.pending > 0) return false;
    close_batch_files(batch);
    return true;
}

FileError finish_sync_batch(SyncBatch& batch)
{
    if (!sync_batch_in_flight(batch)) return batch.error;
    while (batch.pending > 0)
        take_completion(batch, true);
    close_batch_files(batch);
    return batch.error;
}

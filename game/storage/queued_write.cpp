// The write of a slot and its sync, queued to the kernel through io_uring
// or, where that is refused, done at once.
#include "game/storage/queued_write.hpp"

#include <liburing.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace {

// What each completion answers, in the order they were queued.
constexpr uint64_t WRITE_DONE = 1;
constexpr uint64_t SYNC_DONE = 2;

FileError write_all_at(int fd, std::span<const uint8_t> bytes, uint64_t offset)
{
    for (size_t done = 0; done < bytes.size();) {
        const ssize_t n =
            pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        done += static_cast<size_t>(n);
    }
    return 0;
}

FileError write_and_sync_now(int fd, std::span<const uint8_t> bytes, uint64_t offset)
{
    if (const FileError error = write_all_at(fd, bytes, offset)) return error;
    return fdatasync(fd) == 0 ? 0 : errno;
}

// The completions of the requests the kernel took: the write's result and
// the sync's, -ECANCELED for one that did not run.
void wait_for_requests(io_uring& ring, int queued, int& wrote, int& synced)
{
    wrote = -ECANCELED;
    synced = -ECANCELED;
    for (int seen = 0; seen < queued;) {
        io_uring_cqe* cqe = nullptr;
        const int error = io_uring_wait_cqe(&ring, &cqe);
        if (error == -EINTR) continue;
        if (error < 0) {
            // The ring itself failed: nothing more will complete.
            wrote = error;
            return;
        }
        (cqe->user_data == WRITE_DONE ? wrote : synced) = cqe->res;
        io_uring_cqe_seen(&ring, cqe);
        ++seen;
    }
}

} // namespace

void open_write_queue(WriteQueue& queue, QueueMode wanted)
{
    close_write_queue(queue);
    queue = WriteQueue{};
    if (wanted == QueueMode::SYNCHRONOUS) {
        queue.refused = "asked for";
        return;
    }
    auto* ring = new io_uring;
    // Two entries: a write and the sync linked behind it.
    const int error = io_uring_queue_init(2, ring, 0);
    if (error < 0) {
        delete ring;
        queue.refused = std::strerror(-error);
        std::fprintf(stderr,
                     "the kernel does not queue the game's writes (io_uring: %s): each change "
                     "waits for the disk before its frame is drawn\n",
                     queue.refused.c_str());
        return;
    }
    queue.ring = ring;
}

void close_write_queue(WriteQueue& queue)
{
    finish_write_and_sync(queue);
    if (!queue.ring) return;
    io_uring_queue_exit(queue.ring);
    delete queue.ring;
    queue.ring = nullptr;
}

void start_write_and_sync(WriteQueue& queue, int fd, std::span<const uint8_t> bytes,
                          uint64_t offset)
{
    finish_write_and_sync(queue);
    queue.in_flight = true;
    queue.fd = fd;
    queue.bytes = bytes;
    queue.offset = offset;
    queue.queued = 0;
    queue.done = 0;
    if (queue.ring) {
        io_uring_sqe* write = io_uring_get_sqe(queue.ring);
        io_uring_sqe* sync = write ? io_uring_get_sqe(queue.ring) : nullptr;
        if (write && sync) {
            io_uring_prep_write(write, fd, bytes.data(), static_cast<unsigned>(bytes.size()),
                                offset);
            write->flags |= IOSQE_IO_LINK; // the sync starts only after the whole write
            write->user_data = WRITE_DONE;
            io_uring_prep_fsync(sync, fd, IORING_FSYNC_DATASYNC);
            sync->user_data = SYNC_DONE;
            int submitted;
            do
                submitted = io_uring_submit(queue.ring);
            while (submitted == -EINTR);
            if (submitted > 0) {
                queue.queued = submitted;
                return;
            }
        }
    }
    // No queue, or the kernel took nothing: done now, the caller's order kept.
    queue.done = write_and_sync_now(fd, bytes, offset);
}

FileError finish_write_and_sync(WriteQueue& queue)
{
    if (!queue.in_flight) return 0;
    queue.in_flight = false;
    if (queue.queued == 0) return queue.done;
    int wrote = 0;
    int synced = 0;
    const auto waiting = std::chrono::steady_clock::now();
    wait_for_requests(*queue.ring, queue.queued, wrote, synced);
    queue.kernel_wait_ms +=
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - waiting)
            .count();
    ++queue.kernel_syncs;
    if (wrote < 0) return -wrote;
    // A short write breaks the link and cancels the sync, as does a sync
    // the kernel did not take: the rest is done here.
    const auto written = static_cast<size_t>(wrote);
    if (written < queue.bytes.size())
        return write_and_sync_now(queue.fd, queue.bytes.subspan(written), queue.offset + written);
    if (synced == -ECANCELED) return fdatasync(queue.fd) == 0 ? 0 : errno;
    return synced < 0 ? -synced : 0;
}

// The record of changes in play: made, opened for writing, a slot written
// and synced for each change, and a new epoch that frees every slot. The
// bytes of it are in record_format.cpp.
#include "game/record/change_record.hpp"

#include "game/storage/atomic_write.hpp"
#include "game/storage/regular_file.hpp"
#include "game/storage/world_names.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <vector>

int open_record_for_writing(const std::string& path, uint32_t slots)
{
    struct stat st;
    const int fd = open_regular_file(path, O_RDWR, st);
    if (fd < 0) {
        if (errno == 0) errno = ESTALE;
        return -1;
    }
    if (st.st_nlink != 1 || static_cast<uint64_t>(st.st_size) != record_size(slots)) {
        close(fd);
        errno = ESTALE;
        return -1;
    }
    return fd;
}

FileError advance_record_epoch(ChangeRecord& record, EpochSync sync)
{
    // Epoch 0 after the last would never win over the copy it follows.
    if (record.epoch == UINT64_MAX) return EOVERFLOW;
    uint8_t copy[RECORD_HEADER_COPY_SIZE];
    encode_record_header({record.slot_count, record.epoch + 1}, copy);
    if (const FileError error = write_at(record.fd, copy, record.next_header_copy)) return error;
    if (sync == EpochSync::NOW && fdatasync(record.fd) != 0) return errno;
    record.epoch_unsynced = sync == EpochSync::WITH_NEXT_SLOT;
    ++record.epoch;
    record.next_header_copy = record.next_header_copy == 0 ? RECORD_HEADER_COPY_OFFSET : size_t{0};
    record.used = 0;
    record.next_sequence = 1;
    record.covered.clear();
    return 0;
}

FileError start_using_record(ChangeRecord& record, const RecordHeader& header,
                             size_t next_header_copy)
{
    record.slot_count = header.slot_count;
    record.epoch = header.epoch;
    record.used = 0;
    record.next_sequence = 1;
    record.next_header_copy = next_header_copy;
    record.covered.clear();
    record.fd = open_record_for_writing(record.path, header.slot_count);
    return record.fd < 0 ? errno : 0;
}

bool record_is_full(const ChangeRecord& record) { return record.used == record.slot_count; }

void start_record_slot(ChangeRecord& record, Vec2i key, std::span<const uint8_t> image,
                       bool had_image, uint32_t base_crc)
{
    const SlotHeader header{record.epoch, record.next_sequence, key, had_image, base_crc};
    record.slot.resize(RECORD_SLOT_SIZE);
    encode_slot(header, image, record.slot);
    // The slot's data sync also makes a header written just before it last.
    start_write_and_sync(record.queue, record.fd, record.slot,
                         RECORD_HEADER_SIZE + uint64_t{record.used} * RECORD_SLOT_SIZE);
    record.epoch_unsynced = false;
    // The slot may be on the disk even when its write fails, whole or in
    // part: counted, so that a record out of use from then on is voided
    // before any slot of it can be put back over a file written without it.
    ++record.used;
    ++record.next_sequence;
    record.covered.insert(key);
}

FileError finish_record_slot(ChangeRecord& record) { return finish_write_and_sync(record.queue); }

FileError sync_record_epoch(ChangeRecord& record)
{
    if (!record.epoch_unsynced) return 0;
    if (fdatasync(record.fd) != 0) return errno;
    record.epoch_unsynced = false;
    return 0;
}

FileError write_record_slot(ChangeRecord& record, Vec2i key, std::span<const uint8_t> image,
                            bool had_image, uint32_t base_crc)
{
    start_record_slot(record, key, image, had_image, base_crc);
    return finish_record_slot(record);
}

void close_record_file(ChangeRecord& record)
{
    finish_record_slot(record);
    if (record.fd >= 0) sync_record_epoch(record);
    record.epoch_unsynced = false;
    if (record.fd >= 0) close(record.fd);
    record.fd = -1;
}

FileError create_change_record(const std::string& path, uint32_t slot_count)
{
    std::vector<uint8_t> bytes(record_size(slot_count), 0);
    encode_record_header({slot_count, 1}, bytes);
    // It holds chunk images: readable by no one the chunk files may keep
    // out, whatever rights they have.
    return write_file_atomically(path, bytes, WriteSync::FULL, nullptr, RECORD_FILE_MODE);
}

void remove_leftover_record_files(const std::string& world_dir)
{
    DIR* dir = opendir(world_dir.c_str());
    if (!dir) return;
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        const long writer = temp_file_writer(name, CHANGE_RECORD_NAME);
        if (writer < 0) continue;
        // A record being made by a live process (a game about to be refused
        // beside this one) is no leftover.
        if (kill(static_cast<pid_t>(writer), 0) == 0 || errno != ESRCH) continue;
        struct stat st;
        if (fstatat(dirfd(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
            unlinkat(dirfd(dir), name.c_str(), 0);
    }
    closedir(dir);
}

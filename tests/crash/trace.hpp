// The file-system calls of one recorded run, as the record shim wrote them,
// and the traces that three broken builds of the save would have made from
// the same run.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum class CallKind : uint8_t {
    OPEN,
    WRITE, // write, writev, pwrite, pwritev: offset and the bytes that went
    FTRUNCATE,
    FALLOCATE,
    FSYNC,
    FDATASYNC,
    SYNCFS, // every file and name of the file system
    SYNC_FILE_RANGE,
    CLOSE,
    RENAME,
    UNLINK,
    MKDIR,
    RMDIR,
    SYMLINK,
    LINK,
};

// One call and its return. Paths are relative to the recorded folder.
struct TraceCall {
    CallKind kind;
    uint64_t call_seq = 0;   // sequence number of the call event
    uint64_t return_seq = 0; // of its return event, always greater
    std::string path;        // open, unlink, mkdir, rmdir; rename and link: from; symlink: the link
    std::string to;          // rename and link: the new name
    std::string target;      // symlink: the link's text
    int fd = -1;             // the descriptor of a descriptor call
    int64_t offset = 0;      // write, fallocate, sync_file_range: bytes into the file
    int64_t length = 0;      // write: bytes asked for; ftruncate: the new size; fallocate
    unsigned flags = 0;      // open flags, renameat2 or unlinkat flags, fallocate mode
    int64_t result = 0;      // the call's result: a descriptor, bytes written, 0 or -1
    int error = 0;           // errno when it failed
    bool existed = false;    // open: the path existed just before the call
    bool is_directory = false; // open: the descriptor is a directory's
    std::string bytes;         // write: the result bytes that were written
};

struct Trace {
    int pid = 0; // of the recorded process, part of its temporary files' names
    std::vector<TraceCall> calls;
};

bool succeeded(const TraceCall& call);

// Reads a trace and its data file; throws std::runtime_error naming the
// line when either is not what the shim writes.
Trace read_trace(const std::string& trace_path, const std::string& data_path);

// ".<name>.tmp-<pid>-<n>" as the last part of path: a save's temporary file.
bool is_temp_file_path(const std::string& path);

// The same run as made by a save that skips the data sync of its temporary
// file before the rename.
Trace without_data_syncs(const Trace& trace);
// ... that never syncs the directory after the rename.
Trace without_directory_syncs(const Trace& trace);
// ... that renames its temporary file before syncing its data.
Trace rename_before_data_sync(const Trace& trace);
// The same run as made by a change record that never syncs its slots: no
// fdatasync of the record's own descriptor.
Trace without_record_syncs(const Trace& trace, const std::string& record_path);
// ... whose checkpoint uses the slots again without first making the chunk
// files last: no syncfs.
Trace without_checkpoint_syncs(const Trace& trace);
// ... that writes a full record's new epoch only after the first slot of
// it is synced, where the game writes it before that slot, to last with
// the slot's own sync: the slot then counts only once a later sync makes
// the epoch last.
Trace epoch_after_its_slot(const Trace& trace, const std::string& record_path);

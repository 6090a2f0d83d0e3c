// Time the process spends waiting for the disk to sync: fdatasync, fsync,
// syncfs and sync_file_range are wrapped (in the benchmark programs only) to
// add up their durations, so a slow frame can be split into the syncs its
// writes made and the rest, and the syncs into their kinds.
#pragma once

struct DiskCounters;

enum class SyncKind { FDATASYNC, FSYNC, SYNCFS, SYNC_FILE_RANGE };
constexpr int SYNC_KINDS = 4;

// Milliseconds spent inside the syncs since the program started.
double sync_ms_so_far();
// Calls of any of them since the program started.
long syncs_so_far();
// The same, of one kind.
double sync_ms_so_far(SyncKind kind);
long syncs_so_far(SyncKind kind);

// On the slow disk: its flushes counted across each sync call too, so that
// a frame's flushes can be put down to its fdatasyncs, fsyncs and syncfs.
void count_disk_flushes(const DiskCounters* disk);
// Flushes the disk received while a sync of the kind ran (0 off the disk).
long sync_flushes_so_far(SyncKind kind);

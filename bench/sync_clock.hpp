// Time the process spends waiting for the disk to sync: fdatasync, fsync,
// syncfs and sync_file_range are wrapped (in the benchmark programs only) to
// add up their durations, so a slow frame can be split into the syncs its
// writes made and the rest.
#pragma once

// Milliseconds spent inside the syncs since the program started.
double sync_ms_so_far();
// Calls of any of them since the program started.
long syncs_so_far();

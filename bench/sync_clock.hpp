// Time the process spends waiting for the disk to sync: fdatasync and fsync
// are wrapped (in the benchmark programs only) to add up their durations, so
// a slow frame can be split into the syncs its writes made and the rest.
#pragma once

// Milliseconds spent inside fdatasync and fsync since the program started.
double sync_ms_so_far();
// Calls of either since the program started.
long syncs_so_far();

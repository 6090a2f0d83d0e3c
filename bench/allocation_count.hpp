// Counts every allocation of the process, so that a benchmark can show that
// the code it times allocates nothing.
#pragma once

#include <cstdint>

// Calls of operator new since the program started.
uint64_t allocations_so_far();

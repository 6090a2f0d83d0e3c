// The fuzzer's bytes as a file, for the readers that take a descriptor: the
// world tool's walks of archives it is given.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

// A memory file holding the bytes, read from its start; -1 when none can be
// made. The caller closes it.
inline int file_of_bytes(const uint8_t* data, size_t size)
{
    const int fd = memfd_create("archive", MFD_CLOEXEC);
    if (fd < 0) return -1;
    size_t written = 0;
    while (written < size) {
        const ssize_t n = write(fd, data + written, size - written);
        if (n <= 0) break;
        written += static_cast<size_t>(n);
    }
    return fd;
}

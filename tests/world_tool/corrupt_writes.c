// Preloaded into tarvel-world by a test: the first large write into a
// temporary archive ("*.zip.tmp-*") reaches the disk with one byte changed,
// as a failing disk or a bad memory cell would do it, so that the test can
// see backup's read-back catch it.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

static int done;

ssize_t write(int fd, const void* data, size_t size)
{
    static ssize_t (*real_write)(int, const void*, size_t);
    if (!real_write) real_write = (ssize_t(*)(int, const void*, size_t))dlsym(RTLD_NEXT, "write");
    char link[64];
    char path[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = done || size < 1024 ? -1 : readlink(link, path, sizeof path - 1);
    if (n > 0) {
        path[n] = '\0';
        if (strstr(path, ".zip.tmp-")) {
            static char copy[1 << 16];
            size_t length = size < sizeof copy ? size : sizeof copy;
            memcpy(copy, data, length);
            copy[length / 2] ^= 0x5a;
            done = 1;
            return real_write(fd, copy, length);
        }
    }
    return real_write(fd, data, size);
}

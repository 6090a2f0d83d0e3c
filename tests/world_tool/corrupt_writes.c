// Preloaded into tarvel-world by tests, to make the file system fail in
// ways a test cannot otherwise bring about. Each fault is asked for by an
// environment variable, and only the calls it names fail:
//   TARVEL_CORRUPT_ARCHIVE=1: the first large write into a temporary
//     archive ("*.zip.tmp-*") reaches the disk with one byte changed, as a
//     failing disk or a bad memory cell would do it.
//   TARVEL_NO_EXCHANGE=1: renameat2 with RENAME_EXCHANGE fails with EINVAL,
//     as on a file system that cannot swap two names.
//   TARVEL_FAIL_RENAME_FROM=text, TARVEL_FAIL_RENAME_TO=text: a rename (not
//     a swap) whose old or new name holds text fails with EIO.
//   TARVEL_FAIL_FOLDER_SYNC=1: fsync of a folder fails with EIO.
//   TARVEL_FAIL_FOLDER_OPEN=text: opening a folder whose path holds text
//     fails with EIO.
//   TARVEL_FAIL_READ_OPEN=text: opening a file (not a folder) for reading
//     only, whose path holds text, fails with EACCES, as a file the user
//     may not read does even for root.
//   TARVEL_FREE_BYTES=n: statvfs says n bytes are free.
//   TARVEL_FREE_FILES=n: statvfs says n more files may be made.
//   TARVEL_REPLACE_ON_OPEN=path, TARVEL_REPLACE_WITH=other: just before the
//     first open of exactly path, other is renamed over it, as a program
//     that replaces files by renaming does between a look and an open.
//   TARVEL_RENAME_AFTER_READ=path or TARVEL_REWRITE_AFTER_READ=path, with
//     TARVEL_REPLACE_WITH=other: just after the first pread of exactly path,
//     other is renamed over it, or its bytes are written over path in
//     place, as a game that plays the world does while the tool reads.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#ifndef RENAME_EXCHANGE
#define RENAME_EXCHANGE (1 << 1)
#endif

static int done;

static void* real(const char* name) { return dlsym(RTLD_NEXT, name); }

static int holds(const char* variable, const char* path)
{
    const char* text = getenv(variable);
    return text && *text && path && strstr(path, text);
}

ssize_t write(int fd, const void* data, size_t size)
{
    static ssize_t (*real_write)(int, const void*, size_t);
    if (!real_write) real_write = (ssize_t(*)(int, const void*, size_t))real("write");
    char link[64];
    char path[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = done || size < 1024 || !getenv("TARVEL_CORRUPT_ARCHIVE")
                    ? -1
                    : readlink(link, path, sizeof path - 1);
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

static int rename_fails(const char* from, const char* to)
{
    if (holds("TARVEL_FAIL_RENAME_FROM", from) || holds("TARVEL_FAIL_RENAME_TO", to)) {
        errno = EIO;
        return 1;
    }
    return 0;
}

int rename(const char* from, const char* to)
{
    static int (*real_rename)(const char*, const char*);
    if (!real_rename) real_rename = (int (*)(const char*, const char*))real("rename");
    return rename_fails(from, to) ? -1 : real_rename(from, to);
}

int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned flags)
{
    static int (*real_renameat2)(int, const char*, int, const char*, unsigned);
    if (!real_renameat2)
        real_renameat2 = (int (*)(int, const char*, int, const char*, unsigned))real("renameat2");
    if (flags & RENAME_EXCHANGE) {
        if (getenv("TARVEL_NO_EXCHANGE")) {
            errno = EINVAL;
            return -1;
        }
    } else if (rename_fails(from, to)) {
        return -1;
    }
    return real_renameat2(from_dir, from, to_dir, to, flags);
}

int fsync(int fd)
{
    static int (*real_fsync)(int);
    if (!real_fsync) real_fsync = (int (*)(int))real("fsync");
    struct stat st;
    if (getenv("TARVEL_FAIL_FOLDER_SYNC") && fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        errno = EIO;
        return -1;
    }
    return real_fsync(fd);
}

typedef int (*open_call)(const char*, int, ...);

// Opens through the real call unless the fault is asked for; mode is
// passed on only where the flags say there is one.
static int open_unless_failing(const char* name, const char* path, int flags, va_list args)
{
    open_call real_open = (open_call)real(name);
    static int replaced;
    const char* target = getenv("TARVEL_REPLACE_ON_OPEN");
    const char* other = getenv("TARVEL_REPLACE_WITH");
    if (!replaced && target && other && strcmp(path, target) == 0) {
        replaced = 1;
        int (*real_rename)(const char*, const char*) =
            (int (*)(const char*, const char*))real("rename");
        real_rename(other, target);
    }
    if ((flags & O_DIRECTORY) && holds("TARVEL_FAIL_FOLDER_OPEN", path)) {
        errno = EIO;
        return -1;
    }
    if (!(flags & O_DIRECTORY) && (flags & O_ACCMODE) == O_RDONLY &&
        holds("TARVEL_FAIL_READ_OPEN", path)) {
        errno = EACCES;
        return -1;
    }
    if ((flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE)
        return real_open(path, flags, va_arg(args, mode_t));
    return real_open(path, flags);
}

int open(const char* path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const int fd = open_unless_failing("open", path, flags, args);
    va_end(args);
    return fd;
}

int open64(const char* path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const int fd = open_unless_failing("open64", path, flags, args);
    va_end(args);
    return fd;
}

// Whether fd is open on exactly path.
static int open_on(int fd, const char* path)
{
    char link[64];
    char target[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, target, sizeof target - 1);
    if (n <= 0) return 0;
    target[n] = '\0';
    return strcmp(target, path) == 0;
}

// Puts other's bytes over path from its start, in place.
static void rewrite_in_place(const char* path, const char* other)
{
    static char bytes[1 << 16];
    open_call real_open = (open_call)real("open");
    ssize_t (*real_read)(int, void*, size_t) = (ssize_t(*)(int, void*, size_t))real("read");
    ssize_t (*real_write)(int, const void*, size_t) =
        (ssize_t(*)(int, const void*, size_t))real("write");
    const int from = real_open(other, O_RDONLY);
    const int to = real_open(path, O_WRONLY);
    const ssize_t n = from >= 0 ? real_read(from, bytes, sizeof bytes) : -1;
    if (to >= 0 && n > 0 && real_write(to, bytes, (size_t)n) != n) perror("rewrite_in_place");
    if (from >= 0) close(from);
    if (to >= 0) close(to);
}

ssize_t pread(int fd, void* data, size_t size, off_t offset)
{
    static ssize_t (*real_pread)(int, void*, size_t, off_t);
    static int changed;
    if (!real_pread) real_pread = (ssize_t(*)(int, void*, size_t, off_t))real("pread");
    const ssize_t n = real_pread(fd, data, size, offset);
    const char* renamed = getenv("TARVEL_RENAME_AFTER_READ");
    const char* rewritten = getenv("TARVEL_REWRITE_AFTER_READ");
    const char* other = getenv("TARVEL_REPLACE_WITH");
    const char* path = renamed ? renamed : rewritten;
    if (!changed && path && other && open_on(fd, path)) {
        changed = 1;
        if (renamed) {
            int (*real_rename)(const char*, const char*) =
                (int (*)(const char*, const char*))real("rename");
            real_rename(other, path);
        } else {
            rewrite_in_place(path, other);
        }
    }
    return n;
}

static void fake_free_space(struct statvfs* disk)
{
    const char* text = getenv("TARVEL_FREE_BYTES");
    if (text) {
        const unsigned long long bytes = strtoull(text, NULL, 10);
        const unsigned long block = disk->f_frsize ? disk->f_frsize : 4096;
        disk->f_bavail = bytes / block;
        disk->f_bfree = bytes / block;
    }
    text = getenv("TARVEL_FREE_FILES");
    if (text) {
        const unsigned long long files = strtoull(text, NULL, 10);
        disk->f_favail = files;
        disk->f_ffree = files;
        // A file system that counts no files at all has no such limit.
        if (disk->f_files <= files) disk->f_files = files + 1;
    }
}

int statvfs(const char* path, struct statvfs* disk)
{
    static int (*real_statvfs)(const char*, struct statvfs*);
    if (!real_statvfs) real_statvfs = (int (*)(const char*, struct statvfs*))real("statvfs");
    int result = real_statvfs(path, disk);
    if (result == 0) fake_free_space(disk);
    return result;
}

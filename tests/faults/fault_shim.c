// A preloaded library that makes the system calls of a chunk save fail on
// demand, so that a test can watch the game meet a full disk, a quota or a
// failing device at exactly the call it chooses.
//
// Only the calls of a save are counted, each kind on its own: the creating
// open of a temporary file, the writes, fdatasync and close of that file, the
// rename of it, and the open and fsync of a directory (the sync that makes the
// rename last); and for a file written again in place, the open for writing
// of an existing file, its pwrites and its close; for the change record,
// its pwrites and fdatasync, and every syncfs. Reads, other files and the
// process's own output pass through.
//
// Counting starts when the program calls tarvel_fault_arm(1), or (2) to
// count with no fault at all; for (1) the fault is read from the
// environment:
//   TARVEL_FAULT_CALL   open, write, fdatasync, close, rename, diropen, fsync,
//                       reopen, pwrite, reclose, recordwrite, recordsync or
//                       syncfs
//   TARVEL_FAULT_ERRNO  the errno value the call fails with
//   TARVEL_FAULT_AT     the occurrence, from 1, of that call that fails first
//   TARVEL_FAULT_COUNT  how many occurrences in a row fail; 0: all until
//                       tarvel_fault_arm(0) clears the fault
//   TARVEL_FAULT_WRITE_CAP  at most this many bytes per write to a temporary
//                       file or pwrite to a file written in place or to the
//                       change record, so that one save takes several of them
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

enum call_kind {
    OPEN,
    WRITE,
    FDATASYNC,
    CLOSE,
    RENAME,
    DIROPEN,
    FSYNC,
    REOPEN,
    PWRITE,
    RECLOSE,
    RECORDWRITE,
    RECORDSYNC,
    SYNCFS,
    KIND_COUNT
};

static const char* const KIND_NAMES[KIND_COUNT] = {
    "open",   "write",  "fdatasync", "close",       "rename",     "diropen", "fsync",
    "reopen", "pwrite", "reclose",   "recordwrite", "recordsync", "syncfs"};

// The descriptors a save works on: 1 a temporary file, 2 a directory, 3 an
// existing file opened to be written in place, 4 the change record.
enum { MAX_FD = 4096 };
static unsigned char tracked[MAX_FD];

static int armed;
static int fault_kind = -1;
static int fault_errno;
static long fault_at;
static long fault_count;
static size_t write_cap;
static long seen[KIND_COUNT]; // calls of each kind since arming
static long injected;         // failures made so far

static long env_number(const char* name)
{
    const char* text = getenv(name);
    return text ? strtol(text, NULL, 10) : 0;
}

void tarvel_fault_arm(int on)
{
    armed = on;
    fault_kind = -1;
    if (!on) return;
    memset(seen, 0, sizeof seen);
    injected = 0;
    if (on == 2) return;
    const char* call = getenv("TARVEL_FAULT_CALL");
    for (int k = 0; call && k < KIND_COUNT; ++k)
        if (strcmp(call, KIND_NAMES[k]) == 0) fault_kind = k;
    fault_errno = (int)env_number("TARVEL_FAULT_ERRNO");
    fault_at = env_number("TARVEL_FAULT_AT");
    fault_count = env_number("TARVEL_FAULT_COUNT");
    write_cap = (size_t)env_number("TARVEL_FAULT_WRITE_CAP");
}

long tarvel_fault_seen(const char* kind)
{
    for (int k = 0; k < KIND_COUNT; ++k)
        if (strcmp(kind, KIND_NAMES[k]) == 0) return seen[k];
    return -1;
}

long tarvel_fault_injected(void) { return injected; }

// Counts one call of kind; true when this one is to fail (errno is set).
static int must_fail(int kind)
{
    if (!armed) return 0;
    const long n = ++seen[kind];
    if (kind != fault_kind || n < fault_at) return 0;
    if (fault_count > 0 && n >= fault_at + fault_count) return 0;
    ++injected;
    errno = fault_errno;
    return 1;
}

static int is_temp_name(const char* path) { return path && strstr(path, ".tmp-") != NULL; }

static void track(int fd, unsigned char what)
{
    if (fd >= 0 && fd < MAX_FD) tracked[fd] = what;
}

static unsigned char tracked_as(int fd) { return fd >= 0 && fd < MAX_FD ? tracked[fd] : 0; }

static void* next(const char* name) { return dlsym(RTLD_NEXT, name); }

static int is_record_name(const char* path)
{
    static const char name[] = "/changes.record";
    const size_t length = path ? strlen(path) : 0;
    return length >= sizeof name - 1 && strcmp(path + length - (sizeof name - 1), name) == 0;
}

enum { RECORD_OPEN = KIND_COUNT }; // an open of the record: tracked, never failed

// The kind of a save's open, or -1 for any other open.
static int open_kind(const char* path, int flags)
{
    if (flags & O_DIRECTORY) return DIROPEN;
    if (!(flags & O_CREAT) && (flags & O_ACCMODE) == O_RDWR && is_record_name(path))
        return RECORD_OPEN;
    if ((flags & O_CREAT) && is_temp_name(path)) return OPEN;
    if (!(flags & O_CREAT) && (flags & O_ACCMODE) != O_RDONLY) return REOPEN;
    return -1;
}

static int opened(int fd, int kind)
{
    if (fd >= 0)
        track(fd, kind == OPEN          ? 1
                  : kind == DIROPEN     ? 2
                  : kind == REOPEN      ? 3
                  : kind == RECORD_OPEN ? 4
                                        : 0);
    return fd;
}

static mode_t mode_of(int flags, va_list args)
{
    // O_TMPFILE includes O_DIRECTORY: only all of its bits say a mode was passed.
    const int takes_mode = (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE;
    return takes_mode ? va_arg(args, mode_t) : 0;
}

#define DEFINE_OPEN(name)                                                                          \
    int name(const char* path, int flags, ...)                                                     \
    {                                                                                              \
        static int (*real)(const char*, int, ...);                                                 \
        if (!real) real = next(#name);                                                             \
        va_list args;                                                                              \
        va_start(args, flags);                                                                     \
        const mode_t mode = mode_of(flags, args);                                                  \
        va_end(args);                                                                              \
        const int kind = open_kind(path, flags);                                                   \
        if (kind >= 0 && kind < KIND_COUNT && must_fail(kind)) return -1;                          \
        return opened(real(path, flags, mode), kind);                                              \
    }

#define DEFINE_OPENAT(name)                                                                        \
    int name(int dirfd, const char* path, int flags, ...)                                          \
    {                                                                                              \
        static int (*real)(int, const char*, int, ...);                                            \
        if (!real) real = next(#name);                                                             \
        va_list args;                                                                              \
        va_start(args, flags);                                                                     \
        const mode_t mode = mode_of(flags, args);                                                  \
        va_end(args);                                                                              \
        const int kind = open_kind(path, flags);                                                   \
        if (kind >= 0 && kind < KIND_COUNT && must_fail(kind)) return -1;                          \
        return opened(real(dirfd, path, flags, mode), kind);                                       \
    }

DEFINE_OPEN(open)
DEFINE_OPEN(open64)
DEFINE_OPENAT(openat)
DEFINE_OPENAT(openat64)

// With _FORTIFY_SOURCE (Debian's builds), an open whose flags the compiler
// cannot see, passed in a variable, goes to these instead; they never take
// a mode.
#define DEFINE_CHECKED_OPEN(name)                                                                  \
    int name(const char* path, int flags)                                                          \
    {                                                                                              \
        static int (*real)(const char*, int);                                                      \
        if (!real) real = next(#name);                                                             \
        const int kind = open_kind(path, flags);                                                   \
        if (kind >= 0 && kind < KIND_COUNT && must_fail(kind)) return -1;                          \
        return opened(real(path, flags), kind);                                                    \
    }

#define DEFINE_CHECKED_OPENAT(name)                                                                \
    int name(int dirfd, const char* path, int flags)                                               \
    {                                                                                              \
        static int (*real)(int, const char*, int);                                                 \
        if (!real) real = next(#name);                                                             \
        const int kind = open_kind(path, flags);                                                   \
        if (kind >= 0 && kind < KIND_COUNT && must_fail(kind)) return -1;                          \
        return opened(real(dirfd, path, flags), kind);                                             \
    }

DEFINE_CHECKED_OPEN(__open_2)
DEFINE_CHECKED_OPEN(__open64_2)
DEFINE_CHECKED_OPENAT(__openat_2)
DEFINE_CHECKED_OPENAT(__openat64_2)

ssize_t write(int fd, const void* buffer, size_t size)
{
    static ssize_t (*real)(int, const void*, size_t);
    if (!real) real = next("write");
    if (tracked_as(fd) == 1) {
        if (must_fail(WRITE)) return -1;
        if (armed && write_cap > 0 && size > write_cap) size = write_cap;
    }
    return real(fd, buffer, size);
}

static ssize_t capped_pwrite(int fd, const void* buffer, size_t size, off_t offset,
                             ssize_t (*real)(int, const void*, size_t, off_t))
{
    const unsigned char what = tracked_as(fd);
    if (what == 3 || what == 4) {
        if (must_fail(what == 3 ? PWRITE : RECORDWRITE)) return -1;
        if (armed && write_cap > 0 && size > write_cap) size = write_cap;
    }
    return real(fd, buffer, size, offset);
}

ssize_t pwrite(int fd, const void* buffer, size_t size, off_t offset)
{
    static ssize_t (*real)(int, const void*, size_t, off_t);
    if (!real) real = next("pwrite");
    return capped_pwrite(fd, buffer, size, offset, real);
}

ssize_t pwrite64(int fd, const void* buffer, size_t size, off_t offset)
{
    static ssize_t (*real)(int, const void*, size_t, off_t);
    if (!real) real = next("pwrite64");
    return capped_pwrite(fd, buffer, size, offset, real);
}

int fdatasync(int fd)
{
    static int (*real)(int);
    if (!real) real = next("fdatasync");
    if (tracked_as(fd) == 1 && must_fail(FDATASYNC)) return -1;
    if (tracked_as(fd) == 4 && must_fail(RECORDSYNC)) return -1;
    return real(fd);
}

int syncfs(int fd)
{
    static int (*real)(int);
    if (!real) real = next("syncfs");
    if (must_fail(SYNCFS)) return -1;
    return real(fd);
}

int fsync(int fd)
{
    static int (*real)(int);
    if (!real) real = next("fsync");
    if (tracked_as(fd) == 2 && must_fail(FSYNC)) return -1;
    return real(fd);
}

int close(int fd)
{
    static int (*real)(int);
    if (!real) real = next("close");
    const unsigned char what = tracked_as(fd);
    track(fd, 0);
    if ((what == 1 && must_fail(CLOSE)) || (what == 3 && must_fail(RECLOSE))) {
        // Like the kernel: the descriptor is gone even when close fails.
        const int error = errno;
        real(fd);
        errno = error;
        return -1;
    }
    return real(fd);
}

int rename(const char* from, const char* to)
{
    static int (*real)(const char*, const char*);
    if (!real) real = next("rename");
    if (is_temp_name(from) && must_fail(RENAME)) return -1;
    return real(from, to);
}

// The game's writes queued to the kernel (io_uring) bypass the C library,
// where this shim sees calls: refused, so that the game takes its
// synchronous path, which makes the same calls in the same order.
struct io_uring;
int io_uring_queue_init(unsigned entries, struct io_uring* ring, unsigned flags)
{
    (void)entries;
    (void)ring;
    (void)flags;
    return -ENOSYS;
}

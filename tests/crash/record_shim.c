// A preloaded library that records every file-system call a program makes on
// paths inside one folder (the game's working folder), so that a test can
// later rebuild what the disk may hold after a power cut at any point.
//
// Read from the environment at start:
//   TARVEL_RECORD_ROOT   absolute path of the folder whose calls are recorded
//   TARVEL_RECORD_TRACE  the trace, one line per event (written as it goes)
//   TARVEL_RECORD_DATA   the bytes of every recorded write, one after another
//
// Every call gives two events, each with a sequence number of its own from
// one counter: "C <seq> <op> key=value..." when it is made and
// "R <seq> <call-seq> res=<result> errno=<e> key=value..." when it returns.
// The program is single-threaded, so a return follows its call at once, but
// both are kept so that which calls had returned at any point is explicit.
// Paths are given relative to the root, with bytes outside 0x21..0x7e and
// '%' written as %XX. A write's return gives data=<offset> into the data
// file, where its res bytes are stored; the call gives off=, the file offset
// it was made at (the current one for write and writev).
//
// Recorded: open, open64, openat, openat64, creat, creat64; write, pwrite,
// pwrite64, writev, pwritev; ftruncate, ftruncate64, fallocate, fallocate64;
// fsync, fdatasync, syncfs, sync_file_range; close; rename, renameat, renameat2;
// unlink, unlinkat, mkdir, mkdirat, rmdir, symlink, symlinkat, link, linkat.
// Descriptor calls are recorded for descriptors opened inside the root.
//
// A program linked with the shim (rather than preloaded with it) records
// its own calls between tarvel_record_begin and tarvel_record_end, as the
// crash-state explorer does with the game's start-up, run in its own
// process. Meanwhile getpid() gives the number passed to begin, so that
// the temporary files the recorded code names after its process are those
// of a process that is gone, as after a power cut they are.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

enum { MAX_FD = 4096, LINE_SIZE = 3 * PATH_MAX + 512 };

static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static char root[PATH_MAX];
static size_t root_length;
static int trace_fd = -1;
static int data_fd = -1;
static unsigned long long data_offset; // bytes stored in the data file so far
static unsigned long long sequence;    // the last sequence number given
static unsigned char tracked[MAX_FD];  // descriptors opened inside the root

static ssize_t (*real_write)(int, const void*, size_t);
static int (*real_openat)(int, const char*, int, ...);

static void* next(const char* name) { return dlsym(RTLD_NEXT, name); }

static int recording(void) { return trace_fd >= 0 && data_fd >= 0; }

static void store(int fd, const void* bytes, size_t size)
{
    const char* p = bytes;
    while (size > 0) {
        const ssize_t n = real_write(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        p += n;
        size -= (size_t)n;
    }
}

static pid_t pid_told; // what getpid() gives while recording, or 0 for the real one

// Starts a trace of the calls on paths inside want_root; false when it
// cannot be made (then nothing is recorded).
static int open_trace(const char* want_root, const char* trace, const char* data, int pid)
{
    if (!want_root || !trace || !data || !real_write || !real_openat) return 0;
    if (!realpath(want_root, root)) return 0;
    root_length = strlen(root);
    sequence = 0;
    data_offset = 0;
    memset(tracked, 0, sizeof tracked);
    trace_fd = real_openat(AT_FDCWD, trace, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    data_fd = real_openat(AT_FDCWD, data, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    char line[PATH_MAX + 64];
    const int n = snprintf(line, sizeof line, "T pid=%d\n", pid);
    if (trace_fd >= 0) store(trace_fd, line, (size_t)n);
    return recording();
}

static void close_trace(void)
{
    static int (*real_close)(int);
    if (!real_close) real_close = next("close");
    if (trace_fd >= 0) real_close(trace_fd);
    if (data_fd >= 0) real_close(data_fd);
    trace_fd = data_fd = -1;
}

__attribute__((constructor)) static void start_recording(void)
{
    real_write = next("write");
    real_openat = next("openat");
    open_trace(getenv("TARVEL_RECORD_ROOT"), getenv("TARVEL_RECORD_TRACE"),
               getenv("TARVEL_RECORD_DATA"), (int)getpid());
}

int tarvel_record_begin(const char* want_root, const char* trace, const char* data, int pid)
{
    pthread_mutex_lock(&lock);
    close_trace();
    const int ok = open_trace(want_root, trace, data, pid);
    pid_told = ok ? pid : 0;
    pthread_mutex_unlock(&lock);
    return ok;
}

void tarvel_record_end(void)
{
    pthread_mutex_lock(&lock);
    close_trace();
    pid_told = 0;
    pthread_mutex_unlock(&lock);
}

pid_t getpid(void)
{
    static pid_t (*real)(void);
    if (!real) real = next("getpid");
    return pid_told > 0 ? pid_told : real();
}

// Removes "." and "" segments and applies ".." to the segment before it.
static void normalise(char* path)
{
    char* out = path;
    const char* in = path;
    while (*in) {
        while (*in == '/')
            ++in;
        const char* end = in;
        while (*end && *end != '/')
            ++end;
        const size_t length = (size_t)(end - in);
        if (length == 0 || (length == 1 && in[0] == '.')) {
            // skip
        } else if (length == 2 && in[0] == '.' && in[1] == '.') {
            while (out > path && *--out != '/') {
            }
        } else {
            *out++ = '/';
            memmove(out, in, length);
            out += length;
        }
        in = end;
    }
    if (out == path) *out++ = '/';
    *out = '\0';
}

// The absolute form of path as seen from dirfd, or false when it cannot be
// told (then the call is not one of ours).
static int absolute_path(int dirfd, const char* path, char out[PATH_MAX])
{
    if (!path) return 0;
    char base[PATH_MAX];
    if (path[0] == '/') {
        base[0] = '\0';
    } else if (dirfd == AT_FDCWD) {
        if (!getcwd(base, sizeof base)) return 0;
    } else {
        char link[64];
        snprintf(link, sizeof link, "/proc/self/fd/%d", dirfd);
        const ssize_t n = readlink(link, base, sizeof base - 1);
        if (n < 0) return 0;
        base[n] = '\0';
    }
    const size_t base_length = strlen(base), path_length = strlen(path);
    if (base_length + path_length + 2 > PATH_MAX) return 0;
    memcpy(out, base, base_length);
    out[base_length] = '/';
    memcpy(out + base_length + 1, path, path_length + 1);
    normalise(out);
    return 1;
}

// Writes the path relative to the root, escaped, into text; false when the
// path lies outside the root.
static int relative_path(int dirfd, const char* path, char* text, size_t size)
{
    if (!recording()) return 0;
    char full[PATH_MAX];
    if (!absolute_path(dirfd, path, full)) return 0;
    const char* rest;
    if (strcmp(full, root) == 0) {
        rest = ".";
    } else if (strncmp(full, root, root_length) == 0 && full[root_length] == '/') {
        rest = full + root_length + 1;
    } else {
        return 0;
    }
    size_t used = 0;
    for (const unsigned char* c = (const unsigned char*)rest; *c && used + 4 < size; ++c) {
        if (*c <= 0x20 || *c >= 0x7f || *c == '%')
            used += (size_t)snprintf(text + used, size - used, "%%%02X", *c);
        else
            text[used++] = (char)*c;
    }
    text[used] = '\0';
    return 1;
}

static int is_tracked(int fd) { return recording() && fd >= 0 && fd < MAX_FD && tracked[fd]; }

// Writes one event line; returns its sequence number. Called with the lock.
static unsigned long long event(const char* format, ...)
{
    char line[LINE_SIZE];
    const unsigned long long seq = ++sequence;
    int used = snprintf(line, sizeof line, format[0] == 'C' ? "C %llu " : "R %llu ", seq);
    va_list args;
    va_start(args, format);
    used += vsnprintf(line + used, sizeof line - (size_t)used, format + 2, args);
    va_end(args);
    if (used > (int)sizeof line - 2) used = (int)sizeof line - 2;
    line[used++] = '\n';
    store(trace_fd, line, (size_t)used);
    return seq;
}

static void returned(unsigned long long call, long long result, int error)
{
    event("R %llu res=%lld errno=%d", call, result, error);
}

static void returned_write(unsigned long long call, ssize_t result, int error, const void* bytes)
{
    const unsigned long long at = data_offset;
    if (result > 0) {
        store(data_fd, bytes, (size_t)result);
        data_offset += (unsigned long long)result;
    }
    event("R %llu res=%lld errno=%d data=%llu", call, (long long)result, error, at);
}

// --- opening ---

static mode_t mode_of(int flags, va_list args)
{
    // O_TMPFILE holds the bits of O_DIRECTORY: a plain directory open has
    // no mode argument.
    const int needs_mode = (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE;
    return needs_mode ? va_arg(args, mode_t) : 0;
}

static int recorded_open(const char* op, int dirfd, const char* path, int flags, mode_t mode)
{
    static int (*real)(int, const char*, int, ...);
    if (!real) real = next("openat");
    char text[3 * PATH_MAX];
    if (!relative_path(dirfd, path, text, sizeof text)) return real(dirfd, path, flags, mode);
    pthread_mutex_lock(&lock);
    struct stat before;
    const int existed = fstatat(dirfd, path, &before, AT_SYMLINK_NOFOLLOW) == 0;
    const unsigned long long call =
        event("C %s path=%s flags=0x%x mode=0%o", op, text, (unsigned)flags, (unsigned)mode);
    const int fd = real(dirfd, path, flags, mode);
    const int error = fd < 0 ? errno : 0;
    struct stat st;
    int is_dir = 0;
    unsigned long long inode = 0;
    if (fd >= 0 && fstat(fd, &st) == 0) {
        is_dir = S_ISDIR(st.st_mode);
        inode = (unsigned long long)st.st_ino;
    }
    if (fd >= 0 && fd < MAX_FD) tracked[fd] = 1;
    event("R %llu res=%d errno=%d existed=%d dir=%d ino=%llu", call, fd, error, existed, is_dir,
          inode);
    pthread_mutex_unlock(&lock);
    errno = error;
    return fd;
}

#define DEFINE_OPEN(name)                                                                          \
    int name(const char* path, int flags, ...)                                                     \
    {                                                                                              \
        va_list args;                                                                              \
        va_start(args, flags);                                                                     \
        const mode_t mode = mode_of(flags, args);                                                  \
        va_end(args);                                                                              \
        return recorded_open("open", AT_FDCWD, path, flags, mode);                                 \
    }

#define DEFINE_OPENAT(name)                                                                        \
    int name(int dirfd, const char* path, int flags, ...)                                          \
    {                                                                                              \
        va_list args;                                                                              \
        va_start(args, flags);                                                                     \
        const mode_t mode = mode_of(flags, args);                                                  \
        va_end(args);                                                                              \
        return recorded_open("open", dirfd, path, flags, mode);                                    \
    }

DEFINE_OPEN(open)
DEFINE_OPEN(open64)
DEFINE_OPENAT(openat)
DEFINE_OPENAT(openat64)

int creat(const char* path, mode_t mode)
{
    return recorded_open("open", AT_FDCWD, path, O_CREAT | O_WRONLY | O_TRUNC, mode);
}

int creat64(const char* path, mode_t mode) { return creat(path, mode); }

// --- writing ---

// Where a write() or writev() on fd lands: the current offset, or the end
// of the file when it was opened for appending.
static long long current_offset(int fd)
{
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0 && (flags & O_APPEND)) {
        struct stat st;
        return fstat(fd, &st) == 0 ? (long long)st.st_size : -1;
    }
    return (long long)lseek(fd, 0, SEEK_CUR);
}

ssize_t write(int fd, const void* buffer, size_t size)
{
    if (!real_write) real_write = next("write");
    if (!is_tracked(fd)) return real_write(fd, buffer, size);
    pthread_mutex_lock(&lock);
    const unsigned long long call =
        event("C write fd=%d off=%lld len=%zu", fd, current_offset(fd), size);
    const ssize_t n = real_write(fd, buffer, size);
    const int error = n < 0 ? errno : 0;
    returned_write(call, n, error, buffer);
    pthread_mutex_unlock(&lock);
    errno = error;
    return n;
}

static ssize_t recorded_pwrite(const char* name, int fd, const void* buffer, size_t size,
                               off_t offset)
{
    static ssize_t (*real)(int, const void*, size_t, off_t);
    if (!real) real = next(name);
    if (!is_tracked(fd)) return real(fd, buffer, size, offset);
    pthread_mutex_lock(&lock);
    const unsigned long long call =
        event("C pwrite fd=%d off=%lld len=%zu", fd, (long long)offset, size);
    const ssize_t n = real(fd, buffer, size, offset);
    const int error = n < 0 ? errno : 0;
    returned_write(call, n, error, buffer);
    pthread_mutex_unlock(&lock);
    errno = error;
    return n;
}

ssize_t pwrite(int fd, const void* buffer, size_t size, off_t offset)
{
    return recorded_pwrite("pwrite", fd, buffer, size, offset);
}

ssize_t pwrite64(int fd, const void* buffer, size_t size, off64_t offset)
{
    return recorded_pwrite("pwrite64", fd, buffer, size, offset);
}

// The first size bytes of the buffers, gathered, for the data file.
static char* gather(const struct iovec* iov, int count, size_t size)
{
    char* bytes = malloc(size ? size : 1);
    if (!bytes) return NULL;
    size_t used = 0;
    for (int i = 0; i < count && used < size; ++i) {
        const size_t part = iov[i].iov_len < size - used ? iov[i].iov_len : size - used;
        memcpy(bytes + used, iov[i].iov_base, part);
        used += part;
    }
    return bytes;
}

static size_t total_length(const struct iovec* iov, int count)
{
    size_t total = 0;
    for (int i = 0; i < count; ++i)
        total += iov[i].iov_len;
    return total;
}

static ssize_t recorded_writev(int fd, const struct iovec* iov, int count, off_t offset,
                               int positioned)
{
    static ssize_t (*real_writev)(int, const struct iovec*, int);
    static ssize_t (*real_pwritev)(int, const struct iovec*, int, off_t);
    if (!real_writev) real_writev = next("writev");
    if (!real_pwritev) real_pwritev = next("pwritev");
    if (!is_tracked(fd))
        return positioned ? real_pwritev(fd, iov, count, offset) : real_writev(fd, iov, count);
    pthread_mutex_lock(&lock);
    const long long at = positioned ? (long long)offset : current_offset(fd);
    const unsigned long long call =
        event("C %s fd=%d off=%lld len=%zu", positioned ? "pwrite" : "write", fd, at,
              total_length(iov, count));
    const ssize_t n =
        positioned ? real_pwritev(fd, iov, count, offset) : real_writev(fd, iov, count);
    const int error = n < 0 ? errno : 0;
    char* bytes = n > 0 ? gather(iov, count, (size_t)n) : NULL;
    returned_write(call, bytes || n <= 0 ? n : 0, error, bytes);
    free(bytes);
    pthread_mutex_unlock(&lock);
    errno = error;
    return n;
}

ssize_t writev(int fd, const struct iovec* iov, int count)
{
    return recorded_writev(fd, iov, count, 0, 0);
}

ssize_t pwritev(int fd, const struct iovec* iov, int count, off_t offset)
{
    return recorded_writev(fd, iov, count, offset, 1);
}

static int recorded_ftruncate(const char* name, int fd, off_t length)
{
    static int (*real)(int, off_t);
    if (!real) real = next(name);
    if (!is_tracked(fd)) return real(fd, length);
    pthread_mutex_lock(&lock);
    const unsigned long long call = event("C ftruncate fd=%d len=%lld", fd, (long long)length);
    const int result = real(fd, length);
    const int error = result < 0 ? errno : 0;
    returned(call, result, error);
    pthread_mutex_unlock(&lock);
    errno = error;
    return result;
}

int ftruncate(int fd, off_t length) { return recorded_ftruncate("ftruncate", fd, length); }
int ftruncate64(int fd, off64_t length) { return recorded_ftruncate("ftruncate64", fd, length); }

static int recorded_fallocate(const char* name, int fd, int mode, off_t offset, off_t length)
{
    static int (*real)(int, int, off_t, off_t);
    if (!real) real = next(name);
    if (!is_tracked(fd)) return real(fd, mode, offset, length);
    pthread_mutex_lock(&lock);
    const unsigned long long call = event("C fallocate fd=%d flags=0x%x off=%lld len=%lld", fd,
                                          (unsigned)mode, (long long)offset, (long long)length);
    const int result = real(fd, mode, offset, length);
    const int error = result < 0 ? errno : 0;
    returned(call, result, error);
    pthread_mutex_unlock(&lock);
    errno = error;
    return result;
}

int fallocate(int fd, int mode, off_t offset, off_t length)
{
    return recorded_fallocate("fallocate", fd, mode, offset, length);
}

int fallocate64(int fd, int mode, off64_t offset, off64_t length)
{
    return recorded_fallocate("fallocate64", fd, mode, offset, length);
}

// --- syncing and closing ---

static int recorded_fd_call(const char* name, int fd)
{
    static int (*real_fsync)(int), (*real_fdatasync)(int), (*real_close)(int);
    if (!real_fsync) real_fsync = next("fsync");
    if (!real_fdatasync) real_fdatasync = next("fdatasync");
    if (!real_close) real_close = next("close");
    int (*real)(int) = name[0] == 'c' ? real_close : name[1] == 's' ? real_fsync : real_fdatasync;
    if (!is_tracked(fd)) return real(fd);
    pthread_mutex_lock(&lock);
    const unsigned long long call = event("C %s fd=%d", name, fd);
    const int result = real(fd);
    const int error = result < 0 ? errno : 0;
    if (name[0] == 'c') tracked[fd] = 0; // gone even when close fails
    returned(call, result, error);
    pthread_mutex_unlock(&lock);
    errno = error;
    return result;
}

int fsync(int fd) { return recorded_fd_call("fsync", fd); }

// Makes every file of the file system durable: recorded when its descriptor
// lies inside the root, like the other descriptor calls.
int syncfs(int fd)
{
    static int (*real)(int);
    if (!real) real = next("syncfs");
    if (!is_tracked(fd)) return real(fd);
    pthread_mutex_lock(&lock);
    const unsigned long long call = event("C syncfs fd=%d", fd);
    const int result = real(fd);
    const int error = result < 0 ? errno : 0;
    returned(call, result, error);
    pthread_mutex_unlock(&lock);
    errno = error;
    return result;
}
int fdatasync(int fd) { return recorded_fd_call("fdatasync", fd); }
int close(int fd) { return recorded_fd_call("close", fd); }

int sync_file_range(int fd, off64_t offset, off64_t length, unsigned int flags)
{
    static int (*real)(int, off64_t, off64_t, unsigned int);
    if (!real) real = next("sync_file_range");
    if (!is_tracked(fd)) return real(fd, offset, length, flags);
    pthread_mutex_lock(&lock);
    const unsigned long long call = event("C sync_file_range fd=%d off=%lld len=%lld flags=0x%x",
                                          fd, (long long)offset, (long long)length, flags);
    const int result = real(fd, offset, length, flags);
    const int error = result < 0 ? errno : 0;
    returned(call, result, error);
    pthread_mutex_unlock(&lock);
    errno = error;
    return result;
}

// --- names ---

// A call on one or two names, recorded when either lies inside the root.
// The second name, when given, is "to" (rename, link) or "path" (symlink,
// whose first name is the link's text, not a path).
static int name_call(const char* op, const char* key1, int dir1, const char* name1,
                     const char* key2, int dir2, const char* name2, unsigned flags,
                     int (*run)(const void*), const void* context)
{
    char text1[3 * PATH_MAX] = "", text2[3 * PATH_MAX] = "";
    int inside = 0;
    if (strcmp(key1, "target") == 0) {
        // The text of a symbolic link: kept as it is, escaped.
        size_t used = 0;
        for (const unsigned char* c = (const unsigned char*)name1; *c && used + 4 < sizeof text1;
             ++c) {
            if (*c <= 0x20 || *c >= 0x7f || *c == '%')
                used += (size_t)snprintf(text1 + used, sizeof text1 - used, "%%%02X", *c);
            else
                text1[used++] = (char)*c;
        }
        text1[used] = '\0';
    } else {
        inside |= relative_path(dir1, name1, text1, sizeof text1);
        if (!text1[0]) strcpy(text1, "%2F-outside");
    }
    if (key2) {
        inside |= relative_path(dir2, name2, text2, sizeof text2);
        if (!text2[0]) strcpy(text2, "%2F-outside");
    }
    if (!inside) return run(context);
    pthread_mutex_lock(&lock);
    const unsigned long long call =
        key2 ? event("C %s %s=%s %s=%s flags=0x%x", op, key1, text1, key2, text2, flags)
        : strcmp(op, "mkdir") == 0 ? event("C %s %s=%s mode=0%o", op, key1, text1, flags)
                                   : event("C %s %s=%s flags=0x%x", op, key1, text1, flags);
    const int result = run(context);
    const int error = result < 0 ? errno : 0;
    returned(call, result, error);
    pthread_mutex_unlock(&lock);
    errno = error;
    return result;
}

struct two_names {
    int dir1;
    const char* name1;
    int dir2;
    const char* name2;
    unsigned flags;
    unsigned mode;
};

static int run_renameat2(const void* c)
{
    static int (*real)(int, const char*, int, const char*, unsigned);
    if (!real) real = next("renameat2");
    const struct two_names* n = c;
    return real(n->dir1, n->name1, n->dir2, n->name2, n->flags);
}

static int run_renameat(const void* c)
{
    static int (*real)(int, const char*, int, const char*);
    if (!real) real = next("renameat");
    const struct two_names* n = c;
    return real(n->dir1, n->name1, n->dir2, n->name2);
}

int renameat2(int dir1, const char* from, int dir2, const char* to, unsigned flags)
{
    const struct two_names n = {dir1, from, dir2, to, flags, 0};
    return name_call("rename", "from", dir1, from, "to", dir2, to, flags, run_renameat2, &n);
}

int renameat(int dir1, const char* from, int dir2, const char* to)
{
    const struct two_names n = {dir1, from, dir2, to, 0, 0};
    return name_call("rename", "from", dir1, from, "to", dir2, to, 0, run_renameat, &n);
}

int rename(const char* from, const char* to) { return renameat(AT_FDCWD, from, AT_FDCWD, to); }

static int run_unlinkat(const void* c)
{
    static int (*real)(int, const char*, int);
    if (!real) real = next("unlinkat");
    const struct two_names* n = c;
    return real(n->dir1, n->name1, (int)n->flags);
}

int unlinkat(int dir, const char* path, int flags)
{
    const struct two_names n = {dir, path, 0, NULL, (unsigned)flags, 0};
    return name_call((flags & AT_REMOVEDIR) ? "rmdir" : "unlink", "path", dir, path, NULL, 0, NULL,
                     (unsigned)flags, run_unlinkat, &n);
}

int unlink(const char* path) { return unlinkat(AT_FDCWD, path, 0); }
int rmdir(const char* path) { return unlinkat(AT_FDCWD, path, AT_REMOVEDIR); }

static int run_mkdirat(const void* c)
{
    static int (*real)(int, const char*, mode_t);
    if (!real) real = next("mkdirat");
    const struct two_names* n = c;
    return real(n->dir1, n->name1, (mode_t)n->mode);
}

int mkdirat(int dir, const char* path, mode_t mode)
{
    const struct two_names n = {dir, path, 0, NULL, 0, mode};
    return name_call("mkdir", "path", dir, path, NULL, 0, NULL, mode, run_mkdirat, &n);
}

int mkdir(const char* path, mode_t mode) { return mkdirat(AT_FDCWD, path, mode); }

static int run_symlinkat(const void* c)
{
    static int (*real)(const char*, int, const char*);
    if (!real) real = next("symlinkat");
    const struct two_names* n = c;
    return real(n->name1, n->dir2, n->name2);
}

int symlinkat(const char* target, int dir, const char* path)
{
    const struct two_names n = {AT_FDCWD, target, dir, path, 0, 0};
    return name_call("symlink", "target", AT_FDCWD, target, "path", dir, path, 0, run_symlinkat,
                     &n);
}

int symlink(const char* target, const char* path) { return symlinkat(target, AT_FDCWD, path); }

static int run_linkat(const void* c)
{
    static int (*real)(int, const char*, int, const char*, int);
    if (!real) real = next("linkat");
    const struct two_names* n = c;
    return real(n->dir1, n->name1, n->dir2, n->name2, (int)n->flags);
}

int linkat(int dir1, const char* from, int dir2, const char* to, int flags)
{
    const struct two_names n = {dir1, from, dir2, to, (unsigned)flags, 0};
    return name_call("link", "from", dir1, from, "to", dir2, to, (unsigned)flags, run_linkat, &n);
}

int link(const char* from, const char* to) { return linkat(AT_FDCWD, from, AT_FDCWD, to, 0); }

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

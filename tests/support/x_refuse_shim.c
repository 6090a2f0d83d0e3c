// A preloaded library that refuses one chosen XOpenDisplay call of a
// program, as a server busy accepting another client refuses a new one for a
// moment, and passes every other call to libX11. TARVEL_X_REFUSE_CALL names
// the call, counting from 1. TARVEL_X_CALL_LOG, when set, names a file that
// gets one line per call, XOpenDisplay or XCloseDisplay, so that a test can
// count the connections tried and see when each is closed.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

typedef struct _XDisplay Display;

static void log_call(const char* line)
{
    const char* log = getenv("TARVEL_X_CALL_LOG");
    if (!log) return;
    const int fd = open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    (void)!write(fd, line, strlen(line));
    close(fd);
}

Display* XOpenDisplay(const char* name)
{
    static Display* (*real)(const char*);
    static long calls;
    if (!real) real = (Display * (*)(const char*)) dlsym(RTLD_NEXT, "XOpenDisplay");
    log_call("XOpenDisplay\n");
    const char* refused = getenv("TARVEL_X_REFUSE_CALL");
    if (refused && ++calls == strtol(refused, NULL, 10)) {
        errno = EAGAIN;
        return NULL;
    }
    return real ? real(name) : NULL;
}

int XCloseDisplay(Display* display)
{
    static int (*real)(Display*);
    if (!real) real = (int (*)(Display*))dlsym(RTLD_NEXT, "XCloseDisplay");
    log_call("XCloseDisplay\n");
    return real ? real(display) : 0;
}

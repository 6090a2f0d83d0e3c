// A preloaded library that refuses one chosen XOpenDisplay call of a
// program, as a server busy accepting another client refuses a new one for a
// moment, and passes every other call to libX11. TARVEL_X_REFUSE_CALL names
// the call, counting from 1.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdlib.h>

typedef struct _XDisplay Display;

Display* XOpenDisplay(const char* name)
{
    static Display* (*real)(const char*);
    static long calls;
    if (!real) real = (Display * (*)(const char*)) dlsym(RTLD_NEXT, "XOpenDisplay");
    const char* refused = getenv("TARVEL_X_REFUSE_CALL");
    if (refused && ++calls == strtol(refused, NULL, 10)) {
        errno = EAGAIN;
        return NULL;
    }
    return real ? real(name) : NULL;
}

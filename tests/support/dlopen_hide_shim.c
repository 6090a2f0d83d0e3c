// A preloaded library that makes dlopen fail for the libraries
// TARVEL_HIDE_LIBRARIES names (file names as dlopen is given them, separated
// by blanks), as on a system where they are not installed, and passes every
// other call on. The failure is a real one of the dynamic loader, for a file
// that cannot exist, so that dlerror tells it as it would.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdlib.h>
#include <string.h>

static int hidden(const char* file)
{
    const char* list = getenv("TARVEL_HIDE_LIBRARIES");
    const size_t length = strlen(file);
    while (list && *list) {
        const char* end = strchr(list, ' ');
        const size_t size = end ? (size_t)(end - list) : strlen(list);
        if (size == length && memcmp(list, file, size) == 0) return 1;
        list = end ? end + 1 : NULL;
    }
    return 0;
}

void* dlopen(const char* file, int mode)
{
    static void* (*real)(const char*, int);
    if (!real) real = (void* (*)(const char*, int))dlsym(RTLD_NEXT, "dlopen");
    if (!real) return NULL;
    if (file && hidden(file)) {
        char missing[512] = "/nonexistent-hidden-by-test/";
        strncat(missing, file, sizeof missing - strlen(missing) - 1);
        return real(missing, mode);
    }
    return real(file, mode);
}

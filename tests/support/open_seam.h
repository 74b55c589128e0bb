// For the seams that take the place of open: the call passed on to the C
// library's, with the lock folder /run/lock put where the test wants it.
#pragma once

#include <cstdarg>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/types.h>

// PassOpenOn: open(path, flags, ...) with args begun after flags; the
// lock folder is lockFolder instead, when that is given (not null or "").
inline int PassOpenOn(const char *path, int flags, va_list args, const char *lockFolder)
{
    static auto real = reinterpret_cast<int (*)(const char *, int, ...)>(dlsym(RTLD_NEXT, "open"));
    mode_t mode = flags & (O_CREAT | O_TMPFILE) ? va_arg(args, mode_t) : 0;
    if (lockFolder != nullptr && *lockFolder != '\0' && strcmp(path, "/run/lock") == 0)
        path = lockFolder;
    return real(path, flags, mode);
}

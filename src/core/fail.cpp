#include "fail.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "progress.h"

void SystemErrorReport()
{
    int error = errno;
    Progress_Clear();  // a report never continues a status line
    const char *text = strerror(error);
    errno = error;
    perror(text);
    errno = error;  // perror may change it; the caller's message still needs it
}

void FailReported()
{
    exit(1);
}

// FailWith: the message of a fail-stop, then the end.
[[noreturn]] static void FailWith(const char *format, va_list args)
{
    vfprintf(stderr, format, args);
    FailReported();
}

void Fail(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    FailWith(format, args);
}

void FailWithReport(const char *format, ...)
{
    SystemErrorReport();
    va_list args;
    va_start(args, format);
    FailWith(format, args);
}

void *NoFailMalloc(size_t size)
{
    void *block = malloc(size);
    if (block == nullptr)
        FailWithReport("Can't allocate memory.\n");
    return block;
}

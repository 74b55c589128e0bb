#include "device_fail.h"

#include <cstdarg>
#include <cstdio>

#include "common.h"

// Say: the device's message, its head and its line end, on standard error.
static void Say(const char *format, va_list args)
{
    fputs(DEVICE_PREFIX, stderr);
    vfprintf(stderr, format, args);
    fputc('\n', stderr);
}

int Complain(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    Say(format, args);
    va_end(args);
    return 1;
}

void DeviceFail(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    Say(format, args);
    va_end(args);
    FailReported();
}

/*
 * Formats each message once, prints it on standard error and, for the two functions that end the
 * run, hands the same text on as the JSON failure.
 */
#include "device_fail.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "fail.h"
#include "json_out.h"

// Say: the device's message, its head and its line end, on standard
// error; the message.
static std::string Say(const char *format, va_list args)
{
    char message[1024];
    // A message past 1023 bytes is cut here, so the JSON text is cut alike.
    vsnprintf(message, sizeof message, format, args);
    fprintf(stderr, DEVICE_PREFIX "%s\n", message);
    return message;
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
    std::string message = Say(format, args);
    va_end(args);
    // Null: this failure is about no one file.
    Json_Failure(message, nullptr);
    FailReported();
}

void DeviceFailOn(const char *file, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    std::string message = Say(format, args);
    va_end(args);
    Json_Failure(message, file);
    // Must come last: it does not return, so the JSON failure is handed over before it.
    FailReported();
}

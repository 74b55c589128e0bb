// fail: the fail-stops. A fail-stop writes its report on standard error
// and ends the process with exit status 1; a function named NoFail...
// returns only on success.
#pragma once

#include <cstddef>

// SystemErrorReport: writes the current error text on standard error, once
// as perror's prefix and once from perror itself.
void SystemErrorReport();

// The fail-stops: every end of a run that failed goes through one of these
// three, so that where the program can stop is one search for "Fail". The
// exit handlers run, so a line still open gets its settings back (serial).
// Fail: the message (a printf format) on standard error, exit status 1.
[[noreturn, gnu::format(printf, 1, 2)]] void Fail(const char *format, ...);
// FailWithReport: the system error report for errno, then as Fail.
[[noreturn, gnu::format(printf, 1, 2)]] void FailWithReport(const char *format, ...);
// FailReported: exit status 1 for a failure already reported.
[[noreturn]] void FailReported();
// NoFailMalloc: returns size bytes, contents not set, or stops.
void *NoFailMalloc(size_t size);

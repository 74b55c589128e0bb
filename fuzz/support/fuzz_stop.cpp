/*
 * While StopPoint is set, exit stores its status and jumps there; otherwise the process really
 * ends.
 */
#include "fuzz_stop.h"

std::jmp_buf *StopPoint;
int ExitStatus;

void StopRun(int status)
{
    ExitStatus = status;
    std::longjmp(*StopPoint, 1);
}

extern "C" [[noreturn]] void __real_exit(int status);

extern "C" [[noreturn]] void __wrap_exit(int status)
{
    if (StopPoint == nullptr)
        __real_exit(status);
    StopRun(status);
}

/*
 * Turns an exit inside a stoppable run into a thrown RunStopped.
 */
#include "fuzz_stop.h"

#include <cstdlib>

int Stoppable;
int ExitStatus;

void StopRun(int status)
{
    throw RunStopped{status};
}

void FuzzExit(int status)
{
    if (Stoppable == 0)
        exit(status);
    StopRun(status);
}

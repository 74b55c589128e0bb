#include "memory_line.h"

#include <cstdio>
#include <cstdlib>

#include "fuzz_stop.h"
#include "serial.h"

static const uint8_t *Next;
static const uint8_t *End;

void LineFeed(const uint8_t *data, size_t size)
{
    Next = data;
    End = data + size;
}

uint8_t SerialGetChar(int)
{
    if (Next == End)
        StopRun(-1);
    return *Next++;
}

// The writer is no part of what the reader's target runs: a call means
// the target has gone wrong.
void SerialPutChar(uint8_t, int)
{
    fprintf(stderr, "SerialPutChar called in the reader's fuzz build\n");
    abort();
}

// Nor are the writer's record pauses.
void SerialPause(long, int)
{
    fprintf(stderr, "SerialPause called in the reader's fuzz build\n");
    abort();
}

// No line was set up, so there is none to give back.
void SerialGiveBack()
{
}

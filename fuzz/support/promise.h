// Promise: what a target checks of the product itself; a broken one is a
// finding, reported and ended with abort so that libFuzzer keeps the input.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>

#define PROMISE(condition)                                                        \
    do {                                                                          \
        if (!(condition)) {                                                       \
            std::fprintf(stderr, "broken promise: %s (%s:%d)\n", #condition,      \
                         __FILE__, __LINE__);                                     \
            std::abort();                                                         \
        }                                                                         \
    } while (0)

// Untouched: every byte of [from, from + size) still holds fill.
inline bool Untouched(const void *from, size_t size, unsigned char fill)
{
    const unsigned char *p = static_cast<const unsigned char *>(from);
    // Compared a block at a time: the checks run over 64 KiB each input.
    static unsigned char block[4096];
    memset(block, fill, sizeof block);
    for (size_t done = 0; done < size; done += sizeof block) {
        size_t n = size - done < sizeof block ? size - done : sizeof block;
        if (memcmp(p + done, block, n) != 0)
            return false;
    }
    return true;
}

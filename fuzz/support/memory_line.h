// The serial line of the reader's fuzz build: SerialGetChar, SerialPutChar,
// SerialPause and SerialGiveBack defined here in place of serial.cpp. Bytes come from one
// input in memory; when it is used up, the read stops (StopRun(-1)).
#pragma once

#include <cstddef>
#include <cstdint>

// LineFeed: the bytes the following reads return, in order.
void LineFeed(const uint8_t *data, size_t size);

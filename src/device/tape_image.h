// tape_image: a whole tape stream as bytes in memory, laid out as the
// writer plays it to the line, for a device that plays it back itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// TapeImage: the stream of size bytes of data (1 to 65535) named name,
// with autostart in the end record: leader, sync byte, name, length,
// records of up to 256 bytes with offsets from 0, end record, trailer.
std::vector<uint8_t> TapeImage(const char *name, const uint8_t *data, size_t size,
                               uint16_t autostart);

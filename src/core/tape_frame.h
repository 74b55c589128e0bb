// tape_frame: the stream's framing, laid out and checksummed here once for
// every maker of a stream: the writer, which puts it on the line a byte at
// a time, and the device's image of a whole stream in memory. After the
// leader (72 x 0x00), the sync byte 0x55 and the name with its 0x00, a
// stream holds the length field, a data record for each 256 bytes of
// payload or part of them and the end record, then the trailer (72 x 0x00).
// The readers decode a record's count and check a 16-bit field with the
// rules here too, so that writing and reading agree by construction.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// A 16-bit field low byte first, then the 8-bit sum of the two: the length
// field, and the end record after its marker 0x74 (the autostart address).
using TapeCheckedWord = std::array<uint8_t, 3>;

// TapeRecord: one data record, in the order of the stream: head, the count
// bytes at data, checksum.
struct TapeRecord {
    std::array<uint8_t, 4> head;  // 0x3C, count (256 as 0x00), offset low, offset high
    const uint8_t *data;          // the record's payload bytes
    size_t count;                 // 1 to 256
    uint8_t checksum;             // offset low + offset high + each data byte
};

// Tape_CheckedWord: value low byte first, then its word checksum.
TapeCheckedWord Tape_CheckedWord(uint16_t value);
// Tape_WordChecksum: the 8-bit sum of a 16-bit value's two bytes: the
// checksum of the length and autostart fields, and where a record's
// checksum starts (from its offset).
uint8_t Tape_WordChecksum(uint16_t value);
// Tape_RecordCount: the data bytes a record's count byte announces: 1 to
// 255 as they stand, 0 for a full record of 256.
size_t Tape_RecordCount(uint8_t count);
// Tape_DataRecord: the record that starts offset bytes into a payload of
// size bytes (offset < size <= 65535): the next at most 256 bytes.
TapeRecord Tape_DataRecord(const uint8_t *payload, size_t size, size_t offset);

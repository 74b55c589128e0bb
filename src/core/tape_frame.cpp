#include "tape_frame.h"

#include <algorithm>

#include "tape.h"

uint8_t Tape_WordChecksum(uint16_t value)
{
    return static_cast<uint8_t>((value & 0xFF) + (value >> 8));
}

size_t Tape_RecordCount(uint8_t count)
{
    return count == 0 ? RECORD_SIZE : count;
}

TapeCheckedWord Tape_CheckedWord(uint16_t value)
{
    return {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
            Tape_WordChecksum(value)};
}

TapeRecord Tape_DataRecord(const uint8_t *payload, size_t size, size_t offset)
{
    TapeRecord record;
    record.data = payload + offset;
    record.count = std::min(RECORD_SIZE, size - offset);
    uint8_t low = static_cast<uint8_t>(offset);
    uint8_t high = static_cast<uint8_t>(offset >> 8);
    record.head = {DATA_RECORD, static_cast<uint8_t>(record.count), low, high};  // 256 goes as 0x00
    record.checksum = Tape_WordChecksum(static_cast<uint16_t>(offset));
    for (size_t i = 0; i < record.count; i++)
        record.checksum = static_cast<uint8_t>(record.checksum + record.data[i]);
    return record;
}

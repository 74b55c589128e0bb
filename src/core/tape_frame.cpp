#include "tape_frame.h"

#include <algorithm>

#include "tape.h"

TapeCheckedWord Tape_CheckedWord(uint16_t value)
{
    uint8_t low = static_cast<uint8_t>(value);
    uint8_t high = static_cast<uint8_t>(value >> 8);
    return {low, high, static_cast<uint8_t>(low + high)};
}

TapeRecord Tape_DataRecord(const uint8_t *payload, size_t size, size_t offset)
{
    TapeRecord record;
    record.data = payload + offset;
    record.count = std::min(RECORD_SIZE, size - offset);
    uint8_t low = static_cast<uint8_t>(offset);
    uint8_t high = static_cast<uint8_t>(offset >> 8);
    record.head = {DATA_RECORD, static_cast<uint8_t>(record.count), low, high};  // 256 goes as 0x00
    record.checksum = static_cast<uint8_t>(low + high);
    for (size_t i = 0; i < record.count; i++)
        record.checksum = static_cast<uint8_t>(record.checksum + record.data[i]);
    return record;
}

#include "tape_image.h"

#include <algorithm>
#include <cstring>

#include "tape.h"

using Bytes = std::vector<uint8_t>;

// AddCheckedWord: a 16-bit field low byte first, then their 8-bit sum.
static void AddCheckedWord(Bytes &image, uint16_t value)
{
    uint8_t low = uint8_t(value), high = uint8_t(value >> 8);
    image.insert(image.end(), {low, high, uint8_t(low + high)});
}

// AddDataRecord: one record of count bytes from data at offset.
static void AddDataRecord(Bytes &image, const uint8_t *data, uint16_t offset, size_t count)
{
    uint8_t low = uint8_t(offset), high = uint8_t(offset >> 8);
    image.insert(image.end(), {DATA_RECORD, uint8_t(count), low, high});  // 256 goes as 0x00
    uint8_t checksum = uint8_t(low + high);
    for (size_t i = 0; i < count; i++)
        checksum = uint8_t(checksum + data[i]);
    image.insert(image.end(), data, data + count);
    image.push_back(checksum);
}

Bytes TapeImage(const char *name, const uint8_t *data, size_t size, uint16_t autostart)
{
    Bytes image(LEADER_SIZE, 0x00);
    image.push_back(SYNC_BYTE);
    image.insert(image.end(), name, name + strlen(name) + 1);  // the terminator too
    AddCheckedWord(image, uint16_t(size));
    for (size_t sent = 0; sent < size; sent += RECORD_SIZE)
        AddDataRecord(image, data + sent, uint16_t(sent), std::min(RECORD_SIZE, size - sent));
    image.push_back(END_RECORD);
    AddCheckedWord(image, autostart);
    image.insert(image.end(), LEADER_SIZE, 0x00);
    return image;
}

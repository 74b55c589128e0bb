/*
 * Builds the stream in one pass by appending each part in playing order, with the same count of
 * zero bytes as leader and trailer.
 */
#include "tape_image.h"

#include <cstring>

#include "tape.h"
#include "tape_frame.h"

using Bytes = std::vector<uint8_t>;

Bytes TapeImage(const char *name, const uint8_t *data, size_t size, uint16_t autostart)
{
    Bytes image(LEADER_SIZE, 0x00);
    image.push_back(SYNC_BYTE);
    image.insert(image.end(), name, name + strlen(name) + 1);  // the terminator too
    TapeCheckedWord length = Tape_CheckedWord(static_cast<uint16_t>(size));
    image.insert(image.end(), length.begin(), length.end());
    // Each record's own count moves the offset on, so the last may be short: 300 bytes make
    // records of 256 and 44.
    for (size_t offset = 0; offset < size;) {
        TapeRecord record = Tape_DataRecord(data, size, offset);
        image.insert(image.end(), record.head.begin(), record.head.end());
        image.insert(image.end(), record.data, record.data + record.count);
        image.push_back(record.checksum);
        offset += record.count;
    }
    image.push_back(END_RECORD);
    TapeCheckedWord autostartField = Tape_CheckedWord(autostart);
    image.insert(image.end(), autostartField.begin(), autostartField.end());
    image.insert(image.end(), LEADER_SIZE, 0x00);
    return image;
}

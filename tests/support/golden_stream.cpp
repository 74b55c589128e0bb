/*
 * Composes tape streams from small byte pieces, each made by its own function and joined in stream
 * order: leader, sync, name, length, data records, end record, trailer. Sums are worked out here,
 * and an optional error added to one spoils that field alone. The rest turns bytes into text and
 * gives the lines a read is expected to print.
 */
#include "golden_stream.h"

#include <algorithm>
#include <cstdio>

Bytes Cat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes &part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

Bytes Zeros(size_t count)
{
    return Bytes(count, 0x00);
}

Bytes NameField(const std::string &name)
{
    Bytes field(name.begin(), name.end());
    field.push_back(0x00);
    return field;
}

// CheckedWord: a 16-bit field low byte first, then its 8-bit sum plus wrong.
static Bytes CheckedWord(uint16_t value, int wrong)
{
    // The sum keeps its low 8 bits: 8000 gives 00 80 80, and with wrong 1 it gives 00 80 81.
    uint8_t low = value & 0xFF, high = value >> 8;
    return {low, high, static_cast<uint8_t>(low + high + wrong)};
}

Bytes LengthField(uint16_t length, int wrong)
{
    return CheckedWord(length, wrong);
}

Bytes DataRecord(uint16_t offset, const Bytes &data, int wrong)
{
    uint8_t low = offset & 0xFF, high = offset >> 8;
    // The cast turns a count of 256 into 00, so data may hold at most 256 bytes.
    Bytes record = {0x3C, static_cast<uint8_t>(data.size()), low, high};
    // The sum starts from the offset and leaves out 3C and the count: data 12 34 at offset 0100
    // gives 01 + 12 + 34 = 47.
    uint8_t checksum = low + high;
    for (uint8_t c : data) {
        record.push_back(c);
        checksum += c;
    }
    record.push_back(static_cast<uint8_t>(checksum + wrong));
    return record;
}

Bytes EndRecord(uint16_t autostart, int wrong)
{
    return Cat({{0x74}, CheckedWord(autostart, wrong)});
}

Bytes Slice(const Bytes &bytes, size_t at, size_t count)
{
    // at must not pass the end, or the unsigned difference below wraps. Of 300 bytes, a slice of
    // 256 from 256 has 44.
    auto from = bytes.begin() + static_cast<long>(at);
    return Bytes(from, from + static_cast<long>(std::min(count, bytes.size() - at)));
}

Bytes Prefix(const Bytes &bytes, size_t n)
{
    return Slice(bytes, 0, n);
}

Bytes Records(const Bytes &payload)
{
    Bytes records;
    for (size_t sent = 0; sent < payload.size(); sent += 256) {
        Bytes record = DataRecord(static_cast<uint16_t>(sent), Slice(payload, sent, 256));
        records.insert(records.end(), record.begin(), record.end());
    }
    return records;
}

Bytes Stream(const std::string &name, const Bytes &payload, uint16_t autostart)
{
    return Cat({Zeros(72), Sync, NameField(name),
                LengthField(static_cast<uint16_t>(payload.size())), Records(payload),
                EndRecord(autostart), Zeros(72)});
}

const Bytes &TwoByteExample()
{
    static const Bytes example = Cat({Zeros(72),
                                      {0x55, 0x41, 0x00, 0x02, 0x00, 0x02},
                                      {0x3C, 0x02, 0x00, 0x00, 0x12, 0x34, 0x46},
                                      {0x74, 0x00, 0x10, 0x10},
                                      Zeros(72)});
    return example;
}

Bytes Payload(size_t size)
{
    Bytes payload(size);
    // A xorshift generator needs a start other than zero, as zero stays zero. Starting afresh each
    // call makes a short payload the beginning of a longer one.
    uint32_t x = 0x2545F491;
    for (uint8_t &c : payload) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<uint8_t>(x);
    }
    return payload;
}

std::string AsString(const Bytes &bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

Bytes AsBytes(const std::string &bytes)
{
    return Bytes(bytes.begin(), bytes.end());
}

std::string Hex(const Bytes &bytes)
{
    std::string text;
    char digits[4];
    for (uint8_t c : bytes) {
        snprintf(digits, sizeof digits, "%02X ", c);
        text += digits;
    }
    return text;
}

std::string Header(const std::string &name, uint16_t begin, uint16_t length, uint16_t autostart)
{
    char numbers[64];
    snprintf(numbers, sizeof numbers, "Begin: %04X\nLength: %04X\nAutostart: %04X\n", begin,
             length, autostart);
    return "Filename: " + name + "\n" + numbers;
}

std::string StreamAutostart(uint16_t autostart)
{
    char line[64];
    snprintf(line, sizeof line, "Autostart in the stream: %04X\n", autostart);
    return line;
}

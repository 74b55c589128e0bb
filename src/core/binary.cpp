#include "binary.h"

uint8_t Reflect8(uint8_t Value8)
{
    // One shift-and-mask term per bit, so the cost is fixed and no table
    // is needed.
    unsigned v = Value8;
    return static_cast<uint8_t>(((v >> 7) & 0x01) |
                                ((v >> 5) & 0x02) |
                                ((v >> 3) & 0x04) |
                                ((v >> 1) & 0x08) |
                                ((v << 1) & 0x10) |
                                ((v << 3) & 0x20) |
                                ((v << 5) & 0x40) |
                                ((v << 7) & 0x80));
}

uint16_t Reflect16(uint16_u value)
{
    // Reversing the whole word swaps the bytes as well as each byte's bits.
    return static_cast<uint16_t>((Reflect8(value.b[0]) << 8) | Reflect8(value.b[1]));
}

uint8_t nibble2ascii(uint8_t value)
{
    uint8_t nibble = value & 0x0F;
    return static_cast<uint8_t>(nibble < 10 ? 0x30 + nibble : 0x37 + nibble);
}

bool isdecdigit(char c)
{
    // Compared as signed whatever the platform's char, so bytes 0x80 and
    // above are never digits.
    signed char s = static_cast<signed char>(c);
    return s >= '0' && s <= '9';
}

unsigned char tohex(unsigned char c)
{
    if (c >= '0' && c <= '9')
        return static_cast<unsigned char>(c - 0x30);
    if (c >= 'A' && c <= 'F')
        return static_cast<unsigned char>(c - 0x37);
    if (c >= 'a' && c <= 'f')
        return static_cast<unsigned char>(c - 0x57);
    return 0;
}

unsigned char todecimal(unsigned char c)
{
    if (c >= '0' && c <= '9')
        return static_cast<unsigned char>(c - 0x30);
    return 0;
}

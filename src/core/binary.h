// binary: bit reversal of bytes and words, and digit conversions.
// Pure functions: no state, no allocation, no failure.
//
// Four functions no program calls stay as part of the core's set of calls
// for a program built on it, held to it by their tests: nibble2ascii,
// isdecdigit, tohex and todecimal.
#pragma once

#include <bit>
#include <cstdint>

// A 16-bit value seen as the word `w` or as its bytes, `b[0]` low and
// `b[1]` high. Every 16-bit value of the tape stream goes low byte first.
union uint16_u {
    uint16_t w;
    uint8_t b[2];
};
static_assert(std::endian::native == std::endian::little,
              "uint16_u expects b[0] to be the low byte");

// Reflect8: the byte with its bit order reversed (bit i becomes bit 7 - i).
uint8_t Reflect8(uint8_t Value8);
// Reflect16: the word with all sixteen bits in reverse order.
uint16_t Reflect16(uint16_u value);
// nibble2ascii: the upper-case hex digit character of the low four bits.
uint8_t nibble2ascii(uint8_t value);
// isdecdigit: true for '0'..'9'; bytes 0x80..0xFF are never digits.
bool isdecdigit(char c);
// tohex: 0..15 for a hex digit character of either case, 0 for any other byte.
unsigned char tohex(unsigned char c);
// todecimal: 0..9 for a decimal digit character, 0 for any other byte.
unsigned char todecimal(unsigned char c);

/*
 * Checks bit reversal of bytes and words, the hexadecimal digit of a nibble, and the value of
 * digit characters. The inputs are small enough to try in full, so each function meets its whole
 * range, compared with a reference computed another way: single bit positions, a digit string or
 * the C library. Short tables of worked values stand beside these loops and show a failure in
 * readable form. The tests share no state and can run in any order.
 */
#include "binary.h"

#include <cctype>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// Lets the tests pass and compare plain words, while Reflect16 itself takes the union.
uint16_t R16(uint16_t w)
{
    return Reflect16(uint16_u{w});
}

// Exhaustive properties: the loops stop at the first wrong value so that a
// fault shows one clear message instead of thousands.

TEST(Reflect8, MovesEveryBitToItsMirrorPosition)
{
    // The counter is wider than a byte on purpose: a uint8_t would wrap from 0xFF to 0 and never
    // end the loop.
    for (unsigned v = 0; v < 0x100; ++v) {
        uint8_t r = Reflect8(static_cast<uint8_t>(v));
        for (int i = 0; i < 8; ++i) {
            // Bit i of the input must turn up as bit 7 - i: 0x12 is 00010010 and its mirror
            // 01001000 is 0x48.
            if (((v >> i) & 1u) != ((r >> (7 - i)) & 1u)) {
                ADD_FAILURE() << "Reflect8(0x" << std::hex << v << ") = 0x"
                              << static_cast<unsigned>(r) << ", bit " << std::dec << i;
                return;
            }
        }
    }
}

TEST(Reflect8, TwiceGivesBackEveryByte)
{
    for (unsigned v = 0; v < 0x100; ++v) {
        if (Reflect8(Reflect8(static_cast<uint8_t>(v))) != v) {
            ADD_FAILURE() << "byte 0x" << std::hex << v;
            return;
        }
    }
}

TEST(Reflect8, ExactlyThePalindromicBytesAreFixed)
{
    std::vector<unsigned> fixed;
    for (unsigned v = 0; v < 0x100; ++v)
        if (Reflect8(static_cast<uint8_t>(v)) == v)
            fixed.push_back(v);
    // The high nibble of such a byte mirrors its low one, so four free bits give 16 values. The
    // comparison depends on order, and the loop collects them ascending.
    EXPECT_EQ(fixed, (std::vector<unsigned>{0x00, 0x18, 0x24, 0x3C, 0x42, 0x5A, 0x66, 0x7E,
                                            0x81, 0x99, 0xA5, 0xBD, 0xC3, 0xDB, 0xE7, 0xFF}));
}

TEST(Reflect8, Examples)
{
    const struct { uint8_t in, out; } cases[] = {
        {0x00, 0x00}, {0x01, 0x80}, {0x02, 0x40}, {0x0F, 0xF0}, {0x12, 0x48}, {0x55, 0xAA},
        {0x74, 0x2E}, {0x80, 0x01}, {0xC4, 0x23}, {0x3C, 0x3C}, {0xA5, 0xA5}, {0xFF, 0xFF},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Reflect8(c.in), c.out)
            << "argument 0x" << std::hex << static_cast<unsigned>(c.in);
}

TEST(Reflect16, ReversesAllSixteenBitsOfEveryWord)
{
    for (unsigned w = 0; w < 0x10000; ++w) {
        unsigned r = R16(static_cast<uint16_t>(w));
        for (int i = 0; i < 16; ++i) {
            if (((w >> i) & 1u) != ((r >> (15 - i)) & 1u)) {
                ADD_FAILURE() << "Reflect16(0x" << std::hex << w << ") = 0x" << r
                              << ", bit " << std::dec << i;
                return;
            }
        }
    }
}

// Each byte reflected lands in the other byte: words whose two bytes
// differ, so that a swap without reflection, or a reflection without the
// swap, shows.
TEST(Reflect16, IsBuiltFromReflect8OfTheSwappedBytes)
{
    // For 0x0012 the low byte 0x12 becomes 0x48 and moves up, giving 0x4800; a swap alone would
    // give 0x1200, a reflection alone 0x0048.
    const struct { uint16_t in, out; } cases[] = {
        {0x0012, 0x4800}, {0x1200, 0x0048}, {0x3400, 0x002C}, {0x00C1, 0x8300},
        {0x0F00, 0x00F0}, {0x000F, 0xF000}, {0x5A01, 0x805A}, {0x8001, 0x8001},
        {0x0102, 0x4080}, {0xB1C8, 0x138D}, {0x00FE, 0x7F00}, {0x7F00, 0x00FE},
    };
    for (const auto &c : cases)
        EXPECT_EQ(R16(c.in), c.out) << "argument 0x" << std::hex << c.in;
}

TEST(Reflect16, TwiceGivesBackEveryWord)
{
    for (unsigned w = 0; w < 0x10000; ++w) {
        if (R16(R16(static_cast<uint16_t>(w))) != w) {
            ADD_FAILURE() << "word 0x" << std::hex << w;
            return;
        }
    }
}

TEST(Reflect16, ReadsTheBytesOfTheUnion)
{
    uint16_u value;
    // Index 0 is the low byte only on a little-endian machine, which the next expectation confirms
    // before Reflect16 is tried. Then 0x34 reflects to 0x2C in the high byte and 0x12 to 0x48 in
    // the low one.
    value.b[0] = 0x34;  // low
    value.b[1] = 0x12;  // high
    EXPECT_EQ(value.w, 0x1234);
    EXPECT_EQ(Reflect16(value), 0x2C48);
}

TEST(Reflect16, Examples)
{
    const struct { uint16_t in, out; } cases[] = {
        {0x0000, 0x0000}, {0x0001, 0x8000}, {0x00FF, 0xFF00}, {0x0100, 0x0080},
        {0x1234, 0x2C48}, {0x8000, 0x0001}, {0xC000, 0x0003}, {0xFFFF, 0xFFFF},
    };
    for (const auto &c : cases)
        EXPECT_EQ(R16(c.in), c.out) << "argument 0x" << std::hex << c.in;
}

TEST(Nibble2Ascii, GivesTheUpperCaseDigitOfTheLowNibbleOfEveryByte)
{
    const char digits[] = "0123456789ABCDEF";
    // The high nibble must be ignored: 0xA7 gives 7, just as 0x07 does.
    for (unsigned v = 0; v < 0x100; ++v)
        ASSERT_EQ(nibble2ascii(static_cast<uint8_t>(v)), digits[v & 0x0F])
            << "byte 0x" << std::hex << v;
}

TEST(Nibble2Ascii, Examples)
{
    const struct { uint8_t in, out; } cases[] = {
        {0x00, '0'}, {0x09, '9'}, {0x0A, 'A'}, {0x0F, 'F'}, {0x3C, 'C'},
        {0xA7, '7'}, {0xFF, 'F'}, {0x0B, 'B'}, {0xFB, 'B'},
    };
    for (const auto &c : cases)
        EXPECT_EQ(nibble2ascii(c.in), c.out)
            << "argument 0x" << std::hex << static_cast<unsigned>(c.in);
}

// The C library's classification in the default "C" locale is the
// reference for the digit functions, over every byte value: this covers
// the terminator and the bytes 0x80 to 0xFF that a signed char makes
// negative.
TEST(DigitFunctions, AgreeWithTheCLibraryOnEveryByte)
{
    for (int c = 0; c < 0x100; ++c) {
        // strtol reads a string, so the single byte needs a terminator after it.
        char text[2] = {static_cast<char>(c), '\0'};
        unsigned char byte = static_cast<unsigned char>(c);
        // A byte that is no digit counts as 0, so a result of 0 does not tell the character 0 from
        // a non-digit; isdecdigit does.
        long hex = isxdigit(c) ? strtol(text, nullptr, 16) : 0;
        long dec = isdigit(c) ? c - '0' : 0;
        ASSERT_EQ(isdecdigit(static_cast<char>(c)), isdigit(c) != 0) << "byte " << c;
        ASSERT_EQ(tohex(byte), hex) << "byte " << c;
        ASSERT_EQ(todecimal(byte), dec) << "byte " << c;
    }
}

TEST(DigitFunctions, Examples)
{
    EXPECT_TRUE(isdecdigit('0'));
    EXPECT_TRUE(isdecdigit('9'));
    // The slash and the colon are the ASCII neighbours of 0 and 9, and 0xB9 is the character 9
    // with its top bit set.
    for (char c : {'/', ':', 'A', static_cast<char>(0xB9)})
        EXPECT_FALSE(isdecdigit(c)) << "character " << static_cast<int>(c);

    // Letters have a hexadecimal value but a decimal one of 0. The characters just outside A to F
    // and a to f are there to catch a range that is one too wide.
    const struct { unsigned char in, hex, dec; } cases[] = {
        {'0', 0, 0}, {'7', 7, 7},  {'9', 9, 9},  {'A', 10, 0}, {'a', 10, 0},
        {'F', 15, 0}, {'f', 15, 0}, {'G', 0, 0}, {'g', 0, 0},  {'@', 0, 0},
        {'`', 0, 0}, {' ', 0, 0},  {':', 0, 0},  {'\0', 0, 0}, {0xB9, 0, 0},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(tohex(c.in), c.hex) << "character " << static_cast<int>(c.in);
        EXPECT_EQ(todecimal(c.in), c.dec) << "character " << static_cast<int>(c.in);
    }
}

}  // namespace

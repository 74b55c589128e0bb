/*
 * Turns option text into numbers and flags. The numeric getters share one digit loop, which
 * reports failure by its result, and a wrapper that turns that failure into the getter's own
 * message; the boolean getter tests a single character and needs neither.
 */
#include "values.h"

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include "fail.h"

bool ParseUnsigned(const char *str, int base, uint32_t *value)
{
    const char *p = str;
    while (isspace(static_cast<unsigned char>(*p)))
        p++;
    if (*p == '+')
        p++;
    // Skipped only when a hex digit follows: 0x1F gives 31, while 0xG reads as 0 and stops at the
    // x.
    if (base == 16 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X') &&
        isxdigit(static_cast<unsigned char>(p[2])))
        p += 2;
    uint64_t number = 0;
    const char *digits = p;
    for (;; p++) {
        int digit;
        unsigned char c = static_cast<unsigned char>(*p);
        if (isdigit(c))
            digit = c - '0';
        else if (base == 16 && isxdigit(c))
            digit = toupper(c) - 'A' + 10;
        else
            break;
        number = number * base + digit;
        // Checked after each digit, so number enters the next step within 32 bits and times 16
        // plus 15 cannot overflow 64.
        if (number > UINT32_MAX)
            return false;
    }
    if (p == digits)
        return false;
    *value = static_cast<uint32_t>(number);
    return true;
}

// ParseOrFail: the number in str, or the parser's message and the end.
static uint32_t ParseOrFail(const char *str, int base, const char *message)
{
    uint32_t value;
    if (!ParseUnsigned(str, base, &value))
        Fail("%s", message);
    return value;
}

int GetBin(const char *str)
{
    // The digits are decimal, not binary: 3 gives 1, but 10 gives 0.
    return ParseOrFail(str, 10, "GetBin: some error occurred when parsing options.\n") & 1;
}

int GetDec(const char *str)
{
    return static_cast<int>(
        ParseOrFail(str, 10, "GetDec: some error occurred when parsing options.\n"));
}

int GetHex(const char *str)
{
    // Values above 7FFFFFFF come back negative: FFFFFFFF gives -1.
    return static_cast<int>(
        ParseOrFail(str, 16, "GetHex: some error occurred when parsing options.\n"));
}

bool GetBoolean(const char *str)
{
    int c = tolower(static_cast<unsigned char>(str[0]));
    if (c != 't' && c != 'f')
        Fail("GetBoolean: some error occurred when parsing options.\n");
    return c == 't';
}

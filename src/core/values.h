// values: the option value parsers.
//
// Three functions no program calls stay as part of the core's set of
// calls for a program built on it, held to it by their tests: GetBin,
// GetDec and GetBoolean, beside GetHex.
#pragma once

#include <cstdint>

// ParseUnsigned: white space, then an unsigned number in base 10 or 16 (a
// 0x prefix allowed in 16) up to the first character that cannot go on
// with it, into *value. A minus sign, no digit, or a value beyond 32 bits
// is refused (false), so a typing error never turns into a wrapped address.
bool ParseUnsigned(const char *str, int base, uint32_t *value);
// Option value parsers: each returns the value or stops with its message.
int GetBin(const char *str);       // bit 0 of a decimal number
int GetDec(const char *str);       // a decimal number
int GetHex(const char *str);       // a hexadecimal number, 0x prefix optional
bool GetBoolean(const char *str);  // first character t or f, either case

// Tape streams composed from the stream format, field by field, as the
// device sends them; never from the writer under test.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

#include "bytes.h"

// Cat: the parts one after another.
Bytes Cat(std::initializer_list<Bytes> parts);
// Zeros: count bytes of 0x00 (a leader or a trailer is 72).
Bytes Zeros(size_t count);
// Sync: the sync byte. Inline, so it is ready for streams that other
// files compose at start-up.
inline const Bytes Sync = {0x55};
// NameField: the name's bytes and its 0x00.
Bytes NameField(const std::string &name);
// LengthField: low, high, checksum (plus wrong, to spoil it).
Bytes LengthField(uint16_t length, int wrong = 0);
// DataRecord: 0x3C, count (256 as 0x00), offset, data, checksum plus wrong.
Bytes DataRecord(uint16_t offset, const Bytes &data, int wrong = 0);
// EndRecord: 0x74, autostart low, high, checksum plus wrong.
Bytes EndRecord(uint16_t autostart, int wrong = 0);
// Slice: count bytes of bytes from at, fewer where bytes end first.
Bytes Slice(const Bytes &bytes, size_t at, size_t count);
// Prefix: the first n of bytes.
Bytes Prefix(const Bytes &bytes, size_t n);
// Records: payload cut into 256-byte data records, offsets from 0.
Bytes Records(const Bytes &payload);
// Stream: a whole stream of payload in 256-byte records, offsets from 0.
Bytes Stream(const std::string &name, const Bytes &payload, uint16_t autostart);
// TwoByteExample: the stream of name "A", data 12 34 and autostart 1000,
// all 161 bytes written out by hand, not composed.
const Bytes &TwoByteExample();
// Payload: size bytes of a fixed pseudo-random sequence.
Bytes Payload(size_t size);
// AsString, AsBytes: the same bytes in the other container.
std::string AsString(const Bytes &bytes);
Bytes AsBytes(const std::string &bytes);
// Hex: the bytes as "%02X " each.
std::string Hex(const Bytes &bytes);
// Header: the four lines a read prints once the length field is in.
std::string Header(const std::string &name, uint16_t begin, uint16_t length, uint16_t autostart);
// StreamAutostart: the line a read prints once the end record is in, good.
std::string StreamAutostart(uint16_t autostart);

// tape: the tape stream exchanged with the device, its writer, its reader
// and the table of result codes.
//
// Stream: leader (72 x 0x00), sync byte 0x55, name and 0x00, length (low,
// high, checksum), data records (0x3C, count, offset low, offset high,
// data, checksum), end record (0x74, autostart low, high, checksum),
// trailer (72 x 0x00). Checksums are 8-bit sums. tape_frame lays the
// stream out, for this writer as for the device, and holds the two rules
// this reader shares with the device's decoder: a record's count 0 means
// 256, and a 16-bit field's checksum is the sum of its two bytes.
//
// Two functions no program calls stay as part of the core's set of calls
// for a program built on it, held to it by their tests: Leader (the writer sends the leader and trailer as
// tape_frame lays them out) and GetData (Tape_Load alone calls it).
#pragma once

#include <cstddef>
#include <cstdint>

#include "tape_frame.h"

// The stream's fixed values are in tape_frame.h, seen through this header.
// Non-zero bytes a trailer may hold as the line's noise; more mean the
// stream did not end where it seemed to.
constexpr int TRAILER_NOISE = 8;

// Result codes of a read; Tape_Error prints their messages.
enum : uint8_t {
    TAPE_OK = 0,
    TAPE_LENGTH_CHECKSUM = 1,
    TAPE_DATA_CHECKSUM = 2,
    TAPE_AUTOSTART_CHECKSUM = 3,
    TAPE_HEADER = 4,  // records that do not carry the length field's bytes, or an end
                      // record cut short; callers set it too, for a payload that does not fit
    TAPE_SYNC = 5,
};

// Leader: sends 72 bytes of 0x00 on fd, as a leader or trailer is; no
// program calls it (see above).
void Leader(int fd);
// Tape_Write: plays the first Length bytes of buffer to fd as one stream
// named filename, with Autostart in the end record, laid out by tape_frame
// and put one SerialPutChar a byte; pauses Tape_PauseMs (SerialPause)
// and prints "." after each full record that another follows, then "\n".
// On a terminal the send's status line follows the line (progress).
// A Length of 0 sends and prints nothing. Returns once the last byte is
// handed to the line, without waiting for it to drain.
void Tape_Write(const char *buffer, const char *filename, int fd);

// Tape_Load: traces "Tape_Load", then reads one stream as GetData does,
// with the receive's status line on a terminal; returns its result code.
uint8_t Tape_Load(char *file, char *buffer, int fd);
// GetData: the reader itself, under Tape_Load, which alone calls it:
// reads one stream from fd, up to the 72nd trailer byte; stores
// the name in file (80 bytes: a longer name keeps its first 79 characters),
// sets Length from the length field, prints the four header lines (the
// name as ShownName gives it), "Autostart in the stream: %04X" once an end
// record is read with a good checksum and its trailer read, and any
// non-zero trailer byte; returns 0 or the code of the last error met.
// A stream that is not what it says is no success, and the reason goes to
// standard error ("Stream damaged: ..."): a record at another offset than
// the data before it fill (out of order, repeated or missing) is a sync
// error, records that do not carry exactly the length field's bytes a
// header error, and a trailer of more than TRAILER_NOISE non-zero bytes a
// sync error. A sync byte that follows a zero in the trailer is another
// stream's start, the end record cut short by its leader ("end record
// cut"): a header error, with no good end record, the read ending at that
// sync byte.
// The data bytes go to buffer on, back to back, as far as there is room:
// up to the end of Buffer when buffer lies within it, no room otherwise;
// the bytes beyond are checksummed and dropped.
uint8_t GetData(char *file, char *buffer, int fd);
// Tape_BytesStored: data bytes the last read stored in its data area.
size_t Tape_BytesStored();
// Tape_BytesDropped: data bytes the last read dropped for lack of room.
size_t Tape_BytesDropped();
// Tape_PayloadFits: a payload of Length bytes lies whole in the buffer
// from Begin. One that does not is never a Success, whatever came: the
// callers make the result TAPE_HEADER, the bytes that fit kept.
bool Tape_PayloadFits();
// Tape_StreamAutostart: stores in *address the autostart address the last
// read's end record carried (0 when none was read); returns whether that
// end record was read with a good checksum.
bool Tape_StreamAutostart(uint16_t *address);
// Tape_Message: the message of a result code 0..5; nullptr for any other.
const char *Tape_Message(uint8_t code);
// Tape_Error: prints an empty line, the message of a result code 0..5 and
// a newline; prints nothing for any other code.
void Tape_Error(uint8_t code);

// tape_frame: the stream's layout, here once for every maker of a stream
// and every reader of one. Tape_LayOut hands a stream's pieces in order
// to a maker: the writer, which puts them on the line a byte at a time
// with its trace and its record pauses, and Tape_StreamBytes, which
// gathers them into a whole stream in memory for the device to play or
// save. After the leader (72 x 0x00), the sync byte 0x55 and the name
// with its 0x00, a stream holds the length field, a data record for each
// 256 bytes of payload or part of them and the end record (its marker
// 0x74, then the autostart field), then the trailer (72 x 0x00). The
// readers decode a record's count and check a 16-bit field with the two
// rules below, so that writing and reading agree by construction.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

// The stream's fixed values, for every module that writes or reads one.
constexpr int LEADER_SIZE = 72;  // zero bytes of the leader and of the trailer
constexpr uint8_t SYNC_BYTE = 0x55;
constexpr uint8_t DATA_RECORD = 0x3C;
constexpr uint8_t END_RECORD = 0x74;
constexpr size_t RECORD_SIZE = 256;        // payload bytes of a full data record
constexpr unsigned BYTES_PER_SECOND = 30;  // the line's pace: 300 baud, ten bits a byte

// TapeRecord: one data record, in the order of the stream: head, the count
// bytes at data, checksum.
struct TapeRecord {
    std::array<uint8_t, 4> head;  // 0x3C, count (256 as 0x00), offset low, offset high
    const uint8_t *data;          // the record's payload bytes
    size_t count;                 // 1 to 256
    uint8_t checksum;             // offset low + offset high + each data byte
    size_t offset;                // payload bytes before the record
    bool last;                    // no record follows it
};

// TapeStream: what one stream carries.
struct TapeStream {
    const char *name;        // the name field's bytes, up to its 0x00
    const uint8_t *payload;  // size bytes, 1 to 65535
    size_t size;
    uint16_t autostart;  // the end record's address
};

// The pieces of a stream, in the stream's order.
enum TapePart : uint8_t {
    FRAME_LEADER,     // 72 x 0x00
    FRAME_SYNC,       // the sync byte
    FRAME_NAME,       // the name and its 0x00
    FRAME_LENGTH,     // the length field: low, high, their word checksum
    FRAME_RECORD,     // one data record; one piece for each
    FRAME_END,        // the end record's marker
    FRAME_AUTOSTART,  // the end record's autostart: low, high, their word checksum
    FRAME_TRAILER,    // 72 x 0x00
};

// TapePiece: one piece of a stream: its bytes, or for FRAME_RECORD the
// record (whose bytes do not lie together).
struct TapePiece {
    TapePart part;
    const uint8_t *bytes;  // every part but FRAME_RECORD
    size_t size;
    TapeRecord record;  // FRAME_RECORD
};

// TapeMaker: makes its stream of each piece in turn; maker is what
// Tape_LayOut was given for it.
using TapeMaker = void (*)(const TapePiece &piece, void *maker);

// Tape_LayOut: hands each piece of stream to make, in the stream's order.
// A piece's bytes last until make returns.
void Tape_LayOut(const TapeStream &stream, TapeMaker make, void *maker);
// Tape_StreamBytes: the whole of stream as bytes, as the writer plays it.
std::vector<uint8_t> Tape_StreamBytes(const TapeStream &stream);

// Tape_WordChecksum: the 8-bit sum of a 16-bit value's two bytes: the
// checksum of the length and autostart fields, and where a record's
// checksum starts (from its offset).
uint8_t Tape_WordChecksum(uint16_t value);
// Tape_RecordCount: the data bytes a record's count byte announces: 1 to
// 255 as they stand, 0 for a full record of 256.
size_t Tape_RecordCount(uint8_t count);
// Tape_PauseMs: the writer's pause after record, before its checksum: as
// long as the line takes to carry its data, in whole seconds (8 s for a
// full record); 0 for the last record, which no pause follows.
long Tape_PauseMs(const TapeRecord &record);

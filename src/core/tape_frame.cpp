#include "tape_frame.h"

#include <algorithm>
#include <cstring>

// A 16-bit field low byte first, then its word checksum.
using CheckedWord = std::array<uint8_t, 3>;

static constexpr std::array<uint8_t, LEADER_SIZE> ZEROS{};  // a leader or a trailer

uint8_t Tape_WordChecksum(uint16_t value)
{
    return static_cast<uint8_t>((value & 0xFF) + (value >> 8));
}

size_t Tape_RecordCount(uint8_t count)
{
    return count == 0 ? RECORD_SIZE : count;
}

static CheckedWord CheckedWordOf(uint16_t value)
{
    return {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
            Tape_WordChecksum(value)};
}

// DataRecord: the record that starts offset bytes into a payload of size
// bytes (offset < size <= 65535): the next at most 256 bytes.
static TapeRecord DataRecord(const uint8_t *payload, size_t size, size_t offset)
{
    TapeRecord record;
    record.data = payload + offset;
    record.count = std::min(RECORD_SIZE, size - offset);
    record.offset = offset;
    record.last = offset + record.count == size;
    uint8_t low = static_cast<uint8_t>(offset);
    uint8_t high = static_cast<uint8_t>(offset >> 8);
    record.head = {DATA_RECORD, static_cast<uint8_t>(record.count), low, high};  // 256 goes as 0x00
    record.checksum = Tape_WordChecksum(static_cast<uint16_t>(offset));
    for (size_t i = 0; i < record.count; i++)
        record.checksum = static_cast<uint8_t>(record.checksum + record.data[i]);
    return record;
}

// Piece: the piece of part made of size bytes at bytes.
static TapePiece Piece(TapePart part, const void *bytes, size_t size)
{
    TapePiece piece{};
    piece.part = part;
    piece.bytes = static_cast<const uint8_t *>(bytes);
    piece.size = size;
    return piece;
}

static TapePiece RecordPiece(const TapeStream &stream, size_t offset)
{
    TapePiece piece{};
    piece.part = FRAME_RECORD;
    piece.record = DataRecord(stream.payload, stream.size, offset);
    return piece;
}

void Tape_LayOut(const TapeStream &stream, TapeMaker make, void *maker)
{
    CheckedWord length = CheckedWordOf(static_cast<uint16_t>(stream.size));
    CheckedWord autostart = CheckedWordOf(stream.autostart);
    make(Piece(FRAME_LEADER, ZEROS.data(), ZEROS.size()), maker);
    make(Piece(FRAME_SYNC, &SYNC_BYTE, 1), maker);
    make(Piece(FRAME_NAME, stream.name, strlen(stream.name) + 1), maker);  // the terminator too
    make(Piece(FRAME_LENGTH, length.data(), length.size()), maker);
    for (size_t offset = 0; offset < stream.size; offset += RECORD_SIZE)  // all full but the last
        make(RecordPiece(stream, offset), maker);
    make(Piece(FRAME_END, &END_RECORD, 1), maker);
    make(Piece(FRAME_AUTOSTART, autostart.data(), autostart.size()), maker);
    make(Piece(FRAME_TRAILER, ZEROS.data(), ZEROS.size()), maker);
}

// Gather: a piece's bytes at the end of the stream in memory.
static void Gather(const TapePiece &piece, void *maker)
{
    std::vector<uint8_t> &bytes = *static_cast<std::vector<uint8_t> *>(maker);
    if (piece.part != FRAME_RECORD) {
        bytes.insert(bytes.end(), piece.bytes, piece.bytes + piece.size);
        return;
    }
    const TapeRecord &record = piece.record;
    bytes.insert(bytes.end(), record.head.begin(), record.head.end());
    bytes.insert(bytes.end(), record.data, record.data + record.count);
    bytes.push_back(record.checksum);
}

std::vector<uint8_t> Tape_StreamBytes(const TapeStream &stream)
{
    std::vector<uint8_t> bytes;
    Tape_LayOut(stream, Gather, &bytes);
    return bytes;
}

long Tape_PauseMs(const TapeRecord &record)
{
    return record.last ? 0 : static_cast<long>(record.count / BYTES_PER_SECOND) * 1000;
}

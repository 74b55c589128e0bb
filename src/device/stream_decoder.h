// stream_decoder: a tape stream read byte by byte as the device sees it,
// told as a list of events rather than a verdict. It never stops and never
// fails: any byte sequence gives events, and every stream ends with one
// result event, clean or damaged with what was wrong.
//
// One stream at a time: StreamDecoder_Start, then StreamDecoder_Feed for
// each byte until an event of part STREAM_RESULT comes (after the 72nd
// trailer byte); StreamDecoder_Finish ends a stream that stopped short.
// A stream also ends, damaged, at 1 MiB without a sync byte or 128 KiB
// after it, so that nothing fed without end is kept without end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Name bytes an event keeps; the rest of a longer name is only counted.
constexpr size_t NAME_KEPT = 79;

enum StreamPart : uint8_t {
    STREAM_LEADER,     // count: zero bytes before the sync byte
    STREAM_NAME,       // text: the name as received (first NAME_KEPT bytes); count: its length
    STREAM_LENGTH,     // value: the length field; good: its checksum matches
    STREAM_RECORD,     // value: offset; count: data bytes; good: its checksum matches;
                       // data: the data bytes
    STREAM_SKIPPED,    // count: bytes that fit no part (where a record should start, or
                       // after a leader without its sync byte); value: the first of them
    STREAM_AUTOSTART,  // value: the autostart address; good: its checksum matches
    STREAM_TRAILER,    // count: trailer bytes; value: how many of them were not zero
    STREAM_RESULT,     // good: clean; text: what was wrong, "" when clean
};

struct StreamEvent {
    StreamPart part;
    size_t count = 0;
    uint16_t value = 0;
    bool good = true;
    std::string text;
    std::vector<uint8_t> data;
};

using StreamEvents = std::vector<StreamEvent>;

// StreamDecoder_Start: forgets any stream and waits for the next leader.
void StreamDecoder_Start();
// StreamDecoder_Feed: one byte of the stream; appends what it completes to
// events. After the result event further bytes are ignored.
void StreamDecoder_Feed(uint8_t byte, StreamEvents &events);
// StreamDecoder_Finish: the stream ends here (silence or end of file):
// appends the part under way and a damaged result, unless the result has
// already come.
void StreamDecoder_Finish(StreamEvents &events);

// StreamDecoder_Begun: a byte has been fed since the start.
bool StreamDecoder_Begun();
// StreamDecoder_Synced: the sync byte has come: a stream, not noise.
bool StreamDecoder_Synced();
// StreamDecoder_Done: the result event has come.
bool StreamDecoder_Done();
// StreamDecoder_InRecord: inside a data record, where a sender pauses.
bool StreamDecoder_InRecord();
// StreamDecoder_Clean: nothing has been wrong so far.
bool StreamDecoder_Clean();

// DecodeStream: the whole of bytes fed as one stream, then finished; used
// counts the bytes up to the result (the rest lie after the stream).
StreamEvents DecodeStream(const uint8_t *bytes, size_t size, size_t *used);

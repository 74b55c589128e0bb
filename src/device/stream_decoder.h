// stream_decoder: a tape stream read byte by byte as the device sees it,
// told as a list of events rather than a verdict. It never stops and never
// fails: any byte sequence gives events, and every stream ends with one
// result event, clean or damaged with what was wrong.
//
// A slip costs one record: where a record is not where the one before it
// says (a byte lost, gained or changed in a header, a burst of noise), the
// next one is found by its whole header (marker, the count its place
// holds, offset low byte 0x00, an offset high byte at or after the one
// expected and within the length) and confirmed by its checksum or by the
// header that follows it, so every record the damage did not touch is read
// at its own offset, and the ones it did are told as damaged or missing.
// To decide, the decoder looks a few hundred bytes ahead: an event comes
// when what follows settles it, and at the latest when the stream ends.
//
// A StreamDecoder reads one stream at a time, its state its own (decoders
// side by side know nothing of each other), and hands each event to the
// handler it was given as the event is settled: Start, then Feed for each
// byte until an event of part STREAM_RESULT comes (after the 72nd trailer
// byte); Finish ends a stream that stopped short.
// A leader that ends in another byte than the sync byte is noise, which
// ends, damaged, where a sync byte follows a zero (a leader and its sync
// byte, as an image's streams begin): the bytes from those zeros on are
// then TakeLeftover's, for the next stream.
// A stream also ends, damaged, at 1 MiB without a sync byte or 128 KiB
// after it, so that nothing fed without end is kept without end; and,
// damaged, where another stream's leader and sync byte begin inside its
// damage or its trailer (a sync byte after zeros there: the end record was
// cut short, and the next leader's zeros read as its last bytes): the
// bytes fed from there on are then TakeLeftover's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// Name bytes an event keeps; the rest of a longer name is only counted.
constexpr size_t NAME_KEPT = 79;
// Bytes a stream may hold before its sync byte; the stream ends, damaged,
// at the next one.
constexpr size_t MOST_BEFORE_SYNC = 1024 * 1024;

enum StreamPart : uint8_t {
    STREAM_LEADER,     // count: zero bytes before the sync byte
    STREAM_NAME,       // text: the name as received (first NAME_KEPT bytes); count: its length
    STREAM_LENGTH,     // value: the length field; good: its checksum matches;
                       // checksum: its checksum byte
    STREAM_RECORD,     // value: offset; count: data bytes; good: whole and its checksum
                       // matches; flaw: what was wrong; data: the data bytes;
                       // checksum: the byte after them
    STREAM_MISSING,    // value: offset of the first record not found; count: how many
    STREAM_SKIPPED,    // count: bytes that fit no part (where a record should start, or
                       // after a leader without its sync byte); value: the first of them
    STREAM_AUTOSTART,  // value: the autostart address; good: its checksum matches;
                       // checksum: its checksum byte; flaw FLAW_SIZE (not good): the end
                       // record cut short by another stream, its address unknown
    STREAM_TRAILER,    // count: trailer bytes; value: how many of them were not zero
    STREAM_RESULT,     // good: clean; text: what was wrong, "" when clean
};

// What is wrong with a record that is not good.
enum RecordFlaw : uint8_t {
    FLAW_NONE,
    FLAW_CHECKSUM,  // in its place, whole, its checksum does not match
    FLAW_SIZE,      // bytes lost or gained: its data run to the next record found
    FLAW_HEADER,    // its header damaged: found where it belongs by the records around it
};

struct StreamEvent {
    StreamPart part;
    size_t count = 0;
    uint16_t value = 0;
    bool good = true;
    RecordFlaw flaw = FLAW_NONE;
    uint8_t checksum = 0;
    std::string text;
    std::vector<uint8_t> data;
};

using StreamEvents = std::vector<StreamEvent>;

// StreamHandler: takes each event of a stream as the decoder settles it.
using StreamHandler = std::function<void(const StreamEvent &)>;

struct StreamDecoding;  // the stream under way (stream_decoder.cpp)

class StreamDecoder {
public:
    // StreamDecoder: a decoder waiting for its first leader, its events
    // to handler.
    explicit StreamDecoder(StreamHandler handler);
    ~StreamDecoder();
    StreamDecoder(const StreamDecoder &) = delete;
    StreamDecoder &operator=(const StreamDecoder &) = delete;

    // Start: forgets any stream and waits for the next leader.
    void Start();
    // Feed: one byte of the stream; hands on what it settles. After the
    // result event further bytes are ignored.
    void Feed(uint8_t byte);
    // Finish: the stream ends here (silence or end of file): hands on what
    // the bytes fed settle, the part under way and a damaged result, unless
    // the result has already come.
    void Finish();
    // TakeLeftover: once the result has come, the bytes fed that lie after
    // the stream (the look-ahead past its end, or another stream begun
    // inside it), oldest first; they are forgotten here.
    std::vector<uint8_t> TakeLeftover();

    // Begun: a byte has been fed since the start.
    bool Begun() const;
    // Synced: the sync byte has come: a stream, not noise.
    bool Synced() const;
    // Done: the result event has come.
    bool Done() const;
    // InRecord: among the records with bytes not yet settled: a sender may
    // be pausing inside a record.
    bool InRecord() const;

private:
    StreamHandler handler;
    std::unique_ptr<StreamDecoding> stream;  // afresh at each Start
};

// Counted: count and the noun, in the plural unless count is 1 ("1 byte",
// "5 bytes"), for the device's reports.
std::string Counted(size_t count, const char *noun);

// DecodeStream: the whole of bytes fed as one stream, then finished; used
// counts the bytes up to the stream's end (the rest lie after it).
StreamEvents DecodeStream(const uint8_t *bytes, size_t size, size_t *used);

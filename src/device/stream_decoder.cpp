#include "stream_decoder.h"

#include <cstdarg>
#include <cstdio>

#include "tape.h"
#include "tape_frame.h"

enum Phase : uint8_t {
    PHASE_LEADER,
    PHASE_NAME,
    PHASE_LENGTH,
    PHASE_MARKER,       // between records: a marker is awaited
    PHASE_RECORD_HEAD,  // count and offset
    PHASE_RECORD_DATA,
    PHASE_RECORD_CHECKSUM,
    PHASE_END_RECORD,  // autostart and its checksum
    PHASE_TRAILER,
    PHASE_NO_SYNC,  // the leader ended in another byte: nothing more is read
    PHASE_DONE,
};

// No stream of the format comes near these (65,535 bytes of data in 256
// records, a name: some 67 KB): past them the line carries something
// else, and the stream ends there, so that what is kept stays bounded.
constexpr size_t MOST_BEFORE_SYNC = 1024 * 1024;
constexpr size_t MOST_AFTER_SYNC = 128 * 1024;

static Phase phase;
static bool begun;
static bool synced;             // the sync byte has come
static size_t fed;             // bytes fed up to the sync byte, then after it
static size_t partBytes;       // bytes of the part under way so far
static uint8_t field[3];       // the part's fixed-size bytes
static StreamEvent part;       // the event the part under way will give
static uint8_t sum;            // checksum of the record under way
static size_t dataLeft;        // data bytes the record under way still has
static size_t dataTotal;       // data bytes of all records so far
static uint16_t lengthField;   // the length the stream announced
static size_t skipped;         // bytes seen where a marker should stand
static uint8_t firstSkipped;
static std::string problems;   // what was wrong so far, ", " between

// Problem: adds what was wrong to the result's text.
[[gnu::format(printf, 1, 2)]] static void Problem(const char *format, ...)
{
    char text[96];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (!problems.empty())
        problems += ", ";
    problems += text;
}

// Word: the first two bytes of field, low byte first.
static uint16_t Word()
{
    return static_cast<uint16_t>(field[0] | field[1] << 8);
}

// Emit: the part under way as an event; the next part starts empty.
static void Emit(StreamEvents &events)
{
    events.push_back(part);
    part = StreamEvent{};
    partBytes = 0;
}

// StartPart: the next part of the stream, read in phase next.
static void StartPart(Phase next, StreamPart kind)
{
    phase = next;
    part = StreamEvent{};
    part.part = kind;
    partBytes = 0;
}

// Result: the stream's last event, clean when nothing was wrong.
static void Result(StreamEvents &events)
{
    part = StreamEvent{};
    part.part = STREAM_RESULT;
    part.good = problems.empty();
    part.text = problems;
    Emit(events);
    phase = PHASE_DONE;
}

// FlushSkipped: the bytes that stood where a marker should, as one event.
static void FlushSkipped(StreamEvents &events)
{
    if (skipped == 0)
        return;
    StreamEvent event;
    event.part = STREAM_SKIPPED;
    event.count = skipped;
    event.value = firstSkipped;
    events.push_back(event);
    if (phase != PHASE_NO_SYNC)
        Problem("%zu bytes where a record should start", skipped);
    skipped = 0;
}

// Skip: a byte that fits no part of the stream.
static void Skip(uint8_t byte)
{
    if (skipped++ == 0)
        firstSkipped = byte;
}

static void FeedLeader(uint8_t byte, StreamEvents &events)
{
    if (byte == 0x00) {
        part.count++;
        return;
    }
    Emit(events);
    if (byte == SYNC_BYTE) {
        synced = true;
        fed = 0;
        StartPart(PHASE_NAME, STREAM_NAME);
        return;
    }
    Problem("no sync byte: %02X after the leader", byte);
    phase = PHASE_NO_SYNC;
    Skip(byte);
}

static void FeedName(uint8_t byte, StreamEvents &events)
{
    if (byte != 0x00) {
        if (part.text.size() < NAME_KEPT)
            part.text += static_cast<char>(byte);
        part.count++;
        return;
    }
    Emit(events);
    StartPart(PHASE_LENGTH, STREAM_LENGTH);
}

// FeedCheckedWord: a 16-bit field and its checksum; true on the last byte,
// with the event's value and checksum verdict set.
static bool FeedCheckedWord(uint8_t byte)
{
    field[partBytes++] = byte;
    if (partBytes < 3)
        return false;
    part.value = Word();
    part.good = field[2] == Tape_WordChecksum(part.value);
    return true;
}

static void FeedLength(uint8_t byte, StreamEvents &events)
{
    if (!FeedCheckedWord(byte))
        return;
    lengthField = part.value;
    if (!part.good)
        Problem("length checksum bad");
    Emit(events);
    phase = PHASE_MARKER;
}

static void FeedMarker(uint8_t byte, StreamEvents &events)
{
    if (byte != DATA_RECORD && byte != END_RECORD) {
        Skip(byte);
        return;
    }
    FlushSkipped(events);
    if (byte == DATA_RECORD) {
        StartPart(PHASE_RECORD_HEAD, STREAM_RECORD);
        return;
    }
    if (dataTotal != lengthField)
        Problem("records hold %zu of %u bytes", dataTotal, static_cast<unsigned>(lengthField));
    StartPart(PHASE_END_RECORD, STREAM_AUTOSTART);
}

static void FeedRecordHead(uint8_t byte)
{
    field[partBytes++] = byte;
    if (partBytes < 3)
        return;
    part.count = Tape_RecordCount(field[0]);
    part.value = static_cast<uint16_t>(field[1] | field[2] << 8);
    sum = Tape_WordChecksum(part.value);
    dataLeft = part.count;
    phase = PHASE_RECORD_DATA;
}

static void FeedRecordData(uint8_t byte)
{
    part.data.push_back(byte);
    sum = static_cast<uint8_t>(sum + byte);
    if (--dataLeft == 0)
        phase = PHASE_RECORD_CHECKSUM;
}

static void FeedRecordChecksum(uint8_t byte, StreamEvents &events)
{
    part.good = byte == sum;
    if (part.value != dataTotal)
        Problem("record %04X where %04zX was expected", static_cast<unsigned>(part.value),
                dataTotal);
    if (!part.good)
        Problem("record %04X checksum bad", static_cast<unsigned>(part.value));
    dataTotal += part.count;
    Emit(events);
    phase = PHASE_MARKER;
}

static void FeedEndRecord(uint8_t byte, StreamEvents &events)
{
    if (!FeedCheckedWord(byte))
        return;
    if (!part.good)
        Problem("autostart checksum bad");
    Emit(events);
    StartPart(PHASE_TRAILER, STREAM_TRAILER);
}

static void FeedTrailer(uint8_t byte, StreamEvents &events)
{
    part.count++;
    if (byte != 0x00)
        part.value++;
    if (part.count < static_cast<size_t>(LEADER_SIZE))
        return;
    if (part.value > TRAILER_NOISE)
        Problem("%u trailer bytes not zero", static_cast<unsigned>(part.value));
    Emit(events);
    Result(events);
}

// EndShort: the stream ends before its trailer is through: the count of
// a leader or trailer under way, then the damaged result.
static void EndShort(StreamEvents &events)
{
    if (phase == PHASE_LEADER || phase == PHASE_TRAILER)
        Emit(events);
    Result(events);
}

void StreamDecoder_Start()
{
    begun = synced = false;
    fed = 0;
    dataLeft = dataTotal = 0;
    lengthField = 0;
    skipped = 0;
    problems.clear();
    StartPart(PHASE_LEADER, STREAM_LEADER);
}

void StreamDecoder_Feed(uint8_t byte, StreamEvents &events)
{
    begun = true;
    fed++;
    switch (phase) {
    case PHASE_LEADER: FeedLeader(byte, events); break;
    case PHASE_NAME: FeedName(byte, events); break;
    case PHASE_LENGTH: FeedLength(byte, events); break;
    case PHASE_MARKER: FeedMarker(byte, events); break;
    case PHASE_RECORD_HEAD: FeedRecordHead(byte); break;
    case PHASE_RECORD_DATA: FeedRecordData(byte); break;
    case PHASE_RECORD_CHECKSUM: FeedRecordChecksum(byte, events); break;
    case PHASE_END_RECORD: FeedEndRecord(byte, events); break;
    case PHASE_TRAILER: FeedTrailer(byte, events); break;
    case PHASE_NO_SYNC: Skip(byte); break;
    case PHASE_DONE: return;
    }
    if (phase != PHASE_DONE && fed == (synced ? MOST_AFTER_SYNC : MOST_BEFORE_SYNC)) {
        FlushSkipped(events);
        Problem(synced ? "over 128 KiB after the sync byte" : "no sync byte in 1 MiB");
        EndShort(events);
    }
}

// CutOff: says where the stream stopped short.
static void CutOff()
{
    switch (phase) {
    case PHASE_LEADER: Problem(begun ? "no sync byte" : "nothing received"); break;
    case PHASE_NAME: Problem("cut off in the name"); break;
    case PHASE_LENGTH: Problem("cut off in the length"); break;
    case PHASE_MARKER: Problem("cut off before the end record"); break;
    case PHASE_RECORD_HEAD:
    case PHASE_RECORD_DATA:
    case PHASE_RECORD_CHECKSUM: Problem("cut off in a record"); break;
    case PHASE_END_RECORD: Problem("cut off in the end record"); break;
    case PHASE_TRAILER:
        Problem("cut off in the trailer after %zu of %d bytes", part.count, LEADER_SIZE);
        break;
    case PHASE_NO_SYNC:
    case PHASE_DONE: break;
    }
}

void StreamDecoder_Finish(StreamEvents &events)
{
    if (phase == PHASE_DONE)
        return;
    FlushSkipped(events);
    CutOff();
    EndShort(events);
}

bool StreamDecoder_Begun()
{
    return begun;
}

bool StreamDecoder_Synced()
{
    return synced;
}

bool StreamDecoder_Done()
{
    return phase == PHASE_DONE;
}

bool StreamDecoder_InRecord()
{
    return phase == PHASE_RECORD_HEAD || phase == PHASE_RECORD_DATA ||
           phase == PHASE_RECORD_CHECKSUM;
}

bool StreamDecoder_Clean()
{
    return problems.empty();
}

StreamEvents DecodeStream(const uint8_t *bytes, size_t size, size_t *used)
{
    StreamEvents events;
    StreamDecoder_Start();
    size_t n = 0;
    while (n < size && !StreamDecoder_Done())
        StreamDecoder_Feed(bytes[n++], events);
    StreamDecoder_Finish(events);
    *used = n;
    return events;
}

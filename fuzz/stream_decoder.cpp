// Fuzz target of the device's stream decoder: any bytes, fed whole and fed
// one at a time with the stream finished at a point the input chooses,
// must end in exactly one result, the last event; and whatever the damage,
// the records it tells of come in the order of their offsets, each once,
// and a record called good is whole: the count its place holds by a good
// length, and the bytes its checksum sums.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "promise.h"
#include "stream_decoder.h"

// OneResultLast: events end in a result and hold no other.
static void CheckOneResultLast(const StreamEvents &events)
{
    PROMISE(!events.empty() && events.back().part == STREAM_RESULT);
    for (size_t i = 0; i + 1 < events.size(); i++)
        PROMISE(events[i].part != STREAM_RESULT);
}

// CheckRecords: offsets in order, each once; good records whole.
static void CheckRecords(const StreamEvents &events)
{
    long length = -1;  // a good length field's value
    long next = 0;     // the lowest offset the next record may have
    for (const StreamEvent &event : events) {
        if (event.part == STREAM_LENGTH && event.good)
            length = event.value;
        if (event.part != STREAM_RECORD && event.part != STREAM_MISSING)
            continue;
        PROMISE(event.value % 256 == 0 && event.value >= next);
        PROMISE(length < 0 || event.value < length);
        next = event.value + 256 * (event.part == STREAM_MISSING ? static_cast<long>(event.count) : 1);
        if (event.part != STREAM_RECORD || !event.good)
            continue;
        if (length >= 0)
            PROMISE(static_cast<long>(event.data.size()) == std::min(256L, length - event.value));
        uint8_t sum = static_cast<uint8_t>(event.value >> 8);
        for (uint8_t byte : event.data)
            sum = static_cast<uint8_t>(sum + byte);
        PROMISE(sum == event.checksum);
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    size_t used;
    StreamEvents whole = DecodeStream(data, size, &used);
    CheckOneResultLast(whole);
    CheckRecords(whole);
    PROMISE(used <= size);

    // The same bytes fed one by one, cut where the first byte says.
    size_t cut = size == 0 ? 0 : data[0] * size / 256;
    StreamEvents fed;
    StreamDecoder_Start();
    for (size_t i = 0; i < cut && !StreamDecoder_Done(); i++)
        StreamDecoder_Feed(data[i], fed);
    StreamDecoder_Finish(fed);
    CheckOneResultLast(fed);
    CheckRecords(fed);
    return 0;
}

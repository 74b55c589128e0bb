// Fuzz target of the device's stream decoder: any bytes, fed whole and fed
// one at a time with the stream finished at a point the input chooses,
// must end in exactly one result, the last event; and whatever the damage,
// the records it tells of come in the order of their offsets, each once,
// a good one after the good one before it, its bytes those its checksum
// sums.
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

// CheckRecords: offsets in order, each once, a good record after the end
// of the good one before it; a good record's bytes sum to its checksum.
static void CheckRecords(const StreamEvents &events)
{
    long after = -1;    // the last offset told of
    long goodEnd = 0;   // where the last good record's data end
    for (const StreamEvent &event : events) {
        if (event.part != STREAM_RECORD && event.part != STREAM_MISSING)
            continue;
        PROMISE(event.value > after);
        after = event.part == STREAM_MISSING
                    ? event.value + 256 * (static_cast<long>(event.count) - 1)
                    : event.value;
        if (event.part != STREAM_RECORD || !event.good)
            continue;
        PROMISE(event.value >= goodEnd);
        goodEnd = event.value + static_cast<long>(event.data.size());
        uint8_t sum = static_cast<uint8_t>((event.value & 0xFF) + (event.value >> 8));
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
    StreamDecoder decoder([&fed](const StreamEvent &event) { fed.push_back(event); });
    for (size_t i = 0; i < cut && !decoder.Done(); i++)
        decoder.Feed(data[i]);
    decoder.Finish();
    CheckOneResultLast(fed);
    CheckRecords(fed);
    return 0;
}

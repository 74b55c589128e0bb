// Fuzz target of the device's stream decoder: any bytes, fed whole and fed
// one at a time with the stream finished at a point the input chooses,
// must end in exactly one result, the last event, the same both ways.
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

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    size_t used;
    StreamEvents whole = DecodeStream(data, size, &used);
    CheckOneResultLast(whole);
    PROMISE(used <= size);

    // The same bytes fed one by one, cut where the first byte says.
    size_t cut = size == 0 ? 0 : data[0] * size / 256;
    StreamEvents fed;
    StreamDecoder_Start();
    for (size_t i = 0; i < cut && !StreamDecoder_Done(); i++)
        StreamDecoder_Feed(data[i], fed);
    StreamDecoder_Finish(fed);
    CheckOneResultLast(fed);
    if (cut >= used)
        PROMISE(fed.size() == whole.size() && fed.back().text == whole.back().text);
    return 0;
}

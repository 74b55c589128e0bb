// Fuzz target of the device's stream decoder: any bytes, fed whole and fed
// one at a time with the stream finished at a point the input chooses,
// must end in exactly one result, the last event, the same both ways.
//
// Build and run with libFuzzer, for instance:
//   clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -Isrc \
//     fuzz/stream_decoder_fuzz.cpp src/stream_decoder.cpp -o stream_decoder_fuzz
//   ./stream_decoder_fuzz -max_total_time=60
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "stream_decoder.h"

// Check: the end of the run when an invariant does not hold.
static void Check(bool holds)
{
    if (!holds)
        abort();
}

// OneResultLast: events end in a result and hold no other.
static void CheckOneResultLast(const StreamEvents &events)
{
    Check(!events.empty() && events.back().part == STREAM_RESULT);
    for (size_t i = 0; i + 1 < events.size(); i++)
        Check(events[i].part != STREAM_RESULT);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    size_t used;
    StreamEvents whole = DecodeStream(data, size, &used);
    CheckOneResultLast(whole);
    Check(used <= size);

    // The same bytes fed one by one, cut where the first byte says.
    size_t cut = size == 0 ? 0 : data[0] * size / 256;
    StreamEvents fed;
    StreamDecoder_Start();
    for (size_t i = 0; i < cut && !StreamDecoder_Done(); i++)
        StreamDecoder_Feed(data[i], fed);
    StreamDecoder_Finish(fed);
    CheckOneResultLast(fed);
    if (cut >= used)
        Check(fed.size() == whole.size() && fed.back().text == whole.back().text);
    return 0;
}

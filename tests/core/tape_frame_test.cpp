// The stream laid out in memory, held against streams composed field by
// field from the format (golden_stream.h) and the example written out by
// hand. The writer's way through the same layout, byte by byte with its
// pauses and trace, is tested in tape_test.cpp.
#include "tape_frame.h"

#include <gtest/gtest.h>

#include "golden_stream.h"

namespace {

TEST(TapeFrame, LaysOutTheStreamAsTheFormatSays)
{
    const Bytes two = {0x12, 0x34};
    EXPECT_EQ(Tape_StreamBytes({"A", two.data(), two.size(), 0x1000}), TwoByteExample());
    for (size_t size : {1, 255, 256, 257, 300, 512, 65535}) {
        Bytes data = Payload(size);
        EXPECT_EQ(Tape_StreamBytes({"NAME", data.data(), data.size(), 0xC0DE}),
                  Stream("NAME", data, 0xC0DE))
            << size << " bytes";
    }
    Bytes one = {0xAB};
    EXPECT_EQ(Tape_StreamBytes({"", one.data(), one.size(), 0}), Stream("", one, 0));
}

} // namespace

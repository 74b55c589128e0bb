// The reader against streams no device would send: mutations of clean
// streams and plain noise, under a fixed seed. Whatever arrives, the reader
// must return a defined code, keep the name terminated inside its 80
// bytes and never store outside the data area (the sanitizer build turns
// any stray write into a failure).
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <thread>
#include <unistd.h>

#include "common.h"
#include "golden_stream.h"
#include "process.h"
#include "tape.h"

namespace {

// Mutate: a few bytes of stream changed, dropped or repeated.
Bytes Mutate(Bytes stream, std::mt19937 &random)
{
    int edits = 1 + static_cast<int>(random() % 8);
    for (int i = 0; i < edits && !stream.empty(); i++) {
        size_t at = random() % stream.size();
        switch (random() % 3) {
        case 0: stream[at] = static_cast<uint8_t>(random()); break;
        case 1: stream.erase(stream.begin() + static_cast<long>(at)); break;
        default: stream.insert(stream.begin() + static_cast<long>(at), stream[at]); break;
        }
    }
    return stream;
}

// Ending: whatever state the reader is left in, these bytes finish any
// record, then end the stream and fill its trailer.
Bytes Ending()
{
    return Cat({Zeros(300), {0x74, 0x00, 0x00, 0x00}, Zeros(72)});
}

TEST(ReaderFuzz, AnyStreamKeepsTheReaderInsideItsBuffers)
{
    std::mt19937 random(20261222);
    Buffer = static_cast<char *>(malloc(BUFFER_SIZE));
    for (int round = 0; round < 600; round++) {
        Bytes stream;
        if (round % 5 == 4) {
            stream.resize(random() % 2000);
            for (uint8_t &c : stream)
                c = static_cast<uint8_t>(random());
        } else {
            std::string name(random() % 120, 'n');
            stream = Mutate(Stream(name, Payload(random() % 1500), 0x1234), random);
        }
        stream = Cat({stream, Ending()});

        int line[2];
        ASSERT_EQ(pipe(line), 0);
        std::thread device([&] {
            for (size_t sent = 0; sent < stream.size();) {
                ssize_t n = write(line[1], stream.data() + sent, stream.size() - sent);
                if (n <= 0)
                    break;
                sent += static_cast<size_t>(n);
            }
            close(line[1]);
        });
        Begin.w = static_cast<uint16_t>(BUFFER_SIZE - 1 - random() % 2048);
        memset(Buffer, 0xEE, Begin.w);
        char file[FILENAME_SIZE + 8];
        memset(file, 0x5A, sizeof file);
        uint8_t code = 0;
        StdoutOf([&] { code = Tape_Load(file, Buffer + Begin.w, line[0]); });
        device.join();
        close(line[0]);

        EXPECT_LE(code, TAPE_SYNC) << "round " << round;
        EXPECT_TRUE(std::all_of(Buffer, Buffer + Begin.w, [](char c) { return c == '\xEE'; }))
            << "stored before the data area";
        EXPECT_LE(Tape_BytesStored(), BUFFER_SIZE - Begin.w) << "round " << round;
        EXPECT_EQ(file[FILENAME_SIZE], 0x5A) << "wrote past the name buffer";
        bool untouched = std::all_of(file, file + FILENAME_SIZE, [](char c) { return c == 0x5A; });
        EXPECT_TRUE(untouched || memchr(file, 0, FILENAME_SIZE) != nullptr)
            << "name not terminated";
    }
    free(Buffer);
    Buffer = nullptr;
}

} // namespace

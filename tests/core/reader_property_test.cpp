// The reader against streams no device would send: mutations of clean
// streams and plain noise, under a fixed seed. Whatever arrives, the reader
// must keep the name terminated inside its 80 bytes, never store outside
// the data area (the sanitizer build turns any stray write into a failure)
// and return a code that is true of the stream, as the generator knows it:
// what it put in and which of its edits leave the stream what it says.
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

// Mutant: a clean stream after a few edits, and what the generator knows
// of them.
struct Mutant {
    Bytes stream;
    // Every edit leaves a stream that is what it says: a leader or name
    // byte more or less, a name byte changed to another but 0x00 (its end),
    // a trailer byte changed (eight edits make at most eight bytes of
    // noise, which a trailer may hold, but for the sync byte, which after a
    // zero there is another stream's start), a byte replaced by itself.
    bool harmless = true;
    // An edit changed the head: the leader, sync byte, name or length field.
    bool headChanged = false;
};

// Mutate: a few bytes of the stream of a name of nameSize changed, dropped
// or repeated.
Mutant Mutate(Bytes stream, size_t nameSize, std::mt19937 &random)
{
    // Where the parts start, moved along as edits add or take away bytes
    // before them; a repeated byte stays in the part of the byte it repeats.
    size_t sync = 72, name = sync + 1, terminator = name + nameSize, records = terminator + 4,
           trailer = stream.size() - 72;
    auto move = [&](size_t at, bool added) {
        for (size_t *start : {&sync, &name, &terminator, &records, &trailer})
            if (*start > at)
                *start = added ? *start + 1 : *start - 1;
    };
    Mutant mutant;
    int edits = 1 + static_cast<int>(random() % 8);
    for (int i = 0; i < edits && !stream.empty(); i++) {
        size_t at = random() % stream.size();
        bool inLeader = at < sync, inName = at >= name && at < terminator, inTrailer = at >= trailer;
        switch (random() % 3) {
        case 0: {
            uint8_t was = stream[at];
            stream[at] = static_cast<uint8_t>(random());
            bool same = stream[at] == was;
            mutant.harmless &= same || (inName && stream[at] != 0x00) ||
                               (inTrailer && stream[at] != SYNC_BYTE);
            mutant.headChanged |= !same && at < records;
            break;
        }
        case 1:
            stream.erase(stream.begin() + static_cast<long>(at));
            mutant.harmless &= inLeader || inName || inTrailer;
            mutant.headChanged |= at < records;
            move(at, false);
            break;
        default:
            stream.insert(stream.begin() + static_cast<long>(at), stream[at]);
            mutant.harmless &= inLeader || inName || inTrailer;
            mutant.headChanged |= at < records;
            move(at, true);
            break;
        }
    }
    mutant.stream = stream;
    return mutant;
}

// Ending: whatever state the reader is left in, these bytes finish any
// record, then end the stream and fill its trailer.
Bytes Ending()
{
    return Cat({Zeros(300), {0x74, 0x00, 0x00, 0x00}, Zeros(72)});
}

// ExpectDelivered: a Success carries the payload the generator put in,
// whole and unchanged (as far as the data area holds it), with the
// length and the autostart address it put in.
void ExpectDelivered(const Bytes &payload, const char *area, int round)
{
    EXPECT_EQ(Length.w, payload.size()) << "round " << round;
    EXPECT_EQ(Tape_BytesStored() + Tape_BytesDropped(), payload.size()) << "round " << round;
    EXPECT_TRUE(std::equal(area, area + Tape_BytesStored(), payload.begin(),
                           [](char a, uint8_t b) { return static_cast<uint8_t>(a) == b; }))
        << "round " << round << ": a Success with other data than the stream carried";
    uint16_t autostart = 0;
    EXPECT_TRUE(Tape_StreamAutostart(&autostart)) << "round " << round;
    EXPECT_EQ(autostart, 0x1234) << "round " << round;
}

// ExpectCodeTrue: what the code says of the stream holds for it. Noise is
// never a Success, nor is a stream spoilt where it counts anything else:
// a Success is the payload as it was put in, a stream only harmlessly
// edited is a Success, a length checksum error was made in the head, an
// autostart checksum error leaves no good end record and a header error
// is records that did not carry the length field's bytes, or an end record
// cut short (none good).
void ExpectCodeTrue(uint8_t code, bool noise, const Mutant &mutant, const Bytes &payload,
                    const char *area, int round)
{
    if (noise) {
        EXPECT_NE(code, TAPE_OK) << "round " << round << ": noise read as a stream";
        return;
    }
    if (mutant.harmless) {
        EXPECT_EQ(code, TAPE_OK) << "round " << round << ": a stream that is what it says";
    }
    uint16_t autostart = 0;
    switch (code) {
    case TAPE_OK: ExpectDelivered(payload, area, round); break;
    case TAPE_LENGTH_CHECKSUM:
        EXPECT_TRUE(mutant.headChanged) << "round " << round << ": the head was as it was put in";
        break;
    case TAPE_AUTOSTART_CHECKSUM:
        EXPECT_FALSE(Tape_StreamAutostart(&autostart)) << "round " << round;
        break;
    case TAPE_HEADER:
        EXPECT_TRUE(Tape_BytesStored() + Tape_BytesDropped() != Length.w ||
                    !Tape_StreamAutostart(&autostart))
            << "round " << round;
        break;
    case TAPE_DATA_CHECKSUM:
    case TAPE_SYNC: break;  // the stream spoilt, which the check above holds to
    default: ADD_FAILURE() << "round " << round << ": code " << int{code} << " means nothing";
    }
}

TEST(ReaderProperty, AnyStreamKeepsTheReaderInsideItsBuffers)
{
    std::mt19937 random(20261222);
    Buffer = static_cast<char *>(malloc(BUFFER_SIZE));
    for (int round = 0; round < 600; round++) {
        bool noise = round % 5 == 4;
        Mutant mutant;
        Bytes payload;
        if (noise) {
            mutant.stream.resize(random() % 2000);
            for (uint8_t &c : mutant.stream)
                c = static_cast<uint8_t>(random());
        } else {
            std::string name(random() % 120, 'n');
            payload = Payload(random() % 1500);
            mutant = Mutate(Stream(name, payload, 0x1234), name.size(), random);
        }
        Bytes stream = Cat({mutant.stream, Ending()});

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

        ExpectCodeTrue(code, noise, mutant, payload, Buffer + Begin.w, round);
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

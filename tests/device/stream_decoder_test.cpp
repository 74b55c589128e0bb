// The device's stream decoder and its report, fed streams composed field
// by field from the format.
#include <gtest/gtest.h>
#include <string>

#include "case_name.h"
#include "golden_stream.h"
#include "stream_cases.h"
#include "stream_decoder.h"
#include "stream_report.h"
#include "tape.h"

namespace {

// Report: the report of bytes decoded as one stream, a line each.
std::string Report(const Bytes &bytes, size_t *used = nullptr)
{
    size_t n;
    std::string text;
    for (const StreamEvent &event : DecodeStream(bytes.data(), bytes.size(), &n))
        text += ReportLine(event) + "\n";
    if (used)
        *used = n;
    return text;
}

const Bytes kData = Payload(300);
const Bytes kFirst(kData.begin(), kData.begin() + 256);
const Bytes kRest(kData.begin() + 256, kData.end());

// Framed: a stream around the given records and trailer.
Bytes Framed(const Bytes &records, uint16_t length = 300, int wrongLength = 0,
             int wrongAutostart = 0, const Bytes &trailer = Zeros(72))
{
    return Cat({Zeros(72), Sync, NameField("HELLO"), LengthField(length, wrongLength), records,
                EndRecord(0x8000, wrongAutostart), trailer});
}

const std::string kHead = "Leader: 72 bytes\nName: HELLO\n";

struct Case {
    const char *what;
    Bytes stream;
    std::string report;
};

class DecoderReports : public testing::TestWithParam<Case> {};

TEST_P(DecoderReports, EveryFactOnItsLineAndTheResultLast)
{
    EXPECT_EQ(Report(GetParam().stream), GetParam().report);
}

const Bytes kRecords = Cat({DataRecord(0, kFirst), DataRecord(256, kRest)});
const std::string kRecordLines =
    "Length: 012C (checksum good)\n"
    "Record 0000: 256 bytes, checksum good\n"
    "Record 0100: 44 bytes, checksum good\n";
const std::string kTail = "Autostart: 8000 (checksum good)\nTrailer: 72 bytes\n";

INSTANTIATE_TEST_SUITE_P(
    Streams, DecoderReports,
    testing::Values(
        Case{"Clean", Stream("HELLO", kData, 0x8000),
             kHead + kRecordLines + kTail + "Result: clean\n"},
        Case{"BadLengthChecksum", Framed(kRecords, 300, 1),
             kHead + "Length: 012C (checksum bad)\n" + kRecordLines.substr(29) + kTail +
                 "Result: damaged (length checksum bad)\n"},
        Case{"BadRecordChecksum", Framed(Cat({DataRecord(0, kFirst), DataRecord(256, kRest, 5)})),
             kHead +
                 "Length: 012C (checksum good)\nRecord 0000: 256 bytes, checksum good\n"
                 "Record 0100: 44 bytes, checksum bad\n" +
                 kTail + "Result: damaged (record 0100 checksum bad)\n"},
        Case{"BadAutostartChecksum", Framed(kRecords, 300, 0, 1),
             kHead + kRecordLines +
                 "Autostart: 8000 (checksum bad)\nTrailer: 72 bytes\n"
                 "Result: damaged (autostart checksum bad)\n"},
        Case{"TrailerNoise", Framed(kRecords, 300, 0, 0, Cat({Zeros(64), Bytes(8, 0x01)})),
             kHead + kRecordLines +
                 "Autostart: 8000 (checksum good)\nTrailer: 72 bytes, 8 not zero\n"
                 "Result: clean\n"},
        Case{"TrailerNotZero", Framed(kRecords, 300, 0, 0, Cat({Zeros(63), Bytes(9, 0x01)})),
             kHead + kRecordLines +
                 "Autostart: 8000 (checksum good)\nTrailer: 72 bytes, 9 not zero\n"
                 "Result: damaged (9 trailer bytes not zero)\n"},
        Case{"StrayBytesBeforeARecord",
             Framed(Cat({DataRecord(0, kFirst), {0x41, 0x42, 0x43}, DataRecord(256, kRest)})),
             kHead +
                 "Length: 012C (checksum good)\nRecord 0000: 256 bytes, checksum good\n"
                 "Skipped: 3 bytes, the first 41\nRecord 0100: 44 bytes, checksum good\n" +
                 kTail + "Result: damaged (3 bytes where a record should start)\n"},
        Case{"RecordsShortOfTheLength", Framed(DataRecord(0, kFirst)),
             kHead + "Length: 012C (checksum good)\nRecord 0000: 256 bytes, checksum good\n" +
                 kTail + "Result: damaged (records hold 256 of 300 bytes)\n"},
        Case{"RecordAtAWrongOffset", Framed(Cat({DataRecord(0, kFirst), DataRecord(512, kRest)})),
             kHead +
                 "Length: 012C (checksum good)\nRecord 0000: 256 bytes, checksum good\n"
                 "Record 0200: 44 bytes, checksum good\n" +
                 kTail + "Result: damaged (record 0200 where 0100 was expected)\n"},
        Case{"NoSyncByte", Cat({Zeros(10), {0x41}, Stream("HELLO", kData, 0)}),
             "Leader: 10 bytes\nSkipped: 469 bytes, the first 41\n"
             "Result: damaged (no sync byte: 41 after the leader)\n"},
        Case{"OnlyLeader", Zeros(40), "Leader: 40 bytes\nResult: damaged (no sync byte)\n"},
        Case{"Nothing", {}, "Leader: 0 bytes\nResult: damaged (nothing received)\n"},
        Case{"CutOffInARecord", Cat({Zeros(72), Sync, NameField("HELLO"), LengthField(300),
                                     Prefix(DataRecord(0, kFirst), 100)}),
             kHead + "Length: 012C (checksum good)\nResult: damaged (cut off in a record)\n"},
        Case{"CutOffInTheTrailer", Framed(kRecords, 300, 0, 0, Zeros(30)),
             kHead + kRecordLines +
                 "Autostart: 8000 (checksum good)\nTrailer: 30 bytes\n"
                 "Result: damaged (cut off in the trailer after 30 of 72 bytes)\n"},
        Case{"CutOffInTheName", Cat({Zeros(72), Sync, AsBytes("HEL")}),
             "Leader: 72 bytes\nResult: damaged (cut off in the name)\n"},
        Case{"HostileLongName",
             Stream("\x1b[2J" + std::string(100, 'a'), Payload(1), 0),
             "Leader: 72 bytes\nName: \\x1b[2J" + std::string(75, 'a') +
                 " (the first 79 of 104 bytes)\nLength: 0001 (checksum good)\n"
                 "Record 0000: 1 bytes, checksum good\nAutostart: 0000 (checksum good)\n"
                 "Trailer: 72 bytes\nResult: clean\n"}),
    CaseName());

// The shared table of streams: the device's verdict on each, where it
// stops, and Success from the reader exactly where the device finds the
// stream clean.
class DecoderVerdicts : public testing::TestWithParam<StreamCase> {};

TEST_P(DecoderVerdicts, AgreeWithTheReader)
{
    const StreamCase &c = GetParam();
    size_t used;
    StreamEvents events = DecodeStream(c.stream.data(), c.stream.size(), &used);
    EXPECT_EQ(ReportLine(events.back()), c.verdict);
    EXPECT_EQ(used, c.stream.size() - c.unread) << "the reader stops there";
    EXPECT_EQ(c.verdict == "Result: clean", c.result == TAPE_OK)
        << "the reader and the device disagree";
}

INSTANTIATE_TEST_SUITE_P(Streams, DecoderVerdicts, testing::ValuesIn(StreamCases()), CaseName());

TEST(Decoder, StopsAtTheTrailersEndAndLeavesTheRestForTheNextStream)
{
    Bytes first = Stream("ONE", Payload(3), 0);
    Bytes both = Cat({first, Stream("TWO", Payload(5), 0)});
    size_t used;
    std::string report = Report(both, &used);
    EXPECT_EQ(used, first.size());
    EXPECT_NE(report.find("Name: ONE\n"), std::string::npos);
    EXPECT_EQ(report.find("TWO"), std::string::npos);

    Bytes rest(both.begin() + static_cast<long>(used), both.end());
    EXPECT_NE(Report(rest).find("Name: TWO\n"), std::string::npos);
}

// Every byte of a stream but the name's and the trailer's is checked: any
// change to one, in the leader, sync byte, name's end, length, record or
// end record, leaves the stream damaged; a changed name byte is another
// name, a changed trailer byte the line's noise.
TEST(Decoder, AChangeToAnyCheckedByteIsDamage)
{
    const Bytes clean = Stream("AB", Payload(3), 0x1234);
    const size_t nameAt = 73, nameEnd = 75;  // the name's bytes, after leader and sync
    const size_t trailerAt = clean.size() - 72;
    for (size_t at = 0; at < clean.size(); at++) {
        for (uint8_t change : {0x01, 0x80, 0xFF}) {
            Bytes spoiled = clean;
            spoiled[at] ^= change;
            size_t used;
            StreamEvents events = DecodeStream(spoiled.data(), spoiled.size(), &used);
            bool inName = at >= nameAt && at < nameEnd;
            EXPECT_EQ(events.back().good, inName || at >= trailerAt)
                << "byte " << at << " ^ " << static_cast<int>(change) << ": "
                << ReportLine(events.back());
        }
    }
}

// Whatever the line sends, a stream ends within 1 MiB without a sync
// byte, or 128 KiB after it: longer than any stream of the format.
TEST(Decoder, AStreamWithoutEndIsCutAtItsBound)
{
    struct Bound {
        const char *what;
        Bytes bytes;
        size_t used;
        std::string report;
    };
    const Bytes head = Cat({Zeros(72), Sync, NameField("X"), LengthField(5)});
    const std::vector<Bound> bounds = {
        {"noise without a sync byte", Bytes(1024 * 1024 + 10, 0x41), 1024 * 1024,
         "Leader: 0 bytes\nSkipped: 1048576 bytes, the first 41\n"
         "Result: damaged (no sync byte: 41 after the leader, no sync byte in 1 MiB)\n"},
        {"a leader without end", Zeros(1024 * 1024 + 10), 1024 * 1024,
         "Leader: 1048576 bytes\nResult: damaged (no sync byte in 1 MiB)\n"},
        {"the sync byte as the last before the bound",
         Cat({Zeros(1024 * 1024 - 1), Sync, NameField("X"), LengthField(5),
              DataRecord(0, Payload(5)), EndRecord(0), Zeros(72)}),
         1024 * 1024 - 1 + 1 + 2 + 3 + 10 + 4 + 72,
         "Leader: 1048575 bytes\nName: X\nLength: 0005 (checksum good)\n"
         "Record 0000: 5 bytes, checksum good\nAutostart: 0000 (checksum good)\n"
         "Trailer: 72 bytes\nResult: clean\n"},
        {"noise where records should be", Cat({head, Bytes(200000, 0x41)}), 72 + 1 + 128 * 1024,
         "Leader: 72 bytes\nName: X\nLength: 0005 (checksum good)\n"
         "Skipped: 131067 bytes, the first 41\n"
         "Result: damaged (131067 bytes where a record should start, "
         "over 128 KiB after the sync byte)\n"},
        {"a name without end", Cat({Zeros(72), Sync, Bytes(200000, 0x41)}), 72 + 1 + 128 * 1024,
         "Leader: 72 bytes\nResult: damaged (over 128 KiB after the sync byte)\n"},
    };
    for (const Bound &bound : bounds) {
        size_t used;
        EXPECT_EQ(Report(bound.bytes, &used), bound.report) << bound.what;
        EXPECT_EQ(used, bound.used) << bound.what;
    }
}

// Every cut of a clean stream and every run of noise ends in exactly one
// result, as the last event, with no event after it.
TEST(Decoder, AnyBytesEndInOneResult)
{
    Bytes clean = Stream("X", Payload(300), 0x1234);
    std::vector<Bytes> inputs;
    for (size_t cut = 0; cut <= clean.size(); cut += 7)
        inputs.emplace_back(clean.begin(), clean.begin() + static_cast<long>(cut));
    uint32_t x = 12345;
    for (int run = 0; run < 200; run++) {
        Bytes noise = clean;
        for (int flips = 0; flips < 1 + run % 5; flips++) {
            x = x * 1103515245 + 12345;
            noise[(x >> 8) % noise.size()] = static_cast<uint8_t>(x >> 3);
        }
        inputs.push_back(noise);
    }
    inputs.push_back(Payload(5000));
    for (const Bytes &input : inputs) {
        size_t used;
        StreamEvents events = DecodeStream(input.data(), input.size(), &used);
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back().part, STREAM_RESULT);
        size_t results = 0;
        for (const StreamEvent &event : events)
            results += event.part == STREAM_RESULT;
        EXPECT_EQ(results, 1u);
        EXPECT_LE(used, input.size());
    }
}

} // namespace

// The device's stream decoder and its report, fed streams composed field
// by field from the format.
#include <gtest/gtest.h>
#include <string>

#include "case_name.h"
#include "golden_stream.h"
#include "program.h"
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
    "Length: 0x012C (checksum good)\n"
    "Record 0x0000: 256 bytes, checksum good\n"
    "Record 0x0100: 44 bytes, checksum good\n";
const std::string kTail = "Autostart: 0x8000 (checksum good)\nTrailer: 72 bytes\n";
const Bytes kFive = Payload(5 * 256);

// FiveWith: a stream of the five records of kFive, record n (0 to 4)
// replaced by what replace makes of it.
Bytes FiveWith(size_t n, Bytes replace(const Bytes &record))
{
    Bytes records;
    for (size_t i = 0; i < 5; i++) {
        Bytes record = DataRecord(static_cast<uint16_t>(i * 256), Slice(kFive, i * 256, 256));
        records = Cat({records, i == n ? replace(record) : record});
    }
    return Cat({Zeros(72), Sync, NameField("HELLO"), LengthField(5 * 256), records,
                EndRecord(0x8000), Zeros(72)});
}

Bytes Nothing(const Bytes &)
{
    return {};
}

// AllDataLost: a record's header and one byte, the rest of it lost.
Bytes AllDataLost(const Bytes &record)
{
    return Prefix(record, 5);
}

Bytes BadSum(const Bytes &record)
{
    Bytes bad = record;
    bad.back() ^= 0x01;
    return bad;
}

// ZerosAndSync: data with zero bytes (31: one short of a leader) and a
// sync byte in it.
Bytes ZerosAndSync(Bytes data, long zeros = 31)
{
    std::fill(data.begin() + 10, data.begin() + 10 + zeros, 0x00);
    data[static_cast<size_t>(10 + zeros)] = Sync[0];
    return data;
}

// HeaderLost: a record with its marker changed.
Bytes HeaderLost(Bytes record)
{
    record[0] = 0x41;
    return record;
}

// Five bad records of ten, the last only counted in the result.
Bytes FiveBadOfTen()
{
    const Bytes data = Payload(10 * 256);
    Bytes records;
    for (size_t i = 0; i < 10; i++)
        records = Cat({records, DataRecord(static_cast<uint16_t>(i * 256), Slice(data, i * 256, 256),
                                           i % 2 == 0 ? 1 : 0)});
    return Cat({Zeros(72), Sync, NameField("HELLO"), LengthField(10 * 256), records,
                EndRecord(0x8000), Zeros(72)});
}

std::string FiveLines(const std::string &second)
{
    return kHead + "Length: 0x0500 (checksum good)\nRecord 0x0000: 256 bytes, checksum good\n" +
           second + "Record 0x0200: 256 bytes, checksum good\n" +
           "Record 0x0300: 256 bytes, checksum good\nRecord 0x0400: 256 bytes, checksum good\n" +
           kTail;
}

INSTANTIATE_TEST_SUITE_P(
    Streams, DecoderReports,
    testing::Values(
        Case{"Clean", Stream("HELLO", kData, 0x8000),
             kHead + kRecordLines + kTail + "Result: clean\n"},
        // Its records are read all the same, each confirmed by the next.
        Case{"BadLengthChecksum", Framed(kRecords, 300, 1),
             kHead + "Length: 0x012C (checksum bad)\n" + kRecordLines.substr(31) + kTail +
                 "Result: damaged (length checksum bad)\n"},
        Case{"BadRecordChecksum", Framed(Cat({DataRecord(0, kFirst), DataRecord(256, kRest, 5)})),
             kHead +
                 "Length: 0x012C (checksum good)\nRecord 0x0000: 256 bytes, checksum good\n"
                 "Record 0x0100: 44 bytes, checksum bad\n" +
                 kTail + "Result: damaged (record 0x0100 checksum bad)\n"},
        Case{"BadAutostartChecksum", Framed(kRecords, 300, 0, 1),
             kHead + kRecordLines +
                 "Autostart: 0x8000 (checksum bad)\nTrailer: 72 bytes\n"
                 "Result: damaged (autostart checksum bad)\n"},
        // Up to 8 bytes not zero are noise on the line; more are no trailer.
        Case{"TrailerWithNoise", Framed(kRecords, 300, 0, 0, Cat({Zeros(64), Bytes(8, 0x01)})),
             kHead + kRecordLines +
                 "Autostart: 0x8000 (checksum good)\nTrailer: 72 bytes, 8 not zero\n"
                 "Result: clean\n"},
        Case{"TrailerNotZero", Framed(kRecords, 300, 0, 0, Cat({Zeros(63), Bytes(9, 0x01)})),
             kHead + kRecordLines +
                 "Autostart: 0x8000 (checksum good)\nTrailer: 72 bytes, 9 not zero\n"
                 "Result: damaged (9 trailer bytes not zero)\n"},
        Case{"StrayBytesBeforeARecord",
             Framed(Cat({DataRecord(0, kFirst), {0x41, 0x42, 0x43}, DataRecord(256, kRest)})),
             kHead +
                 "Length: 0x012C (checksum good)\nRecord 0x0000: 256 bytes, checksum good\n"
                 "Skipped: 3 bytes, the first 0x41\nRecord 0x0100: 44 bytes, checksum good\n" +
                 kTail + "Result: damaged (3 bytes where a record should start)\n"},
        Case{"OneStrayByte", Framed(Cat({DataRecord(0, kFirst), {0x41}, DataRecord(256, kRest)})),
             kHead +
                 "Length: 0x012C (checksum good)\nRecord 0x0000: 256 bytes, checksum good\n"
                 "Skipped: 1 byte, the first 0x41\nRecord 0x0100: 44 bytes, checksum good\n" +
                 kTail + "Result: damaged (1 byte where a record should start)\n"},
        Case{"RecordsShortOfTheLength", Framed(DataRecord(0, kFirst)),
             kHead + "Length: 0x012C (checksum good)\nRecord 0x0000: 256 bytes, checksum good\n" +
                 "Record 0x0100: missing\n" + kTail +
                 "Result: damaged (record 0x0100 missing)\n"},
        Case{"RecordsMissingInTheMiddle",
             Cat({Zeros(72), Sync, NameField("HELLO"), LengthField(5 * 256),
                  DataRecord(0, Slice(kFive, 0, 256)), DataRecord(0x400, Slice(kFive, 0x400, 256)),
                  EndRecord(0x8000), Zeros(72)}),
             kHead + "Length: 0x0500 (checksum good)\nRecord 0x0000: 256 bytes, checksum good\n" +
                 "Records 0x0100-0x0300: missing\nRecord 0x0400: 256 bytes, checksum good\n" +
                 kTail + "Result: damaged (records 0x0100-0x0300 missing)\n"},
        // Where record 0100 belongs, a record of its size with another
        // offset: record 0100, its header damaged.
        Case{"RecordAtAWrongOffset", Framed(Cat({DataRecord(0, kFirst), DataRecord(512, kRest)})),
             kHead +
                 "Length: 0x012C (checksum good)\nRecord 0x0000: 256 bytes, checksum good\n"
                 "Record 0x0100: 44 bytes, header damaged\n" +
                 kTail + "Result: damaged (record 0x0100 header damaged)\n"},
        // Beside a missing record, the records cannot be counted against
        // the length: the over-long last one is told by its size alone.
        Case{"AMissingRecordBesideAnOverLongLast",
             Cat({Zeros(72), Sync, NameField("HELLO"), LengthField(600),
                  DataRecord(0, Slice(kFive, 0, 256)), DataRecord(0x200, Slice(kFive, 0x200, 100)),
                  EndRecord(0x8000), Zeros(72)}),
             kHead + "Length: 0x0258 (checksum good)\nRecord 0x0000: 256 bytes, checksum good\n" +
                 "Record 0x0100: missing\nRecord 0x0200: 100 bytes, checksum good\n" + kTail +
                 "Result: damaged (record 0x0100 missing)\n"},
        Case{"ALostRecordCostsItAlone", FiveWith(1, Nothing),
             FiveLines("Record 0x0100: missing\n") + "Result: damaged (record 0x0100 missing)\n"},
        Case{"ManyFaultsNamedFirstThenCounted", FiveBadOfTen(),
             kHead + "Length: 0x0A00 (checksum good)\n"
                     "Record 0x0000: 256 bytes, checksum bad\n"
                     "Record 0x0100: 256 bytes, checksum good\n"
                     "Record 0x0200: 256 bytes, checksum bad\n"
                     "Record 0x0300: 256 bytes, checksum good\n"
                     "Record 0x0400: 256 bytes, checksum bad\n"
                     "Record 0x0500: 256 bytes, checksum good\n"
                     "Record 0x0600: 256 bytes, checksum bad\n"
                     "Record 0x0700: 256 bytes, checksum good\n"
                     "Record 0x0800: 256 bytes, checksum bad\n"
                     "Record 0x0900: 256 bytes, checksum good\n" +
                 kTail +
                 "Result: damaged (record 0x0000 checksum bad, record 0x0200 checksum bad, "
                 "record 0x0400 checksum bad, record 0x0600 checksum bad, 1 more damaged or "
                 "missing)\n"},
        // The next record 256 bytes before the end of this one's place:
        // as near as a record that lost bytes may be found.
        Case{"ARecordThatLostAllItsData", FiveWith(0, AllDataLost),
             kHead + "Length: 0x0500 (checksum good)\n"
                     "Record 0x0000: 0 bytes, bytes lost or gained\n"
                     "Record 0x0100: 256 bytes, checksum good\n"
                     "Record 0x0200: 256 bytes, checksum good\n"
                     "Record 0x0300: 256 bytes, checksum good\n"
                     "Record 0x0400: 256 bytes, checksum good\n" +
                 kTail + "Result: damaged (record 0x0000 lost or gained bytes)\n"},
        Case{"BadSumInTheMiddle", FiveWith(2, BadSum),
             kHead + "Length: 0x0500 (checksum good)\nRecord 0x0000: 256 bytes, checksum good\n" +
                 "Record 0x0100: 256 bytes, checksum good\nRecord 0x0200: 256 bytes, checksum bad\n" +
                 "Record 0x0300: 256 bytes, checksum good\nRecord 0x0400: 256 bytes, checksum good\n" +
                 kTail + "Result: damaged (record 0x0200 checksum bad)\n"},
        // noise up to the next leader and sync byte, where the next stream begins
        Case{"NoSyncByte", Cat({Zeros(10), {0x41, 0x55, 0x42}, Stream("HELLO", kData, 0)}),
             "Leader: 10 bytes\nSkipped: 3 bytes, the first 0x41\n"
             "Result: damaged (no sync byte: 0x41 after the leader)\n"},
        Case{"OnlyLeader", Zeros(40), "Leader: 40 bytes\nResult: damaged (no sync byte)\n"},
        Case{"Nothing", {}, "Leader: 0 bytes\nResult: damaged (nothing received)\n"},
        Case{"CutOffInARecord", Cat({Zeros(72), Sync, NameField("HELLO"), LengthField(300),
                                     Prefix(DataRecord(0, kFirst), 100)}),
             kHead + "Length: 0x012C (checksum good)\nResult: damaged (cut off in a record)\n"},
        Case{"CutOffAfterARecord", Cat({Zeros(72), Sync, NameField("HELLO"), LengthField(300),
                                        DataRecord(0, kFirst)}),
             kHead + "Length: 0x012C (checksum good)\nRecord 0x0000: 256 bytes, checksum good\n"
                     "Result: damaged (cut off before the end record)\n"},
        Case{"CutOffInTheTrailer", Framed(kRecords, 300, 0, 0, Zeros(30)),
             kHead + kRecordLines +
                 "Autostart: 0x8000 (checksum good)\nTrailer: 30 bytes\n"
                 "Result: damaged (cut off in the trailer after 30 of 72 bytes)\n"},
        Case{"CutOffInTheName", Cat({Zeros(72), Sync, AsBytes("HEL")}),
             "Leader: 72 bytes\nResult: damaged (cut off in the name)\n"},
        // Searched for its record's end, a damaged record's 31 zeros and
        // sync byte are its data: a zero short of another stream's leader.
        Case{"ZerosAndSyncInADamagedRecord",
             Framed(Cat({HeaderLost(DataRecord(0, ZerosAndSync(kFirst))), DataRecord(256, kRest)})),
             kHead +
                 "Length: 0x012C (checksum good)\nRecord 0x0000: 256 bytes, header damaged\n"
                 "Record 0x0100: 44 bytes, checksum good\n" +
                 kTail + "Result: damaged (record 0x0000 header damaged)\n"},
        // The end record cut after its marker by the next stream, whose
        // leader's first three zeros it takes for its address and checksum:
        // one zero more and the sync byte are that stream's.
        Case{"EndRecordCutByAShortLeader",
             Cat({Zeros(72), Sync, NameField("HELLO"), LengthField(300), kRecords,
                  Prefix(EndRecord(0x8000), 1), Zeros(4), Sync, NameField("NEXT")}),
             kHead + kRecordLines +
                 "Autostart: unknown (end record cut)\nResult: damaged (end record cut)\n"},
        // One zero more is a leader: another stream begins there.
        Case{"ALeaderInADamagedRecord",
             Framed(Cat({HeaderLost(DataRecord(0, ZerosAndSync(kFirst, 32))),
                         DataRecord(256, kRest)})),
             kHead +
                 "Length: 0x012C (checksum good)\nSkipped: 14 bytes, the first 0x41\n"
                 "Result: damaged (14 bytes where a record should start, cut off before the "
                 "end record)\n"},
        // A record that sums right at an offset no record of the length
        // has (its low byte not 0) is skipped as noise.
        Case{"AFalseHeaderOffTheLayout",
             Framed(Cat({DataRecord(0, kFirst), {0x41}, DataRecord(0x0110, Payload(4)),
                         DataRecord(256, kRest)})),
             kHead +
                 "Length: 0x012C (checksum good)\nRecord 0x0000: 256 bytes, checksum good\n"
                 "Skipped: 10 bytes, the first 0x41\nRecord 0x0100: 44 bytes, checksum good\n" +
                 kTail + "Result: damaged (10 bytes where a record should start)\n"},
        Case{"HostileLongName",
             Stream("\x1b[2J" + std::string(100, 'a'), Payload(1), 0),
             "Leader: 72 bytes\nName: \\x1b[2J" + std::string(75, 'a') +
                 " (the first 79 of 104 bytes)\nLength: 0x0001 (checksum good)\n"
                 "Record 0x0000: 1 byte, checksum good\nAutostart: 0x0000 (checksum good)\n"
                 "Trailer: 72 bytes\nResult: clean\n"}),
    CaseName());

// The slips of a line, each at the start, in the middle and at the end of
// a stream of twelve records: each costs only the record it touches, and
// every other record is read at its own offset, with its own bytes.
enum class Slip {
    Drop,           // a data byte lost
    Insert,         // a byte gained in the data
    Marker,         // the marker changed
    MarkerLost,     // the marker lost
    Count,          // the count byte changed
    OffsetLow,      // the offset's low byte changed
    OffsetHigh,     // the offset's high byte changed
    Checksum,       // the checksum byte changed
    FalseHeader,    // a byte lost before a header (or end record) of a later place in the data
    Burst,          // 200 bytes of the data changed
    BurstGained,    // 200 bytes of noise gained in the data
    LongInsert,     // 1000 bytes of noise gained in the data
    InsertBetween,  // 1000 bytes of noise before the record
};

struct SlipCase {
    const char *what;
    Slip slip;
    size_t record;  // the record it touches, 0 to 11
    std::string map;  // the records as inspect maps them
};

const Bytes kTwelve = Payload(12 * 256);
const Bytes kTwelveStream = Stream("P", kTwelve, 0x8000);

// Noise: size bytes of a sequence of its own.
Bytes Noise(size_t size)
{
    Bytes noise(size);
    for (size_t i = 0; i < size; i++)
        noise[i] = static_cast<uint8_t>(i * 167 + 89);
    return noise;
}

// Slipped: the stream of kTwelve with the slip in the record.
Bytes Slipped(Slip slip, size_t record)
{
    Bytes s = kTwelveStream;
    const long at = static_cast<long>(72 + 1 + 2 + 3 + record * 261);  // the record's marker
    const long data = at + 4;
    auto insert = [&](long where, const Bytes &bytes) {
        s.insert(s.begin() + where, bytes.begin(), bytes.end());
    };
    switch (slip) {
    case Slip::Drop: s.erase(s.begin() + data + 100); break;
    case Slip::Insert: insert(data + 100, {0x5A}); break;
    case Slip::Marker: s[at] = 0x00; break;
    case Slip::MarkerLost: s.erase(s.begin() + at); break;
    case Slip::Count: s[at + 1] ^= 0x01; break;
    case Slip::OffsetLow: s[at + 2] = 0x01; break;
    case Slip::OffsetHigh: s[at + 3] ^= 0x40; break;
    case Slip::Checksum: s[at + 260] ^= 0x01; break;
    case Slip::FalseHeader: {
        Bytes later = record < 11 ? Bytes{0x3C, 0x00, 0x00, 0x0B} : Bytes{0x74, 0x00, 0x80, 0x80, 0x00};
        std::copy(later.begin(), later.end(), s.begin() + data + 50);
        s.erase(s.begin() + data + 10);
        break;
    }
    case Slip::Burst: {
        Bytes noise = Noise(200);
        std::copy(noise.begin(), noise.end(), s.begin() + data + 20);
        break;
    }
    case Slip::BurstGained: insert(data + 20, Noise(200)); break;
    case Slip::LongInsert: insert(data + 100, Noise(1000)); break;
    case Slip::InsertBetween: insert(at, Noise(1000)); break;
    }
    return s;
}

class DecoderSlips : public testing::TestWithParam<SlipCase> {};

TEST_P(DecoderSlips, CostOnlyTheRecordsTheyTouch)
{
    const SlipCase &c = GetParam();
    Bytes slipped = Slipped(c.slip, c.record);
    size_t used;
    StreamEvents events = DecodeStream(slipped.data(), slipped.size(), &used);
    Program program = ProgramOf(events);

    EXPECT_EQ(StreamMarks(program), c.map);
    for (const StreamEvent &record : program.records) {
        if (record.good) {
            EXPECT_EQ(record.data, Slice(kTwelve, record.value, 256)) << record.value;
        }
    }
    EXPECT_TRUE(program.autostart.good && program.autostart.value == 0x8000);
    EXPECT_FALSE(program.clean);
    EXPECT_EQ(used, slipped.size());
}

const std::string kAllGood(12, '.');
const std::string kFirstBad = "x...........", kMiddleBad = ".....x......",
                  kLastBad = "...........x";

INSTANTIATE_TEST_SUITE_P(
    Slips, DecoderSlips,
    testing::Values(
        SlipCase{"DropAtTheStart", Slip::Drop, 0, kFirstBad},
        SlipCase{"DropInTheMiddle", Slip::Drop, 5, kMiddleBad},
        SlipCase{"DropAtTheEnd", Slip::Drop, 11, kLastBad},
        SlipCase{"InsertAtTheStart", Slip::Insert, 0, kFirstBad},
        SlipCase{"InsertInTheMiddle", Slip::Insert, 5, kMiddleBad},
        SlipCase{"InsertAtTheEnd", Slip::Insert, 11, kLastBad},
        SlipCase{"MarkerAtTheStart", Slip::Marker, 0, kFirstBad},
        SlipCase{"MarkerInTheMiddle", Slip::Marker, 5, kMiddleBad},
        SlipCase{"MarkerAtTheEnd", Slip::Marker, 11, kLastBad},
        SlipCase{"MarkerLostAtTheStart", Slip::MarkerLost, 0, kFirstBad},
        SlipCase{"MarkerLostInTheMiddle", Slip::MarkerLost, 5, kMiddleBad},
        SlipCase{"MarkerLostAtTheEnd", Slip::MarkerLost, 11, kLastBad},
        SlipCase{"CountAtTheStart", Slip::Count, 0, kFirstBad},
        SlipCase{"CountInTheMiddle", Slip::Count, 5, kMiddleBad},
        SlipCase{"CountAtTheEnd", Slip::Count, 11, kLastBad},
        SlipCase{"OffsetLowAtTheStart", Slip::OffsetLow, 0, kFirstBad},
        SlipCase{"OffsetLowInTheMiddle", Slip::OffsetLow, 5, kMiddleBad},
        SlipCase{"OffsetLowAtTheEnd", Slip::OffsetLow, 11, kLastBad},
        SlipCase{"OffsetHighAtTheStart", Slip::OffsetHigh, 0, kFirstBad},
        SlipCase{"OffsetHighInTheMiddle", Slip::OffsetHigh, 5, kMiddleBad},
        SlipCase{"OffsetHighAtTheEnd", Slip::OffsetHigh, 11, kLastBad},
        SlipCase{"ChecksumAtTheStart", Slip::Checksum, 0, kFirstBad},
        SlipCase{"ChecksumInTheMiddle", Slip::Checksum, 5, kMiddleBad},
        SlipCase{"ChecksumAtTheEnd", Slip::Checksum, 11, kLastBad},
        SlipCase{"FalseHeaderAtTheStart", Slip::FalseHeader, 0, kFirstBad},
        SlipCase{"FalseHeaderInTheMiddle", Slip::FalseHeader, 5, kMiddleBad},
        SlipCase{"FalseEndRecordAtTheEnd", Slip::FalseHeader, 11, kLastBad},
        SlipCase{"BurstAtTheStart", Slip::Burst, 0, kFirstBad},
        SlipCase{"BurstInTheMiddle", Slip::Burst, 5, kMiddleBad},
        SlipCase{"BurstAtTheEnd", Slip::Burst, 11, kLastBad},
        SlipCase{"BurstGainedAtTheStart", Slip::BurstGained, 0, kFirstBad},
        SlipCase{"BurstGainedInTheMiddle", Slip::BurstGained, 5, kMiddleBad},
        SlipCase{"BurstGainedAtTheEnd", Slip::BurstGained, 11, kLastBad},
        SlipCase{"LongInsertAtTheStart", Slip::LongInsert, 0, kFirstBad},
        SlipCase{"LongInsertInTheMiddle", Slip::LongInsert, 5, kMiddleBad},
        SlipCase{"LongInsertAtTheEnd", Slip::LongInsert, 11, kLastBad},
        SlipCase{"InsertBeforeTheFirst", Slip::InsertBetween, 0, kAllGood},
        SlipCase{"InsertBetween", Slip::InsertBetween, 5, kAllGood},
        SlipCase{"InsertBeforeTheLast", Slip::InsertBetween, 11, kAllGood}),
    CaseName());

// A slip's record keeps its bytes as they came, for merge to line up:
// all of them, to the next record found.
TEST(DecoderSlips, ARecordThatLostOrGainedBytesKeepsThemAll)
{
    for (Slip slip : {Slip::Drop, Slip::Insert, Slip::BurstGained}) {
        Bytes slipped = Slipped(slip, 5);
        size_t used;
        Program program = ProgramOf(DecodeStream(slipped.data(), slipped.size(), &used));
        ASSERT_EQ(program.records.size(), 12u);
        const StreamEvent &record = program.records[5];
        Bytes expected = Slice(kTwelve, 5 * 256, 256);
        expected.push_back(DataRecord(0x500, Slice(kTwelve, 5 * 256, 256)).back());
        if (slip == Slip::Drop)
            expected.erase(expected.begin() + 100);
        else if (slip == Slip::Insert)
            expected.insert(expected.begin() + 100, 0x5A);
        else
            expected = Cat({Slice(expected, 0, 20), Noise(200), Slice(expected, 20, 237)});
        Bytes copy = record.data;
        copy.push_back(record.checksum);
        EXPECT_EQ(copy, expected) << static_cast<int>(slip);
        EXPECT_EQ(record.flaw, FLAW_SIZE) << static_cast<int>(slip);
    }
}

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
    EXPECT_EQ(c.verdict == "Result: clean", c.result == TAPE_OK)
        << "the reader and the device disagree";
    if (c.nextAt == 0) {
        EXPECT_EQ(used, c.stream.size() - c.unread) << "the reader stops there";
        return;
    }
    EXPECT_EQ(used, c.nextAt) << "where the next stream begins";
    EXPECT_FALSE(ProgramOf(events).autostart.read)
        << "a cut end record is no copy of the autostart, for merge to weigh";
    Bytes next(c.stream.begin() + static_cast<long>(used), c.stream.end());
    size_t nextUsed;
    StreamEvents nextEvents = DecodeStream(next.data(), next.size(), &nextUsed);
    EXPECT_EQ(ReportLine(nextEvents.back()), "Result: clean") << "the next stream, whole";
    EXPECT_EQ(nextUsed, next.size());
}

INSTANTIATE_TEST_SUITE_P(Streams, DecoderVerdicts, testing::ValuesIn(StreamCases()), CaseName());

// Stray bytes after a leader are noise that ends where the next leader
// and sync byte begin: the stream after them is decoded whole.
class DecoderStrays : public testing::TestWithParam<StrayCase> {};

TEST_P(DecoderStrays, EndWhereTheNextLeaderAndSyncByteBegin)
{
    const StrayCase &c = GetParam();
    size_t used;
    StreamEvents events = DecodeStream(c.bytes.data(), c.bytes.size(), &used);
    EXPECT_EQ(used, c.noise);
    EXPECT_FALSE(events.back().good);
    EXPECT_EQ(events.back().text.rfind("no sync byte", 0), 0u) << events.back().text;
    Bytes rest(c.bytes.begin() + static_cast<long>(used), c.bytes.end());
    EXPECT_EQ(rest, c.stream);
    if (!c.stream.empty()) {
        std::string report = Report(rest, &used);
        EXPECT_EQ(report.substr(report.rfind("Result")), "Result: clean\n") << report;
        EXPECT_EQ(used, rest.size());
    }
}

INSTANTIATE_TEST_SUITE_P(Strays, DecoderStrays, testing::ValuesIn(StrayCases()), CaseName());

// Two decoders fed in turn, a stream each at other places in it, keep
// their streams apart: each reports its own.
TEST(Decoder, TwoSideBySideKeepTheirStreamsApart)
{
    const Bytes clean = Stream("HELLO", kData, 0x8000);
    const Bytes damaged = Framed(Cat({DataRecord(0, kFirst), DataRecord(256, kRest, 5)}));
    std::string cleanReport, damagedReport;
    StreamDecoder one([&](const StreamEvent &event) { cleanReport += ReportLine(event) + "\n"; });
    StreamDecoder two([&](const StreamEvent &event) { damagedReport += ReportLine(event) + "\n"; });
    const size_t ahead = 150;  // the damaged stream's bytes fed first: into its records
    for (size_t i = 0; i < ahead + clean.size(); i++) {
        if (i < damaged.size())
            two.Feed(damaged[i]);
        if (i >= ahead)
            one.Feed(clean[i - ahead]);
    }
    one.Finish();
    two.Finish();

    EXPECT_EQ(cleanReport, kHead + kRecordLines + kTail + "Result: clean\n");
    EXPECT_EQ(damagedReport, kHead +
                                 "Length: 0x012C (checksum good)\n"
                                 "Record 0x0000: 256 bytes, checksum good\n"
                                 "Record 0x0100: 44 bytes, checksum bad\n" +
                                 kTail + "Result: damaged (record 0x0100 checksum bad)\n");
}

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
// name, a trailer byte not zero noise on the line.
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
            bool unchecked = (at >= nameAt && at < nameEnd) || at >= trailerAt;
            EXPECT_EQ(events.back().good, unchecked)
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
         "Leader: 0 bytes\nSkipped: 1048576 bytes, the first 0x41\n"
         "Result: damaged (no sync byte: 0x41 after the leader, no sync byte in 1 MiB)\n"},
        {"a leader without end", Zeros(1024 * 1024 + 10), 1024 * 1024,
         "Leader: 1048576 bytes\nResult: damaged (no sync byte in 1 MiB)\n"},
        {"the sync byte as the last before the bound",
         Cat({Zeros(1024 * 1024 - 1), Sync, NameField("X"), LengthField(5),
              DataRecord(0, Payload(5)), EndRecord(0), Zeros(72)}),
         1024 * 1024 - 1 + 1 + 2 + 3 + 10 + 4 + 72,
         "Leader: 1048575 bytes\nName: X\nLength: 0x0005 (checksum good)\n"
         "Record 0x0000: 5 bytes, checksum good\nAutostart: 0x0000 (checksum good)\n"
         "Trailer: 72 bytes\nResult: clean\n"},
        {"noise where records should be", Cat({head, Bytes(200000, 0x41)}), 72 + 1 + 128 * 1024,
         "Leader: 72 bytes\nName: X\nLength: 0x0005 (checksum good)\n"
         "Skipped: 131067 bytes, the first 0x41\n"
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

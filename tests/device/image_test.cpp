// quorvane-device inspect on tape images, without a line: images that
// hold one stream or several, the bytes around them, the map of the
// records, and inspect's JSON document, run as the program.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "archive_images.h"
#include "case_name.h"
#include "golden_stream.h"
#include "image.h"
#include "process.h"
#include "stream_report.h"
#include "tmux_session.h"

namespace {

using Json = nlohmann::json;

// SummaryOf: inspect's report of a stream of five bytes named name: its
// one record as mapped and listed, and the result.
std::string SummaryOf(const std::string &name, const std::string &records = "1 of 1 good\n  0x0000 .\n",
                      const std::string &result = "clean")
{
    return "Leader: 72 bytes\nName: " + name + "\nLength: 0x0005 (checksum good)\nRecords: " +
           records + "Autostart: 0x8000 (checksum good)\nTrailer: 72 bytes\nResult: " + result +
           "\n";
}

const std::string kBadRecord =
    "0 of 1 good\n  0x0000 x\nRecord 0x0000: 5 bytes, checksum bad\n";

struct InspectCase {
    const char *what;
    Bytes image;
    int status;
    std::string out;
};

class DeviceInspect : public testing::TestWithParam<InspectCase> {};

TEST_P(DeviceInspect, EachStreamHeadedByItsNumberAndOffset)
{
    const InspectCase &c = GetParam();
    std::string dir = TempDir();
    WriteFile(dir + "/image.tape", AsString(c.image));

    RunResult result = RunProgram(QUORVANE_DEVICE_BIN, {"inspect", dir + "/image.tape"});

    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, "");
}

// A payload that holds a leader and a sync byte of its own.
const Bytes kLeaderInside = Cat({Zeros(72), Sync, AsBytes("AB")});


// A stream of 300 bytes whose last record carries 50 bytes, not 44.
const Bytes kOverLong = Cat({Zeros(72), Sync, NameField("TWO"), LengthField(300),
                             DataRecord(0, Payload(256)), DataRecord(0x100, Payload(50)),
                             EndRecord(0x8000), Zeros(72)});

// A 64 KiB program, two of its records damaged: its report fits on a screen.
const Bytes kBig = Payload(65535);
const std::string kBigReport =
    "Stream 1 at byte 0\nLeader: 72 bytes\nName: BIG\nLength: 0xFFFF (checksum good)\n"
    "Records: 254 of 256 good\n"
    "  0x0000 ...x" + std::string(60, '.') + "\n" +
    "  0x4000 " + std::string(64, '.') + "\n" +
    "  0x8000 " + std::string(64, '.') + "\n" +
    "  0xC000 " + std::string(62, '.') + "x.\n" +
    "Record 0x0300: 256 bytes, checksum bad\nRecord 0xFE00: 256 bytes, checksum bad\n"
    "Autostart: 0x8000 (checksum good)\nTrailer: 72 bytes\n"
    "Result: damaged (record 0x0300 checksum bad, record 0xFE00 checksum bad)\n";

INSTANTIATE_TEST_SUITE_P(
    Images, DeviceInspect,
    testing::Values(
        InspectCase{"OneClean", kOne, 0, "Stream 1 at byte 0\n" + SummaryOf("ONE")},
        InspectCase{"TwoClean", Cat({kOne, kTwo}), 0,
                    "Stream 1 at byte 0\n" + SummaryOf("ONE") + "Stream 2 at byte 166\n" +
                        SummaryOf("TWO")},
        // The second one's leader lost: the sync byte right after the trailer.
        InspectCase{"ThreeCleanOneWithoutLeader",
                    Cat({kOne, Prefix(kTwo, 0), Bytes(kTwo.begin() + 72, kTwo.end()), kOne}), 0,
                    "Stream 1 at byte 0\n" + SummaryOf("ONE") + "Stream 2 at byte 166\n" +
                        "Leader: 0 bytes\nName: TWO" + SummaryOf("TWO").substr(26) +
                        "Stream 3 at byte 260\n" + SummaryOf("ONE")},
        // Zeros past the most a leader may have: the stream's leader is the
        // last of them, the rest lie outside it.
        InspectCase{"ZerosPastTheLongestLeader", Cat({Zeros(1024 * 1024 + 100), kOne}), 1,
                    "Outside a stream: 173 bytes at byte 0\nStream 1 at byte 173\n"
                    "Leader: 1048575 bytes\nName: ONE" +
                        SummaryOf("ONE").substr(26)},
        InspectCase{"BytesBetween", Cat({kOne, AsBytes("xyz"), kTwo}), 1,
                    "Stream 1 at byte 0\n" + SummaryOf("ONE") +
                        "Outside a stream: 3 bytes at byte 166\nStream 2 at byte 169\n" +
                        SummaryOf("TWO")},
        InspectCase{"BytesBeforeAndAfter", Cat({AsBytes("xU"), kOne, {0x07}}), 1,
                    "Outside a stream: 2 bytes at byte 0\nStream 1 at byte 2\n" +
                        SummaryOf("ONE") + "Outside a stream: 1 byte at byte 168\n"},
        InspectCase{"FirstDamaged", Cat({Spoiled("ONE", kFive, {0}), kTwo}), 1,
                    "Stream 1 at byte 0\n" +
                        SummaryOf("ONE", kBadRecord, "damaged (record 0x0000 checksum bad)") +
                        "Stream 2 at byte 166\n" + SummaryOf("TWO")},
        InspectCase{"SecondDamaged", Cat({kOne, Spoiled("TWO", kFive, {0})}), 1,
                    "Stream 1 at byte 0\n" + SummaryOf("ONE") + "Stream 2 at byte 166\n" +
                        SummaryOf("TWO", kBadRecord, "damaged (record 0x0000 checksum bad)")},
        // A recording that stopped short in a record, the next one joined
        // to it: the first ends where the second begins, not inside it.
        InspectCase{"FirstCutOffInARecord", Cat({Prefix(kOne, 85), kTwo}), 1,
                    "Stream 1 at byte 0\nLeader: 72 bytes\nName: ONE\n"
                    "Length: 0x0005 (checksum good)\nRecords: 0 of 1 good\n  0x0000 -\n"
                    "Result: damaged (cut off in a record)\n"
                    "Stream 2 at byte 85\n" +
                        SummaryOf("TWO")},
        // Cut off before the checksum of its record, whose data came:
        // the second still begins at its leader, not one byte into it.
        InspectCase{"FirstCutOffBeforeItsChecksum", Cat({Prefix(kOne, 89), kTwo}), 1,
                    "Stream 1 at byte 0\nLeader: 72 bytes\nName: ONE\n"
                    "Length: 0x0005 (checksum good)\nRecords: 0 of 1 good\n  0x0000 -\n"
                    "Result: damaged (cut off in a record)\n"
                    "Stream 2 at byte 89\n" +
                        SummaryOf("TWO")},
        InspectCase{"LastCutOffInTheTrailer", Cat({kOne, Prefix(kTwo, 100)}), 1,
                    "Stream 1 at byte 0\n" + SummaryOf("ONE") + "Stream 2 at byte 166\n" +
                        "Leader: 72 bytes\nName: TWO\nLength: 0x0005 (checksum good)\n"
                        "Records: 1 of 1 good\n  0x0000 .\nAutostart: 0x8000 (checksum good)\n"
                        "Trailer: 6 bytes\n"
                        "Result: damaged (cut off in the trailer after 6 of 72 bytes)\n"},
        // A leader and sync byte inside the data start no stream, in a
        // clean stream and in a damaged one alike.
        InspectCase{"LeaderInsideCleanData", Stream("ONE", kLeaderInside, 0x8000), 0,
                    "Stream 1 at byte 0\nLeader: 72 bytes\nName: ONE\n"
                    "Length: 0x004B (checksum good)\nRecords: 1 of 1 good\n  0x0000 .\n"
                    "Autostart: 0x8000 (checksum good)\nTrailer: 72 bytes\nResult: clean\n"},
        InspectCase{"LeaderInsideDamagedData", Spoiled("ONE", kLeaderInside, {0}, {}, 74), 1,
                    "Stream 1 at byte 0\nLeader: 72 bytes\nName: ONE\n"
                    "Length: 0x004B (checksum good)\nRecords: 0 of 1 good\n  0x0000 x\n"
                    "Record 0x0000: 75 bytes, checksum bad\n"
                    "Autostart: 0x8000 (checksum good)\nTrailer: 72 bytes\n"
                    "Result: damaged (record 0x0000 checksum bad)\n"},
        // Noise past any record's place: skipped a byte at a time, up to
        // the next stream's leader, whose zeros went with the skipped bytes.
        InspectCase{"LostInNoiseThenAnother", Cat({Prefix(kOne, 80), Bytes(600, 0x41), kTwo}), 1,
                    "Stream 1 at byte 0\nLeader: 72 bytes\nName: ONE\n"
                    "Length: 0x0005 (checksum good)\nRecords: 0 of 1 good\n  0x0000 -\n"
                    "Skipped: 600 bytes, the first 0x41\n"
                    "Result: damaged (600 bytes where a record should start, cut off before "
                    "the end record)\n"
                    "Stream 2 at byte 680\n" +
                        SummaryOf("TWO")},
        // The faults counted in one stream's result are its own.
        InspectCase{"ManyFaultsThenAClean",
                    Cat({Spoiled("P", Payload(5 * 256), {0, 0x100, 0x200, 0x300, 0x400}), kTwo}),
                    1,
                    "Stream 1 at byte 0\nLeader: 72 bytes\nName: P\n"
                    "Length: 0x0500 (checksum good)\nRecords: 0 of 5 good\n  0x0000 xxxxx\n"
                    "Record 0x0000: 256 bytes, checksum bad\n"
                    "Record 0x0100: 256 bytes, checksum bad\n"
                    "Record 0x0200: 256 bytes, checksum bad\n"
                    "Record 0x0300: 256 bytes, checksum bad\n"
                    "Record 0x0400: 256 bytes, checksum bad\n"
                    "Autostart: 0x8000 (checksum good)\nTrailer: 72 bytes\n"
                    "Result: damaged (record 0x0000 checksum bad, record 0x0100 checksum bad, "
                    "record 0x0200 checksum bad, record 0x0300 checksum bad, 1 more damaged or "
                    "missing)\n"
                    "Stream 2 at byte 1459\n" +
                        SummaryOf("TWO")},
        // Each stream is decoded afresh: a record missing in the first does
        // not let the second's over-long last record pass as clean.
        InspectCase{"AMissingRecordThenAnOverLongOne",
                    Cat({Spoiled("ONE", Payload(600), {}, {0x0100}), kOverLong}), 1,
                    "Stream 1 at byte 0\nLeader: 72 bytes\nName: ONE\n"
                    "Length: 0x0258 (checksum good)\nRecords: 2 of 3 good\n  0x0000 .-.\n"
                    "Record 0x0100: missing\nAutostart: 0x8000 (checksum good)\n"
                    "Trailer: 72 bytes\nResult: damaged (record 0x0100 missing)\n"
                    "Stream 2 at byte 510\nLeader: 72 bytes\nName: TWO\n"
                    "Length: 0x012C (checksum good)\nRecords: 2 of 2 good\n  0x0000 ..\n"
                    "Autostart: 0x8000 (checksum good)\nTrailer: 72 bytes\n"
                    "Result: damaged (records hold 306 of 300 bytes)\n"},
        // Without a length to go by, the map reaches the last record found.
        InspectCase{"LengthChecksumBad",
                    Cat({Zeros(72), Sync, NameField("P"), LengthField(600, 1), Records(Payload(600)),
                         EndRecord(0x8000), Zeros(72)}),
                    1,
                    "Stream 1 at byte 0\nLeader: 72 bytes\nName: P\nLength: 0x0258 (checksum bad)\n"
                    "Records: 3 of 3 good\n  0x0000 ...\nAutostart: 0x8000 (checksum good)\n"
                    "Trailer: 72 bytes\nResult: damaged (length checksum bad)\n"},
        InspectCase{"A64KiBProgramFitsOnAScreen", Spoiled("BIG", kBig, {0x0300, 0xFE00}), 1,
                    kBigReport}),
    CaseName());

// The map on a terminal is coloured, a run of marks at a time, unless
// NO_COLOR is set and not empty; through a pipe it never is (the table
// above).
TEST(DeviceInspectMap, ColouredOnATerminalUnlessNoColor)
{
    std::string dir = TempDir();
    WriteFile(dir + "/a.tape", AsString(Spoiled("P", Payload(1024), {0x0100}, {0x0200})));
    RunOptions onTerminal;
    onTerminal.terminal = Terminal::OutAndErr;
    onTerminal.env = {"TERM=xterm", "NO_COLOR"};  // a name alone unsets it
    RunOptions noColor = onTerminal;
    noColor.env = {"TERM=xterm", "NO_COLOR=1"};
    RunOptions emptyNoColor = onTerminal;
    emptyNoColor.env = {"TERM=xterm", "NO_COLOR="};  // empty: as if not set

    RunResult plain = RunProgram(QUORVANE_DEVICE_BIN, {"inspect", dir + "/a.tape"}, noColor);

    for (const RunOptions &options : {onTerminal, emptyNoColor}) {
        RunResult coloured = RunProgram(QUORVANE_DEVICE_BIN, {"inspect", dir + "/a.tape"}, options);
        EXPECT_NE(coloured.err.find("Records: 2 of 4 good\n  0x0000 \033[32m.\033[31mx\033[33m-"
                                    "\033[32m.\033[0m\n"),
                  std::string::npos)
            << coloured.err;
    }
    EXPECT_NE(plain.err.find("Records: 2 of 4 good\n  0x0000 .x-.\n"), std::string::npos)
        << plain.err;
    EXPECT_EQ(plain.err.find('\033'), std::string::npos);
}

// The map at a width: on a terminal of so many columns (0: through a
// pipe), the lines of the map of 150 records, record 0x1100 bad.
struct MapWidthCase {
    const char *what;
    int columns;
    std::vector<std::string> lines;
};

// MapLines: the lines of a map in a report.
std::vector<std::string> MapLines(const std::string &report)
{
    std::vector<std::string> lines;
    std::istringstream in(report);
    for (std::string line; std::getline(in, line);)
        if (line.rfind("  0x", 0) == 0)
            lines.push_back(line);
    return lines;
}

class DeviceInspectMapWidth : public ::testing::TestWithParam<MapWidthCase> {};

TEST_P(DeviceInspectMapWidth, AsWideAsTheTerminalAllows)
{
    const MapWidthCase &c = GetParam();
    std::string dir = TempDir();
    WriteFile(dir + "/a.tape", AsString(Spoiled("P", Payload(150 * 256), {0x1100})));
    std::string report;
    if (c.columns == 0) {
        report = RunProgram(QUORVANE_DEVICE_BIN, {"inspect", dir + "/a.tape"}).out;
    } else {
        TmuxOptions size;
        size.columns = c.columns;
        TmuxSession pane(QUORVANE_DEVICE_BIN, {"inspect", dir + "/a.tape"}, size);
        ASSERT_TRUE(pane.WaitForExit());
        report = pane.Screen();
    }
    EXPECT_EQ(MapLines(report), c.lines) << report;
}

const std::string kDots16(16, '.');
const std::string kDots11(11, '.');

INSTANTIATE_TEST_SUITE_P(
    Widths, DeviceInspectMapWidth,
    ::testing::Values(
        // 40 columns leave 31 after the head: 16 marks a line
        MapWidthCase{"Columns40", 40,
                     {"  0x0000 " + kDots16, "  0x1000 .x" + std::string(14, '.'),
                      "  0x2000 " + kDots16, "  0x3000 " + kDots16, "  0x4000 " + kDots16,
                      "  0x5000 " + kDots16, "  0x6000 " + kDots16, "  0x7000 " + kDots16,
                      "  0x8000 " + kDots16, "  0x9000 ......"}},
        // 80 leave 71: 64
        MapWidthCase{"Columns80", 80,
                     {"  0x0000 " + std::string(17, '.') + "x" + std::string(46, '.'),
                      "  0x4000 " + std::string(64, '.'), "  0x8000 " + std::string(22, '.')}},
        // 132 leave 123: 112
        MapWidthCase{"Columns132", 132,
                     {"  0x0000 " + std::string(17, '.') + "x" + std::string(94, '.'),
                      "  0x7000 " + std::string(38, '.')}},
        // Too narrow for 16 after the head: still 16 (a line to each 0x1000),
        // each line wrapped by the terminal after its first 11
        MapWidthCase{"Columns20", 20,
                     {"  0x0000 " + kDots11, "  0x1000 .x.........", "  0x2000 " + kDots11,
                      "  0x3000 " + kDots11, "  0x4000 " + kDots11, "  0x5000 " + kDots11,
                      "  0x6000 " + kDots11, "  0x7000 " + kDots11, "  0x8000 " + kDots11,
                      "  0x9000 ......"}},
        MapWidthCase{"ThroughAPipe", 0,
                     {"  0x0000 " + std::string(17, '.') + "x" + std::string(46, '.'),
                      "  0x4000 " + std::string(64, '.'), "  0x8000 " + std::string(22, '.')}}),
    CaseName());

// With --records the report lists every record, as record gives it.
TEST(DeviceInspectMap, RecordsListsEveryRecord)
{
    std::string dir = TempDir();
    WriteFile(dir + "/a.tape", AsString(Spoiled("P", Payload(600), {0x0100})));

    RunResult result = RunProgram(QUORVANE_DEVICE_BIN, {"inspect", "--records", dir + "/a.tape"});

    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "Stream 1 at byte 0\nLeader: 72 bytes\nName: P\n"
                          "Length: 0x0258 (checksum good)\n"
                          "Record 0x0000: 256 bytes, checksum good\n"
                          "Record 0x0100: 256 bytes, checksum bad\n"
                          "Record 0x0200: 88 bytes, checksum good\n"
                          "Autostart: 0x8000 (checksum good)\nTrailer: 72 bytes\n"
                          "Result: damaged (record 0x0100 checksum bad)\n");
}

// A stream chosen from an image that has since lost its end (play
// --stream reads the image a second time) is not played short.
TEST(DeviceImage, APartTheFileNoLongerHoldsEndsTheRun)
{
    std::string file = TempDir() + "/a.tape";
    WriteFile(file, AsString(kOne));

    RunResult r = RunInChild([&] { Image_ReadPart(file.c_str(), 100, 100); });

    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "quorvane-device: cannot read " + file + ": it has changed\n");
}

// PartLine: a part of an image as a line: where it is, how long, and a
// stream's result.
std::string PartLine(const ImagePart &part)
{
    std::string line = std::to_string(part.at) + "+" + std::to_string(part.size);
    return part.stream ? line + " " + ReportLine(part.events.back()) : line + " outside";
}

// Two splits fed in turn, a byte each, keep their images apart: each hands
// on its own parts.
TEST(DeviceImage, TwoSplitsSideBySideKeepTheirImagesApart)
{
    const Bytes first = Cat({kOne, AsBytes("xyz"), kTwo});
    const Bytes second = Cat({Spoiled("TWO", kFive, {0}), kOne});
    std::vector<std::string> firstParts, secondParts;
    ImageSplit one([&](const ImagePart &part) { firstParts.push_back(PartLine(part)); });
    ImageSplit two([&](const ImagePart &part) { secondParts.push_back(PartLine(part)); });
    for (size_t i = 0; i < first.size(); i++) {
        one.Take(&first[i], 1);
        if (i < second.size())
            two.Take(&second[i], 1);
    }

    EXPECT_EQ(one.End(), 2u);
    EXPECT_EQ(two.End(), 2u);
    EXPECT_EQ(firstParts, (std::vector<std::string>{"0+166 Result: clean", "166+3 outside",
                                                    "169+166 Result: clean"}));
    EXPECT_EQ(secondParts,
              (std::vector<std::string>{"0+166 Result: damaged (record 0x0000 checksum bad)",
                                        "166+166 Result: clean"}));
}

TEST(DeviceJson, InspectTellsEachStreamAndTheBytesOutside)
{
    std::string dir = TempDir();
    WriteFile(dir + "/a.tape", AsString(Cat({Stream(kHostile, kFive, 0x8000), AsBytes("xyz"),
                                            Spoiled("P", Payload(1024), {0x0100}, {0x0200},
                                                    0, 0, 1)})));
    int status;
    Json doc = RunJson(QUORVANE_DEVICE_BIN, {"inspect", "--json", "a.tape"}, dir, &status);

    EXPECT_EQ(status, 1);
    Json expected = {
        {"format", "quorvane-device.inspect/1"},
        {"parts",
         {{{"kind", "stream"},
           {"number", 1},
           {"at", 0},
           {"bytes", 174},
           {"name", kHostileShown},
           {"name_bytes", "1b5d303b6f776e656407ff"},
           {"length", 5},
           {"length_good", true},
           {"autostart", 0x8000},
           {"autostart_good", true},
           {"clean", true},
           {"records", {{{"offset", 0}, {"bytes", 5}, {"good", true}}}},
           {"missing", Json::array()}},
          {{"kind", "outside"}, {"at", 174}, {"bytes", 3}},
          {{"kind", "stream"},
           {"number", 2},
           {"at", 177},
           {"bytes", 72 + 1 + 2 + 3 + 3 * 261 + 4 + 72},
           {"name", "P"},
           {"length", 1024},
           {"length_good", true},
           {"autostart", 0x8000},
           {"autostart_good", false},
           {"clean", false},
           {"records",
            {{{"offset", 0}, {"bytes", 256}, {"good", true}},
             {{"offset", 256}, {"bytes", 256}, {"good", false}, {"reason", "checksum"}},
             {{"offset", 512}, {"bytes", 0}, {"good", false}, {"reason", "missing"}},
             {{"offset", 768}, {"bytes", 256}, {"good", true}}}},
           {"missing", {{512, 767}}}}}}};
    EXPECT_EQ(doc, expected);
}

// An end record cut short by the next stream's leader: the zeros read as
// its address are not its own, so no autostart is known, good or bad.
TEST(DeviceJson, ACutEndRecordGivesNoAutostart)
{
    std::string dir = TempDir();
    WriteFile(dir + "/a.tape",
              AsString(Cat({Zeros(72), Sync, NameField("P"), LengthField(5), DataRecord(0, kFive),
                            Prefix(EndRecord(0x4000), 1), Stream("ONE", kFive, 0x8000)})));
    int status;
    Json doc = RunJson(QUORVANE_DEVICE_BIN, {"inspect", "--json", "a.tape"}, dir, &status);

    EXPECT_EQ(status, 1);
    EXPECT_EQ(doc["parts"][0]["autostart"], nullptr);
    EXPECT_EQ(doc["parts"][0]["autostart_good"], false);
    EXPECT_EQ(doc["parts"][1]["autostart"], 0x8000);
    EXPECT_EQ(doc["parts"][1]["autostart_good"], true);
}

// Lost: the stream of payload named P whose record at offset lost its
// data byte at.
Bytes Lost(const Bytes &payload, uint16_t offset, size_t at)
{
    Bytes records;
    for (size_t o = 0; o < payload.size(); o += 256) {
        Bytes record = DataRecord(static_cast<uint16_t>(o), Slice(payload, o, 256));
        if (o == offset)
            record.erase(record.begin() + 4 + static_cast<long>(at));
        records = Cat({records, record});
    }
    return Cat({Zeros(72), Sync, NameField("P"),
                LengthField(static_cast<uint16_t>(payload.size())), records, EndRecord(0x8000),
                Zeros(72)});
}

// A stream whose records are not all good, and what inspect's JSON says
// of each: why it is not good, and the payload bytes missing.
struct ReasonCase {
    const char *what;
    Bytes image;
    Json records;
    Json missing;
};

class DeviceJsonReasons : public ::testing::TestWithParam<ReasonCase> {};

TEST_P(DeviceJsonReasons, EveryRecordNotGoodSaysWhy)
{
    const ReasonCase &c = GetParam();
    std::string dir = TempDir();
    WriteFile(dir + "/a.tape", AsString(c.image));
    int status;
    Json doc = RunJson(QUORVANE_DEVICE_BIN, {"inspect", "--json", "a.tape"}, dir, &status);

    EXPECT_EQ(status, 1);
    EXPECT_EQ(doc["parts"][0]["records"], c.records);
    EXPECT_EQ(doc["parts"][0]["missing"], c.missing);
}

INSTANTIATE_TEST_SUITE_P(
    Records, DeviceJsonReasons,
    ::testing::Values(
        ReasonCase{"ChecksumBad", Spoiled("P", Payload(600), {0x0100}),
                   {{{"offset", 0}, {"bytes", 256}, {"good", true}},
                    {{"offset", 256}, {"bytes", 256}, {"good", false}, {"reason", "checksum"}},
                    {{"offset", 512}, {"bytes", 88}, {"good", true}}},
                   Json::array()},
        ReasonCase{"ABytesLost", Lost(Payload(768), 0x0100, 10),
                   {{{"offset", 0}, {"bytes", 256}, {"good", true}},
                    {{"offset", 256}, {"bytes", 255}, {"good", false}, {"reason", "slipped"}},
                    {{"offset", 512}, {"bytes", 256}, {"good", true}}},
                   Json::array()},
        // The last record of a program of 300 bytes: its range ends at the
        // program's last byte, 299, not at the record's end.
        ReasonCase{"TheLastOfThreeHundredMissing", Spoiled("P", Payload(300), {}, {0x0100}),
                   {{{"offset", 0}, {"bytes", 256}, {"good", true}},
                    {{"offset", 256}, {"bytes", 0}, {"good", false}, {"reason", "missing"}}},
                   {{256, 299}}},
        ReasonCase{"TheFirstMissing", Spoiled("P", Payload(600), {}, {0x0000}),
                   {{{"offset", 0}, {"bytes", 0}, {"good", false}, {"reason", "missing"}},
                    {{"offset", 256}, {"bytes", 256}, {"good", true}},
                    {{"offset", 512}, {"bytes", 88}, {"good", true}}},
                   {{0, 255}}}),
    CaseName());

} // namespace

// quorvane-device on tape images, without a line: inspect of images that
// hold one stream or several, run as the program.
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "golden_stream.h"
#include "process.h"

namespace {

const Bytes kFive = Payload(5);
const Bytes kOne = Stream("ONE", kFive, 0x8000);  // 166 bytes
const Bytes kTwo = Stream("TWO", kFive, 0x8000);

// ReportOf: the report of a stream of five bytes named name, with the
// record's checksum line and the result as given.
std::string ReportOf(const std::string &name, const std::string &record = "good",
                     const std::string &result = "clean")
{
    return "Leader: 72 bytes\nName: " + name +
           "\nLength: 0005 (checksum good)\nRecord 0000: 5 bytes, checksum " + record +
           "\nAutostart: 8000 (checksum good)\nTrailer: 72 bytes\nResult: " + result + "\n";
}

// Prefix: the first n of bytes.
Bytes Prefix(const Bytes &bytes, size_t n)
{
    return Bytes(bytes.begin(), bytes.begin() + static_cast<long>(n));
}

struct InspectCase {
    const char *what;
    Bytes image;
    int status;
    std::string out;
};

std::ostream &operator<<(std::ostream &out, const InspectCase &c)
{
    return out << c.what;
}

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

INSTANTIATE_TEST_SUITE_P(
    Images, DeviceInspect,
    testing::Values(
        InspectCase{"OneClean", kOne, 0, "Stream 1 at byte 0\n" + ReportOf("ONE")},
        InspectCase{"TwoClean", Cat({kOne, kTwo}), 0,
                    "Stream 1 at byte 0\n" + ReportOf("ONE") + "Stream 2 at byte 166\n" +
                        ReportOf("TWO")},
        // The second one's leader lost: the sync byte right after the trailer.
        InspectCase{"ThreeCleanOneWithoutLeader",
                    Cat({kOne, Prefix(kTwo, 0), Bytes(kTwo.begin() + 72, kTwo.end()), kOne}), 0,
                    "Stream 1 at byte 0\n" + ReportOf("ONE") + "Stream 2 at byte 166\n" +
                        "Leader: 0 bytes\nName: TWO" + ReportOf("TWO").substr(26) +
                        "Stream 3 at byte 260\n" + ReportOf("ONE")},
        InspectCase{"BytesBetween", Cat({kOne, AsBytes("xyz"), kTwo}), 1,
                    "Stream 1 at byte 0\n" + ReportOf("ONE") +
                        "Outside a stream: 3 bytes at byte 166\nStream 2 at byte 169\n" +
                        ReportOf("TWO")},
        InspectCase{"BytesBeforeAndAfter", Cat({AsBytes("xU"), kOne, {0x07}}), 1,
                    "Outside a stream: 2 bytes at byte 0\nStream 1 at byte 2\n" +
                        ReportOf("ONE") + "Outside a stream: 1 bytes at byte 168\n"},
        InspectCase{"FirstDamaged",
                    Cat({Zeros(72), Sync, NameField("ONE"), LengthField(5),
                         DataRecord(0, kFive, 1), EndRecord(0x8000), Zeros(72), kTwo}),
                    1,
                    "Stream 1 at byte 0\n" +
                        ReportOf("ONE", "bad", "damaged (record 0000 checksum bad)") +
                        "Stream 2 at byte 166\n" + ReportOf("TWO")},
        InspectCase{"SecondDamaged",
                    Cat({kOne, Zeros(72), Sync, NameField("TWO"), LengthField(5),
                         DataRecord(0, kFive, 1), EndRecord(0x8000), Zeros(72)}),
                    1,
                    "Stream 1 at byte 0\n" + ReportOf("ONE") + "Stream 2 at byte 166\n" +
                        ReportOf("TWO", "bad", "damaged (record 0000 checksum bad)")},
        // A recording that stopped short in a record, the next one joined
        // to it: the first ends where the second begins, not inside it.
        InspectCase{"FirstCutOffInARecord", Cat({Prefix(kOne, 85), kTwo}), 1,
                    "Stream 1 at byte 0\nLeader: 72 bytes\nName: ONE\n"
                    "Length: 0005 (checksum good)\nResult: damaged (cut off in a record)\n"
                    "Stream 2 at byte 85\n" +
                        ReportOf("TWO")},
        InspectCase{"LastCutOffInTheTrailer", Cat({kOne, Prefix(kTwo, 100)}), 1,
                    "Stream 1 at byte 0\n" + ReportOf("ONE") + "Stream 2 at byte 166\n" +
                        "Leader: 72 bytes\nName: TWO\nLength: 0005 (checksum good)\n"
                        "Record 0000: 5 bytes, checksum good\nAutostart: 8000 (checksum good)\n"
                        "Trailer: 6 bytes\n"
                        "Result: damaged (cut off in the trailer after 6 of 72 bytes)\n"},
        // A leader and sync byte inside the data start no stream, in a
        // clean stream and in a damaged one alike.
        InspectCase{"LeaderInsideCleanData", Stream("ONE", kLeaderInside, 0x8000), 0,
                    "Stream 1 at byte 0\nLeader: 72 bytes\nName: ONE\n"
                    "Length: 004B (checksum good)\nRecord 0000: 75 bytes, checksum good\n"
                    "Autostart: 8000 (checksum good)\nTrailer: 72 bytes\nResult: clean\n"},
        InspectCase{"LeaderInsideDamagedData",
                    Cat({Zeros(72), Sync, NameField("ONE"), LengthField(75),
                         DataRecord(0, kLeaderInside, 1), EndRecord(0x8000), Zeros(72)}),
                    1,
                    "Stream 1 at byte 0\nLeader: 72 bytes\nName: ONE\n"
                    "Length: 004B (checksum good)\nRecord 0000: 75 bytes, checksum bad\n"
                    "Autostart: 8000 (checksum good)\nTrailer: 72 bytes\n"
                    "Result: damaged (record 0000 checksum bad)\n"}),
    [](const testing::TestParamInfo<InspectCase> &info) { return std::string(info.param.what); });

} // namespace

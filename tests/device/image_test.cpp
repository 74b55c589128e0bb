// quorvane-device on tape images, without a line: inspect and extract of
// images that hold one stream or several, and merge of recordings, run as
// the program.
#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <sys/mount.h>
#include <vector>

#include "archive.h"
#include "case_name.h"
#include "file_seam.h"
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
    CaseName());

} // namespace

namespace {

const Bytes k600 = Payload(600);  // records 0000, 0100 and 0200 (88 bytes)

// Spoiled: the stream of k600 named name with autostart 8000, the records
// at the offsets in bad given a wrong checksum and those in missing left
// out; wrongLength and wrongAutostart spoil those checksums.
Bytes Spoiled(const std::string &name, std::set<uint16_t> bad, std::set<uint16_t> missing = {},
              int wrongLength = 0, int wrongAutostart = 0, const Bytes &payload = k600)
{
    Bytes records;
    for (size_t at = 0; at < payload.size(); at += 256) {
        uint16_t offset = static_cast<uint16_t>(at);
        if (!missing.count(offset))
            records = Cat({records, DataRecord(offset, Slice(payload, at, 256),
                                               bad.count(offset) ? 1 : 0)});
    }
    return Cat({Zeros(72), Sync, NameField(name),
                LengthField(static_cast<uint16_t>(payload.size()), wrongLength), records,
                EndRecord(0x8000, wrongAutostart), Zeros(72)});
}

struct FilesCase {
    const char *what;
    Files before;                   // the folder the program runs in, its files
    std::vector<std::string> args;  // after the mode, run in the folder
    int status;
    std::string out;
    std::string err;  // the start of standard error
    Files after;      // the folder afterwards
};

// RunInFolder: the mode with c's arguments in a folder holding c.before;
// checks the output, the status and the folder afterwards.
void RunInFolder(const std::string &mode, const FilesCase &c)
{
    std::string dir = TempDir();
    for (const auto &[name, bytes] : c.before) {
        size_t slash = name.rfind('/');
        if (slash != std::string::npos)
            std::filesystem::create_directories(dir + "/" + name.substr(0, slash));
        WriteFile(dir + "/" + name, bytes);
    }
    std::vector<std::string> args = {mode};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunOptions inDir;
    inDir.cwd = dir;

    RunResult result = RunProgram(QUORVANE_DEVICE_BIN, args, inDir);

    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err.substr(0, c.err.size()), c.err);
    EXPECT_EQ(result.err.empty(), c.err.empty()) << result.err;
    Files after;
    for (const auto &entry : std::filesystem::recursive_directory_iterator(dir))
        if (entry.is_regular_file())
            after[entry.path().lexically_relative(dir).string()] = ReadFile(entry.path());
    EXPECT_EQ(after, c.after);
}

class DeviceExtract : public testing::TestWithParam<FilesCase> {};

TEST_P(DeviceExtract, SavesEachCleanProgramUnderAFreeSafeName)
{
    RunInFolder("extract", GetParam());
}

const std::string kOneTape = AsString(kOne);
const std::string kTwice = AsString(Cat({kOne, Stream("ONE", k600, 0x1234)}));
const std::string kBad = AsString(Spoiled("P", {0x0100}, {0x0200}));

INSTANTIATE_TEST_SUITE_P(
    Images, DeviceExtract,
    testing::Values(
        FilesCase{"IntoTheWorkingFolder", {{"a.tape", kOneTape}}, {"a.tape"}, 0,
                  "Stream 1: ONE, 5 bytes, autostart 8000, saved as ./ONE\n", "",
                  {{"a.tape", kOneTape}, {"ONE", AsString(kFive)}}},
        FilesCase{"ANameTakenTwiceAndOnceMore",
                  {{"a.tape", kTwice}, {"out/ONE", "old"}, {"out/ONE-1", "older"}},
                  {"a.tape", "out"}, 0,
                  "Stream 1: ONE, 5 bytes, autostart 8000, saved as out/ONE-2\n"
                  "Stream 2: ONE, 600 bytes, autostart 1234, saved as out/ONE-3\n",
                  "",
                  {{"a.tape", kTwice}, {"out/ONE", "old"}, {"out/ONE-1", "older"},
                   {"out/ONE-2", AsString(kFive)}, {"out/ONE-3", AsString(k600)}}},
        FilesCase{"NamesMadeSafe",
                  {{"a.tape", AsString(Cat({Stream("../.\x1b[2Jx", kFive, 0),
                                            Stream("..", kFive, 0)}))}},
                  {"a.tape"}, 0,
                  "Stream 1: ../.\\x1b[2Jx, 5 bytes, autostart 0000, saved as ./__[2Jx\n"
                  "Stream 2: .., 5 bytes, autostart 0000, saved as ./unnamed\n",
                  "",
                  {{"a.tape", AsString(Cat({Stream("../.\x1b[2Jx", kFive, 0),
                                            Stream("..", kFive, 0)}))},
                   {"__[2Jx", AsString(kFive)}, {"unnamed", AsString(kFive)}}},
        FilesCase{"DamagedNotWritten",
                  {{"a.tape", kOneTape + kBad}}, {"a.tape"}, 1,
                  "Stream 1: ONE, 5 bytes, autostart 8000, saved as ./ONE\n"
                  "Stream 2: P, damaged (record 0100 checksum bad, records hold 512 of 600 "
                  "bytes), not saved\n",
                  "",
                  {{"a.tape", kOneTape + kBad}, {"ONE", AsString(kFive)}}},
        FilesCase{"DamagedWrittenWithItsFlaws",
                  {{"a.tape", kBad}, {"P.damaged", "old"}}, {"--damaged", "a.tape"}, 1,
                  "Stream 1: P, 600 bytes, autostart 8000, damaged (record 0100 checksum bad, "
                  "records hold 512 of 600 bytes), saved as ./P-1.damaged\n"
                  "  From a bad record: 0100-01FF\n"
                  "  Missing: 0200-0257\n",
                  "",
                  {{"a.tape", kBad}, {"P.damaged", "old"},
                   {"P-1.damaged", AsString(Cat({Slice(k600, 0, 512), Zeros(88)}))}}},
        FilesCase{"DamagedBeforeItsLength",
                  {{"a.tape", AsString(Cat({Zeros(72), Sync, NameField("P"), {0x10}}))}},
                  {"a.tape", "--damaged"}, 1,
                  "Stream 1: P, damaged (cut off in the length), not saved: its length never "
                  "came\n",
                  "",
                  {{"a.tape", AsString(Cat({Zeros(72), Sync, NameField("P"), {0x10}}))}}},
        FilesCase{"NotAStream", {{"a.tape", "text"}}, {"a.tape"}, 1, "",
                  "quorvane-device: a.tape holds no tape stream", {{"a.tape", "text"}}},
        FilesCase{"IntoAFile", {{"a.tape", kOneTape}}, {"a.tape", "a.tape"}, 1, "",
                  "quorvane-device: a.tape is not a directory", {{"a.tape", kOneTape}}},
        FilesCase{"IntoAMissingFolder", {{"a.tape", kOneTape}}, {"a.tape", "programs"}, 1, "",
                  "quorvane-device: programs: No such file or directory\n",
                  {{"a.tape", kOneTape}}}),
    CaseName());

// A disk that fills while a program is written: the system's reason, the
// program not saved, status 1, and nothing left in the folder.
TEST(DeviceExtractFails, OnAFullDiskSaysWhyAndLeavesNothing)
{
    std::string dir = TempDir();
    std::string out = dir + "/out";
    std::filesystem::create_directory(out);
    if (!MountTmpfs(out, "16k"))
        GTEST_SKIP() << "no tmpfs can be mounted here";
    WriteFile(dir + "/a.tape", AsString(Stream("BIG", Payload(40000), 0x8000)));
    RunOptions inDir;
    inDir.cwd = dir;

    RunResult result = RunProgram(QUORVANE_DEVICE_BIN, {"extract", "a.tape", "out"}, inDir);
    bool empty = std::filesystem::is_empty(out);
    umount2(out.c_str(), MNT_DETACH);

    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "Stream 1: BIG, 40000 bytes, autostart 8000, not saved\n");
    EXPECT_EQ(result.err, "No space left on device: No space left on device\n");
    EXPECT_TRUE(empty);
}

// extract opens DIR once and saves every program through it: DIR swapped
// for a link to another folder after the first program is written changes
// nothing, and nothing is made or left anywhere else.
TEST(DeviceExtractFolder, SwappedForALinkMidRunTakesEveryProgram)
{
    std::string root = TempDir();
    std::filesystem::create_directory(root + "/out");
    std::filesystem::create_directory(root + "/other");
    const Bytes image = Cat({kOne, kTwo, Stream("THREE", kFive, 0)});
    WriteFile(root + "/a.tape", AsString(image));
    RunResult r = RunInChild([&] {
        BeforeNextFileCall("fsync", [&] {
            std::filesystem::rename(root + "/out", root + "/mine");
            std::filesystem::create_directory_symlink("other", root + "/out");
        });
        int status = Archive_Extract((root + "/a.tape").c_str(), (root + "/out").c_str(), false);
        fflush(stdout);
        _exit(status);
    });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Stream 1: ONE, 5 bytes, autostart 8000, saved as " + root + "/out/ONE\n" +
                         "Stream 2: TWO, 5 bytes, autostart 8000, saved as " + root + "/out/TWO\n" +
                         "Stream 3: THREE, 5 bytes, autostart 0000, saved as " + root +
                         "/out/THREE\n");
    Files mine = FilesIn(root + "/mine");
    EXPECT_EQ(mine, (Files{{"ONE", AsString(kFive)}, {"TWO", AsString(kFive)},
                           {"THREE", AsString(kFive)}}));
    EXPECT_TRUE(std::filesystem::is_empty(root + "/other"));
}

class DeviceMerge : public testing::TestWithParam<FilesCase> {};

TEST_P(DeviceMerge, OneCleanImageFromRecordsGoodSomewhere)
{
    RunInFolder("merge", GetParam());
}

const std::string kClean = AsString(Stream("P", k600, 0x8000));
const std::string kBad0 = AsString(Spoiled("P", {0x0000}));
const std::string kBad1 = AsString(Spoiled("P", {0x0100}));
const std::string kBad01A = AsString(Spoiled("P", {0x0000, 0x0100}, {}, 0, 1));
const std::string kBadL12 = AsString(Spoiled("P", {0x0100, 0x0200}, {}, 1));
const std::string kBad0Short = AsString(Spoiled("P", {0x0000}, {0x0200}));
const std::string kOtherName = AsString(Spoiled("Q", {}));
const std::string kOtherLength = AsString(Spoiled("P", {}, {}, 0, 0, Payload(300)));
// The report of merging a.tape (kBad1) and b.tape (kBad0).
const std::string kMergedTwo = "Recording 1: a.tape, damaged (record 0100 checksum bad)\n"
                               "Recording 2: b.tape, damaged (record 0000 checksum bad)\n"
                               "Name: P\nLength: 0258, from recording 1\n"
                               "Record 0000: from recording 1\nRecord 0100: from recording 2\n"
                               "Record 0200: from recording 1\nAutostart: 8000, from recording 1\n";

INSTANTIATE_TEST_SUITE_P(
    Recordings, DeviceMerge,
    testing::Values(
        FilesCase{"Two", {{"a.tape", kBad1}, {"b.tape", kBad0}},
                  {"a.tape", "b.tape", "-o", "out.tape"}, 0,
                  kMergedTwo + "Saved: out.tape\n",
                  "", {{"a.tape", kBad1}, {"b.tape", kBad0}, {"out.tape", kClean}}},
        // Each part from another recording; an old output replaced.
        FilesCase{"ThreeOverAnOldOutputWithForce",
                  {{"a.tape", kBad01A}, {"b.tape", kBadL12}, {"c.tape", kBad0Short},
                   {"out.tape", "old"}},
                  {"--output=out.tape", "a.tape", "b.tape", "--force", "c.tape"}, 0,
                  "Recording 1: a.tape, damaged (record 0000 checksum bad, record 0100 checksum "
                  "bad, autostart checksum bad)\n"
                  "Recording 2: b.tape, damaged (length checksum bad, record 0100 checksum bad, "
                  "record 0200 checksum bad)\n"
                  "Recording 3: c.tape, damaged (record 0000 checksum bad, records hold 512 of "
                  "600 bytes)\n"
                  "Name: P\nLength: 0258, from recording 1\n"
                  "Record 0000: from recording 2\nRecord 0100: from recording 3\n"
                  "Record 0200: from recording 1\nAutostart: 8000, from recording 2\n"
                  "Saved: out.tape\n",
                  "",
                  {{"a.tape", kBad01A}, {"b.tape", kBadL12}, {"c.tape", kBad0Short},
                   {"out.tape", kClean}}},
        FilesCase{"ARecordBadEverywhere", {{"a.tape", kBad1}, {"b.tape", kBad01A}},
                  {"a.tape", "b.tape", "-o", "out.tape"}, 1,
                  "Recording 1: a.tape, damaged (record 0100 checksum bad)\n"
                  "Recording 2: b.tape, damaged (record 0000 checksum bad, record 0100 checksum "
                  "bad, autostart checksum bad)\n"
                  "Name: P\nLength: 0258, from recording 1\n"
                  "Record 0000: from recording 1\n"
                  "Record 0100: bad or missing in every recording\n"
                  "Record 0200: from recording 1\nAutostart: 8000, from recording 1\n"
                  "Not merged, bad or missing in every recording: Record 0100\n",
                  "", {{"a.tape", kBad1}, {"b.tape", kBad01A}}},
        FilesCase{"LengthAndAutostartBadEverywhere", {{"a.tape", kBadL12}},
                  {"a.tape", "-o", "out.tape"}, 1,
                  "Recording 1: a.tape, damaged (length checksum bad, record 0100 checksum bad, "
                  "record 0200 checksum bad)\n"
                  "Name: P\nLength: bad or missing in every recording\n"
                  "Autostart: 8000, from recording 1\n"
                  "Not merged, bad or missing in every recording: Length\n",
                  "", {{"a.tape", kBadL12}}},
        FilesCase{"NamesDiffer", {{"a.tape", kBad1}, {"b.tape", kOtherName}},
                  {"a.tape", "b.tape", "-o", "out.tape"}, 1, "",
                  "quorvane-device: a.tape and b.tape are not recordings of the same program: "
                  "named P and Q\n",
                  {{"a.tape", kBad1}, {"b.tape", kOtherName}}},
        FilesCase{"LengthsDiffer", {{"a.tape", kBad1}, {"b.tape", kOtherLength}},
                  {"a.tape", "b.tape", "-o", "out.tape"}, 1, "",
                  "quorvane-device: a.tape and b.tape are not recordings of the same program: "
                  "lengths 0258 and 012C\n",
                  {{"a.tape", kBad1}, {"b.tape", kOtherLength}}},
        // Refused only when the merged image is to be saved: it is never
        // saved over a name that is taken by then.
        FilesCase{"OutputExists", {{"a.tape", kBad1}, {"b.tape", kBad0}, {"out.tape", "old"}},
                  {"a.tape", "b.tape", "-o", "out.tape"}, 1,
                  kMergedTwo,
                  "quorvane-device: out.tape exists: --force replaces it\n",
                  {{"a.tape", kBad1}, {"b.tape", kBad0}, {"out.tape", "old"}}},
        FilesCase{"TwoStreamsInOneRecording", {{"a.tape", kBad1 + kBad0}},
                  {"a.tape", "-o", "out.tape"}, 1, "",
                  "quorvane-device: a.tape holds 2 streams: merge takes recordings of one "
                  "stream\n",
                  {{"a.tape", kBad1 + kBad0}}},
        FilesCase{"NoOutput", {{"a.tape", kBad1}}, {"a.tape"}, 1, "",
                  "quorvane-device: merge needs -o OUT.tape\nusage: ",
                  {{"a.tape", kBad1}}}),
    CaseName());

} // namespace

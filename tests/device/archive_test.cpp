// quorvane-device's archive tools on tape images, without a line:
// extract, which takes the programs out of an image as files, and merge,
// which makes one clean image of several damaged recordings; their
// reports, exit statuses, the files they leave, and their JSON documents,
// run as the program.
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <fcntl.h>
#include <optional>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "archive.h"
#include "archive_images.h"
#include "case_name.h"
#include "file_seam.h"
#include "golden_stream.h"
#include "process.h"

namespace {

using Json = nlohmann::json;

// The length is 0x0258, the figure the merge reports print, and it splits as 256 + 256 + 88. Two
// full records and a short last one let a case show that the last record's own size is kept: a
// missing record 0200 is reported as 0x0200-0x0257, 88 bytes, and not as a full 256.
const Bytes k600 = Payload(600);  // records 0000, 0100 and 0200 (88 bytes)

// Both modes share this type. The rows below are filled in by position, so the order of the fields
// is part of each row: out and err are both strings, and swapping them here would still compile
// while turning the expectations round.
struct FilesCase {
    const char *what;
    // Keys are paths relative to the folder, and a key with a slash, such as out/ONE, has its
    // parent folders made first. A folder meant to be absent, such as programs or none, is one
    // that no key mentions.
    Files before;                   // the folder the program runs in, its files
    std::vector<std::string> args;  // after the mode, run in the folder
    // In these tables extract ends with 0 when every stream was clean and saved, so a damaged one
    // gives 1 even where --damaged wrote it. Merge ends with 0 exactly where the image was saved.
    int status;
    std::string out;
    // An empty string is the strictest value here and not a wildcard: it demands that standard
    // error stayed silent. Otherwise a beginning is enough, so the row for a missing -o can stop
    // at "usage: " without repeating the usage text.
    std::string err;  // the start of standard error
    // The input files have to be listed again, because the whole set is compared with their
    // contents. That is how a row shows that the inputs were left alone, that an old file was not
    // overwritten, and that no half-made file stayed behind.
    Files after;      // the folder afterwards
};

// RunInFolder: the mode with c's arguments in a folder holding c.before;
// checks the output, the status and the folder afterwards.
void RunInFolder(const std::string &mode, const FilesCase &c)
{
    std::string dir = TempDir();
    for (const auto &[name, bytes] : c.before) {
        // The last slash separates the parent path from the file name, so "out/ONE" gives "out".
        size_t slash = name.rfind('/');
        // A name without a slash has to skip this step: substr(0, npos) would return the whole
        // name, a folder would be made under it, and the file of that name could no longer be
        // written.
        if (slash != std::string::npos)
            std::filesystem::create_directories(dir + "/" + name.substr(0, slash));
        WriteFile(dir + "/" + name, bytes);
    }
    // The mode goes first, ahead of options and file names. The rows can then put their options
    // anywhere among the files, which several of them do.
    std::vector<std::string> args = {mode};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunOptions inDir;
    // Running inside the folder lets the rows use bare names such as a.tape. The reports repeat
    // names as they were given, so the expected text stays free of the temporary folder's path,
    // which a fixed string could not foresee.
    inDir.cwd = dir;

    RunResult result = RunProgram(QUORVANE_DEVICE_BIN, args, inDir);

    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.out, c.out);
    // Taking the substring from 0 is valid even when the output is shorter than the expected
    // start; the comparison then simply fails. With an empty c.err this line compares two empty
    // strings and passes whatever was printed, which is why the next check is needed.
    EXPECT_EQ(result.err.substr(0, c.err.size()), c.err);
    // Both sides must be empty or both filled. This catches an unexpected message in a row that
    // expects none, and the message is printed with the failure.
    EXPECT_EQ(result.err.empty(), c.err.empty()) << result.err;
    Files after;
    // The walk is recursive so that files saved in a subfolder, such as out/ONE-2, are found too,
    // and each path is made relative again to match the keys of the row. Folders themselves are
    // passed over, so an empty one left behind would not show in the comparison.
    for (const auto &entry : std::filesystem::recursive_directory_iterator(dir))
        if (entry.is_regular_file())
            after[entry.path().lexically_relative(dir).string()] = ReadFile(entry.path());
    EXPECT_EQ(after, c.after);
}

// A suite of its own, though its parameter type is the same as that of DeviceMerge: gtest ties a
// table of cases to a test body by the suite's name, and the two tables must reach different
// modes.
class DeviceExtract : public testing::TestWithParam<FilesCase> {};

TEST_P(DeviceExtract, SavesEachCleanProgramUnderAFreeSafeName)
{
    RunInFolder("extract", GetParam());
}

// FlippedAt0: bytes with their first changed, as Spoiled changes them.
Bytes FlippedAt0(Bytes bytes)
{
    // The argument is a copy, so the caller's bytes stay as they were. It must hold at least one
    // byte, since the index is not checked. Flipping the lowest bit always changes the value, and
    // doing it twice would restore it.
    bytes[0] ^= 0x01;
    return bytes;
}

const std::string kOneTape = AsString(kOne);
const std::string kTwice = AsString(Cat({kOne, Stream("ONE", k600, 0x1234)}));
const std::string kBad = AsString(Spoiled("P", k600, {0x0100}, {0x0200}));
// P's end record cut after its marker, the stream ONE right after it.
const std::string kEndCut = AsString(Cat({Zeros(72), Sync, NameField("P"), LengthField(5),
                                          DataRecord(0, kFive), Prefix(EndRecord(0x4000), 1), kOne}));

INSTANTIATE_TEST_SUITE_P(
    Images, DeviceExtract,
    testing::Values(
        FilesCase{"IntoTheWorkingFolder", {{"a.tape", kOneTape}}, {"a.tape"}, 0,
                  "Stream 1: ONE, 5 bytes, autostart 0x8000, saved as ./ONE\n", "",
                  {{"a.tape", kOneTape}, {"ONE", AsString(kFive)}}},
        FilesCase{"ANameTakenTwiceAndOnceMore",
                  {{"a.tape", kTwice}, {"out/ONE", "old"}, {"out/ONE-1", "older"}},
                  {"a.tape", "out"}, 0,
                  "Stream 1: ONE, 5 bytes, autostart 0x8000, saved as out/ONE-2\n"
                  "Stream 2: ONE, 600 bytes, autostart 0x1234, saved as out/ONE-3\n",
                  "",
                  {{"a.tape", kTwice}, {"out/ONE", "old"}, {"out/ONE-1", "older"},
                   {"out/ONE-2", AsString(kFive)}, {"out/ONE-3", AsString(k600)}}},
        FilesCase{"NamesMadeSafe",
                  {{"a.tape", AsString(Cat({Stream("../.\x1b[2Jx", Payload(1), 0),
                                            Stream("..", kFive, 0)}))}},
                  {"a.tape"}, 0,
                  "Stream 1: ../.\\x1b[2Jx, 1 byte, autostart 0x0000, saved as ./__[2Jx\n"
                  "Stream 2: .., 5 bytes, autostart 0x0000, saved as ./unnamed\n",
                  "",
                  {{"a.tape", AsString(Cat({Stream("../.\x1b[2Jx", Payload(1), 0),
                                            Stream("..", kFive, 0)}))},
                   {"__[2Jx", AsString(Payload(1))}, {"unnamed", AsString(kFive)}}},
        FilesCase{"DamagedNotWritten",
                  {{"a.tape", kOneTape + kBad}}, {"a.tape"}, 1,
                  "Stream 1: ONE, 5 bytes, autostart 0x8000, saved as ./ONE\n"
                  "Stream 2: P, damaged (record 0x0100 checksum bad, record 0x0200 missing), "
                  "not saved\n",
                  "",
                  {{"a.tape", kOneTape + kBad}, {"ONE", AsString(kFive)}}},
        FilesCase{"DamagedWrittenWithItsFlaws",
                  {{"a.tape", kBad}, {"P.damaged", "old"}}, {"--damaged", "a.tape"}, 1,
                  "Stream 1: P, 600 bytes, autostart 0x8000, damaged (record 0x0100 checksum "
                  "bad, record 0x0200 missing), saved as ./P-1.damaged\n"
                  "  From a bad record: 0x0100-0x01FF\n"
                  "  Missing: 0x0200-0x0257\n",
                  "",
                  {{"a.tape", kBad}, {"P.damaged", "old"},
                   {"P-1.damaged", AsString(Cat({Slice(k600, 0, 256), FlippedAt0(Slice(k600, 256, 256)),
                                                 Zeros(88)}))}}},
        FilesCase{"DamagedBeforeItsLength",
                  {{"a.tape", AsString(Cat({Zeros(72), Sync, NameField("P"), {0x10}}))}},
                  {"a.tape", "--damaged"}, 1,
                  "Stream 1: P, damaged (cut off in the length), not saved: its length never "
                  "came\n",
                  "",
                  {{"a.tape", AsString(Cat({Zeros(72), Sync, NameField("P"), {0x10}}))}}},
        FilesCase{"CutOffInItsName", {{"a.tape", AsString(Cat({Zeros(72), Sync, AsBytes("HEL")}))}},
                  {"a.tape"}, 1, "Stream 1: (no name), damaged (cut off in the name), not saved\n",
                  "", {{"a.tape", AsString(Cat({Zeros(72), Sync, AsBytes("HEL")}))}}},
        // An end record cut short by the next stream's leader: no end, and
        // the next stream a program of its own.
        FilesCase{"EndRecordCutThenAnother", {{"a.tape", kEndCut}}, {"a.tape"}, 1,
                  "Stream 1: P, damaged (end record cut), not saved\n"
                  "Stream 2: ONE, 5 bytes, autostart 0x8000, saved as ./ONE\n",
                  "", {{"a.tape", kEndCut}, {"ONE", AsString(kFive)}}},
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
    // The mount point must exist before the small file system can be mounted on it. The image
    // itself is written beside it, in dir, so that only the program being saved runs out of room.
    std::filesystem::create_directory(out);
    // Mounting needs rights that an ordinary user often lacks, so a refusal skips the test and
    // does not fail it. The size of 16k is 16384 bytes, well under the 40000 of the program, so
    // the write cannot complete, yet it leaves room for a file to be started.
    if (!MountTmpfs(out, "16k"))
        GTEST_SKIP() << "no tmpfs can be mounted here";
    WriteFile(dir + "/a.tape", AsString(Stream("BIG", Payload(40000), 0x8000)));
    RunOptions inDir;
    inDir.cwd = dir;

    RunResult result = RunProgram(QUORVANE_DEVICE_BIN, {"extract", "a.tape", "out"}, inDir);
    // This has to be read while the small file system is still mounted. Once it is detached, the
    // path shows the folder underneath, which was empty from the start, and the check would pass
    // whatever the program had left.
    bool empty = std::filesystem::is_empty(out);
    // MNT_DETACH takes the mount out of the tree at once, even if something still holds it open.
    // It comes before the checks, so the mount is gone whether they pass or fail.
    umount2(out.c_str(), MNT_DETACH);

    EXPECT_EQ(result.status, 1);
    // The stream itself is clean, so its length and autostart are still reported. Only the end of
    // the line changes, from a path to "not saved".
    EXPECT_EQ(result.out, "Stream 1: BIG, 40000 bytes, autostart 0x8000, not saved\n");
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
    // Three programs, so that the folder is swapped after the first has been written and there are
    // still two to come. Those two would go astray if the path were looked up again for each
    // program.
    const Bytes image = Cat({kOne, kTwo, Stream("THREE", kFive, 0)});
    WriteFile(root + "/a.tape", AsString(image));
    // The extraction is called as a function in a child process and not through the built program,
    // because the hook below has to be set in the same process that makes the file calls. The
    // child also keeps the exit from ending the test run.
    RunResult r = RunInChild([&] {
        BeforeNextFileCall("fsync", [&] {
            // Renaming keeps the same directory under a new name, so a descriptor opened on it
            // earlier still leads to it. The path root/out is then free for the link, which is why
            // the rename comes first.
            std::filesystem::rename(root + "/out", root + "/mine");
            // The link's target is relative and is resolved from the folder the link lies in, so
            // it leads to root/other. Code that opened root/out by name from here on would write
            // there.
            std::filesystem::create_directory_symlink("other", root + "/out");
        });
        int status =
            Archive_Extract((root + "/a.tape").c_str(), (root + "/out").c_str(), false, false);
        // _exit does not flush stdio buffers. Without this call, report lines still held in the
        // buffer would be lost and the comparison of r.out would fail.
        fflush(stdout);
        // Leaving through _exit skips the exit handlers and static destructors the child shares
        // with the test program, and passes the status of the extraction on as that of the child.
        _exit(status);
    });
    EXPECT_EQ(r.status, 0) << r.err;
    // The report keeps the path as it was given, root/out, although by the end the files lie in
    // root/mine: the text is built from the argument and not from where the folder has moved to.
    EXPECT_EQ(r.out, "Stream 1: ONE, 5 bytes, autostart 0x8000, saved as " + root + "/out/ONE\n" +
                         "Stream 2: TWO, 5 bytes, autostart 0x8000, saved as " + root +
                         "/out/TWO\n" + "Stream 3: THREE, 5 bytes, autostart 0x0000, saved as " +
                         root + "/out/THREE\n");
    Files mine = FilesIn(root + "/mine");
    // The parentheses around the braced list are needed: the preprocessor does not treat braces as
    // grouping, so the commas inside would otherwise split the list into several macro arguments.
    EXPECT_EQ(mine, (Files{{"ONE", AsString(kFive)}, {"TWO", AsString(kFive)},
                           {"THREE", AsString(kFive)}}));
    // An empty folder here shows that the link was not followed, not even for a file that was made
    // and then removed under another name before the end; what remained would be seen.
    EXPECT_TRUE(std::filesystem::is_empty(root + "/other"));
}

class DeviceMerge : public testing::TestWithParam<FilesCase> {};

TEST_P(DeviceMerge, OneCleanImageFromWhatTheRecordingsBearOut)
{
    RunInFolder("merge", GetParam());
}

// SumKept: the stream of k600 named P with record 0100 changed in two
// bytes so that its checksum still comes out good: a burst the 8-bit sum
// lets through.
Bytes SumKept(size_t at = 10)
{
    Bytes stream = Stream("P", k600, 0x8000);
    size_t data = 82 + 261 + 4;  // record 0100's data
    stream[data + at] = static_cast<uint8_t>(stream[data + at] + 7);
    stream[data + at + 1] = static_cast<uint8_t>(stream[data + at + 1] - 7);
    return stream;
}

// Edited: the stream of k600 named P with bytes at a place in record 0100's
// data lost (lose of them) and then bytes gained.
Bytes Edited(size_t at, size_t lose, const Bytes &gain)
{
    Bytes stream = Stream("P", k600, 0x8000);
    // The position counts from the start of record 0100's data, the same 347 as in SumKept. At
    // plus lose has to stay within the 256 bytes of data, or the checksum and the next record
    // would be cut into as well.
    auto place = stream.begin() + static_cast<long>(82 + 261 + 4 + at);
    // Erasing invalidates the old iterator, so the returned one is kept: it points to where the
    // lost bytes were. With lose at 0 the range is empty and the same place comes back, which
    // makes the edit a pure insertion.
    place = stream.erase(place, place + static_cast<long>(lose));
    // The checksum and the bytes in front of the data are not adjusted. A record with unequal loss
    // and gain therefore no longer has its proper size, and everything behind the edit is shifted.
    // An equal exchange, as in kChanged1, leaves the size right and only the sum wrong.
    stream.insert(place, gain.begin(), gain.end());
    return stream;
}

const std::string kClean = AsString(Stream("P", k600, 0x8000));
const std::string kLost1 = AsString(Edited(30, 1, {}));
const std::string kGained1 = AsString(Edited(60, 0, {0xA5}));
const std::string kChanged1 = AsString(Edited(90, 1, {0x5A}));
const std::string kBad0 = AsString(Spoiled("P", k600, {0x0000}));
const std::string kBad1 = AsString(Spoiled("P", k600, {0x0100}));
const std::string kAllBad = AsString(Spoiled("P", k600, {0x0000, 0x0100, 0x0200}));
const std::string kBad1At9 = AsString(Spoiled("P", k600, {0x0100}, {}, 9));
const std::string kBad1At20 = AsString(Spoiled("P", k600, {0x0100}, {}, 20));
const std::string kBad1Other = AsString(Spoiled("P", k600, {0x0100}, {}, 0, 0, 0, 0x02));
const std::string kMissing1 = AsString(Spoiled("P", k600, {}, {0x0100}));
const std::string kBad01A = AsString(Spoiled("P", k600, {0x0000, 0x0100}, {}, 0, 0, 1));
const std::string kBadL12 = AsString(Spoiled("P", k600, {0x0100, 0x0200}, {}, 5, 1));
const std::string kBad0Short = AsString(Spoiled("P", k600, {0x0000}, {0x0200}, 7));
const std::string kSumKept = AsString(SumKept());
const std::string kSumKeptAt40 = AsString(SumKept(40));
// A clean stream of k600 whose records are laid out otherwise: 200, 256
// and 144 bytes, at offsets 0000, 00C8 and 01C8.
const std::string kOtherLayout =
    AsString(Cat({Zeros(72), Sync, NameField("P"), LengthField(600),
                  DataRecord(0, Slice(k600, 0, 200)), DataRecord(200, Slice(k600, 200, 256)),
                  DataRecord(456, Slice(k600, 456, 144)), EndRecord(0x8000), Zeros(72)}));
// Hit: the stream of k600 named P with bytes of record 0100's data moved
// by the amounts given, at their places, and its byte at lost lost.
Bytes Hit(const std::map<size_t, int> &changes, size_t lost = SIZE_MAX)
{
    Bytes stream = Stream("P", k600, 0x8000);
    size_t data = 82 + 261 + 4;  // record 0100's data
    for (const auto &[at, by] : changes)
        stream[data + at] = static_cast<uint8_t>(stream[data + at] + by);
    if (lost != SIZE_MAX)
        stream.erase(stream.begin() + static_cast<long>(data + lost));
    return stream;
}
// Five copies of record 0100 split two ways at its bytes 20 and 30, each
// way held by two or more; only the original sums right. In the first
// set, the one copy on the original's side at both lost its byte 50,
// which the other four hold alike; in the second, the copy on the
// original's side at byte 30 holds byte 20 alone, where the others split.
const std::vector<std::string> kSplitLost = {
    AsString(Hit({}, 50)), AsString(Hit({{30, 9}})), AsString(Hit({{20, 7}})),
    AsString(Hit({{20, 7}, {30, 9}})), AsString(Hit({{20, 7}, {30, 9}}))};
const std::vector<std::string> kSplitAlone = {
    AsString(Hit({{20, 3}})), AsString(Hit({{20, 7}, {30, 9}})), AsString(Hit({{20, 7}})),
    AsString(Hit({{30, 9}})), AsString(Hit({{30, 9}}))};
// Four damaged copies of record 0100, two of them alike but for bytes 10
// and 11, moved as a burst the sum lets through.
const Files kTied = {{"a.tape", AsString(Hit({{40, 1}}))},
                     {"b.tape", AsString(Hit({{50, 1}}))},
                     {"c.tape", AsString(Hit({{10, 7}, {11, -7}, {60, 1}}))},
                     {"d.tape", AsString(Hit({{10, 7}, {11, -7}, {70, 1}}))}};
// Five: the files a.tape to e.tape holding copies.
Files Five(const std::vector<std::string> &copies)
{
    return {{"a.tape", copies[0]}, {"b.tape", copies[1]}, {"c.tape", copies[2]},
            {"d.tape", copies[3]}, {"e.tape", copies[4]}};
}
Files With(Files files, const std::string &name, const std::string &bytes)
{
    files[name] = bytes;
    return files;
}
const std::vector<std::string> kFiveArgs = {"a.tape", "b.tape", "c.tape", "d.tape",
                                            "e.tape", "-o", "out.tape"};
// GainedAndFlipped: kGained1 with a byte of record 0100's data changed too.
Bytes GainedAndFlipped()
{
    Bytes stream = Edited(60, 0, {0xA5});
    stream[82 + 261 + 4 + 10] ^= 0x01;
    return stream;
}
const std::string kGained1Flipped = AsString(GainedAndFlipped());
const std::string kBadAutostart = AsString(Spoiled("P", k600, {}, {}, 0, 0, 1));
const std::string kOtherName = AsString(Spoiled("Q", k600, {}));
const std::string kNamedN = AsString(Stream("N", k600, 0x8000));
const std::string kEscNamed = AsString(Spoiled("\x1b\xff", k600, {0x0100}));
const std::string kTextNamed = AsString(Spoiled("\\x1b\\xff", k600, {}));
const std::string kNamedO = AsString(Stream("O", k600, 0x8000));
const std::string kOtherLength = AsString(Spoiled("P", Payload(300), {}));
const std::string kSmall = AsString(Stream("S", Payload(100), 0x8000));
const std::string kSmallBad = AsString(Spoiled("S", Payload(100), {0x0000}));
const std::string kSmallBadAt9 = AsString(Spoiled("S", Payload(100), {0x0000}, {}, 9));
const std::string kSmallBadAt20 = AsString(Spoiled("S", Payload(100), {0x0000}, {}, 20));
const std::string kOtherNameAndLength = AsString(Spoiled("Q", Payload(300), {}));
// The stream of k600 named P whose length came with its high byte hit:
// 0x0358 beside the checksum of 0x0258, every record whole.
const std::string kLengthHit = AsString(Cat({Zeros(72), Sync, NameField("P"),
                                             LengthField(0x0358, -1), Records(k600),
                                             EndRecord(0x8000), Zeros(72)}));
const std::string kRecordings2 = "Recording 1: a.tape, damaged (record 0x0100 checksum bad)\n"
                                 "Recording 2: b.tape, damaged (record 0x0000 checksum bad)\n";
// Clean streams of k600 under the longest name a stream's report keeps
// whole, 79 bytes, and under one a byte longer.
const std::string kName79 = std::string(79, 'N');
const std::string kNamed79 = AsString(Stream(kName79, k600, 0x8000));
const std::string kNamed80 = AsString(Stream(kName79 + "O", k600, 0x8000));
// The evidence of a part every recording holds good: agreed between two,
// voted among three or more.
const std::string kAgreed2 = "agreed, from recordings 1 and 2";
const std::string kVoted3 = "voted, from recordings 1, 2 and 3";
const std::string kVoted4 = "voted, from recordings 1, 2, 3 and 4";
const std::string kVoted5 = "voted, from recordings 1, 2, 3, 4 and 5";
// Fields: the name and length lines of a merge of P, each on how.
std::string Fields(const std::string &how)
{
    return "Name: P, " + how + "\nLength: 0x0258, " + how + "\n";
}
// Autostart: the autostart line, on how.
std::string Autostart(const std::string &how)
{
    return "Autostart: 0x8000, " + how + "\n";
}
// The report of merging a.tape (kBad1) and b.tape (kBad0): each of the
// records they do not share rests on its checksum, the other copy damaged.
const std::string kMergedTwo = kRecordings2 + Fields(kAgreed2) +
                               "Records: 3 of 3 merged\n  0x0000 ss=\n"
                               "Record 0x0000: from recording 1, on its checksum alone "
                               "(recording 2 damaged)\n"
                               "Record 0x0100: from recording 2, on its checksum alone "
                               "(recording 1 damaged)\n" +
                               Autostart(kAgreed2);
const std::string kTwoAlone = "quorvane-device: written: 2 records rest on their checksum alone\n";
const std::string kOneAlone = "quorvane-device: written: 1 record rests on its checksum alone\n";
const std::string kOutvoted1 =
    "quorvane-device: written: record 0100's good copy in recording 1 was outvoted\n";
// Recording lines of three and five passes: one clean (c), the others
// damaged in record 0100.
const std::string kDamaged1 = "damaged (record 0x0100 checksum bad)";

INSTANTIATE_TEST_SUITE_P(
    Recordings, DeviceMerge,
    testing::Values(
        FilesCase{"Two", {{"a.tape", kBad1}, {"b.tape", kBad0}},
                  {"a.tape", "b.tape", "-o", "out.tape"}, 3, kMergedTwo + "Saved: out.tape\n",
                  kTwoAlone, {{"a.tape", kBad1}, {"b.tape", kBad0}, {"out.tape", kClean}}},
        // Each part from another recording; an old output replaced.
        FilesCase{"ThreeOverAnOldOutputWithForce",
                  {{"a.tape", kBad01A}, {"b.tape", kBadL12}, {"c.tape", kBad0Short},
                   {"out.tape", "old"}},
                  {"--output=out.tape", "a.tape", "b.tape", "--force", "c.tape"}, 3,
                  "Recording 1: a.tape, damaged (record 0x0000 checksum bad, record 0x0100 "
                  "checksum bad, autostart checksum bad)\n"
                  "Recording 2: b.tape, damaged (length checksum bad, record 0x0100 checksum "
                  "bad, record 0x0200 checksum bad)\n"
                  "Recording 3: c.tape, damaged (record 0x0000 checksum bad, record 0x0200 "
                  "missing)\n" +
                      Fields(kVoted3) +
                      "Records: 3 of 3 merged\n  0x0000 vvs\n"
                      "Record 0x0200: from recording 1, on its checksum alone (recording 2 "
                      "damaged)\n" +
                      Autostart(kVoted3) + "Saved: out.tape\n",
                  kOneAlone,
                  {{"a.tape", kBad01A}, {"b.tape", kBadL12}, {"c.tape", kBad0Short},
                   {"out.tape", kClean}}},
        // A file votes for the name with its stream of the most good
        // records: one of none never casts its file's vote, however many
        // records it holds.
        FilesCase{"AStreamOfNoGoodRecordCastsNoVote",
                  {{"a.tape", kAllBad + kClean}, {"b.tape", kClean}},
                  {"a.tape", "b.tape", "-o", "out.tape"}, 0,
                  "Recording 1: a.tape stream 1, damaged (record 0x0000 checksum bad, record "
                  "0x0100 checksum bad, record 0x0200 checksum bad), no good record: no vote\n"
                  "Recording 2: a.tape stream 2, clean\nRecording 3: b.tape, clean\n"
                  "Name: P, agreed, from recordings 2 and 3\n"
                  "Length: 0x0258, voted, from recordings 1, 2 and 3\n"
                  "Records: 3 of 3 merged\n  0x0000 vvv\n"
                  "Autostart: 0x8000, voted, from recordings 1, 2 and 3\nSaved: out.tape\n",
                  "",
                  {{"a.tape", kAllBad + kClean}, {"b.tape", kClean}, {"out.tape", kClean}}},
        // No recording holds record 0100 good: the three copies vote.
        FilesCase{"ThreeVote",
                  {{"a.tape", kBad1}, {"b.tape", kBad1At9}, {"c.tape", kBad1At20}},
                  {"a.tape", "b.tape", "c.tape", "-o", "out.tape"}, 0,
                  "Recording 1: a.tape, " + kDamaged1 + "\nRecording 2: b.tape, " + kDamaged1 +
                      "\nRecording 3: c.tape, " + kDamaged1 + "\n" + Fields(kVoted3) +
                      "Records: 3 of 3 merged\n  0x0000 vvv\n" + Autostart(kVoted3) +
                      "Saved: out.tape\n",
                  "",
                  {{"a.tape", kBad1}, {"b.tape", kBad1At9}, {"c.tape", kBad1At20},
                   {"out.tape", kClean}}},
        // Copies that lost or gained a byte are lined up with the others,
        // not read shifted, and vote.
        FilesCase{"ThreeVoteAcrossSlips",
                  {{"a.tape", kLost1}, {"b.tape", kGained1}, {"c.tape", kChanged1}},
                  {"a.tape", "b.tape", "c.tape", "-o", "out.tape"}, 0,
                  "Recording 1: a.tape, damaged (record 0x0100 lost or gained bytes)\n"
                  "Recording 2: b.tape, damaged (record 0x0100 lost or gained bytes)\n"
                  "Recording 3: c.tape, " + kDamaged1 + "\n" + Fields(kVoted3) +
                      "Records: 3 of 3 merged\n  0x0000 vvv\n" + Autostart(kVoted3) +
                      "Saved: out.tape\n",
                  "",
                  {{"a.tape", kLost1}, {"b.tape", kGained1}, {"c.tape", kChanged1},
                   {"out.tape", kClean}}},
        // Two of three lost the same byte: a lost byte is no vote, so
        // there is no vote, and the good copy stands on its sum.
        FilesCase{"TwoOfThreeLostTheSameByte",
                  {{"a.tape", kLost1}, {"b.tape", kLost1}, {"c.tape", kClean}},
                  {"a.tape", "b.tape", "c.tape", "-o", "out.tape"}, 3,
                  "Recording 1: a.tape, damaged (record 0x0100 lost or gained bytes)\n"
                  "Recording 2: b.tape, damaged (record 0x0100 lost or gained bytes)\n"
                  "Recording 3: c.tape, clean\n" + Fields(kVoted3) +
                      "Records: 3 of 3 merged\n  0x0000 vsv\n"
                      "Record 0x0100: from recording 3, on its checksum alone (recordings 1 "
                      "and 2 damaged)\n" +
                      Autostart(kVoted3) + "Saved: out.tape\n",
                  kOneAlone,
                  {{"a.tape", kLost1}, {"b.tape", kLost1}, {"c.tape", kClean},
                   {"out.tape", kClean}}},
        // A pass of the name that brings no good record chooses no name,
        // and its copies stand as damaged ones: the one good copy rests on
        // its sum, not on being the only copy there is.
        FilesCase{"APassWithoutAGoodRecordStandsAgainst",
                  {{"a.tape", kSmall}, {"b.tape", kSmallBad}},
                  {"a.tape", "b.tape", "-o", "out.tape"}, 3,
                  "Recording 1: a.tape, clean\n"
                  "Recording 2: b.tape, damaged (record 0x0000 checksum bad), no good record: "
                  "no vote\n"
                  "Name: S, agreed, from recordings 1 and 2\n"
                  "Length: 0x0064, from recording 1, the other copies alike\n"
                  "Records: 1 of 1 merged\n  0x0000 s\n"
                  "Record 0x0000: from recording 1, on its checksum alone (recording 2 "
                  "damaged)\n"
                  "Autostart: 0x8000, from recording 1, the other copies alike\n"
                  "Saved: out.tape\n",
                  kOneAlone, {{"a.tape", kSmall}, {"b.tape", kSmallBad}, {"out.tape", kSmall}}},
        // No pass brings a good record: then each file votes with its
        // stream of the most records, and the hurt copies vote.
        FilesCase{"EveryRecordHurtInEveryPass",
                  {{"a.tape", kSmallBad}, {"b.tape", kSmallBadAt9}, {"c.tape", kSmallBadAt20}},
                  {"a.tape", "b.tape", "c.tape", "-o", "out.tape"}, 0,
                  "Recording 1: a.tape, damaged (record 0x0000 checksum bad)\n"
                  "Recording 2: b.tape, damaged (record 0x0000 checksum bad)\n"
                  "Recording 3: c.tape, damaged (record 0x0000 checksum bad)\n"
                  "Name: S, " + kVoted3 + "\nLength: 0x0064, " + kVoted3 +
                      "\nRecords: 1 of 1 merged\n  0x0000 v\n" + Autostart(kVoted3) +
                      "Saved: out.tape\n",
                  "",
                  {{"a.tape", kSmallBad}, {"b.tape", kSmallBadAt9}, {"c.tape", kSmallBadAt20},
                   {"out.tape", kSmall}}},
        // Two copies never vote: three damaged copies would be needed.
        FilesCase{"TwoDoNotVote", {{"a.tape", kBad1}, {"b.tape", kBad1At9}},
                  {"a.tape", "b.tape", "-o", "out.tape"}, 1,
                  "Recording 1: a.tape, " + kDamaged1 + "\nRecording 2: b.tape, " + kDamaged1 +
                      "\n" + Fields(kAgreed2) +
                      "Records: 2 of 3 merged\n  0x0000 =x=\n"
                      "Record 0x0100: bad or missing in every recording\n" +
                      Autostart(kAgreed2) +
                      "Not merged, nothing to stand behind for: Record 0x0100\n",
                  "", {{"a.tape", kBad1}, {"b.tape", kBad1At9}}},
        // The burst a checksum lets through, outvoted by two clean copies:
        // written, but the good copy outvoted is said.
        FilesCase{"AGoodCopyOutvoted",
                  {{"a.tape", kSumKept}, {"b.tape", kClean}, {"c.tape", kClean}},
                  {"a.tape", "b.tape", "c.tape", "-o", "out.tape"}, 3,
                  "Recording 1: a.tape, clean\nRecording 2: b.tape, clean\n"
                  "Recording 3: c.tape, clean\n" + Fields(kVoted3) +
                      "Records: 3 of 3 merged\n  0x0000 vvv\nRecord 0x0100: " + kVoted3 +
                      "\nRecord 0x0100: good in recording 1, outvoted: not used\n" +
                      Autostart(kVoted3) + "Saved: out.tape\n",
                  kOutvoted1,
                  {{"a.tape", kSumKept}, {"b.tape", kClean}, {"c.tape", kClean},
                   {"out.tape", kClean}}},
        // Records at offsets no record of 256 bytes has are no copies of
        // the records there: record 0100 has none.
        FilesCase{"ARecordOffTheLayoutIsNoCopy", {{"a.tape", kOtherLayout}, {"b.tape", kMissing1}},
                  {"a.tape", "b.tape", "-o", "out.tape"}, 1,
                  "Recording 1: a.tape, clean\nRecording 2: b.tape, damaged (record 0x0100 "
                  "missing)\n" + Fields(kAgreed2) + "Records: 2 of 3 merged\n  0x0000 s-2\n"
                  "Record 0x0000: from recording 2, on its checksum alone (recording 1 "
                  "damaged)\nRecord 0x0100: bad or missing in every recording\n" +
                      Autostart(kAgreed2) +
                      "Not merged, nothing to stand behind for: Record 0x0100\n",
                  "", {{"a.tape", kOtherLayout}, {"b.tape", kMissing1}}},
        // A lost byte is no vote, but the copy that lost it still votes
        // for its side of each split: the original, which only it holds.
        FilesCase{"ALostByteStillVotesItsSide", Five(kSplitLost), kFiveArgs, 0,
                  "Recording 1: a.tape, damaged (record 0x0100 lost or gained bytes)\n"
                  "Recording 2: b.tape, " + kDamaged1 + "\nRecording 3: c.tape, " + kDamaged1 +
                      "\nRecording 4: d.tape, " + kDamaged1 + "\nRecording 5: e.tape, " +
                      kDamaged1 + "\n" + Fields(kVoted5) + "Records: 3 of 3 merged\n  0x0000 vvv\n" +
                      Autostart(kVoted5) + "Saved: out.tape\n",
                  "", With(Five(kSplitLost), "out.tape", kClean)},
        // A byte a copy holds alone where the others split two ways: it
        // votes for neither way, and nothing sums right.
        FilesCase{"AByteAloneBesideASplitVotesForNeither", Five(kSplitAlone), kFiveArgs, 1,
                  "Recording 1: a.tape, " + kDamaged1 + "\nRecording 2: b.tape, " + kDamaged1 +
                      "\nRecording 3: c.tape, " + kDamaged1 + "\nRecording 4: d.tape, " +
                      kDamaged1 + "\nRecording 5: e.tape, " + kDamaged1 + "\n" + Fields(kVoted5) +
                      "Records: 2 of 3 merged\n  0x0000 vxv\n"
                      "Record 0x0100: bad in every recording, and their vote fails its checksum\n" +
                      Autostart(kVoted5) +
                      "Not merged, nothing to stand behind for: Record 0x0100\n",
                  "", Five(kSplitAlone)},
        // Four damaged copies split two ways, both summing right (one a
        // burst the sum lets through): a tie, which is no vote that fails.
        FilesCase{"DamagedCopiesTie", kTied,
                  {"a.tape", "b.tape", "c.tape", "d.tape", "-o", "out.tape"}, 1,
                  "Recording 1: a.tape, " + kDamaged1 + "\nRecording 2: b.tape, " + kDamaged1 +
                      "\nRecording 3: c.tape, " + kDamaged1 + "\nRecording 4: d.tape, " +
                      kDamaged1 + "\n" + Fields(kVoted4) +
                      "Records: 2 of 3 merged\n  0x0000 vxv\n"
                      "Record 0x0100: bad or missing in every recording\n" +
                      Autostart(kVoted4) +
                      "Not merged, nothing to stand behind for: Record 0x0100\n",
                  "", kTied},
        // Two bursts the checksum let through, at other bytes: both good
        // copies are outvoted, and said so together.
        FilesCase{"TwoGoodCopiesOutvoted",
                  {{"a.tape", kSumKept}, {"b.tape", kSumKeptAt40}, {"c.tape", kClean},
                   {"d.tape", kClean}},
                  {"a.tape", "b.tape", "c.tape", "d.tape", "-o", "out.tape"}, 3,
                  "Recording 1: a.tape, clean\nRecording 2: b.tape, clean\n"
                  "Recording 3: c.tape, clean\nRecording 4: d.tape, clean\n" + Fields(kVoted4) +
                      "Records: 3 of 3 merged\n  0x0000 vvv\nRecord 0x0100: " + kVoted4 +
                      "\nRecord 0x0100: good in recordings 1 and 2, outvoted: not used\n" +
                      Autostart(kVoted4) + "Saved: out.tape\n",
                  "quorvane-device: written: record 0100's good copies in recordings 1 and 2 "
                  "were outvoted\n",
                  {{"a.tape", kSumKept}, {"b.tape", kSumKeptAt40}, {"c.tape", kClean},
                   {"d.tape", kClean}, {"out.tape", kClean}}},
        // The autostart address on its checksum alone, the other copy's
        // bad: written, but not sure.
        FilesCase{"AnAutostartOnItsChecksumAlone", {{"a.tape", kBadAutostart}, {"b.tape", kClean}},
                  {"a.tape", "b.tape", "-o", "out.tape"}, 3,
                  "Recording 1: a.tape, damaged (autostart checksum bad)\n"
                  "Recording 2: b.tape, clean\n" + Fields(kAgreed2) +
                      "Records: 3 of 3 merged\n  0x0000 ===\n"
                      "Autostart: 0x8000, from recording 2, on its checksum alone (recording 1 "
                      "damaged)\nSaved: out.tape\n",
                  "quorvane-device: written: the autostart address rests on its checksum alone\n",
                  {{"a.tape", kBadAutostart}, {"b.tape", kClean}, {"out.tape", kClean}}},
        // Record 0000 on its checksum alone against a damaged copy; record
        // 0100 in one recording only, no copy against it: only the first
        // is in doubt.
        FilesCase{"AnOnlyCopyIsNoDoubt", {{"a.tape", kBad0}, {"b.tape", kMissing1}},
                  {"a.tape", "b.tape", "-o", "out.tape"}, 3,
                  "Recording 1: a.tape, damaged (record 0x0000 checksum bad)\n"
                  "Recording 2: b.tape, damaged (record 0x0100 missing)\n" + Fields(kAgreed2) +
                      "Records: 3 of 3 merged\n  0x0000 s1=\n"
                      "Record 0x0000: from recording 2, on its checksum alone (recording 1 "
                      "damaged)\n" +
                      Autostart(kAgreed2) + "Saved: out.tape\n",
                  kOneAlone, {{"a.tape", kBad0}, {"b.tape", kMissing1}, {"out.tape", kClean}}},
        // Two good copies that differ, nothing to outvote either.
        FilesCase{"TwoGoodCopiesDiffer", {{"a.tape", kSumKept}, {"b.tape", kClean}},
                  {"a.tape", "b.tape", "-o", "out.tape"}, 1,
                  "Recording 1: a.tape, clean\nRecording 2: b.tape, clean\n" + Fields(kAgreed2) +
                      "Records: 2 of 3 merged\n  0x0000 =x=\n"
                      "Record 0x0100: good copies in recordings 1 and 2 differ, and nothing "
                      "outvotes either\n" +
                      Autostart(kAgreed2) +
                      "Not merged, nothing to stand behind for: Record 0x0100\n",
                  "", {{"a.tape", kSumKept}, {"b.tape", kClean}}},
        // Two passes hit at the same spot, each with other bytes: no byte
        // there has a majority, so nothing outvotes the good copy of the
        // third, which stands on its sum.
        FilesCase{"HurtUnlikeAtOneSpot",
                  {{"a.tape", kBad1}, {"b.tape", kClean}, {"c.tape", kBad1Other}},
                  {"a.tape", "b.tape", "c.tape", "-o", "out.tape"}, 3,
                  "Recording 1: a.tape, " + kDamaged1 + "\nRecording 2: b.tape, clean\n"
                  "Recording 3: c.tape, " + kDamaged1 + "\n" + Fields(kVoted3) +
                      "Records: 3 of 3 merged\n  0x0000 vsv\n"
                      "Record 0x0100: from recording 2, on its checksum alone (recordings 1 "
                      "and 3 damaged)\n" +
                      Autostart(kVoted3) + "Saved: out.tape\n",
                  kOneAlone,
                  {{"a.tape", kBad1}, {"b.tape", kClean}, {"c.tape", kBad1Other},
                   {"out.tape", kClean}}},
        // Two passes hit alike: their majority fails its own checksum, so
        // it is shown wrong and keeps the good copy of the third in.
        FilesCase{"HurtAlikeTheVoteFailsItsSum",
                  {{"a.tape", kBad1}, {"b.tape", kClean}, {"c.tape", kBad1}},
                  {"a.tape", "b.tape", "c.tape", "-o", "out.tape"}, 3,
                  "Recording 1: a.tape, " + kDamaged1 + "\nRecording 2: b.tape, clean\n"
                  "Recording 3: c.tape, " + kDamaged1 + "\n" + Fields(kVoted3) +
                      "Records: 3 of 3 merged\n  0x0000 vsv\n"
                      "Record 0x0100: from recording 2, on its checksum alone (recordings 1 "
                      "and 3 damaged, their vote fails its checksum)\n" +
                      Autostart(kVoted3) + "Saved: out.tape\n",
                  kOneAlone,
                  {{"a.tape", kBad1}, {"b.tape", kClean}, {"c.tape", kBad1}, {"out.tape", kClean}}},
        // Four of five hit alike: the same.
        FilesCase{"FiveHurtAlikeInFour",
                  {{"a.tape", kBad1}, {"b.tape", kBad1}, {"c.tape", kBad1}, {"d.tape", kClean},
                   {"e.tape", kBad1}},
                  {"a.tape", "b.tape", "c.tape", "d.tape", "e.tape", "-o", "out.tape"}, 3,
                  "Recording 1: a.tape, " + kDamaged1 + "\nRecording 2: b.tape, " + kDamaged1 +
                      "\nRecording 3: c.tape, " + kDamaged1 +
                      "\nRecording 4: d.tape, clean\nRecording 5: e.tape, " + kDamaged1 + "\n" +
                      Fields(kVoted5) +
                      "Records: 3 of 3 merged\n  0x0000 vsv\n"
                      "Record 0x0100: from recording 4, on its checksum alone (recordings 1, 2, "
                      "3 and 5 damaged, their vote fails its checksum)\n" +
                      Autostart(kVoted5) + "Saved: out.tape\n",
                  kOneAlone,
                  {{"a.tape", kBad1}, {"b.tape", kBad1}, {"c.tape", kBad1}, {"d.tape", kClean},
                   {"e.tape", kBad1}, {"out.tape", kClean}}},
        // Four passes, two clean and two hit alike: at the hit the copies
        // split two and two, each side voting for its own record, and the
        // checksum settles it: the side that sums right is the vote.
        FilesCase{"FourSplitAtOneSpotTheSumSettlesIt",
                  {{"a.tape", kClean}, {"b.tape", kBad1}, {"c.tape", kClean}, {"d.tape", kBad1}},
                  {"a.tape", "b.tape", "c.tape", "d.tape", "-o", "out.tape"}, 0,
                  "Recording 1: a.tape, clean\nRecording 2: b.tape, " + kDamaged1 +
                      "\nRecording 3: c.tape, clean\nRecording 4: d.tape, " + kDamaged1 + "\n" +
                      Fields(kVoted4) + "Records: 3 of 3 merged\n  0x0000 vvv\n" +
                      Autostart(kVoted4) + "Saved: out.tape\n",
                  "",
                  {{"a.tape", kClean}, {"b.tape", kBad1}, {"c.tape", kClean}, {"d.tape", kBad1},
                   {"out.tape", kClean}}},
        // Five passes, two and two good copies that differ, the fifth
        // without the record: a tie, and nothing is written.
        FilesCase{"FiveTied",
                  {{"a.tape", kSumKept}, {"b.tape", kClean}, {"c.tape", kSumKept},
                   {"d.tape", kClean}, {"e.tape", kMissing1}},
                  {"a.tape", "b.tape", "c.tape", "d.tape", "e.tape", "-o", "out.tape"}, 1,
                  "Recording 1: a.tape, clean\nRecording 2: b.tape, clean\n"
                  "Recording 3: c.tape, clean\nRecording 4: d.tape, clean\n"
                  "Recording 5: e.tape, damaged (record 0x0100 missing)\n" + Fields(kVoted5) +
                      "Records: 2 of 3 merged\n  0x0000 vxv\n"
                      "Record 0x0100: good copies in recordings 1, 2, 3 and 4 differ, and "
                      "nothing outvotes either\n" +
                      Autostart(kVoted5) +
                      "Not merged, nothing to stand behind for: Record 0x0100\n",
                  "",
                  {{"a.tape", kSumKept}, {"b.tape", kClean}, {"c.tape", kSumKept},
                   {"d.tape", kClean}, {"e.tape", kMissing1}}},
        // Five passes: the burst outvoted by the vote of the other four.
        FilesCase{"FiveVoteDownTheBurst",
                  {{"a.tape", kSumKept}, {"b.tape", kBad1}, {"c.tape", kBad1At9},
                   {"d.tape", kBad1At20}, {"e.tape", kClean}},
                  {"a.tape", "b.tape", "c.tape", "d.tape", "e.tape", "-o", "out.tape"}, 3,
                  "Recording 1: a.tape, clean\nRecording 2: b.tape, " + kDamaged1 +
                      "\nRecording 3: c.tape, " + kDamaged1 + "\nRecording 4: d.tape, " +
                      kDamaged1 + "\nRecording 5: e.tape, clean\n" + Fields(kVoted5) +
                      "Records: 3 of 3 merged\n  0x0000 vvv\nRecord 0x0100: " + kVoted5 +
                      "\nRecord 0x0100: good in recording 1, outvoted: not used\n" +
                      Autostart(kVoted5) + "Saved: out.tape\n",
                  kOutvoted1,
                  {{"a.tape", kSumKept}, {"b.tape", kBad1}, {"c.tape", kBad1At9},
                   {"d.tape", kBad1At20}, {"e.tape", kClean}, {"out.tape", kClean}}},
        FilesCase{"ARecordBadEverywhere", {{"a.tape", kBad1}, {"b.tape", kBad01A}},
                  {"a.tape", "b.tape", "-o", "out.tape"}, 1,
                  "Recording 1: a.tape, " + kDamaged1 + "\n"
                  "Recording 2: b.tape, damaged (record 0x0000 checksum bad, record 0x0100 "
                  "checksum bad, autostart checksum bad)\n" + Fields(kAgreed2) +
                      "Records: 2 of 3 merged\n  0x0000 sx=\n"
                      "Record 0x0000: from recording 1, on its checksum alone (recording 2 "
                      "damaged)\n"
                      "Record 0x0100: bad or missing in every recording\n"
                      "Autostart: 0x8000, from recording 1, on its checksum alone (recording 2 "
                      "damaged)\n"
                      "Not merged, nothing to stand behind for: Record 0x0100\n",
                  "", {{"a.tape", kBad1}, {"b.tape", kBad01A}}},
        FilesCase{"LengthAndAutostartBadEverywhere", {{"a.tape", kBadL12}},
                  {"a.tape", "-o", "out.tape"}, 1,
                  "Recording 1: a.tape, damaged (length checksum bad, record 0x0100 checksum "
                  "bad, record 0x0200 checksum bad)\n"
                  "Name: P, from recording 1, the only copy\n"
                  "Length: bad or missing in every recording\n"
                  "Autostart: 0x8000, from recording 1, the only copy\n"
                  "Not merged, nothing to stand behind for: Length\n",
                  "", {{"a.tape", kBadL12}}},
        FilesCase{"AutostartBadEverywhere", {{"a.tape", kBadAutostart}},
                  {"a.tape", "-o", "out.tape"}, 1,
                  "Recording 1: a.tape, damaged (autostart checksum bad)\n"
                  "Name: P, from recording 1, the only copy\n"
                  "Length: 0x0258, from recording 1, the only copy\n"
                  "Records: 3 of 3 merged\n  0x0000 111\n"
                  "Autostart: bad or missing in every recording\n"
                  "Not merged, nothing to stand behind for: Autostart\n",
                  "", {{"a.tape", kBadAutostart}}},
        // Half the copies gained the same byte: no majority, so it neither
        // outvotes the clean copies nor stops them deciding.
        FilesCase{"FourHalfGainedAByte",
                  {{"a.tape", kClean}, {"b.tape", kGained1}, {"c.tape", kClean},
                   {"d.tape", kGained1}},
                  {"a.tape", "b.tape", "c.tape", "d.tape", "-o", "out.tape"}, 0,
                  "Recording 1: a.tape, clean\n"
                  "Recording 2: b.tape, damaged (record 0x0100 lost or gained bytes)\n"
                  "Recording 3: c.tape, clean\n"
                  "Recording 4: d.tape, damaged (record 0x0100 lost or gained bytes)\n" +
                      Fields(kVoted4) + "Records: 3 of 3 merged\n  0x0000 vvv\n" +
                      Autostart(kVoted4) + "Saved: out.tape\n",
                  "",
                  {{"a.tape", kClean}, {"b.tape", kGained1}, {"c.tape", kClean},
                   {"d.tape", kGained1}, {"out.tape", kClean}}},
        // Two of three copies gained a byte: the vote cannot stand behind
        // the size the third has, though its bytes would sum right.
        FilesCase{"AMajorityGainedAByte",
                  {{"a.tape", kGained1}, {"b.tape", kGained1Flipped}, {"c.tape", kBad1}},
                  {"a.tape", "b.tape", "c.tape", "-o", "out.tape"}, 1,
                  "Recording 1: a.tape, damaged (record 0x0100 lost or gained bytes)\n"
                  "Recording 2: b.tape, damaged (record 0x0100 lost or gained bytes)\n"
                  "Recording 3: c.tape, " + kDamaged1 + "\n" + Fields(kVoted3) +
                      "Records: 2 of 3 merged\n  0x0000 vxv\n"
                      "Record 0x0100: bad or missing in every recording\n" +
                      Autostart(kVoted3) +
                      "Not merged, nothing to stand behind for: Record 0x0100\n",
                  "", {{"a.tape", kGained1}, {"b.tape", kGained1Flipped}, {"c.tape", kBad1}}},
        // Two copies gained the same byte alike: two gains of three, though
        // one byte string, so no vote; the clean copy stands on its sum.
        FilesCase{"TwoOfThreeGainedAByteAlike",
                  {{"a.tape", kClean}, {"b.tape", kGained1}, {"c.tape", kGained1}},
                  {"a.tape", "b.tape", "c.tape", "-o", "out.tape"}, 3,
                  "Recording 1: a.tape, clean\n"
                  "Recording 2: b.tape, damaged (record 0x0100 lost or gained bytes)\n"
                  "Recording 3: c.tape, damaged (record 0x0100 lost or gained bytes)\n" +
                      Fields(kVoted3) + "Records: 3 of 3 merged\n  0x0000 vsv\n"
                      "Record 0x0100: from recording 1, on its checksum alone (recordings 2 "
                      "and 3 damaged)\n" +
                      Autostart(kVoted3) + "Saved: out.tape\n",
                  kOneAlone,
                  {{"a.tape", kClean}, {"b.tape", kGained1}, {"c.tape", kGained1},
                   {"out.tape", kClean}}},
        FilesCase{"NamesDiffer", {{"a.tape", kBad1}, {"b.tape", kOtherName}},
                  {"a.tape", "b.tape", "-o", "out.tape"}, 1, "",
                  "quorvane-device: a.tape and b.tape are not recordings of the same program: "
                  "named P and Q\n",
                  {{"a.tape", kBad1}, {"b.tape", kOtherName}}},
        // The bytes ESC and 0xFF, and the text that once showed as they do.
        FilesCase{"NamesThatShowedAlike", {{"a.tape", kEscNamed}, {"b.tape", kTextNamed}},
                  {"a.tape", "b.tape", "-o", "out.tape"}, 1, "",
                  "quorvane-device: a.tape and b.tape are not recordings of the same program: "
                  "named \\x1b\\xff and \\\\x1b\\\\xff\n",
                  {{"a.tape", kEscNamed}, {"b.tape", kTextNamed}}},
        // The name most recordings carry: the other is left out.
        FilesCase{"ANameOutvoted",
                  {{"a.tape", kBad1}, {"b.tape", kOtherName}, {"c.tape", kBad0}},
                  {"a.tape", "b.tape", "c.tape", "-o", "out.tape"}, 3,
                  "Recording 1: a.tape, " + kDamaged1 +
                      "\nRecording 2: b.tape, named Q: left out\n"
                      "Recording 3: c.tape, damaged (record 0x0000 checksum bad)\n"
                      "Name: P, agreed, from recordings 1 and 3\n"
                      "Length: 0x0258, agreed, from recordings 1 and 3\n"
                      "Records: 3 of 3 merged\n  0x0000 ss=\n"
                      "Record 0x0000: from recording 1, on its checksum alone (recording 3 "
                      "damaged)\n"
                      "Record 0x0100: from recording 3, on its checksum alone (recording 1 "
                      "damaged)\n"
                      "Autostart: 0x8000, agreed, from recordings 1 and 3\nSaved: out.tape\n",
                  "quorvane-device: written: the name differs in recording 2; 2 records rest on their "
                  "checksum alone\n",
                  {{"a.tape", kBad1}, {"b.tape", kOtherName}, {"c.tape", kBad0},
                   {"out.tape", kClean}}},
        // Two names tied at one recording each, then the name of two.
        FilesCase{"ANameOutvotedAfterATie",
                  {{"a.tape", kClean}, {"b.tape", kNamedN}, {"c.tape", kClean}, {"d.tape", kNamedO}},
                  {"a.tape", "b.tape", "c.tape", "d.tape", "-o", "out.tape"}, 3,
                  "Recording 1: a.tape, clean\nRecording 2: b.tape, named N: left out\n"
                  "Recording 3: c.tape, clean\nRecording 4: d.tape, named O: left out\n"
                  "Name: P, agreed, from recordings 1 and 3\n"
                  "Length: 0x0258, agreed, from recordings 1 and 3\n"
                  "Records: 3 of 3 merged\n  0x0000 ===\n"
                  "Autostart: 0x8000, agreed, from recordings 1 and 3\nSaved: out.tape\n",
                  "quorvane-device: written: the name differs in recordings 2 and 4\n",
                  {{"a.tape", kClean}, {"b.tape", kNamedN}, {"c.tape", kClean},
                   {"d.tape", kNamedO}, {"out.tape", kClean}}},
        // A name hurt alike in two passes outvotes the intact pass, whose
        // records then take no part: never a sure merge.
        FilesCase{"TwoPassesHurtAlikeInTheNameOutvoteTheIntactOne",
                  {{"a.tape", kClean}, {"b.tape", kNamedN}, {"c.tape", kNamedN}},
                  {"a.tape", "b.tape", "c.tape", "-o", "out.tape"}, 3,
                  "Recording 1: a.tape, named P: left out\nRecording 2: b.tape, clean\n"
                  "Recording 3: c.tape, clean\n"
                  "Name: N, agreed, from recordings 2 and 3\n"
                  "Length: 0x0258, agreed, from recordings 2 and 3\n"
                  "Records: 3 of 3 merged\n  0x0000 ===\n"
                  "Autostart: 0x8000, agreed, from recordings 2 and 3\nSaved: out.tape\n",
                  "quorvane-device: written: the name differs in recording 1\n",
                  {{"a.tape", kClean}, {"b.tape", kNamedN}, {"c.tape", kNamedN},
                   {"out.tape", kNamedN}}},
        // Another program's length beside: only the recordings of the name
        // decide the length, the one of them hit in it standing against.
        FilesCase{"ALengthBesideAnotherProgram",
                  {{"a.tape", kLengthHit}, {"b.tape", kOtherNameAndLength}, {"c.tape", kBad1}},
                  {"a.tape", "b.tape", "c.tape", "-o", "out.tape"}, 3,
                  "Recording 1: a.tape, damaged (length checksum bad)\n"
                  "Recording 2: b.tape, named Q: left out\n"
                  "Recording 3: c.tape, " + kDamaged1 + "\n" +
                      "Name: P, agreed, from recordings 1 and 3\n"
                      "Length: 0x0258, from recording 3, on its checksum alone (recording 1 "
                      "damaged)\n"
                      "Records: 3 of 3 merged\n  0x0000 =s=\n"
                      "Record 0x0100: from recording 1, on its checksum alone (recording 3 "
                      "damaged)\n"
                      "Autostart: 0x8000, agreed, from recordings 1 and 3\nSaved: out.tape\n",
                  "quorvane-device: written: the name differs in recording 2; the length rests "
                  "on its checksum alone; 1 record rests on its checksum alone\n",
                  {{"a.tape", kLengthHit}, {"b.tape", kOtherNameAndLength}, {"c.tape", kBad1},
                   {"out.tape", kClean}}},
        FilesCase{"LengthsDiffer", {{"a.tape", kBad1}, {"b.tape", kOtherLength}},
                  {"a.tape", "b.tape", "-o", "out.tape"}, 1,
                  "Recording 1: a.tape, " + kDamaged1 + "\nRecording 2: b.tape, clean\n"
                  "Name: P, " + kAgreed2 + "\n"
                  "Length: good copies in recordings 1 and 2 differ, and nothing "
                  "outvotes either\n" + Autostart(kAgreed2) +
                  "Not merged, nothing to stand behind for: Length\n",
                  "", {{"a.tape", kBad1}, {"b.tape", kOtherLength}}},
        // The length of the pass it came bad in is no length: it is taken
        // from the pass that holds it good, though that one is the second.
        FilesCase{"ALengthHitInTheFirstPass", {{"a.tape", kLengthHit}, {"b.tape", kBad1}},
                  {"a.tape", "b.tape", "-o", "out.tape"}, 3,
                  "Recording 1: a.tape, damaged (length checksum bad)\n"
                  "Recording 2: b.tape, " + kDamaged1 + "\n" +
                      "Name: P, " + kAgreed2 + "\n"
                      "Length: 0x0258, from recording 2, on its checksum alone (recording 1 "
                      "damaged)\n"
                      "Records: 3 of 3 merged\n  0x0000 =s=\n"
                      "Record 0x0100: from recording 1, on its checksum alone (recording 2 "
                      "damaged)\n" +
                      Autostart(kAgreed2) + "Saved: out.tape\n",
                  "quorvane-device: written: the length rests on its checksum alone; 1 record "
                  "rests on its checksum alone\n",
                  {{"a.tape", kLengthHit}, {"b.tape", kBad1}, {"out.tape", kClean}}},
        // A name of 79 bytes is written again whole; of one a byte longer
        // only 79 were kept, and no image is made under a name cut short.
        // A lone recording's parts are each the only copy: as sure as a
        // clean read.
        FilesCase{"ANameOfTheMostBytes", {{"a.tape", kNamed79}}, {"a.tape", "-o", "out.tape"}, 0,
                  "Recording 1: a.tape, clean\nName: " + kName79 +
                      ", from recording 1, the only copy\n"
                      "Length: 0x0258, from recording 1, the only copy\n"
                      "Records: 3 of 3 merged\n  0x0000 111\n"
                      "Autostart: 0x8000, from recording 1, the only copy\nSaved: out.tape\n",
                  "", {{"a.tape", kNamed79}, {"out.tape", kNamed79}}},
        FilesCase{"ANameAByteTooLong", {{"a.tape", kNamed80}}, {"a.tape", "-o", "out.tape"}, 1,
                  "",
                  "quorvane-device: a.tape: a name of 80 bytes cannot be written again (at "
                  "most 79)\n",
                  {{"a.tape", kNamed80}}},
        // Refused before any image is read: the image after OUT is missing,
        // and it is not the missing image that is said.
        FilesCase{"OutputExists", {{"a.tape", kBad1}, {"out.tape", "old"}},
                  {"a.tape", "-o", "out.tape", "missing.tape"}, 1, "",
                  "quorvane-device: out.tape exists: --force replaces it\n",
                  {{"a.tape", kBad1}, {"out.tape", "old"}}},
        // OUT in a folder that is not there: nothing is made, and the
        // reason is the system's, with --force as without.
        FilesCase{"OutputInAMissingFolder", {{"a.tape", kBad1}, {"b.tape", kBad0}},
                  {"a.tape", "b.tape", "-o", "none/out.tape"}, 1, kMergedTwo,
                  "quorvane-device: cannot save none/out.tape: No such file or directory\n",
                  {{"a.tape", kBad1}, {"b.tape", kBad0}}},
        FilesCase{"OutputInAMissingFolderWithForce", {{"a.tape", kBad1}, {"b.tape", kBad0}},
                  {"a.tape", "b.tape", "--force", "-o", "none/out.tape"}, 1, kMergedTwo,
                  "quorvane-device: cannot save none/out.tape: No such file or directory\n",
                  {{"a.tape", kBad1}, {"b.tape", kBad0}}},
        // Passes joined with cat: each stream is a recording of its own,
        // but the file votes once on the name.
        FilesCase{"TwoStreamsOfOneFile", {{"a.tape", kBad1 + kBad0}},
                  {"a.tape", "-o", "out.tape"}, 3,
                  "Recording 1: a.tape stream 1, " + kDamaged1 +
                      "\nRecording 2: a.tape stream 2, damaged (record 0x0000 checksum bad)\n"
                      "Name: P, from recording 1, the only copy\n"
                      "Length: 0x0258, " + kAgreed2 + "\n"
                      "Records: 3 of 3 merged\n  0x0000 ss=\n"
                      "Record 0x0000: from recording 1, on its checksum alone (recording 2 "
                      "damaged)\n"
                      "Record 0x0100: from recording 2, on its checksum alone (recording 1 "
                      "damaged)\n" +
                      Autostart(kAgreed2) + "Saved: out.tape\n",
                  kTwoAlone, {{"a.tape", kBad1 + kBad0}, {"out.tape", kClean}}},
        FilesCase{"AFileWithoutAStream", {{"a.tape", kBad1}, {"b.tape", kBad0}, {"t", "text"}},
                  {"a.tape", "t", "b.tape", "-o", "out.tape"}, 3,
                  "t: no tape stream in it, left out\n" + kMergedTwo + "Saved: out.tape\n",
                  kTwoAlone,
                  {{"a.tape", kBad1}, {"b.tape", kBad0}, {"t", "text"}, {"out.tape", kClean}}},
        FilesCase{"NoStreamAnywhere", {{"t", "text"}}, {"t", "-o", "out.tape"}, 1,
                  "t: no tape stream in it, left out\n",
                  "quorvane-device: t holds no tape stream", {{"t", "text"}}},
        FilesCase{"NoOutput", {{"a.tape", kBad1}}, {"a.tape"}, 1, "",
                  "quorvane-device: merge needs -o OUT.tape\nusage: ",
                  {{"a.tape", kBad1}}}),
    CaseName());

// Ten passes, record 0100 only in the tenth: the map marks a recording
// past the ninth with +.
// --force's OUT, a FIFO another user made in a folder anyone may write
// in (sticky, as /tmp), is not written into: it could catch the program.
TEST(DeviceMergeFails, ForceWritesIntoNoFifoOfAnotherUserInASharedFolder)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root, to have a FIFO of one user saved into by another";
    std::optional<Runner> runner = Unprivileged(QUORVANE_DEVICE_BIN);
    if (!runner)
        GTEST_SKIP() << "no unprivileged user: setpriv or a user nobody missing";
    const std::string dir = TempDir();
    ASSERT_EQ(chmod(dir.c_str(), 01777), 0);
    WriteFile(dir + "/a.tape", kClean);
    ASSERT_EQ(chmod((dir + "/a.tape").c_str(), 0644), 0);
    ASSERT_EQ(mkfifo((dir + "/out.tape").c_str(), 0666), 0);
    ASSERT_EQ(chmod((dir + "/out.tape").c_str(), 0666), 0);
    int reader = open((dir + "/out.tape").c_str(), O_RDONLY | O_NONBLOCK);
    std::vector<std::string> args = runner->prefix;
    args.insert(args.end(), {"merge", "a.tape", "--force", "-o", "out.tape"});
    RunOptions inDir;
    inDir.cwd = dir;
    RunResult r = RunProgram(runner->program, args, inDir);
    char got[16];
    ssize_t n = read(reader, got, sizeof got);
    close(reader);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "out.tape is a FIFO of another user: nothing written\n");
    EXPECT_EQ(n, 0) << "bytes read from the FIFO";
}

TEST(DeviceMergeMap, ARecordFromTheTenthRecordingIsMarkedPlus)
{
    FilesCase c{"Ten", {}, {}, 0, "", "", {}};
    for (char pass = 'a'; pass <= 'j'; pass++) {
        std::string name = std::string(1, pass) + ".tape";
        c.before[name] = pass == 'j' ? kClean : kMissing1;
        c.args.push_back(name);
        c.out += "Recording " + std::to_string(pass - 'a' + 1) + ": " + name +
                 (pass == 'j' ? ", clean\n" : ", damaged (record 0x0100 missing)\n");
    }
    c.args.insert(c.args.end(), {"-o", "out.tape"});
    // every other part voted by all ten; the only copy there is of a
    // record is as sure as a clean read
    std::string voted = "voted, from recordings 1, 2, 3, 4, 5, 6, 7, 8, 9 and 10";
    c.out += "Name: P, " + voted + "\nLength: 0x0258, " + voted +
             "\nRecords: 3 of 3 merged\n  0x0000 v+v\nAutostart: 0x8000, " + voted +
             "\nSaved: out.tape\n";
    c.after = c.before;
    c.after["out.tape"] = kClean;
    RunInFolder("merge", c);
}

// Four passes, two intact, two without their sync byte: their data holds
// two runs of zeros then a sync byte and "X", so each decodes into two
// junk streams named X whose length and autostart sum right but that
// bring no good record. A pass votes once, and one without a good record
// chooses no name: the clean passes decide, as sure as a clean read.
TEST(DeviceMergeJunk, JunkStreamsOfADamagedPassNeverOutvoteCleanPasses)
{
    Bytes payload = k600;
    for (size_t at : {40, 300}) {
        const Bytes junk = {0x00, 0x00, 0x55, 'X', 0x00, 0x10, 0x00, 0x10, 0x74, 0x00, 0x10, 0x10,
                            0x00, 0x00, 0x00, 0x00};
        std::copy(junk.begin(), junk.end(), payload.begin() + static_cast<long>(at));
    }
    Bytes clean = Stream("GAME", payload, 0x8000);
    Bytes noSync = clean;
    noSync.erase(noSync.begin() + 72);
    FilesCase c{"Junk",
                {{"a.tape", AsString(clean)}, {"b.tape", AsString(clean)},
                 {"c.tape", AsString(noSync)}, {"d.tape", AsString(noSync)}},
                {"a.tape", "b.tape", "c.tape", "d.tape", "-o", "out.tape"},
                0,
                "Recording 1: a.tape, clean\nRecording 2: b.tape, clean\n"
                "Recording 3: c.tape stream 1, no good record: left out\n"
                "Recording 4: c.tape stream 2, no good record: left out\n"
                "Recording 5: d.tape stream 1, no good record: left out\n"
                "Recording 6: d.tape stream 2, no good record: left out\n"
                "Name: GAME, agreed, from recordings 1 and 2\n"
                "Length: 0x0258, agreed, from recordings 1 and 2\n"
                "Records: 3 of 3 merged\n  0x0000 ===\n"
                "Autostart: 0x8000, agreed, from recordings 1 and 2\nSaved: out.tape\n",
                "",
                {}};
    c.after = c.before;
    c.after["out.tape"] = AsString(clean);
    RunInFolder("merge", c);
}

// On a terminal the merge's map is coloured by evidence: a checksum alone
// bold yellow, agreed green, a vote magenta, the only copy's recording cyan.
TEST(DeviceMergeMap, ColouredByEvidenceOnATerminal)
{
    std::string dir = TempDir();
    WriteFile(dir + "/a.tape", kBad1);
    WriteFile(dir + "/b.tape", kBad0);
    WriteFile(dir + "/c.tape", kMissing1);
    WriteFile(dir + "/d.tape", kMissing1);
    WriteFile(dir + "/e.tape", kClean);
    RunOptions onTerminal;
    onTerminal.terminal = Terminal::OutAndErr;
    onTerminal.env = {"TERM=xterm", "NO_COLOR"};
    onTerminal.cwd = dir;

    RunResult two = RunProgram(QUORVANE_DEVICE_BIN, {"merge", "a.tape", "b.tape", "-o", "two.tape"},
                               onTerminal);
    RunResult three = RunProgram(QUORVANE_DEVICE_BIN,
                                {"merge", "e.tape", "c.tape", "d.tape", "-o", "three.tape"},
                                onTerminal);

    EXPECT_NE(two.err.find("  0x0000 \033[1;33mss\033[32m=\033[0m\n"), std::string::npos)
        << two.err;
    // record 0100 only in e.tape, its first recording
    EXPECT_NE(three.err.find("  0x0000 \033[35mv\033[36m1\033[35mv\033[0m\n"), std::string::npos)
        << three.err;
}

TEST(DeviceJson, ExtractTellsEachProgramAndWhereItWent)
{
    std::string dir = TempDir();
    WriteFile(dir + "/a.tape",
              AsString(Cat({Stream(kHostile, kFive, 0x8000), Spoiled("P", k600, {0x0100})})));
    int status;
    Json doc = RunJson(QUORVANE_DEVICE_BIN, {"extract", "--json", "a.tape"}, dir, &status);

    EXPECT_EQ(status, 1);
    Json expected = {{"format", "quorvane-device.extract/1"},
                     {"programs",
                      {{{"stream", 1},
                        {"name", kHostileShown},
                        {"name_bytes", "1b5d303b6f776e656407ff"},
                        {"length", 5},
                        {"autostart", 0x8000},
                        {"clean", true},
                        {"saved_as", "./_]0;owned__"},
                        {"flawed", Json::array()}},
                       {{"stream", 2},
                        {"name", "P"},
                        {"length", 600},
                        {"autostart", 0x8000},
                        {"clean", false},
                        {"saved_as", nullptr},
                        {"flawed", Json::array()}}}}};
    EXPECT_EQ(doc, expected);
    EXPECT_EQ(ReadFile(dir + "/_]0;owned__"), AsString(kFive));
}

// With --damaged, a damaged program's entry lists the ranges the text
// lists: from a bad record, and missing.
TEST(DeviceJson, ExtractOfADamagedProgramListsItsFlawedRanges)
{
    std::string dir = TempDir();
    WriteFile(dir + "/a.tape", kBad);
    int status;
    Json doc = RunJson(QUORVANE_DEVICE_BIN, {"extract", "--json", "--damaged", "a.tape"}, dir,
                       &status);

    EXPECT_EQ(status, 1);
    EXPECT_EQ(doc["programs"][0]["saved_as"], "./P.damaged");
    EXPECT_EQ(doc["programs"][0]["flawed"],
              (Json{{{"first", 256}, {"last", 511}, {"reason", "bad"}},
                    {{"first", 512}, {"last", 599}, {"reason", "missing"}}}));
}

// Every part voted by the four; record 0100 comes from the first good
// copy the vote bears out (recording 3), the burst of recording 1
// outvoted: written, with status 3.
TEST(DeviceJson, MergeTellsWhereEachRecordCameFrom)
{
    std::string dir = TempDir();
    WriteFile(dir + "/a.tape", kSumKept);
    WriteFile(dir + "/b.tape", kBad1At9);
    WriteFile(dir + "/c.tape", kBad0);
    WriteFile(dir + "/d.tape", kBad1At20);
    int status;
    Json doc = RunJson(QUORVANE_DEVICE_BIN,
                       {"merge", "--json", "a.tape", "b.tape", "c.tape", "d.tape", "-o",
                        "out.tape"},
                       dir, &status);

    EXPECT_EQ(status, 3);
    Json expected = {
        {"format", "quorvane-device.merge/1"},
        {"recordings",
         {{{"number", 1}, {"file", "a.tape"}, {"stream", 1}, {"clean", true}, {"taken", true}},
          {{"number", 2}, {"file", "b.tape"}, {"stream", 1}, {"clean", false}, {"taken", true}},
          {{"number", 3}, {"file", "c.tape"}, {"stream", 1}, {"clean", false}, {"taken", true}},
          {{"number", 4}, {"file", "d.tape"}, {"stream", 1}, {"clean", false}, {"taken", true}}}},
        {"name", "P"},
        {"name_evidence", "voted"},
        {"length", {{"value", 600}, {"from", 1}, {"evidence", "voted"}}},
        {"autostart", {{"value", 0x8000}, {"from", 1}, {"evidence", "voted"}}},
        {"records",
         {{{"offset", 0}, {"from", 1}, {"evidence", "voted"}},
          {{"offset", 256}, {"from", 3}, {"evidence", "voted"}},
          {{"offset", 512}, {"from", 1}, {"evidence", "voted"}}}},
        {"disagreements", {256}},
        {"saved", "out.tape"}};
    EXPECT_EQ(doc, expected);
    EXPECT_EQ(ReadFile(dir + "/out.tape"), kClean);
}

// A record no pass holds good, rebuilt by the vote: from no recording;
// beside it records every pass holds good, voted and from the first.
TEST(DeviceJson, AVoteNoGoodCopyHoldsIsFromNone)
{
    std::string dir = TempDir();
    WriteFile(dir + "/a.tape", kBad1);
    WriteFile(dir + "/b.tape", kBad1At9);
    WriteFile(dir + "/c.tape", kBad1At20);
    int status;
    Json doc = RunJson(QUORVANE_DEVICE_BIN,
                       {"merge", "--json", "a.tape", "b.tape", "c.tape", "-o", "out.tape"}, dir,
                       &status);

    EXPECT_EQ(status, 0);
    EXPECT_EQ(doc["name_evidence"], "voted");
    EXPECT_EQ(doc["length"], (Json{{"value", 600}, {"from", 1}, {"evidence", "voted"}}));
    EXPECT_EQ(doc["records"],
              (Json{{{"offset", 0}, {"from", 1}, {"evidence", "voted"}},
                    {{"offset", 256}, {"from", nullptr}, {"evidence", "voted"}},
                    {{"offset", 512}, {"from", 1}, {"evidence", "voted"}}}));
    EXPECT_EQ(doc["disagreements"], Json::array());
}

// A file without a stream is left out without a word: the document is
// the only output.
TEST(DeviceJson, AMergeNotWrittenSavesNothingAndSaysNull)
{
    std::string dir = TempDir();
    WriteFile(dir + "/a.tape", kBad1);
    WriteFile(dir + "/t", "text");
    WriteFile(dir + "/b.tape", kBad1At9);
    int status;
    Json doc = RunJson(QUORVANE_DEVICE_BIN,
                       {"merge", "--json", "a.tape", "t", "b.tape", "-o", "out.tape"}, dir,
                       &status);

    EXPECT_EQ(status, 1);
    EXPECT_EQ(doc["recordings"].size(), 2u);
    EXPECT_EQ(doc["records"][0], (Json{{"offset", 0}, {"from", 1}, {"evidence", "agreed"}}));
    EXPECT_EQ(doc["records"][1],
              (Json{{"offset", 256}, {"from", nullptr}, {"evidence", "none"}}));
    EXPECT_EQ(doc["saved"], nullptr);
    EXPECT_FALSE(FileExists(dir + "/out.tape"));
}

// A merge decided but not written ends its document with why, as standard
// error says it: a script holding saved null learns the reason too.
TEST(DeviceJson, AMergeThatCannotBeSavedSaysWhyInItsDocument)
{
    std::string dir = TempDir();
    WriteFile(dir + "/a.tape", kClean);
    int status;
    Json doc = RunJson(QUORVANE_DEVICE_BIN, {"merge", "--json", "a.tape", "-o", "no/out.tape"},
                       dir, &status);

    EXPECT_EQ(status, 1);
    EXPECT_EQ(doc["saved"], nullptr);
    EXPECT_EQ(doc["error"], (Json{{"message", "cannot save no/out.tape: No such file or directory"},
                                  {"file", "no/out.tape"}}));
}

// A failure with --json: its document on standard output (held to the
// error schema like every document), its line on standard error, status 1.
struct FailureCase {
    const char *what;
    Files before;
    std::vector<std::string> args;
    std::string message;  // as standard error says it, after the program's head
    Json file;            // the file it is about, or null
    Json fileBytes;       // beside a file that is not UTF-8, or null
};

class DeviceJsonFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(DeviceJsonFailure, IsADocumentBesideTheMessage)
{
    const FailureCase &c = GetParam();
    std::string dir = TempDir();
    for (const auto &[name, bytes] : c.before)
        WriteFile(dir + "/" + name, bytes);
    RunOptions inDir;
    inDir.cwd = dir;
    RunResult r = RunProgram(QUORVANE_DEVICE_BIN, c.args, inDir);

    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("quorvane-device: " + c.message + "\n", 0), 0u) << r.err;
    Json error = {{"message", c.message}, {"file", c.file}};
    if (!c.fileBytes.is_null())
        error["file_bytes"] = c.fileBytes;
    EXPECT_EQ(Json::parse(r.out), (Json{{"format", "quorvane-device.error/1"}, {"error", error}}));
}

INSTANTIATE_TEST_SUITE_P(
    Failures, DeviceJsonFailure,
    ::testing::Values(
        FailureCase{"MissingImage", {}, {"inspect", "--json", "none.tape"},
                    "cannot read none.tape: No such file or directory", "none.tape", nullptr},
        FailureCase{"ImageThatIsAFolder", {}, {"extract", "--json", "."},
                    "cannot read .: Is a directory", ".", nullptr},
        FailureCase{"NoStreamInTheImage", {{"t", "text"}}, {"inspect", "--json", "t"},
                    "t holds no tape stream (no sync byte)", "t", nullptr},
        FailureCase{"ExtractIntoAFile", {{"a.tape", kOneTape}, {"t", "text"}},
                    {"extract", "--json", "a.tape", "t"}, "t is not a directory", "t", nullptr},
        FailureCase{"RefusedCommandLine", {}, {"inspect", "--fast", "--json", "a.tape"},
                    "--fast is not an option of inspect", nullptr, nullptr},
        FailureCase{"MergeIntoAnOutThatExists", {{"a.tape", kBad1}, {"old", "old"}},
                    {"merge", "--json", "a.tape", "-o", "old"}, "old exists: --force replaces it",
                    "old", nullptr},
        FailureCase{"MergeOfTwoPrograms",
                    {{"a.tape", kOneTape}, {"b.tape", AsString(kTwo)}},
                    {"merge", "--json", "a.tape", "b.tape", "-o", "out.tape"},
                    "a.tape and b.tape are not recordings of the same program: named ONE and TWO",
                    "b.tape", nullptr},
        // A path that is not UTF-8: escaped as the message shows it, its bytes beside
        FailureCase{"PathNotUtf8", {}, {"inspect", "--json", "caf\xe9.tape"},
                    "cannot read caf\\xe9.tape: No such file or directory", "caf\\xe9.tape",
                    "636166e92e74617065"}),
    CaseName());

// A UTF-8 path in the document is the path itself: a script opens the
// file extract saved from it.
TEST(DeviceJson, AUtf8PathOpensFromTheDocument)
{
    std::string dir = TempDir();
    std::filesystem::create_directory(dir + "/d\xc3\xa9j\xc3\xa0");
    WriteFile(dir + "/caf\xc3\xa9.tape", kOneTape);
    RunOptions inDir;
    inDir.cwd = dir;
    RunResult r = RunProgram(QUORVANE_DEVICE_BIN,
                             {"extract", "--json", "caf\xc3\xa9.tape", "d\xc3\xa9j\xc3\xa0"}, inDir);
    inDir.input = r.out;
    RunResult script = RunProgram(
        "/usr/bin/python3",
        {"-c", "import json, sys; path = json.load(sys.stdin)['programs'][0]['saved_as']; "
               "sys.stdout.buffer.write(open(path, 'rb').read())"},
        inDir);

    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(script.status, 0) << script.err;
    EXPECT_EQ(script.out, AsString(kFive));
}

} // namespace

#include "stream_cases.h"

#include <algorithm>

#include "tape.h"

namespace {

// Starts with a newline because it follows whatever was printed before it; rows with a further
// message put that in front, as in "Saved as evil\n" + kSuccess. It is built during static
// initialisation, so StreamCases must not be called from the initialiser of a global in another
// source file, where it may still be unconstructed.
const std::string kSuccess = "\nSuccess\n";

// Damaged: the device's verdict on a stream with what was wrong.
std::string Damaged(const std::string &what)
{
    // The argument is the whole list of findings, joined by ", " in the order the device reports
    // them; rows with two faults pass both in one string.
    return "Result: damaged (" + what + ")";
}

// Noisy: a trailer of 72 bytes with count of them not zero, the first and
// the last among them.
Bytes Noisy(size_t count)
{
    // The index runs backwards from the end after the first byte: i = 0 goes to 0, i = 1 to 71, i
    // = 2 to 70. Noisy(8) thus fills 0 and 65 to 71, and read forwards they are A0 A7 A6 A5 A4 A3
    // A2 A1, the text its row expects. A count of 0 leaves the trailer all zero; count must not
    // exceed 72, or the index comes back to byte 0 and then runs below it.
    Bytes trailer = Zeros(72);
    for (size_t i = 0; i < count; i++)
        trailer[i == 0 ? 0 : 72 - i] = static_cast<uint8_t>(0xA0 + i);
    return trailer;
}

// TerminatorFlipped: a program of 305 bytes whose first bytes read as a
// length of 0 (offset 0000, then a 0x00 as its checksum), an end record
// 74 34 12 46 and 72 non-zero bytes, once the name's terminator is lost.
Bytes TerminatorFlippedProgram()
{
    // The size must be above 256, so that the first record is a full one and its count byte is 0.
    // That zero ends the overrun name, after it has taken in 01 from the lost terminator, 31 01 32
    // from the length field of 305 and the record mark 3C. The record's offset 0000 is then read
    // as the length, and the program's first byte as its checksum.
    Bytes program = Payload(305);
    // After the checksum byte, 74 opens the end record, 34 12 is the autostart address 0x1234 with
    // the low byte first, and 46 is the sum 34 + 12, so this false end record passes its check.
    const Bytes start = {0x00, 0x74, 0x34, 0x12, 0x46};
    std::copy(start.begin(), start.end(), program.begin());
    // Setting the lowest bit makes each of the 72 bytes from 5 to 76 non-zero whatever Payload put
    // there. Reading stops after them, which leaves 179 bytes of the first record's data and its
    // checksum, 54 bytes of second record, 4 of end record and 72 of trailer: the 310 bytes the
    // row expects unread.
    for (size_t i = 5; i < 77; i++)
        program[i] |= 0x01;
    return program;
}

// CutEnd: the stream of D1 named P, its end record (autostart 4000) cut
// short by lost bytes, then the stream that follows it on the line.
Bytes CutEnd(size_t lost, const Bytes &next)
{
    return Cat({Zeros(72), Sync, NameField("P"), LengthField(3), DataRecord(0, {0x01, 0x02, 0x03}),
                Prefix(EndRecord(0x4000), 4 - lost), next});
}

std::vector<StreamCase> AllStreamCases()
{
    const Bytes D1 = {0x01, 0x02, 0x03};
    const Bytes D2 = {0xFE, 0xFF};
    const Bytes D12 = Cat({D1, D2});
    const Bytes Full = Payload(256);
    const Bytes P300 = Payload(300);
    const Bytes P512 = Payload(512);
    const Bytes First = Slice(P512, 0, 256), Second = Slice(P512, 256, 256);
    const Bytes P8K = Payload(8192);
    const Bytes Head = Cat({Zeros(72), Sync, NameField("P")});
    const Bytes Tail = Cat({EndRecord(0x1000), Zeros(72)});
    const std::string A = StreamAutostart(0x1000);
    const std::string longName(200, 'n'), kept(79, 'n');
    const Bytes flipped = TerminatorFlippedProgram();
    const std::string kHeaderError = "\nReading header error\n", kSyncError = "\nSync error\n";
    const Bytes Next = Stream("Q", D2, 0x2000);
    const size_t EndAt = 72 + 1 + 2 + 3 + 8 + 4;  // past the end record's four bytes

    return {
        {.what = "Clean", .stream = Stream("P", P300, 0x4000), .result = TAPE_OK, .file = "P",
         .length = 300, .autostart = 0x4000, .stored = P300, .shown = StreamAutostart(0x4000),
         .said = kSuccess, .files = {{"P", AsString(P300)}}},
        {.what = "NoLeader",
         .stream = Cat({Sync, NameField("P"), LengthField(5), DataRecord(0, D1),
                        DataRecord(3, D2), Tail}),
         .result = TAPE_OK, .file = "P", .length = 5, .autostart = 0x1000, .stored = D12,
         .shown = A, .said = kSuccess, .files = {{"P", AsString(D12)}}},
        {.what = "LongLeader",
         .stream = Cat({Zeros(1000), Sync, NameField("P"), LengthField(5), DataRecord(0, D1),
                        DataRecord(3, D2), Tail}),
         .result = TAPE_OK, .file = "P", .length = 5, .autostart = 0x1000, .stored = D12,
         .shown = A, .said = kSuccess, .files = {{"P", AsString(D12)}}},
        {.what = "WrongSync", .stream = Cat({Zeros(5), {0x54}, Zeros(72)}), .result = TAPE_SYNC,
         .verdict = Damaged("no sync byte: 0x54 after the leader"), .said = kSyncError,
         .status = 2},
        {.what = "LengthChecksum",
         .stream = Cat({Head, LengthField(5, 1), DataRecord(0, D1), DataRecord(3, D2), Tail}),
         .result = TAPE_LENGTH_CHECKSUM, .file = "P", .length = 5, .autostart = 0x1000,
         .stored = D12, .shown = A, .verdict = Damaged("length checksum bad"),
         .said = "\nLength checksum error\n", .status = 2},
        {.what = "DataChecksumKeepsDataAndReadsOn",
         .stream = Cat({Head, LengthField(5), DataRecord(0, D1, 1), DataRecord(3, D2), Tail}),
         .result = TAPE_DATA_CHECKSUM, .file = "P", .length = 5, .autostart = 0x1000,
         .stored = D12, .shown = A, .verdict = Damaged("record 0x0000 checksum bad"),
         .said = "\nData checksum error\n", .status = 2},
        {.what = "EndChecksum",
         .stream = Cat({Head, LengthField(3), DataRecord(0, D1), EndRecord(0x1000, 1), Zeros(72)}),
         .result = TAPE_AUTOSTART_CHECKSUM, .file = "P", .length = 3, .autostart = 0x1000,
         .stored = D1, .verdict = Damaged("autostart checksum bad"),
         .said = "\nAstart checksum error\n", .status = 2},
        {.what = "LengthThenDataChecksumLaterWins",
         .stream = Cat({Head, LengthField(3, 1), DataRecord(0, D1, 0x80), Tail}),
         .result = TAPE_DATA_CHECKSUM, .file = "P", .length = 3, .autostart = 0x1000,
         .stored = D1, .shown = A,
         .verdict = Damaged("length checksum bad, record 0x0000 checksum bad"),
         .said = "\nData checksum error\n", .status = 2},
        {.what = "DataThenEndChecksumLaterWins",
         .stream = Cat({Head, LengthField(3), DataRecord(0, D1, 1), EndRecord(0x1000, 1),
                        Zeros(72)}),
         .result = TAPE_AUTOSTART_CHECKSUM, .file = "P", .length = 3, .autostart = 0x1000,
         .stored = D1, .verdict = Damaged("record 0x0000 checksum bad, autostart checksum bad"),
         .said = "\nAstart checksum error\n", .status = 2},
        {.what = "ZeroBetweenRecordsIsSyncAndReadsOn",
         .stream = Cat({Head, LengthField(5), DataRecord(0, D1), {0x00}, DataRecord(3, D2),
                        Tail}),
         .result = TAPE_SYNC, .file = "P", .length = 5, .autostart = 0x1000, .stored = D12,
         .shown = A, .verdict = Damaged("1 byte where a record should start"),
         .said = kSyncError, .status = 2},
        {.what = "CountZeroCarries256Bytes",
         .stream = Cat({Head, LengthField(258), DataRecord(0, Full), DataRecord(0x100, D2), Tail}),
         .result = TAPE_OK, .file = "P", .length = 258, .autostart = 0x1000,
         .stored = Cat({Full, D2}), .shown = A, .said = kSuccess,
         .files = {{"P", AsString(Cat({Full, D2}))}}},
        // Records are stored back to back whatever their offsets say, but a
        // record whose offset is not the count of data bytes before it makes
        // the stream out of step: out of order, repeated or missing.
        {.what = "RecordsOutOfOrder",
         .stream = Cat({Head, LengthField(512), DataRecord(0x100, Second), DataRecord(0, First),
                        Tail}),
         .result = TAPE_SYNC, .file = "P", .length = 512, .autostart = 0x1000,
         .stored = Cat({Second, First}), .shown = A,
         .reason = "Stream damaged: record 0100 where 0000 was expected\n",
         .verdict = Damaged("record 0x0000 missing, 261 bytes where a record should start"),
         .said = kSyncError, .status = 2},
        {.what = "RecordRepeated",
         .stream = Cat({Head, LengthField(512), DataRecord(0, First), DataRecord(0, First), Tail}),
         .result = TAPE_SYNC, .file = "P", .length = 512, .autostart = 0x1000,
         .stored = Cat({First, First}), .shown = A,
         .reason = "Stream damaged: record 0000 where 0100 was expected\n",
         .verdict = Damaged("record 0x0100 header damaged"), .said = kSyncError,
         .status = 2},
        {.what = "RecordMissingThenTheLengthLaterWins",
         .stream = Cat({Head, LengthField(768), DataRecord(0, First), DataRecord(0x200, Second),
                        Tail}),
         .result = TAPE_HEADER, .file = "P", .length = 768, .autostart = 0x1000, .stored = P512,
         .shown = A, .reason = "Stream damaged: record 0200 where 0100 was expected\n",
         .verdict = Damaged("record 0x0100 missing"),
         .said = kHeaderError, .status = 2},
        // The records must carry exactly the length field's bytes.
        {.what = "MoreDataThanLength",
         .stream = Cat({Head, LengthField(0x64), Records(P300), Tail}), .result = TAPE_HEADER,
         .file = "P", .length = 0x64, .autostart = 0x1000, .stored = P300, .shown = A,
         .reason = "Stream damaged: records hold 300 of 100 bytes\n",
         .verdict = Damaged("49 bytes where a record should start, records hold 256 of 100 bytes"), .said = kHeaderError,
         .status = 2},
        {.what = "LessDataThanLength",
         .stream = Cat({Head, LengthField(300), DataRecord(0, D1), Tail}),
         .result = TAPE_HEADER, .file = "P", .length = 300, .autostart = 0x1000, .stored = D1,
         .shown = A, .reason = "Stream damaged: records hold 3 of 300 bytes\n",
         .verdict = Damaged("records hold 3 of 300 bytes"), .said = kHeaderError, .status = 2},
        {.what = "LengthZero",
         .stream = Cat({Zeros(72), Sync, NameField("E"), LengthField(0), Tail}),
         .result = TAPE_OK, .file = "E", .length = 0, .autostart = 0x1000, .shown = A,
         .said = "EOF reached\n" + kSuccess, .files = {{"E", ""}}},
        // A length of 0 that passes its checksum, records after it: the file
        // of that name is not emptied.
        {.what = "LengthZeroWithRecordsLeavesTheFileOfItsName",
         .stream = Cat({Head, LengthField(0), Records(P300), Tail}), .result = TAPE_HEADER,
         .file = "P", .length = 0, .autostart = 0x1000, .stored = P300, .shown = A,
         .reason = "Stream damaged: records hold 300 of 0 bytes\n",
         .verdict = Damaged("310 bytes where a record should start"), .said = kHeaderError, .status = 2,
         .before = {{"P", "mine"}}, .files = {{"P", "mine"}}},
        // Up to 8 non-zero trailer bytes are the line's noise; more are data
        // where the stream should have ended.
        {.what = "TrailerNoiseIsShown",
         .stream = Cat({Head, LengthField(3), DataRecord(0, D1), EndRecord(0x1000), Noisy(8)}),
         .result = TAPE_OK, .file = "P", .length = 3, .autostart = 0x1000, .stored = D1,
         .shown = A + "A0 A7 A6 A5 A4 A3 A2 A1 ", .said = kSuccess,
         .files = {{"P", AsString(D1)}}},
        {.what = "TrailerOfMoreThanNoise",
         .stream = Cat({Head, LengthField(3), DataRecord(0, D1), EndRecord(0x1000), Noisy(9)}),
         .result = TAPE_SYNC, .file = "P", .length = 3, .autostart = 0x1000, .stored = D1,
         .shown = A + "A0 A8 A7 A6 A5 A4 A3 A2 A1 ",
         .reason = "Stream damaged: 9 trailer bytes not zero\n",
         .verdict = Damaged("9 trailer bytes not zero"), .said = kSyncError, .status = 2},
        // One flipped byte, the name's terminator: the name runs on into the
        // length and the first record's head, and the program's first bytes
        // read as a length of 0, an end record and a trailer of its data.
        {.what = "NameTerminatorFlipped",
         .stream = Cat({Zeros(72), Sync, AsBytes("PROG"), {0x01}, LengthField(305),
                        Records(flipped), EndRecord(0x8000), Zeros(72)}),
         .result = TAPE_SYNC, .file = "PROG\x01" "1\x01" "2<",
         .shownFile = "PROG\\x011\\x012<", .length = 0, .autostart = 0x1234,
         .shown = StreamAutostart(0x1234) + Hex(Slice(flipped, 5, 72)),
         .reason = "Stream damaged: 72 trailer bytes not zero\n", .unread = 310,
         .verdict = Damaged("72 trailer bytes not zero"), .said = kSyncError, .status = 2},
        // An end record cut short, the next stream's leader after it: its
        // zeros read as the end record's last bytes (74 00 00 00, autostart
        // 0000 with a good checksum, or a bad one) and the trailer, until
        // the sync byte after them tells that another stream began. The
        // end record is not taken: no autostart, no Success, and the next
        // stream is a stream of its own.
        {.what = "EndRecordCutByOneByte", .stream = CutEnd(1, Next), .result = TAPE_HEADER,
         .file = "P", .length = 3, .autostart = 0x4000, .stored = D1,
         .reason = "Stream damaged: end record cut\n", .unread = Next.size() - 73,
         .nextAt = EndAt, .verdict = Damaged("end record cut"), .said = kHeaderError,
         .status = 2},
        {.what = "EndRecordCutByTwoBytes", .stream = CutEnd(2, Next), .result = TAPE_HEADER,
         .file = "P", .length = 3, .autostart = 0x0000, .stored = D1,
         .reason = "Stream damaged: end record cut\n", .unread = Next.size() - 73,
         .nextAt = EndAt, .verdict = Damaged("end record cut"), .said = kHeaderError,
         .status = 2},
        {.what = "EndRecordCutByThreeBytes", .stream = CutEnd(3, Next), .result = TAPE_HEADER,
         .file = "P", .length = 3, .autostart = 0x0000, .stored = D1,
         .reason = "Stream damaged: end record cut\n", .unread = Next.size() - 73,
         .nextAt = EndAt, .verdict = Damaged("end record cut"), .said = kHeaderError,
         .status = 2},
        {.what = "BeginMovesTheDataArea", .stream = Stream("P", P300, 0x4000), .begin = 0x1000,
         .result = TAPE_OK, .file = "P", .length = 300, .autostart = 0x4000, .stored = P300,
         .shown = StreamAutostart(0x4000), .said = kSuccess, .files = {{"P", AsString(P300)}}},
        {.what = "NameClimbingOut", .stream = Stream("../evil", P300, 0),
         .only = Level::Program, .result = TAPE_OK, .file = "../evil", .length = 300,
         .stored = P300, .shown = StreamAutostart(0), .said = "Saved as evil\n" + kSuccess,
         .files = {{"evil", AsString(P300)}}},
        {.what = "AbsoluteName", .stream = Stream("/tmp/abs", P300, 0),
         .only = Level::Program, .result = TAPE_OK, .file = "/tmp/abs", .length = 300,
         .stored = P300, .shown = StreamAutostart(0), .said = "Saved as abs\n" + kSuccess,
         .files = {{"abs", AsString(P300)}}},
        // A name from the line never replaces a file: the next free name,
        // the number before the extension.
        {.what = "ExistingFilesOfTheNameAreKept", .stream = Stream("run.sh", P300, 0),
         .only = Level::Program, .result = TAPE_OK, .file = "run.sh", .length = 300,
         .stored = P300, .shown = StreamAutostart(0), .said = "Saved as run-2.sh\n" + kSuccess,
         .before = {{"run.sh", "echo mine\n"}, {"run-1.sh", "older\n"}},
         .files = {{"run.sh", "echo mine\n"},
                   {"run-1.sh", "older\n"},
                   {"run-2.sh", AsString(P300)}}},
        {.what = "LongNameKeeps79Characters", .stream = Stream(longName, P300, 0),
         .result = TAPE_OK, .file = kept, .length = 300, .stored = P300,
         .shown = StreamAutostart(0), .said = kSuccess, .files = {{kept, AsString(P300)}}},
        {.what = "PastTheEndOfTheBuffer", .stream = Stream("B", P8K, 0), .begin = 0xF000,
         .result = TAPE_OK, .file = "B", .length = 0x2000,
         .stored = Bytes(P8K.begin(), P8K.begin() + 0x1000), .dropped = 0x1000,
         .shown = StreamAutostart(0),
         .said = "Stream of 8192 bytes does not fit in the buffer from F000: not saved\n"
                 "\nReading header error\n",
         .status = 2},
        {.what = "RecordsFarBeyondTheDataArea",
         .stream = Cat({Zeros(72), Sync, NameField("R"), LengthField(256),
                        Records(Payload(65535)), EndRecord(0x4000), Zeros(72)}),
         .begin = 0xFF00, .result = TAPE_HEADER, .file = "R", .length = 256, .autostart = 0x4000,
         .stored = Payload(256), .dropped = 65535 - 256, .shown = StreamAutostart(0x4000),
         .reason = "Stream damaged: records hold 65535 of 256 bytes\n",
         .verdict = Damaged("66554 bytes where a record should start"), .said = kHeaderError,
         .status = 2},
    };
}

} // namespace

std::vector<StreamCase> StreamCases(std::optional<Level> level)
{
    std::vector<StreamCase> cases;
    // The temporary table lives until the loop ends and nobody else holds it, so its rows can be
    // moved from. The tests in the condition run in this order to keep an empty optional from
    // being dereferenced. Asked for Level::Reader, it leaves out the three rows marked
    // Level::Program; the remaining rows keep their order.
    for (StreamCase &c : AllStreamCases())
        if (!level || !c.only || *c.only == *level)
            cases.push_back(std::move(c));
    return cases;
}

// LineNoise: size bytes of noise, none of them zero (so that no leader
// and sync byte hide in it).
Bytes LineNoise(size_t size)
{
    Bytes noise(size);
    for (size_t i = 0; i < size; i++)
        noise[i] = static_cast<uint8_t>((i * 167 + 89) % 255 + 1);
    return noise;
}

std::vector<StrayCase> StrayCases()
{
    const Bytes clean = Stream("P", Payload(300), 0x4000);
    const Bytes afterLeader = Slice(clean, 72, clean.size());  // from the sync byte on
    const Bytes leaderFrom30 = Slice(clean, 30, clean.size());
    return {
        {.what = "FFAfterALeader", .bytes = Cat({Zeros(72), {0xFF}, clean}), .noise = 73,
         .stream = clean},
        {.what = "ZeroZeroOneAfterALeader", .bytes = Cat({Zeros(72), {0x00, 0x00, 0x01}, clean}),
         .noise = 75, .stream = clean},
        // its leader's 30th byte hit: the rest of the leader is the stream's
        {.what = "FFInTheLeader", .bytes = Cat({Zeros(29), {0xFF}, leaderFrom30}), .noise = 30,
         .stream = leaderFrom30},
        {.what = "NoiseOf1Byte", .bytes = Cat({Zeros(72), LineNoise(1), clean}), .noise = 73,
         .stream = clean},
        {.what = "NoiseOf57Bytes", .bytes = Cat({Zeros(72), LineNoise(57), clean}), .noise = 129,
         .stream = clean},
        {.what = "NoiseOf200Bytes", .bytes = Cat({Zeros(72), LineNoise(200), clean}),
         .noise = 272, .stream = clean},
        {.what = "NoiseOf200BytesBeforeAnyLeader", .bytes = Cat({LineNoise(200), clean}),
         .noise = 200, .stream = clean},
        // no zero between the stray byte and the sync byte: no leader, no
        // stream, for the device as for inspect
        {.what = "FFRightBeforeTheSyncByte", .bytes = Cat({Zeros(72), {0xFF}, afterLeader}),
         .noise = 73 + afterLeader.size()},
    };
}

const std::vector<NameCase> &ReceivedNames()
{
    static const std::vector<NameCase> names = {
        {"Plain", "PROG.BAS", "PROG.BAS", "PROG.BAS"},
        {"TitleEscapeInside", "a\x1b]0;owned\x07z", "a\\x1b]0;owned\\x07z", "a_]0;owned_z"},
        {"TitleAndClearEscapes", "\x1b]0;owned\x07\x1b[2J", "\\x1b]0;owned\\x07\\x1b[2J", "_]0;owned__[2J"},
        {"LineFeed", "x\ny", "x\\x0ay", "x_y"},
        {"LineFeedAndAFakeLine", "a\nFilename: b", "a\\x0aFilename: b", "a_Filename: b"},
        {"CarriageReturnAndAFakeLine", "x\rFilename: y", "x\\x0dFilename: y", "x_Filename: y"},
        {"Tab", "tab\there", "tab\\x09here", "tab_here"},
        {"Delete", "del\x7f", "del\\x7f", "del_"},
        // the edges of the escaped range: 0x1F and 0x7F escaped, 0x20 and
        // 0x7E not, 0x80 and 0xFF escaped
        {"EdgesOfTheEscapedRange", "a\x1f\x20\x7e\x7f\x80\xff", "a\\x1f ~\\x7f\\x80\\xff", "a_ ~___"},
        {"Utf8LetterFirstAndABadByte", "\xc3\xa9t\xff", "\\xc3\\xa9t\\xff", "__t_"},
        {"Utf8LetterLastAndABadByte", "caf\xc3\xa9\xff", "caf\\xc3\\xa9\\xff", "caf___"},
        {"Hidden", ".bashrc", ".bashrc", "_bashrc"},
        {"LeadingDash", "-rf", "-rf", "_rf"},
        {"LeadingDoubleDash", "--help", "--help", "_-help"},
        {"ParentFolders", "../../etc/passwd", "../../etc/passwd", "passwd"},
        {"HiddenInAFolder", "dir/.profile", "dir/.profile", "_profile"},
        {"Backslash", "a\\b", "a\\\\b", "a\\b"},
        // the bytes ESC and 0xFF, and the text that once showed as they do
        {"EscAndFF", "\x1b\xff", "\\x1b\\xff", "__"},
        {"TextOfEscAndFF", "\\x1b\\xff", "\\\\x1b\\\\xff", "\\x1b\\xff"},
        {"DotDot", "..", "..", ""},
        {"FolderDot", "x/.", "x/.", ""},
        {"FolderOnly", "dir/", "dir/", ""},
        {"Empty", "", "", ""},
    };
    return names;
}

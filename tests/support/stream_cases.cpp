#include "stream_cases.h"

#include "tape.h"

namespace {

const std::string kSuccess = "\nSuccess\n";

std::vector<StreamCase> AllStreamCases()
{
    const Bytes D1 = {0x01, 0x02, 0x03};
    const Bytes D2 = {0xFE, 0xFF};
    const Bytes D12 = Cat({D1, D2});
    const Bytes Full = Payload(256);
    const Bytes P300 = Payload(300);
    const Bytes P8K = Payload(8192);
    const Bytes Head = Cat({Zeros(72), Sync, NameField("P")});
    const Bytes Tail = Cat({EndRecord(0x1000), Zeros(72)});
    const std::string A = StreamAutostart(0x1000);
    Bytes noisyTrailer = Zeros(72);
    noisyTrailer[0] = 0xAB;
    noisyTrailer[71] = 0x01;
    const std::string longName(200, 'n'), kept(79, 'n');

    return {
        {.what = "Clean", .stream = Stream("P", P300, 0x4000), .result = TAPE_OK, .file = "P",
         .length = 300, .autostart = 0x4000, .stored = P300, .shown = StreamAutostart(0x4000),
         .said = kSuccess, .files = {{"P", AsString(P300)}}},
        {.what = "NoLeader",
         .stream = Cat({Sync, NameField("P"), LengthField(5), DataRecord(0, D1),
                        DataRecord(0x100, D2), Tail}),
         .result = TAPE_OK, .file = "P", .length = 5, .autostart = 0x1000, .stored = D12,
         .shown = A, .said = kSuccess, .files = {{"P", AsString(D12)}}},
        {.what = "LongLeader",
         .stream = Cat({Zeros(1000), Sync, NameField("P"), LengthField(5), DataRecord(0, D1),
                        DataRecord(0x100, D2), Tail}),
         .result = TAPE_OK, .file = "P", .length = 5, .autostart = 0x1000, .stored = D12,
         .shown = A, .said = kSuccess, .files = {{"P", AsString(D12)}}},
        {.what = "WrongSync", .stream = Cat({Zeros(5), {0x54}, Zeros(72)}), .result = TAPE_SYNC,
         .said = "\nSync error\n", .status = 2},
        {.what = "LengthChecksum",
         .stream = Cat({Head, LengthField(5, 1), DataRecord(0, D1), DataRecord(0x100, D2), Tail}),
         .result = TAPE_LENGTH_CHECKSUM, .file = "P", .length = 5, .autostart = 0x1000,
         .stored = D12, .shown = A, .said = "\nLength checksum error\n", .status = 2},
        {.what = "DataChecksumKeepsDataAndReadsOn",
         .stream = Cat({Head, LengthField(5), DataRecord(0, D1, 1), DataRecord(0x100, D2), Tail}),
         .result = TAPE_DATA_CHECKSUM, .file = "P", .length = 5, .autostart = 0x1000,
         .stored = D12, .shown = A, .said = "\nData checksum error\n", .status = 2},
        {.what = "EndChecksum",
         .stream = Cat({Head, LengthField(3), DataRecord(0, D1), EndRecord(0x1000, 1), Zeros(72)}),
         .result = TAPE_AUTOSTART_CHECKSUM, .file = "P", .length = 3, .autostart = 0x1000,
         .stored = D1, .said = "\nAstart checksum error\n", .status = 2},
        {.what = "LengthThenDataChecksumLaterWins",
         .stream = Cat({Head, LengthField(3, 1), DataRecord(0, D1, 0x80), Tail}),
         .result = TAPE_DATA_CHECKSUM, .file = "P", .length = 3, .autostart = 0x1000,
         .stored = D1, .shown = A, .said = "\nData checksum error\n", .status = 2},
        {.what = "DataThenEndChecksumLaterWins",
         .stream = Cat({Head, LengthField(3), DataRecord(0, D1, 1), EndRecord(0x1000, 1),
                        Zeros(72)}),
         .result = TAPE_AUTOSTART_CHECKSUM, .file = "P", .length = 3, .autostart = 0x1000,
         .stored = D1, .said = "\nAstart checksum error\n", .status = 2},
        {.what = "ZeroBetweenRecordsIsSyncAndReadsOn",
         .stream = Cat({Head, LengthField(5), DataRecord(0, D1), {0x00}, DataRecord(0x100, D2),
                        Tail}),
         .result = TAPE_SYNC, .file = "P", .length = 5, .autostart = 0x1000, .stored = D12,
         .shown = A, .said = "\nSync error\n", .status = 2},
        {.what = "CountZeroCarries256Bytes",
         .stream = Cat({Head, LengthField(258), DataRecord(0, Full), DataRecord(0x100, D2), Tail}),
         .result = TAPE_OK, .file = "P", .length = 258, .autostart = 0x1000,
         .stored = Cat({Full, D2}), .shown = A, .said = kSuccess,
         .files = {{"P", AsString(Cat({Full, D2}))}}},
        {.what = "OffsetsAreNotPlacement",
         .stream = Cat({Head, LengthField(5), DataRecord(0x1234, D1), DataRecord(0x0000, D2),
                        Tail}),
         .result = TAPE_OK, .file = "P", .length = 5, .autostart = 0x1000, .stored = D12,
         .shown = A, .said = kSuccess, .files = {{"P", AsString(D12)}}},
        {.what = "MoreDataThanLength",
         .stream = Cat({Head, LengthField(2), DataRecord(0, D1), DataRecord(0x100, D2), Tail}),
         .result = TAPE_OK, .file = "P", .length = 2, .autostart = 0x1000, .stored = D12,
         .shown = A, .said = kSuccess, .files = {{"P", AsString(Bytes(D1.begin(), D1.begin() + 2))}}},
        {.what = "LessDataThanLength", .stream = Cat({Head, LengthField(300), DataRecord(0, D1), Tail}),
         .result = TAPE_OK, .file = "P", .length = 300, .autostart = 0x1000, .stored = D1,
         .shown = A, .said = "Stream holds 3 of 300 bytes: not saved\n\nReading header error\n",
         .status = 2},
        {.what = "LengthZero",
         .stream = Cat({Zeros(72), Sync, NameField("E"), LengthField(0), Tail}),
         .result = TAPE_OK, .file = "E", .length = 0, .autostart = 0x1000, .shown = A,
         .said = "EOF reached\n" + kSuccess, .files = {{"E", ""}}},
        {.what = "TrailerNoiseIsShown",
         .stream = Cat({Head, LengthField(3), DataRecord(0, D1), EndRecord(0x1000), noisyTrailer}),
         .result = TAPE_OK, .file = "P", .length = 3, .autostart = 0x1000, .stored = D1,
         .shown = A + "AB 01 ", .said = kSuccess, .files = {{"P", AsString(D1)}}},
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
         .begin = 0xFF00, .result = TAPE_OK, .file = "R", .length = 256, .autostart = 0x4000,
         .stored = Payload(256), .dropped = 65535 - 256, .shown = StreamAutostart(0x4000),
         .said = kSuccess, .files = {{"R", AsString(Payload(256))}}},
    };
}

} // namespace

std::vector<StreamCase> StreamCases(Level level)
{
    std::vector<StreamCase> cases;
    for (StreamCase &c : AllStreamCases())
        if (!c.only || *c.only == level)
            cases.push_back(std::move(c));
    return cases;
}

const std::vector<NameCase> &ReceivedNames()
{
    static const std::vector<NameCase> names = {
        {"PROG.BAS", "PROG.BAS", "PROG.BAS"},
        {"a\x1b]0;owned\x07z", "a\\x1b]0;owned\\x07z", "a_]0;owned_z"},
        {"\x1b]0;owned\x07\x1b[2J", "\\x1b]0;owned\\x07\\x1b[2J", "_]0;owned__[2J"},
        {"x\ny", "x\\x0ay", "x_y"},
        {"a\nFilename: b", "a\\x0aFilename: b", "a_Filename: b"},
        {"x\rFilename: y", "x\\x0dFilename: y", "x_Filename: y"},
        {"tab\there", "tab\\x09here", "tab_here"},
        {"del\x7f", "del\\x7f", "del_"},
        // the edges of the escaped range: 0x1F and 0x7F escaped, 0x20 and
        // 0x7E not, 0x80 and 0xFF escaped
        {"a\x1f\x20\x7e\x7f\x80\xff", "a\\x1f ~\\x7f\\x80\\xff", "a_ ~___"},
        {"\xc3\xa9t\xff", "\\xc3\\xa9t\\xff", "__t_"},
        {"caf\xc3\xa9\xff", "caf\\xc3\\xa9\\xff", "caf___"},
        {".bashrc", ".bashrc", "_bashrc"},
        {"../../etc/passwd", "../../etc/passwd", "passwd"},
        {"dir/.profile", "dir/.profile", "_profile"},
        {"a\\b", "a\\b", "a\\b"},
        {"..", "..", ""},
        {"x/.", "x/.", ""},
        {"dir/", "dir/", ""},
        {"", "", ""},
    };
    return names;
}

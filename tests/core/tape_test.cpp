// Tests of the tape module over a pseudo-terminal pair standing in for the
// serial line (tape_line.h). Expected streams are composed from the stream
// format, never from the writer.
#include "tape.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <ctime>
#include <initializer_list>
#include <pthread.h>
#include <thread>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "case_name.h"
#include "common.h"
#include "golden_stream.h"
#include "process.h"
#include "stream_cases.h"
#include "tape_line.h"

namespace {

// ---- Writer

// Nanoseconds: the clock's time now.
long long Nanoseconds(clockid_t clock)
{
    // The LL factor widens the product to long long, so the seconds are not multiplied in a
    // narrower type.
    timespec now;
    clock_gettime(clock, &now);
    return now.tv_sec * 1000000000LL + now.tv_nsec;
}

// Handled: while one lives, its signals have a handler that does nothing
// and does not restart calls, as a front end's resize handler: each breaks
// into whatever wait the thread it is sent to is in.
struct Handled {
    // Installs the same empty handler for each signal and keeps what it replaces in old_, which
    // the destructor puts back. List a signal once only: a second pass would save the empty
    // handler as the old one.
    explicit Handled(std::initializer_list<int> signals) : signals_(signals)
    {
        // Zeroed flags leave out SA_RESTART, so a blocking wait ends early with EINTR. With the
        // default disposition SIGWINCH and SIGCHLD would be ignored and break into nothing.
        struct sigaction action = {};
        action.sa_handler = [](int) {};
        for (int signal : signals_)
            sigaction(signal, &action, &old_[signal]);
    }
    ~Handled()
    {
        for (int signal : signals_)
            sigaction(signal, &old_[signal], nullptr);
    }
    // A copy would restore the old handlers a second time, perhaps while the first object still
    // needs its own.
    Handled(const Handled &) = delete;
    Handled &operator=(const Handled &) = delete;

private:
    // Held as a vector because the array behind an initializer_list does not outlive the
    // constructor call.
    std::vector<int> signals_;
    // Indexed by signal number, so only the entries of the listed signals are ever filled or read
    // back.
    struct sigaction old_[NSIG] = {};
};

TEST_F(TapeTest, WriterSendsTheTwoByteExampleByteForByte)
{
    // The expected example carries 0x1000 as its autostart, so the global must be set before the
    // send.
    Autostart.w = 0x1000;
    Sent sent = Send({0x12, 0x34}, "A");

    ASSERT_EQ(TwoByteExample().size(), 161u);
    EXPECT_EQ(sent.line, TwoByteExample());
    // One record has no pause after it, so no mark is printed, just the closing newline.
    EXPECT_EQ(sent.out, "\n");
    EXPECT_TRUE(Pauses().empty());
}

// One send: begin is set in the global Begin but has no place in the expected stream, which
// depends on name, length and autostart alone.
struct WriteCase {
    std::string name;
    size_t length;
    uint16_t autostart;
    uint16_t begin;
};

void PrintTo(const WriteCase &c, std::ostream *os)
{
    *os << '"' << c.name << "\" length " << c.length;
}

class WriterStream : public TapeTest, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(WriterStream, MatchesTheFormatWithAPauseAndMarkBetweenRecords)
{
    const WriteCase &c = GetParam();
    Autostart.w = c.autostart;
    Begin.w = c.begin;
    Bytes payload = Payload(c.length);
    Sent sent = Send(payload, c.name);

    // Rounds up to whole records: 256 gives 1, 257 gives 2. Each case needs a length of at least
    // 1, since records - 1 below is unsigned and would wrap at 0.
    size_t records = (c.length + 255) / 256;
    // 153 is the fixed part: 72 leader, 1 sync, 1 zero after the name, 3 length field, 4 end
    // record, 72 trailer. Each record adds 5: marker, count, two offset bytes and checksum.
    EXPECT_EQ(sent.line.size(), 153 + c.name.size() + c.length + 5 * records);
    EXPECT_EQ(sent.line, Stream(c.name, payload, c.autostart));
    // Parentheses matter here: this is records - 1 copies of 8, where braces would make a list of
    // two numbers. The last record gets no pause even when full, so 512 bytes give one pause, not
    // two.
    EXPECT_EQ(Pauses(), std::vector<double>(records - 1, 8));
    EXPECT_EQ(sent.out, std::string(records - 1, '.') + "\n");
}

// The lengths sit on both sides of the 256-byte record limit, and 65535 is the most the 16-bit
// length field can carry.
INSTANTIATE_TEST_SUITE_P(
    Lengths, WriterStream,
    ::testing::Values(WriteCase{"A", 1, 0x1000, 0}, WriteCase{"prog.bin", 2, 0xFFFF, 0},
                      WriteCase{"prog.bin", 255, 0x8000, 0}, WriteCase{"prog.bin", 256, 0x8000, 0},
                      WriteCase{"prog.bin", 257, 0x8000, 0},
                      WriteCase{"prog.bin", 512, 0x8000, 0},  // ends with a full record
                      WriteCase{"prog.bin", 513, 0x8000, 0},
                      WriteCase{"", 300, 0x1234, 0},              // empty name
                      WriteCase{"Z", 1000, 0x0000, 0},            // autostart 0
                      WriteCase{"prog.bin", 1000, 0x0000, 0xF000},  // Begin is not sent
                      WriteCase{"dir/sub/prog.bin", 65535, 0xC000, 0}));

// Record and field bytes at the edges, written out by hand.
TEST_F(TapeTest, WriterEdgeRecordsHoldTheirCountsOffsetsAndChecksums)
{
    const size_t records_start = 72 + 1 + 2 + 3;  // after name "A" and its 0x00

    Sent one = Send({0xAB}, "A");
    // Marker, count, offset low and high, data, checksum. The checksum adds offset and data but
    // not the count: 00 + 00 + AB = AB.
    EXPECT_EQ(Bytes(one.line.begin() + records_start, one.line.begin() + records_start + 6),
              Bytes({0x3C, 0x01, 0x00, 0x00, 0xAB, 0xAB}));
    // The 4-byte end record stands just before the 72 trailer zeros, hence 76 from the end.
    // Autostart 0 makes its two value bytes and its checksum all zero.
    EXPECT_EQ(Bytes(one.line.end() - 76, one.line.end() - 72), Bytes({0x74, 0x00, 0x00, 0x00}));

    Bytes payload(257, 0x01);
    payload[256] = 0xF0;
    Sent two = Send(payload, "A");
    auto first = two.line.begin() + records_start;
    // The count is one byte, so a full record of 256 wraps to 0x00.
    EXPECT_EQ(Bytes(first, first + 4), Bytes({0x3C, 0x00, 0x00, 0x00}));
    auto second = first + 4 + 256 + 1;
    // The second record starts at offset 0x0100, sent low byte first. Its checksum is 00 + 01 + F0
    // = F1; counting the length byte 01 as well would give F2.
    EXPECT_EQ(Bytes(second, second + 6), Bytes({0x3C, 0x01, 0x00, 0x01, 0xF0, 0xF1}));

    Sent empty_name = Send({0xAB}, "");
    // With no name its closing 0x00 follows the sync byte 0x55 at once, and 0x01 is already the
    // low byte of the length.
    EXPECT_EQ(Bytes(empty_name.line.begin() + 72, empty_name.line.begin() + 75),
              Bytes({0x55, 0x00, 0x01}));

    Sent longest = Send(Payload(65535), "A");
    // 65535 is 255 full records of 5 + 256 bytes and one of 255, so the last has count 0xFF and
    // offset 0xFF00.
    auto last = longest.line.begin() + records_start + 255 * (5 + 256);
    EXPECT_EQ(Bytes(last, last + 4), Bytes({0x3C, 0xFF, 0x00, 0xFF}));
}

// The pause log written onto the line itself shows each pause in place.
TEST_F(TapeTest, WriterPausesAfterEachFullRecordBeforeItsChecksum)
{
    // The log and the stream share one path, so a logged "8" and newline land among the stream's
    // bytes at the moment of the pause.
    setenv("QUORVANE_SLEEP_LOG", slave_path.c_str(), 1);
    Bytes payload = Payload(600);
    Sent sent = Send(payload, "A");

    auto paused = [](Bytes record) {
        // Puts the log text between the last data byte and the checksum, the record's final byte.
        // The third record, 88 bytes long, has no pause and stays as composed.
        record.insert(record.end() - 1, {'8', '\n'});
        return record;
    };
    EXPECT_EQ(sent.line, Cat({Zeros(72), Sync, NameField("A"), LengthField(600),
                              paused(DataRecord(0x0000, Slice(payload, 0, 256))),
                              paused(DataRecord(0x0100, Slice(payload, 256, 256))),
                              DataRecord(0x0200, Slice(payload, 512, 88)), EndRecord(0),
                              Zeros(72)}));
}

// A record pause held by the seam, a resize and a child's end sent into
// it: each breaks into the wait, which goes on for the time left, so the
// writer asks for no second pause until the first is over, and the clock
// has moved on by both pauses' whole time when the send ends.
TEST_F(TapeTest, WriterPausesLastTheirWholeTimeWhateverSignalComes)
{
    Handled handled({SIGWINCH, SIGCHLD});
    const std::string hold = TempDir() + "/pause over";
    setenv("QUORVANE_SLEEP_HOLD", hold.c_str(), 1);
    // The signals are aimed at this one thread; sent to the process, they could be delivered to
    // the helper thread and miss the wait.
    pthread_t writer = pthread_self();
    std::vector<double> duringSignals;
    std::thread signals([&] {
        // Waits until the first pause is logged, so the signals arrive during it. The limit of
        // 1000 rounds of 10 ms, about 10 s, keeps a writer that never pauses from hanging the
        // helper.
        for (int i = 0; i < 1000 && Pauses().empty(); i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        for (int signal : {SIGWINCH, SIGCHLD, SIGWINCH}) {
            pthread_kill(writer, signal);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        // Must be taken before the hold file is written, as that file lets the writer go on to its
        // second pause.
        duringSignals = Pauses();
        WriteFile(hold, "");
    });
    long long start = Nanoseconds(CLOCK_MONOTONIC);
    Sent sent = Send(Payload(600), "A");
    long long slept = Nanoseconds(CLOCK_MONOTONIC) - start;
    // duringSignals is written by the helper thread, so it may be read only after this join.
    signals.join();
    unsetenv("QUORVANE_SLEEP_HOLD");
    EXPECT_EQ(duringSignals, std::vector<double>({8})) << "the first pause went on";
    EXPECT_EQ(Pauses(), std::vector<double>({8, 8}));
    // 600 bytes make three records and so two pauses, 2 × 8 = 16 s on the monotonic clock. The
    // upper limit leaves 4 s for the hold and the signals.
    EXPECT_GE(slept, 16 * 1000000000LL) << "two pauses of 8 s, each whole";
    EXPECT_LT(slept, 20 * 1000000000LL);
    EXPECT_EQ(sent.line.size(), Stream("A", Payload(600), 0).size());
}

// A scaled pause is really slept, for the benchmark's line efficiency,
// and logged as asked; only a lower bound is checked, never a speed. The
// time is the boot clock's: the monotonic one is the seam's, which the
// pauses move on by their whole time.
TEST_F(TapeTest, WriterPausesScaledBySleepScaleAreSleptAndLogged)
{
    setenv("QUORVANE_SLEEP_SCALE", "0.01", 1);
    long long start = Nanoseconds(CLOCK_BOOTTIME);
    Send(Payload(600), "A");
    long long took = Nanoseconds(CLOCK_BOOTTIME) - start;
    unsetenv("QUORVANE_SLEEP_SCALE");
    // At scale 0.01 each pause of 8 s sleeps 80 ms, and two of them 160 ms. The log still shows
    // the unscaled 8.
    EXPECT_GE(took, 160 * 1000000LL);
    EXPECT_EQ(Pauses(), std::vector<double>({8, 8}));
}

TEST_F(TapeTest, WriterVerboseTraceRunsInStreamOrderWithMarksBeforeEOF)
{
    Verbose_Flag = true;
    Sent sent = Send(Payload(258), "A");
    // 258 is 0x0102, shown as the length. It makes two records, so there is one mark, and it comes
    // before EOF.
    EXPECT_EQ(sent.out,
              "Tape_Write\nLeader\nSend SYNC byte\nSend Filename\nLength: 0102\nData\n"
              ".EOF\nAutostart\nTrailer\n\n");
    EXPECT_EQ(sent.line.size(), 153 + 1 + 258 + 5 * 2);
}

// The writer sends the leader and trailer as the layout gives them; the
// design's Leader sends the same 72 zeros.
TEST_F(TapeTest, LeaderSendsTheLeadersZeros)
{
    Sent sent = Played([&] { Leader(slave); });
    EXPECT_EQ(sent.line, Zeros(72));
    EXPECT_EQ(sent.out, "");
}

TEST_F(TapeTest, WriterWithLengthZeroSendsAndPrintsNothing)
{
    // Verbose is on so that the empty output proves nothing was done, not merely that tracing was
    // off.
    Verbose_Flag = true;
    Sent sent = Send({}, "A");
    EXPECT_TRUE(sent.line.empty());
    EXPECT_EQ(sent.out, "");
    EXPECT_TRUE(Pauses().empty());
}

// ---- Reader

TEST_F(TapeTest, ReaderReadsBackWhatTheWriterSent)
{
    Autostart.w = 0x8000;
    // Data starting at 1 makes the longest payload, 65535 bytes, end exactly at the end of the
    // 65536-byte Buffer.
    Begin.w = 1;
    for (size_t length : {1, 256, 257, 65535}) {
        SCOPED_TRACE(length);
        Bytes payload = Payload(length);
        Bytes line = Send(payload, "prog.bin").line;
        // Cleared after the send, so that the data and length checked below can come only from the
        // read.
        memset(Buffer, 0, BUFFER_SIZE);
        Length.w = 0;
        char file[FILENAME_SIZE] = "";

        Loaded loaded = Load(line, file, Buffer + Begin.w);

        EXPECT_EQ(loaded.result, TAPE_OK);
        EXPECT_EQ(Length.w, length);
        EXPECT_STREQ(file, "prog.bin");
        EXPECT_EQ(Bytes(Buffer + 1, Buffer + 1 + length), payload);
        EXPECT_EQ(Tape_BytesStored(), length);
        EXPECT_EQ(Tape_BytesDropped(), 0u);
        EXPECT_EQ(loaded.out, Header("prog.bin", 1, static_cast<uint16_t>(length), 0x8000) +
                                  StreamAutostart(0x8000));
        EXPECT_EQ(loaded.left, LaterBytes);
    }
}

class ReaderStream : public TapeTest, public ::testing::WithParamInterface<StreamCase> {};

TEST_P(ReaderStream, ResultDataAndOutput)
{
    const StreamCase &c = GetParam();
    Begin.w = c.begin;
    Length.w = 0x1234;     // kept when no length field is read
    Autostart.w = 0x4321;  // left alone: the stream's own is kept apart
    char file[FILENAME_SIZE] = "";

    Loaded loaded = Load(c.stream, file, Buffer + Begin.w);

    EXPECT_EQ(loaded.result, c.result);
    EXPECT_EQ(std::string(file), c.file);
    EXPECT_EQ(Length.w, c.length.value_or(0x1234));
    EXPECT_EQ(Autostart.w, 0x4321);
    if (c.length) {
        // The value is compared even when the stream's autostart is reported as not good, so it
        // starts at 0 to be defined in either case.
        uint16_t streamAutostart = 0;
        bool good = Tape_StreamAutostart(&streamAutostart);
        EXPECT_EQ(good, c.result != TAPE_AUTOSTART_CHECKSUM && c.nextAt == 0)
            << "an end record with a bad checksum, or cut, is no good one";
        EXPECT_EQ(streamAutostart, c.autostart);
    }
    EXPECT_EQ(Tape_BytesStored(), c.stored.size());
    EXPECT_EQ(Tape_BytesDropped(), c.dropped);
    char *area = Buffer + Begin.w;
    EXPECT_EQ(Bytes(area, area + c.stored.size()), c.stored);
    // When the stored data reaches the end of Buffer there is no byte after it to look at.
    // Otherwise the next byte must still hold the 0xEE fill.
    if (c.begin + c.stored.size() < BUFFER_SIZE) {
        EXPECT_EQ(static_cast<uint8_t>(area[c.stored.size()]), 0xEE) << "stored past the data";
    }
    std::string shownFile = c.shownFile.empty() ? c.file : c.shownFile;
    // The header shows the global autostart, not the stream's, and is printed only when a length
    // field was read.
    std::string header = c.length ? Header(shownFile, c.begin, *c.length, 0x4321) : "";
    EXPECT_EQ(loaded.out, header + c.shown);
    EXPECT_EQ(loaded.err, c.reason);
    // The last c.unread bytes of the stream must still be on the line, ahead of the bytes that
    // follow it.
    EXPECT_EQ(loaded.left, Cat({Slice(c.stream, c.stream.size() - c.unread, c.unread), LaterBytes}))
        << "the read must end at the 72nd trailer byte, or at a stream begun in the trailer";
}

INSTANTIATE_TEST_SUITE_P(Streams, ReaderStream, ::testing::ValuesIn(StreamCases(Level::Reader)),
                         CaseName());

const Bytes D1 = {0x01, 0x02, 0x03};
// Exactly one full record, whose count byte is therefore 0.
const Bytes Full = Payload(256);
const Bytes Tail = Cat({EndRecord(0x1000), Zeros(72)});
const std::string A = StreamAutostart(0x1000);

TEST_F(TapeTest, ReaderAfterAWrongSyncByteKeepsNameAndLengthAndEatsExactly72Bytes)
{
    // What follows the wrong byte looks like a stream, and must not be
    // taken for one.
    Bytes after = Cat({Sync, NameField("X"), LengthField(3), DataRecord(0, D1)});
    Bytes nonzero;
    for (uint8_t c : after)
        if (c != 0x00)
            nonzero.push_back(c);
    // The imitation stream is 14 bytes: sync 1, name 2, length 3, record 8. Zeros fill it to the
    // 72 the reader must consume, so one byte more or less would show in what is left.
    after.resize(72, 0x00);
    char file[FILENAME_SIZE] = "keep";
    Length.w = 0x1234;

    Loaded loaded = Load(Cat({Zeros(10), {0x54}, after}), file, Buffer);

    EXPECT_EQ(loaded.result, TAPE_SYNC);
    EXPECT_STREQ(file, "keep");
    EXPECT_EQ(Length.w, 0x1234);
    EXPECT_EQ(Tape_BytesStored(), 0u);
    // The skipped bytes are printed in hex with the zeros left out, which is why they were
    // filtered above.
    EXPECT_EQ(loaded.out, Hex(nonzero));
    EXPECT_EQ(loaded.left, LaterBytes);
}

struct TraceCase {
    const char *what;
    Bytes stream;
    std::string out;
};

class ReaderTrace : public TapeTest, public ::testing::WithParamInterface<TraceCase> {};

TEST_P(ReaderTrace, VerboseTraceMarksAndLines)
{
    Verbose_Flag = true;
    char file[FILENAME_SIZE] = "";
    Loaded loaded = Load(GetParam().stream, file, Buffer);
    EXPECT_EQ(loaded.out, GetParam().out);
    EXPECT_EQ(loaded.left, LaterBytes);
}

// In the first case the checksum is 02 + 01 + 02 + 03 = 08 but is sent one too high, and the trace
// shows the received 09 before the computed 08. The stray 00 stands where a marker is due; it is
// reported and reading goes on to 74. In the second, a length of 0 stands for 256 bytes.
INSTANTIATE_TEST_SUITE_P(
    Streams, ReaderTrace,
    ::testing::Values(
        TraceCase{"BadChecksumAndStrayMarker",
                  Cat({Zeros(3), Sync, NameField("AB"), LengthField(3),
                       DataRecord(0x0200, D1, 1), {0x00}, Tail}),
                  "Tape_Load\nLF" + Header("AB", 0, 3, 0) +
                      "Data Record: 3C\nLength: 3\nADData checksum error: 09, 08\n"
                      "Data Record: 00\n\ndefault: SYNC: 00, nb: 0\n"
                      "Data Record: 74\nE" + A + "\nTrailer\n\nTape read success!\n"},
        TraceCase{"FullRecordCountShowsZero",
                  Cat({Sync, NameField("AB"), LengthField(256), DataRecord(0, Full), Tail}),
                  "Tape_Load\nLF" + Header("AB", 0, 256, 0) +
                      "Data Record: 3C\nLength: 0\nADData Record: 74\nE" + A + "\nTrailer\n\n"
                      "Tape read success!\n"},
        TraceCase{"WrongSync", Cat({Zeros(3), {0x54}, Zeros(72)}),
                  "Tape_Load\nL\nelse: SYNC: 54\n\nTrailer\n\nTape read success!\n"}),
    CaseName());

TEST_F(TapeTest, ReaderKeeps79CharactersOfALongNameAndReadsOn)
{
    std::string name(200, 'n');
    // Different letters on each side of the cut show an error of one: 'x' is the last character
    // kept, 'y' the first dropped.
    name[78] = 'x';
    name[79] = 'y';
    // The 16 extra bytes keep their 0x5A fill unless the reader writes beyond FILENAME_SIZE.
    char file[FILENAME_SIZE + 16];
    memset(file, 0x5A, sizeof file);
    Bytes payload = Payload(300);

    Loaded loaded = Load(Stream(name, payload, 0x1000), file, Buffer);

    std::string kept = name.substr(0, 79);
    EXPECT_EQ(loaded.result, TAPE_OK);
    EXPECT_EQ(std::string(file), kept);
    EXPECT_EQ(Bytes(file + FILENAME_SIZE, file + sizeof file), Bytes(16, 0x5A))
        << "written past the name buffer";
    EXPECT_EQ(Length.w, 300);
    EXPECT_EQ(Bytes(Buffer, Buffer + 300), payload);
    EXPECT_EQ(loaded.out, Header(kept, 0, 300, 0) + StreamAutostart(0x1000));
    EXPECT_EQ(loaded.left, LaterBytes);
}

TEST_F(TapeTest, ReaderDropsDataBeyondBufferAndCountsThem)
{
    // 0xF000 + 0x2000 passes the end of the 0x10000-byte Buffer by 0x1000, so half of the payload
    // is stored and half dropped. The result stays TAPE_OK and Length keeps the stream's full
    // 0x2000.
    Begin.w = 0xF000;
    Bytes payload = Payload(0x2000);
    char file[FILENAME_SIZE] = "";

    Loaded loaded = Load(Stream("big", payload, 0), file, Buffer + Begin.w);

    EXPECT_EQ(loaded.result, TAPE_OK);
    EXPECT_EQ(Length.w, 0x2000);
    EXPECT_EQ(Tape_BytesStored(), 0x1000u);
    EXPECT_EQ(Tape_BytesDropped(), 0x1000u);
    EXPECT_EQ(Bytes(Buffer + 0xF000, Buffer + BUFFER_SIZE),
              Bytes(payload.begin(), payload.begin() + 0x1000));
    EXPECT_EQ(static_cast<uint8_t>(Buffer[0]), 0xEE) << "dropped bytes must not wrap around";
    EXPECT_EQ(loaded.left, LaterBytes);

    // The counts belong to one read.
    Begin.w = 0;
    Load(Stream("small", D1, 0), file, Buffer);
    EXPECT_EQ(Tape_BytesStored(), 3u);
    EXPECT_EQ(Tape_BytesDropped(), 0u);
}

TEST_F(TapeTest, ReaderStoresNothingInAnAreaOutsideBuffer)
{
    char area[16];
    memset(area, 0x5A, sizeof area);
    char file[FILENAME_SIZE] = "";

    // The destination is checked against Buffer itself, so for memory elsewhere all 3 bytes count
    // as dropped and the rest of the stream is read as usual.
    Loaded loaded = Load(Stream("P", D1, 0), file, area);

    EXPECT_EQ(loaded.result, TAPE_OK);
    EXPECT_EQ(Tape_BytesStored(), 0u);
    EXPECT_EQ(Tape_BytesDropped(), 3u);
    EXPECT_EQ(Bytes(area, area + sizeof area), Bytes(16, 0x5A));
}

// ---- Result messages

TEST(TapeError, PrintsTheMessageOfCodes0To5AndNothingElse)
{
    // 6 is the first code without a message and 255 the largest a uint8_t can hold.
    const std::pair<uint8_t, const char *> cases[] = {
        {0, "\nSuccess\n"},
        {1, "\nLength checksum error\n"},
        {2, "\nData checksum error\n"},
        {3, "\nAstart checksum error\n"},
        {4, "\nReading header error\n"},
        {5, "\nSync error\n"},
        {6, ""},
        {255, ""},
    };
    for (const auto &[code, message] : cases)
        EXPECT_EQ(StdoutOf([code = code] { Tape_Error(code); }), message) << static_cast<int>(code);
}

}  // namespace

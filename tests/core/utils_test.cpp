#include "utils.h"

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <optional>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "process.h"

namespace {

// ---- Text, bit and digit routines ---------------------------------------

TEST(RemoveStringTrailingNewline, CutsLineEndsFromTheLastTwoPositions)
{
    const struct { const char *in, *out; } cases[] = {
        {"abc\r\n", "abc"}, {"abc\n\r", "abc"}, {"abc\r\r", "abc"}, {"abc\n", "abc"},
        {"abc\r", "abc"},   {"abc\n\n\n", "abc\n"}, {"\n", ""},   {"\r\n", ""},
        {"", ""},           {"AB\nC", "AB"},    {"abc", "abc"},   {"a\nbc", "a\nbc"},
    };
    for (const auto &c : cases) {
        char buffer[16];
        strcpy(buffer, c.in);
        removeStringTrailingNewline(buffer);
        EXPECT_STREQ(buffer, c.out) << "input of " << strlen(c.in) << " characters";
    }
}

TEST(GetBit, ReadsTheBitNumberedModulo32)
{
    const struct { int bit, value, out; } cases[] = {
        {3, 8, 1},  {2, 8, 0},   {0, 1, 1},   {31, -1, 1}, {31, 0x7FFFFFFF, 0},
        {30, -1, 1}, {32, 1, 1}, {33, 2, 1},  {-1, INT32_MIN, 1}, {-1, 1, 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(getBit(c.bit, c.value), c.out) << "bit " << c.bit << " of " << c.value;
}

TEST(Ascii2Hex, ConvertsHexDigitsInPlaceAndLeavesOthers)
{
    const struct { char in; bool ok; char out; } cases[] = {
        {'7', true, 7},   {'0', true, 0},   {'9', true, 9},   {'c', true, 12},
        {'C', true, 12},  {'a', true, 10},  {'A', true, 10},  {'f', true, 15},
        {'F', true, 15},  {'g', false, 'g'}, {'G', false, 'G'}, {' ', false, ' '},
        {'/', false, '/'}, {':', false, ':'}, {'@', false, '@'}, {'`', false, '`'},
        {'\0', false, '\0'}, {'\xE1', false, '\xE1'},
    };
    for (const auto &c : cases) {
        char ch = c.in;
        EXPECT_EQ(Ascii2Hex(&ch), c.ok) << "character " << static_cast<int>(c.in);
        EXPECT_EQ(ch, c.out) << "character " << static_cast<int>(c.in);
    }
}

TEST(RemoveStringTrailingNewline, IgnoresANullPointer)
{
    // In a child, so that a fault shows as a failed run, not a lost test.
    RunResult run = RunInChild([] {
        removeStringTrailingNewline(nullptr);
        printf("returned");
    });
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "returned");
}

// ---- The terminal's size ---------------------------------------------------

TEST(TerminalSize, OnlyASizeTheTerminalKnows)
{
    // A terminal that was never given a size reports 0 rows or columns:
    // no size, and the caller's own stands.
    const struct { unsigned short rows, columns; bool known; } cases[] = {
        {24, 80, true}, {1, 1, true}, {0, 0, false}, {0, 80, false}, {24, 0, false},
    };
    int master, slave;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0) << strerror(errno);
    for (const auto &c : cases) {
        winsize size = {c.rows, c.columns, 0, 0};
        ASSERT_EQ(ioctl(master, TIOCSWINSZ, &size), 0);
        int height = -1, width = -1;
        EXPECT_EQ(TerminalSize(slave, &height, &width), c.known) << c.rows << "x" << c.columns;
        EXPECT_EQ(height, c.known ? c.rows : -1) << c.rows << "x" << c.columns;
        EXPECT_EQ(width, c.known ? c.columns : -1) << c.rows << "x" << c.columns;
    }
    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    int height = -1, width = -1;
    EXPECT_FALSE(TerminalSize(pipeEnds[0], &height, &width)) << "a pipe has no size";
    for (int fd : {master, slave, pipeEnds[0], pipeEnds[1]})
        close(fd);
}

// ---- Escape sequences ----------------------------------------------------

TEST(AnsiSequences, ClearWaitsForAFlushWhileCursorOperationsFlush)
{
    // Marks written straight to the descriptor show when the buffered
    // sequences actually leave; the last clear is never flushed.
    RunResult run = RunInChild([] {
        auto mark = [] { [[maybe_unused]] ssize_t written = write(STDOUT_FILENO, "|", 1); };
        AnsiClearDisplay();
        mark();
        AnsiSaveCursorPosition();
        mark();
        AnsiRestoreCursorPosition();
        mark();
        AnsiClearDisplay();
        _exit(0);  // no flush at exit
    });
    EXPECT_EQ(run.out, "|\x1b[2J\x1b[s|\x1b[u|");
}

// ---- Hex entry, keys from a pipe ----------------------------------------

enum class Entry { Byte, Word, SetByte, AsciiWord };

struct EntryResult {
    unsigned char key;  // the key returned (not set by AsciiWord)
    uint16_t value;     // the value stored, or returned by AsciiWord
};

EntryResult RunEntry(Entry entry, uint16_t start)
{
    uint8_t byte = static_cast<uint8_t>(start);
    uint16_t word = start;
    switch (entry) {
    case Entry::Byte: {
        char key = in_b_k(&byte);
        return {static_cast<unsigned char>(key), byte};
    }
    case Entry::Word: {
        char key = in_hl_k(&word);
        return {static_cast<unsigned char>(key), word};
    }
    case Entry::SetByte: {
        char key = setbyte(&byte);
        return {static_cast<unsigned char>(key), byte};
    }
    case Entry::AsciiWord:
        return {0, UIGetAsciiWord(start)};
    }
    return {0, 0};
}

struct EntryRun {
    std::string output;  // everything the entry wrote to standard output
    bool finished;       // the entry returned and its result came back
    EntryResult result;
};

// RunEntryOnKeys: the entry in a child with keys as its standard input;
// the result comes back on the child's standard error.
EntryRun RunEntryOnKeys(Entry entry, uint16_t start, const std::string &keys)
{
    RunResult run = RunInChild(
        [=] {
            EntryResult result = RunEntry(entry, start);
            fflush(stdout);
            fprintf(stderr, "%u %u", static_cast<unsigned>(result.key),
                    static_cast<unsigned>(result.value));
        },
        keys);
    unsigned key = 0, value = 0;
    bool parsed = sscanf(run.err.c_str(), "%u %u", &key, &value) == 2;
    return {run.out, run.status == 0 && parsed,
            {static_cast<unsigned char>(key), static_cast<uint16_t>(value)}};
}

const char *EntryName(Entry entry)
{
    switch (entry) {
    case Entry::Byte: return "in_b_k";
    case Entry::Word: return "in_hl_k";
    case Entry::SetByte: return "setbyte";
    case Entry::AsciiWord: return "UIGetAsciiWord";
    }
    return "?";
}

constexpr unsigned char KEY_END_OF_INPUT = 0xFF;

TEST(HexEntry, EditCommandsAndEndingKeys)
{
    // key: the key returned; none for UIGetAsciiWord, which returns a value.
    const struct {
        Entry entry;
        uint16_t start;
        std::string keys;
        std::optional<unsigned char> key;
        uint16_t value;
    } cases[] = {
        // Digits shift in from the right; the width holds the value.
        {Entry::Word, 0x1234, "5\r", '\r', 0x2345},
        {Entry::Byte, 0x00, "123\r", '\r', 0x23},
        {Entry::Word, 0x0000, "aF09\r", '\r', 0xAF09},
        {Entry::Byte, 0x00, "a\r", '\r', 0x0A},
        {Entry::Byte, 0x00, "A\r", '\r', 0x0A},
        // Backspace drops the last digit, within the width.
        {Entry::Word, 0x2345, "\b\r", '\r', 0x0234},
        {Entry::Word, 0xFFFF, "9\b\r", '\r', 0x0FFF},
        {Entry::Byte, 0xFF, "9\b\r", '\r', 0x0F},
        // Complement, negation, increment and decrement wrap within W.
        {Entry::Word, 0x0001, "~\r", '\r', 0xFFFF},
        {Entry::Word, 0x0000, "~\r", '\r', 0x0000},
        {Entry::Byte, 0x01, "~\r", '\r', 0xFF},
        {Entry::Word, 0x00FF, "!\r", '\r', 0xFF00},
        {Entry::Byte, 0x0F, "!\r", '\r', 0xF0},
        {Entry::Word, 0x0000, "-\r", '\r', 0xFFFF},
        {Entry::Byte, 0x00, "-\r", '\r', 0xFF},
        {Entry::Byte, 0xFF, "+\r", '\r', 0x00},
        {Entry::Word, 0xFFFF, "+\r", '\r', 0x0000},
        // Bit reversal of the byte or of the whole word; Z clears.
        {Entry::Byte, 0x01, "R\r", '\r', 0x80},
        {Entry::Byte, 0x12, "r\r", '\r', 0x48},
        {Entry::Word, 0x0001, "R\r", '\r', 0x8000},
        {Entry::Word, 0x1234, "r\r", '\r', 0x2C48},
        {Entry::Byte, 0x12, "z\r", '\r', 0x00},
        // Every other key ends the entry and comes back upper-cased.
        {Entry::Byte, 0x12, "q", 'Q', 0x12},
        {Entry::Byte, 0x12, "3x", 'X', 0x23},
        {Entry::Word, 0x1234, "\x7f", 0x7F, 0x1234},
        {Entry::Word, 0x1234, "5\n", '\n', 0x2345},
        {Entry::Byte, 0x04, "5\xC1", 0xC1, 0x45},
        {Entry::Byte, 0x04, "5\xE1", 0xE1, 0x45},
        {Entry::Word, 0x1234, "5", KEY_END_OF_INPUT, 0x2345},
        // setbyte goes on until Q or Return, from the byte as last stored.
        {Entry::SetByte, 0x00, "7\x1b" "1Q", 'Q', 0x71},
        {Entry::SetByte, 0x00, "5\r", '\r', 0x05},
        {Entry::SetByte, 0x00, "5g6q", 'Q', 0x56},
        {Entry::SetByte, 0x00, "5\xFF" "6q", 'Q', 0x56},  // a real 0xFF byte is a key
        {Entry::SetByte, 0x00, "5\x1b", KEY_END_OF_INPUT, 0x05},
        {Entry::SetByte, 0x2A, "", KEY_END_OF_INPUT, 0x2A},
        // UIGetAsciiWord keeps the edit only when Return ends it.
        {Entry::AsciiWord, 0x1000, "\r", std::nullopt, 0x1000},
        {Entry::AsciiWord, 0x1000, "Z42\r", std::nullopt, 0x0042},
        {Entry::AsciiWord, 0x1000, "2\x1b", std::nullopt, 0x1000},
        {Entry::AsciiWord, 0x1000, "2\n", std::nullopt, 0x1000},
        {Entry::AsciiWord, 0x1000, "2", std::nullopt, 0x1000},
    };
    for (const auto &c : cases) {
        EntryRun run = RunEntryOnKeys(c.entry, c.start, c.keys);
        SCOPED_TRACE(testing::Message() << EntryName(c.entry) << " from 0x" << std::hex
                                        << c.start << ", " << c.keys.size() << " keys");
        if (!run.finished) {
            ADD_FAILURE() << "the entry did not return";
            continue;
        }
        if (c.key) {
            EXPECT_EQ(static_cast<unsigned>(run.result.key), static_cast<unsigned>(*c.key));
        }
        EXPECT_EQ(run.result.value, c.value);
    }
}

TEST(HexEntry, RewritesFixedWidthDigitsOverTheSavedCursor)
{
    const struct {
        Entry entry;
        uint16_t start;
        std::string keys, output;
    } cases[] = {
        {Entry::Word, 0x1234, "5\r", "\x1b[s1234\x1b[u2345"},
        {Entry::Byte, 0x00, "123\r", "\x1b[s00\x1b[u01\x1b[u12\x1b[u23"},
        {Entry::Word, 0x00A0, "\b\b\r", "\x1b[s00A0\x1b[u000A\x1b[u0000"},
        // Each round of setbyte saves the cursor afresh and shows the byte again.
        {Entry::SetByte, 0x00, "7\x1b" "1Q", "\x1b[s00\x1b[u07\x1b[s07\x1b[u71"},
    };
    for (const auto &c : cases) {
        EntryRun run = RunEntryOnKeys(c.entry, c.start, c.keys);
        SCOPED_TRACE(EntryName(c.entry));
        EXPECT_TRUE(run.finished) << "the entry did not return";
        EXPECT_EQ(run.output, c.output);
    }
}

// ---- Console modes, on a pseudo-terminal as standard input --------------

class ConsoleModes : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0) << strerror(errno);
    }
    void TearDown() override
    {
        if (master >= 0)
            close(master);
        if (slave >= 0)
            close(slave);
    }

    // StartWith: puts the console in a known state with ECHO and ECHOK as
    // given, and remembers it.
    void StartWith(bool echo, bool echok)
    {
        ASSERT_EQ(tcgetattr(slave, &start), 0);
        start.c_lflag |= ICANON | ISIG;
        start.c_lflag &= ~(ECHO | ECHOK | ECHONL);
        start.c_lflag |= (echo ? ECHO : 0) | (echok ? ECHOK : 0);
        ASSERT_EQ(tcsetattr(slave, TCSANOW, &start), 0);
        ASSERT_EQ(tcgetattr(slave, &start), 0);
    }

    // RunOnConsole: runs body in a child with the console as standard input.
    template <typename Body>
    void RunOnConsole(Body body)
    {
        RunResult run = RunInChild(body, OnDescriptor(slave));
        ASSERT_EQ(run.status, 0) << "the mode operations did not return";
    }

    // ExpectConsole: the console holds the start state with lflag replaced.
    void ExpectConsole(tcflag_t lflag)
    {
        termios now{};
        ASSERT_EQ(tcgetattr(slave, &now), 0);
        EXPECT_EQ(now.c_lflag, lflag) << std::hex << "start was " << start.c_lflag;
        EXPECT_EQ(now.c_iflag, start.c_iflag);
        EXPECT_EQ(now.c_oflag, start.c_oflag);
        EXPECT_EQ(now.c_cflag, start.c_cflag);
        EXPECT_EQ(memcmp(now.c_cc, start.c_cc, sizeof now.c_cc), 0);
    }

    int master = -1, slave = -1;
    termios start{};
};

TEST_F(ConsoleModes, DoNothingBeforeEchoInit)
{
    StartWith(true, false);
    RunOnConsole([] {
        echo_off();
        add_cr();
        echo_on();
        rem_cr();
    });
    ExpectConsole(start.c_lflag);
}

TEST_F(ConsoleModes, ChangesAccumulateInTheWorkingCopy)
{
    StartWith(true, false);
    RunOnConsole([] {
        echo_init();
        // A change made behind the module's back after echo_init: the
        // working copy does not know it, so applying the copy undoes it.
        termios other{};
        tcgetattr(STDIN_FILENO, &other);
        other.c_lflag |= ECHONL;
        tcsetattr(STDIN_FILENO, TCSANOW, &other);
        echo_off();
        add_cr();  // must keep the echo off that echo_off left in the copy
    });
    ExpectConsole((start.c_lflag & ~ECHO) | ECHOK);
}

TEST_F(ConsoleModes, EchoOnAndRemCrApplyAtOnceKeepingPendingInput)
{
    StartWith(false, true);
    // A typed line waiting to be read must survive the changes.
    ASSERT_EQ(write(master, "k\n", 2), 2);
    pollfd ready{slave, POLLIN, 0};
    ASSERT_EQ(poll(&ready, 1, 2000), 1);
    RunOnConsole([] {
        echo_init();
        echo_on();
        rem_cr();
    });
    ExpectConsole((start.c_lflag | ECHO) & ~ECHOK);
    char line[8] = {};
    int flags = fcntl(slave, F_GETFL);
    fcntl(slave, F_SETFL, flags | O_NONBLOCK);
    EXPECT_EQ(read(slave, line, sizeof line), 2);
    EXPECT_STREQ(line, "k\n");
}

}  // namespace

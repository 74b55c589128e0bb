// quorvane-menu end to end in a real terminal (MenuSession: a tmux pane per
// test, the serial device played on a pseudo-terminal): R, a file read into the
// buffer, and W, the buffer written to a file.

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "case_name.h"
#include "golden_stream.h"
#include "menu_session.h"
#include "pty_device.h"
#include "tmux_session.h"

namespace {

// The suites, one fixture.
using MenuReadFile = MenuSession;
using MenuWrite = MenuSession;

// --- R: the open prompt ---------------------------------------------------

// An empty answer at the open prompt cancels R: the menu comes back with
// the name and the values as they were.
TEST_F(MenuReadFile, EmptyAnswerAtThePromptCancels)
{
    for (const std::string name : {"", "gone"}) {
        ASSERT_TRUE(Start());
        TmuxSession &menu = Session().menu;
        WriteFile(menu.WorkDir() + "/five", "12345");
        ASSERT_TRUE(ReadIntoBuffer(menu, "five"));
        ASSERT_TRUE(NameFile(menu, name));
        menu.SendKey("R");
        ASSERT_TRUE(menu.WaitForText(OpenPrompt(name)));
        menu.SendKey("Enter");
        menu.SendKey("G");
        ASSERT_TRUE(menu.WaitForText(kComplaint)) << "the menu must read keys again";
        EXPECT_EQ(menu.Err(), "No such file or directory: No such file or directory\n")
            << "asked only once";
        EXPECT_EQ(Status(menu.Screen()),
                  StatusOf("no device", name.empty() ? "(none)" : name,
                           "Begin: 0000  Length: 0005  Autostart: 0000"));
        EXPECT_EQ(Row(menu.Screen(), kMenuLines.size() + 1), "Read: 5 bytes from five");
        EXPECT_TRUE(Quit(menu));
    }
}

// MenuAfterRead: waits for the menu after an R of file, as shown, with no
// device, Length length and R's line saying read.
testing::AssertionResult MenuAfterRead(TmuxSession &menu, const std::string &file,
                                       const std::string &length, const std::string &read)
{
    const std::string status =
        StatusOf("no device", file, "Begin: 0000  Length: " + length + "  Autostart: 0000");
    const std::string line = "Read: " + read;
    return menu.WaitForScreen(
        [&](const std::string &screen) {
            return ShowsMenu(screen) && Status(screen) == status &&
                   Row(screen, kMenuLines.size() + 1) == line;
        },
        "the status after R of " + file);
}

// R reads at most the buffer's 65,536 bytes; a larger file, or a read that
// fails, is told and waits for a key. Length takes the count modulo 65,536.
struct ReadSizeCase {
    std::string what;
    std::string name;
    size_t size;       // of the file; 0: a directory
    std::string says;  // empty: nothing, the menu at once
    std::string length;
    std::string read;
};

std::vector<ReadSizeCase> ReadSizeRows()
{
    const ReadSizeCase cases[] = {
        {"Larger",
         "big", 70000, "big holds 70000 bytes: only the first 65536 are in the buffer", "0000",
         "Read: 65536 bytes from big"},
        {"Whole", "whole", 65536, "", "0000", "Read: 65536 bytes from whole"},
        {"OneShort", "short", 65535, "", "FFFF", "Read: 65535 bytes from short"},
        {"Directory", "dir", 0, "Read error in dir after 0 bytes: Is a directory", "0000",
         "Read: 0 bytes from dir"},
    };
    return {std::begin(cases), std::end(cases)};
}

class MenuReadFileSize : public MenuReadFile, public testing::WithParamInterface<ReadSizeCase> {};

TEST_P(MenuReadFileSize, ALargerFileOrAReadErrorIsTold)
{
    const ReadSizeCase &c = GetParam();
    ASSERT_TRUE(Start());
    TmuxSession &menu = Session().menu;
    if (c.size == 0)
        mkdir((menu.WorkDir() + "/" + c.name).c_str(), 0755);
    else
        WriteFile(menu.WorkDir() + "/" + c.name, AsString(Payload(c.size)));
    ASSERT_TRUE(ReadIntoBuffer(menu, c.name));
    if (!c.says.empty()) {
        ASSERT_TRUE(ShowsLine(menu, c.says)) << c.name;
        ASSERT_TRUE(GoOn(menu)) << c.name;
    }
    EXPECT_TRUE(menu.WaitForScreen(
        [&](const std::string &screen) {
            return ShowsMenu(screen) &&
                   Status(screen) == StatusOf("no device", c.name,
                                              "Begin: 0000  Length: " + c.length +
                                                  "  Autostart: 0000") &&
                   Row(screen, kMenuLines.size() + 1) == c.read;
        },
        "the status after R of " + c.name));
    EXPECT_TRUE(Quit(menu));
    EXPECT_EQ(menu.Err(), "") << c.name;
}

INSTANTIATE_TEST_SUITE_P(Files, MenuReadFileSize, testing::ValuesIn(ReadSizeRows()),
                         CaseName());

// R of a file whose data do not come at once (a FIFO) says that it waits;
// Ctrl-C gives the wait up, with or without some bytes read, and leaves the
// buffer, Length and the name as they were; the session goes on, and a
// writer that comes has its bytes read.
TEST_F(MenuReadFile, AWaitForAFifoIsCancelledWithCtrlCAndTheSessionGoesOn)
{
    ASSERT_TRUE(Start());
    TmuxSession &menu = Session().menu;
    WriteFile(menu.WorkDir() + "/five", "12345");
    ASSERT_TRUE(ReadIntoBuffer(menu, "five"));
    const std::string fifo = menu.WorkDir() + "/pipe";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string waiting = "Waiting for the data of pipe (Ctrl-C cancels)";
    const std::string asItWas =
        StatusOf("no device", "pipe", "Begin: 0000  Length: 0005  Autostart: 0000");
    for (const std::string written : {"", "ab"}) {
        ASSERT_TRUE(ReadIntoBuffer(menu, "pipe"));
        ASSERT_TRUE(ShowsLine(menu, waiting)) << written;
        int writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        ASSERT_GE(writer, 0);
        ASSERT_EQ(write(writer, written.data(), written.size()),
                  static_cast<ssize_t>(written.size()));
        ASSERT_TRUE(menu.WaitFor([&] {
            int unread = -1;
            return ioctl(writer, FIONREAD, &unread) == 0 && unread == 0;
        }, "the bytes written read"));
        menu.SendKey("C-c");
        ASSERT_TRUE(ShowsLine(menu, "Read of pipe cancelled after " +
                                        std::to_string(written.size()) +
                                        " bytes: the buffer as it was"))
            << written;
        close(writer);
        ASSERT_TRUE(GoOn(menu));
        EXPECT_EQ(Status(menu.Screen()), asItWas) << written;
        EXPECT_EQ(Row(menu.Screen(), kMenuLines.size() + 1), "Read: 5 bytes from five") << written;
        menu.SendKey("E");
        ASSERT_TRUE(menu.WaitForText("Begin..Begin+Length"));
        EXPECT_EQ(Row(menu.Screen(), 0).substr(0, 20), "0000  31 32 33 34 35") << written;
        menu.SendKey("Escape");
        ASSERT_TRUE(MenuShown(menu));
    }
    ASSERT_TRUE(ReadIntoBuffer(menu, "pipe"));
    ASSERT_TRUE(ShowsLine(menu, waiting));
    int writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(write(writer, "xyz", 3), 3);
    close(writer);
    EXPECT_TRUE(MenuAfterRead(menu, "pipe", "0003", "3 bytes from pipe"));
    EXPECT_TRUE(Quit(menu));
    EXPECT_EQ(menu.Err(), "");
}

// Every path the user gave (File:, Read:, the device, W's question) is
// shown escaped, as a name from the line is. The line prompts take no
// control byte into a name; bytes from 0x80 on they take as typed.
TEST_F(MenuReadFile, PathsTheUserGaveAreShownEscaped)
{
    ASSERT_TRUE(Start());
    auto [menu, device] = Session();
    WriteFile(menu.WorkDir() + "/a\xc3\xa9" "b", "12345");
    ASSERT_EQ(symlink(device.path.c_str(), (menu.WorkDir() + "/p\xc3\xa9").c_str()), 0);
    ASSERT_TRUE(NameFile(menu, "gone"));
    menu.SendKey("R");
    ASSERT_TRUE(menu.WaitForText(OpenPrompt("gone")));
    for (const char *typed : {"c\xc3\xa9" "d", "a\xc3\xa9" "b"}) {  // the first is not there
        menu.Type(typed);
        menu.SendKey("Enter");
        if (typed[0] == 'c') {
            ASSERT_TRUE(menu.WaitForText(OpenPrompt("c\\xc3\\xa9d")))
                << "the open prompt with the name shown escaped";
        }
    }
    ASSERT_TRUE(MenuAfterRead(menu, "a\\xc3\\xa9b", "0005", "5 bytes from a\\xc3\\xa9b"));
    menu.SendKey("W");
    ASSERT_TRUE(ShowsLine(menu, "Replace a\\xc3\\xa9b? (y/n)"));
    menu.SendKey("n");
    ASSERT_TRUE(ShowsLine(menu, "a\\xc3\\xa9b kept as it was: nothing written"));
    ASSERT_TRUE(GoOn(menu));
    menu.SendKey("F");
    ASSERT_TRUE(menu.WaitForText("Enter serial device:"));
    menu.Type("p\xc3\xa9");
    menu.SendKey("Enter");
    ASSERT_TRUE(menu.WaitForScreen(
        [&](const std::string &screen) {
            return ShowsMenu(screen) && Status(screen).starts_with("Device: p\\xc3\\xa9  File:");
        },
        "the device shown escaped"));
    EXPECT_TRUE(Quit(menu));
    EXPECT_EQ(menu.Err().find('\x1b'), std::string::npos) << menu.Err();
}

TEST_F(MenuReadFile, BatchModeStopsOnAFileThatCannotBeOpened)
{
    ASSERT_TRUE(Start({"-b", "x"}));
    TmuxSession &menu = Session().menu;
    menu.SendKey("R");
    ASSERT_TRUE(menu.WaitForExit());
    EXPECT_EQ(menu.ExitStatus(), 1);
    EXPECT_EQ(menu.Err(), "No such file or directory: No such file or directory\n"
                          "Input file  cannot be opened.\n");
    EXPECT_TRUE(ConsoleUsable(menu.SttyAfter()));
}

TEST_F(MenuReadFile, AnotherNameIsAskedForTypedAndRead)
{
    ASSERT_TRUE(Start());
    TmuxSession &menu = Session().menu;
    WriteFile(menu.WorkDir() + "/hello", "hello");
    ASSERT_TRUE(NameFile(menu, "gone"));
    menu.SendKey("R");
    ASSERT_TRUE(menu.WaitForText(OpenPrompt("gone")));
    menu.Type("hello");
    ASSERT_TRUE(menu.WaitForText("hello")) << "the answer is echoed as typed";
    menu.SendKey("Enter");
    ASSERT_TRUE(MenuShown(menu));
    menu.SendKey("E");
    ASSERT_TRUE(menu.WaitForText("0000: 68 104  HEX    Begin..Begin+Length 0000..0005"));
    EXPECT_EQ(Row(menu.Screen(), 0).substr(0, 20), "0000  68 65 6C 6C 6F");
    menu.SendKey("Escape");
    ASSERT_TRUE(MenuShown(menu));
    EXPECT_TRUE(Quit(menu));
}

// --- W: the buffer to a file ---------------------------------------------

struct WriteNameCase {
    std::string what;
    std::vector<std::string> args;  // before -d dev x
    std::string filename;           // given with A; empty: none
    std::string received;           // the name the stream carries
    std::string typed;              // answer to the name prompt; empty: not asked
    std::string written;            // the file made
    std::string shown;              // the status line's report of the D
};

// W takes Filename, else the received name made safe, else asks; -e adds
// its extension. The payload lands whole under that name.
std::vector<WriteNameCase> WriteNameRows()
{
    const WriteNameCase cases[] = {
        {"ReceivedNameMadeSafe", {}, "", "../rx.bin", "", "rx.bin", "Received: ../rx.bin Success"},
        {"ReceivedNameAndExtension",
         {"-e", "prg"}, "", "GAME", "", "GAME.prg", "Received: GAME Success"},
        {"FilenameAndExtension",
         {"-e", "prg"}, "keep.dat", "GAME", "", "keep.dat.prg", "Received: GAME Success"},
        {"ReceivedEscapeMadeSafe", {}, "", "\x1b[2J", "", "_[2J", "Received: \\x1b[2J Success"},
        {"NoNameAnswerAsked",
         {"-e", "p"}, "", "", "typed", "typed.p", "Received: (no name) Success"},
    };
    return {std::begin(cases), std::end(cases)};
}

class MenuWriteName : public MenuWrite, public testing::WithParamInterface<WriteNameCase> {};

TEST_P(MenuWriteName, NamesTheFileAsFilenameOrTheReceivedNameOrTheAnswer)
{
    const WriteNameCase &c = GetParam();
    const Bytes payload = Payload(300);
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"-d", kLine, "x"});
    ASSERT_TRUE(Start(args)) << c.written;
    TmuxSession &menu = Session().menu;
    if (!c.filename.empty()) {
        ASSERT_TRUE(NameFile(menu, c.filename));
    }
    ASSERT_TRUE(Receive(menu, Stream(c.received, payload, 0)));
    ASSERT_TRUE(GoOn(menu));
    EXPECT_EQ(Row(menu.Screen(), kMenuLines.size() + 1), c.shown);
    ASSERT_TRUE(Write(menu, "Wrote 300 bytes to " + c.written, c.typed));
    EXPECT_EQ(Hex(AsBytes(ReadFile(menu.WorkDir() + "/" + c.written))), Hex(payload));
    ASSERT_TRUE(GoOn(menu));
    EXPECT_TRUE(Quit(menu));
    EXPECT_EQ(menu.Err(), "");
}

INSTANTIATE_TEST_SUITE_P(Names, MenuWriteName, testing::ValuesIn(WriteNameRows()),
                         CaseName());

// A part that ends at the buffer's last byte is inside it: D at Begin FFF0
// and W keep its last 16 bytes.
TEST_F(MenuWrite, APartEndingAtTheBuffersLastByteIsWritten)
{
    ASSERT_TRUE(Start({"-d", kLine, "x"}));
    TmuxSession &menu = Session().menu;
    ASSERT_TRUE(SetParams(menu, {"F", "F", "F", "0", "Enter", "Enter", "Enter"}));
    ASSERT_TRUE(GoOn(menu));
    const Bytes payload = Payload(16);
    ASSERT_TRUE(Receive(menu, Stream("end", payload, 0)));
    ASSERT_TRUE(GoOn(menu));
    ASSERT_TRUE(Write(menu, "Wrote 16 bytes to end"));
    EXPECT_EQ(Hex(AsBytes(ReadFile(menu.WorkDir() + "/end"))), Hex(payload));
    ASSERT_TRUE(GoOn(menu));
    EXPECT_TRUE(Quit(menu));
}

// A received program kept with W, replaced only after a yes, read back
// with R and sent again: the bytes that arrive are the bytes that leave.
TEST_F(MenuWrite, ReplacesOnlyAfterAYesAndTheFileReadsBack)
{
    ASSERT_TRUE(Start({"-d", kLine, "x"}));
    auto [menu, device] = Session();
    const Bytes payload = Payload(300);
    ASSERT_TRUE(Receive(menu, Stream("prog", payload, 0)));
    ASSERT_TRUE(GoOn(menu));
    ASSERT_TRUE(Write(menu, "Wrote 300 bytes to prog"));
    ASSERT_TRUE(GoOn(menu));

    ASSERT_TRUE(SetParams(menu, {"Enter", "1", "0", "Enter", "Enter"}));  // Length 0010
    ASSERT_TRUE(GoOn(menu));
    for (const std::string answer : {"n", "Escape", "y", "Y"}) {
        menu.SendKey("W");
        ASSERT_TRUE(menu.WaitForText("Replace prog? (y/n)")) << answer;
        menu.SendKey(answer);
        ASSERT_TRUE(menu.WaitForText(kAnyKey)) << answer;
        bool replaced = answer == "y" || answer == "Y";
        EXPECT_TRUE(ShowsLine(menu, replaced ? "Wrote 16 bytes to prog"
                                             : "prog kept as it was: nothing written"))
            << answer;
        Bytes expected = replaced ? Bytes(payload.begin(), payload.begin() + 16) : payload;
        EXPECT_EQ(Hex(AsBytes(ReadFile(menu.WorkDir() + "/prog"))), Hex(expected)) << answer;
        ASSERT_TRUE(GoOn(menu));
    }

    ASSERT_TRUE(ReadIntoBuffer(menu, "prog"));
    ASSERT_TRUE(menu.WaitForScreen(
        [](const std::string &screen) {
            return Row(screen, kMenuLines.size() + 2) == "Read: 16 bytes from prog";
        },
        "the status line after R"));
    ASSERT_TRUE(Send(menu));
    EXPECT_EQ(Hex(AsBytes(menu.Line())),
              Hex(Stream("prog", Bytes(payload.begin(), payload.begin() + 16), 0)));
    ASSERT_TRUE(GoOn(menu));
    EXPECT_TRUE(Quit(menu));
    EXPECT_EQ(menu.Err(), "");
}

struct WriteRefusedCase {
    std::string what;
    std::vector<std::string> params;  // the keys of choice B
    std::string filename;             // given with A
    std::string says;                 // the line W shows
    std::string err;                  // its report on standard error
};

// What W cannot write is refused with a line that says why; whatever was
// there stays, and the session goes on to write the buffer elsewhere.
// In a folder everyone may write in, sticky (as /tmp), another user made
// a FIFO GAME.BAS and reads it: D receives GAME.BAS, then W and y write
// nothing into it, and the buffer stays unwritten for Q to ask about.
TEST_F(MenuWrite, NoFifoOfAnotherUserInAStickyFolderIsWrittenInto)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root, to make a FIFO of another user";
    ASSERT_TRUE(Start({"-d", kLine, "x"}));
    auto [menu, device] = Session();
    const std::string fifo = menu.WorkDir() + "/GAME.BAS";
    ASSERT_EQ(chmod(menu.WorkDir().c_str(), 01777), 0);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
    ASSERT_EQ(chown(fifo.c_str(), 65534, 65534), 0);
    int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_TRUE(Receive(menu, Stream("GAME.BAS", Payload(120), 0)));
    ASSERT_TRUE(GoOn(menu));
    menu.SendKey("W");
    ASSERT_TRUE(menu.WaitForText("Replace GAME.BAS? (y/n)"));
    menu.SendKey("y");
    ASSERT_TRUE(ShowsLine(menu, "GAME.BAS not written"));
    ASSERT_TRUE(GoOn(menu));
    char got[16];
    EXPECT_EQ(read(reader, got, sizeof got), 0) << "bytes read from the FIFO";
    close(reader);
    EXPECT_EQ(menu.Err(), "GAME.BAS is a FIFO of another user: nothing written\n");
    EXPECT_TRUE(QuitUnwritten(menu));
}

std::vector<WriteRefusedCase> WriteRefusedRows()
{
    const WriteRefusedCase cases[] = {
        {"NoLength", {"Enter", "Enter", "Enter"}, "out",
         "Length is 0000: nothing to write (set it with B, D or R)", ""},
        {"PastTheBuffersEnd", {"F", "F", "F", "1", "Enter", "1", "0", "Enter", "Enter"}, "out",
         "Begin FFF1 and Length 0010 reach past the end of the buffer: nothing written", ""},
        {"NoSuchFolder", {"Enter", "1", "0", "Enter", "Enter"}, "no/such",
         "Cannot create a file beside no/such: No such file or directory", ""},
        {"ADirectoryOfTheName", {"Enter", "1", "0", "Enter", "Enter"}, "dir", "dir not written",
         "Is a directory: Is a directory\n"},
        {"NoName", {"Enter", "1", "0", "Enter", "Enter"}, "", "No name given: nothing written", ""},
    };
    return {std::begin(cases), std::end(cases)};
}

class MenuWriteRefused : public MenuWrite, public testing::WithParamInterface<WriteRefusedCase> {};

TEST_P(MenuWriteRefused, RefusedOrFailedSaysWhyAndTheSessionGoesOn)
{
    const WriteRefusedCase &c = GetParam();
    ASSERT_TRUE(Start());
    TmuxSession &menu = Session().menu;
    const Bytes file = Payload(32);
    WriteFile(menu.WorkDir() + "/in", AsString(file));
    mkdir((menu.WorkDir() + "/dir").c_str(), 0755);
    ASSERT_TRUE(ReadIntoBuffer(menu, "in"));
    ASSERT_TRUE(SetParams(menu, c.params));
    ASSERT_TRUE(GoOn(menu));
    ASSERT_TRUE(NameFile(menu, c.filename));
    menu.SendKey("W");
    if (c.filename == "dir") {
        ASSERT_TRUE(menu.WaitForText("Replace dir? (y/n)"));
        menu.SendKey("y");
    } else if (c.filename.empty()) {
        ASSERT_TRUE(menu.WaitForText("Write to file:"));
        menu.SendKey("Enter");
    }
    ASSERT_TRUE(ShowsLine(menu, c.says)) << c.says;
    ASSERT_TRUE(GoOn(menu));
    EXPECT_EQ(menu.Err(), c.err) << c.says;
    EXPECT_EQ(Entries(menu.WorkDir()), std::set<std::string>({"dir", "in"}))
        << c.says << ": nothing made, nothing left behind";
    EXPECT_TRUE(std::filesystem::is_directory(menu.WorkDir() + "/dir")) << c.says;

    ASSERT_TRUE(NameFile(menu, "kept"));
    ASSERT_TRUE(SetParams(menu, {"Enter", "2", "0", "Enter", "Enter"}));
    ASSERT_TRUE(GoOn(menu));
    ASSERT_TRUE(Write(menu, "Wrote 32 bytes to kept")) << c.says;
    EXPECT_EQ(Hex(AsBytes(ReadFile(menu.WorkDir() + "/kept"))), Hex(file)) << c.says;
    ASSERT_TRUE(GoOn(menu));
    EXPECT_TRUE(Quit(menu));
}

INSTANTIATE_TEST_SUITE_P(Refusals, MenuWriteRefused, testing::ValuesIn(WriteRefusedRows()),
                         CaseName());

// In piped input a newline ends a prompt's answer, as Return does at a
// terminal: each answer is its own line, and the next line's keys go to
// the menu.
TEST(MenuPipedInput, ANewlineEndsAPromptsAnswer)
{
    TmuxSession menu(kMenu, {}, FromInput("Aone\n Atwo\n "));  // a space for each "any key"
    ASSERT_TRUE(menu.WaitForExit());
    EXPECT_EQ(menu.ExitStatus(), 0);
    EXPECT_EQ(menu.Err(), "");
    std::string screen = menu.Screen();
    EXPECT_NE(screen.find("File: two "), std::string::npos) << screen;
    EXPECT_EQ(screen.find("one"), std::string::npos) << screen;
}

} // namespace

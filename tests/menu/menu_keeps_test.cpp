// quorvane-menu end to end in a real terminal (MenuSession: a tmux pane per
// test, the serial device played on a pseudo-terminal): the ways out besides Q,
// what the buffer holds unwritten kept on each of them, and Q and Ctrl-C at a
// prompt.

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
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
using MenuEnd = MenuSession;
using MenuWaysOut = MenuSession;

// --- The ways out besides Q -----------------------------------------------

TEST_F(MenuEnd, EndOfInputEndsTheMenuWithStatusZero)
{
    for (const std::string input : {"", "g"}) {
        TmuxSession menu(kMenu, {}, FromInput(input));
        ASSERT_TRUE(menu.WaitForExit()) << testing::PrintToString(input);
        EXPECT_EQ(menu.ExitStatus(), 0);
        EXPECT_EQ(menu.Err(), "");
        EXPECT_TRUE(ConsoleUsable(menu.SttyAfter()));
        EXPECT_EQ(menu.Screen().find(kComplaint) != std::string::npos, input == "g");
    }
}

TEST_F(MenuEnd, CtrlCEndsTheMenuAndGivesTheConsoleBack)
{
    ASSERT_TRUE(Start());
    TmuxSession &menu = Session().menu;
    menu.SendKey("C-c");
    ASSERT_TRUE(menu.WaitForExit());
    // curses' own handler of the interrupt gives the console back and ends
    // the program with a failure status
    EXPECT_NE(menu.ExitStatus(), 0);
    EXPECT_TRUE(ConsoleUsable(menu.SttyAfter()));
}

TEST_F(MenuEnd, HangupAndTerminateGiveTheConsoleAndTheLineBack)
{
    std::string afterQuit;  // the console as Q leaves it
    {
        ASSERT_TRUE(Start());
        TmuxSession &menu = Session().menu;
        ASSERT_TRUE(Quit(menu));
        afterQuit = menu.SttyAfter();
    }
    for (int signal : {SIGHUP, SIGTERM, SIGINT}) {
        ASSERT_TRUE(Start());
        auto [menu, device] = Session();
        termios before = ApplyDistinctiveSettings(device);
        ASSERT_TRUE(OpenDevice(menu, device));
        menu.Signal(signal);
        ASSERT_TRUE(menu.WaitForExit()) << strsignal(signal);
        EXPECT_EQ(menu.ExitStatus(), 128 + signal);
        EXPECT_EQ(menu.Err(), "Interrupted: the line is given back its settings; nothing was saved.\n");
        EXPECT_TRUE(ConsoleUsable(menu.SttyAfter())) << strsignal(signal);
        EXPECT_EQ(menu.SttyAfter(), afterQuit) << strsignal(signal);
        EXPECT_TRUE(SameSettings(device.Settings(), before)) << strsignal(signal);
    }
}

// A stop that comes while Q gives the line back its settings waits until
// they are; the call seam sends it just before the restore's tcsetattr.
TEST_F(MenuEnd, AStopInsideTheLinesRestoreWaitsUntilItIsDone)
{
    ASSERT_TRUE(Start({}, false, false, {"QUORVANE_SIGNAL_AT=restore:" + std::to_string(SIGTERM)}));
    auto [menu, device] = Session();
    termios before = ApplyDistinctiveSettings(device);
    ASSERT_TRUE(OpenDevice(menu, device));
    menu.SendKey("Q");
    ASSERT_TRUE(menu.WaitForExit());
    EXPECT_EQ(menu.ExitStatus(), 128 + SIGTERM);
    EXPECT_EQ(menu.Err(), "Interrupted: the line is given back its settings; nothing was saved.\n");
    EXPECT_TRUE(ConsoleUsable(menu.SttyAfter()));
    EXPECT_TRUE(SameSettings(device.Settings(), before));
}

// --- What the buffer holds unwritten is kept on every way out but Q -------

const std::string kKept = "quorvane-menu.save";

// ChangeFirstByte: E, the byte at 0000 typed as 7E, back to the menu.
testing::AssertionResult ChangeFirstByte(TmuxSession &menu)
{
    menu.SendKey("E");
    if (auto shown = menu.WaitForText("Begin..Begin+Length"); !shown)
        return shown;
    menu.Type("7e");
    if (auto typed = menu.WaitForText("0001: "); !typed)
        return typed;
    menu.SendKey("Escape");
    return MenuShown(menu);
}

// FifoWriter: a FIFO's writing end, kept open while R waits for more of
// it, closed once the row that opened it is done.
int FifoWriter = -1;

struct KeepCase {
    const char *what;
    std::function<testing::AssertionResult(TmuxSession &, PtyDevice &)> steps;
    int signal;                  // the way out; 0: the steps end in a fail-stop
    std::optional<std::string> existing;  // a quorvane-menu.save there before
    Files files;                 // what the working directory holds afterwards
    std::string err;             // the last line on standard error
};

// The menu ended by a stop signal or a fail-stop first saves what no R or
// W has matched since D received it or E changed it: Length bytes from
// Begin, or the whole buffer when Length is 0, to quorvane-menu.save, or
// to .save.1 when that exists; nothing at all when all was written.
std::vector<KeepCase> KeepRows()
{
    static const Bytes payload = Payload(300);
    static const Bytes later(300, 0x5A);
    static const Bytes file = Payload(0x40);
    static const std::string saved = "Interrupted: " + kKept +
                              " was saved; the line is given back its settings.\n";
    static const std::string nothing =
        "Interrupted: the line is given back its settings; nothing was saved.\n";
    static auto receive = [&](TmuxSession &menu, PtyDevice &) {
        if (auto received = Receive(menu, Stream("rx", payload, 0)); !received)
            return received;
        return GoOn(menu);
    };
    static auto edit = [&](TmuxSession &menu, PtyDevice &) {
        WriteFile(menu.WorkDir() + "/e.bin", AsString(file));
        if (auto read = ReadIntoBuffer(menu, "e.bin"); !read)
            return read;
        return ChangeFirstByte(menu);
    };
    static const Bytes edited = Cat({{0x7E}, Slice(file, 1, file.size() - 1)});
    // A D that stores no byte (its sync is wrong); one into the buffer's
    // last 256 bytes, Begin FF00.
    static auto receiveNothing = [&](TmuxSession &menu, PtyDevice &) {
        if (auto received = Receive(menu, Cat({Zeros(5), {0x54}, Zeros(72)})); !received)
            return received;
        return GoOn(menu);
    };
    static const Bytes last = Payload(256);
    static auto receiveAtTheEnd = [&](TmuxSession &menu, PtyDevice &) {
        if (auto set = SetParams(menu, {"F", "F", "0", "0", "Enter", "Enter", "Enter"}); !set)
            return set;
        if (auto shown = GoOn(menu); !shown)
            return shown;
        if (auto received = Receive(menu, Stream("rx", last, 0)); !received)
            return received;
        return GoOn(menu);
    };
    const KeepCase cases[] = {
        {"hangup after D", receive, SIGHUP, {}, {{kKept, AsString(payload)}}, saved},
        {"hangup after a D that stored nothing", receiveNothing, SIGHUP, {}, {}, nothing},
        {"hangup after D, then R", [&](TmuxSession &menu, PtyDevice &device) {
             if (auto received = receive(menu, device); !received)
                 return received;
             WriteFile(menu.WorkDir() + "/r.bin", AsString(file));
             if (auto read = ReadIntoBuffer(menu, "r.bin"); !read)
                 return read;
             return ShowsLine(menu, "Read: 64 bytes from r.bin");
         }, SIGHUP, {}, {{"r.bin", AsString(file)}}, nothing},
        {"hangup after a D into the buffer's end", receiveAtTheEnd, SIGHUP, {},
         {{kKept, AsString(last)}}, saved},
        {"terminate after D, a save file there", receive, SIGTERM, "old",
         {{kKept, "old"}, {kKept + ".1", AsString(payload)}},
         "Interrupted: " + kKept + ".1 was saved; the line is given back its settings.\n"},
        {"interrupt at the menu after D", receive, SIGINT, {}, {{kKept, AsString(payload)}},
         saved},
        {"terminate after E", edit, SIGTERM, {},
         {{"e.bin", AsString(file)}, {kKept, AsString(edited)}}, saved},
        {"hangup after D and W", [&](TmuxSession &menu, PtyDevice &device) {
             if (auto received = receive(menu, device); !received)
                 return received;
             if (auto written = Write(menu, "Wrote 300 bytes to rx"); !written)
                 return written;
             return GoOn(menu);
         }, SIGHUP, {}, {{"rx", AsString(payload)}}, nothing},
        {"terminate in the middle of a second D", [&](TmuxSession &menu, PtyDevice &device) {
             if (auto received = receive(menu, device); !received)
                 return received;
             menu.SendKey("D");
             if (auto playing = menu.WaitForText("Play tape file"); !playing)
                 return playing;
             Bytes stream = Stream("rx", later, 0);
             menu.Feed(AsString(Bytes(stream.begin(), stream.begin() + 200)));
             return menu.WaitFor([&] { return device.Unread() == 0 && menu.Screen().find(
                 "Length: 012C\nAutostart: 0000") != std::string::npos; }, "the bytes fed read");
         }, SIGTERM, {}, {{kKept, AsString(payload)}}, saved},
        {"terminate while R waits for more of a FIFO, after D",
         [&](TmuxSession &menu, PtyDevice &device) {
             if (auto received = receive(menu, device); !received)
                 return received;
             const std::string fifo = menu.WorkDir() + "/pipe";
             if (mkfifo(fifo.c_str(), 0600) != 0)
                 return testing::AssertionFailure() << "no FIFO";
             if (auto read = ReadIntoBuffer(menu, "pipe"); !read)
                 return read;
             if (auto waiting = menu.WaitForText("Waiting for the data of pipe"); !waiting)
                 return waiting;
             FifoWriter = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
             unlink(fifo.c_str());  // open all the same, and no file left to compare
             if (write(FifoWriter, "ab", 2) != 2)
                 return testing::AssertionFailure() << "nothing written to the FIFO";
             return menu.WaitFor([&] {
                 int unread = -1;
                 return ioctl(FifoWriter, FIONREAD, &unread) == 0 && unread == 0;
             }, "the bytes written read");
         }, SIGTERM, {}, {{kKept, AsString(payload)}}, saved},
        {"batch mode's stop on a file that cannot be opened, after D",
         [&](TmuxSession &menu, PtyDevice &device) {
             if (auto received = receive(menu, device); !received)
                 return received;
             if (auto named = NameFile(menu, "gone"); !named)
                 return named;
             menu.SendKey("R");
             return testing::AssertionSuccess();
         }, 0, {}, {{kKept, AsString(payload)}},
         "The buffer's unwritten data were saved to " + kKept + "\n"},
    };
    return {std::begin(cases), std::end(cases)};
}

class MenuEndKeep : public MenuEnd, public testing::WithParamInterface<KeepCase> {};

TEST_P(MenuEndKeep, UnwrittenDataAreKeptInASaveFile)
{
    const KeepCase &c = GetParam();
    ASSERT_TRUE(Start({"-b", "x"})) << c.what;
    auto [menu, device] = Session();
    termios before = ApplyDistinctiveSettings(device);
    ASSERT_TRUE(OpenDevice(menu, device)) << c.what;
    Files expected = c.files;
    if (c.existing) {
        WriteFile(menu.WorkDir() + "/" + kKept, *c.existing);
    }
    ASSERT_TRUE(c.steps(menu, device)) << c.what;
    if (c.signal != 0)
        menu.Signal(c.signal);
    ASSERT_TRUE(menu.WaitForExit()) << c.what;
    EXPECT_EQ(menu.ExitStatus(), c.signal != 0 ? 128 + c.signal : 1) << c.what;
    EXPECT_TRUE(menu.Err().ends_with(c.err)) << c.what << ": " << menu.Err();
    Files left = FilesIn(menu.WorkDir());
    for (auto &[name, content] : left)
        content = Hex(AsBytes(content));
    for (auto &[name, content] : expected)
        content = Hex(AsBytes(content));
    EXPECT_EQ(left, expected) << c.what;
    EXPECT_TRUE(ConsoleUsable(menu.SttyAfter())) << c.what;
    EXPECT_TRUE(SameSettings(device.Settings(), before)) << c.what;
    if (FifoWriter != -1) {
        close(FifoWriter);
        FifoWriter = -1;
    }
}

INSTANTIATE_TEST_SUITE_P(WaysOut, MenuEndKeep, testing::ValuesIn(KeepRows()),
                         CaseName());

// With Length 0 the whole buffer is kept, whatever part of it E changed.
TEST_F(MenuEnd, WithLengthZeroTheWholeBufferIsKept)
{
    ASSERT_TRUE(Start());
    TmuxSession &menu = Session().menu;
    ASSERT_TRUE(ChangeFirstByte(menu));
    menu.Signal(SIGHUP);
    ASSERT_TRUE(menu.WaitForExit());
    std::string kept = ReadFile(menu.WorkDir() + "/" + kKept);
    ASSERT_EQ(kept.size(), 65536u);
    EXPECT_EQ(kept[0], '\x7e');
}

// --- The ways out: Ctrl-C at a prompt, Q with data never written ----------

struct CtrlCCase {
    const char *what;
    std::function<testing::AssertionResult(TmuxSession &)> arrange;   // at the menu, before
    std::function<testing::AssertionResult(TmuxSession &)> toPrompt;  // where Ctrl-C comes
    bool unwritten = false;  // the buffer then holds data never written
};

// Nothing: no step at all.
testing::AssertionResult Nothing(TmuxSession &)
{
    return testing::AssertionSuccess();
}

// Asking: key pressed at the menu, then text typed once shows, as a user
// halfway through an answer.
std::function<testing::AssertionResult(TmuxSession &)> Asking(const std::vector<std::string> &keys,
                                                             const std::string &shows,
                                                             const std::string &text = "")
{
    return [=](TmuxSession &menu) {
        Keys(menu, keys);
        if (auto shown = menu.WaitForText(shows); !shown)
            return shown;
        menu.Type(text);
        return text.empty() ? testing::AssertionSuccess() : menu.WaitForText(shows + " " + text);
    };
}

// Ctrl-C at any prompt or key wait inside the menu goes back to the menu
// and never ends the session: what the prompt would have changed is as it
// was, nothing is written, and the session goes on until Q.
std::vector<CtrlCCase> CtrlCRows()
{
    const CtrlCCase cases[] = {
        {"A's prompt", Nothing, Asking({"A"}, "Enter filename:", "other")},
        {"B's begin", Nothing, Asking({"B"}, "Begin:")},
        {"B's length", Nothing, Asking({"B", "1"}, "Begin: 0001")},
        {"B's autostart", Nothing, Asking({"B", "1", "Enter", "2", "Enter"}, "Autostart:")},
        {"F's prompt", Nothing, Asking({"F"}, "Enter serial device:", "/dev/null")},
        {"R's prompt", [](TmuxSession &menu) { return NameFile(menu, "gone"); },
         Asking({"R"}, OpenPrompt("gone"), "prog.bin")},
        {"W's name", [](TmuxSession &menu) { return NameFile(menu, ""); },
         Asking({"W"}, "Write to file:", "out")},
        {"W's question", Nothing, Asking({"W"}, "Replace prog.bin? (y/n)")},
        {"a key wait", Nothing, Asking({"A", "=prog.bin", "Enter"}, kAnyKey)},
        {"the key wait after a cancel", Nothing,
         [](TmuxSession &menu) {  // the first Ctrl-C once D waits: it cancels D
             if (auto waiting = Asking({"D"}, "Play tape file")(menu); !waiting)
                 return waiting;
             return Asking({"C-c"}, "Cancelled after 0 bytes received")(menu);
         }},
        {"the editor's goto", Nothing, Asking({"E", "C-g"}, "Go to address (hex):", "12")},
        {"Q's question", ChangeFirstByte, Asking({"Q"}, kUnwritten), true},
    };
    return {std::begin(cases), std::end(cases)};
}

class MenuWaysOutCtrlC : public MenuWaysOut, public testing::WithParamInterface<CtrlCCase> {};

TEST_P(MenuWaysOutCtrlC, CtrlCAtAnyPromptGoesBackToTheMenu)
{
    const CtrlCCase &c = GetParam();
    ASSERT_TRUE(Start({"-d", kLine, "x"})) << c.what;
    auto [menu, device] = Session();
    WriteFile(menu.WorkDir() + "/prog.bin", AsString(Payload(300)));
    ASSERT_TRUE(ReadIntoBuffer(menu, "prog.bin")) << c.what;
    ASSERT_TRUE(menu.WaitForText("Read: 300 bytes from prog.bin")) << c.what;
    ASSERT_TRUE(c.arrange(menu)) << c.what;
    ASSERT_TRUE(MenuShown(menu)) << c.what;
    const std::string before = menu.Screen();
    ASSERT_TRUE(c.toPrompt(menu)) << c.what;
    menu.SendKey("C-c");
    ASSERT_TRUE(menu.WaitForScreen([&](const std::string &screen) { return screen == before; },
                                   "the menu as it was"))
        << c.what;
    EXPECT_EQ(menu.ExitStatus(), -1) << c.what << ": the session goes on";
    EXPECT_EQ(Entries(menu.WorkDir()), std::set<std::string>({"prog.bin"})) << c.what;
    EXPECT_TRUE(c.unwritten ? QuitUnwritten(menu) : Quit(menu)) << c.what;
    EXPECT_EQ(menu.Err(), c.what == std::string("R's prompt")
                              ? "No such file or directory: No such file or directory\n"
                              : "")
        << c.what;
}

INSTANTIATE_TEST_SUITE_P(Prompts, MenuWaysOutCtrlC, testing::ValuesIn(CtrlCRows()),
                         CaseName());

// On a terminal, Q with data never written asks once: any other key goes
// back to the menu, Q again quits without them, W writes them and ends
// the program once they are.
struct QuitStep {
    std::string key;
    std::string shows;  // once the key is taken; empty: the menu
};

struct QuitCase {
    const char *what;
    std::vector<QuitStep> steps;  // from the question on
    Files files;                  // what the working directory holds at the end
};

const QuitStep kQuit = {"Q", kUnwritten};

std::vector<QuitCase> QuitRows()
{
    const Bytes payload = Payload(300);
    return {
        {"QAgain", {{"Q", "(the end)"}}, {}},
        {"AnotherKeyThenQAndQ", {{"x", ""}, kQuit, {"Q", "(the end)"}}, {}},
        {"W",
         {{"W", "Wrote 300 bytes to rx"}, {"Space", "(the end)"}}, {{"rx", AsString(payload)}}},
    };
}

class MenuWaysOutQuit : public MenuWaysOut, public testing::WithParamInterface<QuitCase> {};

TEST_P(MenuWaysOutQuit, QAsksOnceBeforeDataNeverWrittenAreLost)
{
    const QuitCase &c = GetParam();
    const Bytes payload = Payload(300);
    ASSERT_TRUE(Start({"-d", kLine, "x"}));
    TmuxSession &menu = Session().menu;
    ASSERT_TRUE(Receive(menu, Stream("rx", payload, 0)));
    ASSERT_TRUE(GoOn(menu));
    menu.SendKey(kQuit.key);
    ASSERT_TRUE(menu.WaitForText(kQuit.shows));
    for (const auto &[key, shows] : c.steps) {
        menu.SendKey(key);
        if (shows.empty()) {
            ASSERT_TRUE(MenuShown(menu)) << key;
        } else if (shows != "(the end)") {
            ASSERT_TRUE(menu.WaitForText(shows)) << key;
        }
    }
    ASSERT_TRUE(menu.WaitForExit());
    EXPECT_EQ(menu.ExitStatus(), 0);
    EXPECT_EQ(FilesIn(menu.WorkDir()), c.files);
    EXPECT_EQ(menu.Err(), "");
    EXPECT_TRUE(ConsoleUsable(menu.SttyAfter()));
}

INSTANTIATE_TEST_SUITE_P(Answers, MenuWaysOutQuit, testing::ValuesIn(QuitRows()), CaseName());

// In batch use (standard input no terminal) Q asks nothing and ends as
// the end of input does: the data never written are kept.
TEST_F(MenuWaysOut, QInBatchUseKeepsTheDataNeverWritten)
{
    const Bytes payload = Payload(300);
    PtyDevice device;
    TmuxOptions options = OnDevice(device);
    options.input = "D Q";
    TmuxSession menu(kMenu, {"-d", device.path, "x"}, options);
    menu.Feed(AsString(Stream("rx", payload, 0)));
    ASSERT_TRUE(menu.WaitForExit());
    EXPECT_EQ(menu.ExitStatus(), 0);
    EXPECT_EQ(FilesIn(menu.WorkDir()), Files({{kKept, AsString(payload)}}));
    EXPECT_EQ(menu.Err(), "The buffer's unwritten data were saved to " + kKept + "\n");
    EXPECT_EQ(menu.Screen().find(kUnwritten), std::string::npos);
}

} // namespace

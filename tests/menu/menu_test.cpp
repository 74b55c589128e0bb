// quorvane-menu end to end in a real terminal: every test runs the menu in
// a tmux pane of its own, types its keys one at a time, reads the screen,
// plays the serial device on a pseudo-terminal, and checks the exit status
// and the console settings that the program leaves behind.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <iterator>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <sys/ioctl.h>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "case_name.h"
#include "golden_stream.h"
#include "process.h"
#include "pty_device.h"
#include "tmux_session.h"

namespace {

const std::string kMenu = QUORVANE_MENU_BIN;

const std::string kUsage =
    "\nusage: quorvane [OPTIONS] filename\nOptions:\n\t-a\t\t\t  Autostart (default: 0000)"
    "  -b            Batch mode: exits if specified file doesn't exist\n"
    "  -e [ext]      Output filename extension (without the dot)\n"
    "  -v            Verbose messages for debugging purposes\n";

const std::string kComplaint = "Se fout de ma gueule";
const std::string kAnyKey = "Press any key to go on";
const std::string kNoDevice = "No serial device open: choose F first";

std::vector<std::string> Lines(const std::string &screen)
{
    std::vector<std::string> lines;
    std::istringstream in(screen);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The menu as the pane shows it from its top line: tabs become blanks,
// trailing blanks are cut.
const std::vector<std::string> kMenuLines = [] {
    auto item = [](char key, const char *text) {
        return std::string(8, ' ') + key + std::string(7, ' ') + text;
    };
    return std::vector<std::string>{"",
                                    "Quorvane v1.0",
                                    "",
                                    item('A', "Get filename (8.3 format)"),
                                    item('B', "Get address, size and autostart"),
                                    item('C', "Tape write"),
                                    item('D', "Tape read"),
                                    item('E', "Edit buffer"),
                                    item('F', "Serial device"),
                                    item('R', "Read file into buffer"),
                                    item('W', "Write buffer to file"),
                                    item('Q', "Quit"),
                                    ""};
}();

// ShowsMenu: the screen begins with the whole menu and holds nothing of an
// earlier choice's key wait.
bool ShowsMenu(const std::string &screen)
{
    std::vector<std::string> lines = Lines(screen);
    return lines.size() >= kMenuLines.size() &&
           std::equal(kMenuLines.begin(), kMenuLines.end(), lines.begin()) &&
           screen.find(kAnyKey) == std::string::npos;
}

// ShowsSomeMenu: the screen shows the menu in one of its layouts, or says
// that the window is too small for it.
bool ShowsSomeMenu(const std::string &screen)
{
    for (const auto &line : Lines(screen))
        if (line.ends_with("Quit") || line.starts_with("Window too small") ||
            line.starts_with("Too small"))
            return true;
    return false;
}

TmuxOptions OnDevice(PtyDevice &device)
{
    TmuxOptions options;
    options.device = &device;
    return options;
}

TmuxOptions FromInput(const std::string &input)
{
    TmuxOptions options;
    options.input = input;
    return options;
}

testing::AssertionResult MenuShown(TmuxSession &menu)
{
    return menu.WaitForScreen(ShowsMenu, "the menu");
}

// ShowsLine: the screen shows line on a line of its own, which may wrap
// onto the rows below it; spaces after its end are no part of it.
testing::AssertionResult ShowsLine(TmuxSession &menu, const std::string &line)
{
    return menu.WaitFor(
        [&] {
            for (std::string shown : Lines(menu.JoinedScreen())) {
                shown.erase(shown.find_last_not_of(' ') + 1);  // as the plain screen has it
                if (shown == line)
                    return true;
            }
            return false;
        },
        "the line \"" + line + "\"");
}

// ConsoleUsable: `stty -a` shows the line editing and echo back on.
testing::AssertionResult ConsoleUsable(const std::string &stty)
{
    std::set<std::string> flags;
    std::istringstream in(stty);
    for (std::string word; in >> word;)
        flags.insert(word);
    if (flags.count("icanon") && flags.count("echo"))
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << "console left without icanon or echo:\n" << stty;
}

// Quit: the key ends the program with status 0 and the console usable.
testing::AssertionResult Quit(TmuxSession &menu, const std::string &key = "Q")
{
    menu.SendKey(key);
    if (auto ended = menu.WaitForExit(); !ended)
        return ended;
    if (menu.ExitStatus() != 0)
        return testing::AssertionFailure() << "exit status " << menu.ExitStatus();
    return ConsoleUsable(menu.SttyAfter());
}

const std::string kUnwritten = "The buffer holds data never written.";

// QuitUnwritten: Q with data in the buffer never written: Q again, at
// its question, ends the program as Quit has it.
testing::AssertionResult QuitUnwritten(TmuxSession &menu)
{
    menu.SendKey("Q");
    if (auto asked = menu.WaitForText(kUnwritten); !asked)
        return asked;
    return Quit(menu);
}

// OpenPrompt: R's prompt for another name, after name could not be opened.
std::string OpenPrompt(const std::string &name)
{
    return "Input file " + name + " cannot be opened. Enter new filename:";
}

// GoOn: answers a key wait and waits for the menu.
testing::AssertionResult GoOn(TmuxSession &menu)
{
    if (auto shown = menu.WaitForText(kAnyKey); !shown)
        return shown;
    menu.SendKey("Space");
    return MenuShown(menu);
}

// OpenDevice: choice F with the device's path; the line is then raw.
testing::AssertionResult OpenDevice(TmuxSession &menu, const PtyDevice &device)
{
    menu.SendKey("F");
    if (auto asked = menu.WaitForText("Enter serial device:"); !asked)
        return asked;
    menu.Type(device.path);
    if (auto echoed = menu.WaitForText("Enter serial device: " + device.path); !echoed)
        return echoed;
    menu.SendKey("Enter");
    if (auto raw = menu.WaitFor([&] { return device.IsRaw300(); }, "the line raw at 300 baud");
        !raw)
        return raw;
    return menu.WaitForScreen(
        [](const std::string &screen) {
            return ShowsMenu(screen) && screen.find("Enter serial device:") == std::string::npos;
        },
        "the menu drawn again after F");
}

// NameFile: choice A with name, echoed back.
testing::AssertionResult NameFile(TmuxSession &menu, const std::string &name)
{
    menu.SendKey("A");
    if (auto asked = menu.WaitForText("Enter filename:"); !asked)
        return asked;
    menu.Type(name);
    menu.SendKey("Enter");
    // the screen shows lines without their trailing blanks
    if (auto echoed = ShowsLine(menu, name.empty() ? "Filename:" : "Filename: " + name); !echoed)
        return echoed;
    return GoOn(menu);
}

// ReadIntoBuffer: choice A with name, then choice R, which shows nothing.
testing::AssertionResult ReadIntoBuffer(TmuxSession &menu, const std::string &name)
{
    if (auto named = NameFile(menu, name); !named)
        return named;
    menu.SendKey("R");
    return testing::AssertionSuccess();
}

// SetParams: choice B with keys, one at a time; waits for its result.
testing::AssertionResult SetParams(TmuxSession &menu, const std::vector<std::string> &keys)
{
    if (auto asked = menu.Press("B"); !asked)
        return asked;
    for (const auto &key : keys)
        if (auto taken = menu.Press(key); !taken)
            return taken;
    return menu.WaitForText(kAnyKey);
}

// Send: choice C; waits until the stream has left.
testing::AssertionResult Send(TmuxSession &menu)
{
    menu.SendKey("C");
    return menu.WaitForText(kAnyKey);
}

// Row: line n of the screen, or "".
std::string Row(const std::string &screen, size_t n)
{
    std::vector<std::string> lines = Lines(screen);
    return n < lines.size() ? lines[n] : "";
}

// Status: the status line under the menu, or "".
std::string Status(const std::string &screen)
{
    return Row(screen, kMenuLines.size());
}

// StatusOf: the status line as the menu shows it with these values.
std::string StatusOf(const std::string &device, const std::string &file, const std::string &values)
{
    return "Device: " + device + "  File: " + file + "  " + values;
}

// Receive: choice D with stream played to it; waits for its result.
testing::AssertionResult Receive(TmuxSession &menu, const Bytes &stream)
{
    menu.SendKey("D");
    if (auto playing = menu.WaitForText("Play tape file"); !playing)
        return playing;
    menu.Feed(AsString(stream));
    return menu.WaitForText(kAnyKey);
}

// Write: choice W, answering its name prompt when answer is given; waits
// until it has said what it did.
testing::AssertionResult Write(TmuxSession &menu, const std::string &says,
                               const std::string &answer = "")
{
    menu.SendKey("W");
    if (!answer.empty()) {
        if (auto asked = menu.WaitForText("Write to file:"); !asked)
            return asked;
        menu.Type(answer);
        menu.SendKey("Enter");
    }
    if (auto said = ShowsLine(menu, says); !said)
        return said;
    return menu.WaitForText(kAnyKey);
}

// Entries: the names in a directory.
std::set<std::string> Entries(const std::string &dir)
{
    std::set<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(dir))
        names.insert(entry.path().filename().string());
    return names;
}

// A fresh device's path, where it stands in the arguments of Start.
const std::string kLine = "<line>";

// MenuSession: each test's menu in a session of its own, on a fresh
// device, started and shown; the test then types keys and reads the
// screen and the line.
class MenuSession : public testing::Test {
protected:
    // Start: a fresh device and the menu with args in a session on it;
    // waits for the menu and then, when open is set, opens the device with
    // F. With errOnScreen, standard error goes to the pane as a user has it.
    // env: NAME=VALUE entries for the program.
    testing::AssertionResult Start(std::vector<std::string> args = {}, bool open = false,
                                   bool errOnScreen = false, std::vector<std::string> env = {})
    {
        session_.reset();
        device_.emplace();
        for (auto &arg : args)
            if (arg == kLine)
                arg = device_->path;
        TmuxOptions options = OnDevice(*device_);
        options.errOnScreen = errOnScreen;
        options.env = std::move(env);
        options.columns = columns_;
        options.rows = rows_;
        session_.emplace(kMenu, args, options);
        if (columns_ != 100 || rows_ != 40)  // laid out for its size: tested as such
            return session_->WaitForScreen(ShowsSomeMenu, "the menu, or that it is too small");
        if (auto shown = MenuShown(*session_); !shown || !open)
            return shown;
        return OpenDevice(*session_, *device_);
    }
    // StartOnLine: Start with the device opened.
    testing::AssertionResult StartOnLine(std::vector<std::string> args = {})
    {
        return Start(std::move(args), true);
    }
    // Size: the size of the pane the next Start makes.
    void Size(int columns, int rows)
    {
        columns_ = columns;
        rows_ = rows;
    }
    // StartCompact: Start in a pane of 40x12, where the menu lays itself
    // out compact.
    testing::AssertionResult StartCompact(std::vector<std::string> args = {}, bool errOnScreen = false,
                                          std::vector<std::string> env = {})
    {
        Size(40, 12);
        return Start(std::move(args), false, errOnScreen, std::move(env));
    }

    struct Running {
        TmuxSession &menu;
        PtyDevice &device;
    };
    // Session: the session and its device, once started.
    Running Session() { return {*session_, *device_}; }

private:
    int columns_ = 100;
    int rows_ = 40;
    std::optional<PtyDevice> device_;
    std::optional<TmuxSession> session_;  // goes before its device
};

// The suites, one fixture.
using Menu = MenuSession;
using MenuDevice = MenuSession;
using MenuFilename = MenuSession;
using MenuParams = MenuSession;
using MenuTapeWrite = MenuSession;
using MenuTapeRead = MenuSession;
using MenuEditor = MenuSession;
using MenuReadFile = MenuSession;
using MenuWrite = MenuSession;
using MenuEnd = MenuSession;
using MenuLinePrompt = MenuSession;
using MenuWaysOut = MenuSession;
using MenuScreenSize = MenuSession;

// --- Command line ---------------------------------------------------------

struct RefusedCase {
    std::vector<std::string> args;
    std::string err;
};

// LeftOver: the refusal of an argument between the options and the file
// name, before the usage text.
std::string LeftOver(const std::string &argument)
{
    return "Argument \"" + argument + "\" is neither an option nor the file name: "
           "options come first, the file name last.\n" + kUsage;
}

// Why: the line that names a refused argument and what is wrong with it,
// before the usage text.
std::string Why(const std::string &why)
{
    return "quorvane-menu: " + why + "\n" + kUsage;
}

TEST(MenuCommandLine, RefusedBeforeTheMenuWithStatusOne)
{
    const std::string last = " after it: the last argument is the file name";
    const RefusedCase cases[] = {
        {{"-v"}, Why("-v needs a file name" + last)},
        {{"-b"}, Why("-b needs a file name" + last)},
        {{"-a", "100"}, Why("-a needs a value and a file name" + last)},
        {{"-d", "/dev/ttyUSB0"}, Why("-d needs a value and a file name" + last)},
        {{"-w", "x"}, Why("unknown option -w")},
        {{"-x"}, Why("unknown option -x")},
        {{"-x", "x"}, Why("unknown option -x")},
        {{"-ab", "x"}, Why("unknown option -ab: each option is one letter, an argument of its own")},
        {{"--list", "x"}, Why("unknown option --list")},
        {{"--help", "x"}, Why("--help must be the only argument")},
        {{"-v", "--version"}, Why("--version must be the only argument")},
        {{"-a", "zz", "x"}, "GetHex: some error occurred when parsing options.\n"},
        {{"-e", "abcdefghijklmnop", "x"},
         "Extension abcdefghijklmnop is too long: at most 15 characters.\n"},
        {{"-d", "/dev/serial/by-id/x1", "x"},
         "Serial device path /dev/serial/by-id/x1 is too long: at most 19 characters, and it "
         "cannot be resolved: No such file or directory.\n"},
        {{"x", "y"}, LeftOver("x")},
        {{"-v", "x", "-b", "y"}, LeftOver("x")},
        {{"-e", "bin", "game.bin", "-d", "/dev/ttyS0", "x"}, LeftOver("game.bin")},
        {{"-b", "", "x"}, LeftOver("")},
    };
    for (const auto &c : cases) {
        std::string args = testing::PrintToString(c.args);
        TmuxSession menu(kMenu, c.args);
        ASSERT_TRUE(menu.WaitForExit()) << args;
        EXPECT_EQ(menu.ExitStatus(), 1) << args;
        EXPECT_EQ(menu.Err(), c.err) << args;
        EXPECT_TRUE(ConsoleUsable(menu.SttyAfter())) << args;
        EXPECT_EQ(menu.Screen().find("Quorvane v1.0"), std::string::npos) << args;
    }
}

// Run without a terminal: curses, had it started, would refuse to or
// leave its control sequences in the output.
TEST(MenuCommandLine, HelpAndVersionAloneAnswerBeforeCursesStarts)
{
    RunResult help = RunProgram(kMenu, {"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.err, "");
    EXPECT_EQ(help.out.rfind("quorvane-menu moves", 0), 0u) << help.out;
    for (const char *line : {"usage: quorvane-menu [OPTIONS] [filename]\n", "  -a hex ", "  -b ",
                             "  -d dev ", "  -e ext ", "  -v ", "Example: quorvane-menu -d ",
                             "\nSee quorvane-menu(1).\n"})
        EXPECT_NE(help.out.find(line), std::string::npos) << line;
    EXPECT_EQ(help.out.find('\x1b'), std::string::npos);

    RunResult version = RunProgram(kMenu, {"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "quorvane-menu 1.0\n");
    EXPECT_EQ(version.err, "");
}

TEST(MenuCommandLine, AcceptedStartsTheMenu)
{
    const std::vector<std::string> cases[] = {
        {}, {"-v", "x"}, {"-b", "x"}, {"-e", "bin", "x"},
        {"-a", "100", "x"}, {"-b", "-v", "-e", "123456789012345", "x"},
    };
    for (const auto &args : cases) {
        TmuxSession menu(kMenu, args);
        ASSERT_TRUE(MenuShown(menu)) << testing::PrintToString(args);
        EXPECT_TRUE(Quit(menu));
        EXPECT_EQ(menu.Err(), "") << testing::PrintToString(args);
    }
}

// A refused command line is read before curses: its usage stays on the
// screen, whether or not TERM names a terminal.
TEST(MenuCommandLine, UsageStaysReadableOnTheScreen)
{
    for (const std::optional<std::string> &term : {std::optional<std::string>(), {"screen"}}) {
        TmuxOptions options;
        options.term = term;
        options.errOnScreen = true;
        TmuxSession menu(kMenu, {"-v"}, options);
        ASSERT_TRUE(menu.WaitForExit()) << term.value_or("TERM unset");
        EXPECT_EQ(menu.ExitStatus(), 1);
        std::string screen = menu.Screen();
        for (const char *shown : {"usage: quorvane [OPTIONS] filename\nOptions:\n",
                                  "\n  -e [ext]      Output filename extension (without the dot)\n"
                                  "  -v            Verbose messages for debugging purposes\n"})
            EXPECT_NE(screen.find(shown), std::string::npos)
                << term.value_or("TERM unset") << "\n" << screen;
        EXPECT_EQ(screen.find("Error opening terminal"), std::string::npos) << screen;
        EXPECT_TRUE(ConsoleUsable(menu.SttyAfter()));
    }
}

// --- The serial device: -d and choice F -----------------------------------

TEST_F(MenuDevice, DashDOpensTheDeviceAtTheStart)
{
    ASSERT_TRUE(Start({"-d", kLine, "x"}));
    auto [menu, device] = Session();
    EXPECT_TRUE(device.IsRaw300());
    EXPECT_EQ(Status(menu.Screen()),
              StatusOf(device.path, "(none)", "Begin: 0000  Length: 0000  Autostart: 0000"));
    const Bytes payload = Payload(20);
    ASSERT_TRUE(Receive(menu, Stream("rx", payload, 0)));
    EXPECT_TRUE(ShowsLine(menu, "Success"));
    ASSERT_TRUE(GoOn(menu));
    EXPECT_EQ(Row(menu.Screen(), kMenuLines.size() + 1), "Received: rx Success");
    EXPECT_TRUE(QuitUnwritten(menu));
    EXPECT_EQ(menu.Err(), "");
}

// A device that cannot be used, at the start or with F, is reported; the
// menu goes on with no device open and its buffer and values as they were.
TEST_F(MenuDevice, ADeviceThatCannotBeUsedIsReportedAndTheSessionGoesOn)
{
    PtyDevice device;
    PtyDevice held;
    const termios heldBefore = ApplyDistinctiveSettings(held);
    LineHolder holder(held);
    const std::string missing = "/dev/no/ttyQ";
    const std::string missingReport = "No such file or directory: No such file or directory\n"
                                      "Serial port " + missing + " cannot be opened.\n";
    const std::string heldReport =
        "Serial port " + held.path + " is in use by another program.\n";

    TmuxSession menu(kMenu, {"-d", missing, "x"}, OnDevice(device));
    ASSERT_TRUE(menu.WaitForText(kAnyKey));
    EXPECT_TRUE(ShowsLine(menu, "No serial device open"));
    EXPECT_EQ(menu.Err(), missingReport);
    ASSERT_TRUE(GoOn(menu));
    const std::string values = "Begin: 0000  Length: 0000  Autostart: 0000";
    EXPECT_EQ(Status(menu.Screen()), StatusOf("no device", "(none)", values));

    const Bytes payload = Payload(300);
    WriteFile(menu.WorkDir() + "/prog.bin", AsString(payload));
    ASSERT_TRUE(OpenDevice(menu, device));
    ASSERT_TRUE(ReadIntoBuffer(menu, "prog.bin"));
    ASSERT_TRUE(MenuShown(menu));
    const std::string read = "Begin: 0000  Length: 012C  Autostart: 0000";
    ASSERT_TRUE(menu.WaitForScreen(
        [&](const std::string &screen) {
            return Status(screen) == StatusOf(device.path, "prog.bin", read);
        },
        "the status after R"));

    WriteFile(menu.WorkDir() + "/plain", "");
    struct Case {
        std::string path;
        std::string err;
    };
    const Case cases[] = {
        {held.path, heldReport},
        {missing, missingReport},
        {"plain", "plain is not a serial device.\n"},
        {"/dev/null", "/dev/null is not a serial device.\n"},
    };
    for (const auto &[path, err] : cases) {
        std::string errBefore = menu.Err();
        menu.SendKey("F");
        ASSERT_TRUE(menu.WaitForText("Enter serial device:"));
        menu.Type(path);
        menu.SendKey("Enter");
        ASSERT_TRUE(menu.WaitForText(kAnyKey)) << path;
        EXPECT_TRUE(ShowsLine(menu, "No serial device open")) << path;
        EXPECT_EQ(menu.Err().substr(errBefore.size()), err);
        ASSERT_TRUE(GoOn(menu));
        EXPECT_EQ(Status(menu.Screen()), StatusOf("no device", "prog.bin", read)) << path;
        menu.SendKey("C");
        EXPECT_TRUE(ShowsLine(menu, kNoDevice)) << path;
        ASSERT_TRUE(GoOn(menu));
    }
    EXPECT_TRUE(SameSettings(held.Settings(), heldBefore)) << "the held line must be untouched";

    ASSERT_TRUE(OpenDevice(menu, device));
    ASSERT_TRUE(Send(menu));
    EXPECT_EQ(Hex(AsBytes(menu.Line())), Hex(Stream("prog.bin", payload, 0)));
    ASSERT_TRUE(GoOn(menu));
    EXPECT_TRUE(Quit(menu));
}

// ReportAbove: the lines of the screen just above "No serial device
// open", from the one after the line that starts with from (or from the
// top when from is empty), the blank before it left out.
std::vector<std::string> ReportAbove(const std::string &screen, const std::string &from)
{
    std::vector<std::string> lines = Lines(screen);
    auto end = std::find(lines.begin(), lines.end(), "No serial device open");
    auto begin = lines.begin();
    if (!from.empty())
        begin = std::find_if(lines.begin(), end,
                             [&](const std::string &line) { return line.starts_with(from); }) + 1;
    if (end == lines.end() || begin > end || end == lines.begin() || end[-1] != "")
        return {"(no report above \"No serial device open\")", screen};
    return std::vector<std::string>(begin, end - 1);
}

struct DashDCase {
    const char *what;
    std::string path;
    std::vector<std::string> report;  // its lines on the screen
    bool unprivileged;                // the menu run as a user who may not open it
};

// A -d device that cannot be used is told on the screen the menu starts
// on, as F tells it: the system's reason, the permission hint, and that no
// device is open, until a key brings the menu.
TEST_F(MenuDevice, ADashDThatCannotBeUsedIsToldOnTheScreenAsFTellsIt)
{
    PtyDevice held;
    LineHolder holder(held);
    PtyDevice denied;
    ASSERT_EQ(chmod(denied.path.c_str(), 0600), 0);
    const std::string missing = "/dev/no/ttyQ";
    std::vector<DashDCase> cases = {
        {"missing", missing,
         {"No such file or directory: No such file or directory",
          "Serial port " + missing + " cannot be opened."},
         false},
        {"held", held.path, {"Serial port " + held.path + " is in use by another program."}, false},
    };
    std::optional<Runner> nobody = Unprivileged(kMenu);
    if (geteuid() == 0 && nobody) {  // root owns the device, nobody may not open it
        cases.push_back(
            {"not permitted", denied.path,
             {"Permission denied: Permission denied",
              "Serial port " + denied.path + " cannot be opened.",
              denied.path + " is crw------- root root (as ls -l shows it): only its owner root "
                            "may open it, and joining its group would not help.",
              "To use it, have a udev rule give it a group with read and write access (such as "
              "dialout) and join that group, or work from the owner's account."},
             true});
    }
    for (const auto &c : cases) {
        TmuxOptions options;
        options.errOnScreen = true;
        options.columns = 250;  // the longest report on a line of its own
        std::vector<std::string> args = {"-d", c.path, "x"};
        std::string program = kMenu;
        if (c.unprivileged) {
            program = nobody->program;
            args.insert(args.begin(), nobody->prefix.begin(), nobody->prefix.end());
        }
        TmuxSession menu(program, args, options);
        ASSERT_TRUE(menu.WaitForText(kAnyKey)) << c.what;
        EXPECT_EQ(ReportAbove(menu.Screen(), ""), c.report) << c.what;
        EXPECT_TRUE(ShowsLine(menu, kAnyKey)) << c.what << ": the report waits for a key";
        ASSERT_TRUE(GoOn(menu)) << c.what;
        EXPECT_EQ(Status(menu.Screen()),
                  StatusOf("no device", "(none)", "Begin: 0000  Length: 0000  Autostart: 0000"))
            << c.what;

        menu.SendKey("F");
        ASSERT_TRUE(menu.WaitForText("Enter serial device:")) << c.what;
        menu.Type(c.path);
        menu.SendKey("Enter");
        ASSERT_TRUE(menu.WaitForText(kAnyKey)) << c.what;
        EXPECT_EQ(ReportAbove(menu.Screen(), "Enter serial device: "), c.report) << c.what;
        ASSERT_TRUE(GoOn(menu)) << c.what;
        EXPECT_TRUE(Quit(menu)) << c.what;
    }
}

// Unwrapped: the screen as one text, its lines joined, so that a line
// longer than the pane is found whole.
std::string Unwrapped(std::string screen)
{
    std::erase(screen, '\n');
    return screen;
}

// A device path longer than the 19 characters a device name holds, at -d
// or F, is used through the path it resolves to, told under the menu. It
// is never cut short: the 19 characters at the start of the one given to
// F name another device. One that cannot be resolved to a short path is
// refused with its reason, and the line open before stays open.
TEST_F(MenuDevice, ALongPathIsUsedThroughThePathItResolvesTo)
{
    PtyDevice first, second, wrong;
    const std::string stable = TempDir() + "/usb-FTDI_FT232R_A1-if00-port0";
    ASSERT_EQ(symlink(first.path.c_str(), stable.c_str()), 0);
    TmuxSession menu(kMenu, {"-d", stable, "x"}, OnDevice(first));
    ASSERT_TRUE(MenuShown(menu));
    EXPECT_TRUE(ShowsLine(menu, "using " + first.path + " for " + stable));
    const std::string values = "Begin: 0000  Length: 0000  Autostart: 0000";
    EXPECT_EQ(Status(menu.Screen()), StatusOf(first.path, "(none)", values));
    EXPECT_TRUE(first.IsRaw300());

    const std::string nineteen(19, 'p'), twenty = nineteen + "q";
    ASSERT_EQ(symlink(wrong.path.c_str(), (menu.WorkDir() + "/" + nineteen).c_str()), 0);
    ASSERT_EQ(symlink(second.path.c_str(), (menu.WorkDir() + "/" + twenty).c_str()), 0);
    menu.SendKey("F");
    ASSERT_TRUE(menu.WaitForText("Enter serial device:"));
    menu.Type(twenty);
    menu.SendKey("Enter");
    ASSERT_TRUE(menu.WaitFor([&] { return second.IsRaw300(); }, "the second line raw"));
    EXPECT_TRUE(ShowsLine(menu, "using " + second.path + " for " + twenty));
    EXPECT_EQ(Status(menu.Screen()), StatusOf(second.path, "(none)", values));
    EXPECT_FALSE(wrong.IsRaw300()) << "the device the first 19 characters name was opened";
    EXPECT_FALSE(first.IsRaw300()) << "the first line was not given back";

    const std::string missing = std::string(24, 'm');
    const std::string refused = "Serial device path " + missing +
                                " is too long: at most 19 characters, and it cannot be resolved: "
                                "No such file or directory.";
    menu.SendKey("F");
    ASSERT_TRUE(menu.WaitForText("Enter serial device:"));
    menu.Type(missing);
    menu.SendKey("Enter");
    ASSERT_TRUE(menu.WaitForScreen(
        [&](const std::string &screen) { return Unwrapped(screen).find(refused) != std::string::npos; },
        "the refusal"));
    ASSERT_TRUE(GoOn(menu));
    EXPECT_EQ(Status(menu.Screen()), StatusOf(second.path, "(none)", values));
    EXPECT_TRUE(second.IsRaw300()) << "the line open before F was closed";
    EXPECT_TRUE(Quit(menu));
    EXPECT_EQ(menu.Err(), "");
}

// --- The menu and its keys ------------------------------------------------

TEST_F(Menu, KeysThatSelectNothingAreToldOffAndTheMenuComesBack)
{
    for (const char *key : {"G", "p", "7", "Enter", "Escape"}) {
        ASSERT_TRUE(Start());
        TmuxSession &menu = Session().menu;
        menu.SendKey(key);
        ASSERT_TRUE(menu.WaitForText(kComplaint)) << key;
        std::vector<std::string> lines = Lines(menu.Screen());
        ASSERT_GT(lines.size(), kMenuLines.size() + 1);
        EXPECT_TRUE(std::equal(kMenuLines.begin(), kMenuLines.end(), lines.begin())) << key;
        EXPECT_EQ(lines[kMenuLines.size() + 1], kComplaint) << key << " under the status line";
        EXPECT_TRUE(Quit(menu));
    }
}

TEST_F(Menu, LowerCaseKeysSelectAsCapitals)
{
    struct Case {
        const char *key;
        const char *shows;
    };
    const Case cases[] = {
        {"a", "Enter filename:"},
        {"b", "Get Parameters"},
        {"c", "No serial device open: choose F first"},
        {"d", "No serial device open: choose F first"},
        {"e", "Begin..Begin+Length"},
        {"f", "Enter serial device:"},
    };
    for (const auto &c : cases) {
        ASSERT_TRUE(Start());
        TmuxSession &menu = Session().menu;
        menu.SendKey(c.key);
        EXPECT_TRUE(menu.WaitForText(c.shows)) << c.key;
    }
    ASSERT_TRUE(Start());
    TmuxSession &menu = Session().menu;
    menu.SendKey("r");
    EXPECT_TRUE(menu.WaitForText(OpenPrompt(""))) << "r asks for a file name";
}

// Flow control is off while the menu runs and back on once it has ended.
TEST_F(Menu, CtrlSAndCtrlQAreKeysNotAFrozenScreen)
{
    ASSERT_TRUE(Start());
    TmuxSession &menu = Session().menu;
    EXPECT_EQ(menu.PaneSettings().c_iflag & IXON, 0u);
    for (const char *key : {"C-s", "C-q"}) {
        menu.SendKey(key);
        ASSERT_TRUE(menu.WaitForText(kComplaint)) << key;
        menu.SendKey("A");
        ASSERT_TRUE(menu.WaitForText("Enter filename:")) << key << " froze the screen";
        menu.SendKey("Enter");
        ASSERT_TRUE(GoOn(menu));
    }
    EXPECT_TRUE(Quit(menu));
    std::istringstream stty(menu.SttyAfter());
    std::set<std::string> flags{std::istream_iterator<std::string>(stty), {}};
    EXPECT_TRUE(flags.count("ixon")) << menu.SttyAfter();
}

TEST_F(Menu, QuitGivesTheConsoleBack)
{
    ASSERT_TRUE(Start());
    TmuxSession &menu = Session().menu;
    termios during = menu.PaneSettings();
    EXPECT_EQ(during.c_lflag & (ICANON | ECHO), 0u) << "keys must come one at a time, unechoed";
    EXPECT_TRUE(Quit(menu, "q"));
    EXPECT_EQ(menu.Err(), "");
}

// --- A: the file name -----------------------------------------------------

TEST_F(MenuFilename, TypedEchoedAndCorrectedWithBackspace)
{
    ASSERT_TRUE(Start());
    TmuxSession &menu = Session().menu;
    menu.SendKey("A");
    ASSERT_TRUE(menu.WaitForText("Enter filename:"));
    menu.Type("prog.bx");
    ASSERT_TRUE(ShowsLine(menu, "Enter filename: prog.bx"));
    menu.SendKey("BSpace");
    ASSERT_TRUE(ShowsLine(menu, "Enter filename: prog.b"));
    menu.Type("in");
    ASSERT_TRUE(ShowsLine(menu, "Enter filename: prog.bin"));
    menu.SendKey("Enter");
    ASSERT_TRUE(ShowsLine(menu, "Filename: prog.bin"));
    ASSERT_TRUE(GoOn(menu));
    EXPECT_TRUE(Quit(menu));
}

TEST_F(MenuFilename, LongerThan259IsCutAndSentSo)
{
    ASSERT_TRUE(StartOnLine());
    auto [menu, device] = Session();
    std::string name;
    for (int i = 0; name.size() < 300; i++)
        name += static_cast<char>('a' + i % 26);
    menu.SendKey("A");
    ASSERT_TRUE(menu.WaitForText("Enter filename:"));
    menu.Type(name);
    menu.SendKey("Enter");
    ASSERT_TRUE(menu.WaitForText("Too long: kept the first 259 characters"));
    ASSERT_TRUE(GoOn(menu));
    ASSERT_TRUE(SetParams(menu, {"Enter", "1", "Enter", "Enter"}));  // Length 0001
    ASSERT_TRUE(GoOn(menu));
    ASSERT_TRUE(Send(menu));
    const std::string &line = menu.Line();
    ASSERT_GE(line.size(), 73u + 260u);
    EXPECT_EQ(line.substr(73, 260), name.substr(0, 259) + '\0');
}

// --- The line prompts: A, F, R, W and the editor's --------------------------

struct LineKeysCase {
    const char *what;
    std::vector<std::string> keys;  // tmux's names of keys, or "=text" typed as it stands
    std::string name;               // the line they leave
};

// Keys: each key of c sent, named or typed.
void Keys(TmuxSession &menu, const std::vector<std::string> &keys)
{
    for (const auto &key : keys) {
        if (key.starts_with("="))
            menu.Type(key.substr(1));
        else
            menu.SendKey(key);
    }
}

// Left, Right, Home, End, Delete and Backspace (as 0x7F and as 0x08) edit
// the line where the cursor stands; every other escape sequence, whatever
// its form, is dropped whole: nothing of it lands in the name.
TEST_F(MenuLinePrompt, EditingKeysEditWhereTheCursorStandsAndOtherSequencesAreDropped)
{
    const LineKeysCase cases[] = {
        {"left", {"=abc", "Left", "=X"}, "abXc"},
        {"home and end", {"=abc", "Home", "=X", "End", "=Y"}, "XabcY"},
        {"backspace", {"=abcd", "Left", "Left", "BSpace"}, "acd"},
        {"ctrl-h", {"=abcd", "Left", "Left", "C-h"}, "acd"},
        {"delete", {"=abcd", "Home", "DC", "End", "DC"}, "bcd"},
        {"right", {"=abc", "Home", "Right", "DC", "Right", "Right", "Right", "=d"}, "acd"},
        {"the ends", {"=ab", "Left", "Left", "Left", "BSpace", "=z", "End", "Right", "=y"}, "zaby"},
        {"other keys", {"=ab", "Up", "Down", "PPage", "NPage", "F1", "F12", "IC", "=c"}, "abc"},
        {"other sequences", {"=ab", "=\x1b[1;5D", "=\x1b[200~", "=\x1bOP", "=\x1b[3;2~", "=c"},
         "abc"},
        {"escape", {"=ab", "Escape", "=c"}, "abc"},
    };
    for (const auto &c : cases) {
        ASSERT_TRUE(Start()) << c.what;
        TmuxSession &menu = Session().menu;
        menu.SendKey("A");
        ASSERT_TRUE(menu.WaitForText("Enter filename:")) << c.what;
        Keys(menu, c.keys);
        ASSERT_TRUE(ShowsLine(menu, "Enter filename: " + c.name)) << c.what;
        menu.SendKey("Enter");
        ASSERT_TRUE(ShowsLine(menu, "Filename: " + c.name)) << c.what;
        ASSERT_TRUE(GoOn(menu)) << c.what;
        EXPECT_EQ(Status(menu.Screen()),
                  StatusOf("no device", c.name, "Begin: 0000  Length: 0000  Autostart: 0000"))
            << c.what;
        EXPECT_TRUE(Quit(menu)) << c.what;
    }
}

// The terminal's cursor stands where the next key goes.
TEST_F(MenuLinePrompt, TheCursorStandsWhereTheNextKeyGoes)
{
    ASSERT_TRUE(Start());
    TmuxSession &menu = Session().menu;
    menu.SendKey("A");
    ASSERT_TRUE(menu.WaitForText("Enter filename:"));
    const int start = 16;  // after "Enter filename: "
    const std::pair<std::vector<std::string>, int> steps[] = {
        {{"=abcd"}, start + 4}, {{"Left"}, start + 3}, {{"Home"}, start},
        {{"Right", "Right"}, start + 2}, {{"End"}, start + 4}, {{"BSpace"}, start + 3},
    };
    for (const auto &[keys, column] : steps) {
        Keys(menu, keys);
        EXPECT_TRUE(menu.WaitFor([&] { return menu.CursorColumn() == column; },
                                 "the cursor in column " + std::to_string(column)))
            << keys.back();
    }
    menu.SendKey("Enter");
    EXPECT_TRUE(ShowsLine(menu, "Filename: abc"));
}

// F, R and W ask through the same line input as A, and so does the
// editor at its goto prompt: a name corrected with the editing keys is
// the name used.
TEST_F(MenuLinePrompt, FRWAndTheEditorTakeTheEditingKeysToo)
{
    ASSERT_TRUE(Start());
    auto [menu, device] = Session();
    // F: a path with a stray character taken out
    menu.SendKey("F");
    ASSERT_TRUE(menu.WaitForText("Enter serial device:"));
    Keys(menu, {"=" + device.path.substr(0, 5) + "Q" + device.path.substr(5), "Home", "Right",
                "Right", "Right", "Right", "Right", "DC", "=\x1b[1;5C"});
    menu.SendKey("Enter");
    ASSERT_TRUE(menu.WaitFor([&] { return device.IsRaw300(); }, "the line opened"));
    ASSERT_TRUE(MenuShown(menu));
    // R: another name typed at its prompt, corrected
    WriteFile(menu.WorkDir() + "/hello", "hello");
    ASSERT_TRUE(NameFile(menu, "gone"));
    menu.SendKey("R");
    ASSERT_TRUE(menu.WaitForText(OpenPrompt("gone")));
    Keys(menu, {"=helo", "Left", "=l", "=\x1b[6~"});
    menu.SendKey("Enter");
    ASSERT_TRUE(menu.WaitForScreen(
        [](const std::string &screen) {
            return Row(screen, kMenuLines.size() + 1) == "Read: 5 bytes from hello";
        },
        "hello read"));
    // the editor: goto 0132, typed as 12, Left, 3
    menu.SendKey("E");
    ASSERT_TRUE(menu.WaitForText("Begin..Begin+Length"));
    menu.SendKey("C-g");
    ASSERT_TRUE(menu.WaitForText("Go to address (hex):"));
    Keys(menu, {"=12", "Left", "=3", "=\x1b[1;5D"});
    ASSERT_TRUE(menu.WaitForText("Go to address (hex): 132"));
    menu.SendKey("Enter");
    ASSERT_TRUE(menu.WaitForText("0132: "));  // the status line's cursor address
    menu.SendKey("Escape");
    ASSERT_TRUE(MenuShown(menu));
    // W: a name typed at its prompt, corrected
    ASSERT_TRUE(NameFile(menu, ""));
    menu.SendKey("W");
    ASSERT_TRUE(menu.WaitForText("Write to file:"));
    Keys(menu, {"=ouxt", "Left", "Left", "DC", "End", "=.bin"});
    menu.SendKey("Enter");
    ASSERT_TRUE(ShowsLine(menu, "Wrote 5 bytes to out.bin"));
    EXPECT_EQ(ReadFile(menu.WorkDir() + "/out.bin"), "hello");
    ASSERT_TRUE(GoOn(menu));
    EXPECT_TRUE(Quit(menu));
}

// --- B: begin, length and autostart ---------------------------------------

struct ParamsCase {
    std::vector<std::string> keys;
    std::string typed;   // the entry line as the keys leave it
    std::string result;  // the values taken
};

TEST_F(MenuParams, ReturnTakesAFieldAndAnyOtherKeyItsStartValue)
{
    const ParamsCase cases[] = {
        {{"Enter", "Enter", "Enter"},
         "Begin: 0000 Length: 0000 Autostart: 0000",
         "Begin: 0000 Length: 0000 Autostart: 0000"},
        {{"1", "0", "0", "0", "Enter", "2", "0", "Enter", "Enter"},
         "Begin: 1000 Length: 0020 Autostart: 1000",
         "Begin: 1000 Length: 0020 Autostart: 1000"},
        {{"1", "2", "Enter", "3", "Escape", "4", "Escape"},
         "Begin: 0012 Length: 0003 Autostart: 0124",
         "Begin: 0012 Length: 0000 Autostart: 0012"},
        {{"7", "Escape", "Enter", "9", "Enter"},
         "Begin: 0007 Length: 0000 Autostart: 0009",
         "Begin: 0000 Length: 0000 Autostart: 0009"},
    };
    for (const auto &c : cases) {
        ASSERT_TRUE(Start());
        TmuxSession &menu = Session().menu;
        ASSERT_TRUE(SetParams(menu, c.keys));
        std::string shown = "Get Parameters\n" + c.typed + "\n" + c.result + "\n\n" + kAnyKey;
        EXPECT_NE(menu.Screen().find(shown), std::string::npos)
            << testing::PrintToString(c.keys) << "\n" << menu.Screen();
        ASSERT_TRUE(GoOn(menu));
        EXPECT_TRUE(Quit(menu));
    }
}

// --- C: playing the buffer ------------------------------------------------

TEST_F(MenuTapeWrite, SendsTheFileReadWithRAndTheAutostartOfTheCommandLine)
{
    // A value past sixteen bits: the menu keeps the low ones, 0100.
    ASSERT_TRUE(StartOnLine({"-a", "10100", "x"}));
    auto [menu, device] = Session();
    const Bytes payload = Payload(600);  // three records, two pauses
    WriteFile(menu.WorkDir() + "/prog.bin", AsString(payload));
    ASSERT_TRUE(ReadIntoBuffer(menu, "prog.bin"));
    ASSERT_TRUE(Send(menu));
    std::string screen = menu.Screen();
    EXPECT_NE(screen.find("\nFilename: prog.bin Begin: 0000 Length: 0258 Autostart: 0100\n"
                          "\nPlay tape file\n..\n" + kAnyKey),
              std::string::npos)
        << screen;
    EXPECT_EQ(Hex(AsBytes(menu.Line())), Hex(Stream("prog.bin", payload, 0x0100)));
    // 776 bytes on the line, 25.9 s: the drain waits the rest, 9.9 s
    EXPECT_TRUE(PausedThenDrained(menu.Sleeps(), {8, 8}, 9.867));
    ASSERT_TRUE(GoOn(menu));
    EXPECT_TRUE(Quit(menu));
}

// Resizes of the window and a child's end during a record pause (held by
// the seam) each break into the wait, which goes on: no second pause is
// asked until the first is over, and the summary's time, the line's, is
// the whole time: with a pause cut short, the drain's wait grows instead.
TEST_F(MenuTapeWrite, ResizesDuringAPauseLeaveItWhole)
{
    const std::string hold = TempDir() + "/pause over";
    ASSERT_TRUE(Start({"x"}, true, true, {"QUORVANE_SLEEP_HOLD=" + hold}));
    auto [menu, device] = Session();
    WriteFile(menu.WorkDir() + "/prog.bin", AsString(Payload(700)));
    ASSERT_TRUE(ReadIntoBuffer(menu, "prog.bin"));
    menu.SendKey("C");
    ASSERT_TRUE(menu.WaitFor([&] { return menu.Sleeps().size() == 1; }, "the first pause"));
    for (int columns : {90, 70, 80}) {
        menu.Resize(columns, 24);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    menu.Signal(SIGCHLD);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(menu.Sleeps(), std::vector<double>({8})) << "the first pause went on";
    WriteFile(hold, "");
    ASSERT_TRUE(menu.WaitForText(kAnyKey));
    // 876 bytes on the line, 29.2 s, the two pauses whole among them
    EXPECT_TRUE(menu.WaitForText("Sent 700 bytes in 0:29")) << menu.Screen();
    EXPECT_TRUE(PausedThenDrained(menu.Sleeps(), {8, 8}, 13.2));
    EXPECT_EQ(Hex(AsBytes(menu.Line())), Hex(Stream("prog.bin", Payload(700), 0)));
    ASSERT_TRUE(GoOn(menu));
    EXPECT_TRUE(Quit(menu));
}

TEST_F(MenuTapeWrite, LengthZeroSendsNothing)
{
    ASSERT_TRUE(StartOnLine());
    auto [menu, device] = Session();
    ASSERT_TRUE(Send(menu));
    EXPECT_TRUE(ShowsLine(menu, "Length is 0000: nothing to send (set it with B or R)"));
    ASSERT_TRUE(GoOn(menu));
    EXPECT_EQ(menu.Line(), "");
    EXPECT_TRUE(menu.Sleeps().empty());
    EXPECT_TRUE(Quit(menu));
}

TEST_F(MenuTapeWrite, CAndDWithoutADeviceSayChooseF)
{
    for (const char *key : {"C", "D"}) {
        ASSERT_TRUE(Start());
        auto [menu, device] = Session();
        WriteFile(menu.WorkDir() + "/p", AsString(Payload(10)));
        ASSERT_TRUE(ReadIntoBuffer(menu, "p"));
        menu.SendKey(key);
        EXPECT_TRUE(ShowsLine(menu, kNoDevice)) << key;
        ASSERT_TRUE(GoOn(menu));
        EXPECT_EQ(menu.Line(), "") << key;
        EXPECT_TRUE(Quit(menu));
    }
}

// --- D: recording a stream ------------------------------------------------

TEST_F(MenuTapeRead, StoresAtBeginAndCSendsFromOffsetZero)
{
    ASSERT_TRUE(StartOnLine());
    auto [menu, device] = Session();
    Bytes before(0x100);
    for (size_t i = 0; i < before.size(); i++)
        before[i] = static_cast<uint8_t>(0xFF - i);
    WriteFile(menu.WorkDir() + "/base.bin", AsString(before));
    const Bytes received = Payload(300);
    ASSERT_TRUE(ReadIntoBuffer(menu, "base.bin"));
    ASSERT_TRUE(SetParams(menu, {"1", "0", "0", "Enter", "Enter", "Enter"}));
    ASSERT_TRUE(GoOn(menu));

    menu.SendKey("D");
    ASSERT_TRUE(menu.WaitForText("Play tape file"));
    menu.Feed(AsString(Stream("rx", received, 0x1234)));
    ASSERT_TRUE(menu.WaitForText(kAnyKey));
    EXPECT_NE(menu.Screen().find(Header("rx", 0x0100, 0x012C, 0x0100) + StreamAutostart(0x1234) +
                                 "\nSuccess\n" + kAnyKey),
              std::string::npos)
        << menu.Screen();
    EXPECT_EQ(menu.Line(), "") << "a read sends nothing";
    ASSERT_TRUE(GoOn(menu));

    ASSERT_TRUE(SetParams(menu, {"1", "0", "0", "Enter", "2", "2", "C", "Enter", "Enter"}));
    ASSERT_TRUE(GoOn(menu));
    ASSERT_TRUE(Send(menu));
    EXPECT_EQ(Hex(AsBytes(menu.Line())), Hex(Stream("base.bin", Cat({before, received}), 0x0100)));
    // 732 bytes on the line, 24.4 s: the drain waits the rest, 8.4 s
    EXPECT_TRUE(PausedThenDrained(menu.Sleeps(), {8, 8}, 8.4));
    ASSERT_TRUE(GoOn(menu));
    EXPECT_TRUE(QuitUnwritten(menu));
}

// An end record cut short by the next stream's leader reads as autostart
// 0000 with a good checksum: it is no end record, and gives nothing.
TEST_F(MenuTapeRead, AGoodEndRecordGivesCItsAutostart)
{
    const Bytes payload = Payload(20);
    struct Case {
        Bytes end;           // the end record and what follows it
        uint16_t autostart;  // in the stream C then sends
        const char *result;
    };
    const Case cases[] = {
        {Cat({EndRecord(0x8000), Zeros(72)}), 0x8000, "\nSuccess\n"},
        {Cat({EndRecord(0x8000, 1), Zeros(72)}), 0x0100, "\nAstart checksum error\n"},
        {Cat({Prefix(EndRecord(0x8000), 1), Stream("next", payload, 0)}), 0x0100,
         "\nReading header error\n"},
    };
    for (const Case &c : cases) {
        ASSERT_TRUE(StartOnLine({"-a", "100", "x"}));
        auto [menu, device] = Session();
        menu.SendKey("D");
        ASSERT_TRUE(menu.WaitForText("Play tape file"));
        menu.Feed(AsString(
            Cat({Zeros(72), Sync, NameField("rx"), LengthField(20), DataRecord(0, payload), c.end})));
        ASSERT_TRUE(menu.WaitForText(kAnyKey));
        EXPECT_NE(menu.Screen().find(c.result), std::string::npos) << menu.Screen();
        EXPECT_EQ(menu.Screen().find("Autostart in the stream") != std::string::npos,
                  c.autostart == 0x8000)
            << menu.Screen();
        ASSERT_TRUE(GoOn(menu));
        ASSERT_TRUE(Send(menu));
        EXPECT_EQ(Hex(AsBytes(menu.Line())), Hex(Stream("", payload, c.autostart)));
        ASSERT_TRUE(GoOn(menu));
        EXPECT_TRUE(QuitUnwritten(menu));
    }
}

// A stream whose payload runs past the buffer's end: what was dropped is
// told, and the result is the one quorvane -r gives the same stream
// (PastTheEndOfTheBuffer in the table of streams), never Success.
TEST_F(MenuTapeRead, APayloadPastTheBuffersEndIsNoSuccess)
{
    ASSERT_TRUE(StartOnLine());
    auto [menu, device] = Session();
    ASSERT_TRUE(SetParams(menu, {"F", "F", "0", "0", "Enter", "Enter", "Enter"}));
    ASSERT_TRUE(GoOn(menu));
    const Bytes payload = Payload(0x200);
    ASSERT_TRUE(Receive(menu, Stream("rx", payload, 0)));
    const std::string screen = menu.Screen();
    EXPECT_NE(screen.find("256 bytes did not fit in the buffer from FF00 and were dropped\n"
                          "\nReading header error\n"),
              std::string::npos)
        << screen;
    EXPECT_EQ(screen.find("Success"), std::string::npos) << screen;
    ASSERT_TRUE(GoOn(menu));
    EXPECT_EQ(Row(menu.Screen(), kMenuLines.size() + 1), "Received: rx Reading header error");
    EXPECT_TRUE(QuitUnwritten(menu));
}

// A D that ends with an error still leaves its payload and, from a good
// end record, its autostart, and its name and result under the menu; a D
// cut short by Ctrl-C leaves all of them as they were, though its end
// record was good and its length another: C then sends what the failed D
// left.
TEST_F(MenuTapeRead, AFailedDKeepsItsAutostartACancelledOneNothing)
{
    ASSERT_TRUE(StartOnLine({"-a", "100", "x"}));
    auto [menu, device] = Session();
    const Bytes payload = Payload(20);
    ASSERT_TRUE(Receive(menu, Cat({Zeros(72), Sync, NameField("one"), LengthField(20),
                                   DataRecord(0, payload, 1), EndRecord(0x8000), Zeros(72)})));
    EXPECT_NE(menu.Screen().find(StreamAutostart(0x8000) + "\nData checksum error\n"),
              std::string::npos)
        << menu.Screen();
    ASSERT_TRUE(GoOn(menu));
    const std::string status =
        StatusOf(device.path, "(none)", "Begin: 0000  Length: 0014  Autostart: 8000");
    const std::string received = "Received: one Data checksum error";
    EXPECT_EQ(Status(menu.Screen()), status);
    EXPECT_EQ(Row(menu.Screen(), kMenuLines.size() + 1), received);

    const Bytes two = Stream("two", Payload(64), 0x9000);
    ASSERT_EQ(two.size(), 225u);
    menu.SendKey("D");
    ASSERT_TRUE(menu.WaitForText("Play tape file"));
    menu.Feed(AsString(Prefix(two, 153)));  // all but the trailer
    // its autostart shown only once the trailer bears it out: the header
    // lines shown tell the bytes went out, in one write
    ASSERT_TRUE(menu.WaitFor(
        [&] { return menu.Screen().find("Length: 0040") != std::string::npos && device.Unread() == 0; },
        "the end record read"));
    menu.SendKey("C-c");
    ASSERT_TRUE(ShowsLine(menu, "Cancelled after 64 of 64 bytes received (153 stream bytes): the "
                                "line stays open, the buffer as it was"));
    ASSERT_TRUE(GoOn(menu));
    EXPECT_EQ(Status(menu.Screen()), status);
    EXPECT_EQ(Row(menu.Screen(), kMenuLines.size() + 1), received);

    ASSERT_TRUE(Send(menu));
    EXPECT_EQ(Hex(AsBytes(menu.Line())), Hex(Stream("", payload, 0x8000)));
    ASSERT_TRUE(GoOn(menu));
    EXPECT_TRUE(QuitUnwritten(menu));
}

// The stream comes at once and the pauses are taken out: the times are 0:00.
TEST_F(MenuTapeRead, TheStatusLineWaitsForTheDeviceAndASummaryEndsCAndD)
{
    ASSERT_TRUE(Start({}, true, true));
    auto [menu, device] = Session();
    const std::string waiting = "Waiting for the device to play the tape (Ctrl-C cancels)";

    menu.SendKey("D");
    ASSERT_TRUE(ShowsLine(menu, waiting));
    menu.Feed(AsString(Stream("rx", Payload(300), 0x1234)));
    ASSERT_TRUE(menu.WaitForText(kAnyKey));
    std::string screen = menu.Screen();
    EXPECT_NE(screen.find("Play tape file\n" + Header("rx", 0, 0x012C, 0) + StreamAutostart(0x1234) +
                          "\nSuccess\nReceived 300 bytes in 0:00, in the buffer from 0000\n" +
                          kAnyKey),
              std::string::npos)
        << screen;
    EXPECT_EQ(screen.find(waiting), std::string::npos) << screen;
    ASSERT_TRUE(GoOn(menu));

    ASSERT_TRUE(Send(menu));
    screen = menu.Screen();
    // 463 bytes on the line: 15.4 s
    EXPECT_NE(screen.find("Play tape file\n.\nSent 300 bytes in 0:15\n" + kAnyKey),
              std::string::npos)
        << screen;
    EXPECT_EQ(screen.find("Record "), std::string::npos) << screen;
    EXPECT_EQ(menu.Line(), AsString(Stream("", Payload(300), 0x1234)));
    ASSERT_TRUE(GoOn(menu));
    EXPECT_TRUE(QuitUnwritten(menu));
}

// --- C and D cut short: Ctrl-C and a lost line ------------------------------

struct CutCase {
    const char *what;  // the row's name
    const char *key;   // C or D
    size_t fed;        // bytes of a stream played to D before the cut
    bool hangup;       // the device goes; otherwise Ctrl-C
    std::string says;
};

class MenuTransferEnd : public MenuSession, public testing::WithParamInterface<CutCase> {};

const std::string kStays = ": the line stays open";
const std::string kAsItWas = ", the buffer as it was";
const CutCase kCuts[] = {
    {"CtrlCWhileDWaits", "D", 0, false, "Cancelled after 0 bytes received" + kStays + kAsItWas},
    // the header's 79 bytes, the record's head of 4 and 117 of its data
    {"CtrlCMidStream", "D", 200, false,
     "Cancelled after 117 of 300 bytes received (200 stream bytes)" + kStays + kAsItWas},
    // the stop held back by the seam to the end of the first pause, 8 s
    // shortened: 240 bytes at 30 a second, 89 of them before the data
    {"CtrlCDuringC", "C", 0, false,
     "Stopped after 0 of 2 records (151 of 300 bytes) sent: the device holds an unfinished "
     "load; the line stays open"},
    {"LineLostUnderD", "D", 200, true,
     "Line lost after 117 of 300 bytes received (200 stream bytes) (hung up): the device is "
     "closed" + kAsItWas},
    {"LineLostUnderC", "C", 0, true,
     "Line lost after 0 of 2 records (151 of 300 bytes) sent (hung up): the device is closed"},
};

// A transfer cut short by Ctrl-C or by the loss of the line ends alone:
// one line says how far it came, and the menu comes back with the buffer,
// Length and Autostart as they were. After a Ctrl-C the line stays open
// and C sends the buffer as it was; a lost line is closed, and once F has
// opened another, C sends the same there. The record pause is a quarter
// of its length, and the cut of a send waits for its first record to be
// out, so that it lands in the first pause, after 345 bytes (leader, sync,
// name, length, a record without its sum).
TEST_P(MenuTransferEnd, CtrlCOrALostLineEndsTheTransferNotTheSession)
{
    const CutCase &c = GetParam();
    const Bytes base = Payload(300);
    const Bytes other(300, 0xA5);
    ASSERT_TRUE(Start({"-a", "100", "-d", kLine, "x"}, false, false, {"QUORVANE_SLEEP_SCALE=0.25"}));
    auto [menu, device] = Session();
    WriteFile(menu.WorkDir() + "/base.bin", AsString(base));
    ASSERT_TRUE(ReadIntoBuffer(menu, "base.bin"));
    const std::string status =
        StatusOf(device.path, "base.bin", "Begin: 0000  Length: 012C  Autostart: 0100");
    ASSERT_TRUE(menu.WaitForScreen([&](const std::string &screen) { return Status(screen) == status; },
                                   "the status after R"));

    menu.SendKey(c.key);
    ASSERT_TRUE(menu.WaitForText("Play tape file"));
    if (c.fed > 0) {
        Bytes stream = Stream("rx", other, 0x8000);
        menu.Feed(AsString(Bytes(stream.begin(), stream.begin() + c.fed)));
        ASSERT_TRUE(menu.WaitFor(
            [&] { return menu.Screen().find(Header("rx", 0, 300, 0x0100)) != std::string::npos &&
                         device.Unread() == 0; },
            "the bytes fed read"));
    }
    if (std::string(c.key) == "C") {  // the first record is out: the send is in its pause
        ASSERT_TRUE(menu.WaitFor([&] { return menu.Line().size() >= 345; }, "345 bytes sent"));
    }
    if (c.hangup)
        device.Hangup();
    else
        menu.SendKey("C-c");
    ASSERT_TRUE(ShowsLine(menu, c.says));
    ASSERT_TRUE(GoOn(menu));
    EXPECT_EQ(Status(menu.Screen()),
              c.hangup ? StatusOf("no device", "base.bin", "Begin: 0000  Length: 012C  Autostart: 0100")
                       : status);

    PtyDevice again;
    PtyDevice &line = c.hangup ? again : device;
    if (c.hangup) {
        ASSERT_TRUE(OpenDevice(menu, again));
    }
    size_t before = menu.Line().size();
    ASSERT_TRUE(Send(menu));
    std::string sent = c.hangup ? again.ReadAvailable() : menu.Line().substr(before);
    EXPECT_EQ(Hex(AsBytes(sent)), Hex(Stream("base.bin", base, 0x0100)));
    EXPECT_TRUE(line.IsRaw300());
    ASSERT_TRUE(GoOn(menu));
    EXPECT_TRUE(Quit(menu));
    EXPECT_EQ(menu.Err(), "");
}

INSTANTIATE_TEST_SUITE_P(Cuts, MenuTransferEnd, testing::ValuesIn(kCuts), CaseName());

// Ctrl-C during C drops what the send had queued on the line, and what
// the device had sent meanwhile: nothing of the cancelled stream goes out
// after it, and nothing of it waits for the next D. A pseudo-terminal
// hands each byte written to its far end at once, so the drop of the
// queue out is seen in the call seam's log, after the last write; the
// queue in is seen as it is. The session is not given the device, so that
// the test alone reads the line; the send's first pause lasts until the
// Ctrl-C.
TEST(MenuTransferCancel, NothingStaysQueuedOnTheLine)
{
    PtyDevice device;
    std::string dir = TempDir();
    TmuxOptions options;
    options.env = {"QUORVANE_SLEEP_HOLD=" + dir + "/never", "QUORVANE_CALL_LOG=" + dir + "/calls"};
    TmuxSession menu(kMenu, {"-d", device.path, "x"}, options);
    ASSERT_TRUE(MenuShown(menu));
    WriteFile(menu.WorkDir() + "/base.bin", AsString(Payload(300)));
    ASSERT_TRUE(ReadIntoBuffer(menu, "base.bin"));
    ASSERT_TRUE(MenuShown(menu));

    menu.SendKey("C");
    std::string sent;
    ASSERT_TRUE(menu.WaitFor([&] { return (sent += device.ReadAvailable()).size() == 345; },
                             "the first record sent"));
    // the Ctrl-C comes in the pause, which it ends, not before it
    ASSERT_TRUE(menu.WaitFor([&] { return menu.Sleeps() == std::vector<double>{8}; }, "the pause"));
    ASSERT_EQ(write(device.master, "\x55\x00", 2), 2);
    ASSERT_TRUE(menu.WaitFor([&] { return device.Unread() == 2; }, "the device's bytes queued"));
    menu.SendKey("C-c");
    // held at once in the pause: the line has carried a few bytes of the leader
    ASSERT_TRUE(ShowsLine(menu, "Stopped after 0 of 2 records (0 of 300 bytes) sent: the device "
                                "holds an unfinished load; the line stays open"));
    EXPECT_EQ(device.Unread(), 0) << "bytes from the device left for the next D";
    std::vector<LoggedCall> calls = CallLog(dir + "/calls");
    auto lastWrite = std::find_if(calls.rbegin(), calls.rend(),
                                  [](const LoggedCall &call) { return call.call == "write"; });
    ASSERT_NE(lastWrite, calls.rend());
    std::set<std::string> dropped;
    for (auto call = calls.rbegin(); call != lastWrite; call++)
        if (call->fd == lastWrite->fd && call->call.starts_with("tcflush:"))
            dropped.insert(call->call == "tcflush:both" ? "in out" : call->call.substr(8));
    EXPECT_TRUE(dropped.count("in out") || (dropped.count("in") && dropped.count("out")))
        << "the line's queues are not both dropped after the cancel";
    EXPECT_EQ(device.ReadAvailable(), "") << "nothing goes out after the cancel";
    ASSERT_TRUE(GoOn(menu));
    EXPECT_TRUE(Quit(menu));
}

// --- E: the buffer editor -------------------------------------------------

TEST_F(MenuEditor, EditUndoAndSearchThenCSendsTheEditedBuffer)
{
    ASSERT_TRUE(StartOnLine());
    auto [menu, device] = Session();
    Bytes file(0x40);
    for (size_t i = 0; i < file.size(); i++)
        file[i] = static_cast<uint8_t>(0x40 + i);  // @ABC...
    WriteFile(menu.WorkDir() + "/e.bin", AsString(file));
    ASSERT_TRUE(ReadIntoBuffer(menu, "e.bin"));

    const std::string status = "  HEX    Begin..Begin+Length 0000..0040";
    menu.SendKey("E");
    ASSERT_TRUE(menu.WaitForText("0000: 40  64" + status));
    std::vector<std::string> lines = Lines(menu.Screen());
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[0], "0000  40 41 42 43 44 45 46 47  48 49 4A 4B 4C 4D 4E 4F  @ABCDEFGHIJKLMNO");
    EXPECT_EQ(lines[3], "0030  70 71 72 73 74 75 76 77  78 79 7A 7B 7C 7D 7E 7F  pqrstuvwxyz{|}~.");

    ASSERT_TRUE(menu.Press("7"));
    menu.SendKey("e");
    ASSERT_TRUE(menu.WaitForText("0001: 41  65" + status));
    EXPECT_EQ(Row(menu.Screen(), 0).substr(0, 12), "0000  7E 41 ");
    ASSERT_TRUE(menu.Press("9"));
    menu.SendKey("9");
    ASSERT_TRUE(menu.WaitForText("0002: 42  66" + status));
    EXPECT_EQ(Row(menu.Screen(), 0).substr(0, 12), "0000  7E 99 ");
    menu.SendKey("C-u");
    ASSERT_TRUE(menu.WaitForText("0001: 41  65" + status));
    EXPECT_EQ(Row(menu.Screen(), 0).substr(0, 12), "0000  7E 41 ");

    menu.SendKey("C-s");
    ASSERT_TRUE(menu.WaitForText("Search (hex bytes or \"text\", empty: again):"));
    menu.Type("5A 5B");
    ASSERT_TRUE(menu.WaitForText("empty: again): 5A 5B"));
    menu.SendKey("Enter");
    ASSERT_TRUE(menu.WaitForText("001A: 5A  90" + status));
    // A bad pattern leaves none to search again: not even the byte it
    // began with (41, at 0001).
    menu.SendKey("C-s");
    ASSERT_TRUE(menu.WaitForText("empty: again):"));
    menu.Type("41 4");
    menu.SendKey("Enter");
    ASSERT_TRUE(menu.WaitForText("bad pattern"));
    menu.SendKey("C-s");
    ASSERT_TRUE(menu.WaitForText("empty: again):"));
    menu.SendKey("Enter");
    ASSERT_TRUE(menu.WaitForText("Arrows PgUp PgDn"));
    EXPECT_NE(menu.Screen().find("001A: 5A  90" + status), std::string::npos) << menu.Screen();
    menu.SendKey("Escape");
    ASSERT_TRUE(MenuShown(menu));

    ASSERT_TRUE(Send(menu));
    Bytes edited = file;
    edited[0] = 0x7E;
    EXPECT_EQ(Hex(AsBytes(menu.Line())), Hex(Stream("e.bin", edited, 0)));
    ASSERT_TRUE(GoOn(menu));
    EXPECT_TRUE(QuitUnwritten(menu));
}

// Each way out of the editor, Escape and Ctrl-C at its prompts, gives
// the console back exactly as the menu has it: Ctrl-C is SIGINT again
// once the menu has gone on to a transfer or a file.
TEST_F(MenuEditor, EveryWayOutGivesTheConsoleBackAsTheMenuHasIt)
{
    ASSERT_TRUE(Start());
    TmuxSession &menu = Session().menu;
    const termios atTheMenu = menu.PaneSettings();
    const std::string keypad = "#{keypad_cursor_flag} #{keypad_flag}";  // the editor's keys
    const std::string keypadAtTheMenu = menu.Format(keypad);
    const std::vector<std::string> waysOut[] = {{"Escape"}, {"C-g", "C-c"}, {"C-s", "C-c"}};
    for (const auto &keys : waysOut) {
        menu.SendKey("E");
        ASSERT_TRUE(menu.WaitForText("Begin..Begin+Length"));
        EXPECT_EQ(menu.PaneSettings().c_lflag & ISIG, 0u) << "the editor takes Ctrl-C as a key";
        for (const auto &key : keys)
            menu.SendKey(key);
        ASSERT_TRUE(MenuShown(menu)) << keys.front();
        EXPECT_TRUE(SameSettings(menu.PaneSettings(), atTheMenu)) << keys.front();
        EXPECT_EQ(menu.Format(keypad), keypadAtTheMenu) << keys.front();
    }
    EXPECT_TRUE(Quit(menu));
}

// Ctrl-C in the editor ends the program as it does at the menu: the same
// status, the same report, the console left the same.
TEST_F(MenuEditor, CtrlCDoesWhatItDoesAtTheMenu)
{
    int status;
    std::string err, stty;
    {
        ASSERT_TRUE(Start());
        TmuxSession &menu = Session().menu;
        menu.SendKey("C-c");
        ASSERT_TRUE(menu.WaitForExit());
        status = menu.ExitStatus();
        err = menu.Err();
        stty = menu.SttyAfter();
    }
    ASSERT_TRUE(Start());
    TmuxSession &menu = Session().menu;
    menu.SendKey("E");
    ASSERT_TRUE(menu.WaitForText("Begin..Begin+Length"));
    menu.SendKey("C-c");
    ASSERT_TRUE(menu.WaitForExit());
    EXPECT_NE(status, 0);
    EXPECT_EQ(menu.ExitStatus(), status);
    EXPECT_EQ(menu.Err(), err);
    EXPECT_EQ(menu.SttyAfter(), stty);
    EXPECT_TRUE(ConsoleUsable(menu.SttyAfter()));
}

// Ctrl-C in the editor gives the screen back before the program ends: no
// row of the editor stays under the stop's message, and the cursor and
// the keypad are as the menu had them. A shell that lives on after the
// menu keeps the pane, so that its screen and modes are the menu's last.
TEST(MenuEditorCtrlC, GivesTheScreenBack)
{
    TmuxOptions options;
    options.errOnScreen = true;
    TmuxSession menu("/bin/sh", {"-c", "\"$0\"; sleep 60", kMenu}, options);
    ASSERT_TRUE(MenuShown(menu));
    const std::string modes = "#{cursor_flag} #{keypad_cursor_flag} #{keypad_flag}";
    EXPECT_EQ(menu.Format(modes), "1 0 0") << "at the menu";
    menu.SendKey("E");
    ASSERT_TRUE(menu.WaitForText("Begin..Begin+Length"));
    EXPECT_EQ(menu.Format(modes), "1 1 1") << "in the editor";
    menu.SendKey("C-c");
    const std::string stopped =
        "Interrupted: the line is given back its settings; nothing was saved.";
    ASSERT_TRUE(menu.WaitForText(stopped));
    std::vector<std::string> shown = Lines(menu.Screen());
    EXPECT_EQ(shown.front(), stopped) << "on a cleared screen, from its top";
    std::erase(shown, std::string());
    EXPECT_EQ(shown, std::vector<std::string>{stopped}) << menu.Screen();
    EXPECT_EQ(menu.Format(modes), "1 0 0");
}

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
TEST_F(MenuReadFile, ALargerFileOrAReadErrorIsTold)
{
    struct Case {
        std::string name;
        size_t size;       // of the file; 0: a directory
        std::string says;  // empty: nothing, the menu at once
        std::string length;
        std::string read;
    };
    const Case cases[] = {
        {"big", 70000, "big holds 70000 bytes: only the first 65536 are in the buffer", "0000",
         "Read: 65536 bytes from big"},
        {"whole", 65536, "", "0000", "Read: 65536 bytes from whole"},
        {"short", 65535, "", "FFFF", "Read: 65535 bytes from short"},
        {"dir", 0, "Read error in dir after 0 bytes: Is a directory", "0000",
         "Read: 0 bytes from dir"},
    };
    for (const auto &c : cases) {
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
}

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
    std::vector<std::string> args;  // before -d dev x
    std::string filename;           // given with A; empty: none
    std::string received;           // the name the stream carries
    std::string typed;              // answer to the name prompt; empty: not asked
    std::string written;            // the file made
    std::string shown;              // the status line's report of the D
};

// W takes Filename, else the received name made safe, else asks; -e adds
// its extension. The payload lands whole under that name.
TEST_F(MenuWrite, NamesTheFileAsFilenameOrTheReceivedNameOrTheAnswer)
{
    const WriteNameCase cases[] = {
        {{}, "", "../rx.bin", "", "rx.bin", "Received: ../rx.bin Success"},
        {{"-e", "prg"}, "", "GAME", "", "GAME.prg", "Received: GAME Success"},
        {{"-e", "prg"}, "keep.dat", "GAME", "", "keep.dat.prg", "Received: GAME Success"},
        {{}, "", "\x1b[2J", "", "_[2J", "Received: \\x1b[2J Success"},
        {{"-e", "p"}, "", "", "typed", "typed.p", "Received: (no name) Success"},
    };
    const Bytes payload = Payload(300);
    for (const auto &c : cases) {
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
}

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

TEST_F(MenuWrite, RefusedOrFailedSaysWhyAndTheSessionGoesOn)
{
    const WriteRefusedCase cases[] = {
        {{"Enter", "Enter", "Enter"}, "out",
         "Length is 0000: nothing to write (set it with B, D or R)", ""},
        {{"F", "F", "F", "1", "Enter", "1", "0", "Enter", "Enter"}, "out",
         "Begin FFF1 and Length 0010 reach past the end of the buffer: nothing written", ""},
        {{"Enter", "1", "0", "Enter", "Enter"}, "no/such",
         "Cannot create a file beside no/such: No such file or directory", ""},
        {{"Enter", "1", "0", "Enter", "Enter"}, "dir", "dir not written",
         "Is a directory: Is a directory\n"},
        {{"Enter", "1", "0", "Enter", "Enter"}, "", "No name given: nothing written", ""},
    };
    for (const auto &c : cases) {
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
}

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
TEST_F(MenuEnd, UnwrittenDataAreKeptInASaveFile)
{
    const Bytes payload = Payload(300);
    const Bytes later(300, 0x5A);
    const Bytes file = Payload(0x40);
    const std::string saved = "Interrupted: " + kKept +
                              " was saved; the line is given back its settings.\n";
    const std::string nothing =
        "Interrupted: the line is given back its settings; nothing was saved.\n";
    auto receive = [&](TmuxSession &menu, PtyDevice &) {
        if (auto received = Receive(menu, Stream("rx", payload, 0)); !received)
            return received;
        return GoOn(menu);
    };
    auto edit = [&](TmuxSession &menu, PtyDevice &) {
        WriteFile(menu.WorkDir() + "/e.bin", AsString(file));
        if (auto read = ReadIntoBuffer(menu, "e.bin"); !read)
            return read;
        return ChangeFirstByte(menu);
    };
    Bytes edited = file;
    edited[0] = 0x7E;
    // A D that stores no byte (its sync is wrong); one into the buffer's
    // last 256 bytes, Begin FF00.
    auto receiveNothing = [&](TmuxSession &menu, PtyDevice &) {
        if (auto received = Receive(menu, Cat({Zeros(5), {0x54}, Zeros(72)})); !received)
            return received;
        return GoOn(menu);
    };
    const Bytes last = Payload(256);
    auto receiveAtTheEnd = [&](TmuxSession &menu, PtyDevice &) {
        if (auto set = SetParams(menu, {"F", "F", "0", "0", "Enter", "Enter", "Enter"}); !set)
            return set;
        if (auto shown = GoOn(menu); !shown)
            return shown;
        if (auto received = Receive(menu, Stream("rx", last, 0)); !received)
            return received;
        return GoOn(menu);
    };
    int writer = -1;  // a FIFO's, kept open while R waits for more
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
             writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
             unlink(fifo.c_str());  // open all the same, and no file left to compare
             if (write(writer, "ab", 2) != 2)
                 return testing::AssertionFailure() << "nothing written to the FIFO";
             return menu.WaitFor([&] {
                 int unread = -1;
                 return ioctl(writer, FIONREAD, &unread) == 0 && unread == 0;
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
    for (const auto &c : cases) {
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
    }
    close(writer);
}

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
TEST_F(MenuWaysOut, CtrlCAtAnyPromptGoesBackToTheMenu)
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
    for (const auto &c : cases) {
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
}

// On a terminal, Q with data never written asks once: any other key goes
// back to the menu, Q again quits without them, W writes them and ends
// the program once they are.
TEST_F(MenuWaysOut, QAsksOnceBeforeDataNeverWrittenAreLost)
{
    const Bytes payload = Payload(300);
    struct Step {
        std::string key;
        std::string shows;  // once the key is taken; empty: the menu
    };
    struct Case {
        const char *what;
        std::vector<Step> steps;  // from the question on
        Files files;              // what the working directory holds at the end
    };
    const Step quit = {"Q", kUnwritten};
    const Case cases[] = {
        {"Q again", {{"Q", "(the end)"}}, {}},
        {"another key, then Q and Q", {{"x", ""}, quit, {"Q", "(the end)"}}, {}},
        {"W", {{"W", "Wrote 300 bytes to rx"}, {"Space", "(the end)"}},
         {{"rx", AsString(payload)}}},
    };
    for (const auto &c : cases) {
        ASSERT_TRUE(Start({"-d", kLine, "x"})) << c.what;
        TmuxSession &menu = Session().menu;
        ASSERT_TRUE(Receive(menu, Stream("rx", payload, 0))) << c.what;
        ASSERT_TRUE(GoOn(menu)) << c.what;
        menu.SendKey(quit.key);
        ASSERT_TRUE(menu.WaitForText(quit.shows)) << c.what;
        for (const auto &[key, shows] : c.steps) {
            menu.SendKey(key);
            if (shows.empty()) {
                ASSERT_TRUE(MenuShown(menu)) << c.what << ", " << key;
            } else if (shows != "(the end)") {
                ASSERT_TRUE(menu.WaitForText(shows)) << c.what << ", " << key;
            }
        }
        ASSERT_TRUE(menu.WaitForExit()) << c.what;
        EXPECT_EQ(menu.ExitStatus(), 0) << c.what;
        EXPECT_EQ(FilesIn(menu.WorkDir()), c.files) << c.what;
        EXPECT_EQ(menu.Err(), "") << c.what;
        EXPECT_TRUE(ConsoleUsable(menu.SttyAfter())) << c.what;
    }
}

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

// --- Any size of terminal --------------------------------------------------

// The menu of a fresh session as a 40x12 window shows it.
const std::vector<std::string> kCompactMenu = {
    "Quorvane v1.0",
    "A  Get filename (8.3 format)",
    "B  Get address, size and autostart",
    "C  Tape write",
    "D  Tape read",
    "E  Edit buffer",
    "F  Serial device",
    "R  Read file into buffer",
    "W  Write buffer to file",
    "Q  Quit",
    "Device: no device File: (none)",
    "Begin: 0000 Length: 0000 Autostart: 0000",
};

// The menu of a fresh session on a window wide enough for its full layout.
std::vector<std::string> FullMenu()
{
    std::vector<std::string> lines = kMenuLines;
    lines.push_back(StatusOf("no device", "(none)", "Begin: 0000  Length: 0000  Autostart: 0000"));
    return lines;
}

// GoOnCompact: as GoOn, where the window has the compact menu.
testing::AssertionResult GoOnCompact(TmuxSession &menu)
{
    if (auto shown = menu.WaitForText(kAnyKey); !shown)
        return shown;
    menu.SendKey("Space");
    return menu.WaitForScreen(
        [](const std::string &screen) {
            return screen.find(kCompactMenu[1]) != std::string::npos &&
                   screen.find(kAnyKey) == std::string::npos;
        },
        "the compact menu");
}

// ScreenIs: waits until the screen shows exactly lines from its top and
// nothing under them, and none wider than width.
testing::AssertionResult ScreenIs(TmuxSession &menu, const std::vector<std::string> &lines,
                                  size_t width, const std::string &what)
{
    auto shown = [&](const std::string &screen) {
        std::vector<std::string> rows = Lines(screen);
        while (!rows.empty() && rows.back().empty())
            rows.pop_back();
        for (const auto &row : rows)
            if (row.size() > width)
                return false;
        return rows == lines;
    };
    return menu.WaitForScreen(shown, what);
}

// The menu is laid out for the window's size at the start and at every
// resize: no line wraps or scrolls, nothing of an earlier layout stays;
// below the size it needs it says so in one line, and keys wait for a
// larger window.
TEST_F(MenuScreenSize, TheMenuFitsTheWindowAtTheStartAndAtEveryResize)
{
    const std::vector<std::string> tooSmall = {"Too small: 34x12"};
    struct Window {
        int columns, rows;
        std::vector<std::string> shows;
    };
    // At 38 columns the long way of saying so fits exactly.
    const Window sizes[] = {{80, 24, FullMenu()},
                            {40, 12, kCompactMenu},
                            {20, 6, tooSmall},
                            {38, 5, {"Window too small: the menu needs 38x12"}}};
    for (const auto &start : sizes) {
        Size(start.columns, start.rows);
        ASSERT_TRUE(Start()) << start.columns;
        TmuxSession &menu = Session().menu;
        EXPECT_TRUE(ScreenIs(menu, start.shows, start.columns, "the menu at the start"))
            << start.columns << "x" << start.rows;
        for (const auto &size : sizes) {
            menu.Resize(size.columns, size.rows);
            EXPECT_TRUE(ScreenIs(menu, size.shows, size.columns, "the menu after a resize"))
                << start.columns << "x" << start.rows << " to " << size.columns << "x" << size.rows;
        }
        menu.SendKey("A");  // at 20x6: waits for a larger window
        menu.Resize(100, 40);
        EXPECT_TRUE(ScreenIs(menu, FullMenu(), 100, "the menu grown, A not taken"));
        EXPECT_TRUE(Quit(menu));
    }
}

// A key typed just before a resize is taken at the size it was typed at:
// A typed at the full menu chooses, though the window it comes to is too
// small for the menu (where a key would wait). The menu is stopped while
// both come, so that it meets them together.
TEST_F(MenuScreenSize, AKeyTypedJustBeforeAResizeIsTakenAtTheSizeItWasTypedAt)
{
    ASSERT_TRUE(Start());
    TmuxSession &menu = Session().menu;
    ASSERT_TRUE(MenuShown(menu));
    menu.Signal(SIGSTOP);
    menu.SendKey("A");
    menu.Resize(20, 6);
    menu.Signal(SIGCONT);
    EXPECT_TRUE(menu.WaitForText("Enter filename:"));
    menu.Resize(100, 40);
    menu.SendKey("C-c");
    EXPECT_TRUE(MenuShown(menu));
    EXPECT_TRUE(Quit(menu));
}

// The layout changes at exactly the heights it needs: the full menu from
// one line more than it shows (the cursor's), the compact one from its
// choices and status, the complaint about a key and then the title while
// a line is left. At 40x11 the compact menu has no line left: the
// complaint is not shown, and the top line stays on the screen.
struct HeightCase {
    const char *what;
    int columns, rows;
    std::vector<std::string> shows;     // at the start
    std::vector<std::string> afterKey;  // after a key that selects nothing
};

class MenuHeights : public MenuSession, public testing::WithParamInterface<HeightCase> {};

// CompactAt80: the compact menu of a fresh session 80 columns wide, its
// status on one line.
std::vector<std::string> CompactAt80()
{
    std::vector<std::string> lines(kCompactMenu.begin(), kCompactMenu.end() - 2);
    lines.push_back("Device: no device File: (none) Begin: 0000 Length: 0000 Autostart: 0000");
    return lines;
}

std::vector<std::string> With(std::vector<std::string> lines, const std::string &last)
{
    lines.push_back(last);
    return lines;
}

const std::vector<std::string> kCompactNoTitle(kCompactMenu.begin() + 1, kCompactMenu.end());

// The widths where the layout changes: 47 columns hold the full menu's
// widest line (the choices from column 16, the longest 31 wide), 46 do
// not; the status wraps at the width.
const std::vector<std::string> kFullAt47 =
    With(With(kMenuLines, "Device: no device  File: (none)  Begin: 0000"),
         "Length: 0000  Autostart: 0000");
const std::vector<std::string> kCompactAt46 =
    With(With(std::vector<std::string>(kCompactMenu.begin(), kCompactMenu.end() - 2),
              "Device: no device File: (none) Begin: 0000"),
         "Length: 0000 Autostart: 0000");

const HeightCase kHeights[] = {
    {"Full47x24", 47, 24, kFullAt47, With(kFullAt47, kComplaint)},
    {"Compact46x24", 46, 24, kCompactAt46, With(kCompactAt46, kComplaint)},
    {"Full80x15", 80, 15, FullMenu(), With(CompactAt80(), kComplaint)},
    {"Compact80x14", 80, 14, CompactAt80(), With(CompactAt80(), kComplaint)},
    {"CompactWithTitle40x12", 40, 12, kCompactMenu, With(kCompactNoTitle, kComplaint)},
    {"CompactWithoutTitle40x11", 40, 11, kCompactNoTitle, kCompactNoTitle},
};

TEST_P(MenuHeights, AreThoseTheLayoutNeedsAndNoLineMore)
{
    const HeightCase &c = GetParam();
    Size(c.columns, c.rows);
    ASSERT_TRUE(Start());
    TmuxSession &menu = Session().menu;
    EXPECT_TRUE(ScreenIs(menu, c.shows, c.columns, "the menu at the start"));
    menu.SendKey("G");
    EXPECT_TRUE(ScreenIs(menu, c.afterKey, c.columns, "the menu after a key that selects nothing"));
    EXPECT_TRUE(Quit(menu));
}

INSTANTIATE_TEST_SUITE_P(Windows, MenuHeights, testing::ValuesIn(kHeights), CaseName());

// The compact layout makes room as it can: the complaint about a key
// before the title; a choice's text starts on a screen of its own.
TEST_F(MenuScreenSize, TheCompactMenuKeepsTheComplaintAndClearsForAChoice)
{
    ASSERT_TRUE(StartCompact());
    TmuxSession &menu = Session().menu;
    menu.SendKey("G");
    std::vector<std::string> complained(kCompactMenu.begin() + 1, kCompactMenu.end());
    complained.push_back(kComplaint);
    EXPECT_TRUE(ScreenIs(menu, complained, 40, "the complaint in the title's place"));
    menu.SendKey("F");
    EXPECT_TRUE(ScreenIs(menu, {"Enter serial device:"}, 40, "F on a screen of its own"));
    menu.SendKey("C-c");
    EXPECT_TRUE(ScreenIs(menu, kCompactMenu, 40, "the menu again"));
    EXPECT_TRUE(Quit(menu));
}

// A line prompt's answer longer than the window scrolls on its line: the
// line never wraps, and the cursor's part of the answer is shown.
TEST_F(MenuScreenSize, ALongAnswerScrollsOnItsLine)
{
    ASSERT_TRUE(StartCompact());
    TmuxSession &menu = Session().menu;
    menu.SendKey("A");
    ASSERT_TRUE(menu.WaitForText("Enter filename:"));
    const std::string name = "abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJ";  // 46
    menu.Type(name);
    // 39 columns: the label's 16 and the last 22 typed, the cursor after them
    EXPECT_TRUE(ShowsLine(menu, "Enter filename: yz0123456789ABCDEFGHIJ"));
    menu.SendKey("Home");
    EXPECT_TRUE(ShowsLine(menu, "Enter filename: abcdefghijklmnopqrstuvw"));
    // a resize draws the prompt again on a cleared screen: nothing of the
    // line as it stood (wrapped by the terminal) stays
    menu.Resize(30, 12);
    EXPECT_TRUE(ScreenIs(menu, {"", "Enter filename: abcdefghijklm"}, 30, "the prompt narrowed"));
    menu.SendKey("End");
    EXPECT_TRUE(ShowsLine(menu, "Enter filename: 89ABCDEFGHIJ"));
    // 26 columns leave the answer 9 beside its label, fewer than the 10 it
    // is given at least: it goes on a line of its own
    menu.Resize(26, 12);
    EXPECT_TRUE(ScreenIs(menu, {"", "Enter filename:", "wxyz0123456789ABCDEFGHIJ"}, 26,
                         "the answer under its label"));
    menu.Resize(100, 40);
    EXPECT_TRUE(ScreenIs(menu, {"", "Enter filename: " + name}, 100, "the prompt widened"));
    menu.SendKey("Enter");
    EXPECT_TRUE(ShowsLine(menu, "Filename: " + name));
    ASSERT_TRUE(GoOn(menu));
    EXPECT_TRUE(Quit(menu));
}

// A transfer's status line is cut to the window's width, and so redrawn
// in place: it never wraps onto lines that would stay.
TEST_F(MenuScreenSize, TheStatusLineOfATransferNeverWraps)
{
    const std::string hold = TempDir() + "/pause over";
    ASSERT_TRUE(StartCompact({"-d", kLine, "x"}, true, {"QUORVANE_SLEEP_HOLD=" + hold}));
    auto [menu, device] = Session();
    menu.SendKey("D");
    // "Waiting for the device to play the tape (Ctrl-C cancels)", 39 columns of it
    EXPECT_TRUE(ShowsLine(menu, "Waiting for the device to play the tape"));
    menu.Feed(AsString(Stream("rx", Payload(700), 0)));
    ASSERT_TRUE(GoOnCompact(menu));
    menu.SendKey("C");
    // held in the first record pause, its line cut as it is drawn again
    EXPECT_TRUE(ShowsLine(menu, "Record 1 of 3: 0 of 700 bytes sent (0%)"));
    WriteFile(hold, "");
    ASSERT_TRUE(menu.WaitForText(kAnyKey));
    EXPECT_TRUE(menu.WaitForText("Sent 700 bytes in 0:"));
    ASSERT_TRUE(GoOnCompact(menu));
    EXPECT_TRUE(QuitUnwritten(menu));
}

// The editor shows as many whole bytes a row as the window has room for,
// 16, 8 or 4, lays itself out again at every resize, and on a window too
// small for a row of 4 says so and edits nothing.
TEST_F(MenuScreenSize, TheEditorShowsWholeBytesAndNeverEditsOneOffScreen)
{
    ASSERT_TRUE(StartCompact());
    TmuxSession &menu = Session().menu;
    Bytes file(0x40);
    for (size_t i = 0; i < file.size(); i++)
        file[i] = static_cast<uint8_t>(0x40 + i);  // @ABC...
    WriteFile(menu.WorkDir() + "/e.bin", AsString(file));
    menu.SendKey("A");
    ASSERT_TRUE(menu.WaitForText("Enter filename:"));
    menu.Type("e.bin");
    menu.SendKey("Enter");
    ASSERT_TRUE(GoOnCompact(menu));
    menu.SendKey("R");
    ASSERT_TRUE(menu.WaitForText("Length: 0040"));
    menu.SendKey("E");
    ASSERT_TRUE(menu.WaitForText("0000: 40  64  HEX"));
    EXPECT_EQ(Row(menu.Screen(), 0), "0000  40 41 42 43  44 45 46 47  @ABCDEFG");
    EXPECT_EQ(Row(menu.Screen(), 7), "0038  78 79 7A 7B  7C 7D 7E 7F  xyz{|}~.");
    for (int i = 0; i < 10; i++)
        menu.SendKey("Right");
    ASSERT_TRUE(menu.WaitForText("000A: 4A  74  HEX"));
    menu.Type("7e");
    ASSERT_TRUE(menu.WaitForText("000B: 4B  75  HEX"));
    EXPECT_EQ(Row(menu.Screen(), 1), "0008  48 49 7E 4B  4C 4D 4E 4F  HI~KLMNO");

    menu.Resize(20, 6);
    ASSERT_TRUE(ScreenIs(menu, {"Too small: 24x3"}, 20, "the editor too small"));
    for (const char *key : {"5", "Right", "Tab", "z", "C-u"})
        menu.SendKey(key);  // none of them moves or edits anything
    ASSERT_TRUE(menu.WaitFor([&] { return menu.UnreadKeys() == 0; }, "the keys read"));
    menu.Resize(24, 8);
    ASSERT_TRUE(menu.WaitForText("000B: 4B  75  HEX"));
    std::vector<std::string> rows = Lines(menu.Screen());
    ASSERT_GE(rows.size(), 8u);
    EXPECT_EQ(rows[0], "0000  40 41  42 43  @ABC");
    EXPECT_EQ(rows[2], "0008  48 49  7E 4B  HI~K") << "the cursor's row on screen";
    for (const auto &row : rows)
        EXPECT_LE(row.size(), 24u) << row;

    menu.Resize(24, 3);  // the smallest screen the editor takes: one row
    ASSERT_TRUE(menu.WaitForText("000B: 4B  75  HEX"));
    EXPECT_EQ(Row(menu.Screen(), 0), "0008  48 49  7E 4B  HI~K");

    menu.Resize(80, 24);
    ASSERT_TRUE(menu.WaitForText(
        "0000  40 41 42 43 44 45 46 47  48 49 7E 4B 4C 4D 4E 4F  @ABCDEFGHI~KLMNO"));
    EXPECT_TRUE(menu.WaitForText("000B: 4B  75  HEX"));
    menu.SendKey("End");  // of the row, then its start
    EXPECT_TRUE(menu.WaitForText("000F: 4F  79  HEX"));
    menu.SendKey("Home");
    EXPECT_TRUE(menu.WaitForText("0000: 40  64  HEX"));
    menu.SendKey("Escape");
    ASSERT_TRUE(MenuShown(menu));
    EXPECT_TRUE(QuitUnwritten(menu));
}

} // namespace

// quorvane-menu end to end in a real terminal (MenuSession: a tmux pane per
// test, the serial device played on a pseudo-terminal): the command line, the
// serial device (-d and F), the menu's keys, A's file name, the line prompts'
// editing keys and B's values.

#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "golden_stream.h"
#include "case_name.h"
#include "menu_session.h"
#include "process.h"
#include "pty_device.h"
#include "tmux_session.h"

namespace {

// The suites, one fixture.
using Menu = MenuSession;
using MenuDevice = MenuSession;
using MenuFilename = MenuSession;
using MenuParams = MenuSession;
using MenuLinePrompt = MenuSession;

// --- Command line ---------------------------------------------------------

struct RefusedCase {
    std::string what;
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

std::vector<RefusedCase> RefusedRows()
{
    const std::string last = " after it: the last argument is the file name";
    const RefusedCase cases[] = {
        {"VWithoutAFileName", {"-v"}, Why("-v needs a file name" + last)},
        {"BWithoutAFileName", {"-b"}, Why("-b needs a file name" + last)},
        {"AWithoutAFileName", {"-a", "100"}, Why("-a needs a value and a file name" + last)},
        {"DWithoutAFileName", {"-d", "/dev/ttyUSB0"},
         Why("-d needs a value and a file name" + last)},
        {"UnknownW", {"-w", "x"}, Why("unknown option -w")},
        {"UnknownX", {"-x"}, Why("unknown option -x")},
        {"UnknownXBeforeAName", {"-x", "x"}, Why("unknown option -x")},
        {"TwoLettersInOne", {"-ab", "x"},
         Why("unknown option -ab: each option is one letter, an argument of its own")},
        {"UnknownLongOption", {"--list", "x"}, Why("unknown option --list")},
        {"HelpNotAlone", {"--help", "x"}, Why("--help must be the only argument")},
        {"VersionNotAlone", {"-v", "--version"}, Why("--version must be the only argument")},
        {"BadHex", {"-a", "zz", "x"}, "GetHex: some error occurred when parsing options.\n"},
        {"ExtensionTooLong", {"-e", "abcdefghijklmnop", "x"},
         "Extension abcdefghijklmnop is too long: at most 15 characters.\n"},
        {"DevicePathTooLong", {"-d", "/dev/serial/by-id/x1", "x"},
         "Serial device path /dev/serial/by-id/x1 is too long: at most 19 characters, and it "
         "cannot be resolved: No such file or directory.\n"},
        {"TwoNames", {"x", "y"}, LeftOver("x")},
        {"OptionAfterAName", {"-v", "x", "-b", "y"}, LeftOver("x")},
        {"NameBeforeOptions", {"-e", "bin", "game.bin", "-d", "/dev/ttyS0", "x"},
         LeftOver("game.bin")},
        {"EmptyArgument", {"-b", "", "x"}, LeftOver("")},
    };
    return {std::begin(cases), std::end(cases)};
}

class MenuCommandLineRefused : public testing::TestWithParam<RefusedCase> {};

TEST_P(MenuCommandLineRefused, RefusedBeforeTheMenuWithStatusOne)
{
    const RefusedCase &c = GetParam();
    std::string args = testing::PrintToString(c.args);
    TmuxSession menu(kMenu, c.args);
    ASSERT_TRUE(menu.WaitForExit()) << args;
    EXPECT_EQ(menu.ExitStatus(), 1) << args;
    EXPECT_EQ(menu.Err(), c.err) << args;
    EXPECT_TRUE(ConsoleUsable(menu.SttyAfter())) << args;
    EXPECT_EQ(menu.Screen().find("Quorvane v1.0"), std::string::npos) << args;
}

INSTANTIATE_TEST_SUITE_P(Refusals, MenuCommandLineRefused, testing::ValuesIn(RefusedRows()),
                         CaseName());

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

struct AcceptedCase {
    std::string what;
    std::vector<std::string> args;
};

class MenuCommandLineAccepted : public testing::TestWithParam<AcceptedCase> {};

TEST_P(MenuCommandLineAccepted, AcceptedStartsTheMenu)
{
    const std::vector<std::string> &args = GetParam().args;
    TmuxSession menu(kMenu, args);
    ASSERT_TRUE(MenuShown(menu)) << testing::PrintToString(args);
    EXPECT_TRUE(Quit(menu));
    EXPECT_EQ(menu.Err(), "") << testing::PrintToString(args);
}

INSTANTIATE_TEST_SUITE_P(
    CommandLines, MenuCommandLineAccepted,
    testing::Values(AcceptedCase{"NoArguments", {}}, AcceptedCase{"V", {"-v", "x"}},
                    AcceptedCase{"B", {"-b", "x"}}, AcceptedCase{"E", {"-e", "bin", "x"}},
                    AcceptedCase{"A", {"-a", "100", "x"}},
                    AcceptedCase{"SeveralAndTheLongestExtension",
                                 {"-b", "-v", "-e", "123456789012345", "x"}}),
    CaseName());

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

// What the port's lock has to tell (here: a lock file passed over) stays
// under the menu: said on standard error, the menu drawn next would wipe
// it at once.
TEST_F(MenuDevice, WhatTheLockTellsStaysUnderTheMenu)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root, to plant a lock file of another user";
    PtyDevice device;
    const std::string name = "LCK.." + device.path.substr(device.path.rfind('/') + 1);
    const std::string lock = LockFolder() + "/" + name;
    WriteFile(lock, "         1\n");
    ASSERT_EQ(chown(lock.c_str(), 65534, 65534), 0);
    TmuxSession menu(kMenu, {"-d", device.path, "x"}, OnDevice(device));
    ASSERT_TRUE(MenuShown(menu));
    EXPECT_TRUE(
        ShowsLine(menu, "ignoring /run/lock/" + name + ": it names process 1 but belongs to user nobody"));
    EXPECT_TRUE(device.IsRaw300());
    unlink(lock.c_str());
}

// A device that cannot be used, at the start or with F, is reported; the
// menu goes on with no device open and its buffer and values as they were.
struct RefusedDeviceCase {
    const char *what;
    bool held;         // the test's line, held by another program
    std::string path;  // else this one
    std::string err;   // its report, but for the held line and the missing one
};

class MenuDeviceRefused : public MenuDevice,
                          public testing::WithParamInterface<RefusedDeviceCase> {};

TEST_P(MenuDeviceRefused, ADeviceThatCannotBeUsedIsReportedAndTheSessionGoesOn)
{
    const RefusedDeviceCase &c = GetParam();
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
    const std::string path = c.held ? held.path : c.path;
    const std::string err = c.held ? heldReport : c.path == missing ? missingReport : c.err;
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
    EXPECT_TRUE(SameSettings(held.Settings(), heldBefore)) << "the held line must be untouched";

    ASSERT_TRUE(OpenDevice(menu, device));
    ASSERT_TRUE(Send(menu));
    EXPECT_EQ(Hex(AsBytes(menu.Line())), Hex(Stream("prog.bin", payload, 0)));
    ASSERT_TRUE(GoOn(menu));
    EXPECT_TRUE(Quit(menu));
}

INSTANTIATE_TEST_SUITE_P(
    Devices, MenuDeviceRefused,
    testing::Values(RefusedDeviceCase{"Held", true, "", ""},
                    RefusedDeviceCase{"Missing", false, "/dev/no/ttyQ", ""},
                    RefusedDeviceCase{"Plain", false, "plain", "plain is not a serial device.\n"},
                    RefusedDeviceCase{"NullDevice", false, "/dev/null",
                                      "/dev/null is not a serial device.\n"}),
    CaseName());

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
// DashDCases: the rows, made for the devices of the test that runs them.
std::vector<DashDCase> DashDCases(const std::string &held, const std::string &denied)
{
    const std::string missing = "/dev/no/ttyQ";
    return {
        {"missing", missing,
         {"No such file or directory: No such file or directory",
          "Serial port " + missing + " cannot be opened."},
         false},
        {"held", held, {"Serial port " + held + " is in use by another program."}, false},
        {"not permitted", denied,
         {"Permission denied: Permission denied", "Serial port " + denied + " cannot be opened.",
          denied + " is crw------- root root (as ls -l shows it): only its owner root "
                   "may open it, and joining its group would not help.",
          "To use it, have a udev rule give it a group with read and write access (such as "
          "dialout) and join that group, or work from the owner's account."},
         true},
    };
}

class MenuDashD : public MenuDevice, public testing::WithParamInterface<DashDCase> {};

TEST_P(MenuDashD, ADashDThatCannotBeUsedIsToldOnTheScreenAsFTellsIt)
{
    PtyDevice held;
    LineHolder holder(held);
    PtyDevice denied;
    ASSERT_EQ(chmod(denied.path.c_str(), 0600), 0);
    std::optional<Runner> nobody = Unprivileged(kMenu);
    const std::vector<DashDCase> cases = DashDCases(held.path, denied.path);
    const DashDCase &c = *std::find_if(cases.begin(), cases.end(), [](const DashDCase &row) {
        return std::string(row.what) == GetParam().what;
    });
    if (c.unprivileged && !(geteuid() == 0 && nobody))
        GTEST_SKIP() << "needs root, who owns the device, and a user who may not open it";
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

// The rows' names; the rows themselves are made by DashDCases as each runs.
INSTANTIATE_TEST_SUITE_P(Devices, MenuDashD,
                         testing::ValuesIn(DashDCases("(held)", "(denied)")), CaseName());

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

struct LowerCaseKey {
    std::string what;
    const char *key;
    std::string shows;
};

std::vector<LowerCaseKey> LowerCaseKeyRows()
{
    const LowerCaseKey cases[] = {
        {"A", "a", "Enter filename:"},
        {"B", "b", "Get Parameters"},
        {"C", "c", "No serial device open: choose F first"},
        {"D", "d", "No serial device open: choose F first"},
        {"E", "e", "Begin..Begin+Length"},
        {"F", "f", "Enter serial device:"},
        {"R", "r", OpenPrompt("")},  // asks for a file name
    };
    return {std::begin(cases), std::end(cases)};
}

class MenuLowerCaseKey : public Menu, public testing::WithParamInterface<LowerCaseKey> {};

TEST_P(MenuLowerCaseKey, LowerCaseKeysSelectAsCapitals)
{
    const LowerCaseKey &c = GetParam();
    ASSERT_TRUE(Start());
    TmuxSession &menu = Session().menu;
    menu.SendKey(c.key);
    EXPECT_TRUE(menu.WaitForText(c.shows)) << c.key;
}

INSTANTIATE_TEST_SUITE_P(Keys, MenuLowerCaseKey, testing::ValuesIn(LowerCaseKeyRows()), CaseName());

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

// Left, Right, Home, End, Delete and Backspace (as 0x7F and as 0x08) edit
// the line where the cursor stands; every other escape sequence, whatever
// its form, is dropped whole: nothing of it lands in the name.
std::vector<LineKeysCase> LineKeysRows()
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
    return {std::begin(cases), std::end(cases)};
}

class MenuLinePromptKeys : public MenuLinePrompt,
                           public testing::WithParamInterface<LineKeysCase> {};

TEST_P(MenuLinePromptKeys, EditingKeysEditWhereTheCursorStandsAndOtherSequencesAreDropped)
{
    const LineKeysCase &c = GetParam();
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

INSTANTIATE_TEST_SUITE_P(Keys, MenuLinePromptKeys, testing::ValuesIn(LineKeysRows()), CaseName());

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
    std::string what;
    std::vector<std::string> keys;
    std::string typed;   // the entry line as the keys leave it
    std::string result;  // the values taken
};

std::vector<ParamsCase> ParamsRows()
{
    const ParamsCase cases[] = {
        {"ReturnAlone", {"Enter", "Enter", "Enter"},
         "Begin: 0000 Length: 0000 Autostart: 0000",
         "Begin: 0000 Length: 0000 Autostart: 0000"},
        {"ValuesTyped", {"1", "0", "0", "0", "Enter", "2", "0", "Enter", "Enter"},
         "Begin: 1000 Length: 0020 Autostart: 1000",
         "Begin: 1000 Length: 0020 Autostart: 1000"},
        {"EscapeGivesTheStartValue", {"1", "2", "Enter", "3", "Escape", "4", "Escape"},
         "Begin: 0012 Length: 0003 Autostart: 0124",
         "Begin: 0012 Length: 0000 Autostart: 0012"},
        {"EscapedBeginThenValues", {"7", "Escape", "Enter", "9", "Enter"},
         "Begin: 0007 Length: 0000 Autostart: 0009",
         "Begin: 0000 Length: 0000 Autostart: 0009"},
    };
    return {std::begin(cases), std::end(cases)};
}

class MenuParamsEntry : public MenuParams, public testing::WithParamInterface<ParamsCase> {};

TEST_P(MenuParamsEntry, ReturnTakesAFieldAndAnyOtherKeyItsStartValue)
{
    const ParamsCase &c = GetParam();
    ASSERT_TRUE(Start());
    TmuxSession &menu = Session().menu;
    ASSERT_TRUE(SetParams(menu, c.keys));
    std::string shown = "Get Parameters\n" + c.typed + "\n" + c.result + "\n\n" + kAnyKey;
    EXPECT_NE(menu.Screen().find(shown), std::string::npos)
        << testing::PrintToString(c.keys) << "\n" << menu.Screen();
    ASSERT_TRUE(GoOn(menu));
    EXPECT_TRUE(Quit(menu));
}

INSTANTIATE_TEST_SUITE_P(Entries, MenuParamsEntry, testing::ValuesIn(ParamsRows()), CaseName());

} // namespace

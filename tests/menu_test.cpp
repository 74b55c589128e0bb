// quorvane-menu end to end in a real terminal: every test runs the menu in
// a tmux pane of its own, types its keys one at a time, reads the screen,
// plays the serial device on a pseudo-terminal, and checks the exit status
// and the console settings that the program leaves behind.
#include <csignal>
#include <cstring>
#include <gtest/gtest.h>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "golden_stream.h"
#include "process.h"
#include "pty_device.h"
#include "tmux_session.h"

namespace {

// The build has to define the macro as a string with the program's path; each session below starts
// this binary.
const std::string kMenu = QUORVANE_MENU_BIN;

// The refusal test compares this text with the whole of standard error by equality, so every tab,
// blank and newline in it counts.
const std::string kUsage =
    "\nusage: quorvane [OPTIONS] filename\nOptions:\n\t-a\t\t\t  Autostart (default: 0000)"
    "  -b            Batch mode: exits if specified file doesn't exist\n"
    "  -e [ext]      Output filename extension (without the dot)\n"
    "  -v            Verbose messages for debugging purposes\n";

const std::string kComplaint = "Se fout de ma gueule";
// The helpers take this prompt as the sign that a choice has finished its output, and ShowsMenu
// takes its absence as the sign that the wait is over.
const std::string kAnyKey = "Press any key to go on";
const std::string kNoDevice = "No serial device open: choose F first";

// Blank lines inside the text are kept, so an index matches the row on the screen: "a\n\nb" gives
// "a", "" and "b". A final newline adds no extra line, and an empty screen gives an empty vector.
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
    // The key stands in column 8 and the text starts in column 16, which is where two tabs put
    // them once they have become blanks.
    auto item = [](char key, const char *text) {
        return std::string(8, ' ') + key + std::string(7, ' ') + text;
    };
    // These are 12 lines including the blank ones, so the first row below the menu has index 12.
    // The key tests use the size of this list to find it.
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
                                    item('Q', "Quit"),
                                    ""};
}();

// ShowsMenu: the screen begins with the whole menu and holds nothing of an
// earlier choice's key wait.
bool ShowsMenu(const std::string &screen)
{
    // The size is checked first because std::equal with three iterators would read past the end of
    // a shorter screen. Lines below the menu are accepted, so a menu with a complaint under it
    // passes too. A test that needs to see the effect of a key must therefore wait for that effect
    // first.
    std::vector<std::string> lines = Lines(screen);
    return lines.size() >= kMenuLines.size() &&
           std::equal(kMenuLines.begin(), kMenuLines.end(), lines.begin()) &&
           screen.find(kAnyKey) == std::string::npos;
}

// The options keep only a pointer to the device. Tests declare the PtyDevice before the
// TmuxSession, so that it is destroyed after the session that uses it.
TmuxOptions OnDevice(PtyDevice &device)
{
    TmuxOptions options;
    options.device = &device;
    return options;
}

// For tests that hand the program its whole input beforehand instead of pressing keys, which lets
// them reach the end of input.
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

// The whole line must match, not a part of it. After a backspace, "Enter filename: prog.b" must
// not be satisfied by a screen that still shows "prog.bx", as a text search would be.
testing::AssertionResult ShowsLine(TmuxSession &menu, const std::string &line)
{
    return menu.WaitForScreen(
        [&](const std::string &screen) {
            for (const auto &shown : Lines(screen))
                if (shown == line)
                    return true;
            return false;
        },
        "the line \"" + line + "\"");
}

// ConsoleUsable: `stty -a` shows the line editing and echo back on.
testing::AssertionResult ConsoleUsable(const std::string &stty)
{
    // Whole words are compared because stty writes a flag that is off with a leading minus:
    // "-icanon" contains "icanon" but is another word, and "echoe" does not count as "echo".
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
    // The menu must be waiting for a key. The status and the console settings are read only after
    // the exit has been seen, and the first step that fails is returned with its own message.
    menu.SendKey(key);
    if (auto ended = menu.WaitForExit(); !ended)
        return ended;
    if (menu.ExitStatus() != 0)
        return testing::AssertionFailure() << "exit status " << menu.ExitStatus();
    return ConsoleUsable(menu.SttyAfter());
}

// GoOn: answers a key wait and waits for the menu.
testing::AssertionResult GoOn(TmuxSession &menu)
{
    // The prompt is awaited before the key is sent, so the key answers this wait and nothing
    // earlier. MenuShown then cannot succeed on the old screen, because ShowsMenu refuses one that
    // still holds the prompt.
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
    // Enter is sent only after the full path has been echoed, so a lost or altered character fails
    // here and not later as a device that does not open.
    if (auto echoed = menu.WaitForText("Enter serial device: " + device.path); !echoed)
        return echoed;
    menu.SendKey("Enter");
    if (auto shown = MenuShown(menu); !shown)
        return shown;
    // The line settings are looked at after the menu has come back, since before that the program
    // may still be opening the device.
    if (!device.IsRaw300())
        return testing::AssertionFailure() << "the line is not raw at 300 baud after F";
    return testing::AssertionSuccess();
}

// NameFile: choice A with name, echoed back.
testing::AssertionResult NameFile(TmuxSession &menu, const std::string &name)
{
    menu.SendKey("A");
    if (auto asked = menu.WaitForText("Enter filename:"); !asked)
        return asked;
    menu.Type(name);
    menu.SendKey("Enter");
    // This is the program's answer, not the entry line: that one begins with "Enter filename:" and
    // cannot match as a whole line.
    if (auto echoed = ShowsLine(menu, "Filename: " + name); !echoed)
        return echoed;
    return GoOn(menu);
}

// ReadIntoBuffer: choice A with name, then choice R, which shows nothing.
testing::AssertionResult ReadIntoBuffer(TmuxSession &menu, const std::string &name)
{
    if (auto named = NameFile(menu, name); !named)
        return named;
    // There is no text to wait for, so success here only means that the key was sent. Whether the
    // file got into the buffer shows later, in the header, the editor or the stream that the test
    // checks.
    menu.SendKey("R");
    return testing::AssertionSuccess();
}

// SetParams: choice B with keys, one at a time; waits for its result.
testing::AssertionResult SetParams(TmuxSession &menu, const std::vector<std::string> &keys)
{
    // The keys must finish all three fields, begin, length and autostart, or the last wait runs
    // out. The menu is left at its key wait so that the result can be read; callers use GoOn to
    // leave it.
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
    // The screen is left at the key wait, with the header and messages still readable, so callers
    // follow with GoOn. It also serves where nothing is sent, because that message ends in the
    // same wait.
    menu.SendKey("C");
    return menu.WaitForText(kAnyKey);
}

// Row: line n of the screen, or "".
std::string Row(const std::string &screen, size_t n)
{
    std::vector<std::string> lines = Lines(screen);
    // A row past the end gives an empty string, so callers can take substr(0, n) of it and get a
    // failed comparison instead of an exception.
    return n < lines.size() ? lines[n] : "";
}

// --- Command line ---------------------------------------------------------

struct RefusedCase {
    std::vector<std::string> args;
    // The whole of standard error, compared by equality.
    std::string err;
};

TEST(MenuCommandLine, RefusedBeforeTheMenuWithStatusOne)
{
    // In the second case 100 is taken as the value of -a, which leaves no file name. The last two
    // go one over their limits: the extension has 16 characters where 15 fit, the path 20 where 19
    // fit.
    const RefusedCase cases[] = {
        {{"-v"}, kUsage},
        {{"-a", "100"}, kUsage},
        {{"-w", "x"}, kUsage},
        {{"-x", "x"}, kUsage},
        {{"-ab", "x"}, kUsage},
        {{"-a", "zz", "x"}, "GetHex: some error occurred when parsing options.\n"},
        {{"-e", "abcdefghijklmnop", "x"},
         "Extension abcdefghijklmnop is too long: at most 15 characters.\n"},
        {{"-d", "/dev/serial/by-id/x1", "x"},
         "Serial device path /dev/serial/by-id/x1 is too long: at most 19 characters.\n"},
    };
    for (const auto &c : cases) {
        std::string args = testing::PrintToString(c.args);
        TmuxSession menu(kMenu, c.args);
        // Without an exit there is no status to compare, so this check ends the test while the
        // ones after it only record their failures.
        ASSERT_TRUE(menu.WaitForExit()) << args;
        EXPECT_EQ(menu.ExitStatus(), 1) << args;
        EXPECT_EQ(menu.Err(), c.err) << args;
        EXPECT_TRUE(ConsoleUsable(menu.SttyAfter())) << args;
        EXPECT_EQ(menu.Screen().find("Quorvane v1.0"), std::string::npos) << args;
    }
}

TEST(MenuCommandLine, AcceptedStartsTheMenu)
{
    // An empty command line is accepted, although -v without a file name is refused. The device
    // path of 19 characters and the extension of 15 sit exactly at the limits that the refusal
    // test exceeds by one.
    const std::vector<std::string> cases[] = {
        {}, {"-v", "x"}, {"-b", "x"}, {"-e", "bin", "x"}, {"-d", "/dev/serial/by-id/x", "x"},
        {"-a", "100", "x"}, {"-b", "-v", "-e", "123456789012345", "x"},
    };
    for (const auto &args : cases) {
        TmuxSession menu(kMenu, args);
        ASSERT_TRUE(MenuShown(menu)) << testing::PrintToString(args);
        EXPECT_TRUE(Quit(menu));
        EXPECT_EQ(menu.Err(), "") << testing::PrintToString(args);
    }
}

// --- The menu and its keys ------------------------------------------------

TEST(Menu, KeysThatSelectNothingAreToldOffAndTheMenuComesBack)
{
    for (const char *key : {"G", "p", "7", "Enter", "Escape"}) {
        TmuxSession menu(kMenu, {});
        ASSERT_TRUE(MenuShown(menu));
        menu.SendKey(key);
        // The complaint is awaited first, because the menu alone was already on the screen before
        // the key.
        ASSERT_TRUE(menu.WaitForText(kComplaint)) << key;
        std::vector<std::string> lines = Lines(menu.Screen());
        // Makes sure that the row below the menu exists before it is indexed.
        ASSERT_GT(lines.size(), kMenuLines.size());
        EXPECT_TRUE(std::equal(kMenuLines.begin(), kMenuLines.end(), lines.begin())) << key;
        EXPECT_EQ(lines[kMenuLines.size()], kComplaint) << key;
        // The complaint comes without a key wait, so Q can follow at once.
        EXPECT_TRUE(Quit(menu));
    }
}

TEST(Menu, LowerCaseKeysSelectAsCapitals)
{
    struct Case {
        const char *key;
        const char *shows;
    };
    // Every text appears without further input. The c and d choices stop at the missing device, so
    // no PtyDevice is needed. Sessions end in the middle of a choice, hence each key gets a fresh
    // one.
    const Case cases[] = {
        {"a", "Enter filename:"},
        {"b", "Get Parameters"},
        {"c", "No serial device open: choose F first"},
        {"d", "No serial device open: choose F first"},
        {"e", "Begin..Begin+Length"},
        {"f", "Enter serial device:"},
    };
    for (const auto &c : cases) {
        TmuxSession menu(kMenu, {});
        ASSERT_TRUE(MenuShown(menu));
        menu.SendKey(c.key);
        EXPECT_TRUE(menu.WaitForText(c.shows)) << c.key;
    }
    TmuxSession menu(kMenu, {});
    ASSERT_TRUE(MenuShown(menu));
    menu.SendKey("r");
    // No name has been given, so r asks for one. That prompt goes to standard error, which is why
    // the condition looks there and not at the screen.
    EXPECT_TRUE(menu.WaitFor(
        [&] { return menu.Err().find("cannot be opened. Enter new filename: ") != std::string::npos; },
        "r to ask for a file name"));
}

TEST(Menu, QuitGivesTheConsoleBack)
{
    TmuxSession menu(kMenu, {});
    ASSERT_TRUE(MenuShown(menu));
    // The settings have to be read while the menu is up; after Q they are back to normal and would
    // say nothing about how keys were read.
    termios during = menu.PaneSettings();
    EXPECT_EQ(during.c_lflag & (ICANON | ECHO), 0u) << "keys must come one at a time, unechoed";
    EXPECT_TRUE(Quit(menu, "q"));
    EXPECT_EQ(menu.Err(), "");
}

// --- A: the file name -----------------------------------------------------

TEST(MenuFilename, TypedEchoedAndCorrectedWithBackspace)
{
    TmuxSession menu(kMenu, {});
    ASSERT_TRUE(MenuShown(menu));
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

TEST(MenuFilename, LongerThan259IsCutAndSentSo)
{
    PtyDevice device;
    TmuxSession menu(kMenu, {}, OnDevice(device));
    ASSERT_TRUE(MenuShown(menu));
    ASSERT_TRUE(OpenDevice(menu, device));
    std::string name;
    // The letters repeat every 26 places, so a name that was shifted or cut elsewhere would differ
    // from the expected one.
    for (int i = 0; name.size() < 300; i++)
        name += char('a' + i % 26);
    menu.SendKey("A");
    ASSERT_TRUE(menu.WaitForText("Enter filename:"));
    // NameFile cannot be used here, as it waits for the full name to be echoed back and this one
    // is shortened.
    menu.Type(name);
    menu.SendKey("Enter");
    ASSERT_TRUE(menu.WaitForText("Too long: kept the first 259 characters"));
    ASSERT_TRUE(GoOn(menu));
    // A length of zero would send nothing, so one byte is set to get a stream that carries the
    // name.
    ASSERT_TRUE(SetParams(menu, {"Enter", "1", "Enter", "Enter"}));  // Length 0001
    ASSERT_TRUE(GoOn(menu));
    ASSERT_TRUE(Send(menu));
    const std::string &line = menu.Line();
    // The name starts 73 bytes into the stream and takes 260: the 259 characters kept and a
    // closing zero byte. The size check comes first because substr throws when its start lies past
    // the end.
    ASSERT_GE(line.size(), 73u + 260u);
    EXPECT_EQ(line.substr(73, 260), name.substr(0, 259) + '\0');
}

// --- B: begin, length and autostart ---------------------------------------

struct ParamsCase {
    std::vector<std::string> keys;
    std::string typed;   // the entry line as the keys leave it
    std::string result;  // the values taken
};

TEST(MenuParams, ReturnTakesAFieldAndAnyOtherKeyItsStartValue)
{
    // Digits shift in from the right in hex, and autostart starts from the begin just taken. In
    // the third case begin becomes 0012, so typing 4 shows 0124, and Escape puts back 0012; the
    // length shows 0003 but Escape returns it to 0000. In the fourth, Escape drops the 7, so
    // autostart starts from 0000 and the 9 makes 0009.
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
        TmuxSession menu(kMenu, {});
        ASSERT_TRUE(MenuShown(menu));
        ASSERT_TRUE(SetParams(menu, c.keys));
        // The entry line and the result are searched for as one string, so they must follow each
        // other directly. They differ wherever a field was left with Escape.
        std::string shown = "Get Parameters\n" + c.typed + "\n" + c.result + "\n\n" + kAnyKey;
        EXPECT_NE(menu.Screen().find(shown), std::string::npos)
            << testing::PrintToString(c.keys) << "\n" << menu.Screen();
        ASSERT_TRUE(GoOn(menu));
        EXPECT_TRUE(Quit(menu));
    }
}

// --- C: playing the buffer ------------------------------------------------

TEST(MenuTapeWrite, SendsTheFileReadWithRAndTheAutostartOfTheCommandLine)
{
    PtyDevice device;
    TmuxSession menu(kMenu, {"-a", "100", "x"}, OnDevice(device));
    const Bytes payload = Payload(600);  // three records, two pauses
    // The file goes into the session's own working directory, so the session must exist first, and
    // the file must be there before R reads it.
    WriteFile(menu.WorkDir() + "/prog.bin", AsString(payload));
    ASSERT_TRUE(MenuShown(menu));
    ASSERT_TRUE(OpenDevice(menu, device));
    ASSERT_TRUE(ReadIntoBuffer(menu, "prog.bin"));
    ASSERT_TRUE(Send(menu));
    std::string screen = menu.Screen();
    // Length 0258 is 600 in hex and was set by R alone, as B is not used here. The two dots go
    // with the two pauses checked below.
    EXPECT_NE(screen.find("\nFilename: prog.bin Begin: 0000 Length: 0258 Autostart: 0100\n"
                          "\nPlay tape file\n..\n" + kAnyKey),
              std::string::npos)
        << screen;
    // Both sides are turned into hex so that a difference can be read in the failure message.
    EXPECT_EQ(Hex(AsBytes(menu.Line())), Hex(Stream("prog.bin", payload, 0x0100)));
    EXPECT_EQ(menu.Sleeps(), std::vector<unsigned>({8, 8}));
    ASSERT_TRUE(GoOn(menu));
    EXPECT_TRUE(Quit(menu));
}

TEST(MenuTapeWrite, LengthZeroSendsNothing)
{
    PtyDevice device;
    TmuxSession menu(kMenu, {}, OnDevice(device));
    ASSERT_TRUE(MenuShown(menu));
    ASSERT_TRUE(OpenDevice(menu, device));
    // The device is open but neither R nor B has been used, so the length is still zero and must
    // be the only reason for sending nothing.
    ASSERT_TRUE(Send(menu));
    EXPECT_TRUE(ShowsLine(menu, "Length is 0000: nothing to send (set it with B or R)"));
    ASSERT_TRUE(GoOn(menu));
    EXPECT_EQ(menu.Line(), "");
    EXPECT_TRUE(menu.Sleeps().empty());
    EXPECT_TRUE(Quit(menu));
}

TEST(MenuTapeWrite, CAndDWithoutADeviceSayChooseF)
{
    for (const char *key : {"C", "D"}) {
        PtyDevice device;
        TmuxSession menu(kMenu, {}, OnDevice(device));
        // With a file in the buffer the length is not zero, so the missing device is what stops C.
        // The PtyDevice is there to show that no byte reaches it, since F is never pressed.
        WriteFile(menu.WorkDir() + "/p", AsString(Payload(10)));
        ASSERT_TRUE(MenuShown(menu));
        ASSERT_TRUE(ReadIntoBuffer(menu, "p"));
        menu.SendKey(key);
        EXPECT_TRUE(ShowsLine(menu, kNoDevice)) << key;
        ASSERT_TRUE(GoOn(menu));
        EXPECT_EQ(menu.Line(), "") << key;
        EXPECT_TRUE(Quit(menu));
    }
}

// --- D: recording a stream ------------------------------------------------

TEST(MenuTapeRead, StoresAtBeginAndCSendsFromOffsetZero)
{
    PtyDevice device;
    TmuxSession menu(kMenu, {}, OnDevice(device));
    // The bytes run down from FF to 00, so no value repeats and a byte overwritten or moved by the
    // read shows up in the final stream.
    Bytes before(0x100);
    for (size_t i = 0; i < before.size(); i++)
        before[i] = uint8_t(0xFF - i);
    WriteFile(menu.WorkDir() + "/base.bin", AsString(before));
    const Bytes received = Payload(300);
    ASSERT_TRUE(MenuShown(menu));
    ASSERT_TRUE(OpenDevice(menu, device));
    ASSERT_TRUE(ReadIntoBuffer(menu, "base.bin"));
    // Begin is 0100, just behind the 256 bytes of base.bin, so the received data must be stored
    // after them and leave them intact.
    ASSERT_TRUE(SetParams(menu, {"1", "0", "0", "Enter", "Enter", "Enter"}));
    ASSERT_TRUE(GoOn(menu));

    menu.SendKey("D");
    // The stream is fed only once the program says it is reading, so that it does not arrive too
    // early.
    ASSERT_TRUE(menu.WaitForText("Play tape file"));
    menu.Feed(AsString(Stream("rx", received, 0x1234)));
    ASSERT_TRUE(menu.WaitForText(kAnyKey));
    // The header shows the name from the stream and length 012C, which is the 300 bytes received.
    // Begin and autostart remain 0100, while the stream's own autostart is shown separately.
    EXPECT_NE(menu.Screen().find(Header("rx", 0x0100, 0x012C, 0x0100) + StreamAutostart(0x1234) +
                                 "\nSuccess\n" + kAnyKey),
              std::string::npos)
        << menu.Screen();
    EXPECT_EQ(menu.Line(), "") << "a read sends nothing";
    ASSERT_TRUE(GoOn(menu));

    // Length 022C is 556, the 256 bytes of base.bin plus the 300 received. Begin is still 0100,
    // yet the data sent must start with the first byte of the buffer.
    ASSERT_TRUE(SetParams(menu, {"1", "0", "0", "Enter", "2", "2", "C", "Enter", "Enter"}));
    ASSERT_TRUE(GoOn(menu));
    ASSERT_TRUE(Send(menu));
    // The name sent is still the one given with A, not "rx" from the received stream, and the
    // autostart is the one entered with B.
    EXPECT_EQ(Hex(AsBytes(menu.Line())), Hex(Stream("base.bin", Cat({before, received}), 0x0100)));
    EXPECT_EQ(menu.Sleeps(), std::vector<unsigned>({8, 8}));
    ASSERT_TRUE(GoOn(menu));
    EXPECT_TRUE(Quit(menu));
}

TEST(MenuTapeRead, AGoodEndRecordGivesCItsAutostart)
{
    const Bytes payload = Payload(20);
    struct Case {
        int wrong;          // spoils the end record's checksum
        uint16_t autostart;  // in the stream C then sends
        const char *result;
    };
    for (const Case c : {Case{0, 0x8000, "\nSuccess\n"}, Case{1, 0x0100, "\nAstart checksum error\n"}}) {
        PtyDevice device;
        TmuxSession menu(kMenu, {"-a", "100", "x"}, OnDevice(device));
        ASSERT_TRUE(MenuShown(menu));
        ASSERT_TRUE(OpenDevice(menu, device));
        menu.SendKey("D");
        ASSERT_TRUE(menu.WaitForText("Play tape file"));
        // The stream is put together record by record because the end record's checksum has to be
        // spoiled in the second case, while the data record before it stays good.
        menu.Feed(AsString(Cat({Zeros(72), Sync, NameField("rx"), LengthField(20),
                                DataRecord(0, payload), EndRecord(0x8000, c.wrong), Zeros(72)})));
        ASSERT_TRUE(menu.WaitForText(kAnyKey));
        EXPECT_NE(menu.Screen().find(c.result), std::string::npos) << menu.Screen();
        // The two conditions must agree: the stream's autostart is shown when the checksum is
        // right and must be absent when it is wrong.
        EXPECT_EQ(menu.Screen().find(StreamAutostart(0x8000)) != std::string::npos, c.wrong == 0)
            << menu.Screen();
        ASSERT_TRUE(GoOn(menu));
        ASSERT_TRUE(Send(menu));
        // The data are kept in both cases and the read itself has set the length to 20. Only the
        // autostart differs: 8000 from a good end record, otherwise 0100 from the command line.
        // The name is empty because A was never used.
        EXPECT_EQ(Hex(AsBytes(menu.Line())), Hex(Stream("", payload, c.autostart)));
        ASSERT_TRUE(GoOn(menu));
        EXPECT_TRUE(Quit(menu));
    }
}

// --- E: the buffer editor -------------------------------------------------

TEST(MenuEditor, EditUndoAndSearchThenCSendsTheEditedBuffer)
{
    PtyDevice device;
    TmuxSession menu(kMenu, {}, OnDevice(device));
    Bytes file(0x40);
    // Offset i holds 40 + i in hex, so the address of any value can be worked out, and all but the
    // last byte, 7F, are printable.
    for (size_t i = 0; i < file.size(); i++)
        file[i] = uint8_t(0x40 + i);  // @ABC...
    WriteFile(menu.WorkDir() + "/e.bin", AsString(file));
    ASSERT_TRUE(MenuShown(menu));
    ASSERT_TRUE(OpenDevice(menu, device));
    ASSERT_TRUE(ReadIntoBuffer(menu, "e.bin"));

    // The part of the status line that stays the same as the cursor moves; before it come the
    // address and the byte in hex and decimal. Waiting for both together shows that the cursor has
    // arrived.
    const std::string status = "  HEX    Begin..Begin+Length 0000..0040";
    menu.SendKey("E");
    ASSERT_TRUE(menu.WaitForText("0000: 40  64" + status));
    std::vector<std::string> lines = Lines(menu.Screen());
    // 64 bytes at 16 a row make four rows, so the index 3 below exists.
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[0], "0000  40 41 42 43 44 45 46 47  48 49 4A 4B 4C 4D 4E 4F  @ABCDEFGHIJKLMNO");
    EXPECT_EQ(lines[3], "0030  70 71 72 73 74 75 76 77  78 79 7A 7B 7C 7D 7E 7F  pqrstuvwxyz{|}~.");

    ASSERT_TRUE(menu.Press("7"));
    // The second digit completes the byte and moves the cursor on to 0001. The test waits for that
    // status before it reads the row, so it does not see a half-entered byte.
    menu.SendKey("e");
    ASSERT_TRUE(menu.WaitForText("0001: 41  65" + status));
    EXPECT_EQ(Row(menu.Screen(), 0).substr(0, 12), "0000  7E 41 ");
    ASSERT_TRUE(menu.Press("9"));
    menu.SendKey("9");
    ASSERT_TRUE(menu.WaitForText("0002: 42  66" + status));
    EXPECT_EQ(Row(menu.Screen(), 0).substr(0, 12), "0000  7E 99 ");
    // Undo brings back both the old value, 41 in place of 99, and the cursor's position, 0001.
    menu.SendKey("C-u");
    ASSERT_TRUE(menu.WaitForText("0001: 41  65" + status));
    EXPECT_EQ(Row(menu.Screen(), 0).substr(0, 12), "0000  7E 41 ");

    menu.SendKey("C-s");
    ASSERT_TRUE(menu.WaitForText("Search (hex bytes or \"text\", empty: again):"));
    menu.Type("5A 5B");
    ASSERT_TRUE(menu.WaitForText("empty: again): 5A 5B"));
    menu.SendKey("Enter");
    // The file holds 40 + i at offset i, so 5A, decimal 90, is found at 001A.
    ASSERT_TRUE(menu.WaitForText("001A: 5A  90" + status));
    menu.SendKey("Escape");
    ASSERT_TRUE(MenuShown(menu));

    ASSERT_TRUE(Send(menu));
    // Only the first byte differs from the file, since the second edit was undone.
    Bytes edited = file;
    edited[0] = 0x7E;
    EXPECT_EQ(Hex(AsBytes(menu.Line())), Hex(Stream("e.bin", edited, 0)));
    ASSERT_TRUE(GoOn(menu));
    EXPECT_TRUE(Quit(menu));
}

// --- R: the open prompt ---------------------------------------------------

TEST(MenuReadFile, BatchModeStopsOnAFileThatCannotBeOpened)
{
    TmuxSession menu(kMenu, {"-b", "x"});
    ASSERT_TRUE(MenuShown(menu));
    menu.SendKey("R");
    ASSERT_TRUE(menu.WaitForExit());
    EXPECT_EQ(menu.ExitStatus(), 1);
    // A was not used, so the name in the message is empty, which leaves two blanks after "Input
    // file". Batch mode ends there without asking for another name.
    EXPECT_EQ(menu.Err(), "No such file or directory: No such file or directory\n"
                          "Input file  cannot be opened.\n");
    EXPECT_TRUE(ConsoleUsable(menu.SttyAfter()));
}

TEST(MenuReadFile, AnotherNameIsAskedForTypedAndRead)
{
    TmuxSession menu(kMenu, {});
    WriteFile(menu.WorkDir() + "/hello", "hello");
    ASSERT_TRUE(MenuShown(menu));
    ASSERT_TRUE(NameFile(menu, "gone"));
    menu.SendKey("R");
    // The prompt is on standard error, while the typed answer is awaited on the screen below.
    ASSERT_TRUE(menu.WaitFor(
        [&] { return menu.Err().find("Input file gone cannot be opened. Enter new filename: ") !=
                     std::string::npos; },
        "the open prompt"));
    menu.Type("hello");
    ASSERT_TRUE(menu.WaitForText("hello")) << "the answer is echoed as typed";
    menu.SendKey("Enter");
    // A successful R returns straight to the menu, with no key wait to answer.
    ASSERT_TRUE(MenuShown(menu));
    menu.SendKey("E");
    // Hex 68 is decimal 104; three digits fill the column, so one blank stands before it where 64
    // had two. The length 0005 shows that the second file was read.
    ASSERT_TRUE(menu.WaitForText("0000: 68 104  HEX    Begin..Begin+Length 0000..0005"));
    EXPECT_EQ(Row(menu.Screen(), 0).substr(0, 20), "0000  68 65 6C 6C 6F");
    menu.SendKey("Escape");
    ASSERT_TRUE(MenuShown(menu));
    EXPECT_TRUE(Quit(menu));
}

// --- The ways out besides Q -----------------------------------------------

TEST(MenuEnd, EndOfInputEndsTheMenuWithStatusZero)
{
    for (const std::string input : {"", "g"}) {
        TmuxSession menu(kMenu, {}, FromInput(input));
        ASSERT_TRUE(menu.WaitForExit()) << testing::PrintToString(input);
        EXPECT_EQ(menu.ExitStatus(), 0);
        EXPECT_EQ(menu.Err(), "");
        EXPECT_TRUE(ConsoleUsable(menu.SttyAfter()));
        // The complaint must show for "g" and be absent for empty input, so a key that comes
        // before the end of input is still acted on.
        EXPECT_EQ(menu.Screen().find(kComplaint) != std::string::npos, input == "g");
    }
}

TEST(MenuEnd, CtrlCEndsTheMenuAndGivesTheConsoleBack)
{
    TmuxSession menu(kMenu, {});
    ASSERT_TRUE(MenuShown(menu));
    // No device is open here, and only a nonzero status is required. Once F has opened a line, the
    // next test wants exactly 130 for SIGINT.
    menu.SendKey("C-c");
    ASSERT_TRUE(menu.WaitForExit());
    // curses' own handler of the interrupt gives the console back and ends
    // the program with a failure status
    EXPECT_NE(menu.ExitStatus(), 0);
    EXPECT_TRUE(ConsoleUsable(menu.SttyAfter()));
}

TEST(MenuEnd, HangupAndTerminateGiveTheConsoleAndTheLineBack)
{
    // Filled from a first session that ends with its block, this is the reference for the console
    // after each signal, a stricter check than ConsoleUsable, which looks at two flags only.
    std::string afterQuit;  // the console as Q leaves it
    {
        TmuxSession menu(kMenu, {});
        ASSERT_TRUE(MenuShown(menu));
        ASSERT_TRUE(Quit(menu));
        afterQuit = menu.SttyAfter();
    }
    for (int signal : {SIGHUP, SIGTERM, SIGINT}) {
        PtyDevice device;
        // The settings are applied before the menu opens the line, and kept, because F changes
        // them and the comparison at the end needs the state from before.
        termios before = ApplyDistinctiveSettings(device);
        TmuxSession menu(kMenu, {}, OnDevice(device));
        ASSERT_TRUE(MenuShown(menu));
        ASSERT_TRUE(OpenDevice(menu, device));
        // The signal comes only after the device is open and raw, otherwise there would be no
        // changed line settings to give back.
        menu.Signal(signal);
        ASSERT_TRUE(menu.WaitForExit()) << strsignal(signal);
        // The expected values are 129 for SIGHUP, 143 for SIGTERM and 130 for SIGINT.
        EXPECT_EQ(menu.ExitStatus(), 128 + signal);
        EXPECT_EQ(menu.Err(), "Interrupted: the line is given back its settings; nothing was saved.\n");
        EXPECT_TRUE(ConsoleUsable(menu.SttyAfter())) << strsignal(signal);
        EXPECT_EQ(menu.SttyAfter(), afterQuit) << strsignal(signal);
        EXPECT_TRUE(SameSettings(device.Settings(), before)) << strsignal(signal);
    }
}

} // namespace

// quorvane-menu end to end in a real terminal (MenuSession: a tmux pane per
// test, the serial device played on a pseudo-terminal): the menu, the editor
// and the status line laid out for any size of terminal.

#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/ioctl.h>
#include <vector>

#include "case_name.h"
#include "golden_stream.h"
#include "menu_session.h"
#include "process.h"
#include "pty_device.h"
#include "tmux_session.h"

namespace {

// The suite's fixture.
using MenuScreenSize = MenuSession;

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

// quorvane-menu end to end in a real terminal (MenuSession: a tmux pane per
// test, the serial device played on a pseudo-terminal): E, the buffer editor,
// and its ways out.

#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/ioctl.h>
#include <vector>

#include "golden_stream.h"
#include "menu_session.h"
#include "pty_device.h"
#include "tmux_session.h"

namespace {

// The suite's fixture.
using MenuEditor = MenuSession;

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

} // namespace

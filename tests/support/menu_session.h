// menu_session: the menu's end-to-end tests' shared harness: the menu
// program run in a tmux pane of its own on a fresh pseudo-terminal device
// (MenuSession), what its screen shows, and the steps of its choices
// (A, B, C, D, F, R, W, Q) each waited for to its end.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "golden_stream.h"
#include "pty_device.h"
#include "tmux_session.h"

// The menu program under test.
extern const std::string kMenu;
// The texts below are inline, so that each is made before the tables of
// cases a test file builds from them.
// The usage text a refused command line ends with.
inline const std::string kUsage =
    "\nusage: quorvane [OPTIONS] filename\nOptions:\n\t-a\t\t\t  Autostart (default: 0000)"
    "  -b            Batch mode: exits if specified file doesn't exist\n"
    "  -e [ext]      Output filename extension (without the dot)\n"
    "  -v            Verbose messages for debugging purposes\n";
// What the menu says to an unknown key, the end of a key wait, and C or D
// without a line.
inline const std::string kComplaint = "Se fout de ma gueule";
inline const std::string kAnyKey = "Press any key to go on";
inline const std::string kNoDevice = "No serial device open: choose F first";

// Lines: the screen's lines, top to bottom.
std::vector<std::string> Lines(const std::string &screen);

// The menu as the pane shows it from its top line: tabs become blanks,
// trailing blanks are cut.
inline const std::vector<std::string> kMenuLines = [] {
    auto item = [](char key, const char *text) {
        std::string line(8, ' ');
        line += key;
        line.append(7, ' ');
        return line + text;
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
bool ShowsMenu(const std::string &screen);

// ShowsSomeMenu: the screen shows the menu in one of its layouts, or says
// that the window is too small for it.
bool ShowsSomeMenu(const std::string &screen);

// OnDevice: a session's options with its serial line on device.
TmuxOptions OnDevice(PtyDevice &device);

// FromInput: a session's options with its standard input fed from input.
TmuxOptions FromInput(const std::string &input);

// MenuShown: waits for the menu, the whole of it (ShowsMenu).
testing::AssertionResult MenuShown(TmuxSession &menu);

// ShowsLine: the screen shows line on a line of its own, which may wrap
// onto the rows below it; spaces after its end are no part of it.
testing::AssertionResult ShowsLine(TmuxSession &menu, const std::string &line);

// ConsoleUsable: `stty -a` shows the line editing and echo back on.
testing::AssertionResult ConsoleUsable(const std::string &stty);

// Quit: the key ends the program with status 0 and the console usable.
testing::AssertionResult Quit(TmuxSession &menu, const std::string &key = "Q");

// The question of Q with data never written.
inline const std::string kUnwritten = "The buffer holds data never written.";

// QuitUnwritten: Q with data in the buffer never written: Q again, at
// its question, ends the program as Quit has it.
testing::AssertionResult QuitUnwritten(TmuxSession &menu);

// OpenPrompt: R's prompt for another name, after name could not be opened.
std::string OpenPrompt(const std::string &name);

// GoOn: answers a key wait and waits for the menu.
testing::AssertionResult GoOn(TmuxSession &menu);

// OpenDevice: choice F with the device's path; the line is then raw.
testing::AssertionResult OpenDevice(TmuxSession &menu, const PtyDevice &device);

// NameFile: choice A with name, echoed back.
testing::AssertionResult NameFile(TmuxSession &menu, const std::string &name);

// ReadIntoBuffer: choice A with name, then choice R, which shows nothing.
testing::AssertionResult ReadIntoBuffer(TmuxSession &menu, const std::string &name);

// SetParams: choice B with keys, one at a time; waits for its result.
testing::AssertionResult SetParams(TmuxSession &menu, const std::vector<std::string> &keys);

// Send: choice C; waits until the stream has left.
testing::AssertionResult Send(TmuxSession &menu);

// Row: line n of the screen, or "".
std::string Row(const std::string &screen, size_t n);

// Status: the status line under the menu, or "".
std::string Status(const std::string &screen);

// StatusOf: the status line as the menu shows it with these values.
std::string StatusOf(const std::string &device, const std::string &file, const std::string &values);

// Receive: choice D with stream played to it; waits for its result.
testing::AssertionResult Receive(TmuxSession &menu, const Bytes &stream);

// Write: choice W, answering its name prompt when answer is given; waits
// until it has said what it did.
testing::AssertionResult Write(TmuxSession &menu, const std::string &says,
                               const std::string &answer = "");

// Keys: each of keys sent: a tmux key name, or "=text" typed as it stands.
void Keys(TmuxSession &menu, const std::vector<std::string> &keys);

// Entries: the names in a directory.
std::set<std::string> Entries(const std::string &dir);

// A fresh device's path, where it stands in the arguments of Start.
inline const std::string kLine = "<line>";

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
                                   bool errOnScreen = false, std::vector<std::string> env = {});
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

// A full-screen program run in a real terminal: a tmux server of its own,
// on a socket in a fresh directory, with one pane (100x40 unless the test
// asks for another size) that runs the
// program through a small shell wrapper in a fresh working directory. The
// wrapper gives the program the sleep recorder, the call seam with the
// test's lock folder, the sanitizer options of the test and standard error
// to a file (or the pane); once the program
// has ended it records the exit status and the pane's terminal settings.
// The test types keys, reads the screen and, while it waits, plays the far
// end of a PtyDevice. The server is killed when the session goes, whatever way the
// test ends.
#pragma once

#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <termios.h>
#include <vector>

#include "process.h"
#include "pty_device.h"

struct TmuxOptions {
    PtyDevice *device = nullptr;       // the line the program may open
    std::optional<std::string> input;  // standard input from these bytes, then
                                       // end of input; otherwise the pane
    std::optional<std::string> term = "screen";  // TERM; nullopt: unset
    bool errOnScreen = false;          // standard error to the pane, not to a file
    std::vector<std::string> env;      // NAME=VALUE entries for the program
    int columns = 100;                 // the pane's size at the start
    int rows = 40;
};

// Every wait ends after this long at the latest.
constexpr std::chrono::milliseconds kTmuxWait{10000};

class TmuxSession {
public:
    // Starts the server, the pane and program with args in it.
    TmuxSession(const std::string &program, const std::vector<std::string> &args,
                TmuxOptions options = {});
    // Kills the server, and with it whatever still runs in the pane.
    ~TmuxSession();
    TmuxSession(const TmuxSession &) = delete;
    TmuxSession &operator=(const TmuxSession &) = delete;

    // WorkDir: the program's working directory, empty at the start.
    const std::string &WorkDir() const { return work_; }

    // SendKey: one named key as tmux names them (Enter, Escape, BSpace,
    // Up, C-s) or one plain character.
    void SendKey(const std::string &key);
    // Type: text sent literally, every character as typed.
    void Type(const std::string &text);
    // Press: sends key, then waits until the screen differs from what it
    // showed before; for pacing, the result still has to be checked.
    testing::AssertionResult Press(const std::string &key);

    // Resize: the pane gets the new size, as when a user resizes the
    // window; the program is told by SIGWINCH.
    void Resize(int columns, int rows);

    // Signal: sends signal to the program itself, not to the wrapper.
    void Signal(int signal) const;

    // Screen: the pane's lines as shown now, trailing blanks cut.
    std::string Screen() const;
    // JoinedScreen: the same, each line the pane wraps on one line whole.
    std::string JoinedScreen() const;
    // CursorColumn: the column the pane's cursor stands in, from 0.
    int CursorColumn() const;
    // Format: tmux's value of format for the pane (such as "#{cursor_flag}"
    // for whether its cursor shows), without the line end.
    std::string Format(const std::string &format) const;
    // WaitFor: polls done, serving the line, until it holds or the time
    // is up; the failure names what and shows the last screen.
    testing::AssertionResult WaitFor(const std::function<bool()> &done, const std::string &what,
                                     std::chrono::milliseconds timeout = kTmuxWait);
    // WaitForScreen: the same with a test of the screen.
    testing::AssertionResult WaitForScreen(const std::function<bool(const std::string &)> &shows,
                                           const std::string &what,
                                           std::chrono::milliseconds timeout = kTmuxWait);
    // WaitForText: waits until text stands somewhere on the screen.
    testing::AssertionResult WaitForText(const std::string &text,
                                         std::chrono::milliseconds timeout = kTmuxWait);
    // WaitForExit: waits until the wrapper has recorded the program's end.
    testing::AssertionResult WaitForExit(std::chrono::milliseconds timeout = kTmuxWait);

    // ExitStatus: the program's exit status (128 + signal when killed), or
    // -1 while it runs.
    int ExitStatus() const;
    // Err: everything the program wrote on standard error so far.
    std::string Err() const;
    // SttyAfter: `stty -a` of the pane once the program had ended.
    std::string SttyAfter() const;
    // PaneSettings: the pane terminal's settings now.
    termios PaneSettings() const;
    // UnreadKeys: the bytes typed that the program has not read yet.
    int UnreadKeys() const;

    // Feed: queues bytes for the line; they go out once the program has
    // set it raw at 300 baud.
    void Feed(const std::string &bytes);
    // Line: every byte the program has put on the line so far.
    const std::string &Line();
    // Sleeps: the pauses the program asked for, in seconds, in order.
    std::vector<double> Sleeps() const;

private:
    RunResult Tmux(const std::vector<std::string> &args) const;
    int OpenPane() const;
    void Serve(std::chrono::milliseconds time);

    TmuxOptions options_;
    std::string socket_;
    std::string box_;   // the wrapper's files
    std::string work_;  // the program's working directory
    std::string feed_;
    std::string line_;
};

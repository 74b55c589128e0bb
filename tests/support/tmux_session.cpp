/*
 * Runs a program in a private tmux server and drives it with tmux commands, one process for each.
 * The constructor writes a shell script into the box directory and starts the pane on it; the
 * process number, standard error, pauses, terminal settings and exit status come back as files
 * there. The waits poll a condition and call Serve between checks, which sends feed_ to the
 * device's line and gathers line_ from it, so fed bytes go out only during a wait. The destructor
 * ends a program that has recorded no status, then the server.
 */
#include "tmux_session.h"

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr std::chrono::milliseconds kPollStep{10};

// The sanitizer settings of the test reach the program in any build.
const char *const kPassedOn[] = {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"};

// Quote: text as one word for the shell.
std::string Quote(const std::string &text)
{
    // A single quote cannot stand inside single quotes, so each one closes the word, adds an
    // escaped quote and opens it again: it's becomes 'it'\''s'.
    std::string quoted = "'";
    for (char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// TmuxPath: tmux as found on PATH.
const std::string &TmuxPath()
{
    // The search runs once per process, so a later change of PATH has no effect. When no directory
    // holds tmux, the bare name is returned.
    static const std::string path = [] {
        const char *dirs = getenv("PATH");
        std::stringstream list(dirs ? dirs : "/usr/bin:/bin");
        std::string dir;
        while (std::getline(list, dir, ':'))
            if (!dir.empty() && access((dir + "/tmux").c_str(), X_OK) == 0)
                return dir + "/tmux";
        return std::string("tmux");
    }();
    return path;
}

// WrapperScript: runs the command line in work, then records the exit
// status last, so that its file stands for a finished wrapper.
std::string WrapperScript(const std::string &box, const std::string &work,
                          const std::string &command)
{
    // A trap with a command is reset to the default in child processes, so Ctrl-C can still end
    // the program; an ignored signal would be inherited. The status is saved at once because stty
    // would overwrite $?. The rename makes the status file appear whole, so a poll never reads it
    // half written.
    return "trap : INT\n"  // a Ctrl-C meant for the program leaves the wrapper going
           "cd " + Quote(work) + " || exit 126\n" +
           command + "\n"
           "status=$?\n"
           "stty -a >" + Quote(box + "/stty") + " 2>&1\n"
           "echo $status >" + Quote(box + "/status.new") + "\n"
           "mv " + Quote(box + "/status.new") + " " + Quote(box + "/status") + "\n";
}

} // namespace

TmuxSession::TmuxSession(const std::string &program, const std::vector<std::string> &args,
                         TmuxOptions options)
    : options_(std::move(options))
{
    box_ = TempDir();
    socket_ = box_ + "/tmux";  // private, and removed with the box
    work_ = box_ + "/work";
    mkdir(work_.c_str(), 0755);

    // A shell that records its process number and becomes the program.
    std::string command = "sh -c " + Quote("echo $$ >" + Quote(box_ + "/pid") + "; exec \"$@\"") +
                          " sh env " +
                          (options_.term ? "TERM=" + Quote(*options_.term) : "-u TERM") +
                          " LD_PRELOAD=" + Quote(CallSeam() + ":" + SleepRecorder()) +
                          " QUORVANE_SLEEP_LOG=" + Quote(box_ + "/sleeps") +
                          " QUORVANE_LOCK_DIR=" + Quote(LockFolder());
    // env takes NAME=VALUE words up to the first word without an equals sign, so these and the
    // test's own entries must stand before the program.
    for (const char *name : kPassedOn)
        if (const char *value = getenv(name))
            command += " " + Quote(std::string(name) + "=" + value);
    for (const auto &entry : options_.env)
        command += " " + Quote(entry);
    for (const auto &word : UnderMemcheck(program))
        command += " " + Quote(word);
    for (const auto &arg : args)
        command += " " + Quote(arg);
    // The redirections stay outside the quoted words, so that the wrapper's shell carries them out
    // instead of passing them as arguments.
    if (!options_.errOnScreen)
        command += " 2>" + Quote(box_ + "/err");
    if (options_.input) {
        WriteFile(box_ + "/input", *options_.input);
        command += " <" + Quote(box_ + "/input");
    }
    WriteFile(box_ + "/run.sh", WrapperScript(box_, work_, command));

    // An empty configuration keeps the user's own tmux settings out. Each lone semicolon separates
    // two tmux commands, and the options come before new-session so that they hold when the pane
    // is made. With remain-on-exit the last screen can still be read after the wrapper has ended.
    RunResult started = Tmux({"-f", "/dev/null", "set-option", "-g", "remain-on-exit", "on", ";",
                              "set-option", "-g", "default-terminal", "screen", ";",
                              "new-session", "-d", "-s", "menu", "-x",
                              std::to_string(options_.columns), "-y",
                              std::to_string(options_.rows), "sh",
                              box_ + "/run.sh"});
    // A constructor that throws gets no destructor call, so the server is ended here.
    if (started.status != 0) {
        Tmux({"kill-server"});
        throw std::runtime_error("tmux did not start: " + started.err);
    }
}

TmuxSession::~TmuxSession()
{
    // A program the test left running is ended first: taken down with the
    // server, it would meet the end of its input with no one to wait for it
    // (under LeakSanitizer such an orphan can hang in its exit check).
    if (access((box_ + "/status").c_str(), F_OK) != 0)
        Signal(SIGKILL);
    Tmux({"kill-server"});
}

RunResult TmuxSession::Tmux(const std::vector<std::string> &args) const
{
    // The socket path sends each command to this session's server, not to one the user may be
    // running.
    std::vector<std::string> all = {"-S", socket_};
    all.insert(all.end(), args.begin(), args.end());
    RunOptions run;
    run.recordSleeps = false;
    run.callSeam = false;
    return RunProgram(TmuxPath(), all, run);
}

void TmuxSession::Signal(int signal) const
{
    // A missing or empty file leaves pid at 0, and kill with 0 would signal the test's own process
    // group, hence the check below.
    pid_t pid = 0;
    std::ifstream(box_ + "/pid") >> pid;
    if (pid > 0)
        kill(pid, signal);
}

void TmuxSession::Resize(int columns, int rows)
{
    Tmux({"resize-window", "-t", "menu", "-x", std::to_string(columns), "-y",
          std::to_string(rows)});
}

void TmuxSession::SendKey(const std::string &key)
{
    Tmux({"send-keys", "-t", "menu", key});
}

void TmuxSession::Type(const std::string &text)
{
    // With -l the text "Enter" is typed as five letters instead of pressing the key, and -- lets
    // text begin with a dash.
    Tmux({"send-keys", "-t", "menu", "-l", "--", text});
}

testing::AssertionResult TmuxSession::Press(const std::string &key)
{
    // Taken before the key goes out: taken afterwards, it could already hold a quick redraw, and
    // the wait would see no change. A key that leaves the screen as it was fails after kTmuxWait.
    const std::string before = Screen();
    SendKey(key);
    return WaitForScreen([&](const std::string &now) { return now != before; },
                         "the screen to change after key " + key);
}

std::string TmuxSession::Screen() const
{
    return Tmux({"capture-pane", "-p", "-t", "menu"}).out;
}

std::string TmuxSession::JoinedScreen() const
{
    return Tmux({"capture-pane", "-p", "-J", "-t", "menu"}).out;
}

int TmuxSession::CursorColumn() const
{
    // stoi throws on an empty answer, so the server and its pane must still be there.
    return std::stoi(Format("#{cursor_x}"));
}

std::string TmuxSession::Format(const std::string &format) const
{
    std::string value = Tmux({"display-message", "-p", "-t", "menu", format}).out;
    while (!value.empty() && value.back() == '\n')
        value.pop_back();
    return value;
}

void TmuxSession::Serve(std::chrono::milliseconds time)
{
    PtyDevice *device = options_.device;
    // Polling no descriptors is a plain sleep, which paces the waits when there is no line to
    // serve.
    if (device == nullptr) {
        poll(nullptr, 0, static_cast<int>(time.count()));
        return;
    }
    // POLLOUT is asked for only when bytes may go out. An idle line is writable nearly all the
    // time, so asking without need would make poll return at once and the wait spin.
    bool feeding = !feed_.empty() && device->IsRaw300();
    pollfd fd = {device->master, static_cast<short>(POLLIN | (feeding ? POLLOUT : 0)), 0};
    poll(&fd, 1, static_cast<int>(time.count()));
    line_ += device->ReadAvailable();
    if (feeding) {
        // write may take fewer bytes than offered, and only those leave feed_: if 4 of 10 are
        // taken, 6 stay for the next call.
        ssize_t written = write(device->master, feed_.data(), feed_.size());
        if (written > 0)
            feed_.erase(0, static_cast<size_t>(written));
    }
}

testing::AssertionResult TmuxSession::WaitFor(const std::function<bool()> &done,
                                              const std::string &what,
                                              std::chrono::milliseconds timeout)
{
    auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Tested before the clock, so a condition that already holds succeeds even with a timeout
        // of 0, and one that comes true during the last Serve still counts.
        if (done())
            return testing::AssertionSuccess();
        if (std::chrono::steady_clock::now() > end)
            return testing::AssertionFailure()
                   << "waited " << timeout.count() << " ms for " << what << "; the screen:\n"
                   << Screen() << "standard error:\n" << Err();
        Serve(kPollStep);
    }
}

testing::AssertionResult TmuxSession::WaitForScreen(
    const std::function<bool(const std::string &)> &shows, const std::string &what,
    std::chrono::milliseconds timeout)
{
    return WaitFor([&] { return shows(Screen()); }, what, timeout);
}

testing::AssertionResult TmuxSession::WaitForText(const std::string &text,
                                                  std::chrono::milliseconds timeout)
{
    return WaitForScreen(
        [&](const std::string &screen) { return screen.find(text) != std::string::npos; },
        "\"" + text + "\" on the screen", timeout);
}

testing::AssertionResult TmuxSession::WaitForExit(std::chrono::milliseconds timeout)
{
    return WaitFor([&] { return ExitStatus() != -1; }, "the program to end", timeout);
}

int TmuxSession::ExitStatus() const
{
    std::ifstream file(box_ + "/status");
    int status = -1;
    // A missing file or one without a number gives -1, which no exit status from 0 to 255 can be
    // mistaken for.
    return file >> status ? status : -1;
}

std::string TmuxSession::Err() const
{
    return ReadFile(box_ + "/err");
}

std::string TmuxSession::SttyAfter() const
{
    // The wrapper writes this file before the status, so it is complete once WaitForExit has
    // succeeded.
    return ReadFile(box_ + "/stty");
}

// OpenPane: the pane's terminal, opened to look at it; -1 after a failure.
int TmuxSession::OpenPane() const
{
    std::string tty = Tmux({"display-message", "-p", "-t", "menu", "#{pane_tty}"}).out;
    while (!tty.empty() && tty.back() == '\n')
        tty.pop_back();
    // O_NOCTTY keeps the pane's terminal from becoming the test's controlling terminal, and
    // O_NONBLOCK keeps the open from waiting for a carrier. Callers close the descriptor.
    int fd = open(tty.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd == -1)
        ADD_FAILURE() << "cannot open the pane's terminal " << tty;
    return fd;
}

termios TmuxSession::PaneSettings() const
{
    // Zeroed first, so a failed open or query returns empty settings along with the recorded test
    // failure.
    termios settings{};
    int fd = OpenPane();
    if (fd != -1 && tcgetattr(fd, &settings) != 0)
        ADD_FAILURE() << "cannot read the settings of the pane's terminal";
    if (fd != -1)
        close(fd);
    return settings;
}

int TmuxSession::UnreadKeys() const
{
    int unread = -1;
    int fd = OpenPane();
    // FIONREAD counts the bytes without taking them from the program. While the terminal is in
    // line mode, a line not yet ended is not counted.
    if (fd != -1 && ioctl(fd, FIONREAD, &unread) != 0)
        ADD_FAILURE() << "cannot count the bytes waiting on the pane's terminal";
    if (fd != -1)
        close(fd);
    return unread;
}

void TmuxSession::Feed(const std::string &bytes)
{
    // Nothing is sent here. Repeated calls add up in order, and without a device the bytes just
    // stay queued.
    feed_ += bytes;
}

const std::string &TmuxSession::Line()
{
    if (options_.device != nullptr)
        line_ += options_.device->ReadAvailable();
    // The reference shows line_ as it grows during later waits; copy it to compare before with
    // after.
    return line_;
}

std::vector<double> TmuxSession::Sleeps() const
{
    return SleepLog(box_ + "/sleeps");
}

// Runs a built program as a child process: standard input from a string,
// standard output and error captured, and optionally a PtyDevice as its
// serial line, whose master side is read all along (so the program never
// blocks on a full line) and fed once the program has set the line raw.
#pragma once

#include <chrono>
#include <gtest/gtest.h>
#include <functional>
#include <utility>
#include <map>
#include <optional>
#include <string>
#include <ctime>
#include <sys/types.h>
#include <vector>

#include "pty_device.h"

struct RunResult {
    int status = -1;     // exit status, or 128 + signal
    std::string out;     // standard output
    std::string err;     // standard error
    std::string line;    // every byte the program put on the line
};

// Which of the program's outputs go to a terminal rather than a pipe: a
// raw pseudo-terminal, whose bytes arrive in RunResult::err (Out: standard
// output alone, in RunResult::out).
enum class Terminal { None, Err, OutAndErr, Out };

struct RunOptions {
    std::string input;                 // standard input, then end of input
    std::string cwd;                   // working directory; empty: the test's
    std::vector<std::string> env;      // extra NAME=VALUE entries (a QUORVANE_SLEEP_LOG
                                       // among them: the pauses logged there instead)
    PtyDevice *device = nullptr;       // the line, if any
    bool recordSleeps = true;          // preload the sleep recorder
    bool callSeam = true;              // preload the call seam (call_seam.cpp) too, with
                                       // LockFolder() as the program's lock folder
    Terminal terminal = Terminal::None;
};

class Process {
public:
    Process(const std::string &program, const std::vector<std::string> &args,
            RunOptions options = {});
    ~Process();
    Process(const Process &) = delete;
    Process &operator=(const Process &) = delete;

    // Feed: queues bytes for the master side; they go out once the
    // program has set the line raw at 300 baud.
    void Feed(const std::string &bytes);
    // Unfed: bytes queued by Feed that have not gone to the line yet.
    size_t Unfed() const { return feed_.size(); }
    // Pump: serves every pipe and the line for the given time, at least
    // once (Pump(0) serves what is ready and returns).
    void Pump(std::chrono::milliseconds time);
    // Signal: sends signal to the program.
    void Signal(int signal);
    // Running: the program has not exited yet.
    bool Running();
    // Finish: serves the program until it exits (killing it after the
    // time-out) and returns all it did; a run with --json that exited has
    // its standard output checked against its schema (json_schema.h).
    RunResult Finish(std::chrono::seconds timeout = std::chrono::seconds(60));
    // Sleeps: the pauses the program asked for, in order.
    std::vector<double> Sleeps() const;
    // Pid: the program's process id.
    pid_t Pid() const { return pid_; }
    // Out, Err: what the program has written on standard output, and on
    // standard error, so far.
    const std::string &Out() const { return result_.out; }
    const std::string &Err() const { return result_.err; }
    // Signal: sends signal to the program.
    void Signal(int signal) const;
    // State: the program's state letter as /proc shows it (S sleeping, T
    // stopped, ...); '?' once it is gone.
    char State() const;
    // Wakeups: the times the program has gone to sleep and woken again so
    // far (its voluntary context switches), -1 once it is gone.
    long Wakeups() const;
    // CpuTime: the processor time the program has used so far, user and
    // system, in seconds (to the clock tick); -1 once it is gone.
    double CpuTime() const;
    // Calls: a counter of the program's input and output so far, as
    // /proc/PID/io names it ("syscr": read calls, "syscw": write calls);
    // -1 once it is gone.
    long Calls(const std::string &counter) const;

private:
    void ServeOnce(int timeoutMs);
    void Reap(bool block);

    RunOptions options_;
    std::string program_;
    bool json_;  // asked for JSON: its standard output is checked against its schema
    pid_t pid_ = -1;
    int status_ = -1;
    int in_ = -1, out_ = -1, err_ = -1;
    size_t inputSent_ = 0;
    std::string feed_;
    std::string sleepLog_;
    RunResult result_;
};

// OnLine: options that give the program device as its line and input
// as its standard input.
RunOptions OnLine(PtyDevice &device, std::string input = "");
// OnLineIn: as OnLine, the program run in the folder dir.
RunOptions OnLineIn(PtyDevice &device, const std::string &dir, std::string input = "");
// RunProgram: starts program with args and options and finishes it.
RunResult RunProgram(const std::string &program, const std::vector<std::string> &args,
              RunOptions options = {});

// UnderMemcheck: the command line that runs program: program itself, or,
// when QUORVANE_MEMCHECK names a folder (make memcheck) and program is one
// of the three built programs, valgrind's memcheck ahead of it, every
// memory error and definite leak made exit status kMemcheckStatus and
// valgrind's account written to PID.log in that folder (never into the
// program's own output, which the tests compare).
constexpr int kMemcheckStatus = 99;
std::vector<std::string> UnderMemcheck(const std::string &program);
// Quorvane: the path of the built command-line program.
const std::string &Quorvane();
// SleepRecorder: the path of the preloadable sleep recorder.
const std::string &SleepRecorder();
// CallSeam: the path of the preloadable seam that puts a signal at a
// point of a save or of the line's restore, logs the line's tcdrain and
// tcsetattr calls, and puts LockFolder() in the place of /run/lock.
const std::string &CallSeam();
// LockFolder: the folder that stands for /run/lock in this test process
// (everyone's and sticky, as that is)
// and in the programs it runs (the call seam and the termios seam put it
// there), so that the ports' lock files of one test are its own.
const std::string &LockFolder();
// TempDir: a fresh empty directory in the environment's temporary folder
// (temp_directory_path: $TMPDIR, else /tmp), removed with its files at
// exit; every temporary file of the tests lies in one.
std::string TempDir();
// MountTmpfs: a tmpfs of size ("16k") on the folder dir, for a disk that
// fills. Root mounts it where everyone sees it; a tester who is not root
// first moves this test process (one test, as ctest runs them) into a user
// and a mount namespace of its own, where the kernel allows it, in which
// only this process and what it starts see the mount. False when neither
// can be had.
bool MountTmpfs(const std::string &dir, const std::string &size);
// ReadFile, WriteFile: whole files as byte strings.
std::string ReadFile(const std::string &path);
void WriteFile(const std::string &path, const std::string &bytes);
// Files: file names with their contents.
using Files = std::map<std::string, std::string>;
// FilesIn: every file in dir with its contents.
Files FilesIn(const std::string &dir);
// FileExists: the path names an existing file.
bool FileExists(const std::string &path);
// ChildInput: a child's standard input: bytes and then end of input, or,
// made by OnDescriptor, a descriptor the test holds open (a terminal).
struct ChildInput {
    std::string bytes;
    int fd = -1;
    ChildInput(std::string bytes = "") : bytes(std::move(bytes)) {}
    ChildInput(const char *bytes) : bytes(bytes) {}
};
ChildInput OnDescriptor(int fd);
// RunInChild: runs body in a forked child with input as its standard
// input; the child's exit status (0 when body returns) and output. The
// child dies by alarm after a few seconds, so code that loops or blocks
// fails the test instead of hanging it.
RunResult RunInChild(const std::function<void()> &body, const ChildInput &input = {});
// StdoutOf: what run printed on standard output, run in this process.
std::string StdoutOf(const std::function<void()> &run);
// ExitStatus: a wait status as the exit status, or 128 + signal.
int ExitStatus(int waitStatus);
// MonotonicMs: the monotonic clock in milliseconds.
long long MonotonicMs();
// StoppedForMs: child stopped 100 ms from now for stoppedMs (Ctrl-Z),
// then continued and waited for; the milliseconds from the continue to
// its end, its wait status into *status.
long long StoppedForMs(pid_t child, long stoppedMs, int *status);
// Runner: a user a program runs as, and the command line that does it.
struct Runner {
    std::string user;
    std::string program;
    std::vector<std::string> prefix;  // arguments ahead of the program's own
};
// Unprivileged: program run as nobody through setpriv when the tests run
// as root (who opens anything), as the tester otherwise; nullopt when
// neither can be had.
std::optional<Runner> Unprivileged(const std::string &program);
// SleepLog: the pauses logged in the sleep recorder's file, in order.
std::vector<double> SleepLog(const std::string &path);
// PausedThenDrained: a send's waits were the record pauses pauses, each
// exactly, then the drain's wait for what the line (a pseudo-terminal,
// which cannot tell) still carries by its rate, drain seconds within half
// a second (the program's own time between the pauses counts against it).
testing::AssertionResult PausedThenDrained(const std::vector<double> &sleeps,
                                           const std::vector<double> &pauses, double drain);
// LoggedCall: a call on a line as the call seam's QUORVANE_CALL_LOG has it.
struct LoggedCall {
    std::string call;  // "tcsetattr", "tcdrain", "write" or "tcflush:" and its queues
    int fd;
    bool operator==(const LoggedCall &) const = default;
};
// CallLog: the calls logged in the call seam's file, in order, a run of
// writes on one line as one "write".
std::vector<LoggedCall> CallLog(const std::string &path);

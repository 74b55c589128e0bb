/*
 * Runs programs as child processes for the tests and collects what they print, how they end and
 * what they did meanwhile. A Process forks and execs with its standard streams on non-blocking
 * pipes or a pseudo-terminal; ServeOnce then moves bytes one poll at a time, Pump repeats it for a
 * given time, and Finish until the program has ended and both outputs are closed. status_ is -1
 * until the child is reaped, and the kills in the destructor and in Finish depend on that mark.
 */
#include "process.h"

#include <algorithm>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <dirent.h>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <fstream>
#include <linux/capability.h>
#include <poll.h>
#include <pwd.h>
#include <pty.h>
#include <sched.h>
#include <sstream>
#include <stdexcept>
#include <sys/mount.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "json_schema.h"

namespace fs = std::filesystem;

const std::string &Quorvane()
{
    static const std::string path = QUORVANE_BIN;
    return path;
}

const std::string &SleepRecorder()
{
    static const std::string path = SLEEP_RECORD_LIB;
    return path;
}

const std::string &CallSeam()
{
    static const std::string path = CALL_SEAM_LIB;
    return path;
}

std::vector<std::string> UnderMemcheck(const std::string &program)
{
    std::string name = fs::path(program).filename();
    bool ours = name == "quorvane" || name == "quorvane-menu" || name == "quorvane-device";
    const char *logs = getenv("QUORVANE_MEMCHECK");
    if (logs == nullptr || !ours)
        return {program};
    // valgrind puts the process id in place of %p, so each run has its own log, and the error exit
    // code shows memory errors in the status.
    return {"valgrind", "--log-file=" + std::string(logs) + "/%p.log",
            "--error-exitcode=" + std::to_string(kMemcheckStatus),
            "--leak-check=full", "--show-leak-kinds=definite",
            "--errors-for-leak-kinds=definite", "--track-origins=yes",
            "--suppressions=" MEMCHECK_SUPPRESSIONS, program};
}

namespace {

// Removed by the process that made them, never by a forked child on its
// way out.
struct TempDirs {
    pid_t owner = getpid();
    std::vector<std::string> paths;
    ~TempDirs()
    {
        // RunInChild's child leaves through exit(), which runs this destructor in its copy too;
        // its pid is not owner, so the folders the parent still reads stay.
        if (getpid() != owner)
            return;
        for (const auto &p : paths) {
            std::error_code ignored;
            fs::remove_all(p, ignored);
        }
    }
};

TempDirs tempDirs;

void SetNonBlocking(int fd)
{
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// Drain: appends what fd has now to text; closes fd at end of file.
void Drain(int &fd, std::string &text)
{
    char chunk[4096];
    for (;;) {
        ssize_t n = read(fd, chunk, sizeof chunk);
        if (n > 0) {
            text.append(chunk, static_cast<size_t>(n));
            continue;
        }
        // EAGAIN only means that nothing is there yet. Other errors count as the end, such as the
        // EIO Linux gives on a terminal's master once its other side is closed. The -1 reaches
        // out_ or err_ through the reference, and Finish waits for it.
        if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
            close(fd);
            fd = -1;
        }
        return;
    }
}

// TerminalInPlace: a pseudo-terminal pair in place of the pipe ends; raw,
// so that what the program writes arrives unchanged.
void TerminalInPlace(int ends[2])
{
    close(ends[0]);
    close(ends[1]);
    if (openpty(&ends[0], &ends[1], nullptr, nullptr, nullptr) != 0)
        throw std::runtime_error("openpty failed");
    termios raw;
    tcgetattr(ends[1], &raw);
    cfmakeraw(&raw);
    tcsetattr(ends[1], TCSANOW, &raw);
    // openpty sets no close-on-exec flag as pipe2 did; without it the program would inherit the
    // master of its own terminal.
    fcntl(ends[0], F_SETFD, FD_CLOEXEC);
    fcntl(ends[1], F_SETFD, FD_CLOEXEC);
}

// WriteAtOnce: text written to path in one call, as /proc's maps want it.
bool WriteAtOnce(const std::string &path, const std::string &text)
{
    int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    bool written = fd != -1 && write(fd, text.data(), text.size()) == ssize_t(text.size());
    if (fd != -1)
        close(fd);
    return written;
}

// OwnMountNamespace: this process in a user and a mount namespace of its
// own, the tester mapped as itself, keeping of the privileges the new
// namespace gives only the one to mount: what its children do to files is
// what the tester may do.
bool OwnMountNamespace()
{
    // Read before unshare: in the new namespace the ids are unmapped until the maps are written,
    // and would read as the overflow id.
    const std::string uid = std::to_string(geteuid()), gid = std::to_string(getegid());
    if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
        return false;
    // For uid 1000 the map is "1000 1000 1": one id, the same inside and out. The kernel lets an
    // unprivileged process write gid_map only after setgroups is denied, so the order matters.
    if (!WriteAtOnce("/proc/self/uid_map", uid + " " + uid + " 1\n") ||
        !WriteAtOnce("/proc/self/setgroups", "deny") ||
        !WriteAtOnce("/proc/self/gid_map", gid + " " + gid + " 1\n"))
        return false;
    __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct capabilities[_LINUX_CAPABILITY_U32S_3] = {};
    if (syscall(SYS_capget, &header, capabilities) != 0)
        return false;
    // Version 3 spreads the capabilities over two 32-bit words. CAP_SYS_ADMIN is number 21, so its
    // bit is in the first word and the second is cleared.
    capabilities[0].effective = 1u << CAP_SYS_ADMIN;
    capabilities[1].effective = 0;
    return syscall(SYS_capset, &header, capabilities) == 0;
}

} // namespace

std::string TempDir()
{
    std::string pattern = (fs::temp_directory_path() / "quorvane-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    tempDirs.paths.push_back(pattern);
    return pattern;
}

bool MountTmpfs(const std::string &dir, const std::string &size)
{
    const std::string options = "size=" + size;
    auto mounted = [&] { return mount("tmpfs", dir.c_str(), "tmpfs", 0, options.c_str()) == 0; };
    // The direct mount is tried first. Only when it fails and the caller is not root does the
    // process move into its own namespace, where it then stays; unshare refuses that to a process
    // with several threads.
    return mounted() || (geteuid() != 0 && OwnMountNamespace() && mounted());
}

const std::string &LockFolder()
{
    // Everyone's and sticky, as /run/lock is on Debian
    static const std::string folder = [] {
        std::string dir = TempDir();
        chmod(dir.c_str(), 01777);
        return dir;
    }();
    return folder;
}

std::string ReadFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

void WriteFile(const std::string &path, const std::string &bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

Files FilesIn(const std::string &dir)
{
    Files files;
    DIR *d = opendir(dir.c_str());
    while (dirent *entry = readdir(d)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..")
            files[name] = ReadFile(dir + "/" + name);
    }
    closedir(d);
    return files;
}

bool FileExists(const std::string &path)
{
    return fs::exists(path);
}

Process::Process(const std::string &program, const std::vector<std::string> &args,
                 RunOptions options)
    : options_(std::move(options)), program_(program), json_(AskedForJson(args))
{
    // A write to a program that has closed its input must come back as EPIPE, which ServeOnce
    // looks for, and not kill the tests.
    signal(SIGPIPE, SIG_IGN);
    if (options_.recordSleeps)
        sleepLog_ = TempDir() + "/sleeps";
    // At the front, so that a test's own QUORVANE_LOCK_DIR entry comes later in the putenv loop
    // and wins.
    if (options_.callSeam)
        options_.env.insert(options_.env.begin(), "QUORVANE_LOCK_DIR=" + LockFolder());
    int in[2], out[2], err[2];
    // Close-on-exec leaves the program only the copies dup2 makes. If it kept in[1] as well, its
    // input would never end.
    if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC))
        throw std::runtime_error("pipe failed");
    if (options_.terminal == Terminal::Out)
        TerminalInPlace(out);
    else if (options_.terminal != Terminal::None)
        TerminalInPlace(err);
    fflush(nullptr);
    pid_ = fork();
    if (pid_ == -1)
        throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        dup2(in[0], 0);
        // With OutAndErr both streams share the terminal on err, so all the program prints lands
        // in result_.err and result_.out stays empty.
        dup2(options_.terminal == Terminal::OutAndErr ? err[1] : out[1], 1);
        dup2(err[1], 2);
        if (!options_.cwd.empty() && chdir(options_.cwd.c_str()) != 0)
            _exit(126);
        for (const auto &entry : options_.env)
            putenv(const_cast<char *>(entry.c_str()));
        std::string preload = options_.callSeam ? CallSeam() : "";
        if (options_.recordSleeps) {
            preload += (preload.empty() ? "" : ":") + SleepRecorder();
            // The 0 lets a QUORVANE_SLEEP_LOG already in the environment stand, while Sleeps goes
            // on reading sleepLog_.
            setenv("QUORVANE_SLEEP_LOG", sleepLog_.c_str(), 0);
        }
        if (!preload.empty())
            setenv("LD_PRELOAD", preload.c_str(), 1);
        std::vector<std::string> command = UnderMemcheck(program);
        command.insert(command.end(), args.begin(), args.end());
        std::vector<char *> argv;
        for (const auto &a : command)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    close(err[1]);
    in_ = in[1];
    out_ = out[0];
    err_ = err[0];
    SetNonBlocking(in_);
    SetNonBlocking(out_);
    SetNonBlocking(err_);
    if (options_.input.empty()) {
        close(in_);
        in_ = -1;
    }
}

Process::~Process()
{
    // Only a child not yet reaped is killed: once waited for, its pid may belong to another
    // process.
    if (pid_ > 0 && status_ == -1) {
        kill(pid_, SIGKILL);
        Reap(true);
    }
    for (int fd : {in_, out_, err_})
        if (fd != -1)
            close(fd);
}

void Process::Feed(const std::string &bytes)
{
    feed_ += bytes;
}

void Process::Reap(bool block)
{
    if (status_ != -1)
        return;
    int raw;
    if (waitpid(pid_, &raw, block ? 0 : WNOHANG) == pid_)
        status_ = ExitStatus(raw);
}

void Process::Signal(int signal)
{
    kill(pid_, signal);
}

bool Process::Running()
{
    Reap(false);
    return status_ == -1;
}

void Process::ServeOnce(int timeoutMs)
{
    PtyDevice *device = options_.device;
    // Settled before poll: asking for POLLOUT with nothing to send would make poll return at once,
    // over and over.
    bool feeding = device && !feed_.empty() && device->IsRaw300();
    pollfd fds[4];
    nfds_t n = 0;
    if (in_ != -1)
        fds[n++] = {in_, POLLOUT, 0};
    if (out_ != -1)
        fds[n++] = {out_, POLLIN, 0};
    if (err_ != -1)
        fds[n++] = {err_, POLLIN, 0};
    if (device)
        fds[n++] = {device->master, static_cast<short>(POLLIN | (feeding ? POLLOUT : 0)), 0};
    // poll only does the waiting. Its answer is not looked at, since the pipe ends are
    // non-blocking and an idle one just gives EAGAIN.
    poll(fds, n, timeoutMs);

    if (in_ != -1) {
        // A write may take only a part. If the pipe takes 65536 of 100000 bytes, the next round
        // sends the other 34464 from inputSent_ on.
        ssize_t w = write(in_, options_.input.data() + inputSent_,
                          options_.input.size() - inputSent_);
        if (w > 0)
            inputSent_ += static_cast<size_t>(w);
        if (inputSent_ == options_.input.size() || (w == -1 && errno == EPIPE)) {
            close(in_);
            in_ = -1;
        }
    }
    if (out_ != -1)
        Drain(out_, result_.out);
    if (err_ != -1)
        Drain(err_, result_.err);
    if (device) {
        result_.line += device->ReadAvailable();
        if (feeding) {
            ssize_t w = write(device->master, feed_.data(), feed_.size());
            if (w > 0)
                feed_.erase(0, static_cast<size_t>(w));
        }
    }
}

void Process::Pump(std::chrono::milliseconds time)
{
    auto end = std::chrono::steady_clock::now() + time;
    do {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        // Rounds wait at most 5 ms, so a line turned raw is soon noticed: 12 ms left gives 5, a
        // time already past gives 0.
        ServeOnce(static_cast<int>(std::clamp<long>(left.count(), 0, 5)));
    } while (std::chrono::steady_clock::now() < end);
}

RunResult Process::Finish(std::chrono::seconds timeout)
{
    auto end = std::chrono::steady_clock::now() + timeout;
    // The outputs are read to their end even after the program has ended, so that its last words
    // are not lost.
    while (Running() || out_ != -1 || err_ != -1) {
        if (std::chrono::steady_clock::now() > end && status_ == -1) {
            // A run killed here has status 128 + 9 = 137, which also keeps it from the JSON check
            // below.
            kill(pid_, SIGKILL);
            Reap(true);
        }
        ServeOnce(5);
        if (status_ != -1 && in_ != -1) {
            close(in_);
            in_ = -1;
        }
    }
    if (options_.device)
        result_.line += options_.device->ReadAvailable();
    result_.status = status_;
    // A run asked for JSON that ended on its own leaves one document, held to its schema
    if (json_ && status_ < 128) {
        // The validator is itself run by RunProgram and comes through Finish, but without --json,
        // so the check does not call itself again.
        std::string mismatch = SchemaMismatch(result_.out);
        EXPECT_TRUE(mismatch.empty()) << "the standard output of " << program_ << ":\n" << mismatch;
    }
    return result_;
}

void Process::Signal(int signal) const
{
    kill(pid_, signal);
}

// StatFields: the fields of /proc/PID/stat after the program's name (the
// state first); empty once it is gone.
static std::vector<std::string> StatFields(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::vector<std::string> fields;
    // The last ')' ends the name, which may hold parentheses itself: "42 (a) b) S 1" gives the
    // fields "S" and "1".
    if (!std::getline(stat, line) || line.rfind(')') == std::string::npos)
        return fields;
    std::istringstream rest(line.substr(line.rfind(')') + 1));  // the name may hold blanks
    for (std::string field; rest >> field;)
        fields.push_back(field);
    return fields;
}

char Process::State() const
{
    std::vector<std::string> fields = StatFields(pid_);
    return fields.empty() ? '?' : fields[0][0];
}

double Process::CpuTime() const
{
    std::vector<std::string> fields = StatFields(pid_);
    // The state, the line's 3rd field, is at index 0, so the 14th and 15th are at 11 and 12. With
    // 100 ticks a second, 150 and 50 ticks make 2 seconds.
    if (fields.size() < 13)
        return -1;
    // utime and stime, the 14th and 15th fields of the line
    return static_cast<double>(std::stol(fields[11]) + std::stol(fields[12])) /
           static_cast<double>(sysconf(_SC_CLK_TCK));
}

// ProcCounter: the number after "key:" on its line of /proc/PID/file; -1
// when there is none.
static long ProcCounter(pid_t pid, const std::string &file, const std::string &key)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
    // rfind from position 0 matches only at the start of the line, so voluntary_ctxt_switches does
    // not pick the nonvoluntary_ctxt_switches line.
    for (std::string line; std::getline(in, line);)
        if (line.rfind(key + ":", 0) == 0)
            return std::stol(line.substr(key.size() + 1));
    return -1;
}

long Process::Wakeups() const
{
    return ProcCounter(pid_, "status", "voluntary_ctxt_switches");
}

long Process::Calls(const std::string &counter) const
{
    return ProcCounter(pid_, "io", counter);
}

std::vector<double> Process::Sleeps() const
{
    return SleepLog(sleepLog_);
}

std::vector<double> SleepLog(const std::string &path)
{
    std::vector<double> sleeps;
    std::ifstream log(path);
    double seconds;
    while (log >> seconds)
        sleeps.push_back(seconds);
    return sleeps;
}

testing::AssertionResult PausedThenDrained(const std::vector<double> &sleeps,
                                           const std::vector<double> &pauses, double drain)
{
    std::ostringstream told;
    for (double seconds : sleeps)
        told << seconds << " ";
    // The sizes are compared first, so back() has an element to give. Pauses must match exactly,
    // the drain within 0.5: for pauses {1, 2} and drain 3, waits of 1 2 3.4 pass and 1 2 3.6 fail.
    if (sleeps.size() != pauses.size() + 1 ||
        !std::equal(pauses.begin(), pauses.end(), sleeps.begin()) ||
        std::abs(sleeps.back() - drain) > 0.5)
        return testing::AssertionFailure() << "waits " << told.str() << "against "
                                           << pauses.size() << " pauses and a drain of " << drain;
    return testing::AssertionSuccess();
}

std::vector<LoggedCall> CallLog(const std::string &path)
{
    std::vector<LoggedCall> calls;
    std::ifstream log(path);
    LoggedCall call;
    // A write equal to the last entry kept is dropped: write 5, write 5, close 5 gives write 5,
    // close 5.
    while (log >> call.call >> call.fd)
        if (call.call != "write" || calls.empty() || !(calls.back() == call))
            calls.push_back(call);
    return calls;
}

std::string StdoutOf(const std::function<void()> &run)
{
    // gtest allows one capture of standard output at a time, so run must not start another.
    testing::internal::CaptureStdout();
    run();
    return testing::internal::GetCapturedStdout();
}

int ExitStatus(int waitStatus)
{
    // Exit status 3 stays 3; an end by SIGKILL gives 128 + 9 = 137.
    return WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : 128 + WTERMSIG(waitStatus);
}

long long MonotonicMs()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000LL + now.tv_nsec / 1000000;
}

long long StoppedForMs(pid_t child, long stoppedMs, int *status)
{
    usleep(100000);
    kill(child, SIGSTOP);
    usleep(static_cast<useconds_t>(stoppedMs * 1000));
    // Taken before SIGCONT, so that nothing the child does on waking is missed; the result runs
    // from here to its end, without the stop.
    long long continued = MonotonicMs();
    kill(child, SIGCONT);
    waitpid(child, status, 0);
    return MonotonicMs() - continued;
}

RunOptions OnLine(PtyDevice &device, std::string input)
{
    RunOptions options;
    options.device = &device;
    options.input = std::move(input);
    return options;
}

RunOptions OnLineIn(PtyDevice &device, const std::string &dir, std::string input)
{
    RunOptions options = OnLine(device, std::move(input));
    options.cwd = dir;
    return options;
}

RunResult RunProgram(const std::string &program, const std::vector<std::string> &args,
              RunOptions options)
{
    Process process(program, args, std::move(options));
    return process.Finish();
}

ChildInput OnDescriptor(int fd)
{
    ChildInput input;
    input.fd = fd;
    return input;
}

RunResult RunInChild(const std::function<void()> &body, const ChildInput &input)
{
    std::string dir = TempDir();
    WriteFile(dir + "/in", input.bytes);
    // Made here, where it is removed at the end, not first in the child
    // (whose folders nobody removes) when the line's lock files are looked for.
    LockFolder();
    fflush(nullptr);  // nothing of ours may be flushed again by the child
    pid_t pid = fork();
    if (pid == -1)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        // A body that hangs is ended by SIGALRM after 10 seconds, which gives status 128 + 14 =
        // 142.
        alarm(10);
        int in = input.fd != -1 ? input.fd : open((dir + "/in").c_str(), O_RDONLY);
        // Files, not pipes, take the output: the parent can simply wait, and body cannot block on
        // a full pipe.
        int out = open((dir + "/out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = open((dir + "/err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        body();
        // exit, unlike _exit, flushes stdio, so what body printed is in the files when the parent
        // reads them.
        exit(0);
    }
    int raw;
    waitpid(pid, &raw, 0);
    RunResult result;
    result.status = ExitStatus(raw);
    result.out = ReadFile(dir + "/out");
    result.err = ReadFile(dir + "/err");
    return result;
}

std::optional<Runner> Unprivileged(const std::string &program)
{
    if (geteuid() != 0) {
        const passwd *self = getpwuid(getuid());
        return self ? std::optional<Runner>({self->pw_name, program, {}}) : std::nullopt;
    }
    const passwd *nobody = getpwnam("nobody");
    if (nobody == nullptr || access("/usr/bin/setpriv", X_OK) != 0)
        return std::nullopt;
    // The groups are cleared since a new uid and gid alone would leave root's supplementary groups
    // in place. The -- keeps setpriv from reading the program's arguments as its own options.
    return Runner{"nobody", "/usr/bin/setpriv",
                  {"--reuid=" + std::to_string(nobody->pw_uid),
                   "--regid=" + std::to_string(nobody->pw_gid), "--clear-groups", "--", program}};
}

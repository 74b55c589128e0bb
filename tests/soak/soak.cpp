// The soak: random transfers through quorvane -r, quorvane -w and the
// menu's C and D, on pseudo-terminals, each with one random fault, until
// the time given is up. After every trial it checks what a user relies on:
// Success only with a byte-identical file, the exit status, no existing
// file, FIFO or link lost or changed unless replaced whole by a Success,
// no temporary file left, the line's settings given back, the menu's save
// file rule. What a trial must end with comes from the stream the device
// played and the fault put into it, never from what the reader said.
// Among the faults are the attacks of a far end that sends a stream not
// as it says (records out of order or repeated, a length that disagrees)
// or names a file, FIFO or link that exists: no Success for the first,
// and for the second a save under a free name with what exists untouched.
//
// usage: soak SECONDS   (SOAK_SEED=N repeats a run)
// Prints the trials, the faults by kind and every violation; the exit
// status is 1 when there was any.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "golden_stream.h"
#include "process.h"
#include "pty_device.h"
#include "tmux_session.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

namespace {

const std::string kMenu = QUORVANE_MENU_BIN;
const std::string kNothingSaved =
    "Interrupted: the line is given back its settings; nothing was saved.\n";
const std::string kKept = "quorvane-menu.save";
const int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

std::mt19937_64 rng;

size_t Below(size_t n)
{
    return std::uniform_int_distribution<size_t>(0, n - 1)(rng);
}

template <typename T, size_t N>
const T &OneOf(const T (&items)[N])
{
    return items[Below(N)];
}

Bytes RandomBytes(size_t size)
{
    Bytes bytes(size);
    for (auto &b : bytes)
        b = static_cast<uint8_t>(Below(256));
    return bytes;
}

// RandomName: a name the save keeps as it is (no path, no escape, no
// leading dot), so the file it must end up in is known.
std::string RandomName()
{
    static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-.";
    std::string name(1 + Below(12), 'x');
    for (auto &c : name)
        c = letters[Below(sizeof letters - 1)];
    if (name[0] == '.' || name[0] == '-')
        name[0] = 'P';  // no hidden file, and no option where the file name stands
    return name;
}

// --- The record of the run --------------------------------------------------

struct Tally {
    long trials = 0;
    std::map<std::string, long> faults;
    std::map<std::string, std::pair<long, double>> kinds;  // trials and seconds, by kind
    std::vector<std::string> violations;
};

Tally tally;

// Trial: one transfer's description, for the report of a violation.
struct Trial {
    std::string what;

    void Expect(bool ok, const std::string &violation)
    {
        if (!ok)
            tally.violations.push_back("trial " + std::to_string(tally.trials) + " (" + what +
                                       "): " + violation);
    }
};

std::string Status(int status)
{
    return "exit status " + std::to_string(status);
}

// --- Where the stream's fields lie -----------------------------------------

// Regions of a stream of payload, by where a flipped byte must end a read
// with a result other than Success (every checksummed byte), or cannot
// change it (the trailer).
struct Layout {
    std::vector<size_t> checked;  // length field, offsets, data, checksums, autostart
    std::vector<size_t> data;     // the payload's bytes alone
    std::vector<size_t> trailer;
    std::vector<size_t> records;  // where each data record starts, and where the end record does
    size_t length = 0;            // where the length field starts
};

Layout LayoutOf(const std::string &name, size_t payload)
{
    Layout layout;
    size_t at = 72 + 1 + name.size() + 1;  // after leader, sync byte and name
    layout.length = at;
    for (size_t i = 0; i < 3; i++)
        layout.checked.push_back(at++);
    for (size_t done = 0; done < payload;) {
        size_t count = std::min<size_t>(256, payload - done);
        layout.records.push_back(at);
        at += 2;  // marker and count: a flip there may read as another record
        for (size_t i = 0; i < 2; i++)
            layout.checked.push_back(at++);
        for (size_t i = 0; i < count; i++) {
            layout.data.push_back(at);
            layout.checked.push_back(at++);
        }
        layout.checked.push_back(at++);
        done += count;
    }
    layout.records.push_back(at);
    at += 1;  // the end marker
    for (size_t i = 0; i < 3; i++)
        layout.checked.push_back(at++);
    for (size_t i = 0; i < 72; i++)
        layout.trailer.push_back(at++);
    return layout;
}

uint8_t Flipped(uint8_t b)
{
    return static_cast<uint8_t>(b ^ (1 + Below(255)));
}

// Record: the bytes of data record i of a stream laid out as layout.
Bytes Record(const Bytes &stream, const Layout &layout, size_t i)
{
    return Slice(stream, layout.records[i], layout.records[i + 1] - layout.records[i]);
}

// WithRecords: stream with its data records replaced by records.
Bytes WithRecords(const Bytes &stream, const Layout &layout, const Bytes &records)
{
    return Cat({Prefix(stream, layout.records.front()), records,
                Slice(stream, layout.records.back(), stream.size())});
}

// Repeated: one record of the stream sent twice in a row.
Bytes Repeated(const Bytes &stream, const Layout &layout)
{
    size_t count = layout.records.size() - 1, twice = Below(count);
    Bytes records;
    for (size_t k = 0; k < count; k++)
        records = Cat({records, Record(stream, layout, k),
                       k == twice ? Record(stream, layout, k) : Bytes{}});
    return WithRecords(stream, layout, records);
}

// OutOfOrder: two records of the stream swapped, each with its offset;
// with one record only, that record twice.
Bytes OutOfOrder(const Bytes &stream, const Layout &layout)
{
    size_t count = layout.records.size() - 1;
    if (count < 2)
        return Repeated(stream, layout);
    size_t i = Below(count), j = (i + 1 + Below(count - 1)) % count;
    Bytes records;
    for (size_t k = 0; k < count; k++)
        records = Cat({records, Record(stream, layout, k == i ? j : k == j ? i : k)});
    return WithRecords(stream, layout, records);
}

// LengthDisagrees: the length field says another length, with a good
// checksum: the records carry the payload as before.
Bytes LengthDisagrees(const Bytes &stream, const Layout &layout)
{
    size_t size = layout.data.size();
    uint16_t other = static_cast<uint16_t>(size + 1 + Below(65535));  // never size itself
    Bytes field = LengthField(other);
    Bytes played = stream;
    std::copy(field.begin(), field.end(), played.begin() + static_cast<long>(layout.length));
    return played;
}

// FlippedAt: stream with one of the bytes at places flipped.
Bytes FlippedAt(Bytes stream, const std::vector<size_t> &places)
{
    size_t at = places[Below(places.size())];
    stream[at] = Flipped(stream[at]);
    return stream;
}

Bytes FlipChecked(const Bytes &stream, const Layout &layout)
{
    return FlippedAt(stream, layout.checked);
}

// FlipTrailer: a trailer byte changed, the line's noise; never into the
// sync byte, which after a zero is another stream's start (and the end
// record then no end, as the reader holds).
Bytes FlipTrailer(const Bytes &stream, const Layout &layout)
{
    Bytes played = stream;
    size_t at = layout.trailer[Below(layout.trailer.size())];
    do
        played[at] = Flipped(stream[at]);
    while (played[at] == Sync[0]);
    return played;
}

Bytes FlipData(const Bytes &stream, const Layout &layout)
{
    return FlippedAt(stream, layout.data);
}

// DropData: one data byte left out.
Bytes DropData(const Bytes &stream, const Layout &layout)
{
    Bytes played = stream;
    played.erase(played.begin() + static_cast<long>(layout.data[Below(layout.data.size())]));
    return played;
}

// InsertData: a random byte among the data.
Bytes InsertData(const Bytes &stream, const Layout &layout)
{
    Bytes played = stream;
    played.insert(played.begin() + static_cast<long>(layout.data[Below(layout.data.size())]),
                  static_cast<uint8_t>(Below(256)));
    return played;
}

// Cut: the stream ends at a random byte, as a lost line ends it.
Bytes Cut(const Bytes &stream, const Layout &)
{
    return Prefix(stream, Below(stream.size()));
}

Bytes Whole(const Bytes &stream, const Layout &)
{
    return stream;
}

// DataOf: the data bytes of a stream laid out as layout, as they came.
Bytes DataOf(const Bytes &played, const Layout &layout)
{
    Bytes data;
    for (size_t at : layout.data)
        if (at < played.size())  // a stream cut short holds fewer
            data.push_back(played[at]);
    return data;
}

// --- The faults ----------------------------------------------------------------

// Each kind of trial has its faults as an enum and a table of one row a
// fault, in the enum's order; a trial draws its row and takes from it
// what it reports, what it plays and what it must end with. Code that acts
// on one fault names its enum value, never its text. A new fault is one
// enum value and one row: the soak does not build while either lacks the
// other.

// Statuses: the exit statuses a fault allows; Stopped stands for 128 plus
// the signal the trial sent.
constexpr int Stopped = -1;
struct Statuses {
    int codes[3] = {};
    size_t count = 0;

    constexpr Statuses(std::initializer_list<int> list)
    {
        for (int code : list)
            codes[count++] = code;
    }
    bool Allow(int status, int signal) const
    {
        for (size_t i = 0; i < count; i++)
            if ((codes[i] == Stopped ? 128 + signal : codes[i]) == status)
                return true;
        return false;
    }
};

// Spoil: the stream the device plays, made of the trial's stream.
using Spoil = Bytes (*)(const Bytes &stream, const Layout &layout);

// FaultRow: one fault: the name the report gives it, its share of its
// kind's trials, the exit statuses it allows and, for a receive, what it
// does to the stream played (whole where the fault strikes while the
// transfer runs: a signal, a lost line, a full file system).
template <typename Fault>
struct FaultRow {
    Fault fault;
    std::string_view name;
    size_t share;
    Statuses allowed;
    Spoil spoil = Whole;
};

// OnePerFault: rows holds one row a fault, in the enum's order, each with
// a name of its own and a share of the draw. Checked as the soak is built,
// so that no fault loses its row, its trials or its checks.
template <typename Fault, size_t N>
constexpr bool OnePerFault(const FaultRow<Fault> (&rows)[N])
{
    if (N != static_cast<size_t>(Fault::Count))
        return false;
    for (size_t i = 0; i < N; i++) {
        if (static_cast<size_t>(rows[i].fault) != i || rows[i].name.empty() || rows[i].share == 0)
            return false;
        for (size_t j = 0; j < i; j++)
            if (rows[j].name == rows[i].name)
                return false;
    }
    return true;
}

// RowOf: the row of fault in rows that OnePerFault holds for.
template <typename Fault, size_t N>
const FaultRow<Fault> &RowOf(const FaultRow<Fault> (&rows)[N], Fault fault)
{
    return rows[static_cast<size_t>(fault)];
}

// Draw: one of rows at random, each as often as its share.
template <typename Row, size_t N>
const Row &Draw(const Row (&rows)[N])
{
    size_t total = 0;
    for (const Row &row : rows)
        total += row.share;
    size_t pick = Below(total), i = 0;
    while (pick >= rows[i].share)
        pick -= rows[i++].share;
    return rows[i];
}

// quorvane -r: the stream spoilt, a signal, or the file system full.
enum class ReceiveFault {
    None, Flip, FlipTrailer, Drop, Insert, Cut, Signal, Full, OutOfOrder, Repeated, Length, Count
};
constexpr FaultRow<ReceiveFault> kReceiveFaults[] = {
    {ReceiveFault::None, "none", 1, {0}},
    {ReceiveFault::Flip, "flip", 1, {2}, FlipChecked},  // a checksummed byte
    {ReceiveFault::FlipTrailer, "flip trailer", 1, {0}, FlipTrailer},
    {ReceiveFault::Drop, "drop", 1, {1, 2}, DropData},
    {ReceiveFault::Insert, "insert", 1, {1, 2}, InsertData},
    {ReceiveFault::Cut, "cut", 1, {1}, Cut},
    {ReceiveFault::Signal, "signal", 3, {0, Stopped}},
    {ReceiveFault::Full, "full", 1, {1}},  // a payload larger than the file system
    {ReceiveFault::OutOfOrder, "out of order", 1, {2}, OutOfOrder},
    {ReceiveFault::Repeated, "repeated", 1, {2}, Repeated},
    {ReceiveFault::Length, "length", 1, {2}, LengthDisagrees},
};
static_assert(OnePerFault(kReceiveFaults));

// quorvane -w: the line closed or a signal at a random moment.
enum class SendFault { None, LineClosed, Signal, Count };
constexpr FaultRow<SendFault> kSendFaults[] = {
    {SendFault::None, "none", 1, {0}},
    {SendFault::LineClosed, "line closed", 1, {0, 1}},
    {SendFault::Signal, "signal", 1, {0, Stopped}},
};
static_assert(OnePerFault(kSendFaults));

// The menu's D; every trial ends the menu with a stop signal.
enum class MenuReceiveFault { None, Flip, LineClosed, CtrlC, Stop, Count };
constexpr Statuses kMenuStopped = {128 + SIGINT, 128 + SIGTERM, 128 + SIGHUP};
constexpr FaultRow<MenuReceiveFault> kMenuReceiveFaults[] = {
    {MenuReceiveFault::None, "none", 1, kMenuStopped},
    // a data byte: stored as it came, whatever the checksum says
    {MenuReceiveFault::Flip, "flip", 1, kMenuStopped, FlipData},
    {MenuReceiveFault::LineClosed, "line closed", 1, kMenuStopped, Cut},
    {MenuReceiveFault::CtrlC, "Ctrl-C", 1, kMenuStopped},
    {MenuReceiveFault::Stop, "stop", 1, kMenuStopped},
};
static_assert(OnePerFault(kMenuReceiveFaults));

// The menu's C: Ctrl-C or the line closed at a random moment, then Q.
enum class MenuSendFault { CtrlC, LineClosed, Count };
constexpr FaultRow<MenuSendFault> kMenuSendFaults[] = {
    {MenuSendFault::CtrlC, "Ctrl-C", 2, {0, 128 + SIGINT}},
    {MenuSendFault::LineClosed, "line closed", 1, {0, 128 + SIGINT}},
};
static_assert(OnePerFault(kMenuSendFaults));

// --- The target of a receive: what stands there before ---------------------

enum class Target { None, File, Fifo, Link };
const char *TargetName(Target t)
{
    switch (t) {
    case Target::None: return "none";
    case Target::File: return "file";
    case Target::Fifo: return "fifo";
    case Target::Link: return "link";
    }
    return "?";
}

// FreeName: the name a payload takes beside something of its name: the
// number before the extension, NAME-1.EXT.
std::string FreeName(const std::string &name)
{
    size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0)
        return name + "-1";
    return name.substr(0, dot) + "-1" + name.substr(dot);
}

struct Place {
    std::string root, work, outside, name;
    Target target = Target::None;
    int reader = -1;  // the FIFO's reader

    std::string Path() const { return work + "/" + name; }
    // Saved: the name a Success saves the payload under: never the target's.
    std::string Saved() const { return target == Target::None ? name : FreeName(name); }
};

const std::string kOld = "old content\n";

void SetUp(Place &p)
{
    switch (p.target) {
    case Target::None: break;
    case Target::File: WriteFile(p.Path(), kOld); break;
    case Target::Fifo:
        mkfifo(p.Path().c_str(), 0644);
        p.reader = open(p.Path().c_str(), O_RDONLY | O_NONBLOCK);
        break;
    case Target::Link:
        WriteFile(p.outside + "/t", kOld);
        fs::create_symlink("../outside/t", p.Path());
        break;
    }
}

std::string ReadAll(int fd)
{
    std::string bytes;
    char chunk[4096];
    for (ssize_t n; (n = read(fd, chunk, sizeof chunk)) > 0;)
        bytes.append(chunk, static_cast<size_t>(n));
    return bytes;
}

// CheckTarget: saved, the payload is whole under its name, and nothing
// but Success saved it; whatever had the stream's name before (a file, a
// FIFO, a link) is as it was, the FIFO passed nothing on and the link's
// own target is untouched. The working directory holds nothing else, no
// temporary file above all.
void CheckTarget(Trial &t, Place &p, bool saved, const Bytes &payload)
{
    struct stat status;
    bool there = lstat((p.work + "/" + p.Saved()).c_str(), &status) == 0;
    t.Expect(there == saved, saved ? "Success without the file" : "a file saved without Success");
    if (there && saved)
        t.Expect(S_ISREG(status.st_mode) && ReadFile(p.work + "/" + p.Saved()) == AsString(payload),
                 "the file saved differs from the stream's payload");
    bool kept = lstat(p.Path().c_str(), &status) == 0;
    switch (p.target) {
    case Target::None: break;
    case Target::File:
        t.Expect(kept && S_ISREG(status.st_mode) && ReadFile(p.Path()) == kOld,
                 "the existing file of the name changed");
        break;
    case Target::Fifo: {
        t.Expect(kept && S_ISFIFO(status.st_mode), "the FIFO was replaced or removed");
        std::string got = ReadAll(p.reader);
        close(p.reader);
        t.Expect(got.empty(), "bytes went into the FIFO of the name");
        break;
    }
    case Target::Link:
        t.Expect(kept && S_ISLNK(status.st_mode) && fs::read_symlink(p.Path()) == "../outside/t",
                 "the link of the name changed");
        t.Expect(ReadFile(p.outside + "/t") == kOld, "the link's target was changed");
        break;
    }
    std::set<std::string> names, expected;
    for (const auto &entry : fs::directory_iterator(p.work))
        names.insert(entry.path().filename().string());
    if (p.target != Target::None)
        expected.insert(p.name);
    if (saved)
        expected.insert(p.Saved());
    t.Expect(names == expected, "files left in the working directory besides the target");
}

// --- Serving a program on the line -----------------------------------------

// WaitRaw: serves process until its line is raw at 300 baud or it ended.
bool WaitRaw(Process &process, PtyDevice &device)
{
    for (int i = 0; i < 2000 && !device.IsRaw300() && process.Running(); i++)
        process.Pump(milliseconds(1));
    return device.IsRaw300();
}

// FinishOrHangUp: serves process until it ends; one that still waits on the
// line 30 ms after it has read everything played is given a lost line. A
// run that does not end even then is killed, and that is a violation.
RunResult FinishOrHangUp(Trial &t, Process &process, PtyDevice &device, bool *hungUp)
{
    Clock::time_point idle = Clock::now();
    for (int i = 0; i < 3000 && process.Running(); i++) {
        process.Pump(milliseconds(1));
        if (device.master == -1)
            continue;
        if (device.Unread() != 0)
            idle = Clock::now();
        else if (Clock::now() - idle > milliseconds(30)) {
            device.Hangup();
            *hungUp = true;
        }
    }
    RunResult r = process.Finish(std::chrono::seconds(5));
    t.Expect(r.status != 128 + SIGKILL, "the program did not end and was killed");
    return r;
}

// Adaptive: the typical length of a transfer, so that a signal or a lost
// line at a random moment falls within one, its save included.
struct Adaptive {
    double ms = 5;
    void Learn(Clock::duration d)
    {
        ms = 0.9 * ms + 0.1 * std::chrono::duration<double, std::milli>(d).count();
    }
    milliseconds Random() const { return milliseconds(Below(static_cast<size_t>(1.5 * ms) + 2)); }
};

Adaptive receiveTime, sendTime;

// The end of a receive, in microseconds after it has read the last byte of
// the stream: the save lies just before it, its commit point (the rename
// after the flush to disk) right before the end. Learnt from the late
// signals themselves: one that finds the run over moves the estimate
// earlier, one that stops it moves it later, so that late signals keep
// falling around the end, on either side. Random: a moment near it.
struct Tail {
    double us = 500;
    void Learn(bool stopped) { us *= stopped ? 1.05 : 0.95; }
    long Random() const
    {
        return static_cast<long>(0.6 * us) + static_cast<long>(Below(static_cast<size_t>(0.6 * us) + 2));
    }
};

Tail receiveTail;

// ReadAllPlayed: serves process until it has read every byte played;
// false if it ended first.
bool ReadAllPlayed(Process &process, PtyDevice &device)
{
    for (int i = 0; i < 100000 && process.Running(); i++) {
        if (process.Unfed() == 0 && device.Unread() == 0)
            return true;
        process.Pump(milliseconds(0));
    }
    return false;
}

bool canMount = false;

// --- quorvane -r -------------------------------------------------------------

void ReceiveTrial()
{
    const FaultRow<ReceiveFault> *row = &Draw(kReceiveFaults);
    if (row->fault == ReceiveFault::Full && !canMount)
        row = &RowOf(kReceiveFaults, ReceiveFault::Signal);
    const ReceiveFault fault = row->fault;
    const std::string faultName(row->name);
    Place p;
    p.root = TempDir();
    p.work = p.root + "/work";
    p.outside = p.root + "/outside";
    fs::create_directory(p.work);
    fs::create_directory(p.outside);
    p.name = RandomName();
    static const Target targets[] = {Target::None, Target::None, Target::File, Target::Fifo,
                                     Target::Link};
    p.target = OneOf(targets);
    size_t size = 1 + Below(3000);
    if (fault == ReceiveFault::Full) {
        size = 20000 + Below(20000);
        mount("tmpfs", p.work.c_str(), "tmpfs", 0, "size=16k");
    }
    const Bytes payload = RandomBytes(size);
    const Bytes stream = Stream(p.name, payload, static_cast<uint16_t>(Below(65536)));
    const Bytes played = row->spoil(stream, LayoutOf(p.name, size));
    int signal = fault == ReceiveFault::Signal ? OneOf(kSignals) : 0;
    SetUp(p);
    Trial t{"receive, " + faultName + (signal ? std::string(" ") + strsignal(signal) : "") +
            ", target " + TargetName(p.target) + ", " + std::to_string(size) + " bytes"};
    tally.faults["receive: " + faultName]++;
    tally.faults["receive target: " + std::string(TargetName(p.target))]++;

    PtyDevice device;
    termios before = ApplyDistinctiveSettings(device);
    RunOptions run = OnLineIn(device, p.work);
    Process process(Quorvane(), {"-d", device.path, "-r", "x"}, run);
    process.Feed(AsString(played));
    Clock::time_point start = Clock::now();
    WaitRaw(process, device);  // a short stream may be read before it is seen raw
    // A signal anywhere in the transfer, or, as often, in its last part,
    // where the stream has been read and the file is being saved
    bool late = signal != 0 && Below(2) == 0;
    if (late) {
        t.what += ", late";
        ReadAllPlayed(process, device);
        usleep(static_cast<useconds_t>(receiveTail.Random()));
    } else if (signal) {
        process.Pump(receiveTime.Random());
    }
    if (signal)
        process.Signal(signal);
    bool hungUp = false;
    RunResult r = FinishOrHangUp(t, process, device, &hungUp);
    if (fault == ReceiveFault::None)
        receiveTime.Learn(Clock::now() - start);
    if (late)
        receiveTail.Learn(r.status == 128 + signal);

    const std::string savedMessage =
        "Interrupted: " + p.Saved() + " was saved; the line is given back its settings.\n";
    bool saved = r.status == 0;
    t.Expect(row->allowed.Allow(r.status, signal), Status(r.status) + ", stderr: " + r.err);
    if (signal && r.status == 128 + signal) {
        t.Expect(r.err == kNothingSaved || r.err == savedMessage, "stop message: " + r.err);
        saved = r.err == savedMessage;
    }
    if (r.status == 0)
        t.Expect(r.out.ends_with("\nSuccess\n"), "status 0 without Success");
    CheckTarget(t, p, saved, payload);
    if (!hungUp && r.status != 1)
        t.Expect(SameSettings(device.Settings(), before), "the line's settings not given back");
    if (fault == ReceiveFault::Full && r.status == 1)
        t.Expect(SameSettings(device.Settings(), before),
                 "the line's settings not given back after a failed save");
    if (fault == ReceiveFault::Full)
        umount2(p.work.c_str(), MNT_DETACH);
    fs::remove_all(p.root);
}

// --- quorvane -w -------------------------------------------------------------

void SendTrial()
{
    const FaultRow<SendFault> &row = Draw(kSendFaults);
    const std::string faultName(row.name);
    int signal = row.fault == SendFault::Signal ? OneOf(kSignals) : 0;
    std::string dir = TempDir();
    std::string name = RandomName();
    const Bytes payload = RandomBytes(1 + Below(3000));
    uint16_t autostart = static_cast<uint16_t>(Below(65536));
    WriteFile(dir + "/" + name, AsString(payload));
    Trial t{"send, " + faultName + (signal ? std::string(" ") + strsignal(signal) : "") + ", " +
            std::to_string(payload.size()) + " bytes"};
    tally.faults["send: " + faultName]++;

    PtyDevice device;
    termios before = ApplyDistinctiveSettings(device);
    RunOptions run = OnLineIn(device, dir);
    char hex[8];
    snprintf(hex, sizeof hex, "%X", autostart);
    Process process(Quorvane(), {"-d", device.path, "-a", hex, "-w", name}, run);
    Clock::time_point start = Clock::now();
    WaitRaw(process, device);  // a short send may be over before it is seen raw
    bool hungUp = false;
    if (row.fault != SendFault::None) {
        process.Pump(sendTime.Random());
        if (signal) {
            process.Signal(signal);
        } else {
            device.Hangup();
            hungUp = true;
        }
    }
    RunResult r = process.Finish(std::chrono::seconds(10));
    if (row.fault == SendFault::None)
        sendTime.Learn(Clock::now() - start);
    const std::string expected = AsString(Stream(name, payload, autostart));
    t.Expect(expected.starts_with(r.line), "the line carried bytes the stream does not hold");
    t.Expect(row.allowed.Allow(r.status, signal), Status(r.status) + ", stderr: " + r.err);
    if (r.status == 0 && !hungUp)
        t.Expect(r.line == expected, "a send that ended well did not put the whole stream");
    // Before the stream's first byte, or once it has all left, no send is under way.
    if (signal && r.status == 128 + signal)
        t.Expect(r.err == kNothingSaved ||
                     (r.err.starts_with("Stopped after ") &&
                      r.err.ends_with(" sent: the device holds an unfinished load; the line is "
                                      "given back its settings.\n")),
                 "stop message: " + r.err);
    if (!hungUp)
        t.Expect(SameSettings(device.Settings(), before), "the line's settings not given back");
    t.Expect(FilesIn(dir) == Files({{name, AsString(payload)}}), "the file sent changed, or others appeared");
    fs::remove_all(dir);
}

// --- The menu ----------------------------------------------------------------

bool ConsoleUsable(const std::string &stty)
{
    std::istringstream in(stty);
    std::set<std::string> flags;
    for (std::string w; in >> w;)
        flags.insert(w);
    return flags.count("icanon") && flags.count("echo");
}

// OpenLine: choice F with the device.
bool OpenLine(TmuxSession &menu, PtyDevice &device)
{
    if (!menu.WaitForText("Quorvane v1.0"))
        return false;
    menu.SendKey("F");
    if (!menu.WaitForText("Enter serial device:"))
        return false;
    menu.Type(device.path);
    menu.SendKey("Enter");
    return menu.WaitFor([&] { return device.IsRaw300(); }, "raw") &&
           menu.WaitForText("Device: " + device.path);
}

// Kept: what the menu left in its working directory besides input.
std::map<std::string, std::string> Kept(const std::string &work, const std::string &input)
{
    std::map<std::string, std::string> files;
    for (const auto &entry : fs::directory_iterator(work))
        if (entry.path().filename() != input)
            files[entry.path().filename().string()] = ReadFile(entry.path());
    return files;
}

// MenuReceiveTrial: D of a stream with a fault, then the menu ended by a
// stop signal: the save file holds what D stored when D had ended, and
// nothing when D was cut short or the buffer held nothing unwritten.
void MenuReceiveTrial()
{
    const FaultRow<MenuReceiveFault> &row = Draw(kMenuReceiveFaults);
    const MenuReceiveFault fault = row.fault;
    Trial t{"menu D, " + std::string(row.name)};
    tally.faults["menu D: " + std::string(row.name)]++;
    const Bytes payload = RandomBytes(1 + Below(1000));
    const std::string name = RandomName();
    const Layout layout = LayoutOf(name, payload.size());
    const Bytes played = row.spoil(Stream(name, payload, 0), layout);

    PtyDevice device;
    termios before = ApplyDistinctiveSettings(device);
    TmuxOptions options;
    options.device = &device;
    TmuxSession menu(kMenu, {}, options);
    if (!OpenLine(menu, device)) {
        t.Expect(false, "the menu did not open the line");
        return;
    }
    menu.SendKey("D");
    t.Expect(static_cast<bool>(menu.WaitForText("Play tape file")), "D did not start");
    menu.Feed(AsString(played));
    int ender = OneOf(kSignals);
    // D reads to the stream's end, or is cut short by the line or a signal
    bool readToTheEnd = fault == MenuReceiveFault::None || fault == MenuReceiveFault::Flip;
    if (readToTheEnd) {
        t.Expect(static_cast<bool>(menu.WaitForText("Press any key")), "D did not end");
        menu.SendKey("Space");
        menu.WaitForText("Received: ");
    } else if (fault == MenuReceiveFault::LineClosed) {
        menu.WaitFor([&] { return device.Unread() == 0; }, "the bytes read", milliseconds(2000));
        device.Hangup();
        t.Expect(static_cast<bool>(menu.WaitForText("Line lost after")), "the lost line not told");
    } else {
        menu.WaitFor([] { return false; }, "", receiveTime.Random() + milliseconds(5));
        menu.Signal(fault == MenuReceiveFault::CtrlC ? SIGINT : ender);
        if (fault == MenuReceiveFault::CtrlC)
            menu.WaitFor([&] { return menu.ExitStatus() != -1 ||
                                      menu.Screen().find("Cancelled after") != std::string::npos ||
                                      menu.Screen().find("Received: ") != std::string::npos; },
                         "the cancel", milliseconds(3000));
    }
    if (menu.ExitStatus() == -1)
        menu.Signal(ender);
    t.Expect(static_cast<bool>(menu.WaitForExit()), "the menu did not end");
    int status = menu.ExitStatus();
    t.Expect(row.allowed.Allow(status, 0), Status(status));
    std::map<std::string, std::string> kept = Kept(menu.WorkDir(), "");
    std::string err = menu.Err();
    const std::string keptMessage =
        "Interrupted: " + kKept + " was saved; the line is given back its settings.\n";
    if (kept.empty()) {
        t.Expect(err.ends_with(kNothingSaved), "no save file, but: " + err);
        t.Expect(!readToTheEnd, "a stream received and lost at the end");
    } else {
        t.Expect(kept.size() == 1 && kept.count(kKept), "files left: " + std::to_string(kept.size()));
        t.Expect(kept[kKept] == AsString(DataOf(played, layout)),
                 "the save file differs from what D stored");
        t.Expect(err.ends_with(keptMessage), "a save file, but: " + err);
        t.Expect(fault != MenuReceiveFault::LineClosed,
                 "a save file after a lost line left the buffer as it was");
    }
    t.Expect(ConsoleUsable(menu.SttyAfter()), "the console left unusable");
    if (fault != MenuReceiveFault::LineClosed)
        t.Expect(SameSettings(device.Settings(), before), "the line's settings not given back");
}

// MenuSendTrial: C of a file read with R, Ctrl-C or a lost line at a
// random moment; after a cancel a second C sends the whole stream, and Q
// ends with nothing saved, since nothing was unwritten.
void MenuSendTrial()
{
    const FaultRow<MenuSendFault> &row = Draw(kMenuSendFaults);
    const MenuSendFault fault = row.fault;
    Trial t{"menu C, " + std::string(row.name)};
    tally.faults["menu C: " + std::string(row.name)]++;
    const Bytes payload = RandomBytes(300 + Below(1200));
    const std::string name = RandomName();
    const std::string expected = AsString(Stream(name, payload, 0));

    PtyDevice device;
    termios before = ApplyDistinctiveSettings(device);
    TmuxOptions options;
    options.device = &device;
    options.env = {"QUORVANE_SLEEP_SCALE=0.01"};  // 80 ms a record pause
    TmuxSession menu(kMenu, {}, options);
    if (!OpenLine(menu, device)) {
        t.Expect(false, "the menu did not open the line");
        return;
    }
    WriteFile(menu.WorkDir() + "/" + name, AsString(payload));
    menu.SendKey("A");
    menu.WaitForText("Enter filename:");
    menu.Type(name);
    menu.SendKey("Enter");
    menu.WaitForText("Press any key");
    menu.SendKey("Space");
    menu.WaitForText("Device: ");
    menu.SendKey("R");
    menu.WaitForText("Read: ");
    menu.SendKey("C");
    menu.WaitForText("Play tape file");
    menu.WaitFor([] { return false; }, "", milliseconds(Below(80 * (payload.size() / 256) + 20)));
    if (fault == MenuSendFault::CtrlC) {
        menu.Signal(SIGINT);
    } else {
        device.Hangup();
    }
    menu.WaitFor([&] { return menu.ExitStatus() != -1 ||
                              menu.Screen().find("Press any key") != std::string::npos; },
                 "the end of C", milliseconds(5000));
    std::string first = menu.Line();
    t.Expect(expected.starts_with(first), "the line carried bytes the stream does not hold");
    bool cancelled = menu.Screen().find("Stopped after") != std::string::npos;
    if (menu.ExitStatus() == -1) {
        menu.SendKey("Space");
        menu.WaitForText("Device: ");
        if (cancelled) {
            menu.SendKey("C");
            menu.WaitFor([&] { return menu.Screen().find("Press any key") != std::string::npos; },
                         "the second C", milliseconds(10000));
            t.Expect(menu.Line().substr(first.size()) == expected,
                     "the C after a cancel did not send the buffer as it was");
            menu.SendKey("Space");
        }
        menu.SendKey("Q");
    }
    t.Expect(static_cast<bool>(menu.WaitForExit()), "the menu did not end");
    int status = menu.ExitStatus();
    t.Expect(row.allowed.Allow(status, 0), Status(status));
    t.Expect(Kept(menu.WorkDir(), name).empty(), "a file left though nothing was unwritten");
    t.Expect(ConsoleUsable(menu.SttyAfter()), "the console left unusable");
    if (fault != MenuSendFault::LineClosed)
        t.Expect(SameSettings(device.Settings(), before), "the line's settings not given back");
}

// CanMountSmallFileSystem: a 16 KiB file system can be made here.
bool CanMountSmallFileSystem()
{
    std::string dir = TempDir();
    if (mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=16k") != 0)
        return false;
    umount2(dir.c_str(), MNT_DETACH);
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    // The time to run, and the seed that repeats the run
    double seconds = argc > 1 ? atof(argv[1]) : 60;
    const char *seedText = getenv("SOAK_SEED");
    unsigned long long seed = seedText ? strtoull(seedText, nullptr, 10) : std::random_device{}();
    rng.seed(seed);
    printf("soak: %g s, SOAK_SEED=%llu\n", seconds, seed);
    fflush(stdout);
    signal(SIGPIPE, SIG_IGN);
    // A full file system where the machine lets one be mounted
    canMount = CanMountSmallFileSystem();
    if (!canMount)
        printf("a full file system cannot be mounted here: that fault is left out\n");
    // Trials until the time is up: the command line most, the menu some
    Clock::time_point end = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                               std::chrono::duration<double>(seconds));
    struct Kind {
        const char *name;
        size_t share;  // in a hundred
        void (*run)();
    };
    const Kind kinds[] = {{"quorvane -r", 60, ReceiveTrial},
                          {"quorvane -w", 25, SendTrial},
                          {"menu D", 8, MenuReceiveTrial},
                          {"menu C", 7, MenuSendTrial}};
    while (Clock::now() < end) {
        tally.trials++;
        const Kind &kind = Draw(kinds);
        Clock::time_point start = Clock::now();
        kind.run();
        auto &[count, spent] = tally.kinds[kind.name];
        count++;
        spent += std::chrono::duration<double>(Clock::now() - start).count();
    }
    // The report
    printf("trials: %ld\n", tally.trials);
    for (const auto &[kind, spent] : tally.kinds)
        printf("  %-28s %ld, %.0f ms each\n", kind.c_str(), spent.first,
               1000 * spent.second / spent.first);
    printf("faults:\n");
    for (const auto &[kind, count] : tally.faults)
        printf("  %-28s %ld\n", kind.c_str(), count);
    printf("a receive's end, after its last byte, as the late signals found it: %.0f us\n",
           receiveTail.us);
    printf("violations: %zu\n", tally.violations.size());
    for (const auto &v : tally.violations)
        printf("  %s\n", v.c_str());
    return tally.violations.empty() ? 0 : 1;
}

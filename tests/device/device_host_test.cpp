// quorvane-device outliving its host: a host killed with -9 in the middle
// of a play or a send leaves the line and the stream to the next one.
#include <chrono>
#include <csignal>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "device_session.h"
#include "golden_stream.h"
#include "process.h"

namespace {

using namespace std::chrono_literals;

// OutlivedHost: the device and its hosts (quorvane) run as a user who is
// not root, whom an exclusive hold a killed host left would shut out, in
// folders that user may write.
struct OutlivedHost {
    std::optional<Runner> device = Unprivileged(DeviceProgram());
    std::optional<Runner> host = Unprivileged(Quorvane());
    std::string dir = TempDir();

    OutlivedHost() { chmod(dir.c_str(), 0777); }
    bool Possible() const { return device && host; }
    // Folder: a new folder in dir, that user's to write.
    std::string Folder(const std::string &name) const
    {
        std::string folder = dir + "/" + name;
        mkdir(folder.c_str(), 0777);
        chmod(folder.c_str(), 0777);
        return folder;
    }
    // Args: a runner's command line with args after its prefix.
    static std::vector<std::string> Args(const Runner &runner, std::vector<std::string> args)
    {
        std::vector<std::string> all = runner.prefix;
        all.insert(all.end(), args.begin(), args.end());
        return all;
    }
    RunOptions In(const std::string &folder, std::vector<std::string> env = {}) const
    {
        RunOptions options;
        options.cwd = folder;
        options.env = std::move(env);
        return options;
    }
    // Play: the device playing a program of payload as P at rate, from dir.
    Process Play(const Bytes &payload, const std::string &rate) const
    {
        WriteFile(dir + "/prog", AsString(payload));
        chmod((dir + "/prog").c_str(), 0644);
        return Process(device->program,
                       Args(*device, {"play", "--rate=" + rate, "--name", "P", dir + "/prog"}),
                       In(dir));
    }
    // HostKilledAfterReads: a host (quorvane -r) on line, killed with -9
    // once it has made reads reads of the stream device plays.
    void HostKilledAfterReads(Process &device, const std::string &line, long reads) const
    {
        Process killed(host->program, Args(*host, {"-d", line, "-r", "x"}), In(Folder("first")));
        for (int i = 0; i < 1000 && killed.Calls("syscr") < reads; i++) {
            killed.Pump(10ms);
            device.Pump(0ms);
        }
        ASSERT_GE(killed.Calls("syscr"), reads) << "the first host reads the stream";
        killed.Signal(SIGKILL);
        EXPECT_EQ(killed.Finish().status, 128 + SIGKILL);
    }
};

// A host killed with -9 in the middle of a play gives nothing back (its
// exclusive hold, its raw line, the bytes it did not read): the device
// goes on, and the next host gets the whole stream, as a user who is not
// root whom that hold would keep out.
TEST(DeviceOutlivesItsHost, AHostKilledMidPlayLeavesTheWholeStreamToTheNext)
{
    OutlivedHost run;
    if (!run.Possible())
        GTEST_SKIP() << "no unprivileged user: running as root without setpriv or a user nobody";
    const Bytes payload = Payload(6000);
    Process device = run.Play(payload, "2000");
    const std::string line = WaitForLine(device);
    ASSERT_NO_FATAL_FAILURE(run.HostKilledAfterReads(device, line, 300));
    ASSERT_TRUE(PumpUntilSaid(device, kPlayedAgain)) << device.Out() << device.Err();
    const std::string second = run.Folder("second");
    RunResult next = RunProgram(run.host->program,
                                OutlivedHost::Args(*run.host, {"-d", line, "-r", "x"}),
                                run.In(second));
    RunResult played = device.Finish(20s);

    EXPECT_EQ(next.status, 0) << next.out << next.err;
    EXPECT_EQ(FilesIn(second), (Files{{"P", AsString(payload)}}));
    EXPECT_EQ(played.status, 0) << played.out << played.err;
    EXPECT_EQ(played.err, "");
    EXPECT_NE(played.out.find("Played: "), std::string::npos) << played.out;
}

// A host killed mid-play is noticed within a step of the play's pace, not
// at its end: till then its exclusive hold shuts the next host out ("in
// use by another program"). The play here has seconds to go, its stream
// within what the line holds, so no write waits for the host.
TEST(DeviceOutlivesItsHost, AHostKilledMidPlayIsNoticedAtOnce)
{
    OutlivedHost run;
    if (!run.Possible())
        GTEST_SKIP() << "no unprivileged user: running as root without setpriv or a user nobody";
    Process device = run.Play(Payload(600), "100");
    const std::string line = WaitForLine(device);
    ASSERT_NO_FATAL_FAILURE(run.HostKilledAfterReads(device, line, 100));
    const auto since = std::chrono::steady_clock::now();
    ASSERT_TRUE(PumpUntilSaid(device, kPlayedAgain)) << device.Out() << device.Err();
    EXPECT_LT(std::chrono::steady_clock::now() - since, 3s)
        << "the killed host was noticed only at the play's end, some 6 s on";
    device.Signal(SIGTERM);
    device.Finish(20s);
}

// A host killed with -9 in the middle of a send, in the pause after its
// first record: the device saves what came as damaged and goes on
// recording, and the next host's whole stream is saved clean.
TEST(DeviceOutlivesItsHost, AHostKilledMidRecordLeavesTheLineToTheNext)
{
    OutlivedHost run;
    if (!run.Possible())
        GTEST_SKIP() << "no unprivileged user: running as root without setpriv or a user nobody";
    const Bytes payload = Payload(600);
    const std::string tapes = run.Folder("tapes"), sent = run.Folder("sent");
    WriteFile(sent + "/P", AsString(payload));
    chmod((sent + "/P").c_str(), 0644);
    Process device(run.device->program, OutlivedHost::Args(*run.device, {"record", "--fast", tapes}),
                   run.In(run.dir));
    const std::string line = WaitForLine(device);
    {
        // the pauses logged where that user may write
        const std::string sleeps = run.dir + "/sleeps";
        Process killed(run.host->program, OutlivedHost::Args(*run.host, {"-d", line, "-w", "P"}),
                       run.In(sent, {"QUORVANE_SLEEP_HOLD=" + run.dir + "/never",
                                     "QUORVANE_SLEEP_LOG=" + sleeps}));
        for (int i = 0; i < 1000 && SleepLog(sleeps).empty(); i++) {
            killed.Pump(10ms);
            device.Pump(0ms);
        }
        ASSERT_FALSE(SleepLog(sleeps).empty()) << "the first host pauses after a record";
        killed.Signal(SIGKILL);
        EXPECT_EQ(killed.Finish().status, 128 + SIGKILL);
    }
    // the silence inside a record ends the stream cut short
    for (int i = 0; i < 2000 && device.Out().find("Saved: ") == std::string::npos; i++)
        device.Pump(10ms);
    ASSERT_NE(device.Out().find("Saved: "), std::string::npos) << device.Out() << device.Err();
    RunResult next = RunProgram(run.host->program,
                                OutlivedHost::Args(*run.host, {"-d", line, "-w", "P"}),
                                run.In(sent));
    for (int i = 0; i < 500 && FilesIn(tapes).size() < 2; i++)
        device.Pump(10ms);
    device.Signal(SIGTERM);
    RunResult recorded = device.Finish(20s);

    EXPECT_EQ(next.status, 0) << next.out << next.err;
    Files files = FilesIn(tapes);
    ASSERT_EQ(files.size(), 2u) << recorded.out << recorded.err;
    EXPECT_EQ(files["P-1.tape"], AsString(Stream("P", payload, 0))) << recorded.out;
    EXPECT_NE(files["P.tape"], files["P-1.tape"]) << "the first stream, cut short";
}

} // namespace

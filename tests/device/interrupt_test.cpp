// The device's waits keep to the monotonic clock across a stop of the
// process (Ctrl-Z): real waits in a child, since the kernel's restart of
// a wait a stop broke into is what is at fault, and no seam stands in
// for it.
#include <csignal>
#include <ctime>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "case_name.h"
#include "interrupt.h"
#include "process.h"
#include "signals.h"

namespace {

struct StopCase {
    const char *what;
    long stoppedMs;  // from 100 ms into a wait of 1.2 s
    long endsMs;     // the wait's end, after the continue
    bool deferred;   // the stop signals deferred first, as record does
};

class DeviceWaitAcrossAStop : public testing::TestWithParam<StopCase> {};

// A wait that a stop outlasted is over when the device goes on; one the
// stop ended within goes on for the rest of its time.
TEST_P(DeviceWaitAcrossAStop, KeepsToTheClock)
{
    const StopCase &c = GetParam();
    pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        if (c.deferred)
            Interrupt_Defer();
        Interrupt_SleepUntil(MonotonicIn(1200));
        _exit(0);
    }
    int status = 0;
    long long after = StoppedForMs(child, c.stoppedMs, &status);
    EXPECT_EQ(ExitStatus(status), 0);
    EXPECT_GE(after, c.endsMs - 100) << "the wait was cut short";
    EXPECT_LT(after, c.endsMs + 350) << "the wait outlasted its end";
}

INSTANTIATE_TEST_SUITE_P(Stops, DeviceWaitAcrossAStop,
                         testing::Values(StopCase{"AStopThatOutlastsTheWait", 2000, 0, false},
                                         StopCase{"AStopWithinTheWait", 400, 700, false},
                                         StopCase{"AStopThatOutlastsADeferredWait", 2000, 0, true}),
                         CaseName());

} // namespace

// merge's rescue rate on a small seeded run of the simulation that make
// bench runs over 1,000 programs: passes with bytes changed, lost and
// gained, bursts, and bursts that keep the 8-bit sum, merged as merge
// merges them.
#include <gtest/gtest.h>

#include "rescue_sim.h"

namespace {

TEST(RescueRate, EveryProgramAMajorityHoldsIntactIsRescuedAndNoOtherIsWritten)
{
    RescueSettings settings;
    settings.seed = 1;
    settings.programs = 200;
    settings.longest = 4096;

    RescueFigures figures = SimulateRescue(settings);

    EXPECT_EQ(figures.programs, 200u);
    // enough of both kinds for the run to tell: the figures of this seed
    EXPECT_EQ(figures.heldByMajority, 59u);
    EXPECT_EQ(figures.heldByFewer, 141u);
    EXPECT_EQ(figures.rescuedOfThose, figures.heldByMajority);
    EXPECT_EQ(figures.falseRescues, 0u);
}

} // namespace

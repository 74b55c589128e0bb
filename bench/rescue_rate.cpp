// The rescue rate of merge, for bench/run: the seeded simulation of
// tests/support/rescue_sim.h, its figures on one line.
//
// usage: rescue_rate SEED PROGRAMS
#include <cstdio>
#include <cstdlib>

#include "rescue_sim.h"

int main(int argc, char *argv[])
{
    if (argc != 3) {
        fprintf(stderr, "usage: rescue_rate SEED PROGRAMS\n");
        return 1;
    }
    RescueSettings settings;
    settings.seed = strtoull(argv[1], nullptr, 10);
    settings.programs = strtoull(argv[2], nullptr, 10);
    RescueFigures f = SimulateRescue(settings);
    printf("programs=%zu passes=%zu faults=%zu majority=%zu rescued=%zu fewer=%zu "
           "rescued_fewer=%zu false=%zu\n",
           f.programs, f.passes, f.faults, f.heldByMajority, f.rescuedOfThose, f.heldByFewer,
           f.rescuedOfFewer, f.falseRescues);
    return 0;
}

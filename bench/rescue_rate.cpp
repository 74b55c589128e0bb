// The rescue rate of merge, for bench/run: the seeded simulation of
// tests/support/rescue_sim.h, its figures on one line.
//
// usage: rescue_rate SEED PROGRAMS PASSES DAMAGE
//   PASSES 0 for 3 to 5 at random; DAMAGE independent, alike or unlike
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "rescue_sim.h"

int main(int argc, char *argv[])
{
    const char *kinds[] = {"independent", "alike", "unlike"};
    int kind = -1;
    for (int k = 0; argc == 5 && k < 3; k++)
        if (strcmp(argv[4], kinds[k]) == 0)
            kind = k;
    if (kind < 0) {
        fprintf(stderr, "usage: rescue_rate SEED PROGRAMS PASSES independent|alike|unlike\n");
        return 1;
    }
    RescueSettings settings;
    settings.seed = strtoull(argv[1], nullptr, 10);
    settings.programs = strtoull(argv[2], nullptr, 10);
    settings.passes = strtoull(argv[3], nullptr, 10);
    settings.damage = static_cast<RescueDamage>(kind);
    RescueFigures f = SimulateRescue(settings);
    printf("programs=%zu passes=%zu spots=%zu rescuable=%zu rescued=%zu status0=%zu status1=%zu "
           "status3=%zu wrong0=%zu wrong3=%zu\n",
           f.programs, f.passes, f.spots, f.rescuable, f.rescued, f.status[0], f.status[1],
           f.status[3], f.wrongWithZero, f.wrongWithThree);
    return 0;
}

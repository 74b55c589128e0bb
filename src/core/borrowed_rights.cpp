#include "borrowed_rights.h"

#include <unistd.h>

#include "fail.h"

static bool RunsWithBorrowedRights()
{
    return getuid() != geteuid() || getgid() != getegid();
}

#ifdef __SANITIZE_ADDRESS__
// LeakSanitizer checks at exit by tracing the process, which a set-id
// process does not allow its own user: its refusal would end in the
// checker's fatal error instead of its one line.
extern "C" int __lsan_is_turned_off()
{
    return RunsWithBorrowedRights();
}
#endif

void RefuseBorrowedRights()
{
    if (RunsWithBorrowedRights())
        Fail("quorvane is not made to run setuid: add the user to the port's group (dialout) "
             "instead\n");
}

// The ways a fuzz run of the product ends early, caught so that a target
// goes on with the next input: the product's fail-stops call exit, which
// the fuzz build links as __wrap_exit (-Wl,--wrap=exit), and the memory
// line runs dry at the end of an input. Both jump back to the innermost
// RunStoppable. Outside RunStoppable exit is the real one, as libFuzzer
// needs for its own end.
#pragma once

#include <csetjmp>

// StopPoint: where a stop jumps to; null outside RunStoppable.
extern std::jmp_buf *StopPoint;
// ExitStatus: the status of the exit that ended the last stopped run, or
// -1 when the run was stopped by the end of its input.
extern int ExitStatus;

// StopRun: ends the current run with status (-1: the input ran out).
[[noreturn]] void StopRun(int status);

// RunStoppable: runs body; true when it returned, false when it ended in
// a stop. The frames skipped by the jump are the product's own: their
// destructors do not run, so what they own stays unfreed (the inspect
// target, whose frames own the file's bytes, turns the leak check off for
// that), and nothing they would undo on the way out may matter to the
// next input. body must not own objects with destructors either.
template <class Body>
bool RunStoppable(Body body)
{
    std::jmp_buf here;
    std::jmp_buf *outer = StopPoint;
    StopPoint = &here;
    if (setjmp(here) != 0) {
        StopPoint = outer;
        return false;
    }
    body();
    StopPoint = outer;
    return true;
}

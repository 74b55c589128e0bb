// The ways a fuzz run of the product ends early, caught so that a target
// goes on with the next input: the product's fail-stops call exit, which
// the fuzz build compiles as FuzzExit (exit_throws.h), and the memory
// line runs dry at the end of an input. Both throw a RunStopped that the
// innermost RunStoppable catches, so every frame between unwinds and its
// destructors run: what the product's frames owned is freed (the leak
// check stays on) and what they undo on the way out is undone. Outside
// RunStoppable FuzzExit is the real exit, as libFuzzer needs for its own
// end.
#pragma once

// RunStopped: what a stop throws; no std::exception, so that no handler
// of the product for those takes it.
struct RunStopped {
    int status;  // the exit's status, or -1: the input ran out
};

// Stoppable: how many RunStoppable are under way; at 0 FuzzExit exits.
extern int Stoppable;
// ExitStatus: the status of the exit that ended the last stopped run, or
// -1 when the run was stopped by the end of its input.
extern int ExitStatus;

// StopRun: ends the current run with status (-1: the input ran out).
[[noreturn]] void StopRun(int status);
// FuzzExit: the product's exit in the fuzz build: StopRun(status) inside
// RunStoppable, the real exit outside it.
[[noreturn]] void FuzzExit(int status);

// RunStoppable: runs body; true when it returned, false when it ended in
// a stop.
template <class Body>
bool RunStoppable(Body body)
{
    struct Under {
        Under() { Stoppable++; }
        ~Under() { Stoppable--; }
    };
    try {
        Under under;
        body();
    } catch (const RunStopped &stop) {
        ExitStatus = stop.status;
        return false;
    }
    return true;
}

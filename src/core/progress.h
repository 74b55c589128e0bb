// progress: one status line on standard error that follows a transfer for
// a person at a terminal, redrawn in place and cleared when it ends. When
// standard error is not a terminal nothing at all is drawn, so scripts and
// logs see only what they saw before. Standard output is never touched,
// save for the record marks of the send.
//
// A transfer is one Start call, draws, and Progress_End; between them
// anything else printed on the terminal goes after Progress_Clear. The
// tape writer and reader draw; the front ends start and end a receive and
// the wait for the line to drain.
#pragma once

#include <cstddef>

// Progress_SendStart: a send of length bytes begins; its clock starts.
void Progress_SendStart(size_t length);
// Progress_Record: record (from 1) of the send goes to the line next,
// after sent bytes.
void Progress_Record(unsigned record, size_t sent);
// Progress_Mark: prints the record mark "." on standard output; shown at
// once on a terminal that no status line shares, held with the rest of
// the line otherwise (the status line would overwrite it).
void Progress_Mark();
// Progress_Draining: after a send, while the line still carries its last
// bytes; ended by Progress_End.
void Progress_Draining();

// Progress_ReceiveStart: a receive begins: says that it waits for the
// device to play and that Ctrl-C cancels; its clock starts.
void Progress_ReceiveStart();
// Progress_Received: received data bytes so far; cheap enough to call for
// each byte, it redraws a few times a second at most.
void Progress_Received(size_t received);

// Progress_Clear: takes the status line off the screen, so that the next
// output starts on a clean line; the next draw puts it back. Safe in a
// signal handler, so that a stop's message never ends a status line.
void Progress_Clear();
// Progress_End: clears the status line; draws nothing until the next Start.
void Progress_End();

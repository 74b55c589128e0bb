// progress: one status line on standard error that follows a transfer for
// a person at a terminal, redrawn in place and cleared when it ends. When
// standard error is not a terminal nothing at all is drawn, so scripts and
// logs see only what they saw before. Standard output is never touched,
// save for the record marks of the send.
//
// A transfer is one Start call, draws, and Progress_End; between them
// anything else printed on the terminal goes after Progress_Clear. The
// tape writer and reader draw; the wait for the line to drain ends a send
// with its summary line, the front end a receive with its own.
#pragma once

#include <cstddef>

// Progress_SendStart: a send of length bytes begins; its clock starts.
void Progress_SendStart(size_t length);
// Progress_Record: record (from 1) of the send has been handed to the
// line, and with it sent bytes in all.
void Progress_Record(unsigned record, size_t sent);
// Progress_PauseBegins: the writer is about to sleep through a record
// pause, in one sleep of exactly the seconds it asks; until
// Progress_PauseEnds the status line goes on counting its elapsed and
// remaining time, drawn again at every new second by a thread of its own.
void Progress_PauseBegins();
// Progress_PauseEnds: the pause is over; nothing is drawn meanwhile any more.
void Progress_PauseEnds();
// Progress_Mark: prints the record mark "." on standard output; shown at
// once on a terminal that no status line shares, held with the rest of
// the line otherwise (the status line would overwrite it).
void Progress_Mark();
// Progress_Draining: after a send, while the line still carries its last
// bytes; ended by Progress_SendDone.
void Progress_Draining();
// Progress_SendDone: the status line ends; after a send, on a terminal,
// the send's summary takes its place: "Sent 2,500 bytes in 1:12".
void Progress_SendDone();

// Progress_ReceiveStart: a receive begins: says that it waits for the
// device to play and that Ctrl-C cancels; its clock starts.
void Progress_ReceiveStart();
// Progress_StreamBegins: the stream's first byte after the leader has
// come: the status line is taken off for the header lines, and the clock
// starts again, so that the time counts the stream, not the wait.
void Progress_StreamBegins();
// Progress_ReceiveLength: the stream's length field says length bytes
// follow: from now on the status line gives the bytes of the length, the
// percent and the time left at the line's rate.
void Progress_ReceiveLength(size_t length);
// Progress_Received: received data bytes so far; cheap enough to call for
// each byte, it redraws a few times a second at most.
void Progress_Received(size_t received);
// Progress_ReceiveDone: after a receive, on a terminal, its summary line
// on standard error: "Received 2,500 bytes in 1:30" and then outcome
// (", saved as prog.bin"). Standard output is flushed first, so that on
// a terminal both share the summary comes last.
void Progress_ReceiveDone(const char *outcome);

// Progress_Clear: takes the status line off the screen, so that the next
// output starts on a clean line; the next draw puts it back. Safe in a
// signal handler, so that a stop's message never ends a status line.
void Progress_Clear();
// Progress_End: clears the status line; draws nothing until the next Start.
void Progress_End();

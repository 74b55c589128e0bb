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
//
// A send's line follows the line, not the writes into its queue: the
// bytes that have left it are those handed to it less those it still
// holds (TIOCOUTQ), and never more than the line's 30 bytes a second
// allow since the first byte, for a line that cannot tell (a
// pseudo-terminal); the time left is the line's for what it holds and
// what the writer has still to hand it, after the record pauses to come.
// Its counts are payload bytes, of the send's length.
#pragma once

#include <cstddef>

#include "tape_frame.h"

// Progress_SendStart: a send of stream on the line fd begins; its clock
// starts with its first byte.
void Progress_SendStart(const TapeStream &stream, int fd);
// Progress_Written: bytes more of the stream have been handed to the line.
void Progress_Written(size_t bytes);
// Progress_PauseBegins: the writer is about to wait through a record pause
// of milliseconds; until Progress_PauseEnds the status line goes on
// counting, drawn again at every new second by a thread of its own.
void Progress_PauseBegins(long milliseconds);
// Progress_PauseEnds: the pause is over; nothing is drawn meanwhile any more.
void Progress_PauseEnds();
// Progress_Mark: prints the record mark "." on standard output; shown at
// once on a terminal that no status line shares, held with the rest of
// the line otherwise (the status line would overwrite it).
void Progress_Mark();
// Progress_Draining: after a send's last write, while the line still
// carries its bytes; the status line goes on counting every second until
// Progress_SendDone. Both do nothing after no send (a drain of the
// device's port, which draws its own).
void Progress_Draining();
// Progress_LineLeftMs: the time the line needs yet, at its rate, to carry
// what was handed to it; after the drain, what a line that cannot tell
// has still to carry.
long Progress_LineLeftMs();
// Progress_LineEnds: the line carries no more of the send (a cancel
// flushed it, it was lost, a stop gives it back): what it has carried by
// now is the send's count from here on. Async-signal-safe.
void Progress_LineEnds();
// Progress_SendDone: the status line ends; after a send, on a terminal,
// the send's summary takes its place: "Sent 2,500 bytes in 1:12", the
// time the line took.
void Progress_SendDone();
// Progress_Sending: a send is under way (from its start to Progress_End).
// Async-signal-safe.
bool Progress_Sending();
// Progress_SendCount: what the last send's line carried, into out of size
// characters: "3 of 4 records (768 of 1,000 bytes) sent"; its length.
// Async-signal-safe.
size_t Progress_SendCount(char *out, size_t size);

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
// Progress_ReceiveCount: the last receive's count as its status line has
// it, into out of size characters: "25 of 397 bytes received", or "25
// bytes received" before the length field; its length.
size_t Progress_ReceiveCount(char *out, size_t size);
// Progress_ReceiveDone: after a receive, on a terminal, its summary line
// on standard error: "Received 2,500 bytes in 1:30" and then outcome
// (", saved as prog.bin"). Standard output is flushed first, so that on
// a terminal both share the summary comes last.
void Progress_ReceiveDone(const char *outcome);

// A front end's own transfer (the device's play and record) draws its own
// text: Progress_Begin starts it and its clock, and says whether its status
// line shows (standard error a terminal); Progress_Due says whether the
// line is due to be drawn (not shown, or shown a quarter of a second ago);
// Progress_Status draws text as the status line; Progress_Summary puts
// text, the one line that stays, in its place and ends the transfer.
bool Progress_Begin();
bool Progress_Due();
void Progress_Status(const char *text);
void Progress_Summary(const char *text);
// Progress_Elapsed: the seconds since the transfer's start.
unsigned long Progress_Elapsed();
// Progress_Clock: seconds as the status lines write them, M:SS or H:MM:SS.
void Progress_Clock(unsigned long seconds, char *out, size_t size);
// Progress_Grouped: n with a comma between groups of three digits
// (2,500), in out of at least 32 characters.
void Progress_Grouped(size_t n, char *out);

// Progress_Clear: takes the status line off the screen, so that the next
// output starts on a clean line; the next draw puts it back. Safe in a
// signal handler, so that a stop's message never ends a status line.
void Progress_Clear();
// Progress_End: clears the status line; draws nothing until the next Start.
void Progress_End();

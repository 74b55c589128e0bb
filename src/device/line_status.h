// line_status: the status line of play and record on a terminal, drawn by
// core's progress: how far the transfer has come, its time elapsed and
// left at the pace, and for record which stream it is, its name, its
// records and its damage so far; cleared at the end and followed by a
// one-line summary. Nothing of it when standard error is not a terminal,
// or after Status_Quiet; standard output is never touched.
#pragma once

#include <cstddef>

#include "stream_decoder.h"

// Status_Quiet: no status line and no summary from now on (--quiet).
void Status_Quiet();
// Status_PlayBegins: play of a stream of total bytes begins (the host
// holds the line).
void Status_PlayBegins(size_t total);
// Status_Played: sent bytes of it have gone out.
void Status_Played(size_t sent);
// Status_PlayDone: the host has read it all: "Played 66,973 bytes in 37:12".
void Status_PlayDone();
// Status_StreamBegins: the first byte of a stream has come to record.
void Status_StreamBegins();
// Status_Heard: an event of the stream, taken into account; the status
// line is off the screen until the next Status_Captured, for the event's
// report line.
void Status_Heard(const StreamEvent &event);
// Status_Captured: the stream has come to bytes so far.
void Status_Captured(size_t bytes);
// Status_Clear: the status line off the screen, for other output.
void Status_Clear();
// Status_StreamDone: the stream has ended; a stream that reached its sync
// byte has its summary ("Recorded stream 1, PROG: 4 records, 0 damaged,
// 1,000 bytes in 0:33"), bytes that never did none.
void Status_StreamDone(bool synced);

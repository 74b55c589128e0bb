// pty_line: the device's end of a pseudo-terminal pair. The host opens the
// slave side as its serial line; the device reads and writes the master
// side. The device holds the slave open itself, so that the line stays as
// it is while the host closes it and opens it again between runs; that
// hold is made once, before any host, and never again, so a host that
// holds the line exclusive (TIOCEXCL) never shuts the device out.
//
// The watch counts the hosts' opens and closes; once the last host has
// closed the line, however it ended (closed, killed with -9, hung up),
// what it left goes: the bytes it did not read and, unless the next host
// has opened the line already, its exclusive hold and its settings (the
// line's first ones come back), so that the next host finds the line as
// the first did.
//
// A play follows the host without looking again and again: a watch on the
// line's node (inotify) tells when the host opens, reads and closes it,
// and the master, in packet mode, tells each change of the line's
// settings (the device sets EXTPROC in them for that; a raw line ignores
// it). A host that clears EXTPROC is looked at a few times a second.
// One line per process. A failure of the pair itself is a fail-stop.
#pragma once

#include <cstddef>
#include <cstdint>

// PtyLine_Open: opens the pair, holds the slave and watches its node;
// returns the slave's path, the line the host is to open, or stops.
const char *PtyLine_Open();
// PtyLine_WaitForHost: waits until a host holds the line open, raw at 300
// baud, as the serial module sets it. Once a host has held it for a
// second at other settings, says once what play waits for ("waiting for
// the host to set 300 baud; the line is at 9600").
void PtyLine_WaitForHost();
// PtyLine_Read: waits up to timeoutMs milliseconds (-1: for ever) for
// bytes from the host and reads at most size of them; 0 when none came,
// or when a deferred stop signal came (interrupt). Hosts that come and
// go meanwhile are followed, as above.
size_t PtyLine_Read(uint8_t *buffer, size_t size, int timeoutMs);
// PtyLine_Write: writes size bytes for the host to read, in one write
// while its queue has room for them; while it has none, waits for the
// host to read. False when the host gave the line back, or no one holds
// it any more, before all of them could go.
bool PtyLine_Write(const uint8_t *bytes, size_t size);
// PtyLine_WaitUntilRead: waits until the host has read every byte written;
// false when it gave the line back, or no one holds it any more, with some
// still unread (dropped then, for the next host).
bool PtyLine_WaitUntilRead();
// PtyLine_Linger: lets go of the slave, then waits until the host closes
// the line or gives it back, at most ms milliseconds, so that a host that
// reads in blocks with a time-out meets no hang-up while it reads. The
// line is not to be used after it.
void PtyLine_Linger(int ms);

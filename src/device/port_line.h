// port_line: the device on a real serial port, or any terminal device,
// in place of a pseudo-terminal of its own. It goes through the serial
// module, as quorvane does: the same exclusive lock, the same raw 300-baud
// settings, and their return when the process ends. The port's own baud
// rate paces the bytes both ways. A lost line is a fail-stop.
#pragma once

#include <cstddef>
#include <cstdint>

// PortLine_Open: opens, locks and configures the port at path, or stops
// with the serial module's report.
void PortLine_Open(const char *path);
// PortLine_Read: waits up to timeoutMs milliseconds (-1: for ever) for
// bytes from the far end and reads at most size of them; 0 when none came,
// or when a deferred stop signal came (interrupt). Every second of the
// wait, and before it reads, it puts the port's raw settings back where
// another program changed them, and says so.
size_t PortLine_Read(uint8_t *buffer, size_t size, int timeoutMs);
// PortLine_Write: writes every byte, as fast as the port takes them.
void PortLine_Write(const uint8_t *bytes, size_t size);
// PortLine_Held: the bytes written that the port still holds (TIOCOUTQ);
// 0 when it cannot tell.
size_t PortLine_Held();
// PortLine_Drain: waits until every byte written has left the port.
void PortLine_Drain();

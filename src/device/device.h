// device: the virtual tape device's modes, record and play. Each returns the exit
// status of the run: 0 when it did its job, 1 otherwise; a failure that
// leaves nothing to go on with stops with a message and status 1.
//
// record and play print "Serial line: PATH" first, the line to give the
// host with -d. A capture is a stream's bytes as they came, raw.
// By default the line is a pseudo-terminal of the device's own, paced by
// the device; Device_UsePort puts record and play on a real port instead.
#pragma once

#include <cstdint>

// Device_UsePort: record and play work on the serial port at path, at its
// own pace; play sends at once, as a machine's tape does.
void Device_UsePort(const char *path);
// Device_Record: reports and saves as DIR/<name>.tape (then -1, -2 ...
// when the name is taken) each stream the host plays, until interrupted;
// with once only the first (noise before it told, not taken for it),
// returning 0 when it was clean. A stop signal
// (Ctrl-C) ends the stream under way, which is saved as damaged, and the
// run, with 128 + the signal.
int Device_Record(const char *dir, bool once);
// Device_PlayImage: plays the image in file, whole, or only its
// stream number stream (from 1), once the host holds the line at 300
// baud; returns once the host has read it all.
int Device_PlayImage(const char *file, unsigned stream);
// Device_PlayFile: the same with a stream of file's bytes named name.
int Device_PlayFile(const char *file, const char *name, uint16_t autostart);

// serial_device: the -d path taken into SerialDevice.
#pragma once

#include <cstddef>

// UseSerialDevice: copies path into SerialDevice when it fits in its 19
// characters; a longer path (a stable name such as one under
// /dev/serial/by-id) is resolved (realpath), and the path it resolves to
// is used when that fits. Writes into said (size bytes) the one line to
// tell, without its line end: "using /dev/ttyUSB0 for PATH", or why the
// path cannot be used; empty when nothing needs saying. Returns false,
// with SerialDevice untouched, when the path cannot be used.
bool UseSerialDevice(const char *path, char *said, size_t size);
// SetSerialDevice: UseSerialDevice for a -d path: the line it has to tell
// goes to standard output, or, for a path that cannot be used, to
// standard error, and the run stops.
void SetSerialDevice(const char *path);

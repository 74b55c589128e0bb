// open_io: the serial device opened, with the checks before and after.
#pragma once

// OpenIO: opens the serial device read-write without making it the
// controlling terminal and without waiting for carrier; the descriptor it
// returns blocks. A path that is not a character device, or a character
// device the kernel does not count as a terminal (its class in sysfs is
// not tty; a pseudo-terminal's slave, which sysfs does not list, is known
// by its driver's name, pts, in /proc/devices), is refused before any lock
// file is made or any open, and one that is no terminal once open is
// closed again at once ("PATH is not a serial device."); a UUCP lock file
// of another live process keeps it shut (uucp_lock), and this process's
// own is taken. Returns -1 after reporting why not. When permission was
// denied, the report ends with the command that adds the user to the
// device's group where that group may read and write it and is one made
// for serial ports (dialout, uucp and their like, never tty); with who may
// open it (mode, owner, group) and the ways to get access else.
int OpenIO(const char *Flnm);
// NoFailOpenIO: the same, and stops where OpenIO returns -1.
int NoFailOpenIO(const char *Flnm);

// permission_hint: how to get the access to a device that was denied.
#pragma once

// PermissionHint: after an open of path was refused for want of
// permission, the way to the access on standard error: the command that
// adds the user to the device's group where that group may read and write
// it and is one made for serial ports (dialout, uucp and their like, never
// tty); else who may open it (mode, owner, group) and the ways to get
// access. Reads USER where the user has no account. Nothing where path
// cannot be looked at.
void PermissionHint(const char *path);

// A seam at a few file calls for the unit tests, linked ahead of the C
// library as the termios seam is: a call armed to fail fails once with the
// error given, so that the save's handling of a flush or a close that
// fails is tried without a failing disk. A call can instead be armed to
// run an action first, once: another program's doing at that moment of a
// save. The calls: "fsync" and "close" of a regular file, "fsync folder"
// (fsync of a directory), "umask" (the action runs just after the umask
// is set), and the opening (openat) of a path whose last component is a
// given name or starting with a given prefix. The links made (linkat) are
// counted, and can be made to fail, every one.
#pragma once

#include <cstddef>
#include <functional>

// FailNextFileCall: the next call of call ("fsync", "fsync folder" or
// "close") returns -1 with errno set to error; a close still closes.
void FailNextFileCall(const char *call, int error);
// BeforeNextFileCall: the next call of call ("fsync", "fsync folder",
// "close", or "umask", after which it runs) runs action first, then does
// its work.
void BeforeNextFileCall(const char *call, std::function<void()> action);
// BeforeNextOpenOf: the next openat of a path whose last component is
// name runs action first, then opens.
void BeforeNextOpenOf(const char *name, std::function<void()> action);
// BeforeNextOpenStartingWith: the next openat of a path whose last
// component starts with prefix runs action with the folder descriptor and
// that component first, then opens.
void BeforeNextOpenStartingWith(const char *prefix,
                                std::function<void(int folder, const char *name)> action);
// FailEveryLink: every linkat from now on fails with error, as on a file
// system without hard links (some answer EPERM); 0 lets them through.
void FailEveryLink(int error);
// LinksMade: the linkat calls made so far by this process.
size_t LinksMade();

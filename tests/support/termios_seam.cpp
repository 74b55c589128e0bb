/*
 * Takes the place of the C library's tcsetattr, tcgetattr and open, notes settings and open flags
 * in process-wide maps, and passes the calls on unless a pretended record answers. Entries are
 * keyed by descriptor number or path and outlast a close, so a reused number finds the old ones
 * until Forget is called.
 */
#include "termios_seam.h"

#include <cstdarg>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <map>

#include "open_seam.h"
#include "process.h"

namespace {

std::map<int, termios> applied;
std::map<int, termios> pretended;
std::map<std::string, int> opened;

template <typename Function>
Function *Real(const char *name)
{
    // RTLD_NEXT finds the definition after this one in load order; calling by plain name would
    // recurse without end.
    return reinterpret_cast<Function *>(dlsym(RTLD_NEXT, name));
}

} // namespace

extern "C" int tcsetattr(int fd, int actions, const termios *settings)
{
    static auto real = Real<int(int, int, const termios *)>("tcsetattr");
    // Kept before the real call, so settings the driver refuses or alters are still seen as built.
    applied[fd] = *settings;
    return real(fd, actions, settings);
}

extern "C" int tcgetattr(int fd, termios *settings)
{
    static auto real = Real<int(int, termios *)>("tcgetattr");
    // A pretended record wins even after a later tcsetattr on fd.
    auto found = pretended.find(fd);
    if (found == pretended.end())
        return real(fd, settings);
    *settings = found->second;
    return 0;
}

extern "C" int open(const char *path, int flags, ...)
{
    // Keyed by the path asked for: flags for /run/lock are found under that name, though
    // LockFolder() is what gets opened.
    opened[path] = flags;
    va_list args;
    va_start(args, flags);
    // LockFolder() only for the lock folder: other opens may come before
    // the test's folders can be made
    int fd = PassOpenOn(path, flags, args,
                        strcmp(path, "/run/lock") == 0 ? LockFolder().c_str() : nullptr);
    va_end(args);
    return fd;
}

std::optional<int> OpenFlags(const std::string &path)
{
    auto found = opened.find(path);
    if (found == opened.end())
        return std::nullopt;
    return found->second;
}

std::optional<termios> LastApplied(int fd)
{
    auto found = applied.find(fd);
    if (found == applied.end())
        return std::nullopt;
    return found->second;
}

void PretendDeviceHolds(int fd, const termios &settings)
{
    pretended[fd] = settings;
}

void Forget()
{
    applied.clear();
    pretended.clear();
    opened.clear();
}

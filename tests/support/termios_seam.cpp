#include "termios_seam.h"

#include <dlfcn.h>
#include <map>

namespace {

std::map<int, termios> applied;
std::map<int, termios> pretended;

template <typename Function>
Function *Real(const char *name)
{
    return reinterpret_cast<Function *>(dlsym(RTLD_NEXT, name));
}

} // namespace

extern "C" int tcsetattr(int fd, int actions, const termios *settings)
{
    static auto real = Real<int(int, int, const termios *)>("tcsetattr");
    applied[fd] = *settings;
    return real(fd, actions, settings);
}

extern "C" int tcgetattr(int fd, termios *settings)
{
    static auto real = Real<int(int, termios *)>("tcgetattr");
    auto found = pretended.find(fd);
    if (found == pretended.end())
        return real(fd, settings);
    *settings = found->second;
    return 0;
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
}

#include "file_seam.h"

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char *armedCall;
int armedError;                   // when armedAction is empty
std::function<void()> armedAction;
std::string armedOpen;            // the last component of the path to open
std::function<void()> openAction;
std::string armedPrefix;          // the start of the last component of the path to open
std::function<void(int, const char *)> prefixAction;
int linkError;                    // every linkat fails with it, when not 0
size_t links;

template <typename Function>
Function *Real(const char *name)
{
    return reinterpret_cast<Function *>(dlsym(RTLD_NEXT, name));
}

// KindOf: the name of call on fd as it is armed: call itself on a regular
// file, call + " folder" on a directory, nullptr on anything else.
const char *KindOf(const char *call, int fd, std::string &name)
{
    struct stat status;
    if (fstat(fd, &status) != 0)
        return nullptr;
    if (S_ISREG(status.st_mode))
        return call;
    if (!S_ISDIR(status.st_mode))
        return nullptr;
    name = std::string(call) + " folder";
    return name.c_str();
}

// Fails: what is armed is due for call, and disarmed; true when it is a
// failure, false when it was an action and has been run.
bool Fails(const char *call)
{
    if (armedCall == nullptr || call == nullptr || strcmp(armedCall, call) != 0)
        return false;
    armedCall = nullptr;
    if (!armedAction)
        return true;
    std::function<void()> action = std::move(armedAction);
    armedAction = nullptr;
    action();
    return false;
}

} // namespace

void FailNextFileCall(const char *call, int error)
{
    armedCall = call;
    armedError = error;
    armedAction = nullptr;
}

void BeforeNextFileCall(const char *call, std::function<void()> action)
{
    armedCall = call;
    armedAction = std::move(action);
}

void BeforeNextOpenOf(const char *name, std::function<void()> action)
{
    armedOpen = name;
    openAction = std::move(action);
}

void BeforeNextOpenStartingWith(const char *prefix,
                                std::function<void(int folder, const char *name)> action)
{
    armedPrefix = prefix;
    prefixAction = std::move(action);
}

void FailEveryLink(int error)
{
    linkError = error;
}

size_t LinksMade()
{
    return links;
}

extern "C" int fsync(int fd)
{
    static auto real = Real<int(int)>("fsync");
    std::string name;
    if (Fails(KindOf("fsync", fd, name))) {
        errno = armedError;
        return -1;
    }
    return real(fd);
}

extern "C" int close(int fd)
{
    static auto real = Real<int(int)>("close");
    std::string name;
    bool fails = Fails(KindOf("close", fd, name));
    int result = real(fd);
    if (!fails)
        return result;
    errno = armedError;
    return -1;
}

extern "C" mode_t umask(mode_t mask)
{
    static auto real = Real<mode_t(mode_t)>("umask");
    mode_t old = real(mask);
    Fails("umask");
    return old;
}

extern "C" int openat(int dir, const char *path, int flags, ...)
{
    static auto real = Real<int(int, const char *, int, ...)>("openat");
    mode_t mode = 0;
    if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
        va_list args;
        va_start(args, flags);
        mode = static_cast<mode_t>(va_arg(args, unsigned));
        va_end(args);
    }
    const char *slash = strrchr(path, '/');
    const char *last = slash != nullptr ? slash + 1 : path;
    if (openAction && armedOpen == last) {
        std::function<void()> action = std::move(openAction);
        openAction = nullptr;
        action();
    }
    if (prefixAction && strncmp(last, armedPrefix.c_str(), armedPrefix.size()) == 0) {
        std::function<void(int, const char *)> action = std::move(prefixAction);
        prefixAction = nullptr;
        action(dir, path);
    }
    return real(dir, path, flags, mode);
}

extern "C" int linkat(int fromDir, const char *from, int toDir, const char *to, int flags)
{
    static auto real = Real<int(int, const char *, int, const char *, int)>("linkat");
    links++;
    if (linkError != 0) {
        errno = linkError;
        return -1;
    }
    return real(fromDir, from, toDir, to, flags);
}

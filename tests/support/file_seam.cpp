#include "file_seam.h"

#include <cerrno>
#include <cstring>
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char *armedCall;
int armedError;                   // when armedAction is empty
std::function<void()> armedAction;

template <typename Function>
Function *Real(const char *name)
{
    return reinterpret_cast<Function *>(dlsym(RTLD_NEXT, name));
}

// Fails: what is armed is due for call on fd, and disarmed; true when it
// is a failure, false when it was an action and has been run.
bool Fails(const char *call, int fd)
{
    struct stat status;
    if (armedCall == nullptr || strcmp(armedCall, call) != 0 || fstat(fd, &status) != 0 ||
        !S_ISREG(status.st_mode))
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

extern "C" int fsync(int fd)
{
    static auto real = Real<int(int)>("fsync");
    if (Fails("fsync", fd)) {
        errno = armedError;
        return -1;
    }
    return real(fd);
}

extern "C" int close(int fd)
{
    static auto real = Real<int(int)>("close");
    bool fails = Fails("close", fd);
    int result = real(fd);
    if (!fails)
        return result;
    errno = armedError;
    return -1;
}

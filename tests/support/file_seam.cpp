#include "file_seam.h"

#include <cerrno>
#include <cstring>
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char *armedCall;
int armedError;

template <typename Function>
Function *Real(const char *name)
{
    return reinterpret_cast<Function *>(dlsym(RTLD_NEXT, name));
}

// Fails: the armed failure is due for call on fd, and disarmed.
bool Fails(const char *call, int fd)
{
    struct stat status;
    if (armedCall == nullptr || strcmp(armedCall, call) != 0 || fstat(fd, &status) != 0 ||
        !S_ISREG(status.st_mode))
        return false;
    armedCall = nullptr;
    return true;
}

} // namespace

void FailNextFileCall(const char *call, int error)
{
    armedCall = call;
    armedError = error;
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

#include "common.h"

#include <cctype>
#include <cstdarg>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <grp.h>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <vector>

#include "progress.h"
#include "save.h"
#include "uucp_lock.h"

void SystemErrorReport()
{
    int error = errno;
    Progress_Clear();  // a report never continues a status line
    const char *text = strerror(error);
    errno = error;
    perror(text);
    errno = error;  // perror may change it; the caller's message still needs it
}

void FailReported()
{
    exit(1);
}

// FailWith: the message of a fail-stop, then the end.
[[noreturn]] static void FailWith(const char *format, va_list args)
{
    vfprintf(stderr, format, args);
    FailReported();
}

void Fail(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    FailWith(format, args);
}

void FailWithReport(const char *format, ...)
{
    SystemErrorReport();
    va_list args;
    va_start(args, format);
    FailWith(format, args);
}

// ShellWord: text as one word for the shell, quoted where it needs it; a
// quote inside as '"'"', with no backslash, which the escaped form doubles.
static std::string ShellWord(const char *text)
{
    bool plain = text[0] != '\0';
    for (const char *p = text; *p != '\0'; p++)
        plain = plain && (isalnum(static_cast<unsigned char>(*p)) || strchr("_.-@", *p) != nullptr);
    if (plain)
        return text;
    std::string quoted = "'";
    for (const char *p = text; *p != '\0'; p++)
        quoted += *p == '\'' ? std::string("'\"'\"'") : std::string(1, *p);
    return quoted + "'";
}

// UserName: the name of the user the program runs as, as a word of a
// command to type: quoted for the shell, and shown escaped, since without
// an account it comes from the environment.
static std::string UserName()
{
    if (const passwd *user = getpwuid(getuid()))
        return ShownPath(ShellWord(user->pw_name).c_str()).c_str();
    const char *name = getenv("USER");
    return name != nullptr ? ShownPath(ShellWord(name).c_str()).c_str() : "\"$USER\"";
}

// AccountName: a name of the system's, or the number where it has none,
// escaped as ShownUserName says.
static std::string AccountName(const char *name, unsigned id)
{
    return name != nullptr ? ShownPath(name).c_str() : std::to_string(id);
}

std::string ShownUserName(uid_t uid)
{
    const passwd *user = getpwuid(uid);
    return AccountName(user != nullptr ? user->pw_name : nullptr, uid);
}

std::string ShownGroupName(gid_t gid)
{
    const struct group *members = getgrgid(gid);
    return AccountName(members != nullptr ? members->gr_name : nullptr, gid);
}

// IsSerialGroup: a group made for serial ports, which a user joins to use
// them; joining any other gives far more than a port (tty writes to every
// user's terminal; root, disk, kmem, shadow worse), and is never the answer.
static bool IsSerialGroup(const char *group)
{
    for (const char *serial : {"dialout", "uucp", "serial", "dialer"})
        if (strcmp(group, serial) == 0)
            return true;
    return false;
}

// ModeString: the type and the permissions as ls -l shows them.
static const char *ModeString(mode_t mode, char out[11])
{
    out[0] = S_ISCHR(mode) ? 'c' : S_ISBLK(mode) ? 'b' : S_ISDIR(mode) ? 'd' : '-';
    const char letters[] = "rwxrwxrwx";
    for (int i = 0; i < 9; i++)
        out[1 + i] = mode & (0400 >> i) ? letters[i] : '-';
    if (mode & S_ISUID)
        out[3] = mode & S_IXUSR ? 's' : 'S';
    if (mode & S_ISGID)
        out[6] = mode & S_IXGRP ? 's' : 'S';
    if (mode & S_ISVTX)
        out[9] = mode & S_IXOTH ? 't' : 'T';
    out[10] = '\0';
    return out;
}

// MayReadAndWrite: both rights of one class (owner or group) in mode.
static bool MayReadAndWrite(mode_t mode, mode_t read, mode_t write)
{
    return (mode & read) && (mode & write);
}

// PermissionHint: how to get the access that was denied. Serial devices
// are opened through their group, which takes a new login to count; where
// the group cannot open the device, or is not one made for serial ports,
// joining it is not the way, and the hint says who may open it instead.
static void PermissionHint(const char *path)
{
    struct stat status;
    if (stat(path, &status) == -1)
        return;
    EscapedPath shown = ShownPath(path);
    const char *device = shown.c_str();
    const std::string owner = ShownUserName(status.st_uid);
    const std::string group = ShownGroupName(status.st_gid);
    const struct group *members = getgrgid(status.st_gid);
    bool ownerMay = MayReadAndWrite(status.st_mode, S_IRUSR, S_IWUSR);
    bool groupMay = MayReadAndWrite(status.st_mode, S_IRGRP, S_IWGRP);
    bool serialGroup = members != nullptr && IsSerialGroup(members->gr_name);
    if (groupMay && serialGroup) {
        fprintf(stderr,
                "%s belongs to the group %s. To use it, add your user to that group:\n"
                "    sudo usermod -aG %s %s\n"
                "then log out and in again: a new group counts from the next login.\n",
                device, group.c_str(), group.c_str(), UserName().c_str());
        return;
    }
    std::string who = "root";
    if (ownerMay && groupMay)
        who = "its owner " + owner + " and the group " + group;
    else if (ownerMay)
        who = "its owner " + owner;
    else if (groupMay)
        who = "the group " + group;
    const std::string why = groupMay ? group + " is no group made for serial ports: joining it "
                                               "would give far more than the port"
                                     : "joining its group would not help";
    char mode[11];
    fprintf(stderr,
            "%s is %s %s %s (as ls -l shows it): only %s may open it, and %s.\n"
            "To use it, have a udev rule give it a group with read and write access (such as "
            "dialout) and join that group, or work from the owner's account.\n",
            device, ModeString(status.st_mode, mode), owner.c_str(), group.c_str(), who.c_str(),
            why.c_str());
}

// OpenWithoutCarrier: the device opened without waiting for carrier,
// which a three-wire cable never gives, then made blocking again for the
// transfers; -1 with errno set when either step fails.
static int OpenWithoutCarrier(const char *Flnm)
{
    int fd = open(Flnm, O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd == -1)
        return -1;
    int flags = fcntl(fd, F_GETFL);
    if (flags == -1 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == -1) {
        int error = errno;
        close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

// CannotOpen: why the device could not be opened (errno), with the way to
// the permission where that was denied; -1.
static int CannotOpen(const char *Flnm)
{
    EscapedPath shown = ShownPath(Flnm);
    if (errno == EBUSY) {  // held by another program with TIOCEXCL
        fprintf(stderr, "Serial port %s is in use by another program.\n", shown.c_str());
        return -1;
    }
    SystemErrorReport();
    bool denied = errno == EACCES || errno == EPERM;
    fprintf(stderr, "Serial port %s cannot be opened.\n", shown.c_str());
    if (denied)
        PermissionHint(Flnm);
    return -1;
}

// NotASerialDevice: the refusal of a path that leads to anything but a
// serial port; -1.
static int NotASerialDevice(const char *Flnm)
{
    fprintf(stderr, "%s is not a serial device.\n", ShownPath(Flnm).c_str());
    return -1;
}

// DriverOfMajor: the name /proc/devices gives the character devices of
// major, or "" where it gives none.
static std::string DriverOfMajor(unsigned major)
{
    FILE *devices = fopen("/proc/devices", "re");
    if (devices == nullptr)
        return "";
    char line[128];
    bool character = false;
    std::string driver;
    while (driver.empty() && fgets(line, sizeof line, devices) != nullptr) {
        if (strncmp(line, "Character devices:", 18) == 0 || strncmp(line, "Block devices:", 14) == 0)
            character = line[0] == 'C';
        unsigned number;
        char name[64];
        if (character && sscanf(line, "%u %63s", &number, name) == 2 && number == major)
            driver = name;
    }
    fclose(devices);
    return driver;
}

// KernelSaysTerminal: the character device rdev is a terminal by the
// kernel's own account, asked before anything is opened for it (opening
// a watchdog or a tape has effects): its class in sysfs is tty; a
// pseudo-terminal's slave, which sysfs does not list, by its driver, pts.
// Where sysfs tells nothing of any device, the open and isatty decide.
static bool KernelSaysTerminal(dev_t rdev)
{
    char path[64], target[PATH_MAX];
    snprintf(path, sizeof path, "/sys/dev/char/%u:%u/subsystem", major(rdev), minor(rdev));
    ssize_t n = readlink(path, target, sizeof target - 1);
    if (n > 0) {
        target[n] = '\0';
        const char *slash = strrchr(target, '/');
        return strcmp(slash != nullptr ? slash + 1 : target, "tty") == 0;
    }
    if (access("/sys/dev/char", F_OK) != 0)
        return true;
    return DriverOfMajor(major(rdev)) == "pts";
}

int OpenIO(const char *Flnm)
{
    // Opening a regular file, a FIFO, a disk or a device of another kind
    // read-write is never harmless: anything but a terminal's character
    // device is refused before any lock file or open.
    struct stat status;
    if (stat(Flnm, &status) == -1)
        return CannotOpen(Flnm);
    if (!S_ISCHR(status.st_mode) || !KernelSaysTerminal(status.st_rdev))
        return NotASerialDevice(Flnm);
    if (!UucpLock_Take(Flnm))
        return -1;
    int fd = OpenWithoutCarrier(Flnm);
    if (fd == -1) {
        int error = errno;
        UucpLock_Release();
        errno = error;
        return CannotOpen(Flnm);
    }
    // A character device that is no terminal (/dev/null, a sound card)
    // goes at once, and so does a path swapped since it was looked at.
    if (!isatty(fd) || fstat(fd, &status) == -1 || !S_ISCHR(status.st_mode)) {
        close(fd);
        UucpLock_Release();
        return NotASerialDevice(Flnm);
    }
    return fd;
}

int NoFailOpenIO(const char *Flnm)
{
    int fd = OpenIO(Flnm);
    if (fd == -1)
        FailReported();
    return fd;
}

void *NoFailMalloc(size_t size)
{
    void *block = malloc(size);
    if (block == nullptr)
        FailWithReport("Can't allocate memory.\n");
    return block;
}

// DiscardRestOfLine: drops what is left of a line that did not fit.
static void DiscardRestOfLine()
{
    int c;
    do {
        c = getchar();
    } while (c != '\n' && c != EOF);
}

// AskOnStandardError: the prompt on standard error, and one line of
// standard input as the answer, its newline removed, at most size - 1
// characters (the rest of a longer line dropped); stops at end of input.
static bool AskOnStandardError(const char *prompt, char *answer, size_t size)
{
    fputs(prompt, stderr);
    if (fgets(answer, static_cast<int>(size), stdin) == nullptr) {
        if (ferror(stdin))
            SystemErrorReport();
        Fail("\nNo file name given: end of input.\n");
    }
    size_t n = strlen(answer);
    if (n > 0 && answer[n - 1] == '\n')
        answer[n - 1] = '\0';
    else if (n == size - 1)
        DiscardRestOfLine();
    return true;
}

// AskAgain: after Flnm could not be used, the system error report, then
// the end (batch mode) or another name read into Flnm (room for 80) by
// ask, the prompt naming Flnm escaped; false when ask gave the prompt up.
static bool AskAgain(char *Flnm, const char *batchMessage, const char *prompt, AskName ask)
{
    SystemErrorReport();
    EscapedPath shown = ShownPath(Flnm);
    if (Batch_Mode)
        Fail(batchMessage, shown.c_str());
    std::vector<char> text(strlen(prompt) + strlen(shown.c_str()) + 1);  // prompt's %s filled in
    snprintf(text.data(), text.size(), prompt, shown.c_str());
    return ask(text.data(), Flnm, FILENAME_SIZE);
}

// PromptUntilOpen: tryOpen() until it opens Flnm, asking for another
// name through ask after each failure, or stopping in batch mode; false
// when ask gives the prompt up or, with emptyCancels, the answer is empty.
static bool PromptUntilOpen(char *Flnm, const std::function<bool()> &tryOpen,
                            const char *batchMessage, const char *prompt, AskName ask,
                            bool emptyCancels)
{
    while (!tryOpen()) {
        if (!AskAgain(Flnm, batchMessage, prompt, ask))
            return false;
        if (emptyCancels && Flnm[0] == '\0')
            return false;
    }
    return true;
}

// OpenWithPrompt: opens Flnm in mode until it works, as PromptUntilOpen
// with the prompt on standard error.
static FILE *OpenWithPrompt(char *Flnm, const char *mode, const char *batchMessage,
                            const char *prompt)
{
    FILE *stream = nullptr;
    PromptUntilOpen(Flnm, [&] { return (stream = fopen(Flnm, mode)) != nullptr; }, batchMessage,
                    prompt, AskOnStandardError, false);
    return stream;
}

static const char INPUT_BATCH_MESSAGE[] = "Input file %s cannot be opened.\n";
static const char INPUT_PROMPT[] = "Input file %s cannot be opened. Enter new filename: ";
static const char OUTPUT_BATCH_MESSAGE[] = "Output file %s cannot be opened.\n";
static const char OUTPUT_PROMPT[] = "Output file %s cannot be opened. Enter new file name: ";

FILE *NoFailOpenInputFile(char *Flnm)
{
    return OpenWithPrompt(Flnm, "r", INPUT_BATCH_MESSAGE, INPUT_PROMPT);
}

int OpenInputFileOrCancel(char *Flnm, AskName ask)
{
    int fd = -1;
    auto tryOpen = [&] {
        fd = open(Flnm, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        return fd != -1;
    };
    return PromptUntilOpen(Flnm, tryOpen, INPUT_BATCH_MESSAGE, INPUT_PROMPT, ask, true) ? fd : -1;
}

FILE *NoFailOpenOutputFile(char *Flnm)
{
    return OpenWithPrompt(Flnm, "wb", OUTPUT_BATCH_MESSAGE, OUTPUT_PROMPT);
}

void AskForOutputName(char *Flnm)
{
    AskAgain(Flnm, OUTPUT_BATCH_MESSAGE, OUTPUT_PROMPT, AskOnStandardError);
}

bool NoFailClose(FILE *file)
{
    if (file == nullptr)
        return true;
    if (fclose(file) == -1) {
        SystemErrorReport();
        return false;
    }
    return true;
}

int NextOption(int argc, char *argv[], int *Param, const char *valued, const char *plain,
               const char **value)
{
    if (*Param >= argc || argv[*Param][0] != '-')
        return 0;
    const char *p = argv[*Param];
    if (strlen(p) != 2)
        return -1;
    int values;
    if (strchr(valued, p[1]) != nullptr)
        values = 1;
    else if (strchr(plain, p[1]) != nullptr)
        values = 0;
    else
        return -1;
    if (*Param >= argc - 1 - values)
        return -1;
    *value = values ? argv[*Param + 1] : nullptr;
    *Param += 1 + values;
    return p[1];
}

void SayRefused(const char *program, const char *format, ...)
{
    char said[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(said, sizeof said, format, args);
    va_end(args);
    // the arguments it names are the user's, shown escaped
    fprintf(stderr, "%s: %s\n", program, ShownPath(said).c_str());
}

// IsOneOf: word is one of the words up to the null.
static bool IsOneOf(const char *word, const char *const words[])
{
    for (; *words != nullptr; words++)
        if (strcmp(word, *words) == 0)
            return true;
    return false;
}

void SayOptionRefused(const char *program, char *argv[], int Param, const char *valued,
                      const char *plain, const char *const alone[])
{
    const char *p = argv[Param];
    bool letter = strlen(p) == 2;
    static const char lastIsTheName[] = "the last argument is the file name";
    if (IsOneOf(p, alone))
        SayRefused(program, "%s must be the only argument", p);
    else if (strlen(p) > 2 && p[1] != '-')
        SayRefused(program, "unknown option %s: each option is one letter, an argument of its own",
                   p);
    else if (letter && strchr(valued, p[1]) != nullptr)
        SayRefused(program, "%s needs a value and a file name after it: %s", p, lastIsTheName);
    else if (letter && strchr(plain, p[1]) != nullptr)
        SayRefused(program, "%s needs a file name after it: %s", p, lastIsTheName);
    else
        SayRefused(program, "unknown option %s", p);
}

bool OptionsEndAtTheFileName(int argc, char *argv[], int Param)
{
    if (Param >= argc - 1)
        return true;
    fprintf(stderr,
            "Argument \"%s\" is neither an option nor the file name: options come first, "
            "the file name last.\n",
            ShownPath(argv[Param]).c_str());
    return false;
}

static bool RunsWithBorrowedRights()
{
    return getuid() != geteuid() || getgid() != getegid();
}

#ifdef __SANITIZE_ADDRESS__
// LeakSanitizer checks at exit by tracing the process, which a set-id
// process does not allow its own user: its refusal would end in the
// checker's fatal error instead of its one line.
extern "C" int __lsan_is_turned_off()
{
    return RunsWithBorrowedRights();
}
#endif

void RefuseBorrowedRights()
{
    if (RunsWithBorrowedRights())
        Fail("quorvane is not made to run setuid: add the user to the port's group (dialout) "
             "instead\n");
}

void AnswerHelpOrVersion(int argc, char *argv[], const char *program, const char *help)
{
    if (argc != 2)
        return;
    if (strcmp(argv[1], "--help") == 0)
        fputs(help, stdout);
    else if (strcmp(argv[1], "--version") == 0)
        printf("%s %s\n", program, QUORVANE_VERSION);
    else
        return;
    exit(0);
}

bool ParseUnsigned(const char *str, int base, uint32_t *value)
{
    const char *p = str;
    while (isspace(static_cast<unsigned char>(*p)))
        p++;
    if (*p == '+')
        p++;
    if (base == 16 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X') &&
        isxdigit(static_cast<unsigned char>(p[2])))
        p += 2;
    uint64_t number = 0;
    const char *digits = p;
    for (;; p++) {
        int digit;
        unsigned char c = static_cast<unsigned char>(*p);
        if (isdigit(c))
            digit = c - '0';
        else if (base == 16 && isxdigit(c))
            digit = toupper(c) - 'A' + 10;
        else
            break;
        number = number * base + digit;
        if (number > UINT32_MAX)
            return false;
    }
    if (p == digits)
        return false;
    *value = static_cast<uint32_t>(number);
    return true;
}

// ParseOrFail: the number in str, or the parser's message and the end.
static uint32_t ParseOrFail(const char *str, int base, const char *message)
{
    uint32_t value;
    if (!ParseUnsigned(str, base, &value))
        Fail("%s", message);
    return value;
}

int GetBin(const char *str)
{
    return ParseOrFail(str, 10, "GetBin: some error occurred when parsing options.\n") & 1;
}

int GetDec(const char *str)
{
    return static_cast<int>(
        ParseOrFail(str, 10, "GetDec: some error occurred when parsing options.\n"));
}

int GetHex(const char *str)
{
    return static_cast<int>(
        ParseOrFail(str, 16, "GetHex: some error occurred when parsing options.\n"));
}

bool GetBoolean(const char *str)
{
    int c = tolower(static_cast<unsigned char>(str[0]));
    if (c != 't' && c != 'f')
        Fail("GetBoolean: some error occurred when parsing options.\n");
    return c == 't';
}

long get_file_size_stat(const char *filename)
{
    struct stat status;
    if (stat(filename, &status) == -1) {
        perror("Error getting file stats");
        return -1;
    }
    return status.st_size;
}

void GetFilename(char *dest, const char *src)
{
    size_t n = strlen(src);
    if (n >= FILENAME_SIZE)
        Fail("filename length exceeds %d characters.\n", static_cast<int>(FILENAME_SIZE));
    memcpy(dest, src, n + 1);
}

bool UseSerialDevice(const char *path, char *said, size_t size)
{
    said[0] = '\0';
    const int most = static_cast<int>(SERIAL_DEVICE_SIZE - 1);
    if (strlen(path) <= SERIAL_DEVICE_SIZE - 1) {
        GetFilename(SerialDevice, path);
        return true;
    }
    // A stable name, such as one under /dev/serial/by-id, is a link to
    // the device itself, whose name is short.
    char *resolved = realpath(path, nullptr);
    EscapedPath shown = ShownPath(path);
    if (resolved == nullptr) {
        snprintf(said, size,
                 "Serial device path %s is too long: at most %d characters, and it cannot be "
                 "resolved: %s.",
                 shown.c_str(), most, strerror(errno));
        return false;
    }
    EscapedPath shownResolved = ShownPath(resolved);
    bool fits = strlen(resolved) <= SERIAL_DEVICE_SIZE - 1;
    if (fits) {
        GetFilename(SerialDevice, resolved);
        snprintf(said, size, "using %s for %s", shownResolved.c_str(), shown.c_str());
    } else if (strcmp(resolved, path) == 0) {
        snprintf(said, size, "Serial device path %s is too long: at most %d characters.",
                 shown.c_str(), most);
    } else {
        snprintf(said, size,
                 "Serial device path %s is too long: at most %d characters, as is %s, the path "
                 "it resolves to.",
                 shown.c_str(), most, shownResolved.c_str());
    }
    free(resolved);
    return fits;
}

void SetSerialDevice(const char *path)
{
    char said[SAID_SIZE];
    if (!UseSerialDevice(path, said, sizeof said))
        Fail("%s\n", said);
    if (said[0] != '\0')
        printf("%s\n", said);
}

#include "common.h"

#include <cctype>
#include <cstdarg>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "progress.h"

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

// UserName: the name of the user the program runs as, for a command to type.
static const char *UserName()
{
    if (const passwd *user = getpwuid(getuid()))
        return user->pw_name;
    const char *name = getenv("USER");
    return name != nullptr ? name : "$USER";
}

// NameOrNumber: name in out, or id where the system has no name for it.
static void NameOrNumber(const char *name, unsigned id, char *out, size_t size)
{
    if (name != nullptr)
        snprintf(out, size, "%s", name);
    else
        snprintf(out, size, "%u", id);
}

// RootsGroup: the group of the superuser's account, which gives no one a
// way in: joining it is never the answer.
static gid_t RootsGroup()
{
    const passwd *root = getpwuid(0);
    return root != nullptr ? root->pw_gid : 0;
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
// the group cannot open the device, or is root's, joining it would not
// help, and the hint says who may open it instead.
static void PermissionHint(const char *device)
{
    struct stat status;
    if (stat(device, &status) == -1)
        return;
    char owner[64], group[64], mode[11];
    const passwd *user = getpwuid(status.st_uid);
    NameOrNumber(user != nullptr ? user->pw_name : nullptr, status.st_uid, owner, sizeof owner);
    const struct group *members = getgrgid(status.st_gid);
    NameOrNumber(members != nullptr ? members->gr_name : nullptr, status.st_gid, group,
                 sizeof group);
    bool ownerMay = MayReadAndWrite(status.st_mode, S_IRUSR, S_IWUSR);
    bool groupMay = MayReadAndWrite(status.st_mode, S_IRGRP, S_IWGRP);
    if (groupMay && status.st_gid != RootsGroup()) {
        fprintf(stderr,
                "%s belongs to the group %s. To use it, add your user to that group:\n"
                "    sudo usermod -aG %s %s\n"
                "then log out and in again: a new group counts from the next login.\n",
                device, group, group, UserName());
        return;
    }
    char who[160];
    if (ownerMay && groupMay)
        snprintf(who, sizeof who, "its owner %s and the group %s", owner, group);
    else if (ownerMay)
        snprintf(who, sizeof who, "its owner %s", owner);
    else if (groupMay)
        snprintf(who, sizeof who, "the group %s", group);
    else
        snprintf(who, sizeof who, "root");
    fprintf(stderr,
            "%s is %s %s %s (as ls -l shows it): only %s may open it, and joining "
            "its group would not help.\n"
            "To use it, have a udev rule give it a group with read and write access (such as "
            "dialout) and join that group, or work from the owner's account.\n",
            device, ModeString(status.st_mode, mode), owner, group, who);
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

int OpenIO(const char *Flnm)
{
    int fd = OpenWithoutCarrier(Flnm);
    if (fd == -1) {
        SystemErrorReport();
        bool denied = errno == EACCES || errno == EPERM;
        fprintf(stderr, "Serial port %s cannot be opened.\n", Flnm);
        if (denied)
            PermissionHint(Flnm);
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
// ask; false when ask gave the prompt up.
static bool AskAgain(char *Flnm, const char *batchMessage, const char *prompt, AskName ask)
{
    SystemErrorReport();
    if (Batch_Mode)
        Fail(batchMessage, Flnm);
    char shown[512];  // room for the menu's longest name, 259 characters
    snprintf(shown, sizeof shown, prompt, Flnm);
    return ask(shown, Flnm, FILENAME_SIZE);
}

// OpenWithPrompt: opens Flnm in mode until it works, asking for another
// name through ask after each failure, or stopping in batch mode; with
// emptyCancels, an empty answer returns nullptr, as does a prompt given up.
static FILE *OpenWithPrompt(char *Flnm, const char *mode, const char *batchMessage,
                            const char *prompt, AskName ask, bool emptyCancels = false)
{
    for (;;) {
        FILE *stream = fopen(Flnm, mode);
        if (stream != nullptr)
            return stream;
        if (!AskAgain(Flnm, batchMessage, prompt, ask))
            return nullptr;
        if (emptyCancels && Flnm[0] == '\0')
            return nullptr;
    }
}

// OpenInput: the open prompt of an input file, given up on an empty
// answer with emptyCancels.
static FILE *OpenInput(char *Flnm, AskName ask, bool emptyCancels)
{
    return OpenWithPrompt(Flnm, "r", "Input file %s cannot be opened.\n",
                          "Input file %s cannot be opened. Enter new filename: ", ask,
                          emptyCancels);
}

static const char OUTPUT_BATCH_MESSAGE[] = "Output file %s cannot be opened.\n";
static const char OUTPUT_PROMPT[] = "Output file %s cannot be opened. Enter new file name: ";

FILE *NoFailOpenInputFile(char *Flnm)
{
    return OpenInput(Flnm, AskOnStandardError, false);
}

FILE *OpenInputFileOrCancel(char *Flnm, AskName ask)
{
    return OpenInput(Flnm, ask, true);
}

FILE *NoFailOpenOutputFile(char *Flnm)
{
    return OpenWithPrompt(Flnm, "wb", OUTPUT_BATCH_MESSAGE, OUTPUT_PROMPT, AskOnStandardError);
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
    fprintf(stderr, "%s: ", program);
    va_list args;
    va_start(args, format);
    vfprintf(stderr, format, args);
    va_end(args);
    fputc('\n', stderr);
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
            argv[Param]);
    return false;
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
    if (resolved == nullptr) {
        snprintf(said, size,
                 "Serial device path %s is too long: at most %d characters, and it cannot be "
                 "resolved: %s.",
                 path, most, strerror(errno));
        return false;
    }
    bool fits = strlen(resolved) <= SERIAL_DEVICE_SIZE - 1;
    if (fits) {
        GetFilename(SerialDevice, resolved);
        snprintf(said, size, "using %s for %s", resolved, path);
    } else if (strcmp(resolved, path) == 0) {
        snprintf(said, size, "Serial device path %s is too long: at most %d characters.", path,
                 most);
    } else {
        snprintf(said, size,
                 "Serial device path %s is too long: at most %d characters, as is %s, the path "
                 "it resolves to.",
                 path, most, resolved);
    }
    free(resolved);
    return fits;
}

void SetSerialDevice(const char *path)
{
    char said[2 * PATH_MAX + 128];
    if (!UseSerialDevice(path, said, sizeof said))
        Fail("%s\n", said);
    if (said[0] != '\0')
        printf("%s\n", said);
}

#include "permission_hint.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <grp.h>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "shown.h"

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

// Serial devices are opened through their group, which takes a new login
// to count; where the group cannot open the device, or is not one made for
// serial ports, joining it is not the way, and the hint says who may open
// it instead.
void PermissionHint(const char *path)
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

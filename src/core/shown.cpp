#include "shown.h"

#include <cstdio>
#include <cstring>
#include <grp.h>
#include <pwd.h>
#include <string>

bool MustEscape(unsigned char c)
{
    return c < 0x20 || c >= 0x7F;
}

void ShownName(const char *received, char *out, size_t size)
{
    if (size == 0)
        return;
    size_t used = 0;
    for (const char *p = received; *p != '\0'; p++) {
        unsigned char c = static_cast<unsigned char>(*p);
        char unit[5] = {static_cast<char>(c), '\0'};
        if (MustEscape(c))
            snprintf(unit, sizeof unit, "\\x%02x", c);
        else if (c == '\\')
            unit[1] = '\\';  // doubled, so that the text "\x1b" never shows as ESC does
        size_t n = strlen(unit);
        if (used + n >= size)
            break;  // cut before a unit that does not fit whole
        memcpy(out + used, unit, n);
        used += n;
    }
    out[used] = '\0';
}

std::string ShownText(const std::string &received)
{
    std::string shown(4 * received.size() + 1, '\0');
    ShownName(received.c_str(), shown.data(), shown.size());
    shown.resize(strlen(shown.c_str()));
    return shown;
}

EscapedPath ShownPath(const char *path)
{
    EscapedPath shown;
    ShownName(path, shown.text, sizeof shown.text);
    return shown;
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

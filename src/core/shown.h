// shown: the escaped form in which every message shows a name or a path,
// since a name from the line, a path typed or an account's name may hold
// bytes that steer the terminal. Below every other module of the core.
#pragma once

#include <climits>
#include <cstddef>
#include <string>
#include <sys/types.h>

// MustEscape: a byte a terminal could take as a command, or one that is
// not plain printable ASCII.
bool MustEscape(unsigned char c);
// ShownName: received as text fit for a terminal: every byte below 0x20,
// 0x7F and every byte of 0x80 or above as \xHH (two lower-case digits),
// a backslash as \\ (so that no two names show alike), the rest as it
// is. out has size bytes (4 per byte of received and the terminator
// always fit); a longer result is cut.
void ShownName(const char *received, char *out, size_t size);
// ShownText: the same, whole, as a string (for reports and JSON documents).
std::string ShownText(const std::string &received);

// ShownPath: a path the user gave in the form ShownName gives a received
// name: a name typed or passed on the command line may hold bytes that
// steer the terminal as well. Whole up to PATH_MAX - 1 bytes (no longer
// path opens). The text is held in the value itself, nothing to free, so
// that a fail-stop's message may be made of it.
struct EscapedPath {
    char text[4 * PATH_MAX];
    const char *c_str() const { return text; }
};
EscapedPath ShownPath(const char *path);

// ShownUserName, ShownGroupName: an account's name as every message shows
// it, escaped as paths are (a name may hold bytes that steer the
// terminal), or its number where the system has none.
std::string ShownUserName(uid_t uid);
std::string ShownGroupName(gid_t gid);

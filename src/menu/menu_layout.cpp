#include "menu_layout.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include <curses.h>

#include "common.h"
#include "menu_console.h"
#include "shown.h"
#include "tape.h"
#include "utils.h"

// The menu's choices, in the order it shows them.
struct Choice {
    char key;
    const char *what;
};
static const Choice CHOICES[] = {
    {'A', "Get filename (8.3 format)"},
    {'B', "Get address, size and autostart"},
    {'C', "Tape write"},
    {'D', "Tape read"},
    {'E', "Edit buffer"},
    {'F', "Serial device"},
    {'R', "Read file into buffer"},
    {'W', "Write buffer to file"},
    {'Q', "Quit"},
};
constexpr size_t CHOICE_COUNT = sizeof CHOICES / sizeof CHOICES[0];
constexpr size_t WIDEST_CHOICE = 31;  // "Get address, size and autostart"
// The two layouts: the full one sets each choice after two tabs, between
// blank lines; the compact one, for a smaller terminal, after "A  ",
// with nothing but what fits.
constexpr size_t FULL_WIDTH = 16 + WIDEST_CHOICE;
constexpr size_t COMPACT_WIDTH = 3 + WIDEST_CHOICE;
// Where standard output is no terminal: no limit.
constexpr size_t NO_LIMIT = 1 << 20;
static const char CLEAR_SCREEN[] = "\x1b[H\x1b[2J";
static const char TITLE[] = "Quorvane v1.0";

// Cut: text, at most width characters of it.
static std::string Cut(const std::string &text, size_t width)
{
    return text.substr(0, width);
}

// Text: line, or nothing when there is none.
static std::string Text(const char *line)
{
    return line ? line : "";
}

// StatusValues: what the session holds, for the user not to keep in mind:
// the device, the file and the three values, as many on a line of width
// as fit, gap between two on a line. Every path the user gave is shown
// escaped.
static std::vector<std::string> StatusValues(const MenuStatus &status, size_t width,
                                             const char *gap)
{
    char values[3][24];
    snprintf(values[0], sizeof values[0], "Begin: %04X", Begin.w);
    snprintf(values[1], sizeof values[1], "Length: %04X", Length.w);
    snprintf(values[2], sizeof values[2], "Autostart: %04X", Autostart.w);
    const std::string device = status.deviceOpen ? ShownPath(SerialDevice).c_str() : "no device";
    const std::string file = Filename[0] ? ShownPath(Filename).c_str() : "(none)";
    const std::string fields[] = {"Device: " + device, "File: " + file, values[0], values[1],
                                  values[2]};
    std::vector<std::string> lines;
    std::string line;
    for (const std::string &field : fields) {
        if (!line.empty() && line.size() + strlen(gap) + field.size() <= width) {
            line += gap + field;
            continue;
        }
        if (!line.empty())
            lines.push_back(line);
        line = Cut(field, width);
    }
    lines.push_back(line);
    return lines;
}

// LastReceivedStatus: the name the last D received, shown escaped, and
// its result; empty before any D.
static std::string LastReceivedStatus(const MenuStatus &status)
{
    if (status.receivedCode == -1)
        return "";
    char shown[FILENAME_SIZE * 4];
    ShownName(status.receivedName, shown, sizeof shown);
    return std::string("Received: ") + (shown[0] ? shown : "(no name)") + " " +
           Tape_Message(static_cast<uint8_t>(status.receivedCode));
}

// LastReadStatus: what the last R read; empty before any R.
static std::string LastReadStatus(const MenuStatus &status)
{
    if (status.readCount == -1)
        return "";
    return "Read: " + std::to_string(status.readCount) + " bytes from " +
           ShownPath(status.readPath).c_str();
}

// FullMenu: the menu as on a large terminal, the status and the lines of
// the last D, the last R, the complaint and the path note under it; false
// when the screen cannot hold it with a line to spare for the cursor.
static bool FullMenu(const MenuStatus &status, size_t height, size_t width,
                     std::vector<std::string> *lines)
{
    if (width < FULL_WIDTH)
        return false;
    *lines = {"", TITLE, ""};
    for (const Choice &choice : CHOICES)
        lines->push_back(std::string("\t") + choice.key + "\t" + choice.what);
    lines->push_back("");
    std::vector<std::string> values = StatusValues(status, width, "  ");
    lines->insert(lines->end(), values.begin(), values.end());
    for (const std::string &line : {LastReceivedStatus(status), LastReadStatus(status),
                                    Text(status.keyComplaint), Text(status.pathNote)})
        if (!line.empty())
            lines->push_back(Cut(line, width));
    return lines->size() < height;
}

// CompactMenu: the menu in as few lines as it takes: the choices and the
// status always; the complaint, the path note, the title, the last D's and
// the last R's lines while room is left, in that order; false when the
// screen cannot hold the choices and the status.
static bool CompactMenu(const MenuStatus &status, size_t height, size_t width,
                        std::vector<std::string> *lines)
{
    std::vector<std::string> values = StatusValues(status, width, " ");
    if (width < COMPACT_WIDTH || height < CHOICE_COUNT + values.size())
        return false;
    size_t room = height - CHOICE_COUNT - values.size();
    // Take: line, if it is there and room is left for it.
    auto take = [&room](const std::string &line) {
        bool taken = !line.empty() && room > 0;
        room -= taken;
        return taken ? line : "";
    };
    std::string complaint = take(Text(status.keyComplaint));
    std::string note = take(Text(status.pathNote));
    std::string title = take(TITLE);
    std::string received = take(LastReceivedStatus(status));
    std::string read = take(LastReadStatus(status));
    lines->clear();
    if (!title.empty())
        lines->push_back(title);
    for (const Choice &choice : CHOICES)
        lines->push_back(std::string(1, choice.key) + "  " + choice.what);
    lines->insert(lines->end(), values.begin(), values.end());
    for (const std::string &line : {received, read, complaint, note})
        if (!line.empty())
            lines->push_back(Cut(line, width));
    return true;
}

// TooSmall: in one line of at most width, that the screen is too small
// and the size the menu needs there.
static std::string TooSmall(const MenuStatus &status, size_t width)
{
    size_t wide = std::max(width, COMPACT_WIDTH);
    size_t high = CHOICE_COUNT + StatusValues(status, wide, " ").size();
    return TooSmallLine("the menu", static_cast<int>(wide), static_cast<int>(high),
                        static_cast<int>(std::min(width, NO_LIMIT)));
}

MenuDrawn DrawMenu(const MenuStatus &status)
{
    // Curses first: after a resize its refresh clears the screen, which
    // must come before the menu, not over it.
    wrefresh(stdscr);
    int height = NO_LIMIT, width = NO_LIMIT;
    TerminalSize(STDOUT_FILENO, &height, &width);
    std::vector<std::string> lines;
    bool full = FullMenu(status, height, width, &lines);
    bool fits = full || CompactMenu(status, height, width, &lines);
    ClearScreen();
    if (!fits)
        fputs(TooSmall(status, width).c_str(), stdout);
    for (size_t i = 0; fits && i < lines.size(); i++) {
        fputs(lines[i].c_str(), stdout);
        if (i + 1 < lines.size() || lines.size() < static_cast<size_t>(height))
            putchar('\n');  // none after a last line at the screen's foot: it would scroll
    }
    fflush(stdout);
    return full ? MENU_FULL : fits ? MENU_COMPACT : MENU_TOO_SMALL;
}

void ClearScreen()
{
    fputs(CLEAR_SCREEN, stdout);
}

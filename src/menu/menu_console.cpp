#include "menu_console.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

// Curses for its key codes and its modes: none of its macros (erase,
// clear, ...); its terminal strings for the modes that curses cannot set
// from a signal handler.
#define NCURSES_NOMACROS
#include <curses.h>
#include <term.h>

#include "common.h"
#include "fail.h"
#include "shown.h"
#include "utils.h"

// The screen's width where standard output is no terminal: no limit.
constexpr size_t NO_WIDTH = 1 << 20;
// The fewest columns an answer is given beside its prompt; a prompt that
// leaves fewer has its answer on the line under it.
constexpr size_t LEAST_ROOM = 10;

void ConsoleSaveUsers()
{
    echo_init();
}

// MenuTerminal: the menu's settings of the terminal beside curses' own:
// output lines end as on any console, so that printed text starts each
// line at the left, and Ctrl-S and Ctrl-Q reach the program as keys (no
// output flow control); the rest as it is.
static void MenuTerminal()
{
    termios mode;
    if (tcgetattr(STDIN_FILENO, &mode) == 0) {
        mode.c_oflag |= OPOST | ONLCR;
        mode.c_iflag &= ~IXON;
        tcsetattr(STDIN_FILENO, TCSANOW, &mode);
    }
}

// StartCurses: curses on the normal screen, cleared once; ended at exit.
static void StartCurses()
{
    initscr();
    atexit(ConsoleEndCurses);
    if (exit_ca_mode != nullptr)
        putp(exit_ca_mode);
    enter_ca_mode = nullptr;
    exit_ca_mode = nullptr;
    refresh();
    // Out at once: a report written on standard error before the next
    // flush of standard output would land on the alternate screen and go
    // with it, as the reason why -d's device cannot be opened did.
    fflush(stdout);
}

// MenuMode: the menu's mode, which curses keeps as its program mode.
static void MenuMode()
{
    cbreak();
    noecho();
    nonl();
    MenuTerminal();
    def_prog_mode();
}

void ConsoleStartMenu()
{
    StartCurses();
    MenuMode();
}

void ConsoleEchoOn()
{
    echo_on();
}

void ConsoleEndCurses()
{
    if (!isendwin())
        endwin();
}

// WriteCapability: a terminal string as it stands, async-signal-safe.
static void WriteCapability(const char *capability)
{
    if (capability == nullptr || capability == reinterpret_cast<const char *>(-1))
        return;
    [[maybe_unused]] ssize_t ignored = write(STDOUT_FILENO, capability, strlen(capability));
}

void ConsoleRestoreOnSignal()
{
    WriteCapability(keypad_local);
    WriteCapability(cursor_normal);
    echo_restore();
}

KeyWait::KeyWait() : interrupt_(-1)
{
    termios mode;
    if (tcgetattr(STDIN_FILENO, &mode) != 0 || mode.c_cc[VINTR] == _POSIX_VDISABLE)
        return;
    cc_t interrupt = mode.c_cc[VINTR];
    mode.c_cc[VINTR] = _POSIX_VDISABLE;  // the rest of the mode, Ctrl-Z's suspend too, stays
    if (tcsetattr(STDIN_FILENO, TCSANOW, &mode) == 0)
        interrupt_ = interrupt;
}

KeyWait::~KeyWait()
{
    termios mode;
    if (interrupt_ == -1 || tcgetattr(STDIN_FILENO, &mode) != 0)
        return;
    mode.c_cc[VINTR] = static_cast<cc_t>(interrupt_);
    tcsetattr(STDIN_FILENO, TCSANOW, &mode);
}

// The modes ConsoleEnterEditor found, given back by ConsoleLeaveEditor.
static bool SavedKeypad;
static int SavedDelay;
static int SavedEscDelay;
static int SavedCursor;

void ConsoleEnterEditor()
{
    fflush(stdout);
    savetty();
    raw();  // Ctrl-S and Ctrl-U reach the editor as keys
    noecho();
    SavedKeypad = is_keypad(stdscr);
    keypad(stdscr, TRUE);
    SavedDelay = wgetdelay(stdscr);
    wtimeout(stdscr, -1);
    SavedEscDelay = get_escdelay();
    set_escdelay(ESCAPE_DELAY_MS);
    SavedCursor = curs_set(1);
}

void ConsoleLeaveEditor()
{
    if (SavedCursor != ERR)
        curs_set(SavedCursor);
    set_escdelay(SavedEscDelay);
    wtimeout(stdscr, SavedDelay);
    keypad(stdscr, SavedKeypad);
    noraw();
    cbreak();
    resetty();
}

// The resize handler's pipe, a byte in it for each SIGWINCH not yet taken,
// and the handler curses had installed before it.
static int Resizes[2] = {-1, -1};
static struct sigaction CursesResize;

// TerminalResized: SIGWINCH's handler; async-signal-safe.
extern "C" void TerminalResized(int signal)
{
    int error = errno;
    [[maybe_unused]] ssize_t ignored = write(Resizes[1], "", 1);  // a full pipe has one already
    if (!(CursesResize.sa_flags & SA_SIGINFO) && CursesResize.sa_handler != SIG_DFL &&
        CursesResize.sa_handler != SIG_IGN)
        CursesResize.sa_handler(signal);
    errno = error;
}

void WatchResizes()
{
    if (pipe2(Resizes, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    struct sigaction action = {};
    action.sa_handler = TerminalResized;
    sigemptyset(&action.sa_mask);
    sigaction(SIGWINCH, &action, &CursesResize);
}

// TakeResizes: empties the resize pipe; true when a resize had come.
static bool TakeResizes()
{
    char bytes[64];
    bool resized = false;
    while (read(Resizes[0], bytes, sizeof bytes) > 0)
        resized = true;
    return resized;
}

// AwaitInput: waits until standard input has a byte or its end to give;
// false when a resize came, and no key before it: keys typed before a
// resize are taken first, on the screen they were typed at.
static bool AwaitInput()
{
    int fd = fileno(stdin);
    if (fd < 0 || Resizes[0] == -1)
        return true;
    pollfd fds[2] = {{fd, POLLIN, 0}, {Resizes[0], POLLIN, 0}};
    while (poll(fds, 2, -1) == -1 && errno == EINTR) {
    }
    return fds[0].revents != 0 || !TakeResizes();
}

// A byte read after an Escape that starts no sequence: the next key.
static int Pending = EOF;

// ReadByte: the next byte of standard input, EOF at its end; a read
// interrupted by a signal goes on.
static int ReadByte()
{
    if (Pending != EOF) {
        int c = Pending;
        Pending = EOF;
        return c;
    }
    for (;;) {
        int c = getchar();
        if (c != EOF || !ferror(stdin) || errno != EINTR)
            return c;
        clearerr(stdin);
    }
}

// ByteFollows: another byte comes at once, as the rest of an escape
// sequence does: on a terminal within ESCAPE_DELAY_MS; from a file or a
// pipe it is there, or the end is.
static bool ByteFollows()
{
    int fd = fileno(stdin);
    if (fd < 0 || !isatty(fd))
        return true;
    pollfd in = {fd, POLLIN, 0};
    return poll(&in, 1, ESCAPE_DELAY_MS) > 0;
}

// ReadKey: the next key, escape sequences whole; KEY_RESIZE too when
// resizes is set.
static int ReadKey(bool resizes)
{
    for (;;) {
        if (Pending == EOF && !AwaitInput()) {
            if (resizes)
                return KEY_RESIZE;
            continue;
        }
        int c = ReadByte();
        if (c != ESCAPE_KEY || !ByteFollows())
            return c;
        int first = ReadByte();
        if (StartsSequence(first))
            return ReadEscapeSequence(first, ReadByte);
        Pending = first;
        return ESCAPE_KEY;
    }
}

int GetKey()
{
    return ReadKey(false);
}

int GetKeyOrResize()
{
    return ReadKey(true);
}

// The sequences of the editing keys, as terminals send them (CSI, or SS3
// with no parameters).
struct Sequence {
    const char *parameters;
    int final;
    int key;
};
static const Sequence EDITING_KEYS[] = {
    {"", 'C', KEY_RIGHT}, {"", 'D', KEY_LEFT},   {"", 'H', KEY_HOME},   {"", 'F', KEY_END},
    {"1", '~', KEY_HOME}, {"7", '~', KEY_HOME},  {"4", '~', KEY_END},   {"8", '~', KEY_END},
    {"3", '~', KEY_DC},
};

// SequenceKey: the editing key of the sequence, or NO_KEY.
static int SequenceKey(const char *parameters, int final)
{
    for (const Sequence &sequence : EDITING_KEYS)
        if (sequence.final == final && strcmp(sequence.parameters, parameters) == 0)
            return sequence.key;
    return NO_KEY;
}

bool StartsSequence(int byte)
{
    return byte == '[' || byte == 'O';
}

int ReadEscapeSequence(int first, int (*next)())
{
    if (first == 'O') {
        int final = next();
        return final == EOF ? EOF : SequenceKey("", final);
    }
    char parameters[4];
    size_t count = 0;
    bool unusual = false;  // too many parameter bytes, or intermediates: no key of ours
    for (;;) {
        int c = next();
        if (c >= 0x30 && c <= 0x3F) {
            if (count + 1 < sizeof parameters)
                parameters[count++] = static_cast<char>(c);
            else
                unusual = true;
        } else if (c >= 0x20 && c <= 0x2F) {
            unusual = true;
        } else if (c >= 0x40 && c <= 0x7E) {
            parameters[count] = '\0';
            return unusual ? NO_KEY : SequenceKey(parameters, c);
        } else {
            return c == EOF ? EOF : NO_KEY;  // broken off: nothing of it is a key
        }
    }
}

bool EditLine(LineEdit *line, int key)
{
    std::string &text = line->text;
    switch (key) {
    case KEY_LEFT: line->cursor -= line->cursor > 0; break;
    case KEY_RIGHT: line->cursor += line->cursor < text.size(); break;
    case KEY_HOME: line->cursor = 0; break;
    case KEY_END: line->cursor = text.size(); break;
    case KEY_DC:
        if (line->cursor < text.size())
            text.erase(line->cursor, 1);
        break;
    case 0x7F:
    case '\b':
        if (line->cursor > 0)
            text.erase(--line->cursor, 1);
        break;
    default:
        if (key < 0x20 || key > 0xFF || key == 0x7F)
            return false;
        if (text.size() + 1 < line->size)
            text.insert(line->cursor++, 1, static_cast<char>(key));
        else
            line->cut = true;
    }
    return true;
}

void ScrollLine(LineEdit *line, size_t room)
{
    room = std::max<size_t>(room, 1);
    // as much text shown as fits, the cursor's column after it included
    size_t fill = line->text.size() + 1 > room ? line->text.size() + 1 - room : 0;
    line->first = std::min(line->first, fill);
    if (line->cursor < line->first)
        line->first = line->cursor;
    else if (line->cursor >= line->first + room)
        line->first = line->cursor - room + 1;
}

std::string TooSmallLine(const char *what, int wide, int high, int width)
{
    char text[80];
    snprintf(text, sizeof text, "Window too small: %s needs %dx%d", what, wide, high);
    if (static_cast<int>(strlen(text)) > width)
        snprintf(text, sizeof text, "Too small: %dx%d", wide, high);
    return std::string(text).substr(0, static_cast<size_t>(std::max(width, 0)));
}

// Show: writes text on the console at once.
static void Show(const char *text)
{
    fputs(text, stdout);
    fflush(stdout);
}

// A prompt on the screen: its lines before the last, which are shown once
// (and again after a resize), and its last line, the label, which is
// drawn again with the answer beside it at every key; or on a line of its
// own when it leaves too little room beside it.
struct Prompt {
    std::string head;
    std::string label;
    bool labelAlone = false;
};

// ScreenWidth: the columns of the terminal on standard output.
static size_t ScreenWidth()
{
    int height, width;
    return TerminalSize(STDOUT_FILENO, &height, &width) ? static_cast<size_t>(width) : NO_WIDTH;
}

// DrawAnswer: the answer's line drawn again, never wider than the screen
// less its last column: the label, the part of the text around the
// cursor, and the cursor where the next key goes.
static void DrawAnswer(const Prompt &prompt, LineEdit *line)
{
    size_t width = ScreenWidth();
    const std::string &label = prompt.labelAlone ? std::string() : prompt.label;
    size_t room = width > label.size() + 1 ? width - 1 - label.size() : 1;
    ScrollLine(line, room);
    size_t shown = std::min(room, line->text.size() - line->first);
    printf("\r%s%.*s\x1b[K\r", label.c_str(), static_cast<int>(shown),
           line->text.c_str() + line->first);
    size_t column = label.size() + line->cursor - line->first;
    if (column > 0)
        printf("\x1b[%zuC", column);
    fflush(stdout);
}

// ShowPrompt: the prompt for the screen's width as it is now; after a
// resize on a screen cleared first, so that nothing drawn for the old
// size stays.
static void ShowPrompt(Prompt *prompt, LineEdit *line, bool again)
{
    prompt->labelAlone = prompt->label.size() + LEAST_ROOM >= ScreenWidth();
    if (again)
        fputs("\x1b[H\x1b[2J", stdout);
    fputs(prompt->head.c_str(), stdout);
    if (prompt->labelAlone)
        printf("%s\n", prompt->label.c_str());
    DrawAnswer(*prompt, line);
}

bool GetStringInto(const char *prompt, char *dest, size_t size)
{
    KeyWait wait;
    const char *lastLine = strrchr(prompt, '\n');
    size_t labelAt = lastLine != nullptr ? lastLine + 1 - prompt : 0;
    Prompt shown = {std::string(prompt, labelAt), prompt + labelAt};
    LineEdit line;
    line.size = size;
    ShowPrompt(&shown, &line, false);
    for (;;) {
        int key = GetKeyOrResize();
        if (key == EOF || key == '\r' || key == '\n')
            break;
        if (key == CTRL_C) {
            Show("\n");
            return false;
        }
        if (key == KEY_RESIZE)
            ShowPrompt(&shown, &line, true);
        else if (EditLine(&line, key))
            DrawAnswer(shown, &line);
    }
    memcpy(dest, line.text.data(), line.text.size());
    dest[line.text.size()] = '\0';
    Show("\n");
    if (line.cut)
        printf("Too long: kept the first %zu characters\n", size - 1);
    return true;
}

void GetAnyKey()
{
    KeyWait wait;
    Show("Press any key to go on");
    GetKey();
}

void GetExtensionInto(const char *arg, char *ext, size_t size)
{
    if (strlen(arg) >= size)
        Fail("Extension %s is too long: at most %zu characters.\n", ShownPath(arg).c_str(),
             size - 1);
    memcpy(ext, arg, strlen(arg) + 1);
}

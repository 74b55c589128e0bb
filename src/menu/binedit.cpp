// The screen and the keys of the buffer editor; every change of the
// buffer, the cursor or the mode is made by binedit_core.
#include "binedit.h"

#include <curses.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "binedit_core.h"
#include "common.h"
#include "menu_console.h"

// A row of n bytes, as many as the screen shows whole (16, 8 or 4):
// "AAAA  XX XX XX XX XX XX XX XX  XX XX XX XX XX XX XX XX  ascii...",
// 4n + 8 columns.
constexpr int HEX_COLUMN = 6;
constexpr int ROW_SIZES[] = {16, 8, 4};
constexpr int row_width(int bytes) { return HEX_COLUMN + bytes * 4 + 2; }
// The smallest screen: a row of 4 bytes, the status line and the help line.
constexpr int LEAST_WIDTH = row_width(4);
constexpr int LEAST_HEIGHT = 3;
// The fewest columns an answer gets beside its prompt.
constexpr int LEAST_ROOM = 10;
constexpr size_t ANSWER_SIZE = 80;

constexpr const char *HELP =
    "Arrows PgUp PgDn Home End  Tab hex/ASCII  ^G goto  ^S search  ^U undo  Esc menu";

static const char *Message;             // replaces the help line until the next key
static std::vector<uint8_t> LastPattern;  // searched again on an empty answer

static constexpr int ctrl(char letter) { return letter & 0x1F; }

// take_terminal: the editor's console mode, on a screen repainted whole:
// curses does not know what the menu printed.
static void take_terminal()
{
    ConsoleEnterEditor();
    clear();
}

// give_back_terminal: the screen cleared, so that text printed after the
// editor starts on a blank one, and the menu's console mode again.
static void give_back_terminal()
{
    clear();
    refresh();
    ConsoleLeaveEditor();
}

// fitting_row_bytes: the most bytes a row shows whole on the screen; 0
// when it is too small for the editor.
static int fitting_row_bytes()
{
    if (LINES < LEAST_HEIGHT)
        return 0;
    for (int bytes : ROW_SIZES)
        if (row_width(bytes) <= COLS)
            return bytes;
    return 0;
}

static bool screen_fits() { return fitting_row_bytes() != 0; }
static int ascii_column() { return HEX_COLUMN + row_bytes() * 3 + 2; }
static int screen_rows() { return std::max(1, LINES - 2); }
static int status_line() { return LINES - 2; }
static int bottom_line() { return LINES - 1; }

// The two halves of a row are set apart by one more blank.
static int hex_column(int index)
{
    return HEX_COLUMN + index * 3 + (index >= row_bytes() / 2 ? 1 : 0);
}

static void draw_line(int y, const char *text, attr_t attr)
{
    int length = std::min(static_cast<int>(std::strlen(text)), COLS);
    attron(attr);
    mvaddnstr(y, 0, text, length);
    mvhline(y, length, ' ', COLS - length);
    attroff(attr);
}

static attr_t byte_attr(uint16_t address)
{
    attr_t attr = A_NORMAL;
    if (in_region(address, Begin.w, Length.w))
        attr |= A_UNDERLINE;
    if (byte_changed(address))
        attr |= A_BOLD;
    if (address == cursor_address())
        attr |= A_REVERSE;
    return attr;
}

static void draw_row(int y, uint16_t address)
{
    mvprintw(y, 0, "%04X", address);
    for (int i = 0; i < row_bytes(); i++) {
        uint8_t value = byte_at(address + i);
        attr_t attr = byte_attr(address + i);
        char digits[3];
        std::snprintf(digits, sizeof digits, "%02X", value);
        mvaddch(y, hex_column(i), digits[0] | attr);
        addch(digits[1] | attr);
        mvaddch(y, ascii_column() + i, (value >= 0x20 && value <= 0x7E ? value : '.') | attr);
    }
}

static void draw_status()
{
    uint16_t address = cursor_address();
    uint8_t value = byte_at(address);
    unsigned end = std::min<unsigned>(Begin.w + Length.w, BUFFER_SIZE);
    char text[128];
    std::snprintf(text, sizeof text, "%04X: %02X %3u  %-5s  Begin..Begin+Length %04X..%04X",
                  address, value, value, edit_mode() == EditMode::Hex ? "HEX" : "ASCII",
                  Begin.w, end);
    draw_line(status_line(), text, A_REVERSE);
}

// The terminal's cursor stands on the digit or the character typed next.
static void place_terminal_cursor()
{
    int column = cursor_address() % row_bytes();
    int y = (cursor_address() - view_top()) / row_bytes();
    if (edit_mode() == EditMode::Hex)
        move(y, hex_column(column) + (nibble_pending() ? 1 : 0));
    else
        move(y, ascii_column() + column);
}

// The screen laid out for its size: rows of as many bytes as fit, and
// the cursor always on one of them; on a screen too small for a row of
// 4, one line that says so, and nothing else.
static void draw_screen()
{
    erase();
    if (!screen_fits()) {
        draw_line(0, TooSmallLine("the editor", LEAST_WIDTH, LEAST_HEIGHT, COLS).c_str(),
                  A_NORMAL);
        refresh();
        return;
    }
    set_row_bytes(fitting_row_bytes());
    set_view_rows(screen_rows());
    for (int row = 0; row < screen_rows(); row++)
        draw_row(row, view_top() + row * row_bytes());
    draw_status();
    draw_line(bottom_line(), Message ? Message : HELP, A_NORMAL);
    place_terminal_cursor();
    refresh();
}

// read_key: the next key; an escape sequence curses does not know comes
// whole, as the key it stands for or as NO_KEY, and Escape alone as
// ESCAPE_KEY.
static int read_key()
{
    int key = getch();
    if (key != ESCAPE_KEY)
        return key;
    timeout(0);  // the rest of a sequence is there at once
    int first = getch();
    timeout(-1);
    if (StartsSequence(first))
        return ReadEscapeSequence(first, [] { return getch(); });
    if (first != ERR)
        ungetch(first);  // a key of its own
    return ESCAPE_KEY;
}

// How a prompt of the editor ended: answered, dropped (Escape, or a screen
// grown too small), or Ctrl-C, which goes back to the menu.
enum class Answered { Yes, Dropped, Leave };

// Reads an answer on the bottom line, edited as the menu's line prompts
// are; the prompt is cut where it leaves too little room for the answer.
static Answered prompt_line(const char *prompt, char *answer, size_t size)
{
    LineEdit line;
    line.size = size;
    for (;;) {
        std::string label = std::string(prompt).substr(0, std::max(0, COLS - 1 - LEAST_ROOM));
        size_t room = static_cast<size_t>(std::max(1, COLS - 1 - static_cast<int>(label.size())));
        ScrollLine(&line, room);
        draw_line(bottom_line(), (label + line.text.substr(line.first, room)).c_str(), A_NORMAL);
        move(bottom_line(), static_cast<int>(label.size() + line.cursor - line.first));
        refresh();
        int key = read_key();
        if (key == ESCAPE_KEY || key == ERR)
            return Answered::Dropped;
        if (key == ctrl('C'))
            return Answered::Leave;
        if (key == '\r' || key == '\n' || key == KEY_ENTER) {
            snprintf(answer, size, "%s", line.text.c_str());
            return Answered::Yes;
        }
        if (key == KEY_RESIZE) {
            if (!screen_fits())
                return Answered::Dropped;
            draw_screen();
        } else {
            EditLine(&line, key == KEY_BACKSPACE ? 0x7F : key);
        }
    }
}

// goto_address: Ctrl-G; false when Ctrl-C at its prompt leaves the editor.
static bool goto_address()
{
    char answer[ANSWER_SIZE];
    uint16_t address;
    Answered answered = prompt_line("Go to address (hex): ", answer, sizeof answer);
    if (answered != Answered::Yes || answer[0] == '\0')
        return answered != Answered::Leave;
    if (parse_address(answer, &address))
        jump_to(address);
    else
        Message = "bad address";
    return true;
}

// search_pattern: Ctrl-S; false when Ctrl-C at its prompt leaves the editor.
static bool search_pattern()
{
    char answer[ANSWER_SIZE];
    Answered answered =
        prompt_line("Search (hex bytes or \"text\", empty: again): ", answer, sizeof answer);
    if (answered != Answered::Yes)
        return answered != Answered::Leave;
    if (answer[0] != '\0' && !parse_pattern(answer, &LastPattern)) {
        LastPattern.clear();
        Message = "bad pattern";
    } else if (!LastPattern.empty() && !find_next(LastPattern))
        Message = "not found";
    return true;
}

static void undo_last_change()
{
    if (!undo_change())
        Message = "nothing to undo";
}

// Ctrl-C does what it does at the menu: whatever answers the interrupt
// finds the terminal as the menu has it. If the interrupt is ignored, the
// editing goes on.
static void interrupt_editor()
{
    give_back_terminal();
    raise(SIGINT);
    take_terminal();
}

// Returns false when the editor is to be left. On a screen too small for
// it, nothing is moved or edited: only the ways out and a resize count.
static bool handle_key(int key)
{
    if (!screen_fits() && key != ESCAPE_KEY && key != ERR && key != ctrl('C') &&
        key != KEY_RESIZE)
        return true;
    switch (key) {
    case KEY_RIGHT: move_right(); break;
    case KEY_LEFT: move_left(); break;
    case KEY_DOWN: move_down(); break;
    case KEY_UP: move_up(); break;
    case KEY_NPAGE: page_down(); break;
    case KEY_PPAGE: page_up(); break;
    case KEY_HOME: move_row_start(); break;
    case KEY_END: move_row_end(); break;
    case '\t': toggle_mode(); break;
    case ctrl('G'): return goto_address();
    case ctrl('S'): return search_pattern();
    case ctrl('U'): undo_last_change(); break;
    case ctrl('C'): interrupt_editor(); break;
    case KEY_RESIZE: clear(); break;
    case ESCAPE_KEY:
    case ERR: return false;
    default: type_key(key); break;
    }
    return true;
}

void binary_ed(uint8_t *buffer)
{
    take_terminal();
    edit_start(buffer);
    int key;
    do {
        draw_screen();
        key = read_key();
        Message = nullptr;
    } while (handle_key(key));
    edit_end();
    std::vector<uint8_t>().swap(LastPattern);
    give_back_terminal();
}

// The screen and the keys of the buffer editor; every change of the
// buffer, the cursor or the mode is made by binedit_core.
#include "binedit.h"

#include <curses.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <vector>

#include "binedit_core.h"
#include "common.h"

// A row: "AAAA  XX XX XX XX XX XX XX XX  XX XX XX XX XX XX XX XX  ascii...".
constexpr int HEX_COLUMN = 6;
constexpr int ASCII_COLUMN = HEX_COLUMN + ROW_BYTES * 3 + 2;
constexpr int ESCAPE = 27;
constexpr int ESCAPE_DELAY_MS = 25;
constexpr size_t ANSWER_SIZE = 80;

constexpr const char *HELP =
    "Arrows PgUp PgDn Home End  Tab hex/ASCII  ^G goto  ^S search  ^U undo  Esc menu";

static const char *Message;             // replaces the help line until the next key
static std::vector<uint8_t> LastPattern;  // searched again on an empty answer

// The modes found on entry, given back on return.
static bool SavedKeypad;
static int SavedDelay;
static int SavedEscDelay;
static int SavedCursor;

static constexpr int ctrl(char letter) { return letter & 0x1F; }

static void take_terminal()
{
    fflush(stdout);  // menu text still buffered must not land on the editor
    savetty();
    raw();  // Ctrl-S and Ctrl-U reach the editor as keys
    noecho();
    SavedKeypad = is_keypad(stdscr);
    keypad(stdscr, TRUE);
    SavedDelay = wgetdelay(stdscr);
    timeout(-1);
    SavedEscDelay = get_escdelay();
    set_escdelay(ESCAPE_DELAY_MS);
    SavedCursor = curs_set(1);
    clear();  // curses does not know what the menu printed: repaint all
}

static void give_back_terminal()
{
    clear();
    refresh();
    if (SavedCursor != ERR)
        curs_set(SavedCursor);
    set_escdelay(SavedEscDelay);
    timeout(SavedDelay);
    keypad(stdscr, SavedKeypad);
    noraw();
    cbreak();
    resetty();
}

static int screen_rows() { return std::max(1, LINES - 2); }
static int status_line() { return LINES - 2; }
static int bottom_line() { return LINES - 1; }

// The two halves of a row are set apart by one more blank.
static int hex_column(int index)
{
    return HEX_COLUMN + index * 3 + (index >= ROW_BYTES / 2 ? 1 : 0);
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
    for (int i = 0; i < ROW_BYTES; i++) {
        uint8_t value = byte_at(address + i);
        attr_t attr = byte_attr(address + i);
        char digits[3];
        std::snprintf(digits, sizeof digits, "%02X", value);
        mvaddch(y, hex_column(i), digits[0] | attr);
        addch(digits[1] | attr);
        mvaddch(y, ASCII_COLUMN + i, (value >= 0x20 && value <= 0x7E ? value : '.') | attr);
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
    int column = cursor_address() % ROW_BYTES;
    int y = (cursor_address() - view_top()) / ROW_BYTES;
    if (edit_mode() == EditMode::Hex)
        move(y, hex_column(column) + (nibble_pending() ? 1 : 0));
    else
        move(y, ASCII_COLUMN + column);
}

static void draw_screen()
{
    set_view_rows(screen_rows());
    erase();
    for (int row = 0; row < screen_rows(); row++)
        draw_row(row, view_top() + row * ROW_BYTES);
    draw_status();
    draw_line(bottom_line(), Message ? Message : HELP, A_NORMAL);
    place_terminal_cursor();
    refresh();
}

// Reads an answer on the bottom line; false when Escape drops it.
static bool prompt_line(const char *prompt, char *answer, size_t size)
{
    size_t length = 0;
    answer[0] = '\0';
    for (;;) {
        char text[ANSWER_SIZE + 64];
        std::snprintf(text, sizeof text, "%s%s", prompt, answer);
        draw_line(bottom_line(), text, A_NORMAL);
        move(bottom_line(), std::min(static_cast<int>(std::strlen(text)), COLS - 1));
        refresh();
        int key = getch();
        if (key == ESCAPE || key == ERR)
            return false;
        if (key == '\r' || key == '\n' || key == KEY_ENTER)
            return true;
        if ((key == KEY_BACKSPACE || key == 127 || key == '\b') && length > 0)
            answer[--length] = '\0';
        else if (key == KEY_RESIZE)
            draw_screen();
        else if (key >= 0x20 && key <= 0x7E && length + 1 < size) {
            answer[length++] = static_cast<char>(key);
            answer[length] = '\0';
        }
    }
}

static void goto_address()
{
    char answer[ANSWER_SIZE];
    uint16_t address;
    if (!prompt_line("Go to address (hex): ", answer, sizeof answer) || answer[0] == '\0')
        return;
    if (parse_address(answer, &address))
        jump_to(address);
    else
        Message = "bad address";
}

static void search_pattern()
{
    char answer[ANSWER_SIZE];
    if (!prompt_line("Search (hex bytes or \"text\", empty: again): ", answer, sizeof answer))
        return;
    if (answer[0] != '\0' && !parse_pattern(answer, &LastPattern)) {
        LastPattern.clear();
        Message = "bad pattern";
    } else if (!LastPattern.empty() && !find_next(LastPattern))
        Message = "not found";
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

// Returns false when the editor is to be left.
static bool handle_key(int key)
{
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
    case ctrl('G'): goto_address(); break;
    case ctrl('S'): search_pattern(); break;
    case ctrl('U'): undo_last_change(); break;
    case ctrl('C'): interrupt_editor(); break;
    case KEY_RESIZE: clear(); break;
    case ESCAPE:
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
        key = getch();
        Message = nullptr;
    } while (handle_key(key));
    edit_end();
    std::vector<uint8_t>().swap(LastPattern);
    give_back_terminal();
}

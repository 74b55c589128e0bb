#include "binedit_core.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>

#include "common.h"

namespace {
struct Change {
    uint16_t address;
    uint8_t old_value;
};
}  // namespace

constexpr int LAST_ADDRESS = BUFFER_SIZE - 1;

static uint8_t *Edited;  // the buffer being edited, as edit_start was given it
static std::vector<uint8_t> Original;  // the buffer as edit_start found it
static std::vector<Change> History;    // oldest first
static int Cursor;
static int Top;
static int Rows = 1;         // rows in view: those on screen, as many as the buffer has at most
static int ScreenRows = 1;   // rows on screen, as set_view_rows was told
static int RowBytes = 16;
static EditMode Mode;
static bool HighTyped;

// The highest first row that still fills the screen with buffer rows.
static int last_top()
{
    return std::max(0, static_cast<int>(BUFFER_SIZE) - Rows * RowBytes);
}

// Scrolls the view by whole rows so that the cursor is on screen.
static void keep_cursor_in_view()
{
    int row = Cursor - Cursor % RowBytes;
    if (row < Top)
        Top = row;
    else if (row >= Top + Rows * RowBytes)
        Top = row - (Rows - 1) * RowBytes;
}

// Every move goes through here: a half-typed byte is left as it stands.
static void place_cursor(int address)
{
    Cursor = std::clamp(address, 0, LAST_ADDRESS);
    HighTyped = false;
    keep_cursor_in_view();
}

// Jumps show the target's row on top when it was off screen.
static void jump_cursor(int address)
{
    int row = address - address % RowBytes;
    if (row < Top || row >= Top + Rows * RowBytes)
        Top = std::min(row, last_top());
    place_cursor(address);
}

// Vertical moves keep the column and stop on the first or last row.
static void move_rows(int rows)
{
    int column = Cursor % RowBytes;
    int lastRow = static_cast<int>(BUFFER_SIZE) - RowBytes;
    int row = std::clamp(Cursor - column + rows * RowBytes, 0, lastRow);
    place_cursor(row + column);
}

// Page moves scroll the view along with the cursor.
static void move_page(int direction)
{
    Top = std::clamp(Top + direction * Rows * RowBytes, 0, last_top());
    move_rows(direction * Rows);
}

static void set_byte(uint8_t value, bool new_change)
{
    if (new_change)
        History.push_back({static_cast<uint16_t>(Cursor), Edited[Cursor]});
    Edited[Cursor] = value;
}

static bool type_hex_digit(int key)
{
    char digit = static_cast<char>(key);
    unsigned value;
    if (key < 0 || key > 0xFF || std::from_chars(&digit, &digit + 1, value, 16).ec != std::errc())
        return false;
    if (!HighTyped) {
        set_byte(static_cast<uint8_t>(value << 4 | (Edited[Cursor] & 0x0F)), true);
        HighTyped = true;
    } else {
        set_byte(static_cast<uint8_t>((Edited[Cursor] & 0xF0) | value), false);
        move_right();  // on FFFF the cursor stays
    }
    return true;
}

static bool type_ascii_char(int key)
{
    if (key < 0x20 || key > 0x7E)
        return false;
    set_byte(static_cast<uint8_t>(key), true);
    move_right();
    return true;
}

void edit_start(uint8_t *buffer)
{
    Edited = buffer;
    Original.assign(buffer, buffer + BUFFER_SIZE);
    History.clear();
    Mode = EditMode::Hex;
    Top = 0;
    place_cursor(0);
}

void edit_end()
{
    std::vector<uint8_t>().swap(Original);
    std::vector<Change>().swap(History);
    Edited = nullptr;
}

uint8_t byte_at(uint16_t address) { return Edited[address]; }
uint16_t cursor_address() { return static_cast<uint16_t>(Cursor); }
EditMode edit_mode() { return Mode; }
bool nibble_pending() { return HighTyped; }
uint16_t view_top() { return static_cast<uint16_t>(Top); }

void set_view_rows(int rows)
{
    ScreenRows = rows;
    Rows = std::clamp(rows, 1, static_cast<int>(BUFFER_SIZE) / RowBytes);
    Top = std::min(Top, last_top());
    keep_cursor_in_view();
}

void set_row_bytes(int bytes)
{
    RowBytes = bytes >= 16 ? 16 : bytes >= 8 ? 8 : 4;
    Top -= Top % RowBytes;
    set_view_rows(ScreenRows);
}

int row_bytes() { return RowBytes; }

bool byte_changed(uint16_t address)
{
    return Edited[address] != Original[address];
}

bool in_region(uint16_t address, uint16_t begin, uint16_t length)
{
    return address >= begin && address < begin + length;
}

void move_right() { place_cursor(Cursor + 1); }
void move_left() { place_cursor(Cursor - 1); }
void move_down() { move_rows(1); }
void move_up() { move_rows(-1); }
void page_down() { move_page(1); }
void page_up() { move_page(-1); }
void move_row_start() { place_cursor(Cursor - Cursor % RowBytes); }
void move_row_end() { place_cursor(Cursor - Cursor % RowBytes + RowBytes - 1); }
void jump_to(uint16_t address) { jump_cursor(address); }

bool type_key(int key)
{
    return Mode == EditMode::Hex ? type_hex_digit(key) : type_ascii_char(key);
}

void toggle_mode()
{
    Mode = Mode == EditMode::Hex ? EditMode::Ascii : EditMode::Hex;
    HighTyped = false;
}

bool undo_change()
{
    if (History.empty())
        return false;
    Change last = History.back();
    History.pop_back();
    Edited[last.address] = last.old_value;
    jump_cursor(last.address);
    return true;
}

static const char *skip_blanks(const char *p)
{
    while (std::isspace(static_cast<unsigned char>(*p)))
        p++;
    return p;
}

bool parse_address(const char *text, uint16_t *address)
{
    const char *p = skip_blanks(text);
    const char *end = p + std::strlen(p);
    unsigned long value = 0;
    auto [rest, ec] = std::from_chars(p, end, value, 16);
    if (ec == std::errc::invalid_argument || *skip_blanks(rest) != '\0')
        return false;
    if (ec == std::errc::result_out_of_range || value > LAST_ADDRESS)
        value = LAST_ADDRESS;
    *address = static_cast<uint16_t>(value);
    return true;
}

static bool parse_quoted(const char *p, std::vector<uint8_t> *pattern)
{
    const char *close = std::strrchr(p, '"');
    if (close == p || close == p + 1 || *skip_blanks(close + 1) != '\0')
        return false;
    pattern->assign(p + 1, close);
    return true;
}

static bool parse_hex_bytes(const char *p, std::vector<uint8_t> *pattern)
{
    for (p = skip_blanks(p); *p != '\0'; p = skip_blanks(p)) {
        unsigned value;
        auto [rest, ec] = std::from_chars(p, p + 2, value, 16);
        if (ec != std::errc() || rest != p + 2)
            return false;
        pattern->push_back(static_cast<uint8_t>(value));
        p = rest;
    }
    return !pattern->empty();
}

bool parse_pattern(const char *text, std::vector<uint8_t> *pattern)
{
    const char *p = skip_blanks(text);
    pattern->clear();
    return *p == '"' ? parse_quoted(p, pattern) : parse_hex_bytes(p, pattern);
}

// A match lies whole inside the buffer: it never runs over FFFF into 0000.
static bool matches_at(int address, const std::vector<uint8_t> &pattern)
{
    return address + pattern.size() <= BUFFER_SIZE &&
           std::equal(pattern.begin(), pattern.end(), Edited + address);
}

bool find_next(const std::vector<uint8_t> &pattern)
{
    for (int step = 1; step <= static_cast<int>(BUFFER_SIZE); step++) {
        int address = (Cursor + step) % BUFFER_SIZE;
        if (matches_at(address, pattern)) {
            jump_cursor(address);
            return true;
        }
    }
    return false;
}

// The buffer editor's logic under any key sequence: every edit, move,
// jump, undo, goto and search of binedit_core, in the order the input
// gives. Input: one command a byte (0x00..0x0F, some followed by their
// operands; any other byte is a typed key), over a buffer tiled with the
// input itself so that searches find something. Checked after each
// command: the cursor on screen, the view on whole rows, a jump landing
// where it was sent, a search landing on a match or finding none at all,
// the changed mark of the byte under the cursor, and, once everything is
// undone, the buffer as it started, guards whole.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "binedit_core.h"
#include "common.h"
#include "promise.h"

constexpr size_t GUARD = 64;
constexpr unsigned char FILL = 0xA5;

static uint8_t Block[GUARD + BUFFER_SIZE + GUARD];
static uint8_t Start[BUFFER_SIZE];
static int Rows = 1;

// Reader: the input's bytes in order, 0 once it is used up.
struct Reader {
    const uint8_t *next, *end;
    bool more() const { return next < end; }
    uint8_t byte() { return next < end ? *next++ : 0; }
    uint16_t word()
    {
        uint8_t low = byte();
        return static_cast<uint16_t>(low | byte() << 8);
    }
    std::string text()
    {
        size_t n = byte();
        std::string t;
        while (n-- > 0 && more())
            t += static_cast<char>(byte());
        return t;
    }
};

static bool Matches(int at, const std::vector<uint8_t> &pattern)
{
    return at + pattern.size() <= BUFFER_SIZE &&
           std::equal(pattern.begin(), pattern.end(), Block + GUARD + at);
}

static void Search(const std::string &text)
{
    std::vector<uint8_t> pattern;
    if (!parse_pattern(text.c_str(), &pattern))
        return;
    PROMISE(!pattern.empty());
    uint16_t from = cursor_address();
    if (find_next(pattern)) {
        PROMISE(Matches(cursor_address(), pattern));
    } else {
        PROMISE(cursor_address() == from);
        PROMISE(memmem(Block + GUARD, BUFFER_SIZE, pattern.data(), pattern.size()) == nullptr);
    }
}

static void Goto(const std::string &text)
{
    uint16_t address;
    if (parse_address(text.c_str(), &address)) {
        jump_to(address);
        PROMISE(cursor_address() == address);
    }
}

static bool IsHexDigit(int key)
{
    return (key >= '0' && key <= '9') || (key >= 'A' && key <= 'F') || (key >= 'a' && key <= 'f');
}

static void Type(int key)
{
    bool hex = edit_mode() == EditMode::Hex;
    bool taken = type_key(key);
    PROMISE(taken == (hex ? IsHexDigit(key) : key >= 0x20 && key <= 0x7E));
}

static void Command(Reader &in)
{
    uint8_t command = in.byte();
    switch (command) {
    case 0x00: move_right(); break;
    case 0x01: move_left(); break;
    case 0x02: move_down(); break;
    case 0x03: move_up(); break;
    case 0x04: page_down(); break;
    case 0x05: page_up(); break;
    case 0x06: move_row_start(); break;
    case 0x07: move_row_end(); break;
    case 0x08: toggle_mode(); break;
    case 0x09: undo_change(); break;
    case 0x0A:
        Rows = 1 + in.byte() * 17;  // up to past the 4096 rows of the buffer
        set_view_rows(Rows);
        set_row_bytes(in.byte());   // 16, 8 or 4, as the screen's width has it
        break;
    case 0x0B: {
        uint16_t address = in.word();
        jump_to(address);
        PROMISE(cursor_address() == address);
        break;
    }
    case 0x0C: Goto(in.text()); break;
    case 0x0D: Search(in.text()); break;
    case 0x0E: Type(static_cast<int16_t>(in.word())); break;  // any key code, curses' and ERR too
    case 0x0F: Type(in.byte()); break;
    default: Type(command);
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    memset(Block, FILL, sizeof Block);
    for (size_t at = 0; at < BUFFER_SIZE; at += size)
        memcpy(Start + at, data, std::min(size, BUFFER_SIZE - at));
    memcpy(Block + GUARD, Start, BUFFER_SIZE);
    edit_start(Block + GUARD);
    Rows = 1;
    set_row_bytes(16);
    set_view_rows(Rows);
    Reader in{data, data + size};
    while (in.more()) {
        Command(in);
        int top = view_top(), cursor = cursor_address();
        int bytes = row_bytes();
        PROMISE(bytes == 16 || bytes == 8 || bytes == 4);
        int shown = std::min(Rows, static_cast<int>(BUFFER_SIZE) / bytes);
        PROMISE(top % bytes == 0);
        PROMISE(top + shown * bytes <= static_cast<int>(BUFFER_SIZE));
        PROMISE(cursor >= top && cursor < top + shown * bytes);
        PROMISE(byte_changed(static_cast<uint16_t>(cursor)) ==
                (byte_at(static_cast<uint16_t>(cursor)) != Start[cursor]));
    }
    while (undo_change()) {
    }
    PROMISE(memcmp(Block + GUARD, Start, BUFFER_SIZE) == 0);
    PROMISE(!byte_changed(cursor_address()));
    PROMISE(Untouched(Block, GUARD, FILL));
    PROMISE(Untouched(Block + GUARD + BUFFER_SIZE, GUARD, FILL));
    edit_end();
    return 0;
}

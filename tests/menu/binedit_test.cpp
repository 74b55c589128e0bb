// The buffer editor's logic without a terminal: entry, moves, view,
// goto, search, undo and the changed bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "binedit_core.h"
#include "common.h"

namespace {

// The two halves differ, so a half-typed byte shows which half the key replaced: 7 typed over 5C
// must give 7C, not 57.
constexpr uint8_t FILL = 0x5C;  // every byte before a test writes its own
// The expected addresses of the page and view tests are worked out from this: ten rows of 16 bytes
// make a page of 0xA0, ten rows of 8 one of 0x50.
constexpr int ROWS = 10;        // rows on the pretend screen

class Editor : public ::testing::Test {
protected:
    // The editor works in this storage through the pointer given to edit_start, so a test may
    // write bytes here directly but must not resize the vector during a session.
    std::vector<uint8_t> buffer = std::vector<uint8_t>(BUFFER_SIZE, FILL);

    void SetUp() override
    {
        // The editor's functions take no handle and so share one state; setting both sizes again
        // here keeps a test that narrowed the rows or resized the view from changing the next one.
        edit_start(buffer.data());
        set_row_bytes(16);
        set_view_rows(ROWS);
    }
    // Runs before the fixture's members are destroyed, so the session ends while its buffer still
    // exists.
    void TearDown() override { edit_end(); }

    // Feeds the keys one by one and drops type_key's answer, so a refused key passes silently, as
    // in the "4x 1" case. The cast keeps a char above 0x7F from arriving as a negative key.
    void type(const char *keys)
    {
        for (const char *k = keys; *k; k++)
            type_key(static_cast<unsigned char>(*k));
    }
};

TEST_F(Editor, EverySessionStartsOnFirstByteInHexModeWithNothingChanged)
{
    // Moves the cursor, the mode and one byte away from their starting state, so that each check
    // after the restart could fail. Z needs ASCII mode, since hex mode refuses it.
    jump_to(0x1234);
    toggle_mode();
    type("Z");
    edit_end();

    edit_start(buffer.data());
    EXPECT_EQ(cursor_address(), 0x0000);
    EXPECT_EQ(edit_mode(), EditMode::Hex);
    EXPECT_FALSE(nibble_pending());
    EXPECT_FALSE(byte_changed(0x1234)) << "the new session's entry state includes the old edit";
    EXPECT_FALSE(undo_change());
    EXPECT_EQ(buffer[0x1234], 'Z');
}

// Only the bytes listed are compared, so a case at 0xFFFF may list just one; a second would be
// read past the buffer's end.
struct HexEntryCase {
    uint16_t start;
    const char *keys;
    std::vector<uint8_t> bytes;  // expected from start on
    uint16_t cursor;
    bool pending;
};

TEST_F(Editor, HexDigitsSetHighThenLowHalfAndMoveOn)
{
    // At 0xFFFF the keys 1234 enter two bytes in the same place: 12 is written, the cursor cannot
    // move on, and 34 then replaces it.
    const HexEntryCase cases[] = {
        {0x0000, "41", {0x41, FILL}, 0x0001, false},
        {0x0000, "a", {0xAC}, 0x0000, true},  // low half kept until typed
        {0x0000, "fE", {0xFE}, 0x0001, false},
        {0x0000, "4x 1", {0x41}, 0x0001, false},  // other keys are not taken
        {0x1000, "0102", {0x01, 0x02, FILL}, 0x1002, false},
        {0xFFFF, "12", {0x12}, 0xFFFF, false},  // stays on the last byte
        {0xFFFF, "1234", {0x34}, 0xFFFF, false},
    };
    for (const HexEntryCase &c : cases) {
        SCOPED_TRACE(c.keys);
        std::fill(buffer.begin(), buffer.end(), FILL);
        jump_to(c.start);
        type(c.keys);
        for (size_t i = 0; i < c.bytes.size(); i++)
            EXPECT_EQ(buffer[c.start + i], c.bytes[i]) << "at offset " << i;
        EXPECT_EQ(cursor_address(), c.cursor);
        EXPECT_EQ(nibble_pending(), c.pending);
        // The case "a" ends with a low half still awaited. The jump ends that entry; otherwise the
        // f of the next case would land in the low half.
        jump_to(0);
    }
}

TEST_F(Editor, HexModeRefusesKeysThatAreNotHexDigits)
{
    // 0x100 + '4' would pass as the digit 4 if the key were cut to eight bits before the check; g
    // and G are the first letters past the hex digits.
    const int keys[] = {'g', 'G', ' ', '\t', 0x1B, 0x7F, 0xE4, 0x100 + '4', -1};
    for (int key : keys) {
        SCOPED_TRACE(key);
        EXPECT_FALSE(type_key(key));
        EXPECT_EQ(buffer[0], FILL);
        EXPECT_FALSE(nibble_pending());
    }
}

TEST_F(Editor, MoveOrToggleEndsHalfTypedByte)
{
    type("7");
    move_right();
    EXPECT_EQ(buffer[0], 0x7C);
    EXPECT_FALSE(nibble_pending());
    type("1");
    EXPECT_EQ(buffer[1], 0x1C) << "a new byte starts with its high half";

    // Two toggles return to hex mode but still end the byte begun with 1. Without that, the 2
    // would complete it as 12 and move the cursor on, instead of giving 2C at the same address.
    toggle_mode();
    toggle_mode();
    type("2");
    EXPECT_EQ(buffer[1], 0x2C);
    EXPECT_EQ(cursor_address(), 0x0001);
}

TEST_F(Editor, AsciiModeSetsPrintableCharactersUntilToggledBack)
{
    toggle_mode();
    ASSERT_EQ(edit_mode(), EditMode::Ascii);
    type("Hi 7~");
    EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + 5), "Hi 7~");
    EXPECT_EQ(cursor_address(), 0x0005);
    // 0x1F and 0x7F lie just outside the printable range from space to ~, and 0x100 + 'A' would
    // look like A if cut to a byte.
    const int keys[] = {0x1F, 0x7F, 0x80, '\t', '\r', 0x100 + 'A'};
    for (int key : keys) {
        SCOPED_TRACE(key);
        EXPECT_FALSE(type_key(key));
    }
    // The cursor rests on byte 5 after the five characters, so a key wrongly taken would have
    // shown here.
    EXPECT_EQ(buffer[5], FILL);

    toggle_mode();
    EXPECT_EQ(edit_mode(), EditMode::Hex);
    type("41");
    EXPECT_EQ(buffer[5], 0x41);
}

struct MoveCase {
    const char *name;
    void (*move)();
    uint16_t from;
    uint16_t to;
    int rowBytes = 16;  // as a narrower screen has them
};

TEST_F(Editor, MovesClampAtFirstAndLastByte)
{
    // A vertical move keeps its column even when clamped: a page down from 0xFF65 would reach
    // 0x10005, so it stops in the last row at 0xFFF5, not at 0xFFFF. With 4 bytes a row a page is
    // 0x28, which takes 0x00A5 up to 0x007D.
    const MoveCase cases[] = {
        {"right", move_right, 0x0000, 0x0001},
        {"right at end", move_right, 0xFFFF, 0xFFFF},
        {"right across row", move_right, 0x000F, 0x0010},
        {"left", move_left, 0x0001, 0x0000},
        {"left at start", move_left, 0x0000, 0x0000},
        {"down", move_down, 0x0005, 0x0015},
        {"down on last row", move_down, 0xFFF5, 0xFFF5},
        {"up", move_up, 0x0015, 0x0005},
        {"up on first row", move_up, 0x0005, 0x0005},
        {"row start", move_row_start, 0x1237, 0x1230},
        {"row end", move_row_end, 0x1237, 0x123F},
        {"row end at end", move_row_end, 0xFFFF, 0xFFFF},
        {"page down", page_down, 0x0005, 0x00A5},
        {"page down near end", page_down, 0xFF65, 0xFFF5},
        {"page up", page_up, 0x00A5, 0x0005},
        {"page up near start", page_up, 0x0035, 0x0005},
        {"down, 8 a row", move_down, 0x0005, 0x000D, 8},
        {"down on last row, 8 a row", move_down, 0xFFF9, 0xFFF9, 8},
        {"row end, 8 a row", move_row_end, 0x1234, 0x1237, 8},
        {"page down, 8 a row", page_down, 0x0005, 0x0055, 8},
        {"up, 4 a row", move_up, 0x0015, 0x0011, 4},
        {"row start, 4 a row", move_row_start, 0x1237, 0x1234, 4},
        {"row end at end, 4 a row", move_row_end, 0xFFFD, 0xFFFF, 4},
        {"page up, 4 a row", page_up, 0x00A5, 0x007D, 4},
    };
    for (const MoveCase &c : cases) {
        SCOPED_TRACE(c.name);
        set_row_bytes(c.rowBytes);
        jump_to(c.from);
        c.move();
        EXPECT_EQ(cursor_address(), c.to);
    }
}

TEST_F(Editor, PageMovesScrollTheViewByAScreen)
{
    // The view moves by a whole page with the cursor. Scrolling just far enough to show 0x00A5
    // would put the top at 0x0010 instead of 0x00A0.
    jump_to(0x0005);
    page_down();
    EXPECT_EQ(view_top(), 0x00A0);
    page_down();
    EXPECT_EQ(view_top(), 0x0140);
    page_up();
    EXPECT_EQ(view_top(), 0x00A0);
    EXPECT_EQ(cursor_address(), 0x00A5);

    jump_to(0xFFF5);
    page_down();
    EXPECT_EQ(view_top(), 0xFF60);  // ten rows of 16 from the end
}

TEST_F(Editor, JumpsOffScreenShowTheTargetRowOnTop)
{
    jump_to(0x1234);
    EXPECT_EQ(view_top(), 0x1230);
    // Ten rows from 0x1230 end at 0x12CF, so this is the last row still on screen.
    jump_to(0x12C0);  // on screen: the view stays
    EXPECT_EQ(view_top(), 0x1230);
    jump_to(0x0005);
    EXPECT_EQ(view_top(), 0x0000);
    jump_to(0xFFF0);  // as near the top as the buffer's end allows
    EXPECT_EQ(view_top(), 0xFF60);  // ten rows of 16 from the end

    buffer[0x4000] = 0xEE;
    ASSERT_TRUE(find_next({0xEE}));
    EXPECT_EQ(view_top(), 0x4000);
    // Makes the byte a change that can be undone, as the direct write above is not one. The page
    // down then takes it off screen, so the undo has to bring the view back as well as the cursor.
    type("00");
    page_down();
    ASSERT_TRUE(undo_change());
    EXPECT_EQ(view_top(), 0x4000);
}

// The screen changes its rows, and the bytes of a row, as a terminal that
// is resized does: the cursor's row stays on it.
TEST_F(Editor, ViewAlwaysHoldsTheCursorAndStaysInsideTheBuffer)
{
    void (*const moves[])() = {move_down, page_down, move_right, page_up, move_up, move_left};
    const int rows[] = {ROWS, 1, 3, 40, 4096, 0, 7};  // 0: one row is used
    const int rowBytes[] = {16, 8, 4, 8, 16, 4, 16};
    for (int round = 0; round < 350; round++) {
        // The row count changes every 50 rounds and the row width is set every 25, so the width
        // also changes alone, halfway through a row count.
        if (round % 50 == 0)
            set_view_rows(rows[round / 50]);
        if (round % 25 == 0)
            set_row_bytes(rowBytes[(round / 25) % 7]);
        moves[(round * 7 / 5) % 6]();
        // The cast wraps the product into the buffer, which spreads the jumps over it: round 40
        // goes to 0x9F88, round 80 to 0x3F10.
        if (round % 40 == 0)
            jump_to(static_cast<uint16_t>(round * 0x3FD));
        int bytes = rowBytes[(round / 25) % 7];
        ASSERT_EQ(row_bytes(), bytes);
        int top = view_top();
        int shown = std::min(static_cast<int>(BUFFER_SIZE), std::max(1, rows[round / 50]) * bytes);
        SCOPED_TRACE(round);
        // The view's rules after any move or resize: it starts on a row boundary, the cursor lies
        // within the rows shown, and no row shown runs past the buffer's end.
        ASSERT_EQ(top % bytes, 0);
        ASSERT_LE(top, cursor_address());
        ASSERT_LT(cursor_address(), top + shown);
        ASSERT_LE(top + shown, static_cast<int>(BUFFER_SIZE));
    }
}

TEST_F(Editor, RowsHoldSixteenEightOrFourBytes)
{
    // A width is rounded down to the nearest of 16, 8 and 4, so 12 gives 8 and 5 gives 4; anything
    // below 4 still gives 4.
    const std::pair<int, int> cases[] = {{16, 16}, {8, 8}, {4, 4}, {100, 16},
                                         {12, 8}, {5, 4}, {0, 4}};
    for (const auto &[asked, bytes] : cases) {
        set_row_bytes(asked);
        EXPECT_EQ(row_bytes(), bytes) << asked;
    }
}

struct AddressCase {
    const char *text;
    bool ok;
    uint16_t address;
};

TEST(ParseAddress, ReadsHexAndClampsToLastByte)
{
    const AddressCase cases[] = {
        {"0", true, 0x0000},
        {"1a2F", true, 0x1A2F},
        {"  ffff ", true, 0xFFFF},
        {"0000FFFF", true, 0xFFFF},
        {"10000", true, 0xFFFF},
        {"123456789ABCDEF0123", true, 0xFFFF},  // beyond any integer
        {"", false, 0},
        {"   ", false, 0},
        {"xyz", false, 0},
        {"12 34", false, 0},
        {"12g", false, 0},
        {"-1", false, 0},
        {"0x10", false, 0},
    };
    for (const AddressCase &c : cases) {
        SCOPED_TRACE(c.text);
        // No valid case yields this value, so finding it afterwards proves that a refused text
        // left the output untouched.
        uint16_t address = 0x7777;
        ASSERT_EQ(parse_address(c.text, &address), c.ok);
        EXPECT_EQ(address, c.ok ? c.address : 0x7777);
    }
}

struct PatternCase {
    const char *text;
    bool ok;
    std::vector<uint8_t> pattern;
};

TEST(ParsePattern, ReadsHexBytesOrQuotedText)
{
    // The first and last quotes enclose the text and those between belong to it; a lone quote
    // cannot be both. Hex digits must stand in pairs without a space inside, so 3c00 reads as two
    // bytes while "3 C" is refused.
    const PatternCase cases[] = {
        {"3C 00", true, {0x3C, 0x00}},
        {"3c00", true, {0x3C, 0x00}},
        {"  ff  01 ", true, {0xFF, 0x01}},
        {"\"AB\"", true, {'A', 'B'}},
        {" \"a b\" ", true, {'a', ' ', 'b'}},
        {"\"say \"hi\"\"", true, {'s', 'a', 'y', ' ', '"', 'h', 'i', '"'}},
        {"", false, {}},
        {"  ", false, {}},
        {"3", false, {}},
        {"3C 0", false, {}},
        {"3 C", false, {}},
        {"3G", false, {}},
        {"3C,00", false, {}},
        {"\"abc", false, {}},
        {"\"", false, {}},
        {"\"\"", false, {}},
        {"\"ab\" 00", false, {}},
    };
    for (const PatternCase &c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<uint8_t> pattern;
        ASSERT_EQ(parse_pattern(c.text, &pattern), c.ok);
        if (c.ok) {
            EXPECT_EQ(pattern, c.pattern);
        }
    }
}

TEST_F(Editor, SearchGoesToNextMatchAfterCursorAndWraps)
{
    const std::vector<uint8_t> pattern = {0x3C, 0x00};
    for (int at : {0x0010, 0x8000}) {
        buffer[at] = 0x3C;
        buffer[at + 1] = 0x00;
    }
    // Each search starts one byte past the cursor, so standing on a match leads to the following
    // one; after 0x8000 it wraps to 0x0010.
    for (uint16_t expected : {0x0010, 0x8000, 0x0010}) {
        ASSERT_TRUE(find_next(pattern));
        EXPECT_EQ(cursor_address(), expected);
    }
}

// Matches at odd addresses, across a row's end and against the buffer's
// end, each sought from just before it and from on or just after it.
TEST_F(Editor, SearchFindsMatchesAtOddAndRowCrossingAddresses)
{
    const std::vector<uint8_t> pattern = {0xA1, 0xB2, 0xC3};
    // The match at 0x7FFF runs into the row at 0x8000, and 0xFFFD is the last address where three
    // bytes fit.
    for (int at : {0x0001, 0x0011, 0x7FFF, 0xFFFD})
        std::copy(pattern.begin(), pattern.end(), buffer.begin() + at);
    struct Case {
        uint16_t cursor, match;
    };
    const Case cases[] = {
        {0x0000, 0x0001}, {0x0001, 0x0011}, {0x0002, 0x0011}, {0x0010, 0x0011},
        {0x0011, 0x7FFF}, {0x0012, 0x7FFF}, {0x7FFE, 0x7FFF}, {0x7FFF, 0xFFFD},
        {0x8000, 0xFFFD}, {0xFFFC, 0xFFFD}, {0xFFFD, 0x0001}, {0xFFFF, 0x0001},
    };
    for (const auto &c : cases) {
        jump_to(c.cursor);
        ASSERT_TRUE(find_next(pattern)) << std::hex << c.cursor;
        EXPECT_EQ(cursor_address(), c.match) << "from " << std::hex << c.cursor;
    }
}

TEST_F(Editor, SearchFindsTheOnlyMatchUnderTheCursorAfterAFullTurn)
{
    buffer[0x0000] = 0xAA;
    buffer[0x0001] = 0xBB;
    // The cursor is already on the match, so the search begins at 0x0001 and must include its own
    // starting address as the last one tried.
    ASSERT_TRUE(find_next({0xAA, 0xBB}));
    EXPECT_EQ(cursor_address(), 0x0000);
}

TEST_F(Editor, SearchMatchesEndAtTheBufferEnd)
{
    buffer[0xFFFE] = 0x11;
    buffer[0xFFFF] = 0x22;
    buffer[0x0000] = 0x33;
    jump_to(0x1000);
    ASSERT_TRUE(find_next({0x11, 0x22}));
    EXPECT_EQ(cursor_address(), 0xFFFE);

    jump_to(0x1000);
    EXPECT_FALSE(find_next({0x22, 0x33})) << "a match may not run over FFFF into 0000";
    EXPECT_EQ(cursor_address(), 0x1000);
}

TEST_F(Editor, SearchWithoutMatchLeavesCursor)
{
    jump_to(0x4321);
    EXPECT_FALSE(find_next({0xDE, 0xAD}));
    // The first byte matches nearly everywhere and the second nowhere, so a partial match, even on
    // the last byte, must not count.
    EXPECT_FALSE(find_next({FILL, 0xDE}));
    EXPECT_EQ(cursor_address(), 0x4321);
}

TEST_F(Editor, UndoWalksBackEveryChangeToTheEntryState)
{
    // Restarting the session makes 99 part of the entry state, so undo must restore the byte's own
    // old value and not merely FILL.
    buffer[0x0001] = 0x99;
    edit_end();
    edit_start(buffer.data());
    const std::vector<uint8_t> entry = buffer;

    type("41");     // 0000: 5C -> 41
    type("42");     // 0001: 99 -> 42
    jump_to(0x0000);
    type("43");     // 0000: 41 -> 43
    toggle_mode();
    jump_to(0x0010);
    type("Z");      // 0010: 5C -> 'Z'

    struct Step {
        uint16_t cursor;
        uint8_t value;
    };
    // Changes come back newest first, one at a time: byte 0000 was entered twice, so it returns to
    // 41 and only later to 5C.
    for (Step s : {Step{0x0010, FILL}, Step{0x0000, 0x41}, Step{0x0001, 0x99}, Step{0x0000, FILL}}) {
        SCOPED_TRACE(s.cursor);
        ASSERT_TRUE(undo_change());
        EXPECT_EQ(cursor_address(), s.cursor);
        EXPECT_EQ(buffer[s.cursor], s.value);
    }
    EXPECT_FALSE(undo_change());
    EXPECT_FALSE(undo_change());
    EXPECT_EQ(buffer, entry);
    EXPECT_EQ(edit_mode(), EditMode::Ascii) << "undo changes bytes, not the mode";
}

TEST_F(Editor, UndoOfHalfTypedByteRestoresItAndStartsAfresh)
{
    jump_to(0x0200);
    type("7");
    ASSERT_TRUE(undo_change());
    EXPECT_EQ(buffer[0x0200], FILL);
    EXPECT_FALSE(nibble_pending());
    type("12");
    EXPECT_EQ(buffer[0x0200], 0x12);
    ASSERT_TRUE(undo_change());
    EXPECT_FALSE(undo_change()) << "one entered byte is one change";
    EXPECT_EQ(buffer[0x0200], FILL);
}

TEST_F(Editor, ChangedBytesAreThoseThatDifferFromEntry)
{
    jump_to(0x0100);
    type("00");
    EXPECT_TRUE(byte_changed(0x0100));
    EXPECT_FALSE(byte_changed(0x00FF));
    EXPECT_FALSE(byte_changed(0x0101));

    type("5C");  // same value as before
    EXPECT_FALSE(byte_changed(0x0101));

    // This byte is entered twice, 5C to 01 and back, so the answer must come from comparing it
    // with its entry value, not from whether it was ever typed over.
    jump_to(0x0102);
    type("01");
    jump_to(0x0102);
    type("5C");  // and back again
    EXPECT_FALSE(byte_changed(0x0102));

    while (undo_change()) {
    }
    EXPECT_FALSE(byte_changed(0x0100));
}

struct RegionCase {
    uint16_t begin;
    uint16_t length;
    uint16_t address;
    bool inside;
};

TEST(InRegion, CoversBeginToBeginPlusLengthEndExcluded)
{
    // The region's end must not wrap at 16 bits: 0xF000 + 0x2000 is 0x11000, and cut to 0x1000 it
    // would shut out 0xFFFF. A length of 0 covers nothing.
    const RegionCase cases[] = {
        {0x1000, 0x0020, 0x0FFF, false},
        {0x1000, 0x0020, 0x1000, true},
        {0x1000, 0x0020, 0x101F, true},
        {0x1000, 0x0020, 0x1020, false},
        {0x1000, 0x0000, 0x1000, false},
        {0xF000, 0x2000, 0xFFFF, true},   // runs to the buffer's end
        {0xF000, 0x2000, 0x0000, false},  // and no further
        {0xF000, 0x2000, 0x0FFF, false},
        {0x0000, 0xFFFF, 0xFFFE, true},
        {0x0000, 0xFFFF, 0xFFFF, false},
    };
    for (const RegionCase &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.begin << "+" << c.length << " @" << c.address);
        // The address comes first in the call but last in the case table; all three are uint16_t,
        // so the compiler would not notice a swap.
        EXPECT_EQ(in_region(c.address, c.begin, c.length), c.inside);
    }
}

}  // namespace

// The menu's keyboard input against any key sequence: the line input
// (GetStringInto), the hex entry (in_b_k, in_hl_k, setbyte,
// UIGetAsciiWord), GetAnyKey and the -e value's GetExtensionInto. Input:
// which one, a size or start value byte, a second start value byte, then
// the keys, read as standard input from memory. Guard bytes lie around
// every area the entry writes.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "common.h"
#include "fuzz_stop.h"
#include "promise.h"
#include "utils.h"

constexpr size_t GUARD = 32;
constexpr unsigned char FILL = 0xA5;
constexpr size_t MOST = 257;  // the largest line size tried

static char Area[GUARD + MOST + GUARD];

// Guarded: the area's guards are whole around size bytes from its start.
static bool Guarded(size_t size)
{
    return Untouched(Area, GUARD, FILL) && Untouched(Area + GUARD + size, GUARD, FILL);
}

// LineInput: GetStringInto keeps the line terminated in its size and takes
// no control character into it; given up (Ctrl-C), it leaves it untouched.
static void LineInput(size_t size)
{
    char *dest = Area + GUARD;
    bool answered = GetStringInto("> ", dest, size);
    PROMISE(Guarded(size));
    if (!answered) {
        PROMISE(Untouched(dest, size, FILL));
        return;
    }
    size_t n = strnlen(dest, size);
    PROMISE(n < size);
    for (size_t i = 0; i < n; i++)
        PROMISE(static_cast<unsigned char>(dest[i]) >= 0x20);
}

// Entry: a hex entry over the guarded value, which starts as start.
template <class Word, class Edit>
static void Entry(Word start, Edit edit)
{
    Word *value = reinterpret_cast<Word *>(Area + GUARD);
    *value = start;
    edit(value);
    PROMISE(Guarded(sizeof(Word)));
}

static void Run(uint8_t which, uint8_t parameter, uint16_t start, const std::string &keys)
{
    switch (which % 7) {
    case 0: LineInput(1 + parameter); break;
    case 1: Entry(static_cast<uint8_t>(start), [](uint8_t *v) { in_b_k(v); }); break;
    case 2: Entry(start, [](uint16_t *v) { in_hl_k(v); }); break;
    case 3:
        Entry(static_cast<uint8_t>(start), [](uint8_t *v) {
            char key = setbyte(v);
            PROMISE(key == 'Q' || key == '\r' || feof(stdin));
        });
        break;
    case 4: {
        uint16_t word = UIGetAsciiWord(start);
        PROMISE(word == start || keys.find('\r') != std::string::npos);
        break;
    }
    case 5: GetAnyKey(); break;
    default: {
        size_t size = 1 + parameter % 32;
        GetExtensionInto(keys.c_str(), Area + GUARD, size);
        PROMISE(Guarded(size));
        PROMISE(strcmp(Area + GUARD, keys.c_str()) == 0);
    }
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 3)
        return 0;
    std::string keys(reinterpret_cast<const char *>(data + 3), size - 3);
    FILE *input = fmemopen(keys.data(), keys.size(), "r");
    if (input == nullptr)
        input = fopen("/dev/null", "r");
    FILE *console = stdin;
    stdin = input;
    memset(Area, FILL, sizeof Area);
    bool returned = RunStoppable(
        [&] { Run(data[0], data[1], static_cast<uint16_t>(data[1] | data[2] << 8), keys); });
    // Only GetExtensionInto stops, and only for a value too long.
    PROMISE(returned || (data[0] % 7 == 6 && ExitStatus == 1));
    stdin = console;
    fclose(input);
    return 0;
}

// The tape reader against any stream. Input: a flags byte (bit 0: verbose
// trace, bit 1: a data area outside Buffer), Begin low and high, then the
// stream itself, fed to the reader as the line; the end of the input ends
// the read wherever it stands. Guard bytes lie around the name buffer,
// Buffer and the data area outside it.
#include <cstdint>
#include <cstring>

#include "common.h"
#include "fuzz_stop.h"
#include "memory_line.h"
#include "promise.h"
#include "tape.h"

constexpr size_t GUARD = 64;
constexpr unsigned char FILL = 0xA5;

static unsigned char Block[GUARD + BUFFER_SIZE + GUARD];  // Buffer with its guards
static unsigned char Elsewhere[GUARD + 16 + GUARD];      // a data area outside Buffer
static char Name[GUARD + FILENAME_SIZE + GUARD];

// NameIsTerminated: a name the reader wrote ends within its 80 bytes.
static bool NameIsTerminated(const char *name)
{
    return memchr(name, '\0', FILENAME_SIZE) != nullptr;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 3)
        return 0;
    bool outside = data[0] & 2;
    Verbose_Flag = data[0] & 1;
    Begin.w = static_cast<uint16_t>(data[1] | data[2] << 8);
    LineFeed(data + 3, size - 3);

    memset(Block, FILL, sizeof Block);
    memset(Elsewhere, FILL, sizeof Elsewhere);
    memset(Name, FILL, sizeof Name);
    Buffer = reinterpret_cast<char *>(Block + GUARD);
    char *area = outside ? reinterpret_cast<char *>(Elsewhere + GUARD) : Buffer + Begin.w;
    char *name = Name + GUARD;
    size_t room = outside ? 0 : BUFFER_SIZE - Begin.w;

    uint8_t code = 0xFF;
    bool returned = RunStoppable([&] { code = Tape_Load(name, area, 0); });

    PROMISE(!returned || code <= TAPE_SYNC);
    // A Success carries exactly the length field's bytes and a good end
    // record; a header error is a length the records did not carry, or an
    // end record cut short (none good).
    size_t delivered = Tape_BytesStored() + Tape_BytesDropped();
    uint16_t autostart;
    bool endGood = Tape_StreamAutostart(&autostart);
    PROMISE(!returned || code != TAPE_OK || delivered == Length.w);
    PROMISE(!returned || code != TAPE_HEADER || delivered != Length.w || !endGood);
    PROMISE(!returned || code != TAPE_OK || endGood);
    PROMISE(Tape_BytesStored() <= room);
    PROMISE(Untouched(Name, GUARD, FILL));
    PROMISE(Untouched(name + FILENAME_SIZE, GUARD, FILL));
    PROMISE(!returned || Untouched(name, FILENAME_SIZE, FILL) || NameIsTerminated(name));
    if (outside) {
        PROMISE(Untouched(Block, sizeof Block, FILL));
        PROMISE(Untouched(Elsewhere, sizeof Elsewhere, FILL));
    } else {
        // Buffer: nothing before the data area, nothing past what was stored.
        char *block = reinterpret_cast<char *>(Block);
        char *stored_end = area + Tape_BytesStored();
        PROMISE(Untouched(block, static_cast<size_t>(area - block), FILL));
        PROMISE(
            Untouched(stored_end, static_cast<size_t>(block + sizeof Block - stored_end), FILL));
    }
    return 0;
}

#include "tape.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>

#include "common.h"
#include "progress.h"
#include "serial.h"
#include "shown.h"
#include "tape_frame.h"

uint16_u Begin;
uint16_u Length;
uint16_u Autostart;

// What the last read did with its data bytes, for the front ends.
static size_t DataRoom;
static size_t BytesStored;
static size_t BytesDropped;
// The end record of the last read: the autostart address it carried, and
// whether it was read with a good checksum.
static uint16_u StreamAutostart;
static bool StreamAutostartGood;
// The first way the last read's stream was not what it said; "" when none.
static char Damage[96];

// Trace: printf, only when the verbose trace is on.
[[gnu::format(printf, 1, 2)]] static void Trace(const char *format, ...)
{
    if (!Verbose_Flag)
        return;
    va_list args;
    va_start(args, format);
    vprintf(format, args);
    va_end(args);
}

// NoteDamage: what was wrong with the stream, when nothing was before.
[[gnu::format(printf, 1, 2)]] static void NoteDamage(const char *format, ...)
{
    if (Damage[0] != '\0')
        return;
    va_list args;
    va_start(args, format);
    vsnprintf(Damage, sizeof Damage, format, args);
    va_end(args);
}

void Leader(int fd)
{
    for (int i = 0; i < LEADER_SIZE; i++)
        SerialPutChar(0x00, fd);
}

// PutBytes: the size bytes at bytes on the line, one call a byte.
static void PutBytes(const uint8_t *bytes, size_t size, int fd)
{
    for (size_t i = 0; i < size; i++)
        SerialPutChar(bytes[i], fd);
    Progress_Written(size);
}

// SendDataRecord: one data record. A record that another follows waits
// about as long as the line takes to carry it, so that the writes never
// run far ahead of the 300-baud line.
static void SendDataRecord(const TapeRecord &record, int fd)
{
    PutBytes(record.head.data(), record.head.size(), fd);
    PutBytes(record.data, record.count, fd);
    if (!record.last) {
        Progress_PauseBegins(Tape_PauseMs(record));
        SerialPause(Tape_PauseMs(record), fd);
        Progress_PauseEnds();
        Progress_Mark();
    }
    PutBytes(&record.checksum, 1, fd);
}

// TracePiece: the trace line that comes before a piece of the stream.
static void TracePiece(const TapePiece &piece)
{
    switch (piece.part) {
    case FRAME_LEADER: Trace("Leader\n"); break;
    case FRAME_SYNC: Trace("Send SYNC byte\n"); break;
    case FRAME_NAME: Trace("Send Filename\n"); break;
    case FRAME_LENGTH: Trace("Length: %02X%02X\n", piece.bytes[1], piece.bytes[0]); break;
    case FRAME_RECORD:
        if (piece.record.offset == 0)
            Trace("Data\n");  // once, before the records
        break;
    case FRAME_END: Trace("EOF\n"); break;
    case FRAME_AUTOSTART: Trace("Autostart\n"); break;
    case FRAME_TRAILER: Trace("Trailer\n"); break;
    }
}

// SendPiece: the writer's maker: a piece on the line that line points to,
// after its trace line.
static void SendPiece(const TapePiece &piece, void *line)
{
    int fd = *static_cast<const int *>(line);
    TracePiece(piece);
    if (piece.part == FRAME_RECORD)
        SendDataRecord(piece.record, fd);
    else
        PutBytes(piece.bytes, piece.size, fd);
}

void Tape_Write(const char *buffer, const char *filename, int fd)
{
    if (Length.w == 0)
        return;
    const uint8_t *payload = reinterpret_cast<const uint8_t *>(buffer);
    const TapeStream stream = {filename, payload, Length.w, Autostart.w};
    Progress_SendStart(stream, fd);
    Trace("Tape_Write\n");
    Tape_LayOut(stream, SendPiece, &fd);
    Progress_Clear();  // the newline below flushes the marks onto a terminal
    printf("\n");
}

// RoomFrom: bytes from buffer to the end of Buffer; 0 when buffer does not
// lie within Buffer, since no other area's size is known.
static size_t RoomFrom(const char *buffer)
{
    uintptr_t start = reinterpret_cast<uintptr_t>(Buffer);
    uintptr_t at = reinterpret_cast<uintptr_t>(buffer);
    if (Buffer == nullptr || at < start || at - start > BUFFER_SIZE)
        return 0;
    return BUFFER_SIZE - (at - start);
}

// StoreDataByte: the next byte of the data area, or dropped when full.
static void StoreDataByte(char *buffer, uint8_t c)
{
    if (BytesStored < DataRoom)
        buffer[BytesStored++] = static_cast<char>(c);
    else
        BytesDropped++;
}

// SkipLeader: returns the first byte that is not 0x00.
static uint8_t SkipLeader(int fd)
{
    uint8_t c;
    do
        c = SerialGetChar(fd);
    while (c == 0x00);
    return c;
}

// ReadName: the name field into file; characters past the 79th are read
// and dropped so the stream stays in step.
static void ReadName(char *file, int fd)
{
    size_t length = 0;
    for (uint8_t c = SerialGetChar(fd); c != 0x00; c = SerialGetChar(fd))
        if (length < FILENAME_SIZE - 1)
            file[length++] = static_cast<char>(c);
    file[length] = '\0';
}

// ReadLength: the length field into Length, the header lines printed
// before its checksum is read; returns whether the checksum matches.
static bool ReadLength(const char *file, int fd)
{
    Length.b[0] = SerialGetChar(fd);
    Length.b[1] = SerialGetChar(fd);
    Progress_ReceiveLength(Length.w);
    char shown[4 * FILENAME_SIZE];
    ShownName(file, shown, sizeof shown);
    printf("Filename: %s\n", shown);
    printf("Begin: %04X\n", Begin.w);
    printf("Length: %04X\n", Length.w);
    printf("Autostart: %04X\n", Autostart.w);
    uint8_t checksum = SerialGetChar(fd);
    return checksum == Tape_WordChecksum(Length.w);
}

// Delivered: data bytes the records have carried so far, kept or not.
static size_t Delivered()
{
    return BytesStored + BytesDropped;
}

// ReadDataRecord: a data record after its marker, data stored back to
// back; returns result, or the code of an error it meets: a record whose
// offset is not the count of data bytes before it is out of step with the
// stream, then a checksum that does not match.
static uint8_t ReadDataRecord(char *buffer, uint8_t result, int fd)
{
    uint8_t count = SerialGetChar(fd);
    Trace("Length: %d\n", count);
    Trace("A");
    uint8_t offset_low = SerialGetChar(fd);
    uint8_t offset_high = SerialGetChar(fd);
    unsigned offset = offset_low | offset_high << 8;
    if (offset != Delivered()) {
        NoteDamage("record %04X where %04zX was expected", offset, Delivered());
        result = TAPE_SYNC;
    }
    uint8_t checksum = Tape_WordChecksum(static_cast<uint16_t>(offset));
    Trace("D");
    size_t bytes = Tape_RecordCount(count);
    for (size_t i = 0; i < bytes; i++) {
        uint8_t c = SerialGetChar(fd);
        StoreDataByte(buffer, c);
        Progress_Received(Delivered());
        checksum += c;
    }
    uint8_t received = SerialGetChar(fd);
    if (received == checksum)
        return result;
    Trace("Data checksum error: %02X, %02X\n", received, checksum);
    return TAPE_DATA_CHECKSUM;
}

// ReadEndRecord: the end record after its marker: the autostart address
// it carries is kept, and whether its checksum matches. Shown only once
// the trailer bears it out.
static void ReadEndRecord(int fd)
{
    Trace("E");
    StreamAutostart.b[0] = SerialGetChar(fd);
    StreamAutostart.b[1] = SerialGetChar(fd);
    StreamAutostartGood = SerialGetChar(fd) == Tape_WordChecksum(StreamAutostart.w);
}

// ReadRecords: records up to and including the end record; returns the
// code of the last error met, or result when there was none.
static uint8_t ReadRecords(char *buffer, uint8_t result, int fd)
{
    for (;;) {
        uint8_t marker = SerialGetChar(fd);
        Trace("Data Record: %02X\n", marker);
        if (marker == DATA_RECORD) {
            result = ReadDataRecord(buffer, result, fd);
        } else if (marker == END_RECORD) {
            Progress_Clear();
            if (Delivered() != Length.w) {
                NoteDamage("records hold %zu of %u bytes", Delivered(), Length.w);
                result = TAPE_HEADER;
            }
            ReadEndRecord(fd);
            if (!StreamAutostartGood)
                result = TAPE_AUTOSTART_CHECKSUM;
            return result;
        } else {
            // A byte where a record should start: the stream is out of step.
            // The trace's count of data bytes left is always 0 here, since a
            // record is read whole before the next marker is looked for.
            Trace("\ndefault: SYNC: %02X, nb: %d\n", marker, 0);
            result = TAPE_SYNC;
        }
    }
}

// The trailer as read: its bytes that were not zero, and whether another
// stream began inside it.
struct Trailer {
    uint8_t nonzero[LEADER_SIZE];
    int count = 0;  // of nonzero
    bool streamBegins = false;
};

// ReadTrailer: the trailer's 72 bytes. After an end record (afterEnd), a
// sync byte that follows a zero is another stream's leader and sync byte:
// the end record was cut short and the next leader's zeros were read as
// its last bytes (74 00 00 00 reads as autostart 0000, checksum good), so
// the read stops there.
static Trailer ReadTrailer(int fd, bool afterEnd)
{
    Trailer trailer;
    uint8_t before = 0xFF;
    for (int i = 0; i < LEADER_SIZE; i++) {
        uint8_t c = SerialGetChar(fd);
        if (afterEnd && c == SYNC_BYTE && before == 0x00) {
            trailer.streamBegins = true;
            break;
        }
        if (c != 0x00)
            trailer.nonzero[trailer.count++] = c;
        before = c;
    }
    return trailer;
}

// ShowTrailer: its bytes not zero, whatever the trace, as they mean the
// stream did not end as it should.
static void ShowTrailer(const Trailer &trailer)
{
    Trace("\nTrailer\n");
    for (int i = 0; i < trailer.count; i++)
        printf("%02X ", trailer.nonzero[i]);
}

// ShowEnd: the end record's autostart address, when its checksum matched
// and no stream began in the trailer, then the trailer; returns the result
// with what the trailer tells.
static uint8_t ShowEnd(const Trailer &trailer, uint8_t result)
{
    if (trailer.streamBegins) {
        NoteDamage("end record cut");
        StreamAutostartGood = false;
        result = TAPE_HEADER;
    } else if (StreamAutostartGood) {
        printf("Autostart in the stream: %04X\n", StreamAutostart.w);
    }
    ShowTrailer(trailer);
    if (trailer.count > TRAILER_NOISE) {
        // data where the trailer should be: the stream ended elsewhere
        NoteDamage("%d trailer bytes not zero", trailer.count);
        result = TAPE_SYNC;
    }
    return result;
}

// TellDamage: the reason a stream was not what it said, on standard
// error after what the read printed, on a line of its own.
static void TellDamage()
{
    if (Damage[0] == '\0')
        return;
    fflush(stdout);
    Progress_Clear();
    fprintf(stderr, "Stream damaged: %s\n", Damage);
}

uint8_t GetData(char *file, char *buffer, int fd)
{
    DataRoom = RoomFrom(buffer);
    BytesStored = 0;
    BytesDropped = 0;
    StreamAutostart.w = 0;
    StreamAutostartGood = false;
    Damage[0] = '\0';
    uint8_t result = TAPE_OK;
    Trace("L");
    uint8_t first = SkipLeader(fd);
    Progress_StreamBegins();  // the header lines come next
    if (first == SYNC_BYTE) {
        Trace("F");
        ReadName(file, fd);
        if (!ReadLength(file, fd))
            result = TAPE_LENGTH_CHECKSUM;
        result = ReadRecords(buffer, result, fd);
        result = ShowEnd(ReadTrailer(fd, true), result);
    } else {
        Trace("\nelse: SYNC: %02X\n", first);
        result = TAPE_SYNC;
        ShowTrailer(ReadTrailer(fd, false));
    }
    Trace("\nTape read success!\n");
    TellDamage();
    return result;
}

uint8_t Tape_Load(char *file, char *buffer, int fd)
{
    Trace("Tape_Load\n");
    Progress_ReceiveStart();
    uint8_t result = GetData(file, buffer, fd);
    Progress_End();
    return result;
}

size_t Tape_BytesStored()
{
    return BytesStored;
}

size_t Tape_BytesDropped()
{
    return BytesDropped;
}

bool Tape_PayloadFits()
{
    return Begin.w + static_cast<size_t>(Length.w) <= BUFFER_SIZE;
}

bool Tape_StreamAutostart(uint16_t *address)
{
    *address = StreamAutostart.w;
    return StreamAutostartGood;
}

const char *Tape_Message(uint8_t code)
{
    static const char *const messages[] = {
        "Success",
        "Length checksum error",
        "Data checksum error",
        "Astart checksum error",
        "Reading header error",
        "Sync error",
    };
    return code < sizeof messages / sizeof messages[0] ? messages[code] : nullptr;
}

void Tape_Error(uint8_t code)
{
    if (const char *message = Tape_Message(code))
        printf("\n%s\n", message);
}

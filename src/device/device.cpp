#include "device.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <string>
#include <utility>

#include "common.h"
#include "device_fail.h"
#include "image.h"
#include "interrupt.h"
#include "line_status.h"
#include "pacing.h"
#include "port_line.h"
#include "pty_line.h"
#include "shown.h"
#include "stream_decoder.h"
#include "stream_report.h"
#include "tape_frame.h"

// Once a stream has begun, a silence this long ends it, damaged: longer
// inside a data record, where a sender pauses up to 256 bytes' time at 30
// bytes a second.
constexpr int SILENCE_MS = 1000;
constexpr int RECORD_SILENCE_MS = 10000;
constexpr size_t LINE_READ_SIZE = 4096;
// A play to a port: bytes written at once, and how often the bytes it
// still holds are looked at, for the status line.
constexpr size_t PORT_PIECE_SIZE = 256;
constexpr int PORT_LOOK_MS = 250;  // bytes read off the line at once at full speed
// After a play, how long the line stays up at most for a host that keeps
// it: one that reads in blocks with a time-out must not meet a hang-up.
constexpr int LINGER_MS = 10000;

static const char *portPath;  // the real port to work on; null: a pseudo-terminal of its own
static Bytes pending;          // bytes read off the line, not yet decoded
static size_t pendingAt;       // the first of them
static time_t firstByteAt, lastByteAt;  // when the stream under way began and last had a byte

void Device_UsePort(const char *path)
{
    portPath = path;
}

// AnnounceLine: opens the line and tells which it is, at once.
static void AnnounceLine()
{
    if (portPath != nullptr)
        PortLine_Open(portPath);
    printf("Serial line: %s\n", ShownPath(portPath != nullptr ? portPath : PtyLine_Open()).c_str());
    fflush(stdout);
}

// ReadFromFarEnd: waits up to timeoutMs (-1: for ever) for bytes from
// the far end and reads at most size of them; 0 when none came.
static size_t ReadFromFarEnd(uint8_t *buffer, size_t size, int timeoutMs)
{
    return portPath != nullptr ? PortLine_Read(buffer, size, timeoutMs)
                               : PtyLine_Read(buffer, size, timeoutMs);
}

constexpr size_t PLAY_PIECE = 65536;  // bytes of an image held in memory at once while it plays

// Playback: what is played: an image's stretch read from its file a piece
// at a time (so that an image of any size costs one piece of memory), or
// a stream made in memory, held whole.
struct Playback {
    const char *file = nullptr;  // null: the stream is all in piece
    size_t at = 0;               // in file, where the stretch begins
    size_t size = 0;
    Bytes piece;         // the bytes held, from pieceAt
    size_t pieceAt = 0;  // in the stretch, where piece begins
};

// FromImage: the size bytes of the image in file from at.
static Playback FromImage(const char *file, size_t at, size_t size)
{
    Playback playback;
    playback.file = file;
    playback.at = at;
    playback.size = size;
    return playback;
}

// FromMemory: a stream made in memory.
static Playback FromMemory(Bytes stream)
{
    Playback playback;
    playback.size = stream.size();
    playback.piece = std::move(stream);
    return playback;
}

// BytesAt: the bytes of playback from sent, at most count of them, as
// held; the piece they are in is read first when another is held.
static const uint8_t *BytesAt(Playback &playback, size_t sent, size_t &count)
{
    bool held = sent >= playback.pieceAt && sent < playback.pieceAt + playback.piece.size();
    if (!held) {
        playback.pieceAt = sent;
        playback.piece = Image_ReadPart(playback.file, playback.at + sent,
                                        std::min(PLAY_PIECE, playback.size - sent));
    }
    count = std::min(count, playback.pieceAt + playback.piece.size() - sent);
    return &playback.piece[sent - playback.pieceAt];
}

// SendPaced: the stream at the pace set, all the bytes due at each moment
// in one write (or one a piece); false when the host let go.
static bool SendPaced(Playback &playback)
{
    Pace_Start();
    for (size_t sent = 0; sent < playback.size;) {
        Pace_Wait(sent);
        size_t count = std::min(playback.size, Pace_Due()) - sent;
        const uint8_t *bytes = BytesAt(playback, sent, count);
        if (!PtyLine_Write(bytes, count))
            return false;
        sent += count;
        Status_Played(sent);
    }
    return true;
}

// PlayToPort: the stream to a real port at its own pace, until the last
// byte has left it: the machine at the far end asks for nothing.
static int PlayToPort(Playback &playback)
{
    Status_PlayBegins(playback.size);
    for (size_t sent = 0, count; sent < playback.size; sent += count) {
        count = std::min(playback.size - sent, PORT_PIECE_SIZE);
        const uint8_t *bytes = BytesAt(playback, sent, count);
        PortLine_Write(bytes, count);
        Status_Played(sent + count - PortLine_Held());
    }
    for (size_t held; (held = PortLine_Held()) > 0; Interrupt_Poll(nullptr, 0, PORT_LOOK_MS))
        Status_Played(playback.size - held);
    PortLine_Drain();
    Status_PlayDone();
    printf("Played: %s\n", Counted(playback.size, "byte").c_str());
    return 0;
}

// Play: the stream to the host once it holds the line, until one host has
// read it all; on a real port at once.
static int Play(Playback playback)
{
    AnnounceLine();
    if (portPath != nullptr)
        return PlayToPort(playback);
    // A host that ends before it has read it all, however it ends, ends
    // no play: the next host gets the whole stream
    for (;;) {
        PtyLine_WaitForHost();
        Status_PlayBegins(playback.size);
        if (SendPaced(playback) && PtyLine_WaitUntilRead())
            break;
        Status_Clear();
        printf("The host gave the line back before it had read the whole stream: the next "
               "host gets it whole\n");
        fflush(stdout);
    }
    Status_PlayDone();
    printf("Played: %s\n", Counted(playback.size, "byte").c_str());
    PtyLine_Linger(LINGER_MS);
    return 0;
}

int Device_PlayImage(const char *file, unsigned stream)
{
    unsigned number = 0;
    ImagePart chosen;
    size_t end = 0;  // the image's size, as its parts cover it
    size_t streams = Image_Split(file, [&](const ImagePart &part) {
        end = part.at + part.size;
        if (part.stream && ++number == stream)
            chosen = part;
    });
    Image_RequireStreams(file, streams);
    if (stream == 0)
        return Play(FromImage(file, 0, end));
    if (stream > number)
        return Complain("%s holds %s: there is no stream %u", ShownPath(file).c_str(),
                        Counted(number, "stream").c_str(), stream);
    return Play(FromImage(file, chosen.at, chosen.size));
}

int Device_PlayFile(const char *file, const char *name, uint16_t autostart)
{
    Bytes data = Image_ReadFile(file);
    if (data.empty() || data.size() >= BUFFER_SIZE)
        return Complain("%s cannot be played: it must hold 1 to 65535 bytes",
                        ShownPath(file).c_str());
    return Play(FromMemory(Tape_StreamBytes({name, data.data(), data.size(), autostart})));
}

// Silence: how long the line may stay quiet before the stream ends here.
static int Silence(const StreamDecoder &decoder)
{
    if (!decoder.Begun())
        return -1;
    return decoder.InRecord() ? RECORD_SILENCE_MS : SILENCE_MS;
}

// BytesToRead: how many bytes to read at once for byte n: at full speed
// what there is; at a pace only the first byte of a stream, which starts
// its run, and after it, once byte n is due, the bytes due by then.
static size_t BytesToRead(const StreamDecoder &decoder, size_t n)
{
    if (Pace_Fast())
        return LINE_READ_SIZE;
    if (!decoder.Begun())
        return 1;
    Pace_Wait(n);
    return std::clamp<size_t>(Pace_Due() - n, 1, LINE_READ_SIZE);
}

// NextByte: the next byte off the line into *byte, waiting at most the
// silence the decoder allows; false when the line stayed quiet, or a stop
// signal came (interrupt).
static bool NextByte(const StreamDecoder &decoder, size_t n, uint8_t *byte)
{
    if (pendingAt == pending.size()) {
        pending.resize(BytesToRead(decoder, n));
        pending.resize(ReadFromFarEnd(pending.data(), pending.size(), Silence(decoder)));
        pendingAt = 0;
        if (pending.empty())
            return false;
    }
    *byte = pending[pendingAt++];
    return true;
}

// Capture: a stream's bytes as they came off the line, raw, as record
// saves them.
using Capture = Bytes;

// GiveBackLeftover: the bytes the decoder took past the stream's end are
// not the capture's: they go back to be read as the next stream's.
// Returns whether there were any.
static bool GiveBackLeftover(StreamDecoder &decoder, Capture &capture)
{
    Bytes rest = decoder.TakeLeftover();
    capture.resize(capture.size() - rest.size());
    pending.erase(pending.begin(), pending.begin() + static_cast<long>(pendingAt));
    pending.insert(pending.begin(), rest.begin(), rest.end());
    pendingAt = 0;
    return !rest.empty();
}

// How a capture ended: with its result (clean or damaged), cut short by
// a stop signal (damaged), before its first byte by one, or as bytes of no
// stream that a stream's leader and sync byte end (noise before a stream).
enum CaptureEnd { CAPTURE_CLEAN, CAPTURE_DAMAGED, CAPTURE_CUT, CAPTURE_NOTHING, CAPTURE_NOISE };

// Heard: what the events of the stream under way have told: its name, and
// whether its result was clean.
struct Heard {
    std::string name;
    bool clean = false;
};

// Tell: an event of the stream under way, on its line as it comes; what it
// tells kept in heard.
static void Tell(const StreamEvent &event, Heard &heard)
{
    if (event.part == STREAM_NAME)
        heard.name = event.text;
    if (event.part == STREAM_RESULT)
        heard.clean = event.good;
    Status_Heard(event);
    printf("%s\n", ReportLine(event).c_str());
}

// CaptureStream: one stream off the line into capture, through decoder,
// whose events tell heard, told nothing yet. A stop signal ends the
// stream where it stands.
static CaptureEnd CaptureStream(StreamDecoder &decoder, Heard &heard, Capture &capture)
{
    decoder.Start();
    capture.clear();
    heard = Heard{};
    uint8_t byte;
    while (!decoder.Done()) {
        if (NextByte(decoder, capture.size(), &byte)) {
            lastByteAt = time(nullptr);
            if (capture.empty()) {
                Pace_Start();
                firstByteAt = lastByteAt;
                Status_StreamBegins();
            }
            capture.push_back(byte);
            decoder.Feed(byte);
            Status_Captured(capture.size());
        } else if (Interrupt_Signal() != 0 && capture.empty()) {
            return CAPTURE_NOTHING;
        } else {
            decoder.Finish();
        }
    }
    bool more = GiveBackLeftover(decoder, capture);
    if (Interrupt_Signal() != 0 && !heard.clean)
        return CAPTURE_CUT;
    if (!decoder.Synced() && more)
        return CAPTURE_NOISE;
    return heard.clean ? CAPTURE_CLEAN : CAPTURE_DAMAGED;
}

// SaveCapture: the capture saved whole under the stream's name made
// safe, in the folder opened as folder; its path, or "" after saying why
// it could not be.
static std::string SaveCapture(const char *dir, int folder, const std::string &name,
                               const Capture &capture)
{
    std::string path = Image_SaveAs(dir, folder, name, ".tape", capture);
    if (!path.empty())
        printf("Saved: %s\n", ShownPath(path.c_str()).c_str());
    return path;
}

// Interrupted: the end of a record by a stop signal, said, with the path
// of the stream under way when it was saved; the status, 128 + the
// signal, as for a process the signal ended.
static int Interrupted(CaptureEnd ended, const std::string &path)
{
    fputc('\n', stderr);  // off the line the terminal echoed the interrupt on
    if (ended == CAPTURE_CUT && !path.empty())
        Complain("interrupted: the stream under way is saved as %s, damaged",
                 ShownPath(path.c_str()).c_str());
    else
        Complain("interrupted");
    return 128 + Interrupt_Signal();
}

// ClockTime: t as the hour, minute and second of the local day.
static std::string ClockTime(time_t t)
{
    tm local = {};
    char text[16] = "";
    localtime_r(&t, &local);
    strftime(text, sizeof text, "%H:%M:%S", &local);
    return text;
}

// TellNoise: bytes that never reached a sync byte are no program: how
// many, and when they came, in place of a save.
static void TellNoise(size_t bytes)
{
    printf("Not saved: %s without a sync byte, from %s to %s\n", Counted(bytes, "byte").c_str(),
           ClockTime(firstByteAt).c_str(), ClockTime(lastByteAt).c_str());
}

int Device_Record(const char *dir, bool once)
{
    int folder = Image_OpenFolder(dir);
    AnnounceLine();
    // From here Ctrl-C ends the stream under way, which is kept
    Interrupt_Defer();
    Capture capture;
    Heard heard;
    StreamDecoder decoder([&heard](const StreamEvent &event) { Tell(event, heard); });
    for (;;) {
        CaptureEnd ended = CaptureStream(decoder, heard, capture);
        if (ended == CAPTURE_NOTHING)
            return Interrupted(ended, "");
        Status_StreamDone(decoder.Synced());
        std::string path;
        if (!decoder.Synced())
            TellNoise(capture.size());
        else if ((path = SaveCapture(dir, folder, heard.name, capture)).empty())
            return 1;
        if (Interrupt_Signal() != 0)
            return Interrupted(ended, path);
        if (once && ended != CAPTURE_NOISE)  // the stream after the noise is the one
            return ended == CAPTURE_CLEAN ? 0 : 1;
        printf("\n");  // a blank line after each report, before the next stream's
    }
}

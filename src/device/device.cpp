#include "device.h"

#include <cerrno>
#include <cstdarg>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "common.h"
#include "pacing.h"
#include "pty_line.h"
#include "save.h"
#include "stream_decoder.h"
#include "stream_report.h"
#include "tape_image.h"

using Bytes = std::vector<uint8_t>;

// Once a stream has begun, a silence this long ends it, damaged: longer
// inside a data record, where a sender pauses up to 256 bytes' time at 30
// bytes a second.
constexpr int SILENCE_MS = 1000;
constexpr int RECORD_SILENCE_MS = 10000;
constexpr size_t CHUNK_SIZE = 4096;  // bytes read at once at full speed

static Bytes pending;     // bytes read off the line, not yet decoded
static size_t pendingAt;  // the first of them

// Complain: the device's message on standard error; returns the status 1.
[[gnu::format(printf, 1, 2)]] static int Complain(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    fputs("quorvane-device: ", stderr);
    vfprintf(stderr, format, args);
    va_end(args);
    fputc('\n', stderr);
    return 1;
}

// ReadWholeFile: the bytes of file, or the end of the run with the reason.
static Bytes ReadWholeFile(const char *file)
{
    FILE *in = fopen(file, "rb");
    Bytes bytes;
    uint8_t chunk[CHUNK_SIZE];
    size_t n = 0;
    while (in != nullptr && (n = fread(chunk, 1, sizeof chunk, in)) > 0)
        bytes.insert(bytes.end(), chunk, chunk + n);
    if (in == nullptr || ferror(in))
        Fail("quorvane-device: cannot read %s: %s\n", file, strerror(errno));
    fclose(in);
    return bytes;
}

// ReadRecording: file's bytes when they are a tape stream, damaged or
// not; otherwise the end of the run. events gets the stream's report and
// used the bytes up to its end.
static Bytes ReadRecording(const char *file, StreamEvents &events, size_t *used)
{
    Bytes recording = ReadWholeFile(file);
    events = DecodeStream(recording.data(), recording.size(), used);
    if (!StreamDecoder_Synced())
        Fail("quorvane-device: %s is not a tape stream (%s)\n", file,
             events.back().text.c_str());
    return recording;
}

// AnnounceLine: opens the line and tells which it is, at once.
static void AnnounceLine()
{
    printf("Serial line: %s\n", PtyLine_Open());
    fflush(stdout);
}

// SendPaced: the stream at the pace set; false when the host let go.
static bool SendPaced(const Bytes &stream)
{
    if (Pace_Fast())
        return PtyLine_Write(stream.data(), stream.size());
    Pace_Start();
    for (size_t n = 0; n < stream.size(); n++) {
        Pace_Wait(n);
        if (!PtyLine_Write(&stream[n], 1))
            return false;
    }
    return true;
}

// Play: the stream to the host once it holds the line, until it has all
// been read.
static int Play(const Bytes &stream)
{
    AnnounceLine();
    PtyLine_WaitForHost();
    if (!SendPaced(stream) || !PtyLine_WaitUntilRead())
        return Complain("the host gave the line back before it had read the whole stream");
    printf("Played: %zu bytes\n", stream.size());
    return 0;
}

int Device_PlayRecording(const char *file)
{
    StreamEvents events;
    size_t used;
    return Play(ReadRecording(file, events, &used));
}

int Device_PlayFile(const char *file, const char *name, uint16_t autostart)
{
    Bytes data = ReadWholeFile(file);
    if (data.empty() || data.size() >= BUFFER_SIZE)
        return Complain("%s cannot be played: it must hold 1 to 65535 bytes", file);
    return Play(TapeImage(name, data.data(), data.size(), autostart));
}

int Device_Inspect(const char *file)
{
    StreamEvents events;
    size_t used;
    Bytes recording = ReadRecording(file, events, &used);
    PrintReport(events);
    if (used < recording.size())
        printf("After the stream: %zu bytes\n", recording.size() - used);
    return events.back().good && used == recording.size() ? 0 : 1;
}

// Silence: how long the line may stay quiet before the stream ends here.
static int Silence()
{
    if (!StreamDecoder_Begun())
        return -1;
    return StreamDecoder_InRecord() ? RECORD_SILENCE_MS : SILENCE_MS;
}

// NextByte: the next byte off the line into *byte, waiting at most the
// silence the decoder allows; false when the line stayed quiet.
static bool NextByte(size_t n, uint8_t *byte)
{
    if (pendingAt == pending.size()) {
        if (StreamDecoder_Begun())
            Pace_Wait(n);
        pending.resize(Pace_Fast() ? CHUNK_SIZE : 1);
        pending.resize(PtyLine_Read(pending.data(), pending.size(), Silence()));
        pendingAt = 0;
        if (pending.empty())
            return false;
    }
    *byte = pending[pendingAt++];
    return true;
}

// RecordStream: one stream off the line into recording, reported as it
// comes; its name into name. Returns whether it was clean.
static bool RecordStream(Bytes &recording, std::string &name)
{
    StreamDecoder_Start();
    recording.clear();
    name.clear();
    bool clean = false;
    StreamEvents events;
    uint8_t byte;
    while (!StreamDecoder_Done()) {
        if (NextByte(recording.size(), &byte)) {
            if (recording.empty())
                Pace_Start();
            recording.push_back(byte);
            StreamDecoder_Feed(byte, events);
        } else {
            StreamDecoder_Finish(events);
        }
        for (const StreamEvent &event : events) {
            if (event.part == STREAM_NAME)
                name = event.text;
            if (event.part == STREAM_RESULT)
                clean = event.good;
        }
        PrintReport(events);
        events.clear();
    }
    return clean;
}

// FreePath: DIR/<name>.tape, or with -1, -2 ... before .tape while the
// name is taken, so that no recording is ever replaced.
static std::string FreePath(const char *dir, const char *name)
{
    std::string base = std::string(dir) + "/" + name;
    std::string path = base + ".tape";
    struct stat status;
    for (unsigned n = 1; lstat(path.c_str(), &status) == 0; n++)
        path = base + "-" + std::to_string(n) + ".tape";
    return path;
}

// SaveRecording: the recording saved whole under the stream's name made
// safe; false after saying why when it could not be.
static bool SaveRecording(const char *dir, const std::string &name, const Bytes &recording)
{
    char safe[FILENAME_SIZE];
    SafeFileName(name.c_str(), safe, sizeof safe);
    std::string path = FreePath(dir, safe[0] != '\0' ? safe : "unnamed");
    SaveResult result = SaveFile(path.c_str(), recording.data(), recording.size());
    if (result == SAVE_CANNOT_CREATE)
        Complain("cannot save %s: %s", path.c_str(), strerror(errno));
    if (result != SAVE_OK)
        return false;
    printf("Saved: %s\n", path.c_str());
    return true;
}

// RequireDirectory: dir is a directory, or the end of the run.
static void RequireDirectory(const char *dir)
{
    struct stat status;
    if (stat(dir, &status) != 0 || !S_ISDIR(status.st_mode))
        Fail("quorvane-device: %s is not a directory\n", dir);
}

int Device_Record(const char *dir, bool once)
{
    RequireDirectory(dir);
    AnnounceLine();
    Bytes recording;
    std::string name;
    for (;;) {
        bool clean = RecordStream(recording, name);
        if (!SaveRecording(dir, name, recording))
            return 1;
        if (once)
            return clean ? 0 : 1;
        printf("\n");  // a blank line after each report, before the next stream's
    }
}

#include "line_status.h"

#include <cstdio>
#include <string>

#include "pacing.h"
#include "progress.h"
#include "shown.h"
#include "tape.h"

constexpr size_t GROUPED_SIZE = 32;  // room for any number Progress_Grouped writes
constexpr size_t CLOCK_SIZE = 32;    // and for any time Progress_Clock writes

static bool quiet;           // --quiet: nothing drawn
static size_t total;         // play: the stream's bytes
static unsigned number;      // record: the stream under way, from 1
static std::string name;     // its name as shown; "" before the name field
static size_t nameBytes;     // the name field's bytes, as received
static unsigned records;     // its records so far
static unsigned damaged;     // of them, or missing, not good
static size_t payload;       // its data bytes so far
static size_t length;        // its length field; 0 before it

void Status_Quiet()
{
    quiet = true;
}

// Left: the time the pace takes for bytes, as Progress_Clock writes it; ""
// at full speed.
static std::string Left(size_t bytes)
{
    unsigned rate = Pace_Rate();
    if (rate == 0)
        return "";
    char left[CLOCK_SIZE];
    Progress_Clock((bytes + rate - 1) / rate, left, sizeof left);
    return std::string(", ") + left + " left";
}

// Elapsed: the transfer's time so far, as Progress_Clock writes it.
static std::string Elapsed()
{
    char elapsed[CLOCK_SIZE];
    Progress_Clock(Progress_Elapsed(), elapsed, sizeof elapsed);
    return elapsed;
}

// Grouped: n as Progress_Grouped writes it.
static std::string Grouped(size_t n)
{
    char grouped[GROUPED_SIZE];
    Progress_Grouped(n, grouped);
    return grouped;
}

void Status_PlayBegins(size_t bytes)
{
    total = bytes;
    if (!quiet)
        Progress_Begin();
}

void Status_Played(size_t sent)
{
    if (!Progress_Due())
        return;
    char text[160];
    snprintf(text, sizeof text, "Played %s of %s bytes (%zu%%), %s elapsed%s",
             Grouped(sent).c_str(), Grouped(total).c_str(), sent * 100 / total, Elapsed().c_str(),
             Left(total - sent).c_str());
    Progress_Status(text);
}

void Status_PlayDone()
{
    std::string summary = "Played " + Grouped(total) + " bytes in " + Elapsed();
    Progress_Summary(summary.c_str());
}

void Status_StreamBegins()
{
    number++;
    name.clear();
    nameBytes = 0;
    records = damaged = 0;
    payload = length = 0;
    if (!quiet)
        Progress_Begin();
}

void Status_Heard(const StreamEvent &event)
{
    Progress_Clear();
    if (event.part == STREAM_NAME) {
        char shown[4 * NAME_KEPT + 1];
        ShownName(event.text.c_str(), shown, sizeof shown);
        name = shown;
        nameBytes = event.count;
    } else if (event.part == STREAM_LENGTH) {
        length = event.value;
    } else if (event.part == STREAM_RECORD) {
        records++;
        damaged += !event.good;
        payload += event.count;
    } else if (event.part == STREAM_MISSING) {
        damaged += static_cast<unsigned>(event.count);
    }
}

// StreamBytes: the bytes a stream of the length and name has in all.
static size_t StreamBytes()
{
    size_t recordCount = (length + RECORD_SIZE - 1) / RECORD_SIZE;
    // leader, sync, name and its 0x00, length field, records of a head of
    // four and a checksum each, end record, trailer
    return LEADER_SIZE + 1 + nameBytes + 1 + 3 + length + 5 * recordCount + 4 + LEADER_SIZE;
}

// Stream: "stream 2, PROG": the stream under way, after word.
static std::string Stream(const char *word)
{
    return word + std::to_string(number) + (name.empty() ? "" : ", " + name);
}

void Status_Captured(size_t bytes)
{
    if (!Progress_Due())
        return;
    char text[256];
    if (length == 0) {
        snprintf(text, sizeof text, "%s: %s bytes, %s elapsed", Stream("Stream ").c_str(),
                 Grouped(bytes).c_str(), Elapsed().c_str());
    } else {
        size_t all = StreamBytes();
        snprintf(text, sizeof text, "%s: %u record%s, %u damaged, %s of %s bytes (%zu%%), %s elapsed%s",
                 Stream("Stream ").c_str(), records, records == 1 ? "" : "s", damaged,
                 Grouped(payload).c_str(), Grouped(length).c_str(), payload * 100 / length,
                 Elapsed().c_str(), Left(all > bytes ? all - bytes : 0).c_str());
    }
    Progress_Status(text);
}

void Status_Clear()
{
    Progress_Clear();
}

void Status_StreamDone(bool synced)
{
    if (!synced) {
        Progress_End();
        return;
    }
    std::string summary = "Recorded " + Stream("stream ") + ": " + std::to_string(records) +
                          (records == 1 ? " record, " : " records, ") + std::to_string(damaged) +
                          " damaged, " + Grouped(payload) + " bytes in " + Elapsed();
    Progress_Summary(summary.c_str());
}

/*
 * Turns the events of a decoded tape stream into lines of text, printed in full or as a summary.
 * Both printers word an event through ReportLine, so the two outputs agree line for line. The
 * summary goes through the events once, and at the length event goes through the whole list again
 * to count, map and list the records, so it needs the list complete beforehand. No state is kept
 * between calls.
 */
#include "stream_report.h"

#include <algorithm>
#include <cstdio>

#include "record_map.h"
#include "shown.h"
#include "tape.h"

// ChecksumWord: the word for a checksum that matched or did not.
static const char *ChecksumWord(bool good)
{
    return good ? "good" : "bad";
}

// NameLine: the name shown safely, and how long it was when cut.
static std::string NameLine(const StreamEvent &event)
{
    std::string line = "Name: " + ShownText(event.text);
    // Both numbers count received bytes, not shown ones, as an escape such as \xHH takes more
    // room: a 100-byte name gives "(the first 79 of 100 bytes)".
    if (event.count > event.text.size())
        line += " (the first " + std::to_string(event.text.size()) + " of " +
                Counted(event.count, "byte") + ")";
    return line;
}

// RecordLine: a record's offset, size and what was wrong with it.
static std::string RecordLine(const StreamEvent &event)
{
    // Indexed by the event's flaw, so the order must follow RecordFlaw; a new flaw needs its text
    // here.
    static const char *const flaws[] = {"checksum good", "checksum bad", "bytes lost or gained",
                                        "header damaged"};
    char offset[16];
    snprintf(offset, sizeof offset, "0x%04X", static_cast<unsigned>(event.value));
    return std::string("Record ") + offset + ": " + Counted(event.count, "byte") + ", " +
           flaws[event.flaw];
}

// MissingLine: a run of records not found.
static std::string MissingLine(const StreamEvent &event)
{
    char line[64];
    // Widened from 16 bits so that the last offset is not cut. With 256-byte records, 3 missing
    // from 0x0100 end at 0x0100 + 2 * 256 = 0x0300.
    unsigned first = event.value;
    if (event.count == 1)
        snprintf(line, sizeof line, "Record 0x%04X: missing", first);
    else
        snprintf(line, sizeof line, "Records 0x%04X-0x%04X: missing", first,
                 static_cast<unsigned>(first + (event.count - 1) * RECORD_SIZE));
    return line;
}

std::string ReportLine(const StreamEvent &event)
{
    char line[128];
    // Cases that break have filled line, whose parts are bounded in length; text that can be
    // longer is returned as a string instead.
    switch (event.part) {
    case STREAM_LEADER: return "Leader: " + Counted(event.count, "byte");
    case STREAM_NAME: return NameLine(event);
    case STREAM_LENGTH:
        snprintf(line, sizeof line, "Length: 0x%04X (checksum %s)",
                 static_cast<unsigned>(event.value), ChecksumWord(event.good));
        break;
    case STREAM_RECORD: return RecordLine(event);
    case STREAM_MISSING: return MissingLine(event);
    case STREAM_SKIPPED:
        snprintf(line, sizeof line, "Skipped: %s, the first 0x%02X",
                 Counted(event.count, "byte").c_str(), static_cast<unsigned>(event.value));
        break;
    case STREAM_AUTOSTART:
        // Tested before the value is printed, since a cut end record leaves no address to show.
        if (event.flaw != FLAW_NONE)
            return "Autostart: unknown (end record cut)";
        snprintf(line, sizeof line, "Autostart: 0x%04X (checksum %s)",
                 static_cast<unsigned>(event.value), ChecksumWord(event.good));
        break;
    case STREAM_TRAILER:
        if (event.value == 0)
            return "Trailer: " + Counted(event.count, "byte");
        snprintf(line, sizeof line, "Trailer: %s, %u not zero",
                 Counted(event.count, "byte").c_str(), static_cast<unsigned>(event.value));
        break;
    case STREAM_RESULT:
        return event.good ? "Result: clean" : "Result: damaged (" + event.text + ")";
    }
    return line;
}

void PrintReport(const StreamEvents &events)
{
    for (const StreamEvent &event : events)
        printf("%s\n", ReportLine(event).c_str());
}

std::string StreamMarks(const Program &program)
{
    size_t slots = 0;
    // Rounded up, so a short last record has its own mark: 300 bytes in 256-byte records make (300
    // + 255) / 256 = 2.
    if (program.length.read && program.length.good)
        slots = (program.length.value + RECORD_SIZE - 1) / RECORD_SIZE;
    else if (!program.records.empty())
        slots = program.records.back().value / RECORD_SIZE + 1u;
    std::string marks(slots, '-');
    // A record past the slots is left out, which keeps the write inside marks; where two share a
    // slot, the later one's mark stands.
    for (const StreamEvent &record : program.records)
        if (record.value / RECORD_SIZE < slots)
            marks[record.value / RECORD_SIZE] = record.good ? '.' : 'x';
    return marks;
}

// PrintRecords: how many of the records are good, their map, and the
// lines of those that are not, with the bytes skipped among them.
static void PrintRecords(const StreamEvents &events)
{
    std::string marks = StreamMarks(ProgramOf(events));
    if (marks.empty()) {
        printf("Records: none\n");
    } else {
        printf("Records: %zu of %zu good\n",
               static_cast<size_t>(std::count(marks.begin(), marks.end(), '.')), marks.size());
        RecordMap_Print(marks);
    }
    for (const StreamEvent &event : events) {
        bool flawed = event.part == STREAM_RECORD && !event.good;
        if (flawed || event.part == STREAM_MISSING || event.part == STREAM_SKIPPED)
            printf("%s\n", ReportLine(event).c_str());
    }
}

void PrintSummary(const StreamEvents &events)
{
    bool lengthSeen = false;
    for (const StreamEvent &event : events) {
        bool ofRecords = event.part == STREAM_RECORD || event.part == STREAM_MISSING ||
                         event.part == STREAM_SKIPPED;
        // Without a length event there is no map, so these lines are then printed in their place
        // in the stream.
        if (lengthSeen && ofRecords)
            continue;  // shown with the map
        printf("%s\n", ReportLine(event).c_str());
        if (event.part == STREAM_LENGTH) {
            PrintRecords(events);
            lengthSeen = true;
        }
    }
}

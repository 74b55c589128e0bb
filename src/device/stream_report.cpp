#include "stream_report.h"

#include <cstdio>

#include "save.h"

// Verdict: the word for a checksum.
static const char *Verdict(bool good)
{
    return good ? "good" : "bad";
}

// NameLine: the name shown safely, and how long it was when cut.
static std::string NameLine(const StreamEvent &event)
{
    char shown[4 * NAME_KEPT + 1];
    ShownName(event.text.c_str(), shown, sizeof shown);
    std::string line = std::string("Name: ") + shown;
    if (event.count > event.text.size())
        line += " (the first " + std::to_string(event.text.size()) + " of " +
                std::to_string(event.count) + " bytes)";
    return line;
}

std::string ReportLine(const StreamEvent &event)
{
    char line[128];
    switch (event.part) {
    case STREAM_LEADER:
        snprintf(line, sizeof line, "Leader: %zu bytes", event.count);
        break;
    case STREAM_NAME:
        return NameLine(event);
    case STREAM_LENGTH:
        snprintf(line, sizeof line, "Length: %04X (checksum %s)",
                 static_cast<unsigned>(event.value), Verdict(event.good));
        break;
    case STREAM_RECORD:
        snprintf(line, sizeof line, "Record %04X: %zu bytes, checksum %s",
                 static_cast<unsigned>(event.value), event.count, Verdict(event.good));
        break;
    case STREAM_SKIPPED:
        snprintf(line, sizeof line, "Skipped: %zu bytes, the first %02X", event.count,
                 static_cast<unsigned>(event.value));
        break;
    case STREAM_AUTOSTART:
        snprintf(line, sizeof line, "Autostart: %04X (checksum %s)",
                 static_cast<unsigned>(event.value), Verdict(event.good));
        break;
    case STREAM_TRAILER:
        if (event.value == 0)
            snprintf(line, sizeof line, "Trailer: %zu bytes", event.count);
        else
            snprintf(line, sizeof line, "Trailer: %zu bytes, %u not zero", event.count,
                     static_cast<unsigned>(event.value));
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

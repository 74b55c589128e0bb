/*
 * Folds a stream's events into one Program: records pile up in order, while a later event of
 * another kind overwrites the earlier one.
 */
#include "program.h"
#include "shown.h"


Program ProgramOf(const StreamEvents &events)
{
    // A part with no event keeps its defaults, so a stream without a result stays not clean.
    Program program;
    for (const StreamEvent &event : events) {
        switch (event.part) {
        case STREAM_NAME:
            program.named = true;
            program.name = event.text;
            program.nameBytes = event.count;
            break;
        case STREAM_LENGTH:
            // The event's arrival alone marks the length read; unlike autostart's, its flaw is not
            // looked at.
            program.length = Field{true, event.good, event.value, event.checksum};
            break;
        case STREAM_RECORD: program.records.push_back(event); break;
        case STREAM_AUTOSTART:
            // a cut end record's bytes are not its own: no copy of the field
            program.autostart =
                Field{event.flaw == FLAW_NONE, event.good, event.value, event.checksum};
            break;
        case STREAM_RESULT:
            program.clean = event.good;
            program.problems = event.text;
            break;
        default: break;
        }
    }
    return program;
}

Bytes CleanPayloadOf(const Program &program)
{
    Bytes payload;
    // Neither program.clean nor a record's good is checked here: that is left to the caller.
    for (const StreamEvent &record : program.records)
        payload.insert(payload.end(), record.data.begin(), record.data.end());
    return payload;
}

std::string ShownNameOf(const Program &program)
{
    // An empty name that came whole still counts as named.
    return program.named ? ShownText(program.name) : "(no name)";
}

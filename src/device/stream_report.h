// stream_report: the device's report of a stream, one fact a line, the
// same for a stream recorded off the line and for a recording inspected
// with --records:
//   Leader: 72 bytes
//   Name: HELLO                     (bytes a terminal could act on as \xHH)
//   Length: 0x012C (checksum good)
//   Record 0x0000: 256 bytes, checksum good
//   Records 0x0100-0x0300: missing
//   Skipped: 3 bytes, the first 0x41  (bytes that fit no part of the stream)
//   Autostart: 0x8000 (checksum good)   or: Autostart: unknown (end record cut)
//   Trailer: 72 bytes               (", N not zero" when some were not)
//   Result: clean                   or: Result: damaged (what was wrong)
// and its summary, as inspect gives it: the same lines but for the
// records, which are counted and shown as a map, only those that are not
// good listed after it, with the bytes skipped among them.
#pragma once

#include <string>

#include "program.h"
#include "stream_decoder.h"

// ReportLine: the line of one event, without its line end.
std::string ReportLine(const StreamEvent &event);
// PrintReport: the lines of events on standard output, in order.
void PrintReport(const StreamEvents &events);
// StreamMarks: the map of the program's records, one mark each of those
// its length calls for (when its length is bad, up to the last found):
// '.' good, 'x' damaged, '-' missing.
std::string StreamMarks(const Program &program);
// PrintSummary: the summary of the stream events tell of.
void PrintSummary(const StreamEvents &events);

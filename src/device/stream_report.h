// stream_report: the device's report of a stream, one fact a line, the
// same for a stream recorded off the line and for a recording inspected:
//   Leader: 72 bytes
//   Name: HELLO                     (bytes a terminal could act on as \xHH)
//   Length: 012C (checksum good)
//   Record 0000: 256 bytes, checksum good
//   Skipped: 3 bytes, the first 41  (bytes that fit no part of the stream)
//   Autostart: 8000 (checksum good)
//   Trailer: 72 bytes               (", N not zero" when some were not)
//   Result: clean                   or: Result: damaged (what was wrong)
#pragma once

#include <string>

#include "stream_decoder.h"

// ReportLine: the line of one event, without its line end.
std::string ReportLine(const StreamEvent &event);
// PrintReport: the lines of events on standard output, in order.
void PrintReport(const StreamEvents &events);

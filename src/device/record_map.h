// record_map: the records of a stream, or of a merge, as a map: one
// character a record, in record order, each line headed by
// the offset of its first record. A stream's map marks '.' good, 'x'
// damaged, '-' missing; a merge's the evidence each record stands on: 'v'
// voted, '=' agreed, 's' its checksum alone against other copies, the
// recording of the only copy there is ('1' to '9', '+' past 9), and 'x'
// or '-' where nothing could be trusted. On a terminal the map is as
// wide as the terminal allows (a multiple of 16 marks a line, at least
// 16) and coloured, unless NO_COLOR is set; through a pipe or into a file
// it has 64 marks a line and no colour.
#pragma once

#include <string>

// RecordMap_Print: marks as the lines of a map on standard output, each
// indented by two spaces.
void RecordMap_Print(const std::string &marks);
// RecordMap_Source: the mark of a record that came from recording number
// (from 0).
char RecordMap_Source(size_t recording);

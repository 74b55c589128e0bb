// The images the tests of quorvane-device's archive tools work on:
// streams of a few bytes, and streams spoiled record by record as a worn
// tape spoils them, composed field by field (golden_stream), never by the
// device; and the run of a tool whose output is one JSON document.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "golden_stream.h"

// Streams of five bytes, named ONE and TWO, each 166 bytes long.
inline const Bytes kFive = Payload(5);
inline const Bytes kOne = Stream("ONE", kFive, 0x8000);
inline const Bytes kTwo = Stream("TWO", kFive, 0x8000);

// A name a terminal would act on, and the same as the reports show it.
inline const std::string kHostile = "\x1b]0;owned\x07\xff";
inline const std::string kHostileShown = "\\x1b]0;owned\\x07\\xff";

// Spoiled: the stream of payload named name with autostart 8000, the
// records at the offsets in bad each with its data byte at changed (by
// flip), those in missing left out; wrongLength and wrongAutostart spoil
// those checksums.
Bytes Spoiled(const std::string &name, const Bytes &payload, std::set<uint16_t> bad,
              std::set<uint16_t> missing = {}, size_t at = 0, int wrongLength = 0,
              int wrongAutostart = 0, uint8_t flip = 0x01);

// RunJson: program run with args in the folder dir, its standard output
// parsed as one JSON document, in which no control byte stands raw; its
// exit status into status.
nlohmann::json RunJson(const std::string &program, const std::vector<std::string> &args,
                       const std::string &dir, int *status);

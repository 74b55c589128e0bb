// archive: the tools on tape images, without a line: a report on an
// image, the programs in it taken out as files, and several damaged
// recordings of one program made into one clean image. Each reads its
// images in pieces (memory stays bounded, time linear) and returns the
// exit status of the run, 0 when it did all its job, 1 otherwise (merge
// has 3 too). With json, one JSON document on standard output takes the
// place of the text.
#pragma once

#include <vector>

// Archive_Inspect: the report of each stream in the image in file, headed
// by its number and offset: its summary with the map of its records, or
// with records every record's line; and the bytes in no stream. 0 when
// the image is clean streams and nothing else.
int Archive_Inspect(const char *file, bool records, bool json);
// Archive_Extract: saves the payload of each clean stream of the image in
// file as DIR/<name> (the name made safe; -1, -2 ... added while taken),
// reporting each; with damaged, a damaged stream's as <name>.damaged too,
// with the byte ranges that are missing or came from a bad record.
int Archive_Extract(const char *file, const char *dir, bool damaged, bool json);
// Archive_Merge: one clean image in out of the streams in files, each a
// recording, every part decided with its evidence (merge.h); nothing is
// written unless every part stands at least on its sum. An existing out
// is replaced only with force. Its status is merge's (MergeStatus): 0
// written with nothing against any part, 3 written though something stood
// against one (said on standard error), 1 nothing written.
int Archive_Merge(const std::vector<const char *> &files, const char *out, bool force,
                  bool json);

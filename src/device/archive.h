// archive: the programs in tape images taken out as files, and several
// damaged recordings of one program made into one clean image. Both read
// images only: no line. Each returns the exit status of the run, 0 when
// it did all its job, 1 otherwise.
#pragma once

#include <vector>

// Archive_Extract: saves the payload of each clean stream of the image in
// file as DIR/<name> (the name made safe; -1, -2 ... added while taken),
// reporting each; with damaged, a damaged stream's as <name>.damaged too,
// with the byte ranges that are missing or came from a bad record.
int Archive_Extract(const char *file, const char *dir, bool damaged);
// Archive_Merge: one clean image in out of recordings of one program (the
// same name and length), each record from the first recording in which
// its checksum is good; nothing is written when a part is good in none.
// An existing out is replaced only with force.
int Archive_Merge(const std::vector<const char *> &files, const char *out, bool force);

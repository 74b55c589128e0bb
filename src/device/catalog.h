// catalog: a shelf of tape images (shelf.h) told program by program:
// the programs its streams are copies of (shelf_programs.h), and for each
// whether a clean copy stands behind it (one exists, and no good copy of
// a part differs from another), whether merge of the images that hold its
// copies would write it (with the exit status and the weakest evidence
// merge would give), or which parts no copy stands behind, so that the
// tape must be played again. Any other program is decided as merge
// decides those images (Merge_Programs, the copies of each image a pass):
// the one way to decide a part.
//
// The images are read a second time, in pieces, only where needed: for
// the copies of the programs to decide or to save, each program's copies
// held from its first image to its last and let go once it is decided.
#pragma once

#include <vector>

// Catalog_Run: one line a program, then the count of each state, or with
// json one JSON document; with writeDir, every clean or rescuable
// program's data saved there as extract saves it (the name made safe, -1,
// -2 ... while taken). writeDir must be a folder before an image is
// read. The exit status: 0 when every program is clean or merge would
// write it with 0, 3 when the weakest of those merge would write with 3,
// 1 when a program is lost or a save failed.
int Catalog_Run(const std::vector<const char *> &operands, bool json, const char *writeDir);

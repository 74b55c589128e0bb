// catalog: a shelf of tape images (shelf.h) told program by program:
// every stream of every image, grouped into the programs they are copies
// of, and for each whether a clean copy exists, whether merge of its
// copies would write it, or which records no copy holds good, so that the
// tape must be played again.
//
// A program is the name and length its copies carry; a copy whose name
// never came whole or whose length is bad joins the program whose good
// records it holds; a program whose every good record another program of
// the same length and more copies holds too is that program under a name
// damaged on the tape (a name has no checksum). A program without a clean
// copy is decided as merge decides its recordings, each copy one of them.
//
// The images are read twice, in pieces: once for the programs, and once
// more, only where needed, for the copies of the programs to decide or to
// save, each program's copies held from its first image to its last. In
// between only each copy's place, each program's fields and a print (8
// bytes) of each good record are kept, and of a damaged copy its good
// records' prints until it is placed: memory grows with the programs and
// their copies, not with the images' size.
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

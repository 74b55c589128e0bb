// shelf_programs: the streams of a shelf's images (shelf.h) grouped into
// the programs they are copies of, on one reading of every image.
//
// A program is the name and length its copies carry. A copy whose name
// never came whole or whose length is bad joins the program that holds
// most of its good records. A program whose every good record another
// program of the same length and more copies holds too is that program
// under a name hurt on the tape (a name has no checksum). A program is
// doubted where two good copies of a part differ (two clean versions of
// a program, or a burst whose sum came out right): a clean copy is then
// not enough to stand behind it.
//
// Records are told apart by a print (8 bytes) of each good one: between
// the streams only each copy's place, each program's fields and its good
// records' prints are kept (and a damaged copy's prints until it is
// placed), never a stream's bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "shelf.h"

// CopyAt: where a copy of a program lies: its image (in the shelf's
// order) and its stream there (from 1).
struct CopyAt {
    size_t image;
    size_t stream;
    bool operator<(const CopyAt &other) const
    {
        return image != other.image ? image < other.image : stream < other.stream;
    }
};

// ShelfProgram: a program of the shelf and its copies.
struct ShelfProgram {
    bool named = false;  // a name came whole
    std::string name;
    bool lengthKnown = false;  // a length with a good checksum came
    uint16_t length = 0;
    std::vector<CopyAt> copies;  // in the order of the images and streams
    bool hasClean = false;
    CopyAt clean{};  // its first clean copy
    uint16_t cleanAutostart = 0;  // that copy's autostart address
    bool doubted = false;  // good copies of a part differ
};

struct ShelfPrograms {
    std::vector<size_t> streams;         // for each image of the shelf, the streams it holds
    std::vector<ShelfProgram> programs;  // in the order of their first copies
};

// ShelfPrograms_Gather: the programs of the shelf's images, each read
// once; the images without a stream join what the shelf leaves out,
// which is put in the order of the names.
ShelfPrograms ShelfPrograms_Gather(Shelf &shelf);

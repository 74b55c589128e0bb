// shelf: the images a catalog reads: the files named on the command line,
// and the *.tape files of each folder named, in the order of their names.
// A folder's entry is taken when it is a regular file of the folder, or a
// link that stays inside it; a link that leads out of the folder (or to
// nothing), anything that is not a regular file, and a second name of an
// image already taken are left out, each with the reason. Every image is
// known by its file, so that a second reading opens the file read first.
#pragma once

#include <cstdio>
#include <string>
#include <sys/types.h>
#include <vector>

struct ShelfImage {
    std::string path;  // as the user would name it: the folder, '/', the entry
    dev_t device = 0;
    ino_t inode = 0;
};

struct ShelfLeftOut {
    std::string path;
    std::string why;  // "a link out of the folder", ...
};

struct Shelf {
    std::vector<ShelfImage> images;
    std::vector<ShelfLeftOut> leftOut;
};

// Shelf_Find: the images of operands (files and folders), or the end of
// the run when an operand cannot be read at all.
Shelf Shelf_Find(const std::vector<const char *> &operands);
// Shelf_Open: the image opened for reading, the same file as found, or
// the end of the run with the reason.
FILE *Shelf_Open(const ShelfImage &image);

// image: a tape image, the bytes of one or more streams as they came off
// the line, one after another (recordings join with cat), and the files
// the device keeps them in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "save.h"
#include "stream_decoder.h"

using Bytes = std::vector<uint8_t>;

// A stretch of an image: a stream (with its report) or bytes in none.
struct ImagePart {
    size_t at = 0;    // offset of its first byte (a stream's first leader byte)
    size_t size = 0;  // a stream's bytes run to its trailer's end or to where it stopped
    bool stream = false;
    StreamEvents events;  // a stream's report; empty for bytes in none
};

using ImageParts = std::vector<ImagePart>;

// Complain: the device's message on standard error; returns the status 1.
[[gnu::format(printf, 1, 2)]] int Complain(const char *format, ...);

// Image_ReadFile: the bytes of file, or the end of the run with the reason.
Bytes Image_ReadFile(const char *file);
// Image_Split: the image cut into its streams and the bytes between and
// around them, in order. A stream starts at its sync byte and the zero
// bytes before it; a damaged stream ends where a clean one begins.
ImageParts Image_Split(const Bytes &image);
// Image_Streams: how many of parts are streams.
size_t Image_Streams(const ImageParts &parts);
// Image_Read: file read and split, or the end of the run when it holds no
// stream at all.
ImageParts Image_Read(const char *file, Bytes &image);

// Image_OpenFolder: dir opened once, for a run that saves in it through
// the descriptor returned (so a dir swapped for a link meanwhile changes
// nothing), or the end of the run when it is not a folder.
int Image_OpenFolder(const char *dir);
// Image_SaveNew: bytes saved whole (atomically) under the first name of
// naming that nothing has, never over anything there: SaveAsNew's result,
// with path the name saved, or the last one tried. A failure after the
// temporary file was made has been reported, as SaveFile reports it.
SaveResult Image_SaveNew(const NewName &naming, const Bytes &bytes, std::string &path);
// Image_SaveAs: bytes saved whole (atomically) as <name><ext> in the
// folder opened as folder, or <name>-1<ext>, -2 ... while the name is
// taken, never over it, with name from the line made safe first
// ("unnamed" when nothing is left of it); the path shown as in dir, or ""
// after saying why not.
std::string Image_SaveAs(const char *dir, int folder, const std::string &name, const char *ext,
                         const Bytes &bytes);

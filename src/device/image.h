// image: a tape image, the bytes of one or more streams as they came off
// the line, one after another (recordings join with cat), and the files
// the device keeps them in.
//
// An image is read in pieces and cut into its parts as it goes, one
// stream's report held at a time: memory stays bounded and time linear
// whatever the image's size, its runs of zeros or noise, or its number of
// streams.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "bytes.h"
#include "save.h"
#include "stream_decoder.h"

// A stretch of an image: a stream (with its report) or bytes in none.
struct ImagePart {
    size_t at = 0;    // offset of its first byte (a stream's first leader byte)
    size_t size = 0;  // a stream's bytes run to its trailer's end or to where it stopped
    bool stream = false;
    StreamEvents events;  // a stream's report; empty for bytes in none
};

// PartSink: what is done with each part of an image, in order.
using PartSink = std::function<void(const ImagePart &)>;

// ImageSplit: an image cut into its parts as its bytes come, each handed
// to each as it is found, as Image_Split cuts a file; the cut under way is
// the split's own, so splits side by side know nothing of each other.
class ImageSplit {
public:
    explicit ImageSplit(PartSink each);
    ImageSplit(const ImageSplit &) = delete;
    ImageSplit &operator=(const ImageSplit &) = delete;

    // Take: the image's next size bytes.
    void Take(const uint8_t *bytes, size_t size);
    // End: the image is through: the stream under way ends here; the bytes
    // after the last stream are outside, when there was a stream. Returns
    // the number of streams.
    size_t End();

private:
    void TakeByte(uint8_t byte);
    void BeginStream();
    void EndStream();

    PartSink sink;
    size_t position = 0;     // offset of the next byte in the image
    bool inStream = false;   // a stream's bytes are being decoded
    size_t partAt = 0;       // where the part under way (stream or not) began
    size_t zerosAt = 0;      // outside a stream: where the run of zeros before position began
    size_t streamBytes = 0;  // bytes fed to the stream under way
    size_t streams = 0;
    StreamEvents events;     // the stream under way's, so far
    StreamDecoder decoder;   // its events to events
};

// Image_ReadFile: the bytes of file, or the end of the run with the reason.
Bytes Image_ReadFile(const char *file);
// Image_ReadPart: the size bytes of file from at, or the end of the run.
Bytes Image_ReadPart(const char *file, size_t at, size_t size);
// Image_Split: the parts of the image in file, each handed to each as it
// is found: the streams and the bytes between and around them. A stream
// starts at its sync byte and the zero bytes before it (at most
// MOST_BEFORE_SYNC - 1 of them: more are outside it); a damaged stream
// ends where another's leader and sync byte begin in its damage. Returns
// the number of streams; when there are none, nothing is handed on. A
// file that cannot be read ends the run with the reason.
size_t Image_Split(const char *file, const PartSink &each);
// Image_SplitOpened: the same for the image open as in, named file in
// the reasons, read from where it stands; in is closed.
size_t Image_SplitOpened(FILE *in, const char *file, const PartSink &each);
// Image_SplitBytes: the same for an image in memory.
size_t Image_SplitBytes(const uint8_t *image, size_t size, const PartSink &each);
// Image_RequireStreams: file holds streams streams, or the end of the run.
void Image_RequireStreams(const char *file, size_t streams);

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

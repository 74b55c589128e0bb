#include "image.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>

#include "common.h"
#include "save.h"
#include "tape.h"

constexpr size_t CHUNK_SIZE = 4096;  // bytes read from a file at once

int Complain(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    fputs("quorvane-device: ", stderr);
    vfprintf(stderr, format, args);
    va_end(args);
    fputc('\n', stderr);
    return 1;
}

Bytes Image_ReadFile(const char *file)
{
    FILE *in = fopen(file, "rb");
    Bytes bytes;
    uint8_t chunk[CHUNK_SIZE];
    size_t n = 0;
    while (in != nullptr && (n = fread(chunk, 1, sizeof chunk, in)) > 0)
        bytes.insert(bytes.end(), chunk, chunk + n);
    if (in == nullptr || ferror(in))
        Fail("quorvane-device: cannot read %s: %s\n", ShownPath(file).c_str(), strerror(errno));
    fclose(in);
    return bytes;
}

// StreamStart: where the next stream from from begins, or the image's
// size when none does: a sync byte right at from or after a zero byte,
// with the run of zero bytes before it.
static size_t StreamStart(const Bytes &image, size_t from)
{
    for (size_t at = from; at < image.size(); at++) {
        if (image[at] != SYNC_BYTE || (at > from && image[at - 1] != 0x00))
            continue;
        while (at > from && image[at - 1] == 0x00)
            at--;
        return at;
    }
    return image.size();
}

// Decode: the stream of at most size bytes from at; its bytes in *used.
static StreamEvents Decode(const Bytes &image, size_t at, size_t size, size_t *used)
{
    return DecodeStream(image.data() + at, size, used);
}

// CleanStreamAt: a whole clean stream starts at a leader at at. Given up
// at the first fault, so that many leaders in a long damaged stream cost
// little each.
static bool CleanStreamAt(const Bytes &image, size_t at)
{
    StreamEvents events;
    StreamDecoder_Start();
    for (; at < image.size() && !StreamDecoder_Done() && StreamDecoder_Clean(); at++) {
        StreamDecoder_Feed(image[at], events);
        events.clear();
    }
    return StreamDecoder_Done() && StreamDecoder_Clean();
}

// CutBeforeCleanStream: the bytes of the damaged stream at start (used
// long), up to the first full leader in it from which a clean stream
// follows: a stream that stopped short runs into the next one otherwise.
static size_t CutBeforeCleanStream(const Bytes &image, size_t start, size_t used)
{
    Bytes leader(LEADER_SIZE, 0x00);
    leader.push_back(SYNC_BYTE);
    auto begin = image.begin() + static_cast<long>(start) + 1;
    auto end = image.begin() + static_cast<long>(start + used);
    for (auto at = begin; (at = std::search(at, end, leader.begin(), leader.end())) != end;
         ++at) {
        size_t offset = static_cast<size_t>(at - image.begin());
        if (CleanStreamAt(image, offset))
            return offset - start;
    }
    return used;
}

ImageParts Image_Split(const Bytes &image)
{
    ImageParts parts;
    for (size_t at = 0; at < image.size();) {
        size_t start = StreamStart(image, at);
        if (start > at)
            parts.push_back(ImagePart{at, start - at, false, {}});
        if (start == image.size())
            break;
        size_t used;
        ImagePart stream{start, 0, true, Decode(image, start, image.size() - start, &used)};
        if (!stream.events.back().good) {
            size_t cut = CutBeforeCleanStream(image, start, used);
            if (cut < used)
                stream.events = Decode(image, start, cut, &used);
        }
        stream.size = used;
        parts.push_back(stream);
        at = start + used;
    }
    return parts;
}

size_t Image_Streams(const ImageParts &parts)
{
    return static_cast<size_t>(
        std::count_if(parts.begin(), parts.end(), [](const ImagePart &p) { return p.stream; }));
}

ImageParts Image_Read(const char *file, Bytes &image)
{
    image = Image_ReadFile(file);
    ImageParts parts = Image_Split(image);
    if (Image_Streams(parts) == 0)
        Fail("quorvane-device: %s holds no tape stream (no sync byte)\n", ShownPath(file).c_str());
    return parts;
}

int Image_OpenFolder(const char *dir)
{
    int folder = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder == -1 && errno == ENOTDIR)
        Fail("quorvane-device: %s is not a directory\n", ShownPath(dir).c_str());
    if (folder == -1)
        Fail("quorvane-device: %s: %s\n", ShownPath(dir).c_str(), strerror(errno));
    return folder;
}

SaveResult Image_SaveNew(const NewName &naming, const Bytes &bytes, std::string &path)
{
    char chosen[PATH_MAX];
    SaveResult result = SaveAsNew(naming, bytes.data(), bytes.size(), chosen, sizeof chosen);
    path = chosen;
    if (result == SAVE_FAILED)
        SystemErrorReport();
    return result;
}

std::string Image_SaveAs(const char *dir, int folder, const std::string &name, const char *ext,
                         const Bytes &bytes)
{
    char safe[FILENAME_SIZE];
    SafeFileName(name.c_str(), safe, sizeof safe);
    // numbered on while a name is taken: a tape is never left unsaved for want of one
    NewName naming = {safe[0] != '\0' ? safe : "unnamed", "-", ext, UINT_MAX, folder};
    std::string chosen;
    SaveResult result = Image_SaveNew(naming, bytes, chosen);
    int error = errno;
    std::string path = std::string(dir) + "/" + chosen;
    if (result == SAVE_CANNOT_CREATE)
        Complain("cannot save %s: %s", ShownPath(path.c_str()).c_str(), strerror(error));
    return result == SAVE_OK ? path : "";
}

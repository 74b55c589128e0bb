/*
 * Reads tape bytes whole, by range or in chunks, cuts them into streams and the stretches around
 * them, and saves bytes as new files. The splitting functions all drive ImageSplit: Take passes
 * bytes to TakeByte, which hunts for a sync byte while outside a stream and feeds the decoder
 * while inside one, with BeginStream and EndStream switching between the two. Offsets count from
 * the first byte taken, and End must follow the last one, since a stream still open is handed on
 * only there. Read failures end the run through DeviceFailOn, while save failures come back to the
 * caller.
 */
#include "image.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <utility>

#include "common.h"
#include "device_fail.h"
#include "fail.h"
#include "save.h"
#include "shown.h"
#include "tape.h"

constexpr size_t FILE_READ_SIZE = 65536;  // bytes read from a file at once

Bytes Image_ReadFile(const char *file)
{
    FILE *in = fopen(file, "rb");
    Bytes bytes;
    uint8_t chunk[FILE_READ_SIZE];
    size_t n = 0;
    while (in != nullptr && (n = fread(chunk, 1, sizeof chunk, in)) > 0)
        bytes.insert(bytes.end(), chunk, chunk + n);
    // fread gives 0 at the end of the file and on an error alike; only ferror tells them apart.
    if (in == nullptr || ferror(in))
        DeviceFailOn(file, "cannot read %s: %s", ShownPath(file).c_str(), strerror(errno));
    fclose(in);
    return bytes;
}

Bytes Image_ReadPart(const char *file, size_t at, size_t size)
{
    FILE *in = fopen(file, "rb");
    Bytes bytes(size);
    // Anything short of size bytes is a failure: with at 100 and size 50, a file of 120 bytes
    // yields 20 and ends the run.
    if (in == nullptr || fseeko(in, static_cast<off_t>(at), SEEK_SET) != 0 ||
        fread(bytes.data(), 1, size, in) != size)
        DeviceFailOn(file, "cannot read %s: %s", ShownPath(file).c_str(),
                     in != nullptr && !ferror(in) ? "it has changed" : strerror(errno));
    fclose(in);
    return bytes;
}

ImageSplit::ImageSplit(PartSink each)
    : sink(std::move(each)), decoder([this](const StreamEvent &event) { events.push_back(event); })
{
}

// EndStream: the stream's report is through: handed on, and the bytes fed
// after its end taken again from there.
void ImageSplit::EndStream()
{
    Bytes rest = decoder.TakeLeftover();
    // With 500 bytes fed and 20 left over, the stream's size is 480.
    ImagePart stream{partAt, streamBytes - rest.size(), true, std::move(events)};
    events.clear();
    streams++;
    sink(stream);
    inStream = false;
    // position steps back to the stream's end before the leftover is taken again. All state must
    // be reset by now, because Take may begin, and even end, another stream from those bytes,
    // calling back into this function.
    position = partAt = zerosAt = stream.at + stream.size;
    Take(rest.data(), rest.size());
}

// BeginStream: a sync byte at position: its stream begins with the zeros
// before it, as many as a leader may have; the bytes before are outside.
void ImageSplit::BeginStream()
{
    // Zeros at 10 to 13 and a sync byte at 14 give a leader of 4, if the cap allows: the stream
    // starts at 10, and bytes from partAt up to 10 go out first as a part in no stream.
    size_t leader = std::min(position - zerosAt, MOST_BEFORE_SYNC - 1);
    size_t at = position - leader;
    if (at > partAt)
        sink(ImagePart{partAt, at - partAt, false, {}});
    partAt = at;
    inStream = true;
    decoder.Start();
    // The zeros went by before the stream was known, so they are fed now; the sync byte itself is
    // fed and counted by TakeByte.
    for (size_t n = 0; n < leader; n++)
        decoder.Feed(0x00);
    streamBytes = leader;
}

// TakeByte: the next byte of the image.
void ImageSplit::TakeByte(uint8_t byte)
{
    if (!inStream) {
        // A sync byte counts only after a zero or as the first byte of a part; elsewhere it is
        // noise and restarts the run of zeros like any other nonzero byte.
        bool leaderBefore = zerosAt < position || position == partAt;
        if (byte == SYNC_BYTE && leaderBefore)
            BeginStream();
        else if (byte != 0x00)
            zerosAt = position + 1;
    }
    position++;
    if (!inStream)
        return;
    streamBytes++;
    decoder.Feed(byte);
    if (decoder.Done())
        EndStream();
}

void ImageSplit::Take(const uint8_t *bytes, size_t size)
{
    for (size_t n = 0; n < size; n++)
        TakeByte(bytes[n]);
}

size_t ImageSplit::End()
{
    // Bytes left over from one stream can open another, so this repeats until none is under way.
    while (inStream) {
        decoder.Finish();
        EndStream();
    }
    if (streams > 0 && position > partAt)
        sink(ImagePart{partAt, position - partAt, false, {}});
    return streams;
}

size_t Image_Split(const char *file, const PartSink &each)
{
    FILE *in = fopen(file, "rb");
    if (in == nullptr)
        DeviceFailOn(file, "cannot read %s: %s", ShownPath(file).c_str(), strerror(errno));
    return Image_SplitOpened(in, file, each);
}

size_t Image_SplitOpened(FILE *in, const char *file, const PartSink &each)
{
    ImageSplit split(each);
    uint8_t chunk[FILE_READ_SIZE];
    for (size_t n; (n = fread(chunk, 1, sizeof chunk, in)) > 0;)
        split.Take(chunk, n);
    // Checked before End, so a failed read is not taken for the end of the image; parts found in
    // earlier chunks have already been handed on.
    if (ferror(in))
        DeviceFailOn(file, "cannot read %s: %s", ShownPath(file).c_str(), strerror(errno));
    fclose(in);
    return split.End();
}

size_t Image_SplitBytes(const uint8_t *image, size_t size, const PartSink &each)
{
    ImageSplit split(each);
    split.Take(image, size);
    return split.End();
}

void Image_RequireStreams(const char *file, size_t count)
{
    if (count == 0)
        DeviceFailOn(file, "%s holds no tape stream (no sync byte)", ShownPath(file).c_str());
}

int Image_OpenFolder(const char *dir)
{
    int folder = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder == -1 && errno == ENOTDIR)
        DeviceFailOn(dir, "%s is not a directory", ShownPath(dir).c_str());
    if (folder == -1)
        DeviceFailOn(dir, "%s: %s", ShownPath(dir).c_str(), strerror(errno));
    return folder;
}

SaveResult Image_SaveNew(const NewName &naming, const Bytes &bytes, std::string &path)
{
    char chosen[PATH_MAX];
    SaveResult result = SaveAsNew(naming, bytes.data(), bytes.size(), chosen, sizeof chosen);
    // Copied on failure too, because Image_SaveAs names this path in its complaint.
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
    // Kept at once, since building the strings below may change errno.
    int error = errno;
    std::string path = std::string(dir) + "/" + chosen;
    // SAVE_FAILED is not reported here, as Image_SaveNew has already done so.
    if (result == SAVE_CANNOT_CREATE)
        Complain("cannot save %s: %s", ShownPath(path.c_str()).c_str(), strerror(error));
    return result == SAVE_OK ? path : "";
}

// menu_file_read: choice R's read of a file into the buffer, a wait for
// its data that Ctrl-C gives up, and what is told of it.
#pragma once

#include <cstddef>

// How a read of choice R ended.
enum ReadEnd { READ_DONE, READ_FAILED, READ_CANCELLED };

// What choice R read: how it ended, the bytes that went into the buffer,
// and, after a whole buffer, whether the file holds more and its size
// when it is a regular file (-1 otherwise).
struct FileRead {
    ReadEnd end;
    size_t count;
    bool more;
    long long size;
};

// ReadWhole: the file fd (opened not to block, named Filename) into the
// buffer, then closed; a file whose bytes do not come at once (a FIFO, a
// device) is waited for, saying so once, and Ctrl-C gives the wait up.
// With a whole buffer read, whether the file holds more: by its size, or
// by one more byte that comes. READ_FAILED: errno says why.
FileRead ReadWhole(int fd);
// TellWhatWasRead: a read that failed (errno says why), or a file with
// more than the buffer holds, is told and stays on the screen until a
// key; a whole file in the buffer needs no word.
void TellWhatWasRead(const FileRead &result);

// files: files by name: the open prompts, the close, the size query and
// the bounded copy of a name.
//
// One function no program calls stays as part of the core's set of calls
// for a program built on it, held to it by its tests: NoFailOpenOutputFile,
// the writing counterpart of NoFailOpenInputFile.
#pragma once

#include <cstddef>
#include <cstdio>

// NoFailOpenInputFile: opens Flnm for reading; on failure stops (batch
// mode) or asks for another name, stored in Flnm (room for 80).
FILE *NoFailOpenInputFile(char *Flnm);
// The way a prompt for a name is answered: shows prompt, reads the answer
// into answer (size bytes with the terminator); false when the prompt was
// given up.
typedef bool (*AskName)(const char *prompt, char *answer, size_t size);
// OpenInputFileOrCancel: the same, but opened without waiting (a FIFO
// with no writer, a device without carrier): a descriptor that does not
// block, for a read the user may cancel; the answer is read by ask, and an
// empty or given up answer gives up: returns -1 with Flnm empty or as it
// was.
int OpenInputFileOrCancel(char *Flnm, AskName ask);
// NoFailOpenOutputFile: as NoFailOpenInputFile for writing, creating or
// emptying the file.
FILE *NoFailOpenOutputFile(char *Flnm);
// AskForOutputName: after no file named Flnm could be created (errno
// says why), the system error report and NoFailOpenOutputFile's prompt:
// stops (batch mode) or reads another name into Flnm (room for 80).
void AskForOutputName(char *Flnm);
// NoFailClose: closes file (null: nothing); a failed close is reported
// and returns false, the run goes on.
bool NoFailClose(FILE *file);

// get_file_size_stat: the size of filename in bytes, or -1 after
// reporting "Error getting file stats".
long get_file_size_stat(const char *filename);
// GetFilename: copies src (at most 79 characters) to dest, or stops.
void GetFilename(char *dest, const char *src);

#include "files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>

#include "common.h"
#include "fail.h"
#include "shown.h"

// DiscardRestOfLine: drops what is left of a line that did not fit.
static void DiscardRestOfLine()
{
    int c;
    do {
        c = getchar();
    } while (c != '\n' && c != EOF);
}

// AskOnStandardError: the prompt on standard error, and one line of
// standard input as the answer, its newline removed, at most size - 1
// characters (the rest of a longer line dropped); stops at end of input.
static bool AskOnStandardError(const char *prompt, char *answer, size_t size)
{
    fputs(prompt, stderr);
    if (fgets(answer, static_cast<int>(size), stdin) == nullptr) {
        if (ferror(stdin))
            SystemErrorReport();
        Fail("\nNo file name given: end of input.\n");
    }
    size_t n = strlen(answer);
    if (n > 0 && answer[n - 1] == '\n')
        answer[n - 1] = '\0';
    else if (n == size - 1)
        DiscardRestOfLine();
    return true;
}

// AskAgain: after Flnm could not be used, the system error report, then
// the end (batch mode) or another name read into Flnm (room for 80) by
// ask, the prompt naming Flnm escaped; false when ask gave the prompt up.
static bool AskAgain(char *Flnm, const char *batchMessage, const char *prompt, AskName ask)
{
    SystemErrorReport();
    EscapedPath shown = ShownPath(Flnm);
    if (Batch_Mode)
        Fail(batchMessage, shown.c_str());
    std::vector<char> text(strlen(prompt) + strlen(shown.c_str()) + 1);  // prompt's %s filled in
    snprintf(text.data(), text.size(), prompt, shown.c_str());
    return ask(text.data(), Flnm, FILENAME_SIZE);
}

// PromptUntilOpen: tryOpen() until it opens Flnm, asking for another
// name through ask after each failure, or stopping in batch mode; false
// when ask gives the prompt up or, with emptyCancels, the answer is empty.
static bool PromptUntilOpen(char *Flnm, const std::function<bool()> &tryOpen,
                            const char *batchMessage, const char *prompt, AskName ask,
                            bool emptyCancels)
{
    while (!tryOpen()) {
        if (!AskAgain(Flnm, batchMessage, prompt, ask))
            return false;
        if (emptyCancels && Flnm[0] == '\0')
            return false;
    }
    return true;
}

// OpenWithPrompt: opens Flnm in mode until it works, as PromptUntilOpen
// with the prompt on standard error.
static FILE *OpenWithPrompt(char *Flnm, const char *mode, const char *batchMessage,
                            const char *prompt)
{
    FILE *stream = nullptr;
    PromptUntilOpen(Flnm, [&] { return (stream = fopen(Flnm, mode)) != nullptr; }, batchMessage,
                    prompt, AskOnStandardError, false);
    return stream;
}

static const char INPUT_BATCH_MESSAGE[] = "Input file %s cannot be opened.\n";
static const char INPUT_PROMPT[] = "Input file %s cannot be opened. Enter new filename: ";
static const char OUTPUT_BATCH_MESSAGE[] = "Output file %s cannot be opened.\n";
static const char OUTPUT_PROMPT[] = "Output file %s cannot be opened. Enter new file name: ";

FILE *NoFailOpenInputFile(char *Flnm)
{
    return OpenWithPrompt(Flnm, "r", INPUT_BATCH_MESSAGE, INPUT_PROMPT);
}

int OpenInputFileOrCancel(char *Flnm, AskName ask)
{
    int fd = -1;
    auto tryOpen = [&] {
        fd = open(Flnm, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        return fd != -1;
    };
    return PromptUntilOpen(Flnm, tryOpen, INPUT_BATCH_MESSAGE, INPUT_PROMPT, ask, true) ? fd : -1;
}

FILE *NoFailOpenOutputFile(char *Flnm)
{
    return OpenWithPrompt(Flnm, "wb", OUTPUT_BATCH_MESSAGE, OUTPUT_PROMPT);
}

void AskForOutputName(char *Flnm)
{
    AskAgain(Flnm, OUTPUT_BATCH_MESSAGE, OUTPUT_PROMPT, AskOnStandardError);
}

bool NoFailClose(FILE *file)
{
    if (file == nullptr)
        return true;
    if (fclose(file) == -1) {
        SystemErrorReport();
        return false;
    }
    return true;
}

long get_file_size_stat(const char *filename)
{
    struct stat status;
    if (stat(filename, &status) == -1) {
        perror("Error getting file stats");
        return -1;
    }
    return status.st_size;
}

void GetFilename(char *dest, const char *src)
{
    size_t n = strlen(src);
    if (n >= FILENAME_SIZE)
        Fail("filename length exceeds %d characters.\n", static_cast<int>(FILENAME_SIZE));
    memcpy(dest, src, n + 1);
}

#include "record_map.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "tape.h"
#include "utils.h"

constexpr size_t PIPED_MARKS = 64;  // a line's marks through a pipe or into a file
constexpr size_t MARKS_STEP = 16;   // on a terminal, a line's marks are a multiple of this
constexpr size_t LINE_HEAD = 9;     // "  0x0000 ", before a line's marks

// MarksALine: on a terminal that knows its width, as many marks a line
// as fit after the head, a multiple of 16 and at least 16; otherwise 64.
static size_t MarksALine()
{
    int rows, columns;
    if (!isatty(STDOUT_FILENO) || !TerminalSize(STDOUT_FILENO, &rows, &columns))
        return PIPED_MARKS;
    size_t room = static_cast<size_t>(columns) > LINE_HEAD ? columns - LINE_HEAD : 0;
    return std::max(MARKS_STEP, room / MARKS_STEP * MARKS_STEP);
}

// Coloured: the map goes to a terminal that has not asked for no colour.
static bool Coloured()
{
    const char *noColor = getenv("NO_COLOR");
    const char *term = getenv("TERM");
    bool dumb = term != nullptr && strcmp(term, "dumb") == 0;
    return isatty(STDOUT_FILENO) && (noColor == nullptr || noColor[0] == '\0') && !dumb;
}

// ColourOf: the SGR colour of a mark: green good (or agreed), red
// damaged, yellow missing, bold yellow a checksum alone, magenta a vote,
// cyan the only copy's recording.
static const char *ColourOf(char mark)
{
    switch (mark) {
    case '.': return "32";
    case 'x': return "31";
    case '-': return "33";
    case 'v': return "35";
    case '=': return "32";
    case 's': return "1;33";
    default: return "36";
    }
}

// PrintLine: marks from at, at most width of them.
static void PrintLine(const std::string &marks, size_t at, size_t width, bool colour)
{
    printf("  0x%04zX ", at * RECORD_SIZE);
    size_t end = std::min(marks.size(), at + width);
    for (size_t i = at; i < end;) {
        size_t run = i;
        while (run < end && marks[run] == marks[i])
            run++;
        if (colour)
            printf("\033[%sm", ColourOf(marks[i]));
        printf("%.*s", static_cast<int>(run - i), marks.c_str() + i);
        i = run;
    }
    printf("%s\n", colour ? "\033[0m" : "");
}

void RecordMap_Print(const std::string &marks)
{
    bool colour = Coloured();
    size_t width = MarksALine();
    for (size_t at = 0; at < marks.size(); at += width)
        PrintLine(marks, at, width, colour);
}

char RecordMap_Source(size_t recording)
{
    return recording < 9 ? static_cast<char>('1' + recording) : '+';
}

#include "record_map.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "tape.h"

constexpr size_t MARKS_A_LINE = 64;

// Coloured: the map goes to a terminal that has not asked for no colour.
static bool Coloured()
{
    const char *noColor = getenv("NO_COLOR");
    const char *term = getenv("TERM");
    bool dumb = term != nullptr && strcmp(term, "dumb") == 0;
    return isatty(STDOUT_FILENO) && (noColor == nullptr || noColor[0] == '\0') && !dumb;
}

// ColourOf: the SGR colour of a mark: green good, red damaged, yellow
// missing, magenta a vote, cyan the other evidence.
static const char *ColourOf(char mark)
{
    switch (mark) {
    case '.': return "32";
    case 'x': return "31";
    case '-': return "33";
    case 'v': return "35";
    default: return "36";
    }
}

// PrintLine: marks from at, at most a line of them.
static void PrintLine(const std::string &marks, size_t at, bool colour)
{
    printf("  0x%04zX ", at * RECORD_SIZE);
    size_t end = std::min(marks.size(), at + MARKS_A_LINE);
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
    for (size_t at = 0; at < marks.size(); at += MARKS_A_LINE)
        PrintLine(marks, at, colour);
}

char RecordMap_Source(size_t recording)
{
    return recording < 9 ? static_cast<char>('1' + recording) : '+';
}

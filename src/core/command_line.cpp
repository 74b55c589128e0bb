/*
 * Steps through the options before a file name and words the refusals. NextOption is called with
 * the same index until it returns 0, and OptionsEndAtTheFileName then judges where that index
 * stopped. On -1 the index has not moved, so SayOptionRefused can examine the same argument again
 * for the reason. AnswerHelpOrVersion has to come before that loop, which refuses --help for its
 * length.
 */
#include "command_line.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "shown.h"

int NextOption(int argc, char *argv[], int *Param, const char *valued, const char *plain,
               const char **value)
{
    if (*Param >= argc || argv[*Param][0] != '-')
        return 0;
    const char *p = argv[*Param];
    // Length two also keeps p[1] from being the terminator, which strchr would find in any string.
    if (strlen(p) != 2)
        return -1;
    int values;
    if (strchr(valued, p[1]) != nullptr)
        values = 1;
    else if (strchr(plain, p[1]) != nullptr)
        values = 0;
    else
        return -1;
    // A valued option at 1 passes with argc 4 (1 < 2), leaving 3 for the name; with argc 3 it is
    // refused (1 >= 1).
    if (*Param >= argc - 1 - values)
        return -1;
    *value = values ? argv[*Param + 1] : nullptr;
    *Param += 1 + values;
    return p[1];
}

void SayRefused(const char *program, const char *format, ...)
{
    char said[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(said, sizeof said, format, args);
    va_end(args);
    // the arguments it names are the user's, shown escaped
    fprintf(stderr, "%s: %s\n", program, ShownPath(said).c_str());
}

// IsOneOf: word is one of the words up to the null.
static bool IsOneOf(const char *word, const char *const words[])
{
    for (; *words != nullptr; words++)
        if (strcmp(word, *words) == 0)
            return true;
    return false;
}

void SayOptionRefused(const char *program, char *argv[], int Param, const char *valued,
                      const char *plain, const char *const alone[])
{
    const char *p = argv[Param];
    bool letter = strlen(p) == 2;
    static const char lastIsTheName[] = "the last argument is the file name";
    if (IsOneOf(p, alone))
        SayRefused(program, "%s must be the only argument", p);
    else if (strlen(p) > 2 && p[1] != '-')
        SayRefused(program, "unknown option %s: each option is one letter, an argument of its own",
                   p);
    else if (letter && strchr(valued, p[1]) != nullptr)
        SayRefused(program, "%s needs a value and a file name after it: %s", p, lastIsTheName);
    else if (letter && strchr(plain, p[1]) != nullptr)
        SayRefused(program, "%s needs a file name after it: %s", p, lastIsTheName);
    else
        SayRefused(program, "unknown option %s", p);
}

bool OptionsEndAtTheFileName(int argc, char *argv[], int Param)
{
    // Also true when no argument is left at all, so true does not prove that a file name was
    // given.
    if (Param >= argc - 1)
        return true;
    fprintf(stderr,
            "Argument \"%s\" is neither an option nor the file name: options come first, "
            "the file name last.\n",
            ShownPath(argv[Param]).c_str());
    return false;
}

void AnswerHelpOrVersion(int argc, char *argv[], const char *program, const char *help)
{
    if (argc != 2)
        return;
    if (strcmp(argv[1], "--help") == 0)
        fputs(help, stdout);
    else if (strcmp(argv[1], "--version") == 0)
        printf("%s %s\n", program, QUORVANE_VERSION);
    else
        return;
    exit(0);
}

// command_line: the options read, a refused command line said, and
// --help and --version answered.
#pragma once

// NextOption: the option at argv[*Param], each an argument of two
// characters, a minus sign and a letter from valued (takes the next
// argument, stored in *value) or plain. Moves *Param past it. Returns the
// letter; 0 where the options end (no argument left, or one without a
// leading minus sign); -1 for an unknown letter, a longer argument, or an
// option or value that would stand as the last argument, which is always
// the file name.
int NextOption(int argc, char *argv[], int *Param, const char *valued, const char *plain,
               const char **value);

// SayRefused: the first line of a refused command line on standard
// error, "program: " and the reason (a printf format) naming the argument
// and what is wrong with it, shown escaped (ShownPath), cut after 1023
// bytes; the program's usage text follows it.
[[gnu::format(printf, 2, 3)]] void SayRefused(const char *program, const char *format, ...);
// SayOptionRefused: SayRefused with why NextOption, given the same
// valued and plain letters, returned -1 at argv[Param]: an unknown option,
// one of the arguments that stand only alone (alone, up to a null), or an
// option without the arguments it needs after it.
void SayOptionRefused(const char *program, char *argv[], int Param, const char *valued,
                      const char *plain, const char *const alone[]);

// OptionsEndAtTheFileName: true when nothing stands between the end of
// the options, at argv[Param], and the last argument, the file name.
// Otherwise names the first argument that does on standard error, for
// the caller's usage text to follow, and returns false.
bool OptionsEndAtTheFileName(int argc, char *argv[], int Param);

// AnswerHelpOrVersion: when the only argument is --help or --version,
// prints help (or program and the version) on standard output and ends
// with status 0; any other command line returns untouched, to be read by
// the program's own rules.
void AnswerHelpOrVersion(int argc, char *argv[], const char *program, const char *help);

// Arguments: a fuzz input as a command line. The input is cut at each 0x00
// into arguments after argv[0]; every argument is a string of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "command_line.h"
#include "common.h"
#include "fuzz_stop.h"
#include "promise.h"

class Arguments {
public:
    Arguments(const char *program, const uint8_t *data, size_t size, size_t most = 64);
    int argc() const { return static_cast<int>(pointers_.size()) - 1; }
    char **argv() { return pointers_.data(); }
    // Only: the command line is program and this one argument.
    bool Only(const char *argument) const;

private:
    std::vector<std::string> texts_;
    std::vector<char *> pointers_;  // argc + 1 entries, the last null
};

// ScanCommandLine: the input as program's command line, through the
// answer to a lone --help or --version and then scan(argc, argv), the
// program's own rules. A stop must end with status 1, or 0 for a lone
// --help or --version.
template <class Scan>
void ScanCommandLine(const char *program, const uint8_t *data, size_t size, Scan scan)
{
    Arguments args(program, data, size);
    int argc = args.argc();
    char **argv = args.argv();
    bool returned = RunStoppable([&] {
        AnswerHelpOrVersion(argc, argv, program, "help\n");
        scan(argc, argv);
    });
    bool asked = args.Only("--help") || args.Only("--version");
    PROMISE(returned || ExitStatus == (asked ? 0 : 1));
}

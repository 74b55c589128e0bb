// Arguments: a fuzz input as a command line. The input is cut at each 0x00
// into arguments after argv[0]; every argument is a string of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class Arguments {
public:
    Arguments(const char *program, const uint8_t *data, size_t size, size_t most = 64);
    int argc() const { return int(pointers_.size()) - 1; }
    char **argv() { return pointers_.data(); }
    // Only: the command line is program and this one argument.
    bool Only(const char *argument) const;

private:
    std::vector<std::string> texts_;
    std::vector<char *> pointers_;  // argc + 1 entries, the last null
};

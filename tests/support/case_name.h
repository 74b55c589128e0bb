// The rows of a parameterised test's table, each known by its `what`: the
// row as gtest shows it in a failure message, and in words or joined the
// name of the test the row makes.
#pragma once

#include <cctype>
#include <concepts>
#include <gtest/gtest.h>
#include <ostream>
#include <string>

// NamedCase: a row with a `what`.
template <typename Case>
concept NamedCase = requires(const Case &c) {
    { c.what } -> std::convertible_to<std::string>;
};

// PrintTo: a row shown by its name. gtest finds it by argument-dependent
// lookup, in the global namespace for a row declared there and, through
// the using-declaration below, in the test file's unnamed namespace.
template <NamedCase Case>
void PrintTo(const Case &c, std::ostream *os)
{
    *os << c.what;
}

namespace {
using ::PrintTo;
}

// CaseName: a row's test named after it, for INSTANTIATE_TEST_SUITE_P.
// A row described in words takes them joined, each word capitalised
// ("menu: a FIFO meanwhile" is MenuAFIFOMeanwhile), since a test's name
// holds letters and digits only; a name already so is kept as it is.
struct CaseName {
    template <NamedCase Case>
    std::string operator()(const testing::TestParamInfo<Case> &info) const
    {
        return Joined(info.param.what);
    }

    static std::string Joined(const std::string &words)
    {
        std::string name;
        bool wordStarts = true;
        for (char c : words) {
            const auto letter = static_cast<unsigned char>(c);
            if (c == '\'')
                continue;  // "user's" is one word
            if (!std::isalnum(letter)) {
                wordStarts = true;
                continue;
            }
            name += wordStarts ? static_cast<char>(std::toupper(letter)) : c;
            wordStarts = false;
        }
        return name;
    }
};

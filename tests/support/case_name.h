// The rows of a parameterised test's table, each known by its `what`: the
// name of the test the row makes, and the row as gtest shows it in a
// failure message.
#pragma once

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
struct CaseName {
    template <NamedCase Case>
    std::string operator()(const testing::TestParamInfo<Case> &info) const
    {
        return info.param.what;
    }
};

#pragma once
// Shared by the writer and the descriptions: the shortest round-trip digits
// of a finite, non-zero double.

#include <string>

namespace velvary::json::detail {

struct Digits {
    bool negative = false;
    std::string digits;  // no leading or trailing zeros
    int exponent = 0;    // value = 0.d1d2d3... * 10^(exponent + 1)
};

Digits shortest_digits(double value);
// Always positional: 2.5, 100000000000000000000, 0.0000001 (no ".0" added).
std::string positional(const Digits& digits);

}  // namespace velvary::json::detail

// Order of numeric index and sort keys: missing values first, in the host's order.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>

#include "tables_impl.h"

namespace {

double bits(uint64_t b) {
    double d;
    std::memcpy(&d, &b, 8);
    return d;
}

TEST(NumericKeys, MissingValuesSortBelowNumbersInTheHostsOrder) {
    // ._ < . < .A < .B < .Z < -infinity < -1 < 0 (= -0) < 1 < +infinity
    const double ordered[] = {
        bits(0xFFFFFF0000000000ull), bits(0xFFFFFE0000000000ull), bits(0xFFFFFD0000000000ull),
        bits(0xFFFFFC0000000000ull), bits(0xFFFFE40000000000ull),
        -std::numeric_limits<double>::infinity(), -1.0, 0.0, 1.0,
        std::numeric_limits<double>::infinity(),
    };
    const int n = sizeof ordered / sizeof ordered[0];
    for (int i = 0; i + 1 < n; ++i) {
        EXPECT_LT(qovtab::numericKey(ordered[i]), qovtab::numericKey(ordered[i + 1])) << "at " << i;
    }
    EXPECT_EQ(qovtab::numericKey(0.0), qovtab::numericKey(-0.0));
}

}  // namespace

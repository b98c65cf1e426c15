/*
** Tests of the exact interval conversion table: the named entries, the
** YEAR fallback of unknown codes, and the table's own consistency.
*/
#include <gtest/gtest.h>

#include "qovstats.h"

namespace {

TEST(IntervalConversion, EntriesByCodeWithUnknownCodesAsYear) {
    struct Case { int32_t from, to; double factor; };
    const Case cases[] = {
        {45, 25, 30.0}, {60, 27, 260.0}, {60, 25, 365.0}, {25, 60, 0.0027397260273972603},
        {27, 30, 0.2}, {40, 35, 1.5}, {50, 30, 13.0}, {55, 25, 182.5}, {30, 27, 5.0},
        {0, 45, 12.0}, {99, 45, 12.0}, {45, -1, 0.08333333333333333}, {26, 26, 1.0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(qovrskaGetExactIntervalConversion(c.from, c.to), c.factor) << c.from << " -> " << c.to;
}

TEST(IntervalConversion, OppositeConversionsAreReciprocal) {
    const int32_t codes[] = {25, 27, 30, 35, 40, 45, 50, 55, 60};
    for (int32_t f : codes)
        for (int32_t t : codes)
            EXPECT_NEAR(qovrskaGetExactIntervalConversion(f, t) * qovrskaGetExactIntervalConversion(t, f), 1.0, 1e-15)
                << f << " <-> " << t;
}

}  // namespace

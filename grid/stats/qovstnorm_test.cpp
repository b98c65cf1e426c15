/*
** The error function family against the C library's erf and erfc (an
** independent implementation) across Cody's three regions, and the fixed
** tail values.
*/
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "grid/stats/qovstnorm.h"

namespace {

TEST(ErrorFunction, AgreesWithTheLibraryInEveryRegionAndBothSigns) {
    /* Region ends 0.46875 and 4 and points inside each region. */
    const double xs[] = {0.0,  1e-20, 1e-10, 0.1, 0.3,  0.46875, 0.46876, 0.5, 0.8, 1.0, 1.5, 2.0,
                         2.75, 3.5,   4.0,   4.0001, 4.5, 5.5, 7.0, 10.0, 15.0, 20.0, 26.0};
    for (double a : xs) {
        for (double x : {a, -a}) {
            const double y = std::fabs(x);
            const double erfTol = 4e-16 * std::fabs(std::erf(x)) + 1e-300;
            EXPECT_NEAR(zferf(x), std::erf(x), erfTol) << x;
            /* erfc's relative error grows with y^2 beyond 4 (y^2 is rounded before exp). */
            const double rel = y <= 4.0 ? 3e-15 : 3e-15 + 2.5e-16 * y * y;
            EXPECT_NEAR(zferfc(x), std::erfc(x), rel * std::erfc(x)) << x;
            /* Phi's argument x/sqrt(2) is rounded once more: its y^2 term counts x^2. */
            const double phi = 0.5 * std::erfc(-x / std::sqrt(2.0));
            EXPECT_NEAR(zprbnrm(x), phi, (3e-15 + 2.5e-16 * x * x) * phi + 1e-300)
                << x;
        }
    }
}

TEST(ErrorFunction, FarTailsTinyArgumentsAndMissingValues) {
    EXPECT_EQ(zferfc(27.0), 0.0);
    EXPECT_EQ(zferfc(-27.0), 2.0);
    EXPECT_EQ(zferf(27.0), 1.0);
    EXPECT_EQ(zferf(-27.0), -1.0);
    EXPECT_EQ(zferfc(2000.0), 0.0);
    EXPECT_NEAR(zferf(1e-300), 1.1283791670955126e-300, 1e-315);
    EXPECT_GT(zferf(1e-300), 0.0);
    EXPECT_EQ(zprbnrm(0.0), 0.5);
    EXPECT_EQ(zprbnrm(-40.0), 0.0);
    EXPECT_EQ(zprbnrm(40.0), 1.0);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_TRUE(std::isnan(zferf(nan)));
    EXPECT_TRUE(std::isnan(zferfc(nan)));
    EXPECT_TRUE(std::isnan(zprbnrm(nan)));
}

}  // namespace

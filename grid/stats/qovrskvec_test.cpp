/*
** The axpy on short and long vectors, in place (long ones through the
** BLAS) and into another vector, and the scaling.
*/
#include <gtest/gtest.h>

#include <vector>

#include "grid/stats/qovrskvec.h"

namespace {

TEST(VectorRoutines, AxpyInPlaceAndIntoAnotherVectorAtEveryLength) {
    for (int64_t n : {0, 1, 249, 250, 1000}) {
        std::vector<double> x(static_cast<size_t>(n) + 1), y(static_cast<size_t>(n) + 1), out(static_cast<size_t>(n) + 1, -7);
        for (int64_t i = 0; i <= n; ++i) {
            x[static_cast<size_t>(i)] = static_cast<double>(i);
            y[static_cast<size_t>(i)] = 1.0;
        }
        hzvaxpy(out.data(), y.data(), x.data(), n, 2.0);
        hzvaxpy(y.data(), y.data(), x.data(), n, 2.0);
        for (int64_t i = 0; i < n; ++i) {
            ASSERT_EQ(out[static_cast<size_t>(i)], 2.0 * i + 1) << n;
            ASSERT_EQ(y[static_cast<size_t>(i)], 2.0 * i + 1) << n;
        }
        EXPECT_EQ(out[static_cast<size_t>(n)], -7.0) << "nothing past n";
        EXPECT_EQ(y[static_cast<size_t>(n)], 1.0) << "nothing past n";
    }
    double y = 5;
    hzvaxpy(&y, &y, &y, -3, 2.0);
    EXPECT_EQ(y, 5.0);
}

TEST(VectorRoutines, ScalingInPlace) {
    double v[3] = {1, -2, 4};
    zvscl11(v, v, 3, -0.5);
    EXPECT_EQ(v[0], -0.5);
    EXPECT_EQ(v[1], 1.0);
    EXPECT_EQ(v[2], -2.0);
}

TEST(Zisub, PackedLowerTriangleIndexIsSymmetricAndExactOnBothSidesOf180) {
    const struct { int64_t i, j, at; } cases[] = {
        {0, 0, 0}, {1, 0, 1}, {1, 1, 2}, {2, 5, 17}, {5, 2, 17},
        {180, 180, 16470}, {181, 0, 16471}, {181, 3, 16474},
        {200000, 199999, 20000300000LL - 1}, {3000000000LL, 1, 4500000001500000001LL},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(zisub(c.i, c.j), c.at) << c.i << "," << c.j;
        EXPECT_EQ(zisub(c.j, c.i), c.at) << c.j << "," << c.i;
    }
}

}  // namespace

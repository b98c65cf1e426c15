/*
** The axpy on short and long vectors, in place (long ones through the
** BLAS) and into another vector, the scaling, the inner product on both
** sides of its BLAS length, and the quadratic forms of a packed matrix
** against the full matrix.
*/
#include <gtest/gtest.h>

#include <vector>

#include "grid/stats/qovrskvec.h"

namespace {

// The vector routines are run at lengths on both sides of their switch points, so the plain loops
// and the BLAS paths must give the same answers. Spare elements behind the vectors reveal access
// past n. The index and quadratic-form tests use hand-computed positions and a full-matrix sum as
// references.
TEST(VectorRoutines, AxpyInPlaceAndIntoAnotherVectorAtEveryLength) {
    for (int64_t n : {0, 1, 249, 250, 1000}) {
        std::vector<double> x(static_cast<size_t>(n) + 1), y(static_cast<size_t>(n) + 1), out(static_cast<size_t>(n) + 1, -7);
        for (int64_t i = 0; i <= n; ++i) {
            x[static_cast<size_t>(i)] = static_cast<double>(i);
            y[static_cast<size_t>(i)] = 1.0;
        }
        // Must run before the in-place call, which overwrites the y it reads. Different vectors
        // keep this one on the plain loop at every length, while the next reaches the BLAS from
        // 250.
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
    // For (2, 5) the larger index gives 5 * 6 / 2 = 15, plus 2 is 17. The last two cases need
    // products beyond 32 bits, and the largest still fits in 64.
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

TEST(VectorRoutines, InnerProductOnShortAndLongVectors) {
    for (int64_t n : {0, 1, 499, 500, 1200}) {
        // The filler of 9 would add 81 to the sum if element n were read.
        std::vector<double> x(static_cast<size_t>(n) + 1, 9.0), y(static_cast<size_t>(n) + 1, 9.0);
        double want = 0;
        for (int64_t i = 0; i < n; ++i) {
            // Small whole numbers and halves keep every partial sum exact, so the order in which
            // the BLAS adds them cannot break the equality check.
            x[static_cast<size_t>(i)] = static_cast<double>(i % 7) - 3;
            y[static_cast<size_t>(i)] = 0.5 * static_cast<double>(i % 5);
            want += x[static_cast<size_t>(i)] * y[static_cast<size_t>(i)];
        }
        EXPECT_EQ(hzinner(x.data(), y.data(), n), want) << n;
    }
    EXPECT_EQ(hzinner(nullptr, nullptr, -1), 0.0);
}

TEST(VectorRoutines, QuadraticFormsOfAPackedMatrix) {
    /* [[2, 1], [1, 3]] and x = (1, 1): 7 */
    const double A2[3] = {2, 1, 3}, ones[2] = {1, 1};
    double out = 0;
    // A single vector needs no work space, hence the null pointer. The form is 2 + 2 * 1 + 3 = 7.
    zqform(A2, 2, ones, 1, &out, nullptr, 0);
    EXPECT_EQ(out, 7.0);
    zqform(A2, 2, ones, 1, &out, nullptr, 1);
    EXPECT_EQ(out, 14.0) << "accumulated";
    zqform(A2, 2, ones, 0, &out, nullptr, 0);
    EXPECT_EQ(out, 14.0) << "no vectors, nothing written";
    /* three vectors of a 3 x 3 matrix: the lower triangle of X'AX by rows */
    const double full[3][3] = {{4, 1, -2}, {1, 5, 0.5}, {-2, 0.5, 6}};
    // Row by row up to the diagonal, the order zqform expects: 4, 1, 5, -2, 0.5, 6.
    std::vector<double> packed;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j <= i; ++j) packed.push_back(full[i][j]);
    // Three vectors stored one after another; the first, (1, 0, 2), gives 4 - 8 + 24 = 20 in
    // tri[0].
    const double X[9] = {1, 0, 2, -1, 3, 0.5, 0.25, -2, 1};
    double tri[6], work[3];
    zqform(packed.data(), 3, X, 3, tri, work, 0);
    int at = 0;
    for (int k = 0; k < 3; ++k)
        for (int j = 0; j <= k; ++j) {
            // The reference sums over the full matrix, so it does not depend on the packed
            // indexing under test.
            double want = 0;
            for (int r = 0; r < 3; ++r)
                for (int c = 0; c < 3; ++c) want += X[j * 3 + r] * full[r][c] * X[k * 3 + c];
            EXPECT_DOUBLE_EQ(tri[at++], want) << k << " " << j;
        }
    double one = 0;
    // X + 3 is the second vector, whose diagonal entry (1, 1) sits at packed position 2. This ties
    // the single-vector path to the general one.
    zqform(packed.data(), 3, X + 3, 1, &one, nullptr, 0);
    EXPECT_DOUBLE_EQ(one, tri[2]) << "one vector's form equals its diagonal entry";
}

}  // namespace

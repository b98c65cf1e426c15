/*
** Tests of the interpolation library on its own: the setting names, the
** bracketing of knots, the spline pieces of two, three and four points
** and their end conditions, and bilinear grids with constant
** extrapolation.
*/
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "rskinterp.h"

namespace {

/* Room for the pieces of n points. */
struct Pieces {
    // The pointers in p aim into this vector, so a copy of the struct would still point at the
    // source's storage.
    std::vector<double> room;
    SplinePieces p{};
    explicit Pieces(int32_t n) : room(static_cast<size_t>(6 * n), 0.0) {
        double** arrays[6] = {&p.knot, &p.a, &p.b, &p.c, &p.d, &p.spare};
        // Slice i starts at i * n: for n = 4, knot sits at 0, a at 4, b at 8, c at 12, d at 16 and
        // spare at 20, which uses up the 24 doubles.
        for (int32_t i = 0; i < 6; ++i) *arrays[i] = room.data() + i * n;
    }
};

TEST(InterpNames, ExactLengthCaseBlind) {
    struct Case { const char* text; int32_t method, ends, extrap; };
    // Each text goes through all three lookups, so a zero also states that the other two do not
    // claim the name. A bare "Spline" implies end code 1, the same as "(NOTAKNOT)", and one
    // trailing blank is enough to lose the match.
    const Case cases[] = {
        {"linear", 1, 0, 0},          {"LogLinear", 2, 0, 0},         {"CUBIC", 3, 0, 0},
        {"Spline", 4, 1, 0},          {"spline(natural)", 4, 4, 0},   {"SPLINE(NOTAKNOT)", 4, 1, 0},
        {"STEP", 5, 0, 0},            {"fwdrate", 6, 0, 0},           {"SPLINE ", 0, 0, 0},
        {"SPLINES", 0, 0, 0},         {"", 0, 0, 0},                  {"const", 0, 0, 2},
        {"CONSTANT", 0, 0, 2},        {"Miss", 0, 0, 1},              {"MISSING", 0, 0, 1},
        {"CONSTANTS", 0, 0, 0},
    };
    for (const Case& c : cases) {
        auto len = static_cast<int32_t>(strlen(c.text));
        EXPECT_EQ(getInterpolationMethodType(c.text, len), c.method) << c.text;
        EXPECT_EQ(getEndpointConstraintType(c.text, len), c.ends) << c.text;
        EXPECT_EQ(getExtrapolationMethodType(c.text, len), c.extrap) << c.text;
    }
}

TEST(InterpCurves, BracketsAndTwoPointRules) {
    const double v[] = {1, 2, 4};
    struct Case { double x; int32_t lo, hi; };
    // A point within the tolerance of a knot gives lo == hi, even just outside the range: 1 - 5e-9
    // hits knot 0, while 4.1 is past the end and gives -1 for both.
    const Case cases[] = {{0.5, -1, -1}, {1 - 5e-9, 0, 0}, {1.5, 0, 1}, {2 + 1e-9, 1, 1},
                          {3, 1, 2},     {4 + 1e-9, 2, 2}, {4.1, -1, -1}};
    for (const Case& c : cases) {
        // 7 is not an expected index, so an output left unwritten fails the checks.
        int32_t lo = 7, hi = 7;
        find_index(v, 3, &lo, &hi, c.x);
        EXPECT_EQ(lo, c.lo) << c.x;
        EXPECT_EQ(hi, c.hi) << c.x;
    }
    // The arguments run y0, y1, x0, x1, x. With zero width the linear rule returns the first
    // value, where the log-linear rule gives NaN.
    EXPECT_EQ(linear_interpolation(10, 20, 1, 1, 1), 10);
    EXPECT_EQ(log_linear_interpolation(0, 20, 1, 2, 1.5), 0);
    EXPECT_TRUE(std::isnan(log_linear_interpolation(5, 20, 1, 1, 1)));
    EXPECT_TRUE(std::isnan(forward_rate_interpolation(0.01, 0.02, 0, 1, 0)));
    EXPECT_TRUE(std::isnan(linear_interpolation(NAN, 20, 1, 2, 1.5)));
    /* The forward rate between the two terms is constant: (1 + r(x))^x grows by one factor per year. */
    double r15 = forward_rate_interpolation(0.02, 0.03, 1, 2, 1.5);
    // fwd is 1.0609 / 1.02, about 1.0401. Half a year at that factor takes 1.02 to about 1.04025,
    // so r15 is near 0.02666.
    double fwd = std::pow(1.03, 2) / 1.02;
    EXPECT_NEAR(std::pow(1 + r15, 1.5), 1.02 * std::sqrt(fwd), 1e-14);
    EXPECT_EQ(interpolate_precheck(v, 3), 0);
    // A repeated knot, a NaN and a descending pair are each refused, as is an empty knot list
    // below.
    const double bad[][3] = {{1, 1, 2}, {1, NAN, 2}, {2, 1, 3}};
    for (const auto& b : bad) EXPECT_EQ(interpolate_precheck(b, 3), -1);
    EXPECT_EQ(interpolate_precheck(v, 0), -1);
}

TEST(InterpCurves, SplinesOfTwoThreeAndFourPoints) {
    /* Not-a-knot splines: the chord, the parabola and the cubic through the points, each one piece. */
    auto poly = [](const std::vector<double>& c, double x) {
        double r = 0;
        // Horner's scheme from the highest coefficient down. The test runs before the decrement,
        // so the unsigned index ends after 0 without wrapping into another pass.
        for (size_t i = c.size(); i-- > 0;) r = r * x + c[i];
        return r;
    };
    // Coefficients are in ascending powers, and a shape with n of them is sampled at n points,
    // which fix one polynomial of degree n - 1.
    const std::vector<std::vector<double>> shapes = {{1, 2}, {1, -2, 3}, {2, -1, 0.5, 0.25}};
    for (const std::vector<double>& c : shapes) {
        auto n = static_cast<int32_t>(c.size());
        std::vector<double> x, y;
        for (int32_t i = 0; i < n; ++i) {
            // The spacing is uneven on purpose of the formula: 0.5, 2.0, 3.9, 6.2 for four points.
            x.push_back(0.5 + i * 1.3 + i * i * 0.2);
            y.push_back(poly(c, x.back()));
        }
        Pieces p(n);
        ASSERT_EQ(zcubspl(n, x.data(), y.data(), &p.p, RSK_END_NOTAKNOT, RSK_END_NOTAKNOT, 0, 0), 0);
        EXPECT_EQ(p.p.count, 1) << n;
        for (double t = x.front(); t <= x.back(); t += 0.1)
            EXPECT_NEAR(cubic_spline_interpolation(&p.p, t), poly(c, t), 1e-12) << n << " at " << t;
    }
    /* Natural, slope and curvature ends of three points, and of two (one cubic meeting both ends). */
    const double x[] = {0, 1, 3}, y[] = {1, 3, 2};
    Pieces p(3);
    ASSERT_EQ(zcubspl(3, x, y, &p.p, RSK_END_NATURAL, RSK_END_NATURAL, 0, 0), 0);
    ASSERT_EQ(p.p.count, 2);
    EXPECT_NEAR(p.p.c[0], 0, 1e-14);                                   /* no curvature at the first knot */
    // A piece is a polynomial in the distance from its left knot. The last one spans 1 to 3, so
    // its second derivative at the end is 2c + 6d * 2.
    EXPECT_NEAR(2 * p.p.c[1] + 6 * p.p.d[1] * 2, 0, 1e-12);           /* nor at the last */
    for (int32_t i = 0; i < 3; ++i) EXPECT_NEAR(cubic_spline_interpolation(&p.p, x[i]), y[i], 1e-13);
    // The two trailing numbers belong to the end kinds in order: slope 0.5 at the first knot,
    // second derivative -1 at the last.
    ASSERT_EQ(zcubspl(3, x, y, &p.p, RSK_END_SLOPE, RSK_END_CURVATURE, 0.5, -1), 0);
    EXPECT_NEAR(p.p.b[0], 0.5, 1e-14);
    EXPECT_NEAR(2 * p.p.c[1] + 6 * p.p.d[1] * 2, -1, 1e-12);
    // Rising from 1 to 3 over unit width with slopes 1 and 4 gives 1 + t + t^3, so b is 1, c is 0
    // and d is 1.
    ASSERT_EQ(zcubspl(2, x, y, &p.p, RSK_END_SLOPE, RSK_END_SLOPE, 1, 4), 0);
    EXPECT_EQ(p.p.count, 1);
    EXPECT_NEAR(p.p.b[0], 1, 1e-14);
    EXPECT_NEAR(p.p.b[0] + 2 * p.p.c[0] + 3 * p.p.d[0], 4, 1e-13);
    EXPECT_NEAR(cubic_spline_interpolation(&p.p, 1), 3, 1e-14);
    ASSERT_EQ(zcubspl(2, x, y, &p.p, RSK_END_CURVATURE, 99, 0, 0), 0);  /* both natural: the chord */
    EXPECT_NEAR(cubic_spline_interpolation(&p.p, 0.25), 1.5, 1e-14);
    // The preceding call left a count of 1, so this also shows that a refused call resets the
    // pieces, after which evaluation gives NaN.
    EXPECT_EQ(zcubspl(0, x, y, &p.p, 1, 1, 0, 0), -1);
    EXPECT_EQ(p.p.count, 0);
    EXPECT_TRUE(std::isnan(cubic_spline_interpolation(&p.p, 1)));
}

TEST(InterpCurves, KnotsAreExactForEveryMethod) {
    const double x[] = {1, 2, 4, 7}, y[] = {10, 20.3, 40.7, 5.1};
    Pieces p(4);
    const InterpCurve curve{4, x, y};
    for (int32_t m = 0; m <= 6; ++m) {
        // Fresh settings for each method: the extrapolation changed further down must not carry
        // over to the next round.
        InterpSettings s{};
        s.method = m;
        s.pieces = &p.p;
        s.lowerKind = s.upperKind = RSK_END_NOTAKNOT;
        for (int32_t i = 0; i < 4; ++i) {
            // Equality is exact because a hit within the tolerance returns the stored value. The
            // end knots count too, although the shifted point there lies outside the curve.
            EXPECT_EQ(interpolate(&curve, &s, x[i] + 0.9 * RSK_INTERP_EPS), y[i]) << m;
            EXPECT_EQ(interpolate(&curve, &s, x[i] - 0.9 * RSK_INTERP_EPS), y[i]) << m;
        }
        EXPECT_TRUE(std::isnan(interpolate(&curve, &s, 7.001))) << m;
        s.extrapolation = RSK_EXTRAP_CONSTANT;
        EXPECT_EQ(interpolate(&curve, &s, 7.001), 5.1) << m;
        EXPECT_EQ(interpolate(&curve, &s, -3), 10) << m;
    }
    // Null settings interpolate linearly: halfway between 20.3 and 40.7 is 30.5.
    EXPECT_EQ(interpolate(&curve, nullptr, 3), 30.5);
}

TEST(InterpGrids, BilinearWithSymmetricConstantEnds) {
    const double g1[] = {1, 2}, g2[] = {10, 20}, values[] = {1, 2, 3, 4};
    // The first coordinate varies fastest in values: (1, 10) is 1, (2, 10) is 2, (1, 20) is 3 and
    // (2, 20) is 4. That is why (1.25, 10) gives 1.25.
    const InterpGrid grid{2, 2, g1, g2, values};
    struct Case { double x1, x2; int32_t kind; double want; };
    // Kind 2 moves an outside coordinate to the nearest edge on its own axis: (3, 15) becomes (2,
    // 15), midway between 2 and 4. Kinds 0 and 1 give NaN outside the grid.
    const Case cases[] = {
        {1.5, 15, 0, 2.5}, {1, 10, 0, 1},   {2, 20, 0, 4},     {1.25, 10, 0, 1.25}, {3, 25, 0, NAN},
        {3, 25, 2, 4},     {0, 5, 2, 1},    {0, 25, 2, 3},     {3, 5, 2, 2},        {3, 15, 2, 3},
        {0, 15, 2, 2},     {1.5, 5, 2, 1.5}, {1.5, 30, 2, 3.5}, {1.5, 30, 1, NAN},
    };
    for (const Case& c : cases) {
        const double pt[2] = {c.x1, c.x2};
        double v = interpolate2d(&grid, pt, c.kind);
        // NaN compares unequal to everything, itself included, so it needs its own check.
        if (std::isnan(c.want)) EXPECT_TRUE(std::isnan(v)) << c.x1 << "," << c.x2;
        else EXPECT_NEAR(v, c.want, 1e-14) << c.x1 << "," << c.x2 << " kind " << c.kind;
    }
}

}  // namespace

/*
** Tests of the dense kernels and the matrix functions: the solver's
** pivoting, determinant and bounds, products by loops and by BLAS, norms
** and rounding, the Padé exponential against a closed form, powers
** against repeated products, the logarithm back to the generator, row
** cumulation, and distribution functions compiled on the method compiler.
*/
#include <cfloat>
#include <cmath>
#include <random>
#include <vector>

#include "cmpexecfixture_test.h"
#include "rskdense.h"
#include "rskmatrix.h"
#include "skmem.h"

namespace rskt {
namespace {

using Mat = std::vector<double>;

// A plain triple loop, independent of hzmmult, so that it can serve as the reference for the
// products and powers below. Matrices are stored by rows.
Mat product(const Mat& a, const Mat& b, int32_t n) {
    Mat c(static_cast<size_t>(n) * n, 0.0);
    for (int32_t i = 0; i < n; ++i)
        for (int32_t j = 0; j < n; ++j)
            for (int32_t l = 0; l < n; ++l) c[i * n + j] += a[i * n + l] * b[l * n + j];
    return c;
}

void expectNear(const Mat& got, const Mat& want, double tol, const char* what) {
    // A fatal assertion leaves only this helper, which is enough to keep the loop from indexing
    // past the shorter matrix.
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], tol) << what << " element " << i;
}

/* exp(t G) of the two-state generator [[-a, a], [b, -b]]. */
Mat twoStateExp(double a, double b, double t) {
    // The generator has eigenvalues 0 and -(a + b), so one exponential describes the whole matrix.
    // For a = 0.3, b = 0.1 and t = 5, e is about 0.1353 and the first element about 0.3515. Each
    // row sums to 1.
    double e = std::exp(-(a + b) * t);
    double s = a + b;
    return {(b + a * e) / s, (a - a * e) / s, (b - b * e) / s, (a + b * e) / s};
}

TEST(DenseKernels, SolverPivotsByScaledRowsAndReportsDeterminantAndFailures) {
    std::vector<double> work(16);
    // Relative to the largest element of its row, each candidate in the first column scores 1 (2/2
    // and 4/4), which makes the tie checked below.
    Mat a = {2, 1, 4, 3};
    Mat b = {3, 7};
    ASSERT_EQ(zrecsol(a.data(), b.data(), 2, 1, work.data(), ZRECSOL_SOLVE), 0);
    expectNear(b, {1, 1}, 1e-15, "X");
    // The pivot rows are kept in work as 32-bit integers, here starting at the seventh double.
    EXPECT_EQ(reinterpret_cast<int32_t*>(work.data() + 6)[0], 0) << "the tie goes to the earlier row";
    Mat again = {5, 11};
    // This call depends on the factors the first one left in a and the pivots it left in work, so
    // neither may change in between.
    ASSERT_EQ(zrecsol(a.data(), again.data(), 2, 1, work.data(), 1), 0) << "solve only, with the kept factors";
    expectNear(again, {2, 1}, 1e-15, "second right-hand side");
    struct Case { Mat a; int32_t status; double det; };
    // Swapping the rows of {0, 1, 1, 0} turns the sign, hence -1. The three factors of 1e150 would
    // multiply to 1e450, beyond a double, so DBL_MAX is reported with the overflow status, while
    // 1e-160 is reported as a determinant of 0 with status 0.
    const Case cases[] = {
        {{2, 1, 4, 3}, 0, 2.0},
        {{0, 1, 1, 0}, 0, -1.0},
        {{1, 2, 0, 0}, ZRECSOL_SMALL_LAST, 0.0},
        {{0, 0, 1, 2}, ZRECSOL_SMALL_LAST, 0.0},
        {{1e200}, ZRECSOL_OVERFLOW, DBL_MAX},
        {{1e-160}, 0, 0.0},
        {{1e150, 0, 0, 0, 1e150, 0, 0, 0, 1e150}, ZRECSOL_OVERFLOW, DBL_MAX},
    };
    for (const Case& c : cases) {
        // The solver overwrites its matrix, so each case works on a copy.
        Mat m = c.a;
        auto n = static_cast<int32_t>(std::lround(std::sqrt(static_cast<double>(m.size()))));
        // -7 is not an expected determinant, which shows that failing cases write one as well.
        double det = -7.0;
        EXPECT_EQ(zrecsol(m.data(), &det, n, 1, work.data(), ZRECSOL_DETERMINANT), c.status) << c.a[0];
        EXPECT_EQ(det, c.det) << c.a[0];
    }
    // out[0] is the sign of the determinant and out[1] the logarithm of its absolute value: -e
    // gives -1 and 1. A zero matrix gives sign 0 and a missing logarithm.
    Mat e = {-std::exp(1.0)};
    double out[2];
    ASSERT_EQ(getLogDeterminant(e.data(), out, 1, work.data()), 0);
    EXPECT_EQ(out[0], -1.0);
    EXPECT_NEAR(out[1], 1.0, 1e-15);
    Mat z = {0, 0, 0, 0};
    EXPECT_NE(getLogDeterminant(z.data(), out, 2, work.data()), 0);
    EXPECT_EQ(out[0], 0.0);
    EXPECT_TRUE(out[1] != out[1]);
}

TEST(DenseKernels, ProductsAgreeOnBothSidesOfTheBlasBoundary) {
    // The fixed seed repeats the same matrices from run to run.
    std::mt19937_64 gen(7);
    std::uniform_real_distribution<double> u(-1, 1);
    for (int32_t n : {1, 2, 9, 10, 17}) {
        // c starts at -1, so a product that added to its output instead of replacing it would
        // fail.
        Mat a(static_cast<size_t>(n) * n), b(a.size()), c(a.size(), -1.0);
        for (double& v : a) v = u(gen);
        for (double& v : b) v = u(gen);
        hzmmult(c.data(), a.data(), b.data(), n, n, n);
        expectNear(c, product(a, b, n), 1e-13, "C");
    }
    /* Rectangular: (2 x 3)(3 x 1); a zero dimension leaves C alone. */
    Mat a = {1, 2, 3, 4, 5, 6}, b = {1, 0, -1}, c = {9, 9};
    // The rows give 1 - 3 and 4 - 6, both -2.
    hzmmult(c.data(), a.data(), b.data(), 2, 3, 1);
    expectNear(c, {-2, -2}, 0, "rectangular");
    hzmmult(c.data(), a.data(), b.data(), 0, 3, 1);
    expectNear(c, {-2, -2}, 0, "untouched");
}

TEST(DenseKernels, VectorsNormsRoundingAndDivision) {
    const double v34[] = {3, 4};
    EXPECT_EQ(zvenorm(2, 1, v34), 5.0);
    const double zeros[] = {0, 0, 0};
    EXPECT_EQ(zvenorm(3, 1, zeros), 0.0);
    // The squares would be 1e600, past the range of a double, so the norm has to scale its
    // elements before squaring.
    const double huge[] = {1e300, 1e300};
    EXPECT_NEAR(zvenorm(2, 1, huge) / 1e300, std::sqrt(2.0), 1e-15);
    // With a stride of 2 the 99 in the middle must be skipped.
    const double strided[] = {3, 99, 4};
    EXPECT_EQ(zvenorm(2, 2, strided), 5.0);
    EXPECT_EQ(zvamxj(strided, 2, 2), 4.0);
    EXPECT_EQ(zvamx(strided, 0), 0.0);
    const double tri[] = {1, 2, 3, 4, 5, 6};  /* rows (1), (2 3), (4 5 6) */
    const double x[] = {1, 1, 1};
    double y[3];
    // Only the stored triangle takes part, with nothing mirrored above the diagonal: with x all
    // ones the results are the row sums 1, 2 + 3 and 4 + 5 + 6.
    zsymvec(tri, x, y, 3);
    EXPECT_EQ(y[0], 1.0);
    EXPECT_EQ(y[1], 5.0);
    EXPECT_EQ(y[2], 15.0);
    const int64_t index[] = {2, 0, 1};
    // Result i is stored at y[index[i]], so the first row's 1 lands in y[2].
    zsymvecp(tri, x, y, index, 3);
    EXPECT_EQ(y[2], 1.0);
    EXPECT_EQ(y[0], 5.0);
    EXPECT_EQ(y[1], 15.0);
    struct Round { double x, unit, want; };
    // Halves round away from zero, and a value a hair below a half counts as one: 2.49999999999999
    // gives 3 while 2.4999999 gives 2. At 1e300 there is no fraction left to round.
    const Round rounds[] = {{2.5, 1, 3}, {-2.5, 1, -3}, {2.4999999, 1, 2}, {2.49999999999999, 1, 3},
                            {0.0, 1, 0}, {1.26, 0.1, 1.3}, {1e300, 1, 1e300}};
    for (const Round& r : rounds) {
        double out = -1;
        EXPECT_EQ(zround(&out, r.x, r.unit), 0);
        EXPECT_NEAR(out, r.want, 1e-12) << r.x;
    }
    double out = 0;
    zround(&out, skMissVal('.'), 1);
    EXPECT_TRUE(out != out);
    struct Div { int32_t a, b, q, r; };
    // Quotients truncate toward zero and the remainder takes the sign of the dividend: 7 =
    // (-2)(-3) + 1. A zero divisor gives quotient 0 and the dividend as remainder, and the one
    // overflowing quotient wraps to INT32_MIN.
    const Div divs[] = {{7, -2, -3, 1}, {-7, 2, -3, -1}, {7, 2, 3, 1}, {5, 0, 0, 5}, {INT32_MIN, -1, INT32_MIN, 0}};
    for (const Div& d : divs) {
        int64_t p = i32div(d.a, d.b);
        // The quotient sits in the low 32 bits and the remainder in the high 32 bits.
        EXPECT_EQ(static_cast<int32_t>(p & 0xFFFFFFFF), d.q) << d.a << "/" << d.b;
        EXPECT_EQ(static_cast<int32_t>(p >> 32), d.r) << d.a << "/" << d.b;
        IntmDiv w = intmdiv(d.a, d.b);
        // Left out because the 64-bit division has room for 2^31 and does not wrap; its own
        // overflow case follows after the loop.
        if (d.a != INT32_MIN) {
            EXPECT_EQ(w.quotient, d.q);
            EXPECT_EQ(w.remainder, d.r);
        }
    }
    EXPECT_EQ(intmdiv(INT64_MIN, -1).quotient, INT64_MIN);
}

TEST(MatrixFunctions, PadeExponentialMatchesTheTwoStateClosedForm) {
    struct Case { double a, b, t; double tol; };
    // The cases cover different amounts of scaling. The column sums of tA are 0.4, 2, 0.003 and
    // 20, which take 0, 2, 0 and 5 squarings.
    const Case cases[] = {{0.3, 0.1, 1.0, 1e-12}, {0.3, 0.1, 5.0, 1e-12}, {0.002, 0.001, 1.0, 1e-12},
                          {2.0, 3.0, 4.0, 1e-12}};
    // 4n² doubles for n = 2.
    std::vector<double> work(16);
    for (const Case& c : cases) {
        Mat g = {-c.a, c.a, c.b, -c.b};
        Mat r(4, -1.0);
        ASSERT_EQ(qovcmp_mexppade(g.data(), r.data(), work.data(), 2, 4, c.t), 0);
        expectNear(r, twoStateExp(c.a, c.b, c.t), c.tol, "exp");
    }
    /* t = 0 and A = 0 give the identity exactly; 1 x 1 with a work area of 6 doubles. */
    Mat g = {-0.3, 0.3, 0.1, -0.1}, r(4);
    ASSERT_EQ(qovcmp_mexppade(g.data(), r.data(), work.data(), 2, 4, 0.0), 0);
    // Compared without tolerance, because a zero norm takes the direct path and no rounding
    // occurs.
    EXPECT_EQ(r, (Mat{1, 0, 0, 1}));
    Mat zero(4, 0.0);
    ASSERT_EQ(qovcmp_mexppade(zero.data(), r.data(), work.data(), 2, 4, 3.0), 0);
    EXPECT_EQ(r, (Mat{1, 0, 0, 1}));
    // For n = 1 the solver's area sets the need: 2 + 4 = 6 doubles, more than 4n². The scaled
    // value 1.4 also takes one squaring.
    double one[1] = {0.7}, res[1] = {0}, w6[6];
    ASSERT_EQ(qovcmp_mexppade(one, res, w6, 1, 1, 2.0), 0);
    EXPECT_NEAR(res[0], std::exp(1.4), 1e-12);
    /* A norm of exactly 1 takes one squaring: the same result as the half step squared. */
    Mat unit = {-0.5, 0.5, 0.5, -0.5}, half(4), full(4);
    ASSERT_EQ(qovcmp_mexppade(unit.data(), full.data(), work.data(), 2, 4, 1.0), 0);
    expectNear(full, twoStateExp(0.5, 0.5, 1.0), 1e-13, "norm 1");
    // Here the norm is 0.5, so no squaring takes place and half is the bare quotient.
    ASSERT_EQ(qovcmp_mexppade(unit.data(), half.data(), work.data(), 2, 4, 0.5), 0);
    expectNear(full, product(half, half, 2), 1e-15, "one squaring");
}

TEST(MatrixFunctions, PowersMatchRepeatedProducts) {
    const int32_t n = 3;
    // The rows sum to 1 with no negative element, so the powers stay bounded and one absolute
    // tolerance suits them all.
    Mat a = {0.9, 0.08, 0.02, 0.1, 0.8, 0.1, 0.0, 0.05, 0.95};
    std::vector<double> work(2 * n * n);
    Mat want = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    // want starts as the identity and is multiplied after each check, so it equals A^k at the top
    // of each round. The range takes in the direct cases 0, 1 and 2, the pure squarings 4 and 8,
    // and mixed exponents up to 13.
    for (int32_t k = 0; k <= 13; ++k) {
        Mat r(static_cast<size_t>(n) * n, -1.0);
        qovcmp_mpower(a.data(), r.data(), work.data(), n, k);
        expectNear(r, want, 1e-14, ("power " + std::to_string(k)).c_str());
        want = product(want, a, n);
    }
    /* Dimension 12 squares through BLAS. */
    const int32_t m = 12;
    Mat big(static_cast<size_t>(m) * m, 1.0 / m);
    // Half is added on the diagonal and taken from the next element, wrapping in the last row, so
    // the row sums stay 1 but the rows differ.
    for (int32_t i = 0; i < m; ++i) big[i * m + i] += 0.5, big[i * m + (i + 1) % m] -= 0.5;
    std::vector<double> w2(2 * m * m);
    Mat r5(big.size());
    // 5 is 101 in binary: r starts as a copy and is multiplied once by the fourth power.
    qovcmp_mpower(big.data(), r5.data(), w2.data(), m, 5);
    Mat rep = big;
    // rep already holds the first power, so four products are needed.
    for (int32_t k = 1; k < 5; ++k) rep = product(rep, big, m);
    expectNear(r5, rep, 1e-14, "power 5 of 12 x 12");
}

TEST(MatrixFunctions, LogarithmGivesTheGeneratorBackAndRefusesFarMatrices) {
    const double a = 0.002, b = 0.001;
    Mat p = twoStateExp(a, b, 1.0);
    Mat l(4, -1.0);
    // 3n² doubles for n = 2.
    std::vector<double> work(12, 0.0);
    double term = -1;
    ASSERT_EQ(qovcmp_mlog(p.data(), l.data(), work.data(), 2, &term), 0);
    expectNear(l, {-a, a, b, -b}, 1e-9, "log");
    EXPECT_LE(term, 1e-6);
    /* A generator with larger rates comes back to the series' tolerance. */
    Mat p2 = twoStateExp(0.3, 0.1, 1.0), l2(4);
    ASSERT_EQ(qovcmp_mlog(p2.data(), l2.data(), work.data(), 2, nullptr), 0);
    expectNear(l2, {-0.3, 0.3, 0.1, -0.1}, 1e-5, "log, larger rates");
    Mat id = {1, 0, 0, 1}, lz(4, -1.0);
    ASSERT_EQ(qovcmp_mlog(id.data(), lz.data(), work.data(), 2, nullptr), 0);
    EXPECT_EQ(lz, (Mat{0, 0, 0, 0}));
    /* P - I with spectral radius 2: no series, L untouched. */
    Mat swap = {0, 1, 1, 0}, untouched(4, 7.0);
    EXPECT_EQ(qovcmp_mlog(swap.data(), untouched.data(), work.data(), 2, nullptr), 1);
    EXPECT_EQ(untouched, (Mat{7, 7, 7, 7}));
    /* Upper triangular: the full matrix is read, not a packed triangle of its storage. */
    Mat tri = {0.5, 0.5, 0.0, 1.0}, lt(4);
    ASSERT_EQ(qovcmp_mlog(tri.data(), lt.data(), work.data(), 2, nullptr), 0);
    EXPECT_NEAR(lt[0], std::log(0.5), 1e-5);
    EXPECT_NEAR(lt[1], -std::log(0.5), 1e-5);
}

TEST(MatrixFunctions, CumulationSeparationAndTranspose) {
    Mat row = {0.1, 0.2, 0.7};
    Mat cum(3);
    qovcmp_mcumul(row.data(), cum.data(), 1, 3);
    expectNear(cum, {1.0, 0.9, 0.7}, 1e-15, "cumul");
    Mat sep(3);
    qovcmp_msepar(cum.data(), sep.data(), 1, 3);
    expectNear(sep, row, 1e-15, "separation");
    // With a null output the values in cum are replaced, undoing the cumulation.
    qovcmp_msepar(cum.data(), nullptr, 1, 3);
    expectNear(cum, row, 1e-15, "separation in place");
    Mat col = {4, 5}, colOut(2);
    // With one column there is no right neighbour to subtract, so the values pass through.
    qovcmp_msepar(col.data(), colOut.data(), 2, 1);
    EXPECT_EQ(colOut, col);
    Mat in = {1, 2, 3, 4, 5, 6}, t(6);  /* 3 x 2 */
    // The dimensions given are those of the result, 2 x 3, not of the input.
    qovcmp_mtrnps(in.data(), t.data(), 2, 3);
    EXPECT_EQ(t, (Mat{1, 3, 5, 2, 4, 6}));
    Mat copy(1, 0.0);
    // Zero dimensions still copy one element, so the output needs room for it.
    qovcmp_mtrnps(in.data(), copy.data(), 0, 0);
    EXPECT_EQ(copy[0], 1.0);
}

// Compiles small functions with known inverses, or with none, and pairs the operation table with
// the compiler that holds them, so the tests can run them by name.
class CompiledCdf : public Executor {
protected:
    CmpFnExec fx{};
    // Looks the function up in the compiler filled by SetUp, so it may be called only from a test
    // body.
    DvxFunction* fn(const char* name) { return api->findFunction(x->compiler, name, static_cast<int64_t>(strlen(name))); }
    void SetUp() override {
        Executor::SetUp();
        // A failed assertion here leaves SetUp early, before fx is filled.
        ASSERT_EQ(make(2, 4), QOV_OK);
        // ident and twice have the inverses y and y / 2, flat has no slope, and never yields
        // missing for any argument.
        ASSERT_EQ(compile("function ident(v); return (v); endfunc;"
                          "function flat(v); return (5); endfunc;"
                          "function never(v); return (.); endfunc;"
                          "function twice(v); return (2 * v); endfunc;"
                          "method m; y = 1; endmethod;"),
                  QOV_OK);
        fx = {api, x->compiler};
    }
};

TEST_F(CompiledCdf, ElementwiseFunctionAndItsInverse) {
    Mat in = {0.1, -2, skMissVal('.'), 4}, out(4);
    qovcmp_cdf(&fx, fn("twice"), 1, in.data(), out.data(), 2, 2);
    EXPECT_EQ(out[0], 0.2);
    EXPECT_EQ(out[3], 8.0);
    EXPECT_TRUE(out[2] != out[2]);
    // Only the first two elements of in are replaced, through slot 0 this time.
    qovcmp_cdf(&fx, fn("never"), 0, in.data(), nullptr, 1, 2);
    EXPECT_TRUE(in[0] != in[0] && in[1] != in[1]) << "in place, missing results";
    double r = 0;
    inverse_eval(&fx, fn("ident"), 0, &r, nullptr, 0.3);
    EXPECT_NEAR(r, 0.3, 1e-15);
    // The residual is 0.3 - 5 = -4.7 at both starting points, so the slope is 0.
    inverse_eval(&fx, fn("flat"), 0, &r, nullptr, 0.3);
    EXPECT_TRUE(r != r) << "zero slope";
    // The first evaluation is already missing, which ends the search before a second point is
    // tried.
    inverse_eval(&fx, fn("never"), 0, &r, nullptr, 0.3);
    EXPECT_TRUE(r != r);
    Mat ys = {0.5, 3, skMissVal('.')}, xs(3);
    // Null options select the defaults. Elements are solved independently, so the missing one
    // leaves its neighbours at 0.25 and 1.5.
    qovcmp_invcdf(&fx, fn("twice"), 1, ys.data(), xs.data(), 1, 3, nullptr);
    EXPECT_NEAR(xs[0], 0.25, 1e-12);
    EXPECT_NEAR(xs[1], 1.5, 1e-12);
    EXPECT_TRUE(xs[2] != xs[2]);
}

}  // namespace
}  // namespace rskt

/*
** Dense numerical kernels of the function library (see rskdense.h). The
** matrix functions of the transition-matrix library and the curve
** interpolation call them on their own arrays; large products go to BLAS.
*/
#include "rskdense.h"

#include <cblas.h>

#include <cfloat>
#include <climits>
#include <cmath>

#include "skmem.h"

namespace {

constexpr double kPivotFloor = 5.684341886080804e-14;   /* 2^-44 and two units in the last place */
constexpr double kPivotHuge  = 1.3407807929943e154;
constexpr double kPivotTiny  = 1.491668147e-154;
constexpr double kLogMax     = 709.782712893384;
constexpr int32_t kBlasFrom  = 10;                      /* products of this dimension and more */

/* Σ a[i] b[i] over n elements. */
double inner(const double* a, const double* b, int64_t n) {
    double s = 0.0;
    for (int64_t i = 0; i < n; ++i) s += a[i] * b[i];
    return s;
}

/*
** Scaled partial pivoting with an implicit row permutation: A keeps its
** rows; p lists them in pivot order, each holding the multipliers left of
** its pivot. 0, or the solver status; *sign is the permutation's sign.
*/
int32_t factorise(double* a, int32_t n, double* s, int32_t* p, int32_t* sign) {
    bool zeroRow = false;
    for (int32_t j = 0; j < n; ++j) {
        p[j] = j;
        double big = 0.0;
        for (int32_t k = 0; k < n; ++k) {
            double v = std::fabs(a[static_cast<int64_t>(j) * n + k]);
            // The self-comparison drops NaN, so a NaN element never becomes the row's scale.
            if (v == v && v > big) big = v;
        }
        s[j] = big > 0.0 ? 1.0 / big : 0.0;
        if (big == 0.0) zeroRow = true;
    }
    *sign = 1;
    // With rows (1,4) and (3,3) the scales are 1/4 and 1/3, so column 0 scores 0.25 against 1 and
    // row 1 becomes the first pivot: p = (1,0), sign -1. Row 0 turns into (1/3, 3), and the
    // determinant is -(3 * 3) = -9.
    for (int32_t k = 0; k + 1 < n; ++k) {
        int32_t best = k;
        double bestVal = -1.0;
        for (int32_t l = k; l < n; ++l) {
            double v = std::fabs(a[static_cast<int64_t>(p[l]) * n + k]) * s[p[l]];
            if (v > bestVal) {
                bestVal = v;
                best = l;
            }
        }
        // Scores are relative to each row's largest original element, so multiplying a row by a
        // constant does not change the test. The negated comparison also stops on a column of NaN,
        // where bestVal is still -1.
        if (!(bestVal >= kPivotFloor)) return ZRECSOL_SMALL_PIV;
        if (best != k) {
            int32_t t = p[k];
            p[k] = p[best];
            p[best] = t;
            *sign = -*sign;
        }
        const double* pivRow = a + static_cast<int64_t>(p[k]) * n;
        for (int32_t l = k + 1; l < n; ++l) {
            double* row = a + static_cast<int64_t>(p[l]) * n;
            double f = row[k] / pivRow[k];
            // The multiplier takes the place of the eliminated element, so solve can later replay
            // the elimination on any right-hand side.
            row[k] = f;
            for (int32_t c = k + 1; c < n; ++c) row[c] -= f * pivRow[c];
        }
    }
    int32_t last = p[n - 1];
    // The loop stops one step early, so the last pivot needs its own test; for n = 1 it is the
    // only one. n must be at least 1.
    if (!(std::fabs(a[static_cast<int64_t>(last) * n + n - 1]) * s[last] >= kPivotFloor)) return ZRECSOL_SMALL_LAST;
    return zeroRow ? ZRECSOL_ZERO_ROW : 0;
}

/* Solves with the factors for every column of B (n x m, row-major). */
void solve(const double* a, double* b, int32_t n, int32_t m, double* y, double* rhs, const int32_t* p) {
    for (int32_t c = 0; c < m; ++c) {
        for (int32_t i = 0; i < n; ++i) rhs[i] = b[static_cast<int64_t>(i) * m + c];
        // Forward substitution in pivot order; the lower factor's diagonal is an implied 1, hence
        // no division. For the rows (1,4), (3,3) and b = (5,6), y becomes 6, then 5 - 6/3 = 3, and
        // the backward pass gives x = (1,1).
        for (int32_t k = 0; k < n; ++k) y[k] = rhs[p[k]] - inner(a + static_cast<int64_t>(p[k]) * n, y, k);
        for (int32_t k = n - 1; k >= 0; --k) {
            const double* row = a + static_cast<int64_t>(p[k]) * n;
            y[k] = (y[k] - inner(row + k + 1, y + k + 1, n - 1 - k)) / row[k];
        }
        // Only rows were permuted, so the unknowns are already in column order.
        for (int32_t i = 0; i < n; ++i) b[static_cast<int64_t>(i) * m + c] = y[i];
    }
}

// The offset depends on n, so a later call that reuses the factors must pass the same n and the
// same work array.
int32_t* permutationOf(double* work, int32_t n) { return reinterpret_cast<int32_t*>(work + 3 * static_cast<int64_t>(n)); }

}  // namespace

extern "C" {

int32_t zrecsol(double* a, double* b, int32_t n, int32_t m, double* work, int32_t mode) {
    double* y = work;
    double* rhs = work + n;
    double* s = work + 2 * static_cast<int64_t>(n);
    int32_t* p = permutationOf(work, n);
    if (mode != ZRECSOL_SOLVE && mode != ZRECSOL_DETERMINANT) {
        // Solving overwrites only the first 2n doubles of work, so the permutation survives and
        // further right-hand sides can follow.
        solve(a, b, n, m, y, rhs, p);
        return 0;
    }
    int32_t sign = 1;
    int32_t st = factorise(a, n, s, p, &sign);
    if (st != 0) {
        // In solve mode a failure leaves B as it was, but A has already been partly overwritten.
        if (mode == ZRECSOL_DETERMINANT) b[0] = 0.0;
        return st;
    }
    if (mode == ZRECSOL_SOLVE) {
        solve(a, b, n, m, y, rhs, p);
        return 0;
    }
    // Adding logarithms keeps intermediate products in range: pivots of 1e150 three times and
    // 1e-150 twice would pass through 1e450 on the way to 1e150.
    double sum = 0.0;
    int32_t pivSign = 1;
    for (int32_t k = 0; k < n; ++k) {
        double piv = a[static_cast<int64_t>(p[k]) * n + k];
        double mag = std::fabs(piv);
        // The first pivot outside the two limits settles the result at once, and DBL_MAX is stored
        // without regard to sign.
        if (mag > kPivotHuge) {
            b[0] = DBL_MAX;
            return ZRECSOL_OVERFLOW;
        }
        if (mag < kPivotTiny) {
            b[0] = 0.0;
            return 0;
        }
        sum += std::log(mag);
        if (piv < 0.0) pivSign = -pivSign;
    }
    if (sum > kLogMax) {
        b[0] = DBL_MAX;
        return ZRECSOL_OVERFLOW;
    }
    b[0] = static_cast<double>(sign * pivSign) * std::exp(sum);
    return 0;
}

int32_t getLogDeterminant(double* a, double* out, int32_t n, double* work) {
    int32_t* p = permutationOf(work, n);
    int32_t sign = 1;
    int32_t st = factorise(a, n, work + 2 * static_cast<int64_t>(n), p, &sign);
    if (st != 0) {
        out[0] = 0.0;
        out[1] = skMissVal('M');
        return st;
    }
    double sum = 0.0;
    for (int32_t k = 0; k < n; ++k) {
        double piv = a[static_cast<int64_t>(p[k]) * n + k];
        // An accepted pivot cannot be zero, so the logarithm is defined; no magnitude limits
        // apply, as the result stays logarithmic.
        sum += std::log(std::fabs(piv));
        if (piv < 0.0) sign = -sign;
    }
    out[0] = static_cast<double>(sign);
    out[1] = sum;
    return 0;
}

void hzmmult(double* c, const double* a, const double* b, int32_t m, int32_t k, int32_t n) {
    // C is left untouched here, not zeroed, even when only k is 0.
    if (m <= 0 || k <= 0 || n <= 0) return;
    // All three dimensions must reach the limit; a 9 x 100 by 100 x 100 product stays in the loops
    // below.
    if (m >= kBlasFrom && k >= kBlasFrom && n >= kBlasFrom) {
        /* Column-major B^T A^T is the row-major A B. */
        cblas_dgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, n, m, k, 1.0, b, n, a, k, 0.0, c, n);
        return;
    }
    for (int32_t i = 0; i < m; ++i) {
        double* row = c + static_cast<int64_t>(i) * n;
        for (int32_t j = 0; j < n; ++j) row[j] = 0.0;
        for (int32_t l = 0; l < k; ++l) {
            double f = a[static_cast<int64_t>(i) * k + l];
            const double* brow = b + static_cast<int64_t>(l) * n;
            for (int32_t j = 0; j < n; ++j) row[j] += f * brow[j];
        }
    }
}

void zsymvec(const double* t, const double* x, double* y, int64_t n) {
    // Row i starts at i(i+1)/2, so row 3 starts at 6 and holds 4 elements. y must not be x,
    // because later rows still read the earlier x values.
    for (int64_t i = 0; i < n; ++i) y[i] = inner(t + i * (i + 1) / 2, x, i + 1);
}

void zsymvecp(const double* t, const double* x, double* y, const int64_t* index, int64_t n) {
    for (int64_t i = 0; i < n; ++i) y[index[i]] = inner(t + i * (i + 1) / 2, x, i + 1);
}

void zvscls(const double* x, double* y, int64_t count, double s) {
    for (int64_t i = 0; i < count; ++i) y[i] = s * x[i];
}

double zvamx(const double* x, int64_t count) {
    if (count <= 0) return 0.0;
    double m = std::fabs(x[0]);
    // fmax passes over a NaN when the other operand is a number.
    for (int64_t i = 1; i < count; ++i) m = std::fmax(m, std::fabs(x[i]));
    return m;
}

double zvamxj(const double* x, int64_t stride, int64_t count) {
    double m = std::fabs(x[0]);
    for (int64_t i = 1; i < count; ++i) m = std::fmax(m, std::fabs(x[i * stride]));
    return m;
}

double zvenorm(int64_t count, int64_t stride, const double* x) {
    if (count <= 0) return 0.0;
    // Dividing by the largest magnitude keeps the squares from overflowing: for 3 and 4 the ratios
    // are 0.75 and 1, their squares sum to 1.5625, and 4 * 1.25 = 5.
    double c = stride == 1 ? zvamx(x, count) : zvamxj(x, stride, count);
    if (c == 0.0) return 0.0;
    double t = c > 1.0 ? std::sqrt(c) : c;
    double sum = 0.0;
    for (int64_t i = 0; i < count; ++i) {
        double v = x[i * stride];
        // Elements too small to register beside t are skipped before the division, and the next
        // test drops ratios too small to change 1.
        if (std::fabs(v) + t == t) continue;
        double r = v / c;
        if (1.0 + r == 1.0) continue;
        sum += r * r;
    }
    return c * std::sqrt(sum);
}

int32_t zround(double* out, double x, double unit) {
    if (x == 0.0) {
        *out = 0.0;
        return 0;
    }
    // From 52 binary orders above the unit, the spacing of doubles exceeds half a unit, so x is
    // returned unchanged, as are NaN and infinities.
    if (x != x || !std::isfinite(x) || std::ilogb(x) - std::ilogb(unit) >= 52) {
        *out = x;
        return 0;
    }
    double u = x > 0.0 ? unit : -unit;
    // Rounding the magnitude and restoring the sign through u sends -2.5 to -3 for unit 1. The
    // small addition rescues halves lost in the division: 1.005 / 0.01 falls just below 100.5 but
    // still gives 1.01.
    double q = std::fabs(x) / unit;
    *out = u * std::floor(q + 0.5 + std::fmin(0x1p-24, 0x1p-40 * q));
    return 0;
}

int64_t i32div(int32_t dividend, int32_t divisor) {
    int32_t q = 0;
    int32_t r = dividend;
    // INT32_MIN / -1 overflows in C++, so this divisor never reaches the division operators.
    if (divisor == -1) {
        q = dividend == INT32_MIN ? INT32_MIN : -dividend;
        r = 0;
    } else if (divisor != 0) {
        q = dividend / divisor;
        r = dividend % divisor;
    }
    // Going through uint32_t keeps a negative quotient from sign-extending into the remainder's
    // half: -7 / 2 packs -3 low and -1 high.
    return static_cast<int64_t>(static_cast<uint64_t>(static_cast<uint32_t>(q)) |
                                (static_cast<uint64_t>(static_cast<uint32_t>(r)) << 32));
}

IntmDiv intmdiv(int64_t dividend, int64_t divisor) {
    if (divisor == -1) return {dividend == INT64_MIN ? INT64_MIN : -dividend, 0};
    if (divisor == 0) return {0, dividend};
    return {dividend / divisor, dividend % divisor};
}

}  // extern "C"

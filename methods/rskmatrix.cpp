/*
** Matrix functions of the transition-matrix library (see rskmatrix.h),
** built on the dense kernels of rskdense. The transition-matrix functions
** call them with their own arrays and work areas on their own slots.
*/
#include "rskmatrix.h"

#include <cmath>
#include <cstring>

#include "rskdense.h"
#include "skmem.h"

// The fields are in the order guess, residualTol, stepTol, maxIter.
extern "C" const InvEvalOptions defOpts = {0.001, 1e-12, 1e-6, 100};

namespace {

// Lower bound in inverse_eval for both the distance between two points and the slope through them.
// Each is a divisor there, and a smaller value ends the search as missing.
constexpr double kTinySlope = 1.491668147e-154;

void identity(double* r, int64_t n) {
    memset(r, 0, sizeof(double) * static_cast<size_t>(n * n));
    for (int64_t i = 0; i < n; ++i) r[i * n + i] = 1.0;
}

void copyOf(double* to, const double* from, int64_t count) {
    // memcpy requires that the two ranges do not overlap.
    memcpy(to, from, sizeof(double) * static_cast<size_t>(count));
}

/* f(x) on slot, missing when the run fails or gives missing. */
double evaluate(const CmpFnExec* x, DvxFunction* f, int32_t slot, double arg) {
    double result = skMissVal('.');
    DvxExec* e = x->api->slotHandle(x->compiler, slot);
    // The null test comes first, so the function runs only with a slot handle. On a failed run,
    // whatever was written to result is dropped.
    if (e == nullptr || x->api->runFunction(f, e, &arg, 1, &result) != QOV_OK) return skMissVal('.');
    return result;
}

/* y - f(arg), missing when either is. */
double residual(const CmpFnExec* x, DvxFunction* f, int32_t slot, double arg, double y) {
    // Missing is a NaN, hence the self-comparison. A missing y returns at once without running the
    // function.
    if (y != y) return y;
    double v = evaluate(x, f, slot, arg);
    return v != v ? v : y - v;
}

/* The largest |M v| over unit v by power iteration on M = P - I: its spectral radius. */
double radiusOfShift(const double* p, double* v, double* q, int64_t n) {
    for (int64_t i = 0; i < n; ++i) v[i] = static_cast<double>(i + 1);
    zvscls(v, v, n, 1.0 / zvenorm(n, 1, v));
    double prev = 0.0;
    double f = 0.0;
    for (int32_t round = 0; round < 100; ++round) {
        for (int64_t i = 0; i < n; ++i) {
            const double* row = p + i * n;
            // Starting from -v[i] applies the -I part without forming P - I.
            double s = -v[i];
            for (int64_t k = 0; k < n; ++k) s += row[k] * v[k];
            q[i] = s;
        }
        f = zvenorm(n, 1, q);
        // Zero or NaN has to stop here, before f is used as a divisor.
        if (f == 0.0 || f != f) break;
        zvscls(q, v, n, 1.0 / f);
        if (std::fabs(f - prev) <= 1e-6) break;
        prev = f;
    }
    return f;
}

}  // namespace

extern "C" {

// Scales B = tA by 2^-s, forms the numerator and denominator of degree 6, solves for their
// quotient and squares it s times. Inside work, num, den, b and x are blocks of nn doubles, and r
// doubles as scratch until the result is stored.
int32_t qovcmp_mexppade(const double* a, double* r, double* work, int64_t n, int64_t nn, double t) {
    if (n <= 0) return 0;
    double* num = work;
    double* den = work + nn;
    double* b = work + 2 * nn;
    double* x = work + 3 * nn;
    for (int64_t i = 0; i < nn; ++i) b[i] = t * a[i];
    // The norm is the largest column sum of absolute values.
    double norm = 0.0;
    for (int64_t j = 0; j < n; ++j) {
        double col = 0.0;
        for (int64_t i = 0; i < n; ++i) col += std::fabs(b[i * n + j]);
        norm = std::fmax(norm, col);
    }
    if (norm == 0.0) {
        identity(r, n);
        return 0;
    }
    // s is the smallest count of halvings that brings the norm below 1: a norm of 5 gives 3 and
    // 0.625, a norm of exactly 1 gives 1, and 0.4 gives 0.
    int32_t s = static_cast<int32_t>(std::fmax(0.0, std::floor(std::log2(norm)) + 1.0));
    zvscls(b, b, nn, std::ldexp(1.0, -s));
    copyOf(x, b, nn);
    double c = 0.5;
    identity(num, n);
    identity(den, n);
    for (int64_t i = 0; i < nn; ++i) {
        num[i] += c * b[i];
        den[i] -= c * b[i];
    }
    int32_t dim = static_cast<int32_t>(n);
    for (int32_t k = 2; k <= 6; ++k) {
        // Each coefficient follows from the one before: 1/2, then 5/44 for k = 2, then 1/66 for k
        // = 3. Multiplying by the double c first keeps the division out of integer arithmetic.
        c = c * (7 - k) / (k * (13 - k));
        hzmmult(r, b, x, dim, dim, dim);
        copyOf(x, r, nn);
        // The denominator is the numerator taken at -B, so odd powers enter it with a minus sign.
        double sign = (k % 2 == 0) ? c : -c;
        for (int64_t i = 0; i < nn; ++i) {
            num[i] += c * x[i];
            den[i] += sign * x[i];
        }
    }
    // The powers are finished, so the space from b on becomes the solver's work area of 4n
    // doubles. For n = 1 it reaches past x, which is why work needs 2n² + 4n doubles there. The
    // solution replaces num.
    memset(b, 0, sizeof(double) * static_cast<size_t>(4 * n));
    int32_t st = zrecsol(den, num, dim, dim, b, ZRECSOL_SOLVE);
    if (st != 0) return st;
    if (s < 1) {
        copyOf(r, num, nn);
        return 0;
    }
    for (int32_t i = 0; i < s; ++i) {
        qovcmp_mpower(num, r, b, dim, 2);
        // The next round squares num again; after the last round the result already stands in r.
        if (i + 1 < s) copyOf(num, r, nn);
    }
    return 0;
}

// Binary powering. For k = 13 (1101 in binary) r starts as A, w runs through A², A⁴ and A⁸, and r
// picks up A⁴ and A⁸ to reach A¹³.
void qovcmp_mpower(const double* a, double* r, double* work, int32_t n, int32_t k) {
    int64_t nn = static_cast<int64_t>(n) * n;
    auto bits = static_cast<uint32_t>(k);
    // Zero must leave here: the loop that strips trailing zero bits would never end on it.
    if (bits == 0) {
        identity(r, n);
        return;
    }
    if (bits == 1) {
        copyOf(r, a, nn);
        return;
    }
    if (bits == 2) {
        hzmmult(r, a, a, n, n, n);
        return;
    }
    double* w = work;
    double* tmp = work + nn;
    copyOf(w, a, nn);
    // Squares until the lowest set bit of k is reached, so r can start as a copy instead of a
    // product: k = 12 starts from A⁴.
    while ((bits & 1u) == 0) {
        hzmmult(tmp, w, w, n, n, n);
        copyOf(w, tmp, nn);
        bits >>= 1;
    }
    copyOf(r, w, nn);
    while ((bits >>= 1) != 0) {
        // The product goes to tmp because w is both a factor and the destination.
        hzmmult(tmp, w, w, n, n, n);
        copyOf(w, tmp, nn);
        if ((bits & 1u) != 0) {
            hzmmult(tmp, r, w, n, n, n);
            copyOf(r, tmp, nn);
        }
    }
}

int32_t qovcmp_mlog(const double* p, double* l, double* work, int64_t n, double* term) {
    int64_t nn = n * n;
    // The test precedes any write to l, so status 1 leaves it untouched. It borrows the first 2n
    // doubles of work.
    if (radiusOfShift(p, work, work + n, n) >= 1.0) return 1;
    memset(work, 0, sizeof(double) * static_cast<size_t>(3 * nn));
    double* b = work;
    double* q = work + nn;
    double* s = work + 2 * nn;
    copyOf(b, p, nn);
    for (int64_t i = 0; i < n; ++i) b[i * n + i] -= 1.0;
    copyOf(l, b, nn);
    // q holds the latest power of B, and l already contains the first term, B itself.
    copyOf(q, b, nn);
    double h = 0.0;
    auto dim = static_cast<int32_t>(n);
    for (int32_t j = 2; j <= 49; ++j) {
        hzmmult(s, q, b, dim, dim, dim);
        copyOf(q, s, nn);
        double f = ((j % 2) != 0 ? 1.0 : -1.0) / j;
        for (int64_t i = 0; i < nn; ++i) l[i] += f * s[i];
        h = zvamx(s, nn) / j;
        // The term is added before this test. If 49 terms do not reach the bound the status is
        // still 0, and *term shows how large the last one was.
        if (h <= 1e-6) break;
    }
    if (term != nullptr) *term = h;
    return 0;
}

int32_t qovcmp_mcumul(double* in, double* out, int32_t rows, int32_t cols) {
    if (out == nullptr) out = in;
    for (int32_t i = rows - 1; i >= 0; --i) {
        const double* src = in + static_cast<int64_t>(i) * cols;
        double* dst = out + static_cast<int64_t>(i) * cols;
        double sum = 0.0;
        for (int32_t j = cols - 1; j >= 0; --j) {
            // Running from the right, src[j] is read before dst[j] is written, so in-place use
            // works: 0.1, 0.2, 0.7 becomes 1.0, 0.9, 0.7.
            sum += src[j];
            dst[j] = sum;
        }
    }
    return 0;
}

int32_t qovcmp_msepar(double* in, double* out, int32_t rows, int32_t cols) {
    if (out == nullptr) out = in;
    for (int32_t i = 0; i < rows; ++i) {
        const double* src = in + static_cast<int64_t>(i) * cols;
        double* dst = out + static_cast<int64_t>(i) * cols;
        // Left to right, so that in place src[j + 1] still has its old value. This undoes
        // qovcmp_mcumul.
        for (int32_t j = 0; j + 1 < cols; ++j) dst[j] = src[j] - src[j + 1];
        if (cols > 0) dst[cols - 1] = src[cols - 1];
    }
    return 0;
}

int32_t qovcmp_mtrnps(const double* in, double* out, int32_t r, int32_t c) {
    if (r <= 1 || c <= 1) {
        // r and c are the dimensions of the result. A single row or column has the same storage
        // order either way, and a dimension below 1 counts as 1, so at least one element is
        // copied.
        int64_t count = static_cast<int64_t>(r > 0 ? r : 1) * (c > 0 ? c : 1);
        memmove(out, in, sizeof(double) * static_cast<size_t>(count));
        return 0;
    }
    for (int32_t i = 0; i < r; ++i)
        for (int32_t j = 0; j < c; ++j) out[static_cast<int64_t>(i) * c + j] = in[static_cast<int64_t>(j) * r + i];
    return 0;
}

int32_t qovcmp_cdf(const CmpFnExec* x, DvxFunction* f, int32_t slot, double* in, double* out, int32_t rows,
                   int32_t cols) {
    if (out == nullptr) out = in;
    int64_t count = static_cast<int64_t>(rows) * cols;
    for (int64_t i = 0; i < count; ++i) out[i] = evaluate(x, f, slot, in[i]);
    return 0;
}

int32_t qovcmp_invcdf(const CmpFnExec* x, DvxFunction* f, int32_t slot, double* in, double* out, int32_t rows,
                      int32_t cols, const InvEvalOptions* options) {
    if (out == nullptr) out = in;
    int64_t count = static_cast<int64_t>(rows) * cols;
    for (int64_t i = 0; i < count; ++i) {
        // y is taken by value before inverse_eval writes out[i], which may be the same element.
        double y = in[i];
        inverse_eval(x, f, slot, &out[i], options, y);
    }
    return 0;
}

// Looks for a zero of y - f(x), keeping xc as the current point and xp as the previous one. For
// f(x) = 2x and y = 0.5 the starts are 0.001 and 0.001001, the slope is -2, the step is -0.248999,
// and the first move lands on 0.25.
void inverse_eval(const CmpFnExec* x, DvxFunction* f, int32_t slot, double* out, const InvEvalOptions* options,
                  double y) {
    const InvEvalOptions& o = options != nullptr ? *options : defOpts;
    const double missing = skMissVal('.');
    double x0 = o.guess;
    double r0 = residual(x, f, slot, x0, y);
    if (r0 != r0) {
        *out = missing;
        return;
    }
    // The second point is offset relative to the guess; a zero guess needs the absolute offset to
    // stay distinct.
    double x1 = x0 != 0.0 ? x0 + 0.001 * x0 : x0 + 0.001;
    double r1 = residual(x, f, slot, x1, y);
    if (r1 != r1) {
        *out = missing;
        return;
    }
    double xc = x1, rc = r1, xp = x0, rp = r0;
    // The point with the smaller residual becomes the current one.
    if (std::fabs(r1) > std::fabs(r0)) {
        xc = x0, rc = r0, xp = x1, rp = r1;
    }
    if (o.maxIter <= 0 || std::fabs(rc) <= o.residualTol || o.stepTol >= 100.0) {
        *out = xc;
        return;
    }
    int32_t m = 0;
    for (;;) {
        double dx = xp - xc;
        if (std::fabs(dx) < kTinySlope) {
            *out = missing;
            return;
        }
        double slope = (rp - rc) / dx;
        // Written as a negation so that a NaN slope also ends as missing.
        if (!(std::fabs(slope) >= kTinySlope)) {
            *out = missing;
            return;
        }
        double step = rc / slope;
        double lambda = 1.0;
        double xn = 0.0, rn = missing;
        int32_t tries = 0;
        for (;;) {
            xn = xc - lambda * step;
            rn = residual(x, f, slot, xn, y);
            // A trial point counts only if f has a value there and the residual does not grow.
            // Otherwise the step is halved, and 30 failed trials end the search as missing.
            if (rn == rn && std::fabs(rn) <= std::fabs(rc)) break;
            if (++tries >= 30) {
                *out = missing;
                return;
            }
            lambda *= 0.5;
        }
        ++m;
        // The old current point must be saved before it is overwritten.
        xp = xc, rp = rc, xc = xn, rc = rn;
        // The relative step uses the undamped step and the point it started from; 1e-6 keeps the
        // divisor positive at zero. Ending on a maxIter below 100 returns the last point, while
        // 100 or more steps give missing.
        if (!(m < o.maxIter && std::fabs(rc) > o.residualTol && std::fabs(step) / (std::fabs(xp) + 1e-6) > o.stepTol))
            break;
    }
    *out = m >= 100 ? missing : xc;
}

}  // extern "C"

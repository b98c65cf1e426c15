/*
** hzvaxpy and zvscl11: the axpy hands vectors of 250 elements or more to
** the BLAS daxpy when it updates y in place, otherwise it runs its own
** loop. Called by the market-state and covariance tasks of the pricing
** threads; the BLAS runs single-threaded inside them. hzinner and zqform
** serve the delta-normal statistics.
*/
#include "grid/stats/qovrskvec.h"

#include <climits>

extern "C" void cblas_daxpy(const int n, const double a, const double* x, const int incx, double* y, const int incy);
extern "C" double cblas_ddot(const int n, const double* x, const int incx, const double* y, const int incy);
extern "C" void openblas_set_num_threads(int n);

namespace {
constexpr int64_t kBlasFrom = 250;
constexpr int64_t kBlasDotFrom = 500;
}

void hzvaxpy(double* yOut, const double* yIn, const double* x, int64_t n, double a) {
    if (n < 1) return;
    if (yOut == yIn && n >= kBlasFrom && n <= INT_MAX) {
        cblas_daxpy(static_cast<int>(n), a, x, 1, yOut, 1);
        return;
    }
    for (int64_t i = 0; i < n; ++i) yOut[i] = a * x[i] + yIn[i];
}

void zvscl11(double* yOut, const double* xIn, int64_t n, double a) {
    for (int64_t i = 0; i < n; ++i) yOut[i] = a * xIn[i];
}

void hzvBlasSingleThreaded() { openblas_set_num_threads(1); }

int64_t zisub(int64_t i, int64_t j) {
    const int64_t m = i > j ? i : j;
    const int64_t k = i > j ? j : i;
    if (m <= 180) {
        const int32_t m32 = static_cast<int32_t>(m);
        return static_cast<int64_t>(m32 * (m32 + 1) / 2 + static_cast<int32_t>(k));
    }
    return m * (m + 1) / 2 + k;
}

double hzinner(const double* x, const double* y, int64_t n) {
    if (n < 1) return 0.0;
    if (n >= kBlasDotFrom && n <= INT_MAX) return cblas_ddot(static_cast<int>(n), x, 1, y, 1);
    double s = 0.0;
    for (int64_t i = 0; i < n; ++i) s += x[i] * y[i];
    return s;
}

void zqform(const double* A, int64_t n, const double* X, int64_t m, double* out, double* work, int32_t accumulate) {
    if (m <= 0) return;
    if (m == 1) {
        /* one pass over the packed rows: twice the part left of the diagonal, the diagonal, times x_k */
        double q = 0.0;
        for (int64_t k = 0; k < n; ++k) {
            const double* row = A + k * (k + 1) / 2;
            double left = 0.0;
            for (int64_t j = 0; j < k; ++j) left += row[j] * X[j];
            q += (2.0 * left + row[k] * X[k]) * X[k];
        }
        out[0] = accumulate != 0 ? out[0] + q : q;
        return;
    }
    int64_t at = 0;
    for (int64_t k = 0; k < m; ++k) {
        const double* x = X + k * n;
        /* A x_k row by row: the left part of row i, then the column below the diagonal */
        for (int64_t i = 0; i < n; ++i) {
            const double* row = A + i * (i + 1) / 2;
            double s = 0.0;
            for (int64_t j = 0; j <= i; ++j) s += row[j] * x[j];
            for (int64_t r = i + 1; r < n; ++r) s += A[r * (r + 1) / 2 + i] * x[r];
            work[i] = s;
        }
        for (int64_t j = 0; j <= k; ++j) out[at++] = hzinner(X + j * n, work, n);
    }
}

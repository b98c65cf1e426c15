/*
** hzvaxpy and zvscl11: the axpy hands vectors of 250 elements or more to
** the BLAS daxpy when it updates y in place, otherwise it runs its own
** loop. Called by the market-state and covariance tasks of the pricing
** threads; the BLAS runs single-threaded inside them.
*/
#include "grid/stats/qovrskvec.h"

#include <climits>

extern "C" void cblas_daxpy(const int n, const double a, const double* x, const int incx, double* y, const int incy);
extern "C" void openblas_set_num_threads(int n);

namespace {
constexpr int64_t kBlasFrom = 250;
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

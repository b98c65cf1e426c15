/*
** Vector routines of the statistics family that the pricing threads and
** the delta-normal statistics share: the in-place axpy and the inner
** product (long vectors through the BLAS), the scaling, the packed-triangle
** index and the quadratic form of a packed symmetric matrix.
*/
#pragma once

#include <cstdint>

/* yOut[i] = a * x[i] + yIn[i] for i < n; n < 1 does nothing. */
void hzvaxpy(double* yOut, const double* yIn, const double* x, int64_t n, double a);
/* yOut[i] = a * xIn[i] for i < n (in place when both are the same vector). */
void zvscl11(double* yOut, const double* xIn, int64_t n, double a);
/* The BLAS runs on the calling threads only (the pricing threads must not each start BLAS threads). */
void hzvBlasSingleThreaded();

/*
** Position of element (i, j) of a lower triangle packed by rows (row r
** holds columns 0..r): M(M+1)/2 + min(i, j) with M = max(i, j). 32-bit
** arithmetic while M <= 180, 64-bit above; the result is the same.
*/
int64_t zisub(int64_t i, int64_t j);

/* The sum of x[i] * y[i] for i < n (vectors of 500 elements or more through the BLAS ddot); 0 when n < 1. */
double hzinner(const double* x, const double* y, int64_t n);

/*
** Quadratic forms of the symmetric n x n matrix A packed as its lower
** triangle by rows. m = 1: out[0] = x'Ax, added to out[0] when accumulate
** is non-zero. m > 1: X holds m vectors of n one after another, work (n
** doubles) receives A x_k in turn, and out the lower triangle of X'AX by
** rows (x_j'(A x_k) for k = 0 .. m-1, j = 0 .. k). m <= 0 does nothing.
*/
void zqform(const double* A, int64_t n, const double* X, int64_t m, double* out, double* work, int32_t accumulate);

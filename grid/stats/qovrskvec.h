/*
** Vector routines of the statistics family that the pricing threads share:
** the in-place axpy (long vectors through the BLAS), the scaling and the
** packed-triangle index.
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

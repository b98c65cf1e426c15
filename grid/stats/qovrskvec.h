/*
** Vector routines of the statistics family that the pricing threads share:
** the in-place axpy (long vectors through the BLAS) and the scaling.
*/
#pragma once

#include <cstdint>

/* yOut[i] = a * x[i] + yIn[i] for i < n; n < 1 does nothing. */
void hzvaxpy(double* yOut, const double* yIn, const double* x, int64_t n, double a);
/* yOut[i] = a * xIn[i] for i < n (in place when both are the same vector). */
void zvscl11(double* yOut, const double* xIn, int64_t n, double a);
/* The BLAS runs on the calling threads only (the pricing threads must not each start BLAS threads). */
void hzvBlasSingleThreaded();

/*
** Dense numerical kernels of the function library: the scaled-pivoting
** linear solver with its determinant, a log-determinant, the row-major
** matrix product (BLAS dgemm from dimension 10), packed triangular
** products, vector scaling, largest magnitudes, a scaled norm, rounding to
** a unit and integer division helpers. Called by the matrix functions
** (rskmatrix) and the curve interpolation; none allocates or journals.
*/
#pragma once

#include <cstdint>

extern "C" {

/* Statuses of the solver. */
inline constexpr int32_t ZRECSOL_ZERO_ROW   = 1;    /* a row without a nonzero element */
inline constexpr int32_t ZRECSOL_SMALL_PIV  = 2;    /* a pivot below the threshold during elimination */
inline constexpr int32_t ZRECSOL_SMALL_LAST = 3;    /* the last pivot below the threshold */
inline constexpr int32_t ZRECSOL_OVERFLOW   = 100;  /* the determinant overflows */

/* Modes of the solver. */
inline constexpr int32_t ZRECSOL_SOLVE       = 0;   /* factorise, then solve A X = B */
inline constexpr int32_t ZRECSOL_DETERMINANT = 2;   /* factorise, then the determinant into B[0] */

/*
** Solves A X = B (mode 0), computes det A into B[0] (mode 2) or, in any
** other mode, solves with the factors and permutation an earlier mode 0 or
** 2 call left in A and work. A is n x n, B n x m, both row-major; work
** holds y, b and the scales (3n doubles) then the permutation (n int32).
*/
int32_t zrecsol(double* a, double* b, int32_t n, int32_t m, double* work, int32_t mode);

/* out[0] the sign of det A, out[1] log |det A|; on a solver failure 0 and .M. */
int32_t getLogDeterminant(double* a, double* out, int32_t n, double* work);

/* C (m x n) = A (m x k) B (k x n), row-major; C must not overlap A or B. */
void hzmmult(double* c, const double* a, const double* b, int32_t m, int32_t k, int32_t n);

/* y = T x for a packed lower triangle T of order n. */
void zsymvec(const double* t, const double* x, double* y, int64_t n);
/* The same with row i stored at y[index[i]]. */
void zsymvecp(const double* t, const double* x, double* y, const int64_t* index, int64_t n);

/* y = s x over count elements (y may be x). */
void zvscls(const double* x, double* y, int64_t count, double s);
/* The largest |x[i]| of count elements; 0 when count <= 0. */
double zvamx(const double* x, int64_t count);
/* The largest |x[i * stride]| over i < count; x[0] is always read. */
double zvamxj(const double* x, int64_t stride, int64_t count);
/* The Euclidean norm of x[0], x[stride], ..., guarded against overflow and underflow. */
double zvenorm(int64_t count, int64_t stride, const double* x);

/* out = x rounded to a multiple of unit, half-way cases away from zero; 0. */
int32_t zround(double* out, double x, double unit);

/*
** Quotient (low half) and remainder (high half) of a 32-bit division toward
** zero; the remainder has the sign of the dividend. A divisor of 0 gives
** quotient 0 and the dividend as remainder; INT32_MIN / -1 gives INT32_MIN, 0.
*/
int64_t i32div(int32_t dividend, int32_t divisor);

/* Quotient and remainder of a 64-bit division, with the rules of i32div. */
struct IntmDiv {
    int64_t quotient;   /* truncated toward zero */
    int64_t remainder;  /* sign of the dividend */
};
IntmDiv intmdiv(int64_t dividend, int64_t divisor);

}  // extern "C"

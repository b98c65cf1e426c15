/*
** Matrix functions of the transition-matrix library: exponential by
** scaling and squaring with a Padé approximant, integer powers, the
** logarithm by the Mercator series, reverse cumulation and separation of
** rows, transposition, and a compiled distribution function or its
** numerical inverse applied elementwise. The arrays and work areas are the
** caller's (rsktmxfnc); nothing allocates or journals.
*/
#pragma once

#include <cstdint>

#include "qov/dorvex.h"

extern "C" {

/* Where a compiled one-argument function runs: the compiler's table and object. */
struct CmpFnExec {
    const DvxApi* api;      /* the compiler's operation table */
    DvxCompiler*  compiler; /* the program's compiler object */
};

/* Options of the inverse evaluation. */
struct InvEvalOptions {
    double  guess;          /* initial guess */
    double  residualTol;    /* |y - f(x)| accepted */
    double  stepTol;        /* relative step accepted */
    int32_t maxIter;        /* iteration limit */
};

/* The defaults every caller uses: 0.001, 1e-12, 1e-6, 100. */
extern const InvEvalOptions defOpts;

/*
** R = exp(t A) for an n x n A; work holds max(4n², 2n² + 4n) doubles.
** 0, or the solver's status for a singular denominator (R undefined).
*/
int32_t qovcmp_mexppade(const double* a, double* r, double* work, int64_t n, int64_t nn, double t);

/* R = A^k (R distinct from A; k an unsigned count); work holds 2n² doubles. */
void qovcmp_mpower(const double* a, double* r, double* work, int32_t n, int32_t k);

/*
** L = log P by the series in B = P - I when B's spectral radius,
** estimated by power iteration, is below 1 (status 0); else status 1 and L
** untouched. work holds 3n² doubles; *term (may be null) receives the size
** of the last series term.
*/
int32_t qovcmp_mlog(const double* p, double* l, double* work, int64_t n, double* term);

/* out(i, j) = Σ_{m >= j} in(i, m); out null: in place. 0. */
int32_t qovcmp_mcumul(double* in, double* out, int32_t rows, int32_t cols);
/* out(i, j) = in(i, j) - in(i, j + 1), the last column kept; out null: in place. 0. */
int32_t qovcmp_msepar(double* in, double* out, int32_t rows, int32_t cols);
/* out (r x c) = the transpose of in (c x r); a dimension of 0 or 1 copies. 0. */
int32_t qovcmp_mtrnps(const double* in, double* out, int32_t r, int32_t c);

/* out(i, j) = f(in(i, j)) for the compiled function f on slot; missing where a run fails. 0. */
int32_t qovcmp_cdf(const CmpFnExec* x, DvxFunction* f, int32_t slot, double* in, double* out, int32_t rows,
                   int32_t cols);
/* out(i, j) = the x with f(x) = in(i, j) (inverse_eval); options null: defOpts. 0. */
int32_t qovcmp_invcdf(const CmpFnExec* x, DvxFunction* f, int32_t slot, double* in, double* out, int32_t rows,
                      int32_t cols, const InvEvalOptions* options);
/* *out = the x with f(x) = y by a damped secant search, or missing. */
void inverse_eval(const CmpFnExec* x, DvxFunction* f, int32_t slot, double* out, const InvEvalOptions* options,
                  double y);

}  // extern "C"

/*
** qoveormp, the host's optimisation service, loaded by name ("qoveormp"):
** optimiser instances that minimise a caller's objective over a box
** (bounds on either side or none) by a projected quasi-Newton method with
** a backtracking line search, driven only through the objective callback's
** values and gradients. Used by the method runtime's NLPOPT.
*/
#pragma once

#include "qov/extension.h"

extern "C" {

struct QovOrmpInst;

/*
** The objective: at point (n values) the value into *f and the gradient
** into g (n values), each only when its pointer is not null; 0, or 1 when
** a value could not be had.
*/
typedef int32_t (*QovOrmpObjective)(void* user, const double* point, double* f, double* g);

/* Option identifiers. */
inline constexpr int32_t QOVORMP_OPT_MAXITER   = 110;   /* integer: iterations at most (default 100) */
inline constexpr int32_t QOVORMP_OPT_TOLERANCE = 170;   /* real: projected-gradient tolerance (default 1e-6) */
inline constexpr int32_t QOVORMP_POINT_INITIAL = 3180;  /* the initial point */
inline constexpr int32_t QOVORMP_RESULT_STATUS = 130;   /* integer result: the final status of the last solve */

/* Final statuses of a solve. */
inline constexpr int32_t QOVORMP_CONVERGED     = 10;    /* the projected gradient is within the tolerance */
inline constexpr int32_t QOVORMP_ITERATIONS    = 14;    /* the iteration limit was reached first */
inline constexpr int32_t QOVORMP_STALLED       = 16;    /* the line search found no decrease */
inline constexpr int32_t QOVORMP_EVALFAILED    = 35;    /* the objective gave no value */
inline constexpr int32_t QOVORMP_NOTSOLVED     = 0;     /* no solve has ended yet */

/*
** The record. Instances belong to one caller thread at a time; distinct
** instances may be used from different threads at once.
*/
struct QoveormpExt {
    ExtensionRec base;  /* 0: tag "nevo", versions 1.0.0 */
    /* A new instance named name (kept with kind and variant) into *out; *error 1 when none could be made. */
    QovStatus (*create)(QoveormpExt* x, const char* name, int32_t kind, int32_t variant, QovOrmpInst** out,
                        int32_t* error); /* 80 */
    /*
    ** The problem: n variables (at least 1), kind and variant kept, lower
    ** and upper bounds (n values each, null for none; a missing or infinite
    ** value leaves that side open), two further words kept. QOV_S_BADARG for
    ** n below 1 or a lower bound above its upper bound, QOV_S_NOMEM.
    */
    QovStatus (*defineProblem)(QovOrmpInst* p, int32_t n, int32_t kind, int32_t variant, const double* lower,
                               const double* upper, int32_t extra1, int32_t extra2); /* 88 */
    /* An integer or real option by identifier: 110 and 170 are used, any other identifier kept. */
    QovStatus (*setIntOption)(QovOrmpInst* p, int32_t id, int64_t value); /* 96 */
    QovStatus (*setRealOption)(QovOrmpInst* p, int32_t id, double value); /* 104 */
    QovStatus (*setObjective)(QovOrmpInst* p, void* user, QovOrmpObjective fn); /* 112 */
    /* The initial point (identifier 3180, n values of the defined problem). */
    QovStatus (*setPoint)(QovOrmpInst* p, int32_t id, int32_t n, const double* x); /* 120 */
    /*
    ** Minimise from the initial point. The final status (integer result
    ** 130) tells how the solve ended; the objective's last evaluation is
    ** at the best point found. QOV_S_BADARG without a
    ** problem, an objective or an initial point.
    */
    QovStatus (*solve)(QovOrmpInst* p); /* 128 */
    /* An integer result by identifier (130); QOV_S_BADARG for another. */
    QovStatus (*intResult)(QovOrmpInst* p, int32_t id, int64_t* value); /* 136 */
    QovStatus (*freeInst)(QovOrmpInst* p); /* 144 */
    /* The text of a final status ("Unknown final status." for another code). */
    const char* (*statusText)(int32_t status); /* 152 */
};
static_assert(offsetof(QoveormpExt, create) == 80);
static_assert(offsetof(QoveormpExt, solve) == 128);
static_assert(offsetof(QoveormpExt, statusText) == 152);

}  // extern "C"

/*
** qoveormp, the host's optimisation service: optimiser instances that
** minimise a caller's objective within bounds by a projected BFGS method
** with a backtracking (Armijo) line search along the projected path.
** Registered as a built-in extension by the loader; record layout in
** qov/ext/qoveormp.h. NLPOPT of the method runtime drives it.
*/
#include "qov/ext/qoveormp.h"

#include <cmath>
#include <cstring>
#include <new>

#include "hostutil.h"

namespace {

constexpr int32_t kMaxKeptOptions = 16;     /* identifiers other than 110 and 170 kept per instance */
constexpr int32_t kMaxHalvings    = 60;     /* step halvings of one line search */
constexpr double  kArmijo         = 1e-4;   /* sufficient-decrease factor */

struct KeptOption {
    int32_t id;
    int32_t isReal;
    int64_t integer;
    double  real;
};

/* One optimiser instance; its arrays are made by defineProblem. */
struct QovOrmpInstImpl {
    char     name[32];                 /* the instance's name, NUL-terminated (cut) */
    int32_t  kind, variant;            /* as created */
    int32_t  n;                        /* variables of the problem, 0 before one */
    int32_t  maxIter = 100;
    double   tolerance = 1e-6;
    KeptOption kept[kMaxKeptOptions];
    int32_t  keptCount = 0;
    void*    user = nullptr;
    QovOrmpObjective fn = nullptr;
    bool     hasPoint = false;
    int32_t  status = QOVORMP_NOTSOLVED;
    /* n values each: bounds, initial point, iterate, gradient, trial, trial gradient, direction, s, y */
    double*  block = nullptr;
    double  *lower, *upper, *start, *x, *g, *xt, *gt, *d, *s, *y;
    double*  h = nullptr;              /* n x n inverse Hessian approximation, row after row */
};

QovOrmpInstImpl* I(QovOrmpInst* p) { return reinterpret_cast<QovOrmpInstImpl*>(p); }

QovStatus create(QoveormpExt*, const char* name, int32_t kind, int32_t variant, QovOrmpInst** out, int32_t* error) {
    if (error != nullptr) *error = 1;
    if (out == nullptr) return QOV_S_BADARG;
    *out = nullptr;
    auto* p = new (std::nothrow) QovOrmpInstImpl{};
    if (p == nullptr) return QOV_S_NOMEM;
    if (name != nullptr) std::strncpy(p->name, name, sizeof p->name - 1);
    p->kind = kind;
    p->variant = variant;
    *out = reinterpret_cast<QovOrmpInst*>(p);
    if (error != nullptr) *error = 0;
    return QOV_OK;
}

QovStatus freeInst(QovOrmpInst* pp) {
    QovOrmpInstImpl* p = I(pp);
    if (p == nullptr) return QOV_S_BADARG;
    delete[] p->block;
    delete[] p->h;
    delete p;
    return QOV_OK;
}

QovStatus defineProblem(QovOrmpInst* pp, int32_t n, int32_t kind, int32_t variant, const double* lower,
                        const double* upper, int32_t, int32_t) {
    QovOrmpInstImpl* p = I(pp);
    if (p == nullptr || n < 1 || n > 46340) return QOV_S_BADARG;
    auto side = [](const double* b, int32_t i, double open) { return b != nullptr && std::isfinite(b[i]) ? b[i] : open; };
    for (int32_t i = 0; i < n; ++i)
        if (side(lower, i, -HUGE_VAL) > side(upper, i, HUGE_VAL)) return QOV_S_BADARG;
    if (n != p->n) {
        auto* block = new (std::nothrow) double[static_cast<size_t>(n) * 10];
        auto* h = new (std::nothrow) double[static_cast<size_t>(n) * static_cast<size_t>(n)];
        if (block == nullptr || h == nullptr) {
            delete[] block;
            delete[] h;
            return QOV_S_NOMEM;
        }
        delete[] p->block;
        delete[] p->h;
        p->block = block;
        p->h = h;
        double** arrays[10] = {&p->lower, &p->upper, &p->start, &p->x, &p->g, &p->xt, &p->gt, &p->d, &p->s, &p->y};
        for (int32_t k = 0; k < 10; ++k) *arrays[k] = block + static_cast<size_t>(k) * static_cast<size_t>(n);
        p->n = n;
        p->hasPoint = false;
    }
    for (int32_t i = 0; i < n; ++i) {
        p->lower[i] = side(lower, i, -HUGE_VAL);
        p->upper[i] = side(upper, i, HUGE_VAL);
    }
    p->kind = kind;
    p->variant = variant;
    return QOV_OK;
}

/* Keeps an option of an identifier the method does not use (the last value of each, up to 16 identifiers). */
QovStatus keep(QovOrmpInstImpl* p, int32_t id, int32_t isReal, int64_t integer, double real) {
    for (int32_t k = 0; k < p->keptCount; ++k)
        if (p->kept[k].id == id) {
            p->kept[k] = {id, isReal, integer, real};
            return QOV_OK;
        }
    if (p->keptCount == kMaxKeptOptions) return QOV_S_NOMEM;
    p->kept[p->keptCount++] = {id, isReal, integer, real};
    return QOV_OK;
}

QovStatus setIntOption(QovOrmpInst* pp, int32_t id, int64_t value) {
    QovOrmpInstImpl* p = I(pp);
    if (p == nullptr) return QOV_S_BADARG;
    if (id == QOVORMP_OPT_MAXITER) {
        if (value < 1 || value > INT32_MAX) return QOV_S_BADARG;
        p->maxIter = static_cast<int32_t>(value);
        return QOV_OK;
    }
    return keep(p, id, 0, value, 0);
}

QovStatus setRealOption(QovOrmpInst* pp, int32_t id, double value) {
    QovOrmpInstImpl* p = I(pp);
    if (p == nullptr) return QOV_S_BADARG;
    if (id == QOVORMP_OPT_TOLERANCE) {
        if (!(value >= 0) || !std::isfinite(value)) return QOV_S_BADARG;
        p->tolerance = value;
        return QOV_OK;
    }
    return keep(p, id, 1, 0, value);
}

QovStatus setObjective(QovOrmpInst* pp, void* user, QovOrmpObjective fn) {
    QovOrmpInstImpl* p = I(pp);
    if (p == nullptr || fn == nullptr) return QOV_S_BADARG;
    p->user = user;
    p->fn = fn;
    return QOV_OK;
}

QovStatus setPoint(QovOrmpInst* pp, int32_t id, int32_t n, const double* x) {
    QovOrmpInstImpl* p = I(pp);
    if (p == nullptr || id != QOVORMP_POINT_INITIAL || n != p->n || n < 1 || x == nullptr) return QOV_S_BADARG;
    std::memcpy(p->start, x, sizeof(double) * static_cast<size_t>(n));
    p->hasPoint = true;
    return QOV_OK;
}

double clampTo(double v, double lo, double hi) { return v < lo ? lo : v > hi ? hi : v; }

/* The objective's value and gradient at x; false when it gives none or a value that is not finite. */
bool evaluate(QovOrmpInstImpl* p, const double* x, double* f, double* g) {
    if (p->fn(p->user, x, f, g) != 0 || !std::isfinite(*f)) return false;
    for (int32_t i = 0; g != nullptr && i < p->n; ++i)
        if (!std::isfinite(g[i])) return false;
    return true;
}

/* The largest component of the projected gradient step P(x - g) - x: 0 at a stationary point of the box. */
double projectedGradient(const QovOrmpInstImpl* p, const double* x, const double* g) {
    double m = 0;
    for (int32_t i = 0; i < p->n; ++i) {
        double v = std::fabs(clampTo(x[i] - g[i], p->lower[i], p->upper[i]) - x[i]);
        if (v > m) m = v;
    }
    return m;
}

/* Whether variable i sits on a bound the gradient pushes against. */
bool heldByBound(const QovOrmpInstImpl* p, const double* x, const double* g, int32_t i) {
    return (x[i] <= p->lower[i] && g[i] > 0) || (x[i] >= p->upper[i] && g[i] < 0);
}

void identity(QovOrmpInstImpl* p, double scale) {
    const size_t n = static_cast<size_t>(p->n);
    for (size_t i = 0; i < n; ++i)
        for (size_t j = 0; j < n; ++j) p->h[i * n + j] = i == j ? scale : 0.0;
}

/*
** The BFGS update of the inverse Hessian with step s and gradient change
** y: H <- (I - r s y')H(I - r y s') + r s s', r = 1/(y's). Skipped when
** the curvature y's is not safely positive.
*/
void bfgsUpdate(QovOrmpInstImpl* p) {
    const int32_t n = p->n;
    double sy = 0, yy = 0, ss = 0;
    for (int32_t i = 0; i < n; ++i) {
        sy += p->s[i] * p->y[i];
        yy += p->y[i] * p->y[i];
        ss += p->s[i] * p->s[i];
    }
    if (!(sy > 1e-12 * std::sqrt(ss * yy))) return;
    const double r = 1.0 / sy;
    double* hy = p->gt;   /* the trial gradient's room is free here: it was copied into g */
    double yhy = 0;
    for (int32_t i = 0; i < n; ++i) {
        double v = 0;
        for (int32_t j = 0; j < n; ++j) v += p->h[static_cast<size_t>(i) * n + j] * p->y[j];
        hy[i] = v;
        yhy += p->y[i] * v;
    }
    for (int32_t i = 0; i < n; ++i)
        for (int32_t j = 0; j < n; ++j)
            p->h[static_cast<size_t>(i) * n + j] +=
                (1 + yhy * r) * r * p->s[i] * p->s[j] - r * (hy[i] * p->s[j] + p->s[i] * hy[j]);
}

/*
** Minimise: from the projected initial point, a quasi-Newton direction
** over the variables no bound holds (steepest descent when it does not
** descend), a backtracking search along the projected path with the
** Armijo condition, then the BFGS update (reset when the held set
** changes). Ends converged (projected gradient within the tolerance),
** at the iteration limit, stalled (no decrease in 60 halvings) or on an
** evaluation that gave no value; the last evaluation is at the best point.
*/
QovStatus solve(QovOrmpInst* pp) {
    QovOrmpInstImpl* p = I(pp);
    if (p == nullptr || p->n < 1 || p->fn == nullptr || !p->hasPoint) return QOV_S_BADARG;
    const int32_t n = p->n;
    for (int32_t i = 0; i < n; ++i) p->x[i] = clampTo(p->start[i], p->lower[i], p->upper[i]);
    double f = 0;
    if (!evaluate(p, p->x, &f, p->g)) {
        p->status = QOVORMP_EVALFAILED;
        return QOV_OK;
    }
    bool fresh = true;            /* H is the identity of the last reset */
    bool lastAtBest = true;       /* the objective's last evaluation was at x */
    identity(p, 1.0);
    p->status = QOVORMP_ITERATIONS;
    for (int32_t iter = 0;; ++iter) {
        if (projectedGradient(p, p->x, p->g) <= p->tolerance) {
            p->status = QOVORMP_CONVERGED;
            break;
        }
        if (iter >= p->maxIter) break;
        /* direction over the free variables */
        double slope = 0, gnorm = 0;
        for (int32_t i = 0; i < n; ++i) {
            double v = 0;
            if (!heldByBound(p, p->x, p->g, i))
                for (int32_t j = 0; j < n; ++j)
                    if (!heldByBound(p, p->x, p->g, j)) v -= p->h[static_cast<size_t>(i) * n + j] * p->g[j];
            p->d[i] = v;
            slope += v * p->g[i];
            gnorm += p->g[i] * p->g[i];
        }
        if (!(slope < 0)) {
            identity(p, 1.0);
            fresh = true;
            slope = 0;
            for (int32_t i = 0; i < n; ++i) {
                p->d[i] = heldByBound(p, p->x, p->g, i) ? 0.0 : -p->g[i];
                slope += p->d[i] * p->g[i];
            }
        }
        /* a first steepest step is scaled to unit length */
        double alpha = fresh && iter == 0 ? 1.0 / std::fmax(1.0, std::sqrt(gnorm)) : 1.0;
        double ft = 0;
        bool accepted = false;
        for (int32_t k = 0; k < kMaxHalvings; ++k, alpha *= 0.5) {
            double decrease = 0, moved = 0;
            for (int32_t i = 0; i < n; ++i) {
                p->xt[i] = clampTo(p->x[i] + alpha * p->d[i], p->lower[i], p->upper[i]);
                decrease += p->g[i] * (p->xt[i] - p->x[i]);
                moved = std::fmax(moved, std::fabs(p->xt[i] - p->x[i]));
            }
            if (moved == 0) break;
            lastAtBest = false;
            if (!evaluate(p, p->xt, &ft, p->gt)) {
                p->status = QOVORMP_EVALFAILED;
                return QOV_OK;
            }
            if (ft <= f + kArmijo * decrease) {
                accepted = true;
                break;
            }
        }
        if (!accepted) {
            p->status = QOVORMP_STALLED;
            break;
        }
        bool heldChanged = false;
        for (int32_t i = 0; i < n; ++i) {
            heldChanged = heldChanged || heldByBound(p, p->x, p->g, i) != heldByBound(p, p->xt, p->gt, i);
            p->s[i] = p->xt[i] - p->x[i];
            p->y[i] = p->gt[i] - p->g[i];
            p->x[i] = p->xt[i];
            p->g[i] = p->gt[i];
        }
        f = ft;
        lastAtBest = true;
        if (heldChanged) {
            identity(p, 1.0);
            fresh = true;
            continue;
        }
        if (fresh) {
            /* the first update of a reset scales the identity by the step's curvature */
            double sy = 0, yy = 0;
            for (int32_t i = 0; i < n; ++i) {
                sy += p->s[i] * p->y[i];
                yy += p->y[i] * p->y[i];
            }
            if (sy > 0 && yy > 0) identity(p, sy / yy);
            fresh = false;
        }
        bfgsUpdate(p);
    }
    if (!lastAtBest && !evaluate(p, p->x, &f, nullptr)) p->status = QOVORMP_EVALFAILED;
    return QOV_OK;
}

QovStatus intResult(QovOrmpInst* pp, int32_t id, int64_t* value) {
    QovOrmpInstImpl* p = I(pp);
    if (p == nullptr || value == nullptr || id != QOVORMP_RESULT_STATUS) return QOV_S_BADARG;
    *value = p->status;
    return QOV_OK;
}

const char* statusText(int32_t status) {
    switch (status) {
        case QOVORMP_CONVERGED: return "Converged: the projected gradient is within the tolerance.";
        case QOVORMP_ITERATIONS: return "The iteration limit was reached before convergence.";
        case QOVORMP_STALLED: return "The line search found no decrease of the objective.";
        case QOVORMP_EVALFAILED: return "The objective function gave no value.";
        case QOVORMP_NOTSOLVED: return "No solve has ended.";
        default: return "Unknown final status.";
    }
}

}  // namespace

/* The factory of the built-in "qoveormp": (handle, journal, caller data, not used). */
extern "C" ExtensionRec* qovh_qoveormp_factory(QOVHandle* h, QOVJournal* j, void*) {
    auto* x = reinterpret_cast<QoveormpExt*>(qovh_ext_record_new(h, j, L"QovEormp Pool", sizeof(QoveormpExt)));
    if (x == nullptr) return nullptr;
    x->create = create;
    x->defineProblem = defineProblem;
    x->setIntOption = setIntOption;
    x->setRealOption = setRealOption;
    x->setObjective = setObjective;
    x->setPoint = setPoint;
    x->solve = solve;
    x->intResult = intResult;
    x->freeInst = freeInst;
    x->statusText = statusText;
    return &x->base;
}

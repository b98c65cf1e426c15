/*
** Risk-factor lags of generated states: the lag variables with their lag
** dates and per-thread path slots, the time interpolation, and the lag
** slots of one state vector from the base case and the earlier horizons of
** its path. Called by the market-state tasks on the pricing threads.
*/
#include <cmath>

#include "grid/pricing/qovrsk.h"
#include "qovjnl.h"

double qovrsk_interpolate(double ya, double yb, double xa, double xb, double x) {
    if (qovrskIsMissing(xa) || qovrskIsMissing(xb) || qovrskIsMissing(ya) || qovrskIsMissing(yb) || qovrskIsMissing(x))
        return qovrskMissing();
    if (std::fabs(xb - xa) < QOVRSK_SCALE_GUARD || std::fabs(x - xa) < QOVRSK_TINY_DIV) return ya;
    if (std::fabs(xb - x) < QOVRSK_TINY_DIV) return yb;
    return ya + (yb - ya) * (x - xa) / (xb - xa);
}

QovrskLagVar* qovrsklagNewVar(QOVPool* pool, int32_t threads, int32_t lagCount, const double* lagYears, int32_t slot,
                              uint8_t interpolate, double baseDate) {
    if (pool == nullptr || lagCount < 0 || threads < 1) return nullptr;
    auto* v = static_cast<QovrskLagVar*>(pool->alloc(pool, sizeof(QovrskLagVar), QOV_ALLOC_ZERO));
    if (v == nullptr) return nullptr;
    v->lagCount = lagCount;
    v->slot = slot;
    v->interpolate = interpolate;
    v->lagYears = lagYears;
    v->lagDateCount = lagCount + 1;
    v->threads = threads;
    v->lagDates = static_cast<double*>(pool->alloc(pool, static_cast<uint64_t>(lagCount + 1) * sizeof(double), 0));
    v->pathSlots = static_cast<double***>(pool->alloc(pool, static_cast<uint64_t>(threads) * sizeof(double**), QOV_ALLOC_ZERO));
    if (v->lagDates == nullptr || v->pathSlots == nullptr) return nullptr;
    v->lagDates[0] = baseDate;
    for (int32_t k = 1; k <= lagCount; ++k) v->lagDates[k] = baseDate - QOVRSK_DAYS_PER_YEAR * lagYears[k - 1];
    return v;
}

/*
** The lag slots of c->state for every lagged variable in the states: lags
** before the base date interpolate over the base case's lag points, later
** ones over the path's earlier horizons. 0x803FC002 (journalled) without
** memory for a path array, 0x803FC009 for a horizon beyond dateSlots.
*/
QovStatus qovrsklagSetSimLags(LagCtx* c) {
    const double* base = c->baseState;
    double* v = c->state;
    const double a = v[1], b = base[1];
    for (int32_t k = 0; k < c->varCount; ++k) {
        QovrskLagVar* var = c->vars[k];
        if (var == nullptr || var->slot <= 0) continue;
        const bool noHorizon = qovrskIsMissing(c->horizonNumber);
        if (var->interpolate == 0 && noHorizon) continue;
        const bool bySteps = var->interpolate != 0 && c->stepMode != 0;
        const int32_t n = bySteps ? c->stepNumber : (noHorizon ? 0 : static_cast<int32_t>(c->horizonNumber));
        double* dates = bySteps ? c->stepDates : c->horizonDates;
        if (n < 0 || n > c->dateSlots || dates == nullptr || c->threadIndex < 0 || c->threadIndex >= var->threads)
            return QOVRSK_S_FAILED;
        double**& path = var->pathSlots[c->threadIndex];
        if (path == nullptr) {
            const uint64_t bytes = static_cast<uint64_t>(c->dateSlots + 1) * sizeof(double*);
            path = static_cast<double**>(c->pool->alloc(c->pool, bytes, QOV_ALLOC_ZERO));
            if (path == nullptr) {
                if (c->journal != nullptr)
                    qovlMessageToJnl(c->journal, QOV_LVL_ERROR, L"Memory allocation failed for %lli bytes.", 0,
                                     static_cast<long long>(bytes));
                return QOV_S_NOMEM;
            }
            path[0] = const_cast<double*>(base) + var->slot;
        }
        path[n] = v + var->slot;
        dates[n] = a;
        const int32_t L = var->lagCount;
        int32_t point = 1;          /* lag point reached by the previous lag */
        int32_t back = n - 1;       /* path point reached by the previous lag */
        for (int32_t i = 1; i <= L; ++i) {
            const double g = a - QOVRSK_DAYS_PER_YEAR * var->lagYears[i - 1];
            double value;
            if (g < b + QOVRSK_TINY_DIV) {
                while (point < L && var->lagDates[point] - QOVRSK_TINY_DIV > g) ++point;
                value = qovrsk_interpolate(base[var->slot + point], base[var->slot + point - 1], var->lagDates[point],
                                           var->lagDates[point - 1], g);
            } else if (c->horizonNumber != 1.0) {
                if (n >= 1 && dates[n - 1] > g) {
                    while (back > 0 && dates[back] > g) --back;
                    value = qovrsk_interpolate(*path[back], *path[back + 1], dates[back], dates[back + 1], g);
                } else if (n >= 1 && var->interpolate != 0) {
                    value = qovrsk_interpolate(*path[n - 1], *path[n], dates[n - 1], dates[n], g);
                } else {
                    value = n >= 1 ? *path[n - 1] : base[var->slot];
                }
            } else if (var->interpolate != 0) {
                value = qovrsk_interpolate(*path[0], *path[n], dates[0], dates[n], g);
            } else {
                value = base[var->slot];
            }
            v[var->slot + i] = value;
        }
    }
    return QOV_OK;
}

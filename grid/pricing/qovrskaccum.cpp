/*
** Output accumulation: the cumulative output variables of a priced row
** (running sums over the horizons, and discounted look-ahead sums over a
** scenario's horizon rows), the guarded division that undoes holding
** scaling and the single-row store test. Called by position pricing when a
** row is wrapped up, by scenario pricing and by the query code.
*/
#include <strings.h>

#include <cmath>
#include <cstring>

#include "grid/pricing/qovrsk.h"
#include "grid/stats/qovstats.h"

namespace {

bool missing(double x) { return x != x; }

/* target(l) += x (+ b when k = 0) for l >= k over rows of stride `stride`, missing from the first missing x. */
void runningSum(double* row, int64_t stride, int64_t first, int32_t rows, int32_t source, int32_t target, double b) {
    for (int32_t k = 0; k < rows; ++k) {
        const double x = row[first + k * stride + source];
        for (int32_t l = rows - 1; l >= k; --l) {
            double& y = row[first + l * stride + target];
            y = missing(x) ? qovrskMissing() : y + x + (k == 0 ? b : 0.0);
        }
        if (missing(x)) break;
    }
}

/* x discounted over a period of p units at rate y with compounding c (conv units per year). */
double discounted(double x, double y, double p, double conv, uint8_t c) {
    if (missing(x) || missing(y)) return qovrskMissing();
    switch (c) {
        case 1: return std::exp(-(p / conv) * y) * x;
        case 2: {
            const double t = y / conv + 1;
            if (t < -QOVRSK_TINY_DIV) return qovrskMissing();
            if (t < QOVRSK_TINY_DIV) return 0;
            const double P = std::pow(t, p);
            return std::fabs(P) < QOVRSK_TINY_DIV ? qovrskMissing() : x / P;
        }
        case 3: return x * y;
        default: return qovrskMissing();  /* no compounding, or a code the definitions do not carry */
    }
}

/* The discounted look-ahead sums of a scenario row (kind-2 definitions). */
void lookAheadSums(ThreadCtx* t, double* row, int64_t W, const ScenHorizonEntry* e) {
    const QovrskPrivate* q = t->owner;
    const int32_t V = q->shape.valuesPerHorizon, Hs = e->rows, R = t->discountRows, width = t->discountWidth;
    const int32_t interval = e->dayOffsets != nullptr ? QOVSTATS_DAY : e->interval;
    const double conv = qovrskaGetExactIntervalConversion(QOVSTATS_YEAR, interval);
    const int32_t* u = e->dayOffsets != nullptr ? e->dayOffsets : e->horizons;
    if (Hs + 1 > width) return;  /* the set-up sizes the area by the largest scenario entry */
    for (int32_t i = 0; i < V; ++i) {
        const CumulOutVarDef* d = q->cumulDefs[i];
        if (d == nullptr || d->kind != 2) continue;
        std::memset(t->discountWork, 0, static_cast<size_t>(R) * static_cast<size_t>(width) * sizeof(double));
        const int32_t J = Hs < R ? Hs : R;
        for (int32_t j = 0; j < J; ++j) {
            double* w = t->discountWork + static_cast<int64_t>(j) * width;
            const double* prev = w - width;
            for (int32_t k = Hs - 1 - j; k >= 0; --k) {
                const double x = j == 0 ? row[k * W + d->source] : prev[k + 1];
                const double y = row[k * W + d->rateVar];
                double p = k > 0 ? static_cast<double>(u[k]) - u[k - 1] : static_cast<double>(u[0]);
                if (p <= 0) p = 1;
                w[k] = discounted(x, y, p, conv, d->compounding);
            }
        }
        const int32_t n = d->lookAhead < R ? d->lookAhead : R;
        for (int32_t k = 0; k < Hs; ++k)
            for (int32_t a = 0; a < n; ++a) {
                const double add = t->discountWork[static_cast<int64_t>(a) * width + k + 1];
                double& y = row[k * W + i];
                y = missing(add) ? qovrskMissing() : y + add;
            }
    }
}

}  // namespace

/*
** Rewrites the cumulative variables of the row about to be stored. Price
** rows: every definition is a running sum over the G horizons of each state,
** starting from the source's base value. Scenario rows: the discounted
** look-ahead sums first (with leading rows and a work area), then the
** running sums of kind-1 definitions over the entry's horizon rows.
*/
QovStatus AccumulateOutVars(ThreadCtx* t, const ScenHorizonEntry* e, int32_t scenario, const CubeCtx* cube,
                            int32_t position) {
    const QovrskPrivate* q = t->owner;
    if (q->cumulDefs == nullptr || t->curPriceRow == nullptr) return QOV_OK;
    double* row = t->curPriceRow;
    const int32_t V = q->shape.valuesPerHorizon, M = q->shape.mtmValues;
    if (scenario == 0) {
        const int32_t S = t->stateCount, G = q->shape.horizons;
        const int64_t baseAt = static_cast<int64_t>(S) * G * V;
        for (int32_t i = 0; i < V; ++i) {
            const CumulOutVarDef* d = q->cumulDefs[i];
            if (d == nullptr || d->source < 0 || d->source >= V) continue;
            double b;
            if (t->keepsHorizons != 0) {
                b = row[baseAt + d->source];
                row[baseAt + i] = b;
            } else {
                b = t->baseScratchV != nullptr ? t->baseScratchV[d->source] : 0.0;
            }
            if (missing(b)) b = 0;
            for (int32_t s = 0; s < S; ++s)
                runningSum(row, static_cast<int64_t>(S) * V, static_cast<int64_t>(s) * V, G, d->source, i, b);
        }
        return QOV_OK;
    }
    const int64_t W = t->stateCount > 0 ? t->priceRowLength[0]
                                        : (cube != nullptr ? cube->valuesPerHorizon + cube->mtmValues : V + M);
    const int32_t Hs = e != nullptr ? e->rows : 0;
    const bool leading = e != nullptr && e->leadingRows != 0;
    if (leading && t->discountWork != nullptr) lookAheadSums(t, row, W, e);
    for (int32_t i = 0; i < V; ++i) {
        const CumulOutVarDef* d = q->cumulDefs[i];
        if (d == nullptr || d->kind != 1 || d->source < 0 || d->source >= V) continue;
        double b;
        if (e != nullptr) {
            const double* base = cube != nullptr ? cube->scenarioPrices : nullptr;
            b = base != nullptr && position >= 0 ? base[static_cast<int64_t>(position) * (V + M) + d->source]
                                                 : qovrskMissing();
        } else {
            b = row[d->source];
            row[i] = b;
        }
        if (missing(b) || leading) b = 0;
        runningSum(row, W, 0, Hs, d->source, i, b);
    }
    return QOV_OK;
}

namespace {

inline constexpr int32_t kCumulativeFlag = 0x40000000;

/* The length of a name of at most cap bytes without its trailing blanks and NULs. */
int32_t nameLength(const char* name, int32_t cap) {
    int32_t n = 0;
    while (n < cap && name[n] != 0) ++n;
    while (n > 0 && name[n - 1] == ' ') --n;
    return n;
}

bool sameName(const char* a, int32_t aCap, const char* b, int32_t bCap) {
    const int32_t n = nameLength(a, aCap);
    return n > 0 && n == nameLength(b, bCap) && strncasecmp(a, b, static_cast<size_t>(n)) == 0;
}

/* The index of the state output variable called name, -1 when there is none. */
int32_t varIndex(const NameInfo* vars, int32_t V, const char* name) {
    for (int32_t j = 0; j < V; ++j)
        if (sameName(vars[j].name, sizeof vars[j].name, name, 33)) return j;
    return -1;
}

}  // namespace

QovStatus qovrskCumulDefs(QovrskPrivate* q, const NameInfo* vars, int32_t V, const OutVarLinkDesc* recs,
                          int32_t n) {
    q->cumulDefs = nullptr;
    if (vars == nullptr || V <= 0 || recs == nullptr || n <= 0) return QOV_OK;
    for (int32_t j = 0; j < V; ++j) {
        if ((vars[j].attr[3] & kCumulativeFlag) == 0) continue;
        const OutVarLinkDesc* r = nullptr;
        for (int32_t k = 0; k < n && r == nullptr; ++k)
            if (sameName(recs[k].names[0], 33, vars[j].name, sizeof vars[j].name)) r = &recs[k];
        if (r == nullptr) continue;
        if (q->cumulDefs == nullptr) {
            q->cumulDefs = static_cast<CumulOutVarDef**>(
                q->pool->alloc(q->pool, static_cast<uint64_t>(V) * sizeof(CumulOutVarDef*), QOV_ALLOC_ZERO));
            if (q->cumulDefs == nullptr) return QOV_S_NOMEM;
        }
        auto* d = static_cast<CumulOutVarDef*>(q->pool->alloc(q->pool, sizeof(CumulOutVarDef), QOV_ALLOC_ZERO));
        if (d == nullptr) {
            q->cumulDefs = nullptr;
            return QOV_S_NOMEM;
        }
        d->source = varIndex(vars, V, r->names[1]);
        d->rateVar = varIndex(vars, V, r->names[2]);
        d->kind = static_cast<uint8_t>(r->flag99);
        d->lookAhead = r->value100;
        d->compounding = static_cast<uint8_t>(r->flags104[0]);
        d->extra = static_cast<uint8_t>(r->flags104[1]);
        q->cumulDefs[j] = d;
    }
    return QOV_OK;
}

QovStatus qovrskSizeDiscountWork(QovrskPrivate* q, int32_t hmax) {
    const int32_t V = q->shape.valuesPerHorizon;
    int32_t R = 0;
    for (int32_t i = 0; q->cumulDefs != nullptr && i < V; ++i) {
        const CumulOutVarDef* d = q->cumulDefs[i];
        if (d != nullptr && d->kind == 2 && d->lookAhead > R) R = d->lookAhead;
    }
    if (R == 0 || hmax < 0) return QOV_OK;
    const int32_t width = hmax + 1;
    uint64_t count = 0;
    if (__builtin_mul_overflow(static_cast<uint64_t>(R), static_cast<uint64_t>(width), &count) ||
        count > UINT64_MAX / sizeof(double))
        return QOV_S_NOMEM;
    for (int32_t i = 0; i < q->threadCount; ++i) {
        ThreadCtx* t = q->threads[i];
        if (t->discountWork != nullptr && t->discountRows >= R && t->discountWidth >= width) continue;
        auto* work = static_cast<double*>(t->pool->alloc(t->pool, count * sizeof(double), QOV_ALLOC_ZERO));
        if (work == nullptr) return QOV_S_NOMEM;
        if (t->discountWork != nullptr) t->pool->free(t->pool, t->discountWork);
        t->discountWork = work;
        t->discountRows = R;
        t->discountWidth = width;
    }
    return QOV_OK;
}

/*
** x := x / d, in this order: missing x stays (1); 0 stays (0); missing d
** makes x missing (1); |x| above the large guard or |d| below the tiny
** divisor makes x missing (0); else the quotient (0).
*/
int32_t divideVal(double* x, double d) {
    if (missing(*x)) return 1;
    if (*x == 0) return 0;
    if (missing(d)) {
        *x = qovrskMissing();
        return 1;
    }
    if (std::fabs(*x) > QOVRSK_LARGE || std::fabs(d) < QOVRSK_TINY_DIV) {
        *x = qovrskMissing();
        return 0;
    }
    *x /= d;
    return 0;
}

bool creatingCubeWithBasecellNoMit(const QovrskPrivate* q) {
    return q->shape.baseCells != 0 && q->mitigationCount == 0;
}

/*
** Risk-factor lags of generated states: the lag variables with their lag
** dates and per-thread path slots, the time interpolation, and the lag
** slots of one state vector from the base case and the earlier horizons of
** its path. Called by the market-state tasks on the pricing threads.
*/
#include <cmath>
#include <cstdint>

#include "grid/pricing/qovrsk.h"
#include "qovjnl.h"
#include "qovtwvutil.h"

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
** memory for a path array, 0x803FC009 for a horizon beyond dateSlots or
** for lagged variables without a base case or state.
*/
QovStatus qovrsklagSetSimLags(LagCtx* c) {
    if (c->varCount <= 0) return QOV_OK;
    const double* base = c->baseState;
    double* v = c->state;
    if (base == nullptr || v == nullptr) return QOVRSK_S_FAILED;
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
                    qovlStatusToJnl(c->journal, QOV_LVL_ERROR, ostrelMsg(1), static_cast<long long>(bytes));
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

namespace {

/* Equal names of equal length, compared without regard to case. */
bool sameName(const char* a, int32_t la, const char* b, int32_t lb) {
    return la == lb && qovtwvCompup(nullptr, a, b, la) == 0;
}

/* Characters of a name-info record's name before its padding. */
int32_t infoNameLength(const NameInfo& d) {
    int32_t n = 0;
    while (n < 32 && d.name[n] != 0 && d.name[n] != ' ') ++n;
    return n;
}

/*
** Lag slots behind the variable described by d before the next described
** variable's value or the end of a row of width doubles (0: no end known).
** A row that gives each variable its value alone (a states table) has none.
*/
int32_t lagRoom(const NameInfo* info, int32_t count, const NameInfo& d, int32_t width) {
    int64_t end = width > 0 ? int64_t{8} * width : INT64_MAX;
    for (int32_t i = 0; info != nullptr && i < count; ++i)
        if (info[i].attr[1] > d.attr[1] && info[i].attr[1] < end) end = info[i].attr[1];
    const int64_t room = (end - d.attr[1]) / 8 - 1;
    return room > INT32_MAX ? INT32_MAX : static_cast<int32_t>(room);
}

void allocFailed(QOVJournal* j, uint64_t bytes) {
    if (j != nullptr) qovlStatusToJnl(j, QOV_LVL_ERROR, ostrelMsg(1), static_cast<long long>(bytes));
}

}  // namespace

QovStatus qovrsklagSetBCLags(QovrskPrivate* q, const QovrskLagSpec* specs, int32_t count, const QovrskHistory* history) {
    if (q == nullptr || specs == nullptr || count <= 0 || history == nullptr) return QOV_OK;
    ThreadCtx* t0 = q->threads != nullptr && q->threadCount > 0 ? q->threads[0] : nullptr;
    double* base = t0 != nullptr ? t0->baseState : nullptr;
    QOVJournal* j = q->node != nullptr ? q->node->taskJnl : nullptr;
    if (base == nullptr || q->pool == nullptr) return QOVRSK_S_FAILED;
    const double baseDate = q->options != nullptr ? q->options->baseDate : base[1];
    const int32_t K = q->shape.riskFactors;
    const int32_t limitRecord = q->options != nullptr && q->options->runType == OSTREL_TASK_STRESS ? K - 1 : K + 1;
    const int32_t limit = q->marketVarInfo != nullptr && limitRecord >= 0 && limitRecord < q->marketVarCount
                              ? q->marketVarInfo[limitRecord].attr[1]
                              : 0;
    const uint64_t listBytes = static_cast<uint64_t>(count) * sizeof(QovrskLagVar*);
    q->lagVars = static_cast<QovrskLagVar**>(q->pool->alloc(q->pool, listBytes, QOV_ALLOC_ZERO));
    if (q->lagVars == nullptr) {
        allocFailed(j, listBytes);
        return QOV_S_NOMEM;
    }
    q->lagVarCount = count;
    for (int32_t v = 0; v < count; ++v) {
        const QovrskLagSpec& spec = specs[v];
        const NameInfo* d = nullptr;
        for (int32_t i = 0; q->marketVarInfo != nullptr && i < q->marketVarCount && d == nullptr; ++i)
            if (sameName(q->marketVarInfo[i].name, infoNameLength(q->marketVarInfo[i]), spec.name, spec.nameLength))
                d = &q->marketVarInfo[i];
        if (d == nullptr) continue;
        /* never write a lag over the next variable: a row without room for the lags keeps its values */
        const int32_t width = q->options != nullptr ? q->options->marketRowWidth : 0;
        if (const int32_t room = lagRoom(q->marketVarInfo, q->marketVarCount, *d, width); room < spec.lagCount) {
            if (j != nullptr)
                qovlMessageToJnl(j, QOV_LVL_WARN,
                                 L"The market states give the lagged variable %.*hs %d lag slots, not %d: its lags "
                                 L"are not filled.",
                                 0, spec.nameLength, spec.name, room < 0 ? 0 : room, spec.lagCount);
            continue;
        }
        const QovrskHistoryVar* hv = nullptr;
        for (int32_t i = 0; i < history->varCount && hv == nullptr; ++i)
            if (sameName(history->vars[i].name, history->vars[i].nameLength, spec.name, spec.nameLength)) hv = &history->vars[i];
        const int32_t T = q->threadCount > 0 ? q->threadCount : 1;
        QovrskLagVar* lv = qovrsklagNewVar(q->pool, T, spec.lagCount, spec.lagYears, d->attr[1] / 8,
                                           d->attr[1] <= limit ? 1 : 0, baseDate);
        if (lv == nullptr) {
            allocFailed(j, sizeof(QovrskLagVar) + static_cast<uint64_t>(spec.lagCount + 1) * sizeof(double));
            return QOV_S_NOMEM;
        }
        q->lagVars[v] = lv;
        int32_t at = history->dateCount - 1;   /* the scan goes on from where the previous lag stopped */
        for (int32_t k = 1; k <= spec.lagCount; ++k) {
            const double o = lv->lagDates[k];
            double value = qovrskMissing();
            if (history->dateCount > 0 && at >= 0) {
                while (at > 0 && history->dates[at] > o + QOVRSK_TINY_DIV && history->dates[at - 1] > o - 1 - QOVRSK_TINY_DIV)
                    --at;
                if (std::fabs(history->dates[at] - o) < QOVRSK_LAG_TOLERANCE)
                    value = hv != nullptr ? hv->values[at] : base[lv->slot];
            }
            base[lv->slot + k] = value;
        }
    }
    return QOV_OK;
}

void qovrsklagThreadCtx(ThreadCtx* t, LagCtx* out) {
    *out = LagCtx{};
    out->pool = t->pool;
    out->journal = t->journal;
    out->vars = t->owner->lagVars;
    out->varCount = t->owner->lagVarCount;
    out->baseState = t->baseState;
    out->threadIndex = t->threadIndex;
}

QovStatus qovrsklagInitStress(ThreadCtx* t, LagCtx* out) {
    QovrskPrivate* q = t->owner;
    qovrsklagThreadCtx(t, out);
    int32_t longest = 0;
    for (const CpnScenario* s = q->addedScenarios; s != nullptr; s = s->next)
        if (s->steps > longest) longest = s->steps;
    out->dateSlots = longest > 0 ? longest + 1 : 2;
    const uint64_t bytes = static_cast<uint64_t>(out->dateSlots + 1) * sizeof(double);
    out->horizonDates = static_cast<double*>(t->pool->alloc(t->pool, bytes, QOV_ALLOC_ZERO));
    if (out->horizonDates == nullptr) return QOV_S_NOMEM;
    if (t->baseState != nullptr) out->horizonDates[0] = t->baseState[1];
    return QOV_OK;
}

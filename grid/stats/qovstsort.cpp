/*
** The statistics sorts and the quantile step of a row (see qovstsort.h).
** The sorts are kept exactly as they stand: with tied values of a top row,
** which market state lands at the VaR positions follows the partition and
** insertion rules, and that choice decides the sub-portfolio contributions.
*/
#include "qovstsort.h"

#include <cmath>
#include <cstring>
#include <utility>

#include "grid/stats/ostrelgt.h"
#include "grid/stats/qovstrow.h"
#include "grid/stats/qovstuser.h"
#include "grid/stats/qovstvar.h"

namespace {

constexpr int kStackEntries = 64; /* two per waiting range */
constexpr int kMaxRanges = 32;    /* reaching it fails the sort */
constexpr int64_t kInsertion = 7; /* ranges of r - l <= 7 (8 elements) sort by insertion */

/* No companion: a sort of the values alone. */
struct NoCompanion {
    void swap(int64_t, int64_t) {}
    int64_t get(int64_t) { return 0; }
    void set(int64_t, int64_t) {}
};

/* A companion array moved with the values. */
struct Companion {
    int64_t* c;
    void swap(int64_t i, int64_t j) { std::swap(c[i], c[j]); }
    int64_t get(int64_t i) { return c[i]; }
    void set(int64_t i, int64_t v) { c[i] = v; }
};

/*
** Quicksort with an explicit stack: median of three with the pivot at l,
** scans that stop on equal values, the larger part deferred, insertion
** below nine elements. 0 sorted, 1 stack exhausted.
*/
template <class C>
int32_t quickSort(double* a, int64_t l, int64_t r, C comp) {
    int64_t stack[kStackEntries];
    int sp = 0;
    for (;;) {
        while (r - l > kInsertion) {
            const int64_t mid = (l + r) >> 1;
            std::swap(a[mid], a[l + 1]);
            comp.swap(mid, l + 1);
            if (a[l + 1] > a[r]) {
                std::swap(a[l + 1], a[r]);
                comp.swap(l + 1, r);
            }
            if (a[l] > a[r]) {
                std::swap(a[l], a[r]);
                comp.swap(l, r);
            }
            if (a[l + 1] > a[l]) {
                std::swap(a[l + 1], a[l]);
                comp.swap(l + 1, l);
            }
            const double pivot = a[l];
            const int64_t pivotComp = comp.get(l);
            int64_t i = l + 1, j = r;
            for (;;) {
                do ++i;
                while (a[i] < pivot);
                do --j;
                while (a[j] > pivot);
                if (j < i) break;
                std::swap(a[i], a[j]);
                comp.swap(i, j);
            }
            a[l] = a[j];
            comp.set(l, comp.get(j));
            a[j] = pivot;
            comp.set(j, pivotComp);
            if (sp / 2 + 1 >= kMaxRanges) return 1;
            if (r - i + 1 >= j - l) {
                stack[sp++] = i;
                stack[sp++] = r;
                r = j - 1;
            } else {
                stack[sp++] = l;
                stack[sp++] = j - 1;
                l = i;
            }
        }
        for (int64_t k = l + 1; k <= r; ++k) {
            const double v = a[k];
            const int64_t cv = comp.get(k);
            int64_t m = k - 1;
            while (m >= l && a[m] > v) {
                a[m + 1] = a[m];
                comp.set(m + 1, comp.get(m));
                --m;
            }
            a[m + 1] = v;
            comp.set(m + 1, cv);
        }
        if (sp == 0) return 0;
        r = stack[--sp];
        l = stack[--sp];
    }
}

bool isMissing(double v) { return v != v; }

/* What the row's programs read besides its own values (STATS_NEEDS_* bits). */
int32_t programNeeds(const StatsContext* ctx) {
    return (ctx->distortions != nullptr ? ctx->distortions->sources : 0) | (ctx->userStats != nullptr ? ctx->userStats->sources : 0);
}

/*
** Sub-portfolio contributions read against the top row before missing
** values are removed: CONTVAR and CONTES at the top row's VaR states and ES
** tail, VARWO, INCVAR, ESWO and INCES from the sorted differences top -
** own. The row's values in the top row's sorted order and the sorted
** differences are kept for the programs that read them, also when the top
** VAR is missing. -1 when the sort of the differences failed.
*/
int32_t subPortfolioMeasures(StatsContext* ctx) {
    double* s = ctx->statSlots;
    const double miss = qovstatsMissing();
    s[ST_CONTVAR] = s[ST_CONTES] = miss;
    s[ST_INCVAR] = s[ST_VARWO] = s[ST_ESWO] = s[ST_INCES] = miss;
    const ContribArea* area = ctx->contrib;
    if (!area || !var_sums_to_top(ctx)) return 0;
    const int64_t e = ctx->contribEntry;
    const double topVar = area->topVar[e];
    const bool haveVar = !isMissing(topVar);
    const int32_t needs = programNeeds(ctx);
    const double* v = ctx->valueVector;
    /* The row's states are the top row's; a shorter row reads none past its own values. */
    const int64_t n = ctx->valueCount < area->states ? ctx->valueCount : area->states;
    const int64_t* order = area->topOrder[e];
    if (ctx->portfolioOrder != nullptr) {
        /* the top row's sorted positions hold its valid states only */
        int64_t m = area->topValidCount[e];
        if (m > n) m = n;
        if (m > ctx->portfolioOrderCapacity) m = ctx->portfolioOrderCapacity;
        for (int64_t i = 0; i < m; ++i) ctx->portfolioOrder[i] = order[i] >= 0 && order[i] < n ? v[order[i]] : miss;
        ctx->portfolioOrderCount = static_cast<int32_t>(m > 0 ? m : 0);
    }
    if (haveVar) {
        const int64_t* vs = area->varStates[e];
        if (vs[0] >= 0 && vs[0] < n && vs[1] >= 0 && vs[1] < n)
            s[ST_CONTVAR] = GetQuantile(area->varWeight[e], v[vs[0]], v[vs[1]]);
        const int64_t f = area->esFirst[e], l = area->esLast[e];
        if (f >= 0 && f < l && l <= n) {
            double sum = 0.0;
            for (int64_t k = f; k < l; ++k) sum += order[k] < n ? v[order[k]] : qovstatsMissing();
            const double m = sum / static_cast<double>(l - f);
            s[ST_CONTES] = isMissing(m) ? miss : m;
        }
    }
    if (!haveVar && (needs & STATS_NEEDS_DIFFERENCES) == 0) return 0;

    const double* top = area->topValues[e];
    double* d = ctx->diffBuffer;
    int64_t c = 0;
    for (int64_t j = 0; j < n; ++j) {
        if (!isMissing(top[j]) && !isMissing(v[j])) d[c++] = top[j] - v[j];
    }
    if (c > 0) {
        ctx->sortStatus = FullSort(d, 0, c - 1);
        if (ctx->sortStatus != 0) return -1;
    }
    ctx->diffCount = static_cast<int32_t>(c);
    if (c == 0 || !haveVar) return 0;
    int64_t lo = 0, hi = 0;
    const double w = GetQuantilePositions(ctx->statsSettings->pctlDef, &lo, &hi, c, ctx->alpha);
    if (CalculatingVaR(static_cast<double>(c), StatsGateAlpha(ctx->statsSettings))) {
        s[ST_VARWO] = GetQuantile(w, d[lo], d[hi]);
        s[ST_INCVAR] = topVar - s[ST_VARWO];
    }
    if (std::trunc(static_cast<double>(c) * ctx->alpha) >= 2.0) {
        double eswo = miss;
        CalculateES(d, c, lo, StatsIsUpperTail(ctx->outVarFlags), &eswo, nullptr, w, nullptr);
        s[ST_ESWO] = eswo;
        const double topEs = area->topEs[e];
        s[ST_INCES] = isMissing(topEs) || isMissing(eswo) ? miss : topEs - eswo;
    }
    return 0;
}

}  // namespace

extern "C" int32_t FullSort(double* a, int64_t first, int64_t last) {
    return quickSort(a, first, last, NoCompanion{});
}

extern "C" int32_t FullSort1(double* a, int64_t first, int64_t last, int64_t* companion) {
    return quickSort(a, first, last, Companion{companion});
}

extern "C" int32_t AllQuantiles(StatsContext* ctx) {
    if (ctx->valueCount < 1 || ctx->noneValued) return 0;
    const bool stats = ctx->jobKind == STATS_JOB_STATISTICS || ctx->jobKind == STATS_JOB_PREPASS;
    const bool top = stats && ctx->isTopPortfolio && ctx->contrib;
    double* v = ctx->valueVector;
    int64_t* order = top ? ctx->contrib->topOrder[ctx->contribEntry] : nullptr;

    if (stats && !ctx->isTopPortfolio && subPortfolioMeasures(ctx) != 0) return -1;
    if (top) {
        const int64_t e = ctx->contribEntry;
        double* tv = ctx->contrib->topValues[e];
        int32_t valid = 0;
        for (int32_t j = 0; j < ctx->valueCount; ++j) {
            tv[j] = v[j];
            valid += isMissing(v[j]) ? 0 : 1;
        }
        ctx->contrib->topValidCount[e] = valid;
        for (int32_t j = 0; j < ctx->valueCount; ++j) order[j] = j;
    }

    int32_t kept = 0;
    for (int32_t j = 0; j < ctx->valueCount; ++j) {
        if (isMissing(v[j])) continue;
        v[kept] = v[j];
        if (order) order[kept] = order[j];
        ++kept;
    }
    ctx->missingCount += ctx->valueCount - kept;
    ctx->valueCount = kept;
    if (kept == 0) return 0;

    const int32_t rule = ctx->statsSettings->pctlDef;
    for (int32_t k = 0; k < ctx->levelCount; ++k) {
        int64_t lo = 0, hi = 0;
        ctx->levelWeight[k] = GetQuantilePositions(rule, &lo, &hi, kept, ctx->levels[k]);
        ctx->levelLowIndex[k] = static_cast<double>(lo);
        ctx->levelHighIndex[k] = static_cast<double>(hi);
    }
    if (BasicStatistics(ctx) != 0) return -1;
    ctx->sortStatus = order ? FullSort1(v, 0, kept - 1, order) : FullSort(v, 0, kept - 1);
    if (ctx->sortStatus != 0) return -1;
    /* a top row's values in its own sorted order are its values of the portfolio's order */
    if (top && ctx->portfolioOrder != nullptr && kept <= ctx->portfolioOrderCapacity) {
        std::memcpy(ctx->portfolioOrder, v, static_cast<size_t>(kept) * sizeof(double));
        ctx->portfolioOrderCount = kept;
    }

    double* s = ctx->statSlots;
    for (int32_t k = 0; k < ctx->levelCount; ++k) {
        const double lo = v[static_cast<int64_t>(ctx->levelLowIndex[k])];
        const double hi = v[static_cast<int64_t>(ctx->levelHighIndex[k])];
        ctx->levelLowValue[k] = lo;
        ctx->levelHighValue[k] = hi;
        const double q = GetQuantile(ctx->levelWeight[k], lo, hi);
        if (ctx->levels[k] == ctx->alpha) ctx->alphaQuantile = q;
        if (ctx->levels[k] == 0.5 && kept > 2) s[ST_MEDIAN] = q;
        if (ctx->levels[k] == 0.25) s[ST_Q1] = q;
        if (ctx->levels[k] == 0.75) s[ST_Q3] = q;
    }
    return 0;
}

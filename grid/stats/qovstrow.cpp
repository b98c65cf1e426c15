/*
** The built-in statistics of a row (see qovstrow.h): the slots start
** missing and stay missing when their inputs are missing or their
** conditions fail. Missing values are written as bit patterns, never left
** to arithmetic on NaNs.
*/
#include "qovstrow.h"

#include <bit>
#include <cfloat>
#include <cmath>

#include "grid/stats/qovstuser.h"
#include "grid/query/ostrelgqexp.h"
#include "grid/stats/qovstvar.h"
#include "qov/kernel.h"
#include "support/qovmtrack.h"

namespace {

// Turns one row's values into its statistic slots, in stages that share the StatsContext and must
// run in order. StatsSetLevels fixes alpha and the quantile levels, InitializeStats marks the
// slots missing, BasicStatistics leaves raw sums in the MEAN and STD slots, and FinishStatistics
// turns those sums into moments and adds the tail measures. FinishStatistics also needs ascending
// values and the quantile results already in the context. A top portfolio row leaves its VaR
// states and ES range in a ContribArea, whose arrays AllocContMeas takes from a pool.
constexpr double kT = QOVSTATS_T;
constexpr double kStdMin = 1.110223024625157e-13;     /* least STD of the tail fit */
constexpr double kD = 2.225073858507202e-308;         /* least ratio of the tail fit */
constexpr double kLevelL = 0.95;                      /* level of the lower bound's search */
constexpr double kLevelU = 0.050000000000000044;      /* 1 - 0.95 in double */
constexpr double kAdjust = 0.01;                      /* bound adjustment threshold */

// True for a NaN of whatever bit pattern, because a NaN differs from itself; FinishStatistics
// relies on this to find the NaNs it still has to rewrite.
bool isMissing(double v) { return v != v; }

/* The level equal to alpha, or -1. */
int32_t alphaLevel(const StatsContext* ctx) {
    // Exact equality is enough because StatsSetLevels copies alpha itself into levels. When alpha
    // equals a fixed level, as 0.25 can, the first of the two equal entries is taken.
    for (int32_t k = 0; k < ctx->levelCount; ++k)
        if (ctx->levels[k] == ctx->alpha) return k;
    return -1;
}

/*
** VAR_L and VAR_U from the two binomial searches, each adjusted while its
** bound stays within 0.01 of its level. No bounds when the lower search
** ends at 1 below its level or the upper one at n above it.
*/
void binomialBounds(StatsContext* ctx, int64_t n, bool negate) {
    const double a = ctx->alpha;
    // kL and kU are 1-based ranks into the ascending values. For 1 to 100 at alpha 0.05 they end
    // at 2 and 10, so the slots take x[1] and x[9].
    int64_t kL = BinSearch(n, n, kLevelL, a);
    int64_t kU = BinSearch(n, n, kLevelU, a);
    if (kL < 0 || kU < 0) return;
    double fL = MinF(kL, n, kLevelL, a);
    while (kL > 1 && fL < kAdjust) fL = MinF(--kL, n, kLevelL, a);
    // Both failure tests return before anything is stored, so a failed search on one side leaves
    // both slots missing.
    if (fL < 0.0 && kL == 1) return;
    const double na = static_cast<double>(n) * a;
    double fU = MinF(kU, n, kLevelU, a);
    while (static_cast<double>(kU) - na > 1.0 && fU > kAdjust && kU < n) fU = MinF(++kU, n, kLevelU, a);
    if (fU > 0.0 && kU == n) return;
    const double* x = ctx->valueVector;
    double* s = ctx->statSlots;
    // FinishStatistics later changes the sign of a negated row, which reverses the order: 2 and 10
    // become -2 and -10. Storing the bounds crosswise keeps VAR_L at or below VAR_U.
    if (kL - 1 >= 0 && kL - 1 < n) s[negate ? ST_VAR_U : ST_VAR_L] = x[kL - 1];
    if (kU - 1 >= 0 && kU - 1 < n) s[negate ? ST_VAR_L : ST_VAR_U] = x[kU - 1];
}

/* Hill estimate of the lower tail: TAILINDEX, VAREVT and CONDEL. */
void extremeValueTail(StatsContext* ctx, int64_t n) {
    const StatsSettings* st = ctx->statsSettings;
    double* s = ctx->statSlots;
    const double a = ctx->alpha;
    const double median = s[ST_MEDIAN], sd = s[ST_STD];
    // evtCutoff is a percentage: alpha 0.05 passes with a cutoff of 10 but not with 4.
    if (st->evtStats == 0 || 100.0 * a > st->evtCutoff + kT) return;
    if (!CalculatingVaREVT(static_cast<double>(n), a)) return;
    if (isMissing(median) || isMissing(sd) || sd < kStdMin) return;
    int64_t m = n * static_cast<int64_t>(st->evtCutoff) / 100;
    // With 100 values a cutoff of 60 gives m = 60, more than half of them, so m falls back to a
    // tenth, 10.
    if (m < 2 || m >= n / 2) m = static_cast<int64_t>(static_cast<double>(n) * 0.1);
    if (!(a < 0.5) || m < 1 || m >= n) return; /* the upper-tail fit is not offered */
    const double* x = ctx->valueVector;
    double sum = 0.0;
    for (int64_t i = 0; i < m; ++i) {
        const double r = (median - x[i]) / sd;
        // The negated comparison refuses a NaN ratio too. A value at or above the median has no
        // usable logarithm and ends the fit with its three slots missing.
        if (!(r >= kD)) return;
        sum += std::log(r);
    }
    const double z = (median - x[m]) / sd;
    if (!(z >= kD)) return;
    // The mean logarithm of the m smallest values' distances, less that of the threshold x[m]. A
    // result next to zero is refused before it becomes a divisor.
    const double h = sum / static_cast<double>(m) - std::log(z);
    if (h > -kD && h < kD) return;
    const double ti = 1.0 / h;
    if (ti <= 0.0 || ti >= 100.0) return;
    // For 1 to 100 with m = 10 and alpha 0.05, h is about 0.130 and c = 2^h, about 1.094. The
    // threshold x[10] = 11 lies 39 below the median 50, so VAREVT is about 7.33.
    const double c = std::pow((static_cast<double>(m) / static_cast<double>(n)) / a, h);
    s[ST_TAILINDEX] = ti;
    s[ST_VAREVT] = median - c * (median - x[m]);
    // The formula divides by ti - 1, so at an index of 1 or less CONDEL stays missing while the
    // other two results stand.
    if (ti > 1.0) s[ST_CONDEL] = median - ti * (median - s[ST_VAREVT]) / (ti - 1.0);
}

}  // namespace

extern "C" int32_t StatsIsUpperTail(int32_t flags) {
    const int32_t kind = flags & OUTVAR_KIND_MASK;
    return (kind == OUTVAR_KIND_EXPOSURE || kind == OUTVAR_KIND_13 || (flags & OUTVAR_UPPER_TAIL)) ? 1 : 0;
}

extern "C" double StatsGateAlpha(const StatsSettings* settings) {
    // Both comparisons are false for a NaN, so a missing setting takes the default just as one out
    // of range does; 0 and 1 themselves are accepted.
    const double a = settings->alpha;
    return (a >= 0.0 && a <= 1.0) ? a : 0.05;
}

// Inserts alpha so that the levels stay ascending. 0.05 goes first, 0.95 is appended after the
// loop, and 0.25 follows the equal fixed level because the comparison is strict.
extern "C" void StatsSetLevels(StatsContext* ctx) {
    double a = StatsGateAlpha(ctx->statsSettings);
    if (StatsIsUpperTail(ctx->outVarFlags)) a = 1.0 - a;
    ctx->alpha = a;
    const double fixed[3] = {0.25, 0.5, 0.75};
    int32_t k = 0;
    bool placed = false;
    for (double f : fixed) {
        if (!placed && f > a) {
            ctx->levels[k++] = a;
            placed = true;
        }
        ctx->levels[k++] = f;
    }
    if (!placed) ctx->levels[k++] = a;
    ctx->levelCount = k;
}

extern "C" int32_t var_sums_to_top(const StatsContext* ctx) {
    if (ctx->outVarFlags & OUTVAR_NOT_ADDITIVE) return 0;
    if (ctx->excludeKind6 && (ctx->outVarFlags & OUTVAR_KIND_MASK) == OUTVAR_KIND_EXPOSURE) return 0;
    return 1;
}

// Bind valueVector, valueCount, presummed and baseValue before this call, which reads them.
// Clearing the slots matters to BasicStatistics, which skips its pass when the four basic slots
// are already present.
extern "C" void InitializeStats(StatsContext* ctx, int32_t instrumentCount, double expireDateTime,
                                double alertDateTime) {
    const double miss = qovstatsMissing();
    for (double& v : ctx->statSlots) v = miss;
    ctx->alphaQuantile = miss;
    double* s = ctx->statSlots;
    s[ST_NINST] = static_cast<double>(instrumentCount);
    s[ST_EXPIREDATETIME] = expireDateTime;
    s[ST_ALERTDATETIME] = alertDateTime;
    s[ST_VALUE] = ctx->baseValue;
    s[ST_NUMPRICE] = ctx->presummed ? ctx->valueVector[0] : static_cast<double>(ctx->valueCount);
}

extern "C" int32_t BasicStatistics(StatsContext* ctx) {
    double* s = ctx->statSlots;
    const double* v = ctx->valueVector;
    const double miss = qovstatsMissing();
    if (ctx->presummed) {
        // A presummed block holds the count, minimum, maximum, sum and two sums of squares, with
        // DBL_MAX for a field that is not available. A truncated count of 0 leaves the slots
        // missing.
        if (std::trunc(v[0]) > 0.0) {
            const double fields[4] = {v[1], v[2], v[3], (ctx->outVarFlags & OUTVAR_PNL) ? v[5] : v[4]};
            const int32_t slots[4] = {ST_MIN, ST_MAX, ST_MEAN, ST_STD};
            for (int i = 0; i < 4; ++i) s[slots[i]] = fields[i] == DBL_MAX ? miss : fields[i];
        }
        return 0;
    }
    const int32_t n = ctx->valueCount;
    if (n <= 0) return 0;
    if (n == 1) {
        s[ST_MIN] = s[ST_MAX] = s[ST_MEDIAN] = s[ST_MEAN] = v[0];
        s[ST_STD] = isMissing(v[0]) ? miss : v[0] * v[0];
        return 0;
    }
    if (n == 2) {
        if (isMissing(v[0]) || isMissing(v[1])) {
            const double x = isMissing(v[0]) ? v[1] : v[0];
            s[ST_MIN] = s[ST_MAX] = s[ST_MEAN] = x;
            s[ST_STD] = miss;
            return 0;
        }
        s[ST_MIN] = v[1] < v[0] ? v[1] : v[0];
        s[ST_MAX] = v[1] < v[0] ? v[0] : v[1];
        s[ST_MEAN] = v[0] + v[1];
        s[ST_MEDIAN] = 0.5 * s[ST_MEAN];
        s[ST_STD] = v[0] * v[0] + v[1] * v[1];
        return 0;
    }
    // Figures already in the slots are kept, but if one of the four is missing all four are worked
    // out again.
    if (!isMissing(s[ST_MEAN]) && !isMissing(s[ST_STD]) && !isMissing(s[ST_MIN]) && !isMissing(s[ST_MAX]))
        return 0;
    double sum = 0.0, sumsq = 0.0, mn = DBL_MAX, mx = -DBL_MAX;
    for (int32_t i = 0; i < n; ++i) {
        const double x = v[i];
        if (x > mx) mx = x;
        if (x < mn) mn = x;
        // A NaN fails both comparisons above yet spreads through the two sums, so missing values
        // must be out of the vector before this pass.
        sum += x;
        sumsq += x * x;
    }
    s[ST_MIN] = mn;
    s[ST_MAX] = mx;
    s[ST_MEAN] = sum;
    s[ST_STD] = sumsq;
    return 0;
}

// Call it once per filled row: it overwrites the raw sums in MEAN and STD, and a second call would
// take the finished moments for sums.
extern "C" int32_t FinishStatistics(StatsContext* ctx) {
    double* s = ctx->statSlots;
    const double miss = qovstatsMissing();
    const int64_t n = ctx->valueCount;
    const double* x = ctx->valueVector;

    /* Moments. */
    double N = static_cast<double>(n);
    if (ctx->noneValued)
        N = 0.0;
    else if (ctx->presummed)
        N = std::trunc(x[0]);
    s[ST_NUMPRICE] = N;
    if (N > 0.0) {
        const double sum = s[ST_MEAN], sumsq = s[ST_STD];
        if (!isMissing(sum) && !isMissing(sumsq)) {
            const double J = sum * sum / N;
            // sumsq - J is the sum of squared deviations. For equal values rounding can leave a
            // small residue there, so anything below kT times J counts as zero.
            if (kT * J > sumsq - J) {
                s[ST_STD] = 0.0;
            } else {
                // For 1, 2, 3, 4, 10 the sum is 20 and the sum of squares 130, so J = 80, the
                // variance is 50 / 4 = 12.5 and STD about 3.536.
                const double var = N > 1.0 ? (sumsq - J) / (N - 1.0) : 0.0;
                s[ST_STD] = var > 0.0 ? std::sqrt(var) : 0.0;
            }
        } else {
            s[ST_STD] = miss;
        }
        if (!isMissing(sum)) s[ST_MEAN] = sum / N;
    } else {
        s[ST_STD] = miss;
        s[ST_MEAN] = miss;
    }
    const bool stats = ctx->jobKind == STATS_JOB_STATISTICS || ctx->jobKind == STATS_JOB_PREPASS;
    const double mean = s[ST_MEAN], sd = s[ST_STD];
    // Five values keep the divisor N - 3 positive, and the floor on sd avoids dividing by almost
    // nothing. A presummed row has no single values to pass over.
    if (!ctx->presummed && stats && !isMissing(mean) && !isMissing(sd) && n >= 5 && sd >= kT) {
        double s3 = 0.0, s4 = 0.0;
        for (int64_t i = 0; i < n; ++i) {
            const double z = (x[i] - mean) / sd;
            const double z2 = z * z;
            s3 += z2 * z;
            s4 += z2 * z2;
        }
        s[ST_SKEWNESS] = std::fabs(s3) <= kT * N ? 0.0 : N / ((N - 1.0) * (N - 2.0)) * s3;
        s[ST_KURTOSIS] = N * (N + 1.0) / ((N - 1.0) * (N - 2.0) * (N - 3.0)) * s4 -
                         3.0 * (N - 1.0) * (N - 1.0) / ((N - 2.0) * (N - 3.0));
    }
    if (ctx->momentsOnly) return 0;

    ContribArea* area = ctx->contrib;
    const int64_t e = ctx->contribEntry;
    const bool top = ctx->isTopPortfolio && area;
    const bool additive = var_sums_to_top(ctx) != 0;
    if (top) {
        area->topVar[e] = miss;
        s[ST_CONTVAR] = s[ST_INCVAR] = s[ST_VARWO] = s[ST_INCES] = miss;
    }

    /* VAR at the alpha level, gated by the count and ALPHA (defaulted). */
    const int32_t k = alphaLevel(ctx);
    // The gate takes ALPHA as set, not 1 - ALPHA, so an upper tail needs as many values as a lower
    // one.
    if (k >= 0 && n > 0 && CalculatingVaR(N, StatsGateAlpha(ctx->statsSettings))) {
        s[ST_VAR] = ctx->alphaQuantile;
        if (top) {
            area->topVar[e] = s[ST_VAR];
            // topOrder leads from a sorted position back to a market state. Keeping the two states
            // and their weight lets sub-portfolio rows look up their own values in the same
            // states.
            const int64_t* order = area->topOrder[e];
            area->varStates[e][0] = order[static_cast<int64_t>(ctx->levelLowIndex[k])];
            area->varStates[e][1] = order[static_cast<int64_t>(ctx->levelHighIndex[k])];
            area->varWeight[e] = ctx->levelWeight[k];
            if (additive) {
                s[ST_VARWO] = 0.0;
                s[ST_INCVAR] = s[ST_CONTVAR] = s[ST_VAR];
            }
        }
    }
    const bool negate = (ctx->outVarFlags & OUTVAR_NEGATE_TAIL) != 0;
    if (!isMissing(s[ST_VAR])) binomialBounds(ctx, n, negate);

    if (stats) {
        // This test uses the effective alpha: 20 values give 20 * 0.05 = 1 and no ES for a lower
        // tail, but 20 * 0.95 = 19 and an ES for an upper one.
        if (std::trunc(N * ctx->alpha) == 1.0 || isMissing(s[ST_VAR]) || k < 0) {
            if (top) area->esFirst[e] = -1;
        } else {
            double es = miss;
            int64_t first = -1, last = -1;
            CalculateES(x, n, static_cast<int64_t>(ctx->levelLowIndex[k]), StatsIsUpperTail(ctx->outVarFlags), &es,
                        &first, ctx->levelWeight[k], &last);
            s[ST_ES] = es;
            if (top && additive) {
                // The area keeps VAR and ES with their original sign; the negation further down
                // changes only the row's slots.
                area->esFirst[e] = first;
                area->esLast[e] = last;
                area->topEs[e] = es;
                s[ST_ESWO] = 0.0;
                s[ST_INCES] = s[ST_CONTES] = es;
            }
        }
        // Must follow the moments, whose finished STD it reads, and precede the negation, which
        // also covers VAREVT and CONDEL.
        extremeValueTail(ctx, n);
    }

    if (negate) {
        const int32_t tails[12] = {ST_VAR,     ST_VAR_L, ST_VAR_U,  ST_VAREVT, ST_ES,   ST_CONDEL,
                                   ST_CONTVAR, ST_CONTES, ST_VARWO, ST_ESWO,   ST_INCES, ST_INCVAR};
        for (int32_t t : tails)
            if (!isMissing(s[t])) s[t] = -s[t];
    }
    if (!isMissing(s[ST_VAR])) {
        // Taken after the negation, so the percentages carry the reported sign.
        s[ST_VARPCT_L] = Percent(s[ST_VAR_L], ctx->baseValue);
        s[ST_VARPCT_U] = Percent(s[ST_VAR_U], ctx->baseValue);
        s[ST_VARPCT] = Percent(s[ST_VAR], ctx->baseValue);
    }
    if (ctx->exposure != nullptr) ComputeExposureMeasuresStat(ctx);
    StatsUserValues(ctx);
    /* A NaN that arithmetic produced becomes the standard missing value. */
    for (double& v : ctx->statSlots)
        if (isMissing(v) && std::bit_cast<uint64_t>(v) != QOVSTATS_MISSING_BITS) v = miss;
    return 0;
}

extern "C" int32_t AllocContMeas(ContribArea* area, QOVPool* pool, int64_t E, int64_t M, int64_t K) {
    auto alloc = [pool](uint64_t bytes, int32_t flags) {
        return qovmAllocTracker(__FILE__, __LINE__, pool, bytes == 0 ? 8 : bytes, flags);
    };
    const uint64_t e = static_cast<uint64_t>(E);
    area->entries = E;
    area->states = M;
    area->factors = K;
    area->topVar = static_cast<double*>(alloc(e * sizeof(double), 0));
    area->topEs = static_cast<double*>(alloc(e * sizeof(double), 0));
    area->topValues = static_cast<double**>(alloc(e * sizeof(double*), 0));
    area->topValidCount = static_cast<int32_t*>(alloc(e * sizeof(int32_t), 0));
    area->varStateCount = static_cast<int64_t*>(alloc(e * sizeof(int64_t), QOV_ALLOC_ZERO));
    area->esFirst = static_cast<int64_t*>(alloc(e * sizeof(int64_t), 0));
    area->esLast = static_cast<int64_t*>(alloc(e * sizeof(int64_t), 0));
    area->topOrder = static_cast<int64_t**>(alloc(e * sizeof(int64_t*), 0));
    area->varStates = static_cast<int64_t**>(alloc(e * sizeof(int64_t*), 0));
    area->varWeight = static_cast<double*>(alloc(e * sizeof(double), 0));
    area->factorContrib = static_cast<double**>(alloc(e * sizeof(double*), QOV_ALLOC_ZERO));
    area->topBase = static_cast<double*>(alloc(e * sizeof(double), 0));
    // The loop below writes through these arrays, so they are checked together first.
    if (!area->topVar || !area->topEs || !area->topValues || !area->topValidCount || !area->varStateCount ||
        !area->esFirst || !area->esLast || !area->topOrder || !area->varStates || !area->varWeight ||
        !area->factorContrib || !area->topBase)
        return -1;
    const double miss = qovstatsMissing();
    const uint64_t values = static_cast<uint64_t>(M > K ? M : K);
    for (uint64_t i = 0; i < e; ++i) {
        area->topVar[i] = area->topEs[i] = area->topBase[i] = miss;
        area->topValidCount[i] = 0;
        area->esFirst[i] = area->esLast[i] = -1;
        area->varWeight[i] = 0.0;
        area->varStateCount[i] = 2;
        /* zero-filled: a top row that never fills them (a delta-normal cube's) still goes whole to the other Captains */
        area->topOrder[i] = static_cast<int64_t*>(alloc(static_cast<uint64_t>(M) * sizeof(int64_t), QOV_ALLOC_ZERO));
        area->varStates[i] = static_cast<int64_t*>(alloc(2 * sizeof(int64_t), 0));
        area->topValues[i] = static_cast<double*>(alloc(values * sizeof(double), QOV_ALLOC_ZERO));
        if (!area->topOrder[i] || !area->varStates[i] || !area->topValues[i]) return -1;
        area->varStates[i][0] = area->varStates[i][1] = -1;
        // With K = 0 the entry stays null from the zero fill.
        if (K > 0) {
            area->factorContrib[i] = static_cast<double*>(alloc(static_cast<uint64_t>(K) * sizeof(double), 0));
            if (!area->factorContrib[i]) return -1;
            for (int64_t j = 0; j < K; ++j) area->factorContrib[i][j] = miss;
        }
    }
    return 0;
}

extern "C" int32_t ContVarInitialize(ContribArea* statsArea, ContribArea* prepassArea, int32_t runType,
                                     QOVPool* pool, int64_t E, int64_t M, int64_t K) {
    if (runType != 0 && runType != 1 && runType != 4) return 0;
    // varStates doubles as the mark that the areas exist, so later calls keep the first arrays.
    if (statsArea->varStates != nullptr) return 0;
    if (AllocContMeas(statsArea, pool, E, M, K) != 0 || AllocContMeas(prepassArea, pool, E, M, K) != 0) {
        statsArea->varStates = nullptr; /* a later query tries again rather than use a half-made area */
        return static_cast<int32_t>(QOV_S_NOMEM);
    }
    return 0;
}

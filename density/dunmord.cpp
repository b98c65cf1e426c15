/*
** The estimators of the density extension: the histogram with its axis
** scale (SetHistParms, ScaleIt, Histogram), the kernel density estimate
** (Density, FitKernel, thinning) and the normal density curve; the
** frequency-domain smoothing they rest on (zkerset, zkerfit, fastg,
** zkermod, zvsum) is dunmord_freq.cpp.
*/
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "density/dunmor.h"
#include "density/dunmord_internal.h"
#include "qov/ext/qoveavl.h"
#include "qovmtrack.h"

using namespace dunmord;

namespace {

constexpr QovStatus kNoMem = 0x803FC002u;
constexpr QovStatus kBadArg = 0x803FC009u;
constexpr double kEps = 1.053671212772351e-08; /* square root of the double unit roundoff */
// The smallest standard deviation from which NormalDensity still draws a curve.
constexpr double kTiny = 1.110223024625157e-16;

// As a NaN the missing value compares unequal to everything, itself included, so the code tests
// for it with isMissing and never with ==.
double missing() { return std::bit_cast<double>(UINT64_C(0x7FF8000000000000) | UINT64_C(0xFFFF)); }

QOVPool* newPool(QOVHandle* h, uint32_t flags, const QOVChar* name) {
    QOVPoolParams pp{};
    pp.flags = flags;
    return h->qovPoolCreate(h, &pp, name, nullptr);
}

/*
** One pass over the caller's data: visit(x, c) for every usable value x
** with its integer weight c (missing values and missing or non-positive
** weights skipped).
*/
template <class Visit>
void eachValue(const DensityWork* w, const DensityTask* t, Visit visit) {
    double* values = nullptr;
    double* weights = nullptr;
    int64_t count = 0;
    // The callback hands over one block per call and ends the pass with a count of zero or less,
    // or null values. It must then start again from the first block, since Histogram makes a
    // second pass when SetHistParms had to read the data for the range.
    for (;;) {
        t->data(w->callerData, &values, &weights, &count);
        if (count <= 0 || values == nullptr) return;
        for (int64_t i = 0; i < count; ++i) {
            const double x = values[i];
            if (isMissing(x)) continue;
            int64_t c = 1;
            if (weights != nullptr) {
                const double wt = weights[i];
                // Weights are whole counts: 0.7 drops the value and 2.7 counts as 2.
                if (isMissing(wt) || !(wt >= 1.0)) continue;
                // The cap comes before the cast because converting a double beyond the int64 range
                // is undefined.
                c = wt >= 9.2e18 ? INT64_MAX : static_cast<int64_t>(wt);
            }
            visit(x, c);
        }
    }
}

}  // namespace

/* ================================================================ Axis scale */

int32_t ScaleIt(ScaleRec* s) {
    // Indices 0 to 4 are the candidate step factors. Index 5 repeats 10 only so that the initial
    // niceIndex also names a valid factor.
    static constexpr double kNice[6] = {1.0, 2.0, 2.5, 5.0, 10.0, 10.0};
    // Each threshold is the geometric mean of two neighbouring factors, for example sqrt(2 * 2.5)
    // = sqrt(5), so a raw step takes the factor nearest to it in ratio.
    static const double kThreshold[4] = {std::sqrt(2.0), std::sqrt(5.0), std::sqrt(12.5), std::sqrt(50.0)};
    // The sign of intervals is ignored: SetHistParms passes 1 - tickCount, so 6 ticks arrive as -5
    // and mean 5 intervals.
    const int32_t n = s->intervals < 0 ? -s->intervals : s->intervals;
    double lo = s->low, hi = s->high;
    s->niceIndex = 5;
    const double d = hi - lo;
    double tol = kEps * d;
    const double mag = std::fmax(std::fabs(lo), std::fabs(hi));
    // True when the range is zero or so small beside its ends that it is lost in rounding. It is
    // then widened by the size of the midpoint: 10..10 becomes 10..30 for 'L', -10..10 for 'U' and
    // 0..20 otherwise.
    if (mag + 0.0001 * d == mag) {
        double m = std::fabs((lo + hi) / 2.0);
        if (m == 0.0) m = 1.0;
        if (s->mode == 'L') {
            hi += 2.0 * m;
        } else if (s->mode == 'U') {
            lo -= 2.0 * m;
        } else {
            lo -= m;
            hi += m;
        }
        s->low = lo;
        s->high = hi;
        tol = kEps * m;
    }
    if (n <= 0) return -1;
    // The raw step is split into a power of ten p and a factor f from 1 up to 10. For 0..97 in 5
    // intervals it is 19.4, so p = 10, f = 1.94, the factor is 2 and the step 20.
    const double raw = (hi - lo) / n;
    double p = std::pow(10.0, std::floor(std::log10(raw)));
    const double f = raw / p;
    int32_t i = 4;
    for (int32_t k = 0; k < 4; ++k)
        if (kThreshold[k] > f) {
            i = k;
            break;
        }
    double step = 0, a = 0, b = 0;
    int64_t k = 0;
    // Counts the intervals between the step multiples that enclose the range. The tolerance lets
    // an end lying a hair past a multiple count as on it, which would otherwise cost one more
    // interval.
    auto layout = [&] {
        step = p * kNice[i];
        a = std::floor((lo + tol) / step);
        b = std::ceil((hi - tol) / step);
        k = static_cast<int64_t>((b - a) + kEps * (b - a));
    };
    layout();
    int32_t decades = 0;
    // Rounding outward can need more than n intervals, so the step grows until they fit. For
    // 15..105 with n = 5, step 20 spans 0..120 and needs 6, so step 25 is taken and spans 0..125
    // in 5.
    while (k > n) {
        if (i < 4) {
            ++i;
        } else {
            // After factor 10 the search moves to the next power of ten. The sixth such move gives
            // up and returns -1 with the ends left unrounded.
            if (++decades == 6) {
                s->low = lo;
                s->high = hi;
                s->niceIndex = i;
                s->step = step;
                return -1;
            }
            p *= 10.0;
            i = 0;
        }
        layout();
    }
    s->niceIndex = i;
    s->step = step;
    if (k < 0) {
        s->low = a * step;
        s->high = b * step;
        return -1;
    }
    // The step is settled, and the mode only decides where the n intervals lie. 'L' keeps the low
    // end, 'U' keeps the high end, 'E' shares the n - k spare intervals between both sides, and
    // the default starts on a step multiple and leaves the spare ones at the top.
    switch (s->mode) {
        case 'L':
            s->low = lo;
            s->high = lo + n * step;
            break;
        case 'U':
            s->high = hi;
            s->low = std::fmin(lo, hi - n * step);
            break;
        case 'E':
            s->low = std::fmin(lo, a * step - static_cast<double>(n - k) * step / 2.0);
            s->high = std::fmax(hi, s->low + n * step);
            break;
        default:
            s->low = a * step;
            s->high = (a + n) * step;
            break;
    }
    return n;
}

namespace {

/* The automatic interval count of a histogram over [lower, upper] with N values. */
int32_t autoIntervals(double lower, double upper, int64_t N) {
    static constexpr double kUnit[11] = {1, 1.2, 1.5, 2, 2.5, 3, 4, 5, 6, 8, 10};
    const double R = upper - lower;
    // Without values, or with a range negligible beside its ends, the width arithmetic below would
    // be mostly rounding error, so one interval is returned.
    if (N <= 0 || (std::fabs(lower) + std::fabs(upper)) * 5.268356063861755e-09 >= R) return 1;
    // The first guess is the cube root of 2N rounded up: 100 values give 5.85, hence 6. The small
    // subtraction keeps an exact root exact, so 4 values give 2 and not 3.
    double M = std::pow(2.0 * static_cast<double>(N), 0.3333333333333333);
    M = M <= 214748364.0 ? std::ceil(M - 8.881784197001256e-16) : 214748364.0;
    const int64_t m = static_cast<int64_t>(M);
    if (m < 2) return 1;
    const double f = kEps * R;
    const double f2 = std::fmin(f, 2.3148148148148148e-06);
    // The distance between midpoints when the first and last lie half an interval inside the
    // range. It is about R / m: a range of 97 with m = 6 gives 16.17.
    const double w0 = (R - 2.0 * (R / (2.0 * static_cast<double>(m)) - f)) / static_cast<double>(m - 1);
    if (w0 == 0.0 || !std::isfinite(w0)) return 1;
    double u = w0;
    while (u <= 1.0) u *= 10.0;
    while (u > 10.0) u /= 10.0;
    // The width is rounded down to the largest unit not above its leading part u. For 16.17, u =
    // 1.617, the unit is 1.5 and the width becomes 15.
    double v = kUnit[0];
    for (int32_t k = 10; k >= 0; --k)
        if (kUnit[k] <= u + 0.0001) {
            v = kUnit[k];
            break;
        }
    const double w1 = w0 * v / u;
    // A width within f2 of a whole number is snapped to it, so rounding noise does not carry into
    // the interval count.
    const double W = std::floor(w1 + f2);
    const double width = W + 2.0 * f2 >= w1 + f2 ? W : w1;
    // The first and last midpoints are placed on multiples of the half width h, and dd is their
    // distance in half widths. For 0..97 and width 15 they are 7.5 and 90, so dd = 11 and L = (11
    // + 3) / 2 = 7.
    const double h = width / 2.0;
    const double t = std::floor((lower + f + h) / h) * h;
    const double T = std::floor(t + f2);
    const double s = T + 2.0 * f2 >= t + f2 ? T : t;
    const double c = std::ceil((upper + f - h) / h);
    const double dd = std::floor((c * h - s + f) / h);
    // The negated comparison also catches a NaN, which must not reach the integer cast.
    if (!(dd > -3.0) || dd > 4.0e9) return 1;
    const int64_t L = (static_cast<int64_t>(dd) + 3) / 2;
    return L < 1 ? 1 : L > INT32_MAX - 1 ? INT32_MAX - 1 : static_cast<int32_t>(L);
}

/*
** A task's result record, made anew in its own serial pool: the previous
** result of the kind goes first. Null when the pool or the record cannot be had.
*/
template <class Result>
Result* freshResult(DensityWork* w, Result*& slot, const QOVChar* poolName) {
    // The record lies in the pool it names, so destroying that pool frees the record and its
    // arrays together. The slot is cleared at once, because a failure below would otherwise leave
    // it pointing at freed memory.
    if (slot != nullptr) {
        slot->pool->destroy(slot->pool);
        slot = nullptr;
    }
    QOVPool* pool = newPool(w->host, QOV_POOL_SERIAL, poolName);
    if (pool == nullptr) return nullptr;
    auto* r = static_cast<Result*>(pool->alloc(pool, sizeof(Result), QOV_ALLOC_ZERO));
    if (r == nullptr) {
        pool->destroy(pool);
        return nullptr;
    }
    r->pool = pool;
    return r;
}

}  // namespace

/* =============================================================== Histogram */

extern "C" QOV_EXPORT QovStatus SetHistParms(DensityWork* w, DensityTask* task) {
    if (task == nullptr || task->hist == nullptr) return kBadArg;
    HistResult* r = freshResult(w, w->histResult, L"HistResult");
    if (r == nullptr) return kNoMem;
    // The record is stored before the parameters are checked, so after a kBadArg return below
    // w->histResult holds a record with zero bins.
    w->histResult = r;
    w->hist = *task->hist;
    HistParms& p = w->hist;
    // A range and count given by the caller save a pass over the data. If one of them is missing,
    // all three are taken from the data.
    if (isMissing(p.lower) || isMissing(p.upper) || p.valueCount <= 0) {
        if (task->data == nullptr) return kBadArg;
        p.valueCount = 0;
        p.lower = DBL_MAX;
        p.upper = -DBL_MAX;
        eachValue(w, task, [&](double x, int64_t c) {
            p.lower = std::fmin(p.lower, x);
            p.upper = std::fmax(p.upper, x);
            // The count saturates at INT64_MAX, since signed overflow is undefined.
            p.valueCount = c > INT64_MAX - p.valueCount ? INT64_MAX : p.valueCount + c;
        });
        if (p.valueCount <= 0) return kBadArg;
    }
    // Reversed ends are swapped. Equal ends are refused, so data with a single distinct value have
    // no histogram.
    if (!(p.lower < p.upper)) {
        const double t = p.lower;
        p.lower = p.upper;
        p.upper = t;
        if (p.lower == p.upper) return kBadArg;
    }
    if (p.scaleMode != 1 && p.scaleMode != 2) p.scaleMode = 0;
    p.rightClosed = p.rightClosed != 0 ? 1 : 0;
    // The share of a bin that lies below axisStart: at 0.5 the axis start is a bin's midpoint, at
    // 0 its lower edge and at 1 its upper edge.
    double offset = 0.5;
    if (p.originMode == 1) {
        offset = 0.0;
    } else if (p.originMode == 2) {
        offset = 1.0;
    } else {
        p.originMode = 0;
    }
    r->originOffset = offset;
    double start = 0, width = 0;
    int64_t bins = 0;
    // The bins come from the tick count if given, else from the bin width, else from the number of
    // values. The first two count the bins directly, while the third starts with a surplus that is
    // trimmed below.
    if (p.tickCount > 0) {
        ScaleRec s{0, 'S', 'X', 1 - p.tickCount, p.lower, p.upper, 0.0};
        const int32_t n = ScaleIt(&s);
        if (n < 1 || !(s.step > 0.0)) return kBadArg;
        bins = n;
        start = s.low;
        width = s.step;
    } else if (!isMissing(p.binWidth) && p.binWidth > 0.0) {
        width = p.binWidth;
        const double origin = p.lower - offset * width;
        // With lower 2, upper 30, width 5 and midpoints on the axis, the origin is -0.5 and 30.5 /
        // 5 rounds up to 7 bins. The upper limit also keeps the count within an int32.
        const double nb = std::ceil((p.upper - origin) / width);
        if (!(nb >= 1.0) || nb > 1.0e9) return kBadArg;
        bins = static_cast<int64_t>(nb);
        start = p.lower;
    } else {
        const int32_t L = autoIntervals(p.lower, p.upper, p.valueCount);
        ScaleRec s{0, 'S', 'L', L, p.lower, p.upper, 0.0};
        if (ScaleIt(&s) < 0 || !(s.step > 0.0)) return kBadArg;
        // One bin more than the intervals, because the origin can lie up to a full width below the
        // lowest value. For 100 values over 0..97, L = 7 and the step is 20: 8 bins from -10,
        // which the trimming below cuts to 6 ending at 110.
        bins = static_cast<int64_t>(L) + 1;
        start = p.lower;
        width = s.step;
    }
    r->axisStart = start;
    r->binWidth = width;
    r->origin = start - offset * width;
    /* a given tick count can leave the lowest value below the first bin: bins are added below it */
    while (r->origin > p.lower && bins < INT32_MAX) {
        r->axisStart -= width;
        r->origin -= width;
        ++bins;
    }
    r->upperEdge = r->origin + static_cast<double>(bins) * width;
    r->rightClosed = p.rightClosed;
    // Bins wholly above the largest value are dropped, but a requested tick count is left as it
    // is. The test is strict because a value on a bin's lower edge belongs to that bin when bins
    // are closed on the left.
    if (p.tickCount <= 0)
        while (bins > 1 && r->upperEdge - width > p.upper) {
            --bins;
            r->upperEdge -= width;
        }
    r->bins = bins > INT32_MAX ? INT32_MAX : static_cast<int32_t>(bins);
    return QOV_OK;
}

extern "C" QOV_EXPORT QovStatus Histogram(DensityWork* w, DensityTask* task) {
    if (task == nullptr || task->hist == nullptr || task->data == nullptr) return kBadArg;
    // This must come first: it replaces the result record and settles origin, binWidth and bins,
    // on which the counting rests.
    const QovStatus st = SetHistParms(w, task);
    if (st != QOV_OK) return st;
    HistResult* r = w->histResult;
    r->values = static_cast<double*>(
        qovmAllocTracker(__FILE__, __LINE__, r->pool, static_cast<uint64_t>(r->bins) * sizeof(double), QOV_ALLOC_ZERO));
    if (r->values == nullptr) return kNoMem;
    const int64_t last = r->bins - 1;
    eachValue(w, task, [&](double x, int64_t c) {
        // t is the position in bin widths from the origin. A value on an edge, t = 2, falls in bin
        // 2 when bins are closed on the left and in bin 1 when closed on the right; kEps makes
        // near misses count as on the edge. A right-closed t = 0 gives -1, which the clamp turns
        // into bin 0.
        const double t = std::fabs(x - r->origin) / r->binWidth;
        const double b = r->rightClosed ? std::ceil(t - kEps) - 1.0 : std::floor(t + kEps);
        const int64_t bin = b < 0.0 ? 0 : b > static_cast<double>(last) ? last : static_cast<int64_t>(b);
        r->values[bin] += static_cast<double>(c);
    });
    const int32_t mode = w->hist.scaleMode;
    // Mode 0 turns counts into percentages, 1 keeps them and 2 gives proportions. With no usable
    // values there is nothing to divide by, and every bin becomes missing.
    if (mode != 1) {
        const double total = zvsum(r->values, r->bins);
        if (total > 1.110223024625157e-12) {
            scaleVector(r->values, r->bins, (mode == 0 ? 100.0 : 1.0) / total);
        } else {
            for (int32_t i = 0; i < r->bins; ++i) r->values[i] = missing();
        }
    }
    bool anyMissing = false;
    for (int32_t i = 0; i < r->bins; ++i) anyMissing = anyMissing || isMissing(r->values[i]);
    // Accumulation follows scaling, so the last bin ends near 100 or 1 in the scaled modes.
    if (w->hist.cumulative && !anyMissing)
        for (int32_t i = 1; i < r->bins; ++i) r->values[i] += r->values[i - 1];
    return QOV_OK;
}

/* ========================================================= Kernel density */

/* A node of the value tree: the tree's two links, the value, its frequency. */
struct DensNode {
    void* links[2];
    double value;
    int64_t frequency;
};
// The two links put value at offset 16, the figure in the key description Density gives the tree,
// so the layout and that description must change together.
static_assert(sizeof(DensNode) == 32);

/* The tree of distinct values and the node blocks it takes its nodes from. */
struct DensTree {
    QoveavlTree* tree;
    QOVPool* nodePool;
    int32_t nodeSize; /* 32 */
    int32_t distinct;
    // The next free node is block + usedInBlock; a new block is taken when this reaches perBlock.
    int32_t usedInBlock;
    int32_t perBlock; /* 25 */
    DensNode* block;
};

namespace {

// The constants differ by kernel because the rows are for the normal, triangular and quadratic
// kernels: the first has endless tails and needs a grid margin of 3 bandwidths, while the others
// end at 1. Rows are chosen by kernelKind, 0 to 2.
struct KernelInfo {
    int32_t index; /* passed to zkerfit */
    double c;      /* default bandwidth constant */
    double rk;     /* integral of K squared */
    double mu2;    /* integral of u squared K */
    double margin; /* grid margin in bandwidths */
    double reach;  /* tail reach in bandwidths */
};
constexpr KernelInfo kKernels[3] = {
    {1, 0.78520352, 0.28209479177387814, 1.0, 3.0, 2.5},
    {2, 1.9096135, 0.6666666666666666, 0.16666666666666666, 1.0, 1.0},
    {3, 1.738287, 0.6, 0.2, 1.0, 1.0},
};

void dropTree(DensityWork* w, DensResult* r) {
    DensTree* t = r->tree;
    if (t == nullptr) return;
    // The tree goes before the pool that holds its nodes. Clearing r->tree makes a second call
    // harmless, as when FitKernel has dropped the tree and then fails into noCurve.
    if (t->tree != nullptr) w->avl->destroy(t->tree);
    if (t->nodePool != nullptr) t->nodePool->destroy(t->nodePool);
    t->tree = nullptr;
    t->nodePool = nullptr;
    r->tree = nullptr;
}

/* Every way of ending a density task without a curve. */
QovStatus noCurve(DensityWork* w) {
    DensResult* r = w->densResult;
    if (r != nullptr) {
        r->points = 0;
        // The tree's record lies in r->pool, so the tree must be taken down before that pool is
        // destroyed.
        dropTree(w, r);
        r->pool->destroy(r->pool);
    }
    w->densResult = nullptr;
    // One status serves every cause, so the caller gets it also when the data have fewer than two
    // distinct values.
    return kNoMem;
}

/* Quantile p of n ascending values (x[0] .. x[n-1]) by the percentile definition. */
double quartile(const double* x, int64_t n, double p, int32_t def) {
    const double N = static_cast<double>(n);
    const double eta = std::fmin(1e-08, N * 1e-12);
    // g is the 1-based position of the quantile; eta lifts a product that rounding left just under
    // a whole number.
    const double g = (def == 4 ? p * (N + 1.0) : p * N) + eta;
    const int64_t j = static_cast<int64_t>(g);
    const double w = g - static_cast<double>(j);
    auto at = [&](int64_t i) { return x[(i < 1 ? 1 : i > n ? n : i) - 1]; };
    // For n = 10 and p = 0.25, g is 2.5: definition 1 averages x2 and x3, while 2, 3 and 5 give
    // x3. Definition 4 has g = 2.75 and gives 0.25 * x2 + 0.75 * x3. For n = 8, g is 2, where 3
    // gives x2 and 5 the mean of x2 and x3.
    switch (def) {
        case 2: return at(static_cast<int64_t>(g + 0.5));
        case 3: return w - 1e-10 - eta <= 0.0 ? at(j) : at(j + 1);
        case 5: return w - 1e-10 - eta <= 0.0 ? (at(j) + at(j + 1)) / 2.0 : at(j + 1);
        default: return (1.0 - w) * at(j) + w * at(j + 1);
    }
}

QovStatus FitKernel(DensityWork* w) {
    DensResult* r = w->densResult;
    const DensParms& p = w->dens;
    const int64_t N = static_cast<int64_t>(r->totalWeight);
    const bool reflect = p.reflect != 0;
    const bool trimmed = p.trim != 0;
    const int64_t n = r->points;
    QOVPool* scratch = newPool(w->host, QOV_POOL_SERIAL, L"DensityFit");
    if (scratch == nullptr) return kNoMem;
    // Each value is written out as often as its frequency says, so memory grows with the total
    // weight and not with the number of distinct values.
    const int64_t count = reflect ? 2 * N : N;
    auto* v = static_cast<double*>(
        qovmAllocTracker(__FILE__, __LINE__, scratch, static_cast<uint64_t>(count) * sizeof(double), 0));
    if (v == nullptr) {
        scratch->destroy(scratch);
        return kNoMem;
    }
    int64_t at = 0;
    // The tree is walked in key order, which leaves v ascending as quartile requires. It is
    // dropped straight after, before the grid is allocated.
    for (auto* node = static_cast<DensNode*>(w->avl->first(r->tree->tree)); node != nullptr;
         node = static_cast<DensNode*>(w->avl->next(node)))
        for (int64_t k = 0; k < node->frequency && at < N; ++k) v[at++] = node->value;
    dropTree(w, r);
    // Reflection about zero appends the negated values. The quartiles read only the first N
    // entries, so it does not affect them.
    if (reflect)
        for (int64_t i = 0; i < N; ++i) v[N + i] = -v[i];
    const KernelInfo& kern = kKernels[p.kernelKind];
    const double c = isMissing(p.bandwidth) ? kern.c : p.bandwidth;
    const double q75 = quartile(v, N, 0.75, p.pctlDef);
    const double q25 = quartile(v, N, 0.25, p.pctlDef);
    r->iqr = q75 - q25;
    const double range = r->range;
    // The interquartile range is 0 when the middle half of the data is one value; the full range
    // then stands in so that the bandwidth stays positive.
    const double spread = r->iqr > 0.0 ? r->iqr : range;
    // A trimmed curve is computed on a grid of M points, a power of two: 512 requested points give
    // 256, and 100 give 64. It spans the data plus half the range on each side.
    int64_t M = 256;
    if (n / 2 < 256) {
        M = 8;
        while (M < n / 2) M *= 2;
    }
    int64_t limit = M / 4;
    const double pad = range / 2.0;
    double delta = 2.0 * range / static_cast<double>(M);
    double lo = r->minimum - pad, hi = r->maximum + pad;
    const double h = c * spread / std::pow(static_cast<double>(N), 0.2);
    const double margin = kern.margin * h;
    // If the kernel reaches past that padding, the grid grows to four times the range. Either M
    // doubles and the step stays, or M stays and the step doubles.
    if (margin > pad) {
        lo -= range;
        hi += range;
        if (M <= n / 2) {
            M *= 2;
            limit = 3 * M / 8;
        } else {
            delta *= 2.0;
        }
    }
    // The tail beyond the data, in grid steps, capped so that it stays inside the padding.
    double L = std::ceil(kern.reach * h / delta);
    if (L > static_cast<double>(limit - 1)) L = static_cast<double>(limit - 1);
    // A bound can only lengthen the curve. Density turns a missing one into DBL_MAX or -DBL_MAX,
    // which always loses to the data's own tail here.
    const double xlo = std::fmin(p.lowerBound, r->minimum - L * delta);
    const double xhi = std::fmax(p.upperBound, r->maximum + L * delta);
    int64_t G = trimmed ? M : n;
    if (reflect) G *= 2;
    // One allocation holds three arrays of G doubles: grid points, densities and transform.
    double* grid = static_cast<double*>(
        qovmAllocTracker(__FILE__, __LINE__, scratch, static_cast<uint64_t>(G) * 3 * sizeof(double), 0));
    if (grid == nullptr) {
        scratch->destroy(scratch);
        return kNoMem;
    }
    double* dens = grid + G;
    double* transform = dens + G;
    double s2 = r->iqr;
    if (!(s2 > 0.0)) s2 = range;
    if (!(s2 > 0.0)) s2 = std::pow(static_cast<double>(N), -0.2);
    const double cm = c * c * kern.mu2;
    // An approximate integrated squared error, from a variance term that falls with the bandwidth
    // constant and a squared bias term that grows with it.
    r->ise = (kern.rk / c + 0.236278331 * cm * cm) / (s2 * std::pow(static_cast<double>(N), 0.8));
    if (!trimmed) {
        if (reflect) {
            // The interval is made symmetric about zero, so that point G - 1 - i of the doubled
            // grid mirrors point G + i when the halves are folded below.
            lo = std::fmin(r->minimum, -r->maximum) - margin;
            hi = std::fmax(r->maximum, -r->minimum) + margin;
        } else {
            lo = r->minimum - margin;
            hi = r->maximum + margin;
        }
    }
    const int64_t np = reflect ? 2 * n : n;
    // The grid's upper limit lies one step past the last point: 10 points over 0..9 need a top of
    // 10 for a step of 1.
    const double top = hi + (hi - lo) / static_cast<double>(np - 1);
    if (zkerset(v, nullptr, nullptr, count, grid, transform, lo, top, G) != 0 ||
        zkerfit(kern.index, 0, transform, dens, G, h, lo, top) != 0) {
        scratch->destroy(scratch);
        return kBadArg;
    }
    // The density at -x is added to that at x, and only the upper half is kept. The sums pass
    // through transform because writing into dens directly would overwrite lower values that later
    // rounds still read.
    if (reflect && !trimmed) {
        G /= 2;
        for (int64_t i = 0; i < G; ++i) {
            const double d = dens[G + i] + dens[G - 1 - i];
            grid[i] = grid[G + i];
            transform[i] = d; /* the upper half of the transform is no longer needed */
        }
        std::memcpy(dens, transform, static_cast<size_t>(G) * sizeof(double));
    }
    const double lo2 = trimmed ? std::fmax(xlo, lo) : lo;
    const double top2 = trimmed ? std::fmin(xhi, top) : top;
    // A trimmed curve is raised to the scale of counts, which thinAndScale may turn into
    // percentages or proportions. An untrimmed one stays a density.
    const double F = trimmed ? static_cast<double>(N) * p.weightMult : 1.0;
    // Grid points outside the limits are cut and the curve is closed by interpolated end points.
    // On a grid 0..9 with limits 2.5 and 7, i0 = 3 and i1 = 3 leave 3, 4, 5, 6, and with both ends
    // there are 6 points.
    int64_t i0 = 0;
    while (i0 < G && !(grid[i0] > lo2)) ++i0;
    int64_t i1 = 0;
    while (i1 < G - i0 && grid[G - 1 - i1] >= top2) ++i1;
    const bool first = i0 > 0 && i0 < G;
    const int64_t inner = G - i0 - i1;
    const bool last = i1 > 0 && inner + (first ? 1 : 0) > 0;
    const int64_t points = (first ? 1 : 0) + inner + (last ? 1 : 0);
    if (points < 1) {
        scratch->destroy(scratch);
        return kNoMem;
    }
    // The curve is allocated from the result's pool because it must outlive scratch; x and y share
    // one block.
    auto* out = static_cast<double*>(qovmAllocTracker(
        __FILE__, __LINE__, r->pool, static_cast<uint64_t>(points) * 2 * sizeof(double), QOV_ALLOC_ZERO));
    if (out == nullptr) {
        scratch->destroy(scratch);
        return kNoMem;
    }
    double* ox = out;
    double* oy = out + points;
    int64_t k = 0;
    if (first) {
        const double t = (lo2 - grid[i0 - 1]) / (grid[i0] - grid[i0 - 1]);
        ox[k] = lo2;
        oy[k++] = F * (dens[i0 - 1] + t * (dens[i0] - dens[i0 - 1]));
    }
    for (int64_t i = i0; i < G - i1; ++i) {
        ox[k] = grid[i];
        oy[k++] = F * dens[i];
    }
    if (last) {
        const int64_t u = G - i1;
        // The last point is interpolated from the point just written, whose y already carries F,
        // so only dens[u] is scaled here.
        const double xb = k > 0 ? ox[k - 1] : grid[u - 1];
        const double yb = k > 0 ? oy[k - 1] : F * dens[u - 1];
        const double t = grid[u] > xb ? (top2 - xb) / (grid[u] - xb) : 0.0;
        ox[k] = top2;
        oy[k++] = yb + t * (F * dens[u] - yb);
    }
    r->points = static_cast<int32_t>(points);
    r->x = ox;
    r->y = oy;
    scratch->destroy(scratch);
    return QOV_OK;
}

/* The trimmed curve thinned to the points where its slope changes, then scaled. */
void thinAndScale(DensityWork* w) {
    DensResult* r = w->densResult;
    double* x = r->x;
    double* y = r->y;
    const int32_t n = r->points;
    if (n >= 2) {
        // Thinning works in place. When the slope from the anchor to point i strays by more than
        // 1.5 percent, the point before i is kept and becomes the new anchor. Heights 0, 1, 2, 3,
        // 3 at x = 0..4 reduce to the points at 0, 3 and 4.
        int32_t k = 0; /* the anchor's kept position */
        double s = (y[1] - y[0]) / (x[1] - x[0]);
        double tol = 0.015 * std::fabs(s);
        for (int32_t i = 1; i < n; ++i) {
            const double si = (y[i] - y[k]) / (x[i] - x[k]);
            if (std::fabs(s - si) > tol) {
                if (k + 1 != i - 1) {
                    x[k + 1] = x[i - 1];
                    y[k + 1] = y[i - 1];
                }
                ++k;
                s = (y[i] - y[k]) / (x[i] - x[k]);
                tol = 0.015 * std::fabs(s);
            }
        }
        // The end point is kept whatever its slope, so the thinned curve covers the same interval.
        x[k + 1] = x[n - 1];
        y[k + 1] = y[n - 1];
        r->points = k + 2;
    }
    if (w->dens.scaleMode != 1) scaleVector(y, r->points, (w->dens.scaleMode == 0 ? 100.0 : 1.0) / r->totalWeight);
}

}  // namespace

extern "C" QOV_EXPORT QovStatus Density(DensityWork* w, DensityTask* task) {
    if (task == nullptr || task->dens == nullptr || task->data == nullptr) return kBadArg;
    DensResult* r = freshResult(w, w->densResult, L"DensResult");
    if (r == nullptr) return kNoMem;
    w->densResult = r;
    w->dens = *task->dens;
    DensParms& p = w->dens;
    r->points = p.points > 0 ? p.points : 512;
    if (p.kernelKind < 0 || p.kernelKind > 2) p.kernelKind = 0;
    if (p.pctlDef < 1 || p.pctlDef > 5) p.pctlDef = 5;
    if (isMissing(p.lowerBound)) p.lowerBound = DBL_MAX;
    if (isMissing(p.upperBound)) p.upperBound = -DBL_MAX;
    if (!isMissing(p.bandwidth) && !(p.bandwidth > 0.0)) p.bandwidth = missing();
    if (isMissing(p.weightMult) || !(p.weightMult > 0.0)) p.weightMult = 1.0;
    /* the value tree */
    auto* t = static_cast<DensTree*>(r->pool->alloc(r->pool, sizeof(DensTree), QOV_ALLOC_ZERO));
    if (t == nullptr) return noCurve(w);
    // Linked before its parts exist, so that noCurve can free whatever has been built; the zeroed
    // record marks the rest as absent.
    r->tree = t;
    const QoveavlKeyDesc desc{1, 16, QOVEAVL_KEY_DOUBLE, 1, nullptr, nullptr};
    t->tree = w->avl->create(w->avl, &desc, 0, L"DensityValues");
    t->nodePool = newPool(w->host, 0x10000001u, L"DensityNodes");
    t->nodeSize = sizeof(DensNode);
    t->perBlock = 25;
    if (t->tree == nullptr || t->nodePool == nullptr) return noCurve(w);
    t->block = static_cast<DensNode*>(t->nodePool->alloc(t->nodePool, sizeof(DensNode) * 25, QOV_ALLOC_ZERO));
    if (t->block == nullptr) return noCurve(w);
    double lo = DBL_MAX, hi = -DBL_MAX, N = 0.0, S = 0.0;
    bool failed = false;
    eachValue(w, task, [&](double x, int64_t c) {
        // eachValue cannot be stopped early, so after a failure the remaining values are read and
        // ignored.
        if (failed) return;
        lo = std::fmin(lo, x);
        hi = std::fmax(hi, x);
        N += static_cast<double>(c);
        S += static_cast<double>(c) * x;
        if (t->usedInBlock == t->perBlock) {
            t->block = static_cast<DensNode*>(t->nodePool->alloc(t->nodePool, sizeof(DensNode) * 25, QOV_ALLOC_ZERO));
            t->usedInBlock = 0;
            if (t->block == nullptr) {
                failed = true;
                return;
            }
        }
        // The node is filled before it is known whether the value is new. If the tree already
        // holds the value, its frequency grows and the slot is used again: 3, 5, 3 take two nodes,
        // with frequency 2 for 3.
        DensNode* node = t->block + t->usedInBlock;
        node->value = x;
        node->frequency = c;
        auto* resident = static_cast<DensNode*>(w->avl->insert(t->tree, node));
        if (resident == node) {
            ++t->usedInBlock;
            ++t->distinct;
        } else if (resident != nullptr) {
            resident->frequency += c;
        } else {
            failed = true;
        }
    });
    if (failed) return noCurve(w);
    r->distinct = t->distinct;
    r->minimum = lo;
    r->maximum = hi;
    r->totalWeight = N;
    // A curve needs two distinct values. The limit on N lies below 2^53, up to which a double
    // holds whole numbers exactly, and the negated test also refuses a NaN.
    if (t->distinct < 2 || !(lo < hi) || !(N <= 4.0e15)) return noCurve(w);
    // range must be set before FitKernel, which builds the grid from it.
    r->range = hi - lo;
    r->mean = S / N;
    if (FitKernel(w) != QOV_OK) return noCurve(w);
    if (p.trim) thinAndScale(w);
    return QOV_OK;
}

/* =========================================================== Normal density */

extern "C" QOV_EXPORT QovStatus NormalDensity(DensityWork* w, DensityTask* task) {
    if (task == nullptr || task->dens == nullptr || task->data == nullptr) return kBadArg;
    if (w->densResult != nullptr) {
        // Destroying the pool is enough, since a stored density result no longer has a value tree:
        // FitKernel drops it.
        w->densResult->pool->destroy(w->densResult->pool);
        w->densResult = nullptr;
    }
    QOVPool* pool = newPool(w->host, QOV_POOL_SERIAL, L"DensResult");
    if (pool == nullptr) return kNoMem;
    auto* r = static_cast<DensResult*>(pool->alloc(pool, sizeof(DensResult), QOV_ALLOC_ZERO));
    const int32_t n = task->dens->points > 0 ? task->dens->points : 512;
    auto* xy = r != nullptr
                   ? static_cast<double*>(qovmAllocTracker(
                         __FILE__, __LINE__, pool, static_cast<uint64_t>(n) * 2 * sizeof(double), QOV_ALLOC_ZERO))
                   : nullptr;
    if (xy == nullptr) {
        pool->destroy(pool);
        return kNoMem;
    }
    r->pool = pool;
    r->points = n;
    r->x = xy;
    r->y = xy + n;
    w->densResult = r;
    w->dens = *task->dens;
    const double mu = w->dens.mean, sigma = w->dens.stdDev;
    r->mean = mu;
    // Without a usable mean or deviation the call still succeeds, with n points whose coordinates
    // are all missing.
    if (isMissing(sigma) || sigma < kTiny || isMissing(mu)) {
        for (int32_t i = 0; i < 2 * n; ++i) xy[i] = missing();
        return QOV_OK;
    }
    const double a = 2.6 * sigma;
    const double step = n > 1 ? 2.0 * a / static_cast<double>(n - 1) : 0.0;
    // Only the lower half, with the middle point when n is odd, is computed; the rest copies its
    // mirror image and is exactly symmetric. For n = 5, mean 10 and deviation 1, x runs 7.4, 8.7,
    // 10, 11.3, 12.6, and y[3] and y[4] repeat y[1] and y[0].
    const int32_t m = (n + 1) / 2;
    for (int32_t i = 0; i < m; ++i) {
        const double t = -a + i * step;
        r->x[i] = mu + t;
        r->y[i] = (0.3989422804014327 / sigma) * std::exp(-0.5 * t * t / (sigma * sigma));
    }
    for (int32_t i = m; i < n; ++i) {
        r->x[i] = mu - a + i * step;
        r->y[i] = r->y[n - 1 - i];
    }
    // Here minimum and maximum are the lowest and highest curve heights, whereas Density stores
    // the extremes of the data in them.
    r->minimum = r->y[0];
    r->maximum = r->y[m - 1];
    r->range = r->maximum - r->minimum;
    return QOV_OK;
}

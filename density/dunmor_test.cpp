// The density extension: instance and task dispatch, histograms on a readable axis,
// the frequency-domain smoothing, kernel and normal density curves.
#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <complex>
#include <random>
#include <vector>

#include "density/dunmor.h"
#include "testkit.h"

namespace {

// A quiet NaN that stands for a missing value. It compares unequal even to itself, so the tests
// look for it with std::isnan.
const double kMiss = std::bit_cast<double>(UINT64_C(0x7FF800000000FFFF));

/* The values of a test: handed over in one chunk, then none. */
struct Data {
    std::vector<double> values;
    std::vector<double> weights;
    int32_t calls = 0;
};

// The count carries the state of a pass: 0 on entry hands over the whole vector, and the nonzero
// count of that chunk on the next call ends the pass. No position is kept in Data, so an estimator
// can start again with 0 and read the same values a second time. An empty vector leaves the count
// at 0, which ends the pass at once.
void feed(void* caller, double** values, double** weights, int64_t* count) {
    auto* d = static_cast<Data*>(caller);
    ++d->calls;
    if (*count != 0) {
        *values = nullptr;
        *count = 0;
        return;
    }
    *values = d->values.data();
    *weights = d->weights.empty() ? nullptr : d->weights.data();
    *count = static_cast<int64_t>(d->values.size());
}

// Ties a test kernel, the data and one density instance together. The destructor body runs before
// the members are destroyed, so the kernel k still exists while the instance is torn down.
struct Instance {
    qovt::Kernel k;
    Data data;
    DensityInstance* inst = nullptr;
    // A copy of the table pointer, kept because destroy sets inst to null and the table can then
    // no longer be reached through it.
    const DensityOps* ops = nullptr;
    Instance() {
        // The address of data becomes the caller data that feed casts back, so an Instance must
        // stay where it was constructed.
        const DensityCreate c{1, &data};
        inst = DensCreateInstance(k.h, &c);
        ops = inst != nullptr ? inst->ops : nullptr;
    }
    ~Instance() {
        // A test may already have destroyed the instance itself; inst is null then.
        if (inst != nullptr) inst->ops->destroy(&inst);
    }
    QovStatus run(DensityTask* t) { return inst->ops->perform(inst, t); }
    DensityWork* work() { return inst->work; }
};

const DensityOps* kOpsOf(const Instance* t) { return t->ops; }

// The three missing doubles and the zero valueCount leave range, width and count to a scan of the
// data. The other zeros select percentages, left-closed bins and a first bin that begins half a
// width below the axis start.
HistParms scanAll() {
    HistParms h{};
    h.lower = h.upper = h.binWidth = kMiss;
    return h;
}

// Normal kernel with its default bandwidth factor, no plot bounds and a multiplier of 1, which is
// what a missing weightMult means.
DensParms kernelParms(int32_t points, uint8_t trim) {
    DensParms p{};
    p.kernelKind = 0;
    p.pctlDef = 5;
    p.bandwidth = kMiss;
    p.lowerBound = p.upperBound = p.weightMult = kMiss;
    p.points = points;
    p.trim = trim;
    return p;
}

TEST(DensityInstance, TasksAndValueGetAnswerAsTheirTablesSay) {
    Instance t;
    ASSERT_NE(t.inst, nullptr);
    EXPECT_EQ(t.work()->threadCount, 1);
    EXPECT_EQ(t.run(nullptr), QOV_OK);
    // Type 5 is one past the last task type and falls to the default branch, although a callback
    // is given.
    DensityTask bad{5, nullptr, nullptr, feed};
    EXPECT_EQ(t.run(&bad), QOV_S_BADARG);
    HistParms hp = scanAll();
    DensityTask noData{DENS_TASK_HISTOGRAM, &hp, nullptr, nullptr};
    EXPECT_EQ(t.run(&noData), QOV_S_BADARG);

    void* out = nullptr;
    int64_t size = 0;
    EXPECT_EQ(t.inst->ops->valueGet(t.inst, DENS_VALUE_DENSITY, &out, nullptr), QOV_S_OTHERTYPE);
    // No density has been computed yet, but a size query depends on the key alone and still
    // answers 8.
    EXPECT_EQ(t.inst->ops->valueGet(t.inst, DENS_VALUE_DENSITY, nullptr, &size), QOV_OK);
    EXPECT_EQ(size, 8);
    size = 0;
    EXPECT_EQ(t.inst->ops->valueGet(t.inst, 7, nullptr, &size), QOV_OK);
    EXPECT_EQ(size, 0);
    // Four bytes are too few for a pointer, so the call fails and raises size to the 8 it needs.
    size = 4;
    EXPECT_EQ(t.inst->ops->valueGet(t.inst, DENS_VALUE_CALLER_DATA, &out, &size), QOV_S_TOOSMALL);
    EXPECT_EQ(size, 8);
    EXPECT_EQ(t.inst->ops->valueGet(t.inst, DENS_VALUE_CALLER_DATA, &out, nullptr), QOV_OK);
    // The stored pointer itself comes back, not the contents of the Data it points to.
    EXPECT_EQ(out, &t.data);

    /* a kernel task with histogram parameters takes the histogram's bin width as its weight multiplier */
    for (int i = 1; i <= 100; ++i) t.data.values.push_back(i);
    DensParms dp = kernelParms(64, 1);
    DensityTask kt{DENS_TASK_KERNEL, &hp, &dp, feed};
    ASSERT_EQ(t.run(&kt), QOV_OK);
    // The span from 1 to 100 gives bins of width 20, and PerformTask writes that width back into
    // dp.
    EXPECT_EQ(dp.weightMult, 20.0);
    DensResult* r = nullptr;
    ASSERT_EQ(t.inst->ops->valueGet(t.inst, DENS_VALUE_DENSITY, &r, nullptr), QOV_OK);
    ASSERT_NE(r, nullptr);
    EXPECT_GT(r->points, 1);
    EXPECT_EQ(t.inst->ops->reset(t.inst), QOV_OK);
    // The reset freed the record r points to, and the getter reports no value instead of a stale
    // pointer.
    EXPECT_EQ(t.inst->ops->valueGet(t.inst, DENS_VALUE_DENSITY, &r, nullptr), QOV_S_OTHERTYPE);

    /* the normal density never calls its data callback */
    t.data.calls = 0;
    dp.mean = 0;
    dp.stdDev = 1;
    DensityTask nt{DENS_TASK_NORMAL, nullptr, &dp, feed};
    EXPECT_EQ(t.run(&nt), QOV_OK);
    EXPECT_EQ(t.data.calls, 0);

    EXPECT_EQ(t.inst->ops->destroy(&t.inst), QOV_OK);
    EXPECT_EQ(t.inst, nullptr);
    DensityInstance* none = nullptr;
    // Destroying through a null instance pointer has to succeed without touching anything.
    EXPECT_EQ(kOpsOf(&t)->destroy(&none), QOV_OK);
}

// Takes the route of a real caller: load the extension by name, cast its common record to
// DunmorRecord, which works because base is the first member, and create the instance through the
// entry stored there.
TEST(DensityInstance, TheDeliverableMakesInstancesThroughItsRecord) {
    qovt::Kernel k;
    auto* rec = reinterpret_cast<DunmorRecord*>(k.h->qovExtensionLoad(k.h, L"dunmor", -1, nullptr, nullptr));
    ASSERT_NE(rec, nullptr);
    Data d;
    for (int i = 0; i < 40; ++i) d.values.push_back(std::sin(i * 0.7) * 3.0);
    const DensityCreate c{1, &d};
    DensityInstance* inst = rec->CreateInstance(&rec->base, &c);
    ASSERT_NE(inst, nullptr);
    DensParms dp = kernelParms(32, 1);
    DensityTask t{DENS_TASK_KERNEL, nullptr, &dp, feed};
    EXPECT_EQ(inst->ops->perform(inst, &t), QOV_OK);
    DensResult* r = nullptr;
    ASSERT_EQ(inst->ops->valueGet(inst, DENS_VALUE_DENSITY, &r, nullptr), QOV_OK);
    EXPECT_GT(r->points, 1);
    EXPECT_EQ(r->distinct, 40);
    // Saved before the destroy call, which clears inst; the second destroy then gets a null
    // instance through the same table.
    const DensityOps* ops = inst->ops;
    EXPECT_EQ(ops->destroy(&inst), QOV_OK);
    EXPECT_EQ(inst, nullptr);
    EXPECT_EQ(ops->destroy(&inst), QOV_OK);
    // The extension is released last, after its only instance has gone, since the code behind ops
    // belongs to it.
    EXPECT_EQ(k.h->qovExtensionRelease(k.h, &rec->base), QOV_OK);
}

// Checks each case against bins worked out by hand. For 1..100 the first bin starts at 1 - 20 / 2
// = -9, so it ends at 11 and holds 1 to 10, four bins hold 20 values each, and the last, from 91
// to 111, holds 10.
TEST(Histogram, BinsSitOnANiceAxisAndHoldTheirShares) {
    struct Case {
        const char* name;
        std::vector<double> values, weights;
        int32_t scaleMode, rightClosed;
        double lower, upper;
        int64_t count;
        int32_t bins;
        double origin, width;
        // One expected value per bin, in the unit of scaleMode; a missing value means that the bin
        // must be missing too.
        std::vector<double> shares;
    };
    std::vector<double> hundred;
    for (int i = 1; i <= 100; ++i) hundred.push_back(i);
    const double M = kMiss;
    // The edge cases put a value 1e-9 away from the edge 1.5 and expect it to be treated as lying
    // on the edge: it goes to the upper bin by default and to the lower one when right-closed.
    // With weights, 3.7 counts as 3 and 0 adds nothing. A range given in reverse yields the same
    // bins. Without usable values percentages are missing, as there is no total to divide by,
    // while counts are 0.
    const Case cases[] = {
        {"1..100", hundred, {}, 0, 0, M, M, 0, 6, -9, 20, {10, 20, 20, 20, 20, 10}},
        {"half steps", {0.5, 1.5, 2.5, 3.5}, {}, 0, 0, M, M, 0, 3, -0.5, 2, {25, 50, 25}},
        {"edge to upper bin", {0.5, 1.5 - 1e-9, 2.5, 3.5, 1.5}, {}, 1, 0, 0.5, 3.5, 4, 3, -0.5, 2, {1, 3, 1}},
        {"edge to lower bin when right-closed", {0.5, 1.5 + 1e-9, 2.5, 3.5, 1.5}, {}, 1, 1, 0.5, 3.5, 4, 3, -0.5, 2, {3, 2, 0}},
        {"counts with weights", {0.5, 1.5, 2.5, 3.5}, {2, 3.7, 0, 1}, 1, 0, 0.5, 3.5, 4, 3, -0.5, 2, {2, 3, 1}},
        {"reversed range", {0.5, 1.5, 2.5, 3.5}, {}, 2, 0, 3.5, 0.5, 4, 3, -0.5, 2, {0.25, 0.5, 0.25}},
        {"given range, no usable value", {M, M}, {}, 0, 0, 0.5, 3.5, 4, 3, -0.5, 2, {M, M, M}},
        {"given range, no usable value, counts", {M}, {}, 1, 0, 0.5, 3.5, 4, 3, -0.5, 2, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Instance t;
        t.data.values = c.values;
        t.data.weights = c.weights;
        HistParms hp = scanAll();
        hp.lower = c.lower;
        hp.upper = c.upper;
        hp.valueCount = c.count;
        hp.scaleMode = c.scaleMode;
        hp.rightClosed = c.rightClosed;
        DensityTask task{DENS_TASK_HISTOGRAM, &hp, nullptr, feed};
        ASSERT_EQ(t.run(&task), QOV_OK);
        const HistResult* r = t.work()->histResult;
        ASSERT_EQ(r->bins, c.bins);
        EXPECT_DOUBLE_EQ(r->origin, c.origin);
        EXPECT_DOUBLE_EQ(r->binWidth, c.width);
        // The upper edge follows from origin, bin count and width: -9 + 6 * 20 = 111 in the first
        // case.
        EXPECT_DOUBLE_EQ(r->upperEdge, c.origin + c.bins * c.width);
        for (int32_t b = 0; b < c.bins; ++b) {
            if (std::isnan(c.shares[b]))
                EXPECT_TRUE(std::isnan(r->values[b])) << b;
            else
                EXPECT_NEAR(r->values[b], c.shares[b], 1e-12) << b;
        }
    }
    /* cumulative percentages, and the refusals */
    Instance t;
    t.data.values = hundred;
    HistParms hp = scanAll();
    hp.cumulative = 1;
    DensityTask task{DENS_TASK_HISTOGRAM, &hp, nullptr, feed};
    ASSERT_EQ(t.run(&task), QOV_OK);
    // The shares 10, 20, 20, 20, 20, 10 add up to 10, 30, 50, 70, 90, 100.
    EXPECT_NEAR(t.work()->histResult->values[5], 100.0, 1e-12);
    EXPECT_NEAR(t.work()->histResult->values[1], 30.0, 1e-12);
    // A scan that finds only missing values, or a single distinct one, has no span to divide into
    // bins and is refused. The task keeps pointing at hp and the callback at t.data, so changing
    // both in place is enough.
    for (const std::vector<double>& bad : {std::vector<double>{M, M}, std::vector<double>{4, 4, 4}}) {
        t.data.values = bad;
        hp = scanAll();
        EXPECT_EQ(t.run(&task), QOV_S_BADARG);
    }
}

TEST(Histogram, ScaleKeepsAGivenLowEndAndWidensAVanishingSpan) {
    // Mode 'L' pins the low end. A span of 99 over 7 intervals needs steps of at least 14.14,
    // which becomes 20, and the high end moves to 1 + 7 * 20 = 141.
    ScaleRec s{0, 'S', 'L', 7, 1.0, 100.0, 0.0};
    EXPECT_EQ(ScaleIt(&s), 7);
    EXPECT_EQ(s.step, 20.0);
    EXPECT_EQ(s.low, 1.0);
    EXPECT_EQ(s.high, 141.0);
    // A span of about 1e-8 at a million is too small to divide, so the scale widens it upwards and
    // still keeps the low end.
    ScaleRec v{0, 'S', 'L', 5, 1000000.0, 1000000.00000001, 0.0};
    EXPECT_EQ(ScaleIt(&v), 5);
    EXPECT_EQ(v.low, 1000000.0);
    EXPECT_GE(v.high, 3000000.0);
    // Neither end is pinned here: the axis may move both, but must enclose 0.3 to 9.7 in exactly
    // four steps. The sign of the interval count is ignored.
    ScaleRec x{0, 'S', 'X', -4, 0.3, 9.7, 0.0};
    EXPECT_EQ(ScaleIt(&x), 4);
    EXPECT_LE(x.low, 0.3);
    EXPECT_GE(x.high, 9.7);
    EXPECT_EQ(x.high - x.low, 4 * x.step);
}

TEST(Smoothing, TransformsInvertAndMatchTheDirectSums) {
    // The fixed seed repeats the same input on each run, so a failure can be reproduced.
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> u(-1, 1);
    for (int64_t n : {2, 4, 8, 32, 128}) {
        SCOPED_TRACE(n);
        std::vector<double> re(n), im(n);
        for (int64_t j = 0; j < n; ++j) re[j] = u(rng), im[j] = u(rng);
        std::vector<double> re2 = re, im2 = im;
        fastg(re2.data(), im2.data(), n, 1);
        // fastg leaves its output in bit-reversed order; without this step index k would not hold
        // frequency k.
        densBitReverse(re2.data(), im2.data(), n);
        for (int64_t k = 0; k < n; ++k) {
            std::complex<double> s = 0;
            for (int64_t j = 0; j < n; ++j) s += std::complex<double>(re[j], im[j]) * std::polar(1.0, -2 * M_PI * j * k / n);
            // The forward transform carries the factor 1/n, so the direct sum is divided as well.
            s /= static_cast<double>(n);
            EXPECT_NEAR(re2[k], s.real(), 1e-12);
            EXPECT_NEAR(im2[k], s.imag(), 1e-12);
        }
        // The inverse has no factor of its own, which is why the round trip returns the input
        // unscaled.
        fastg(re2.data(), im2.data(), n, -1);
        densBitReverse(re2.data(), im2.data(), n);
        for (int64_t j = 0; j < n; ++j) {
            EXPECT_NEAR(re2[j], re[j], 1e-12);
            EXPECT_NEAR(im2[j], im[j], 1e-12);
        }
    }
    std::vector<double> grid(16), tr(16), dens(16);
    const double v[3] = {0.0, 0.37, 0.99};
    // Result 1 rejects the grid size: 4 is a power of two but too small, and 12 is no power of
    // two. The calls below get past this check with 8.
    EXPECT_EQ(zkerset(v, nullptr, nullptr, 3, grid.data(), tr.data(), 0.0, 1.0, 4), 1);
    EXPECT_EQ(zkerset(v, nullptr, nullptr, 3, grid.data(), tr.data(), 0.0, 1.0, 12), 1);
    // With eight cells on 0 to 1 the spacing is 1/8, so the two values lie one whole cell above
    // and one below the range; both give result 2.
    const double off[1] = {1.0 + 1.0 / 8};
    EXPECT_EQ(zkerset(off, nullptr, nullptr, 1, grid.data(), tr.data(), 0.0, 1.0, 8), 2);
    const double offLow[1] = {-1.0 / 8};
    EXPECT_EQ(zkerset(offLow, nullptr, nullptr, 1, grid.data(), tr.data(), 0.0, 1.0, 8), 2);
    /* the binned density integrates to 1, so the zero-frequency term is 1 / P */
    const double in[4] = {0.0, 0.3, 0.51, 0.8};
    ASSERT_EQ(zkerset(in, nullptr, nullptr, 4, grid.data(), tr.data(), 0.0, 2.0, 16), 0);
    // Grid points start at lo and are (hi - lo) / G apart, so the last of the 16 lies one spacing
    // short of hi.
    EXPECT_DOUBLE_EQ(grid[3], 3 * 2.0 / 16);
    EXPECT_NEAR(tr[0], 0.5, 1e-15);
    /* a quadratic kernel far wider than the span leaves the mean density; so does a transform of one term */
    ASSERT_EQ(zkerfit(3, 0, tr.data(), dens.data(), 16, 1e9, 0.0, 2.0), 0);
    for (double d : dens) EXPECT_NEAR(d, 0.5, 1e-15);
    // Only the zero-frequency term is set, so the curve is flat at 0.25 whatever the bandwidth.
    std::vector<double> one(16, 0.0);
    one[0] = 0.25;
    ASSERT_EQ(zkerfit(1, 0, one.data(), dens.data(), 16, 0.1, 0.0, 2.0), 0);
    for (double d : dens) EXPECT_NEAR(d, 0.25, 1e-15);
    // Three refusals, each with its own code: 2 for an empty range, 1 for a size that is no power
    // of two, 3 for a zero bandwidth.
    EXPECT_EQ(zkerfit(1, 0, one.data(), dens.data(), 16, 0.1, 1.0, 1.0), 2);
    EXPECT_EQ(zkerfit(1, 0, one.data(), dens.data(), 12, 0.1, 0.0, 2.0), 1);
    EXPECT_EQ(zkerfit(1, 0, one.data(), dens.data(), 16, 0.0, 0.0, 2.0), 3);
    const double sum[3] = {1, 2, 3.5};
    EXPECT_EQ(zvsum(sum, 3), 6.5);
    EXPECT_EQ(zvsum(sum, 0), 0.0);
    std::vector<double> y = {1, 2, 3, 4};
    const double x[4] = {0, 1, 2, 3};
    // With both bounds missing the curve stays as it is, so the next call starts from 1, 2, 3, 4
    // again.
    EXPECT_EQ(zkermod(1, x, y.data(), 4, 0.5, 0, 3, kMiss, kMiss), 0);
    EXPECT_EQ(y, (std::vector<double>{1, 2, 3, 4}));
    // With a lower bound of 1 the point at x = 0 lies outside and drops to 0, while the one on the
    // bound doubles from 2 to 4.
    EXPECT_EQ(zkermod(2, x, y.data(), 4, 0.5, 1, 3, 1.0, kMiss), 0);
    EXPECT_EQ(y[0], 0.0);
    EXPECT_EQ(y[1], 4.0);
}

/* The direct kernel sum of the values at x, bandwidth h, normal kernel. */
double directDensity(const std::vector<double>& v, double x, double h) {
    double s = 0;
    for (double xi : v) s += std::exp(-0.5 * (x - xi) * (x - xi) / (h * h));
    // Dividing by n * h * sqrt(2 * pi) gives the sum an area of 1, like the curve it is compared
    // with.
    return s / (v.size() * h * std::sqrt(2 * M_PI));
}

TEST(KernelDensity, TheCurveIsTheKernelSumOfTheValuesOnItsGrid) {
    Instance t;
    std::mt19937_64 rng(11);
    std::normal_distribution<double> nd(2.0, 1.5);
    for (int i = 0; i < 2000; ++i) t.data.values.push_back(nd(rng));
    std::vector<double> sorted = t.data.values;
    // Sorted for the quartiles and extremes below; the instance still reads the unsorted values.
    std::sort(sorted.begin(), sorted.end());
    DensParms dp = kernelParms(512, 0);
    DensityTask task{DENS_TASK_KERNEL, nullptr, &dp, feed};
    ASSERT_EQ(t.run(&task), QOV_OK);
    const DensResult* r = t.work()->densResult;
    ASSERT_EQ(r->points, 512);
    EXPECT_EQ(r->totalWeight, 2000);
    EXPECT_EQ(r->minimum, sorted.front());
    EXPECT_EQ(r->maximum, sorted.back());
    /* definition 5 quartiles: positions 1500 and 500 fall on values, so each is the mean of two neighbours */
    const double iqr = (sorted[1499] + sorted[1500]) / 2 - (sorted[499] + sorted[500]) / 2;
    EXPECT_DOUBLE_EQ(r->iqr, iqr);
    // Bandwidth rule: factor times interquartile range over the fifth root of the total weight.
    // The factor is the normal kernel's default, as kernelParms leaves bandwidth missing.
    const double h = 0.78520352 * iqr / std::pow(2000.0, 0.2);
    // The untrimmed grid reaches three bandwidths beyond the smallest and the largest value, where
    // a normal kernel has almost died out.
    EXPECT_NEAR(r->x[0], sorted.front() - 3 * h, 1e-12);
    EXPECT_NEAR(r->x[511], sorted.back() + 3 * h, 1e-9);
    double area = 0;
    for (int32_t i = 0; i < 512; ++i) {
        EXPECT_GE(r->y[i], 0.0);
        // The estimator first bins the values onto a grid, so it matches the direct sum only
        // within a tolerance.
        EXPECT_NEAR(r->y[i], directDensity(sorted, r->x[i], h), 2e-3) << i;
        if (i > 0) area += (r->x[i] - r->x[i - 1]) * (r->y[i] + r->y[i - 1]) / 2;
    }
    EXPECT_NEAR(area, 1.0, 2e-3);

    /* reflected about zero: the folded curve on the positive side still holds the whole mass */
    for (double& v : t.data.values) v = std::fabs(v);
    dp.reflect = 1;
    ASSERT_EQ(t.run(&task), QOV_OK);
    // Read again, because the second run leaves a new record in densResult.
    r = t.work()->densResult;
    ASSERT_EQ(r->points, 512);
    EXPECT_GT(r->x[0], 0.0);
    // The grid starts above zero, so the strip from 0 to the first point is added as a rectangle
    // of height y[0].
    area = r->x[0] * r->y[0];
    for (int32_t i = 1; i < 512; ++i) area += (r->x[i] - r->x[i - 1]) * (r->y[i] + r->y[i - 1]) / 2;
    EXPECT_NEAR(area, 1.0, 5e-3);
}

TEST(KernelDensity, TrimmedCurvesAreThinnedAndScaledAndBadInputGivesNoCurve) {
    Instance t;
    for (int i = 0; i < 300; ++i) t.data.values.push_back(std::cos(i * 1.3) * 10 + i * 0.01);
    DensParms dp = kernelParms(64, 1);
    DensityTask task{DENS_TASK_KERNEL, nullptr, &dp, feed};
    std::vector<double> y0, x0;
    for (int32_t mode : {0, 1}) {
        dp.scaleMode = mode;
        ASSERT_EQ(t.run(&task), QOV_OK);
        const DensResult* r = t.work()->densResult;
        ASSERT_GE(r->points, 2);
        // Trimming also thins the curve: of the 64 points asked for, at most 34 may remain.
        EXPECT_LE(r->points, 34);
        for (int32_t i = 0; i < r->points; ++i) EXPECT_GE(r->y[i], 0.0);
        for (int32_t i = 1; i < r->points; ++i) EXPECT_GT(r->x[i], r->x[i - 1]);
        if (mode == 0) {
            // Copied out, since the run for mode 1 replaces the record these arrays belong to.
            x0.assign(r->x, r->x + r->points);
            y0.assign(r->y, r->y + r->points);
            double area = 0;
            for (int32_t i = 1; i < r->points; ++i) area += (r->x[i] - r->x[i - 1]) * (r->y[i] + r->y[i - 1]) / 2;
            // Mode 0 scales to percent, and the missing weightMult counts as 1, so the area is
            // about 100.
            EXPECT_NEAR(area, 100.0, 3.0);
        } else {
            ASSERT_EQ(static_cast<size_t>(r->points), y0.size());
            for (int32_t i = 0; i < r->points; ++i) {
                EXPECT_EQ(r->x[i], x0[i]);
                // Both modes share the same points and differ by a constant factor. Mode 1 keeps
                // the scale of the 300 values and mode 0 brings it to 100, so one is three times
                // the other.
                EXPECT_NEAR(r->y[i], y0[i] * 300 / 100, 1e-12 * (1 + y0[i]));
            }
        }
    }
    struct Bad {
        const char* name;
        std::vector<double> values;
        int32_t points;
        uint8_t trim;
    };
    const Bad bad[] = {
        {"one distinct value", {3, 3, 3}, 64, 1},
        {"no usable value", {kMiss}, 64, 1},
        {"untrimmed grid not a power of two", {1, 2, 3}, 100, 0},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.name);
        t.data.values = b.values;
        // Assigned in place, so the task's pointer to dp stays good.
        dp = kernelParms(b.points, b.trim);
        // Input without a curve is answered with this status as well, and densResult ends up null
        // although an earlier run had filled it.
        EXPECT_EQ(t.run(&task), QOV_S_NOMEM);
        EXPECT_EQ(t.work()->densResult, nullptr);
    }
    /* no point count means 512; the triangular kernel's default constant; definition 2 quartiles */
    t.data.values = {1, 2, 3, 4};
    dp = kernelParms(0, 0);
    dp.kernelKind = 1;
    dp.pctlDef = 2;
    ASSERT_EQ(t.run(&task), QOV_OK);
    const DensResult* r = t.work()->densResult;
    EXPECT_EQ(r->points, 512);
    // Positions 0.25 * 4 = 1 and 0.75 * 4 = 3 pick the values 1 and 3, a range of 2.
    EXPECT_EQ(r->iqr, 2.0);
    const double h = 1.9096135 * 2.0 / std::pow(4.0, 0.2);
    // The triangular kernel ends one bandwidth from its centre, so the grid extends by h and not
    // by 3 * h. Here h is about 2.894, and the grid runs from about -1.894 to 6.894.
    EXPECT_NEAR(r->x[0], 1 - h, 1e-12);
    EXPECT_NEAR(r->x[511], 4 + h, 1e-12);
}

TEST(NormalDensity, TheCurveRunsOverTwoPointSixDeviationsAndMirrorsItsFirstHalf) {
    Instance t;
    // Height of the standard normal curve at its outermost points: the peak times exp(-3.38).
    const double phi26 = 0.3989422804014327 * std::exp(-0.5 * 2.6 * 2.6);
    struct Case {
        int32_t points;
        double mean, sd;
        std::vector<double> x, y;
    };
    // The grid covers the mean plus and minus 2.6 deviations. Four points with mean 1 and
    // deviation 2 are 10.4 / 3 apart, so none falls on the mean. A zero deviation makes x and y
    // missing but the task still succeeds. An empty y list leaves heights to the mirror check.
    const Case cases[] = {
        {3, 0, 1, {-2.6, 0, 2.6}, {phi26, 0.3989422804014327, phi26}},
        {4, 1, 2, {1 - 5.2, 1 - 5.2 / 3, 1 + 5.2 / 3, 1 + 5.2}, {}},
        {5, 0, 0, {kMiss, kMiss, kMiss, kMiss, kMiss}, {kMiss, kMiss, kMiss, kMiss, kMiss}},
    };
    for (const Case& c : cases) {
        DensParms dp = kernelParms(c.points, 0);
        dp.mean = c.mean;
        dp.stdDev = c.sd;
        DensityTask task{DENS_TASK_NORMAL, nullptr, &dp, feed};
        ASSERT_EQ(t.run(&task), QOV_OK);
        const DensResult* r = t.work()->densResult;
        ASSERT_EQ(r->points, c.points);
        for (int32_t i = 0; i < c.points; ++i) {
            if (std::isnan(c.x[i])) {
                EXPECT_TRUE(std::isnan(r->x[i]) && std::isnan(r->y[i]));
                continue;
            }
            EXPECT_NEAR(r->x[i], c.x[i], 1e-12);
            if (!c.y.empty()) {
                EXPECT_NEAR(r->y[i], c.y[i], 1e-15);
            }
            // Compared exactly: the second half is a mirror copy of the first, so not even
            // rounding may differ.
            EXPECT_EQ(r->y[i], r->y[c.points - 1 - i]);
        }
    }
    EXPECT_EQ(t.work()->densResult->mean, 0.0);
    DensParms dp = kernelParms(0, 0);
    dp.mean = 0;
    dp.stdDev = 1;
    DensityTask task{DENS_TASK_NORMAL, nullptr, &dp, feed};
    ASSERT_EQ(t.run(&task), QOV_OK);
    EXPECT_EQ(t.work()->densResult->points, 512);
    // With 512 points the mean lies between indices 255 and 256, so the maximum is the height at
    // the two middle points and not the true peak.
    EXPECT_DOUBLE_EQ(t.work()->densResult->maximum, t.work()->densResult->y[255]);
}

}  // namespace

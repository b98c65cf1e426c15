/*
** Market states on the pricing threads: the state block, simulated states
** (levels, time scaling, factors without draws, independence of the grid's
** layout), supplied changes, delta-normal shifts and risk-factor lags.
*/
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "grid/pricing/qovrsk_fixture_test.h"
#include "methods/qovrskutil.h"

namespace {

using qovrsktest::Core;

const double U = qovrskMissing();

/* A compute object of T threads over K factors in vectors of the date fields and the factors (W = K + 2). */
struct States : Core {
    std::vector<double> base;
    std::vector<int32_t> codes;
    std::vector<int32_t> steps;
    std::vector<double> dates;
    States(int32_t T, int32_t K, int32_t S, int32_t H, int32_t firstNumber = 1) : Core(T, K, K + 2) {
        base.assign(static_cast<size_t>(K + 2), 0.0);
        base[1] = 100;
        codes.assign(static_cast<size_t>(K), 2);
        for (int32_t j = 0; j < H; ++j) {
            steps.push_back(j + 1);
            dates.push_back(100 + 10.0 * (j + 1));
        }
        q.shape.horizons = H;
        q.shape.horizonSteps = steps.data();
        q.shape.horizonDates = dates.data();
        q.shape.drawsPerStep = K;
        q.riskFactorCodes = codes.data();
        EXPECT_EQ(start(), QOV_OK);
        ValueSet(&q, CV_STATE_COUNT, &S);
        ValueSet(&q, CV_STATE_OFFSET, &firstNumber);
        double* b = base.data();
        ValueSet(&q, CV_BASE_STATE, &b);
    }
    QovStatus run(uint32_t kind) {
        ThreadTask task{};
        task.kind = kind;
        return PerformTask(&q, &task);
    }
    double at(int32_t thread, int32_t state, int32_t horizon, int32_t element) {
        return GetMktPtrCtx(q.threads[thread], 0, horizon, state)[element];
    }
};

TEST(MarketStates, AllocationGivesEachThreadItsZeroedBlock) {
    States s(2, 2, 3, 2);
    ASSERT_EQ(s.run(TASK_ALLOCATE_RFAC), QOV_OK);
    for (int i = 0; i < 2; ++i) ASSERT_NE(s.q.threads[i]->stateBlock, nullptr);
    EXPECT_EQ(s.at(1, 0, 1, 3), 0.0);
    const int32_t none = 1;
    ValueSet(&s.q, CV_STATE_COUNT, &none);
    double* kept = s.q.threads[1]->stateBlock;
    ASSERT_EQ(s.run(TASK_ALLOCATE_RFAC), QOV_OK);
    EXPECT_EQ(s.q.threads[1]->stateBlock, kept);   /* a thread without states keeps what it has */
}

TEST(MarketStates, SimulatedLevelsAdditiveMultiplicativeAndScaledByTheStepsOfAHorizon) {
    /* two factors, L' the identity, horizons after 1 and 4 steps */
    States s(1, 2, 1, 2);
    s.steps = {1, 4};
    s.codes = {2, 1};
    s.base = {0, 100, 2.0, 2.0};
    double xpx[6] = {0, 0, 0, 1, 0, 1};   /* row 0 means; row 1 (1, 0); row 2 (1) */
    double draws[4] = {0.5, 0.0, 0.25, 0.1};
    s.q.xpx = xpx;
    s.q.normalDraws = draws;
    s.q.normalDrawCount = 4;
    ASSERT_EQ(s.run(TASK_MARKET_STATES), QOV_OK);
    EXPECT_EQ(s.at(0, 0, 0, 0), 1.0);                  /* state number */
    EXPECT_EQ(s.at(0, 0, 0, 1), 110.0);                /* horizon date */
    EXPECT_EQ(s.at(0, 0, 0, 2), 2.5);                  /* additive 2.0 + 0.5 */
    EXPECT_EQ(s.at(0, 0, 0, 3), 2.0);                  /* multiplicative 2.0 x e^0 */
    EXPECT_DOUBLE_EQ(s.at(0, 0, 1, 2), 2.5 + std::sqrt(3.0) * 0.25);
    EXPECT_DOUBLE_EQ(s.at(0, 0, 1, 3), 2.0 * std::pow(2.71828182846, std::sqrt(3.0) * 0.1));
}

TEST(MarketStates, AFactorWithoutDrawLeavesItsDrawToTheNext) {
    States s(1, 2, 1, 1);
    s.base = {0, 100, 1.0, 1.0};
    double xpx[6] = {0, 0, 0, 1, 0, 1};
    double draws[2] = {0.5, 9.0};
    const int32_t map[2] = {1, 0};
    s.q.xpx = xpx;
    s.q.normalDraws = draws;
    s.q.normalDrawCount = 2;
    s.q.riskFactorMap = map;
    ASSERT_EQ(s.run(TASK_MARKET_STATES), QOV_OK);
    EXPECT_EQ(s.at(0, 0, 0, 2), 1.0);
    EXPECT_EQ(s.at(0, 0, 0, 3), 1.5);
    /* too few draws for the thread's states fails the task */
    s.q.normalDrawCount = 1;
    s.q.riskFactorMap = nullptr;
    EXPECT_EQ(s.run(TASK_MARKET_STATES), QOVRSK_S_FAILED);
}

TEST(MarketStates, SimulatedStatesDoNotDependOnTheGridLayout) {
    const int32_t K = 6, S = 10, H = 3;
    std::mt19937_64 rng(7);
    std::normal_distribution<double> normal;
    const int64_t n = K + 1;
    std::vector<double> xpx(static_cast<size_t>(n * (n + 1) / 2));
    for (double& x : xpx) x = 0.3 * normal(rng);
    std::vector<double> draws(static_cast<size_t>(S * H * K));
    for (double& d : draws) d = normal(rng);
    auto prepare = [&](States& s, int32_t firstState) {
        s.codes = {1, 2, 3, 1, 2, 1};
        for (int32_t k = 0; k < K; ++k) s.base[static_cast<size_t>(k + 2)] = 1.0 + k;
        s.q.xpx = xpx.data();
        s.q.normalDraws = draws.data() + static_cast<ptrdiff_t>(firstState) * H * K;
        s.q.normalDrawCount = static_cast<int64_t>(draws.size()) - static_cast<int64_t>(firstState) * H * K;
    };
    States one(1, K, S, H);
    prepare(one, 0);
    ASSERT_EQ(one.run(TASK_MARKET_STATES), QOV_OK);
    for (int32_t captain = 0; captain < 2; ++captain) {
        States two(2, K, S / 2, H, 1 + captain * S / 2);
        two.q.firstGlobalThread = 2 * captain;
        prepare(two, captain * S / 2);
        ASSERT_EQ(two.run(TASK_MARKET_STATES), QOV_OK);
        for (int32_t i = 0; i < S / 2; ++i) {
            const int32_t thread = i < 3 ? 0 : 1, local = i < 3 ? i : i - 3;
            for (int32_t j = 0; j < H; ++j) {
                const double* a = GetMktPtrCtx(one.q.threads[0], 0, j, captain * S / 2 + i);
                const double* b = GetMktPtrCtx(two.q.threads[thread], 0, j, local);
                EXPECT_EQ(std::memcmp(a, b, sizeof(double) * (K + 2)), 0) << "state " << captain * S / 2 + i << " horizon " << j;
            }
        }
    }
}

TEST(MarketStates, ExpandLagsSpreadsTheCompactFactorsIntoTheirSlots) {
    States s(1, 2, 1, 1);
    /* factor 0 keeps element 2, factor 1 has two lag slots behind element 3 and sits at element 5 */
    const NameInfo info[4] = {{}, {}, {"A", 0, 0, {}, {8, 16, 0, 0, 2}, 0, 0, nullptr},
                              {"B", 0, 0, {}, {0, 40, 0, 0, 0}, 0, 0, nullptr}};
    s.q.marketVarInfo = info;
    s.q.marketVarCount = 4;
    double v[6] = {1, 2, 10, 20, 0, 0};
    ExpandLags(&s.q, v);
    EXPECT_EQ(v[2], 10.0);
    EXPECT_EQ(v[5], 20.0);
    EXPECT_TRUE(std::isnan(v[3]));
    double placed[6] = {1, 2, 10, 3, 4, 20};
    const NameInfo inPlace[4] = {{}, {}, {"A", 0, 0, {}, {0, 16, 0, 0, 0}, 0, 0, nullptr},
                                 {"B", 0, 0, {}, {0, 24, 0, 0, 0}, 0, 0, nullptr}};
    s.q.marketVarInfo = inPlace;
    ExpandLags(&s.q, placed);
    const double same[6] = {1, 2, 10, 3, 4, 20};
    EXPECT_EQ(std::memcmp(placed, same, sizeof same), 0) << "factors already in place stay as they are";
}

TEST(MarketStates, SuppliedChangesBecomeLevels) {
    States s(1, 3, 1, 1);
    s.codes = {2, 1, 1};
    s.base = {0, 100, 5.0, 0.0, 4.0};
    s.q.statesAreChanges = 1;
    s.q.shape.stateGenMethod = 8;
    ASSERT_EQ(s.run(TASK_ALLOCATE_RFAC), QOV_OK);
    double* v = GetMktPtrCtx(s.q.threads[0], 0, 0, 0);
    v[2] = 1.0;   /* additive change */
    v[3] = 0.5;   /* multiplicative on a base of 0 */
    v[4] = U;     /* missing change under method 8 */
    ASSERT_EQ(s.run(TASK_SUPPLIED_STATES), QOV_OK);
    EXPECT_EQ(v[0], 1.0);
    EXPECT_EQ(v[2], 6.0);
    EXPECT_TRUE(std::isnan(v[3]));
    EXPECT_EQ(v[4], 4.0);
}

TEST(MarketStates, DeltaNormalStatesShiftOneFactorUpAndDown) {
    const NameInfo info[4] = {{}, {}, {"RATE", 0, 0, {}, {0, 16, 0, 0, 0}, 0, 0, nullptr},
                              {"FX", 0, 0, {}, {0, 24, 0, 0, 0}, 0, 0, nullptr}};
    const QovrskDeltaNormal dn{0.1, 0.5, U, U, 0};
    auto make = [&](States& s) {
        s.base = {0, 100, 10.0, 20.0};
        s.codes = {2, 1};
        s.q.marketVarInfo = info;
        s.q.marketVarCount = 4;
        s.q.deltaNormal = &dn;
    };
    States s(2, 2, 4, 1);
    make(s);
    ASSERT_EQ(s.run(TASK_DELTA_NORMAL), QOV_OK);
    EXPECT_EQ(s.q.cubes[0].dnScales[0], 1.0);
    EXPECT_EQ(s.q.cubes[0].dnValues[1], 20.0);
    const double expected[4][2] = {{11, 20}, {9, 20}, {10, 22}, {10, 18}};
    for (int32_t n = 0; n < 4; ++n) {
        const double* v = GetMarketState(&s.q, 0, n, 0);
        EXPECT_EQ(v[0], n + 1.0);
        EXPECT_EQ(v[2], expected[n][0]) << "state " << n + 1;
        EXPECT_EQ(v[3], expected[n][1]) << "state " << n + 1;
    }
    /* states numbered from 0 would give state 0 the factor -1 */
    States z(1, 2, 2, 1, 0);
    make(z);
    EXPECT_EQ(z.run(TASK_DELTA_NORMAL), QOVRSK_S_FAILED);
    /* a factor without a base value stops before the threads run, with message 801 */
    States m(1, 2, 2, 1);
    make(m);
    m.base[3] = U;
    EXPECT_EQ(m.run(TASK_DELTA_NORMAL), QOVRSK_S_FAILED);
    EXPECT_NE(qovrsktest::journalLine(m.q.threads[0]->journal, 0).find(L"risk factor 'FX' is required"),
              std::wstring::npos);
}

/* A method loader whose one operation gives the delta-normal specification it holds (null: none). */
struct DnLoader {
    static inline DNSpec* spec = nullptr;
    static DNSpec* get(void**) { return spec; }
    std::vector<void*> slots;
    explicit DnLoader(DNSpec* s) : slots(RSKU_GETDNSPEC + 1, nullptr) {
        spec = s;
        slots[RSKU_GETDNSPEC] = reinterpret_cast<void*>(&get);
    }
};

/* The descriptor of a portable interval record of code (multiplier 1). */
IntervalDesc intervalOf(int32_t code, int32_t* rec) {
    const int32_t r[12] = {1, code, 1, 0, 1, 0, 0, 0, 0, 0, 1, 0};
    std::memcpy(rec, r, sizeof r);
    IntervalDesc d{};
    EXPECT_EQ(zintport2qov(reinterpret_cast<const PortableInterval*>(rec), &d), 0);
    return d;
}

TEST(MarketStates, DeltaNormalShiftsAndTimeScaleComeFromTheLoadersSpecification) {
    const NameInfo info[4] = {{}, {}, {"RATE", 0, 0, {}, {0, 16, 0, 0, 0}, 0, 0, nullptr},
                              {"FX", 0, 0, {}, {0, 24, 0, 0, 0}, 0, 0, nullptr}};
    const double b = 100;   /* the fixture's base date */
    int32_t rec[12], mine[12];
    IntervalDesc weekday = intervalOf(27, rec), counter = intervalOf(27, mine);
    const double later = qovzintck2(&counter, b, b + 30), earlier = qovzintck2(&counter, b, b - 30);
    ASSERT_NE(later, 30.0) << "weekdays, not days";
    const struct {
        const char* what;
        double date, scale;
    } cases[] = {
        {"30 days on", b + 30, std::sqrt(std::fabs(later))},
        {"30 days back", b - 30, std::sqrt(std::fabs(earlier))},
        {"the base date", b, 1.0},
        {"no horizon date", U, 1.0},
        {"a negative date without a horizon length", -5, 1.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DNSpec spec{};
        std::memcpy(spec.interval, rec, sizeof rec);
        spec.intervalDesc = &weekday;
        spec.kind = 10;
        spec.extra1 = c.date;
        spec.epsilon = 0.2;
        spec.horizonLower = 3;   /* bites for RATE: |0.2 x 10| = 2 */
        DnLoader loader(&spec);
        States s(2, 2, 4, 1);
        s.base = {0, b, 10.0, 20.0};
        s.codes = {2, 1};
        s.q.marketVarInfo = info;
        s.q.marketVarCount = 4;
        s.ns.methodInstance = loader.slots.data();
        ASSERT_EQ(s.run(TASK_DELTA_NORMAL), QOV_OK);
        EXPECT_EQ(s.q.cubes[0].dnScales[0], 3.0);
        EXPECT_DOUBLE_EQ(s.q.cubes[0].dnScales[1], 4.0);
        EXPECT_DOUBLE_EQ(s.q.cubes[0].dnTimeScale, c.scale);
        const double expected[4][2] = {{13, 20}, {7, 20}, {10, 24}, {10, 16}};
        for (int32_t n = 0; n < 4; ++n) {
            const double* v = GetMarketState(&s.q, 0, n, 0);
            EXPECT_DOUBLE_EQ(v[2], expected[n][0]) << "state " << n + 1;
            EXPECT_DOUBLE_EQ(v[3], expected[n][1]) << "state " << n + 1;
        }
    }
    /* a loader without a specification: no shifts, whatever record the object held, and kind 21 fails */
    const QovrskDeltaNormal held{0.1, 0.5, U, U, 0};
    DnLoader none(nullptr);
    States s(1, 2, 2, 1);
    s.base = {0, b, 10.0, 20.0};
    s.q.marketVarInfo = info;
    s.q.marketVarCount = 4;
    s.q.deltaNormal = &held;
    s.ns.methodInstance = none.slots.data();
    EXPECT_EQ(s.run(TASK_DELTA_NORMAL), QOVRSK_S_FAILED);
    EXPECT_EQ(s.q.deltaNormal, nullptr);
    EXPECT_EQ(s.q.cubes[0].dnScales, nullptr);
    EXPECT_NE(qovrsktest::journalLine(s.q.threads[0]->journal, 0).find(L"internal C function Deltanormal."),
              std::wstring::npos);
}

/*
** Steps the analysis leaves missing take the relative step 0.0001 and the
** least step 0.000001; steps that shift a factor by 0 are refused with a
** line naming the factor, since its up and down states would be the base.
*/
TEST(MarketStates, DeltaNormalStepsMissingTakeTheDefaultsAndAZeroShiftIsRefused) {
    const NameInfo info[4] = {{}, {}, {"RATE", 0, 0, {}, {0, 16, 0, 0, 0}, 0, 0, nullptr},
                              {"FX", 0, 0, {}, {0, 24, 0, 0, 0}, 0, 0, nullptr}};
    const struct {
        const char* what;
        double epsilon, lower, rate, fx;   /* the steps and the base values of the two factors */
        QovStatus st;
        double rateShift, fxShift;
    } cases[] = {
        {"both missing", U, U, 0.005, 150, QOV_OK, 0.000001, 0.015},
        {"the relative step missing", U, 0.5, 0.02, 150, QOV_OK, 0.5, 0.5},
        {"the least step missing", 0.01, U, 0.02, 0, QOV_OK, 0.0002, 0.000001},
        {"both 0", 0, 0, 0.02, 150, QOVRSK_S_FAILED, 0, 0},
        {"a factor at 0 without a least step", 0.01, 0, 0.02, 0, QOVRSK_S_FAILED, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DNSpec spec{};
        spec.kind = 10;
        spec.extra1 = U;
        spec.epsilon = c.epsilon;
        spec.horizonLower = c.lower;
        DnLoader loader(&spec);
        States s(1, 2, 4, 1);
        s.base = {0, 100, c.rate, c.fx};
        s.q.marketVarInfo = info;
        s.q.marketVarCount = 4;
        s.ns.methodInstance = loader.slots.data();
        ASSERT_EQ(s.run(TASK_DELTA_NORMAL), c.st);
        if (c.st != QOV_OK) {
            const std::wstring line = qovrsktest::journalLine(s.q.threads[0]->journal, 0);
            EXPECT_NE(line.find(c.fx == 0 ? L"'FX' is shifted by 0" : L"'RATE' is shifted by 0"), std::wstring::npos)
                << std::string(line.begin(), line.end());
            continue;
        }
        EXPECT_DOUBLE_EQ(s.q.cubes[0].dnScales[0], c.rateShift);
        EXPECT_DOUBLE_EQ(s.q.cubes[0].dnScales[1], c.fxShift);
        EXPECT_DOUBLE_EQ(GetMarketState(&s.q, 0, 0, 0)[2], c.rate + c.rateShift);
        EXPECT_DOUBLE_EQ(GetMarketState(&s.q, 0, 3, 0)[3], c.fx - c.fxShift);
    }
}

TEST(Lags, InterpolationRules) {
    const struct {
        double ya, yb, xa, xb, x, expected;
    } cases[] = {
        {1, 3, 0, 2, 1, 2},            /* between */
        {1, 3, 5, 5, 9, 1},            /* equal dates: ya */
        {1, 3, 0, 2, 2 - 1e-9, 3},     /* at b: yb */
        {1, 3, 0, 2, 1e-9, 1},         /* at a: ya */
    };
    for (const auto& k : cases) EXPECT_EQ(qovrsk_interpolate(k.ya, k.yb, k.xa, k.xb, k.x), k.expected);
    EXPECT_TRUE(std::isnan(qovrsk_interpolate(U, 3, 0, 2, 1)));
    EXPECT_TRUE(std::isnan(qovrsk_interpolate(1, 3, 0, 2, U)));
}

TEST(Lags, SlotsOfAGeneratedStateFromTheBaseCaseAndThePath) {
    qovt::Kernel k;
    QOVPoolParams pp{};
    QOVPool* pool = k.h->qovPoolCreate(k.h, &pp, L"lags", nullptr);
    const double b = 1000, half = 365.25 / 2;
    const double oneYear[1] = {1.0}, quarter[1] = {0.25};
    QovrskLagVar* rf = qovrsklagNewVar(pool, 1, 1, oneYear, 2, 1, b);
    QovrskLagVar* q = qovrsklagNewVar(pool, 1, 1, quarter, 4, 1, b);
    QovrskLagVar* other = qovrsklagNewVar(pool, 1, 1, quarter, 6, 0, b);
    ASSERT_NE(other, nullptr);
    QovrskLagVar* vars[3] = {rf, q, other};
    /* base: factor 10 with its lag 6 a year back; factor 20; another variable 30 */
    double base[8] = {0, b, 10, 6, 20, 0, 30, 0};
    double state[8] = {1, b + half, 14, 0, 24, 0, 36, 0};
    double dates[3] = {b, 0, 0};
    LagCtx c{};
    c.pool = pool;
    c.vars = vars;
    c.varCount = 3;
    c.baseState = base;
    c.state = state;
    c.horizonNumber = 1;
    c.stepNumber = 1;
    c.dateSlots = 2;
    c.horizonDates = dates;
    ASSERT_EQ(qovrsklagSetSimLags(&c), QOV_OK);
    EXPECT_DOUBLE_EQ(state[3], 8.0);    /* half a year before the base date: between the base lag points */
    EXPECT_DOUBLE_EQ(state[5], 22.0);   /* a quarter after the base date: between base and state */
    EXPECT_EQ(state[7], 30.0);          /* not a factor: the base value on the first horizon */
    c.horizonNumber = 3;                /* beyond the date slots */
    EXPECT_EQ(qovrsklagSetSimLags(&c), QOVRSK_S_FAILED);
    pool->destroy(pool);
}

}  // namespace

namespace {

TEST(Lags, BaseCaseLagsFromTheHistoryWithinADayOfTheLagDate) {
    const double b = 20000;
    qovrsktest::Core c(2, /*K=*/1, 7);
    c.o.baseDate = b;
    ASSERT_EQ(c.start(), QOV_OK);
    const NameInfo info[4] = {{}, {}, {"RATE", 0, 0, {}, {0, 16, 0, 0, 0}, 0, 0, nullptr},
                              {"OTHER", 0, 0, {}, {0, 40, 0, 0, 0}, 0, 0, nullptr}};
    c.q.marketVarInfo = info;
    c.q.marketVarCount = 4;
    double base[7] = {0, b, 5, -1, -1, 7, -1};
    double* bp = base;
    ValueSet(&c.q, CV_BASE_STATE, &bp);
    const double rateYears[2] = {10 / 365.25, 100 / 365.25}, otherYears[1] = {100 / 365.25};
    const QovrskLagSpec specs[3] = {{"rate", 4, 2, rateYears}, {"Other", 5, 1, otherYears}, {"NOPE", 4, 1, otherYears}};
    const double dates[3] = {b - 100.5, b - 8.5, b - 2};
    const double rate[3] = {11, 12, 13};
    const QovrskHistoryVar vars[1] = {{"RATE", 4, 0, rate}};
    const QovrskHistory history{3, 1, dates, vars};
    EXPECT_EQ(qovrsklagSetBCLags(&c.q, specs, 3, nullptr), QOV_OK);   /* no lag data: nothing changes */
    EXPECT_EQ(base[3], -1.0);
    EXPECT_EQ(c.q.lagVars, nullptr);
    ASSERT_EQ(qovrsklagSetBCLags(&c.q, specs, 3, &history), QOV_OK);
    EXPECT_TRUE(std::isnan(base[3]));   /* the nearest history date is 1.5 days from the lag date */
    EXPECT_EQ(base[4], 11.0);           /* 0.5 days from it */
    EXPECT_EQ(base[6], 7.0);            /* no history variable: the variable's own base value */
    ASSERT_EQ(c.q.lagVarCount, 3);
    EXPECT_EQ(c.q.lagVars[0]->slot, 2);
    EXPECT_EQ(c.q.lagVars[0]->interpolate, 1);
    EXPECT_EQ(c.q.lagVars[1]->interpolate, 0);
    EXPECT_EQ(c.q.lagVars[2], nullptr);  /* not a market-state variable */
    EXPECT_EQ(c.q.lagVars[0]->threads, 2);
    /* a stress lag context: two date slots without added scenarios, the base date first */
    LagCtx lag;
    ASSERT_EQ(qovrsklagInitStress(c.q.threads[1], &lag), QOV_OK);
    EXPECT_EQ(lag.dateSlots, 2);
    EXPECT_EQ(lag.horizonDates[0], b);
    EXPECT_EQ(lag.threadIndex, 1);
    CpnScenario longer{5, 5, nullptr, nullptr, nullptr, 0, 0, nullptr, nullptr, 0, {0, 0}};
    c.q.addedScenarios = &longer;
    ASSERT_EQ(qovrsklagInitStress(c.q.threads[0], &lag), QOV_OK);
    EXPECT_EQ(lag.dateSlots, 6);
}

}  // namespace

namespace {

std::atomic<int32_t> gReuse{0}, gTransformRuns{0};

/* A transformation: factor 0 (element 2) to 99 and the element behind the factors to 77; it notes its reuse flag. */
QovStatus overwrite(ThreadCtx* t, MethodSpec*, int32_t block) {
    if (block != DVX_BLOCK_MAIN) return QOV_OK;
    auto* v = static_cast<double*>(t->vectors.words[PDVW_STATE]);
    v[2] = 99;
    v[4] = 77;
    gReuse += t->runRecord.reuse;
    ++gTransformRuns;
    return QOV_OK;
}

/*
** A row that gives a lagged variable no room for its lags (a states table's
** row: each variable its value alone) keeps every value: the lags are not
** filled and the variable gets no lag record; with room they are filled.
*/
TEST(Lags, BaseCaseLagsNeverOverwriteTheNextVariableOrRunPastTheRow) {
    struct Case {
        const char* name;
        int32_t width;       /* doubles of the row */
        int32_t otherOffset; /* byte offset of the variable behind RATE (0: none) */
        bool filled;
    };
    const Case cases[] = {
        {"RoomForBothLags", 6, 40, true},
        {"NextVariableRightBehindTheValue", 6, 24, false},
        {"OneSlotBeforeTheNextVariable", 6, 32, false},
        {"RowEndsRightBehindTheValue", 3, 0, false},
        {"RowEndsAfterOneLag", 4, 0, false},
        {"RowEndsAfterBothLags", 5, 0, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const double b = 20000;
        qovrsktest::Core c(1, /*K=*/2, k.width);
        c.o.baseDate = b;
        ASSERT_EQ(c.start(), QOV_OK);
        const NameInfo info[4] = {{},
                                  {},
                                  {"RATE", 0, 0, {}, {0, 16, 0, 0, 0}, 0, 0, nullptr},
                                  {"OTHER", 0, 0, {}, {0, k.otherOffset, 0, 0, 0}, 0, 0, nullptr}};
        c.q.marketVarInfo = info;
        c.q.marketVarCount = k.otherOffset > 0 ? 4 : 3;
        std::vector<double> base(8, 99.0); /* the row, then sentinels behind it */
        base[1] = b;
        base[2] = 5;
        if (k.otherOffset > 0) base[static_cast<size_t>(k.otherOffset / 8)] = 7;
        double* bp = base.data();
        ValueSet(&c.q, CV_BASE_STATE, &bp);
        const double years[2] = {10 / 365.25, 20 / 365.25};
        const QovrskLagSpec spec{"RATE", 4, 2, years};
        const double dates[2] = {b - 20, b - 10};
        const double rate[2] = {1, 2};
        const QovrskHistoryVar vars[1] = {{"RATE", 4, 0, rate}};
        const QovrskHistory history{2, 1, dates, vars};
        ASSERT_EQ(qovrsklagSetBCLags(&c.q, &spec, 1, &history), QOV_OK);
        ASSERT_EQ(c.q.lagVarCount, 1);
        EXPECT_EQ(c.q.lagVars[0] != nullptr, k.filled);
        EXPECT_EQ(base[2], 5.0);
        if (k.otherOffset > 0) {
            EXPECT_EQ(base[static_cast<size_t>(k.otherOffset / 8)], 7.0);
        }
        if (k.filled) {
            EXPECT_EQ(base[3], 2.0);
            EXPECT_EQ(base[4], 1.0);
        }
        for (size_t i = static_cast<size_t>(k.width); i < base.size(); ++i) EXPECT_EQ(base[i], 99.0) << i;
        for (size_t i = 3; !k.filled && i < static_cast<size_t>(k.width); ++i) {
            if (static_cast<int32_t>(i) * 8 == k.otherOffset) continue;
            EXPECT_EQ(base[i], 99.0) << i;
        }
    }
}

TEST(TransformOneState, AGeneratedStateKeepsItsFactorsTheBaseCaseChangesAndReuseFollowsTheFlags) {
    States s(2, 2, 2, 1);   /* K = 2: the head is number, date and the two factors */
    ThreadCtx* t = s.q.threads[0];
    MethodSpec* methods[2] = {nullptr, nullptr};
    ThreadTask task{};
    task.kind = TASK_MARKET_STATES;
    task.transformCount = 2;
    task.transforms = methods;
    t->task = &task;
    s.q.runMethod = overwrite;
    t->vectors.words[PDVW_POSITION] = &task;
    struct Case {
        int32_t base, first, flags;
        double factor, behind;
        int32_t reused;
    } cases[] = {
        {0, 1, 0, 5, 77, 0},       /* a generated state: the factor comes back, the element behind keeps 77 */
        {1, 1, 0, 99, 77, 0},      /* the base case changes in every element */
        {0, 1, 0x8, 5, 77, 2},     /* bit 3: every run reuses */
        {0, 1, 0x20, 5, 77, 0},    /* bit 5: not on the first state */
        {0, 0, 0x20, 5, 77, 2},    /* and on the others */
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.base << c.first << c.flags);
        double v[5] = {1, 100, 5, 6, 0};
        s.q.reuseFlags = c.flags;
        gReuse = 0;
        gTransformRuns = 0;
        EXPECT_EQ(TransformOneState(t, v, c.first, c.base, 0, 1), QOV_OK);
        EXPECT_EQ(gTransformRuns.load(), 2) << "every method of the list";
        EXPECT_EQ(v[2], c.factor);
        EXPECT_EQ(v[3], 6);
        EXPECT_EQ(v[4], c.behind);
        EXPECT_EQ(gReuse.load(), c.reused);
        EXPECT_EQ(t->vectors.words[PDVW_POSITION], &task) << "the thread's data vectors come back";
    }
    s.q.runMethod = [](ThreadCtx*, MethodSpec*, int32_t) -> QovStatus { return 3; };
    double v[5] = {1, 100, 5, 6, 0};
    EXPECT_EQ(TransformOneState(t, v, 1, 0, 0, 1), 6u) << "the methods' results summed";
    task.transformCount = 0;
    EXPECT_EQ(TransformOneState(t, v, 1, 0, 0, 1), QOV_OK) << "no transformations";
    t->task = nullptr;
}

}  // namespace

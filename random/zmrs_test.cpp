/*
** The sampler: each distribution on a stream whose uniforms are scripted
** (exact values), caches and rewinds, buffer fills, and moments of every
** distribution over a large sample from the default generator.
*/
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "rtest.h"
#include "zmrs.h"

namespace {

/* A uniform source of the tests' own: the scripted values, in order. */
struct Script {
    std::vector<double> u;
    size_t next = 0;
};
// Takes the place of the stream's uniform conversion, with the Script passed as its state. Past
// the end it returns 0.5 without moving next, so a draw that asks for too many values still
// finishes.
double scripted(void* s) {
    Script* p = (Script*)s;
    return p->next < p->u.size() ? p->u[p->next++] : 0.5;
}

// Fixture with one sampler taken zero-filled from the pool of the base environment. The script is
// a member so that the stream's state pointer to it holds for the whole test.
struct Sampler : rtest::Env {
    ZmrsSampler* m = nullptr;
    Script script;
    void SetUp() override {
        rtest::Env::SetUp();
        m = (ZmrsSampler*)pool->alloc(pool, sizeof(ZmrsSampler), QOV_ALLOC_ZERO);
        ASSERT_NE(m, nullptr);
        // The seed goes in before zmrsrnd, which initialises the stream, so the generator tests
        // run from a fixed starting point.
        m->stream.seed = 20240601;
        ASSERT_EQ(zmrsrnd(m), 0);
    }
    /* Switch to the scripted uniforms. */
    void feed(std::vector<double> u) {
        script.u = std::move(u);
        script.next = 0;
        // The function and its state must change together, because scripted reads the state as a
        // Script. The caches are left alone: a held normal or an old set-up carries over unless
        // rewind() comes first.
        m->stream.uniform = scripted;
        m->stream.state = &script;
    }
    // Counts the scripted values taken since the last feed().
    size_t used() const { return script.next; }
    /* Back to the generator's own state and uniform, then rewind. */
    void rewind() {
        // Both pointers go back before the rewind, so that it finds the stream on the generator's
        // own state and not on the script.
        m->stream.state = m->stream.state_area;
        m->stream.uniform = m->stream.descriptor->ops.double_default;
        zrand_rewind(&m->stream);
    }
};

bool missing(double v) { return zmrsIsMissing(v) != 0; }

TEST_F(Sampler, SetUpAndTables) {
    EXPECT_EQ(zmrsrnd(nullptr), 1);
    EXPECT_EQ(zmrsetp(), 0);
    EXPECT_EQ(m->one.NORMAL, GetOneVariateNORMAL);
    EXPECT_EQ(m->fill.NORMAL, FillTheBufferNORMAL);
    EXPECT_EQ(m->one.WEIBULL, GetOneVariateWEIBULL);
    EXPECT_EQ(m->stream.descriptor, &m->stream.own_descriptor);
    // After set-up the cache keys hold values that no valid parameter equals, a negative shape
    // here and a hugely negative count below, so the first real draw is bound to build its set-up.
    EXPECT_EQ(m->stream.caches.gamma_shape, -3.141592653589793);
    EXPECT_EQ(m->stream.caches.binom_n, -9007199254740992LL);
    /* A stream number beyond the key is reported; the sampler is still ready. */
    ZmrsSampler* wide = (ZmrsSampler*)pool->alloc(pool, sizeof(ZmrsSampler), QOV_ALLOC_ZERO);
    wide->stream.method = "SUBKEY32";
    wide->stream.stream_number = 5000;
    // Being ready and having a clean status are separate: zmrsrnd returns 0 while the stream's
    // status records the range problem.
    EXPECT_EQ(zmrsrnd(wide), 0);
    EXPECT_EQ(wide->stream.status, ZRNG_STREAM_RANGE);
}

/* One exact case: the scripted uniforms, the draw, the value expected and
** the uniforms it must use. */
TEST_F(Sampler, ExactDrawsFromKnownUniforms) {
    // Chosen for its easy roots: sqrt(0.36) = 0.6 and sqrt(1 - 0.36) = 0.8, so TRIANGLE(1) gives
    // 0.6 and TRIANGLE(0) gives 0.2. The Poisson cases instead use uniforms placed on steps of the
    // distribution function, such as 13e^-3 for F(3); the 1e-12 taken off at F(1) keeps rounding
    // from pushing the value over the step.
    const double u = 0.36;
    struct Case {
        const char* what;
        std::vector<double> u;
        // A plain function pointer, so the lambdas in the table cannot capture; each carries its
        // parameters as literals.
        double (*draw)(ZmrsSampler*);
        double want;
        size_t uses;
    } cases[] = {
        {"UNIFORM", {u}, [](ZmrsSampler* s) { return GetOneVariateUNIFORM(s); }, u, 1},
        {"EXPONENTIAL", {u}, [](ZmrsSampler* s) { return GetOneVariateEXPONENTIAL(s); }, -std::log(u), 1},
        {"BERNOULLI(0.3) at 0.3", {0.3}, [](ZmrsSampler* s) { return GetOneVariateBERNOULLI(s, 0.3); }, 1, 1},
        {"BERNOULLI(0.3) at 0.31", {0.31}, [](ZmrsSampler* s) { return GetOneVariateBERNOULLI(s, 0.3); }, 0, 1},
        {"GEOMETRIC(1)", {}, [](ZmrsSampler* s) { return GetOneVariateGEOMETRIC(s, 1); }, 1, 0},
        {"GEOMETRIC(0.5)", {0.9, 0.7, 0.4}, [](ZmrsSampler* s) { return GetOneVariateGEOMETRIC(s, 0.5); }, 3, 3},
        {"GEOMETRIC(0.0005)", {0.999999}, [](ZmrsSampler* s) { return GetOneVariateGEOMETRIC(s, 0.0005); },
         std::ceil(std::log(0.999999) / std::log1p(-0.0005)), 1},
        {"TRIANGLE(0)", {u}, [](ZmrsSampler* s) { return GetOneVariateTRIANGLE(s, 0); }, 1 - std::sqrt(1 - u), 1},
        {"TRIANGLE(1)", {u}, [](ZmrsSampler* s) { return GetOneVariateTRIANGLE(s, 1); }, std::sqrt(u), 1},
        {"WEIBULL(2, 3)", {u}, [](ZmrsSampler* s) { return GetOneVariateWEIBULL(s, 2, 3); },
         3 * std::sqrt(-std::log(u)), 1},
        {"GAMMA(1)", {u}, [](ZmrsSampler* s) { return GetOneVariateGAMMA(s, 1); }, -std::log(u), 1},
        {"ERLANG(1)", {u}, [](ZmrsSampler* s) { return GetOneVariateERLANG(s, 1); }, -std::log(u), 1},
        {"BETA(1, 1)", {u}, [](ZmrsSampler* s) { return GetOneVariateBETA(s, 1, 1); }, u, 1},
        {"BETA(2, 1)", {u}, [](ZmrsSampler* s) { return GetOneVariateBETA(s, 2, 1); }, std::sqrt(u), 1},
        {"BETA(1, 2)", {u}, [](ZmrsSampler* s) { return GetOneVariateBETA(s, 1, 2); }, 1 - std::sqrt(u), 1},
        {"HYPERGEOMETRIC(10, 10, 4)", {0.9, 0.9, 0.9, 0.9},
         [](ZmrsSampler* s) { return GetOneVariateHYPERGEOMETRIC(s, 10, 10, 4); }, 4, 4},
        {"HYPERGEOMETRIC(10, 5, 3)", {0.5, 0.5, 0.6},   /* 5/10 yes, 4/9 no, 4/8 no */
         [](ZmrsSampler* s) { return GetOneVariateHYPERGEOMETRIC(s, 10, 5, 3); }, 1, 3},
        {"NEGBINOMIAL(1, 2)", {}, [](ZmrsSampler* s) { return GetOneVariateNEGBINOMIAL(s, 1, 2); }, 0, 0},
        {"BINOMIAL(10, 1)", {0.99}, [](ZmrsSampler* s) { return GetOneVariateBINOMIAL(s, 10, 1); }, 10, 1},
        {"BINOMIAL(10, 0)", {0.99}, [](ZmrsSampler* s) { return GetOneVariateBINOMIAL(s, 10, 0); }, 0, 1},
        {"BINOMIAL(2, 0.5) at 0.5", {0.5}, [](ZmrsSampler* s) { return GetOneVariateBINOMIAL(s, 2, 0.5); }, 1, 1},
        {"POISSON(0)", {0.99}, [](ZmrsSampler* s) { return GetOneVariatePOISSON(s, 0); }, 0, 1},
        {"POISSON(3.5) at e^-3.5", {std::exp(-3.5)}, [](ZmrsSampler* s) { return GetOneVariatePOISSON(s, 3.5); }, 0, 1},
        {"POISSON(3) at F(3)", {std::exp(-3.0) * (1 + 3 + 4.5 + 4.5)},
         [](ZmrsSampler* s) { return GetOneVariatePOISSON(s, 3); }, 3, 1},
        {"POISSON(3) at F(1)", {std::exp(-3.0) * 4 - 1e-12},
         [](ZmrsSampler* s) { return GetOneVariatePOISSON(s, 3); }, 1, 1},
        {"POISSON(3) at F(4)", {std::exp(-3.0) * (13 + 3.375)},
         [](ZmrsSampler* s) { return GetOneVariatePOISSON(s, 3); }, 4, 1},
        {"POISSON(100) never negative", {1e-300, 0.5}, [](ZmrsSampler* s) { return GetOneVariatePOISSON(s, 100); }, 0, 2},
        {"CAUCHY", {0.9, 0.9, 0.75, 0.6}, [](ZmrsSampler* s) { return GetOneVariateCAUCHY(s); }, 0.25 / 0.1, 4},
    };
    for (auto& c : cases) {
        // Order matters: rewind() puts the generator's uniform back, so feed() has to come after
        // it. Without the rewind, a case could read a set-up left by the one before.
        rewind();   /* caches cleared for each case */
        feed(c.u);
        double got = c.draw(m);
        // The tolerance is relative for expected values above 1 and absolute below, so an expected
        // 0 can still be compared.
        EXPECT_NEAR(got, c.want, 1e-12 * std::max(1.0, std::fabs(c.want))) << c.what;
        // The count of uniforms is part of the contract: one draw too many would shift all later
        // variates of a stream even if this value were right.
        EXPECT_EQ(used(), c.uses) << c.what;
    }
}

// Covers a uniform exactly on a running sum (0.5 gives 2), one just above it (0.51 gives 3), a
// table that sums to 0.9 where 0.95 falls through to n + 1 = 4, and an empty table that gives 1.
// TABLE keeps no set-up, so no rewind is needed between cases.
TEST_F(Sampler, TableDistribution) {
    const double p3[] = {0.2, 0.3, 0.5};
    const double p9[] = {0.2, 0.3, 0.4};
    struct Case { int64_t n; const double* p; double u; double want; } cases[] = {
        {3, p3, 0.5, 2}, {3, p3, 0.1, 1}, {3, p3, 0.51, 3}, {3, p9, 0.95, 4}, {0, p3, 0.5, 1},
    };
    for (const Case& c : cases) {
        feed({c.u});
        EXPECT_EQ(GetOneVariateTABLE(m, c.n, c.p), c.want) << c.n << " " << c.u;
    }
    EXPECT_TRUE(missing(GetOneVariateTABLE(m, 2, nullptr)));
}

TEST_F(Sampler, ParametersOutsideTheirRangeGiveMissing) {
    feed({});
    // Takes in values on the edge of the allowed range as well as beyond it: zero shapes and
    // degrees of freedom, a marked count above the population (6 of 5), a sample larger than the
    // population (6 from 5), an empty population, and a T below its lower limit of 0.1. The NaN
    // cases check that a NaN parameter comes back as the standard missing pattern and not as just
    // some NaN.
    const double all[] = {
        GetOneVariateBERNOULLI(m, 1.2),  GetOneVariateBERNOULLI(m, -0.1),
        GetOneVariateBETA(m, 0, 2),      GetOneVariateBETA(m, -1, 3),
        GetOneVariateCHISQUARE(m, 0),    GetOneVariateF(m, 0, 3),
        GetOneVariateF(m, 2, -1),        GetOneVariateHYPERGEOMETRIC(m, 5, 6, 2),
        GetOneVariateHYPERGEOMETRIC(m, 0, 0, 0), GetOneVariateHYPERGEOMETRIC(m, 5, 2, 6),
        GetOneVariateNEGBINOMIAL(m, 0, 2), GetOneVariateNEGBINOMIAL(m, 0.5, 0),
        GetOneVariateT(m, 0.05),         GetOneVariateTRIANGLE(m, 1.5),
        GetOneVariateWEIBULL(m, 0, 1),   GetOneVariateWEIBULL(m, 1, 0),
        GetOneVariateGEOMETRIC(m, NAN),  GetOneVariateGAMMA(m, NAN),
    };
    // The index is printed on failure and tells which call of the list is at fault.
    for (size_t i = 0; i < sizeof all / sizeof all[0]; ++i) EXPECT_TRUE(missing(all[i])) << i;
    EXPECT_EQ(used(), 0u);
}

TEST_F(Sampler, NormalPairHoldsItsPartner) {
    /* U1 = 0.75, U2 = 0.5: x = 0.5, y = 0, s = 0.25. First a rejected pair. */
    feed({0.99, 0.99, 0.75, 0.5, 0.875, 0.625});
    // The first pair, 0.99 and 0.99, maps to x = y = 0.98 with s = 1.92, outside the circle, so
    // the accepted pair is the second one and four uniforms are used.
    const double g = std::sqrt(-2 * std::log(0.25) / 0.25);
    EXPECT_DOUBLE_EQ(GetOneVariateNORMAL(m), 0.5 * g);
    EXPECT_EQ(used(), 4u);
    EXPECT_EQ(GetOneVariateNORMAL(m), 0.0);   /* the partner y g, no draw */
    EXPECT_EQ(used(), 4u);
    // 0.875 and 0.625 map to x = 0.75 and y = 0.25, so s = 0.625. The first value comes out
    // through NORMAL and its partner through LOGNORMAL, which shows that the two share the held
    // value.
    const double s2 = 0.75 * 0.75 + 0.25 * 0.25, g2 = std::sqrt(-2 * std::log(s2) / s2);
    EXPECT_DOUBLE_EQ(GetOneVariateNORMAL(m), 0.75 * g2);
    EXPECT_DOUBLE_EQ(GetOneVariateLOGNORMAL(m), std::exp(0.25 * g2));   /* partner */
    EXPECT_EQ(used(), 6u);
    /* A rewind drops the held partner. */
    feed({0.75, 0.5, 0.75, 0.5});
    // This draw leaves a partner of 0 held. Had the rewind kept it, the next call would return 0
    // and use no uniforms, instead of 0.5 g from two.
    GetOneVariateNORMAL(m);
    rewind();
    feed({0.75, 0.5});
    EXPECT_DOUBLE_EQ(GetOneVariateNORMAL(m), 0.5 * g);
    EXPECT_EQ(used(), 2u);
}

TEST_F(Sampler, CachesAndRewind) {
    GetOneVariateERLANG(m, 3);
    EXPECT_EQ(m->stream.caches.gamma_shape, 3.0);
    double c = m->stream.caches.gamma_c;
    // For shape 3 the cached value is 1 / sqrt(2 * 3 - 1).
    EXPECT_DOUBLE_EQ(c, 1 / std::sqrt(5.0));
    GetOneVariateGAMMA(m, 3.0);   /* same cache */
    EXPECT_EQ(m->stream.caches.gamma_shape, 3.0);
    GetOneVariateBETA(m, 2, 3);
    GetOneVariatePOISSON(m, 20.5);
    // The three means hit the three methods: 20.5 is at least 8 and starts from its whole part,
    // 3.5 is small and not whole and inverts from 0, and 100 is past 85 and uses the normal
    // approximation.
    EXPECT_EQ(m->stream.caches.pois_method, 1);
    GetOneVariatePOISSON(m, 3.5);
    EXPECT_EQ(m->stream.caches.pois_method, 0);
    GetOneVariatePOISSON(m, 100);
    EXPECT_EQ(m->stream.caches.pois_method, 2);
    GetOneVariateBINOMIAL(m, 1000, 0.5);
    // 1000 trials at 0.5 take the normal branch, with variance 1000 * 0.5 * 0.5 = 250.
    EXPECT_DOUBLE_EQ(m->stream.caches.binom_sigma, std::sqrt(250.0));
    EXPECT_EQ(zmrsReset32(777, m), 0u);
    EXPECT_EQ(m->stream.seed, 777u);
    EXPECT_EQ(m->stream.seed_request, 777.0);
    // The rewind puts the gamma, Poisson and binomial keys back to their starting values, so the
    // next draw from each rebuilds its set-up.
    EXPECT_EQ(m->stream.caches.gamma_shape, -3.141592653589793);
    EXPECT_EQ(m->stream.caches.pois_mean, -3.141592653589793);
    EXPECT_EQ(m->stream.caches.binom_p, -3.141592653589793);
    // The beta set-up is worked out from a and b alone, so it stays right under a new seed.
    EXPECT_EQ(m->stream.caches.beta_a, 2.0);   /* beta survives */
}

TEST_F(Sampler, SameSequenceAfterRewindAndStateCopy) {
    // An odd count on purpose: the fifth normal leaves a partner held, and the second pass matches
    // only if the rewind drops it as well as restarting the generator.
    double first[5];
    for (double& v : first) v = GetOneVariateNORMAL(m);
    zrand_rewind(&m->stream);
    for (double v : first) EXPECT_EQ(GetOneVariateNORMAL(m), v);
    ZmrsSampler* t = (ZmrsSampler*)pool->alloc(pool, sizeof(ZmrsSampler), QOV_ALLOC_ZERO);
    // A different seed, so the two samplers agree below only because the state was copied.
    t->stream.seed = 1;
    ASSERT_EQ(zmrsrnd(t), 0);
    zmrsCloneState32(m, t);
    EXPECT_EQ(t->stream.seed, m->stream.seed);
    // Compares uniforms, which depend on the generator state alone. The fifth normal left a
    // partner held in m, and the copy does not carry that over.
    for (int i = 0; i < 10; ++i) EXPECT_EQ(GetOneVariateUNIFORM(t), GetOneVariateUNIFORM(m));
}

TEST_F(Sampler, BufferFills) {
    double buf[3] = {-1, -1, -1};
    // No buffer, then a count of 0: both must return 1. The -1 values set at the start show that a
    // refused fill writes nothing.
    m->stream.buffer = nullptr;
    m->stream.buffer_count = 3;
    EXPECT_EQ(FillTheBufferNORMAL(m), 1);
    m->stream.buffer = buf;
    m->stream.buffer_count = 0;
    EXPECT_EQ(m->fill.UNIFORM(m), 1);
    EXPECT_EQ(m->fill.POISSON(m, 4.0), 1);
    EXPECT_EQ(buf[0], -1.0);
    m->stream.buffer_count = 3;
    // Both runs start from a rewind, so the fill and the single draws see the same uniforms. Three
    // normals need two pairs, so a held partner has to be reused within the fill just as it is
    // between single calls.
    zrand_rewind(&m->stream);
    EXPECT_EQ(m->fill.NORMAL(m), 0);
    double again[3];
    zrand_rewind(&m->stream);
    for (double& v : again) v = GetOneVariateNORMAL(m);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(buf[i], again[i]);
    const double p[] = {0.5, 0.5};
    EXPECT_EQ(m->fill.TABLE(m, 2, p), 0);
    // The two probabilities sum to 1, so the overflow position 3 should not turn up.
    for (double v : buf) EXPECT_TRUE(v == 1 || v == 2);
    EXPECT_EQ(m->fill.BINOMIAL(m, 10, 0.5), 0);
    // Overwrites the binomial values, so the range check after it is on this fill: three items
    // drawn can hold at most three marked ones.
    EXPECT_EQ(m->fill.HYPERGEOMETRIC(m, 10, 4, 3), 0);
    for (double v : buf) EXPECT_TRUE(v >= 0 && v <= 3);
}

TEST_F(Sampler, NumericHelpers) {
    // The smallest case would come out as 0 if 1 + x were formed first. 0.01 and -0.03 use the
    // series on both sides of zero, and 0.5 takes the plain log.
    EXPECT_EQ(zln1px(1e-20), 1e-20);
    EXPECT_NEAR(zln1px(0.01), std::log1p(0.01), 1e-17);
    EXPECT_NEAR(zln1px(-0.03), std::log1p(-0.03), 1e-17);
    EXPECT_DOUBLE_EQ(zln1px(0.5), std::log(1.5));
    // e^1000 is beyond the range of a double, so these pass only if the larger exponent is taken
    // out first. The three calls cover a = b, a > b and a < b.
    EXPECT_EQ(zlnSumOfExp(1000, 1000), 1000 + 0.6931471805599453);
    EXPECT_DOUBLE_EQ(zlnSumOfExp(1000, 999), 1000 + std::log1p(std::exp(-1.0)));
    EXPECT_DOUBLE_EQ(zlnSumOfExp(-5, 2), 2 + std::log1p(std::exp(-7.0)));
}

/* Moments of each distribution over a large sample from MTHYBRID. The
** tolerance is 6 standard errors of the mean and 5% of the variance (20%
** for the heavy-tailed lognormal, whose sample variance scatters widely). */
struct Moment {
    const char* what;
    double (*draw)(ZmrsSampler*);
    double mean;
    double var;
    // A case that gives no value of its own gets 5%.
    double vtol = 0.05;
};

// The parameters are chosen to reach the separate branches. BETA runs both parameters below 1,
// both above, and one on each side in either order; BINOMIAL runs the search, its mirrored form
// for p above 0.5, and the normal approximation; POISSON runs all three methods, with and without
// a fractional part; GEOMETRIC runs counting and inversion.
TEST_F(Sampler, MomentsOverALargeSample) {
    const Moment cases[] = {
        {"BERNOULLI(0.3)", [](ZmrsSampler* s) { return GetOneVariateBERNOULLI(s, 0.3); }, 0.3, 0.21},
        {"BETA(0.5,0.5)", [](ZmrsSampler* s) { return GetOneVariateBETA(s, 0.5, 0.5); }, 0.5, 0.125},
        {"BETA(2,3)", [](ZmrsSampler* s) { return GetOneVariateBETA(s, 2, 3); }, 0.4, 0.04},
        {"BETA(0.5,3)", [](ZmrsSampler* s) { return GetOneVariateBETA(s, 0.5, 3); }, 0.5 / 3.5, 1.5 / (3.5 * 3.5 * 4.5)},
        {"BETA(4,0.7)", [](ZmrsSampler* s) { return GetOneVariateBETA(s, 4, 0.7); }, 4 / 4.7, 2.8 / (4.7 * 4.7 * 5.7)},
        {"BINOMIAL(20,0.3)", [](ZmrsSampler* s) { return GetOneVariateBINOMIAL(s, 20, 0.3); }, 6, 4.2},
        {"BINOMIAL(30,0.8)", [](ZmrsSampler* s) { return GetOneVariateBINOMIAL(s, 30, 0.8); }, 24, 4.8},
        {"BINOMIAL(1000,0.4)", [](ZmrsSampler* s) { return GetOneVariateBINOMIAL(s, 1000, 0.4); }, 400, 240},
        {"CHISQUARE(5)", [](ZmrsSampler* s) { return GetOneVariateCHISQUARE(s, 5); }, 5, 10},
        {"ERLANG(3)", [](ZmrsSampler* s) { return GetOneVariateERLANG(s, 3); }, 3, 3},
        {"EXPONENTIAL", [](ZmrsSampler* s) { return GetOneVariateEXPONENTIAL(s); }, 1, 1},
        {"F(5,10)", [](ZmrsSampler* s) { return GetOneVariateF(s, 5, 10); }, 1.25, 2 * 100 * 13 / (5 * 64 * 6.0)},
        {"GAMMA(0.4)", [](ZmrsSampler* s) { return GetOneVariateGAMMA(s, 0.4); }, 0.4, 0.4},
        {"GAMMA(1)", [](ZmrsSampler* s) { return GetOneVariateGAMMA(s, 1); }, 1, 1},
        {"GAMMA(7.5)", [](ZmrsSampler* s) { return GetOneVariateGAMMA(s, 7.5); }, 7.5, 7.5},
        {"GEOMETRIC(0.25)", [](ZmrsSampler* s) { return GetOneVariateGEOMETRIC(s, 0.25); }, 4, 12},
        {"GEOMETRIC(0.0005)", [](ZmrsSampler* s) { return GetOneVariateGEOMETRIC(s, 0.0005); }, 2000, 0.9995 / 0.00000025},
        {"HYPERGEOMETRIC(50,20,10)", [](ZmrsSampler* s) { return GetOneVariateHYPERGEOMETRIC(s, 50, 20, 10); },
         4, 10 * 0.4 * 0.6 * 40 / 49.0},
        {"LOGNORMAL", [](ZmrsSampler* s) { return GetOneVariateLOGNORMAL(s); }, std::exp(0.5),
         (std::exp(1.0) - 1) * std::exp(1.0), 0.2},
        {"NEGBINOMIAL(0.4,3)", [](ZmrsSampler* s) { return GetOneVariateNEGBINOMIAL(s, 0.4, 3); }, 4.5, 11.25},
        {"NORMAL", [](ZmrsSampler* s) { return GetOneVariateNORMAL(s); }, 0, 1},
        {"POISSON(3.5)", [](ZmrsSampler* s) { return GetOneVariatePOISSON(s, 3.5); }, 3.5, 3.5},
        {"POISSON(6)", [](ZmrsSampler* s) { return GetOneVariatePOISSON(s, 6); }, 6, 6},
        {"POISSON(20.5)", [](ZmrsSampler* s) { return GetOneVariatePOISSON(s, 20.5); }, 20.5, 20.5},
        {"POISSON(150)", [](ZmrsSampler* s) { return GetOneVariatePOISSON(s, 150); }, 150, 150},
        {"TABLE", [](ZmrsSampler* s) {
             // The table lives inside the lambda because a lambda that captured it could not
             // become a function pointer. Its mean is 0.2 + 0.6 + 1.5 = 2.3 and its variance 5.9 -
             // 5.29 = 0.61.
             static const double p[] = {0.2, 0.3, 0.5};
             return GetOneVariateTABLE(s, 3, p);
         }, 2.3, 0.61},
        {"T(6)", [](ZmrsSampler* s) { return GetOneVariateT(s, 6); }, 0, 1.5},
        {"TRIANGLE(0.3)", [](ZmrsSampler* s) { return GetOneVariateTRIANGLE(s, 0.3); }, 1.3 / 3,
         (1 + 0.09 - 0.3) / 18},
        {"UNIFORM", [](ZmrsSampler* s) { return GetOneVariateUNIFORM(s); }, 0.5, 1 / 12.0},
        {"WEIBULL(2,3)", [](ZmrsSampler* s) { return GetOneVariateWEIBULL(s, 2, 3); },
         3 * std::tgamma(1.5), 9 * (1 - std::tgamma(1.5) * std::tgamma(1.5))},
    };
    // Large enough for tight bounds: for NORMAL, six standard errors of the mean are 6 * sqrt(1 /
    // 200000), about 0.013. The stream is not rewound between cases, so each continues where the
    // last one stopped, and adding or reordering cases changes the samples of those after it.
    const int n = 200000;
    for (const Moment& c : cases) {
        double sum = 0, sum2 = 0;
        for (int i = 0; i < n; ++i) {
            double v = c.draw(m);
            // Missing is a NaN and would spoil both sums, so the test stops at the first one and
            // names the distribution.
            ASSERT_FALSE(missing(v)) << c.what;
            sum += v;
            sum2 += v * v;
        }
        double mean = sum / n, var = sum2 / n - mean * mean;
        // The standard error uses the expected variance, not the sample's, so a sample with too
        // wide a spread cannot loosen its own bound.
        EXPECT_NEAR(mean, c.mean, 6 * std::sqrt(c.var / n)) << c.what;
        EXPECT_NEAR(var, c.var, c.vtol * c.var) << c.what;
    }
    /* CAUCHY has no moments: its quartiles are -1 and 1. */
    std::vector<double> v(n);
    for (double& x : v) x = GetOneVariateCAUCHY(m);
    std::sort(v.begin(), v.end());
    // Once sorted, the entries a quarter, half and three quarters of the way along estimate the
    // quartiles. The median is allowed less error because the density is highest at 0, where the
    // estimate scatters least.
    EXPECT_NEAR(v[n / 4], -1.0, 0.03);
    EXPECT_NEAR(v[n / 2], 0.0, 0.02);
    EXPECT_NEAR(v[3 * n / 4], 1.0, 0.03);
}

}  // namespace

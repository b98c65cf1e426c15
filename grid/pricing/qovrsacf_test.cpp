/*
** Cash-flow processing: the bucketing rules of one leg at one horizon as a
** table of the split weights and modes, and the processing of a position's
** flows on a compiled program's slot (flows written straight into its leg
** arrays): yield, Macaulay and modified duration and convexity of a
** two-flow bond against the closed form, past flows, no yield, the leg
** buckets with the time-zero amount, a project without cash flows and a
** mitigant, the truncation warning and the FX curve of a flow.
*/
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "grid/datasets/datasets.h"
#include "grid/pricing/qovrsacf.h"
#include "grid/pricing/qovrsaoutv.h"
#include "grid/pricing/qovrskconst.h"
#include "grid/pricing/qovrskprogram_test.h"
#include "methods/qovrskrec.h"
#include "methods/qovrskutil.h"
#include "qov/extension.h"
#include "testkit.h"

namespace {

// The bucketing rules are tested by direct calls on plain arrays, the rest on a compiled two-slot
// program. The Flows fixture resets global project records and compiles the program; a test then
// edits those records, calls make() to build the processor from them, writes flows and a value
// into a slot, and reads the results back from the slot's variables. CashFlowLines extends this
// with leg entries and a line buffer, whose bytes it decodes column by column. The records outlive
// a test, so an edit that SetUp does not reset has to be undone by the test that made it.
const double kMiss = qovrskMissing();
// A missing value is a NaN, the one kind of number that differs from itself.
bool isMiss(double x) { return x != x; }
// Two missing values count as equal here, which a plain == would deny.
bool same(double a, double b) { return isMiss(a) ? isMiss(b) : a == b; }

/* ============================================================ Bucketing */

struct BucketCase {
    const char* what;
    // T and start have one entry per bucket, while t and v have one entry per flow and may be
    // empty.
    std::vector<double> T, t, v, start;  /* boundaries, flows, bucket values before */
    double a, w;
    int32_t mode;
    int32_t cumulative;                  /* 0 none, 1 in place, 2 separate accumulators from 0 */
    std::vector<double> want, wantC;
};

// With interpolation a flow at 0.25 between 0 and 1 leaves 75 of 100 below and 25 above, and mode
// 3 swaps the shares. With a weight w the lower bucket takes 1 - w and the upper w, while w times
// the time-zero amount joins the first bucket: for w = 0.3, an amount of 10 and a flow of 100,
// B[0] is 3 + 70 and B[1] is 30.
TEST(CashFlowBuckets, EachWeightAndModeSplitsAFlowOverItsNeighbouringBoundaries) {
    const double nan = std::nan("");
    // Past the last boundary there is no upper bucket, so a weight of 0.3 leaves 70 in the last
    // one and the other 30 goes nowhere; interpolation keeps the full 100. A flow between
    // boundaries 1e-9 apart is not interpolated but goes whole to the lower one, or to the upper
    // one in mode 3.
    const BucketCase cases[] = {
        {"interpolation, mode 0", {0, 1, 2}, {0.25}, {100}, {0, 0, 0}, 0, nan, 0, 0, {75, 25, 0}, {}},
        {"interpolation, mode 3", {0, 1, 2}, {0.25}, {100}, {0, 0, 0}, 0, nan, 3, 0, {25, 75, 0}, {}},
        {"on a boundary, interpolation", {0, 1, 2}, {1}, {100}, {0, 0, 0}, 0, nan, 0, 0, {0, 100, 0}, {}},
        {"on a boundary, weight 0.3", {0, 1, 2}, {1}, {100}, {0, 0, 0}, 0, 0.3, 0, 0, {0, 100, 0}, {}},
        {"after the last, interpolation", {0, 1, 2}, {5}, {100}, {0, 0, 0}, 0, nan, 0, 0, {0, 0, 100}, {}},
        {"after the last, weight 0", {0, 1, 2}, {5}, {100}, {0, 0, 0}, 0, 0, 0, 0, {0, 0, 100}, {}},
        {"after the last, weight 0.3", {0, 1, 2}, {5}, {100}, {0, 0, 0}, 0, 0.3, 0, 0, {0, 0, 70}, {}},
        {"after the last, weight 1", {0, 1, 2}, {5}, {100}, {0, 0, 0}, 0, 1, 0, 0, {0, 0, 0}, {}},
        {"close boundaries", {0, 1, 1 + 1e-9}, {1 + 5e-10}, {100}, {0, 0, 0}, 0, nan, 0, 0, {0, 100, 0}, {}},
        {"close boundaries, mode 3", {0, 1, 1 + 1e-9}, {1 + 5e-10}, {100}, {0, 0, 0}, 0, nan, 3, 0, {0, 0, 100}, {}},
        {"weight 0: lower bucket, no time-zero amount", {0, 1, 2}, {0.25, 1.5}, {10, 20}, {0, 0, 0}, 7, 0, 0, 0,
         {10, 20, 0}, {}},
        {"weight 1: upper bucket, a flow on T[0] to B[1]", {0, 1, 2}, {0, 0.25, 1.5}, {1, 10, 20}, {0, 0, 0}, 7, 1, 0,
         0, {7, 11, 20}, {}},
        {"weight 0.3", {0, 1, 2}, {0.25}, {100}, {0, 0, 0}, 10, 0.3, 0, 0, {3 + 70, 30, 0}, {}},
        {"a missing bucket stays missing", {0, 1, 2}, {0.25}, {100}, {kMiss, 0, 0}, 5, nan, 0, 0, {kMiss, 25, 0}, {}},
        {"a missing amount marks both neighbours", {0, 1, 2}, {0.25}, {kMiss}, {0, 0, 0}, 0, nan, 0, 0,
         {kMiss, kMiss, 0}, {}},
        {"a missing amount at weight 0 marks the lower only", {0, 1, 2}, {0.25}, {kMiss}, {0, 0, 0}, 0, 0, 0, 0,
         {kMiss, 0, 0}, {}},
        {"cumulative in place", {0, 1, 2}, {}, {}, {1, 2, 3}, 0, nan, 0, 1, {1, 3, 6}, {}},
        {"cumulative beside the buckets", {0, 1, 2}, {0.25, 1.5}, {100, 10}, {0, 0, 0}, 4, nan, 0, 2,
         {79, 30, 5}, {79, 109, 114}},
    };
    for (const BucketCase& c : cases) {
        std::vector<double> b = c.start, acc(c.start.size(), 0.0);
        std::vector<double*> B, C;
        // Buckets are passed as separate addresses. The pointers stay valid because neither vector
        // changes size after this.
        for (double& x : b) B.push_back(&x);
        for (double& x : acc) C.push_back(&x);
        const auto m = static_cast<int32_t>(b.size());
        // Passing B as its own accumulator turns the buckets into running sums, as 1, 2, 3 becomes
        // 1, 3, 6. Passing C leaves the buckets plain: 79, 30, 5 beside 79, 109, 114.
        double* const* cum = c.cumulative == 1 ? B.data() : c.cumulative == 2 ? C.data() : nullptr;
        qovrsaCFBucket(c.t.size(), c.t.data(), c.v.data(), m, B.data(), c.T.data(), c.a, c.w, c.mode, cum);
        for (int32_t k = 0; k < m; ++k) {
            // A comparison with a NaN is false, so a missing bucket passes only through same(),
            // and the tolerance absorbs the rounding of the shares.
            EXPECT_TRUE(same(b[k], c.want[k]) || std::fabs(b[k] - c.want[k]) < 1e-9)
                << c.what << ": B[" << k << "] " << b[k] << " wanted " << c.want[k];
            if (c.cumulative == 2) {
                EXPECT_NEAR(acc[k], c.wantC[k], 1e-9) << c.what << ": C[" << k << "]";
            }
        }
    }
}

/* ===================================================== Processing on a slot */

/* The loader's records of a cash-flow project, and the slots the state asks through. */
Project gProject{};
Analysis gAnalysis{};
CfSpec gMethod{};
TGSpec gGrid{};
TGElement gElements[3]{};
ProjectLeg gLeg{};
// SetUp does not restore these names, so a test that changes one has to put it back before it
// ends.
char gBucketNames[3][33] = {"B0", "B1", "B2"};
constexpr double kRunDate = 20000;

/* An FX curve of three points at 1, 2 and 3 years (its elements' maturities). */
ArrayElement gCurvePoints[3] = {{"FX1Y", 0}, {"FX2Y", 0}, {"FX3Y", 0}};
ArraySpec gCurve{};
RfVarSpec gPointVars[3]{};
// The name is compared by its length and not by a terminator, and any other name yields null.
ArraySpec* findArray(void**, const char* name, int32_t length) {
    gCurve.elementCount = 3;
    gCurve.elements = gCurvePoints;
    return length == 7 && std::strncmp(name, "FXCURVE", 7) == 0 ? &gCurve : nullptr;
}
// Point i gets the maturity i + 1 years, and the name comparison here needs a terminated string.
RfVarSpec* findVar(void**, const char* name, int32_t) {
    for (int32_t i = 0; i < 3; ++i)
        if (std::strcmp(name, gCurvePoints[i].name) == 0) {
            gPointVars[i].maturity = i + 1.0;
            return &gPointVars[i];
        }
    return nullptr;
}

int32_t getProject(void**, Project** out) {
    *out = &gProject;
    return 0;
}
double runDate(void**, int32_t) { return kRunDate; }

/*
** A two-slot program whose variables the processing reads: the flow count,
** the maturity dates and amounts (matrices of 10), "_value_", the Macaulay
** or modified duration and convexity, "_date_", "SimulationTime", three
** bucket variables and "Collateral".
*/
struct Flows : ::testing::Test {
    qovt::Kernel k;
    ExtensionRec* dvx = nullptr;
    const DvxApi* api = nullptr;
    DvxCompiler* c = nullptr;
    QOVJournal* jnl = nullptr;
    CmpExecutor x{};
    void* loader[202]{};
    void* runtime[174]{};
    QovrskPrivate* q = nullptr;
    QovRsaOutV* o = nullptr;
    // Set as the last step of SetUp, so it tells a derived fixture whether the base one got
    // through.
    bool ok = false;

    void SetUp() override {
        // The records are global and tests change the duration kind, the bucket type and the
        // analysis type, so they are rebuilt here to keep one test's choice out of the next.
        gMethod = CfSpec{};
        gMethod.evalDate = kMiss;
        gAnalysis = Analysis{};
        gAnalysis.kind = 13;
        gAnalysis.spec = &gMethod;
        // Elements of 365, 730 and 1095 days give the three buckets the starting boundaries 0, 365
        // and 730 that the bucket tests count on.
        for (int i = 0; i < 3; ++i) gElements[i] = TGElement{365.0 * (i + 1), 25, 0};
        gGrid = TGSpec{};
        gGrid.elementCount = 3;
        gGrid.elements = gElements;
        gLeg = ProjectLeg{};
        std::snprintf(gLeg.name, sizeof gLeg.name, "maturity");
        gLeg.grid = &gGrid;
        gLeg.startDate = kMiss;
        gLeg.outVarCount = 3;
        gLeg.outVarNames = gBucketNames;
        gProject = Project{};
        gProject.analysisType = 2;
        gProject.analysis = &gAnalysis;
        // This limit matches the size of 10 given to the matrices below.
        gProject.cfMax = 10;
        gProject.cfRatio = kMiss;
        gProject.legCount = 1;
        gProject.legs = &gLeg;
        loader[RSKU_GETPROJECT] = reinterpret_cast<void*>(&getProject);
        loader[RSKU_GETRUNDATE] = reinterpret_cast<void*>(&runDate);

        QOVJournalParams jp{};
        ASSERT_EQ(k.h->qovJnlCreate(k.h, &jp, L"cf", &jnl), QOV_OK);
        dvx = k.h->qovExtensionLoad(k.h, L"dorvex", 6, nullptr, nullptr);
        ASSERT_NE(dvx, nullptr);
        api = reinterpret_cast<DorvexExt*>(dvx)->api;
        DvxCreateParams p{};
        // Two slots let the tests check that results are kept apart per execution slot.
        p.slotCount = 2;
        p.compileJournal = jnl;
        c = api->create(dvx, &p, nullptr);
        ASSERT_NE(c, nullptr);
        // The FIXED and FLOAT matrices and the repricing ones serve the CASHFLOW line tests;
        // declaring them here lets both fixtures share one program.
        for (const char* m : {"_cashflow_.MATDATE", "_cashflow_.MATAMT", "FXCURVE", "_cashflow_.REPDATE",
                              "_cashflow_.REPAMT", "_cashflow_.cfnote", "_cashflow_.FIXED.MATDATE",
                              "_cashflow_.FIXED.MATAMT", "_cashflow_.FLOAT.MATDATE", "_cashflow_.FLOAT.MATAMT"}) {
            DvxSymbol* s = api->declareSymbol(c, m, static_cast<int64_t>(std::strlen(m)), 'n', 'm');
            ASSERT_NE(s, nullptr);
            ASSERT_EQ(api->setMatrixCount(s, 10), QOV_OK);
        }
        for (const char* v : {"_cashflow_.NUM", "_value_", "MacaulayDur", "MacaulayCnvx", "ModifiedDur", "ModifiedCnvx",
                              "_date_", "SimulationTime", "B0", "B1", "B2", "Collateral", "_cashflow_.FIXED.NUM",
                              "_cashflow_.FLOAT.NUM"})
            ASSERT_NE(api->declareSymbol(c, v, static_cast<int64_t>(std::strlen(v)), 'n', 'v'), nullptr) << v;
        // The body changes nothing: the tests write the values a pricing method would have left.
        const std::string text = "method price kind=pricing;\n_value_ = _value_;\nendmethod;\n";
        QovStatus st = api->pushText(c, text.data(), static_cast<int64_t>(text.size()));
        if (st == QOV_OK) st = api->parse(c);
        if (st == QOV_OK) st = api->allocate(c);
        if (st == QOV_OK) st = api->generate(c, nullptr, 0, 0);
        ASSERT_EQ(st, QOV_OK);
        x.compiler = c;
        x.instance = runtime;
        q = progtest::computeFor(dvx, k.h, 0);
        ok = true;
    }
    // The processor and the compute object refer to the compiler and the extension, so they are
    // ended first. The journal comes last because the compiler was created with it.
    void TearDown() override {
        qovrsaOutvTerm(o);
        progtest::computeFree(q);
        if (c != nullptr) api->destroy(c);
        if (dvx != nullptr) k.h->qovExtensionRelease(k.h, dvx);
        if (jnl != nullptr) jnl->destroy(jnl);
    }
    // This is apart from SetUp so that a test can first edit the project records: the choices are
    // taken up when the processor is made. The first number, 1, asks for cash-flow processing.
    void make() {
        o = qovrsaOutvInit(loader, &x, q, 1, 0, jnl);
        ASSERT_NE(o, nullptr);
    }
    DvxExec* e(int32_t slot = 0) const { return api->slotHandle(c, slot); }
    // The result refers to the variable's storage on the slot, so an assignment to it is what the
    // next processing call reads.
    double& num(const char* name, int32_t slot = 0) {
        return *api->numAddress(api->findSymbol(c, name, static_cast<int64_t>(std::strlen(name)), nullptr), e(slot));
    }
    /* The position's maturity flows on slot (dates relative to the run date). */
    void flows(const std::vector<double>& days, const std::vector<double>& amounts, int32_t slot = 0) {
        int64_t n = 0;
        double* d = api->matrixValue(api->findSymbol(c, "_cashflow_.MATDATE", 18, nullptr), e(slot), &n);
        double* a = api->matrixValue(api->findSymbol(c, "_cashflow_.MATAMT", 17, nullptr), e(slot), &n);
        ASSERT_EQ(n, 10);
        // Entries beyond the given flows keep what they held before; the count written below is
        // what limits the flows in use.
        for (size_t i = 0; i < days.size(); ++i) {
            d[i] = kRunDate + days[i];
            a[i] = amounts[i];
        }
        num("_cashflow_.NUM", slot) = static_cast<double>(days.size());
        num("_date_", slot) = kRunDate;
        num("SimulationTime", slot) = 0;
        // A value of 1 here marks the position as a mitigant, so it is cleared for an ordinary
        // position.
        num("Collateral", slot) = 0;
    }
    DvxSymbol* sym(const char* name) const { return api->findSymbol(c, name, static_cast<int64_t>(std::strlen(name)), nullptr); }
    double* matrix(const char* name, int32_t slot = 0) {
        int64_t n = 0;
        double* v = api->matrixValue(sym(name), e(slot), &n);
        EXPECT_EQ(n, 10) << name;
        return v;
    }
    // Processing adds to what the buckets hold, so they have to start from 0 for the sums to be
    // those of one call.
    void clearBuckets(int32_t slot = 0) { num("B0", slot) = num("B1", slot) = num("B2", slot) = 0; }
    // This is a base-case call at horizon 0 of 1 without lines. The initial 0 in y is no missing
    // value, so a missing yield seen by a test was put there by the call.
    double process(int32_t slot = 0) {
        double y = 0;
        EXPECT_EQ(qovrsaCFProcess(o->cashFlows, "price", slot, nullptr, nullptr, &y, 0, 0, 1, 1, nullptr, 0), QOV_OK);
        return y;
    }
};

// The processor is rebuilt for each duration kind, and the same flows are run on both slots.
TEST_F(Flows, ATwoFlowBondGivesItsYieldAndTheMacaulayAndModifiedDurationAndConvexity) {
    ASSERT_TRUE(ok);
    /*
    ** 5 after one year and 105 after two, worth 100: the yield is 5 %. A flow
    ** 10 days past is taken off the value the yield is solved for; the
    ** duration and convexity divide by the position's whole value.
    */
    const double y = 0.05, P = 100, value = P + 7;
    // The present values are 4.7619 and 95.2381, which add up to 100, the value left once the past
    // 7 is taken off 107.
    const double pv1 = 5 / 1.05, pv2 = 105 / (1.05 * 1.05);
    // The sums are 195.2381 / 107 = 1.8247 for the duration and 580.9524 / 107 = 5.4295 for the
    // convexity; time t enters the convexity as t(t + 1).
    const double mac = (pv1 * 1 + pv2 * 2) / value, cnv = (pv1 * 1 * 2 + pv2 * 2 * 3) / value;
    for (int32_t kind : {1, 2}) {
        SCOPED_TRACE(kind);
        gMethod.duration = kind;
        make();
        for (int32_t slot : {0, 1}) {
            flows({-10, 365.25, 730.5}, {7, 5, 105}, slot);
            num("_value_", slot) = value;
            EXPECT_NEAR(process(slot), y, 1e-10);
            // The modified figures divide by 1.05 and by 1.05 squared, which gives about 1.7378
            // and 4.9247.
            const double wantDur = kind == 1 ? mac : mac / (1 + y);
            const double wantCnv = kind == 1 ? cnv : cnv / ((1 + y) * (1 + y));
            EXPECT_NEAR(num(kind == 1 ? "MacaulayDur" : "ModifiedDur", slot), wantDur, 1e-9);
            EXPECT_NEAR(num(kind == 1 ? "MacaulayCnvx" : "ModifiedCnvx", slot), wantCnv, 1e-9);
        }
        // Three flows went in, but the one 10 days before the run date is not among the kept ones.
        EXPECT_EQ(o->cashFlows->kept[0], 2);
        qovrsaOutvTerm(o);
        // The pointer is cleared so that TearDown does not end the same processor twice.
        o = nullptr;
    }
}

TEST_F(Flows, WithoutAYieldTheDurationAndConvexityAre0AndTheYieldIsMissing) {
    ASSERT_TRUE(ok);
    gMethod.duration = 1;
    make();
    flows({365.25, 730.5}, {5, 105});
    // At a rate of -0.9 the flows are worth 5 / 0.1 + 105 / 0.01 = 10550, far below this value.
    num("_value_") = 1e6;             /* beyond what any rate above -0.9 gives */
    // The 9 is a marker: reading 0 afterwards shows that processing wrote the result and did not
    // merely leave it alone.
    num("MacaulayDur") = num("MacaulayCnvx") = 9;
    EXPECT_TRUE(isMiss(process()));
    EXPECT_EQ(num("MacaulayDur"), 0.0);
    EXPECT_EQ(num("MacaulayCnvx"), 0.0);
}

// The past 7 goes to B0, the 100 on day 365 to B1, and the 20 on day 730 joins the 50 on day 3000
// in B2. Kind 2 turns 7, 100, 70 into the running sums 7, 107, 177.
TEST_F(Flows, EachFlowGoesToTheBucketOfItsDateFromTheHorizonAndPastFlowsToTheFirst) {
    ASSERT_TRUE(ok);
    /* boundaries 0, 365 and 730 days from the run date; cumulative in place for bucket kind 2 */
    struct Case {
        int32_t kind;
        double want[3];
    } cases[] = {{1, {7, 100, 70}}, {2, {7, 107, 177}}};
    for (const Case& cs : cases) {
        SCOPED_TRACE(cs.kind);
        gMethod.bucketType = cs.kind;
        make();
        ASSERT_NE(o->cashFlows->schedules, nullptr);
        flows({-10, 365, 730, 3000}, {7, 100, 20, 50});
        clearBuckets();
        process();
        EXPECT_NEAR(num("B0"), cs.want[0], 1e-9);
        EXPECT_NEAR(num("B1"), cs.want[1], 1e-9);
        EXPECT_NEAR(num("B2"), cs.want[2], 1e-9);
        qovrsaOutvTerm(o);
        o = nullptr;
    }
}

/*
** The schedules are built with the compiler as their executor: each leg's
** bucket variables are resolved to the compiler's symbols once, with a
** value buffer per execution slot, and the buckets take those symbols. A
** bucket variable the program lacks resolves to none and its bucket stays
** as it was on every slot, while the others fill.
*/
TEST_F(Flows, TheCompilerResolvesEachLegsBucketVariablesOnceForEverySlot) {
    ASSERT_TRUE(ok);
    gMethod.bucketType = 1;
    // The program declares no variable of this name, so the second bucket has no symbol to resolve
    // to.
    std::snprintf(gBucketNames[1], sizeof gBucketNames[1], "NOSUCH");
    make();
    // Restored for the tests that follow. The checks below still find no symbol for this bucket,
    // which shows that the lookup happened in make() and is not repeated.
    std::snprintf(gBucketNames[1], sizeof gBucketNames[1], "B1");
    const CfLegSchedule* s = o->cashFlows->schedules;
    ASSERT_NE(s, nullptr);
    ASSERT_NE(s[0].resolved, nullptr);
    EXPECT_NE(s[0].values, nullptr) << "a value buffer for the slots";
    EXPECT_EQ(s[0].resolved[0], static_cast<void*>(sym("B0")));
    EXPECT_EQ(s[0].resolved[1], nullptr);
    EXPECT_EQ(s[0].resolved[2], static_cast<void*>(sym("B2")));
    for (int32_t k = 0; k < 3; ++k) EXPECT_EQ(static_cast<void*>(o->cashFlows->legs[0].buckets[k]), s[0].resolved[k]) << k;
    for (int32_t slot : {0, 1}) {
        SCOPED_TRACE(slot);
        flows({-10, 365, 730, 3000}, {7, 100, 20, 50}, slot);
        clearBuckets(slot);
        // The marker shows that the 100 due in this bucket is dropped: it is neither written here
        // nor moved to B0 or B2.
        num("B1", slot) = -1;
        process(slot);
        EXPECT_NEAR(num("B0", slot), 7, 1e-9);
        EXPECT_EQ(num("B1", slot), -1.0);
        EXPECT_NEAR(num("B2", slot), 70, 1e-9);
    }
}

// Variant 0 has another analysis type; variant 1 is a cash-flow project whose position is marked
// as a mitigant.
TEST_F(Flows, AProjectWithoutCashFlowsOrAMitigantPositionOnlyGivesAMissingYield) {
    ASSERT_TRUE(ok);
    gMethod.duration = 1;
    gMethod.bucketType = 1;
    for (int32_t variant : {0, 1}) {
        SCOPED_TRACE(variant);
        gProject.analysisType = variant == 0 ? 1 : 2;
        make();
        flows({365.25, 730.5}, {5, 105});
        if (variant == 1) num("Collateral") = 1;
        // These flows at a value of 100 would yield 5 %, so a missing yield can only come from the
        // variant under test.
        num("_value_") = 100;
        num("MacaulayDur") = 9;
        clearBuckets();
        EXPECT_TRUE(isMiss(process()));
        // The 9 survives because processing stops before the duration, unlike a position whose
        // yield cannot be solved, where a 0 is written.
        EXPECT_EQ(num("MacaulayDur"), 9.0);
        EXPECT_EQ(num("B1"), 0.0);
        qovrsaOutvTerm(o);
        o = nullptr;
    }
}

TEST_F(Flows, AFlowCountBeyondTheDatesIsTruncatedWithOneWarning) {
    ASSERT_TRUE(ok);
    gMethod.duration = 1;
    make();
    flows({365.25, 730.5}, {5, 105});
    // Count 12 is cut to 10. The eight entries beyond the two real flows hold amount 0 and so
    // leave the 5 % yield unchanged.
    num("_cashflow_.NUM") = 12;       /* the arrays hold 10: flows 3 to 10 are 0 */
    num("_value_") = 100;
    EXPECT_NEAR(process(), 0.05, 1e-10);
    // The second call meets the same excess count, and the journal must still hold a single
    // warning.
    process();
    int64_t lines = 0;
    std::wstring text;
    // The journal is read from its first line until lineAt fails or returns no text.
    for (int64_t i = 0;; ++i) {
        int32_t level = 0;
        const QOVChar* t = nullptr;
        int64_t len = 0;
        if (jnl->lineAt(jnl, i, &level, &t, &len) != QOV_OK || t == nullptr) break;
        std::wstring line(t, static_cast<size_t>(len));
        if (line.find(L"CFNUM is larger than the maximum size of 10") != std::wstring::npos) ++lines;
    }
    EXPECT_EQ(lines, 1);
}

TEST_F(Flows, AnFxCurveIsFlatOutsideItsPointsLinearBetweenThemAndInvertedWhenQuotedTheOtherWay) {
    ASSERT_TRUE(ok);
    // The curve function finds the curve and the maturities of its points through these two loader
    // slots. It takes the loader directly, so this test makes no processor.
    loader[RSKU_FINDARRAY] = reinterpret_cast<void*>(&findArray);
    loader[RSKU_FINDVAR] = reinterpret_cast<void*>(&findVar);
    int64_t n = 0;
    double* v = api->matrixValue(api->findSymbol(c, "FXCURVE", 7, nullptr), e(), &n);
    ASSERT_EQ(n, 10);
    v[0] = 2;
    v[1] = 4;
    v[2] = 5;
    FxCurveRecord curve{};
    curve.curve = api->findSymbol(c, "FXCURVE", 7, nullptr);
    // At 1.5 years the factor is halfway between 2 and 4, which is 3. An inverted curve has its
    // points inverted before interpolation: halfway between 0.5 and 0.25 is 0.375, whereas
    // inverting the interpolated 3 would give 0.333.
    struct Case {
        double years;
        int32_t inverted;
        double want;
    } cases[] = {{0.5, 0, 2}, {1.5, 0, 3}, {2.5, 0, 4.5}, {3, 0, 5}, {7, 0, 5}, {1.5, 1, 0.375}, {0.5, 1, 0.5}};
    for (const Case& cs : cases) {
        curve.inverted = cs.inverted;
        EXPECT_NEAR(handleFxCurve(loader, api, &curve, e(), cs.years), cs.want, 1e-12) << cs.years << " " << cs.inverted;
    }
    /* a missing point, or a 0 quoted the other way, gives a missing factor */
    v[1] = kMiss;
    curve.inverted = 0;
    // 1.5 years lies between the first point and the missing second one, so the missing neighbour
    // spoils the result.
    EXPECT_TRUE(isMiss(handleFxCurve(loader, api, &curve, e(), 1.5)));
    v[1] = 0;
    curve.inverted = 1;
    // 2 years falls on the second point, now 0, which has no inverse.
    EXPECT_TRUE(isMiss(handleFxCurve(loader, api, &curve, e(), 2)));
    curve.curve = nullptr;
    EXPECT_TRUE(isMiss(handleFxCurve(loader, api, &curve, e(), 2)));
}

TEST_F(Flows, AProcessorAskedForCashFlowsHasTheStateAndOneWithoutNone) {
    ASSERT_TRUE(ok);
    make();
    EXPECT_NE(o->cashFlows, nullptr);
    qovrsaOutvTerm(o);
    // With 0 as the fourth argument the processor itself is still made, but its cash-flow state
    // stays null.
    o = qovrsaOutvInit(loader, &x, q, 0, 0, jnl);
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->cashFlows, nullptr);
}

/* ===================================================== CASHFLOW lines */

/* The loader's leg entries: maturity and repricing, then the user legs FIXED and FLOAT. */
CfLegEntry gEntries[4]{};
// Only the first entry is handed out; the others are reached through their next pointers.
int32_t legEntries(void**, CfLegEntry** out) {
    *out = &gEntries[0];
    return 0;
}

// Adds to the program a chain of four leg entries, a line record that outputs FLOAT alone, and a
// line buffer of its own. A test calls write() and then reads the lines of that set with at() and
// text().
struct CashFlowLines : Flows {
    QOVPool* pool = nullptr;
    DSLineCtx lc{};
    QovCFDSCtx ctx{};
    // Eight bytes, padded with blanks to the width that instIdLength gives the column.
    const char* id = "B1      ";

    void SetUp() override {
        Flows::SetUp();
        // A fatal failure inside the base SetUp only returns from that function, so this check is
        // what stops the setup here.
        ASSERT_TRUE(ok);
        // The columns are the name, date, amount, note and count symbols. Maturity and repricing
        // share one count, while the two user legs have their own.
        const char* legs[4][5] = {
            {"maturity", "_cashflow_.MATDATE", "_cashflow_.MATAMT", "_cashflow_.cfnote", "_cashflow_.NUM"},
            {"repricing", "_cashflow_.REPDATE", "_cashflow_.REPAMT", nullptr, "_cashflow_.NUM"},
            {"FIXED", "_cashflow_.FIXED.MATDATE", "_cashflow_.FIXED.MATAMT", nullptr, "_cashflow_.FIXED.NUM"},
            {"FLOAT", "_cashflow_.FLOAT.MATDATE", "_cashflow_.FLOAT.MATAMT", nullptr, "_cashflow_.FLOAT.NUM"},
        };
        for (int32_t i = 0; i < 4; ++i) {
            CfLegEntry& le = gEntries[i];
            le = CfLegEntry{};
            // The name is copied without a terminator; the entry was zeroed just before, and
            // nameLen carries the length.
            std::memcpy(le.legName, legs[i][0], std::strlen(legs[i][0]));
            le.nameLen = static_cast<int32_t>(std::strlen(legs[i][0]));
            le.dateSymbol = sym(legs[i][1]);
            le.amountSymbol = sym(legs[i][2]);
            le.noteSymbol = legs[i][3] != nullptr ? sym(legs[i][3]) : nullptr;
            le.countSymbol = sym(legs[i][4]);
            le.next = i < 3 ? &gEntries[i + 1] : nullptr;
        }
        // The leg entries must be reachable before make(), because the state takes them from the
        // loader when it is created.
        loader[RSKU_GETCFLEGENTRY] = reinterpret_cast<void*>(&legEntries);
        gMethod.duration = 1;
        make();
        /* maturity: a past flow, 5 and 105 (worth 100 at 5 %) and an amount below the tolerance */
        flows({-10, 365.25, 730.5, 1000}, {7, 5, 105, 1e-9});
        // The value is the past 7 plus the 100 that 5 and 105 are worth at 5 %, so the yield used
        // for discounting is 5 %.
        num("_value_") = 107;
        double* rd = matrix("_cashflow_.REPDATE");
        double* ra = matrix("_cashflow_.REPAMT");
        double* note = matrix("_cashflow_.cfnote");
        for (int32_t i = 0; i < 4; ++i) {
            // Repricing has a flow in the first place only; the missing entries must reach the
            // lines as missing and not as 0.
            rd[i] = i == 0 ? kRunDate + 100 : kMiss;
            ra[i] = i == 0 ? 50 : kMiss;
            note[i] = 11 + i;
        }
        num("_cashflow_.FLOAT.NUM") = 1;
        matrix("_cashflow_.FLOAT.MATDATE")[0] = kRunDate + 200;
        matrix("_cashflow_.FLOAT.MATAMT")[0] = 8;
        num("_cashflow_.FIXED.NUM") = 2;
        matrix("_cashflow_.FIXED.MATDATE")[0] = kRunDate + 300;
        matrix("_cashflow_.FIXED.MATAMT")[0] = 9;

        QOVPoolParams pp{};
        pool = k.h->qovPoolCreate(k.h, &pp, L"lines", nullptr);
        ASSERT_NE(pool, nullptr);
        QovCFLineRecord& r = ctx.record;
        r.instNumber = 3;
        r.instId = id;
        r.instIdLength = 8;
        r.stateNumber = 4;
        // The lower-case name has to match the leg FLOAT, NOPE matches no leg and earns the
        // warning, and FIXED is left out so that it gets no columns.
        const char* names[] = {"float", "NOPE"};
        qovrsaCheckUserLegNamesForDSOutput(loader, jnl, names, 2);
        ASSERT_EQ(qovrsaSetupUserLegOffsetForDSOutput(loader, &r, pool, names, 2), QOV_OK);
        lc.pool = pool;
        // The length depends on the number of output legs, so it can be taken only after the names
        // have been matched.
        lc.lineLength = static_cast<int32_t>(qovrsaCFLineLength(&r));
        lc.capacity = 2;   /* a set of four makes the buffer grow */
        lc.lines = static_cast<uint8_t*>(pool->alloc(pool, 2 * static_cast<uint64_t>(lc.lineLength), QOV_ALLOC_ZERO));
        ctx.lines = &lc;
    }
    void TearDown() override {
        // The record's per-leg tables and the line buffer were allocated from this pool, so they
        // end with it.
        if (pool != nullptr) pool->destroy(pool);
        Flows::TearDown();
    }
    /* The lines of one call (a new set each time). */
    int32_t write(int32_t baseCase, const char* scenario, int32_t horizon = 0, int32_t horizons = 1) {
        // The set restarts at the beginning of the buffer, so the lines of the previous call are
        // overwritten and inSet counts those of this call alone.
        lc.current = lc.lines;
        lc.completed = lc.inSet = 0;
        double y = 0;
        EXPECT_EQ(qovrsaCFProcess(o->cashFlows, "price", 0, nullptr, &ctx, &y, 4, horizon, horizons, baseCase, scenario,
                                  scenario != nullptr ? static_cast<int32_t>(std::strlen(scenario)) : 0),
                  QOV_OK);
        return lc.inSet;
    }
    double at(int32_t line, int32_t k) const {
        double v = 0;
        // A line is raw bytes and the offsets depend on the identifier's width, so the value is
        // copied out instead of being read through a double pointer.
        std::memcpy(&v, lc.current + static_cast<int64_t>(line) * lc.lineLength + qovrsaCFColumnOffset(&ctx.record, k), 8);
        return v;
    }
    std::string text(int32_t line, int32_t k, int32_t n) const {
        return std::string(reinterpret_cast<const char*>(lc.current + static_cast<int64_t>(line) * lc.lineLength +
                                                         qovrsaCFColumnOffset(&ctx.record, k)),
                           static_cast<size_t>(n));
    }
};

/*
** One line per flow of the longest leg: the position, the scenario, the
** state and the date on every line, each leg's date and amount as returned
** and converted, the maturity amounts discounted at the position's yield
** (a past flow as it is, an amount below the tolerance 0), the output
** user leg in its columns; value processing then weights the converted
** amounts, all but those of an unconverted leg.
*/
TEST_F(CashFlowLines, EachFlowGetsALineWithItsLegsAmountsConvertedAndDiscountedAtTheYield) {
    ASSERT_TRUE(ok);
    const QovCFLineRecord& r = ctx.record;
    EXPECT_EQ(r.userLegs, 2);
    EXPECT_EQ(r.outputLegs, 1);
    EXPECT_EQ(qovrsaGetUserLegIndexForDSOutput(&r, 0), -1) << "FIXED was not asked for";
    // There are 14 fixed columns, numbered 0 to 13. FLOAT has output place 0, so its date is
    // column 14 and its amount column 15.
    EXPECT_EQ(qovrsaGetUserLegIndexForDSOutput(&r, 1), 14);
    // Leg 2 without a record gives 14 + 2 x 2 = 18.
    EXPECT_EQ(qovrsaGetUserLegIndexForDSOutput(nullptr, 2), 18) << "without a map the leg number is its place";
    // The number takes 8 bytes, the identifier 8, the scenario 32, the other eleven fixed columns
    // 88 and the date and amount of FLOAT 16, which makes 152.
    EXPECT_EQ(lc.lineLength, 8 + 8 + 32 + 11 * 8 + 2 * 8);
    int32_t warned = 0;
    for (int64_t i = 0;; ++i) {
        int32_t level = 0;
        const QOVChar* t = nullptr;
        int64_t len = 0;
        if (jnl->lineAt(jnl, i, &level, &t, &len) != QOV_OK || t == nullptr) break;
        const std::wstring line(t, static_cast<size_t>(len));
        warned += line.find(L"'NOPE'") != std::wstring::npos ? 1 : 0;
        EXPECT_EQ(line.find(L"'float'"), std::wstring::npos) << "a leg compares without regard to case";
    }
    EXPECT_EQ(warned, 1);

    // Round 0 treats the repricing and FLOAT amounts as converted, round 1 marks both as
    // unconverted; the marks decide which amounts the weighting further down may change.
    for (int32_t round : {0, 1}) {
        SCOPED_TRACE(round);
        ctx.record.repricingUnconverted = static_cast<uint8_t>(round);
        // Index 1 is FLOAT's number among the user legs, not its output place, which is 0.
        ctx.record.userUnconverted[1] = static_cast<uint8_t>(round);
        // The buffer starts with room for two lines, so a set of four proves that it grows without
        // losing the lines already written.
        ASSERT_EQ(write(0, "UP"), 4);
        EXPECT_GE(lc.capacity, 4);
        // This is one year's discount factor at 5 %: the 5 becomes 4.7619 and the 105 becomes
        // 95.2381.
        const double q = 1 / 1.05;
        struct Line {
            double matDate, matAmt, disc, repDate, repAmt, legDate, legAmt;
        } want[4] = {
            {kRunDate - 10, 7, 7, kRunDate + 100, 50, kRunDate + 200, 8},
            {kRunDate + 365.25, 5, 5 * q, kMiss, kMiss, kMiss, kMiss},
            {kRunDate + 730.5, 105, 105 * q * q, kMiss, kMiss, kMiss, kMiss},
            {kRunDate + 1000, 1e-9, 0, kMiss, kMiss, kMiss, kMiss},
        };
        for (int32_t j = 0; j < 4; ++j) {
            SCOPED_TRACE(j);
            const Line& w = want[j];
            EXPECT_EQ(at(j, CF_COL_INSTNUMBER), 3.0);
            EXPECT_EQ(text(j, CF_COL_INSTID, 8), "B1      ");
            // The name is filled with blanks to the 32 bytes of the column.
            EXPECT_EQ(text(j, CF_COL_SCENARIO, 32), "UP" + std::string(30, ' '));
            EXPECT_EQ(at(j, CF_COL_STATENUMBER), 4.0);
            EXPECT_EQ(at(j, CF_COL_DATE), kRunDate);
            EXPECT_EQ(at(j, CF_COL_CFNUMBER), j + 1.0);
            EXPECT_EQ(at(j, CF_COL_CFNOTE), 11.0 + j);
            EXPECT_EQ(at(j, CF_COL_MATDATE), w.matDate);
            EXPECT_EQ(at(j, CF_COL_RETMATAMT), w.matAmt);
            EXPECT_EQ(at(j, CF_COL_MATAMOUNT), w.matAmt);
            EXPECT_NEAR(at(j, CF_COL_DISCAMOUNT), w.disc, 1e-6);
            EXPECT_TRUE(same(at(j, CF_COL_REPDATE), w.repDate));
            EXPECT_TRUE(same(at(j, CF_COL_RETREPAMT), w.repAmt));
            EXPECT_TRUE(same(at(j, CF_COL_REPAMOUNT), w.repAmt));
            EXPECT_TRUE(same(at(j, 14), w.legDate));
            EXPECT_TRUE(same(at(j, 15), w.legAmt));
        }
        /* holding 2, short, an asset: -2 on every converted amount; the returned ones stay */
        qovrsaCFDSAdjust(&ctx, 2, -1, 1);
        // The weight is 2 x -1 x 1 = -2, so the past 7 becomes -14 in both its converted and its
        // discounted column.
        EXPECT_EQ(at(0, CF_COL_MATAMOUNT), -14.0);
        EXPECT_EQ(at(0, CF_COL_DISCAMOUNT), -14.0);
        EXPECT_EQ(at(0, CF_COL_RETMATAMT), 7.0);
        // In round 0 the 50 becomes -100. In round 1 the leg is marked unconverted and keeps its
        // 50, as the 8 of FLOAT does.
        EXPECT_EQ(at(0, CF_COL_REPAMOUNT), round == 0 ? -100.0 : 50.0);
        EXPECT_EQ(at(0, 15), round == 0 ? -16.0 : 8.0);
        EXPECT_TRUE(isMiss(at(1, CF_COL_REPAMOUNT))) << "a missing amount stays missing";
    }
}

/*
** Which calls write lines: a selected scenario name (without regard to
** case), the listed horizons, the base-case switch, the date window (the
** flows inside it, numbered by their flow numbers) and the mitigant mark.
*/
TEST_F(CashFlowLines, TheSelectionTheDateWindowAndTheMitigantMarkDecideTheLines) {
    ASSERT_TRUE(ok);
    // Horizon 0 is the first one listed, and the -1 leaves horizon 1 out.
    const int32_t map[2] = {0, -1};
    struct Case {
        const char* what;
        // The initializers give the scenario and its length, the horizon map and its count, the
        // base-case switch, and the start and end of the date window.
        QovCFSelection sel;
        bool withSelection;
        uint8_t mitigant;
        int32_t baseCase;
        const char* scenario;
        int32_t horizon;
        std::vector<double> numbers;   /* CFNumber of each line */
    } cases[] = {
        {"the base case", {}, false, 0, 1, nullptr, 0, {1, 2, 3, 4}},
        {"another scenario than the selected", {"DOWN", 4, nullptr, 0, 0, kMiss, kMiss}, true, 0, 0, "UP", 0, {}},
        {"the selected scenario", {"Up", 2, nullptr, 0, 0, kMiss, kMiss}, true, 0, 0, "UP", 0, {1, 2, 3, 4}},
        {"the base case alone asked for, a scenario", {nullptr, 0, nullptr, 0, 1, kMiss, kMiss}, true, 0, 0, "UP", 0, {}},
        {"the base case alone asked for, the base case", {nullptr, 0, nullptr, 0, 1, kMiss, kMiss}, true, 0, 1, nullptr,
         0, {1, 2, 3, 4}},
        {"a horizon not listed", {nullptr, 0, map, 1, 0, kMiss, kMiss}, true, 0, 0, "UP", 1, {}},
        {"a listed horizon", {nullptr, 0, map, 1, 0, kMiss, kMiss}, true, 0, 0, "UP", 0, {1, 2, 3, 4}},
        {"horizons listed, the base case not asked for", {nullptr, 0, map, 1, 0, kMiss, kMiss}, true, 0, 1, nullptr, 0,
         {}},
        {"a date window", {nullptr, 0, nullptr, 0, 0, kRunDate + 300, kRunDate + 800}, true, 0, 0, "UP", 0, {2, 3}},
        {"a window with one bound only", {nullptr, 0, nullptr, 0, 0, kRunDate + 300, kMiss}, true, 0, 0, "UP", 0,
         {1, 2, 3, 4}},
        {"a mitigant", {}, false, 1, 1, nullptr, 0, {}},
    };
    for (const Case& cs : cases) {
        SCOPED_TRACE(cs.what);
        // A null selection asks for all lines, so the mitigant case, which has none, shows that
        // the mark alone suppresses them.
        ctx.selection = cs.withSelection ? &cs.sel : nullptr;
        ctx.record.mitigant = cs.mitigant;
        const int32_t n = write(cs.baseCase, cs.scenario, cs.horizon, 2);
        // The count is asserted because the loop below indexes the expected numbers with it.
        ASSERT_EQ(n, static_cast<int32_t>(cs.numbers.size()));
        for (int32_t j = 0; j < n; ++j) {
            EXPECT_EQ(at(j, CF_COL_CFNUMBER), cs.numbers[static_cast<size_t>(j)]);
            // Flow numbers start at 1 and the matrix at 0. Comparing the date shows that a line
            // left by the window still carries the data of its own flow.
            EXPECT_EQ(at(j, CF_COL_MATDATE), matrix("_cashflow_.MATDATE")[static_cast<int64_t>(cs.numbers[static_cast<size_t>(j)]) - 1])
                << "the line of its flow";
        }
        if (n > 0) {
            // The base case is called with a null scenario, and the column then holds the text
            // BASECASE.
            EXPECT_EQ(text(0, CF_COL_SCENARIO, 8), cs.baseCase != 0 ? "BASECASE" : "UP      ");
        }
        if (std::string(cs.what) == "a date window") {
            EXPECT_TRUE(isMiss(at(0, CF_COL_REPAMOUNT))) << "the repricing flow 1 lies outside";
            EXPECT_TRUE(isMiss(at(0, 15))) << "so does the user leg's";
        }
    }
}

}  // namespace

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

#include "grid/pricing/qovrsacf.h"
#include "grid/pricing/qovrsaoutv.h"
#include "grid/pricing/qovrskconst.h"
#include "grid/pricing/qovrskprogram_test.h"
#include "methods/qovrskrec.h"
#include "methods/qovrskutil.h"
#include "qov/extension.h"
#include "testkit.h"

namespace {

const double kMiss = qovrskMissing();
bool isMiss(double x) { return x != x; }
bool same(double a, double b) { return isMiss(a) ? isMiss(b) : a == b; }

/* ============================================================ Bucketing */

struct BucketCase {
    const char* what;
    std::vector<double> T, t, v, start;  /* boundaries, flows, bucket values before */
    double a, w;
    int32_t mode;
    int32_t cumulative;                  /* 0 none, 1 in place, 2 separate accumulators from 0 */
    std::vector<double> want, wantC;
};

TEST(CashFlowBuckets, EachWeightAndModeSplitsAFlowOverItsNeighbouringBoundaries) {
    const double nan = std::nan("");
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
        for (double& x : b) B.push_back(&x);
        for (double& x : acc) C.push_back(&x);
        const auto m = static_cast<int32_t>(b.size());
        double* const* cum = c.cumulative == 1 ? B.data() : c.cumulative == 2 ? C.data() : nullptr;
        qovrsaCFBucket(c.t.size(), c.t.data(), c.v.data(), m, B.data(), c.T.data(), c.a, c.w, c.mode, cum);
        for (int32_t k = 0; k < m; ++k) {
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
char gBucketNames[3][33] = {"B0", "B1", "B2"};
constexpr double kRunDate = 20000;

/* An FX curve of three points at 1, 2 and 3 years (its elements' maturities). */
ArrayElement gCurvePoints[3] = {{"FX1Y", 0}, {"FX2Y", 0}, {"FX3Y", 0}};
ArraySpec gCurve{};
RfVarSpec gPointVars[3]{};
ArraySpec* findArray(void**, const char* name, int32_t length) {
    gCurve.elementCount = 3;
    gCurve.elements = gCurvePoints;
    return length == 7 && std::strncmp(name, "FXCURVE", 7) == 0 ? &gCurve : nullptr;
}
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
    bool ok = false;

    void SetUp() override {
        gMethod = CfSpec{};
        gMethod.evalDate = kMiss;
        gAnalysis = Analysis{};
        gAnalysis.kind = 13;
        gAnalysis.spec = &gMethod;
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
        p.slotCount = 2;
        p.compileJournal = jnl;
        c = api->create(dvx, &p, nullptr);
        ASSERT_NE(c, nullptr);
        for (const char* m : {"_cashflow_.MATDATE", "_cashflow_.MATAMT", "FXCURVE"}) {
            DvxSymbol* s = api->declareSymbol(c, m, static_cast<int64_t>(std::strlen(m)), 'n', 'm');
            ASSERT_NE(s, nullptr);
            ASSERT_EQ(api->setMatrixCount(s, 10), QOV_OK);
        }
        for (const char* v : {"_cashflow_.NUM", "_value_", "MacaulayDur", "MacaulayCnvx", "ModifiedDur", "ModifiedCnvx",
                              "_date_", "SimulationTime", "B0", "B1", "B2", "Collateral"})
            ASSERT_NE(api->declareSymbol(c, v, static_cast<int64_t>(std::strlen(v)), 'n', 'v'), nullptr) << v;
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
    void TearDown() override {
        qovrsaOutvTerm(o);
        progtest::computeFree(q);
        if (c != nullptr) api->destroy(c);
        if (dvx != nullptr) k.h->qovExtensionRelease(k.h, dvx);
        if (jnl != nullptr) jnl->destroy(jnl);
    }
    void make() {
        o = qovrsaOutvInit(loader, &x, q, 1, 0, jnl);
        ASSERT_NE(o, nullptr);
    }
    DvxExec* e(int32_t slot = 0) const { return api->slotHandle(c, slot); }
    double& num(const char* name, int32_t slot = 0) {
        return *api->numAddress(api->findSymbol(c, name, static_cast<int64_t>(std::strlen(name)), nullptr), e(slot));
    }
    /* The position's maturity flows on slot (dates relative to the run date). */
    void flows(const std::vector<double>& days, const std::vector<double>& amounts, int32_t slot = 0) {
        int64_t n = 0;
        double* d = api->matrixValue(api->findSymbol(c, "_cashflow_.MATDATE", 18, nullptr), e(slot), &n);
        double* a = api->matrixValue(api->findSymbol(c, "_cashflow_.MATAMT", 17, nullptr), e(slot), &n);
        ASSERT_EQ(n, 10);
        for (size_t i = 0; i < days.size(); ++i) {
            d[i] = kRunDate + days[i];
            a[i] = amounts[i];
        }
        num("_cashflow_.NUM", slot) = static_cast<double>(days.size());
        num("_date_", slot) = kRunDate;
        num("SimulationTime", slot) = 0;
        num("Collateral", slot) = 0;
    }
    void clearBuckets(int32_t slot = 0) { num("B0", slot) = num("B1", slot) = num("B2", slot) = 0; }
    double process(int32_t slot = 0) {
        double y = 0;
        EXPECT_EQ(qovrsaCFProcess(o->cashFlows, "price", slot, nullptr, nullptr, &y, 0, 0, 1, 1, nullptr, 0), QOV_OK);
        return y;
    }
};

TEST_F(Flows, ATwoFlowBondGivesItsYieldAndTheMacaulayAndModifiedDurationAndConvexity) {
    ASSERT_TRUE(ok);
    /*
    ** 5 after one year and 105 after two, worth 100: the yield is 5 %. A flow
    ** 10 days past is taken off the value the yield is solved for; the
    ** duration and convexity divide by the position's whole value.
    */
    const double y = 0.05, P = 100, value = P + 7;
    const double pv1 = 5 / 1.05, pv2 = 105 / (1.05 * 1.05);
    const double mac = (pv1 * 1 + pv2 * 2) / value, cnv = (pv1 * 1 * 2 + pv2 * 2 * 3) / value;
    for (int32_t kind : {1, 2}) {
        SCOPED_TRACE(kind);
        gMethod.duration = kind;
        make();
        for (int32_t slot : {0, 1}) {
            flows({-10, 365.25, 730.5}, {7, 5, 105}, slot);
            num("_value_", slot) = value;
            EXPECT_NEAR(process(slot), y, 1e-10);
            const double wantDur = kind == 1 ? mac : mac / (1 + y);
            const double wantCnv = kind == 1 ? cnv : cnv / ((1 + y) * (1 + y));
            EXPECT_NEAR(num(kind == 1 ? "MacaulayDur" : "ModifiedDur", slot), wantDur, 1e-9);
            EXPECT_NEAR(num(kind == 1 ? "MacaulayCnvx" : "ModifiedCnvx", slot), wantCnv, 1e-9);
        }
        EXPECT_EQ(o->cashFlows->kept[0], 2);
        qovrsaOutvTerm(o);
        o = nullptr;
    }
}

TEST_F(Flows, WithoutAYieldTheDurationAndConvexityAre0AndTheYieldIsMissing) {
    ASSERT_TRUE(ok);
    gMethod.duration = 1;
    make();
    flows({365.25, 730.5}, {5, 105});
    num("_value_") = 1e6;             /* beyond what any rate above -0.9 gives */
    num("MacaulayDur") = num("MacaulayCnvx") = 9;
    EXPECT_TRUE(isMiss(process()));
    EXPECT_EQ(num("MacaulayDur"), 0.0);
    EXPECT_EQ(num("MacaulayCnvx"), 0.0);
}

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
        num("_value_") = 100;
        num("MacaulayDur") = 9;
        clearBuckets();
        EXPECT_TRUE(isMiss(process()));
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
    num("_cashflow_.NUM") = 12;       /* the arrays hold 10: flows 3 to 10 are 0 */
    num("_value_") = 100;
    EXPECT_NEAR(process(), 0.05, 1e-10);
    process();
    int64_t lines = 0;
    std::wstring text;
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
    EXPECT_TRUE(isMiss(handleFxCurve(loader, api, &curve, e(), 1.5)));
    v[1] = 0;
    curve.inverted = 1;
    EXPECT_TRUE(isMiss(handleFxCurve(loader, api, &curve, e(), 2)));
    curve.curve = nullptr;
    EXPECT_TRUE(isMiss(handleFxCurve(loader, api, &curve, e(), 2)));
}

TEST_F(Flows, AProcessorAskedForCashFlowsHasTheStateAndOneWithoutNone) {
    ASSERT_TRUE(ok);
    make();
    EXPECT_NE(o->cashFlows, nullptr);
    qovrsaOutvTerm(o);
    o = qovrsaOutvInit(loader, &x, q, 0, 0, jnl);
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->cashFlows, nullptr);
}

}  // namespace

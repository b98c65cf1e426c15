/*
** The Captain's Monte Carlo driver over the real qovmonte component: a
** Captain with two pricing threads, a two-variable model of the test kit's
** store, and the states the driver leaves in the threads' blocks.
*/
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "grid/distribution/ostrelmkt.h"
#include "grid/pricing-setup/ostrel_setup.h"
#include "grid/pricing/qovrsamont.h"
#include "grid/pricing/qovrsk.h"
#include "grid/pricing/qovrskcap.h"
#include "montestore.h"
#include "qovext.h"
#include "testkit.h"

namespace {

struct MonteDriverTest : ::testing::Test {
    qovt::Kernel k;
    QOVHandle* saved = nullptr;
    NodeState ns{};
    CaptainNode c{};
    NameInfo vars[4]{};
    std::vector<double> horizons;
    std::vector<double> base = {0, 0, 10, 20};
    std::string dir, image;
    MonteSettings s{};
    MonteDriver* d = nullptr;

    void SetUp() override {
        saved = Exported_QOVHandle;
        Exported_QOVHandle = k.h;
        QOVPoolParams pp{};
        ns.base.pool = k.h->qovPoolCreate(k.h, &pp, L"CaptainPool", nullptr);
        ns.options.threadsPerNode = 2;
        ns.options.marketRowWidth = 4;
        c.node = &ns;
        c.isActive = 1;
        char tmpl[] = "/tmp/qovrsamont_test.XXXXXX";
        dir = mkdtemp(tmpl);
        name("_DATE_", 0);
        name("_HORIZON_", 1);
        name("X", 2);
        name("Y", 3);
        c.stateVars = vars;
        c.stateVarCount = 4;
    }
    void TearDown() override {
        if (d != nullptr) qovrsamontTerm(d);
        CaptainComputeDestroy(&c);
        ns.base.pool->destroy(ns.base.pool);
        Exported_QOVHandle = saved;
        std::string cmd = "rm -rf " + dir;
        (void)!system(cmd.c_str());
    }
    void name(const char* n, int32_t i) {
        memcpy(vars[i].name, n, strlen(n));
        vars[i].kind = 1;
        vars[i].attr[0] = 8;
        vars[i].attr[1] = 8 * i;
    }
    /* a store of X and Y with the method text, stepping by observations (the solve date is the step) */
    void model(const std::string& text) {
        qovt::MonteModelSpec spec;
        spec.names = {"X", "Y"};
        spec.means = {0, 0};
        spec.cov = {1, 0, 1};
        spec.code = 0;
        spec.unit = -1;
        spec.texts = {text};
        ASSERT_EQ(qovt::writeMonteModel(k.h, dir + "/m.qoveitem", spec), 0);
        image = qovt::fileBytes(dir + "/m.qoveitem");
    }
    /* the Captain's compute object with states dealt from state 1, then the driver over replications */
    MonteDriver* start(int32_t states, int32_t replications, std::vector<double> hv, int32_t mode = 0,
                       int32_t historyRows = 0, int32_t historyColumns = 0) {
        horizons = std::move(hv);
        ns.horizons = static_cast<int32_t>(horizons.size());
        ns.horizonValues = horizons.data();
        if (CaptainPassCompute(&c, states, 1) != QOV_OK) return nullptr;
        QovrskPrivate* q = computeOf(&c);
        q->shape.horizons = ns.horizons;
        for (int32_t t = 0; t < q->threadCount; ++t) {
            q->threads[t]->stateWidth = 4;
            if (AllocateRFac(q->threads[t]) != QOV_OK) return nullptr;
        }
        s = MonteSettings{};
        s.flags = 0x2;
        s.textLength = static_cast<int32_t>(image.size());
        s.text = image.data();
        s.threads = 2;
        s.replications = replications;
        s.horizons = ns.horizons;
        s.horizonValues = horizons.data();
        s.historyRows = historyRows;
        s.historyColumns = historyColumns;
        auto* table = static_cast<MonteVariable*>(ostrelAlloc(&ns, sizeof(MonteVariable)));
        return qovrsamontInit(&c, &s, table, base.data(), 4, nullptr, mode);
    }
};

TEST_F(MonteDriverTest, WithoutTransformationsEveryStateIsTheModelsPathThroughItsRowsBlock) {
    model("method STEP; X = X + _T_; Y = Y * 2; endmethod;");
    d = start(3, 3, {2, 4});
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(s.flags, 0x6);
    EXPECT_EQ(s.driver, d);
    EXPECT_EQ(s.firstThread, 0);
    std::vector<double> out(4, -1);
    ASSERT_EQ(qovrsamontRunBasecase(d, out.data()), QOV_OK);
    EXPECT_EQ(out, base) << "the base case is the base values";
    EXPECT_EQ(qovrsamontThreadRecords(d, 0), 4) << "two replications at two horizons";
    EXPECT_EQ(qovrsamontThreadRecords(d, 1), 2);
    ASSERT_EQ(qovrsamontRun(d, nullptr, 0), QOV_OK);
    QovrskPrivate* q = computeOf(&c);
    for (int32_t st = 0; st < 3; ++st)
        for (int32_t h = 0; h < 2; ++h) {
            SCOPED_TRACE("state " + std::to_string(st) + " horizon " + std::to_string(h));
            const double* rec = GetMarketState(q, 0, st, h);
            ASSERT_NE(rec, nullptr);
            const double t = horizons[static_cast<size_t>(h)];
            /* times 1 and 3 are no horizon: their states went through the row's scratch buffers */
            EXPECT_EQ(rec[0], st + 1);
            EXPECT_EQ(rec[1], t);
            EXPECT_EQ(rec[2], 10 + t * (t + 1) / 2);
            EXPECT_EQ(rec[3], 20 * (t == 2 ? 4 : 16));
        }
    EXPECT_EQ(base, (std::vector<double>{0, 0, 10, 20})) << "the base values stay";
}

/*
** The history the Captain received reaches the model: each path starts
** from X's last observed value (column 2 after the date) and adds the step;
** a run given other rows than the model was made for fails.
*/
TEST_F(MonteDriverTest, TheModelReadsTheHistoryTheCaptainReceived) {
    model("method STEP; if _T_ = 1 then X = _HIST_[dim(_HIST_, 1), 2]; X = X + _T_; endmethod;");
    const std::vector<double> history = {1, 5, 50, 2, 7, 70, 3, 9, 90}; /* date, X, Y per row */
    d = start(3, 3, {1, 2}, 0, 3, 3);
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(qovrsamontRun(d, history.data(), 3), QOV_OK);
    QovrskPrivate* q = computeOf(&c);
    for (int32_t st = 0; st < 3; ++st) {
        SCOPED_TRACE("state " + std::to_string(st));
        EXPECT_EQ(GetMarketState(q, 0, st, 0)[2], 9 + 1);
        EXPECT_EQ(GetMarketState(q, 0, st, 1)[2], 9 + 1 + 2);
    }
    EXPECT_NE(qovrsamontRun(d, history.data(), 2), QOV_OK);
}

TEST_F(MonteDriverTest, AReplicationBeyondTheRowsBlockFindsNoStateAndFailsTheRun) {
    model("method STEP; X = X + 1; endmethod;");
    /* five replications asked, three states held: row 0's third replication has no state in thread 0 */
    d = start(3, 5, {1});
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(qovrsamontRun(d, nullptr, 0), QOV_S_BADARG);
    QovrskPrivate* q = computeOf(&c);
    EXPECT_EQ(GetMarketStateMC(q, 2, 0, 0), nullptr);
    EXPECT_EQ(GetMarketState(q, 0, 0, 0)[2], 11) << "the states held were written";
}

/* Two transformation methods that only note, per method, how often they ran and with the reuse flag set. */
int32_t gMethodTags[2];
std::atomic<int32_t> gRuns[2], gReused[2];

QovStatus noteReuse(ThreadCtx* t, MethodSpec* m, int32_t block) {
    if (block != DVX_BLOCK_MAIN) return QOV_OK;
    const int32_t i = reinterpret_cast<int32_t*>(m) == &gMethodTags[0] ? 0 : 1;
    ++gRuns[i];
    gReused[i] += t->runRecord.reuse != 0 ? 1 : 0;
    return QOV_OK;
}

TEST_F(MonteDriverTest, TheTransformationModeSetsTheReuseFlagOfEachMethodRun) {
    struct Case {
        int32_t mode;
        bool firstReused, secondReused;
    } cases[] = {
        {0, false, false},
        {1, true, true},
        {2, false, true},
    };
    MethodSpec* methods[2] = {reinterpret_cast<MethodSpec*>(&gMethodTags[0]),
                              reinterpret_cast<MethodSpec*>(&gMethodTags[1])};
    PricingProgram program{};
    program.rftCount = 2;
    program.rftMethods = methods;
    ns.program = &program;
    model("method STEP; X = X + 1; endmethod;");
    for (const Case& k2 : cases) {
        SCOPED_TRACE("mode " + std::to_string(k2.mode));
        for (int32_t i = 0; i < 2; ++i) gRuns[i] = gReused[i] = 0;
        d = start(4, 4, {1, 2}, k2.mode);
        ASSERT_NE(d, nullptr);
        computeOf(&c)->runMethod = noteReuse;
        double out[4];
        ASSERT_EQ(qovrsamontRunBasecase(d, out), QOV_OK);
        ASSERT_EQ(qovrsamontRun(d, nullptr, 0), QOV_OK);
        /* the base case, then before and after each of 4 x 2 solves */
        EXPECT_EQ(gRuns[0], 17);
        EXPECT_EQ(gRuns[1], 17);
        EXPECT_EQ(gReused[0], k2.firstReused ? 17 : 0);
        EXPECT_EQ(gReused[1], k2.secondReused ? 17 : 0);
        qovrsamontTerm(d);
        d = nullptr;
        CaptainComputeDestroy(&c);
    }
    ns.program = nullptr;
}

TEST_F(MonteDriverTest, VariablesThatCannotBeBoundEndTheDriver) {
    struct Case {
        const char* what;
        const char* name;
        int32_t offset;
    } cases[] = {
        {"a market-state variable named like a system variable", "_T_", 16},
        {"a variable beyond the market state", "X", 32},
    };
    for (const Case& k2 : cases) {
        SCOPED_TRACE(k2.what);
        model("method STEP; Y = Y + 1; endmethod;");
        memset(vars[2].name, 0, sizeof vars[2].name);
        memcpy(vars[2].name, k2.name, strlen(k2.name));
        vars[2].attr[1] = k2.offset;
        EXPECT_EQ(start(2, 2, {1}), nullptr);
        CaptainComputeDestroy(&c);
    }
}

}  // namespace

/*
** TOP on the real method compiler in a query-stage executor (kind 3): the
** top sub-portfolio's values from the top-values table on four slots at
** once, under the base case and at each slot's replication; "PL" standing
** for VALUE less its base value, "EXPOSURE" for _ADJEXPOSURE_; the
** post-pricing variables; the refused call sites.
*/
#include <cmath>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "cmpexecfixture_test.h"
#include "grid/node/ostrel.h"
#include "grid/pricing/qovrsk.h"

namespace rskt {
namespace {

NameInfo named(const char* name) {
    NameInfo v{};
    snprintf(v.name, sizeof v.name, "%-31s", name);   /* blank-padded, as the grid sends names */
    return v;
}

constexpr int32_t kSlots = 4;
constexpr int32_t kStates = 4;        /* states per time point */
constexpr int64_t kBase = 100;        /* where the base values begin */
constexpr double kMiss = -777;        /* the expected value "missing" */

class Top : public Executor {
protected:
    /* the query's list: L = 4; the post-pricing list: P = 1 */
    NameInfo vars[4] = {named("W"), named("_ADJEXPOSURE_"), named("EXPOSURE"), named("VALUE")};
    NameInfo post[1] = {named("PP")};
    std::vector<double> table;
    double* arrays[1] = {};
    TopValsRecord record{};
    QovrskPrivate q{};
    DvxSymbol* baseCase = nullptr;
    DvxSymbol* rep = nullptr;
    DvxSymbol* time = nullptr;

    NodeState* ns() { return static_cast<NodeState*>(node); }

    void SetUp() override {
        Executor::SetUp();
        testNodeSetCubes(node, 1, 131);
        ns()->query.rollupVars = vars;
        ns()->query.rollupVarCount = 4;
        ns()->query.postPricingVars = post;
        ns()->query.postPricingVarCount = 1;
        ns()->query.statesPerHorizon = kStates;
        /* element k of the table holds k */
        for (int32_t k = 0; k < 200; ++k) table.push_back(k);
        arrays[0] = table.data();
        record.entries = arrays;
        record.count = 1;
        record.values = table.size();
        record.states = kStates;
        record.basePosition = kBase;
        record.baseLength = static_cast<int64_t>(table.size()) - kBase;
        record.firstReplication = 1;
        q.topVals = &record;
        runtime()[QRI_W_COMPUTE] = &q;
    }
    void TearDown() override {
        runtime()[QRI_W_COMPUTE] = nullptr;
        Executor::TearDown();
    }
    /* A kind-3 executor whose data vector binds the variables TOP may name. */
    void build(const std::string& text, QovStatus expected = QOV_OK) {
        ASSERT_EQ(make(kSlots, CMPE_KIND_POSTVALUE), QOV_OK);
        DvxPdv* pdv = api->definePdv(x->compiler, 40, 5, "TopData");
        ASSERT_NE(pdv, nullptr);
        const char* names[5] = {"W", "_ADJEXPOSURE_", "VALUE", "PP", "Z"};
        for (int32_t i = 0; i < 5; ++i)
            ASSERT_EQ(api->bindNumeric(pdv, names[i], static_cast<int64_t>(strlen(names[i])), 8 * i), QOV_OK);
        baseCase = x->sysVars[CMPE_SV_BASECASE] = api->declareSymbol(x->compiler, "BaseCase", 8, 'n', 'v');
        rep = x->sysVars[CMPE_SV_SIMREP] = api->declareSymbol(x->compiler, "SimulationReplication", 21, 'n', 'v');
        time = x->sysVars[CMPE_SV_SIMTIME] = api->declareSymbol(x->compiler, "SimulationTime", 14, 'n', 'v');
        ASSERT_EQ(compile(text), expected);
    }
    /* Runs method T on every slot at once with its base case, replication and time. */
    void runAll(double base, const double reps[kSlots], double t) {
        MethodSpec m = spec("T", 3);
        ASSERT_NE(m.compiled, nullptr);
        for (int32_t s = 0; s < kSlots; ++s) {
            *api->numAddress(baseCase, exec(s)) = base;
            *api->numAddress(rep, exec(s)) = reps[s];
            *api->numAddress(time, exec(s)) = t;
        }
        std::vector<std::thread> threads;
        std::vector<QovStatus> st(kSlots, QOV_S_FAILED);
        for (int32_t s = 0; s < kSlots; ++s) threads.emplace_back([&, s] { st[static_cast<size_t>(s)] = run(&m, DVX_BLOCK_MAIN, s); });
        for (std::thread& th : threads) th.join();
        for (int32_t s = 0; s < kSlots; ++s) EXPECT_EQ(st[static_cast<size_t>(s)], QOV_OK) << s;
    }
    void expectValue(const char* name, int32_t slot, double expected) {
        const double got = num(name, slot);
        if (expected == kMiss) EXPECT_TRUE(std::isnan(got)) << name << " slot " << slot << " got " << got;
        else EXPECT_EQ(got, expected) << name << " slot " << slot;
    }
    std::vector<std::wstring> compileLines() { return journalLines(api->compileJournal(x->compiler)); }
};

const char* const kMethod =
    "method T kind=pricing;\n"
    "  r1 = TOP('W'); r2 = TOP('w'); r3 = TOP('EXPOSURE'); r4 = TOP('PL'); r5 = TOP('PP');\n"
    "endmethod;\n";

TEST_F(Top, TheBaseCaseAndEachSlotsReplicationReadTheirPlacesOfTheTable) {
    build(kMethod);
    EXPECT_EQ(q.topUsed, 1);
    /* base values at kBase + cube x (L + P) + i; post-pricing ones after the L of the query */
    const double none[kSlots] = {1, 1, 1, 1};
    runAll(1, none, 1);
    for (int32_t s = 0; s < kSlots; ++s) {
        expectValue("r1", s, kBase + 0);
        expectValue("r2", s, kBase + 0);
        expectValue("r3", s, kBase + 1);   /* _ADJEXPOSURE_ before EXPOSURE */
        expectValue("r4", s, 0);           /* VALUE less its base value */
        expectValue("r5", s, kBase + 4);
    }
    /* time 2, replication slot + 1: L x S x (time - 1) + L x (replication - 1) + i */
    const double reps[kSlots] = {1, 2, 3, 4};
    runAll(0, reps, 2);
    for (int32_t s = 0; s < kSlots; ++s) {
        const double row = 16 + 4 * s;
        expectValue("r1", s, row + 0);
        expectValue("r2", s, row + 0);
        expectValue("r3", s, row + 1);
        expectValue("r4", s, row + 3 - (kBase + 3));
        expectValue("r5", s, kMiss);       /* post-pricing variables have their base value alone */
    }
    /* a replication beyond the states, time 0 and a time beyond the table answer missing */
    const struct {
        double rep, time;
    } outside[] = {{5, 2}, {1, 0}, {1, 20}, {std::nan(""), 2}};
    for (const auto& o : outside) {
        const double r[kSlots] = {o.rep, o.rep, o.rep, o.rep};
        runAll(0, r, o.time);
        for (int32_t s = 0; s < kSlots; ++s) expectValue("r1", s, kMiss);
    }
}

TEST_F(Top, WithoutATopValuesTableOrInAStressRunTheValuesAreMissing) {
    build(kMethod);
    const double reps[kSlots] = {1, 2, 3, 4};
    q.topVals = nullptr;
    runAll(1, reps, 1);
    for (int32_t s = 0; s < kSlots; ++s) expectValue("r1", s, kMiss);
    q.topVals = &record;
    ns()->options.runType = 4;
    runAll(1, reps, 1);
    for (int32_t s = 0; s < kSlots; ++s) expectValue("r3", s, kMiss);
}

TEST_F(Top, WhileTheTopLevelRunsEachSlotReadsItsThreadsStatesAndTheBaseCaseOfTheThreadThatPricedIt) {
    build(kMethod);
    q.topVals = nullptr;
    /* two result sets of 2 states a thread, L = 4; thread t holds replications 2t + 1 and 2t + 2 */
    constexpr int32_t kThreadStates = 2;
    std::vector<std::vector<double>> blocks(kSlots);
    std::vector<double> base(8);
    for (int32_t k = 0; k < 8; ++k) base[static_cast<size_t>(k)] = 500 + k;
    std::unique_ptr<ThreadCtx[]> threads(new ThreadCtx[kSlots]());
    ThreadCtx* list[kSlots];
    for (int32_t t = 0; t < kSlots; ++t) {
        std::vector<double>& b = blocks[static_cast<size_t>(t)];
        for (int32_t k = 0; k < 2 * kThreadStates * 4; ++k) b.push_back(1000.0 * (t + 1) + k);
        TopValueBlock& tb = threads[t].topBlock;
        tb.values = b.data();
        tb.length = static_cast<int64_t>(b.size());
        tb.states = kThreadStates;
        tb.firstReplication = 1 + kThreadStates * t;
        tb.pricedBase = t == kSlots - 1 ? 1 : 0;
        tb.base = base.data();
        tb.baseLength = static_cast<int64_t>(base.size());
        list[t] = &threads[t];
    }
    q.threads = list;
    q.threadCount = kSlots;
    const double none[kSlots] = {1, 1, 1, 1};
    runAll(1, none, 1);
    for (int32_t s = 0; s < kSlots; ++s) {
        expectValue("r1", s, 500);
        expectValue("r3", s, 501);
        expectValue("r4", s, 0);
        expectValue("r5", s, 504);   /* after the L values of the query */
    }
    /* time 2, each slot's second replication: L x S x (time - 1) + L x (replication - U) + i */
    const double second[kSlots] = {2, 4, 6, 8};
    runAll(0, second, 2);
    for (int32_t s = 0; s < kSlots; ++s) {
        const double at = 1000.0 * (s + 1) + 12;
        expectValue("r1", s, at);
        expectValue("r3", s, at + 1);
        expectValue("r4", s, at + 3 - 503);
        expectValue("r5", s, kMiss);
    }
    /* a replication another thread holds, and a thread that keeps no block, answer missing */
    const double others[kSlots] = {3, 1, 1, 1};
    threads[1].topBlock.values = nullptr;
    runAll(0, others, 1);
    expectValue("r1", 0, kMiss);
    expectValue("r1", 1, kMiss);
    expectValue("r1", 2, kMiss);
    expectValue("r1", 3, kMiss);
    q.threads = nullptr;
    q.threadCount = 0;
}

TEST_F(Top, CallSitesThatCannotBeResolvedAreRefusedWithTheirMessages) {
    const struct {
        const char* call;
        int32_t listed;         /* entries of the query's list */
        const wchar_t* line;
    } cases[] = {
        {"TOP('W', 1)", 4, L"requires 1 argument"},
        {"TOP(v)", 4, L"must name an output variable"},
        {"TOP('A')", 4, L"A given to the TOP function is not a scalar variable"},
        {"TOP('NOSUCH')", 4, L"NOSUCH given to the TOP function is not a scalar variable"},
        {"TOP('Z')", 4, L"Z given to the TOP function is not an output variable"},
        {"TOP('PL')", 3, L"PL given to the TOP function is not an output variable"},   /* no PL, no VALUE */
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.call);
        if (x != nullptr) rt<DestroyFn>(QRI_DESTROYCMPEXECUTOR)(x);
        x = nullptr;
        q.topUsed = 0;
        ns()->query.rollupVarCount = c.listed;
        build(std::string("array A{2} A1 A2;\nmethod T kind=pricing; length v $ 8; v = 'W'; r = ") + c.call +
                  "; endmethod;\n",
              DVX_S_REFUSED);
        bool found = false;
        for (const std::wstring& l : compileLines()) found = found || l.find(c.line) != std::wstring::npos;
        EXPECT_TRUE(found);
        EXPECT_EQ(q.topUsed, 0);
    }
}

}  // namespace
}  // namespace rskt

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
/* the runtime's operations that bind a slot's result set and stress scenario */
constexpr int32_t kSetResultSetIdx = 106, kSetStressScenario = 109, kSetStatPhysicalCube = 63;
using SetSetFn = void (*)(CmpExecutor*, int32_t, int32_t);
using SetScenarioFn = void (*)(CmpExecutor*, void*, int32_t);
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
    DvxSymbol* stateNumber = nullptr;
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
        stateNumber = x->sysVars[CMPE_SV_STATENUMBER] = api->declareSymbol(x->compiler, "StateNumber", 11, 'n', 'v');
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

TEST_F(Top, WithoutATopValuesTableOrAThreadBlockTheValuesAreMissing) {
    build(kMethod);
    const double reps[kSlots] = {1, 2, 3, 4};
    q.topVals = nullptr;
    runAll(1, reps, 1);
    for (int32_t s = 0; s < kSlots; ++s) expectValue("r1", s, kMiss);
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

/*
** Two cubes whose states are kept per cube: the table's record says where
** each cube's result sets begin (cube 1 at set 1) and the replication of
** the Captain's first state of each (1 and 51); a thread's block says its
** running cube's first set, first replication and states. A slot reads
** the cube of its statistics from there: a replication before the cube's
** first, or past its states, is missing.
*/
TEST_F(Top, OverCubesOfStatesOfTheirOwnEachCubeReadsItsSetsFromItsOwnFirstStateOn) {
    testNodeSetCubes(node, 2, 131);
    build(kMethod);
    int32_t starts[4] = {1, 51, 0, 1};
    record.cubes = 2;
    record.cubeStarts = starts;
    struct Case {
        int32_t cube;
        double rep;
        double want;                /* r1: TOP('W'), L x S x set + L x (rep - U) */
    } const cases[] = {
        {0, 2, 4}, {0, 4, 12}, {1, 51, 16}, {1, 53, 24}, {1, 50, kMiss}, {1, 55, kMiss}, {1, 2, kMiss},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("cube " + std::to_string(c.cube) + " replication " + std::to_string(c.rep));
        const double reps[kSlots] = {c.rep, c.rep, c.rep, c.rep};
        for (int32_t s = 0; s < kSlots; ++s) rt<SetSetFn>(kSetStatPhysicalCube)(x, s, c.cube);
        runAll(0, reps, 1);
        for (int32_t s = 0; s < kSlots; ++s) expectValue("r1", s, c.want);
    }
    /* a thread's block of a cube of 1 state in sets of 2, the cube's first set 1, its first replication 7 */
    q.topVals = nullptr;
    std::vector<double> block(16);
    for (int32_t k = 0; k < 16; ++k) block[static_cast<size_t>(k)] = 100 + k;
    std::unique_ptr<ThreadCtx[]> threads(new ThreadCtx[kSlots]());
    ThreadCtx* list[kSlots];
    for (int32_t t = 0; t < kSlots; ++t) {
        TopValueBlock& tb = threads[t].topBlock;
        tb.values = block.data();
        tb.length = 16;
        tb.states = 2;
        tb.cubeStates = 1;
        tb.firstSet = 1;
        tb.firstReplication = 7;
        list[t] = &threads[t];
    }
    q.threads = list;
    q.threadCount = kSlots;
    for (int32_t s = 0; s < kSlots; ++s) rt<SetSetFn>(kSetStatPhysicalCube)(x, s, 1);
    const double own[kSlots] = {7, 7, 8, 6};
    runAll(0, own, 1);
    expectValue("r1", 0, 108);   /* L x S x 1 */
    expectValue("r1", 1, 108);
    expectValue("r1", 2, kMiss);  /* the cube's second state: not in its block */
    expectValue("r1", 3, kMiss);
    q.threads = nullptr;
    q.threadCount = 0;
}

/*
** Values kept by column, and STRESS runs with and without a table: the
** variables' value columns (W 2, _ADJEXPOSURE_ 0, EXPOSURE 3, VALUE 1, PP
** 5) choose the table's entries; the column, the result set and a stress
** scenario's state number the element.
*/
TEST_F(Top, ByColumnAndInStressRunsTheValueColumnsResultSetsAndStateNumbersAddressTheValues) {
    const int32_t columns[4] = {2, 0, 3, 1};
    for (int32_t i = 0; i < 4; ++i) vars[i].attr[4] = columns[i];
    post[0].attr[4] = 5;
    ns()->outVars = vars;        /* the query's variables: H = 4 in every kind */
    ns()->outVarCount = 4;
    build(kMethod);
    /* entry a holds 100 a + k at element k */
    std::vector<std::vector<double>> entries(16);
    std::vector<double*> pointers;
    for (size_t a = 0; a < entries.size(); ++a) {
        for (int32_t k = 0; k < 10; ++k) entries[a].push_back(100.0 * static_cast<double>(a) + k);
        pointers.push_back(entries[a].data());
    }
    TopValsRecord byColumn{};
    byColumn.entries = pointers.data();
    byColumn.count = static_cast<int32_t>(pointers.size());
    byColumn.values = 10;
    q.topVals = &byColumn;
    const double reps[kSlots] = {1, 2, 3, 4}, none[kSlots] = {1, 1, 1, 1};
    const double row[kSlots] = {0, 1, 2, 3};

    SCOPED_TRACE("kept by column");
    ns()->options.modeFlags = 0x10;
    ns()->query.currentColumn = 3;
    runAll(1, none, 1);
    for (int32_t s = 0; s < kSlots; ++s) {
        expectValue("r1", s, 203);          /* entry z + 2 at the current column */
        expectValue("r3", s, 3);
        expectValue("r4", s, 0);
        expectValue("r5", s, 503);
    }
    runAll(0, reps, 2);
    for (int32_t s = 0; s < kSlots; ++s) {
        expectValue("r1", s, 600 + row[s]);  /* entry H x (time - 1) + 2 at the replication */
        expectValue("r3", s, 400 + row[s]);
        expectValue("r4", s, 500 + row[s] - 103);
        expectValue("r5", s, kMiss);
    }
    int32_t perCube[1] = {7};
    ns()->query.cubeColumns = perCube;
    runAll(1, none, 1);
    for (int32_t s = 0; s < kSlots; ++s) expectValue("r1", s, 207);
    q.topVals = nullptr;
    runAll(1, none, 1);
    for (int32_t s = 0; s < kSlots; ++s) expectValue("r1", s, kMiss);
    ns()->options.modeFlags = 0;

    SCOPED_TRACE("STRESS with a table");
    ns()->options.runType = 4;
    q.topVals = &byColumn;
    q.resultSetsByCube = 1;
    ns()->cubes[0].resultSetStart = 2;
    ns()->cubes[0].firstStateNumber = 1;
    ns()->cubes[0].firstResultSetNumber = 1;
    ns()->query.defaultResultSet = 1;
    const int32_t sets[kSlots] = {0, 1, 2, -1}, setOf[kSlots] = {0, 1, 2, 1};
    for (int32_t s = 0; s < kSlots; ++s) rt<SetSetFn>(kSetResultSetIdx)(x, sets[s], s);
    runAll(0, none, 1);
    for (int32_t s = 0; s < kSlots; ++s) {
        expectValue("r1", s, 202 + setOf[s]);   /* entry 2 at start + result set */
        expectValue("r4", s, setOf[s]);         /* less the base value at the start */
        expectValue("r5", s, kMiss);
    }
    runAll(1, none, 1);
    for (int32_t s = 0; s < kSlots; ++s) expectValue("r5", s, 502 + setOf[s]);
    int32_t scenario = 0;
    for (int32_t s = 0; s < kSlots; ++s) {
        rt<SetScenarioFn>(kSetStressScenario)(x, &scenario, s);
        *api->numAddress(stateNumber, exec(s)) = 6;
    }
    runAll(0, none, 1);
    for (int32_t s = 0; s < kSlots; ++s) expectValue("r1", s, 204);   /* state 6 - 1 - 1 */

    SCOPED_TRACE("STRESS from thread 0's block");
    q.topVals = nullptr;
    q.resultSetStart = 3;
    std::vector<double> block;
    for (int32_t k = 0; k < 100; ++k) block.push_back(k);
    std::unique_ptr<ThreadCtx[]> threads(new ThreadCtx[1]());
    ThreadCtx* list[1] = {&threads[0]};
    threads[0].topBlock.values = block.data();
    threads[0].topBlock.length = static_cast<int64_t>(block.size());
    q.threads = list;
    q.threadCount = 1;
    runAll(0, none, 1);
    for (int32_t s = 0; s < kSlots; ++s) expectValue("r1", s, 20);    /* L x (6 - 1) */
    for (int32_t s = 0; s < kSlots; ++s) rt<SetScenarioFn>(kSetStressScenario)(x, nullptr, s);
    const int32_t numbered[kSlots] = {1, 2, 3, 1};   /* raised by the first result-set number; -1 the default */
    runAll(0, none, 1);
    for (int32_t s = 0; s < kSlots; ++s) {
        expectValue("r1", s, 12 + 5 * numbered[s]);  /* start x L + set x M + i */
        expectValue("r4", s, 5 * numbered[s]);       /* less the base value at i + start x L */
    }
    runAll(1, none, 1);
    for (int32_t s = 0; s < kSlots; ++s) expectValue("r5", s, 16 + 5 * numbered[s]);
    q.threads = nullptr;
    q.threadCount = 0;
}

/*
** Values kept by column over a comparison of two cubes that share the
** run's first horizon, of 3 and 2 states: the top level's rows hold cube
** 0's H entries, then cube 1's, so a slot of cube 1 reads from entry H on,
** its base case at the column of that cube's own.
*/
TEST_F(Top, ByColumnOverAComparisonEachCubeReadsItsOwnRowsAndItsOwnBaseColumn) {
    testNodeSetCubes(node, 2, 131);
    int32_t logical[2] = {0, 1}, baseColumns[2] = {3, 2};
    for (int32_t c = 0; c < 2; ++c) ns()->cubes[c].horizonCount = 1;
    ns()->logicalCubes = 2;
    ns()->logicalToPhysical = logical;
    const int32_t columns[4] = {2, 0, 3, 1};
    for (int32_t i = 0; i < 4; ++i) vars[i].attr[4] = columns[i];
    ns()->outVars = vars;        /* H = 4 */
    ns()->outVarCount = 4;
    build(kMethod);
    /* entry a holds 100 a + k at element k */
    std::vector<std::vector<double>> entries(8);
    std::vector<double*> pointers;
    for (size_t a = 0; a < entries.size(); ++a) {
        for (int32_t k = 0; k < 4; ++k) entries[a].push_back(100.0 * static_cast<double>(a) + k);
        pointers.push_back(entries[a].data());
    }
    TopValsRecord rows{};
    rows.entries = pointers.data();
    rows.count = static_cast<int32_t>(pointers.size());
    rows.values = 4;
    q.topVals = &rows;
    ns()->options.modeFlags = 0x10;
    ns()->query.currentColumn = 3;
    ns()->query.cubeColumns = baseColumns;
    struct Case {
        int32_t cube;
        double base, rep;
        double w, pl;               /* r1 = TOP('W'), r4 = TOP('PL'): VALUE less its base value */
    } const cases[] = {
        {0, 1, 1, 203, 0}, {1, 1, 1, 602, 0}, {0, 0, 2, 201, 101 - 103}, {1, 0, 2, 601, 501 - 502}, {1, 0, 5, kMiss, kMiss},
    };
    /* each cube's first time worked out by TOP, then as the merge keeps it */
    const int32_t keptSlices[2] = {0, 1};
    for (const int32_t* kept : {static_cast<const int32_t*>(nullptr), keptSlices}) {
        ns()->query.cubeSlices = kept;
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(kept != nullptr ? "kept" : "worked out") + " cube " + std::to_string(c.cube) + " base " +
                         std::to_string(c.base) + " replication " + std::to_string(c.rep));
            const double reps[kSlots] = {c.rep, c.rep, c.rep, c.rep};
            for (int32_t s = 0; s < kSlots; ++s) rt<SetSetFn>(kSetStatPhysicalCube)(x, s, c.cube);
            runAll(c.base, reps, 1);
            for (int32_t s = 0; s < kSlots; ++s) {
                expectValue("r1", s, c.w);
                expectValue("r4", s, c.pl);
            }
        }
    }
    ns()->query.cubeSlices = nullptr;
    ns()->options.modeFlags = 0;
    ns()->query.cubeColumns = nullptr;
    ns()->logicalCubes = 0;
    ns()->logicalToPhysical = nullptr;
    q.topVals = &record;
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

/*
** Tests of GET_QUERYVAL_SCEN on the real method compiler, four slots, in
** a STRESS run: the query stage reads the aggregate's value rows and the
** scenario columns of its value vectors; the roll-up computations read
** the slot's scenario state values and base values; result sets, the
** comparison join, the compile-time refusals and the message limits. The
** QueryValue object's stress lookups read the same data.
*/
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cmpexecfixture_test.h"
#include "grid/control/ostrelrows.h"
#include "grid/node/ostrel.h"
#include "grid/pricing/qovrsk.h"
#include "rskqscen.h"

namespace rskt {
namespace {

constexpr int32_t kSlots = 4;
constexpr int32_t kColumns = 16;
constexpr int32_t kBaseColumn = 12;
/* The value rows list the client variables V, PL, W in this order. */
constexpr int32_t kBlockOrder[3] = {2, 0, 1};

NameInfo named(const char* name) {
    NameInfo v{};
    snprintf(v.name, sizeof v.name, "%s", name);
    return v;
}

/* Entry e of the value vectors at column k; the mark-to-market value of variable p. */
double cell(int32_t e, int32_t k) { return 1000.0 * (e + 1) + k; }
double mtmOf(int32_t p) { return -(10.0 + p); }
/* The row of a variable in the block. */
int32_t rowOf(int32_t p) {
    for (int32_t i = 0; i < 3; ++i)
        if (kBlockOrder[i] == p) return i;
    return -1;
}
/* Roll-up computations: state value j of step k on a slot; base value j of instrument i. */
double stateOf(int32_t slot, int32_t k, int32_t j) { return 100.0 * slot + 10.0 * k + j; }
double baseOf(int32_t i, int32_t j) { return -(100.0 * i + j); }
double setBaseOf(int32_t slot, int32_t j) { return 5000.0 + 10.0 * slot + j; }

struct Case {
    const char* call;
    double expected;          /* NAN: missing */
    const wchar_t* message;   /* written by the run on the slot's journal; null: none */
};

class GetQueryScen : public Executor {
protected:
    NameInfo clientVars[3] = {named("V"), named("PL"), named("W")};
    NameInfo rollupVars[2] = {named("R0"), named("R1")};
    int32_t physical[2] = {0, 1};
    std::vector<uint8_t> rows;
    std::vector<std::vector<double>> columns;
    std::vector<const double*> vectors;
    QovrskPrivate q{};
    std::vector<std::unique_ptr<ThreadCtx>> threads;
    ThreadCtx* threadPtrs[kSlots] = {};
    CubeCtx cubes[2] = {};
    StressResultSet sets[2] = {};
    StressResultSet* setLists[2] = {};
    StressScenario stress{};
    void* stressEntries[kSlots] = {};
    void* setEntries[kSlots] = {};
    double states[kSlots][3 * 2] = {};
    double bases[2 * 3] = {};
    double setBases[kSlots][6] = {};
    const double* cubeBases[1] = {bases};

    NodeState* ns() { return static_cast<NodeState*>(node); }

    void SetUp() override {
        Executor::SetUp();
        ASSERT_EQ(importImage(fullStore(131)), 0);
        testNodeSetCubes(node, 2, 131);
        ns()->cubes[0].horizonCount = 5;
        ns()->cubes[1].horizonCount = 5;
        ns()->cubes[1].logicalIndex = 1;
        ns()->cubes[1].valueColumn = 14;
        ns()->horizons = 10;
        ns()->logicalCubes = 1;
        ns()->outVars = clientVars;
        ns()->outVarCount = 3;
        ns()->options.runType = 4;
        /* one block of rows per logical cube; the second cube's values are the first's plus 0.5 */
        rows.assign(static_cast<size_t>(88 * 3 * 2), 0);
        for (int32_t c = 0; c < 2; ++c)
            for (int32_t i = 0; i < 3; ++i) {
                OSTREL_VALUEROW row{};
                row.header.outVar = kBlockOrder[i];
                row.header.instCount = i == 0 ? 7 + c : 99;
                row.header.alertDateTime = i == 0 ? 100.5 : 1;
                row.header.expireDateTime = i == 0 ? 200.5 : 1;
                row.header.baseValue = mtmOf(kBlockOrder[i]) - 0.5 * c;
                memcpy(rows.data() + 88 * (3 * c + i), &row, sizeof row);
            }
        for (int32_t e = 0; e < 6; ++e) {
            std::vector<double> v(kColumns);
            for (int32_t k = 0; k < kColumns; ++k) v[static_cast<size_t>(k)] = cell(e, k) + (e >= 3 ? 0.5 : 0);
            columns.push_back(v);
        }
        for (auto& v : columns) vectors.push_back(v.data());
        NodeQueryValues& qv = ns()->query;
        qv.valueRows = rows.data();
        qv.valueVectors = vectors.data();
        qv.rollupVars = rollupVars;
        qv.rollupVarCount = 2;
        /* the Captain's compute object: one thread per slot on cube 0 */
        q.threadCount = kSlots;
        q.threads = threadPtrs;
        q.cubes = cubes;
        q.baseValueColumn = kBaseColumn;
        cubes[0].valuesPerHorizon = 2;
        cubes[0].alertDateTime = 300.25;
        cubes[0].expiryDateTime = 400.25;
        for (int32_t i = 0; i < 3; ++i)
            for (int32_t j = 0; j < 2; ++j) bases[2 * i + j] = baseOf(i, j);
        for (int32_t s = 0; s < kSlots; ++s) {
            threads.push_back(std::make_unique<ThreadCtx>());
            threadPtrs[s] = threads.back().get();
            threadPtrs[s]->currentCube = 0;
            threadPtrs[s]->cubeBaseValues = cubeBases;
            for (int32_t k = 0; k < 3; ++k)
                for (int32_t j = 0; j < 2; ++j) states[s][2 * k + j] = stateOf(s, k, j);
            stressEntries[s] = states[s];
            for (int32_t j = 0; j < 6; ++j) setBases[s][j] = setBaseOf(s, j);
            setEntries[s] = setBases[s];
        }
        stress.slotEntries = stressEntries;
        /* cube 0 keeps the result sets RS0 and RS1 (the second's base values per slot) */
        snprintf(sets[0].name, 33, "RS0");
        snprintf(sets[1].name, 33, "RS1");
        sets[0].next = &sets[1];
        sets[1].slotEntries = setEntries;
        setLists[0] = &sets[0];
        setLists[1] = &sets[1]; /* cube 1 keeps RS1 alone */
        q.resultSets = setLists;
        runtime()[QRI_W_COMPUTE] = &q;
        /* S1: five horizons; S2 (version B): three, after a horizon-0 state; S3 in result set RS1 */
        QueryScenario* s = nullptr;
        ASSERT_EQ(rt<QovStatus (*)(void**, int32_t, QueryScenario**)>(119)(runtime(), 3, &s), 0);
        const struct {
            const char* name;
            const char* version;
            const char* set;
            int32_t columns, zero, onCube0;
        } scen[3] = {{"S1", "", "", 5, 0, 3}, {"S2", "B", "", 3, 1, 2}, {"S3", "", "RS1", 2, 0, 2}};
        for (const auto& d : scen) {
            snprintf(s->name, 33, "%s", d.name);
            snprintf(s->version, 33, "%s", d.version);
            snprintf(s->resultSet, 33, "%s", d.set);
            s->columns = d.columns;
            s->horizonZero = d.zero;
            s->perSet[0] = d.onCube0;
            s->stress = &stress;
            s = s->next;
        }
        uint8_t rebuilt = 0;
        ASSERT_EQ(rt<QovStatus (*)(void**, int32_t, uint8_t*)>(118)(runtime(), 1, &rebuilt), 0);
    }
    void TearDown() override {
        if (runtime() != nullptr) runtime()[QRI_W_COMPUTE] = nullptr;
        Executor::TearDown();
    }
    std::string compileLines() {
        std::string all;
        for (const std::wstring& l : journalLines(api->compileJournal(x->compiler))) all += std::string(l.begin(), l.end()) + "\n";
        return all;
    }
    /* Methods c0, c1, ... run on four slots: each result and the message of its run. */
    void runCases(const std::vector<Case>& cases, const std::string& prelude = "") {
        std::string program = prelude;
        for (size_t i = 0; i < cases.size(); ++i)
            program += "method c" + std::to_string(i) + "; length sc $ 8; sc = 'S2'; h2 = 2; c2 = 2; r = 7; r = " +
                       cases[i].call + "; endmethod;";
        ASSERT_EQ(compileAndInit(program), QOV_OK) << compileLines();
        for (int32_t slot = 0; slot < kSlots; ++slot) {
            ctx(slot)->instNum = 1 + slot % 2;
            for (size_t i = 0; i < cases.size(); ++i) {
                const Case& c = cases[i];
                const std::vector<std::wstring> lines = runLines("c" + std::to_string(i), slot);
                const double v = num("r", slot);
                if (std::isnan(c.expected)) EXPECT_TRUE(v != v) << c.call << " on slot " << slot << ": " << v;
                else EXPECT_EQ(v, c.expected) << c.call << " on slot " << slot;
                EXPECT_EQ(count(lines, L"GET_QUERYVAL_SCEN"), c.message != nullptr ? 1u : 0u) << c.call << " on slot " << slot;
                if (c.message != nullptr) {
                    EXPECT_EQ(count(lines, c.message), 1u) << c.call;
                }
            }
        }
    }
};

TEST_F(GetQueryScen, TheQueryStageReadsValueRowsAndScenarioColumnsOnFourSlots) {
    ASSERT_EQ(make(kSlots, CMPE_KIND_COMPUTED), QOV_OK);
    const double w = rowOf(2), v = rowOf(0);
    runCases({
        {"get_queryval_scen('W', 'VALUE', 2, 'S1')", cell(w, 1), nullptr},
        {"get_queryval_scen('w', 'value', 5, 's1  ')", cell(w, 4), nullptr},
        {"get_queryval_scen('W', 'VALUE', h2, sc, 'B')", cell(w, 5 + 2), nullptr},
        {"get_queryval_scen('_value_', 'PL', 1, 'S1')", cell(rowOf(1), 0), nullptr},
        {"get_queryval_scen('V', 'VALUE', 0, 'S1')", mtmOf(0), nullptr},
        {"get_queryval_scen('V', 'VALUE', 0, 'S2', 'B')", cell(v, 5), nullptr},
        {"get_queryval_scen('W', 'VALUE', 1, 'S3', ., 'RS1')", cell(w, 8), nullptr},
        {"get_queryval_scen('W', 'MtM', 1, 'S1', ., 'rs1')", cell(2, kBaseColumn + 1), nullptr},
        {"get_queryval_scen('W', 'MtM', 1, 'S1', ., 'NORS')", NAN, nullptr},
        {"get_queryval_scen('W', 'MtM')", mtmOf(2), nullptr},
        {"get_queryval_scen('W', 'VALUE')", mtmOf(2), nullptr},
        {"get_queryval_scen('W', 'VALUE', 1)", NAN, nullptr},
        {"get_queryval_scen('W')", NAN, nullptr},
        {"get_queryval_scen(., 'NINST')", 7, nullptr},
        {"get_queryval_scen(., 'ALERTDATETIME')", 100.5, nullptr},
        {"get_queryval_scen(., 'expdate', 1, 'S1')", 200.5, nullptr},
        {"get_queryval_scen('V', ., 2)", mtmOf(0), L"The statistic named 'MTM' will be used"},
        {"get_queryval_scen('V', 'MtM', ., 'S1')", mtmOf(0), nullptr},
        {"get_queryval_scen('W', ., 1, 'S1')", cell(w, 0), L"The statistic named 'VALUE' will be used"},
        {"get_queryval_scen('W', 'VALUE', ., 'S1')", cell(w, 0), L"The value from the first scenario horizon will be used"},
        {"get_queryval_scen('W', 'VALUE', 1, .)", mtmOf(2), L"there was no scenario specified in the argument list"},
        {"get_queryval_scen('W', 'NINST', 1, ., 'B')", NAN, L"The scenario version 'B' will not be used"},
        {"get_queryval_scen('W', 'VALUE', 7, 'S1')", cell(w, 4), L"The value, 7, for the third argument"},
        {"get_queryval_scen('W', 'VALUE', 1, 'NOPE')", NAN, L"where the fourth argument is 'NOPE'."},
        {"get_queryval_scen('W', 'VALUE', 1, 'S1', 'X')", NAN, L"and the fifth argument is 'X'."},
        {"get_queryval_scen('W', 'VALUE', 1, 'S1', ., 'NORS')", NAN, L"and the sixth argument is 'NORS'."},
        {"get_queryval_scen('W', 'VALUE', 1, 'S1', 'X', 'RS1')", NAN, L"the fifth argument is 'X', and the sixth argument is 'RS1'."},
    });
}

TEST_F(GetQueryScen, AHorizonBeyondTheScenarioIsCutOnceAndMessagesStopAtTenPerSlot) {
    ASSERT_EQ(make(kSlots, CMPE_KIND_COMPUTED), QOV_OK);
    ASSERT_EQ(compileAndInit("method beyond; r = get_queryval_scen('W', 'VALUE', 7, 'S1'); endmethod;"
                             "method nostat; r = get_queryval_scen('W', ., 2); endmethod;"
                             "method lost; r = get_queryval_scen('W', 'VALUE', 1, 'NOPE'); endmethod;"),
              QOV_OK)
        << compileLines();
    std::vector<std::thread> pool;
    for (int32_t slot = 0; slot < kSlots; ++slot)
        pool.emplace_back([this, slot] {
            for (int32_t k = 0; k < 12; ++k) {
                EXPECT_EQ(runNamed("beyond", slot), QOV_OK);
                EXPECT_EQ(runNamed("nostat", slot), QOV_OK);
                EXPECT_EQ(runNamed("lost", slot), QOV_OK);
            }
        });
    for (std::thread& t : pool) t.join();
    for (int32_t slot = 0; slot < kSlots; ++slot) {
        const std::vector<std::wstring> lines = slotLines(slot);
        EXPECT_EQ(count(lines, L"The value, 7, for the third argument"), 1u) << slot;
        EXPECT_EQ(count(lines, L"The statistic named 'MTM' will be used"), 10u) << slot;
        EXPECT_EQ(count(lines, L"where the fourth argument is 'NOPE'."), 10u) << slot;
        ASSERT_EQ(runNamed("beyond", slot), QOV_OK);
        EXPECT_EQ(num("r", slot), cell(rowOf(2), 4)) << "the fifth horizon on every later call";
    }
}

TEST_F(GetQueryScen, AComparisonJoinNeedsTheCubeArgument) {
    ns()->logicalCubes = 2;
    ns()->logicalToPhysical = physical;
    q.compJoin = 1;
    /* the second cube's S1: its own result set, a horizon-0 state, its columns counted from 0 again */
    StressScenario secondSet{};
    secondSet.resultSet = 1;
    QueryScenario* s = nullptr;
    ASSERT_EQ(rt<QovStatus (*)(void**, int32_t, QueryScenario**)>(119)(runtime(), 1, &s), 0);
    snprintf(s->name, 33, "S1");
    s->columns = 4;
    s->horizonZero = 1;
    s->stress = &secondSet;
    uint8_t rebuilt = 0;
    ASSERT_EQ(rt<QovStatus (*)(void**, int32_t, uint8_t*)>(118)(runtime(), 2, &rebuilt), 0);
    EXPECT_EQ(s->firstColumn, 0);
    ASSERT_EQ(make(kSlots, CMPE_KIND_COMPUTED), QOV_OK);
    const double second = 0.5; /* the second cube's values */
    runCases(
        {
            {"get_queryval_scen('W', 'VALUE', 2, 'S1', ., ., 1)", cell(rowOf(2), 1), nullptr},
            {"get_queryval_scen('W', 'VALUE', 2, 'S1', ., ., c2)", cell(3 + rowOf(2), 2) + second, nullptr},
            {"get_queryval_scen('W', 'VALUE', 1, 'S2', 'B', ., c2)", NAN, L"and the fifth argument is 'B'."},
            {"get_queryval_scen('W', 'MtM', 1, 'S1', ., 'RS1', c2)", cell(3 + 2, 14) + second, nullptr},
            {"get_queryval_scen('W', 'MtM', 1, 'S1', ., 'RS1', 1)", cell(2, 0 + 1), nullptr},
            {"get_queryval_scen('W', 'MtM', ., ., ., ., c2)", NAN, nullptr},
            {"get_queryval_scen(., 'NINST', ., ., ., ., 2)", 8, nullptr},
            {"get_queryval_scen('W', 'VALUE', 2, 'S1')", NAN, L"must be specified for the function GET_QUERYVAL_SCEN"},
        },
        "method wide; r = get_queryval_scen('W', 'VALUE', 1, 'S1', ., ., 3); endmethod;");
    EXPECT_EQ(count(journalLines(api->compileJournal(x->compiler)),
                    L"The seventh argument to function GET_QUERYVAL_SCEN is 3, but it should be between 1 and the number "
                    L"of logical cubes, 2. The value 1 will be used instead."),
              1u);
    /* once per slot: a second round writes nothing */
    for (int32_t slot = 0; slot < kSlots; ++slot) {
        EXPECT_EQ(count(runLines("c7", slot), L"GET_QUERYVAL_SCEN"), 0u) << slot;
        EXPECT_TRUE(num("r", slot) != num("r", slot));
    }
    ASSERT_EQ(runNamed("wide", 0), QOV_OK);
    EXPECT_EQ(num("r", 0), cell(rowOf(2), 0)) << "an out-of-range cube is cube 1";
}

TEST_F(GetQueryScen, TheRollupComputationsReadTheSlotsStateAndBaseValues) {
    ASSERT_EQ(make(kSlots, CMPE_KIND_SCENQUERY), QOV_OK);
    ASSERT_EQ(compileAndInit("method ninst; r = get_queryval_scen(., 'NINST'); endmethod;"
                             "method alert; r = get_queryval_scen(., 'ALERTDATETIME'); endmethod;"
                             "method expiry; r = get_queryval_scen(., 'EXPIREDATETIME'); endmethod;"
                             "method v; r = get_queryval_scen('R1', 'VALUE', 2, 'S1'); endmethod;"
                             "method z; r = get_queryval_scen('R1', 'VALUE', 0, 'S2', 'B'); endmethod;"
                             "method m; r = get_queryval_scen('R1', 'MtM'); endmethod;"
                             "method b; r = get_queryval_scen('R0', 'VALUE', 0, 'S1'); endmethod;"
                             "method s; r = get_queryval_scen('R1', 'MtM', 1, 'S1', ., 'RS1'); endmethod;"
                             "method far; r = get_queryval_scen('R1', 'VALUE', 4, 'S1'); endmethod;"),
              QOV_OK)
        << compileLines();
    for (int32_t slot = 0; slot < kSlots; ++slot) {
        const int32_t inst = 1 + slot % 2;
        ctx(slot)->instNum = inst;
        const struct {
            const char* method;
            double expected;
        } checks[] = {{"ninst", 1.0},
                      {"alert", 300.25},
                      {"expiry", 400.25},
                      {"v", stateOf(slot, 1, 1)},
                      {"z", stateOf(slot, 0, 1)},
                      {"m", baseOf(inst, 1)},
                      {"b", baseOf(inst, 0)},
                      {"s", setBaseOf(slot, 2 * inst + 1)},
                      {"far", stateOf(slot, 2, 1)}};
        for (const auto& c : checks) {
            const std::vector<std::wstring> lines = runLines(c.method, slot);
            EXPECT_EQ(num("r", slot), c.expected) << c.method << " on slot " << slot;
            const bool far = strcmp(c.method, "far") == 0;
            EXPECT_EQ(count(lines, L"The value, 4, for the third argument to the function 'GET_QUERYVAL_SCEN' for the computed "
                                   L"variable 'far' is greater than the number of available horizons for scenario 'S1'."),
                      far ? 1u : 0u)
                << c.method;
        }
    }
}

TEST_F(GetQueryScen, TheCompileTimeChecksRefuseBadCallSites) {
    struct Check {
        const char* call;
        bool accepted;
        const wchar_t* message;
    };
    const Check checks[] = {
        {"get_queryval_scen()", false, L"The function GET_QUERYVAL_SCEN expects at least 1 argument and no more than 7."},
        {"get_queryval_scen('W', 'VALUE', 1, 'S', 'V', 'R', 1, 1)", false, L"expects at least 1 argument and no more than 7."},
        {"get_queryval_scen('PL', 'VALUE', 1, 'S1')", false, L"The value 'PL', specified as the first argument to the function 'GET_QUERYVAL_SCEN', is not supported."},
        {"get_queryval_scen('NOSUCH')", false, L"There is no output variable named 'NOSUCH'."},
        {"get_queryval_scen(n)", false, L"The first argument to function GET_QUERYVAL_SCEN must be a missing value or a literal string"},
        {"get_queryval_scen(., 'VAR')", false, L"The first argument to function GET_QUERYVAL_SCEN cannot be MISSING"},
        {"get_queryval_scen(., .)", false, L"The first argument to function GET_QUERYVAL_SCEN cannot be MISSING"},
        {"get_queryval_scen('W', 'NOSTAT')", false, L"There is no statistic named 'NOSTAT'."},
        {"get_queryval_scen('W', 'MEAN')", false, L"The statistic 'MEAN' specified as the second argument to function GET_QUERYVAL_SCEN is not valid."},
        {"get_queryval_scen('W', 'VALUE', s)", false, L"The third argument to function GET_QUERYVAL_SCEN must be a numeric value"},
        {"get_queryval_scen('W', 'VALUE', -2)", true, L"The third argument to function GET_QUERYVAL_SCEN must be a numeric value"},
        {"get_queryval_scen('W', 'VALUE', 1, 3)", false, L"The fourth argument to function GET_QUERYVAL_SCEN must be a string"},
        {"get_queryval_scen('W', 'VALUE', 1, n)", false, L"The fourth argument to function GET_QUERYVAL_SCEN must be a string"},
        {"get_queryval_scen('W', 'VALUE', 1, 'S1', 2)", false, L"The fifth argument to function GET_QUERYVAL_SCEN must be a string"},
        {"get_queryval_scen('W', 'VALUE', 1, 'S1', ., 2)", false, L"The sixth argument to function GET_QUERYVAL_SCEN must be a string"},
        {"get_queryval_scen('W', 'VALUE', 1, 'S1', ., ., 'x')", false, L"The seventh argument to function GET_QUERYVAL_SCEN must be a number"},
    };
    for (const Check& c : checks) {
        if (x != nullptr) rt<DestroyFn>(QRI_DESTROYCMPEXECUTOR)(x);
        x = nullptr;
        ASSERT_EQ(make(2, CMPE_KIND_COMPUTED), QOV_OK);
        QOVJournal* jnl = api->compileJournal(x->compiler);
        const size_t had = count(journalLines(jnl), c.message);
        const QovStatus st = compile(std::string("length s $ 8; method m; n = 1; r = ") + c.call + "; endmethod;");
        EXPECT_EQ(st == QOV_OK, c.accepted) << c.call;
        EXPECT_EQ(count(journalLines(jnl), c.message), had + 1) << c.call;
    }
    /* a roll-up variable the roll-up list lacks */
    rt<DestroyFn>(QRI_DESTROYCMPEXECUTOR)(x);
    x = nullptr;
    ASSERT_EQ(make(1, CMPE_KIND_SCENQUERY), QOV_OK);
    EXPECT_NE(compile("method m; r = get_queryval_scen('W', 'VALUE', 1, 'S1'); endmethod;"), QOV_OK);
    EXPECT_NE(compileLines().find("The variable name 'W' specified as the first argument to the function 'GET_QUERYVAL_SCEN' "
                                  "is not a valid variable name or it is not accessible during the COMPUTED_ROLLUP method."),
              std::string::npos)
        << compileLines();
    /* outside the STRESS task: refused without a message of its own */
    rt<DestroyFn>(QRI_DESTROYCMPEXECUTOR)(x);
    x = nullptr;
    ns()->options.runType = 1;
    ASSERT_EQ(make(1, CMPE_KIND_COMPUTED), QOV_OK);
    const std::vector<std::wstring> before = journalLines(api->compileJournal(x->compiler));
    EXPECT_NE(compile("method m; r = get_queryval_scen('W', 'VALUE', 1, 'S1'); endmethod;"), QOV_OK);
    const std::vector<std::wstring> after = journalLines(api->compileJournal(x->compiler));
    EXPECT_EQ(count(after, L"GET_QUERYVAL_SCEN") - count(before, L"GET_QUERYVAL_SCEN"), 1u) << compileLines();
    EXPECT_EQ(count(after, L"refused the call") - count(before, L"refused the call"), 1u) << "the compiler's line alone";
}


/* Cases of a QueryValue object q on every slot: the method's result r after a run, NAN missing. */
struct ObjectCase {
    const char* body;
    double expected;
    const wchar_t* message;   /* on the slot's journal, null: nothing checked */
};

class QueryValueStress : public GetQueryScen {
protected:
    void SetUp() override {
        GetQueryScen::SetUp();
        q.resultSetStart = kBaseColumn;
    }
    void runObjectCases(const std::vector<ObjectCase>& cases, const std::function<double(double, int32_t)>& bySlot = nullptr) {
        std::string program;
        for (size_t i = 0; i < cases.size(); ++i) {
            std::string body = cases[i].body;
            const std::string name = "q" + std::to_string(i);
            for (size_t at = body.find("q."); at != std::string::npos; at = body.find("q.", at + name.size() + 1))
                body.replace(at, 1, name);
            program += "declare QueryValue " + name + "; method c" + std::to_string(i) + "; length sc $ 8; sc = 'S2'; r = 7; " +
                       body + " endmethod;";
        }
        ASSERT_EQ(compileAndInit(program), QOV_OK) << compileLines();
        for (int32_t slot = 0; slot < kSlots; ++slot) {
            ctx(slot)->instNum = 1 + slot % 2;
            for (size_t i = 0; i < cases.size(); ++i) {
                const ObjectCase& c = cases[i];
                const std::vector<std::wstring> lines = runLines("c" + std::to_string(i), slot);
                const double want = bySlot != nullptr ? bySlot(c.expected, slot) : c.expected;
                const double r = num("r", slot);
                if (std::isnan(want)) EXPECT_TRUE(r != r) << c.body << " on slot " << slot << ": " << r;
                else EXPECT_EQ(r, want) << c.body << " on slot " << slot;
                if (c.message != nullptr && slot == 0) {
                    EXPECT_EQ(count(lines, c.message), 1u) << c.body;
                }
            }
        }
    }
};

/*
** The query stage's object reads the variable's value row and its
** scenario's columns of the value vectors: a horizon of 0 is the
** scenario's horizon-0 state or else the row's base value, a named result
** set the base value in its column, no statistic and no scenario the base
** value; a walk reads the iterated scenario, also over a scenario name set
** before it, until the next setScenario.
*/
TEST_F(QueryValueStress, TheQueryStageReadsValueRowsAndTheScenariosColumns) {
    ASSERT_EQ(make(kSlots, CMPE_KIND_COMPUTED), QOV_OK);
    const int32_t w = rowOf(2);
    /* S1's five columns, then one missing value */
    const std::string vectorBody = "array a[6]; q.setOutputVar('W'); q.setStatistic('VALUE'); q.setScenario('S1'); q.getScenVector(a);"
                                   " r = 0; do i = 1 to 5; if a[i] = " + std::to_string(static_cast<int64_t>(cell(w, 0))) +
                                   " + i - 1 then r = r + 1; end; if a[6] = . then r = r + 10;";
    runObjectCases(
        {
            {"q.setOutputVar('W'); q.setStatistic('VALUE'); q.setScenario('S1'); q.setHorizon(2); r = "
             "q.getScenValue();",
             cell(w, 1), nullptr},
            {"q.setOutputVar('w'); q.setScenario(sc); q.setScenarioVersion('B'); q.setHorizon(2); "
             "q.setStatistic('VAR'); r = q.getScenValue();",
             cell(w, 5 + 2), nullptr},
            {"q.setOutputVar('W'); q.setScenario(sc); q.setScenarioVersion('B'); q.setHorizon(0); "
             "q.setStatistic('VALUE'); r = q.getScenValue();",
             cell(w, 5), nullptr},
            {"q.setOutputVar('W'); q.setScenario('S1'); q.setHorizon(0); q.setStatistic('VALUE'); r = "
             "q.getScenValue();",
             mtmOf(2), nullptr},
            {"q.setOutputVar('_value_'); q.setScenario('S3'); q.setResultSet('RS1'); q.setHorizon(1); "
             "q.setStatistic('VALUE'); r = q.getScenValue();",
             cell(rowOf(1), 8), nullptr},
            {"q.setOutputVar('W'); r = q.getScenValue();", mtmOf(2), L"has no statistic set"},
            {"q.setOutputVar('W'); q.setStatistic('MtM'); q.setResultSet('rs1'); r = q.getScenValue();",
             cell(w, kBaseColumn + 1), nullptr},
            {"q.setOutputVar('W'); q.setStatistic('MtM'); q.setResultSet('NORS'); r = q.getScenValue();", mtmOf(2),
             nullptr},
            {"q.setStatistic('NINST'); r = q.getScenValue();", 7, nullptr},
            {"q.setStatistic('EXPIREDATETIME'); r = q.getScenValue();", 200.5, nullptr},
            {"q.setStatistic('ALERTDATETIME'); r = q.getScenValue();", 100.5, nullptr},
            {"q.setStatistic('VALUE'); q.setScenario('S1'); r = q.getScenValue();", NAN,
             L"but no output variable is set"},
            {"q.setOutputVar('W'); q.setStatistic('VALUE'); q.setScenario('S1'); q.setHorizon(6); r = "
             "q.getScenValue();",
             NAN, L"greater than the number of horizons of the scenario"},
            {"q.setOutputVar('W'); q.setStatistic('VALUE'); q.setScenario('NOPE'); q.setHorizon(1); r = "
             "q.getScenValue();",
             NAN, L"No scenario of that name was found"},
            {"q.setOutputVar('W'); q.setStatistic('VALUE'); q.setHorizon(1); q.firstScenario(); q.nextScenario(); r = "
             "q.getScenValue();",
             cell(w, 5 + 1), nullptr},
            {"q.setOutputVar('W'); q.setStatistic('VALUE'); q.setHorizon(1); q.setScenario('S1'); q.firstScenario(); "
             "q.nextScenario();"
             " r = q.getScenValue();",
             cell(w, 5 + 1), nullptr},
            {"q.setOutputVar('W'); q.setStatistic('VALUE'); q.setHorizon(1); q.firstScenario(); q.nextScenario(); "
             "q.setScenario('S1');"
             " r = q.getScenValue();",
             cell(w, 0), nullptr},
            {vectorBody.c_str(), 15, nullptr},
        },
        nullptr);
}

/* The scenario top getters ask the pricing engine for the scenarios' top values when they are compiled; the others do not. */
TEST_F(QueryValueStress, TheScenarioTopGettersRequestTheScenariosTopValues) {
    ASSERT_EQ(make(kSlots, CMPE_KIND_COMPUTED), QOV_OK);
    ASSERT_EQ(compileAndInit("declare QueryValue q; method plain; r = q.getScenValue(); endmethod;"), QOV_OK) << compileLines();
    EXPECT_EQ(q.scenTopRequested, 0);
    rt<DestroyFn>(QRI_DESTROYCMPEXECUTOR)(x);
    x = nullptr;
    ASSERT_EQ(make(kSlots, CMPE_KIND_COMPUTED), QOV_OK);
    ASSERT_EQ(compileAndInit("declare QueryValue q; method top; array a[2]; r = q.getScenValueTop(); q.getScenVectorTop(a); endmethod;"),
              QOV_OK)
        << compileLines();
    EXPECT_EQ(q.scenTopRequested, 1);
}

/* Without value rows the lookup fails: a scalar is missing, an array gets one missing value. */
TEST_F(QueryValueStress, WithoutValueRowsTheGettersAnswerMissing) {
    ns()->query.valueRows = nullptr;
    ASSERT_EQ(make(kSlots, CMPE_KIND_COMPUTED), QOV_OK);
    runObjectCases({
        {"q.setOutputVar('W'); q.setStatistic('VALUE'); q.setScenario('S1'); q.setHorizon(2); r = q.getScenValue();", NAN, nullptr},
        {"array a[2]; a[1] = 5; a[2] = 6; q.setOutputVar('W'); q.setScenario('S1'); q.getScenVector(a); r = 0;"
         " if a[1] = . then r = r + 1; if a[2] = . then r = r + 10;", 11, nullptr},
    });
}

/*
** A computed roll-up program's object reads the prices of the position the
** slot rolls up: the scenario's state values with the cube's stride, the
** slot's base values at its instrument, a result set's base values, the
** cube's dates; a vector getter grows its buffer to the scenario's
** horizons on the cube.
*/
TEST_F(QueryValueStress, TheRollupComputationsReadTheSlotsPricesOfThePosition) {
    ASSERT_EQ(make(kSlots, CMPE_KIND_SCENQUERY), QOV_OK);
    /* the expected values by slot: a code picks the formula */
    enum : int32_t { kState11 = -1, kState01 = -2, kBase1 = -3, kSetBase1 = -4, kBase0 = -5 };
    runObjectCases(
        {
            {"q.setOutputVar('R1'); q.setStatistic('VALUE'); q.setScenario('S1'); q.setHorizon(2); r = "
             "q.getScenValue();",
             kState11, nullptr},
            {"q.setOutputVar('R1'); q.setStatistic('VALUE'); q.setScenario('S2'); q.setScenarioVersion('B'); "
             "q.setHorizon(0);"
             " r = q.getScenValue();",
             kState01, nullptr},
            {"q.setOutputVar('R1'); r = q.getScenValue();", kBase1, nullptr},
            {"q.setOutputVar('R0'); q.setStatistic('VALUE'); q.setScenario('S1'); q.setHorizon(0); r = "
             "q.getScenValue();",
             kBase0, nullptr},
            {"q.setOutputVar('R1'); q.setStatistic('MtM'); q.setResultSet('RS1'); r = q.getScenValue();", kSetBase1,
             nullptr},
            {"q.setStatistic('NINST'); r = q.getScenValue();", 1, nullptr},
            {"q.setStatistic('ALERTDATETIME'); r = q.getScenValue();", 300.25, nullptr},
            {"q.setStatistic('EXPIREDATETIME'); r = q.getScenValue();", 400.25, nullptr},
            {"q.setOutputVar('R1'); q.setStatistic('VALUE'); q.setScenario('S1'); q.setHorizon(4); r = "
             "q.getScenValue();",
             NAN, L"greater than the number of horizons of the scenario"},
            {"array a[4]; q.setOutputVar('R0'); q.setScenario('S1'); q.setStatistic('VALUE'); q.getScenVector(a);"
             " r = a[1] + a[2] + a[3]; if a[4] ne . then r = .;",
             -6, nullptr},
        },
        [](double code, int32_t slot) {
            const int32_t inst = 1 + slot % 2;
            switch (static_cast<int32_t>(code)) {
                case kState11: return stateOf(slot, 1, 1);
                case kState01: return stateOf(slot, 0, 1);
                case kBase1: return baseOf(inst, 1);
                case kBase0: return baseOf(inst, 0);
                case kSetBase1: return setBaseOf(slot, 2 * inst + 1);
                case -6: return stateOf(slot, 0, 0) + stateOf(slot, 1, 0) + stateOf(slot, 2, 0);
                default: return code;
            }
        });
}

/*
** A computed roll-up program over two logical cubes: the object finds and
** counts the scenarios of the cube its slot's thread prices, whatever cube
** it was set to.
*/
TEST_F(QueryValueStress, TheRollupComputationsKeepToTheirThreadsCube) {
    ns()->logicalCubes = 2;
    ns()->logicalToPhysical = physical;
    cubes[1].valuesPerHorizon = 2;
    /* cube 1's S1: one horizon, its own states on every slot */
    StressScenario second{};
    second.resultSet = 1;
    double secondStates[kSlots][2] = {};
    void* secondEntries[kSlots] = {};
    for (int32_t s = 0; s < kSlots; ++s) {
        secondStates[s][0] = 7000.0 + s;
        secondStates[s][1] = 8000.0 + s;
        secondEntries[s] = secondStates[s];
        threadPtrs[s]->currentCube = 1;
    }
    second.slotEntries = secondEntries;
    QueryScenario* s = nullptr;
    ASSERT_EQ(rt<QovStatus (*)(void**, int32_t, QueryScenario**)>(119)(runtime(), 1, &s), 0);
    snprintf(s->name, 33, "S1");
    s->columns = 1;
    s->perSet[1] = 1;
    s->stress = &second;
    uint8_t rebuilt = 0;
    ASSERT_EQ(rt<QovStatus (*)(void**, int32_t, uint8_t*)>(118)(runtime(), 2, &rebuilt), 0);
    ASSERT_EQ(make(kSlots, CMPE_KIND_SCENQUERY), QOV_OK);
    runObjectCases(
        {
            {"q.setOutputVar('R1'); q.setStatistic('VALUE'); q.setScenario('S1'); q.setHorizon(1); r = q.getScenValue();", -1, nullptr},
            {"q.setCube(1); q.setOutputVar('R1'); q.setStatistic('VALUE'); q.setScenario('S1'); q.setHorizon(1); r = q.getScenValue();",
             -1, nullptr},
            {"q.setCube(1); r = q.numScenarios();", 1, nullptr},
            {"length n $ 8; q.firstScenario(); n = q.getScenario(); q.nextScenario(); r = 0; if n = 'S1' then r = 1;"
             " if q.getScenario() = ' ' then r = r + 10;",
             11, nullptr},
        },
        [](double code, int32_t slot) { return code == -1 ? 8000.0 + slot : code; });
}

}  // namespace
}  // namespace rskt

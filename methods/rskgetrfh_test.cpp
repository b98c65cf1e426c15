/*
** Tests of GET_RF_BY_HORIZON and WATERFALL on the real method compiler
** against a compute object of four pricing threads (base case, simulated
** states of three horizons with two replications each), the economic
** history words, stress scenarios and the analysis scenarios of a
** DISTRIBUTE run; compile-time refusals, the method and block rules.
*/
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "cmpexecfixture_test.h"
#include "grid/pricing/qovrsk.h"
#include "qovrskinst.h"

namespace rskt {
namespace {

// Signature that build() uses to call the routine it fetches under QRI_SETUPRFVARS; the fetched
// pointer is used through this type, so the parameter list must match that routine exactly.
typedef QovStatus (*SetupRfVarsFn)(void**, CmpExecutor*, NameInfo*, int32_t);

constexpr int32_t kSlots = 4;
constexpr int32_t kWidth = 3;     /* doubles of a market state: IR1, IR2, IR3 */
constexpr int32_t kReps = 2;      /* replications per horizon of a thread */
constexpr int32_t kHorizons = 3;

/* The simulated value of risk factor f at horizon h (from 1), replication r on a slot. */
double simulated(int32_t f, int32_t h, int32_t r, int32_t slot) { return 1000.0 * h + 10.0 * r + f + 0.1 * slot; }

// Builds the compute object, history table and instance words by hand, so each expected value
// follows from the arrays below. A test sets run options, calls build() to compile, sets the time
// and replication of a slot, then runs a method and reads its variables. SetUp does not reset
// options, stressMode or analysisScenarios, so a test that calls TearDown and SetUp midway carries
// these over.
class Rfh : public Executor {
protected:
    OSTREL_OPTIONS options{};
    QovrskPrivate q{};
    CubeCtx cube{};
    std::vector<std::unique_ptr<ThreadCtx>> threads;
    ThreadCtx* threadPtrs[kSlots] = {};
    std::vector<std::vector<double>> states;
    // One base-case row per slot, read when the target horizon is 0 and no stress scenario
    // supplies its own base row.
    std::vector<std::vector<double>> bases;
    NameInfo vars[3]{};
    /* history: three rows of two doubles (IR1, IR2), stored newest in the middle */
    double historyData[6] = {-2, -20, -1, -10, -3, -30};
    // Byte offset of each factor's column in a history row. The -1 means IR3 has no history, so a
    // lookup before horizon 0 gives missing for it.
    int32_t historyCols[3] = {0, 8, -1};
    // Row numbers from oldest to newest. The newest is the last entry, row 1 (-1, -10), then row 0
    // (-2, -20), then row 2 (-3, -30); reading the rows in storage order would give different
    // answers.
    int32_t historyOrder[3] = {2, 0, 1};
    // A stride of 16 bytes (two doubles) and 3 rows. The stride must cover the largest column
    // offset plus eight bytes, here 8 + 8, or the lookup returns missing.
    EconHistoryRows history{16, 3, reinterpret_cast<uint8_t*>(historyData)};

    void SetUp() override {
        Executor::SetUp();
        ASSERT_EQ(importImage(fullStore(131)), 0);
        q.options = &options;
        // The functions pick the thread by execution slot number, so threadPtrs must hold an entry
        // for every slot that runs; a slot at or above threadCount gets missing.
        q.threadCount = kSlots;
        q.threads = threadPtrs;
        // With no node in q, the horizon limit comes from the cube's record, or from the shape
        // when the cube number is out of range. Both are set to 3, so the limit is the same either
        // way.
        q.shape.horizons = kHorizons;
        q.shape.cubeCount = 1;
        cube.horizons = kHorizons;
        q.cubes = &cube;
        states.assign(kSlots, std::vector<double>(static_cast<size_t>(kHorizons * kReps * kWidth)));
        bases.assign(kSlots, std::vector<double>(kWidth));
        for (int32_t s = 0; s < kSlots; ++s) {
            // After a second SetUp in one test the earlier contexts stay in the vector; back()
            // picks the new one, and threadPtrs is overwritten to match.
            threads.push_back(std::make_unique<ThreadCtx>());
            ThreadCtx* t = threads.back().get();
            t->stateWidth = kWidth;
            t->stateCount = kReps;
            // Replications count from 1: replication 1 is state 0 of a horizon and replication 2
            // is state 1. A replication outside 1 to 2 reads as missing.
            t->absFirstState = 1;
            // Fills the block in the order getrfh_value reads it: horizon, then replication, then
            // factor. For horizon 2, replication 2, IR1 the index is ((2 - 1) * 2 + 1) * 3 + 0 =
            // 9, which holds 2020 on slot 0.
            for (int32_t h = 1; h <= kHorizons; ++h)
                for (int32_t r = 1; r <= kReps; ++r)
                    for (int32_t f = 0; f < kWidth; ++f)
                        states[s][static_cast<size_t>(((h - 1) * kReps + r - 1) * kWidth + f)] = simulated(f, h, r, s);
            // IR3 is NaN in the base case so that WATERFALL has a missing value to pass over. The
            // slot number in the others shows up a read from the wrong thread.
            bases[s] = {100.0 + s, 200.0 + s, NAN};
            // These pointers go into the inner vectors' buffers, so states and bases must not be
            // resized or reassigned after this without setting them again.
            t->stateBlock = states[s].data();
            t->baseState = bases[s].data();
            threadPtrs[s] = t;
        }
        const char* names[3] = {"IR1", "IR2", "IR3"};
        for (int32_t i = 0; i < 3; ++i) {
            snprintf(vars[i].name, sizeof vars[i].name, "%s", names[i]);
            vars[i].kind = 1;
            // A byte offset into a market state row, not an index: 0, 8 and 16 become doubles 0, 1
            // and 2 when the value is read.
            vars[i].attr[1] = i * 8;
        }
        void** rtm = runtime();
        rtm[QRI_W_COMPUTE] = &q;
        rtm[QRI_W_HISTCOLUMNS] = historyCols;
        // The count itself is stored in the pointer-sized word, and historyValue casts it back; it
        // is not the address of a count.
        rtm[QRI_W_HISTCOLUMNCOUNT] = reinterpret_cast<void*>(intptr_t{3});
        rtm[QRI_W_HISTORDER] = historyOrder;
        rtm[QRI_W_HISTORDERCOUNT] = reinterpret_cast<void*>(intptr_t{3});
        rtm[QRI_W_HISTROWS] = &history;
    }
    void TearDown() override {
        // Clears the words that point at this fixture's own members, and the index word, before
        // the base class tears the executor down, so that the instance no longer refers to them.
        if (runtime() != nullptr)
            for (int32_t w : {QRI_W_COMPUTE, QRI_W_HISTCOLUMNS, QRI_W_HISTCOLUMNCOUNT, QRI_W_HISTORDER,
                              QRI_W_HISTORDERCOUNT, QRI_W_HISTROWS, QRI_W_RFLOOKUP})
                runtime()[w] = nullptr;
        Executor::TearDown();
    }
    /* Four pricing slots, the system variables the functions read, the program and the index. */
    void build(const std::string& program, int32_t kind = CMPE_KIND_PRICING) {
        ASSERT_EQ(make(kSlots, kind), QOV_OK);
        // Both variables are looked up through sysVars on every call. A missing time counts as 0,
        // while a missing replication makes a simulated value missing.
        x->sysVars[CMPE_SV_SIMTIME] = api->declareSymbol(x->compiler, "SimulationTime", 14, 'n', 'v');
        x->sysVars[CMPE_SV_SIMREP] = api->declareSymbol(x->compiler, "SimulationReplication", 21, 'n', 'v');
        // OTHER is declared as a variable but is not among vars, so it compiles and resolves to a
        // symbol yet has no index entry. That is what brings out the "not on the data vector"
        // message.
        for (const char* n : {"IR1", "IR2", "IR3", "OTHER"})
            ASSERT_NE(api->declareSymbol(x->compiler, n, static_cast<int64_t>(strlen(n)), 'n', 'v'), nullptr);
        ASSERT_EQ(compileAndInit(program), QOV_OK);
        // Set while the call sites are compiled, before any method runs. It stays 1 however many
        // call sites the program has, so it is a flag and not a count.
        EXPECT_EQ(x->rfhCalled.load(), 1) << "the executor knows horizon lookups are used";
        runtime()[QRI_W_RFLOOKUP] = nullptr;
        ASSERT_EQ(rt<SetupRfVarsFn>(QRI_SETUPRFVARS)(runtime(), x, vars, 3), QOV_OK);
    }
    void setTime(int32_t slot, double time, double rep) {
        *api->numAddress(x->sysVars[CMPE_SV_SIMTIME], exec(slot)) = time;
        *api->numAddress(x->sysVars[CMPE_SV_SIMREP], exec(slot)) = rep;
    }
    // Runs a compiled method under a chosen method type and block, which lets one program be tried
    // as input, pricing or mitigation. The type matters on a call site's first run on a slot, when
    // firstRun accepts or disables it.
    QovStatus runKind(const std::string& name, int32_t slot, int32_t kind, int32_t block = DVX_BLOCK_MAIN) {
        MethodSpec m = spec(name.c_str(), kind);
        return run(&m, block, slot);
    }
};

TEST_F(Rfh, HorizonsHistoryAndWaterfallOnFourSlots) {
    struct Case {
        const char* call;
        double time;                               /* SimulationTime */
        double (*expected)(int32_t slot);          /* null: missing */
        const wchar_t* message;                    /* null: none */
    };
    const wchar_t* notOnVector = L"The risk factor variable 'OTHER' in the function GET_RF_BY_HORIZON is not on the "
                                 L"current market state program data vector.";
    // The target horizon is the truncated argument plus SimulationTime. At time 2, an argument of
    // -3 gives -1, the newest history row (-1); -4 gives the second newest (-20 for IR2); -5 the
    // oldest (-3); -6 runs off the table and is missing. An argument of 2 gives 4, beyond the 3
    // horizons. With a NaN time the argument counts from 0. A literal such as 2.5 is returned as
    // it is, with no lookup, so it can end a WATERFALL as a default.
    const Case cases[] = {
        {"get_rf_by_horizon(ir1, 0)", 0, [](int32_t s) { return 100.0 + s; }, nullptr},
        {"get_rf_by_horizon(ir1, 0)", 2, [](int32_t s) { return simulated(0, 2, 2, s); }, nullptr},
        {"get_rf_by_horizon(ir1, -1)", 2, [](int32_t s) { return simulated(0, 1, 2, s); }, nullptr},
        {"get_rf_by_horizon(ir2, 1)", 2, [](int32_t s) { return simulated(1, 3, 2, s); }, nullptr},
        {"get_rf_by_horizon(ir1, -2)", 2, [](int32_t s) { return 100.0 + s; }, nullptr},
        {"get_rf_by_horizon(ir1, -3)", 2, [](int32_t) { return -1.0; }, nullptr},
        {"get_rf_by_horizon(ir2, -4)", 2, [](int32_t) { return -20.0; }, nullptr},
        {"get_rf_by_horizon(ir1, -5)", 2, [](int32_t) { return -3.0; }, nullptr},
        {"get_rf_by_horizon(ir1, -6)", 2, nullptr, nullptr},
        {"get_rf_by_horizon(ir3, -3)", 2, nullptr, nullptr},
        {"get_rf_by_horizon(ir1, 2)", 2, nullptr, nullptr},
        {"get_rf_by_horizon(ir1, .)", 2, nullptr, nullptr},
        {"get_rf_by_horizon(ir1, 1)", NAN, [](int32_t s) { return simulated(0, 1, 2, s); }, nullptr},
        {"get_rf_by_horizon(2.5, 0)", 2, [](int32_t) { return 2.5; }, nullptr},
        {"get_rf_by_horizon('ir2', 0)", 0, [](int32_t s) { return 200.0 + s; }, nullptr},
        {"get_rf_by_horizon(nm, -1)", 2, [](int32_t s) { return simulated(1, 1, 2, s); }, nullptr},
        {"get_rf_by_horizon(other, 0)", 2, nullptr, notOnVector},
        {"get_rf_by_horizon('NOPE', 0)", 2, nullptr,
         L"The resolved risk factor variable ''NOPE'' in the function GET_RF_BY_HORIZON could not be found."},
        {"waterfall(0, ir3, ir1, 1.0)", 0, [](int32_t s) { return 100.0 + s; }, nullptr},
        {"waterfall(0, ir3, ir3, 1.0)", 0, [](int32_t) { return 1.0; }, nullptr},
        {"waterfall(-1, ir2, ir1)", 2, [](int32_t s) { return simulated(1, 1, 2, s); }, nullptr},
        {"waterfall(0, ir3)", 0, nullptr, nullptr},
    };
    std::string program = "length nm $ 8; nm = 'IR2';";
    // One method per case gives every case its own call site and its own cached symbol, so no case
    // depends on what an earlier one resolved.
    for (size_t i = 0; i < std::size(cases); ++i)
        program += "method c" + std::to_string(i) + "; v = " + cases[i].call + "; endmethod;";
    ASSERT_NO_FATAL_FAILURE(build(program));
    for (int32_t slot = 0; slot < kSlots; ++slot)
        for (size_t i = 0; i < std::size(cases); ++i) {
            const Case& c = cases[i];
            setTime(slot, c.time, 2);
            // Lines gather over the cases of a slot, so each case compares with the count before
            // it. This also catches a message from a case that should be silent. The two lookup
            // errors per slot stay well below the limit of 20.
            size_t before = slotLines(slot).size();
            ASSERT_EQ(runNamed("c" + std::to_string(i), slot), QOV_OK) << c.call;
            double v = num("v", slot);
            if (c.expected == nullptr) EXPECT_TRUE(v != v) << c.call << " on slot " << slot;
            else EXPECT_EQ(v, c.expected(slot)) << c.call << " on slot " << slot;
            std::vector<std::wstring> lines = slotLines(slot);
            ASSERT_EQ(lines.size(), before + (c.message != nullptr ? 1 : 0)) << c.call;
            if (c.message != nullptr) {
                EXPECT_NE(lines.back().find(c.message), std::wstring::npos) << c.call;
            }
        }
}

// Argument and time are truncated before they are added: 1.5 becomes 1, plus time 1 gives horizon
// 2. The two functions keep separate flags in the slot's context, so each writes its own message
// once over the three rounds.
TEST_F(Rfh, AFractionalHorizonIsTruncatedWithOneMessagePerSlotAndFunction) {
    ASSERT_NO_FATAL_FAILURE(build("method f; v = get_rf_by_horizon(ir1, 1.5); w = waterfall(1.5, ir1); endmethod;"));
    const wchar_t* rfh = L"The relative horizon argument, 1.5, to the GET_RF_BY_HORIZON function isn't a whole number.";
    const wchar_t* wf = L"The relative horizon argument, 1.5, to the WATERFALL function isn't a whole number.";
    for (int32_t slot = 0; slot < kSlots; ++slot) {
        setTime(slot, 1, 1);
        for (int32_t round = 0; round < 3; ++round) {
            ASSERT_EQ(runNamed("f", slot), QOV_OK);
            EXPECT_EQ(num("v", slot), simulated(0, 2, 1, slot));
            EXPECT_EQ(num("w", slot), simulated(0, 2, 1, slot));
        }
        EXPECT_EQ(count(slotLines(slot), rfh), 1u) << slot;
        EXPECT_EQ(count(slotLines(slot), wf), 1u) << slot;
    }
}

TEST_F(Rfh, UnknownRiskFactorsWriteTwentyMessagesPerSlotThenOne) {
    // Of the 25 failing calls the first 20 write the message, the 21st writes the closing one and
    // the last four are silent. The counter belongs to the slot and function, not to the call
    // site.
    ASSERT_NO_FATAL_FAILURE(build("method m; do i = 1 to 25; v = get_rf_by_horizon(other, 0); end; endmethod;"));
    expectLimitPerSlot("m", L"The risk factor variable 'OTHER' in the function GET_RF_BY_HORIZON is not on",
                       L"The maximum number of errors for the GET_RF_BY_HORIZON function have occurred.");
}

TEST_F(Rfh, StressScenarioRowsAndTheirBaseRow) {
    ASSERT_NO_FATAL_FAILURE(build("method m0; v = get_rf_by_horizon(ir1, 0); endmethod;"
                                  "method m1; v = get_rf_by_horizon(ir2, 1); endmethod;"
                                  "method m2; v = get_rf_by_horizon(ir2, 2); endmethod;"));
    // Stress mode is read at run time, so it can be set after the build. From then on horizons
    // above 0 come from the slot's scenario and not from the simulated states.
    q.stressMode = 1;
    double withBase[9] = {7, 8, 9, 17, 18, 19, 27, 28, 29};
    StressScenario up{};
    up.rows = 3;
    // Row 0 now stands for horizon 0, which moves every later horizon down one row. At time 1, an
    // argument of 1 is horizon 2: row 2 here (28 for IR2), but row 1 (18) in the plain scenario.
    // An argument of 2 is horizon 3, which needs a fourth row here and is missing, while the plain
    // one still has it (28).
    up.startsAtZero = 1;
    up.states = withBase;
    StressScenario plain = up;
    plain.startsAtZero = 0;
    for (int32_t slot = 0; slot < kSlots; ++slot) {
        setTime(slot, 0, 1);
        ctx(slot)->stressScenario = slot % 2 == 0 ? &up : &plain;
        ASSERT_EQ(runNamed("m0", slot), QOV_OK);
        EXPECT_EQ(num("v", slot), slot % 2 == 0 ? 7.0 : 100.0 + slot) << "the base row, or the thread's base case";
        setTime(slot, 1, 1);
        ASSERT_EQ(runNamed("m1", slot), QOV_OK);
        EXPECT_EQ(num("v", slot), slot % 2 == 0 ? 28.0 : 18.0);
        ASSERT_EQ(runNamed("m2", slot), QOV_OK);
        if (slot % 2 == 0) EXPECT_TRUE(std::isnan(num("v", slot))) << "beyond the scenario's rows";
        else EXPECT_EQ(num("v", slot), 28.0);
        // Without a scenario the result is missing; there is no fallback to the simulated states,
        // which do hold a value for horizon 2.
        ctx(slot)->stressScenario = nullptr;
        ASSERT_EQ(runNamed("m1", slot), QOV_OK);
        EXPECT_TRUE(std::isnan(num("v", slot))) << "no scenario on the slot";
    }
}

TEST_F(Rfh, DistributeRunsChooseTheirAnalysisScenario) {
    // Must come before build(): the compile-time check reads the run type to decide whether a
    // scenario is needed and whether argument 3 names it.
    options.runType = 6;
    ASSERT_NO_FATAL_FAILURE(build("length sc $ 8;"
                                  "method IN1; v = get_rf_by_horizon(ir1, 1); w = get_rf_by_horizon(ir1, 1, 'up');"
                                  " u = get_rf_by_horizon(ir1, 1, sc); endmethod;"));
    double upRows[6] = {1, 2, 3, 11, 12, 13};
    double downRows[6] = {-1, -2, -3, -11, -12, -13};
    StressScenario down{};
    down.rows = 2;
    down.states = downRows;
    snprintf(down.name, sizeof down.name, "DOWN");
    // Copies the row count and the zero start flag from DOWN; the rows, the name and the link are
    // then replaced. The list is UP, then DOWN.
    StressScenario up = down;
    up.states = upRows;
    snprintf(up.name, sizeof up.name, "UP");
    up.next = &down;
    q.analysisScenarios = &up;
    const wchar_t* several = L"As the SCENARIO_ANALYSIS_DATA contains multiple scenarios";
    for (int32_t slot = 0; slot < kSlots; ++slot) {
        setTime(slot, 0, 1);
        DvxText* sc = api->charValue(api->findSymbol(x->compiler, "sc", 2, nullptr), exec(slot));
        // Blank-padded to the variable's length of 8; trailing blanks are stripped before the name
        // is compared, and case is ignored, so this finds DOWN.
        memcpy(sc->text, "down    ", 8);
        for (int32_t round = 0; round < 2; ++round) {
            ASSERT_EQ(runKind("IN1", slot, RSK_METH_INPUT), QOV_OK);
            EXPECT_TRUE(std::isnan(num("v", slot)));
            EXPECT_EQ(num("w", slot), 1.0) << "UP, found case-blind";
            if (round == 0) EXPECT_EQ(num("u", slot), -1.0) << "DOWN, named by the variable";
            else EXPECT_TRUE(std::isnan(num("u", slot))) << "the variable chooses again";
            // Changes the name between rounds. The call with a variable searches again and finds
            // nothing, while the literal 'up' keeps the scenario it chose in the first round.
            memcpy(sc->text, "nowhere ", 8);
        }
        std::vector<std::wstring> lines = slotLines(slot);
        EXPECT_EQ(count(lines, several), 1u) << "a two-argument call chooses once";
        EXPECT_EQ(count(lines, L"specifies the scenario 'nowhere' in the third argument"), 1u);
    }
    /* Exactly one scenario serves the two-argument form. */
    TearDown();
    SetUp();
    options.runType = 6;
    ASSERT_NO_FATAL_FAILURE(build("method IN1; v = get_rf_by_horizon(ir1, 1); endmethod;"));
    StressScenario only{};
    only.rows = 1;
    only.states = upRows;
    q.analysisScenarios = &only;
    setTime(0, 0, 1);
    ASSERT_EQ(runKind("IN1", 0, RSK_METH_INPUT), QOV_OK);
    EXPECT_EQ(num("v", 0), 1.0);
    // Slot 1 has not run this call yet, so its own record is still open and sees the empty list.
    // Slot 0 would go on using the scenario it has already chosen.
    q.analysisScenarios = nullptr;
    ASSERT_EQ(runKind("IN1", 1, RSK_METH_INPUT), QOV_OK);
    EXPECT_TRUE(std::isnan(num("v", 1)));
    EXPECT_EQ(count(slotLines(1), L"As the SCENARIO_ANALYSIS_DATA contains no scenario"), 1u);
}

TEST_F(Rfh, BlocksAndMethodTypesThatCannotLookAtHorizons) {
    ASSERT_NO_FATAL_FAILURE(build("method m; beginblock init; v = get_rf_by_horizon(ir1, 0); w = waterfall(0, ir1);"
                                  " endblock; beginblock main; v = get_rf_by_horizon(ir1, 0); w = waterfall(0, ir1);"
                                  " endblock; endmethod;"));
    for (int32_t slot = 0; slot < kSlots; ++slot) {
        setTime(slot, 0, 1);
        // Slots 0 and 1 break the block rule under an allowed method type; slots 2 and 3 break the
        // type rule, which is tested first, in an allowed block.
        const bool init = slot < 2;
        // The second round shows that a disabled call site returns missing without repeating its
        // message.
        for (int32_t round = 0; round < 2; ++round) {
            ASSERT_EQ(runKind("m", slot, init ? RSK_METH_PRICING : RSK_METH_MITIGATION,
                              init ? DVX_BLOCK_INIT : DVX_BLOCK_MAIN),
                      QOV_OK);
            EXPECT_TRUE(std::isnan(num("v", slot)));
            EXPECT_TRUE(std::isnan(num("w", slot)));
        }
        std::vector<std::wstring> lines = slotLines(slot);
        if (init) {
            EXPECT_EQ(count(lines, L"The function GET_RF_BY_HORIZON is not valid in the INIT block."), 1u);
            EXPECT_EQ(count(lines, L"The function WATERFALL is not valid in the INIT block."), 1u);
            /* The main block's own call sites work. */
            ASSERT_EQ(runKind("m", slot, RSK_METH_PRICING), QOV_OK);
            EXPECT_EQ(num("v", slot), 100.0 + slot);
        } else {
            EXPECT_EQ(count(lines, L"The function GET_RF_BY_HORIZON is not supported in the MITIGATION method."), 1u);
            EXPECT_EQ(count(lines, L"The function WATERFALL is not supported in the MITIGATION method."), 1u);
            /* The call sites stay disabled on the slot. */
            ASSERT_EQ(runKind("m", slot, RSK_METH_PRICING), QOV_OK);
            EXPECT_TRUE(std::isnan(num("v", slot)));
        }
    }
}

TEST_F(Rfh, CompileTimeChecksRefuseBadCallSites) {
    struct Case {
        const char* program;
        const wchar_t* message;
    };
    // The checks run in order: argument count, then method type for three arguments, then the type
    // of the horizon. Each program passes the checks before the one it is meant to fail.
    const Case refused[] = {
        {"method m; v = get_rf_by_horizon(ir1); endmethod;", L"The function GET_RF_BY_HORIZON expects 2 arguments."},
        {"method m; v = get_rf_by_horizon(ir1, 'a'); endmethod;",
         L"The second argument to the function GET_RF_BY_HORIZON must be a numeric value"},
        {"method m; v = get_rf_by_horizon(ir1, 1, 'UP'); endmethod;",
         L"A non-method calls the function GET_RF_BY_HORIZON with three arguments."},
        {"method PRICE_BOND; v = get_rf_by_horizon(ir1, 1, 'UP'); endmethod;",
         L"Only an input method can call GET_RF_BY_HORIZON with 3 arguments."},
        {"method m; v = waterfall(0); endmethod;", L"The function WATERFALL expects 2 or more arguments."},
        {"method m; v = waterfall('a', ir1); endmethod;", L"The first argument to the WATERFALL function must be"},
        {"array arr[2]; method m; v = waterfall(0, arr); endmethod;",
         L"The variable 'arr' in the function WATERFALL is not the correct type"},
    };
    for (const Case& c : refused) {
        TearDown();
        SetUp();
        ASSERT_EQ(make(1, CMPE_KIND_PRICING), QOV_OK);
        // Counts what the journal already holds, so the test asks for exactly one new line
        // whatever was written earlier.
        size_t had = count(journalLines(api->compileJournal(x->compiler)), c.message);
        EXPECT_NE(compile(std::string("length nm $ 4;") + c.program), QOV_OK) << c.program;
        EXPECT_EQ(count(journalLines(api->compileJournal(x->compiler)), c.message), had + 1) << c.program;
    }
    /* In a DISTRIBUTE run the scenario argument is a character literal or variable. */
    TearDown();
    SetUp();
    options.runType = 6;
    ASSERT_EQ(make(1, CMPE_KIND_PRICING), QOV_OK);
    const wchar_t* bad = L"The third argument to the function GET_RF_BY_HORIZON must be a string";
    size_t had = count(journalLines(api->compileJournal(x->compiler)), bad);
    // The horizon and the method type are acceptable here, so only the numeric third argument is
    // refused. Outside a DISTRIBUTE run its type is not looked at.
    EXPECT_NE(compile("method IN1; v = get_rf_by_horizon(ir1, 1, 3); endmethod;"), QOV_OK);
    EXPECT_EQ(count(journalLines(api->compileJournal(x->compiler)), bad), had + 1);
}

}  // namespace
}  // namespace rskt

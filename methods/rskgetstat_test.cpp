/*
** Tests of GET_STATISTIC and STATE_INFO on the real method compiler: the
** statistics work record of four statistics threads with stored rows of
** earlier horizons, built-in and user statistics, the counted messages
** per slot and the refusals; the analysis and state attributes of a Monte
** Carlo cube in the base case, at later states and in scenario mode.
*/
#include <cmath>
#include <string>
#include <vector>

#include "cmpexecfixture_test.h"
#include "grid/control/ostrelstatnames.h"
#include "grid/pricing/qovrsk.h"
#include "qovrskinst.h"

namespace rskt {
namespace {

// Four slots let the tests prove that values, counters and journals are kept per slot: the
// expected numbers below include the slot, so reading another slot's record gives a wrong value.
constexpr int32_t kSlots = 4;
// A statistic's number is also its index in a stored row, so the four extra doubles follow the
// built-in ones directly: 'dm1' is expected at 39, 'US1' at 40 and 'us2' at 41.
constexpr int32_t kRowDoubles = STATS_BUILTIN + 4;  /* two distortion measures, two user statistics */
constexpr int32_t kCubeHorizons = 4;

/* The current value of statistic k on a slot, and the stored value at horizon h (row 1 of its table). */
double current(int32_t k, int32_t slot) { return -(k + 1) - 1000.0 * slot; }
// Current values are negative and stored ones positive, so a result shows which source it came
// from: stored(2, 41) is 2041, while current(40, 3) is -41 - 3000 = -3041.
double stored(int32_t h, int32_t k) { return 1000.0 * h + k; }

// Stands in for the statistics computation: the call site's compile step allocates the work
// record, and build then fills it by hand with known numbers. The work record holds plain pointers
// into the members here, so these must keep their size and place for as long as a compiled method
// may run.
class GetStat : public Executor {
protected:
    std::vector<StatsCurrent> currents;
    std::vector<std::vector<double>> users;
    std::vector<std::vector<double>> tableRows;
    std::vector<GetStatTable> tables;
    GetStatSlot slots[kSlots]{};

    void SetUp() override {
        Executor::SetUp();
        ASSERT_EQ(importImage(fullStore(131)), 0);
        testNodeSetCubes(node, 1, 131);
        // Set after testNodeSetCubes so that this count is the one that stays. With four horizons,
        // 5 is the first absolute horizon refused and -4 the first lookback refused, since a
        // lookback must be smaller than the count.
        static_cast<NodeState*>(node)->cubes[0].horizonCount = kCubeHorizons;
    }
    // Compiles first and fills afterwards, because the work record comes into being only when a
    // GET_STATISTIC call is compiled; a program without such a call fails at the null check. A
    // failed ASSERT leaves just this helper, which is why callers wrap it in
    // ASSERT_NO_FATAL_FAILURE.
    void build(const std::string& program) {
        ASSERT_EQ(make(kSlots, CMPE_KIND_STATISTICS), QOV_OK);
        ASSERT_EQ(compileAndInit(program), QOV_OK);
        auto* w = static_cast<GetStatWork*>(x->getStat);
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->called, 1);
        // Both vectors get their full size before any element's address is taken below; growing
        // them later would leave the slots' pointers dangling.
        currents.assign(kSlots, StatsCurrent{});
        users.assign(kSlots, std::vector<double>(kRowDoubles - STATS_BUILTIN));
        for (int32_t s = 0; s < kSlots; ++s) {
            for (int32_t k = 0; k < STATS_BUILTIN; ++k) currents[s].builtIn[k] = current(k, s);
            // The user values of the current horizon start at index 0 of their own array, whereas
            // in a stored row they follow the built-in ones. The run step subtracts STATS_BUILTIN
            // in the same way.
            for (int32_t u = STATS_BUILTIN; u < kRowDoubles; ++u) users[s][u - STATS_BUILTIN] = current(u, s);
            currents[s].user = users[s].data();
            slots[s].row = 1;
            slots[s].current = &currents[s];
        }
        // Each table has two rows, and row 0 stays NAN. As every slot points at row 1, a lookup
        // that ignored the row would give a missing value instead of a plausible number.
        tableRows.assign(kCubeHorizons, std::vector<double>(2 * kRowDoubles, NAN));
        tables.assign(kCubeHorizons, GetStatTable{});
        // Horizons count from 1 and tables from 0, so horizon h is kept in tables[h - 1], matching
        // the run step's start + target - 1.
        for (int32_t h = 1; h <= kCubeHorizons; ++h) {
            for (int32_t k = 0; k < kRowDoubles; ++k) tableRows[h - 1][kRowDoubles + k] = stored(h, k);
            tables[h - 1].rows = tableRows[h - 1].data();
            tables[h - 1].rowCount = 2;
        }
        // This is both the distance between rows and the upper bound for a statistic's number, so
        // it must agree with the layout written above.
        w->rowDoubles = kRowDoubles;
        w->slots = slots;
        w->slotCount = kSlots;
        w->tables = tables.data();
        w->tableCount = kCubeHorizons;
    }
};

TEST_F(GetStat, CurrentAndEarlierHorizonsOnFourSlots) {
    struct Case {
        const char* call;
        int32_t horizon;                          /* the slot's current horizon */
        double (*expected)(int32_t slot);         /* null: missing */
        // Null means that the run must add no line at all. A horizon later than the current one,
        // or a lookback to before the first, gives a missing value silently.
        const wchar_t* message;
    };
    const wchar_t* beyond = L"The value for the absolute horizon index specified as the second argument to the function "
                            L"GET_STATISTIC exceeds the maximum number of horizons.";
    const wchar_t* bad = L"The horizon index value specified as the second argument to the function GET_STATISTIC cannot "
                         L"be a missing value and cannot be zero.";
    // Some cases traced: 'STD' at -1 on horizon 3 becomes -1 + 3 = 2 and reads stored(2), but on
    // horizon 1 it becomes 0 and is missing. 1.9 is truncated to 1, so on horizon 2 it reads
    // stored(1).
    const Case cases[] = {
        {"get_statistic('var', 1)", 1, [](int32_t s) { return current(ST_VAR, s); }, nullptr},
        {"get_statistic('var', 1)", 3, [](int32_t) { return stored(1, ST_VAR); }, nullptr},
        {"get_statistic('STD', -1)", 1, nullptr, nullptr},
        {"get_statistic('STD', -1)", 3, [](int32_t) { return stored(2, ST_STD); }, nullptr},
        {"get_statistic('Mean', 2)", 1, nullptr, nullptr},
        {"get_statistic('eepe', 4)", 4, [](int32_t s) { return current(ST_EEPE, s); }, nullptr},
        {"get_statistic('MEAN', 5)", 4, nullptr, beyond},
        /* DM1 is the second of the environment's distortion measures in its list: number 39. */
        {"get_statistic('dm1', 3)", 3, [](int32_t s) { return current(39, s); }, nullptr},
        {"get_statistic('US1', 2)", 2, [](int32_t s) { return current(40, s); }, nullptr},
        {"get_statistic('us2', h)", 3, [](int32_t) { return stored(1, 41); }, nullptr},
        {"get_statistic('var', z)", 3, nullptr, bad},
        {"get_statistic('var', m)", 3, nullptr, bad},
        {"get_statistic('var', 1.9)", 2, [](int32_t) { return stored(1, ST_VAR); }, nullptr},
    };
    // The horizons z and m have to be variables: a literal 0 or missing value is refused when the
    // call is compiled and would never reach the check made at run time.
    std::string program = "h = 1; z = 0; m = .;";
    for (size_t i = 0; i < std::size(cases); ++i)
        program += "method c" + std::to_string(i) + "; v = " + cases[i].call + "; endmethod;";
    ASSERT_NO_FATAL_FAILURE(build(program));
    for (int32_t slot = 0; slot < kSlots; ++slot)
        for (size_t i = 0; i < std::size(cases); ++i) {
            const Case& c = cases[i];
            ctx(slot)->statHorizon = c.horizon;
            // A slot's journal keeps the lines of earlier cases, so each case is judged by what it
            // adds.
            size_t before = slotLines(slot).size();
            ASSERT_EQ(runNamed("c" + std::to_string(i), slot), QOV_OK) << c.call;
            double v = num("v", slot);
            // The missing value is a NaN and unequal to itself, so it can't be tested with
            // EXPECT_EQ.
            if (c.expected == nullptr) EXPECT_TRUE(v != v) << c.call << " on slot " << slot;
            else EXPECT_EQ(v, c.expected(slot)) << c.call << " at horizon " << c.horizon << " on slot " << slot;
            std::vector<std::wstring> lines = slotLines(slot);
            ASSERT_EQ(lines.size(), before + (c.message != nullptr ? 1 : 0)) << c.call;
            if (c.message != nullptr) {
                EXPECT_NE(lines.back().find(c.message), std::wstring::npos) << c.call;
            }
        }
}

// Twelve rounds exceed the limit of ten, so the two limited messages stop at 10 while the absolute
// one, counted with limit 0, appears all 12 times. The lookback of -4 is refused because 4 is not
// less than the four horizons, whatever the current horizon is.
TEST_F(GetStat, LookbacksAndZeroHorizonsWarnTenTimesPerSlotBeyondHorizonsEveryTime) {
    ASSERT_NO_FATAL_FAILURE(build("z = 0; method m; do i = 1 to 12; a = get_statistic('MEAN', -4);"
                                  " b = get_statistic('MEAN', z); c = get_statistic('MEAN', 5); end; endmethod;"));
    auto runSlot = [&](int32_t slot) {
        ctx(slot)->statHorizon = 2;
        EXPECT_EQ(runNamed("m", slot), QOV_OK);
    };
    // Slot 1 runs on its own thread beside slot 0. A counter shared between the slots would leave
    // fewer than ten lines in at least one journal.
    std::thread other(runSlot, 1);
    runSlot(0);
    other.join();
    for (int32_t slot = 0; slot < 2; ++slot) {
        std::vector<std::wstring> lines = slotLines(slot);
        EXPECT_EQ(count(lines, L"exceeds the maximum number of horizons for lookback."), 10u) << slot;
        EXPECT_EQ(count(lines, L"cannot be a missing value and cannot be zero."), 10u) << slot;
        // The full stop in the searched text matters: without it the lookback message, which goes
        // on with "for lookback", would be counted here too.
        EXPECT_EQ(count(lines, L"exceeds the maximum number of horizons."), 12u) << slot;
    }
    // A slot that ran nothing must have no lines, which shows that messages go to the calling
    // slot's journal.
    EXPECT_TRUE(slotLines(2).empty());
}

TEST_F(GetStat, CompileTimeChecksRefuseBadCallSites) {
    struct Case {
        const char* call;
        const wchar_t* message;
    };
    const Case refused[] = {
        {"get_statistic('var')", L"The GET_STATISTIC function requires 2 arguments."},
        {"get_statistic(nm, 1)", L"The function GET_STATISTIC expects the first argument to be a literal string"},
        {"get_statistic('NOPE', 1)", L"does not match a valid built-in or user-defined statistic name."},
        {"get_statistic('var', 'a')", L"The function GET_STATISTIC expects the second argument to be a numeric"},
        {"get_statistic('var', 0)", L"cannot be a missing value and cannot be zero."},
        {"get_statistic('var', .)", L"cannot be a missing value and cannot be zero."},
    };
    for (const Case& c : refused) {
        // Every case needs a fresh executor, as the previous one has failed to compile. The first
        // TearDown undoes the framework's own SetUp, and the last SetUp is undone by the
        // framework.
        TearDown();
        SetUp();
        ASSERT_EQ(make(1, CMPE_KIND_STATISTICS), QOV_OK);
        // Counting before and after shows that the refusal writes its message exactly once.
        size_t had = count(journalLines(api->compileJournal(x->compiler)), c.message);
        EXPECT_NE(compile(std::string("length nm $ 4; method m; v = ") + c.call + "; endmethod;"), QOV_OK) << c.call;
        EXPECT_EQ(count(journalLines(api->compileJournal(x->compiler)), c.message), had + 1) << c.call;
    }
}

class StateInfo : public Executor {
protected:
    // The runtime is given a raw pointer to this member, which TearDown takes back before the base
    // class cleans up.
    QovrskPrivate q{};

    void build(const std::string& program) {
        ASSERT_EQ(importImage(fullStore(131)), 0);
        testNodeSetCubes(node, 1, 131);
        auto* n = static_cast<NodeState*>(node);
        n->cubes[0].analysisType = 7;
        snprintf(n->cubes[0].analysisName, sizeof n->cubes[0].analysisName, "MC1");
        const wchar_t* month = L"MONTH";
        // Copied element by element because QOVChar is a different type from wchar_t; the length
        // is set separately.
        for (int32_t i = 0; i < 5; ++i) n->cubes[0].intervalName[i] = static_cast<QOVChar>(month[i]);
        n->cubes[0].intervalNameLength = 5;
        n->confidenceLevel = 0.99;
        n->creationDate = 21915;
        ASSERT_EQ(make(kSlots, CMPE_KIND_PRICING), QOV_OK);
        // The symbols are kept in sysVars because state() finds each slot's value address through
        // them. The number after each name is its length.
        x->sysVars[CMPE_SV_BASECASE] = api->declareSymbol(x->compiler, "BaseCase", 8, 'n', 'v');
        x->sysVars[CMPE_SV_SIMTIME] = api->declareSymbol(x->compiler, "SimulationTime", 14, 'n', 'v');
        x->sysVars[CMPE_SV_SIMHORIZON] = api->declareSymbol(x->compiler, "SimulationHorizon", 17, 'n', 'v');
        x->sysVars[CMPE_SV_STATENUMBER] = api->declareSymbol(x->compiler, "StateNumber", 11, 'n', 'v');
        ASSERT_EQ(compileAndInit(program), QOV_OK);
    }
    void TearDown() override {
        if (runtime() != nullptr) runtime()[QRI_W_COMPUTE] = nullptr;
        Executor::TearDown();
    }
    // Gives every variable a different value, so a mix-up shows: time 2 on slot 3 makes horizon 60
    // and state number 23.
    void state(int32_t slot, double baseCase, double time) {
        *api->numAddress(x->sysVars[CMPE_SV_BASECASE], exec(slot)) = baseCase;
        *api->numAddress(x->sysVars[CMPE_SV_SIMTIME], exec(slot)) = time;
        *api->numAddress(x->sysVars[CMPE_SV_SIMHORIZON], exec(slot)) = time * 30;
        *api->numAddress(x->sysVars[CMPE_SV_STATENUMBER], exec(slot)) = 10 * time + slot;
    }
    // Character values are blank-padded, so trailing blanks are cut. For an all-blank value the
    // search finds nothing, npos + 1 wraps to 0, and the result is empty.
    std::string text(const char* name, int32_t slot) {
        DvxText* t = api->charValue(api->findSymbol(x->compiler, name, static_cast<int64_t>(strlen(name)), nullptr), exec(slot));
        std::string v(t->text, static_cast<size_t>(t->length));
        return v.substr(0, v.find_last_not_of(' ') + 1);
    }
};

TEST_F(StateInfo, AttributesOfTheBaseCaseAndOfLaterStatesOnFourSlots) {
    // The unknown attribute is passed in a variable because a literal 'foo' is already refused at
    // compile time.
    ASSERT_NO_FATAL_FAILURE(build(
        "length t $ 20 n $ 20 sm $ 20 si $ 20 short $ 4 attr $ 12; attr = 'foo';"
        "method m; call state_info('ANALYSISTYPE', t); call state_info('analysisname', n);"
        " call state_info('simulationmethod', sm); call state_info('SimulationInterval', si);"
        " call state_info('simulationtime', st); call state_info('simulationhorizon', sh);"
        " call state_info('statenumber', sn); call state_info('alpha', al); call state_info('creationdate', cd);"
        " call state_info('analysistype', short); call state_info(attr, x); endmethod;"));
    for (int32_t slot = 0; slot < kSlots; ++slot) {
        state(slot, 1, 0);
        ASSERT_EQ(runNamed("m", slot), QOV_OK);
        EXPECT_EQ(text("t", slot), "BASECASE");
        EXPECT_EQ(text("n", slot), "BASECASE");
        EXPECT_EQ(text("sm", slot), "");
        EXPECT_EQ(text("si", slot), "");
        EXPECT_EQ(num("st", slot), 0);
        EXPECT_EQ(num("sn", slot), slot);
        state(slot, 0, 2);
        ASSERT_EQ(runNamed("m", slot), QOV_OK);
        EXPECT_EQ(text("t", slot), "SIMULATION");
        EXPECT_EQ(text("n", slot), "MC1");
        EXPECT_EQ(text("sm", slot), "MONTECARLO");
        EXPECT_EQ(text("si", slot), "MONTH");
        EXPECT_EQ(num("st", slot), 2);
        EXPECT_EQ(num("sh", slot), 60);
        EXPECT_EQ(num("sn", slot), 20 + slot);
        EXPECT_EQ(num("al", slot), 0.99);
        EXPECT_EQ(num("cd", slot), 21915);
        EXPECT_EQ(text("short", slot), "SIMU") << "a longer text is cut to the variable";
        EXPECT_TRUE(std::isnan(num("x", slot))) << "an unknown attribute leaves the prepared missing value";
        // Two, since the method has run twice on this slot and reports the attribute once per run.
        EXPECT_EQ(count(slotLines(slot), L"The first argument to the STATE_INFO routine must specify a valid attribute"),
                  2u);
    }
    /* In scenario mode the analysis name is the slot's stress scenario's. */
    q.stressMode = 1;
    runtime()[QRI_W_COMPUTE] = &q;
    StressScenario up{};
    snprintf(up.name, sizeof up.name, "UP");
    ctx(3)->stressScenario = &up;
    ASSERT_EQ(runNamed("m", 3), QOV_OK);
    EXPECT_EQ(text("n", 3), "UP");
    // With scenario mode still on, a slot without a scenario must give an empty name, not fall
    // back to "MC1".
    ctx(3)->stressScenario = nullptr;
    ASSERT_EQ(runNamed("m", 3), QOV_OK);
    EXPECT_EQ(text("n", 3), "");
}

TEST_F(StateInfo, SystemVariablesNeedAMethodThatMayReadThem) {
    // st starts at 5, so a missing value afterwards proves that the routine cleared it.
    ASSERT_NO_FATAL_FAILURE(build("method m; st = 5; call state_info('simulationtime', st); endmethod;"));
    state(0, 0, 2);
    MethodSpec input = spec("m", RSK_METH_INPUT);
    ASSERT_EQ(run(&input, DVX_BLOCK_MAIN, 0), QOV_OK);
    EXPECT_TRUE(std::isnan(num("st", 0)));
    EXPECT_EQ(count(slotLines(0), L"The STATE_INFO routine cannot access 'SimulationTime' from a 'INPUT' method."), 1u);
    /* Run outside a method call: the slot has no method. */
    DvxMethod* compiled = api->methodByName(x->compiler, "m", 1);
    ASSERT_EQ(api->run(exec(1), compiled, DVX_BLOCK_MAIN), QOV_OK);
    EXPECT_TRUE(std::isnan(num("st", 1)));
    EXPECT_EQ(count(slotLines(1), L"The STATE_INFO routine cannot access 'SimulationTime' outside of a method call."), 1u);
}

TEST_F(StateInfo, CompileTimeChecksRefuseBadCallSites) {
    struct Case {
        const char* call;
        const wchar_t* message;
    };
    const Case refused[] = {
        {"state_info('alpha')", L"Exactly two arguments are expected to the STATE_INFO routine."},
        {"state_info(1, x)", L"The first argument to the STATE_INFO routine must be a string"},
        {"state_info('foo', x)", L"The first argument to the STATE_INFO routine must specify a valid attribute"},
        {"state_info('alpha', 1)", L"The second argument to the STATE_INFO routine must be a variable."},
        {"state_info('alpha', c)", L"The second argument to the STATE_INFO routine must be a numeric variable."},
        {"state_info('analysistype', x)", L"The second argument to the STATE_INFO routine must be a character variable."},
    };
    ASSERT_EQ(importImage(fullStore(131)), 0);
    for (const Case& c : refused) {
        // Only the executor is replaced for each case; the imported image stays. x is set to null
        // so that a failing make leaves no pointer to the destroyed executor.
        if (x != nullptr) rt<DestroyFn>(QRI_DESTROYCMPEXECUTOR)(x);
        x = nullptr;
        ASSERT_EQ(make(1, CMPE_KIND_PRICING), QOV_OK);
        size_t had = count(journalLines(api->compileJournal(x->compiler)), c.message);
        EXPECT_NE(compile(std::string("length c $ 8; method m; call ") + c.call + "; endmethod;"), QOV_OK) << c.call;
        EXPECT_EQ(count(journalLines(api->compileJournal(x->compiler)), c.message), had + 1) << c.call;
    }
}

}  // namespace
}  // namespace rskt

/*
** Tests of the QueryValue object on the real method compiler over four
** slots: parameters resolved against the node's query values (one cube of
** two horizons, and a comparison join of cubes of three and two horizons),
** their messages and limits, the vector getters, reset, the getters of the
** wrong kind of run, and the stress scenarios walked and named.
*/
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "cmpexecfixture_test.h"
#include "grid/control/ostrelrows.h"
#include "grid/node/ostrel.h"
#include "rskqscen.h"

namespace rskt {
namespace {

constexpr int32_t kStats = 38;
// A row is an 80-byte header followed by 38 doubles, 384 bytes in all; statsRows writes rows and
// places statistics by this stride.
constexpr int64_t kStride = 80 + 8 * kStats;
constexpr int32_t kVar = 4;     /* VAR among the built-in statistics */
// The position that the cases expect both from the statistic 'pl' and from an object that has no
// statistic set.
constexpr int32_t kValue = 3;

// The rest of the struct is zeroed, and snprintf cuts a name that is too long for the field while
// still terminating it.
NameInfo named(const char* name) {
    NameInfo v{};
    snprintf(v.name, sizeof v.name, "%s", name);
    return v;
}

/*
** Statistic k of variable p at global horizon h is 1000h + 100p + k + 0.5
** (top rows 10000 more), its base value -(1000h + 100p) (top rows 10000
** less). Each horizon block lists the variables as RISK, PL, VALUE.
*/
double statOf(int32_t h, int32_t p, int32_t k, double top = 0) { return 1000.0 * h + 100.0 * p + k + 0.5 + top; }
// These values and those of statOf are whole numbers or halves, which a double holds exactly, so
// the tests can compare with EXPECT_EQ instead of a tolerance.
double mtmOf(int32_t h, int32_t p) { return -(1000.0 * h + 100.0 * p); }

// Builds three rows per horizon for the global horizons in ascending order. Callers keep the
// returned buffer alive while the node points into it.
std::vector<uint8_t> statsRows(int32_t horizons, double offset) {
    // The order differs from the order of the variable list on purpose of the data: the row at
    // position 0 belongs to variable 1. A reader that took the position for the variable would
    // return PL's numbers for RISK.
    const int32_t blockOrder[3] = {1, 0, 2};
    std::vector<uint8_t> rows(static_cast<size_t>(kStride * 3 * horizons));
    for (int32_t h = 0; h < horizons; ++h)
        for (int32_t i = 0; i < 3; ++i) {
            // For h = 1 and i = 0 this is row 3, at byte 1152, and it holds variable 1.
            uint8_t* row = rows.data() + kStride * (3 * h + i);
            OSTREL_HEADERROW hdr{};
            hdr.outVar = blockOrder[i];
            // The offset is subtracted here but added to the statistics, so a top row differs from
            // its plain row in both: at h = 0 and variable 1 the base value is -100 plain and
            // -10100 in the top rows.
            hdr.baseValue = mtmOf(h, blockOrder[i]) - offset;
            memcpy(row, &hdr, sizeof hdr);
            for (int32_t k = 0; k < kStats; ++k) {
                double v = statOf(h, blockOrder[i], k, offset);
                memcpy(row + 80 + 8 * k, &v, 8);
            }
        }
    return rows;
}

// The body must leave its answer in r, which runCases reads back after the run. A null message
// checks nothing; it does not assert that the run was silent.
struct Case {
    const char* body;
    double expected;          /* NAN: missing */
    const wchar_t* message;   /* a line the run writes to its slot's journal; null: none expected */
};

// The node receives raw pointers to the arrays and row buffers held here, so they are members that
// live as long as the fixture and not locals of query().
class QueryValueObject : public Executor {
protected:
    // The position in this list is the variable number p of statOf and mtmOf: PL is 0, RISK 1 and
    // VALUE 2.
    NameInfo clientVars[3] = {named("PL"), named("RISK"), named("VALUE")};
    NameInfo varTable[3] = {named("X"), named("NOTIONAL"), named("_value_")};
    // Zero-based positions in varTable: 1 is NOTIONAL and 2 is _value_.
    int32_t instVars[2] = {1, 2};
    // Two values per cube, cube after cube, in the order of instVars. NOTIONAL therefore reads 11
    // in the first cube and 33 in the second.
    double instValues[4] = {11, 22, 33, 44};
    int32_t physical[2] = {0, 1};
    std::vector<uint8_t> rows, topRows;

    NodeState* ns() { return static_cast<NodeState*>(node); }

    /* Logical cubes over physical cubes of the given horizons, with the query's values; kind 8 reads the same list. */
    void query(int32_t logical, std::initializer_list<int32_t> horizons, int32_t runType = 1) {
        testNodeSetCubes(node, static_cast<int32_t>(horizons.size()), 131);
        // The running total numbers horizons across cubes. With {3, 2} the second cube's horizons
        // are global indexes 3 and 4 of a total of 5.
        int32_t i = 0, total = 0;
        for (int32_t h : horizons) {
            ns()->cubes[i++].horizonCount = h;
            total += h;
        }
        ns()->horizons = total;
        ns()->logicalCubes = logical;
        // A single logical cube gets no map at all; with two, the map is the identity.
        ns()->logicalToPhysical = logical > 1 ? physical : nullptr;
        ns()->outVars = clientVars;
        ns()->outVarCount = 3;
        ns()->options.runType = runType;
        // Both buffers are replaced before their addresses are stored below. Calling query() again
        // frees or reuses the old storage, so pointers taken earlier must not be kept.
        rows = statsRows(total, 0);
        topRows = statsRows(total, 10000);
        NodeQueryValues& q = ns()->query;
        q.statsRows = rows.data();
        q.topStatsRows = topRows.data();
        // Both executor kinds start from the same names. A test that wants a different roll-up
        // list must replace this pointer after calling query(), or it is overwritten here.
        q.rollupVars = clientVars;
        q.rollupVarCount = 3;
        q.varTable = varTable;
        q.varTableCount = 3;
        q.instVars = instVars;
        q.instVarCount = 2;
        q.instValues = instValues;
    }
    /* A method per case, each with its own object; "q." in a body names it. */
    static std::string program(const std::vector<Case>& cases) {
        std::string text;
        for (size_t i = 0; i < cases.size(); ++i) {
            const std::string q = "q" + std::to_string(i);
            std::string body = cases[i].body;
            // Only the letter is replaced, and the search resumes past the inserted name and its
            // dot. For case 12, "q.reset()" becomes "q12.reset()". A body must not contain "q."
            // for any other purpose, such as at the end of a longer name.
            for (size_t at = body.find("q."); at != std::string::npos; at = body.find("q.", at + q.size() + 1))
                body.replace(at, 1, q);
            // The 7 is a marker that no case expects, so a body that never assigns r fails instead
            // of passing on the result of an earlier method.
            text += "declare QueryValue " + q + "; method c" + std::to_string(i) + "; r = 7; h5 = 5; " + body + " endmethod;";
        }
        return text;
    }
    std::string compileLines() {
        std::string all;
        // Each wide character is narrowed to a char, which is enough for the plain text these
        // lines are searched for and printed as.
        for (const std::wstring& l : journalLines(api->compileJournal(x->compiler))) all += std::string(l.begin(), l.end()) + "\n";
        return all;
    }
    /* Every case on every slot: its result and, when one is named, its message. */
    void runCases(const std::vector<Case>& cases) {
        // All cases are compiled as one program, so a single body that does not compile fails the
        // whole list. ASSERT returns from this function, not from the test that called it.
        ASSERT_EQ(compileAndInit(program(cases)), QOV_OK) << compileLines();
        for (int32_t slot = 0; slot < 4; ++slot)
            for (size_t i = 0; i < cases.size(); ++i) {
                const Case& c = cases[i];
                const std::vector<std::wstring> lines = runLines("c" + std::to_string(i), slot);
                const double r = num("r", slot);
                // A missing value is a NaN, which is unequal even to itself, so it needs its own
                // branch.
                if (std::isnan(c.expected)) {
                    EXPECT_TRUE(std::isnan(r)) << c.body << " gave " << r << " on slot " << slot;
                } else {
                    EXPECT_EQ(r, c.expected) << c.body << " on slot " << slot;
                }
                // Messages are compared on the first slot, while results are compared on all four.
                // Exactly one matching line is required, so a message repeated within a run fails
                // too.
                if (c.message != nullptr && slot == 0) {
                    EXPECT_EQ(count(lines, c.message), 1u) << c.body;
                }
            }
    }
    std::string text(const char* name, int32_t slot) {
        DvxSymbol* s = api->findSymbol(x->compiler, name, static_cast<int64_t>(strlen(name)), nullptr);
        // An unknown symbol or an absent value gives "?", which keeps it apart from a blank
        // variable, returned as an empty string.
        const DvxText* t = s != nullptr ? api->charValue(s, exec(slot)) : nullptr;
        if (t == nullptr) return "?";
        std::string v(t->text, static_cast<size_t>(t->length));
        // Trailing blanks are cut. For an all-blank value find_last_not_of returns npos, and npos
        // + 1 wraps to 0, which yields the empty string.
        return v.substr(0, v.find_last_not_of(' ') + 1);
    }
};

const std::vector<Case>& oneCubeCases() {
    // Programs count horizons and cubes from 1, statOf from 0: setHorizon(2) on RISK with VAR
    // expects statOf(1, 1, 4) = 1104.5. Unset parameters fall back rather than fail where a
    // default exists: without a horizon the first is read, and without a statistic position 3,
    // each with a message. An unknown name or a horizon out of range gives missing, and reset()
    // clears such a failure.
    static const std::vector<Case> cases = {
        {"q.setOutputVar('RISK'); q.setStatistic('VAR'); q.setHorizon(2); r = q.getValue();", statOf(1, 1, kVar),
         nullptr},
        {"q.setOutputVar('risk'); q.setStatistic('mTm'); q.setHorizon(1); r = q.getValue();", mtmOf(0, 1), nullptr},
        {"q.setOutputVar('_Value_'); q.setStatistic('pl'); q.setHorizon(2); r = q.getValue();", statOf(1, 0, kValue),
         nullptr},
        {"q.setOutputVar('VALUE'); q.setStatistic('VAR'); q.setHorizon(1); q.setCube(.); r = q.getValue();",
         statOf(0, 2, kVar), nullptr},
        {"q.setOutputVar('RISK'); q.setStatistic('VAR'); q.setHorizon(0); r = q.getValue();", NAN,
         L"not between 1 and the number of horizons of the cube"},
        {"q.setStatistic('NINST'); r = q.getValue();", statOf(0, 0, 0), nullptr},
        {"q.setVariable('notional'); r = q.getValue();", 11, L"has no statistic set"},
        {"q.setVariable('NOTIONAL'); q.setStatistic('VAR'); r = q.getValue();", 11,
         L"cannot be used with an instrument variable"},
        {"q.setOutputVar('NOPE'); q.setStatistic('VAR'); q.setHorizon(1); r = q.getValue();", NAN,
         L"The output variable given to the query object is not an output"},
        {"q.setOutputVar('RISK'); q.setStatistic('XYZ'); r = q.getValue();", NAN, L"is not a known statistic"},
        {"q.setOutputVar('RISK'); q.setHorizon(2); r = q.getValue();", statOf(1, 1, kValue), L"has no statistic set"},
        {"q.setOutputVar('RISK'); q.setStatistic('VAR'); r = q.getValue();", statOf(0, 1, kVar), L"has no horizon set"},
        {"q.setOutputVar('RISK'); q.setStatistic('VAR'); q.setHorizon(2); r = q.getValueTop();",
         statOf(1, 1, kVar, 10000), nullptr},
        {"q.setStatistic('VAR'); r = q.getValue();", NAN, L"but no output variable is set"},
        {"q.setOutputVar('NOPE'); q.reset(); q.setOutputVar('RISK'); q.setStatistic('VAR'); q.setHorizon(1); r = "
         "q.getValue();",
         statOf(0, 1, kVar), nullptr},
        {"r = q.numScenarios();", 0, nullptr},
        {"length s $ 8; s = 'x'; s = q.getScenario(); r = 1; if s = ' ' then r = 2;", 2, nullptr},
    };
    return cases;
}

TEST_F(QueryValueObject, ParametersResolveAgainstTheQueryOfOneCubeOnEverySlot) {
    ASSERT_EQ(importImage(fullStore(131)), 0);
    // The node is filled before make() creates the executor over it; the tests here keep that
    // order.
    query(1, {2});
    ASSERT_EQ(make(4, CMPE_KIND_COMPUTED), QOV_OK);
    runCases(oneCubeCases());
}

TEST_F(QueryValueObject, AComputedRollupProgramResolvesAgainstTheRollupList) {
    ASSERT_EQ(importImage(fullStore(131)), 0);
    query(1, {2});
    // This local array must outlive the runs, including those on the threads, because the node
    // keeps a pointer to it. PL is absent, so a name found just in the client list must fail,
    // while R1 at position 0 reads the rows of variable 0.
    NameInfo rollup[3] = {named("R1"), named("RISK"), named("VALUE")};
    ns()->query.rollupVars = rollup;
    ASSERT_EQ(make(4, CMPE_KIND_SCENQUERY), QOV_OK);
    runCases({
        {"q.setOutputVar('RISK'); q.setStatistic('VAR'); q.setHorizon(2); r = q.getValue();", statOf(1, 1, kVar),
         nullptr},
        {"q.setOutputVar('R1'); q.setStatistic('MtM'); q.setHorizon(1); r = q.getValue();", mtmOf(0, 0), nullptr},
        {"q.setOutputVar('PL'); q.setStatistic('VAR'); q.setHorizon(1); r = q.getValue();", NAN,
         L"given to the scenario query object is not"},
    });
    /* roll-up methods run on the pricing threads at once: each slot's object is its own */
    std::vector<std::thread> threads;
    // One thread per slot, so no two threads run methods on the same slot.
    for (int32_t slot = 0; slot < 4; ++slot)
        threads.emplace_back([this, slot] {
            // The two methods alternate between 1104.5 and 0, so a value left by the previous run
            // or taken from another slot would show as a mismatch.
            for (int32_t k = 0; k < 50; ++k) {
                EXPECT_EQ(runNamed("c" + std::to_string(k % 2), slot), QOV_OK);
                EXPECT_EQ(num("r", slot), k % 2 == 0 ? statOf(1, 1, kVar) : mtmOf(0, 0));
            }
        });
    // Joining here keeps the roll-up list and the fixture alive until the last run is over.
    for (std::thread& t : threads) t.join();
}

TEST_F(QueryValueObject, CubesAndHorizonsOfAComparisonJoin) {
    ASSERT_EQ(importImage(fullStore(131)), 0);
    // Cube 2 starts at global horizon 3, so its horizon 2 is statOf(4, 1, 4) = 4104.5. Horizon 3
    // is valid in cube 1 but refused in cube 2, although the node has five horizons. Unlike the
    // run with one cube, a cube that is missing or never set is an error for an output variable.
    query(2, {3, 2});
    ASSERT_EQ(make(4, CMPE_KIND_COMPUTED), QOV_OK);
    runCases({
        {"q.setOutputVar('RISK'); q.setStatistic('VAR'); q.setCube(2); q.setHorizon(2); r = q.getValue();",
         statOf(4, 1, kVar), nullptr},
        {"q.setOutputVar('RISK'); q.setStatistic('VAR'); q.setCube(1); q.setHorizon(3); r = q.getValue();",
         statOf(2, 1, kVar), nullptr},
        {"q.setOutputVar('RISK'); q.setStatistic('VAR'); q.setCube(2); r = q.getValue();", statOf(3, 1, kVar), nullptr},
        {"q.setOutputVar('RISK'); q.setStatistic('VAR'); q.setCube(.); q.setHorizon(1); r = q.getValue();", NAN,
         L"cube number in function QueryValue is missing"},
        {"q.setOutputVar('RISK'); q.setStatistic('VAR'); q.setHorizon(1); r = q.getValue();", NAN,
         L"names none; call setCube"},
        {"q.setOutputVar('RISK'); q.setStatistic('VAR'); q.setCube(3); q.setHorizon(1); r = q.getValue();", NAN,
         L"is not between 1 and the number of cubes"},
        {"q.setOutputVar('RISK'); q.setStatistic('VAR'); q.setCube(2); q.setHorizon(3); r = q.getValue();", NAN,
         L"not between 1 and the number of horizons of the cube"},
        {"q.setVariable('NOTIONAL'); q.setCube(2); r = q.getValue();", 33, nullptr},
    });
}

/* A vector getter fills the cube's horizons, pads a longer array, cuts a shorter one with message 110 at most twice. */
TEST_F(QueryValueObject, VectorsAreTheCubesHorizons) {
    ASSERT_EQ(importImage(fullStore(131)), 0);
    query(2, {3, 2});
    ASSERT_EQ(make(4, CMPE_KIND_COMPUTED), QOV_OK);
    // The array a has one place more than cube 2 has horizons, and b one fewer than cube 1.
    // Separate objects keep the message count of one from affecting the other.
    ASSERT_EQ(compileAndInit("declare QueryValue q; declare QueryValue t;"
                             "method v; array a[3]; q.setOutputVar('RISK'); q.setStatistic('VAR'); q.setCube(2); q.getVector(a);"
                             "  a1 = a[1]; a2 = a[2]; a3 = a[3]; endmethod;"
                             "method w; array b[2]; t.setOutputVar('PL'); t.setStatistic('MtM'); t.setCube(1); t.getVectorTop(b);"
                             "  b1 = b[1]; b2 = b[2]; endmethod;"),
              QOV_OK)
        << compileLines();
    for (int32_t slot = 0; slot < 4; ++slot) {
        runLines("v", slot);
        EXPECT_EQ(num("a1", slot), statOf(3, 1, kVar));
        EXPECT_EQ(num("a2", slot), statOf(4, 1, kVar));
        // Places past the cube's last horizon are set to missing.
        EXPECT_TRUE(std::isnan(num("a3", slot)));
        // The count restarts for each slot and must reach 2 on each, so the limit belongs to the
        // slot's own object and is not shared between slots.
        size_t cut = 0;
        for (int32_t k = 0; k < 3; ++k) cut += count(runLines("w", slot), L"resultant vector will be truncated");
        EXPECT_EQ(cut, 2u) << "three horizons into two places, at most twice per object";
        // The truncated vector keeps the leading horizons: base values of PL from the top rows,
        // -10000 and then -11000.
        EXPECT_EQ(num("b1", slot), mtmOf(0, 0) - 10000);
        EXPECT_EQ(num("b2", slot), mtmOf(1, 0) - 10000);
    }
}

/* A literal argument is resolved once; a variable on every call, since its value may change. */
TEST_F(QueryValueObject, ALiteralResolvesOnceAndAVariableOnEveryCall) {
    ASSERT_EQ(importImage(fullStore(131)), 0);
    query(1, {2});
    ASSERT_EQ(make(4, CMPE_KIND_COMPUTED), QOV_OK);
    // Horizon 5 is out of range for a cube of two horizons. The two methods differ in how they
    // pass it, one as a literal and one through h, which no method assigns, so the value set from
    // outside persists between runs.
    ASSERT_EQ(compileAndInit("declare QueryValue a; declare QueryValue b;"
                             "method lit; a.setOutputVar('RISK'); a.setStatistic('VAR'); a.setHorizon(5); r = a.getValue(); endmethod;"
                             "method var; b.setOutputVar('RISK'); b.setStatistic('VAR'); b.setHorizon(h); r = b.getValue(); endmethod;"),
              QOV_OK)
        << compileLines();
    size_t lit = 0, var = 0;
    // Three runs give one message, as the failed literal is not resolved again.
    for (int32_t k = 0; k < 3; ++k)
        lit += count(runLines("lit", 0), L"not between 1 and the number of horizons of the cube");
    *api->numAddress(api->findSymbol(x->compiler, "h", 1, nullptr), exec(0)) = 5;
    for (int32_t k = 0; k < 3; ++k)
        var += count(runLines("var", 0), L"not between 1 and the number of horizons of the cube");
    EXPECT_EQ(lit, 1u);
    EXPECT_EQ(var, 3u);
    *api->numAddress(api->findSymbol(x->compiler, "h", 1, nullptr), exec(0)) = 2;
    runLines("var", 0);
    // The same object recovers once h is valid, so an earlier failure does not stick to a variable
    // argument: 1104.5 is read.
    EXPECT_EQ(num("r", 0), statOf(1, 1, kVar));
}

/*
** In a STRESS run the plain getters are disabled at compile time and the
** scenario getters answer missing without value rows; the scenarios of the run are counted,
** walked and named, and a name not found is journaled ten times at most.
*/
TEST_F(QueryValueObject, StressRunsWalkAndNameTheScenarios) {
    ASSERT_EQ(importImage(fullStore(131)), 0);
    query(1, {2}, 4);
    QueryScenario* first = nullptr;
    // The runtime function at index 119 yields a chain of two scenarios, reached through first and
    // its next pointer.
    ASSERT_EQ(rt<QovStatus (*)(void**, int32_t, QueryScenario**)>(119)(runtime(), 2, &first), 0);
    // The bound of 33 leaves room for 32 characters and the terminator.
    snprintf(first->name, 33, "S1");
    snprintf(first->version, 33, "V1");
    snprintf(first->next->name, 33, "S2");
    // The first scenario has a version and the second a result set, so each getter is checked on a
    // scenario that has something to return.
    snprintf(first->next->resultSet, 33, "RS");
    uint8_t rebuilt = 0;
    ASSERT_EQ(rt<QovStatus (*)(void**, int32_t, uint8_t*)>(118)(runtime(), 1, &rebuilt), 0);
    ASSERT_EQ(make(4, CMPE_KIND_COMPUTED), QOV_OK);
    // Each method works on its own objects, since the message limits and the remembered literals
    // belong to an object. The name in "missing" goes through the variable nm to force a lookup on
    // each run; "once" passes the literal itself.
    ASSERT_EQ(compileAndInit("declare QueryValue q; declare QueryValue p; declare QueryValue g; declare QueryValue m;"
                             "method walk; length s1 $ 8 s2 $ 8 s3 $ 8 v1 $ 8 rs $ 8;"
                             "  n = q.numScenarios(); q.firstScenario(); s1 = q.getScenario(); v1 = q.getScenarioVersion();"
                             "  q.nextScenario(); s2 = q.getScenario(); rs = q.getResultSet();"
                             "  q.setScenario('S1'); s3 = q.getScenario(); endmethod;"
                             "method plain; p.setOutputVar('RISK'); r = p.getValue(); g.setOutputVar('RISK'); u = g.getScenValue(); endmethod;"
                             "method missing; length s $ 8; nm = 'NONE'; m.setScenario(nm); s = m.getScenario(); endmethod;"
                             "declare QueryValue o; method once; length s $ 8; o.setScenario('NONE'); s = o.getScenario(); endmethod;"),
              QOV_OK)
        << compileLines();
    // Disabling a plain getter is reported in the compile journal but does not fail the
    // compilation, which returned QOV_OK above.
    EXPECT_NE(compileLines().find("but is not declared ByScenario"), std::string::npos) << compileLines();
    for (int32_t slot = 0; slot < 4; ++slot) {
        runLines("walk", slot);
        EXPECT_EQ(num("n", slot), 2);
        EXPECT_EQ(text("s1", slot), "S1");
        EXPECT_EQ(text("v1", slot), "V1");
        EXPECT_EQ(text("s2", slot), "S2");
        EXPECT_EQ(text("rs", slot), "RS");
        EXPECT_EQ(text("s3", slot), "S1") << "a setter ends the walk";
        runLines("plain", slot);
        EXPECT_TRUE(std::isnan(num("r", slot)));
        EXPECT_TRUE(std::isnan(num("u", slot)));
    }
    size_t notFound = 0;
    for (int32_t k = 0; k < 11; ++k) notFound += count(runLines("missing", 0), L"No scenario of that name was found");
    EXPECT_EQ(notFound, 10u) << "the eleventh failure writes nothing";
    size_t literal = 0;
    for (int32_t k = 0; k < 3; ++k) literal += count(runLines("once", 0), L"No scenario of that name was found");
    EXPECT_EQ(literal, 1u) << "the same literal is looked up once";
    // A failed lookup leaves no current scenario, so the getter returns blanks.
    EXPECT_EQ(text("s", 0), "");
}

/*
** With two logical cubes the scenarios are keyed by result-set number: a
** name both cubes share finds the scenario of the cube the object is set
** to, and the first cube's when it names none; a walk and its count keep
** to the scenarios of the object's cube.
*/
TEST_F(QueryValueObject, WithTwoCubesScenariosAreFoundWalkedAndCountedInTheObjectsCube) {
    ASSERT_EQ(importImage(fullStore(131)), 0);
    query(2, {1, 1}, 4);
    QueryScenario* first = nullptr;
    ASSERT_EQ(rt<QovStatus (*)(void**, int32_t, QueryScenario**)>(119)(runtime(), 3, &first), 0);
    // The scenarios keep pointers to these entries, so the array has to stay in scope until the
    // last run of the test.
    StressScenario sets[3]{};
    const struct {
        // Counted from 0, whereas setCube counts from 1: the entries with 1 belong to setCube(2).
        int32_t cube;
        const char* name;
        // Two scenarios share the name S, so the result-set text is what tells which of them was
        // found.
        const char* set;
    } scenarios[3] = {{0, "S", "FIRST"}, {1, "S", "SECOND"}, {1, "T", "THIRD"}};
    QueryScenario* s = first;
    for (int32_t i = 0; i < 3; ++i, s = s->next) {
        sets[i].resultSet = scenarios[i].cube;
        s->stress = &sets[i];
        snprintf(s->name, 33, "%s", scenarios[i].name);
        snprintf(s->resultSet, 33, "%s", scenarios[i].set);
    }
    uint8_t rebuilt = 0;
    ASSERT_EQ(rt<QovStatus (*)(void**, int32_t, uint8_t*)>(118)(runtime(), 1, &rebuilt), 0);
    ASSERT_EQ(make(4, CMPE_KIND_COMPUTED), QOV_OK);
    // The cube is set before setScenario and before the walk starts, because both depend on it.
    // The last statements of "walk" move the same object to cube 1 and count again.
    ASSERT_EQ(compileAndInit("declare QueryValue a; declare QueryValue b; declare QueryValue c; declare QueryValue w;"
                             "method find; length ra $ 8 rb $ 8 rc $ 8;"
                             "  a.setCube(2); a.setScenario('S'); ra = a.getResultSet();"
                             "  b.setCube(1); b.setScenario('S'); rb = b.getResultSet();"
                             "  c.setScenario('S'); rc = c.getResultSet(); endmethod;"
                             "method walk; length w1 $ 8 w2 $ 8 w3 $ 8;"
                             "  w.setCube(2); n2 = w.numScenarios(); w.firstScenario(); w1 = w.getScenario();"
                             "  w.nextScenario(); w2 = w.getScenario(); w.nextScenario(); w3 = w.getScenario();"
                             "  w.setCube(1); n1 = w.numScenarios(); endmethod;"),
              QOV_OK)
        << compileLines();
    for (int32_t slot = 0; slot < 4; ++slot) {
        runLines("find", slot);
        EXPECT_EQ(text("ra", slot), "SECOND");
        EXPECT_EQ(text("rb", slot), "FIRST");
        // This object has no cube set and still finds a scenario, unlike getValue on an output
        // variable, which then answers missing.
        EXPECT_EQ(text("rc", slot), "FIRST");
        runLines("walk", slot);
        // Two of the three scenarios belong to cube 2; the walk skips FIRST and visits S and then
        // T.
        EXPECT_EQ(num("n2", slot), 2);
        EXPECT_EQ(text("w1", slot), "S");
        EXPECT_EQ(text("w2", slot), "T");
        EXPECT_EQ(text("w3", slot), "") << "the walk ends after the cube's last scenario";
        // The count follows the later setCube(1) rather than staying at the 2 of the earlier cube.
        EXPECT_EQ(num("n1", slot), 1);
    }
}

}  // namespace
}  // namespace rskt

/*
** Tests of the parse-data services: horizon index lists sorted, truncated
** and without repeats, the lists dropped for numbers out of range, the
** HORIZON statement's result set and the release of the parse-data items.
*/
#include <cstring>
#include <memory>
#include <vector>

#include "client/front/twvoutput.h"
#include "client/front/twvparsedata.h"
#include "client/front/twvpool.h"
#include "client/front/twvstmtrec.h"
#include "client/scenario/twvscenario.h"
#include "client/tables/twvtables.h"
#include "testlib/frontfixture.h"

namespace {

// Adds a host pool to the front fixture and hands it to the state as procMemPool, which is where
// handleHorizonStmt allocates its result array.
class ParseDataTest : public FrontTest {
protected:
    QovsHostPool* hostPool = nullptr;
    void SetUp() override {
        FrontTest::SetUp();
        hostPool = xmpoolc(4096, 4096, 6);
        state->procMemPool = hostPool;
    }
    void TearDown() override {
        // The state lets go of the pool before the pool is deleted, so the base tear-down finds no
        // dangling pointer.
        state->procMemPool = nullptr;
        xmpoold(hostPool);
        FrontTest::TearDown();
    }
    /* HORIZON RESULTSET= with the numbers of the statement replaced by values (same count). */
    QovpStmtNode* horizonStmt(const std::vector<double>& values) {
        // The statement is parsed with the plain numbers 1 to n, and the slot's array is
        // overwritten afterwards. Values such as -2 or 40000 thus reach the function whatever the
        // parser would make of them. The count check guards the overwriting, which must stay
        // inside the parsed array.
        std::string list;
        for (size_t i = 0; i < values.size(); ++i) list += " " + std::to_string(i + 1);
        QovpStmtNode* node = parse("TASK=QUERY; HORIZON RESULTSET=(" + list + ");")[1];
        QovpSlot* s = qovp_node_slot(node, 2);
        EXPECT_EQ(s->v.count, static_cast<int32_t>(values.size()));
        auto* v = static_cast<double*>(s->ptr);
        for (size_t i = 0; i < values.size(); ++i) v[i] = values[i];
        return node;
    }
};

// In the first case 2.5 truncates to 2 and merges with the 2 before it, leaving 2 5 7. The second
// case truncates two numbers yet expects a single 2226. The pair -1 -1 is refused because the base
// case may stand only once, at the front, and 40000 lies above the upper bound of 32767.
TEST_F(ParseDataTest, HorizonIndexListsAreSortedTruncatedAndWithoutRepeats) {
    struct Case {
        std::vector<double> given;
        std::vector<double> list;
        std::vector<int32_t> notes;
    } cases[] = {
        {{5, 2, 2.5, 7, 5}, {2, 5, 7}, {2226}},
        {{3.5, 1.25}, {1, 3}, {2226}},
        {{4, -1, 0, 4}, {-1, 0, 4}, {}},
        {{3, -2}, {}, {2227}},
        {{40000, 1}, {}, {2227}},
        {{-1, -1}, {}, {2227}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.given));
        QovpStmtNode* node = horizonStmt(c.given);
        // Starts at a value no call should give, so a matching count shows that the function wrote
        // it, also where the list is refused.
        int32_t n = -5;
        double* list = nullptr;
        step([&] { list = TwvGetHorizonIndexList(state.get(), node, 2, &n); });
        EXPECT_EQ(notes(), c.notes);
        ASSERT_EQ(n, static_cast<int32_t>(c.list.size()));
        if (n == 0) {
            EXPECT_EQ(list, nullptr);
        } else {
            EXPECT_EQ(std::vector<double>(list, list + n), c.list);
        }
    }
    // A HORIZON statement without its option has no number list: null and a count of 0 are
    // expected.
    int32_t n = -5;
    EXPECT_EQ(TwvGetHorizonIndexList(state.get(), parse("TASK=QUERY; HORIZON;")[1], 2, &n), nullptr);
    EXPECT_EQ(n, 0);
}

TEST_F(ParseDataTest, TheHorizonStatementKeepsItsResultSet) {
    QovpStmtNode* node = parse("TASK=QUERY; HORIZON RESULTSET=(3 1 2 1);")[1];
    // The step result -1 stands for a statement that did not end the procedure; the validation
    // tests below expect 3000 or 1012 where it does.
    EXPECT_EQ(step([&] { handleHorizonStmt(state.get(), node); }), -1);
    const RgrdOutputOptions& o = state->outputOptions;
    ASSERT_EQ(o.resultSetHorizonCount, 3);
    EXPECT_EQ(std::vector<int32_t>(o.resultSetHorizons, o.resultSetHorizons + 3), (std::vector<int32_t>{1, 2, 3}));
    // A range written with TO must arrive as a number list too. The reference o follows the state,
    // so it shows the result of this second statement.
    node = parse("TASK=QUERY; HORIZON RESULTSET=(1 TO 3);")[1];
    EXPECT_EQ(step([&] { handleHorizonStmt(state.get(), node); }), -1);
    EXPECT_EQ(o.resultSetHorizonCount, 3);
}

TEST_F(ParseDataTest, ReleaseFreesEveryItemAndItsLists) {
    /* items of every kind built by their statements, then released head first */
    parse("TASK=PRICE; UIDEFAULTS HORIZONS=(1 2) OUTVARS=(a b); STATISTICS KEEP=(VAR ES); "
          "OUTPUT USERSTATS KEEP=(u1);");
    state->stmtTexts.cubeName = const_cast<char*>("x");
    std::vector<QovpStmtNode*> nodes;
    // Node 0 is the TASK statement, so the walk from node 1 collects the three statements that
    // build items.
    for (QovpStmtNode* n = parsed->node(1); n != nullptr; n = n->next) nodes.push_back(n);
    ASSERT_EQ(nodes.size(), 3u);
    state->taskKind = TWV_TASK_PRICE;
    EXPECT_EQ(step([&] {
                  TwvUiDefaultsStmt(state.get(), nodes[0]);
                  TwvStatisticsStmt(state.get(), nodes[1]);
                  TwvOutputStmt(state.get(), nodes[2]);
              }),
              -1);
    // The kinds are gathered as a bit set, so the check does not depend on the order of the items
    // in the list.
    int32_t kinds = 0;
    for (const TwvStmtItem* i = state->stmtItemsHead; i != nullptr; i = i->next) kinds |= 1 << i->kind;
    EXPECT_EQ(kinds, (1 << TWV_ITEM_UIDEFAULTS) | (1 << TWV_ITEM_STATISTICS) | (1 << TWV_ITEM_USERSTATS));
    // The name's address is taken before the release and read after it. That works only because a
    // user-statistics item is freed without its names; freeing them in TwvReleaseParseDataItem
    // would leave this pointer dangling.
    const char* kept = nullptr;
    for (const TwvStmtItem* i = state->stmtItemsHead; i != nullptr; i = i->next)
        if (i->kind == TWV_ITEM_USERSTATS) kept = i->keepDrop.keep.names[0];
    ASSERT_NE(kept, nullptr);
    TwvReleaseParseData(state.get());
    /* a user-statistics selection's names belong to the pool, not to the item */
    EXPECT_STREQ(kept, "u1");
    // The release leaves head and tail pointing at freed items, so they are cleared here before
    // the tear-down can follow them.
    state->stmtItemsHead = state->stmtItemsTail = nullptr;
    TwvStmtItem* none = nullptr;
    TwvReleaseParseDataItem(state.get(), &none);
    EXPECT_EQ(none, nullptr);
}

/* Two scenarios with baselines of the horizon numbers given; the scenario cash flows of a STRESS run. */
class CfCheckTest : public ParseDataTest {
protected:
    std::unique_ptr<ScenarioState> ss = std::make_unique<ScenarioState>();
    Scenario a{}, b{}, c{};
    ScenarioBaseline ba{}, bb{};
    std::vector<int32_t> na, nb, horizons;
    int32_t table = 0;   /* stands for an open cash-flow table */

    void SetUp() override {
        ParseDataTest::SetUp();
        std::strcpy(a.name, "Stress A");
        std::strcpy(b.name, "Stress B");
        std::strcpy(c.name, "No baseline");
        a.baseline = &ba;
        b.baseline = &bb;
        // The scenario without a baseline sits between the other two, so the horizon checks have
        // to skip it and still reach the second baseline.
        a.next = &c;
        c.next = &b;
        ss->scenarios = &a;
        state->scenState = ss.get();
        // The checks only compare the table pointer with null, so the address of any object will
        // do.
        state->openOutputTables[TWV_OUT_CASHFLOW] = &table;
        state->outputOptions.scenCf.enabled = 1;
    }
    void TearDown() override {
        state->openOutputTables[TWV_OUT_CASHFLOW] = nullptr;
        state->scenState = nullptr;
        ParseDataTest::TearDown();
    }
    void baselines(const std::vector<int32_t>& x, const std::vector<int32_t>& y) {
        // The numbers are copied into the fixture because the baselines point at the vectors'
        // data, which must stay in place during the call.
        na = x;
        nb = y;
        ba.horizonCount = static_cast<int32_t>(na.size());
        ba.horizonNumbers = na.data();
        bb.horizonCount = static_cast<int32_t>(nb.size());
        bb.horizonNumbers = nb.data();
    }
    /* CFHORIZON= as the OUTPUT statement leaves it (a pool array). */
    void cfHorizons(const std::vector<int32_t>& h) {
        RgrdScenCfOptions& cf = state->outputOptions.scenCf;
        // It has to be a pool array, since the validation gives it back to the pool when no
        // cash-flow table is open.
        cf.horizons = twvPoolArray<int32_t>(state.get(), static_cast<int64_t>(h.size()));
        for (size_t i = 0; i < h.size(); ++i) cf.horizons[i] = h[i];
        cf.horizonCount = static_cast<int32_t>(h.size());
    }
};

TEST_F(CfCheckTest, TheScenarioNameIsOneOfTheScenariosAndAtMost32Characters) {
    RgrdScenCfOptions& cf = state->outputOptions.scenCf;
    // One character above the bound of 32, so the length check is hit at its edge.
    const std::string long33(33, 'x');
    struct Case {
        const char* name;
        uint8_t enabled;
        bool withScenarios;
        int32_t exit;
        std::vector<int32_t> notes;
    } cases[] = {
        {"STRESS b", 1, true, -1, {}},             /* other letter case */
        {"Stress", 1, true, 3000, {2572}},         /* a prefix is not the name */
        {long33.c_str(), 1, true, 3000, {2571}},
        {long33.c_str(), 0, false, -1, {}},        /* the bound holds while scenario cash flows are taken */
        {"Stress A", 1, false, -1, {}},            /* no scenarios yet: nothing to check against */
    };
    for (const Case& k : cases) {
        // The option is set up afresh for each case, including the scenario list, which is null
        // where nothing can be looked up.
        cf.scenSwitch = 1;
        cf.enabled = k.enabled;
        cf.scenName = const_cast<char*>(k.name);
        state->scenState = k.withScenarios ? ss.get() : nullptr;
        EXPECT_EQ(step([&] { TwvValidateCfScenName(state.get()); }), k.exit) << k.name;
        EXPECT_EQ(notes(), k.notes) << k.name;
    }
    /* without a cash-flow table the option is dropped */
    state->openOutputTables[TWV_OUT_CASHFLOW] = nullptr;
    // Set to 1 first, so that the 0 expected below shows the option being cleared together with
    // its base-case flag.
    cf.baseCase = 1;
    EXPECT_EQ(step([&] { TwvValidateCfScenName(state.get()); }), -1);
    EXPECT_EQ(notes(), std::vector<int32_t>{2570});
    EXPECT_EQ(cf.scenName, nullptr);
    EXPECT_EQ(cf.scenSwitch, 0);
    EXPECT_EQ(cf.baseCase, 0);
    // The first call turned the switch off, so the second returns at once and the note is not
    // repeated.
    EXPECT_EQ(step([&] { TwvValidateCfScenName(state.get()); }), -1);
    EXPECT_TRUE(notes().empty());
}

// Horizon 3 is at index 2 in both grids of the second case and passes; horizon 1 is at 0 and then
// at 1, which gives 2581. The differing counts and base horizons are caught before any lookup. The
// grids by date agree in both, so they get as far as the test of the first number.
TEST_F(CfCheckTest, TheHorizonsSitAtOnePositionInEveryBaseline) {
    struct Case {
        const char* what;
        std::vector<int32_t> a, b, horizons;
        int32_t baseHorizonB;
        int32_t exit;
        std::vector<int32_t> notes;
    } cases[] = {
        {"same grids", {1, 2, 3}, {1, 2, 3}, {3, 2}, 0, -1, {}},
        {"another position", {1, 2, 3}, {2, 1, 3}, {3, 1}, 0, 1012, {2581}},
        {"a horizon missing", {1, 2, 3}, {1, 2, 3}, {5}, 0, 1012, {2580}},
        {"other counts", {1, 2, 3}, {1, 2}, {1}, 0, 1012, {2577}},
        {"other base horizons", {1, 2}, {1, 2}, {1}, 1, 1012, {2578}},
        {"horizons by date", {-1, -1}, {-1, -1}, {1}, 0, 1012, {2579}},
    };
    for (const Case& k : cases) {
        baselines(k.a, k.b);
        // Only the second baseline's base horizon varies; the first keeps its initial 0.
        bb.baseHorizon = k.baseHorizonB;
        cfHorizons(k.horizons);
        EXPECT_EQ(step([&] { TwvValidateCfHorizonVals(state.get()); }), k.exit) << k.what;
        EXPECT_EQ(notes(), k.notes) << k.what;
        // The note names the scenario at which the search stopped. Horizon 5 is already missing in
        // the first, while a differing position can only show at the second baseline.
        if (k.notes == std::vector<int32_t>{2580}) {
            EXPECT_EQ(argsOf(2580), "5 Stress A");
        }
        if (k.notes == std::vector<int32_t>{2581}) {
            EXPECT_EQ(argsOf(2581), "1 Stress B");
        }
    }
    /* without a cash-flow table the horizons are dropped */
    state->openOutputTables[TWV_OUT_CASHFLOW] = nullptr;
    // A new array is needed for this call, because dropping the option frees it.
    cfHorizons({1});
    EXPECT_EQ(step([&] { TwvValidateCfHorizonVals(state.get()); }), -1);
    EXPECT_EQ(notes(), std::vector<int32_t>{2575});
    EXPECT_EQ(state->outputOptions.scenCf.horizonCount, 0);
    EXPECT_EQ(state->outputOptions.scenCf.horizons, nullptr);
}

}  // namespace

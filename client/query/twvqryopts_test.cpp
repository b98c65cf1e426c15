/*
** Tests of the query-session options (the tag sequence of a batch, the
** cache switches, the statistics selection, the portfolio columns), the
** user-statistics counts, the guarded percentage, the instrument-variable
** lists and the output-variable columns of rows.
*/
#include <algorithm>
#include <bit>
#include <functional>
#include <cmath>
#include <string>
#include <vector>

#include "client/front/twvstmtsvc.h"
#include "querytest.h"

namespace {

using Ints = std::vector<int32_t>;

// Points the grid channel at a recorder, so that each test can compare the exact bytes a call
// writes. The expected strings are built with Bytes in the order the client writes them.
class QueryOptionsTest : public QueryTest {
protected:
    WriteRecorder rec;
    void SetUp() override {
        QueryTest::SetUp();
        state->gridChannel = &rec.rec;
    }
    void TearDown() override {
        // The recorder belongs to this fixture, so the state lets go of it before the base class
        // tears down.
        state->gridChannel = nullptr;
        QueryTest::TearDown();
    }
    /* The tail every batch ends with: -6 .. -32 .. -37 and the hierarchy option, for T and A statistics. */
    static Bytes tail(Bytes b, int32_t evt = 0, int32_t cutoff = 5, int32_t pre = 0, int32_t t = 38, int32_t a = 38,
                      const std::string& caches = "", bool quads = false, int32_t dvar = 0) {
        // The default arguments describe a fresh session: cutoff 5, the 38 built-in statistics all
        // selected, no cache change. The closing -39 with 0 is the hierarchy option when no
        // hierarchy is set.
        b.i32(-6).i32(evt).i32(cutoff).i32(-7).i32(pre).i32(-32).i32(t);
        // The map has one byte of 1 for each of the t statistics, inactive user statistics
        // included, so its length follows t and not a.
        b.s += std::string(static_cast<size_t>(t), '\1');
        b.i32(a);
        b.s += caches;
        if (quads) b.i32(-38);
        b.i32(-37).i32(dvar).i32(-39).i32(0);
        return b;
    }
    // Empties the recorder as well, so every comparison covers just the bytes written since the
    // previous call.
    std::string sent() {
        const std::string s = rec.bytes();
        rec.writes.clear();
        return s;
    }
};

TEST_F(QueryOptionsTest, DefaultSettingsStartWithTheExtremeValueTag) {
    // Nothing stands before -6 here: nrfim and pctldef are unset, the instrument-variable flag is
    // off, and alpha is a NaN, which fails the alpha == alpha test that guards tag -5.
    EXPECT_EQ(TwvQuerySendOptions(state.get()), 0);
    EXPECT_EQ(sent(), tail(Bytes{}).s);
}

TEST_F(QueryOptionsTest, EachOptionalTagAlone) {
    struct Case {
        const char* what;
        void (*set)(RGRDStr*);
        Bytes head;
        std::function<Bytes()> want;
    };
    // Static because the setters are plain function pointers: a lambda converted to one cannot
    // capture, but it can use static variables.
    static int32_t active[2] = {7, 9};
    static TwvQryInstVars iv{};
    iv.active = active;
    iv.activeCount = 2;
    const std::vector<Case> cases = {
        {"NRFIM", [](RGRDStr* s) { s->querySession.nrfim = 12; }, Bytes{}.i32(-12).i32(12), nullptr},
        {"ALPHA", [](RGRDStr* s) { s->querySession.alpha = 0.01; }, Bytes{}.i32(-5).f64(0.01), nullptr},
        {"PCTLDEF", [](RGRDStr* s) { s->querySession.pctldef = 3; }, Bytes{}.i32(-4).i32(3), nullptr},
        {"instrument variables", [](RGRDStr* s) {
             s->options.runFlags |= OSTREL_RUN_QRY_INSTVARS;
             s->querySession.instVars = &iv;
         }, Bytes{}.i32(-15).i32(2).i32(7).i32(9), nullptr},
        {"instrument variables, none active", [](RGRDStr* s) {
             s->options.runFlags |= OSTREL_RUN_QRY_INSTVARS;
             // With the flag on, the tag and its count go out even without a list; a count of 0 is
             // then followed by no indexes.
             s->querySession.instVars = nullptr;
         }, Bytes{}.i32(-15).i32(0), nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from a new session, otherwise the option set by the case before would
        // still be sent ahead of the tail.
        state->querySession = TwvQuerySession{};
        TwvQuerySessionInit(&state->querySession);
        // Clears the flag behind tag -15 and the cache flags too; those must match the session's
        // switches, or -23 or -3 would appear in the tail.
        state->options.runFlags = 0;
        c.set(state.get());
        EXPECT_EQ(TwvQuerySendOptions(state.get()), 0);
        EXPECT_EQ(sent(), tail(c.head).s);
    }
    /* EVTSTATS, the preliminary-values modes, QUADS and DVAR change the tail */
    state->options.runFlags = 0;
    state->querySession = TwvQuerySession{};
    TwvQuerySessionInit(&state->querySession);
    state->querySession.evtStats = 1;
    state->querySession.evtCutoff = 9;
    // The three modes send the same bytes, because the option tells the grid just whether
    // preliminary values are wanted, as 0 or 1.
    for (int32_t mode : {1, 2, 3}) {
        state->querySession.preValsMode = mode;
        EXPECT_EQ(TwvQuerySendOptions(state.get()), 0);
        EXPECT_EQ(sent(), tail(Bytes{}, 1, 9, 1).s) << mode;
    }
    state->querySession.preValsMode = 0;
    // QUADS adds a bare -38 with no value after it, while -37 is written in every batch and
    // carries DVAR as 0 or 1.
    state->querySession.quadsRequested = 1;
    state->querySession.dvarRequested = 1;
    EXPECT_EQ(TwvQuerySendOptions(state.get()), 0);
    EXPECT_EQ(sent(), tail(Bytes{}, 1, 9, 0, 38, 38, "", true, 1).s);
}

TEST_F(QueryOptionsTest, CacheSwitchesAreSentOncePerChange) {
    TwvQuerySession& q = state->querySession;
    // The run flag is still off, so switch and flag differ: the call writes -23 with 1 and sets
    // the flag, and that makes the next call silent.
    q.mktCache = 1;
    EXPECT_EQ(TwvQuerySendOptions(state.get()), 0);
    EXPECT_EQ(sent(), tail(Bytes{}, 0, 5, 0, 38, 38, Bytes{}.i32(-23).i32(1).s).s);
    EXPECT_NE(state->options.runFlags & OSTREL_RUN_STATE_CACHE, 0u);
    EXPECT_EQ(TwvQuerySendOptions(state.get()), 0);
    EXPECT_EQ(sent(), tail(Bytes{}).s) << "unchanged: not sent again";
    // Both switches now differ from their flags. The market switch is written first, so -23 with 0
    // comes before -3 with 1.
    q.mktCache = 0;
    q.posCache = 1;
    EXPECT_EQ(TwvQuerySendOptions(state.get()), 0);
    EXPECT_EQ(sent(), tail(Bytes{}, 0, 5, 0, 38, 38, Bytes{}.i32(-23).i32(0).i32(-3).i32(1).s).s);
    EXPECT_EQ(state->options.runFlags & OSTREL_RUN_STATE_CACHE, 0u);
    EXPECT_NE(state->options.runFlags & OSTREL_RUN_POSITION_CACHE, 0u);
}

TEST_F(QueryOptionsTest, UserStatisticsWidenTheSelection) {
    // One active distortion measure, then one inactive and one active user statistic: three in
    // all, two of them active.
    env.distortions.push_back(DistortionMeasure{});
    std::strcpy(env.distortions.back().name, "DM1");
    env.distortions.back().active = 1;
    env.userStats.push_back(UserStatistic{});
    std::strcpy(env.userStats.back().name, "US1");
    env.userStats.push_back(UserStatistic{});
    std::strcpy(env.userStats.back().name, "US2");
    env.userStats.back().active = 1;
    EXPECT_EQ(TwvGetNumUserStats(state.get()), 3);
    EXPECT_EQ(TwvGetNumUserStatsActive(state.get()), 2);
    const char** names = TwvGetUserStatNames(state.get());
    ASSERT_NE(names, nullptr);
    EXPECT_STREQ(names[0], "DM1");
    // Distortion measures come before user statistics, and the inactive US1 keeps its place, so
    // US2 is at index 2.
    EXPECT_STREQ(names[2], "US2");
    TwvReleaseUserStatNames(state.get(), names);
    EXPECT_EQ(TwvQuerySendOptions(state.get()), 0);
    // 38 + 3 = 41 statistics in the map and 38 + 2 = 40 given as selected.
    EXPECT_EQ(sent(), tail(Bytes{}, 0, 5, 0, 41, 40).s);
    /* an OUTPUT selection with a negative count keeps the user statistics out */
    TwvStmtItem item{};
    item.kind = TWV_ITEM_USERSTATS;
    item.names.count = -1;
    state->stmtItemsHead = &item;
    EXPECT_EQ(TwvGetNumUserStats(state.get()), 0);
    EXPECT_EQ(TwvGetUserStatLabels(state.get()), nullptr);
    // The item lives on this test's stack, so it is unlinked before the state is torn down.
    state->stmtItemsHead = nullptr;
}

TEST_F(QueryOptionsTest, PortfolioColumns) {
    // No column set and no positions: the function skips the run's global columns and writes a
    // count of 0 and a selected count of 0.
    EXPECT_EQ(TwvQuerySendPortCols(state.get()), 0);
    EXPECT_EQ(sent(), Bytes{}.i32(-19).i32(0).i32(0).s);
    int32_t first[] = {0, 1, 2}, second[] = {5, 6, 7}, selected[] = {2};
    TwvPortColumnSet c{};
    c.count = 3;
    c.firstIndex = first;
    c.secondIndex = second;
    c.selectedCount = 1;
    c.selected = selected;
    state->querySession.portColumns = &c;
    EXPECT_EQ(TwvQuerySendPortCols(state.get()), 0);
    // The index lists go out one after the other, not in pairs: all first indexes, all second
    // indexes, then the selected count with its list.
    EXPECT_EQ(sent(), Bytes{}.i32(-19).i32(3).i32(0).i32(1).i32(2).i32(5).i32(6).i32(7).i32(1).i32(2).s);
}

TEST_F(QueryOptionsTest, TheNoHierarchyOptionIsTheTagWithAnEmptyName) {
    EXPECT_EQ(TwvSendNoHierarchyOption(state.get()), QOV_OK);
    EXPECT_EQ(sent(), Bytes{}.i32(-39).i32(0).s);
}

TEST_F(QueryOptionsTest, PercentIsGuarded) {
    // Compared as bits because a missing value does not equal itself, so a plain comparison would
    // fail even for the right result.
    const uint64_t missing = std::bit_cast<uint64_t>(twvQueryMissing());
    EXPECT_EQ(percent(1, 4), 25);
    // The divisor counts by its magnitude, so the sign of the result is that of the first
    // argument: 100 * 1 / 4 = 25 here and -25 below.
    EXPECT_EQ(percent(1, -4), 25);
    EXPECT_EQ(percent(-1, 4), -25);
    // The pairs reach the guards one by one: a zero divisor, a quotient too large for a divisor
    // below 1 (1e153 against 0.5 * 1.34e152), a missing value on either side, a numerator above
    // 1.34e154, and a divisor below 1.49e-154.
    for (auto [a, b] : {std::pair{1.0, 0.0}, {1e153, 0.5}, {twvQueryMissing(), 1.0}, {1.0, twvQueryMissing()},
                        {2e154, 1e10}, {1.0, 1e-155}})
        EXPECT_EQ(std::bit_cast<uint64_t>(percent(a, b)), missing) << a << " " << b;
}

/* ------------------------------------------------------ instrument variables */

class InstVarsTest : public QueryTest {
protected:
    // Backs the position variables of the state, which holds a bare pointer into it.
    std::vector<NameInfo> pos;
    void SetUp() override {
        QueryTest::SetUp();
        // One class variable that is no common column puts the first instrument variable at place
        // 1 + 7 = 8, which is Notional in the list below.
        classVars({{"Desk", false, 8}});
        state->options.runFlags |= OSTREL_RUN_QRY_INSTVARS;
        /* the cross-class variable, the seven common columns, then the instrument variables */
        positions({{"Desk", 0}, {"InstType", 0}, {"InstID", 0}, {"InstSource", 0}, {"Currency", 0}, {"Holding", 1},
                   {"ShortPosition", 1}, {"ALPosition", 1}, {"Notional", 1}, {"Rating", 0}, {"Coupon", 1},
                   {"ALPOSITION", 1}, {"Maturity", 1}});
    }
    void positions(const std::vector<std::pair<const char*, uint8_t>>& vars) {
        pos.assign(vars.size(), NameInfo{});
        for (size_t i = 0; i < vars.size(); ++i) {
            // The entries start zeroed and a name may fill its field without an end mark; the code
            // under test reads it by width.
            std::memcpy(pos[i].name, vars[i].first, std::min(std::strlen(vars[i].first), sizeof pos[i].name));
            pos[i].kind = vars[i].second;
        }
        // Set after every refill, since assign may move the vector's storage.
        state->gridClient.positions.pos.info = pos.data();
        state->gridClient.positions.pos.count = static_cast<int32_t>(pos.size());
    }
    std::vector<int32_t> active() const {
        const TwvQryInstVars* q = state->querySession.instVars;
        return q == nullptr ? std::vector<int32_t>{} : std::vector<int32_t>(q->active, q->active + q->activeCount);
    }
    /* OUTPUT INSTVARS=(names) in a run of kind task, the first OUTPUT of its RUN group; the step's code. */
    int32_t output(const std::string& names, const std::string& task = "QUERY") {
        // Both statements are parsed but just the OUTPUT node is run, so the TASK= text does not
        // set taskKind; a test that needs another task sets it in the state itself.
        QovpStmtNode* node = parse("TASK=" + task + "; OUTPUT INSTVARS=(" + names + ");")[1];
        // Makes this OUTPUT count as the first of its group, even when a test calls output several
        // times.
        state->outputOptions.statementCount = 0;
        return step([&] { TwvOutputStmt(state.get(), node); });
    }
};

TEST_F(InstVarsTest, TheDefaultListIsEveryNumericInstrumentVariableButALPosition) {
    // A step code of -1 means that the call returned; any other value is the code the run ended
    // with.
    ASSERT_EQ(step([&] { TwvQueryInstVarsForRun(state.get()); }), -1);
    const TwvQryInstVars* q = state->querySession.instVars;
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(q->firstIndex, 8);
    EXPECT_EQ(q->defaultCount, 3);
    // Rating at place 9 is left out as a character variable, and ALPOSITION at 11 because names
    // are compared without regard to case.
    EXPECT_EQ(std::vector<int32_t>(q->defaults, q->defaults + 3), (Ints{8, 10, 12}));
    EXPECT_EQ(active(), (Ints{8, 10, 12}));
    // The scan starts at place 8, so the common ALPosition column at place 7 is not the one
    // recorded.
    EXPECT_EQ(q->alPositionIndex, 11);
    /* a descriptor of version 69 has no ALPosition column: one place earlier */
    state->querySession.instVars = nullptr;
    state->cubeVersion = 69;
    TwvQryInstVars* old = TwvInitQryInstVars(state.get());
    ASSERT_NE(old, nullptr);
    // 1 + 7 - 0 - 1 = 7: the positions are unchanged, and the version alone moves the start.
    EXPECT_EQ(old->firstIndex, 7);
    /* without the cube's flag the lists are empty and nothing goes out with tag -15 */
    state->options.runFlags = 0;
    TwvQryInstVars* none = TwvInitQryInstVars(state.get());
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none->defaultCount, 0);
}

TEST_F(InstVarsTest, TheOptionNarrowsTheActiveList) {
    // The active list keeps the order of the names, so "coupon notional" gives 10 before 8, and a
    // repeated name keeps its first place. _ALL_ gives the default order. Message 398 leaves the
    // run going with an empty list, while 399, 490 and 491 end it with 3000.
    struct Case {
        const char* names;
        const char* task;
        int32_t code;
        Ints notes;
        Ints active;
    } cases[] = {
        {"coupon notional", "QUERY", -1, {}, {10, 8}},
        {"maturity Maturity coupon maturity", "QUERY", -1, {}, {12, 10}},
        {"coupon _all_", "QUERY", -1, {}, {8, 10, 12}},
        {"coupon", "PRICE", -1, {398}, {}},
        {"Rating", "QUERY", 3000, {399}, {}},
        {"Holding", "QUERY", 3000, {490}, {}},
        {"ALPosition", "QUERY", 3000, {490}, {}},
        {"nosuch", "QUERY", 3000, {491}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.names);
        // The handler builds the list just when there is none, so each case drops the one left by
        // the case before.
        state->querySession.instVars = nullptr;
        state->taskKind = std::string(c.task) == "QUERY" ? TWV_TASK_QUERY : TWV_TASK_PRICE;
        EXPECT_EQ(output(c.names, c.task), c.code);
        EXPECT_EQ(notes(), c.notes);
        // After an ended run the list is not compared: activeCount already holds the number of
        // names given, though no index was stored for the refused one.
        if (c.code == -1) {
            EXPECT_EQ(active(), c.active);
        }
    }
    /* a numeric cross-class variable cannot be named */
    classVars({{"Score", true, 8}});
    positions({{"Score", 1}, {"InstType", 0}, {"InstID", 0}, {"InstSource", 0}, {"Currency", 0}, {"Holding", 1},
               {"ShortPosition", 1}, {"ALPosition", 1}, {"Notional", 1}});
    state->querySession.instVars = nullptr;
    EXPECT_EQ(output("score"), 3000);
    EXPECT_EQ(notes(), Ints{489});
    // The message carries the name as the statement wrote it, after its length, not the spelling
    // of the position variable.
    EXPECT_EQ(argsOf(489), "5 score");
}

TEST_F(InstVarsTest, WithoutTheCubesFlagOrDefaultsTheOptionIsNoted) {
    state->options.runFlags = 0;
    // The flag is tested before any name is resolved, so the note is 488 and the run goes on.
    EXPECT_EQ(output("coupon"), -1);
    EXPECT_EQ(notes(), Ints{488});
    EXPECT_TRUE(active().empty());
    state->options.runFlags = OSTREL_RUN_QRY_INSTVARS;
    positions({{"Desk", 0}, {"InstType", 0}, {"InstID", 0}, {"InstSource", 0}, {"Currency", 0}, {"Holding", 1},
               {"ShortPosition", 1}, {"ALPosition", 1}});
    // The list built without the flag is empty and would be kept; it has to go for the new flag
    // and positions to be read.
    state->querySession.instVars = nullptr;
    // With eight positions the first index, 8, is already past the end, so there are no defaults:
    // _ALL_ is accepted, gives nothing and is noted with 492.
    EXPECT_EQ(output("_ALL_"), -1);
    EXPECT_EQ(notes(), Ints{492});
    /* an OUTPUT statement naming a character variable as a query instrument variable is not taken */
    QovpStmtNode* node = parse("TASK=QUERY; OUTPUT INSTVARS=(Desk);")[1];
    state->outputOptions.statementCount = 0;
    EXPECT_EQ(step([&] { TwvOutputStmt(state.get(), node); }), 3000);
    EXPECT_EQ(notes(), Ints{399});
}

/* ------------------------------------------------------ output-variable columns */

class OutVarColumnsTest : public QueryTest {
protected:
    // The lengths, strings and types run parallel to these names, and the strings point into them,
    // so the names must not change after SetUp.
    std::vector<std::string> names{"VALUE", "PL", "EXPOSURE", "_AdjExposure_", "CASH", "RET", "OTHER"};
    std::vector<int32_t> lengths;
    std::vector<const char*> strings;
    std::vector<uint32_t> types{3, 5, 6, 16, 11, 7, 10};
    // Fixed-width output fields filled with blanks, not zero-ended strings; reads from them go by
    // width.
    char nameField[16];
    char labelField[24];
    TwvOutVarBuffer buf{};
    void SetUp() override {
        QueryTest::SetUp();
        for (const std::string& n : names) {
            lengths.push_back(static_cast<int32_t>(n.size()));
            strings.push_back(n.c_str());
        }
        TwvOutVarSet& s = state->outVars;
        s.outVarCount = static_cast<int32_t>(names.size());
        s.outVarLengths = lengths.data();
        s.outVarStrings = const_cast<char**>(strings.data());
        s.outVarTypes = types.data();
        // The buffer points at the fixture's own arrays, so every row set up overwrites the same
        // two fields.
        buf.on = 1;
        buf.nameWidth = sizeof nameField;
        buf.labelWidth = sizeof labelField;
        buf.nameField = nameField;
        buf.labelField = labelField;
        buf.nameLengths = lengths.data();
        buf.names = strings.data();
        buf.types = types.data();
    }
    /* The name shown for output variable v in a row of query kind kind. */
    std::string name(int32_t v, int32_t kind) {
        OSTREL_HEADERROW header{};
        header.outVar = v;
        setupOutVarsBuffer(state.get(), &buf, &header, kind, 0, 1);
        // Takes the whole width and then drops the trailing blanks, which lets the cases give
        // their names without padding.
        std::string n(nameField, sizeof nameField);
        while (!n.empty() && n.back() == ' ') n.pop_back();
        return n;
    }
};

TEST_F(OutVarColumnsTest, RowNamesFollowTheTypeOfTheirOutputVariable) {
    struct Case {
        int32_t v, kind;
        // The same variable can show differently by query kind: VALUE, of type 3, is P/L in an
        // RFIM row but keeps its name among statistics. Types 6 and 16 both show Exposure, and
        // OTHER, of type 10, keeps its own name.
        const char* name;
    } cases[] = {{0, TWV_QK_STATISTICS, "VALUE"}, {0, TWV_QK_RFIM, "P/L"},        {0, TWV_QK_VALUES, "VALUE"},
                 {1, TWV_QK_STATISTICS, "P/L"},   {1, TWV_QK_VALUES, "PL"},        {2, TWV_QK_DENSITY, "Exposure"},
                 {3, TWV_QK_STATISTICS, "Exposure"}, {4, TWV_QK_SENS, "Cash"},     {5, TWV_QK_RFIM, "Return"},
                 {6, TWV_QK_STATISTICS, "OTHER"}};
    for (const Case& c : cases) EXPECT_EQ(name(c.v, c.kind), c.name) << c.v << " " << c.kind;
    // Run again for its label, because the loop left the fields holding its last case. The text is
    // 15 characters long and the rest of the 24 is not compared.
    name(1, TWV_QK_STATISTICS);
    EXPECT_EQ(std::string(labelField, 15), "Profit and loss");
}

TEST_F(OutVarColumnsTest, MitigationIndexesAndHorizonColumns) {
    checkMitigationVars(state.get());
    // The indexes are places in the variable list: EXPOSURE, of type 6, at 2 and _AdjExposure_, of
    // type 16, at 3. A kind that none of the seven variables has is left at -1.
    EXPECT_EQ(state->outVars.exposureIndex, 2);
    EXPECT_EQ(state->outVars.adjExposureIndex, 3);
    EXPECT_EQ(state->outVars.collateralIndex, -1);
    EXPECT_EQ(state->outVars.adjNegExposureIndex, -1);
    EXPECT_EQ(CalcNOutVarSetsPerLev(state.get()), 1) << "a cube without horizons";
    state->gridClient.items.cube.horizonCount = 4;
    EXPECT_EQ(CalcNOutVarSetsPerLev(state.get()), 4);
    TwvCubeRecord parents[2]{};
    // The first parent keeps a horizon count of 0, so the joined cube is tested with one parent
    // that has horizons and one that has none.
    parents[1].horizonCount = 3;
    state->options.runFlags |= OSTREL_RUN_SUBCUBES;   /* a joined cube */
    state->gridClient.items.joinKind = 2;
    state->gridClient.items.parents = parents;
    state->gridClient.items.parentCount = 2;
    EXPECT_EQ(CalcNOutVarSetsPerLev(state.get()), 4);
    state->taskKind = TWV_TASK_STRESS;
    // The same joined cube, with nothing but the task changed, gives 2 sets here against 4 above.
    EXPECT_EQ(CalcNOutVarSetsPerLev(state.get()), 2);
}

TEST_F(OutVarColumnsTest, BucketsWithTwoNamesFindTheirVariablesScanningDown) {
    /* buckets named after the output variables: style 3 tries the second name first */
    struct Case {
        const char* first;
        const char* second;
        // The two names are not interchangeable: PL with CASH second reaches variables 1 and 4,
        // the same names swapped reach just 1, and PL with a second name that matches nothing
        // reaches none.
        Ints getting;   /* output variables that get the bucket's values */
    } cases[] = {{"PL", "CASH", {1, 4}}, {"CASH", "PL", {1}}, {"PL", "NONE", {}}};
    for (const Case& c : cases) {
        char n1[33] = {}, n2[33] = {};
        std::strcpy(n1, c.first);
        std::strcpy(n2, c.second);
        const double values[] = {0, 10, 11};
        TwvQueryCfLeg leg{};
        leg.bucketCount = 1;
        leg.names = n1;
        leg.names2 = n2;
        leg.values = values;
        TwvCfLegTable t{};
        t.legCount = 1;
        t.queryStyle = 3;
        t.horizonCount = 1;
        t.legs = &leg;
        // Set in each pass because the table is local to it; the pointer is cleared after the loop
        // for the same reason.
        state->querySession.cfLegs = &t;
        Ints got;
        for (int32_t v = 0; v < 7; ++v) {
            OSTREL_HEADERROW header{};
            header.horizon = 1;
            header.outVar = v;
            setupOutVarsBuffer(state.get(), &buf, &header, TWV_QK_STATISTICS, 0, 1);
            // A NaN bucket value means that this output variable gets nothing from the bucket;
            // otherwise it must be 11, the last of the three values.
            if (!std::isnan(t.bucketValue)) {
                EXPECT_EQ(t.bucketValue, 11);
                got.push_back(v);
            }
        }
        EXPECT_EQ(got, c.getting) << c.first << " " << c.second;
    }
    state->querySession.cfLegs = nullptr;
}

}  // namespace

namespace {

TEST_F(QueryOptionsTest, ASelectionThatCannotBeHadEndsTheRun) {
    QOVPool failing = *pool;
    // A copy of the pool whose every allocation fails. The first tags need no memory, so the run
    // gets as far as the statistics map, and the null map ends it with 1016 and note 102.
    failing.alloc = [](QOVPool*, uint64_t, uint32_t) -> void* { return nullptr; };
    state->procPool = &failing;
    EXPECT_EQ(step([&] { TwvQuerySendOptions(state.get()); }), 1016);
    // The working pool is put back at once: the failing copy is local, and tearing down the state
    // must not meet it.
    state->procPool = pool;
    EXPECT_EQ(notes(), Ints{102});
    /* nothing after -7 went out: the General is not handed a batch without its selection */
    EXPECT_EQ(sent(), Bytes{}.i32(-6).i32(0).i32(5).i32(-7).i32(0).s);
}

}  // namespace

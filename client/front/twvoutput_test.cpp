/*
** Tests of the OUTPUT statement on parsed statements: the count of OUTPUT
** statements of a RUN group, the user-statistics selection, the
** transposed statistics, the density and statistics values, the task-kind
** refusals, the scenario selections and scenario names, the scenario
** cash-flow options and the refusal of tables with no writer in this build.
*/
#include <string>
#include <vector>

#include "client/front/twvoutput.h"
#include "client/front/twvstmtsvc.h"
#include "client/grid/twvcolinfo.h"
#include "client/grid/twvgridstate.h"
#include "client/query/twvquery.h"
#include "client/scenario/twvscenario.h"
#include "client/tables/twvtables.h"
#include "testlib/frontfixture.h"

namespace {

using Ints = std::vector<int32_t>;

class OutputStmtTest : public FrontTest {
protected:
    int32_t result = -2;
    void SetUp() override {
        FrontTest::SetUp();
        state->taskKind = TWV_TASK_QUERY;
        state->outputOptions.scenCf.enabled = 1;
    }
    void TearDown() override {
        for (void*& t : state->openOutputTables)
            if (t != nullptr) xoclose(static_cast<XoTable*>(t), 0);
        FrontTest::TearDown();
    }
    /* "OUTPUT <options>;" as the first OUTPUT of its RUN group unless later is set: the step's exit code. */
    int32_t output(const std::string& options, bool later = false) {
        QovpStmtNode* node = parse("TASK=QUERY; OUTPUT " + options + ";")[1];
        if (!later) state->outputOptions.statementCount = 0;
        return step([&] { result = TwvOutputStmt(state.get(), node); });
    }
    const TwvStmtItem* item(uint8_t kind) const {
        for (const TwvStmtItem* i = state->stmtItemsHead; i != nullptr; i = i->next)
            if (i->kind == kind) return i;
        return nullptr;
    }
    static std::vector<std::string> names(const TwvNameList& l) {
        std::vector<std::string> v;
        for (int32_t i = 0; i < l.count; ++i) v.emplace_back(l.names[i]);
        return v;
    }
};

TEST_F(OutputStmtTest, OnlyTheFirstOutputStatementOfARunGroupTakesEffect) {
    EXPECT_EQ(output("ALPHA=0.1"), -1);
    EXPECT_EQ(state->querySession.alpha, 0.1);
    EXPECT_EQ(output("ALPHA=0.2 KERNEL=Q", true), -1);
    EXPECT_EQ(notes(), Ints{87});
    EXPECT_EQ(output("ALPHA=0.3", true), -1);
    EXPECT_TRUE(notes().empty()) << "the third statement is ignored without a note";
    EXPECT_EQ(state->querySession.alpha, 0.1);
    EXPECT_EQ(state->querySession.density.word12, 0);
    /* a later statement's tables are never opened, and even an option with no writer is only ignored */
    EXPECT_EQ(output("SIMSTAT=work.second SUMMARY=work.sum", true), -1);
    EXPECT_EQ(state->openOutputTables[TWV_OUT_SIMSTAT], nullptr);
    /* the first statement of the next RUN group is handled in full */
    EXPECT_EQ(output("ALPHA=0.3 SIMSTAT=work.first"), -1);
    EXPECT_EQ(state->querySession.alpha, 0.3);
    EXPECT_NE(state->openOutputTables[TWV_OUT_SIMSTAT], nullptr);
}

TEST_F(OutputStmtTest, UserStatisticsSelectionKeepNoneAndASecondSelection) {
    DistortionMeasure d{};
    d.active = 1;
    env.distortions.push_back(d);
    UserStatistic u{};
    u.active = 1;
    env.userStats.push_back(u);
    env.userStats.push_back(u);
    EXPECT_EQ(output("USERSTATS KEEP=()"), -1);
    const TwvStmtItem* sel = item(TWV_ITEM_USERSTATS);
    ASSERT_NE(sel, nullptr);
    EXPECT_EQ(sel->keepDrop.keep.count, -1);
    EXPECT_EQ(sel->keepDrop.drop.count, 0);
    EXPECT_EQ(notes(), (Ints{427, 434}));
    EXPECT_EQ(env.distortions[0].active, 0);
    EXPECT_EQ(env.userStats[0].active, 0);
    EXPECT_EQ(env.userStats[1].active, 0);
    /* a second selection, even in a later RUN group, is refused and the first stays */
    EXPECT_EQ(output("USERSTATS DROP=(a b)"), -1);
    EXPECT_EQ(notes(), (Ints{436, 427, 434}));
    EXPECT_EQ(argsOf(436), "USERSTATS OUTPUT");
    EXPECT_EQ(item(TWV_ITEM_USERSTATS), sel);
    EXPECT_EQ(sel->keepDrop.drop.count, 0);
}

TEST_F(OutputStmtTest, KeepNoneWithoutUserStatisticsWritesNothing) {
    EXPECT_EQ(output("USERSTATS KEEP=() DROP=(x)"), -1);
    EXPECT_TRUE(notes().empty());
    const TwvStmtItem* sel = item(TWV_ITEM_USERSTATS);
    ASSERT_NE(sel, nullptr);
    EXPECT_EQ(names(sel->keepDrop.drop), std::vector<std::string>{"x"});
}

TEST_F(OutputStmtTest, TransposedStatisticsSortTheHorizonsAndKeepTheirLists) {
    state->queryResults.horizons.count = 3;
    EXPECT_EQ(output("SIMSTAT_TRANSPOSE=work.t TRANSPOSE=(HORIZON=(3 1 2) OUTVAR=(value pl) STATISTICS=(VAR ES))"),
              -1);
    const RgrdSimStatOptions& o = state->simStatOptions;
    EXPECT_EQ(o.transposeRequested, 1);
    ASSERT_EQ(o.transposeHorizonCount, 3);
    EXPECT_EQ(Ints(o.transposeHorizons, o.transposeHorizons + 3), (Ints{1, 2, 3}));
    EXPECT_EQ(Ints(o.transposeHorizonPos + 1, o.transposeHorizonPos + 4), (Ints{1, 2, 3}));
    ASSERT_EQ(o.transposeVarCount, 2);
    EXPECT_STREQ(o.transposeVarNames[1], "pl");
    const TwvStmtItem* stats = item(TWV_ITEM_TRANSPOSE);
    ASSERT_NE(stats, nullptr);
    EXPECT_EQ(names(stats->names), (std::vector<std::string>{"VAR", "ES"}));
    EXPECT_NE(state->openOutputTables[TWV_OUT_SIMSTATTRANS], nullptr);
    /* a new transposed table replaces the statistics item; NOTRANSPOSE switches the table off */
    EXPECT_EQ(output("SIMSTAT_TRANSPOSE=work.t2 TRANSPOSE=(STATISTICS=())"), -1);
    EXPECT_EQ(notes(), (Ints{712, 711}));
    int32_t items = 0;
    for (const TwvStmtItem* i = state->stmtItemsHead; i != nullptr; i = i->next) items += i->kind == TWV_ITEM_TRANSPOSE;
    EXPECT_EQ(items, 1);
    ASSERT_NE(item(TWV_ITEM_TRANSPOSE), nullptr);
    EXPECT_EQ(item(TWV_ITEM_TRANSPOSE)->names.count, -1);
    EXPECT_EQ(state->stmtItemsTail, item(TWV_ITEM_TRANSPOSE));
    EXPECT_EQ(output("NOTRANSPOSE SIMSTAT_TRANSPOSE=work.t3"), -1);
    EXPECT_EQ(state->simStatOptions.transposeRequested, 0);
    /* a horizon past the run's horizons ends the run */
    EXPECT_EQ(output("SIMSTAT_TRANSPOSE=work.t4 TRANSPOSE=(HORIZON=(2 4))"), 3000);
    EXPECT_EQ(notes(), Ints{634});
    EXPECT_EQ(argsOf(634), "4 3");
}

TEST_F(OutputStmtTest, DensityAndStatisticsValuesAreCheckedAndKept) {
    struct Case {
        const char* options;
        int32_t code;
        int32_t note;
    } cases[] = {
        {"KERNEL=tricube", -1, 0}, {"KERNEL=TRIANGULAR", -1, 0}, {"KERNEL=Q", -1, 0},   {"KERNEL=nor", -1, 0},
        {"KERNEL=QUADR", 3000, 260}, {"BANDWIDTH=0", -1, 0},    {"BANDWIDTH=1", -1, 0}, {"BANDWIDTH=1.5", 3000, 261},
        {"ALPHA=0", 3000, 27},      {"ALPHA=1", 3000, 27},      {"ALPHA=0.05", -1, 0},  {"NDENSITY=48", 3000, 259},
        {"NDENSITY=1024", -1, 0},   {"NDENSITY=8", -1, 0},      {"PCTLDEF=0", 3000, 28}, {"PCTLDEF=6", 3000, 28},
        {"PCTLDEF=5", -1, 0},       {"EVTSTATS", -1, 0},        {"EVTSTATS(EVTCUTOFF=9)", -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        TwvQuerySessionInit(&state->querySession);
        EXPECT_EQ(output(c.options), c.code);
        EXPECT_EQ(notes(), c.note != 0 ? Ints{c.note} : Ints{});
    }
    const TwvQuerySession& q = state->querySession;
    output("KERNEL=tricube BANDWIDTH=0.25 NDENSITY=64 ALPHA=0.01 PCTLDEF=3 EVTSTATS");
    EXPECT_EQ(q.density.word12, 1);
    EXPECT_EQ(q.density.value0, 0.25);
    EXPECT_EQ(q.density.word8, 64);
    EXPECT_EQ(q.alpha, 0.01);
    EXPECT_EQ(q.pctldef, 3);
    EXPECT_EQ(q.evtStats, 1);
    EXPECT_EQ(q.evtCutoff, 5);
    output("KERNEL=Q EVTSTATS(EVTCUTOFF=9)");
    EXPECT_EQ(q.density.word12, 2);
    EXPECT_EQ(q.evtCutoff, 9);
}

TEST_F(OutputStmtTest, OptionsThatDoNotFitTheTaskKindAreRefusedWithTheirNotes) {
    struct Case {
        int32_t task;
        const char* options;
        int32_t code;
        int32_t result;
        Ints notes;
        const char* args;
    } cases[] = {
        {TWV_TASK_CLEAN, "ALPHA=0.5", -1, 1, {44}, "OUTPUT"},
        {TWV_TASK_PRICE, "STATES=work.st", -1, 0, {3014}, nullptr},
        /* a SCEN= table a run without scenarios can never write refuses the step, naming the table */
        {TWV_TASK_PRICE, "SCEN=work.sc", 1008, -2, {248}, "WORK.SC"},
        {TWV_TASK_QUERY, "TRANSMATBALANCEDATA=work.tb", -1, 0, {933}, nullptr},
        {TWV_TASK_PRICE, "TRANSMATBALANCEDATA=work.tb", -1, 0, {}, nullptr},
        {TWV_TASK_QUERY, "SIMRFIM=work.r", -1, 0, {}, nullptr},
        {TWV_TASK_PRICE, "OUTDETAILS=work.d", -1, 1, {448}, "OUTDETAILS"},
        {TWV_TASK_QUERY, "CASHFLOW=work.cf", -1, 0, {448}, "OUTCASHFLOW"},
        {TWV_TASK_STRESS, "CASHFLOW=work.cf", -1, 0, {}, nullptr},
        {TWV_TASK_PRICE, "CASHFLOW=work.cf", -1, 0, {}, nullptr},
        {TWV_TASK_QUERY, "ALLMITIGATION=work.m", -1, 0, {620}, nullptr},
        {TWV_TASK_STRESS, "ALLMITIGATION=work.m", -1, 0, {}, nullptr},
        {TWV_TASK_PRICE, "ALLMITIGATION=work.m", -1, 0, {}, nullptr},
        {TWV_TASK_PRICE, "SIMDENS=work.dn", -1, 0, {}, nullptr},
        {TWV_TASK_LOAD_VALUES, "SIMDENS=work.dn", -1, 0, {764}, "SIMDENS"},
        {TWV_TASK_PRICE, "UPDATESCENS=work.u", -1, 0, {247}, "UPDATESCENS"},
        {TWV_TASK_STRESS, "UPDATESCENS=work.u", -1, 0, {626}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        state->taskKind = c.task;
        result = -2;
        EXPECT_EQ(output(c.options), c.code);
        if (c.code == 3000) continue;   /* refused as not part of this build */
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(notes(), c.notes);
        if (c.args != nullptr) {
            EXPECT_EQ(argsOf(c.notes.back()), c.args);
        }
    }
    /* a PRICE run's balance table is kept, and the grid is asked for the balances */
    EXPECT_NE(state->openOutputTables[TWV_OUT_TMXBALANCE], nullptr);
    EXPECT_NE(state->options.modeFlags & OSTREL_MODE_TMX_BALANCE, 0u);
    /* a PRICE run's CASHFLOW= and ALLMITIGATION= are kept for the grid, which writes their lines */
    EXPECT_NE(state->outputRequests.cashFlow.ref, nullptr);
    EXPECT_NE(state->outputRequests.allMit.ref, nullptr);
    /* a details table refused in a QUERY run without distributed positions stops the statement there */
    state->taskKind = TWV_TASK_QUERY;
    TwvQuerySessionInit(&state->querySession);
    EXPECT_EQ(output("OUTDETAILS=work.d KERNEL=Q ALPHA=0.2"), -1);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(notes(), Ints{636});
    EXPECT_EQ(argsOf(636), "OUTDETAILS");
    EXPECT_EQ(state->querySession.density.word12, 0);
    EXPECT_NE(state->querySession.alpha, 0.2);
}

TEST_F(OutputStmtTest, TheDecompositionAndFilterCheckTablesAreKeptForTheirQueries) {
    /* FILTERDUPCHK= is kept for the filter check, which writes a row per position */
    EXPECT_EQ(output("FILTERDUPCHK=work.fd"), -1);
    EXPECT_NE(state->openOutputTables[TWV_OUT_FILTERDUPCHK], nullptr);
    EXPECT_EQ(state->openOutputTables[TWV_OUT_SUMMARY], nullptr);
    /* DVAR= is kept for the statistics query, which writes the decomposition */
    EXPECT_EQ(output("DVAR=work.d"), -1);
    EXPECT_NE(state->openOutputTables[TWV_OUT_DVAR], nullptr);
}

/*
** COLNAMES=, COLINFOLIMIT= and DROPFILTERED set the column-information
** request from the run's position columns (any case); a name that is no
** column ends the run naming it; OUTCOLINFO= in a QUERY run of a cube that
** keeps its positions opens PORTCOLINFO with every column selected.
*/
TEST_F(OutputStmtTest, ColumnNamesAndTheColumnInformationTable) {
    NameInfo pos[2]{};
    for (int32_t i = 0; i < 2; ++i) {
        std::memset(pos[i].name, ' ', 32);
        pos[i].name[0] = i == 0 ? 'X' : 'Y';
        pos[i].attr[0] = 8;
    }
    state->gridClient.positions.pos.info = pos;
    state->gridClient.positions.pos.count = 2;
    EXPECT_EQ(output("COLNAMES=(y) COLINFOLIMIT=5 DROPFILTERED"), -1);
    const TwvColInfoRecord* r = state->gridClient.columns.record;
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(r->count, 1);
    EXPECT_EQ(r->indexes[0], 1);
    EXPECT_EQ((Ints{r->limit, r->dropFiltered, r->cube, r->mode}), (Ints{5, 1, -1, 0}));
    EXPECT_EQ(output("COLNAMES=(q)"), 3000);
    EXPECT_EQ(notes(), Ints{610});
    state->options.runFlags |= OSTREL_RUN_DISTRIBUTE_POS;
    EXPECT_EQ(output("OUTCOLINFO=work.c"), -1);
    EXPECT_NE(state->openOutputTables[TWV_OUT_PORTCOLINFO], nullptr);
    EXPECT_EQ((Ints{r->count, r->limit, r->dropFiltered}), (Ints{1, 0, 0})) << "the earlier selection stays";
    TwvCloseDSNoNotes(&state->openOutputTables[TWV_OUT_PORTCOLINFO]);
    state->gridClient.positions.pos = TwvPosVarSet{};
}

TEST_F(OutputStmtTest, TheFirstProfitAndLossVectorFlagGivesTheDensityModeAndNoDensOptimizeTheTrimSwitch) {
    const struct {
        const char* options;
        int32_t mode;
    } cases[] = {{"PLVECTOR3", 3}, {"PLVECTOR4 PLVECTOR2", 2}, {"PLVECTOR2 PLVECTOR", 1}, {"PLVECTOR4", 4}, {"", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options);
        state->querySession.densityMode = 9;
        EXPECT_EQ(output(c.options), -1);
        EXPECT_EQ(state->querySession.densityMode, c.mode);
    }
    state->querySession.density.word16 = 1;
    EXPECT_EQ(output("PLVECTOR"), -1);
    EXPECT_EQ(state->querySession.density.word16, 1);
    EXPECT_EQ(output("NODENSOPTIMIZE"), -1);
    EXPECT_EQ(state->querySession.density.word16, 0);
}

TEST_F(OutputStmtTest, EachTableWithAWriterIsOpenedInItsSlot) {
    const struct {
        const char* option;
        int32_t slot;
    } cases[] = {{"SUMMARY=work.s", TWV_OUT_SUMMARY}, {"ALGAPS=work.g", TWV_OUT_ALGAPS},
                 {"SIMVAL=work.v", TWV_OUT_SIMVAL},   {"BASECELLS=work.b", TWV_OUT_BASECELL},
                 {"SIMDENS=work.d", TWV_OUT_SIMDENS}, {"SIMRFIM=work.r", TWV_OUT_SIMRFIM},
                 {"EXPMEAS=work.e", TWV_OUT_EXPMEAS}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.option);
        EXPECT_EQ(output(c.option), -1);
        EXPECT_NE(state->openOutputTables[c.slot], nullptr);
        TwvCloseDSNoNotes(&state->openOutputTables[c.slot]);
    }
}

/*
** SIMVAL= of a cube kept by position on a grid is the table the grid
** writes, in the first RUN group of a PRICE or QUERY run; in a later group,
** without a grid or for a cube by state it stays the query's table.
*/
TEST_F(OutputStmtTest, SimulatedValuesOfACubeByPositionOnAGridAreTheGridsTable) {
    const struct {
        const char* what;
        int32_t task, cubeKind;
        bool grid, first, gridWritten;
        Ints notes;
    } cases[] = {
        {"QUERY by position on a grid", TWV_TASK_QUERY, 3, true, true, true, {}},
        {"PRICE by position on a grid", TWV_TASK_PRICE, 3, true, true, true, {}},
        {"a later RUN group", TWV_TASK_QUERY, 3, true, false, false, {2108}},
        {"without a grid", TWV_TASK_QUERY, 3, false, true, false, {}},
        {"a cube by state", TWV_TASK_QUERY, 1, true, true, false, {}},
        {"a STRESS run", TWV_TASK_STRESS, 3, true, true, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        qovh_set_text(k.h, "OSENV.GRIDHOST", c.grid ? "head" : "");
        qovh_set_text(k.h, "OSENV.GRIDINSTALLLOC", c.grid ? "/opt/grid" : "");
        state->options.runFlags = 0;
        state->cubeKind = c.cubeKind;
        state->firstRunGroup = c.first ? 1 : 0;
        QovpStmtNode* node = parse("TASK=QUERY; OUTPUT SIMVAL=work.v;")[1];
        state->taskKind = c.task;
        state->outputOptions.statementCount = 0;
        EXPECT_EQ(step([&] { result = TwvOutputStmt(state.get(), node); }), -1);
        void*& grid = state->gridClient.outputs[6].table;
        EXPECT_EQ(grid != nullptr, c.gridWritten);
        EXPECT_EQ(state->openOutputTables[TWV_OUT_SIMVAL] != nullptr, !c.gridWritten);
        EXPECT_EQ((state->options.runFlags & OSTREL_RUN_NODE_TABLES) != 0, c.gridWritten) << "the grid is asked for it";
        EXPECT_EQ(notes(), c.notes);
        if (grid != nullptr) TwvCloseDSNoNotes(&grid);
        TwvCloseDSNoNotes(&state->openOutputTables[TWV_OUT_SIMVAL]);
    }
}

/*
** SCENTRANS= opens the table the grid writes and asks the grid for it, in
** a STRESS run silently and in any other kind with note 247 naming it.
*/
TEST_F(OutputStmtTest, ScenTransOpensTheTableTheGridWritesAndOutsideStressIsNoted) {
    for (const int32_t task : {TWV_TASK_STRESS, TWV_TASK_QUERY}) {
        SCOPED_TRACE(task);
        state->taskKind = task;
        state->options.runFlags = 0;
        EXPECT_EQ(output("SCENTRANS=work.st"), -1);
        EXPECT_EQ(result, 0);
        void*& grid = state->gridClient.outputs[5].table;
        EXPECT_NE(grid, nullptr);
        EXPECT_EQ(state->gridClient.outputs[5].forBridge, 0) << "its lines come through the General";
        EXPECT_NE(state->options.runFlags & OSTREL_RUN_NODE_TABLES, 0u) << "the grid is asked for it";
        EXPECT_EQ(notes(), task == TWV_TASK_STRESS ? Ints{} : Ints{247});
        if (task != TWV_TASK_STRESS) {
            EXPECT_EQ(argsOf(247), "SCENTRANS");
        }
        if (grid != nullptr) TwvCloseDSNoNotes(&grid);
    }
}

/*
** A STRESS run keeps balances per scenario of its scenario-analysis table:
** with scenarios of the run but no such table the balance table is ignored
** with note 932 and the grid is not asked for balances; with the table, or
** with no scenarios of the run's own, it is kept and asked for.
*/
TEST_F(OutputStmtTest, AStressRunsBalanceTableNeedsTheScenarioAnalysisTableOfItsScenarios) {
    int32_t marker = 0; /* stands for a bound table: only its presence is looked at */
    struct Case {
        const char* name;
        bool scenarios, analysis;
        Ints notes;
        bool kept;
    } cases[] = {
        {"no scenarios of the run", false, false, {}, true},
        {"scenarios without their table", true, false, {932}, false},
        {"scenarios of a bound table", true, true, {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        state->taskKind = TWV_TASK_STRESS;
        state->options.modeFlags &= ~OSTREL_MODE_TMX_BALANCE;
        if (c.scenarios)
            TwvScenState(state.get())->tables[SCEN_TABLE_ANALYSIS].table =
                c.analysis ? reinterpret_cast<XoTable*>(&marker) : nullptr;
        EXPECT_EQ(output("TRANSMATBALANCEDATA=work.tb"), -1);
        EXPECT_EQ(notes(), c.notes);
        EXPECT_EQ(state->openOutputTables[TWV_OUT_TMXBALANCE] != nullptr, c.kept);
        EXPECT_EQ((state->options.modeFlags & OSTREL_MODE_TMX_BALANCE) != 0, c.kept);
        if (state->scenState != nullptr) state->scenState->tables[SCEN_TABLE_ANALYSIS].table = nullptr;
        if (void*& t = state->openOutputTables[TWV_OUT_TMXBALANCE]; t != nullptr) {
            xoclose(static_cast<XoTable*>(t), 0);
            t = nullptr;
        }
    }
}

TEST_F(OutputStmtTest, ScenarioNamesResetAndTheHorizonListOfTheStatistics) {
    /* names replace the earlier ones and start the scenarios for output afresh; _reset_ forgets them */
    const std::string longName(40, 'L');
    ScenarioState* s = TwvScenState(state.get());
    s->outStage = 2;
    s->outEntryCount = 3;
    EXPECT_EQ(output("SCENARIO_NAMES=(up down)"), -1);
    EXPECT_EQ(output("SCENARIO_NAMES=(Shock1 " + longName + ")"), -1);
    ASSERT_EQ(s->outNameCount, 2);
    EXPECT_STREQ(s->outNames[0], "Shock1");
    EXPECT_EQ(std::string(s->outNames[1]), std::string(32, 'L'));   /* cut to 32, and terminated */
    EXPECT_EQ(s->outStage, 0);
    EXPECT_EQ(s->outEntryCount, 0);
    EXPECT_EQ(state->outputOptions.scenarioNameCount, 2);
    EXPECT_EQ(output("SCENARIO_NAMES=(_reset_)"), -1);
    EXPECT_EQ(state->outputOptions.scenarioNameCount, -1);
    EXPECT_EQ(s->outNameCount, -1);
    EXPECT_EQ(s->outNames, nullptr);
    EXPECT_EQ(output("HORIZON_INDEXES=(3 1 2 1)"), -1);
    const RgrdOutputOptions& out = state->outputOptions;
    ASSERT_EQ(out.horizonCount, 3);
    EXPECT_EQ(std::vector<double>(out.horizons, out.horizons + 3), (std::vector<double>{1, 2, 3}));
}

TEST_F(OutputStmtTest, ActiveScenariosAndScenariosToDeleteAreSetForTheNextScenarioExchange) {
    ScenarioState* s = TwvScenState(state.get());
    struct Case {
        const char* options;
        int32_t active;              /* the active setting */
        int32_t requested;
        int32_t deletes;             /* the delete count */
        std::vector<std::string> activeNames, deleteNames;
    } cases[] = {
        {"ACTIVESCENS=(s1 S2)", 2, 1, 0, {"s1", "S2"}, {}},
        {"ACTIVESCENS=(_all_)", -1, 1, 0, {}, {}},
        {"ACTIVESCENS=(_NONE_)", 0, 1, 0, {}, {}},
        {"SCENSTODELETE=(d1)", 0, 0, 1, {}, {"d1"}},
        {"SCENSTODELETE=(d1 _ALL_)", 0, 0, -1, {}, {}},
        {"ACTIVESCENS=(a) SCENSTODELETE=(b c)", 1, 1, 2, {"a"}, {"b", "c"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        s->activeSetting = 0;
        s->activeRequested = 0;
        s->activeList = nullptr;
        s->deleteCount = 0;
        s->deleteList = nullptr;
        EXPECT_EQ(output(c.options), -1);
        EXPECT_EQ(s->activeSetting, c.active);
        EXPECT_EQ(s->activeRequested, c.requested);
        EXPECT_EQ(s->deleteCount, c.deletes);
        for (size_t i = 0; i < c.activeNames.size(); ++i) EXPECT_STREQ(s->activeList[i], c.activeNames[i].c_str());
        for (size_t i = 0; i < c.deleteNames.size(); ++i) EXPECT_STREQ(s->deleteList[i], c.deleteNames[i].c_str());
    }
}

TEST_F(OutputStmtTest, ScenarioCashFlowNamesDatesAndHorizons) {
    struct Case {
        int32_t task;
        uint8_t enabled;
        const char* options;
        int32_t code;
        Ints notes;
    } cases[] = {
        {TWV_TASK_STRESS, 1, "CFSCENNAME='  Up200 '", -1, {2568}},
        {TWV_TASK_STRESS, 1, "CFSCENNAME='   '", 3000, {2567}},
        {TWV_TASK_PRICE, 1, "CFSCENNAME='Up'", 3000, {2565}},
        {TWV_TASK_STRESS, 0, "CFSCENNAME='Up'", -1, {2566}},
        {TWV_TASK_PRICE, 0, "CFDATES=('01JAN2026'd - '01FEB2026'd)", 3000, {2280, 2281}},
        {TWV_TASK_PRICE, 1, "CFDATES=('01FEB2026'd - '01JAN2026'd)", 3000, {2283}},
        {TWV_TASK_PRICE, 1, "CFHORIZON=(2 1)", 3000, {2573}},
        {TWV_TASK_PRICE, 0, "CASHFLOW_LEGS=(a)", -1, {2278}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        state->taskKind = c.task;
        state->outputOptions.scenCf = RgrdScenCfOptions{};
        state->outputOptions.scenCf.enabled = c.enabled;
        EXPECT_EQ(output(c.options), c.code);
        EXPECT_EQ(notes(), c.notes);
    }
    const RgrdScenCfOptions& cf = state->outputOptions.scenCf;
    state->taskKind = TWV_TASK_STRESS;
    state->outputOptions.scenCf = RgrdScenCfOptions{};
    state->outputOptions.scenCf.enabled = 1;
    EXPECT_EQ(output("CFSCENNAME='  Up200 ' CFHORIZON=(3 1 3) CFDATES=('01JAN2026'd - '01FEB2026'd) "
                     "CASHFLOW_LEGS=(fixed abcdefghijabcdefghijabcdefghijabc float)"),
              -1);
    EXPECT_EQ(argsOf(2568), "Up200");
    EXPECT_STREQ(cf.scenName, "Up200");
    ASSERT_EQ(cf.horizonCount, 2);
    EXPECT_EQ(Ints(cf.horizons, cf.horizons + 2), (Ints{1, 3}));
    EXPECT_EQ(cf.dateWindow, 1);
    EXPECT_LT(cf.start, cf.end);
    ASSERT_EQ(cf.legCount, 2) << "the 33-character name is left out";
    EXPECT_STREQ(cf.legNames[1], "float");
    /* the date-window switch stays on: a later statement without CFDATES still has it checked */
    state->outputOptions.scenCf.enabled = 0;
    EXPECT_EQ(output("ALPHA=0.5"), 3000);
    EXPECT_EQ(notes(), (Ints{2280, 2281}));
}

}  // namespace

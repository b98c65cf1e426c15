/*
** Tests of the post-parse validation on a state record of this process:
** the TRANSPOSE statistics, the joined lists of valid names at and past the
** 256-byte text, the portfolio of a pricing run, LOAD_VALUES without
** distributed positions, the STATISTICS restrictions, the historical dates
** and the root node of a performance run.
*/
#include <cmath>
#include <string>
#include <vector>

#include "client/front/twvpostparse.h"
#include "client/front/twvstmtrec.h"
#include "client/front/twvstore.h"
#include "testlib/frontfixture.h"

namespace {

// Sets up the fixture's state record by hand, runs a post-parse step on it through step(), and
// compares the returned code and the printed notes with expected ones. Cases that go through
// expect -1; those that end the procedure expect its exit code. The table-driven tests run their
// cases on one state record, so what a case changes must be reset before the next one. Pointers to
// locals are put into that record too, and most tests null them again at the end.
class PostParseTest : public FrontTest {
protected:
    TwvStmtItem transpose{};
    // The storage is a chain: texts owns the characters, ptrs points into them, transpose points
    // at ptrs and the state's statement list points at transpose. Changing texts or ptrs outside
    // transposeOf() leaves the later links stale.
    std::vector<std::string> texts;
    std::vector<char*> ptrs;

    /* A TRANSPOSE item of the names given. */
    void transposeOf(const std::vector<std::string>& names) {
        texts = names;
        // Pointers to the previous strings go before new ones are taken. The new ones are taken
        // after texts has its final content, because assigning to the vector may move or overwrite
        // the characters.
        ptrs.clear();
        for (std::string& t : texts) ptrs.push_back(t.data());
        transpose = TwvStmtItem{};
        transpose.kind = TWV_ITEM_TRANSPOSE;
        transpose.names.count = static_cast<int32_t>(ptrs.size());
        transpose.names.names = ptrs.data();
        state->stmtItemsHead = state->stmtItemsTail = &transpose;
        // The result of an earlier call is cleared, so the index and map entries a test reads come
        // from the run that follows.
        state->simStatOptions.transposeStats = TwvTransposeStats{};
    }
    int32_t postParse() { return step([&] { TwvPostParse(state.get()); }); }
    void userStat(const char* name) {
        // The zeroed record keeps a NUL after strncpy, which copies at most size - 1 characters.
        // nameLen is taken from the argument, not from the copy, so a name passed here must fit
        // the field.
        UserStatistic u{};
        std::strncpy(u.name, name, sizeof u.name - 1);
        u.nameLen = static_cast<uint8_t>(std::strlen(name));
        env.userStats.push_back(u);
    }
};

TEST_F(PostParseTest, TransposeStatisticsAreLookedUpAndAnEmptyListSelectsVar) {
    state->taskKind = TWV_TASK_QUERY;
    state->options.runType = TWV_TASK_QUERY;
    userStat("MYSTAT");
    transposeOf({"var", "MyStat", "ES"});
    EXPECT_EQ(postParse(), -1);
    const TwvTransposeStats& t = state->simStatOptions.transposeStats;
    ASSERT_EQ(t.count, 3);
    // index holds the number of the statistic at each list position, found whatever the case of
    // the name: "var" gives 4 and "ES" gives 13. The environment's own MYSTAT gives 0. map goes
    // the other way, from number to position counted from 1, so map[13] is 3 and an entry of 0
    // means not listed.
    EXPECT_EQ(t.index[0], 4);
    EXPECT_EQ(t.index[1], 0);
    EXPECT_EQ(t.index[2], 13);
    EXPECT_EQ(t.map[4], 1);
    EXPECT_EQ(t.map[13], 3);
    EXPECT_EQ(t.map[0], 0);

    transposeOf({});
    EXPECT_EQ(postParse(), -1);
    EXPECT_EQ(notes(), std::vector<int32_t>{710});
    ASSERT_EQ(state->simStatOptions.transposeStats.count, 1);
    // An empty list acts as a list of one whose name stays empty but whose index is that of VAR,
    // 4, the same number "var" got above.
    EXPECT_STREQ(state->simStatOptions.transposeStats.names[0], "");
    EXPECT_EQ(state->simStatOptions.transposeStats.index[0], 4);
    EXPECT_EQ(state->simStatOptions.transposeStats.map[4], 1);

    transposeOf({"NOPE", "NEVER"});
    EXPECT_EQ(postParse(), 1012);
    // Each unknown name gets its own note 922 before the summary 450 and the two lists of valid
    // names, and the procedure ends after the lists are printed.
    EXPECT_EQ(notes(), (std::vector<int32_t>{922, 922, 450, 864, 877}));
    // In the expected order the underscore comes after the letters, so VARWO stands before VAR_L.
    EXPECT_EQ(argsOf(864), "CE, COMPVAR, CONDEL, CONTES, CONTVAR, EE, EEE, EEPE, EPE, ES, ESWO, INCES, INCVAR, "
                           "KURTOSIS, MARGVAR, MAX, MEAN, MEDIAN, MIN, NUMPRICE, PFE, Q1, Q3, SKEWNESS, STD, "
                           "TAILINDEX, VAR, VAREVT, VARPCT, VARPCT_L, VARPCT_U, VARWO, VAR_L, VAR_U");
    EXPECT_EQ(argsOf(877), "MYSTAT");
    state->stmtItemsHead = state->stmtItemsTail = nullptr;
}

TEST_F(PostParseTest, JoinedNamesFillTheTextExactlyAndStopBeforeOverrunningIt) {
    /* 25 names of 8 characters (248 bytes with the separators), then one of n: taken while 248 + 2 + n + 1 <= 256 */
    struct Case {
        int32_t lastLength;
        bool lastTaken;
    } cases[] = {{5, true}, {6, false}, {40, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lastLength);
        std::vector<std::string> names;
        // The names come out ascending, i = 13 giving "NAAAAABD", and the name of Z's sorts behind
        // them. So it is the last name that meets the limit, and sorting does not change which one
        // is tested.
        for (int32_t i = 0; i < 25; ++i) names.push_back("N" + std::string(5, 'A') + static_cast<char>('A' + i / 10) +
                                                         static_cast<char>('A' + i % 10));
        names.push_back(std::string(static_cast<size_t>(c.lastLength), 'Z'));
        std::vector<const char*> p;
        // The pointers are taken once names is complete, since a further push_back could move the
        // strings.
        for (const std::string& n : names) p.push_back(n.c_str());
        // Eight guard bytes follow the text and the whole buffer is filled with 0x7F, so a write
        // at offset 256 or a missing NUL would show.
        char text[TWV_JOIN_BYTES + 8];
        std::memset(text, 0x7F, sizeof text);
        TwvJoinSortedNames(state.get(), p.data(), static_cast<int32_t>(p.size()), text);
        const size_t len = std::strlen(text);
        // With 5 characters the sum is 248 + 2 + 5 + 1 = 256, so 255 characters and the NUL fill
        // the text. With 6 it is 257, and the text ends at 248 without a trailing separator.
        EXPECT_EQ(len, c.lastTaken ? 255u : 248u);
        EXPECT_EQ(std::string(text).find('Z') != std::string::npos, c.lastTaken);
        EXPECT_EQ(static_cast<unsigned char>(text[TWV_JOIN_BYTES]), 0x7Fu);   /* nothing past the text */
    }
}

TEST_F(PostParseTest, ThePortfolioOfAPricingRun) {
    char name[] = "port1";
    char* portNames[] = {name};
    QovpTableRef instData{};
    struct Case {
        const char* what;
        // The setups are lambdas without captures, as a plain function pointer requires, so
        // everything they change is passed in.
        void (*setup)(RGRDStr*, FakeEnv&, char**, QovpTableRef*);
        int32_t rc;
        std::vector<int32_t> notes;
    } cases[] = {
        {"the project's portfolio", [](RGRDStr*, FakeEnv& e, char**, QovpTableRef*) { e.portfolioPath = "."; }, -1,
         {131}},
        {"an assignment that fails", [](RGRDStr*, FakeEnv& e, char**, QovpTableRef*) { e.portfolioPath = "/no/such/dir"; },
         1008, {130, 14}},
        {"no portfolio", [](RGRDStr*, FakeEnv& e, char**, QovpTableRef*) { e.hasPortfolio = false; }, 3000, {194}},
        {"INSTDATA with a portfolio name", [](RGRDStr* s, FakeEnv&, char** n, QovpTableRef* t) {
             s->priceStmtValues.portfolioName = n;
             s->priceStmtValues.portfolioCount = 1;
             s->priceStmtValues.instData = t;
         }, -1, {128}},
        {"INSTDATA alone", [](RGRDStr* s, FakeEnv&, char**, QovpTableRef* t) { s->priceStmtValues.instData = t; }, -1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from empty PRICE values, clear mode flags and an environment with a
        // portfolio. portfolioPath is not reset: the INSTDATA cases still have "/no/such/dir"
        // there and pass without note 130, so the project's path is not assigned for them.
        state->priceStmtValues = RgrdPriceStmtValues{};
        state->options.modeFlags = 0;
        env.hasPortfolio = true;
        c.setup(state.get(), env, portNames, &instData);
        state->procStmt = parse("TASK=PRICE;")[0];
        EXPECT_EQ(postParse(), c.rc);
        EXPECT_EQ(notes(), c.notes);
    }
    /* the INSTDATA cases leave no portfolio library and set "not from a portfolio" */
    EXPECT_EQ(state->priceStmtValues.portfolioLibref, nullptr);
    EXPECT_NE(state->options.modeFlags & OSTREL_MODE_CHECKED, 0u);
    EXPECT_EQ(state->priceStmtValues.instData, &instData);
    /* the project's portfolio is assigned as "_PORTRD_"; its path is masked under GENERIC */
    state->priceStmtValues = RgrdPriceStmtValues{};
    env.portfolioPath = ".";
    state->options.runFlags |= OSTREL_RUN_GENERIC;
    EXPECT_EQ(postParse(), -1);
    EXPECT_STREQ(state->priceStmtValues.portfolioLibref, "_PORTRD_");
    // GENERIC changes what note 131 prints, not the assignment, which the libref check above still
    // finds made.
    EXPECT_EQ(argsOf(131), "<System-specific pathname>");
}

TEST_F(PostParseTest, LoadValuesWithoutDistributedPositionsSkipsThePortfolioButNotTheWorkerChecks) {
    state->taskKind = TWV_TASK_LOAD_VALUES;
    state->options.runType = TWV_TASK_LOAD_VALUES;
    QovpTableRef table{};
    state->mitigationData.request.ref = &table;
    char groupBy[] = "Region";
    state->groupBy = groupBy;
    state->positionGroup = 5;
    state->startWorker = 2;
    state->endWorker = -1;
    // In a pricing run an environment without a portfolio ends with 3000 after note 194. Here 3000
    // comes with note 2011 and without 194, so the portfolio step was passed over and the price
    // table is what stopped the run.
    env.hasPortfolio = false;
    state->procStmt = parse("TASK=LOAD_VALUES;")[0];
    EXPECT_EQ(postParse(), 3000);   /* no INPUT price table */
    EXPECT_EQ(notes(), (std::vector<int32_t>{2210, 991, 992, 2011}));
    EXPECT_EQ(state->positionGroup, 0);
    EXPECT_EQ(state->startWorker, -1);
    // The second run starts from the state the first one left, now with an INPUT price table, and
    // goes through although the environment still has no portfolio.
    state->inputPrices.request.ref = &table;
    EXPECT_EQ(postParse(), -1);
    EXPECT_EQ(state->outVars.outVarCount, 2);   /* VALUE and _VALUE_ */
    state->mitigationData.request.ref = nullptr;
    state->inputPrices.request.ref = nullptr;
}

TEST_F(PostParseTest, StatisticsRestrictionsFollowTheKeepAndDropLists) {
    char cube[] = "/c/cube1";
    state->stmtTexts.cubeName = cube;
    int32_t horizons[] = {1, 3};
    state->queryResults.horizons.values = horizons;
    state->queryResults.horizons.count = 2;
    struct Case {
        const char* what;
        std::string stmt;
        std::vector<std::string> taken;
        std::vector<int32_t> notes;
    } cases[] = {
        {"with a KEEP list", "STATISTICS KEEP=(VAR ES) RESTRICT=(STAT=ES OUTVAR=(a) HORIZON=(1), "
                             "STAT=MEAN OUTVAR=(b c), STAT=VAR OUTVAR=(d) HORIZON=(3));",
         {"ES:a:1", "VAR:d:3"}, {2057}},
        {"with a DROP list", "STATISTICS DROP=(MEAN) RESTRICT=(STAT=MEAN OUTVAR=(a), STAT=ES HORIZON=(3 4));",
         {"ES::3,4"}, {2055, 866, 867, 2058}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The statement items of the previous case are taken off the list, so that validation sees
        // one STATISTICS statement.
        state->stmtItemsHead = state->stmtItemsTail = nullptr;
        std::vector<QovpStmtNode*> n = parse("TASK=PRICE; " + c.stmt);
        // The statement handler records the lists and restrictions, and the validation then builds
        // the selection from them. Both run in one step, so the notes of both are compared
        // together.
        EXPECT_EQ(step([&] {
                      TwvStatisticsStmt(state.get(), n[1]);
                      TwvValidateStatistics(state.get());
                  }),
                  -1);
        EXPECT_EQ(notes(), c.notes);
        ASSERT_NE(state->statSelection, nullptr);
        std::vector<std::string> got;
        for (const TwvRestriction* r = state->statSelection->head; r != nullptr; r = r->next) {
            // Each restriction becomes "stat:variables:horizons", for example "ES:a:1". Variable
            // names are joined without a separator, so an expected text is clear for at most one
            // variable; horizons are separated by commas.
            std::string s = std::string(r->stat) + ":";
            for (const TwvRestrictValue* v = r->outVars.head; v != nullptr; v = v->next) s += v->name;
            s += ":";
            for (const TwvRestrictValue* v = r->horizons.head; v != nullptr; v = v->next)
                s += (v == r->horizons.head ? "" : ",") + std::to_string(v->horizon);
            got.push_back(s);
        }
        EXPECT_EQ(got, c.taken);
        EXPECT_EQ(state->statSelection->restrictCount, static_cast<int32_t>(c.taken.size()));
    }
    // Horizon 4 is not among the run's horizons 1 and 3, which note 867 lists. The restriction is
    // kept all the same, with both 3 and 4 in it.
    EXPECT_EQ(argsOf(867), "1, 3");
    state->queryResults.horizons = RgrdHorizons{};
    state->stmtItemsHead = state->stmtItemsTail = nullptr;
}

TEST_F(PostParseTest, HistoricalDatesAreCheckedAndRead) {
    int32_t horizons[] = {1, 2};
    state->queryResults.horizons.values = horizons;
    state->queryResults.horizons.count = 2;
    const std::vector<TableCol> cols = {{"SimulationReplication", 0}, {"SimulationTime", 0}, {"Date", 0}};
    QovpTableRef ref{};
    std::strcpy(ref.libref, "WORK");
    RgrdCubeHeader& h = state->cubeHeader;
    h.histDatesTable.ref = &ref;
    auto open = [&](const char* member) {
        std::snprintf(ref.member, sizeof ref.member, "%s", member);
        XoOpenBlock ob{};
        TwvReadBlock(&ref, &ob);
        XoTable* t = nullptr;
        ASSERT_EQ(xoopen(&t, &ob), XO_OK);
        // The opened table is handed to the header's request, and the reader takes it from there:
        // after the first read the pointer is checked to be null.
        h.histDatesTable.table = t;
    };
    /* two replications by two horizons, the slot of replication 1 at time 2 given twice */
    writeWorkTable("hd1", cols, {{1.0, 1.0, 100.0}, {2.0, 1.0, 101.0}, {1.0, 2.0, 102.0}, {1.0, 2.0, 103.0}});
    open("hd1");
    qovt::clearHostRecords();
    TwvReadHistoricalDatesDS(state.get(), &h, 2, 2, 1);
    // Four rows match 2 x 2 slots, so the count passes. The slot is (time - 1) * 2 + (replication
    // - 1): replication 1 at time 2 goes to slot 2, which keeps its first date 102 when 103
    // arrives. Replication 2 at time 2 has no row, so slot 3 stays missing.
    EXPECT_EQ(notes(), std::vector<int32_t>{967});
    EXPECT_EQ(argsOf(967), "3");
    ASSERT_NE(h.histDates, nullptr);
    EXPECT_EQ(h.histDates[0], 100.0);
    EXPECT_EQ(h.histDates[1], 101.0);
    EXPECT_EQ(h.histDates[2], 102.0);
    EXPECT_TRUE(std::isnan(h.histDates[3]));
    EXPECT_EQ(h.histDatesTable.table, nullptr);
    /* a row count that does not fit, a missing column, fewer than two horizons in the run */
    writeWorkTable("hd2", cols, {{1.0, 1.0, 100.0}});
    open("hd2");
    qovt::clearHostRecords();
    TwvReadHistoricalDatesDS(state.get(), &h, 2, 2, 0);
    EXPECT_EQ(notes(), std::vector<int32_t>{966});
    writeWorkTable("hd3", {{"SimulationReplication", 0}, {"Date", 0}}, {{1.0, 100.0}});
    // One row fits the 1 x 1 slots asked for, so the missing SimulationTime column is what note
    // 964 reports.
    open("hd3");
    qovt::clearHostRecords();
    TwvReadHistoricalDatesDS(state.get(), &h, 1, 1, 0);
    EXPECT_EQ(notes(), std::vector<int32_t>{964});
    state->queryResults.horizons.count = 1;
    writeWorkTable("hd4", cols, {{1.0, 7.0, 100.0}, {2.0, 9.0, 101.0}});
    open("hd4");
    qovt::clearHostRecords();
    // With one horizon in the run the times 7 and 9 do not matter: rows are placed by replication,
    // the second one in slot 1, after note 971.
    TwvReadHistoricalDatesDS(state.get(), &h, 2, 1, 1);
    EXPECT_EQ(notes(), std::vector<int32_t>{971});
    EXPECT_EQ(h.histDates[1], 101.0);
    h.histDatesTable.ref = nullptr;
    state->queryResults.horizons = RgrdHorizons{};
}

TEST_F(PostParseTest, TheRootNodeOfAPerformanceRunIsTheGridHost) {
    state->taskKind = TWV_TASK_RUNPROJECT;
    state->options.runType = TWV_TASK_RUNPROJECT;
    char root[] = "head1.example.com";
    char empty[] = "";
    // The name has 6 + 504 = 510 characters, one more than can be read.
    const std::string longHost = "head1." + std::string(504, 'x');
    struct Case {
        const char* gridHost;
        char* perf;
        char* info;
        int32_t rc;
        std::vector<int32_t> notes;
    } cases[] = {
        {"head1.example.com", root, nullptr, -1, {}},
        {"HEAD1.Example.COM", root, nullptr, -1, {}},
        {"head1", root, nullptr, -1, {3929, 3930}},
        {"other", root, nullptr, 1012, {3929, 3928}},
        {longHost.c_str(), root, nullptr, 1012, {3926}},   /* past 509 characters the setting cannot be read */
        {"", root, nullptr, 1012, {3926}},
        {"head1", root, root, 1012, {457}},
        {"other", empty, nullptr, -1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.gridHost);
        // Names equal except for case pass silently, and a short host name matching the first part
        // of the root passes with notes 3929 and 3930. A root node given in both statements ends
        // the run with 457 before the host is compared, and an empty root node skips the
        // comparison.
        qovh_set_text(k.h, "OSENV.GRIDHOST", c.gridHost);
        state->stmtTexts.perfRootNode = c.perf;
        state->gridSetup.nodeInfoRootNode = c.info;
        EXPECT_EQ(postParse(), c.rc);
        EXPECT_EQ(notes(), c.notes);
    }
    state->stmtTexts.perfRootNode = nullptr;
    state->gridSetup.nodeInfoRootNode = nullptr;
}

}  // namespace

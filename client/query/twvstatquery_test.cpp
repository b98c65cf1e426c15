/*
** The statistics query and the preliminary values queries through the
** scripted General: the overall record sent first and the chain restored,
** the tables closed, and the temporary record of a preliminary query; the
** risk-factor importance query dropped, with its note, where it cannot run.
*/
#include "client/query/qlooptest.h"

namespace {

using namespace qtest;

class StatQueryTest : public QueryLoopFixture {
protected:
    void SetUp() override {
        QueryLoopFixture::SetUp();
        classVars({{"INSTTYPE", 8}, {"DESK", 4}});
        outVars({{"PL", kPlType}});
        state->taskKind = state->options.runType = TWV_TASK_QUERY;
    }
    std::vector<CrossClass*> chain() const {
        std::vector<CrossClass*> out;
        for (auto* r = static_cast<CrossClass*>(state->queryChainHead); r != nullptr; r = r->next) out.push_back(r);
        return out;
    }
    static std::string noRows() { return rowsFollow(0) + journal(); }
};

TEST_F(StatQueryTest, TheOverallRecordGoesFirstAndTheChainIsAfterwardsInItsFormerOrder) {
    struct Case {
        const char* name;
        std::vector<std::vector<int32_t>> chain;
        std::vector<int32_t> sent;    /* the records in the order sent */
    };
    const Case cases[] = {
        {"overall third", {{-1, -2}, {-2, -1}, {-2, -2}}, {2, 0, 1}},
        {"no overall record", {{-1, -2}, {-2, -1}}, {0, 1}},
        {"overall first", {{-2, -2}, {-1, -1}}, {0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        calls().clear();
        state->queryChainHead = state->queryChainTail = nullptr;
        for (const auto& flags : c.chain) record(flags);
        const std::vector<CrossClass*> before = chain();
        open(TWV_OUT_SIMSTAT);
        open(TWV_OUT_SUMMARY);
        std::string script = readsOptions();
        for (const int32_t k : c.sent) script += readsRecordWith(c.chain[k]) + noRows();
        start(script);
        qovt::clearHostRecords();
        EXPECT_EQ(step([&] { EXPECT_EQ(TwvSimStatQuery(state.get()), 0); }), 0);
        expectPlayed(finish());
        EXPECT_EQ(chain(), before);
        EXPECT_EQ(state->queryChainTail, before.back());
        /* SIMSTAT, then SUMMARY: the closing order */
        const std::vector<Call> closed = callsOf("CLOSE");
        ASSERT_EQ(closed.size(), 2u);
        EXPECT_EQ(closed[0].outVar, TWV_OUT_SIMSTAT);
        EXPECT_EQ(closed[1].outVar, TWV_OUT_SUMMARY);
    }
}

TEST_F(StatQueryTest, APreliminaryQueryRunsOneTemporaryRecordAndLeavesTheChain) {
    record({-1, -2});
    const std::vector<CrossClass*> before = chain();
    /* one value row of PL for one key set of both position keys */
    OSTREL_VALUEROW row{};
    const std::vector<int32_t> flags = {-1, -1};
    const std::string oneRow = rowsFollow(1) + writeBytes(hexRec(row)) +
                               writeBytes(hexOf(std::string(reinterpret_cast<const char*>(flags.data()), 8))) +
                               keyPart("BOND    EQ      ") + "write i32 0\n" + journal();
    struct Case {
        int32_t mode;
        std::vector<int32_t> flags;   /* of the temporary record */
        std::string answer;
        std::vector<std::string> tables;   /* writes and closes, in order */
    };
    const Case cases[] = {
        {0, {-2, -2}, noRows(), {}},
        {1, {-1, -1}, oneRow, {"BASECELL", "CLOSE"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        calls().clear();
        open(TWV_OUT_BASECELL);
        state->querySession.preValsMode = c.mode;
        start(readsOptions() + readsRecordWith(c.flags) + c.answer);
        int32_t rc = -1;
        EXPECT_EQ(step([&] { rc = TwvPreQueryVals(state.get()); }), 0);
        EXPECT_EQ(rc, 0);
        expectPlayed(finish());
        EXPECT_EQ(chain(), before);
        std::vector<std::string> tables;
        for (const Call& k : calls()) tables.push_back(k.table);
        EXPECT_EQ(tables, c.tables);
        if (c.mode == 1) {
            EXPECT_EQ(callsOf("BASECELL")[0].classText, "BOND    EQ  ");
            EXPECT_EQ(callsOf("CLOSE")[0].outVar, TWV_OUT_BASECELL);
        }
    }
    state->querySession.preValsMode = 0;
    /* without class variables nothing is asked */
    state->classVars.keyCount = 0;
    EXPECT_EQ(TwvPreQueryVals(state.get()), static_cast<int32_t>(0x803FC002u));
}

/*
** The instrument values the client writes itself (pre-query mode 2) group
** the instrument key alone, its name compared ignoring case and trailing
** blanks; a run without one asks for the overall row set as mode 0 does.
*/
TEST_F(StatQueryTest, TheClientsInstrumentValuesGroupTheInstrumentKeyAlone) {
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, int32_t>> vars;
        std::vector<int32_t> flags; /* of the temporary record */
    };
    const Case cases[] = {
        {"key last", {{"INSTTYPE", 8}, {"instid  ", 8}}, {-2, -1}},
        {"key first", {{"InstID", 8}, {"DESK", 4}, {"INSTTYPE", 8}}, {-1, -2, -2}},
        {"a longer name is no key", {{"InstIDX", 8}, {"DESK", 4}}, {-2, -2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        classVars(c.vars);
        state->queryChainHead = state->queryChainTail = nullptr;
        state->querySession.preValsMode = 2;
        start(readsOptions() + readsRecordWith(c.flags) + noRows());
        int32_t rc = -1;
        EXPECT_EQ(step([&] { rc = TwvPreQueryVals(state.get()); }), 0);
        EXPECT_EQ(rc, 0);
        expectPlayed(finish());
        EXPECT_EQ(state->queryChainHead, nullptr);
    }
    state->querySession.preValsMode = 0;
}

/*
** With a schema the key variables are the cross-class variables and then
** the foreign keys: the base cells group the cross-class variables alone,
** the foreign key is out of the query, and the row's cell is the
** cross-class key.
*/
TEST_F(StatQueryTest, TheBaseCellsOfARunWithASchemaLeaveItsForeignKeyOut) {
    classVars({{"INSTTYPE", 8}, {"DESK", 4}, {"ISSUER", 8}});
    state->classVars.crossCount = 2;
    OSTREL_VALUEROW row{};
    const std::vector<int32_t> levels = {-1, -1, -2};
    const std::string oneRow = rowsFollow(1) + writeBytes(hexRec(row)) +
                               writeBytes(hexOf(std::string(reinterpret_cast<const char*>(levels.data()), 12))) +
                               keyPart("BOND    EQ      ") + "write i32 0\n" + journal();
    calls().clear();
    open(TWV_OUT_BASECELL);
    state->querySession.preValsMode = 1;
    start(readsOptions() + readsRecordWith(levels) + oneRow);
    int32_t rc = -1;
    EXPECT_EQ(step([&] { rc = TwvPreQueryVals(state.get()); }), 0);
    EXPECT_EQ(rc, 0);
    expectPlayed(finish());
    ASSERT_EQ(callsOf("BASECELL").size(), 1u);
    EXPECT_EQ(callsOf("BASECELL")[0].classText, "BOND    EQ  +       ") << "the issuer's column marked out of the query";
    EXPECT_EQ(state->queryChainHead, nullptr);
    state->querySession.preValsMode = 0;
}

/* Where the importance cannot be found the SIMRFIM request is dropped with its note and nothing goes to the grid. */
TEST_F(StatQueryTest, AnImportanceQueryThatCannotRunIsDroppedWithItsNote) {
    struct Case {
        const char* what;
        int32_t kind;
        uint32_t modeFlags, runFlags;
        int32_t states;
        int32_t note;
        const char* args;
    } cases[] = {
        {"a cube without risk-factor changes", TWV_TASK_QUERY, 0x20000u, 0, 1000, 195, "SIMRFIM"},
        {"no market states", TWV_TASK_QUERY, 0, 0x800u, 1000, 175, "SIMRFIM"},
        {"a STRESS run", TWV_TASK_STRESS, 0, 0, 1000, 764, "SIMRFIM"},
        {"24 states", TWV_TASK_QUERY, 0, 0, 24, 477, "SIMRFIM 25"},
    };
    for (const Case& c : cases) {
        state->taskKind = c.kind;
        state->options.modeFlags = c.modeFlags;
        state->options.runFlags = c.runFlags;
        state->runInfo.numReplications = c.states;
        WriteRecorder rec;
        state->gridChannel = &rec.rec;
        qovt::clearHostRecords();
        EXPECT_EQ(TwvSimRfimQuery(state.get()), 0) << c.what;
        state->gridChannel = nullptr;
        EXPECT_TRUE(rec.writes.empty()) << c.what;
        EXPECT_EQ(qovt::hostMessageNumbers(975), std::vector<int32_t>{c.note}) << c.what;
        std::string args;
        for (const qovt::HostMessage& m : qovt::hostMessages())
            if (m.number == c.note) args = m.args;
        EXPECT_EQ(args, c.args) << c.what;
    }
}

}  // namespace

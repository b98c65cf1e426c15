/*
** The query loop's answer protocol through the scripted General: every
** status word and its outcome, the closing journal block, the
** end-of-statement notes over a chain, and the row context of a row.
*/
#include <cmath>

#include "client/query/qlooptest.h"

namespace {

using namespace qtest;

class QueryLoopTest : public QueryLoopFixture {
protected:
    void SetUp() override {
        QueryLoopFixture::SetUp();
        classVars({{"INSTTYPE", 8}});
        outVars({{"PL", kPlType}});
    }
    /* Numbers of the group's messages but the notes of this build's debugging. */
    static std::vector<int32_t> messages() { return qovt::hostMessageNumbers(kGroup); }
};

TEST_F(QueryLoopTest, EveryAnswerWordHasItsOutcome) {
    struct Case {
        const char* name;
        std::string answer;           /* after the General read the record */
        bool streams;                 /* the run has a table the grid streams (INSTVALS) */
        int32_t exit;                 /* 0: the loop returned 0 */
        std::vector<int32_t> messages;
    };
    const Case cases[] = {
        {"no rows", rowsFollow(0) + journal(), false, 0, {414}},
        {"journals pending, then rows", "write i32 8813\n" + journal() + journal() + rowsFollow(0) + journal(), false, 0,
         {3931, 414}},
        {"failed on the grid, no detail", "write i32 8810\nwrite i32 0\n" + journal(), false, 0, {342}},
        {"failed on the grid with a detail", "write i32 8810\nwrite i32 7\n" + journal(), false, 0, {342, 343}},
        {"stopped", "write i32 8807\n" + journal(), false, 1012, {222, 103}},
        {"accepted without a streamed table", "write i32 8806\n", false, 1012, {341, 103}},
        {"accepted with INSTVALS streamed", "write i32 8806\n" + journal(), true, 0, {}},
        {"an unknown word", "write i32 8899\n", false, 1012, {341, 103}},
        {"a negative row count", "write i32 8809\n" + journal() + "write i32 -1\n", false, 1012, {103}},
        {"no closing journal block", rowsFollow(0) + "write i32 17\n", false, 1012, {414, 152, 153, 103}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        state->queryChainHead = state->queryChainTail = nullptr;
        record({-1});
        state->gridClient.outputs[0].table = c.streams ? &marker : nullptr;
        qovt::clearHostRecords();
        start(readsRecord() + c.answer);
        int32_t rc = -1;
        EXPECT_EQ(step([&] { rc = TwvQueryLoop(state.get(), TWV_QK_STATISTICS); }), c.exit);
        if (c.exit == 0) {
            EXPECT_EQ(rc, 0);
        }
        EXPECT_EQ(messages(), c.messages);
        expectPlayed(finish());
    }
    state->gridClient.outputs[0].table = nullptr;
}

TEST_F(QueryLoopTest, AFailedQueryDoesNotStopTheChainAndAStatusThatNeverComesEndsTheRun) {
    record({-1});
    record({-2});
    start(readsRecord() + "write i32 8810\nwrite i32 3\n" + journal() + readsRecord() + rowsFollow(0) + journal());
    qovt::clearHostRecords();
    EXPECT_EQ(step([&] { EXPECT_EQ(TwvQueryLoop(state.get(), TWV_QK_STATISTICS), 0); }), 0);
    EXPECT_EQ(messages(), (std::vector<int32_t>{342, 343, 414}));
    expectPlayed(finish());
    /* the General ends after reading the record: the status read fails */
    state->queryChainHead = state->queryChainTail = nullptr;
    record({-1});
    start(readsRecord());
    qovt::clearHostRecords();
    EXPECT_EQ(step([&] { TwvQueryLoop(state.get(), TWV_QK_STATISTICS); }), 1012);
    EXPECT_EQ(messages(), (std::vector<int32_t>{191, 103}));
    finish();
}

/* Query kind 3 reads no rows, so the answers of a chain are only the row counts. */
TEST_F(QueryLoopTest, AChainOfThreeRecordsGivesOneNoteWithTheRowsOfAll) {
    struct Case {
        const char* name;
        const char* label;
        int32_t states;
        bool generic;                 /* options bit 0x8 */
        int32_t first;                /* rows of the first record */
        int32_t note;                 /* 0: none */
        std::string args;             /* the note's arguments before the seconds */
    };
    const Case cases[] = {
        {"label, states", "Q1", 1000, false, 2, 7, "2 Q1 6 40 1000"},
        {"label, no states", "Q1", 0, false, 2, 647, "2 Q1 6 40"},
        {"label, generic", "Q1", 1000, true, 2, 7, "2 Q1 6 40 1000"},
        {"no label", nullptr, 1000, false, 2, 9, "6 40 1000"},
        {"no label, generic", nullptr, 1000, true, 2, 0, ""},
        {"first record without rows", nullptr, 1000, false, 0, 9, "4 40 1000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        state->queryChainHead = state->queryChainTail = nullptr;
        record({-1}, TWV_CHAIN_FIRST, c.label);
        record({-1}, TWV_CHAIN_MIDDLE, c.label);
        record({-1}, TWV_CHAIN_LAST, c.label);
        state->runInfo.numReplications = c.states;
        state->options.runFlags = c.generic ? 0x8u : 0u;
        /* the closing journal block may fail for kind 3: the loop goes on */
        const std::string closing = "write i32 17\n";
        start(readsRecord() + rowsFollow(c.first) + closing + readsRecord() + rowsFollow(2) + journal() +
              readsRecord() + rowsFollow(2) + journal());
        qovt::clearHostRecords();
        EXPECT_EQ(step([&] { EXPECT_EQ(TwvQueryLoop(state.get(), TWV_QK_PREPASS), 0); }), 0);
        std::vector<int32_t> notes;
        std::string args;
        for (const qovt::HostMessage& m : qovt::hostMessages())
            if (m.group == kGroup && m.number != 152) {
                notes.push_back(m.number);
                args = m.args;
            }
        std::vector<int32_t> want;
        if (c.first == 0) want.push_back(414);
        if (c.note != 0) want.push_back(c.note);
        EXPECT_EQ(notes, want);
        if (c.note != 0) {
            EXPECT_EQ(args.substr(0, c.args.size()), c.args);
        }
        expectPlayed(finish());
    }
    state->options.runFlags = 0;
}

TEST_F(QueryLoopTest, TheRowContextOfABaseCaseRowAndOfAHorizonRow) {
    std::vector<double> dates{23800, 23900};
    std::vector<int32_t> offsets{30, 60};
    RgrdHorizons& h = state->queryResults.horizons;
    h.count = 2;
    h.dates = dates.data();
    h.values = offsets.data();
    const std::string longName(300, 'c');
    state->stmtTexts.cubeName = const_cast<char*>(longName.c_str());
    OSTREL_HEADERROW row{};
    row.horizon = -1;
    TwvSetRowContext(state.get(), row);
    const TwvRowContext& c = state->queryLoop->context;
    const TwvTableWork& w = *twvTableWork(state.get());
    EXPECT_EQ(c.simTime, 1);
    EXPECT_EQ(c.horizonOffset, 0);
    EXPECT_EQ(c.replications, 0);
    EXPECT_EQ(c.rowDate, 23741);
    EXPECT_EQ(std::string(w.cubeName, 256), std::string(256, 'c'));
    char shortName[] = "BONDS_CUBE";
    state->stmtTexts.cubeName = shortName;
    row.horizon = 1;
    TwvSetRowContext(state.get(), row);
    EXPECT_EQ(w.cubeNumber, 1);
    EXPECT_EQ(c.simTime, 2);
    EXPECT_EQ(c.horizonOffset, 60);
    EXPECT_EQ(c.rowDate, 23900);
    EXPECT_EQ(c.replications, 1000);
    EXPECT_EQ(std::string(w.cubeName, 256), "BONDS_CUBE" + std::string(246, ' '));
    state->stmtTexts.cubeName = nullptr;
    h = RgrdHorizons{};
}

/*
** A comparison's rows carry the joined cube's horizon and their own cube:
** the second cube's rows count their simulation times from its first
** horizon and take its replications and name; a row of the first cube
** keeps the joined horizon's date and offset.
*/
TEST_F(QueryLoopTest, TheRowContextOfAComparisonIsItsOwnCubes) {
    std::vector<double> dates{23800, 23900, 24000};
    std::vector<int32_t> offsets{30, 60, 90};
    RgrdHorizons& h = state->queryResults.horizons;
    h = RgrdHorizons{};
    h.count = 3;
    h.dates = dates.data();
    h.values = offsets.data();
    char a[] = "cube/a", b[] = "cube/b";
    TwvCubeRecord parents[2]{};
    parents[0].cubeName = a;
    parents[0].horizonCount = 2;
    parents[0].replications = 500;
    parents[1].cubeName = b;
    parents[1].horizonCount = 1;
    parents[1].replications = 700;
    parents[1].firstHorizon = 2;
    TwvRunItems& it = state->gridClient.items;
    it.joinKind = 2;
    it.parents = parents;
    it.parentCount = 2;
    state->options.runFlags = 0x80;
    const TwvRowContext& c = twvQueryLoopState(state.get())->context;
    const TwvTableWork& w = *twvTableWork(state.get());
    struct Case {
        int32_t cube, horizon;
        double simTime, offset, date, replications;
        const char* name;
    };
    for (const Case& k : {Case{0, 1, 2, 60, 23900, 500, "cube/a"}, Case{1, 2, 1, 90, 24000, 700, "cube/b"}}) {
        SCOPED_TRACE(k.cube);
        OSTREL_HEADERROW row{};
        row.cube = k.cube;
        row.horizon = k.horizon;
        TwvSetRowContext(state.get(), row);
        EXPECT_EQ(w.cubeNumber, k.cube + 1);
        EXPECT_EQ(c.simTime, k.simTime);
        EXPECT_EQ(c.horizonOffset, k.offset);
        EXPECT_EQ(c.rowDate, k.date);
        EXPECT_EQ(c.replications, k.replications);
        EXPECT_EQ(std::string(w.cubeName, 256), k.name + std::string(250, ' '));
    }
    it = TwvRunItems{};
    state->options.runFlags = 0;
    h = RgrdHorizons{};
}

/*
** A comparison whose second cube has no horizons: the grid gives it one
** row, after the first cube's rows, and the third cube's rows follow it;
** the stored first horizon indexes (0, -1, 2) find each row's date and
** number among the joined horizons, which hold none of the second cube.
*/
TEST_F(QueryLoopTest, ACubeWithoutHorizonsInAComparisonHasOneRowOfTheBaseDate) {
    std::vector<double> dates{23800, 23900, 24000};
    std::vector<int32_t> offsets{30, 60, 90};
    RgrdHorizons& h = state->queryResults.horizons;
    h = RgrdHorizons{};
    h.count = 3;
    h.dates = dates.data();
    h.values = offsets.data();
    state->options.baseDate = 23700;
    TwvCubeRecord parents[3]{};
    const int32_t counts[3] = {2, 0, 1}, firsts[3] = {0, -1, 2}, replications[3] = {500, 600, 700};
    for (int k = 0; k < 3; ++k) {
        parents[k].horizonCount = counts[k];
        parents[k].firstHorizon = firsts[k];
        parents[k].replications = replications[k];
    }
    TwvRunItems& it = state->gridClient.items;
    it.joinKind = 2;
    it.parents = parents;
    it.parentCount = 3;
    state->options.runFlags = 0x80;
    const TwvRowContext& c = twvQueryLoopState(state.get())->context;
    struct Case {
        int32_t cube, horizon;
        double simTime, offset, date, replications;
    } cases[] = {{0, 0, 1, 30, 23800, 500},
                 {0, 1, 2, 60, 23900, 500},
                 {1, 2, 1, 0, 23700, 600},
                 {2, 3, 1, 90, 24000, 700},
                 {1, -1, 1, 0, 23700, 0}};
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.cube << " " << k.horizon);
        OSTREL_HEADERROW row{};
        row.cube = k.cube;
        row.horizon = k.horizon;
        TwvSetRowContext(state.get(), row);
        EXPECT_EQ(c.simTime, k.simTime);
        EXPECT_EQ(c.horizonOffset, k.offset);
        EXPECT_EQ(c.rowDate, k.date);
        EXPECT_EQ(c.replications, k.replications);
    }
    /* the first result row of each cube: one for the cube without horizons */
    EXPECT_EQ(TwvComparisonFirstHorizon(state.get(), 2), 3);
    EXPECT_EQ(TwvComparisonStoredHorizon(state.get(), 2, 0), 2);
    EXPECT_EQ(TwvComparisonStoredHorizon(state.get(), 2, 1), -1);
    EXPECT_EQ(TwvComparisonStoredHorizon(state.get(), 1, 0), -1);
    it = TwvRunItems{};
    state->options.runFlags = 0;
    state->options.baseDate = 0;
    h = RgrdHorizons{};
}

TEST_F(QueryLoopTest, ClassColumnsOfTheOverallRowAndOfAKeySet) {
    /* the text of an earlier, shorter set of class variables is made again at the size of this one */
    CrossClass* first = record({-1});
    TwvFillClassColumns(state.get(), first, nullptr);
    EXPECT_EQ(state->classVars.valueTextLength, 8);
    state->queryChainHead = state->queryChainTail = nullptr;
    classVars({{"INSTTYPE", 10}, {"REGION", 0}, {"DESK", 3}});
    std::vector<double> slots(3);
    state->classVars.valueArray = slots.data();
    CrossClass* overall = record({-2, -2, -2});
    TwvFillClassColumns(state.get(), overall, nullptr);
    EXPECT_EQ(classTextOf(state.get()), "+" + std::string(9, ' ') + "+" + std::string(7, ' ') + "+  ");
    EXPECT_TRUE(std::isnan(state->classVars.valueArray[1]));
    CrossClass* grouped = record({-1, -1, -2});
    grouped->rec.word0 = 2;
    /* the key buffer: INSTTYPE in 16 bytes, REGION's double */
    std::string keys = "CORPORATE " + std::string(6, '\0');
    const double region = 7;
    keys.append(reinterpret_cast<const char*>(&region), 8);
    TwvFillClassColumns(state.get(), grouped, reinterpret_cast<const uint8_t*>(keys.data()));
    EXPECT_EQ(classTextOf(state.get()), "CORPORATE " + std::string(8, ' ') + "+  ");
    EXPECT_EQ(state->classVars.valueArray[1], 7);
    state->classVars.valueArray = nullptr;
}

}  // namespace

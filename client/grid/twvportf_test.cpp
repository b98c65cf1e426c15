/*
** Tests of the procedure's portfolio filters: the PORTFILTER= items and
** their kinds, the refusal in a QUERY run, the filter applied to position
** rows on the client (and then not sent again), the items the client did
** not apply sent once to the scripted General with a stored filter's text
** and an unknown name's empty item, an answer that cannot be read as a
** refusal, and the PORTFILTER statement's refusals by task.
*/
#include <cstring>
#include <string>
#include <vector>

#include "client/front/morvane.h"
#include "client/front/twvenv.h"
#include "client/grid/twvgrid.h"
#include "client/scenario/qovportf.h"
#include "testlib/frontfixture.h"

namespace {

using Ints = std::vector<int32_t>;

// Kept at file scope because the callback that returns its address is a plain function pointer and
// can capture nothing from the fixture.
twvrec::FilterSpec gStored{};

// Fixture with a 16-byte position row of one text and one numeric variable, so a filter can be
// compiled and evaluated without any position table.
class PortfTest : public FrontTest {
protected:
    std::vector<NameInfo> vars;
    struct Row {
        char   InstID[8];
        double Notional;
    } row{};
    void SetUp() override {
        FrontTest::SetUp();
        std::strcpy(gStored.name, "BIGONES");
        gStored.text = const_cast<char*>("Notional > 1000");
        gStored.textLen = 15;
        // Slot 159 is where the filter code looks up stored filters by name. The unary plus turns
        // the lambda into a function pointer, which the cast to void* needs.
        env.inst[159] = reinterpret_cast<void*>(+[](void**, const char* n, int32_t l) -> twvrec::FilterSpec* {
            // The length is compared first, so strncasecmp sees seven-byte names alone; "nosuch",
            // with six, gives null and plays the unknown name.
            return l == 7 && strncasecmp(n, "BIGONES", 7) == 0 ? &gStored : nullptr;
        });
        // The records must mirror Row: attr[0] is the width and attr[1] the offset. InstID keeps
        // its zeroed offset, and Notional sits at 8, right behind the eight name bytes.
        NameInfo id{}, notional{};
        std::memcpy(id.name, "InstID", 6);
        id.attr[0] = 8;
        std::memcpy(notional.name, "Notional", 8);
        notional.kind = 1;
        notional.attr[0] = 8;
        notional.attr[1] = 8;
        // The records live in a member because set.info points into this vector for the whole
        // test; resizing it later would leave that pointer dangling.
        vars = {id, notional};
        TwvPosVarSet& set = state->gridClient.positions.pos;
        set.info = vars.data();
        set.count = 2;
        set.row = reinterpret_cast<uint8_t*>(&row);
        set.rowLength = sizeof row;
    }
    void TearDown() override {
        // The compiled filter was built with the state's pool and journal, so it is cleaned before
        // the base class tears down.
        TwvPortfCleanup(state.get());
        FrontTest::TearDown();
    }
    int32_t procStmt(int32_t kind, const std::string& program) {
        std::vector<QovpStmtNode*> nodes = parse(program);
        state->taskKind = kind;
        // No path returns -7, so a step that never reached the call cannot pass for a 0 or a 1.
        int32_t rc = -7;
        step([&] { rc = TwvPortfStmtProc(state.get(), nodes[0]); });
        return rc;
    }
    int32_t filtered(const char* id, double notional) {
        // The name is blank-padded to its fixed width without a NUL, as in a table row; id may
        // have at most eight characters.
        std::memset(row.InstID, ' ', 8);
        std::memcpy(row.InstID, id, std::strlen(id));
        row.Notional = notional;
        return TwvPortfProcFiltered(state.get());
    }
};

TEST_F(PortfTest, TheOptionKeepsItsItemsInOrderWithTheirKindsAndAQueryRunRefusesIt) {
    // Quoted items become expressions, with each doubled quote reduced to one, and the bare word
    // becomes a name.
    ASSERT_EQ(procStmt(TWV_TASK_PRICE, "TASK=PRICE PORTFILTER=('InstID ne ''X''' BigOnes);"), 0);
    ASSERT_EQ(state->filters.procFilter, 2);
    const TwvPortfItem* items = state->gridClient.portf.items;
    EXPECT_EQ(std::string(items[0].text, static_cast<size_t>(items[0].length)), "InstID ne 'X'");
    EXPECT_EQ(items[0].kind, TWV_PORTF_TEXT);
    EXPECT_EQ(std::string(items[1].text, static_cast<size_t>(items[1].length)), "BigOnes");
    EXPECT_EQ(items[1].kind, TWV_PORTF_NAME);

    EXPECT_EQ(procStmt(TWV_TASK_QUERY, "TASK=QUERY PORTFILTER=('Notional > 1');"), 1);
    EXPECT_EQ(state->filters.procFilter, 0);
    EXPECT_EQ(notes(), std::vector<int32_t>{2272});
    // An empty list returns before the task check and the item allocation, with the count already
    // reset to 0.
    EXPECT_EQ(procStmt(TWV_TASK_PRICE, "TASK=PRICE PORTFILTER=();"), 0);
    EXPECT_EQ(state->filters.procFilter, 0);
}

TEST_F(PortfTest, AFilterAppliedOnTheClientDropsTheRowsItRejectsAndIsNotSentAgain) {
    // The pieces join into one expression: BigOnes is replaced by its stored text, and nosuch adds
    // nothing, which leaves InstID ne 'B2' and Notional > 1000.
    ASSERT_EQ(procStmt(TWV_TASK_PRICE, "TASK=PRICE PORTFILTER=('InstID ne ''B2''' 'and' BigOnes nosuch);"), 0);
    ASSERT_EQ(TwvPortfSetupProcFilter(state.get()), 0);
    EXPECT_EQ(state->filters.procFilter, 0);
    struct Case {
        const char* id;
        double notional;
        int32_t dropped;
    } cases[] = {{"A1", 5000, 0}, {"A1", 10, 1}, {"B2", 5000, 1}, {"C3", 1000.5, 0}};
    // The second row fails on Notional and the third on InstID; 1000.5 passes just above the
    // limit.
    for (const Case& c : cases) EXPECT_EQ(filtered(c.id, c.notional), c.dropped) << c.id << " " << c.notional;
    WriteRecorder rec;
    state->gridChannel = &rec.rec;
    EXPECT_EQ(TwvPortfSendProcFilter(state.get()), 0);
    state->gridChannel = nullptr;
    EXPECT_TRUE(rec.writes.empty()) << "a filter applied on the client is not sent to the grid";
}

TEST_F(PortfTest, AFilterThatDoesNotCompileIsReportedAndLetsEveryRowThrough) {
    // Price is not one of the two variables in the row, so the parse fails. The filter pointer is
    // then null, which lets rows through.
    ASSERT_EQ(procStmt(TWV_TASK_PRICE, "TASK=PRICE PORTFILTER=('Price > 1');"), 0);
    int32_t rc = 0;
    step([&] { rc = TwvPortfSetupProcFilter(state.get()); });
    EXPECT_NE(rc, 0);
    EXPECT_EQ(notes(), std::vector<int32_t>{81});
    EXPECT_EQ(state->filters.procFilter, 0);
    EXPECT_EQ(filtered("A1", 1), 0);
}

TEST_F(PortfTest, ItemsTheClientDidNotApplyGoToTheGridOnceWithTheStoredFiltersText) {
    ASSERT_EQ(procStmt(TWV_TASK_STRESS, "TASK=STRESS PORTFILTER=('a > 1' BigOnes nosuch);"), 0);
    // Tag, source 1 and item count, then each item as a length and its bytes. The unknown name
    // travels as a bare length 0, so the count of three still holds.
    Bytes request;
    request.i32(-14).i32(1).i32(3).i32(5).text("a > 1").i32(15).text("Notional > 1000").i32(0);
    start("read bytes " + std::to_string(request.s.size()) + " " + hexOf(request.s) + "\nwrite i32 4\n");
    state->priceSetup.positionCount = 9;   /* the stored cube's positions */
    int32_t answer = -7;
    step([&] { answer = TwvPortfSendProcFilter(state.get()); });
    EXPECT_EQ(answer, 4);
    // The 602 for nosuch comes while the request is being written, the 603 once the answer 4 has
    // been read.
    EXPECT_EQ(notes(), (std::vector<int32_t>{602, 603}));
    EXPECT_EQ(argsOf(603), "9 4");
    EXPECT_EQ(TwvPortfSendProcFilter(state.get()), 0) << "sent once";
    expectPlayed(finish());
}

/* An answer that cannot be read is the grid's refusal for every source: 604 and the failure status, after the whole request. */
TEST_F(PortfTest, AnAnswerThatCannotBeReadIsARefusal) {
    // As an int32 this status is negative, which is how the callers tell a refusal from a count of
    // passing positions.
    constexpr int32_t kFailed = static_cast<int32_t>(0x803FC009u);
    const TwvPortfItem item{const_cast<char*>("a > 1"), 5, TWV_PORTF_TEXT};
    struct Case {
        const char* source;
        int32_t sourceWord;
        Ints notes;     /* the failed relay of the journals (295), then the source's own */
        int32_t (*send)(RGRDStr*, const TwvPortfItem*);
    } cases[] = {
        {"procedure statement", 1, {295, 604}, [](RGRDStr* s, const TwvPortfItem*) { return TwvPortfSendProcFilter(s); }},
        {"PORTFILTER statement", 0, {295, 604}, [](RGRDStr* s, const TwvPortfItem*) { return TwvPortfStmt(s); }},
        {"graphical client", 0, {295}, [](RGRDStr* s, const TwvPortfItem* it) { return TwvPortfFromUI(s, it, 1); }},
    };
    for (const Case& c : cases) {
        // Both filters are set up again for each case, since a send uses up the one it takes.
        ASSERT_EQ(procStmt(TWV_TASK_STRESS, "TASK=STRESS PORTFILTER=('a > 1');"), 0);
        std::vector<QovpStmtNode*> nodes = parse("TASK=STRESS; PORTFILTER 'a > 1';");
        state->filters.portfolioStmt = nodes[1];
        // The recorder takes the writes but supplies no answer, so the read after the request
        // fails and so does the journal relay.
        WriteRecorder rec;
        state->gridChannel = &rec.rec;
        int32_t answer = 0;
        step([&] { answer = c.send(state.get(), &item); });
        state->gridChannel = nullptr;
        EXPECT_EQ(answer, kFailed) << c.source;
        EXPECT_EQ(notes(), c.notes) << c.source;
        Bytes request;
        request.i32(-14).i32(c.sourceWord).i32(1).i32(5).text("a > 1");
        EXPECT_EQ(hexOf(rec.bytes()), hexOf(request.s)) << c.source;
        // A case uses at most one of the two pending filters; the other is cleared here so that it
        // cannot reach the next case.
        state->filters.portfolioStmt = nullptr;
        state->filters.procFilter = 0;
    }
}

TEST_F(PortfTest, ThePortfolioFilterStatementIsRefusedByTasksThatTakeNone) {
    struct Case {
        int32_t kind;
        uint32_t runFlags;
        int32_t note;
        const char* arg;
    } cases[] = {{TWV_TASK_PRICE, 0, 600, "PRICE"},
                 {TWV_TASK_RUNPROJECT, 0, 600, "RUNPROJECT"},
                 {TWV_TASK_DISTRIBUTE, 0, 600, "DISTRIBUTE_PORTFOLIO"},
                 {TWV_TASK_QUERY, 0, 601, nullptr}};
    for (const Case& c : cases) {
        // The task in this text plays no part in the refusal: taskKind, set below from the case,
        // decides. The first node is the procedure statement, the second the PORTFILTER statement.
        std::vector<QovpStmtNode*> nodes = parse("TASK=QUERY; PORTFILTER 'Notional > 1';");
        ASSERT_GE(nodes.size(), 2u);
        state->filters.portfolioStmt = nodes[1];
        state->taskKind = c.kind;
        // With no flags set the bit for positions kept with the cube is clear, which is what makes
        // the QUERY case end in 601 instead of sending a request.
        state->options.runFlags = c.runFlags;
        int32_t answer = 0;
        step([&] { answer = TwvPortfStmt(state.get()); });
        EXPECT_EQ(answer, -1) << c.kind;
        EXPECT_EQ(notes(), std::vector<int32_t>{c.note}) << c.kind;
        if (c.arg != nullptr) {
            EXPECT_EQ(argsOf(c.note), c.arg);
        }
        EXPECT_EQ(state->filters.portfolioStmt, nullptr) << "the statement is taken once";
    }
    EXPECT_EQ(TwvPortfStmt(state.get()), 0) << "no pending statement";
}

}  // namespace

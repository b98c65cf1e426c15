/*
** PORTQUERY and PORTQUERYSTR through a served session and a scripted
** General: the details query the grid is given, the flag exchanges of its
** answer and the columns the GUI hears.
*/
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "client/grid/twvcolinfo.h"
#include "client/grid/twvposstate.h"
#include "client/query/twvquery.h"
#include "twvguitest.h"

namespace {

using namespace guitest;
using qovt::GuiBytes;

NameInfo column(const char* name, bool numeric, int32_t length) {
    NameInfo v{};
    std::memcpy(v.name, name, std::strlen(name));
    v.kind = numeric ? TWV_NAMEINFO_NUMERIC : 0;
    v.attr[0] = numeric ? 8 : length;
    return v;
}

/* The order part of a details query: ordered flag, items, two parameters, kind, cube, horizon, column, statistic. */
struct Order {
    int32_t ordered = 0, items = 0, p1 = 0, p2 = 0, kind = 0, cube = 0, horizon = 0, column = 0, stat = 0;
};

/*
** Positions of REGION (the class variable), HOLDING and CCY; quadratic
** positions of REGION and three risk-factor columns. Global columns:
** REGION, HOLDING, CCY, _RFNAME_1, _RFNAME_2, _DELTA_1.
*/
class GuiPortQuery : public GuiSession {
  protected:
    NameInfo pos[3] = {column("REGION", false, 4), column("HOLDING", true, 8), column("CCY", false, 3)};
    NameInfo quad[4] = {column("REGION", false, 4), column("_RFNAME_1", false, 32), column("_RFNAME_2", false, 32),
                        column("_DELTA_1", true, 8)};
    TwvPortColumnSet chosen{};
    int32_t selected[3] = {};
    void SetUp() override {
        GuiSession::SetUp();
        state->gridClient.positions.pos.info = pos;
        state->gridClient.positions.pos.count = 3;
        state->gridClient.positions.quad.info = quad;
        state->gridClient.positions.quad.count = 4;
        state->classVars.keyCount = 1;
        state->classVars.keyNameInfo = pos;
        TwvInitGlbCols(state.get());
        state->querySession.portColumns = &chosen;
        chosen.selected = selected;
    }
    void TearDown() override {
        state->querySession.portColumns = nullptr;
        state->gridClient.positions.pos = TwvPosVarSet{};
        state->gridClient.positions.quad = TwvPosVarSet{};
        state->classVars.keyCount = 0;
        state->classVars.keyNameInfo = nullptr;
        GuiSession::TearDown();
    }
    void select(const std::vector<int32_t>& g) {
        chosen.selectedCount = static_cast<int32_t>(g.size());
        for (size_t i = 0; i < g.size(); ++i) selected[i] = g[i];
    }
    /* The General's read of the details query for the whole portfolio. */
    std::string queryReads(int32_t first, int32_t rows, int32_t cube, const Order& o) {
        WriteRecorder w;
        state->gridChannel = &w.rec;
        CrossClass rec{};
        EXPECT_NE(TwvInitCrossClass(state.get(), nullptr, &rec, nullptr), nullptr);
        rec.ownsCopies = 1;
        rec.keyFlags[0] = TWV_SEL_ABSENT;
        twvCq(&rec, OSTREL_CQ_FIRST_SET) = first;
        twvCq(&rec, OSTREL_CQ_NUM_SETS) = rows;
        twvCq(&rec, OSTREL_CQ_CUBE_NUM) = cube;
        TwvQueryCheckClassVars(state.get(), &rec);
        rec.rec.queryKind = TWV_QK_DETAILS;
        twvCq(&rec, OSTREL_CQ_ORDER_SETS) = o.ordered;
        twvCq(&rec, OSTREL_CQ_ORDER_KEY_COUNT) = o.items;
        twvCq(&rec, OSTREL_CQ_ORDER_DIRECTION) = o.p1;
        twvCq(&rec, OSTREL_CQ_ORDER_ABSOLUTE) = o.p2;
        twvCq(&rec, OSTREL_CQ_ORDER_VAR_KIND) = o.kind;
        twvCq(&rec, OSTREL_CQ_ORDER_CUBE) = o.cube;
        twvCq(&rec, OSTREL_CQ_ORDER_HORIZON_COL) = o.horizon;
        twvCq(&rec, OSTREL_CQ_ORDER_VAR) = o.column;
        twvCq(&rec, OSTREL_CQ_ORDER_STAT) = o.stat;
        TwvSendQueryToGrid(state.get(), &rec, nullptr);
        TwvFreeCrossClass(state.get(), &rec);
        state->gridChannel = nullptr;
        const std::string sent = w.bytes();
        return "read bytes " + std::to_string(sent.size()) + " " + hexOf(sent) + "\n";
    }
    /* A request for the whole portfolio: window, cube, the key text, the ordered flag and its fields. */
    static GuiBytes request(const char* command, int32_t first, int32_t rows, int32_t cube, int32_t ordered,
                            const std::vector<int32_t>& fields = {}) {
        GuiBytes b;
        b.command(command).i32(first).i32(rows).i32(cube).text("_yxu_NONE_").i32(ordered);
        for (int32_t f : fields) b.i32(f);
        return b;
    }
    std::string ask(const GuiBytes& requests) { return serve(requests.s + GuiBytes().command("GOODBYE").s); }
};

constexpr char kNoRows[] = "write i32 8809\nwrite i32 0\njournal begin\njournal end\n";

/*
** The page size: 0 and -5 ask for every row, -1 for the detail limit (500
** when the session starts); an ordered flag other than 1 reads no order
** fields and sends none. A page without rows answers the ack and 0, and
** the closing journals are still relayed.
*/
TEST_F(GuiPortQuery, ThePageSizeAndAnEmptyAnswer) {
    const struct { int32_t asked, sent, ordered; } cases[] = {{0, -1, 0}, {-5, -1, 2}, {-1, 500, 0}, {7, 7, 0}};
    std::string script;
    GuiBytes req, want;
    for (const auto& c : cases) {
        script += queryReads(3, c.sent, 1, Order{}) + kNoRows;
        req.s += request("PORTQUERY", 3, c.asked, 1, c.ordered).s;
        want.i16(0).i32(0);
    }
    start(script);
    EXPECT_EQ(ask(req), greeted(want));
    expectPlayed(finish());
}

/*
** PORTQUERYSTR tells the grid -38 first and names its order column by its
** place among the selected columns; a place outside them leaves the query
** unordered; without a selection the place is the global column. The
** statistic goes as it came when the session has no statistics list.
*/
TEST_F(GuiPortQuery, TheTextFormsOrderColumnIsAPlaceInTheSelection) {
    const struct {
        std::vector<int32_t> selection;
        int32_t place;
        int32_t column; /* -1: unordered */
    } cases[] = {{{5, 3, 1}, 2, 1},   {{5, 3, 1}, 0, 5}, {{5, 3, 1}, 3, -1},
                 {{5, 3, 1}, -1, -1}, {{}, 2, 2},        {{}, 6, -1}};
    for (const auto& c : cases) {
        select(c.selection);
        Order o;
        if (c.column >= 0) o = Order{1, 1, 1, 0, 4, 0, 2, c.column, 9};
        start("read i32 -38\n" + queryReads(1, 10, 0, o) + kNoRows);
        EXPECT_EQ(ask(request("PORTQUERYSTR", 1, 10, 0, 1, {1, 1, 0, 4, 0, 2, c.place, 9})),
                  greeted(GuiBytes().i16(0).i32(0)))
            << "place " << c.place;
        expectPlayed(finish());
    }
}

/*
** The rows of a quadratic cube: the grid's per-row words are read and not
** passed on; each column comes behind its flag, echoed. PORTQUERY leaves
** out HOLDING, which quadratic positions do not have, PORTQUERYSTR sends
** it; texts lose their trailing blanks, an all-blank one goes as one byte.
*/
TEST_F(GuiPortQuery, ColumnsComeBehindTheirFlagsAndFollowThePositionType) {
    state->options.modeFlags |= 0x200000u;
    select({0, 1});
    const std::string rows =
        "write i32 8809\nwrite i32 2\nwrite i32 7\n"
        "write i32 1\nread i32 1\nwrite i32 0\nwrite i32 1\nread i32 1\n"
        "write i32 1\nread i32 1\nwrite bytes 8 " +
        hexOf("EU      ") + "\nwrite i32 1\nread i32 1\nwrite f64 2.5\nwrite f64 -1\njournal begin\njournal end\n";
    start(queryReads(1, 500, 0, Order{}) + rows + "read i32 -38\n" + queryReads(1, 500, 0, Order{}) + rows);
    GuiBytes want;
    want.i16(0).i32(2).i32(7).text("EU").text(" ");
    want.i16(0).i32(2).i32(7).text("EU").text(" ").f64(2.5).f64(-1);
    GuiBytes req;
    req.s = request("PORTQUERY", 1, -1, 0, 0).s + request("PORTQUERYSTR", 1, -1, 0, 0).s;
    EXPECT_EQ(ask(req), greeted(want));
    expectPlayed(finish());
}

/*
** The grid out of memory (8810) answers the ack and -1, the closing
** journals relayed; a failed query (8807) answers 0 with its one journal
** block and no closing one, and a later page does not ask the stopped grid.
*/
TEST_F(GuiPortQuery, AGridWithoutMemoryOrAFailedQueryAnswersWithoutRows) {
    select({1});
    start(queryReads(1, 500, 0, Order{}) + "write i32 8810\nwrite i32 3\njournal begin\njournal end\n" +
          queryReads(1, 500, 0, Order{}) + "write i32 8807\njournal begin\njournal end\n");
    GuiBytes req;
    req.s = request("PORTQUERY", 1, -1, 0, 0).s + request("PORTQUERY", 1, -1, 0, 0).s +
            request("PORTQUERYSTR", 1, -1, 0, 0).s;
    qovt::clearHostRecords();
    EXPECT_EQ(ask(req), greeted(GuiBytes().i16(0).i32(-1).i16(0).i32(0).i16(0).i32(0)));
    expectPlayed(finish());
    for (int32_t note : {342, 343, 344, 222}) EXPECT_TRUE(noted(note)) << note;
}

/*
** A grid that flags a block as missing: the flag is echoed, the rest of
** the answer skipped and the session ends (-95); the journals are read.
*/
TEST_F(GuiPortQuery, AMissingBlockEndsTheAnswer) {
    select({1});
    start(queryReads(1, 500, 0, Order{}) +
          "write i32 8809\nwrite i32 1\nwrite i32 1\nwrite i32 1\nread i32 1\nwrite i32 4\nread i32 1\n"
          "write i32 0\nread i32 0\njournal begin\njournal end\n");
    EXPECT_EQ(serve(request("PORTQUERY", 1, -1, 0, 0).s), greeted(GuiBytes().i16(0).i32(1).i32(1)));
    expectPlayed(finish());
}

}  // namespace

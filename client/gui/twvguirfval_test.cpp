/*
** RFVALUES through a served session and a scripted General: the kind-10
** query and window the grid is given, and the rows of market-state values
** the GUI hears.
*/
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "client/cube/twvcubestate.h"
#include "client/query/twvquery.h"
#include "twvguitest.h"

namespace {

using namespace guitest;
using qovt::GuiBytes;

/*
** Five market variables: replication, date, then RF1, RF2, RF3 whose
** values the descriptions place at 4, 2 and 3 of a state. Four states.
*/
class GuiRfValues : public GuiSession {
  protected:
    TwvMktVarDesc descs[5]{};
    void SetUp() override {
        GuiSession::SetUp();
        state->options.marketVarCount = 5;
        const int32_t at[5] = {0, 1, 4, 2, 3};
        for (int32_t i = 0; i < 5; ++i) descs[i].offset = 8 * at[i];
        state->cubeDesc.mktDescs = descs;
        state->cubeDesc.mktDescCount = 5;
        state->gridClient.items.cube.replications = 4;
    }
    void TearDown() override {
        state->cubeDesc.mktDescs = nullptr;
        state->cubeDesc.mktDescCount = 0;
        GuiSession::TearDown();
    }
    /* The General's read of the query options and the kind-10 record of the whole portfolio, as fill orders it. */
    std::string queryReads(const std::function<void(CrossClass*)>& fill) {
        CrossClass rec{};
        if (TwvInitCrossClass(state.get(), nullptr, &rec, nullptr) == nullptr) {
            rec = CrossClass{};
            twvCq(&rec, OSTREL_CQ_FIRST_SET) = 1;
            twvCq(&rec, OSTREL_CQ_NUM_SETS) = -1;
        }
        rec.rec.queryKind = 10;
        fill(&rec);
        WriteRecorder w;
        state->gridChannel = &w.rec;
        TwvQuerySendOptions(state.get());
        TwvSendQueryToGrid(state.get(), &rec, nullptr);
        state->gridChannel = nullptr;
        TwvFreeCrossClass(state.get(), &rec);
        const std::string b = w.bytes();
        return "read bytes " + std::to_string(b.size()) + " " + hexOf(b) + "\n";
    }
    static std::string window(int32_t horizon, int32_t first, int32_t count, int32_t error) {
        return "read i32 " + std::to_string(horizon) + "\nread i32 " + std::to_string(first) + "\nread i32 " +
               std::to_string(count) + "\nwrite i32 " + std::to_string(error) + "\n";
    }
    static GuiBytes request(int32_t cube, int32_t horizon, const std::vector<int32_t>& factors, int32_t sortKind,
                            int32_t sortFactor, int32_t descending, int32_t first, int32_t rows) {
        GuiBytes b;
        b.command("RFVALUES").i32(cube).i32(horizon).i32(static_cast<int32_t>(factors.size()));
        for (int32_t f : factors) b.i32(f);
        return b.i32(sortKind).i32(sortFactor).i32(descending).i32(first).i32(rows);
    }
    std::string ask(const GuiBytes& requests) { return serve(requests.s + GuiBytes().command("GOODBYE").s); }
};

/* Value v of state s: 10 s + v. */
double value(int32_t s, int32_t v) { return 10.0 * s + v; }

/*
** Sorted by RF2 descending from row 2 of 5 asked: the record orders by
** market variable 3 at the horizon, the window starts at 1 and is cut to
** the 3 rows left; each row sends replication, date and RF3, RF1 from
** their places in the state.
*/
TEST_F(GuiRfValues, RowsCarryTheAskedRiskFactorsFromTheirPlacesInTheState) {
    std::string script = queryReads([](CrossClass* r) {
        twvCq(r, OSTREL_CQ_ORDER_SETS) = 1;
        twvCq(r, OSTREL_CQ_ORDER_DIRECTION) = 1;
        twvCq(r, OSTREL_CQ_ORDER_HORIZON_COL) = 1;
        twvCq(r, OSTREL_CQ_ORDER_VAR) = 3;
    });
    script += "write i32 8809\nwrite i32 12\n" + window(1, 1, 3, 0);
    GuiBytes want;
    want.i16(0).i32(3).i32(4);
    for (int32_t s = 0; s < 3; ++s) {
        for (int32_t v = 0; v < 5; ++v) script += "write f64 " + std::to_string(value(s, v)) + "\n";
        want.f64(value(s, 0)).f64(value(s, 1)).f64(value(s, 3)).f64(value(s, 4));
    }
    script += "journal begin\njournal end\n";
    start(script);
    EXPECT_EQ(ask(request(0, 1, {2, 0}, 1, 1, 1, 2, 5)), greeted(want));
    expectPlayed(finish());
}

/*
** The window and the count: a first row beyond the cube's rows asks -1
** and 0; replication order descending orders by column 0; a row count of
** 0 with rows announced reads the cube's rows; no rows or the grid's error
** flag answer 0 or -1, and the journals still close the query.
*/
TEST_F(GuiRfValues, TheWindowAndShortAnswers) {
    std::string script = queryReads([](CrossClass*) {}) + "write i32 8809\nwrite i32 0\n" + window(0, -1, 0, 0) +
                         "journal begin\njournal end\n";
    script += queryReads([](CrossClass* r) {
                  twvCq(r, OSTREL_CQ_ORDER_SETS) = 1;
                  twvCq(r, OSTREL_CQ_ORDER_DIRECTION) = 1;
                  twvCq(r, OSTREL_CQ_ORDER_HORIZON_COL) = 2;
              }) +
              "write i32 8809\nwrite i32 4\n" + window(2, 0, 0, 1) + "journal begin\njournal end\n";
    script += queryReads([](CrossClass*) {}) + "write i32 8809\nwrite i32 4\n" + window(0, 0, 0, 0);
    GuiBytes want;
    want.i16(0).i32(0).i16(0).i32(-1).i16(0).i32(4).i32(4);
    for (int32_t s = 0; s < 4; ++s) {
        for (int32_t v = 0; v < 5; ++v) script += "write f64 " + std::to_string(value(s, v)) + "\n";
        want.f64(value(s, 0)).f64(value(s, 1)).f64(value(s, 2));
    }
    script += "journal begin\njournal end\n";
    start(script);
    GuiBytes req;
    req.s =
        request(0, 0, {0}, 2, 0, 0, 5, 0).s + request(0, 2, {}, 0, 0, 1, 0, 0).s + request(0, 0, {1}, 7, 0, 0, 1, 0).s;
    EXPECT_EQ(ask(req), greeted(want));
    expectPlayed(finish());
}

/*
** Requests past the session's tables are read, answered with the ack and
** 0, and nothing goes to the grid: a cube outside the cubes, more risk
** factors than the state has, a risk factor or sort column off the state.
** The session goes on in step.
*/
TEST_F(GuiRfValues, RequestsPastTheSessionTellTheGridNothing) {
    const GuiBytes cases[] = {request(5, 0, {0}, 2, 0, 0, 1, 0),
                              request(-1, 0, {0}, 2, 0, 0, 1, 0),
                              request(0, 0, std::vector<int32_t>(99, 0), 2, 0, 0, 1, 0),
                              request(0, 0, {3}, 2, 0, 0, 1, 0),
                              request(0, 0, {-1}, 2, 0, 0, 1, 0),
                              request(0, 0, {0}, 1, 3, 0, 1, 0)};
    GuiBytes req, want;
    for (const GuiBytes& c : cases) {
        req.s += c.s;
        want.i16(0).i32(0);
    }
    req.command("VERSION");
    want.i16(0).i32(600);
    EXPECT_EQ(ask(req), greeted(want));
}

}  // namespace

/*
** The GUI's value queries through a served session and a scripted
** General: the query record the grid gets from a request, and what the
** GUI hears of the grid's answer.
*/
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "client/query/twvquery.h"
#include "twvguiquery.h"
#include "twvguitest.h"

namespace {

using namespace guitest;
using qovt::GuiBytes;

constexpr int32_t kStats = TWV_BUILTIN_STATS;

/* Three output variables: VALUE and PL carry horizon statistics, COUNT only its VALUE. */
struct ThreeVars {
    char n0[8] = "VALUE", n1[8] = "PL", n2[8] = "COUNT";
    char* names[3] = {n0, n1, n2};
    int32_t lengths[3] = {5, 2, 5};
    uint32_t types[3] = {3u | 0x8000u, 5u | 0x08000000u, 9u};
    explicit ThreeVars(RGRDStr* state) {
        TwvOutVarSet& o = state->outVars;
        o.outVarCount = 3;
        o.outVarStrings = names;
        o.outVarLengths = lengths;
        o.outVarTypes = types;
    }
};

class GuiQuery : public GuiSession {
  protected:
    NameInfo keys[2]{};
    std::unique_ptr<ThreeVars> vars;
    void SetUp() override {
        GuiSession::SetUp();
        state->taskKind = TWV_TASK_QUERY;
        std::memcpy(keys[0].name, "REGION", 6);
        keys[0].kind = 0;
        keys[0].attr[0] = 4;
        std::memcpy(keys[1].name, "RATING", 6);
        keys[1].kind = TWV_NAMEINFO_NUMERIC;
        keys[1].attr[0] = 8;
        state->classVars.keyCount = 2;
        state->classVars.keyNameInfo = keys;
        vars = std::make_unique<ThreeVars>(state.get());
        state->gridClient.items.cube.horizonCount = 4;
    }
    void TearDown() override {
        state->classVars.keyNameInfo = nullptr;
        state->classVars.keyCount = 0;
        state->outVars = TwvOutVarSet{};
        GuiSession::TearDown();
    }
    /*
    ** What the General reads for a query whose record is REGION grouped,
    ** RATING left out, first set 1 and the rest as fill leaves it.
    */
    std::string generalReadsQuery(const std::function<void(CrossClass*)>& fill) {
        CrossClass rec{};
        EXPECT_NE(TwvInitCrossClass(state.get(), nullptr, &rec, nullptr), nullptr);
        rec.keyFlags[0] = TWV_SEL_GROUPED;
        TwvQueryCheckClassVars(state.get(), &rec);
        rec.rec.word20 = 1;
        fill(&rec);
        WriteRecorder w;
        QovGridChannel* keep = state->gridChannel;
        state->gridChannel = &w.rec;
        TwvQuerySendOptions(state.get());
        TwvSendQueryToGrid(state.get(), &rec, nullptr);
        state->gridChannel = keep;
        TwvFreeCrossClass(state.get(), &rec);
        const std::string b = w.bytes();
        return "read bytes " + std::to_string(b.size()) + " " + hexOf(b) + "\n";
    }
    /* The request of a QUERY (or CASHFLOW with picks) after the command name. */
    static GuiBytes request(int32_t first, int32_t sets, const std::vector<int32_t>& order = {}) {
        GuiBytes b;
        b.i32(first).i32(sets).text("_yxu_ALL_").text("_yxu_NONE_");
        if (order.empty()) return b.i32(0);
        b.i32(1);
        for (int32_t f : order) b.i32(f);
        return b;
    }
};

/* Statistic m of row i of the answer. */
double stat(int32_t i, int32_t m) { return 1000.0 * i + m; }

/*
** One set of 12 rows (3 variables over 4 horizons): the key block of REGION,
** then each row's header and statistics, then the rows' key flags.
*/
std::string generalWritesSet() {
    std::string s = "write i32 8\nwrite bytes 8 45552020" + std::string("20202020") + "\n";
    for (int32_t i = 0; i < 12; ++i) {
        const int32_t ints[6] = {i / 3, i % 3, 0, 1, 7, 0};
        for (int32_t v : ints) s += "write i32 " + std::to_string(v) + "\n";
        for (int32_t d = 0; d < 7; ++d) s += "write f64 0\n";
        for (int32_t m = 0; m < kStats; ++m) s += "write f64 " + std::to_string(stat(i, m)) + "\n";
    }
    for (int32_t i = 0; i < 12; ++i) s += "write i32 0\nwrite i32 -2\n"; /* each row of the set has its REGION */
    return s;
}

/*
** The set's key values, its three empty variable blocks, the row statistics,
** each variable's VALUE, then per horizon the statistics of VALUE and PL
** only (COUNT has none of the horizon attributes).
*/
TEST_F(GuiQuery, ASetsAnswerCarriesItsKeysValuesAndTheHorizonStatisticsOfTheVariablesThatHaveThem) {
    std::string script = generalReadsQuery([](CrossClass* r) { twvCq(r, OSTREL_CQ_NUM_SETS) = 500; });
    script += "write i32 8809\nwrite i32 12\nwrite i32 30\nread i32 12\n" + generalWritesSet();
    script += "journal begin\njournal end\n";             /* the query's closing journals */
    script += "read i32 0\njournal begin\njournal end\n"; /* GOODBYE's end code */
    start(script);
    GuiBytes want;
    want.i16(0).i32(1).i32(2); /* 12 rows a set: one set, 30 / 12 in all */
    want.text("EU").text("_yxu_NONE_");
    want.i32(0).i32(0).i32(0);
    want.f64(stat(0, 0)).f64(stat(0, 1)).f64(stat(0, 2));
    for (int32_t j = 0; j < 3; ++j) want.f64(stat(j, 3));
    for (int32_t i = 0; i < 12; ++i) {
        if (i % 3 == 2) continue;
        for (int32_t m = 4; m < kStats; ++m) want.f64(stat(i, m));
    }
    EXPECT_EQ(serve(GuiBytes().command("QUERY").s + request(1, -1).s + GuiBytes().command("GOODBYE").s), greeted(want));
    expectPlayed(finish());
    EXPECT_EQ(state->endCodeSent, 1);
}

/*
** CASHFLOW sends no key values and the statistics of the picked cash-flow
** variables only (the last variable of the set is one): a number outside
** them marks nothing, and none picked sends only the row statistics.
*/
TEST_F(GuiQuery, CashflowSendsOnlyThePickedCashflowVariables) {
    state->outVars.trailingCount = 1;
    vars->types[2] |= 0x8000u;
    struct Case {
        std::vector<int32_t> picks;
        bool picked;
    };
    for (const Case& c : {Case{{7, 0, -1}, true}, Case{{}, false}}) {
        SCOPED_TRACE(c.picks.size());
        std::string script = generalReadsQuery([](CrossClass* r) { twvCq(r, OSTREL_CQ_NUM_SETS) = 500; });
        script += "write i32 8809\nwrite i32 12\nwrite i32 12\nread i32 12\n" + generalWritesSet();
        script += "journal begin\njournal end\nread i32 0\njournal begin\njournal end\n";
        GuiBytes req = GuiBytes().command("CASHFLOW");
        req.s += request(1, -1).s;
        req.i32(static_cast<int32_t>(c.picks.size()));
        for (int32_t p : c.picks) req.i32(p);
        GuiBytes want;
        want.i16(0).i32(1).i32(1).i32(0).i32(0).i32(0);
        want.f64(stat(0, 0)).f64(stat(0, 1)).f64(stat(0, 2));
        if (c.picked) {
            want.f64(stat(2, 3));
            for (int32_t hh = 0; hh < 4; ++hh)
                for (int32_t m = 4; m < kStats; ++m) want.f64(stat(hh * 3 + 2, m));
        }
        start(script);
        EXPECT_EQ(serve(req.s + GuiBytes().command("GOODBYE").s), greeted(want));
        expectPlayed(finish());
        TwvCleanupGuiConnection(state.get());
        state->endCodeSent = 0;
    }
}

/*
** The request's fields as the record carries them: sets -1 take NROWS, 0
** asks for all; an ordered flag of 2 reads no order fields; an order
** variable outside the GUI's order, or a negative statistic, leaves the
** request unordered; the order variable's GUI position and the order
** horizon are made the grid's.
*/
TEST_F(GuiQuery, TheRequestBecomesTheGridsRecord) {
    struct Case {
        const char* what;
        GuiBytes request;
        std::function<void(CrossClass*)> record;
    };
    const Case cases[] = {
        {"all sets", request(3, 0), [](CrossClass* r) { twvCq(r, OSTREL_CQ_FIRST_SET) = 3; }},
        {"ordered flag 2", GuiBytes().i32(1).i32(5).text("_yxu_ALL_").text("_yxu_NONE_").i32(2),
         [](CrossClass* r) { twvCq(r, OSTREL_CQ_NUM_SETS) = 5; }},
        {"order variable past the GUI's", request(1, 2, {1, 1, 0, 0, 0, 1, 3, 4, 0, 0}),
         [](CrossClass* r) { twvCq(r, OSTREL_CQ_NUM_SETS) = 2; }},
        {"negative order statistic", request(1, 2, {1, 1, 0, 0, 0, 1, 1, -1, 0, 0}),
         [](CrossClass* r) { twvCq(r, OSTREL_CQ_NUM_SETS) = 2; }},
        {"ordered by PL at horizon 2", request(1, 2, {1, 1, 1, 0, 0, 2, 1, 4, 9, 9}),
         [](CrossClass* r) {
             twvCq(r, OSTREL_CQ_NUM_SETS) = 2;
             for (auto [byte, v] : std::vector<std::pair<int32_t, int32_t>>{
                      {44, 1}, {84, 1}, {48, 1}, {52, 1}, {80, 0}, {72, 0}, {68, 2}, {76, 1}, {56, 4}, {60, 9}})
                 r->rec.words32[(byte - 32) / 4] = v;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        start(generalReadsQuery(c.record) + "write i32 8809\nwrite i32 0\njournal begin\njournal end\n");
        state->taskKind = TWV_TASK_CUBEINFO; /* no end code: the script ends with the query */
        EXPECT_EQ(serve(GuiBytes().command("QUERY").s + c.request.s + GuiBytes().command("GOODBYE").s),
                  greeted(GuiBytes().i16(0).i32(0)));
        expectPlayed(finish());
        state->taskKind = TWV_TASK_QUERY;
        TwvCleanupGuiConnection(state.get());
    }
}

/* Of three logical cubes of 0, 4 and 2 horizons, horizon 1 of cube 2 is the sixth horizon column. */
TEST_F(GuiQuery, TheOrderHorizonCountsTheHorizonsOfTheCubesBeforeTheOrderCube) {
    TwvCubeRecord parents[3]{};
    parents[0].horizonCount = 0;
    parents[1].horizonCount = 4;
    parents[2].horizonCount = 2;
    TwvRunItems& it = state->gridClient.items;
    it.parents = parents;
    it.parentCount = 3;
    it.joinKind = 2;
    state->options.runFlags |= 0x80;
    start(generalReadsQuery([](CrossClass* r) {
              twvCq(r, OSTREL_CQ_NUM_SETS) = 2;
              for (auto [byte, v] :
                   std::vector<std::pair<int32_t, int32_t>>{{44, 1}, {84, 1}, {72, 2}, {68, 6}, {76, 0}, {56, 4}})
                  r->rec.words32[(byte - 32) / 4] = v;
          }) +
          "write i32 8809\nwrite i32 0\njournal begin\njournal end\n");
    state->taskKind = TWV_TASK_CUBEINFO;
    EXPECT_EQ(serve(GuiBytes().command("QUERY").s + request(1, 2, {1, 0, 0, 0, 2, 1, 0, 4, 0, 0}).s +
                    GuiBytes().command("GOODBYE").s),
              greeted(GuiBytes().i16(0).i32(0)));
    expectPlayed(finish());
    it.parents = nullptr;
    it.parentCount = 0;
}

/*
** The grid out of memory: ack and -1, and its closing journals are read.
** The grid failing the query: ack and 0, one journal block; it has left its
** loop, so the next query is answered empty without the channel and
** GOODBYE writes no end code.
*/
TEST_F(GuiQuery, AGridFailingTheQueryEndsItsPartButNotTheSession) {
    const std::string query = generalReadsQuery([](CrossClass* r) { twvCq(r, OSTREL_CQ_NUM_SETS) = 500; });
    std::string script = query + "write i32 8810\nwrite i32 5\njournal begin\njournal end\n";
    script += query + "write i32 8807\njournal begin\njournal end\n";
    start(script);
    qovt::clearHostRecords();
    const GuiBytes one = GuiBytes().command("QUERY").raw(request(1, -1).s.data(), request(1, -1).s.size());
    EXPECT_EQ(serve(one.s + one.s + one.s + GuiBytes().command("VERSION").command("GOODBYE").s),
              greeted(GuiBytes().i16(0).i32(-1).i16(0).i32(0).i16(0).i32(0).i16(0).i32(600)));
    expectPlayed(finish());
    EXPECT_TRUE(noted(342));
    EXPECT_TRUE(noted(343));
    EXPECT_TRUE(noted(222));
    EXPECT_EQ(state->endCodeSent, 0);
}

}  // namespace

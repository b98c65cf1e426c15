/*
** The GUI's value queries through a served session and a scripted
** General: the query record the grid gets from a request, and what the
** GUI hears of the grid's answer.
*/
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <tuple>
#include <string>
#include <vector>

#include "client/query/twvquery.h"
#include "client/scenario/twvscenario.h"
#include "grid/control/ostrelrows.h"
#include "twvguiquery.h"
#include "qov/hostapi.h"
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
    std::string generalReadsQuery(const std::function<void(CrossClass*)>& fill, OSTREL_DENSINFO* density = nullptr) {
        CrossClass rec{};
        EXPECT_NE(TwvInitCrossClass(state.get(), nullptr, &rec, nullptr), nullptr);
        rec.keyFlags[0] = TWV_SEL_GROUPED;
        TwvQueryCheckClassVars(state.get(), &rec);
        fill(&rec);
        WriteRecorder w;
        QovGridChannel* keep = state->gridChannel;
        state->gridChannel = &w.rec;
        TwvQuerySendOptions(state.get());
        TwvSendQueryToGrid(state.get(), &rec, density);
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
    /*
    ** After a session whose GUI went away once budget bytes had gone to it
    ** (got): 265 noted, the grid's answer read to its end (no journal block
    ** read out of step), the query's closing journal and then the end code's
    ** journal relayed in turn; the session is then ended for the next case.
    */
    void expectAnswerReadBeforeEndCode(const std::string& got, int64_t budget) {
        EXPECT_LE(got.size(), static_cast<size_t>(budget));
        EXPECT_EQ(got.substr(0, 4), GuiBytes().i32(0).s);
        EXPECT_EQ(state->endCodeSent, 1);
        EXPECT_TRUE(noted(265));
        EXPECT_FALSE(noted(152));
        EXPECT_FALSE(noted(147));
        std::vector<std::string> relayed;
        for (const qovt::LogLine& l : qovt::logLines())
            if (l.text == "NOTE: query closed" || l.text == "NOTE: session closed") relayed.push_back(l.text);
        EXPECT_EQ(relayed, (std::vector<std::string>{"NOTE: query closed", "NOTE: session closed"}));
        state->endCodeSent = 0;
        TwvCleanupGuiConnection(state.get());
    }
    /*
    ** The session of req served with the allocation failAt = 1, 2, ... made
    ** to fail in turn: whenever the query went to the grid and the step was
    ** not ended, the whole answer and the closing journals were read (the
    ** General played to its end, the end code where it waits). The number of
    ** such runs whose reply the GUI got short.
    */
    int32_t starvedReplies(const std::string& script, const std::string& req) {
        start(script);
        state->endCodeSent = 0;
        const size_t whole = serve(req).size();
        expectPlayed(finish());
        TwvCleanupGuiConnection(state.get());
        int32_t starved = 0;
        for (int64_t failAt = 1; failAt < 60; ++failAt) {
            SCOPED_TRACE(failAt);
            start(script, 1000);
            qovt::clearHostRecords();
            peer.start(web, req);
            TwvSetWebHostPort(state.get(), 600, nullptr, -1);
            TwvInitForGuiRequests(state.get());
            qovh_pool_fail_after(state->procPool, failAt);
            const int32_t code = qovt::runAsStep([&] { TwvProcessGuiRequests(state.get()); });
            qovh_pool_fail_after(state->procPool, 0);
            TwvCleanupGuiConnection(state.get());
            const std::string got = peer.finish();
            const std::string transcript = finish();
            const bool asked = transcript.find("MISMATCH item 1 ") == std::string::npos;
            bool closed = false;
            for (const qovt::LogLine& l : qovt::logLines()) closed = closed || l.text == "NOTE: query closed";
            /* a step the allocation did not end (runAsStep's -1) */
            if (asked && code == -1) {
                expectPlayed(transcript);
                EXPECT_TRUE(closed);
                EXPECT_EQ(state->endCodeSent, 1);
                if (got.size() < whole) ++starved;
            }
            state->endCodeSent = 0;
            if (got.size() == whole) break;
        }
        return starved;
    }
    /* The closing journals of a query, then GOODBYE's end code and its journals, each with a line of its own. */
    static std::string closingThenEndCode() {
        return "journal begin\njournal line \"NOTE: query closed\"\njournal end\n"
               "read i32 0\njournal begin\njournal line \"NOTE: session closed\"\njournal end\n";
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

/*
** A GUI gone amid a reply of three sets (before the header, inside the
** first set, inside the second): the GUI gets nothing more, one 265, but
** the grid's sets and its closing journals are still read, so that the
** session's end code comes where the grid waits for it and the journals
** after it are relayed.
*/
TEST_F(GuiQuery, AGuiGoneAmidTheReplyStillHasTheGridsAnswerReadBeforeTheEndCode) {
    std::string script = generalReadsQuery([](CrossClass* r) { twvCq(r, OSTREL_CQ_NUM_SETS) = 500; });
    script += "write i32 8809\nwrite i32 36\nwrite i32 36\nread i32 12\n";
    for (int k = 0; k < 3; ++k) script += generalWritesSet();
    script += closingThenEndCode();
    const std::string req = GuiBytes().command("QUERY").s + request(1, -1).s + GuiBytes().command("GOODBYE").s;
    /* the greeting, the header (ack, sets, total), then the first set's bytes */
    const int64_t header = 4 + 2 + 8;
    for (const int64_t budget : {int64_t{4}, header + 40, header + 3000}) {
        SCOPED_TRACE(budget);
        start(script);
        qovt::clearHostRecords();
        const std::string got = serveUntilGone(req, budget);
        expectPlayed(finish());
        expectAnswerReadBeforeEndCode(got, budget);
    }
}

/* A density row of horizon h and output variable o with n points, as the General writes it. */
std::string densityRow(int32_t h, int32_t o, int32_t n, double var) {
    std::string s;
    for (int32_t v : {h, o, 0, 1, 7, 0}) s += "write i32 " + std::to_string(v) + "\n";
    for (int32_t d = 0; d < 7; ++d) s += "write f64 0\n";
    s += "write i32 " + std::to_string(n) + "\nwrite i32 0\n";
    for (double d : {var, var - 1, var + 1}) s += "write f64 " + std::to_string(d) + "\n";
    s += "write i64 0\nwrite i64 0\nwrite i64 0\nwrite f64 1\n";
    return s;
}

std::string writeDoubles(const std::vector<double>& v) {
    std::string s;
    for (double d : v) s += "write f64 " + std::to_string(d) + "\n";
    return s;
}

const std::string kRegionKeys = "write i32 8\nwrite bytes 8 4555202020202020\n";

/*
** 40 rows of 4 per set over 2 horizons: 5 sets, a key block before rows 0,
** 8, 16, 24 and 32; the first row of the asked horizon and variable is
** sent, a later one only read.
*/
TEST_F(GuiQuery, ADensityAnswerSendsTheFirstMatchingRowOfItsSets) {
    state->queryResults.horizons.count = 2;
    OSTREL_DENSINFO dens{};
    std::string script = generalReadsQuery([](CrossClass* r) { r->rec.queryKind = TWV_QK_DENSITY; }, &dens);
    script += "write i32 8809\nwrite i32 40\nwrite i32 4\n";
    for (int32_t i = 0; i < 40; ++i) {
        if (i % 8 == 0) script += kRegionKeys;
        const int32_t h = (i % 8) / 4, o = i % 4;
        const int32_t n = i == 5 ? 3 : (i == 13 ? 2 : 0);
        script += densityRow(h, o, n, 50.0 + i);
        if (n > 0) {
            script += "write i32 " + std::to_string(n) + "\n";
            for (int32_t a = 0; a < 3; ++a)
                for (int32_t j = 0; j < n; ++j) script += writeDoubles({100.0 * i + 10 * a + j});
        }
    }
    script += "journal begin\njournal end\nread i32 0\njournal begin\njournal end\n";
    start(script);
    GuiBytes want;
    want.i16(0).i32(5).i32(3);
    for (int32_t a = 0; a < 3; ++a)
        for (int32_t j = 0; j < 3; ++j) want.f64(500.0 + 10 * a + j);
    want.f64(55.0).f64(54.0).f64(56.0);
    GuiBytes req = GuiBytes().command("DENSITY").text("_yxu_ALL_").text("_yxu_NONE_").i32(1).i32(1);
    EXPECT_EQ(serve(req.s + GuiBytes().command("GOODBYE").s), greeted(want));
    expectPlayed(finish());
}

/*
** PLVECTORS: the first point and count go to the grid as 0-based start and
** count (F = 5 writes 4); ordering code 2 with the reverse flag asks mode -2
** and keeps the grid's order; ordering code 1 sorts by the states' dates
** (a state number outside the cube's has no date, which sorts first) and the
** reverse flag turns the order round.
*/
TEST_F(GuiQuery, ValueVectorsCarryTheirStatesDatesSortedAndReversedWhenAsked) {
    state->queryResults.horizons.count = 2;
    state->gridClient.items.cube.replications = 4;
    double hist[8];
    for (int32_t k = 0; k < 8; ++k) hist[k] = 100.0 - k;
    int dummy = 0;
    state->cubeHeader.histDatesTable.ref = reinterpret_cast<QovpTableRef*>(&dummy);
    state->cubeHeader.histDates = hist;
    const double miss = twvQueryMissing();
    struct Case {
        int32_t a, b, mode;
        std::vector<double> x, v, d; /* as sent */
    };
    const Case cases[] = {
        {2, 1, -2, {2, 4, 1, 9}, {20, 40, 10, 90}, {95, 93, 96, miss}},
        {1, 1, -1, {1, 2, 4, 9}, {10, 20, 40, 90}, {96, 95, 93, miss}},
        {1, 0, 1, {9, 4, 2, 1}, {90, 40, 20, 10}, {miss, 93, 95, 96}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.a * 10 + c.b);
        OSTREL_DENSINFO dens{};
        dens.word8 = -1;
        dens.word16 = c.mode;
        std::string script = generalReadsQuery([](CrossClass* r) { r->rec.queryKind = TWV_QK_DENSITY; }, &dens);
        script += "write i32 8809\nwrite i32 4\nread i32 4\nread i32 10\nwrite i32 2\n" + kRegionKeys;
        for (int32_t i = 0; i < 4; ++i) script += densityRow(i / 2, i % 2, i == 3 ? 4 : 0, 0);
        script += "write i32 4\n" + writeDoubles({2, 4, 1, 9}) + writeDoubles({20, 40, 10, 90});
        script += "journal begin\njournal end\nread i32 0\njournal begin\njournal end\n";
        start(script);
        GuiBytes want;
        want.i16(0).i32(4).i32(4).i32(1);
        for (const auto* arr : {&c.x, &c.v, &c.d})
            for (double d : *arr) want.f64(d);
        GuiBytes req = GuiBytes().command("PLVECTORS").text("_yxu_ALL_").text("_yxu_NONE_");
        req.i32(1).i32(1).i32(c.a).i32(c.b).i32(5).i32(10);
        EXPECT_EQ(serve(req.s + GuiBytes().command("GOODBYE").s), greeted(want));
        expectPlayed(finish());
        TwvCleanupGuiConnection(state.get());
        state->endCodeSent = 0;
    }
    state->cubeHeader.histDatesTable.ref = nullptr;
    state->cubeHeader.histDates = nullptr;
}

/*
** A GUI gone amid a DENSITY reply (at the number of sets, amid the
** matching row's points): the later rows and the closing journals are
** still read, the end code comes where the grid waits for it.
*/
TEST_F(GuiQuery, AGuiGoneAmidADensityReplyStillHasTheRowsReadBeforeTheEndCode) {
    state->queryResults.horizons.count = 2;
    OSTREL_DENSINFO dens{};
    std::string script = generalReadsQuery([](CrossClass* r) { r->rec.queryKind = TWV_QK_DENSITY; }, &dens);
    script += "write i32 8809\nwrite i32 16\nwrite i32 4\n";
    for (int32_t i = 0; i < 16; ++i) {
        if (i % 8 == 0) script += kRegionKeys;
        const int32_t n = i == 5 ? 3 : 0;
        script += densityRow((i % 8) / 4, i % 4, n, 50.0 + i);
        if (n > 0) script += "write i32 3\n" + writeDoubles({1, 2, 3, 4, 5, 6, 7, 8, 9});
    }
    script += closingThenEndCode();
    const GuiBytes req =
        GuiBytes().command("DENSITY").text("_yxu_ALL_").text("_yxu_NONE_").i32(1).i32(1).command("GOODBYE");
    for (const int64_t budget : {int64_t{4 + 2}, int64_t{4 + 2 + 4 + 4 + 20}}) {
        SCOPED_TRACE(budget);
        start(script);
        qovt::clearHostRecords();
        const std::string got = serveUntilGone(req.s, budget);
        expectPlayed(finish());
        expectAnswerReadBeforeEndCode(got, budget);
    }
}

/* After the grid failed a query it is not asked again: DENSITY answers 0 rows. */
TEST_F(GuiQuery, ADensityAfterTheGridStoppedIsAnsweredEmptyWithoutTheGrid) {
    state->queryResults.horizons.count = 2;
    start(generalReadsQuery([](CrossClass* r) { twvCq(r, OSTREL_CQ_NUM_SETS) = 500; }) +
          "write i32 8807\njournal begin\njournal end\n");
    GuiBytes req = GuiBytes().command("QUERY");
    req.s += request(1, -1).s;
    req.command("DENSITY").text("_yxu_ALL_").text("_yxu_NONE_").i32(0).i32(0).command("GOODBYE");
    EXPECT_EQ(serve(req.s), greeted(GuiBytes().i16(0).i32(0).i16(0).i32(0)));
    expectPlayed(finish());
    EXPECT_EQ(state->endCodeSent, 0);
}

/* A value row of output variable o of logical cube 0 as the General writes it, then its m values. */
std::string valueRow(int32_t o, const std::vector<double>& values) {
    std::string s;
    for (int32_t v : {0, o, 0, 1, 7, 0}) s += "write i32 " + std::to_string(v) + "\n";
    s += writeDoubles({11, 12, 13, 0, 0, 0, 0});
    s += "write i32 " + std::to_string(values.size()) + "\nwrite i32 0\n";
    return s;
}

/* A set's head in a STRESS answer: key flags and block, p cached pairs and the cube's cached positions. */
std::string stressSetHead(int32_t p) {
    std::string s = "write i32 0\nwrite i32 -2\n" + kRegionKeys + "write i32 " + std::to_string(p) + "\nwrite i32 42\n";
    for (int32_t k = 0; k < p; ++k) s += "write i32 " + std::to_string(5 + k) + "\n";
    for (int32_t k = 0; k < p; ++k) s += "write i32 " + std::to_string(9 + k) + "\n";
    return s;
}

class GuiStressQuery : public GuiQuery {
  protected:
    int32_t threeHorizons[3] = {1, 2, 3}, twoHorizons[2] = {1, 2}, fourHorizons[4] = {1, 2, 3, 4};
    ScenarioBaseline three{}, two{}, four{};
    Scenario a1{}, a2{}, b1{}, dyn{};
    ScenResultSet setA{}, setB{};
    void SetUp() override {
        GuiQuery::SetUp();
        state->taskKind = TWV_TASK_STRESS;
        state->querySession.firstQuerySent = 1;
        three.horizonCount = 3;
        three.horizonNumbers = threeHorizons;
        two.horizonCount = 2;
        two.horizonNumbers = twoHorizons;
        four.horizonCount = 4;
        four.horizonNumbers = fourHorizons;
        for (auto [sc, name, h] :
             {std::tuple{&a1, "A1", &three}, {&a2, "A2", &three}, {&b1, "B1", &two}, {&dyn, "MINE", &four}}) {
            std::strcpy(sc->name, name);
            sc->baseline = h;
        }
        a1.next = &a2;
        dyn.key = 7;
        std::strcpy(setA.name, "A");
        setA.scenarios = &a1;
        setA.next = &setB;
        std::strcpy(setB.name, "B");
        setB.scenarios = &b1;
    }
    void TearDown() override {
        TwvScenState(state.get())->resultSets = nullptr;
        TwvScenState(state.get())->scenarios = nullptr;
        GuiQuery::TearDown();
    }
    std::string stressQuery() {
        return generalReadsQuery([](CrossClass* r) {
            r->rec.queryKind = TWV_QK_VALUES;
            twvCq(r, OSTREL_CQ_NUM_SETS) = 500;
        });
    }
};

/*
** Two stored result sets, A (two scenarios of 3 horizons) and B (one of 2),
** and the GUI's own scenario of 4 horizons: m = 15, n = 12, and each shown
** row sends value 12, values 0-5, value 13, values 6-7, value 14, values 8-11.
*/
TEST_F(GuiStressQuery, EachResultSetsBaseCaseLeadsItsScenariosValuesAndTheGuisOwnComeLast) {
    TwvScenState(state.get())->resultSets = &setA;
    TwvScenState(state.get())->scenarios = &dyn;
    std::string script = stressQuery() + "write i32 8809\nwrite i32 3\nwrite i32 6\n";
    auto values = [](int32_t i) {
        std::vector<double> v;
        for (int32_t k = 0; k < 15; ++k) v.push_back(100.0 * i + k);
        return v;
    };
    for (int32_t i = 0; i < 3; ++i) {
        script += valueRow(i, values(i));
        if (i == 0) script += stressSetHead(1);
        script += "write i32 15\n" + writeDoubles(values(i));
    }
    script += "journal begin\njournal end\nread i32 0\njournal begin\njournal end\n";
    start(script);
    GuiBytes want;
    want.i16(0).i32(3).i32(1).i32(2).i32(1).i32(7).i32(4);
    want.text("EU").text("_yxu_NONE_").i32(0).i32(0).i32(0).i32(5).i32(9);
    want.i32(42).f64(7).f64(12).f64(11);
    for (int32_t i = 0; i < 3; ++i)
        for (int32_t k : {12, 0, 1, 2, 3, 4, 5, 13, 6, 7, 14, 8, 9, 10, 11}) want.f64(100.0 * i + k);
    EXPECT_EQ(serve(GuiBytes().command("QUERY").s + request(1, -1).s + GuiBytes().command("GOODBYE").s), greeted(want));
    expectPlayed(finish());
}

/*
** A GUI gone amid a STRESS values reply (before the header, amid the set's
** head, amid the rows' values): the rows and the closing journals are
** still read, the end code comes where the grid waits for it.
*/
TEST_F(GuiStressQuery, AGuiGoneAmidTheReplyStillHasTheRowsReadBeforeTheEndCode) {
    TwvScenState(state.get())->resultSets = &setA;
    TwvScenState(state.get())->scenarios = &dyn;
    std::string script = stressQuery() + "write i32 8809\nwrite i32 3\nwrite i32 6\n";
    const std::vector<double> values(15, 1.5);
    for (int32_t i = 0; i < 3; ++i) {
        script += valueRow(i, values);
        if (i == 0) script += stressSetHead(1);
        script += "write i32 15\n" + writeDoubles(values);
    }
    script += closingThenEndCode();
    const std::string req = GuiBytes().command("QUERY").s + request(1, -1).s + GuiBytes().command("GOODBYE").s;
    for (const int64_t budget : {int64_t{4}, int64_t{4 + 30}, int64_t{4 + 200}}) {
        SCOPED_TRACE(budget);
        start(script);
        qovt::clearHostRecords();
        const std::string got = serveUntilGone(req, budget);
        expectPlayed(finish());
        expectAnswerReadBeforeEndCode(got, budget);
    }
}

/*
** CASHFLOW with two picked cash-flow variables over 5 sets announces 10
** rows; the ordinary variable's rows are read but send nothing, and without
** cached entries or scenarios no pairs go out.
*/
TEST_F(GuiStressQuery, CashflowAnnouncesThePickedVariablesOfEverySet) {
    state->outVars.trailingCount = 2;
    std::string script = stressQuery() + "write i32 8809\nwrite i32 15\nwrite i32 15\n";
    for (int32_t i = 0; i < 15; ++i) {
        script += valueRow(i % 3, {});
        if (i % 3 == 0) script += stressSetHead(0);
        script += "write i32 0\n";
    }
    script += "journal begin\njournal end\nread i32 0\njournal begin\njournal end\n";
    start(script);
    GuiBytes want;
    want.i16(0).i32(10).i32(5).i32(5).i32(0);
    for (int32_t set = 0; set < 5; ++set) {
        want.i32(0).i32(0).i32(0).i32(42).f64(7).f64(12).f64(11);
        want.f64(twvQueryMissing()).f64(twvQueryMissing()); /* the two picked rows: no values beyond the count */
    }
    GuiBytes req = GuiBytes().command("CASHFLOW");
    req.s += request(1, -1).s;
    req.i32(3).i32(0).i32(1).i32(5).command("GOODBYE");
    EXPECT_EQ(serve(req.s), greeted(want));
    expectPlayed(finish());
}

}  // namespace

namespace {

/*
** Out of memory at each allocation of a three-set reply in turn: once the
** query went to the grid, the sets and the closing journals are still read,
** so the session's end code comes where the grid waits for it.
*/
TEST_F(GuiQuery, OutOfMemoryAmidTheReplyStillReadsTheGridsAnswerBeforeTheEndCode) {
    std::string script = generalReadsQuery([](CrossClass* r) { twvCq(r, OSTREL_CQ_NUM_SETS) = 500; });
    script += "write i32 8809\nwrite i32 36\nwrite i32 36\nread i32 12\n";
    for (int k = 0; k < 3; ++k) script += generalWritesSet();
    script += closingThenEndCode();
    const std::string req = GuiBytes().command("QUERY").s + request(1, -1).s + GuiBytes().command("GOODBYE").s;
    EXPECT_GE(starvedReplies(script, req), 3) << "the rows, the key indexes and the key values";
}

/* The same for a STRESS values reply: its set head's buffers and each row's values. */
TEST_F(GuiStressQuery, OutOfMemoryAmidTheReplyStillReadsTheRowsBeforeTheEndCode) {
    TwvScenState(state.get())->resultSets = &setA;
    TwvScenState(state.get())->scenarios = &dyn;
    std::string script = stressQuery() + "write i32 8809\nwrite i32 3\nwrite i32 6\n";
    const std::vector<double> values(15, 1.5);
    for (int32_t i = 0; i < 3; ++i) {
        script += valueRow(i, values);
        if (i == 0) script += stressSetHead(1);
        script += "write i32 15\n" + writeDoubles(values);
    }
    script += closingThenEndCode();
    const std::string req = GuiBytes().command("QUERY").s + request(1, -1).s + GuiBytes().command("GOODBYE").s;
    EXPECT_GE(starvedReplies(script, req), 2);
}

}  // namespace

namespace {

/* The same for a DENSITY reply: the key values and the point arrays of the row that has points. */
TEST_F(GuiQuery, OutOfMemoryAmidADensityReplyStillReadsTheRowsBeforeTheEndCode) {
    state->queryResults.horizons.count = 2;
    OSTREL_DENSINFO dens{};
    std::string script = generalReadsQuery([](CrossClass* r) { r->rec.queryKind = TWV_QK_DENSITY; }, &dens);
    script += "write i32 8809\nwrite i32 16\nwrite i32 4\n";
    for (int32_t i = 0; i < 16; ++i) {
        if (i % 8 == 0) script += kRegionKeys;
        const int32_t n = i == 5 ? 3 : 0;
        script += densityRow((i % 8) / 4, i % 4, n, 50.0 + i);
        if (n > 0) script += "write i32 3\n" + writeDoubles({1, 2, 3, 4, 5, 6, 7, 8, 9});
    }
    script += closingThenEndCode();
    const GuiBytes req =
        GuiBytes().command("DENSITY").text("_yxu_ALL_").text("_yxu_NONE_").i32(1).i32(1).command("GOODBYE");
    EXPECT_GE(starvedReplies(script, req.s), 2);
}

}  // namespace

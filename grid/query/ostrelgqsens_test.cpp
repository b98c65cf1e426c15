/*
** The General's sensitivity query against scripted Captains and a
** scripted client, in a STRESS session: the request relayed to the
** Captains, the base factor values, the Captains' rows and records merged
** by set through the General's own level numbers (two Captains number the
** same set differently), the second-order entries added, and the answer
** byte for byte; keys that do not ascend end the query. In a QUERY
** session on a cube held by state the same query runs, each Captain
** sending the records of the positions it keeps.
*/
#include "grid/query/ostrelgqsens.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "grid/query/ostrelgq_test.h"
#include "grid/query/ostrelsens.h"
#include "grid/query/scripted_captains.h"
#include "qov/hostapi.h"
#include "support/qovext.h"
#include "testkit.h"

namespace {

using gqt::outVar;
using gqt::ScriptedGrid;
using gqtest::ClientReader;

bool isMiss(double x) { return x != x; }
double miss() {
    const uint64_t b = 0xFFFFFE0000000000ull;
    double x;
    memcpy(&x, &b, 8);
    return x;
}

/* A General of a STRESS session over two Captains, one numeric class variable REGION and the output VALUE. */
struct General {
    qovt::Kernel k;
    NodeState ns{};
    GeneralNode g{};
    qovt::CaptureSink sink;
    int32_t channel = 0;
    std::vector<int32_t> active{1, 1}, activeList{0, 1}, dealt{1, 1};
    std::vector<NameInfo> vars;
    NameInfo classVar{};
    General() {
        Exported_QOVHandle = k.h;
        QOVPoolParams pp{};
        pp.flags = QOV_POOL_SERIAL;
        ns.base.pool = k.h->qovPoolCreate(k.h, &pp, L"GeneralPool", nullptr);
        QOVJournalParams jp{};
        k.h->qovJnlCreate(k.h, &jp, L"GeneralTaskJnl", &ns.taskJnl);
        ns.taskJnl->attachSink(ns.taskJnl, &sink.sink, QOV_SINK_KIND_LINES);
        ns.client = reinterpret_cast<QovGridChannel*>(&channel);
        ns.captains = 2;
        ns.generalRank = 2;
        ns.ownRank = 2;
        ns.isGeneral = 1;
        ns.baseCaptain = 1;
        ns.activeCount = 2;
        ns.horizons = 1;
        ns.base.cubeCount = 1;
        ns.options.runType = OSTREL_TASK_STRESS;
        ns.options.threadsPerNode = 2;
        ns.allStates = 1;
        g.node = &ns;
        g.active = active.data();
        g.activeList = activeList.data();
        g.dealtStates = dealt.data();
        vars = {outVar("VALUE", 0x8000000u | 3u)};
        ns.outVars = vars.data();
        ns.outVarCount = 1;
        classVar = outVar("REGION", 0x20000000u);
        classVar.kind = 1;
        classVar.attr[0] = 8;
        ns.posVars = &classVar;
        ns.posVarCount = 1;
        ns.classVars = 1;
    }
    ~General() {
        ns.taskJnl->destroy(ns.taskJnl);
        ns.base.pool->destroy(ns.base.pool);
        Exported_QOVHandle = nullptr;
    }
    std::wstring journal() {
        ns.taskJnl->flush(ns.taskJnl);
        std::wstring all;
        for (const qovt::Line& l : sink.lines) all += l.text + L"\n";
        return all;
    }
};

/* The STRESS set-up: journals, TOP, added scenarios and states from the base Captain, journals. */
void scriptStressSetUp(ScriptedGrid& s) {
    s.journalRelay();
    s.captainInt(1, 0);
    s.captainInt(1, 0);
    s.captainInt(1, 1);
    s.journalRelay();
}

/* -13: factors 2 and 3, output 0, no time slot, cross gammas, the two step sizes. */
void scriptRequestOption(ScriptedGrid& s, int32_t output = 0) {
    for (int32_t v : {-13, 2, 2, 3, 1, output, 0, 1}) s.clientInt(v);
    s.clientDouble(0.0001);
    s.clientDouble(0.000001);
}

/* The sensitivity request grouped by REGION. */
void scriptQuery(ScriptedGrid& s) {
    OSTREL_CROSINFO r{};
    r.queryKind = QK_SENSITIVITY;
    crosSetInt(&r, CROS_BATCH0, 1);    /* REGION takes part */
    crosSetInt(&r, CROS_KEYCOUNT, 1);  /* and groups */
    s.clientInt(GQ_QUERY_FOLLOWS);
    s.clientBytes(&r, sizeof r);
    s.clientInt(1);
    s.clientInt(-1);
    s.clientInt(0);
}

struct Set {
    int32_t level;      /* the Captain's own level number */
    double region;      /* its key */
    int32_t positions;
    std::vector<double> first, second;
    std::vector<uint32_t> keys;
    std::vector<double> values;
};

/* One Captain's part after the base values: its row count, header block, then its records. */
void scriptCaptain(ScriptedGrid& s, int32_t c, const std::vector<Set>& sets) {
    s.captainInt(c, static_cast<int32_t>(sets.size()));
    if (sets.empty()) return;
    s.captainInt(c, 8);   /* K */
    s.captainInt(c, 1);   /* one piece */
    std::string rows;
    std::vector<int32_t> levels;
    std::vector<double> keys;
    for (const Set& x : sets) {
        uint8_t h[VROW_BYTES] = {};
        const int32_t f[5] = {0, 0, 3, x.level, x.positions};
        memcpy(h, f, sizeof f);
        rows.append(reinterpret_cast<char*>(h), VROW_BYTES);
        levels.push_back(x.level);
        keys.push_back(x.region);
    }
    s.captainBytes(c, rows);
    s.captainInt(c, -1);
    s.captainInts(c, levels);
    s.captainDoubles(c, keys);
    for (const Set& x : sets) {
        s.captainDoubles(c, x.first);
        s.captainDoubles(c, x.second);
        s.captainInt(c, static_cast<int32_t>(x.keys.size()));
        if (x.keys.empty()) continue;
        s.captainInts(c, std::vector<int32_t>(x.keys.begin(), x.keys.end()));
        s.captainDoubles(c, x.values);
    }
}

TEST(SensitivityQuery, EqualSetsOfTwoCaptainsAreAddedAndAnsweredInTheGeneralsLevelOrder) {
    General gen;
    ScriptedGrid s(2);
    scriptStressSetUp(s);
    scriptRequestOption(s);
    scriptQuery(s);
    s.journalRelay();      /* after the STRESS agreement */
    s.syncWords();         /* the query's sync point */
    s.captainDoubles(1, {0.05, 3.0});
    /* Captain 0 has REGION 10; Captain 1 has REGION 20 as its level 0 and REGION 10 as its level 1 */
    scriptCaptain(s, 0, {{0, 10.0, 3, {1, 2, 100}, {0.5, 0}, {65536}, {3.0}}});
    scriptCaptain(s, 1, {{0, 20.0, 1, {5, 6, 200}, {1, 1}, {}, {}}, {1, 10.0, 2, {10, 20, 1000}, {miss(), 2}, {1, 65536}, {1.5, 4.0}}});
    s.journalRelay();
    s.clientInt(0);
    EXPECT_EQ(GeneralQueries(&gen.g), QOV_OK) << std::string(gen.journal().begin(), gen.journal().end());
    EXPECT_TRUE(s.scriptUsed());
    /* the General's words to each Captain: before its count, its headers, its records and row 0 */
    EXPECT_EQ(s.ints("send", 0), std::vector<int32_t>({OSTREL_W_OK, OSTREL_W_OK, OSTREL_W_OK, OSTREL_W_OK}));
    EXPECT_EQ(s.ints("send", 1), std::vector<int32_t>({OSTREL_W_OK, OSTREL_W_OK, OSTREL_W_OK, OSTREL_W_OK}));
    ClientReader r{s.clientOut};
    r.at = 24;
    ASSERT_EQ(r.i32(), OSTREL_W_OK) << "the STRESS agreement";
    ASSERT_TRUE(r.emptyJournal());
    ASSERT_EQ(r.i32(), OSTREL_W_ROWS);
    ASSERT_TRUE(r.emptyJournal());
    ASSERT_EQ(r.i32(), 2) << "one row per set";
    EXPECT_EQ(r.f64(), 0.05);
    EXPECT_EQ(r.f64(), 3.0);
    struct Want {
        double region;
        int32_t positions;
        std::vector<double> first, second;
        std::vector<uint32_t> keys;
        std::vector<double> values;
    } want[2] = {{10.0, 5, {11, 22, 1100}, {miss(), 2}, {1, 65536}, {1.5, 7.0}}, {20.0, 1, {5, 6, 200}, {1, 1}, {}, {}}};
    for (const Want& w : want) {
        SCOPED_TRACE(w.region);
        const std::string row = r.bytes(VROW_BYTES);
        ASSERT_EQ(row.size(), static_cast<size_t>(VROW_BYTES));
        int32_t var = -1, n = 0;
        memcpy(&var, row.data() + HDR_OUTVAR, 4);
        memcpy(&n, row.data() + HDR_NINST, 4);
        EXPECT_EQ(var, 0) << "the client's output variable";
        EXPECT_EQ(n, w.positions);
        EXPECT_EQ(r.i32(), 8) << "the set's key block";
        EXPECT_EQ(r.f64(), w.region);
        EXPECT_EQ(r.f64(), w.region);
        for (double x : w.first) EXPECT_EQ(r.f64(), x);
        for (double x : w.second) {
            const double got = r.f64();
            if (isMiss(x))
                EXPECT_TRUE(isMiss(got)) << "a missing side stays missing";
            else
                EXPECT_EQ(got, x);
        }
        ASSERT_EQ(r.i32(), static_cast<int32_t>(w.keys.size()));
        for (uint32_t k : w.keys) EXPECT_EQ(static_cast<uint32_t>(r.i32()), k);
        for (double x : w.values) EXPECT_EQ(r.f64(), x);
    }
    EXPECT_TRUE(r.emptyJournal());
    EXPECT_TRUE(r.done());
}

TEST(SensitivityQuery, EntriesThatDoNotAscendOrAnUnknownOutputEndTheQueryInStep) {
    struct Case {
        const char* what;
        std::vector<uint32_t> keys;
        int32_t output;   /* of the request */
    } cases[] = {{"descending keys", {65536, 1}, 0}, {"an output the client does not have", {1, 65536}, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        General gen;
        ScriptedGrid s(2);
        scriptStressSetUp(s);
        scriptRequestOption(s, c.output);
        if (c.output == 0) {
            scriptQuery(s);
            s.journalRelay();
            s.syncWords();
            s.captainDoubles(1, {0.05, 3.0});
            scriptCaptain(s, 0, {{0, 10.0, 3, {1, 2, 100}, {0.5, 0}, c.keys, {3.0, 4.0}}});
        }
        s.journalRelay();
        if (c.output != 0) s.clientInt(0);
        EXPECT_NE(GeneralQueries(&gen.g), QOV_OK);
        const std::wstring j = gen.journal();
        if (c.output != 0) {
            EXPECT_NE(j.find(L"names an output variable"), std::wstring::npos) << std::string(j.begin(), j.end());
        } else {
            /* the second Captain is told to stop before its count */
            const std::vector<int32_t> words = s.ints("send", 1);
            ASSERT_FALSE(words.empty());
            EXPECT_EQ(words.front(), OSTREL_W_FAILED);
        }
    }
}

/*
** A QUERY session on a cube held by state whose Captain 0 keeps none of
** the positions: it sends no rows and the base Captain's records are the
** answer, its two sets in the General's level order (as it met them).
*/
TEST(SensitivityQuery, OnACubeHeldByStateTheBaseCaptainsRecordsAreTheAnswer) {
    General gen;
    gen.ns.options.runType = OSTREL_TASK_QUERY;
    gen.ns.allStates = 0;
    ScriptedGrid s(2);
    gqtest::scriptSetUp(s, 1);
    scriptRequestOption(s);
    scriptQuery(s);
    s.syncWords();
    s.captainDoubles(1, {0.05, 3.0});
    scriptCaptain(s, 0, {});
    scriptCaptain(s, 1,
                  {{0, 20.0, 1, {5, 6, 200}, {1, 1}, {}, {}}, {1, 10.0, 2, {10, 20, 1000}, {0.5, 2}, {65536}, {4.0}}});
    s.journalRelay();
    s.clientInt(0);
    EXPECT_EQ(GeneralQueries(&gen.g), QOV_OK) << std::string(gen.journal().begin(), gen.journal().end());
    EXPECT_TRUE(s.scriptUsed());
    EXPECT_EQ(s.ints("send", 0), std::vector<int32_t>({OSTREL_W_OK})) << "the word before its count of 0";
    ClientReader r{s.clientOut};
    r.at = 24;
    ASSERT_EQ(r.i32(), OSTREL_W_ROWS);
    ASSERT_TRUE(r.emptyJournal());
    ASSERT_EQ(r.i32(), 2);
    EXPECT_EQ(r.f64(), 0.05);
    EXPECT_EQ(r.f64(), 3.0);
    struct Want {
        double region;
        int32_t positions;
        std::vector<double> first, second;
        std::vector<uint32_t> keys;
        std::vector<double> values;
    } want[2] = {{20.0, 1, {5, 6, 200}, {1, 1}, {}, {}}, {10.0, 2, {10, 20, 1000}, {0.5, 2}, {65536}, {4.0}}};
    for (const Want& w : want) {
        SCOPED_TRACE(w.region);
        const std::string row = r.bytes(VROW_BYTES);
        int32_t n = 0;
        memcpy(&n, row.data() + HDR_NINST, 4);
        EXPECT_EQ(n, w.positions);
        EXPECT_EQ(r.i32(), 8);
        EXPECT_EQ(r.f64(), w.region);
        EXPECT_EQ(r.f64(), w.region);
        for (double x : w.first) EXPECT_EQ(r.f64(), x);
        for (double x : w.second) EXPECT_EQ(r.f64(), x);
        ASSERT_EQ(r.i32(), static_cast<int32_t>(w.keys.size()));
        for (uint32_t k : w.keys) EXPECT_EQ(static_cast<uint32_t>(r.i32()), k);
        for (double x : w.values) EXPECT_EQ(r.f64(), x);
    }
    EXPECT_TRUE(r.emptyJournal());
    EXPECT_TRUE(r.done());
}

}  // namespace

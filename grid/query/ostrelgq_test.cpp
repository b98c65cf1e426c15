/*
** Tests of the General's query service against scripted Captains and a
** scripted client: the set-up and the end of a session, the option loop,
** the refusals of what is not offered, value and P&L-vector queries over
** one to three Captains in chunks, and allocation failures.
*/
#include "grid/query/ostrelgq.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "density/dunmor.h"
#include "grid/datasets/datasets.h"
#include "grid/query/qovrhierrollup.h"
#include "grid/query/scripted_captains.h"
#include "methods/qovrskrec.h"
#include "methods/qovrskutil.h"
#include "methods/sefraneslots.h"
#include "qov/hostapi.h"
#include "support/qovext.h"
#include "testkit.h"

namespace {

using gqt::outVar;
using gqt::ScriptedGrid;

constexpr uint32_t kClassVarFlag = 0x20000000u;

/* A General with `captains` Captains, states per Captain, one numeric class variable and its output variables. */
struct General {
    qovt::Kernel k;
    NodeState ns{};
    GeneralNode g{};
    qovt::CaptureSink sink;
    int32_t channel = 0;
    std::vector<int32_t> active, activeList, dealt;
    std::vector<NameInfo> vars;
    NameInfo classVar{};

    General(int32_t captains, const std::vector<int32_t>& states) {
        Exported_QOVHandle = k.h;
        QOVPoolParams pp{};
        pp.flags = QOV_POOL_SERIAL;
        ns.base.pool = k.h->qovPoolCreate(k.h, &pp, L"GeneralPool", nullptr);
        QOVJournalParams jp{};
        k.h->qovJnlCreate(k.h, &jp, L"GeneralTaskJnl", &ns.taskJnl);
        ns.taskJnl->attachSink(ns.taskJnl, &sink.sink, QOV_SINK_KIND_LINES);
        ns.client = reinterpret_cast<QovGridChannel*>(&channel);
        ns.captains = captains;
        ns.generalRank = captains;
        ns.ownRank = captains;
        ns.isGeneral = 1;
        ns.baseCaptain = captains - 1;
        ns.activeCount = captains;
        ns.horizons = 1;
        ns.base.cubeCount = 1;
        ns.options.runType = OSTREL_TASK_QUERY;
        ns.options.threadsPerNode = 2;
        for (int32_t c = 0; c < captains; ++c) {
            active.push_back(1);
            activeList.push_back(c);
            dealt.push_back(states[static_cast<size_t>(c)]);
        }
        g.node = &ns;
        g.active = active.data();
        g.activeList = activeList.data();
        g.dealtStates = dealt.data();
        /* VALUE from the Captains, PL derived from it on the General */
        vars = {outVar("VALUE", 0x8000000u | 3u), outVar("PL", 0x10000000u | 0x100000u | 5u)};
        ns.outVars = vars.data();
        ns.outVarCount = 2;
        classVar = outVar("REGION", kClassVarFlag);
        classVar.kind = 1;
        classVar.attr[0] = 8;
        classVar.attr[2] = 0;
        ns.posVars = &classVar;
        ns.posVarCount = 1;
        ns.classVars = 1;
        /* what the General loaded at its description step: the method runtime, the utilities, the compiler */
        EXPECT_EQ(InitStatsStructForQuery(&ns), QOV_OK);
    }
    ~General() {
        if (ns.methodInstance != nullptr)
            reinterpret_cast<SefraneExtRec*>(ns.methodExtension)->DestroyInstance(ns.methodExtension, ns.methodInstance);
        for (ExtensionRec* x : {ns.methodExtension, ns.compiler, ns.utilExt})
            if (x != nullptr) k.h->qovExtensionRelease(k.h, x);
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

/* The Captains' and client's side of the set-up. */
void scriptSetUp(ScriptedGrid& s, int32_t base, int32_t topVals = 0) {
    s.journalRelay();
    s.captainInt(base, topVals);
    s.journalRelay();
}

/* A reader of what the General wrote to the client. */
struct ClientReader {
    const std::string& b;
    size_t at = 0;
    int32_t i32() {
        int32_t v = 0;
        if (at + 4 <= b.size()) memcpy(&v, b.data() + at, 4);
        at += 4;
        return v;
    }
    double f64() {
        double v = 0;
        if (at + 8 <= b.size()) memcpy(&v, b.data() + at, 8);
        at += 8;
        return v;
    }
    std::string bytes(size_t n) {
        std::string s = at + n <= b.size() ? b.substr(at, n) : std::string();
        at += n;
        return s;
    }
    /* A journal frame without lines: 8802, 0. */
    bool emptyJournal() { return i32() == OSTREL_W_JOURNAL && i32() == 0; }
    bool done() const { return at == b.size(); }
};

/* A query record of a kind with the key count set (the class variable groups). */
OSTREL_CROSINFO record(int32_t kind) {
    OSTREL_CROSINFO r{};
    r.queryKind = kind;
    crosSetInt(&r, CROS_KEYCOUNT, 1);
    return r;
}

/* The client's request: 120, the record, N = 1, the flag and its key item. */
void scriptRequest(ScriptedGrid& s, const OSTREL_CROSINFO& r, int32_t flag, const OSTREL_DENSINFO* d = nullptr) {
    s.clientInt(GQ_QUERY_FOLLOWS);
    s.clientBytes(&r, sizeof r);
    s.clientInt(1);
    s.clientInt(flag);
    if (flag >= 0) {
        s.clientInt(-8);
        s.clientDouble(7.0);
    } else {
        s.clientInt(0);
    }
    if (d != nullptr) s.clientBytes(d, sizeof *d);
}

/* ------------------------------------------------------------ Session */

TEST(GeneralQuerySession, AFirstWordOfZeroEndsTheSessionAfterBothSetUpWords) {
    General gen(2, {3, 2});
    ScriptedGrid s(2);
    scriptSetUp(s, 1);
    s.clientInt(0);
    const int64_t pools = qovh_pool_count(gen.k.h);
    EXPECT_EQ(GeneralQueries(&gen.g), QOV_OK);
    ClientReader c{s.clientOut};
    EXPECT_TRUE(c.emptyJournal());
    EXPECT_EQ(c.i32(), OSTREL_W_OK);
    EXPECT_TRUE(c.emptyJournal());
    EXPECT_EQ(c.i32(), OSTREL_W_OK);
    EXPECT_TRUE(c.done());
    EXPECT_EQ(s.ints("bcast"), std::vector<int32_t>({0}));
    EXPECT_EQ(s.ints("vote").size(), 3u) << "two set-up sums and the option's";
    EXPECT_TRUE(s.scriptUsed());
    EXPECT_EQ(qovh_pool_count(gen.k.h), pools);
}

TEST(GeneralQuerySession, AFailedSetUpSumAnswers8807) {
    General gen(1, {4});
    ScriptedGrid s(1);
    s.journalRelay();
    s.votes = {1};
    EXPECT_EQ(GeneralQueries(&gen.g), OSTREL_S_STOP);
    ClientReader c{s.clientOut};
    EXPECT_TRUE(c.emptyJournal());
    EXPECT_EQ(c.i32(), OSTREL_W_FAILED);
    EXPECT_TRUE(c.done());
}

/*
** The set-up compiles the requested distortion measures and user
** statistics: a list that cannot be compiled journals its line, fails
** the first sum (8807) and is not asked for again.
*/
TEST(GeneralQuerySession, AUserStatisticsListThatDoesNotCompileFailsTheSetUp) {
    General gen(1, {4});
    ScriptedGrid s(1);
    s.journalRelay();
    gen.ns.statsDesc.userStatFlags = STATLIST_REQUESTED;
    gen.ns.methodInstance[RSKU_GETUSERSTATISTICS] = reinterpret_cast<void*>(+[](void**, UserStatistic** out) -> int32_t {
        *out = nullptr;
        return 1;   /* the environment's list cannot be read */
    });
    EXPECT_EQ(GeneralQueries(&gen.g), OSTREL_S_STOP);
    EXPECT_EQ(s.ints("vote").size(), 1u) << "the set-up's first sum only";
    ASSERT_GE(s.clientOut.size(), 4u);
    int32_t last = 0;
    memcpy(&last, s.clientOut.data() + s.clientOut.size() - 4, 4);
    EXPECT_EQ(last, OSTREL_W_FAILED);
    EXPECT_NE(gen.journal().find(L"The user-defined statistics function code could not be generated."), std::wstring::npos)
        << gen.journal();
    EXPECT_EQ(gen.ns.statsDesc.userStatFlags & (STATLIST_REQUESTED | STATLIST_GENERATED), 0);
}

/*
** A STRESS session: the set-up takes the base Captain's scenario and state
** counts; the first request is preceded by every node's agreement on its
** preparation, then 8806 and the journals, before the request runs. A
** preparation some node failed ends the session there with 8807 and every
** Captain's journals, and the request never reaches the Captains.
*/
TEST(GeneralQuerySession, AStressSessionAgreesItsFirstRequestsPreparationBeforeTheRequestRuns) {
    for (const int32_t failed : {0, 1}) {
        SCOPED_TRACE(failed);
        General gen(1, {0});
        gen.ns.options.runType = OSTREL_TASK_STRESS;
        ScriptedGrid s(1);
        s.journalRelay();
        s.captainInt(0, 0);   /* TOP */
        s.captainInt(0, 0);   /* added scenarios */
        s.captainInt(0, 1);   /* states */
        s.journalRelay();
        scriptRequest(s, record(QK_VALUES), -1);
        s.votes = {0, 0, 0, failed};
        s.journalRelay();     /* after the agreement */
        GeneralQueries(&gen.g);
        const std::vector<int32_t> votes = s.ints("vote");
        ASSERT_GE(votes.size(), 4u) << "set-up, option, then the agreement";
        ClientReader c{s.clientOut};
        c.at = 24;   /* the set-up's two journal frames and words */
        EXPECT_EQ(c.i32(), failed == 0 ? OSTREL_W_OK : OSTREL_W_FAILED);
        EXPECT_TRUE(c.emptyJournal()) << "every Captain's journals follow the verdict";
        const std::vector<int32_t> bcast = s.ints("bcast");
        if (failed != 0) {
            EXPECT_EQ(bcast, std::vector<int32_t>({-9})) << "only the option word went out";
            EXPECT_EQ(votes.size(), 4u);
            EXPECT_TRUE(c.done());
            EXPECT_TRUE(s.scriptUsed());
        } else {
            ASSERT_GE(bcast.size(), 2u);
            EXPECT_EQ(bcast[1], GQ_QUERY_FOLLOWS) << "the request runs after the agreement";
        }
    }
}

/* ------------------------------------------------------------ Options */

struct OptionCase {
    const char* what;
    std::vector<int32_t> words;           /* client int32 words (doubles are given apart) */
    std::vector<double> doubles;          /* read after the first word when the tag takes one */
    std::vector<int32_t> bcastInts;       /* one-int32 broadcasts, in order */
    int32_t force, top;
    QovStatus status;
    int32_t follow;
};

class OptionLoop : public ::testing::Test {
protected:
    General gen{2, {1, 1}};
    GenStepContext ctx{};
    void SetUp() override {
        ctx.gen = &gen.g;
        const double miss = std::nan("");
        ctx.stats.settings.alpha = miss;
        ctx.stats.settings.pctlDef = 5;
    }
    void TearDown() override {
        if (ctx.stats.selection != nullptr) gen.ns.base.pool->free(gen.ns.base.pool, ctx.stats.selection->map);
        gen.ns.base.pool->free(gen.ns.base.pool, ctx.stats.selection);
    }
};

TEST_F(OptionLoop, EachBuiltTagRelaysItsValuesAndSetsItsFlagsOnlyOnChange) {
    const OptionCase cases[] = {
        {"0 ends the session", {0}, {}, {0}, 0, 0, QOV_OK, 0},
        {"a positive word is a query and goes as -9", {5}, {}, {-9}, 0, 0, QOV_OK, -9},
        {"-22 ends the list like -9", {-22}, {}, {-22}, 0, 0, QOV_OK, -9},
        {"-3 relays its value, nothing changes", {-3, 7, 120}, {}, {-3, 7, -9}, 0, 0, QOV_OK, -9},
        {"-23 relays its value", {-23, 1, 0}, {}, {-23, 1, 0}, 0, 0, QOV_OK, 0},
        {"-4 unchanged forces nothing", {-4, 5, 0}, {}, {-4, 5, 0}, 0, 0, QOV_OK, 0},
        {"-4 changed forces a new query and a pre-pass", {-4, 2, 0}, {}, {-4, 2, 0}, 1, 1, QOV_OK, 0},
        {"-6 changed forces a new query only", {-6, 1, 10, 0}, {}, {-6, 1, 10, 0}, 1, 0, QOV_OK, 0},
        {"-7 changed forces both", {-7, 1, 0}, {}, {-7, 1, 0}, 1, 1, QOV_OK, 0},
        {"-12 changed forces a new query", {-12, 4, 0}, {}, {-12, 4, 0}, 1, 0, QOV_OK, 0},
        {"-35, -36, -38, -41, -42 carry nothing", {-35, -36, -38, -41, -42, 0}, {}, {-35, -36, -38, -41, -42, 0}, 0, 0, QOV_OK, 0},
        {"-37 relays its value", {-37, 1, 0}, {}, {-37, 1, 0}, 0, 0, QOV_OK, 0},
        {"-40 relays its count and list", {-40, 2, 11, 12, 0}, {}, {-40, 2, 11, 12, 0}, 0, 0, QOV_OK, 0},
        {"-24 relays its numbers and keeps the new state count", {-24, 2, 1, 0, 7, 0}, {}, {-24, 2, 1, 0, 0}, 1, 0, QOV_OK, 0},
        {"-24 with a negative count sends 0 and fails", {-24, -3, 5}, {}, {-24, 0}, 1, 0, OSTREL_S_STOP, -24},
        {"-39 without a hierarchy", {-39, 0, 0}, {}, {-39, 0, 0}, 0, 0, QOV_OK, 0},
        {"-15 the same list twice forces once", {-15, 2, 3, 4, -15, 2, 3, 4, 0}, {}, {-15, -15, 0}, 1, 0, QOV_OK, 0},
    };
    for (const OptionCase& c : cases) {
        ctx.stats.settings.pctlDef = 5;
        ctx.instSelCount = 0;
        ScriptedGrid s(2);
        for (int32_t w : c.words) s.clientInt(w);
        int32_t follow = 99, force = 0, top = 0;
        EXPECT_EQ(GenCheckQueryOpts(&ctx, &follow, &force, &top), c.status) << c.what;
        EXPECT_EQ(s.ints("bcast"), c.bcastInts) << c.what;
        EXPECT_EQ(force, c.force) << c.what;
        EXPECT_EQ(top, c.top) << c.what;
        EXPECT_EQ(follow, c.follow) << c.what;
        EXPECT_EQ(s.failures, 0) << c.what;
        const std::vector<int32_t> v = s.ints("vote");
        if (c.status == QOV_OK) EXPECT_EQ(v.back(), 0) << c.what;
        else EXPECT_EQ(v.back(), 1) << c.what;
        gen.ns.base.pool->free(gen.ns.base.pool, ctx.instSel);
        gen.ns.base.pool->free(gen.ns.base.pool, ctx.instSelPos);
        ctx.instSel = ctx.instSelPos = nullptr;
    }
}

/* The client's words of a text: its length, then its bytes. */
void scriptText(ScriptedGrid& s, const std::string& t) {
    s.clientInt(static_cast<int32_t>(t.size()));
    s.clientBytes(t.data(), t.size());
}

/*
** The hierarchy option: every item goes out as the client sent it, the
** two failure sums of a method table go back to the client, a text longer
** than a cell is read whole, and the hierarchy is in force only while some
** cube carried a table. A new name of other letter case changes nothing;
** a node that cannot take a table, or levels outside the class variables,
** fail the option, which reads no further.
*/
TEST_F(OptionLoop, TheHierarchyIsRelayedWholeAndItsTableSumsGoToTheClient) {
    ctx.classCount = 2;
    gen.ns.logicalCubes = 3;
    {
        ScriptedGrid s(2);
        s.clientInt(-39);
        scriptText(s, "Desks");
        for (int32_t w : {2, 0, 1, /* cube 0 */ 0, 2, 0, 1, /* top row */ -1}) s.clientInt(w);
        scriptText(s, "abc");
        scriptText(s, "");
        s.clientInt(1);
        scriptText(s, std::string(40, 'm'));
        scriptText(s, "_SUM_");
        for (int32_t w : {-2, /* cube 1 as cube 0 */ -2, 0, /* cube 2 */ -1, /* end */ 0}) s.clientInt(w);
        int32_t follow = 99, force = 0, top = 0;
        EXPECT_EQ(GenCheckQueryOpts(&ctx, &follow, &force, &top), QOV_OK);
        EXPECT_EQ(s.ints("bcast"), std::vector<int32_t>({-39, 5, 2, 0, 1, 0, 2, 0, 1, -1, 3, 0, 1, 40, 5, -2, -2, 0, -1, 0}));
        const int32_t sums[2] = {0, 0};
        EXPECT_EQ(s.clientOut, std::string(reinterpret_cast<const char*>(sums), 8)) << "both sums, nothing else";
        EXPECT_EQ(force, 1);
        EXPECT_TRUE(UsingHierarchyForThisQuery(&gen.ns));
        ASSERT_NE(gen.ns.hierarchy, nullptr);
        EXPECT_EQ(gen.ns.hierarchy->levelCount, 2);
        EXPECT_EQ(memcmp(gen.ns.hierarchy->name, "Desks", 5), 0);
        EXPECT_EQ(s.failures, 0);
    }
    {
        /* the same name in other letters' case, no table: nothing changed, and no hierarchy is in force */
        ScriptedGrid s(2);
        s.clientInt(-39);
        scriptText(s, "DESKS");
        for (int32_t w : {1, 1, -1, -1, -1, 0}) s.clientInt(w);
        int32_t follow = 99, force = 0, top = 0;
        EXPECT_EQ(GenCheckQueryOpts(&ctx, &follow, &force, &top), QOV_OK);
        EXPECT_EQ(force, 0);
        EXPECT_FALSE(UsingHierarchyForThisQuery(&gen.ns));
    }
    struct Failing {
        const char* what;
        std::vector<int32_t> words;
        std::deque<int32_t> votes;
        std::vector<int32_t> bcast;
        std::vector<int32_t> client;
    };
    const Failing cases[] = {
        {"a Captain cannot take the table", {2, 0, 1, 0, 2, 7, 7}, {1}, {-39, 5, 2, 0, 1, 0, 2}, {1}},
        {"a Captain refuses its columns", {2, 0, 1, 0, 1, 7, 9}, {0, 1}, {-39, 5, 2, 0, 1, 0, 1, 7}, {0, 1}},
        {"a level outside the class variables", {2, 0, 5, 0}, {}, {-39, 5, 2, 0, 5}, {}},
        {"a row of a level the hierarchy lacks", {1, 0, 0, 1, 4, 9}, {}, {-39, 5, 1, 0, 0, 1, 4, 9}, {0, 0}},
        {"an entry that is no marker", {1, 0, 3}, {}, {-39, 5, 1, 0, 3}, {}},
    };
    for (const Failing& c : cases) {
        ScriptedGrid s(2);
        s.votes = c.votes;
        s.clientInt(-39);
        scriptText(s, "Books");
        for (int32_t w : c.words) s.clientInt(w);
        int32_t follow = 99, force = 0, top = 0;
        EXPECT_EQ(GenCheckQueryOpts(&ctx, &follow, &force, &top), OSTREL_S_STOP) << c.what;
        EXPECT_EQ(s.ints("bcast"), c.bcast) << c.what;
        EXPECT_EQ(s.clientOut, std::string(reinterpret_cast<const char*>(c.client.data()), c.client.size() * 4)) << c.what;
        EXPECT_FALSE(UsingHierarchyForThisQuery(&gen.ns)) << c.what;
    }
}

/*
** -31: the distinct values of a class variable are gathered from every
** Captain once (their counts summed per value) and answered as a window:
** the count, the window's size, the lowest and highest number, then each
** value with its counts; asked again for the same variable the Captains
** are told -1 and the window pages from the values known. A filter
** answers the first matches and -2 when more matched; F=2 clears the
** counts; a text filter ignores case; an unknown variable is read whole
** and fails the option.
*/
TEST_F(OptionLoop, ClassInformationGathersEachValueOnceAndAnswersItsWindow) {
    GqClassVar vars[2] = {{1, 8, 8}, {0, 4, 8}};
    ctx.classVars = vars;
    ctx.classCount = 2;
    using gqt::doubleBytes;
    using gqt::intBytes;
    const double lowest = 1, five = 5, highest = 9;
    struct Call {
        const char* what;
        std::vector<int32_t> words;        /* after -31: V, scope, F, S, M, W (and a text filter's length) */
        std::vector<double> numbers;       /* a numeric filter: X1, then X2 after W2 */
        int32_t op2;
        std::string text;
        bool gathers;
        std::vector<int32_t> bcast;
        std::string answer;
        QovStatus status;
    };
    const std::string bounds = doubleBytes({lowest, highest});
    const Call calls[] = {
        {"the first two values", {0, -1, 0, 1, 2, 0}, {}, 0, "", true, {-31, 0, -1, 0, 0},
         intBytes(3) + intBytes(2) + bounds + intBytes(6) + intBytes(60) + doubleBytes({lowest}) + intBytes(1) + intBytes(10) +
             doubleBytes({five}),
         QOV_OK},
        {"again from the third on, all of them: no Captain is asked", {0, -1, 0, 3, 0, 0}, {}, 0, "", false, {-31, -1, 0},
         intBytes(3) + intBytes(1) + bounds + intBytes(4) + intBytes(40) + doubleBytes({highest}), QOV_OK},
        {"at least 2 and below 10, one written", {0, -1, 0, 1, 1, 8}, {2, 10}, 5, "", false, {-31, -1, 0},
         intBytes(-1) + intBytes(-1) + bounds + intBytes(1) + intBytes(10) + doubleBytes({five}) + intBytes(-2), QOV_OK},
        {"counts only, beyond the values", {0, -1, 1, 7, 0, 0}, {}, 0, "", false, {-31, -1, 0},
         intBytes(3) + intBytes(0) + bounds, QOV_OK},
        {"the counts cleared", {0, -1, 2, 1, 0, 0}, {}, 0, "", false, {-31, -1, 0}, intBytes(0) + intBytes(0), QOV_OK},
        {"a text variable starting with ab, in any case", {1, -1, 0, 1, 0, 2, 2}, {}, 0, "aB", true, {-31, 1, -1, 0, 0},
         intBytes(-1) + intBytes(-1) + intBytes(1) + intBytes(1) + "ABD " + intBytes(3) + intBytes(3) + "abc " + intBytes(-1),
         QOV_OK},
        {"an unknown variable", {7, -1, 0, 1, 0, 0}, {}, 0, "", false, {-31, -1}, "", OSTREL_S_STOP},
    };
    for (const Call& c : calls) {
        SCOPED_TRACE(c.what);
        ScriptedGrid s(2);
        s.clientInt(-31);
        for (size_t i = 0; i < c.words.size(); ++i) {
            s.clientInt(c.words[i]);
            if (i == 5 && !c.numbers.empty()) {
                s.clientDouble(c.numbers[0]);
                s.clientInt(c.op2);
                s.clientDouble(c.numbers[1]);
            }
        }
        s.clientBytes(c.text.data(), c.text.size());
        s.clientInt(0);
        if (c.gathers && c.words[0] == 0) {
            s.captainInt(0, 2);
            s.captainInts(0, {1, 2});
            s.captainInts(0, {10, 20});
            s.captainDoubles(0, {five, lowest});
            s.captainInt(1, 2);
            s.captainInts(1, {4, 4});
            s.captainInts(1, {40, 40});
            s.captainDoubles(1, {lowest, highest});
        } else if (c.gathers) {
            s.captainInt(0, 0);
            s.captainInt(1, 2);
            s.captainInts(1, {3, 1});
            s.captainInts(1, {3, 1});
            s.captainBytes(1, "abc ABD ");
        }
        int32_t follow = 99, force = 0, top = 0;
        EXPECT_EQ(GenCheckQueryOpts(&ctx, &follow, &force, &top), c.status);
        EXPECT_EQ(s.ints("bcast"), c.bcast);
        EXPECT_EQ(s.ints("send").size(), c.gathers ? 2u : 0u) << "each Captain is sent the variable when values are gathered";
        EXPECT_EQ(s.clientOut, c.answer);
        EXPECT_TRUE(s.scriptUsed());
        EXPECT_EQ(force, 0);
    }
    qovrskgccClean(&ctx.levels);
    gen.ns.base.pool->free(gen.ns.base.pool, ctx.classInfo);
    ctx.classInfo = nullptr;
    ctx.classVars = nullptr;
    ctx.classCount = 0;
}

/* The client's -20 with one request of type (kind 2, to the client) and empty write options. */
void scriptDataSetRequest(ScriptedGrid& s, int32_t requests, int32_t type) {
    s.clientInt(-20);
    s.clientInt(requests);
    for (int32_t r = 0; r < requests; ++r)
        for (int32_t w : {2, type, 1, 0, 1}) s.clientInt(w);
    for (int32_t w : {0, 0, 0}) s.clientInt(w);   /* class and position lists, leg names */
    s.clientDouble(std::nan(""));
    s.clientDouble(std::nan(""));
    for (int32_t w : {0, 0, 0}) s.clientInt(w);   /* scenario name, horizons, base-case flag */
}

/* Two OBJMSGDS columns as the lead Captain reports them: RankId (8 bytes), Message (8 bytes). */
std::string twoColumns() {
    OSTREL_DS_COLUMN c[2]{};
    strcpy(c[0].name, "RankId");
    c[0].numeric = 1;
    c[0].length = 8;
    strcpy(c[1].name, "Message");
    c[1].length = 8;
    c[1].offset = 8;
    return std::string(reinterpret_cast<const char*>(c), sizeof c);
}

/*
** -20 and -21: the requests are relayed as read, every node agrees the
** intake before the lead Captain's columns are taken, and a later -21
** streams the type's lines from every Captain to the client, then the
** sync point's word and the journals. A failed intake or a failed column
** agreement fails the option without a word to the client: the query
** loop's failure exit writes its 8807 once.
*/
TEST_F(OptionLoop, DataSetRequestsAgreeTheLayoutsAndAWriteStreamsTheLinesToTheClient) {
    {
        ScriptedGrid s(2);
        scriptDataSetRequest(s, 1, OSTREL_DS_OBJMSGDS);
        s.clientInt(0);
        s.captainInt(0, 1);   /* one group of two columns, then the line length */
        s.captainInt(0, 2);
        s.captainBytes(0, twoColumns());
        s.captainBytes(0, std::string("\x10\0\0\0\0\0\0\0", 8));
        int32_t follow = 99, force = 0, top = 0;
        EXPECT_EQ(GenCheckQueryOpts(&ctx, &follow, &force, &top), QOV_OK);
        EXPECT_EQ(s.ints("bcast"), (std::vector<int32_t>{-20, 1, 3, OSTREL_DS_OBJMSGDS, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0}))
            << "the client's kind 2 goes to the Captains as 3";
        EXPECT_EQ(s.ints("vote"), (std::vector<int32_t>{0, 0, 0, 0})) << "intake, columns, the option, the end word";
        EXPECT_TRUE(s.clientOut.empty());
        EXPECT_TRUE(s.scriptUsed());
    }
    {
        ScriptedGrid s(2);
        for (int32_t w : {-21, int32_t{OSTREL_DS_OBJMSGDS}, 0, -21, 2, 0, 0}) s.clientInt(w);
        const std::string lines(16, 'x');
        s.captainInt(0, 16);
        s.captainBytes(0, lines);
        s.captainInt(0, 0);
        s.captainInt(1, 0);
        s.syncWords();
        s.journalRelay();
        s.journalRelay();   /* type 2 has no writer: only the journals */
        int32_t follow = 99, force = 0, top = 0;
        EXPECT_EQ(GenCheckQueryOpts(&ctx, &follow, &force, &top), QOV_OK);
        EXPECT_EQ(s.ints("bcast"), (std::vector<int32_t>{-21, OSTREL_DS_OBJMSGDS, 0, OSTREL_W_OK, -21, 2, 0, 0}))
            << "the sync point's verdict after the lines";
        EXPECT_TRUE(s.scriptUsed());
        using gqt::intBytes;
        std::string want = intBytes(OSTREL_DS_WORD_TABLE) + intBytes(2) + twoColumns() + intBytes(16) + intBytes(16) + lines +
                           intBytes(0) + intBytes(OSTREL_DS_WORD_TABLE) + intBytes(OSTREL_W_JOURNAL);
        ASSERT_GE(s.clientOut.size(), want.size());
        EXPECT_EQ(s.clientOut.substr(0, want.size()), want);
        EXPECT_FALSE(QovDSTypeIsActive(static_cast<DSController*>(gen.ns.dsController), OSTREL_DS_OBJMSGDS, 0));
    }
    struct Failing {
        const char* what;
        int32_t requests;
        std::deque<int32_t> votes;
        std::vector<int32_t> voted;
    } cases[] = {
        {"a negative request count fails the intake: no columns are taken", -1, {}, {1, 1}},
        {"the lead Captain cannot make its columns", 1, {0, 1}, {0, 0, 1}},
    };
    for (const Failing& c : cases) {
        ScriptedGrid s(2);
        s.votes = c.votes;
        scriptDataSetRequest(s, c.requests, OSTREL_DS_OBJMSGDS);
        if (c.requests > 0) {
            s.captainInt(0, 0);
            s.captainBytes(0, std::string(8, '\0'));
        }
        int32_t follow = 99, force = 0, top = 0;
        EXPECT_EQ(GenCheckQueryOpts(&ctx, &follow, &force, &top), OSTREL_S_STOP) << c.what;
        EXPECT_EQ(s.ints("vote"), c.voted) << c.what;
        EXPECT_TRUE(s.clientOut.empty()) << c.what;
        EXPECT_TRUE(s.scriptUsed()) << c.what;
    }
}

/*
** -14: the mode word and the pieces are relayed as read, a new query is
** forced, and the client gets the sum of the Captains' counts, or -1 when
** one of them is negative.
*/
TEST_F(OptionLoop, APortfolioFilterRelaysItsPiecesAndAnswersTheCaptainsSumOrMinusOne) {
    struct Case {
        int32_t first, second, answer;
    } cases[] = {{3, 4, 7}, {3, -2, -1}, {-1, 0, -1}, {0, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        ScriptedGrid s(2);
        s.clientInt(-14);
        s.clientInt(1);
        s.clientInt(2);
        for (const char* piece : {"RATE > 1", "and ID ne 'x'"}) {
            s.clientInt(static_cast<int32_t>(strlen(piece)));
            s.clientBytes(piece, strlen(piece));
        }
        s.clientInt(0);
        s.captainInt(0, c.first);
        s.captainInt(1, c.second);
        int32_t follow = 99, force = 0, top = 0;
        EXPECT_EQ(GenCheckQueryOpts(&ctx, &follow, &force, &top), QOV_OK);
        EXPECT_EQ(s.ints("bcast"), (std::vector<int32_t>{-14, 1, 2, 8, 13, 0}));
        EXPECT_EQ(force, 1);
        EXPECT_EQ(s.failures, 0);
        ASSERT_GE(s.clientOut.size(), 4u);
        int32_t answer = 0;
        memcpy(&answer, s.clientOut.data(), 4);
        EXPECT_EQ(answer, c.answer);
    }
}

/*
** -30: the filters are relayed as read; the client gets the Captains' sum
** and then each Captain's positions in rank order, 256 characters and the
** membership bytes each, or a failed filter's code alone, the positions of
** the other Captains then being received and dropped.
*/
TEST_F(OptionLoop, TheOverlapCheckRelaysTheFiltersAndForwardsEachCaptainsPositions) {
    auto record = [](char c, char first, char second) { return std::string(256, c) + first + second; };
    auto word = [](int32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); };
    struct Case {
        const char* what;
        int32_t first, second;
        std::vector<std::string> firstRecords, secondRecords;
        std::string client;
    } cases[] = {
        {"both report", 1, 2, {record('a', 1, 1)}, {record('b', 1, 1), record('c', 0, 1)},
         word(3) + record('a', 1, 1) + record('b', 1, 1) + record('c', 0, 1)},
        {"a failed filter", -2, 1, {}, {record('b', 1, 1)}, word(-2)},
        {"no overlap", 0, 0, {}, {}, word(0)},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedGrid s(2);
        s.clientInt(-30);
        s.clientInt(2);
        for (const char* piece : {"Ccy = 'EUR'", "Rate > 2"}) {
            s.clientInt(static_cast<int32_t>(strlen(piece)));
            s.clientBytes(piece, strlen(piece));
        }
        s.clientInt(0);
        s.captainInt(0, c.first);
        s.captainInt(1, c.second);
        for (const std::string& r : c.firstRecords) {
            s.captainBytes(0, r.substr(0, 256));
            s.captainBytes(0, std::string(r.data() + 256, 2));
        }
        for (const std::string& r : c.secondRecords) {
            s.captainBytes(1, r.substr(0, 256));
            s.captainBytes(1, std::string(r.data() + 256, 2));
        }
        int32_t follow = 99, force = 0, top = 0;
        EXPECT_EQ(GenCheckQueryOpts(&ctx, &follow, &force, &top), QOV_OK);
        EXPECT_EQ(s.ints("bcast"), (std::vector<int32_t>{-30, 2, 11, 8, 0}));
        EXPECT_EQ(force, 0);
        EXPECT_EQ(s.failures, 0);
        EXPECT_EQ(s.clientOut, c.client);
        EXPECT_TRUE(s.fromCaptain[0].empty() && s.fromCaptain[1].empty()) << "every position received";
    }
}

/* The client's side of one scenario of -1: K, K horizons, the interval (12 int32), two settings, K x W doubles, 7 texts, W flags. */
void scriptScenario(ScriptedGrid& s, int32_t K, int32_t W, const char* name) {
    s.clientInt(K);
    for (int32_t k = 0; k < K; ++k) s.clientInt(k + 1);
    for (int32_t i = 0; i < 12; ++i) s.clientInt(i);
    s.clientInt(1);
    s.clientInt(-1);
    for (int32_t v = 0; v < K * W; ++v) s.clientDouble(0.5 * v);
    for (int32_t t = 0; t < 7; ++t) {
        char text[32];
        memset(text, ' ', sizeof text);
        memcpy(text, name, strlen(name));
        s.clientBytes(text, 32);
    }
    s.clientBytes(std::string(static_cast<size_t>(W), '\1').data(), static_cast<size_t>(W));
}

/*
** -1 relays every item of each scenario in the Captains' order (texts as
** 33 bytes, the states in one piece), answers 8806 after each of its two
** sums and sets the statistics' state count to the session's added states
** and the fixed ones; a scenario announcing more states than the header's
** largest goes out with -1 states and fails the option.
*/
TEST_F(OptionLoop, AddedScenariosAreRelayedItemByItemAndCountTheirStates) {
    constexpr int32_t W = 2;
    gen.ns.options.runType = OSTREL_TASK_STRESS;
    gen.ns.options.marketRowWidth = W;
    ctx.stressFixedStates = 1;
    for (const bool tooMany : {false, true}) {
        SCOPED_TRACE(tooMany);
        ScriptedGrid s(2);
        s.clientInt(-1);
        s.clientInt(2);
        s.clientInt(2);
        s.clientInt(1);
        s.clientInt(3);                      /* the session's added states */
        scriptScenario(s, 2, W, "UP");
        scriptScenario(s, tooMany ? 3 : 1, W, "DOWN");
        s.clientInt(0);
        int32_t follow = 99, force = 0, top = 0;
        const QovStatus st = GenCheckQueryOpts(&ctx, &follow, &force, &top);
        EXPECT_EQ(force, 1);
        ClientReader c{s.clientOut};
        EXPECT_EQ(c.i32(), OSTREL_W_OK);
        EXPECT_EQ(c.i32(), OSTREL_W_OK);
        std::vector<size_t> sizes;
        for (const auto& x : s.log)
            if (x.op == "bcast") sizes.push_back(x.bytes.size());
        /* word, N, 2 counts, total; per scenario K, K horizons, 48, 2 settings, states, 7 texts, flags */
        std::vector<size_t> want = {4, 4, 4, 4, 4};
        for (const int32_t K : {2, tooMany ? -1 : 1}) {
            want.push_back(4);
            for (int32_t k = 0; k < K; ++k) want.push_back(4);
            want.insert(want.end(), {48, 4, 4});
            if (K > 0) want.push_back(static_cast<size_t>(8 * K * W));
            for (int32_t t = 0; t < 7; ++t) want.push_back(33);
            want.push_back(W);
        }
        if (!tooMany) want.push_back(4);     /* the ending word */
        EXPECT_EQ(sizes, want);
        const std::vector<int32_t> votes = s.ints("vote");
        ASSERT_EQ(votes.size(), tooMany ? 3u : 4u);
        EXPECT_EQ(votes[2], tooMany ? 1 : 0) << "the option's own sum";
        if (tooMany) {
            EXPECT_EQ(st, OSTREL_S_STOP);
            continue;
        }
        EXPECT_EQ(st, QOV_OK);
        EXPECT_EQ(ctx.stats.stateCount, 4) << "three added states and the base case";
        EXPECT_EQ(ctx.addedScenarios, 2);
        /* the first text of the first scenario as the Captains get it: 32 characters and a zero byte */
        for (const auto& x : s.log)
            if (x.op == "bcast" && x.bytes.size() == 33) {
                EXPECT_EQ(x.bytes.substr(0, 3), "UP ");
                EXPECT_EQ(x.bytes[32], '\0');
                break;
            }
    }
}

/*
** -16 relays the position-variable rules as they come, each text after
** its length; -18 relays the active list, then the base Captain's
** progress to the client, a total's counts each followed by the nodes'
** journals, and 8806 after the nodes' sum at -2.
*/
TEST_F(OptionLoop, PerturbationRulesAreRelayedAndTheActivationsProgressReachesTheClient) {
    {
        ScriptedGrid s(2);
        for (int32_t w : {-16, 1}) s.clientInt(w);
        s.clientBytes("PP                              ", 32);
        s.clientBytes("V1                              ", 32);
        for (int32_t w : {1, 3, 301}) s.clientInt(w);
        for (double d : {0.1, 0.2, 0.3}) s.clientDouble(d);
        s.clientInt(2);
        s.clientBytes("+1", 2);
        s.clientInt(4);
        s.clientInt(0);
        s.clientInt(2);
        s.clientInt(0);
        int32_t follow = 99, force = 0, top = 0;
        EXPECT_EQ(GenCheckQueryOpts(&ctx, &follow, &force, &top), QOV_OK);
        EXPECT_EQ(force, 1);
        std::vector<std::string> sent;
        for (const auto& x : s.log)
            if (x.op == "bcast") sent.push_back(x.bytes.size() == 4 ? std::to_string(x.asInt()) : x.bytes.substr(0, 2));
        EXPECT_EQ(sent, (std::vector<std::string>{"-16", "1", "PP", "V1", "1", "3", "301", std::string("\x9a\x99", 2), "2",
                                                  "+1", "4", "0", "2", "0"}));
    }
    ScriptedGrid s(2);
    for (int32_t w : {-18, 2, 0, 1, 0}) s.clientInt(w);
    /* the base Captain (rank 1): the base case (total 0), -1, a total of 5 reached in two rounds, -2 */
    for (int32_t w : {0, -1, 5, 3, OSTREL_W_JOURNAL, 0, 5, OSTREL_W_JOURNAL, 0, -2}) s.captainInt(1, w);
    for (int32_t w : {OSTREL_W_JOURNAL, 0, OSTREL_W_JOURNAL, 0}) s.captainInt(0, w);
    int32_t follow = 99, force = 0, top = 0;
    EXPECT_EQ(GenCheckQueryOpts(&ctx, &follow, &force, &top), QOV_OK);
    EXPECT_EQ(force, 1);
    EXPECT_EQ(s.ints("bcast"), (std::vector<int32_t>{-18, 2, 0, 1, 0}));
    ClientReader c{s.clientOut};
    for (int32_t w : {0, -1, 5, 3}) EXPECT_EQ(c.i32(), w);
    EXPECT_TRUE(c.emptyJournal());
    EXPECT_EQ(c.i32(), 5);
    EXPECT_TRUE(c.emptyJournal());
    EXPECT_EQ(c.i32(), -2);
    EXPECT_EQ(c.i32(), OSTREL_W_OK);
    EXPECT_TRUE(c.done());
    EXPECT_TRUE(s.scriptUsed());
    EXPECT_EQ(s.ints("vote"), (std::vector<int32_t>{0, 0, 0})) << "the pricing's sum, the option's, the ending word's";
}

TEST_F(OptionLoop, AlphaComparesTheEffectiveLevelAndACaptainsFailureStopsTheSession) {
    struct Case {
        double alpha;
        int32_t force;
    };
    /* from missing (0.05): a missing or out-of-range level stays 0.05; 0.01 changes every VaR */
    const Case cases[] = {{std::nan(""), 0}, {1.5, 0}, {0.05, 0}, {0.01, 1}, {0.01, 0}, {-1.0, 1}};
    for (const Case& c : cases) {
        ScriptedGrid s(2);
        s.clientInt(-5);
        s.clientDouble(c.alpha);
        s.clientInt(0);
        int32_t follow = 0, force = 0, top = 0;
        EXPECT_EQ(GenCheckQueryOpts(&ctx, &follow, &force, &top), QOV_OK);
        EXPECT_EQ(force, c.force) << c.alpha;
        EXPECT_EQ(top, c.force) << c.alpha;
        ASSERT_EQ(s.log.size(), 5u);
        EXPECT_EQ(s.log[1].bytes.size(), 8u) << "the level goes as one double";
    }
    ScriptedGrid s(2);
    s.clientInt(-3);
    s.clientInt(1);
    s.votes = {1};
    int32_t follow = 0, force = 0, top = 0;
    EXPECT_EQ(GenCheckQueryOpts(&ctx, &follow, &force, &top), OSTREL_S_STOP);
}

TEST_F(OptionLoop, AChangedStatisticsSelectionForcesANewQueryAndSizesTheRows) {
    const std::string map1 = "10110", map2 = "10111";
    struct Case {
        std::string map;
        int32_t selected;
        int32_t force;
    };
    const Case cases[] = {{map1, 40, 1}, {map1, 40, 0}, {map2, 40, 1}, {map2, 41, 1}, {"1", 38, 1}};
    for (const Case& c : cases) {
        ScriptedGrid s(2);
        s.clientInt(-32);
        s.clientInt(static_cast<int32_t>(c.map.size()));
        s.clientBytes(c.map.data(), c.map.size());
        s.clientInt(c.selected);
        s.clientInt(0);
        int32_t follow = 0, force = 0, top = 0;
        EXPECT_EQ(GenCheckQueryOpts(&ctx, &follow, &force, &top), QOV_OK) << c.map;
        EXPECT_EQ(force, c.force) << c.map << " " << c.selected;
        ASSERT_NE(ctx.stats.selection, nullptr);
        EXPECT_EQ(GetStatsOneAggrSize(ctx.stats.selection), 80 + 8 * c.selected);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(ctx.stats.selection->map), c.map.size()), c.map);
        /* the two allocation sums, the option's and the end word's */
        EXPECT_EQ(s.ints("vote").size(), 4u);
    }
    EXPECT_EQ(GetStatsOneAggrSize(nullptr), 384);
    EXPECT_EQ(GetNumTotalStats(nullptr), 38);
    /* the last built-in statistic (index 37) sits 296 bytes after the header */
    EXPECT_EQ(getStatOffsetByIndex(0), 0);
    EXPECT_EQ(getStatOffsetByIndex(37), 296);
}

/* ------------------------------------------------------- Value queries */

/* The value of global state s of set j, and the base value of set j. */
double stateValue(int32_t j, int32_t s) { return 100.0 * j + s; }
double baseValue(int32_t j) { return 1000.0 - 10.0 * j; }

/*
** The Captains' side of one kind-1 query of `sets` sets (one Captain row per
** set: VALUE) in chunks: sync, R, headers, chunk counts and blocks, then the
** relay after the answer.
*/
void scriptValueQuery(ScriptedGrid& s, const General& gen, int32_t sets, const std::vector<int32_t>& chunks,
                      bool top = false, int32_t rowBytes = VROW_BYTES, const std::vector<std::vector<double>>& instSums = {}) {
    const int32_t C = gen.ns.captains, base = gen.ns.baseCaptain;
    s.syncWords();
    s.captainInt(base, sets);
    if (sets == 0) {
        s.syncWords();
        return;
    }
    s.captainInt(base, top ? 0 : 8);
    s.captainInt(base, 1);
    std::string hdrs;
    for (int32_t j = 0; j < sets; ++j) {
        uint8_t h[DROW_BYTES] = {};
        const int32_t f[6] = {0, 0, 0x8000003, j, 2, 0};
        memcpy(h, f, sizeof f);
        hdrs.append(reinterpret_cast<char*>(h), static_cast<size_t>(rowBytes));
    }
    s.captainBytes(base, hdrs);
    s.captainInt(base, -1);
    std::vector<int32_t> levels(static_cast<size_t>(sets));
    std::vector<double> keys(static_cast<size_t>(sets));
    for (int32_t j = 0; j < sets; ++j) {
        levels[static_cast<size_t>(j)] = top ? -2 : j;
        keys[static_cast<size_t>(j)] = 10.0 + j;
    }
    s.captainInts(base, levels);
    if (!top) s.captainDoubles(base, keys);
    int32_t row = 0;
    for (size_t q = 0; q < chunks.size(); ++q) {
        const int32_t Q = chunks[q];
        s.captainInt(base, Q);
        if (q == 0) s.syncWords();
        int32_t first = 0;
        for (int32_t c = 0; c < C; ++c) {
            const int32_t n = gen.dealt[static_cast<size_t>(c)];
            std::vector<double> block;
            for (int32_t j = row; j < row + Q; ++j) {
                for (int32_t k = 0; k < n; ++k) block.push_back(stateValue(j, first + k));
                if (c == base) block.push_back(baseValue(j));
            }
            s.captainDoubles(c, block);
            if (c == base) s.captainInts(c, std::vector<int32_t>(static_cast<size_t>(Q), 2));
            /* the base Captain's instrument-variable sums of the chunk's sets, set after set */
            std::vector<double> sums;
            for (int32_t j = row; c == base && j < row + Q && j < static_cast<int32_t>(instSums.size()); ++j)
                sums.insert(sums.end(), instSums[static_cast<size_t>(j)].begin(), instSums[static_cast<size_t>(j)].end());
            if (!sums.empty()) s.captainDoubles(c, sums);
            first += n;
        }
        row += Q;
    }
    s.journalRelay();
}

struct ValueCase {
    const char* what;
    int32_t captains;
    std::vector<int32_t> states;
    int32_t sets;
    std::vector<int32_t> chunks;
};

TEST(ValueQuery, RowsAreTheStateBlocksInActiveOrderWithTheBaseValueAndPLFromValue) {
    const ValueCase cases[] = {
        {"two Captains, two chunks", 2, {3, 2}, 3, {2, 1}},
        {"one Captain, one chunk", 1, {4}, 2, {2}},
        {"three Captains, three chunks", 3, {1, 2, 2}, 3, {1, 1, 1}},
    };
    for (const ValueCase& c : cases) {
        General gen(c.captains, c.states);
        ScriptedGrid s(c.captains);
        scriptSetUp(s, gen.ns.baseCaptain);
        const int64_t pools = qovh_pool_count(gen.k.h);
        scriptRequest(s, record(QK_VALUES), -1);
        scriptValueQuery(s, gen, c.sets, c.chunks);
        s.clientInt(0);
        ASSERT_EQ(GeneralQueries(&gen.g), QOV_OK) << c.what;
        EXPECT_TRUE(s.scriptUsed()) << c.what;
        EXPECT_EQ(qovh_pool_count(gen.k.h), pools) << c.what << ": pools, threads and events gone";
        int32_t V = 0;
        for (int32_t n : c.states) V += n;
        ClientReader r{s.clientOut};
        r.at = 24;  /* the set-up's two frames and words */
        EXPECT_EQ(r.i32(), OSTREL_W_ROWS) << c.what;
        EXPECT_TRUE(r.emptyJournal()) << c.what;
        EXPECT_EQ(r.i32(), 2 * c.sets) << c.what;
        for (int32_t j = 0; j < c.sets; ++j) {
            for (int32_t v = 0; v < 2; ++v) {
                const std::string h = r.bytes(VROW_BYTES);
                ASSERT_EQ(h.size(), static_cast<size_t>(VROW_BYTES)) << c.what;
                const auto* p = reinterpret_cast<const uint8_t*>(h.data());
                int32_t ov, flags, set, n, miss;
                double bv, cnt;
                memcpy(&ov, p + 4, 4);
                memcpy(&flags, p + 8, 4);
                memcpy(&set, p + 12, 4);
                memcpy(&bv, p + 40, 8);
                memcpy(&cnt, p + 72, 8);
                memcpy(&n, p + 80, 4);
                memcpy(&miss, p + 84, 4);
                EXPECT_EQ(ov, v) << c.what;
                EXPECT_EQ(flags, v == 0 ? 3 : static_cast<int32_t>(gen.vars[1].attr[3])) << c.what;
                EXPECT_EQ(set, j) << c.what;
                EXPECT_EQ(bv, baseValue(j)) << c.what;
                /* several Captains: the base Captain's row counts; one: the header as it came */
                EXPECT_EQ(cnt, c.captains > 1 ? 2.0 : 0.0) << c.what;
                EXPECT_EQ(n, V) << c.what;
                EXPECT_EQ(miss, 0) << c.what;
                if (v == 0) {
                    EXPECT_EQ(r.i32(), j) << c.what << ": the level key";
                    EXPECT_EQ(r.i32(), 8) << c.what;
                    EXPECT_EQ(r.f64(), 10.0 + j) << c.what;
                    EXPECT_EQ(r.f64(), 10.0 + j) << c.what << ": the numeric key again";
                }
                EXPECT_EQ(r.i32(), V) << c.what;
                for (int32_t k = 0; k < V; ++k) {
                    const double want = v == 0 ? stateValue(j, k) : stateValue(j, k) - baseValue(j);
                    EXPECT_EQ(r.f64(), want) << c.what << " set " << j << " state " << k;
                }
            }
        }
        EXPECT_TRUE(r.emptyJournal()) << c.what;
        EXPECT_TRUE(r.done()) << c.what;
    }
}

/*
** A comparison whose two cubes hold different state counts: every set has
** a row of each cube (one slice each), and every Captain sends each row
** padded to its widest share (padding -777), its states of the row's cube
** first and, on the base Captain, the base value right after them.
*/
struct PerCubeCase {
    const char* what;
    std::vector<std::vector<int32_t>> shares;   /* per Captain its states of cube 0 and cube 1 */
    std::vector<int32_t> chunks;                /* Captain rows per chunk (two rows a set) */
};

struct PerCubeGeneral : General {
    std::vector<int32_t> setStates;
    explicit PerCubeGeneral(const PerCubeCase& c) : General(static_cast<int32_t>(c.shares.size()), widths(c.shares)) {
        for (const auto& sh : c.shares) setStates.insert(setStates.end(), sh.begin(), sh.end());
        g.setStates = setStates.data();
        g.fileSets = 2;
        ns.skipStep2 = 1;
        ns.options.runFlags |= OSTREL_RUN_SUBCUBES;
        ns.base.cubeCount = 2;
        ns.logicalCubes = 2;
        ns.horizonSlices = 2;
    }
    static std::vector<int32_t> widths(const std::vector<std::vector<int32_t>>& shares) {
        std::vector<int32_t> w;
        for (const auto& sh : shares) w.push_back(sh[0] > sh[1] ? sh[0] : sh[1]);
        return w;
    }
    int32_t share(int32_t c, int32_t cube) const { return setStates[static_cast<size_t>(c) * 2 + static_cast<size_t>(cube)]; }
    int32_t states(int32_t cube) const {
        int32_t n = 0;
        for (int32_t c = 0; c < ns.captains; ++c) n += share(c, cube);
        return n;
    }
};

/* The Captains' side of a value query of `sets` sets over the two cubes, rows padded per Captain. */
void scriptPerCubeValueQuery(ScriptedGrid& s, const PerCubeGeneral& gen, int32_t sets, const std::vector<int32_t>& chunks,
                             int32_t rowBytes = VROW_BYTES) {
    const int32_t C = gen.ns.captains, base = gen.ns.baseCaptain, R = 2 * sets;
    /* a density's sets are the run's horizons: one row each */
    const int32_t perSet = rowBytes == DROW_BYTES ? 1 : 2;
    s.syncWords();
    s.captainInt(base, R);
    s.captainInt(base, 8);
    s.captainInt(base, 1);
    std::string hdrs;
    for (int32_t j = 0; j < R; ++j) {
        uint8_t h[DROW_BYTES] = {};
        const int32_t f[6] = {0, 0, 0x8000003, j / 2, 2, j % 2};
        memcpy(h, f, sizeof f);
        hdrs.append(reinterpret_cast<char*>(h), static_cast<size_t>(rowBytes));
    }
    s.captainBytes(base, hdrs);
    s.captainInt(base, -1);
    std::vector<int32_t> levels;
    std::vector<double> keys;
    for (int32_t j = 0; j < R; ++j) {
        levels.push_back(j / perSet);
        if (j % perSet == 0) keys.push_back(10.0 + j / perSet);
    }
    s.captainInts(base, levels);
    s.captainDoubles(base, keys);
    int32_t row = 0;
    for (size_t q = 0; q < chunks.size(); ++q) {
        const int32_t Q = chunks[q];
        s.captainInt(base, Q);
        if (q == 0) s.syncWords();
        std::vector<int32_t> first(2, 0);
        for (int32_t c = 0; c < C; ++c) {
            const int32_t width = gen.dealt[static_cast<size_t>(c)] + (c == base ? 1 : 0);
            std::vector<double> block;
            for (int32_t j = row; j < row + Q; ++j) {
                const int32_t cube = j % 2, n = gen.share(c, cube);
                std::vector<double> r(static_cast<size_t>(width), -777.0);
                for (int32_t k = 0; k < n; ++k) r[static_cast<size_t>(k)] = stateValue(j, first[static_cast<size_t>(cube)] + k);
                if (c == base) r[static_cast<size_t>(n)] = baseValue(j);
                block.insert(block.end(), r.begin(), r.end());
            }
            s.captainDoubles(c, block);
            if (c == base) s.captainInts(c, std::vector<int32_t>(static_cast<size_t>(Q), 2));
            for (int32_t cube = 0; cube < 2; ++cube) first[static_cast<size_t>(cube)] += gen.share(c, cube);
        }
        row += Q;
    }
    s.journalRelay();
}

TEST(ValueQuery, ACubesRowsHoldItsOwnStatesWhenTheComparedCubesHoldDifferentCounts) {
    const PerCubeCase cases[] = {
        {"two Captains, the second cube smaller, one chunk", {{3, 1}, {2, 2}}, {4}},
        {"two Captains, the second cube larger, a chunk per set", {{1, 3}, {2, 4}}, {2, 2}},
        {"three Captains, the base Captain holding none of the second cube", {{2, 1}, {1, 1}, {2, 0}}, {2, 2}},
    };
    for (const PerCubeCase& c : cases) {
        SCOPED_TRACE(c.what);
        PerCubeGeneral gen(c);
        const int32_t C = gen.ns.captains;
        ScriptedGrid s(C);
        scriptSetUp(s, gen.ns.baseCaptain);
        const int32_t sets = 2;
        scriptRequest(s, record(QK_VALUES), -1);
        scriptPerCubeValueQuery(s, gen, sets, c.chunks);
        s.clientInt(0);
        ASSERT_EQ(GeneralQueries(&gen.g), QOV_OK);
        EXPECT_TRUE(s.scriptUsed());
        EXPECT_EQ(s.failures, 0);
        ClientReader r{s.clientOut};
        r.at = 24;
        ASSERT_EQ(r.i32(), OSTREL_W_ROWS);
        ASSERT_TRUE(r.emptyJournal());
        ASSERT_EQ(r.i32(), 4 * sets);
        for (int32_t j = 0; j < sets; ++j)
            for (int32_t cube = 0; cube < 2; ++cube)
                for (int32_t v = 0; v < 2; ++v) {
                    const int32_t row = 2 * j + cube, n = gen.states(cube);
                    const std::string h = r.bytes(VROW_BYTES);
                    ASSERT_EQ(h.size(), static_cast<size_t>(VROW_BYTES));
                    int32_t cubeOf = 0, count = 0;
                    double bv = 0;
                    memcpy(&cubeOf, h.data() + 20, 4);
                    memcpy(&bv, h.data() + 40, 8);
                    memcpy(&count, h.data() + 80, 4);
                    EXPECT_EQ(cubeOf, cube);
                    EXPECT_EQ(bv, baseValue(row)) << "set " << j << " cube " << cube;
                    EXPECT_EQ(count, n) << "set " << j << " cube " << cube;
                    if (cube == 0 && v == 0) r.bytes(4 + 4 + 8 + 8);   /* the set's level key and key values */
                    ASSERT_EQ(r.i32(), n) << "set " << j << " cube " << cube;
                    for (int32_t k = 0; k < n; ++k) {
                        const double want = v == 0 ? stateValue(row, k) : stateValue(row, k) - baseValue(row);
                        EXPECT_EQ(r.f64(), want) << "set " << j << " cube " << cube << " state " << k;
                    }
                }
        EXPECT_TRUE(r.emptyJournal());
        EXPECT_TRUE(r.done());
    }
}

/*
** With a schema the client asks with its key variables: the class
** variable, then the foreign key. Left out (-2), the foreign key changes
** nothing the Captains hear, and every answer row gives it the level -2.
*/
TEST(ValueQuery, AForeignKeyLeftOutIsAnsweredAsTheClassVariablesAloneWithItsLevelOut) {
    std::vector<int32_t> plain;
    for (int32_t keys : {1, 2}) {
        General gen(2, {3, 2});
        NameInfo extended[2] = {gen.classVar, outVar("ISSUER", 0)};
        gen.ns.keyVars = extended;
        gen.ns.keyVarCount = 2;
        ScriptedGrid s(2);
        scriptSetUp(s, gen.ns.baseCaptain);
        const OSTREL_CROSINFO r = record(QK_VALUES);
        s.clientInt(GQ_QUERY_FOLLOWS);
        s.clientBytes(&r, sizeof r);
        s.clientInt(keys);
        s.clientInt(-1);
        if (keys == 2) s.clientInt(-2);
        for (int32_t i = 0; i < keys; ++i) s.clientInt(0);
        scriptValueQuery(s, gen, 3, {2, 1});
        s.clientInt(0);
        ASSERT_EQ(GeneralQueries(&gen.g), QOV_OK) << keys;
        EXPECT_TRUE(s.scriptUsed()) << keys;
        if (keys == 1) {
            plain = s.ints("bcast");
            continue;
        }
        EXPECT_EQ(s.ints("bcast"), plain) << "the Captains hear the class variable alone";
        ClientReader out{s.clientOut};
        out.at = 24;
        ASSERT_EQ(out.i32(), OSTREL_W_ROWS);
        EXPECT_TRUE(out.emptyJournal());
        ASSERT_EQ(out.i32(), 6);
        for (int32_t j = 0; j < 3; ++j)
            for (int32_t v = 0; v < 2; ++v) {
                out.at += VROW_BYTES;
                if (v == 0) {
                    EXPECT_EQ(out.i32(), j) << "set " << j << ": the class variable's level";
                    EXPECT_EQ(out.i32(), -2) << "set " << j << ": the foreign key's, out of the query";
                    EXPECT_EQ(out.i32(), 8) << "set " << j << ": the key block of the class variable alone";
                    out.at += 16;
                }
                const int32_t V = out.i32();
                ASSERT_EQ(V, 5) << "set " << j;
                out.at += 8 * static_cast<size_t>(V);
            }
        EXPECT_TRUE(out.emptyJournal());
        EXPECT_TRUE(out.done());
    }
}

TEST(ValueQuery, NoRowsSyncsOnceAndAnswersACountOfZero) {
    General gen(2, {2, 2});
    ScriptedGrid s(2);
    scriptSetUp(s, 1);
    scriptRequest(s, record(QK_VALUES), -1);
    scriptValueQuery(s, gen, 0, {});
    s.journalRelay();
    s.clientInt(0);
    ASSERT_EQ(GeneralQueries(&gen.g), QOV_OK);
    EXPECT_TRUE(s.scriptUsed());
    EXPECT_EQ(s.ints("send", 0), std::vector<int32_t>({OSTREL_W_OK})) << "the go word, nothing else";
    ClientReader r{s.clientOut};
    r.at = 24;
    EXPECT_EQ(r.i32(), OSTREL_W_ROWS);
    EXPECT_TRUE(r.emptyJournal());
    EXPECT_EQ(r.i32(), 0);
    EXPECT_TRUE(r.emptyJournal());
    EXPECT_TRUE(r.done());
}

/* A journal frame's lines, joined. */
std::string journalText(ClientReader& r) {
    if (r.i32() != OSTREL_W_JOURNAL) return "<no frame>";
    std::string all;
    for (int32_t n = r.i32(); n > 0 && n <= OSTREL_JOURNAL_PIECE_MAX; n = r.i32()) all += r.bytes(static_cast<size_t>(n)) + "\n";
    return all;
}

TEST(QueryRefusals, ARequestNotOfferedIsReadWholeAndEndsTheSessionWith8807) {
    struct Case {
        const char* what;
        int32_t kind;
        int32_t n;            /* class-variable count the client sends */
        int32_t textLength;   /* > 0: a key text of this length for the numeric variable */
        int32_t points;       /* density record's point count */
        const char* line;
        int32_t keyVars = 0;  /* > 0: the node's key variables with a schema's foreign keys */
        int32_t sortSource = -1;  /* >= 0: sorted by variable 0 of this source */
    };
    const Case cases[] = {
        {"sensitivities", QK_SENSITIVITY, 1, 0, 0, "sensitivity query without a sensitivity request is not available"},
        {"density without points", QK_DENSITY, 1, 0, 0, "density query with a point count outside 1 to 65536 is not available"},
        {"density with too many points", QK_DENSITY, 1, 0, 65537, "density query with a point count outside 1 to 65536 is not available"},
        {"class-variable count", QK_VALUES, 2, 0, 0, "query with this class-variable count is not available"},
        {"text for a numeric key", QK_VALUES, 1, 5, 0, "key text longer than its class variable"},
        {"more keys than the foreign keys add", QK_VALUES, 3, 0, 0, "query with this class-variable count is not available", 2},
        {"grouped by a foreign key", QK_VALUES, 2, 0, 0, "query by a schema's foreign key is not available", 2},
        {"sorted by an instrument-variable value", QK_STATISTICS, 1, 0, 0, "query sorted by an instrument-variable value the query does not have", 0, 1},
        {"sorted by a computed column the run lacks", QK_VALUES, 1, 0, 0,
         "query sorted by a computed column the run does not have", 0, 2},
        {"sorted by an unknown source", QK_STATISTICS, 1, 0, 0, "query sorted by an unknown source", 0, 7},
    };
    for (const Case& c : cases) {
        General gen(2, {1, 1});
        NameInfo extended[2] = {gen.classVar, outVar("ISSUER", 0)};
        if (c.keyVars > 0) {
            gen.ns.keyVars = extended;
            gen.ns.keyVarCount = c.keyVars;
        }
        ScriptedGrid s(2);
        scriptSetUp(s, 1);
        OSTREL_CROSINFO r = record(c.kind);
        if (c.sortSource >= 0) {
            crosSetInt(&r, CROS_SORT, 1);
            crosSetInt(&r, CROS_SORTSRC, c.sortSource);
            crosSetInt(&r, CROS_SORTVAR, 0);
        }
        s.clientInt(GQ_QUERY_FOLLOWS);
        s.clientBytes(&r, sizeof r);
        s.clientInt(c.n);
        for (int32_t i = 0; i < c.n; ++i) s.clientInt(0);
        for (int32_t i = 0; i < c.n; ++i) {
            if (c.textLength > 0) {
                s.clientInt(c.textLength);
                s.clientBytes("ABCDEFGHIJ", static_cast<size_t>(c.textLength));
            } else {
                s.clientInt(-8);
                s.clientDouble(1.0);
            }
        }
        if (c.kind == QK_DENSITY) {
            OSTREL_DENSINFO d{};
            d.word8 = c.points;
            s.clientBytes(&d, sizeof d);
        }
        s.journalRelay();  /* after the failed sum every Captain sends its journals */
        EXPECT_EQ(GeneralQueries(&gen.g), OSTREL_S_STOP) << c.what;
        EXPECT_EQ(s.clientAt, s.clientIn.size()) << c.what << ": the request is read whole";
        EXPECT_EQ(s.ints("bcast"), std::vector<int32_t>({-9, 0, 0})) << c.what << ": queryFollows 0, option word 0";
        EXPECT_EQ(s.ints("vote").back(), 1) << c.what;
        EXPECT_TRUE(s.scriptUsed()) << c.what;
        ClientReader out{s.clientOut};
        out.at = 24;
        EXPECT_EQ(out.i32(), OSTREL_W_FAILED) << c.what;
        EXPECT_NE(journalText(out).find(c.line), std::string::npos) << c.what;
        EXPECT_TRUE(out.done()) << c.what;
    }
}

/* A position variable of the General's list: its name, kind (1 numeric) and flags word. */
NameInfo posVar(const char* name, uint8_t kind, uint32_t flags = 0) {
    NameInfo v = outVar(name, flags);
    v.kind = kind;
    return v;
}

/*
** A session that queries instrument variables hands every Captain the
** numeric position variables after the class variables, but the holding,
** short-position and asset/liability marks, so that the nodes stay in step:
** the count, then the list. A Captain that cannot sum them fails the
** second set-up sum, and the session ends with 8807 and not in a wait.
*/
TEST(GeneralQuerySession, InstrumentVariablesOfTheQueryGoToEveryCaptainInTheSetUp) {
    struct Case {
        const char* what;
        std::vector<NameInfo> posVars;
        std::vector<int32_t> bcast;
    };
    const Case cases[] = {
        {"numbers after the class variable",
         {posVar("ISSUER", 0), posVar("NOTIONAL", 1), posVar("holding", 1), posVar("RATING", 0), posVar("COUPON", 1),
          posVar("SHORTPOSITION", 1), posVar("ALPosition ", 1)},
         {2, 1, 4}},
        {"a class variable among them", {posVar("ISSUER", 0), posVar("SCORE", 1, 0x20000000u), posVar("COUPON", 1)}, {1, 2}},
        {"none", {posVar("ISSUER", 0), posVar("Holding", 1)}, {0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        General gen(2, {3, 2});
        std::vector<NameInfo> vars = c.posVars;
        gen.ns.posVars = vars.data();
        gen.ns.posVarCount = static_cast<int32_t>(vars.size());
        gen.ns.options.runFlags |= OSTREL_RUN_QRY_INSTVARS;
        ScriptedGrid s(2);
        scriptSetUp(s, 1);
        s.votes = {0, 1};   /* a Captain fails its set-up */
        EXPECT_EQ(GeneralQueries(&gen.g), OSTREL_S_STOP);
        EXPECT_TRUE(s.scriptUsed());
        std::vector<int32_t> sent;   /* every broadcast word, the list's included */
        for (const auto& x : s.log)
            for (size_t at = 0; x.op == "bcast" && at + 4 <= x.bytes.size(); at += 4) {
                int32_t v = 0;
                memcpy(&v, x.bytes.data() + at, 4);
                sent.push_back(v);
            }
        EXPECT_EQ(sent, c.bcast);
        ClientReader out{s.clientOut};
        EXPECT_TRUE(out.emptyJournal());
        EXPECT_EQ(out.i32(), OSTREL_W_OK);
        EXPECT_TRUE(out.emptyJournal());
        EXPECT_EQ(out.i32(), OSTREL_W_FAILED);
        EXPECT_TRUE(out.done());
        EXPECT_NE(gen.journal().find(L"unable to setup for query"), std::wstring::npos);
    }
}

/*
** A set's instrument-variable sums come from the base Captain in one block
** of the query's variables per logical cube: the sub-cubes of an
** aggregate join add into one, so the General reads as many sums per set
** as for a plain cube, and the sets sort by the sums of the variable the
** client selected.
*/
TEST(ValueQuery, TheSetsInstrumentSumsAreOneBlockPerLogicalCubeAndTheSetsSortByThem) {
    struct Case {
        const char* what;
        int32_t cubes;     /* the cubes the Captains load */
        int32_t logical;   /* the logical cubes they make */
    };
    const Case cases[] = {{"a plain cube", 1, 1}, {"an aggregate join of two sub-cubes", 2, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        General gen(2, {3, 2});
        gen.ns.base.cubeCount = c.cubes;
        gen.ns.logicalCubes = c.logical;
        gen.ns.horizonSlices = 1;
        std::vector<NameInfo> vars = {gen.classVar, posVar("COUPON", 1), posVar("MATURITY", 1)};
        gen.ns.posVars = vars.data();
        gen.ns.posVarCount = static_cast<int32_t>(vars.size());
        gen.ns.options.runFlags |= OSTREL_RUN_QRY_INSTVARS;
        ScriptedGrid s(2);
        scriptSetUp(s, gen.ns.baseCaptain);
        /* the client selects MATURITY and orders the sets by its sums */
        for (int32_t w : {-15, 1, 2}) s.clientInt(w);
        OSTREL_CROSINFO r = record(QK_VALUES);
        crosSetInt(&r, CROS_SORT, 1);
        crosSetInt(&r, CROS_SORTSRC, 1);
        crosSetInt(&r, CROS_SORTVAR, 0);
        crosSetInt(&r, CROS_ADHOCCUBE, 0);
        scriptRequest(s, r, -1);
        scriptValueQuery(s, gen, 3, {2, 1}, false, VROW_BYTES, {{1, 30}, {2, 10}, {3, 20}});
        s.clientInt(0);
        ASSERT_EQ(GeneralQueries(&gen.g), QOV_OK);
        EXPECT_TRUE(s.scriptUsed());
        EXPECT_EQ(s.failures, 0) << "every sum the base Captain sent was read, and no more";
        /* each set's first row names its set: the sets in the order of their MATURITY sums */
        ClientReader out{s.clientOut};
        out.at = 24;
        ASSERT_EQ(out.i32(), OSTREL_W_ROWS);
        ASSERT_TRUE(out.emptyJournal());
        ASSERT_EQ(out.i32(), 6);
        std::vector<int32_t> order;
        for (int32_t j = 0; j < 3; ++j)
            for (int32_t v = 0; v < 2; ++v) {
                const std::string h = out.bytes(VROW_BYTES);
                ASSERT_EQ(h.size(), static_cast<size_t>(VROW_BYTES));
                int32_t set = 0;
                memcpy(&set, h.data() + 12, 4);
                if (v == 0) {
                    order.push_back(set);
                    out.bytes(4 + 4 + 8 + 8);   /* its level key and key values */
                }
                const int32_t n = out.i32();
                out.bytes(8 * static_cast<size_t>(n > 0 ? n : 0));
            }
        EXPECT_EQ(order, (std::vector<int32_t>{1, 2, 0}));
    }
}

TEST(ValueQuery, AnUnchangedRequestIsAnsweredAgainWithoutTheCaptains) {
    General gen(2, {2, 1});
    ScriptedGrid s(2);
    scriptSetUp(s, 1);
    OSTREL_CROSINFO r = record(QK_VALUES);
    scriptRequest(s, r, -1);
    scriptValueQuery(s, gen, 2, {2});
    /* the same keys with another window and order: answered again */
    crosSetInt(&r, CROS_FIRSTSET, 2);
    crosSetInt(&r, CROS_DESCENDING, 1);
    scriptRequest(s, r, -1);
    s.clientInt(0);
    ASSERT_EQ(GeneralQueries(&gen.g), QOV_OK);
    EXPECT_TRUE(s.scriptUsed());
    const std::vector<int32_t> b = s.ints("bcast");
    /* -9, flags, L, verdicts, then the second request: -9 and queryFollows 0, then the end word */
    ASSERT_GE(b.size(), 4u);
    EXPECT_EQ(b[b.size() - 3], -9);
    EXPECT_EQ(b[b.size() - 2], 0) << "queryFollows 0";
    EXPECT_EQ(b.back(), 0);
    ClientReader out{s.clientOut};
    out.at = 24;
    ASSERT_EQ(out.i32(), OSTREL_W_ROWS);
    journalText(out);
    ASSERT_EQ(out.i32(), 4);
    /* per set: the VALUE row with levels, key block and 3 values; the PL row with its values */
    const size_t setBytes = (VROW_BYTES + 4 + 4 + 16 + 4 + 3 * 8) + (VROW_BYTES + 4 + 3 * 8);
    out.at += 2 * setBytes;
    journalText(out);
    EXPECT_EQ(out.i32(), OSTREL_W_ROWS) << "the second answer";
    journalText(out);
    EXPECT_EQ(out.i32(), 2) << "the window: the second set only";
    const std::string h = out.bytes(VROW_BYTES);
    int32_t set = -1;
    memcpy(&set, h.data() + 12, 4);
    EXPECT_EQ(set, 0) << "descending: set 1 first, so the second set is set 0";
}

TEST(ValueQuery, TopValuesAskedByTheBaseCaptainRunAPortfolioLevelPassFirst) {
    General gen(2, {1, 1});
    ScriptedGrid s(2);
    scriptSetUp(s, 1, /* topVals */ 1);
    scriptRequest(s, record(QK_VALUES), -1);
    scriptValueQuery(s, gen, 1, {1}, true);   /* the pre-pass: one set at the portfolio level */
    scriptValueQuery(s, gen, 2, {2});   /* the real query */
    scriptRequest(s, record(QK_VALUES), -1);
    s.clientInt(0);
    ASSERT_EQ(GeneralQueries(&gen.g), QOV_OK);
    EXPECT_TRUE(s.scriptUsed());
    const std::vector<int32_t> b = s.ints("bcast");
    const std::vector<int32_t> want = {-9, 120, -2, 0, 8806, 8806, -666, 120, -1, 0, 8806, 8806, -9, 0, 0};
    EXPECT_EQ(b, want) << "pre-pass with every class variable out, -666, the real query; the second request reuses";
    ClientReader out{s.clientOut};
    out.at = 24;
    EXPECT_EQ(out.i32(), OSTREL_W_ROWS_JOURNAL);
    journalText(out);
    EXPECT_TRUE(out.emptyJournal()) << "the Captains' journals";
    EXPECT_EQ(out.i32(), OSTREL_W_ROWS);
    journalText(out);
    EXPECT_EQ(out.i32(), 4);
}

TEST(QueryFailures, TheNthAllocationFailingAnswers8810Or8807AndNeverWaits) {
    /* the clean run's answer, then every allocation of each pool failing in turn */
    std::string clean;
    for (const bool queryPool : {true, false}) {
        int32_t last = 0;
        for (int32_t n = 0; n < 400 && last == 0; ++n) {
            General gen(2, {2, 1});
            ScriptedGrid s(2);
            scriptSetUp(s, 1);
            scriptRequest(s, record(QK_VALUES), -1);
            scriptValueQuery(s, gen, 3, {2, 1});
            s.clientInt(0);
            if (n > 0) {
                if (queryPool) qovh_pool_fail_named(gen.k.h, L"GenQueryPool", n);
                else qovh_pool_fail_after(gen.ns.base.pool, n);
            }
            const QovStatus st = GeneralQueries(&gen.g);
            if (n == 0) {
                ASSERT_EQ(st, QOV_OK);
                if (clean.empty()) clean = s.clientOut;
                continue;
            }
            if (s.clientOut == clean) {
                last = n;  /* past the last allocation */
                continue;
            }
            if (s.clientOut.empty()) {
                EXPECT_EQ(st, QOV_S_NOMEM) << n << ": a failed set-up writes nothing";
                continue;
            }
            ClientReader r{s.clientOut};
            r.at = 24;
            const int32_t w = r.i32();
            const bool ok = w == OSTREL_W_NOMEM || w == OSTREL_W_FAILED ||
                            s.clientOut.find(gqt::intBytes(OSTREL_W_FAILED), 24) != std::string::npos ||
                            s.clientOut.find(gqt::intBytes(OSTREL_W_NOMEM), 24) != std::string::npos;
            EXPECT_TRUE(ok) << n << ": word " << w;
            if (w == OSTREL_W_NOMEM) {
                const int32_t count = r.i32();
                EXPECT_TRUE(count == 0 || count == 6) << n << ": the row count of the failed query, " << count;
            }
        }
        EXPECT_GT(last, 1) << (queryPool ? "query pool" : "General's pool") << ": every allocation failed once";
    }
}

/*
** A P&L-vector request (density record point count -1): one density row
** per variable without the mark-to-market-only ones, the positions 1..n
** and the values in the asked order; the Captains send what a value query
** sends.
*/
/* A P&L-vector query of the same comparison: each row's points are its own cube's states. */
TEST(PLVectorQuery, AComparisonsRowsCarryTheirOwnCubesStatesWhenTheCubesHoldDifferentCounts) {
    const PerCubeCase c{"two Captains", {{3, 1}, {2, 2}}, {2}};
    PerCubeGeneral gen(c);
    ScriptedGrid s(2);
    scriptSetUp(s, 1);
    OSTREL_DENSINFO d{};
    d.word8 = -1;
    d.word16 = 1;    /* the values in state order */
    scriptRequest(s, record(QK_DENSITY), -1, &d);
    scriptPerCubeValueQuery(s, gen, 1, c.chunks, DROW_BYTES);
    s.clientInt(0);
    ASSERT_EQ(GeneralQueries(&gen.g), QOV_OK);
    EXPECT_TRUE(s.scriptUsed());
    EXPECT_EQ(s.failures, 0);
    ClientReader r{s.clientOut};
    r.at = 24;
    ASSERT_EQ(r.i32(), OSTREL_W_ROWS);
    journalText(r);
    ASSERT_EQ(r.i32(), 4) << "VALUE and PL of each cube's row";
    EXPECT_EQ(r.i32(), 2) << "the variable count";
    for (int32_t row = 0; row < 2; ++row) {
        SCOPED_TRACE(row);
        const int32_t P = gen.states(row);
        EXPECT_EQ(r.i32(), 8) << "the set's key block";
        r.f64();
        r.f64();
        for (int32_t v = 0; v < 2; ++v) {
            OSTREL_DENSITYROW dr{};
            const std::string b = r.bytes(sizeof dr);
            memcpy(&dr, b.data(), sizeof dr);
            EXPECT_EQ(dr.header.cube, row);
            EXPECT_EQ(dr.pointCount, P);
            ASSERT_EQ(r.i32(), P);
            for (int32_t k = 0; k < P; ++k) EXPECT_EQ(r.f64(), k + 1) << "positions";
            for (int32_t k = 0; k < P; ++k)
                EXPECT_EQ(r.f64(), stateValue(row, k) - (v == 1 ? baseValue(row) : 0.0)) << "state " << k;
        }
    }
    EXPECT_TRUE(r.emptyJournal());
    EXPECT_TRUE(r.done());
}

TEST(PLVectorQuery, RowsCarryThePositionsAndTheValuesInTheAskedOrder) {
    General gen(2, {2, 1});
    ScriptedGrid s(2);
    scriptSetUp(s, 1);
    OSTREL_DENSINFO d{};
    d.word8 = -1;
    d.word12 = 2;    /* the kernel field: not the order */
    d.word16 = -1;   /* reversed */
    scriptRequest(s, record(QK_DENSITY), -1, &d);
    scriptValueQuery(s, gen, 1, {1}, false, DROW_BYTES);
    s.clientInt(0);
    ASSERT_EQ(GeneralQueries(&gen.g), QOV_OK);
    EXPECT_TRUE(s.scriptUsed());
    ClientReader r{s.clientOut};
    r.at = 24;
    ASSERT_EQ(r.i32(), OSTREL_W_ROWS);
    journalText(r);
    ASSERT_EQ(r.i32(), 2) << "VALUE and PL";
    EXPECT_EQ(r.i32(), 2) << "the variable count";
    EXPECT_EQ(r.i32(), 8) << "the set's key block";
    r.f64();
    r.f64();
    for (int32_t v = 0; v < 2; ++v) {
        OSTREL_DENSITYROW row{};
        const std::string b = r.bytes(sizeof row);
        memcpy(&row, b.data(), sizeof row);
        EXPECT_EQ(row.header.outVar, v);
        EXPECT_EQ(row.pointCount, 3);
        EXPECT_EQ(r.i32(), 3);
        for (int32_t k = 0; k < 3; ++k) EXPECT_EQ(r.f64(), 3 - k) << "positions reversed";
        for (int32_t k = 0; k < 3; ++k) {
            const double value = stateValue(0, 2 - k) - (v == 1 ? baseValue(0) : 0.0);
            EXPECT_EQ(r.f64(), value) << "values reversed";
        }
    }
    EXPECT_TRUE(r.emptyJournal());
    EXPECT_TRUE(r.done());
}

/*
** A density with points: the statistics threads fit each PL row's kernel
** curve (the dunmor extension, loaded by the threads' contexts); a VALUE row
** of a batch client carries no curve and its arrays are missing values.
** Two sets in two chunks on two statistics threads, so contexts are reused.
*/
TEST(DensityQuery, EachRowCarriesTheKernelCurveOfItsValuesAndTheirCumulativeValues) {
    General gen(2, {30, 20});
    ScriptedGrid s(2);
    scriptSetUp(s, 1);
    const int64_t pools = qovh_pool_count(gen.k.h);
    OSTREL_DENSINFO d{};
    d.value0 = 0.5;
    d.word8 = 32;
    d.word12 = 1;  /* triangular */
    scriptRequest(s, record(QK_DENSITY), -1, &d);
    scriptValueQuery(s, gen, 2, {1, 1}, false, DROW_BYTES);
    s.clientInt(0);
    ASSERT_EQ(GeneralQueries(&gen.g), QOV_OK) << gen.journal();
    EXPECT_TRUE(s.scriptUsed());
    EXPECT_EQ(qovh_pool_count(gen.k.h), pools) << "instances and statistics pools gone";
    /* the curve the extension gives for the same values */
    auto* ext = reinterpret_cast<DunmorRecord*>(gen.k.h->qovExtensionLoad(gen.k.h, L"dunmor", -1, nullptr, nullptr));
    ASSERT_NE(ext, nullptr);
    ClientReader r{s.clientOut};
    r.at = 24;
    ASSERT_EQ(r.i32(), OSTREL_W_ROWS);
    journalText(r);
    ASSERT_EQ(r.i32(), 4) << "VALUE and PL of two sets";
    EXPECT_EQ(r.i32(), 2) << "the variable count";
    for (int32_t set = 0; set < 2; ++set) {
        EXPECT_EQ(r.i32(), 8) << "the set's key block";
        r.f64();
        r.f64();
        for (int32_t v = 0; v < 2; ++v) {
            SCOPED_TRACE(v);
            OSTREL_DENSITYROW row{};
            const std::string b = r.bytes(sizeof row);
            memcpy(&row, b.data(), sizeof row);
            EXPECT_EQ(row.header.outVar, v);
            EXPECT_EQ(row.pointCount, 32);
            ASSERT_EQ(r.i32(), 32);
            std::vector<double> a[3];
            for (std::vector<double>& arr : a)
                for (int32_t i = 0; i < 32; ++i) arr.push_back(r.f64());
            if (v == 0) {
                for (const std::vector<double>& arr : a)
                    for (double x : arr) EXPECT_TRUE(std::isnan(x)) << "no curve for VALUE in batch";
                continue;
            }
            struct Values {
                std::vector<double> v;
                int32_t calls = 0;
            } data;
            for (int32_t k = 0; k < 50; ++k) data.v.push_back(stateValue(set, k) - baseValue(set));
            const DensityCreate create{1, &data};
            DensityInstance* inst = ext->CreateInstance(&ext->base, &create);
            ASSERT_NE(inst, nullptr);
            DensParms p{};
            p.kernelKind = 1;
            p.points = 32;
            p.bandwidth = 0.5;
            p.lowerBound = p.upperBound = p.weightMult = std::nan("");
            DensityTask t{DENS_TASK_KERNEL, nullptr, &p, [](void* c, double** x, double** w, int64_t* n) {
                              auto* dv = static_cast<Values*>(c);
                              *w = nullptr;
                              *x = *n == 0 ? dv->v.data() : nullptr;
                              *n = *n == 0 ? static_cast<int64_t>(dv->v.size()) : 0;
                          }};
            ASSERT_EQ(inst->ops->perform(inst, &t), QOV_OK);
            const DensResult* want = inst->work->densResult;
            ASSERT_EQ(want->points, 32);
            for (int32_t i = 0; i < 32; ++i) {
                EXPECT_EQ(a[0][i], want->x[i]) << i;
                EXPECT_EQ(a[1][i], want->y[i]) << i;
                if (i > 0) {
                    EXPECT_GE(a[2][i], a[2][i - 1]) << i;
                }
            }
            EXPECT_NEAR(a[0][0], data.v.front() - (a[0][31] - data.v.back()), 1e-9) << "the grid is centred on the values";
            EXPECT_NEAR(row.area, 1.0, 1e-2) << "the area under the curve";
            inst->ops->destroy(&inst);
        }
    }
    EXPECT_TRUE(r.emptyJournal());
    EXPECT_TRUE(r.done());
    gen.k.h->qovExtensionRelease(gen.k.h, &ext->base);
}

/*
** A density of a delta-normal cube: each row holds the set's five
** sensitivities (two from the first Captain, three from the second), and
** its curve is the normal one of their variance under the cube's
** analysis, 2.6 deviations either side of the mean, with the normal
** distribution function as its cumulative values and total 1.
*/
TEST(DensityQuery, ADeltaNormalCubesRowsCarryTheNormalCurveOfTheirSensitivities) {
    General gen(2, {2, 3});
    constexpr int32_t K = 5;
    double matrix[K * (K + 1) / 2] = {}, steps[K] = {}, multipliers[K] = {};
    for (int32_t j = 0; j < K; ++j) {
        matrix[j * (j + 1) / 2 + j] = 0.0001 * (j + 1);
        multipliers[j] = j == 2 ? 50.0 : 1.0;
    }
    CubeRecord cube{};
    cube.StateGenMethod = 10;
    cube.riskFactors = K;
    cube.dn = DnParameters{matrix, steps, multipliers, 3.0, K * (K + 1) / 2, K, 1, {}};
    gen.ns.cubes = &cube;
    gen.ns.deltaNormal = 1;
    ScriptedGrid s(2);
    scriptSetUp(s, 1);
    OSTREL_DENSINFO d{};
    d.word8 = 16;
    scriptRequest(s, record(QK_DENSITY), -1, &d);
    scriptValueQuery(s, gen, 2, {1, 1}, false, DROW_BYTES);
    s.clientInt(0);
    ASSERT_EQ(GeneralQueries(&gen.g), QOV_OK) << gen.journal();
    gen.ns.cubes = nullptr;
    EXPECT_TRUE(s.scriptUsed());
    ClientReader r{s.clientOut};
    r.at = 24;
    ASSERT_EQ(r.i32(), OSTREL_W_ROWS);
    journalText(r);
    ASSERT_EQ(r.i32(), 4) << "VALUE and PL of two sets";
    EXPECT_EQ(r.i32(), 2) << "the variable count";
    for (int32_t set = 0; set < 2; ++set) {
        EXPECT_EQ(r.i32(), 8) << "the set's key block";
        r.f64();
        r.f64();
        double q = 0;
        for (int32_t j = 0; j < K; ++j) q += multipliers[j] * multipliers[j] * stateValue(set, j) * stateValue(set, j) * matrix[j * (j + 1) / 2 + j];
        const double sd = 3.0 * std::sqrt(q);
        for (int32_t v = 0; v < 2; ++v) {
            SCOPED_TRACE(set * 2 + v);
            OSTREL_DENSITYROW row{};
            const std::string b = r.bytes(sizeof row);
            memcpy(&row, b.data(), sizeof row);
            ASSERT_EQ(r.i32(), 16);
            std::vector<double> a[3];
            for (std::vector<double>& arr : a)
                for (int32_t i = 0; i < 16; ++i) arr.push_back(r.f64());
            if (v == 0) continue;  /* VALUE: no curve for it in a batch */
            /* PL is a change: its mean is 0, and no base value was taken from a sensitivity */
            EXPECT_NEAR(a[0][0], -2.6 * sd, 1e-12 * sd);
            EXPECT_NEAR(a[0][15], 2.6 * sd, 1e-12 * sd);
            for (int32_t i = 0; i < 16; ++i) {
                const double t = a[0][i] / sd;
                EXPECT_NEAR(a[1][i], 0.3989422804014327 / sd * std::exp(-0.5 * t * t), 1e-12 / sd) << i;
                EXPECT_NEAR(a[2][i], 0.5 * std::erfc(-t / std::sqrt(2.0)), 1e-12) << i;
            }
            EXPECT_EQ(row.area, 1.0);
        }
    }
    EXPECT_TRUE(r.emptyJournal());
    EXPECT_TRUE(r.done());
}

/* ------------------------------------------------ Merge tree and headers */

TEST(MergeTree, KeysOfTheGroupingVariablesFindTheirSetAndNoKeyCountMakesOneNode) {
    qovt::Kernel k;
    Exported_QOVHandle = k.h;
    QoveavlExt* avl = nullptr;
    int32_t flags[3] = {-1, -2, -1};
    OSTREL_CROSINFO rec = record(QK_STATISTICS);
    crosSetInt(&rec, CROS_BATCH0, 1);
    crosSetInt(&rec, CROS_KEYCOUNT, 2);
    crosSetLink<int32_t>(&rec, CROS_CLASSIDX, flags);
    MergeTree t{};
    ASSERT_EQ(qovrskAvlCreateMerge(&avl, &t, &rec), QOV_OK);
    int32_t scratch[2];
    const int32_t levels[][3] = {{1, 9, 2}, {1, 8, 3}, {0, 7, 2}};
    MergeNode* made[3] = {};
    for (int32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(qovrskAvlFindMergeNode(&rec, &t, 3, scratch, levels[i]), nullptr);
        made[i] = qovrskAvlAddToMerge(2, 1, scratch, &t);
        ASSERT_NE(made[i], nullptr);
    }
    const int32_t again[3] = {1, 5, 3};
    EXPECT_EQ(qovrskAvlFindMergeNode(&rec, &t, 3, scratch, again), made[1]) << "the variable left out does not count";
    for (int32_t i = 0; i < 30; ++i) {
        const int32_t lv[3] = {100 + i, 0, 0};
        qovrskAvlFindMergeNode(&rec, &t, 3, scratch, lv);
        ASSERT_NE(qovrskAvlAddToMerge(2, 1, scratch, &t), nullptr) << "blocks of 25 nodes";
    }
    qovrskAvlDestroyMerge(&t);
    crosSetInt(&rec, CROS_KEYCOUNT, 0);
    ASSERT_EQ(qovrskAvlCreateMerge(&avl, &t, &rec), QOV_OK);
    EXPECT_EQ(qovrskAvlFindMergeNode(&rec, &t, 3, scratch, levels[0]), nullptr);
    MergeNode* one = qovrskAvlAddToMerge(2, 1, scratch, &t);
    EXPECT_EQ(qovrskAvlFindMergeNode(&rec, &t, 3, scratch, levels[2]), one) << "every set finds the one node";
    qovrskAvlDestroyMerge(&t);
    k.h->qovExtensionRelease(k.h, &avl->base);
    Exported_QOVHandle = nullptr;
}

TEST(ResultHeaders, PiecesAndOneLevelKeyPerPieceAreSpreadOverTheRows) {
    General gen(1, {1});
    ScriptedGrid s(1);
    GenStepContext ctx{};
    ctx.gen = &gen.g;
    ASSERT_EQ(ctx.gen->node->classVars, 1);
    GqClassVar cv{1, 8, 8};
    ctx.classCount = 1;
    ctx.classVars = &cv;
    QueryState qs{};
    OSTREL_CROSINFO rec = record(QK_VALUES);
    int32_t flags[1] = {-1};
    crosSetLink<int32_t>(&rec, CROS_CLASSIDX, flags);
    qs.query = &rec;
    ctx.qs = &qs;
    /* K, two pieces of two headers, mode 1 with one key per piece, the key values */
    s.captainInt(0, 8);
    s.captainInt(0, 2);
    s.captainBytes(0, std::string(2 * VROW_BYTES, 'a'));
    s.captainBytes(0, std::string(2 * VROW_BYTES, 'b'));
    s.captainInt(0, 1);
    s.captainInts(0, {4});
    s.captainInts(0, {6});
    s.captainDoubles(0, {1.5, 2.5});
    std::vector<uint8_t> headers(4 * VROW_BYTES);
    std::vector<int32_t> levels(4);
    EXPECT_EQ(ReceiveHeaders(&ctx, gen.ns.base.pool, 0, QK_VALUES, 4, headers.data(), levels.data(), 2, 1, &qs), QOV_OK);
    EXPECT_TRUE(s.scriptUsed());
    EXPECT_EQ(levels, std::vector<int32_t>({4, 4, 6, 6}));
    EXPECT_EQ(headers[0], 'a');
    EXPECT_EQ(headers[3 * VROW_BYTES], 'b');
    ASSERT_EQ(qs.keyBytes, 8);
    double second = 0;
    memcpy(&second, qs.keyValues + 8, 8);
    EXPECT_EQ(second, 2.5);
    gen.ns.base.pool->free(gen.ns.base.pool, qs.keyValues);
    /* a key size that is not the query's: refused before the rows are read */
    ScriptedGrid bad(1);
    bad.captainInt(0, 16);
    EXPECT_EQ(ReceiveHeaders(&ctx, gen.ns.base.pool, 0, QK_VALUES, 4, headers.data(), levels.data(), 2, 1, &qs), GQ_S_FAILED);
}

TEST(ValueQuery, TheWindowClampsOnWholeSets) {
    struct Case {
        int32_t first, count;
        std::vector<int32_t> sets;   /* set numbers sent, in order */
    };
    const Case cases[] = {
        {0, 0, {0, 1, 2}}, {1, -1, {0, 1, 2}}, {2, 1, {1}}, {-1, 0, {2}}, {7, 2, {2}}, {-3, 2, {0, 1}}, {2, 9, {1, 2}},
    };
    for (const Case& c : cases) {
        General gen(1, {2});
        ScriptedGrid s(1);
        scriptSetUp(s, 0);
        OSTREL_CROSINFO r = record(QK_VALUES);
        crosSetInt(&r, CROS_FIRSTSET, c.first);
        crosSetInt(&r, CROS_NSETS, c.count);
        scriptRequest(s, r, -1);
        scriptValueQuery(s, gen, 3, {3});
        s.clientInt(0);
        ASSERT_EQ(GeneralQueries(&gen.g), QOV_OK) << c.first << " " << c.count;
        ClientReader out{s.clientOut};
        out.at = 24;
        ASSERT_EQ(out.i32(), OSTREL_W_ROWS);
        journalText(out);
        ASSERT_EQ(out.i32(), 2 * static_cast<int32_t>(c.sets.size())) << c.first << " " << c.count;
        std::vector<int32_t> sent;
        for (size_t k = 0; k < c.sets.size(); ++k) {
            const std::string h = out.bytes(VROW_BYTES);
            int32_t set = -1;
            memcpy(&set, h.data() + HDR_SET, 4);
            sent.push_back(set);
            out.at += 4 + 4 + 16 + 4 + 2 * 8 + VROW_BYTES + 4 + 2 * 8;
        }
        EXPECT_EQ(sent, c.sets) << c.first << " " << c.count;
        EXPECT_TRUE(out.emptyJournal());
        EXPECT_TRUE(out.done());
    }
}

/*
** Interactive mode: no journal frame after 8809, the total row count after
** the window's; with the timing flag outside interactive mode every request
** journals its send and total times.
*/
TEST(ValueQuery, InteractiveAnswersCarryTheTotalAndTimedRequestsTheirTimes) {
    for (const bool interactive : {true, false}) {
        General gen(1, {2});
        ScriptedGrid s(1);
        if (interactive) {
            gen.ns.options.interactiveMode = 1;
        } else {
            gen.ns.options.runFlags |= OSTREL_RUN_TIMING;
        }
        scriptSetUp(s, 0);
        OSTREL_CROSINFO r = record(QK_VALUES);
        crosSetInt(&r, CROS_NSETS, 1);
        scriptRequest(s, r, -1);
        scriptValueQuery(s, gen, 3, {3});
        s.clientInt(0);
        ASSERT_EQ(GeneralQueries(&gen.g), QOV_OK);
        ClientReader out{s.clientOut};
        out.at = 24;
        ASSERT_EQ(out.i32(), OSTREL_W_ROWS);
        if (!interactive) journalText(out);
        EXPECT_EQ(out.i32(), 2) << "one set in the window";
        if (interactive) {
            EXPECT_EQ(out.i32(), 6) << "all rows before the window";
        }
        out.at += VROW_BYTES + 4 + 4 + 16 + 4 + 2 * 8 + VROW_BYTES + 4 + 2 * 8;
        const std::string last = journalText(out);
        EXPECT_TRUE(out.done());
        const bool timed = last.find("RSKTIMER-General: Sending query results to tavrel client took") != std::string::npos &&
                           last.find("RSKTIMER-General: QUERY TOTAL took") != std::string::npos;
        EXPECT_EQ(timed, !interactive) << last;
    }
}

/* Sorted by a statistic of the sort variable's rows, descending; a sort variable outside the query is refused. */
TEST(ValueQuery, SetsSortByTheSortRowsStatisticAndAnOutOfRangeSortIsRefused) {
    struct Case {
        int32_t stat, var, element;
        std::vector<int32_t> sets;    /* empty: refused */
    };
    /*
    ** descending: by the base value (1000 - 10 j), by state 1's value (100 j + 1), by the set ordinal
    ** (statistic 7); PL is derived on the General, so sorting by it is dropped for the arrival order
    */
    const Case cases[] = {{3, 0, 0, {0, 1, 2}}, {-1, 0, 1, {2, 1, 0}}, {7, 0, 0, {2, 1, 0}}, {3, 1, 0, {2, 1, 0}},
                          {3, 5, 0, {}},        {-1, 0, 9, {}}};
    for (const Case& c : cases) {
        General gen(1, {2});
        ScriptedGrid s(1);
        scriptSetUp(s, 0);
        OSTREL_CROSINFO r = record(QK_VALUES);
        crosSetInt(&r, CROS_SORT, 1);
        crosSetInt(&r, CROS_DESCENDING, 1);
        crosSetInt(&r, CROS_SORTSTAT, c.stat);
        crosSetInt(&r, CROS_SORTVAR, c.var);
        crosSetInt(&r, CROS_ELEMENT, c.element);
        scriptRequest(s, r, -1);
        if (!c.sets.empty()) {
            scriptValueQuery(s, gen, 3, {3});
            s.clientInt(0);
        } else {
            s.journalRelay();
        }
        const QovStatus st = GeneralQueries(&gen.g);
        ClientReader out{s.clientOut};
        out.at = 24;
        if (c.sets.empty()) {
            EXPECT_EQ(st, OSTREL_S_STOP);
            EXPECT_EQ(out.i32(), OSTREL_W_FAILED);
            EXPECT_NE(journalText(out).find("outside the query"), std::string::npos);
            EXPECT_TRUE(s.scriptUsed());
            continue;
        }
        ASSERT_EQ(st, QOV_OK);
        ASSERT_EQ(out.i32(), OSTREL_W_ROWS);
        journalText(out);
        ASSERT_EQ(out.i32(), 6);
        std::vector<int32_t> sent;
        for (int32_t k = 0; k < 3; ++k) {
            const std::string h = out.bytes(VROW_BYTES);
            int32_t set = -1;
            memcpy(&set, h.data() + HDR_SET, 4);
            sent.push_back(set);
            out.at += 4 + 4 + 16 + 4 + 2 * 8 + VROW_BYTES + 4 + 2 * 8;
        }
        EXPECT_EQ(sent, c.sets) << c.stat;
    }
}

}  // namespace

/*
** Dealing of position rows over the active Captains: block dealing with
** its block parameters, the slot range, the group-by rule with and without
** pricing threads, the position-id index of the General and the type map a
** row must fit. The receive, the pass and the deltas are tested beside it.
*/
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "grid/cube/cbfmemfile_test.h"
#include "grid/cube/qovrcontainer.h"
#include "grid/distribution/qovrmit.h"
#include "grid/distribution/qovrpos.h"
#include "grid/pricing-setup/ostrel_setup.h"
#include "grid/pricing/qovrsk_fixture_test.h"
#include "grid/pricing/qovrskprogram_test.h"
#include "methods/qovrskrec.h"
#include "methods/qovrskutil.h"
#include "qovext.h"
#include "qovtwvutil.h"
#include "testkit.h"

namespace {

/* A General of V active Captains (ranks 10, 11, ... so that slots and ranks differ). */
struct Dealer {
    NodeState ns{};
    GeneralNode g{};
    std::vector<int32_t> list;
    Dealer(int32_t V, int32_t S, int32_t F, int32_t E, bool byPosition = true) : list(static_cast<size_t>(V)) {
        for (int32_t i = 0; i < V; ++i) list[static_cast<size_t>(i)] = 10 + i;
        ns.activeCount = V;
        ns.options.positionGroup = S;
        ns.options.threadsPerNode = 1;
        ns.options.runFlags = OSTREL_RUN_GENERIC;
        ns.slotFirst = F;
        ns.slotLast = E;
        ns.allStates = byPosition ? 1 : 0;
        g.node = &ns;
        g.activeList = list.data();
        ns.groupOffset = -1;
    }
    /* Slots of rows 1..T by the block rule. */
    std::vector<int32_t> deal(int32_t T) {
        const PosBlockParams b = posBlockParams(&ns, T);
        PosDealCursor cur{};
        PosGroupCounters cnt{0, 0, -1};
        std::vector<int32_t> out;
        for (int32_t k = 1; k <= T; ++k) {
            int32_t thread = 99;
            out.push_back(gen_get_next_cap_for_dist(&g, k, b, nullptr, &cur, &cnt, &thread) - 10);
            EXPECT_EQ(thread, -1);
        }
        return out;
    }
};

TEST(PosDealing, BlockParametersAndBlocksOfFive) {
    Dealer d(2, 5, 0, -1);
    const PosBlockParams b = posBlockParams(&d.ns, 23);
    EXPECT_EQ(b.P, 20);
    EXPECT_EQ(b.Q, 1);
    EXPECT_EQ(b.lastRow, 22);
    /* rows 1-4 slot 0, 5-9 slot 1, 10-14 slot 0, 15-19 slot 1, then 20..23 each advance */
    const std::vector<int32_t> want = {0, 0, 0, 0, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 0, 1, 0, 1};
    EXPECT_EQ(d.deal(23), want);
}

TEST(PosDealing, BlockParametersTable) {
    struct Case {
        int32_t V, S, F, E, T;
        bool byPosition;
        PosBlockParams want;
    } cases[] = {
        {2, 5, 0, -1, 23, true, {20, 22, 1}}, {4, 3, 1, 2, 20, true, {18, 20, 1}}, /* V' = 2 from the slot range */
        {3, 1, -1, -1, 23, true, {0, 0, 0}},                                       /* single rows */
        {3, 0, -1, -1, 23, true, {0, 0, 0}},  {2, 5, 0, -1, 23, false, {0, 0, 0}}, /* by state: no blocks */
        {2, 5, 0, -1, 0, true, {0, 0, 0}},                                         /* empty stream */
        {3, 4, 0, -1, 13, true, {12, 12, 0}}, /* R = 1 below V': no remainder blocks */
    };
    for (const Case& c : cases) {
        Dealer d(c.V, c.S, c.F, c.E, c.byPosition);
        const PosBlockParams b = posBlockParams(&d.ns, c.T);
        EXPECT_EQ(b.P, c.want.P) << c.V << " " << c.S << " " << c.T;
        EXPECT_EQ(b.lastRow, c.want.lastRow) << c.V << " " << c.S << " " << c.T;
        EXPECT_EQ(b.Q, c.want.Q) << c.V << " " << c.S << " " << c.T;
    }
}

TEST(PosDealing, SlotRangesAndWrapping) {
    /* F = 2 without a last slot starts at 2 and wraps to slot 0 */
    EXPECT_EQ(Dealer(4, 1, 2, -1).deal(6), (std::vector<int32_t>{2, 3, 0, 1, 2, 3}));
    /* F..E keeps the rows inside the range */
    EXPECT_EQ(Dealer(4, 1, 1, 2).deal(5), (std::vector<int32_t>{1, 2, 1, 2, 1}));
    /* no first slot: the start is drawn, then the rows go round all slots */
    const std::vector<int32_t> drawn = Dealer(3, 1, -1, -1).deal(7);
    for (size_t i = 1; i < drawn.size(); ++i) EXPECT_EQ(drawn[i], (drawn[i - 1] + 1) % 3);
    /* a started cursor goes back to its low slot at the next row 1 */
    Dealer d(3, 1, 1, -1);
    PosDealCursor cur{};
    PosGroupCounters cnt{0, 0, -1};
    const PosBlockParams b{};
    EXPECT_EQ(gen_get_next_cap_for_dist(&d.g, 1, b, nullptr, &cur, &cnt, nullptr), 11);
    EXPECT_EQ(gen_get_next_cap_for_dist(&d.g, 2, b, nullptr, &cur, &cnt, nullptr), 12);
    EXPECT_EQ(gen_get_next_cap_for_dist(&d.g, 1, b, nullptr, &cur, &cnt, nullptr), 10);
}

TEST(PosDealing, SlotRangeChecks) {
    struct Case {
        int32_t V, F, E;
        QovStatus want;
    } cases[] = {
        {2, -1, -1, QOV_OK},     {2, 0, 1, QOV_OK},       {2, 1, -1, QOV_OK},        {2, 2, -1, QOV_S_BADARG},
        {2, 0, 2, QOV_S_BADARG}, {2, 1, 0, QOV_S_BADARG}, {2, -3, -1, QOV_S_BADARG}, {0, -1, -1, QOV_S_BADARG},
    };
    for (const Case& c : cases) {
        Dealer d(c.V, 1, c.F, c.E);
        EXPECT_EQ(posCheckDealing(&d.ns), c.want) << c.V << " " << c.F << " " << c.E;
    }
}

/* Rows of one 8-byte group-by field at offset 8. */
struct Row {
    uint8_t b[16];
    explicit Row(const char* text) {
        memset(b, ' ', sizeof b);
        memcpy(b + 8, text, strlen(text));
    }
    explicit Row(double v) {
        memset(b, 0, sizeof b);
        memcpy(b + 8, &v, sizeof v);
    }
};

TEST(PosDealing, GroupByCharacterKeys) {
    Dealer d(3, 5, -1, -1);
    d.ns.groupOffset = 8;
    d.ns.groupLength = 8;
    PosGroupCounters cnt{0, 0, -1};
    int32_t thread = 0;
    EXPECT_EQ(GenGetGroupbyNode(&d.g, Row("").b, -1, 8, &cnt, &thread), -1); /* no field */
    /* a key goes where its hash says, the same for every row of the key, blanks ignored */
    const int32_t slot = static_cast<int32_t>(namehash_murmur3("BOOK7", 5, 3));
    EXPECT_EQ(GenGetGroupbyNode(&d.g, Row("BOOK7").b, 8, 8, &cnt, &thread), 10 + slot);
    EXPECT_EQ(thread, -1);
    EXPECT_EQ(GenGetGroupbyNode(&d.g, Row("  BOOK7").b, 8, 8, &cnt, &thread), 10 + slot);
    /* blank keys: the counter is advanced before use, so the first goes to slot 1 */
    const int32_t want[] = {11, 12, 10, 11};
    for (int32_t w : want) EXPECT_EQ(GenGetGroupbyNode(&d.g, Row("").b, 8, 8, &cnt, &thread), w);
    /* the dealing rule defers to the group-by field */
    PosDealCursor cur{};
    EXPECT_EQ(gen_get_next_cap_for_dist(&d.g, 1, PosBlockParams{}, Row("BOOK7").b, &cur, &cnt, &thread), 10 + slot);
    EXPECT_EQ(cur.started, 0);
    /* one slot: blank keys stay on it */
    Dealer one(1, 1, -1, -1);
    PosGroupCounters c1{0, 0, -1};
    EXPECT_EQ(GenGetGroupbyNode(&one.g, Row("").b, 8, 8, &c1, nullptr), 10);
    EXPECT_EQ(GenGetGroupbyNode(&one.g, Row("").b, 8, 8, &c1, nullptr), 10);
}

TEST(PosDealing, GroupByNumericKeysAndThreads) {
    Dealer d(4, 1, 1, 2); /* slots 1..2: V' = 2 */
    d.ns.groupNumeric = 1;
    PosGroupCounters cnt{-5, -5, -1};
    int32_t thread = 0;
    EXPECT_EQ(GenGetGroupbyNode(&d.g, Row(7.9).b, 8, 8, &cnt, &thread), 12); /* 7 mod 2 = 1 -> slot 1 + 1 */
    EXPECT_EQ(GenGetGroupbyNode(&d.g, Row(4294967295.0).b, 8, 8, &cnt, &thread), 12);
    /* -1, NaN and values past 32 bits are dealt as blank keys (negative counters count as 0) */
    EXPECT_EQ(GenGetGroupbyNode(&d.g, Row(-1.0).b, 8, 8, &cnt, &thread), 12);
    EXPECT_EQ(GenGetGroupbyNode(&d.g, Row(std::nan("")).b, 8, 8, &cnt, &thread), 11);
    EXPECT_EQ(GenGetGroupbyNode(&d.g, Row(4294967296.0).b, 8, 8, &cnt, &thread), 12);
    /* group-by-thread: h over slots times threads, thread h mod threads, slot h / threads */
    d.ns.options.threadsPerNode = 3;
    d.ns.groupByThread = 1;
    EXPECT_EQ(GenGetGroupbyNode(&d.g, Row(11.0).b, 8, 8, &cnt, &thread), 12); /* 11 mod 6 = 5: slot 1, thread 2 */
    EXPECT_EQ(thread, 2);
    EXPECT_EQ(GenGetGroupbyNode(&d.g, Row(13.0).b, 8, 8, &cnt, &thread), 10 + 1); /* 1: slot 0, thread 1 */
    EXPECT_EQ(thread, 1);
    /* blank keys: a lap over the slots moves the thread counter, which wraps at 3 */
    PosGroupCounters c{0, 0, -1};
    const int32_t ranks[] = {12, 11, 12, 11, 12, 11};
    const int32_t threads[] = {0, 1, 1, 2, 2, 0};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(GenGetGroupbyNode(&d.g, Row(-1.0).b, 8, 8, &c, &thread), ranks[i]) << i;
        EXPECT_EQ(thread, threads[i]) << i;
    }
}

/*
** The General's index of the position ids dealt: trailing blanks do not
** count; a repeated id goes to the Captain of its first row, whose counter
** numbers the new entry, and is found as the newest; a blank id is a key of
** one byte; the index grows far past its first size and finds every id.
*/
TEST(PosIdIndex, RepeatedIdsFollowTheirFirstRowAndTheIndexGrowsAsItFills) {
    qovt::Kernel k;
    Dealer d(2, 0, -1, -1);
    QOVPoolParams pp{};
    d.ns.base.pool = k.h->qovPoolCreate(k.h, &pp, L"GeneralPool", nullptr);
    d.ns.captains = 12;
    d.ns.positionTotal = 10;
    struct Row {
        const char* id;
        int32_t dealt, want, ordinal; /* the rule's Captain, the Captain the row goes to, its ordinal there */
    } rows[] = {{"A       ", 10, 10, 0}, {"B", 11, 11, 0},        {"A  ", 11, 10, 1},
                {"C", 11, 11, 1},        {"        ", 10, 10, 2}, {"B ", 10, 11, 2}};
    for (const Row& r : rows) {
        int32_t dest = r.dealt;
        ASSERT_EQ(posIndexAdd(&d.g, reinterpret_cast<const uint8_t*>(r.id), static_cast<int32_t>(strlen(r.id)), &dest),
                  QOV_OK);
        EXPECT_EQ(dest, r.want) << r.id;
        const PosIdEntry* e =
            posIndexFind(d.g.posIndex, reinterpret_cast<const uint8_t*>(r.id), static_cast<int32_t>(strlen(r.id)));
        ASSERT_NE(e, nullptr) << r.id;
        EXPECT_EQ(e->captain, r.want) << r.id;
        EXPECT_EQ(e->ordinal, r.ordinal) << r.id;
    }
    EXPECT_EQ(posIndexFind(d.g.posIndex, reinterpret_cast<const uint8_t*>("D"), 1), nullptr);
    EXPECT_NE(posIndexFind(d.g.posIndex, reinterpret_cast<const uint8_t*>(" "), 1), nullptr)
        << "a blank id is one blank";
    const uint32_t first = d.g.posIndex->bucketCount;
    for (int32_t i = 0; i < 5000; ++i) {
        const std::string id = "P" + std::to_string(i);
        int32_t dest = 10 + i % 2;
        ASSERT_EQ(
            posIndexAdd(&d.g, reinterpret_cast<const uint8_t*>(id.data()), static_cast<int32_t>(id.size()), &dest),
            QOV_OK);
    }
    EXPECT_GT(d.g.posIndex->bucketCount, 4 * first);
    for (int32_t i = 0; i < 5000; ++i) {
        const std::string id = "P" + std::to_string(i);
        const PosIdEntry* e =
            posIndexFind(d.g.posIndex, reinterpret_cast<const uint8_t*>(id.data()), static_cast<int32_t>(id.size()));
        ASSERT_NE(e, nullptr) << id;
        EXPECT_EQ(e->captain, 10 + i % 2) << id;
        /* after the six rows above, Captain 10 had 3 rows and Captain 11 had 3 */
        EXPECT_EQ(e->ordinal, 3 + i / 2) << id;
    }
    const PosIdEntry* a = posIndexFind(d.g.posIndex, reinterpret_cast<const uint8_t*>("A"), 1);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->ordinal, 1) << "the newest entry of a repeated id stays ahead of the older one as the index grows";
    d.ns.base.pool->destroy(d.ns.base.pool);
}

TEST(PosDealing, ARowMustFitTheTypeMapOfItsSection) {
    const uint32_t doubles[] = {qovgMapWord(QOVG_KIND_DOUBLE, 0, 0), 0};
    const uint32_t record[] = {qovgMapWord(QOVG_KIND_BEGIN, 0, 0), qovgMapWord(QOVG_KIND_CHAR, QOVG_FLAG_CHARS, 5),
                               qovgMapWord(QOVG_KIND_DOUBLE, 0, 1), qovgMapWord(QOVG_KIND_END, 0, 0), 0};
    const uint32_t sequence[] = {qovgMapWord(QOVG_KIND_INT32, 0, 2), qovgMapWord(QOVG_KIND_DOUBLE, 0, 1), 0};
    const uint32_t unknown[] = {qovgMapWord(77, 0, 0), 0};
    const uint32_t empty[] = {0};
    /* the client's column map: a numeric column is one double of count 0, a character column its padded width */
    const uint32_t columns[] = {qovgMapWord(QOVG_KIND_CHAR, 0, 8), qovgMapWord(QOVG_KIND_DOUBLE, 0, 0),
                                qovgMapWord(QOVG_KIND_DOUBLE, 0, 0), 0};
    struct Case {
        const uint32_t* map;
        int64_t L;
        int32_t fits;
    } cases[] = {
        {nullptr, 24, 1},  {doubles, 24, 1},  {doubles, 20, 0}, {record, 16, 1},
        {record, 32, 1},   {record, 24, 0}, /* 5 characters, padding to 8, one double: 16 */
        {sequence, 16, 1}, {sequence, 24, 1}, {sequence, 8, 0}, {unknown, 8, 0},
        {empty, 8, 0},     {columns, 24, 1},  {columns, 16, 0},
    };
    for (const Case& x : cases) EXPECT_EQ(posMapFits(x.map, x.L), x.fits) << x.L;
}

}  // namespace

/*
** Level-key tables: iterators over made, missing and temporary sets, the
** hash, matching and copying, allocation of sets and columns, growth with
** the new part zero-filled, the growth rule of the receivers and the
** LEVEL_KEYS rows of keys and base cells.
*/
#include <gtest/gtest.h>

#include <cstring>
#include <span>
#include <vector>

#include "grid/distribution/qovrlevkey.h"
#include "grid/cube/cbfmemfile_test.h"
#include "grid/cube/qovrcubefile.h"
#include "grid/stats/qovstuser.h"
#include "testkit.h"

namespace {

struct Pool {
    qovt::Kernel k;
    QOVPool* p = nullptr;
    Pool() {
        QOVPoolParams pp{};
        pp.flags = QOV_POOL_SERIAL;
        p = k.h->qovPoolCreate(k.h, &pp, L"levkeys", nullptr);
    }
    ~Pool() {
        if (p != nullptr) p->destroy(p);
    }
};

TEST(LevKey, TemporaryAndEmptyIteratorsOverAMissingSet) {
    LevKeyTable table{};
    int32_t scratch[3] = {7, 8, 9};
    LevKey it;
    LevKeyIterInit(&it, 3, 2, scratch, &table, 0);
    EXPECT_EQ(LevKeyIterIsTemp(&it), 1);
    EXPECT_EQ(LevKeyIterNext(&it), 1);   /* the key count is 0: the cursor stops at 1 */
    EXPECT_EQ(LevKeyIterNext(&it), 1);
    LevKeyIterSet(&it, 1, 42);
    EXPECT_EQ(LevKeyIterGet(&it, 1), 42);
    EXPECT_EQ(scratch[1], 42);
    int32_t out[3] = {};
    LevKeyIterCopy(&it, out);            /* K entries of a temporary key */
    EXPECT_EQ(out[2], 9);
    const int32_t same[3] = {7, 42, 9}, other[3] = {7, 42, 0};
    EXPECT_EQ(LevKeyIterMatch(&it, same), 1);
    EXPECT_EQ(LevKeyIterMatch(&it, other), 0);   /* all K entries count */
    LevKey empty;
    LevKeyIterInit(&empty, 3, 2, nullptr, &table, 0);
    EXPECT_EQ(LevKeyIterIsTemp(&empty), 0);
    EXPECT_EQ(empty.cols, nullptr);
}

TEST(LevKey, HashMatchCopyAndCursor) {
    Pool pool;
    OSTREL_OPTIONS o{};
    LevKeyTable table{};
    int64_t bytes = 0;
    ASSERT_EQ(LevKeyAlloc(3, pool.p, &table, 4, 0, &o, &bytes, -2), QOV_OK);
    EXPECT_EQ(bytes, 48);
    ASSERT_NE(table.posCols, nullptr);
    EXPECT_EQ(table.rowCols, nullptr);
    ASSERT_NE(table.keep, nullptr);
    ASSERT_NE(table.scratch, nullptr);
    LevKey it;
    LevKeyIterInit(&it, 3, 2, table.scratch, &table, 0);
    EXPECT_EQ(LevKeyIterIsTemp(&it), 0);
    EXPECT_EQ(it.count, 4);
    LevKeyIterSet(&it, 0, 1);
    LevKeyIterSet(&it, 1, 2);
    LevKeyIterSet(&it, 2, 99);
    EXPECT_EQ(LevKeyHash(&it, 0xFFFFFFFFu), 258u);   /* (1 << 8) + 2 */
    EXPECT_EQ(LevKeyHash(&it, 7), 258u % 7);
    const int32_t key[2] = {1, 2};
    EXPECT_EQ(LevKeyIterMatch(&it, key), 1);         /* only the L entries */
    /* a second key copied from the first */
    LevKey dst;
    LevKeyIterInit(&dst, 3, 2, table.scratch, &table, 0);
    LevKeyIterFastForwardTo(&dst, 2);
    LevKeyIterCopyFrom(&dst, &it, 0, 0);
    EXPECT_EQ(table.posCols[2][2], 99);
    LevKeyIterFastForwardTo(&dst, 4);                /* not below the key count: unchanged */
    EXPECT_EQ(dst.cursor, 2);
    dst.cursor = 5;
    EXPECT_EQ(LevKeyIterNext(&dst), 5);              /* past the count: unchanged */
    LevKey none;
    LevKeyIterInit(&none, 3, 0, table.scratch, &table, 0);
    EXPECT_EQ(LevKeyHash(&none, 13), 0u);
    EXPECT_EQ(LevKeyIterMatch(&none, key), 1);       /* L = 0 always matches */
}

TEST(LevKey, SetsColumnsAndGrowth) {
    Pool pool;
    OSTREL_OPTIONS o{};
    LevKeyTable table{};
    int64_t bytes = 0;
    /* set A, one column at a time */
    ASSERT_EQ(LevKeyAlloc(3, pool.p, &table, 10, 1, &o, &bytes, 1), QOV_OK);
    EXPECT_EQ(bytes, 40);
    ASSERT_NE(table.rowCols, nullptr);
    EXPECT_EQ(table.rowCols[0], nullptr);
    ASSERT_NE(table.rowCols[1], nullptr);
    ASSERT_EQ(LevKeyAlloc(3, pool.p, &table, 10, 1, &o, nullptr, 2), QOV_OK);
    EXPECT_NE(table.rowCols[2], nullptr);
    EXPECT_EQ(table.posCols, nullptr);
    /* growth keeps the levels and zero-fills the new slots */
    LevKey it;
    LevKeyIterInit(&it, 3, 3, nullptr, &table, 1);
    for (int32_t k = 0; k < 10; ++k) table.rowCols[1][k] = k + 1;
    ASSERT_EQ(LevKeyRealloc(&it, &table, 50, 1, &o, pool.p), QOV_OK);
    EXPECT_EQ(table.rowCap, 50);
    EXPECT_EQ(it.count, 50);
    EXPECT_EQ(table.rowCols[1][9], 10);
    EXPECT_EQ(table.rowCols[1][49], 0);
    EXPECT_EQ(table.rowCols[0], nullptr);
    /* the shared condition: one column array for both sets */
    OSTREL_OPTIONS s{};
    s.runFlags = OSTREL_RUN_DISTRIBUTE_POS;
    s.modeFlags = OSTREL_MODE_BY_POSITIONS;
    EXPECT_EQ(LevKeyShared(&s), 1);
    LevKeyTable shared{};
    ASSERT_EQ(LevKeyAlloc(2, pool.p, &shared, 8, 0, &s, nullptr, -1), QOV_OK);
    EXPECT_EQ(shared.rowCols, shared.posCols);
    EXPECT_EQ(shared.posCap, 8);
    LevKey sit;
    LevKeyIterInit(&sit, 2, 2, shared.scratch, &shared, 0);
    ASSERT_EQ(LevKeyRealloc(&sit, &shared, 16, 0, &s, pool.p), QOV_OK);
    EXPECT_EQ(shared.rowCap, 16);
    EXPECT_EQ(shared.posCap, 16);
    s.modeFlags |= OSTREL_MODE_LOAD_VALUES;
    EXPECT_EQ(LevKeyShared(&s), 0);
}

TEST(LevKey, GrowthRuleOfTheReceivers) {
    struct Case {
        int32_t capacity, estimate, want;
    } cases[] = {
        {0, 0, 2000},       {100, -1, 2000},         {2000, 0, 4000},       {3000000, 0, 5000000},
        {2000, 7000, 7000}, {7000, 7000, 14000},     {2000000, 0, 4000000}, {2147000000, 0, INT32_MAX},
    };
    for (const Case& c : cases) EXPECT_EQ(LevKeyGrowth(c.capacity, c.estimate), c.want) << c.capacity << " " << c.estimate;
}

}  // namespace

namespace {

/* Two class variables over four keys: levels 10+m and 20+m, keep flags 1 0 1 1, groups 1 0 1 0. */
TEST(LevKey, WritesOneLevelKeysRowPerClassVariable) {
    qovt::Kernel k;
    QOVPoolParams pp{};
    NodeState ns{};
    ns.base.pool = k.h->qovPoolCreate(k.h, &pp, L"writer", nullptr);
    OSTREL_OPTIONS o{};
    LevKeyTable table{};
    ASSERT_EQ(LevKeyAlloc(2, ns.base.pool, &table, 4, 0, &o, nullptr, -2), QOV_OK);
    const int32_t keep[4] = {1, 0, 1, 1}, groups[4] = {1, 0, 1, 0};
    for (int32_t m = 0; m < 4; ++m) {
        table.posCols[0][m] = 10 + m;
        table.posCols[1][m] = 20 + m;
        table.keep[m] = keep[m];
    }
    struct Case {
        int32_t filtered;
        const int32_t* groups;
        std::vector<int32_t> rows;   /* the two rows back to back */
    } cases[] = {
        {0, nullptr, {10, 11, 12, 13, 20, 21, 22, 23}},
        {1, nullptr, {10, 12, 13, 20, 22, 23}},
        {0, groups, {11, 13, 10, 12, 21, 23, 20, 22}},
        {1, groups, {13, 10, 12, 23, 20, 22}},
    };
    /* a cube file whose LEVELS slice is in memory: its 8 header bytes, then the rows as written */
    struct Levels {
        cbftest::MemFile file;
        CubeFileContext* w = nullptr;
        explicit Levels(QOVHandle* h) {
            EXPECT_EQ(qovrcbfInitCubeFiles(h, nullptr, 0, 1, 0, -1, CBF_FORMAT_VERSION, 0, 0, 1, 0, &w), QOV_OK);
            EXPECT_EQ(qovrcbfInitSliceWrite(w, CBF_SLICE_LEVELS, file.file()), QOV_OK);
        }
        ~Levels() { qovrdbReleaseCubeFiles(&w); }
        std::vector<int32_t> rows() const {
            std::vector<int32_t> got((file.bytes.size() - 8) / 4);
            if (!got.empty()) memcpy(got.data(), file.bytes.data() + 8, got.size() * 4);
            return got;
        }
    };
    for (const Case& x : cases) {
        Levels l(k.h);
        LevKey it;
        LevKeyIterInit(&it, 2, 2, table.scratch, &table, 0);
        it.cursor = 4;
        EXPECT_EQ(LevKeyIterWrite(&it, ns.base.pool, &table, 0, x.filtered, l.w, x.groups, 2), QOV_OK);
        EXPECT_EQ(l.file.writes, 3) << "the header and one row per class variable";
        EXPECT_EQ(l.rows(), x.rows) << "filtered " << x.filtered << " grouped " << (x.groups != nullptr);
    }
    /* all keep flags 0: L rows of length 0 */
    for (int32_t& f : std::span<int32_t>(table.keep, 4)) f = 0;
    LevKey it;
    {
        Levels l(k.h);
        LevKeyIterInit(&it, 2, 2, table.scratch, &table, 0);
        it.cursor = 4;
        EXPECT_EQ(LevKeyIterWrite(&it, ns.base.pool, &table, 0, 1, l.w, nullptr, 0), QOV_OK);
        EXPECT_EQ(l.w->blocks[DBLK_LEVEL_KEYS]->rowsAppended, 1);
        EXPECT_EQ(qovrcbfGetDBlkSize(l.w, DBLK_LEVEL_KEYS), 0u);
        EXPECT_TRUE(l.rows().empty());
    }
    /* base cells: level c of each cell in list order, at most the cell count */
    int32_t l1[2] = {1, 5}, l2[2] = {2, 6}, l3[2] = {3, 7};
    LevKeyBaseCell c3{l3, nullptr}, c2{l2, &c3}, c1{l1, &c2};
    table.cells = &c1;
    table.cellCount = 2;
    Levels lb(k.h);
    EXPECT_EQ(LevKeyIterWriteBasecells(&it, ns.base.pool, &table, lb.w), QOV_OK);
    EXPECT_EQ(lb.rows(), (std::vector<int32_t>{1, 2, 5, 6}));
    ns.base.pool->destroy(ns.base.pool);
}

}  // namespace

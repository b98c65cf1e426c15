/*
** The classification tree and the addend iterator: grouping over two cubes
** with fixed levels, filtered and pre-filtered addends, base cells without
** positions, the single node with and without class variables, blocks of
** one node for an empty key, MinCubeDate, and allocation failures.
*/
#include "grid/query/qovrskq.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "grid/pricing/qovrsk.h"
#include "grid/query/qovrskccvars.h"
#include "qov/hostapi.h"
#include "testkit.h"

namespace {

// The bit pattern is a NaN, copied in with memcpy so that exactly these bits reach the double. A
// NaN equals nothing, itself included, so expectations on missing stamps go through std::isnan and
// not EXPECT_EQ.
const double kMissing = [] {
    const uint64_t b = 0xFFFFFE0000000000ull;
    double d;
    memcpy(&d, &b, 8);
    return d;
}();

/* One cube: price rows of one value in memory, K = 2 level-key columns, sub-portfolio levels. */
struct Cube {
    // Owned by the cube and released by the destructor of Query. The vectors below are the storage
    // that the container's source, the key table and the query context point into, so they must
    // keep their buffers while a query uses them.
    RowsContainer* rc = nullptr;
    std::vector<double> values;
    std::vector<int32_t> col0, col1;
    int32_t* cols[2] = {nullptr, nullptr};
    LevKeyTable keys{};
    std::vector<int32_t> levels;
    std::vector<uint8_t> marks;
    std::vector<BaseCell> cells;
};

// Holds the pools, cubes and last tree of a test. Call addCube for the cubes first, adjust levels
// or marks next, then gather. The kernel is declared first, so it is destroyed after the members
// that were created from it.
struct Query {
    qovt::Kernel k;
    QOVPool* pool = nullptr;             /* the query pool */
    QOVPool* threadPool = nullptr;
    std::unique_ptr<ThreadCtx> thread = std::make_unique<ThreadCtx>();
    QoveavlExt* avl = nullptr;
    // Held by pointer so that a cube keeps its address when the vector grows: its key table points
    // at its own cols array, and the context of the cube points at that table.
    std::vector<std::unique_ptr<Cube>> cubes;
    std::vector<CubeQueryCtx> ctx;
    std::vector<int32_t> passCounts;
    QueryCubes q{};
    CCVarLevels* ccvars = nullptr;       /* the class-variable levels the query sees, or none */
    ClTree* tree = nullptr;
    Query() {
        QOVPoolParams pp{};
        pool = k.h->qovPoolCreate(k.h, &pp, L"CaptQueryPool", nullptr);
        threadPool = k.h->qovPoolCreate(k.h, &pp, L"CtxPool", nullptr);
        thread->pool = threadPool;
        avl = reinterpret_cast<QoveavlExt*>(k.h->qovExtensionLoad(k.h, L"qoveavl", 7, nullptr, nullptr));
    }
    // The tree goes first because it was built from the query pool; the containers and the
    // extension follow, and the pools are destroyed last.
    ~Query() {
        FreeQueryTree(tree);
        for (auto& c : cubes) qovrrcReleaseRowsContainer(&c->rc);
        if (avl != nullptr) avl->base.release(&avl->base);
        threadPool->destroy(threadPool);
        pool->destroy(pool);
    }
    /* A cube of price rows whose level keys are (a[r], b[r]); T1 and T2 as given. */
    void addCube(std::vector<int32_t> a, std::vector<int32_t> b, double T1, double T2) {
        // The row count comes from a alone, so b must have the same length. Row r gets the value
        // r, and its sub-portfolio level starts at 0, neither filtered nor outside the query.
        auto c = std::make_unique<Cube>();
        const int32_t n = static_cast<int32_t>(a.size());
        c->col0 = std::move(a);
        c->col1 = std::move(b);
        c->cols[0] = c->col0.data();
        c->cols[1] = c->col1.data();
        c->keys.rowCols = c->cols;
        c->keys.rowCap = n;
        c->levels.assign(static_cast<size_t>(n), 0);
        for (int32_t r = 0; r < n; ++r) c->values.push_back(r);
        ASSERT_EQ(qovrrcInitRowsContainer(k.h, nullptr, 0, 1, 0, &c->rc), QOV_OK);
        const CbfPriceSource src{1, 0, nullptr, c->values.data(), nullptr, -1};
        const ThreadRowLayout lay{0, 1, 0, 0, 0};
        ASSERT_EQ(qovrrcLoadFromPrices(c->rc, n, &src, &lay, nullptr, nullptr, nullptr, 0, 0), QOV_OK);
        CubeQueryCtx x{};
        // Cubes are numbered in the order they are added, and the active position equals the cube
        // number. The cells of a tree node are indexed by that same number in the tests below.
        x.activePos = static_cast<int32_t>(cubes.size());
        x.cubeNumber = x.activePos;
        x.positions = n;
        x.T1 = T1;
        x.T2 = T2;
        x.values = c->rc;
        x.levKeys = &c->keys;
        x.posLevels = c->levels.data();
        x.levelCount = n;
        cubes.push_back(std::move(c));
        ctx.push_back(x);
        passCounts.push_back(n);
    }
    // An entry of classIndex is -1 for a variable to group by, -2 for one the query leaves out,
    // and a level number for one fixed at that level. The calls pass as P the number of entries
    // other than -2, and as n the number of -1 entries: {-1, 1} goes with P = 2, n = 1.
    ClTree* gather(int32_t P, int32_t n, const std::vector<int32_t>& classIndex, ClassLists* lists = nullptr) {
        q = QueryCubes{};
        q.host = k.h;
        q.avl = avl;
        q.K = 2;
        q.activeCubes = static_cast<int32_t>(ctx.size());
        q.cubeCount = q.activeCubes;
        // Taken afresh on each call, since addCube may move the storage of ctx and passCounts.
        q.cubes = ctx.data();
        q.passCounts = passCounts.data();
        q.thread = thread.get();
        q.ccvars = ccvars;
        q.V = 1;
        OSTREL_CROSINFO record{};
        record.word0 = P;
        record.word4 = n;
        // The previous tree is freed before the new one is built, so node pointers from an earlier
        // gather must not be used after this call.
        FreeQueryTree(tree);
        tree = GatherKeyInfo(&q, pool, &record, classIndex.data(), lists);
        return tree;
    }
    std::vector<int32_t> levelsOf(size_t c) const { return cubes[c]->levels; }
};

std::vector<const ClNode*> nodes(const ClTree* t) {
    std::vector<const ClNode*> v;
    // The limit of 100 ends the walk even if the list were linked into a ring; the size checks
    // then fail instead of the test hanging.
    for (const ClNode* n = t->first; n != nullptr && v.size() < 100; n = n->next) v.push_back(n);
    return v;
}

TEST(ClassificationTree, GroupsAddendsOfTwoCubesIntoNodesByFirstAppearance) {
    Query q;
    // With row 2 filtered, the first variable gives keys 0, 1 and 2 in this cube, hence nodes 0, 1
    // and 2. Both rows of the second cube have key 1 and join node 1, so its frequencies are 1 and
    // 2.
    q.addCube({0, 1, 0, 2}, {1, 1, 0, 1}, 5.0, 50.0);
    q.addCube({1, 1}, {1, 1}, 3.0, kMissing);
    // Set after addCube, which zeroes the levels, and before gather, which reads them. Without the
    // mark, row 2 would share key 0 with row 0 and the frequency there would be 2.
    q.cubes[0]->levels[2] = SUBPORT_FILTERED;
    ClassLists lists{};
    ClTree* t = q.gather(1, 1, {-1, -2}, &lists);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(lists.count, 1);
    EXPECT_EQ(lists.vars[0], 0);
    EXPECT_EQ(lists.entries[0], -1);
    ASSERT_EQ(t->count, 3);
    const auto all = nodes(t);
    ASSERT_EQ(all.size(), 3u);
    for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(all[static_cast<size_t>(i)]->seq, i);
    EXPECT_EQ(all[1]->key[0], 1);
    EXPECT_EQ(all[2]->key[0], 2);
    EXPECT_EQ(q.levelsOf(0), (std::vector<int32_t>{0, 1, SUBPORT_FILTERED, 2})) << "a -2 stays";
    EXPECT_EQ(q.levelsOf(1), (std::vector<int32_t>{1, 1}));
    EXPECT_EQ(all[0]->cells[0].frequency, 1);
    EXPECT_EQ(all[1]->cells[0].frequency, 1);
    EXPECT_EQ(all[1]->cells[1].frequency, 2);
    EXPECT_EQ(all[1]->cells[1].earliestT1, 3.0);
    EXPECT_TRUE(std::isnan(all[1]->cells[1].earliestT2)) << "a missing stamp folds nothing in";
    EXPECT_EQ(all[1]->cells[0].earliestT2, 50.0);
    EXPECT_EQ(all[0]->cells[1].frequency, 0);
    EXPECT_TRUE(std::isnan(all[0]->cells[1].earliestT1)) << "a fresh cell is {0, missing, missing}";
    EXPECT_EQ(ClNodeHasFreq(t, all[2]), 1);
    EXPECT_EQ(t->avl->find(t->index, &all[2]->key[0]), all[2]);

    /* group by the first variable where the second is fixed at level 1; a portfolio filter mark */
    for (auto& c : q.cubes) c->levels.assign(c->levels.size(), 0);
    // Marks run parallel to the rows, and a nonzero one takes its row out. The pointer is read
    // only after the assignment, which may allocate a new buffer.
    q.cubes[1]->marks = {0, 1};
    q.ctx[1].filterMarks = q.cubes[1]->marks.data();
    q.ctx[1].passCount = 1;
    t = q.gather(2, 1, {-1, 1});
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(q.levelsOf(0), (std::vector<int32_t>{0, 1, SUBPORT_NOT_IN_QUERY, 2})) << "level 0 of the fixed variable";
    EXPECT_EQ(q.levelsOf(1), (std::vector<int32_t>{1, SUBPORT_NOT_IN_QUERY})) << "removed by the portfolio filter";
    EXPECT_EQ(t->count, 3);
}

TEST(ClassificationTree, SingleNodeQueriesAndBaseCellsWithoutPositions) {
    Query q;
    q.addCube({0, 1, 0}, {0, 0, 0}, 0.0, 7.0);
    q.addCube({2}, {0}, 4.0, 2.0);
    q.passCounts = {3, 1};
    ClTree* t = q.gather(0, 0, {-2, -2});
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(t->count, 1);
    EXPECT_EQ(t->first->seq, 0);
    EXPECT_EQ(t->first->cells[0].frequency, 3) << "the filters' pass count";
    EXPECT_EQ(t->first->cells[1].frequency, 1);
    EXPECT_EQ(t->first->cells[0].earliestT1, 0.0);
    EXPECT_EQ(t->first->cells[1].earliestT2, 2.0);
    // The null key suits a tree without grouping variables. The new node must take sequence number
    // 1 and leave the first node untouched.
    ClNode* extra = ClNodeNew(t, nullptr);
    ASSERT_NE(extra, nullptr) << "a later node does not overwrite the single one";
    EXPECT_NE(extra, t->first);
    EXPECT_EQ(extra->seq, 1);
    EXPECT_EQ(t->first->seq, 0);

    t = q.gather(1, 0, {1, -2});
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->count, 1);
    EXPECT_EQ(t->first->cells[0].frequency, 0) << "fixed levels only: the run fills the frequencies";
    EXPECT_EQ(t->capacity, 1) << "an empty key takes blocks of one node";

    /* base cells: one without positions is not in the query, the others count their positions */
    Query b;
    b.addCube({0, 0, 1}, {0, 0, 0}, 1.0, 1.0);
    Cube& c = *b.cubes[0];
    c.cells.resize(3);
    for (int32_t i = 0; i < 3; ++i) {
        c.cells[static_cast<size_t>(i)].values = c.values.data() + i;
        // The position counts are 2, 0 and 4, whose sum 6 is passed to the load below. The vector
        // was sized beforehand, so the next pointers stay valid.
        c.cells[static_cast<size_t>(i)].positions = i == 1 ? 0 : 2 + i;
        c.cells[static_cast<size_t>(i)].next = i < 2 ? &c.cells[static_cast<size_t>(i) + 1] : nullptr;
    }
    qovrrcReleaseRowsContainer(&c.rc);
    ASSERT_EQ(qovrrcInitRowsContainer(b.k.h, nullptr, 0, 1, 0, &c.rc), QOV_OK);
    const ThreadRowLayout lay{0, 1, 0, 0, 0};
    ASSERT_EQ(qovrrcLoadFromBaseCells(c.rc, 3, 6, c.cells.data(), 1, &lay, 0), QOV_OK);
    // The context still holds the address of the price-row container released above, so it must be
    // pointed at the new one.
    b.ctx[0].values = c.rc;
    t = b.gather(1, 1, {-1, -2});
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(b.levelsOf(0), (std::vector<int32_t>{0, SUBPORT_NOT_IN_QUERY, 1}));
    EXPECT_EQ(t->first->cells[0].frequency, 2);
    EXPECT_EQ(t->first->next->cells[0].frequency, 4);
}

/*
** A base-cell cube whose cells keep their instruments: cell 0 (key level 3)
** holds instruments 5 and 7, cell 1 (level 4) none, cell 2 (level 3)
** instrument 9. One value a state, one result set; an instrument's values
** are its six presummed fields and its base value.
*/
struct InstrumentCube {
    Query q;
    std::vector<BaseCellPosition> entries = std::vector<BaseCellPosition>(3);
    std::vector<std::vector<double>> values;
    std::vector<int32_t> instLevels = std::vector<int32_t>(3, 0);
    // INT32_MAX marks a number without a mapping, which then stands for itself: 5 and 9 stay as
    // they are, while 7 becomes 70 further down.
    std::vector<int32_t> map = std::vector<int32_t>(10, INT32_MAX);
    std::vector<int32_t> instVar = {1};
    CCVarLevels levels{};
    InstrumentCube() {
        q.addCube({3, 4, 3}, {0, 0, 0}, 1.0, 1.0);
        Cube& c = *q.cubes[0];
        c.cells.resize(3);
        const int32_t numbers[] = {5, 7, 9};
        for (int32_t e = 0; e < 3; ++e) {
            const double k = 10.0 * (e + 1);
            values.push_back({k + 1, k + 2, k + 3, k + 4, k + 5, k + 6, k});
            // The stored data pointer survives later growth of the outer vector, because moving an
            // inner vector keeps its buffer. Instrument 5 gets 11 to 16 and base 10, instrument 7
            // gets 21 to 26 and base 20; only the latter carries the missing flag.
            entries[static_cast<size_t>(e)] = {nullptr, numbers[e], e == 1 ? 1 : 0, values.back().data()};
        }
        entries[0].next = &entries[1];
        c.cells[0].firstPos = &entries[0];
        c.cells[2].firstPos = &entries[2];
        const int32_t positions[] = {2, 0, 1};
        for (size_t i = 0; i < 3; ++i) {
            c.cells[i].values = c.values.data() + i;
            c.cells[i].positions = positions[i];
            // Differs from the base values 10, 20 and 30, so a summary taken from the cell instead
            // of the instrument shows up in the minimum and maximum.
            c.cells[i].stats[0] = c.cells[i].stats[1] = c.cells[i].stats[2] = 100.0;
            c.cells[i].next = i < 2 ? &c.cells[i + 1] : nullptr;
        }
        qovrrcReleaseRowsContainer(&c.rc);
        // EXPECT and not ASSERT, because a fatal assertion returns from the function with a value,
        // which a constructor cannot do.
        EXPECT_EQ(qovrrcInitRowsContainer(q.k.h, nullptr, 0, 1, 0, &c.rc), QOV_OK);
        const ThreadRowLayout lay{0, 1, 0, 0, 0};
        EXPECT_EQ(qovrrcLoadFromBaseCells(c.rc, 3, 3, c.cells.data(), 1, &lay, 0), QOV_OK);
        map[7] = 70;
        CubeQueryCtx& x = q.ctx[0];
        x.values = c.rc;
        x.instLevels = instLevels.data();
        x.instLevelCount = 3;
        x.instMap = map.data();
        x.instMapCount = 10;
        levels.cubeCount = 1;
        levels.cubeInstVar = instVar.data();
        levels.instIdVar = 1;
        q.ccvars = &levels;
    }
};

TEST(AddendIteratorInstrumentMode, EveryInstrumentOfEveryCellIsAnAddendWithItsOwnKeyAndPresummedBlock) {
    InstrumentCube f;
    const struct {
        const char* what;
        int32_t threadIndex, states;
        uint8_t baseCase;
        std::vector<double> first;   /* instrument 5's value block */
    } cases[] = {
        {"thread 0: the six fields in its first six states", 0, 7, 0, {11, 12, 13, 14, 15, 16, 0}},
        {"the base-case thread: its base case after its states", 1, 6, 1, {0, 0, 0, 0, 0, 0, 10}},
        {"thread 0 of fewer states than fields: as many as fit", 0, 3, 1, {11, 12, 13, 10}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The query below has no samples, so the iterator takes its state count and base-case flag
        // from the thread. With 3 states the block has room for 11, 12 and 13, and the base value
        // 10 follows at index 3; with 6 states on thread 1 the body stays zero and 10 lands at
        // index 6.
        f.q.thread->threadIndex = c.threadIndex;
        f.q.thread->stateCount = c.states;
        f.q.thread->keepsBaseCase = c.baseCase;
        f.q.q = QueryCubes{};
        f.q.q.K = 2;
        f.q.q.V = 1;
        f.q.q.ccvars = &f.levels;
        AddendIter it{};
        it.thread = f.q.thread.get();
        // Must be set before the init call, which keeps it only for a walk of base cells and sizes
        // the key and value buffers by it.
        it.instMode = 1;
        int32_t count = 0;
        ASSERT_EQ(addendIterInit(&f.q.q, &f.q.ctx[0], &it, &count, 0), QOV_OK);
        ASSERT_EQ(count, 3) << "one addend per instrument, a cell without any walks none";
        const double* block = addendGetValueBlock(&it);
        ASSERT_NE(block, nullptr);
        // Compared as a copy right away, since the iterator reuses one buffer and the next step
        // overwrites it.
        EXPECT_EQ(std::vector<double>(block, block + c.first.size()), c.first);
        const struct {
            int32_t cellLevel, instLevel, missing;
            double base;
        } want[] = {{3, 5, 0, 10}, {3, 70, 1, 20}, {3, 9, 0, 30}};
        for (int32_t a = 0; a < count; ++a, addendIterNext(&it)) {
            SCOPED_TRACE(a);
            EXPECT_EQ(isAddendBaseCell(&it), 1);
            EXPECT_EQ(addendGetNumPos(&it), 1);
            EXPECT_EQ(addendGetLevKey(&it, 0), want[a].cellLevel);
            EXPECT_EQ(addendGetLevKey(&it, 1), want[a].instLevel) << "the instrument's number through the cube's map";
            EXPECT_EQ(addendGetMissingCount(&it), want[a].missing);
            // Other threads do not copy the presummed fields, so their first state stays 0.
            if (c.threadIndex == 0) {
                EXPECT_EQ(addendGetValueBlock(&it)[0], want[a].base + 1) << "its own count field";
            }
            // Starting from missing values, the merge must yield the instrument's own figures: for
            // base 20, minimum and maximum 20 and sum of squares 400.
            InstStats st{kMissing, kMissing, kMissing};
            addendUpdateSummaryIS(&it, &st);
            EXPECT_EQ(st.minimum, want[a].base);
            EXPECT_EQ(st.maximum, want[a].base);
            EXPECT_EQ(st.sumSquares, want[a].base * want[a].base) << "the instrument's base value, not the cell's statistics";
        }
        EXPECT_EQ(addendGetValueBlock(&it), nullptr) << "past the last instrument";
        // A step past the end must change nothing; the release then returns both buffers to the
        // thread's pool.
        addendIterNext(&it);
        addendReleaseIter(&it);
    }
}

TEST(AddendIteratorInstrumentMode, AQueryByTheInstrumentClassifiesEachInstrumentAndAFilteredCellKeepsThemOut) {
    InstrumentCube f;
    // Variable 1 is the instrument variable of this cube, so the walk goes over instruments. The
    // nodes follow first appearance, 5, 70, 9, and not numeric order.
    ClTree* t = f.q.gather(1, 1, {-2, -1});
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(t->count, 3) << "one node per instrument";
    const auto all = nodes(t);
    EXPECT_EQ(all[0]->key[0], 5);
    EXPECT_EQ(all[1]->key[0], 70);
    EXPECT_EQ(all[2]->key[0], 9);
    for (const ClNode* n : all) EXPECT_EQ(n->cells[0].frequency, 1);
    EXPECT_EQ(f.instLevels, (std::vector<int32_t>{0, 1, 2}));

    /* the second cell of level 3 filtered: its instrument is filtered, the cell's mark stays */
    f.q.cubes[0]->levels = {0, 0, SUBPORT_FILTERED};
    // Same size as before, so the buffer that the context points at is kept.
    f.instLevels.assign(3, 0);
    t = f.q.gather(1, 1, {-2, -1});
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->count, 2);
    EXPECT_EQ(f.instLevels, (std::vector<int32_t>{0, 1, SUBPORT_FILTERED}));
    EXPECT_EQ(f.q.levelsOf(0), (std::vector<int32_t>{0, 0, SUBPORT_FILTERED}));

    /* a query that leaves the instrument out walks the cells */
    f.q.cubes[0]->levels = {0, 0, 0};
    // Only cells 0 and 2 have positions, 2 and 1 of them, which gives the one node a frequency of
    // 3.
    t = f.q.gather(1, 1, {-1, -2});
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->count, 1) << "both cells with positions are of level 3";
    EXPECT_EQ(t->first->cells[0].frequency, 3);
}

TEST(ClassificationTree, MinCubeDate) {
    struct Case {
        double current, candidate, want;
    };
    // A current value of 0 or missing counts as unset and yields the candidate, and a missing
    // candidate changes nothing. A candidate of 0 still wins over 7.
    const Case cases[] = {{0, 5, 5}, {7, kMissing, 7}, {7, 0, 0}, {kMissing, 4, 4}, {7, 9, 7}, {9, 7, 7}};
    for (const Case& c : cases) EXPECT_EQ(MinCubeDate(c.current, c.candidate), c.want) << c.current << " " << c.candidate;
}

TEST(ClassificationTree, EveryAllocationFailureGivesNullAndLeavesThePoolsAsTheyWere) {
    std::vector<int32_t> a, b;
    // Sixty rows over thirty keys, so each key occurs twice and a complete tree has 30 nodes.
    for (int32_t r = 0; r < 60; ++r) {
        a.push_back(r % 30);
        b.push_back(0);
    }
    for (const wchar_t* which : {L"query", L"CaptQueryNodePool", L"thread"}) {
        bool built = false;
        // A fresh query is made for each n, and the failure point moves on until a build succeeds,
        // so the steps before that exercise the failure paths one by one.
        for (int64_t n = 1; n < 40 && !built; ++n) {
            Query q;
            q.addCube(a, b, 1.0, 1.0);
            const uint64_t before = q.pool->size(q.pool);
            const int64_t pools = qovh_pool_count(q.k.h);
            // Armed only after the cube is in place, so that setup allocations do not count. The
            // node pool does not exist yet at this point and is therefore chosen by name.
            if (std::wstring(which) == L"query") qovh_pool_fail_after(q.pool, n);
            else if (std::wstring(which) == L"thread") qovh_pool_fail_after(q.threadPool, n);
            else qovh_pool_fail_named(q.k.h, which, n);
            ClTree* t = q.gather(1, 1, {-1, -2});
            // The failures are switched off again before the checks and the teardown.
            qovh_pool_fail_after(q.pool, 0);
            qovh_pool_fail_after(q.threadPool, 0);
            qovh_pool_fail_named(q.k.h, which, 0);
            if (t != nullptr) {
                EXPECT_EQ(t->count, 30);
                // Success at n = 1 would mean that no failure had been hit and the test had proved
                // nothing for this pool.
                EXPECT_GT(n, 1);
                built = true;
                continue;
            }
            // After a failed build the query pool is back at its earlier size, the thread pool
            // holds no scratch memory, and no pool made during the build is left over.
            EXPECT_EQ(q.pool->size(q.pool), before) << n;
            EXPECT_EQ(q.threadPool->size(q.threadPool), 0u) << n;
            EXPECT_EQ(qovh_pool_count(q.k.h), pools) << n;
        }
        EXPECT_TRUE(built) << "the tree is built once no allocation fails";
    }
}

}  // namespace

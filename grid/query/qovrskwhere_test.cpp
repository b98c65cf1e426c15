/*
** The query filters over one cube of six price rows: collateral and
** portfolio-filtered rows, a level mask, an identity mask that removes the
** levels beyond it, a WHERE clause over a numeric and a character class
** variable, one naming what is not a class variable, and a clause cleaned.
*/
#include "grid/query/qovrskwhere.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "grid/pricing/qovrsk.h"
#include "grid/query/qovrskccvars.h"
#include "qov/hostapi.h"
#include "testkit.h"

namespace {

// One cube of six rows, each with a RATING and a CCY level. Row 5 is collateral and row 4 carries
// a portfolio mark, so rows 0 to 3 are the most that any filter setting here can keep.
struct Filters {
    qovt::Kernel k;
    QOVPool* pool = nullptr;
    // The iterators draw on a pool of their own, so a test can make their allocations fail without
    // touching those of the query pool.
    QOVPool* threadPool = nullptr;
    QOVJournal* jnl = nullptr;
    std::unique_ptr<ThreadCtx> thread = std::make_unique<ThreadCtx>();
    OSTREL_OPTIONS o{};
    NameInfo vars[2]{};
    CCVarLevels* s = nullptr;
    std::vector<double> values = {0, 1, 2, 3, 4, 5};
    std::vector<uint8_t> collateral = {0, 0, 0, 0, 0, 1}, marks = {0, 0, 0, 0, 1, 0};
    // Column a holds the RATING levels and b the CCY levels. Read together, the rows are 10 USD,
    // 20 USD, 30 EUR, 10 EUR, 20 GBP and 30 GBP; the expected results below follow from this list.
    std::vector<int32_t> a = {0, 1, 2, 0, 1, 2}, b = {0, 0, 1, 1, 2, 2};
    int32_t* cols[2] = {a.data(), b.data()};
    LevKeyTable keys{};
    RowsContainer* rc = nullptr;
    CubeQueryCtx cube{};
    // The single slot behind q.passCounts, as the fixture has one active cube.
    int32_t pass = 0;
    QueryCubes q{};
    Filters() {
        QOVPoolParams pp{};
        pool = k.h->qovPoolCreate(k.h, &pp, L"query", nullptr);
        threadPool = k.h->qovPoolCreate(k.h, &pp, L"CtxPool", nullptr);
        thread->pool = threadPool;
        QOVJournalParams jp{};
        k.h->qovJnlCreate(k.h, &jp, L"CaptainErrJnl", &jnl);
        // Names are padded with blanks to 32 bytes and carry no terminating NUL, the form that
        // nameLength cuts.
        memset(vars[0].name, ' ', 32);
        memcpy(vars[0].name, "RATING", 6);
        vars[0].kind = 1;
        vars[0].attr[0] = 8;
        memset(vars[1].name, ' ', 32);
        memcpy(vars[1].name, "CCY", 3);
        vars[1].attr[0] = 3;
        o.runType = OSTREL_TASK_QUERY;
        s = qovrskccInit(k.h, pool, 2, 0, vars, nullptr, &o, 0, nullptr);
        // Level numbers follow the order of merging: 10, 20 and 30 become levels 0, 1 and 2, as do
        // USD, EUR and GBP. The columns a and b rely on this order.
        for (double x : {10.0, 20.0, 30.0}) qovrskccMerge(s, 0, &x, 0, 0);
        for (const char* c : {"USD", "EUR", "GBP"}) qovrskccMerge(s, 1, c, 0, 0);
        qovrskccDoneNormalize(s);
        // Only the columns by row are set. The position columns stay null until a test that walks
        // positions fills them.
        keys.rowCols = cols;
        keys.rowCap = 6;
        qovrrcInitRowsContainer(k.h, nullptr, 0, 1, 0, &rc);
        const CbfPriceSource src{1, 0, nullptr, values.data(), nullptr, -1};
        const ThreadRowLayout lay{0, 1, 0, 0, 0};
        qovrrcLoadFromPrices(rc, 6, &src, &lay, nullptr, collateral.data(), nullptr, 0, 0);
        cube.positions = 6;
        cube.values = rc;
        cube.levKeys = &keys;
        cube.filterMarks = marks.data();
        cube.passCount = 5;
        // The options and masks of q stay null, so by default the value rows are walked and no
        // level filter applies.
        q.host = k.h;
        q.ccvars = s;
        q.K = 2;
        q.activeCubes = 1;
        q.cubeCount = 1;
        q.cubes = &cube;
        q.passCounts = &pass;
        q.thread = thread.get();
    }
    ~Filters() {
        // The clause is given back to the pool it came from, so it has to go before the pools are
        // destroyed.
        CleanWhereClause(&q, pool);
        qovrrcReleaseRowsContainer(&rc);
        qovrskccClean(s);
        jnl->destroy(jnl);
        threadPool->destroy(threadPool);
        pool->destroy(pool);
    }
    // posLevels is null until ProcessFilters has run, so this may be called only after it.
    std::vector<int32_t> levels() const { return std::vector<int32_t>(cube.posLevels, cube.posLevels + 6); }
};

TEST(QueryFilters, CollateralPortfolioMarksLevelMasksAndWhereClauses) {
    // A mask of one byte covers level 0 only; what happens to levels 1 and 2 depends on the
    // identity flag.
    const uint8_t dropLevel0[1] = {1};
    struct Case {
        const char* name;
        int32_t maskVar;            /* -1: no masks */
        int32_t identity;
        const char* where;
        std::vector<int32_t> want;
    };
    const Case cases[] = {
        {"no filter", -1, 0, nullptr, {-1, -1, -1, -1, -2, -2}},
        {"mask of level 0", 0, 0, nullptr, {-2, -1, -1, -2, -2, -2}},
        {"identity mask: levels beyond it removed", 0, 1, nullptr, {-2, -2, -2, -2, -2, -2}},
        {"where", -1, 0, "RATING > 15 and CCY = 'EUR'", {-2, -2, -1, -2, -2, -2}},
        {"where on a character value", -1, 0, "ccy in ('USD', 'GBP')", {-1, -1, -2, -2, -2, -2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh fixture for each case keeps masks, clauses and levels from carrying over.
        Filters f;
        std::vector<LevelMask> masks(2, LevelMask{nullptr, 0, 0});
        if (c.maskVar >= 0) {
            // On RATING the mask removes rows 0 and 3, leaving rows 1 and 2. As an identity filter
            // it also removes levels 1 and 2, which lie beyond its one byte, so no row is left.
            masks[static_cast<size_t>(c.maskVar)] = LevelMask{dropLevel0, 1, c.identity};
            f.q.masks = masks.data();
        }
        if (c.where != nullptr) {
            // RATING > 15 with EUR leaves row 2 alone, as row 3 is EUR but has 10. The second
            // clause names ccy in lower case and still finds CCY; it keeps rows 0 and 1, its GBP
            // rows being removed already.
            ASSERT_EQ(SetWhereClause(&f.q, f.pool, f.jnl, c.where, 0), QOV_OK);
        }
        int32_t kept = 0;
        for (int32_t l : c.want) kept += l == -1 ? 1 : 0;
        EXPECT_EQ(ProcessFilters(&f.q, f.pool, -1), kept);
        EXPECT_EQ(f.pass, kept);
        EXPECT_EQ(f.levels(), c.want);
    }
}

TEST(QueryFilters, AWhereClauseNamingANonClassVariableFailsAndRemovesEveryAddend) {
    Filters f;
    // The text is well formed, but resolve_where_var finds no class variable of that name, so the
    // compile fails.
    EXPECT_NE(SetWhereClause(&f.q, f.pool, f.jnl, "HOLDING > 1", 0), QOV_OK);
    EXPECT_GE(f.jnl->lineCount(f.jnl), 1);
    // The failed clause stays attached with a nonzero status, and every row is removed rather than
    // passed unfiltered.
    EXPECT_EQ(ProcessFilters(&f.q, f.pool, -1), 0);
    EXPECT_EQ(f.levels(), (std::vector<int32_t>(6, -2)));
    EXPECT_NE(SetWhereClause(&f.q, f.pool, f.jnl, "RATING >", 0), QOV_OK) << "a text that does not parse";
    ASSERT_EQ(SetWhereClause(&f.q, f.pool, f.jnl, "RATING = 10", 0), QOV_OK) << "the next clause compiles again";
    // Rows 0 and 3 have rating 10, and neither is collateral or marked.
    EXPECT_EQ(ProcessFilters(&f.q, f.pool, -1), 2);
    ASSERT_EQ(SetWhereClause(&f.q, f.pool, f.jnl, nullptr, 0), QOV_OK);
    EXPECT_EQ(f.q.where, nullptr) << "no text cleans the clause";
    // Without a clause the count returns to rows 0 to 3.
    EXPECT_EQ(ProcessFilters(&f.q, f.pool, -1), 4);
    EXPECT_EQ(ProcessFilters(&f.q, f.pool, 5), 0) << "no cube of that number";
}

TEST(QueryFilters, DetailMarksOfThePositions) {
    Filters f;
    // Six rows of four bytes each. Their content does not matter, since the filters read only the
    // collateral flags, the marks and the levels.
    const std::string rows(6 * 4, 'p');
    RowsContainer* positions = nullptr;
    ASSERT_EQ(qovrrcInitRowsContainer(f.k.h, nullptr, 1, 1, 0, &positions), QOV_OK);
    ASSERT_EQ(qovrrcLoadFromPositions(positions, 6, reinterpret_cast<const uint8_t*>(rows.data()), 4, 4,
                                      f.collateral.data(), nullptr),
              QOV_OK);
    // The positions share the level columns of the value rows, so position r has the same RATING
    // and CCY as row r.
    f.keys.posCols = f.cols;
    f.keys.posCap = 6;
    const std::vector<uint8_t> details = {0, 0, 0, 1, 0, 0};
    f.cube.positionRows = positions;
    f.cube.detailFilter = details.data();
    // Rows 0 to 2 are kept, row 3 falls to the details filter, and rows 4 and 5 are removed by the
    // mark and the collateral flag.
    EXPECT_EQ(ProcessDetailFilters(&f.q, f.pool), 3);
    EXPECT_EQ(std::vector<int32_t>(f.cube.detailMarks, f.cube.detailMarks + 6), (std::vector<int32_t>{-1, -1, -1, -3, -2, -2}));
    ASSERT_EQ(SetWhereClause(&f.q, f.pool, f.jnl, "RATING = 10", 0), QOV_OK);
    // Rows 0 and 3 meet the clause, but row 3 still fails the details filter and keeps its -3, so
    // only row 0 is counted. Rows 1 and 2 now fail the clause.
    EXPECT_EQ(ProcessDetailFilters(&f.q, f.pool), 1);
    EXPECT_EQ(std::vector<int32_t>(f.cube.detailMarks, f.cube.detailMarks + 6), (std::vector<int32_t>{-1, -2, -2, -3, -2, -2}));
    // The marks exist from the calls above and belong to the other pool, so the row iterator is
    // what this failure reaches.
    qovh_pool_fail_after(f.threadPool, 1);
    EXPECT_EQ(ProcessDetailFilters(&f.q, f.pool), -1) << "the row iterator cannot be made";
    qovh_pool_fail_after(f.threadPool, 0);
    // The fixture releases only the value rows; this container belongs to the test.
    qovrrcReleaseRowsContainer(&positions);
}

/*
** A portfolio query keeps its class levels by position only: its filters
** walk the position rows with those levels, so a WHERE clause or a level
** mask counts the positions that pass.
*/
TEST(QueryFilters, APortfolioQueryFiltersItsPositionsByTheirLevelsByPosition) {
    const uint8_t dropLevel0[1] = {1};
    struct Case {
        const char* name;
        const char* where;
        bool mask;
        std::vector<int32_t> want;
    };
    const Case cases[] = {
        {"where", "RATING > 15 and CCY = 'EUR'", false, {-2, -2, -1, -2, -2, -2}},
        {"where on a character value", "ccy in ('USD', 'GBP')", false, {-1, -1, -2, -2, -2, -2}},
        {"mask of level 0", nullptr, true, {-2, -1, -1, -2, -2, -2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Filters f;
        const std::string rows(6 * 4, 'p');
        RowsContainer* positions = nullptr;
        ASSERT_EQ(qovrrcInitRowsContainer(f.k.h, nullptr, 1, 1, 0, &positions), QOV_OK);
        ASSERT_EQ(qovrrcLoadFromPositions(positions, 6, reinterpret_cast<const uint8_t*>(rows.data()), 4, 4,
                                          f.collateral.data(), nullptr),
                  QOV_OK);
        // The run type alone does not switch the walk to positions: walksPositions also needs the
        // options attached to q and position rows in the cube.
        f.o.runType = OSTREL_TASK_PORTQUERY;
        f.q.options = &f.o;
        // With the columns by row taken away, the expected levels can come only from the columns
        // by position.
        f.keys.rowCols = nullptr;
        f.keys.rowCap = 0;
        f.keys.posCols = f.cols;
        f.keys.posCap = 6;
        f.cube.positionRows = positions;
        std::vector<LevelMask> masks(2, LevelMask{nullptr, 0, 0});
        if (c.mask) {
            masks[0] = LevelMask{dropLevel0, 1, 0};
            f.q.masks = masks.data();
        }
        if (c.where != nullptr) {
            ASSERT_EQ(SetWhereClause(&f.q, f.pool, f.jnl, c.where, 0), QOV_OK);
        }
        int32_t kept = 0;
        for (int32_t l : c.want) kept += l == -1 ? 1 : 0;
        EXPECT_EQ(ProcessFilters(&f.q, f.pool, -1), kept);
        EXPECT_EQ(f.levels(), c.want);
        // The fixture's destructor cleans the clause again, which does nothing because q.where is
        // null by then.
        CleanWhereClause(&f.q, f.pool);
        qovrrcReleaseRowsContainer(&positions);
    }
}

TEST(QueryFilters, EveryAllocationFailureGivesMinusOneOrNoMemory) {
    // The first round makes the query pool fail, the second the thread's pool.
    for (int32_t thread = 0; thread < 2; ++thread) {
        bool done = false;
        // Each turn moves the failure one allocation further, until a run completes because the
        // failure lies beyond its last allocation. Should 19 turns not get there, done stays false
        // and the test fails.
        for (int64_t n = 1; n < 20 && !done; ++n) {
            Filters f;
            QOVPool* p = thread != 0 ? f.threadPool : f.pool;
            qovh_pool_fail_after(p, n);
            const QovStatus st = SetWhereClause(&f.q, f.pool, f.jnl, "RATING > 15", 0);
            // A failed clause is counted as -1 without running the filters, so both kinds of
            // failure end in the same checks below.
            const int32_t kept = st == QOV_OK ? ProcessFilters(&f.q, f.pool, -1) : -1;
            qovh_pool_fail_after(p, 0);
            if (kept >= 0) {
                // Rows 1, 2, 4 and 5 have ratings above 15, and the last two are removed in any
                // case.
                EXPECT_EQ(kept, 2);
                done = true;
                continue;
            }
            // QOV_OK belongs here too: the clause may compile and the failure then strike in
            // ProcessFilters.
            EXPECT_TRUE(st == QOV_OK || st == QOV_S_NOMEM || st == static_cast<QovStatus>(-1)) << n;
            // An empty thread pool shows that a failed run leaves no iterator memory behind.
            EXPECT_EQ(f.threadPool->size(f.threadPool), 0u) << n;
        }
        EXPECT_TRUE(done);
    }
}

}  // namespace

namespace {

/* The filtered iteration's answers: each level with rows as value, selected and row count. */
std::vector<std::string> iterate(CCVarLevels* s) {
    std::vector<std::string> got;
    // The -1 would show up in the text if the iteration did not set the counts.
    int32_t selected = -1, rows = -1;
    for (const uint8_t* v = qovrskccFilteredIterNext(s, &selected, &rows); v != nullptr;
         v = qovrskccFilteredIterNext(s, &selected, &rows))
        got.push_back(std::string(reinterpret_cast<const char*>(v), 3) + " " + std::to_string(selected) + "/" +
                      std::to_string(rows));
    return got;
}

/*
** Rows per level of CCY (levels USD, EUR, GBP by first appearance, two
** rows each): the iteration answers in value order, a level filter's
** second bit counts a row unselected and its first bit leaves it out, a
** WHERE clause selects; counts stand until the filters are reset, and a
** level without rows is not answered.
*/
TEST(QueryFilters, RowsPerLevelComeInValueOrderAndCountAgainOnlyAfterTheFiltersChange) {
    Filters f;
    // Variable 1 is CCY and -1 takes all cubes. ProcessFilters has not run, and the counting
    // ignores collateral and marks, so rows 4 and 5 make GBP 2/2.
    ASSERT_EQ(qovrskccFilteredIterInit(f.s, &f.q, 1, -1), QOV_OK);
    EXPECT_EQ(qovrskccFilteredIterCount(f.s), 3);
    EXPECT_EQ(iterate(f.s), (std::vector<std::string>{"EUR 2/2", "GBP 2/2", "USD 2/2"}));
    int32_t selected = 0, rows = 0;
    EXPECT_EQ(qovrskccFilteredIterNext(f.s, &selected, &rows), nullptr) << "the end stays the end";

    /* RATING level 0 (rows 0 and 3) counted unselected */
    const uint8_t unselected[1] = {2};
    std::vector<LevelMask> masks(2, LevelMask{nullptr, 0, 0});
    masks[0] = LevelMask{unselected, 1, 0};
    f.q.masks = masks.data();
    ASSERT_EQ(qovrskccFilteredIterInit(f.s, &f.q, 1, -1), QOV_OK);
    EXPECT_EQ(iterate(f.s), (std::vector<std::string>{"EUR 2/2", "GBP 2/2", "USD 2/2"})) << "the counts stand";
    qovrskccResetVisibleCCLevels(f.s);
    ASSERT_EQ(qovrskccFilteredIterInit(f.s, &f.q, 1, -1), QOV_OK);
    // Row 0 is USD and row 3 is EUR, so each of these levels loses one selected row but keeps both
    // in its row count.
    EXPECT_EQ(iterate(f.s), (std::vector<std::string>{"EUR 1/2", "GBP 2/2", "USD 1/2"}));

    /* RATING level 2 (rows 2 and 5) left out; the filters' pass resets the counts */
    const uint8_t out[3] = {2, 0, 1};
    masks[0] = LevelMask{out, 3, 0};
    // Called for its reset of the counts; the pass count it returns is not needed here.
    ProcessFilters(&f.q, f.pool, -1);
    ASSERT_EQ(qovrskccFilteredIterInit(f.s, &f.q, 1, -1), QOV_OK);
    // Rows 2 and 5 are gone. EUR keeps only row 3, which is unselected, GBP keeps row 4, and USD
    // keeps rows 0 and 1, of which row 0 is unselected.
    EXPECT_EQ(iterate(f.s), (std::vector<std::string>{"EUR 0/1", "GBP 1/1", "USD 1/2"}));

    f.q.masks = nullptr;
    ASSERT_EQ(SetWhereClause(&f.q, f.pool, f.jnl, "CCY = 'EUR'", 0), QOV_OK);
    ASSERT_EQ(qovrskccFilteredIterInit(f.s, &f.q, 1, -1), QOV_OK);
    // SetWhereClause resets the counts itself. The clause only withholds the selection, so USD and
    // GBP still report their two rows.
    EXPECT_EQ(iterate(f.s), (std::vector<std::string>{"EUR 2/2", "GBP 0/2", "USD 0/2"}));

    /* a new level holds no rows; another cube number than the cube's counts nothing */
    EXPECT_EQ(qovrskccMerge(f.s, 1, "CHF", 0, 0), 3);
    ASSERT_EQ(qovrskccDoneNormalize(f.s), QOV_OK);
    ASSERT_EQ(qovrskccFilteredIterInit(f.s, &f.q, 1, -1), QOV_OK);
    EXPECT_EQ(qovrskccFilteredIterCount(f.s), 3);
    // The fixture's cube has number 0, so asking for 4 finds no rows, although no reset came
    // between the two calls.
    ASSERT_EQ(qovrskccFilteredIterInit(f.s, &f.q, 1, 4), QOV_OK);
    EXPECT_EQ(qovrskccFilteredIterCount(f.s), 0);
    // The level key has two variables, 0 and 1, so 2 is the first number outside it.
    EXPECT_EQ(qovrskccFilteredIterInit(f.s, &f.q, 2, -1), 0x803FC009u) << "a variable outside the key";
}

}  // namespace

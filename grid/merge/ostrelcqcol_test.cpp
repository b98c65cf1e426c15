/*
** Column information on the Captain over a cube of five positions: the
** smallest and largest value of a numeric column over the kept positions
** and over all, the distinct values of the character columns with their
** two counts in byte order, the filters, the limit, and the kind-7 path's
** messages to the General on a grid of one Captain.
*/
#include "grid/merge/ostrelcqcol.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "grid/merge/cqgrid_test.h"
#include "grid/merge/ostrelcq.h"
#include "grid/merge/colcube_test.h"

namespace {

using coltest::ColCube;

/* The reported values of a block as "text filtered/total" in block order. */
std::vector<std::string> valuesOf(const ColInfoBlock& b, const NameInfo* vars) {
    std::vector<std::string> out;
    int64_t at = 0;
    int32_t v = 0;
    for (int32_t c = 0; c < b.character; ++c) {
        const int32_t len = vars[b.chr[c].column].attr[0];
        for (int32_t k = 0; k < b.chr[c].valueCount; ++k, ++v) {
            out.push_back(std::string(reinterpret_cast<const char*>(b.texts) + at, static_cast<size_t>(len)) + " " +
                          std::to_string(b.counts[2 * v]) + "/" + std::to_string(b.counts[2 * v + 1]));
            at += len;
        }
    }
    return out;
}

/*
** Every column, then the filters: a position the filters remove is not
** visited; one the portfolio details filter removes counts in the overall
** figures and the totals alone; with the filtered count on (mode 1) a value
** seen only there is not reported. A position without a class value
** leaves that column alone.
*/
TEST(ColumnInformation, NumericBoundsAndDistinctValuesOverTheKeptPositionsAndOverAll) {
    struct Case {
        const char* what;
        int32_t removed, detailsOnly, filtered;
        int32_t positions;
        double instMax, overallMax;
        std::vector<std::string> values;
    } cases[] = {
        {"no filter", -1, -1, 0, 5, 2.5, 2.5,
         {"EUR   2/2", "USD   2/2", "p000xxxx 1/1", "p001xxxx 1/1", "p002xxxx 1/1", "p003xxxx 1/1", "p004xxxx 1/1"}},
        {"position 3 filtered, 2 by the details filter", 3, 2, 0, 4, 1.5, 2.5,
         {"EUR   1/2", "USD   2/2", "p000xxxx 1/1", "p001xxxx 1/1", "p002xxxx 0/1", "p004xxxx 1/1"}},
        {"the same counting only the kept positions", 3, 2, 1, 4, 1.5, 2.5,
         {"EUR   1/2", "USD   2/2", "p000xxxx 1/1", "p001xxxx 1/1", "p004xxxx 1/1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ColCube f;
        if (c.removed >= 0) f.filterMarks[c.removed] = 1;
        if (c.detailsOnly >= 0) f.detailFilter[c.detailsOnly] = 1;
        ColInfoRequest req{};
        req.cube = -1;
        req.mode = 1;
        req.filtered = c.filtered;
        ColInfoBlock b{};
        int32_t positions = 0;
        ASSERT_EQ(RunQueryColInfo(&f.q, f.pool, &req, &b, &positions), QOV_OK);
        EXPECT_EQ(positions, c.positions);
        ASSERT_EQ(b.numeric, 1);
        ASSERT_EQ(b.character, 2);
        EXPECT_EQ(b.dbl[0].column, 1);
        EXPECT_EQ(b.dbl[0].instMin, 1.5);
        EXPECT_EQ(b.dbl[0].instMax, c.instMax);
        EXPECT_EQ(b.dbl[0].overallMin, 1.5);
        EXPECT_EQ(b.dbl[0].overallMax, c.overallMax);
        EXPECT_EQ(b.chr[0].column, 0);
        EXPECT_EQ(b.chr[1].column, 2);
        EXPECT_EQ(valuesOf(b, f.vars), c.values);
        EXPECT_EQ(b.values, static_cast<int32_t>(c.values.size()));
        EXPECT_EQ(b.textBytes, 5 * b.chr[0].valueCount + 8 * b.chr[1].valueCount);
        EXPECT_EQ(f.x.detailMarks, nullptr) << "the marks of the query's pool are not kept";
    }
}

/*
** A selection of columns: the limit in mode 1 stops the collection after
** the first value past it, which is still reported; without mode 1 the
** limit does not stop it; a numeric column whose positions have no value
** reports four missing values; an index that names no position variable
** is refused.
*/
TEST(ColumnInformation, SelectedColumnsTheLimitAndAnIndexOutOfRange) {
    {
        ColCube f;
        int32_t columns[1] = {2};
        ColInfoRequest req{1, 1, columns, -1, 3, 1, 0};
        ColInfoBlock b{};
        int32_t positions = 0;
        ASSERT_EQ(RunQueryColInfo(&f.q, f.pool, &req, &b, &positions), QOV_OK);
        EXPECT_EQ(b.numeric, 0);
        EXPECT_EQ(valuesOf(b, f.vars), (std::vector<std::string>{"p000xxxx 1/1", "p001xxxx 1/1", "p002xxxx 1/1", "p003xxxx 1/1"}));
        req.mode = 2;
        ASSERT_EQ(RunQueryColInfo(&f.q, f.pool, &req, &b, &positions), QOV_OK);
        EXPECT_EQ(b.values, 5) << "outside mode 1 the limit stops nothing";
    }
    {
        ColCube f;
        for (uint8_t& m : f.filterMarks) m = 1;
        f.filterMarks[4] = 0;   /* the one position without a RATE value */
        int32_t columns[1] = {1};
        ColInfoRequest req{1, 1, columns, -1, 0, 0, 0};
        ColInfoBlock b{};
        int32_t positions = 0;
        ASSERT_EQ(RunQueryColInfo(&f.q, f.pool, &req, &b, &positions), QOV_OK);
        EXPECT_EQ(positions, 1);
        ASSERT_EQ(b.numeric, 1);
        for (double v : {b.dbl[0].instMin, b.dbl[0].instMax, b.dbl[0].overallMin, b.dbl[0].overallMax}) EXPECT_NE(v, v);
    }
    {
        ColCube f;
        int32_t columns[2] = {0, 3};
        ColInfoRequest req{2, 2, columns, -1, 0, 0, 0};
        ColInfoBlock b{};
        int32_t positions = 0;
        EXPECT_EQ(RunQueryColInfo(&f.q, f.pool, &req, &b, &positions), 0x803FC009u);
        EXPECT_EQ(positions, 0);
    }
}

/*
** The kind-7 path on a grid of one Captain: the sync point, the count of
** visited positions, the General's go word, then the numeric rows, the
** character rows, the value count and text bytes, the counts and the
** texts; a go word of 8810 ends the path before the block, and a Captain
** that does not run sends a count of 0 and nothing after the go word.
*/
TEST(ColumnInformation, TheQueryPathSendsTheCountThenTheBlockAfterTheGoWord) {
    for (int32_t go : {OSTREL_W_OK, OSTREL_W_NOMEM})
        for (bool run : {true, false}) {
            SCOPED_TRACE(std::to_string(go) + (run ? " running" : " not running"));
            ColCube f;
            cqtest::Grid grid;
            cqtest::install(grid, 1);
            NodeState ns{};
            ns.ownRank = 0;
            ns.taskJnl = f.cube.jnl;
            CaptainNode cn{};
            cn.node = &ns;
            cn.queryCubes = &f.q;
            CpnQueryStep s{};
            s.c = &cn;
            s.queryPool = f.pool;
            s.opts.colInfo.cube = -1;
            const GridFunctionSlots* t = ostrelTable();
            std::vector<int32_t> words;
            std::vector<uint8_t> rows, texts;
            std::vector<int32_t> counts;
            const auto st = cqtest::run(
                grid, [&](int32_t) { return CaptainQueryColInfo(&s, run); },
                [&] {
                    int32_t w = 0;
                    ostrelRecvInt(&w, 0);
                    words.push_back(w);
                    int32_t verdict = OSTREL_W_OK;
                    ostrelBcastInt(&verdict, 1);
                    ostrelRecvInt(&w, 0);
                    words.push_back(w);
                    ostrelSendInt(go, 0);
                    if (go != OSTREL_W_OK || w == 0) return QOV_OK;
                    int32_t D = 0, M = 0, V = 0, B = 0;
                    ostrelRecvInt(&D, 0);
                    rows.resize(static_cast<size_t>(D) * sizeof(OSTREL_COLINFO_DBL));
                    ostrel_MPI_Recv(rows.data(), static_cast<int64_t>(rows.size()), t->typeByte, 0, 0, t->commWorld, nullptr);
                    ostrelRecvInt(&M, 0);
                    std::vector<uint8_t> chr(static_cast<size_t>(M) * sizeof(OSTREL_COLINFO_CHAR));
                    ostrel_MPI_Recv(chr.data(), static_cast<int64_t>(chr.size()), t->typeByte, 0, 0, t->commWorld, nullptr);
                    ostrelRecvInt(&V, 0);
                    ostrelRecvInt(&B, 0);
                    counts.resize(2 * static_cast<size_t>(V));
                    ostrel_MPI_Recv(counts.data(), 2 * V, t->typeInt32, 0, 0, t->commWorld, nullptr);
                    texts.resize(static_cast<size_t>(B));
                    ostrel_MPI_Recv(texts.data(), B, t->typeByte, 0, 0, t->commWorld, nullptr);
                    words.push_back(D);
                    words.push_back(M);
                    words.push_back(V);
                    return QOV_OK;
                });
            gridstuff = nullptr;
            cqtest::grid = nullptr;
            EXPECT_FALSE(grid.broken);
            EXPECT_EQ(st[0], go == OSTREL_W_OK ? QOV_OK : 0x803FC002u);
            const std::vector<int32_t> want = !run ? std::vector<int32_t>{OSTREL_W_OK, 0}
                                              : go != OSTREL_W_OK ? std::vector<int32_t>{OSTREL_W_OK, 5}
                                                                   : std::vector<int32_t>{OSTREL_W_OK, 5, 1, 2, 7};
            EXPECT_EQ(words, want);
            if (words.size() < 5) continue;
            OSTREL_COLINFO_DBL d{};
            memcpy(&d, rows.data(), sizeof d);
            EXPECT_EQ(d.column, 1);
            EXPECT_EQ(d.overallMax, 2.5);
            EXPECT_EQ(counts, (std::vector<int32_t>{2, 2, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}));
            EXPECT_EQ(std::string(texts.begin(), texts.end()), "EUR  USD  p000xxxxp001xxxxp002xxxxp003xxxxp004xxxx");
        }
}

}  // namespace

namespace {

/*
** The query's instrument-variable sums over the same cube, one node: every
** kept position adds holding x short sign x asset/liability sign x value
** (RATE, 1.5 1.5 2.5 2.5 and missing); a position the filter removes adds
** nothing, and a missing value adds nothing. Brute force beside each case.
*/
TEST(QueryInstrumentVariables, TheNodeSumsAreTheWeightedValuesOfTheKeptPositions) {
    const double rate[5] = {1.5, 1.5, 2.5, 2.5, 0};   /* the last one missing */
    struct Case {
        const char* what;
        int32_t removed;        /* position the portfolio filter removes, -1 none */
        int32_t holding, shortMark, alMark;   /* the roles' variables, -1 absent */
    } cases[] = {
        {"plain sum", -1, -1, -1, -1},
        {"position 2 filtered", 2, -1, -1, -1},
        {"RATE as holding squares each value", -1, 1, -1, -1},
        {"a nonzero short mark negates", -1, -1, 1, -1},
        {"a positive asset/liability mark leaves the sign", 0, -1, -1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ColCube f;
        if (c.removed >= 0) {
            f.filterMarks[c.removed] = 1;
            f.pass = 4;
        }
        f.x.passCount = f.pass;
        const int32_t vars[1] = {1};
        f.q.instCount = 1;
        f.q.instStride = 1;
        f.q.instVars = vars;
        f.q.instRoles[0] = c.holding;
        f.q.instRoles[1] = c.shortMark;
        f.q.instRoles[2] = c.alMark;
        f.q.instRoles[3] = -1;
        OSTREL_CROSINFO record{};
        ASSERT_EQ(ClTreeNew(&f.q, f.pool, 0, &f.q.tree), QOV_OK);
        ASSERT_NE(ClNodeNew(f.q.tree, nullptr), nullptr);
        ASSERT_EQ(AggregateQueryInstVars(&f.q, f.pool, &record, nullptr), QOV_OK);
        double want = 0;
        for (int32_t p = 0; p < 4; ++p) {
            if (p == c.removed) continue;
            const double q = c.holding >= 0 ? rate[p] : 1;
            const double u = c.shortMark >= 0 ? -1 : 1;
            want += q * u * rate[p];
        }
        const double* sums = GetQueryInstSums(&f.q, 0);
        ASSERT_NE(sums, nullptr);
        EXPECT_DOUBLE_EQ(sums[0], want);
        EXPECT_EQ(GetQueryInstSums(&f.q, 1), nullptr);
        FreeQueryMemory(&f.q);
        EXPECT_EQ(GetQueryInstSums(&f.q, 0), nullptr);
    }
}

}  // namespace

namespace {

/*
** Positions without level keys of their own (as a Captain of a cube held
** by state holds its share of them) go to the nodes of the levels of the
** values their rows hold: by CUR (EUR 0 and 2, USD 1 and 4, position 3
** without a value) and with CUR fixed at USD. Sums of RATE (1.5 1.5 2.5 2.5
** and missing) per node.
*/
TEST(QueryInstrumentVariables, PositionsWithoutLevelKeysGoToTheNodesOfTheirRowsValues) {
    struct Case {
        const char* what;
        int32_t cur;                       /* CUR's entry of the class index: -1 every value, else the level */
        std::vector<double> sums;          /* per node */
    } cases[] = {
        {"by CUR", -1, {1.5 + 2.5, 1.5}},
        {"CUR fixed at USD", 1, {1.5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ColCube f;
        ASSERT_EQ(qovrskccCreateLevelKeys(f.q.compute, 0, CC_KEYS_BY_LEVEL_KEY), QOV_OK);
        ASSERT_EQ(qovrskccKey2Int(f.q.ccvars, 0, "USD  "), 1);
        ASSERT_EQ(f.x.levKeys, nullptr) << "the positions keep no level keys";
        f.x.passCount = f.pass;
        const int32_t vars[1] = {1};
        f.q.instCount = 1;
        f.q.instStride = 1;
        f.q.instVars = vars;
        for (int32_t& r : f.q.instRoles) r = -1;
        OSTREL_CROSINFO record{};
        record.word0 = 1;
        record.word4 = c.cur == -1 ? 1 : 0;
        const int32_t classIndex[2] = {c.cur, CC_LEVEL_NOT_IN_KEY};
        ASSERT_EQ(ClTreeNew(&f.q, f.pool, c.cur == -1 ? 1 : 0, &f.q.tree), QOV_OK);
        for (int32_t level = 0; level < static_cast<int32_t>(c.sums.size()); ++level)
            ASSERT_NE(ClNodeNew(f.q.tree, c.cur == -1 ? &level : nullptr), nullptr);
        ASSERT_EQ(AggregateQueryInstVars(&f.q, f.pool, &record, classIndex), QOV_OK);
        for (size_t n = 0; n < c.sums.size(); ++n) {
            const double* sums = GetQueryInstSums(&f.q, static_cast<int32_t>(n));
            ASSERT_NE(sums, nullptr);
            EXPECT_DOUBLE_EQ(sums[0], c.sums[n]) << "node " << n;
        }
        FreeQueryMemory(&f.q);
    }
}

}  // namespace

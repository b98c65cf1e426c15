/*
** Netting sets in the query run: a cube of signed integer exposures,
** class variable 0 grouping, class variable 1 the netting set. Every
** header row of the netting output variable is the sum over the
** sub-portfolio's sets of each set's positive part, state by state and in
** the base case, written out in the test; the other variable keeps its
** plain sums. Missing values, a query that groups by the netting set, the
** switch off, the merge's sets, and memory running out in either pool.
*/
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <cwchar>
#include <functional>
#include <memory>
#include <vector>

#include "grid/cube/cbfcube_test.h"
#include "grid/pricing/qovrsk_fixture_test.h"
#include "grid/query/netmit_test.h"
#include "grid/query/qovrskccvars.h"
#include "grid/query/qovrskq.h"
#include "grid/query/qovrsknet.h"
#include "qov/hostapi.h"

namespace {

constexpr int32_t kStates = 6;
constexpr int32_t V = 2, X = 1;
constexpr uint64_t kMissingBits = 0xFFFFFE0000000000ull;

double missing() {
    double x = 0;
    memcpy(&x, &kMissingBits, 8);
    return x;
}
bool isMissing(double x) { return x != x; }

/* Value m of position p in state s (s = kStates: the base case). */
using ValueFn = std::function<double(int32_t p, int32_t s, int32_t m)>;

/* Signed exposures that offset within a set in some states and not in others. */
double signedValue(int32_t p, int32_t s, int32_t m) {
    if (m == 0) return 10.0 * p + s;
    return static_cast<double>((p * 7 + s * 3) % 11) - 5.0;
}

/* A Captain of T pricing threads with one cube of P positions; class variable 0 = group[p], 1 = set[p]. */
struct Captain {
    qovrsktest::Core core;
    QOVPool* pool = nullptr;
    QoveavlExt* avl = nullptr;
    std::vector<int32_t> first, count;
    cbftest::Bytes slice;
    std::unique_ptr<cbftest::CubeCtxOn> cube;
    RowsContainer* rc = nullptr;
    std::vector<int32_t> group, set, levels;
    int32_t* cols[2] = {nullptr, nullptr};
    LevKeyTable keys{};
    CubeQueryCtx ctx{};
    int32_t P, pass;
    QueryCubes q{};
    QOVJournal* jnl = nullptr;
    OSTREL_CROSINFO record{};
    std::vector<int32_t> index;
    int32_t rows = 0;
    QueryHeader* headers = nullptr;
    int32_t* classKeys = nullptr;
    ValueFn value;

    Captain(int32_t T, std::vector<int32_t> groups, std::vector<int32_t> sets, ValueFn f)
        : core(T), group(std::move(groups)), set(std::move(sets)), P(static_cast<int32_t>(group.size())), pass(P),
          value(std::move(f)) {
        EXPECT_EQ(core.start(), QOV_OK);
        QOVHandle* h = core.k.h;
        QOVPoolParams pp{};
        pool = h->qovPoolCreate(h, &pp, L"CaptQueryPool", nullptr);
        QOVJournalParams jp{};
        h->qovJnlCreate(h, &jp, L"CaptainErrJnl", &jnl);
        avl = reinterpret_cast<QoveavlExt*>(h->qovExtensionLoad(h, L"qoveavl", 7, nullptr, nullptr));
        std::vector<int32_t> lengths;
        for (int32_t t = 0, at = 0; t < T; ++t) {
            const int32_t n = kStates / T + (t < kStates % T ? 1 : 0);
            first.push_back(at);
            count.push_back(n);
            at += n;
            lengths.push_back(n * V + (t == T - 1 ? V + X : 0));
        }
        slice = cbftest::pricesSlice(h, P, lengths, [this](int32_t t, int32_t p, int32_t k) {
            const int32_t n = count[static_cast<size_t>(t)] * V;
            if (k < n) return value(p, first[static_cast<size_t>(t)] + k / V, k % V);
            return k - n < V ? value(p, kStates, k - n) : 1000.0 + p;
        });
        cube = std::make_unique<cbftest::CubeCtxOn>(h, T, 0);
        const CbfImage image{slice.data(), slice.size()};
        EXPECT_EQ(qovrcbfInitSlice(cube->c, CBF_SLICE_PRICES, 1, &image), QOV_OK);
        EXPECT_EQ(qovrcbfLoadPriceDBlk(cube->c, lengths.data(), 0, 0, P, 0), QOV_OK);
        EXPECT_EQ(qovrrcInitRowsContainer(h, nullptr, 0, T, 0, &rc), QOV_OK);
        EXPECT_EQ(qovrrcLoadFromCubeFile(rc, cube->c), QOV_OK);
        levels.assign(static_cast<size_t>(P), 0);
        cols[0] = group.data();
        cols[1] = set.data();
        keys.rowCols = cols;
        keys.rowCap = P;
        ctx.positions = P;
        ctx.resultSets = 1;
        ctx.T1 = ctx.T2 = 1.0;
        ctx.values = rc;
        ctx.levKeys = &keys;
        ctx.posLevels = levels.data();
        ctx.levelCount = P;
        q.host = h;
        q.avl = avl;
        q.K = 2;
        q.activeCubes = 1;
        q.cubeCount = 1;
        q.cubes = &ctx;
        q.passCounts = &pass;
        q.thread = core.q.threads[0];
        q.compute = &core.q;
        q.journal = jnl;
        q.V = V;
        q.X = X;
        q.totalStates = kStates;
        q.headerRows = 1;
        core.q.nettingSwitch = 1;
        qovrsknetSetup(&core.q, 1, 1);
    }
    ~Captain() {
        FreeQueryMemory(&q);
        qovrrcReleaseRowsContainer(&rc);
        if (avl != nullptr) avl->base.release(&avl->base);
        jnl->destroy(jnl);
        pool->destroy(pool);
    }
    QovStatus run(std::vector<int32_t> classIndex) {
        record = OSTREL_CROSINFO{};
        index = std::move(classIndex);
        for (int32_t v : index) {
            record.word0 += v != -2 ? 1 : 0;
            record.word4 += v == -1 ? 1 : 0;
        }
        levels.assign(static_cast<size_t>(P), 0);
        return RunQuery(&q, pool, &record, index.data(), &rows, &headers, &classKeys, 1);
    }
    /* The row of variable m of the sub-portfolio of group g: every state, then the base case. */
    std::vector<double> row(int32_t g, int32_t m) {
        std::vector<double> r(kStates + 1);
        for (int32_t h = 0; h < rows; ++h)
            if (headers[h].var == m && classKeys[2 * h] == g) {
                EXPECT_NE(GetQueryRow(&q, &headers[h], r.data(), kStates + 1), nullptr);
                return r;
            }
        ADD_FAILURE() << "no row of group " << g;
        return r;
    }
};

bool sameBits(const std::vector<double>& a, const std::vector<double>& b) {
    return a.size() == b.size() && memcmp(a.data(), b.data(), a.size() * 8) == 0;
}

/*
** The test's own netting of group g: per state the sets' sums, a missing
** value making its set missing; state columns missing when a set is,
** the base case ignoring missing sets.
*/
std::vector<double> netted(const Captain& c, int32_t g) {
    std::vector<double> want(kStates + 1, 0.0);
    for (int32_t s = 0; s <= kStates; ++s) {
        for (int32_t id = 0; id < 64; ++id) {
            double sum = 0;
            bool any = false, miss = false;
            for (int32_t p = 0; p < c.P; ++p) {
                if (c.group[static_cast<size_t>(p)] != g || c.set[static_cast<size_t>(p)] != id) continue;
                any = true;
                const double v = c.value(p, s, 1);
                if (isMissing(v)) miss = true;
                else sum += v;
            }
            if (!any) continue;
            double& w = want[static_cast<size_t>(s)];
            if (miss) {
                if (s < kStates) w = missing();
            } else if (!isMissing(w) && sum > 0) {
                w += sum;
            }
        }
    }
    return want;
}

/* The plain sums of variable m of group g (base case: missing values skipped). */
std::vector<double> plain(const Captain& c, int32_t g, int32_t m) {
    std::vector<double> want(kStates + 1, 0.0);
    for (int32_t p = 0; p < c.P; ++p)
        if (c.group[static_cast<size_t>(p)] == g)
            for (int32_t s = 0; s <= kStates; ++s) want[static_cast<size_t>(s)] += c.value(p, s, m);
    return want;
}

TEST(QueryNetting, EachSubPortfolioSumsThePositivePartsOfItsSetsOnOneAndFourThreads) {
    const std::vector<int32_t> groups = {0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 2};
    const std::vector<int32_t> sets = {0, 0, 1, 1, 2, 2, 0, 0, 1, 1, 2, 2, 3};
    for (int32_t T : {1, 4}) {
        SCOPED_TRACE(T);
        Captain c(T, groups, sets, signedValue);
        ASSERT_EQ(c.run({-1, -2}), QOV_OK);
        ASSERT_EQ(c.rows, 3 * V);
        for (int32_t g = 0; g < 3; ++g) {
            SCOPED_TRACE(g);
            const std::vector<double> want = netted(c, g), got = c.row(g, 1);
            EXPECT_TRUE(sameBits(got, want)) << got[0] << " " << want[0];
            EXPECT_TRUE(sameBits(c.row(g, 0), plain(c, g, 0))) << "the other variable keeps its sums";
            EXPECT_NE(want, plain(c, g, 1)) << "the fixture's sets offset";
        }
        for (int32_t t = 0; t < T; ++t) EXPECT_EQ(c.core.q.threads[t]->netState, nullptr) << "released after the sums";
    }
}

TEST(QueryNetting, OffsettingPositionsMissingValuesAndAQueryGroupedByTheSet) {
    struct Case {
        const char* what;
        std::vector<double> values;       /* per position: its netting output value in state 0 */
        std::vector<int32_t> sets;
        bool missingState;                /* the state column is missing */
        double state0;                    /* else its netted value */
        double base;                      /* the base column */
    };
    const double m = missing();
    const Case cases[] = {
        {"+5 and -8 in one set, +3 in another", {5, -8, 3}, {0, 0, 1}, false, 3, 3},
        {"every set negative", {-1, -2, -3}, {0, 1, 2}, false, 0, 0},
        {"a missing value makes its set and the sum missing", {5, m, 3}, {0, 0, 1}, true, 0, 3},
        {"one set: its positive part", {4, -1, 2}, {7, 7, 7}, false, 5, 5},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        const auto f = [&k](int32_t p, int32_t s, int32_t mm) { return mm == 0 ? 1.0 : s == 0 || s == kStates ? k.values[static_cast<size_t>(p)] : 1.0; };
        Captain c(1, {0, 0, 0}, k.sets, f);
        ASSERT_EQ(c.run({-1, -2}), QOV_OK);
        const std::vector<double> r = c.row(0, 1);
        if (k.missingState) {
            uint64_t bits = 0;
            memcpy(&bits, &r[0], 8);
            EXPECT_EQ(bits, kMissingBits);
        } else {
            EXPECT_EQ(r[0], k.state0);
        }
        EXPECT_EQ(r[kStates], k.base) << "the base case ignores a missing set";
        EXPECT_EQ(r[1], 3.0) << "a state where every position is 1";
    }
    /* grouped by the set, every sub-portfolio is one set: only its positive part */
    Captain c(2, {0, 0, 0, 0}, {0, 0, 1, 1}, [](int32_t p, int32_t s, int32_t mm) { return mm == 0 ? 1.0 : (p % 2 == 0 ? 2.0 : -5.0) + s; });
    ASSERT_EQ(c.run({-2, -1}), QOV_OK);
    ASSERT_EQ(c.rows, 2 * V);
    std::vector<double> r(kStates + 1);
    for (int32_t h = 0; h < c.rows; ++h) {
        if (c.headers[h].var != 1) continue;
        ASSERT_NE(GetQueryRow(&c.q, &c.headers[h], r.data(), kStates + 1), nullptr);
        for (int32_t s = 0; s <= kStates; ++s) EXPECT_EQ(r[static_cast<size_t>(s)], std::max(0.0, 2.0 * s - 3.0)) << s;
    }
    /* the switch off: signed plain sums */
    c.core.q.nettingSwitch = 0;
    ASSERT_EQ(c.run({-2, -1}), QOV_OK);
    for (int32_t h = 0; h < c.rows; ++h)
        if (c.headers[h].var == 1) {
            ASSERT_NE(GetQueryRow(&c.q, &c.headers[h], r.data(), kStates + 1), nullptr);
            EXPECT_EQ(r[0], -3.0);
        }
}

TEST(QueryNetting, TheMergeAddsEachCaptainsSetsAndSumsTheirPositiveParts) {
    qovt::Kernel k;
    QoveavlExt* avl = reinterpret_cast<QoveavlExt*>(k.h->qovExtensionLoad(k.h, L"qoveavl", 7, nullptr, nullptr));
    NetMergeState* m = nullptr;
    /* two states and one base column per set */
    ASSERT_EQ(qovrsknet_InitC2CMerge(k.h, avl, &m, 3, 0), QOV_OK);
    QoveavlTree* tree = qovrsknetMergeTree(m);
    ASSERT_NE(tree, nullptr);
    const double x = missing();
    /* 40 sets take three record blocks */
    std::vector<int32_t> ids;
    std::vector<double> values;
    for (int32_t i = 0; i < 40; ++i) {
        ids.push_back(39 - i);
        values.insert(values.end(), {i == 0 ? 5.0 : 0.0, i == 0 ? 1.0 : 0.0, 0.0});
    }
    ASSERT_EQ(qovrsknet_AccumulateC2CMerge(m, tree, 40, ids.data(), values.data()), QOV_OK);
    const int32_t more[2] = {39, 3};
    const double add[6] = {-8, 2, 4, x, -1, 6};
    ASSERT_EQ(qovrsknet_AccumulateC2CMerge(m, tree, 2, more, add), QOV_OK);
    std::vector<int32_t> got(40);
    std::vector<double> gotValues(120);
    ASSERT_EQ(qovrsknetMergeSets(m, tree, got.data(), gotValues.data()), 40);
    EXPECT_EQ(got[0], 0) << "in key order";
    EXPECT_EQ(got[39], 39);
    EXPECT_EQ(std::vector<double>(gotValues.begin() + 117, gotValues.end()), (std::vector<double>{-3, 3, 4}));
    /*
    ** A thread's row of two values per group holding the second state
    ** (first 1) and the base case: the netted sums go to column 1.
    */
    double row[4] = {7, 7, 7, 7};
    const NetRowShape shape{1, 2, 1, 1, 2, 1, 2, 2, 1};
    qovrsknet_SumC2CMerge(m, tree, row, shape);
    EXPECT_EQ(row[0], 7.0) << "other columns stay";
    EXPECT_EQ(row[1], 3.0) << "state 1: set 39 has 1 + 2, set 3 has -1";
    EXPECT_EQ(row[3], 10.0) << "base case: 4 + 6";
    const NetRowShape first{1, 2, 1, 0, 2, 0, 0, 2, 1};
    qovrsknet_SumC2CMerge(m, tree, row, first);
    uint64_t bits = 0;
    memcpy(&bits, &row[1], 8);
    EXPECT_EQ(bits, kMissingBits) << "state 0: set 3 received a missing value";
    qovrsknet_TermC2CMerge(&m);
    EXPECT_EQ(m, nullptr);
    k.h->qovExtensionRelease(k.h, &avl->base);
}

/*
** A thread's sets are read sub-portfolio by sub-portfolio in key order
** into buffers sized for its largest one, and join the merge at the
** thread's states among the query's; buffers not sized for the sets are
** refused, not overrun.
*/
TEST(QueryNetting, AThreadsSetsAreReadInKeyOrderIntoBuffersSizedForItsLargestSubPortfolio) {
    qovt::Kernel k;
    QoveavlExt* avl = reinterpret_cast<QoveavlExt*>(k.h->qovExtensionLoad(k.h, L"qoveavl", 7, nullptr, nullptr));
    ASSERT_NE(avl, nullptr);
    QOVPoolParams pp{};
    NetThreadState n{};
    n.pool = k.h->qovPoolCreate(k.h, &pp, L"CtxNetPool", nullptr);
    n.avl = avl;
    n.S = 2, n.R = 1, n.A = 1, n.baseCase = 1, n.W = 3, n.recordValues = 3, n.subports = 2;
    int32_t counts[2] = {0, 0};
    QoveavlTree* trees[2] = {qovrsknet_CreateTree(avl), qovrsknet_CreateTree(avl)};
    n.setCounts = counts;
    n.trees = trees;
    /* set id in sub-portfolio sp: state values id, id + 0.5, base 100 + id */
    auto add = [&](int32_t sp, int32_t id) {
        auto* r = static_cast<NetSetRecord*>(n.pool->alloc(n.pool, sizeof(NetSetRecord) + 2 * 8, QOV_ALLOC_ZERO));
        r->id = id;
        r->values[0] = id, r->values[1] = id + 0.5, r->values[2] = 100.0 + id;
        ASSERT_EQ(avl->insert(trees[sp], r), r);
        ++counts[sp];
    };
    for (int32_t id : {7, 2, 5}) add(0, id);
    add(1, 4);
    int32_t count = -1;
    const int32_t* ids = nullptr;
    const double* values = nullptr;
    EXPECT_EQ(qovrsknet_GetNetSets(&n, 0, &count, &ids, &values), 0x803FC002u) << "no buffers yet";
    EXPECT_EQ(count, 0);
    ASSERT_EQ(qovrsknet_AllocNetSetBufs(&n), QOV_OK);
    EXPECT_EQ(n.setRoom, 3);
    ASSERT_EQ(qovrsknet_GetNetSets(&n, 0, &count, &ids, &values), QOV_OK);
    ASSERT_EQ(count, 3);
    EXPECT_EQ(std::vector<int32_t>(ids, ids + 3), (std::vector<int32_t>{2, 5, 7}));
    EXPECT_EQ(std::vector<double>(values, values + 9), (std::vector<double>{2, 2.5, 102, 5, 5.5, 105, 7, 7.5, 107}));
    ASSERT_EQ(qovrsknet_GetNetSets(&n, 1, &count, &ids, &values), QOV_OK);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(ids[0], 4);
    EXPECT_EQ(qovrsknet_GetNetSets(&n, 2, &count, &ids, &values), QOV_OK) << "no such sub-portfolio: no sets";
    EXPECT_EQ(count, 0);
    EXPECT_EQ(ids, nullptr);

    /* the merge: four query states, the thread's two at states 1 and 2, then the base column */
    NetMergeState* m = nullptr;
    ASSERT_EQ(qovrsknet_InitC2CMerge(k.h, avl, &m, 5, 0), QOV_OK);
    QoveavlTree* merged = qovrsknetMergeTree(m);
    ASSERT_EQ(qovrsknetAddThreadSets(m, merged, &n, 0, 1, 4), QOV_OK);
    ASSERT_EQ(qovrsknetAddThreadSets(m, merged, &n, 0, 1, 4), QOV_OK) << "a second thread's part of the same sets";
    std::vector<int32_t> got(3);
    std::vector<double> gotValues(15);
    ASSERT_EQ(qovrsknetMergeSets(m, merged, got.data(), gotValues.data()), 3);
    EXPECT_EQ(got, (std::vector<int32_t>{2, 5, 7}));
    EXPECT_EQ(std::vector<double>(gotValues.begin(), gotValues.begin() + 5), (std::vector<double>{0, 4, 5, 0, 204}));

    add(0, 9); /* a set added since the buffers were sized */
    EXPECT_EQ(qovrsknet_GetNetSets(&n, 0, &count, &ids, &values), 0x803FC002u);
    EXPECT_EQ(qovrsknetAddThreadSets(m, merged, &n, 0, 1, 4), 0x803FC002u);
    ASSERT_EQ(qovrsknet_AllocNetSetBufs(&n), QOV_OK);
    ASSERT_EQ(qovrsknet_GetNetSets(&n, 0, &count, &ids, &values), QOV_OK);
    EXPECT_EQ(count, 4);
    qovrsknet_TermC2CMerge(&m);
    for (QoveavlTree* t : trees) avl->destroy(t);
    n.pool->destroy(n.pool);
    k.h->qovExtensionRelease(k.h, &avl->base);
}

TEST(QueryNetting, EveryAllocationFailureOfEitherPoolFailsTheQueryWithoutRows) {
    std::vector<int32_t> groups, sets;
    for (int32_t p = 0; p < 60; ++p) {
        groups.push_back(p % 2);
        sets.push_back(p % 25);   /* more sets per sub-portfolio than one block of records */
    }
    bool ran = false;
    for (int64_t n = -1; n < 40 && !ran; ++n) {
        if (n == 0) continue;
        SCOPED_TRACE(n);
        Captain c(2, groups, sets, signedValue);
        qovrsktest::NetPoolFaults faults(c.core.k.h, n);
        const QovStatus st = c.run({-1, -2});
        if (st == QOV_OK) {
            ran = true;
            EXPECT_TRUE(sameBits(c.row(0, 1), netted(c, 0)));
            continue;
        }
        EXPECT_NE(st, QOV_OK);
        EXPECT_EQ(c.rows, 0);
        EXPECT_EQ(c.headers, nullptr);
        FreeQueryMemory(&c.q);
        for (int32_t t = 0; t < 2; ++t) EXPECT_EQ(c.core.q.threads[t]->netState, nullptr);
    }
    EXPECT_TRUE(ran);
    for (int64_t n = 1; n < 80; ++n) {
        Captain c(2, groups, sets, signedValue);
        qovh_pool_fail_after(c.pool, n);
        const QovStatus st = c.run({-1, -2});
        qovh_pool_fail_after(c.pool, 0);
        if (st == QOV_OK) break;
        EXPECT_EQ(st, QOV_S_NOMEM) << n;
        EXPECT_EQ(c.rows, 0);
    }
}

/*
** Collateral mitigation of the sets of one Captain: sets N0 .. N4 (class
** variable 1, its levels made from their ids), each in one sub-portfolio,
** the cube's mitigation rows run through the compiled method of type COLL,
** the mitigated sums into column 0 of the value groups.
*/
struct Mitigation {
    Captain c;
    netmit::Program prog;
    NameInfo vars[2]{};
    CCVarLevels* cc = nullptr;
    CaptainNode node{};
    Mitigation(int32_t T, std::vector<int32_t> groups, std::vector<int32_t> sets, ValueFn f)
        : c(T, std::move(groups), std::move(sets), std::move(f)), prog(c.core.k.h, T, V, 1) {
        EXPECT_TRUE(prog.ok);
        qovrsknetSetMitigation(&c.core.q, 0);
        for (int32_t v = 0; v < 2; ++v) {
            memset(vars[v].name, ' ', 32);
            memcpy(vars[v].name, v == 0 ? "A" : "NettingSetID", v == 0 ? 1 : 12);
            vars[v].kind = v == 0 ? 1 : 0;
            vars[v].attr[0] = v == 0 ? 8 : netmit::kIdBytes;
        }
        cc = qovrskccInit(c.core.k.h, c.pool, 2, 0, vars, &c.core.q, &c.core.o, 0, c.jnl);
        EXPECT_NE(cc, nullptr);
        for (int32_t id = 0; id < 5; ++id) qovrskccMerge(cc, 1, name(id).data(), 0, 0);
        EXPECT_EQ(qovrskccMergeEnd(cc), QOV_OK);
        prog.attach(&c.core.q, &c.core.ns);
        c.core.ns.taskJnl = c.jnl;
        node.node = &c.core.ns;
        node.isActive = 1;
        node.queryCubes = &c.q;
    }
    ~Mitigation() {
        FreeQueryMemory(&c.q);
        c.q.ccvars = nullptr;
        qovrskccClean(cc);
        c.core.ns.mit = nullptr;
        c.core.ns.methodInstance = nullptr;
        c.core.ns.compiler = nullptr;
        c.core.q.executor = nullptr;
        c.core.q.runMethod = nullptr;
    }
    static std::string name(int32_t id) { return "N" + std::to_string(id) + std::string(netmit::kIdBytes - 2, ' '); }
    /* The query by class variable 0, then the mitigation of its sets by these rows (after armed, when given). */
    QovStatus run(const std::vector<netmit::Row>& rows, const std::function<void()>& armed = nullptr) {
        c.core.cubes[0].mitigation = prog.rows(rows);
        const QovStatus st = c.run({-1, -2});
        if (st != QOV_OK) return st;
        c.q.ccvars = cc;
        if (armed) armed();
        return qovrsknet_MitigateCpn(&node);
    }
    /* The journal's lines that hold text. */
    bool journalHas(const std::wstring& text) const {
        for (int64_t i = 0; i < c.jnl->lineCount(c.jnl); ++i)
            if (qovrsktest::journalLine(c.jnl, i).find(text) != std::wstring::npos) return true;
        return false;
    }
};

/*
** The test's own mitigated netting of group g: each set's positive part
** in a column, run through the COLL rows of its set in their order, then
** summed (a missing set: the state column missing, the base case without it).
*/
std::vector<double> mitigatedNetting(const Captain& c, int32_t g, const std::vector<netmit::Row>& rows) {
    std::vector<double> want(kStates + 1, 0.0);
    for (int32_t s = 0; s <= kStates; ++s)
        for (int32_t id = 0; id < 64; ++id) {
            double sum = 0;
            bool any = false, miss = false;
            for (int32_t p = 0; p < c.P; ++p) {
                if (c.group[static_cast<size_t>(p)] != g || c.set[static_cast<size_t>(p)] != id) continue;
                any = true;
                const double v = c.value(p, s, 1);
                if (isMissing(v)) miss = true;
                else sum += v;
            }
            if (!any) continue;
            double& w = want[static_cast<size_t>(s)];
            if (miss) {
                if (s < kStates) w = missing();
                continue;
            }
            const double positive = sum > 0 ? sum : 0;
            double mitigated = positive;
            for (const netmit::Row& r : rows)
                if (r.type == "COLL" && r.set == "N" + std::to_string(id)) mitigated = netmit::mitigated(mitigated, positive, r.amount);
            if (!isMissing(w)) w += mitigated;
        }
    return want;
}

TEST(QueryNettingMitigation, EachSetsPositivePartIsMitigatedByItsRowsBeforeTheSubPortfoliosSum) {
    /* groups 0 and 1 alternate (sets N0, N2 and N1, N3), position 12 alone in group 2 (N4) */
    std::vector<int32_t> groups, sets;
    for (int32_t p = 0; p < 13; ++p) {
        groups.push_back(p < 12 ? p % 2 : 2);
        sets.push_back(p < 12 ? p % 2 + 2 * ((p / 2) % 2) : 4);
    }
    /* exposures of -16 .. 24 a position; position 5 has none in state 2 */
    const ValueFn value = [](int32_t p, int32_t s, int32_t m) {
        if (m == 0) return 10.0 * p + s;
        if (p == 5 && s == 2) return missing();
        return 4.0 * ((p * 7 + s * 3) % 11 - 4);
    };
    const std::vector<netmit::Row> rows = {
        {"N0", "COLL", 30}, {"N3", "COLL", 7}, {"N9", "COLL", 5},   /* N9: a set the query does not hold */
        {"N2", "SWAP", 5},                                          /* a type without a method */
        {"N0", "COLL", 4},                                          /* a second collateral of N0 */
        {"N4", "COLL", 1000},                                       /* more than the set: 0 */
    };
    for (int32_t T : {1, 4}) {
        SCOPED_TRACE(T);
        Mitigation m(T, groups, sets, value);
        ASSERT_EQ(m.run(rows), QOV_OK);
        ASSERT_EQ(m.c.rows, 3 * V);
        bool halves = false, wholes = false;
        for (int32_t g = 0; g < 3; ++g) {
            SCOPED_TRACE(g);
            const std::vector<double> want = mitigatedNetting(m.c, g, rows), got = m.c.row(g, 0);
            for (int32_t s = 0; s <= kStates; ++s)
                EXPECT_TRUE(sameBits({got[static_cast<size_t>(s)]}, {want[static_cast<size_t>(s)]}))
                    << "state " << s << ": " << got[static_cast<size_t>(s)] << " for " << want[static_cast<size_t>(s)];
            EXPECT_NE(want, netted(m.c, g)) << "the collateral lowers the netted sums";
            EXPECT_TRUE(sameBits(m.c.row(g, 1), plain(m.c, g, 1))) << "the exposure keeps its sums";
            for (int32_t s = 0; s <= kStates; ++s) {
                double n0 = 0;
                for (int32_t p = 0; p < 12; p += 4) n0 += value(p, s, 1);
                halves = halves || (n0 > 0 && n0 <= 20);
                wholes = wholes || n0 > 20;
            }
        }
        EXPECT_TRUE(halves && wholes) << "the method's two branches are both taken";
        EXPECT_TRUE(m.journalHas(L"'N2'")) << "message 223 names the set whose type has no method";
        EXPECT_FALSE(m.journalHas(L"'N9'")) << "a set the query does not hold is left silently";
        for (int32_t t = 0; t < T; ++t) EXPECT_EQ(m.c.core.q.threads[t]->netState, nullptr) << "released after the sums";
    }
}

TEST(QueryNettingMitigation, AFailingMethodFailsTheQueryWithItsMessageAndReleasesTheSets) {
    const std::vector<int32_t> groups = {0, 0, 1, 1}, sets = {0, 0, 1, 1};
    for (int32_t T : {1, 3}) {
        SCOPED_TRACE(T);
        Mitigation m(T, groups, sets, signedValue);
        EXPECT_EQ(m.run({{"N1", "COLL", 2}, {"N0", "COLL", 99}}), 0x803FC009u);
        EXPECT_TRUE(m.journalHas(L"The mitigation of netting sets failed."));
        for (int32_t t = 0; t < T; ++t) EXPECT_EQ(m.c.core.q.threads[t]->netState, nullptr);
    }
    /* rows without the node's description of their fields cannot be read: the query fails rather than go unmitigated */
    {
        Mitigation m(2, groups, sets, signedValue);
        EXPECT_EQ(m.run({{"N1", "COLL", 2}}, [&] { m.c.core.ns.mit = nullptr; }), 0x803FC009u);
        EXPECT_TRUE(m.journalHas(L"The mitigation rows name no netting set or no mitigation type."));
        for (int32_t t = 0; t < 2; ++t) EXPECT_EQ(m.c.core.q.threads[t]->netState, nullptr);
    }
    /* the n-th allocation of every pricing thread's pool fails during the mitigation, for every n */
    bool clean = false;
    int32_t failures = 0;
    for (int64_t n = 1; n < 20 && !clean; ++n) {
        SCOPED_TRACE(n);
        Mitigation f(2, groups, sets, signedValue);
        int64_t pools = 0;
        const QovStatus st = f.run({{"N1", "COLL", 2}, {"N0", "COLL", 3}, {"N1", "COLL", 1}}, [&] {
            pools = qovh_pool_count(f.c.core.k.h);
            for (int32_t t = 0; t < 2; ++t) qovh_pool_fail_after(f.c.core.q.threads[t]->pool, n);
        });
        for (int32_t t = 0; t < 2; ++t) qovh_pool_fail_after(f.c.core.q.threads[t]->pool, 0);
        EXPECT_EQ(qovh_pool_count(f.c.core.k.h), pools - 2) << "each thread's netting pool is released";
        for (int32_t t = 0; t < 2; ++t) EXPECT_EQ(f.c.core.q.threads[t]->netState, nullptr);
        clean = st == QOV_OK;
        if (!clean) {
            ++failures;
            EXPECT_EQ(st, 0x803FC009u);
            EXPECT_TRUE(f.journalHas(L"The mitigation of netting sets failed."));
        }
    }
    EXPECT_TRUE(clean) << "some n lets every row through";
    EXPECT_GT(failures, 0);
    /* without a mitigation row the sets' positive parts are summed as without mitigation */
    Mitigation m(2, groups, sets, signedValue);
    ASSERT_EQ(m.run({}), QOV_OK);
    for (int32_t g = 0; g < 2; ++g) EXPECT_TRUE(sameBits(m.c.row(g, 0), netted(m.c, g)));
}

/*
** Rows that each hold one sub-portfolio's part of one set (summed without
** netting, by group and set): the set of every row runs through its rows
** and the row's mitigated column (0) takes the mitigated positive part of
** its exposure (column 1), which keeps its plain sums; a missing exposure
** stays missing in its state (the base case sums without it). A row
** marked as no set keeps its sums.
*/
TEST(QueryNettingMitigation, RowsOfJoinedSetsTakeTheirSetsMitigatedPositivePartInTheMitigatedColumnOnly) {
    std::vector<int32_t> groups, sets;
    for (int32_t p = 0; p < 12; ++p) {
        groups.push_back(p % 2);
        sets.push_back(p % 2 + 2 * ((p / 2) % 2));
    }
    const ValueFn value = [](int32_t p, int32_t s, int32_t m) {
        if (m == 0) return 10.0 * p + s;
        if (p == 5 && (s == 2 || s == kStates)) return missing();
        return 4.0 * ((p * 7 + s * 3) % 11 - 4);
    };
    const std::vector<netmit::Row> rows = {{"N0", "COLL", 30}, {"N3", "COLL", 7}, {"N0", "COLL", 4}, {"N1", "COLL", 2}};
    for (int32_t T : {1, 4}) {
        SCOPED_TRACE(T);
        Mitigation m(T, groups, sets, value);
        m.c.core.cubes[0].mitigation = m.prog.rows(rows);
        /* the parts' plain sums, as the leaves of a hierarchy sum them before they are joined */
        m.c.core.q.nettingSwitch = 0;
        ASSERT_EQ(m.c.run({-1, -1}), QOV_OK);
        m.c.core.q.nettingSwitch = 1;
        m.c.q.ccvars = m.cc;
        ASSERT_EQ(m.c.rows, 4 * V);
        /* the set of each sample row; the row of N2 is left out */
        std::vector<int32_t> of(4, -1);
        for (int32_t h = 0; h < m.c.rows; ++h)
            if (m.c.classKeys[2 * h + 1] != 2) of[static_cast<size_t>(m.c.headers[h].node)] = m.c.classKeys[2 * h + 1];
        ASSERT_EQ(qovrsknetMitigateRows(&m.c.core.ns, &m.c.q, m.c.q.samples, of.data()), QOV_OK);
        for (int32_t h = 0; h < m.c.rows; ++h) {
            const int32_t g = m.c.classKeys[2 * h], id = m.c.classKeys[2 * h + 1], var = m.c.headers[h].var;
            SCOPED_TRACE(testing::Message() << "group " << g << ", set N" << id << ", variable " << var);
            std::vector<double> got(kStates + 1), sum(kStates + 1, 0.0);
            ASSERT_NE(GetQueryRow(&m.c.q, &m.c.headers[h], got.data(), kStates + 1), nullptr);
            for (int32_t p = 0; p < m.c.P; ++p)
                if (groups[static_cast<size_t>(p)] == g && sets[static_cast<size_t>(p)] == id)
                    for (int32_t s = 0; s <= kStates; ++s) {
                        const double v = value(p, s, var == 0 && id == 2 ? 0 : 1);
                        if (s < kStates || !isMissing(v)) sum[static_cast<size_t>(s)] += v;
                    }
            std::vector<double> want = sum;
            for (int32_t s = 0; var == 0 && id != 2 && s <= kStates; ++s) {
                double& w = want[static_cast<size_t>(s)];
                if (isMissing(w)) continue;
                const double positive = w > 0 ? w : 0;
                w = positive;
                for (const netmit::Row& r : rows)
                    if (r.set == "N" + std::to_string(id)) w = netmit::mitigated(w, positive, r.amount);
            }
            EXPECT_TRUE(sameBits(got, want));
            if (var == 0 && id == 0) {
                EXPECT_NE(want, sum) << "the collateral lowers the set";
            }
        }
        for (int32_t t = 0; t < T; ++t) EXPECT_EQ(m.c.core.q.threads[t]->netState, nullptr) << "released after the sums";
    }
}

}  // namespace

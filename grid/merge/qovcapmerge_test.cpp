/*
** Packed key values: the key length, values of numeric and text variables
** with their zero filler, left-out variables, levels without a value, the
** compacted form with a fixed level, and one key for 0.0 and -0.0. The
** side counts and the computed roll-up values of a STRESS merge summed
** over three Captains.
*/
#include "grid/merge/qovcapmerge.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "grid/cube/cbfmemfile_test.h"
#include "grid/merge/cqgrid_test.h"
#include "grid/node/gridslots_test.h"
#include "grid/node/ostrel.h"
#include "grid/pricing-setup/ostrel_setup.h"
#include "grid/pricing-setup/ostrelgc.h"
#include "grid/pricing/qovrsk.h"
#include "grid/query/ostrelgq.h"
#include "grid/query/qovrskccvars.h"
#include "grid/query/qovrhierrollup.h"
#include "grid/query/qovrskcru.h"
#include "grid/query/qovrskq.h"
#include "qov/hostapi.h"
#include "qovext.h"
#include "testkit.h"

namespace {

struct Keys {
    qovt::Kernel k;
    QOVPool* pool = nullptr;
    OSTREL_OPTIONS o{};
    NameInfo vars[3]{};
    CCVarLevels* s = nullptr;
    Keys() {
        QOVPoolParams pp{};
        pool = k.h->qovPoolCreate(k.h, &pp, L"test", nullptr);
        o.runType = OSTREL_TASK_QUERY;
        const int32_t kind[3] = {1, 0, 0}, length[3] = {8, 5, 8};
        for (int32_t v = 0; v < 3; ++v) {
            memset(vars[v].name, ' ', 32);
            vars[v].kind = static_cast<uint8_t>(kind[v]);
            vars[v].attr[0] = length[v];
        }
        s = qovrskccInit(k.h, pool, 3, 0, vars, nullptr, &o, 0, nullptr);
    }
    ~Keys() {
        qovrskccClean(s);
        pool->destroy(pool);
    }
    std::string key(const int32_t* levels) {
        std::vector<uint8_t> out(static_cast<size_t>(qovcapKeyLength(s, levels)), 0);
        GetKeyValues(s, levels, out.data());
        return std::string(out.begin(), out.end());
    }
};

std::string hexOf(const std::string& b) {
    cbftest::MemFile f;
    f.put(0, b.data(), static_cast<int64_t>(b.size()));
    return f.hex();
}

/* The distribution reads a class variable's selection as received; one outside the selection is unknown here. */
TEST(SubportDistribution, AClassVariablesSelectionIsReadAsReceivedAndUnknownOutsideIt) {
    int32_t selection[3] = {-2, -1, 4};
    OSTREL_CROSINFO record{};
    record.field8 = reinterpret_cast<uint64_t>(selection);
    OSTREL_CROSINFO none{};
    const struct {
        const OSTREL_CROSINFO* record;
        int32_t idx, want;
    } cases[] = {{&record, 0, -2},   {&record, 1, -1}, {&record, 2, 4},   {&record, -1, -100},
                 {&record, 3, -100}, {&none, 0, -100}, {nullptr, 1, -100}};
    for (const auto& c : cases) EXPECT_EQ(CcVarIdxToOrigCInType(nullptr, c.record, 3, c.idx), c.want) << c.idx;
}

TEST(PackedKeys, NumericAndTextValuesWithFillerLeftOutVariablesAndMissingLevels) {
    Keys k;
    ASSERT_NE(k.s, nullptr);
    const double x = 2.0;
    ASSERT_EQ(qovrskccMerge(k.s, 0, &x, 0, 0), 0);
    ASSERT_EQ(qovrskccMerge(k.s, 1, "ABCDE", 0, 0), 0);
    ASSERT_EQ(qovrskccMerge(k.s, 2, "EIGHTBYT", 0, 0), 0);
    ASSERT_EQ(qovrskccDoneNormalize(k.s), QOV_OK);
    const int32_t all[3] = {0, 0, 0}, none[3] = {-2, -2, -2}, textOnly[3] = {-2, 0, -2}, unknown[3] = {5, 3, -2};
    EXPECT_EQ(qovcapKeyLength(k.s, all), 24);
    EXPECT_EQ(qovcapKeyLength(k.s, none), 0);
    EXPECT_EQ(hexOf(k.key(all)), cbftest::hexOf("0000000000000040 4142434445000000 4549474854425954"));
    EXPECT_EQ(hexOf(k.key(textOnly)), cbftest::hexOf("4142434445000000")) << "length 5 takes 8, the last 3 zero";
    EXPECT_EQ(hexOf(k.key(unknown)), cbftest::hexOf("0000000000feffff 2020202020000000")) << "missing value, blanks";

    const int32_t classIndex[3] = {0, -1, -2}, grouping[1] = {0};
    std::vector<uint8_t> out(16, 0);
    GetKeyValuesCompacted(k.s, classIndex, grouping, out.data());
    EXPECT_EQ(std::string(out.begin(), out.end()), k.key(textOnly).insert(0, k.key(all).substr(0, 8)))
        << "the fixed level 0 packs its value whatever the list holds";
}

TEST(PackedKeys, PlusAndMinusZeroInEitherOrderGiveOneKey) {
    std::string keys[2];
    const double orders[2][2] = {{0.0, -0.0}, {-0.0, 0.0}};
    for (int32_t i = 0; i < 2; ++i) {
        Keys k;
        ASSERT_NE(k.s, nullptr);
        int32_t first[3] = {0, -2, -2}, second[3] = {0, -2, -2};
        uint8_t a[8], b[8];
        memcpy(a, &orders[i][0], 8);
        memcpy(b, &orders[i][1], 8);
        ASSERT_EQ(qovrskccNormalizeLevelKeys(k.s, first, a, 8), QOV_OK);
        ASSERT_EQ(qovrskccNormalizeLevelKeys(k.s, second, b, 8), QOV_OK);
        ASSERT_EQ(qovrskccDoneNormalize(k.s), QOV_OK);
        EXPECT_EQ(first[0], second[0]);
        EXPECT_EQ(k.key(first), k.key(second));
        keys[i] = k.key(first);
    }
    EXPECT_EQ(keys[0], keys[1]);
    EXPECT_EQ(keys[0], std::string(8, '\0'));
}

/* The messages a node sent: destination, element type and bytes. */
struct Sent {
    int32_t dest;
    QovGridHandle type;
    std::string bytes;
};
std::vector<Sent> gSent;

QovStatus recordSend(const void* buf, int32_t count, QovGridHandle type, int32_t dest, int32_t tag, QovGridHandle) {
    EXPECT_EQ(tag, 0);
    const int32_t size = type == gridtest::kByte ? 1 : type == gridtest::kInt32 ? 4 : 8;
    gSent.push_back({dest, type, std::string(static_cast<const char*>(buf), static_cast<size_t>(count) * size)});
    return QOV_OK;
}

/* A grid table whose sends are recorded, installed while alive. */
struct RecordingGrid {
    GridFunctionSlots t{};
    void* previous = gridstuff;
    RecordingGrid() {
        gridtest::fillSlots(t, 2, recordSend, nullptr, nullptr, nullptr, nullptr, nullptr);
        gridstuff = &t;
        gSent.clear();
    }
    ~RecordingGrid() { gridstuff = previous; }
};

std::string ints(std::initializer_list<int32_t> v) {
    std::string s;
    for (int32_t x : v) s.append(reinterpret_cast<const char*>(&x), 4);
    return s;
}

TEST(HeaderBlock, BlockFormCarriesKeyLengthRowsLevelsAndOneKeyPerSubPortfolio) {
    Keys k;
    ASSERT_NE(k.s, nullptr);
    for (double x : {2.0, 3.0}) qovrskccMerge(k.s, 0, &x, 0, 0);
    qovrskccMerge(k.s, 1, "ABCDE", 0, 0);
    ASSERT_EQ(qovrskccDoneNormalize(k.s), QOV_OK);
    const std::string rows = "r0r0r0r0r1r1r1r1r2r2r2r2r3r3r3r3";   /* four rows of 8 bytes, two per sub-portfolio */
    const int32_t levels[12] = {0, 0, -2, 0, 0, -2, 1, 0, -2, 1, 0, -2};
    RecordingGrid grid;
    ASSERT_EQ(SendHeaders(k.s, k.pool, 2, 1, 4, 2, rows.data(), 8, levels, 3, 0), QOV_OK);
    ASSERT_EQ(gSent.size(), 6u);
    EXPECT_EQ(gSent[0].bytes, ints({16}));
    EXPECT_EQ(gSent[1].bytes, ints({1}));
    EXPECT_EQ(gSent[2].bytes, rows);
    EXPECT_EQ(gSent[3].bytes, ints({-1}));
    EXPECT_EQ(gSent[4].bytes, ints({0, 0, -2, 0, 0, -2, 1, 0, -2, 1, 0, -2}));
    EXPECT_EQ(gSent[4].type, gridtest::kInt32);
    EXPECT_EQ(hexOf(gSent[5].bytes), cbftest::hexOf("0000000000000040 4142434445000000"
                                                    "0000000000000840 4142434445000000"));
    for (const Sent& m : gSent) EXPECT_EQ(m.dest, 1);

    for (const auto& [participating, noKeys] : {std::pair{0, 0}, std::pair{2, 1}}) {
        gSent.clear();
        ASSERT_EQ(SendHeaders(k.s, k.pool, participating, 1, 4, 2, rows.data(), 8, levels, 3, noKeys), QOV_OK);
        ASSERT_EQ(gSent.size(), 5u) << "no key message";
        EXPECT_EQ(gSent[0].bytes, ints({0}));
    }
    gSent.clear();
    ASSERT_EQ(SendHeaders(k.s, k.pool, 2, 1, 0, 2, nullptr, 8, levels, 3, 0), QOV_OK);
    EXPECT_EQ(gSent.size(), 3u) << "no rows: K 0, 1 and -1 only; empty messages are not sent";
    gSent.clear();
    qovh_pool_fail_after(k.pool, 1);
    EXPECT_EQ(SendHeaders(k.s, k.pool, 2, 1, 4, 2, rows.data(), 8, levels, 3, 0), QOV_S_NOMEM);
    qovh_pool_fail_after(k.pool, 0);
    EXPECT_TRUE(gSent.empty()) << "nothing is sent without the key buffer";
}

TEST(HeaderBlock, SubPortfolioCountsAndMarkToMarketOnlyValues) {
    int32_t V = 0;
    EXPECT_EQ(QueryNumSubports(13, 2, 3, &V), 2) << "truncated";
    EXPECT_EQ(V, 6);
    EXPECT_EQ(QueryNumSubports(12, 2, 0, nullptr), 6) << "at least one horizon";
    struct Case {
        int32_t kind, a, b, flag;
        int64_t want;
    };
    const Case cases[] = {{2, 0, 0, 0, 0}, {4, 1, 0, 0, 0}, {5, 0, 0, 0, 0}, {6, 0, 0, 0, 0}, {7, 0, 0, 0, 0},
                          {0, 0, 0, 0, 3 * 5}, {1, 2, 0, 0, 2 * 3 * 5}, {0, 0, 8, 0, 4 * 5}, {3, 1, 0, 1, 0}, {3, 1, 0, 0, 15}};
    for (const Case& c : cases) EXPECT_EQ(GetNumMtmOnlyVals(c.kind, 5, 3, 2, c.a, c.b, c.flag), c.want) << c.kind << " " << c.a;
}

TEST(SampleRows, StatesAddWithKeepMissingOffTheBaseCaseTailWithItOn) {
    const uint64_t bits = 0xFFFFFE0000000000ull;
    double m;
    memcpy(&m, &bits, 8);
    /* two states of two values, then a base-case tail of two values and one mark-to-market-only value */
    double row[7] = {1, 2, 3, 4, 10, 20, 30};
    const double received[7] = {m, 1, 1, 8.99e307, m, 5, m};
    AddSampleRow(row, received, 4, 3);
    uint64_t got = 0;
    memcpy(&got, &row[0], 8);
    EXPECT_EQ(got, bits) << "a missing received state value makes the sum missing";
    EXPECT_EQ(row[1], 3.0);
    EXPECT_EQ(row[2], 4.0);
    EXPECT_EQ(row[3], 1.7976931348623157e308);
    EXPECT_EQ(row[4], 10.0) << "the base case keeps its value beside a missing one";
    EXPECT_EQ(row[5], 25.0);
    EXPECT_EQ(row[6], 30.0);

    qovt::Kernel k;
    QOVPoolParams pp{};
    QOVPool* pool = k.h->qovPoolCreate(k.h, &pp, L"q", nullptr);
    ThreadQuerySamples s{};
    s.valuesPerNode = 7;
    ASSERT_EQ(AllocSamples(pool, &s, 3), QOV_OK);
    EXPECT_EQ(s.vectors[2] - s.vectors[0], 14);
    EXPECT_EQ(s.vectors[1][6], 0.0);
    qovh_pool_fail_after(pool, 2);
    EXPECT_EQ(AllocSamples(pool, &s, 3), QOV_S_NOMEM);
    qovh_pool_fail_after(pool, 0);
    pool->destroy(pool);
}

}  // namespace

/* ===================================================== Side counts of a stress merge */

namespace {

constexpr int32_t kCpns = 3, kKeys = 6, kHeldKeys = 4, kScen = 2;

/* Captain r holds the keys k with k % 3 != r, so that every key lies on two Captains. */
int32_t heldKey(int32_t r, int32_t i) {
    int32_t k = -1;
    for (int32_t n = 0; n <= i; ++n)
        do ++k;
        while (k % kCpns == r);
    return k;
}
/* The counts the base-case thread of Captain r keeps for key k: per cube, then per added scenario kinds 1 and 2. */
int32_t cubeCount(int32_t r, int32_t k) { return 100 * r + k + 1; }
int32_t scenCount(int32_t r, int32_t k, int32_t l, int32_t e) { return 1000 * l + 10 * k + e + r + 1; }
/* Its computed roll-up value j for key k; Captain 1's second value of key 2 is missing. */
constexpr int32_t kUnits = 2;
double unitValue(int32_t r, int32_t k, int32_t j) {
    if (r == 1 && k == 2 && j == 1) return qovrskMissing();
    return 0.25 * (r + 1) + k + 10.0 * j;
}

/* One Captain of a STRESS query by position: its rows, level numbers and the base-case thread's samples. */
struct StressCaptain {
    NodeState ns{};
    QovrskPrivate compute{};
    QOVPool* pool = nullptr;
    QOVPool* queryPool = nullptr;
    QOVJournal* jnl = nullptr;
    NameInfo var{};
    CCVarLevels* cc = nullptr;
    QueryCubes q{};
    ThreadQuerySamples samples{};
    ThreadQuerySamples* samplesOf[1] = {&samples};
    CpnScenario added[kScen + 1]{};   /* the last: an inactive scenario that ends the list, when asked */
    std::vector<int32_t> order, counts;
    int32_t classIndex[1] = {-1};
    OSTREL_CROSINFO record{};
    CaptainMergeWork work{};
    CapMergeCtx m{};
    uint8_t* rows = nullptr;
    int32_t* levels = nullptr;
    NameInfo unitDesc[kUnits]{};
    uint8_t unitFlags[kUnits]{};
    ComputedColumns columns{};

    /*
    ** units: the query has kUnits computed roll-up units, which the base-case thread summed per node;
    ** idleLast: an inactive added scenario follows the kScen active ones
    */
    StressCaptain(QOVHandle* h, int32_t rank, bool units = false, bool idleLast = false) {
        QOVPoolParams pp{};
        pool = h->qovPoolCreate(h, &pp, L"CaptainNodePool", nullptr);
        QOVJournalParams jp{};
        h->qovJnlCreate(h, &jp, L"CaptainTaskJnl", &jnl);
        ns.base.pool = pool;
        ns.ownRank = rank;
        ns.generalRank = kCpns;
        ns.captains = kCpns;
        ns.workers = cqtest::kWorkers;
        ns.horizons = 1;
        ns.activeCount = kCpns;
        ns.baseCaptain = kCpns - 1;
        ns.allStates = 1;
        ns.taskJnl = ns.errJnl = jnl;
        ns.options.runType = OSTREL_TASK_STRESS;
        ns.options.threadsPerNode = 1;
        compute.host = h;
        compute.node = &ns;
        compute.gridThreadCount = 1;
        compute.shape.horizons = 1;
        compute.shape.cubeCount = 1;
        compute.shape.expectedPositions = -1;
        SetQovrskPrivate(&compute, &ns.options);
        for (int32_t e = 0; e < kScen; ++e) {
            added[e].active = 1;
            added[e].next = e + 1 < kScen ? &added[e + 1] : nullptr;
        }
        if (idleLast) added[kScen - 1].next = &added[kScen];
        compute.addedScenarios = added;
        memset(var.name, ' ', 32);
        var.name[0] = 'A';
        var.kind = 1;
        var.attr[0] = 8;
        cc = qovrskccInit(h, pool, 1, 0, &var, &compute, &ns.options, 0, jnl);
        for (int32_t i = 0; i < kHeldKeys; ++i) {
            const double x = heldKey(rank, i);
            qovrskccMerge(cc, 0, &x, 0, 0);
        }
        qovrskccMergeEnd(cc);
        q.host = h;
        q.avl = reinterpret_cast<QoveavlExt*>(h->qovExtensionLoad(h, L"qoveavl", 7, nullptr, nullptr));
        q.ccvars = cc;
        q.options = &ns.options;
        q.K = 1;
        q.activeCubes = 1;
        q.cubeCount = 1;
        q.compute = &compute;
        q.V = 1;
        q.totalStates = 1;
        q.samples = samplesOf;
        for (int32_t r = 0; r < kCpns; ++r) {
            order.push_back(r);
            counts.push_back(kHeldKeys);
        }
        record.word0 = 1;
        record.word4 = 1;
        record.field8 = reinterpret_cast<uint64_t>(classIndex);
        QOVPoolParams qp{};
        qp.flags = 1;
        queryPool = h->qovPoolCreate(h, &qp, L"CaptQueryPool", nullptr);
        rows = static_cast<uint8_t*>(queryPool->alloc(queryPool, kHeldKeys * 88, QOV_ALLOC_ZERO));
        levels = static_cast<int32_t*>(queryPool->alloc(queryPool, kHeldKeys * 4, QOV_ALLOC_ZERO));
        samples.valuesPerNode = 2;
        samples.baseCase = 1;
        samples.baseOffset = 1;
        samples.states = 1;
        samples.groups = 1;
        samples.scenEntries = kScen;
        AllocSamples(queryPool, &samples, kHeldKeys);
        samples.groupCounts = static_cast<int32_t*>(queryPool->alloc(queryPool, kHeldKeys * 4, QOV_ALLOC_ZERO));
        for (int32_t*& c : samples.scenCounts) c = static_cast<int32_t*>(queryPool->alloc(queryPool, kHeldKeys * kScen * 4, QOV_ALLOC_ZERO));
        if (units) {
            columns.count = kUnits;
            columns.desc = unitDesc;
            columns.flags = unitFlags;
            ns.computed = &columns;
            qovrskSetNumCrus(&ns, kUnits);
            qovrskSetCruSize(&ns, kUnits);
            samples.cruSize = kUnits;
            samples.cruSums = static_cast<double*>(queryPool->alloc(queryPool, kHeldKeys * kUnits * 8, QOV_ALLOC_ZERO));
        }
        /* the run's row i is the tree's node (i + 1) mod 4: the counts are kept by that number */
        for (int32_t i = 0; i < kHeldKeys; ++i) {
            const int32_t node = (i + 1) % kHeldKeys, key = heldKey(rank, i);
            reinterpret_cast<QueryHeader*>(rows + i * 88)->node = node;
            reinterpret_cast<QueryHeader*>(rows + i * 88)->frequency = 1;
            const double x = key;
            levels[i] = qovrskccKey2Int(cc, 0, &x);
            samples.vectors[node][0] = key;
            samples.vectors[node][1] = 2.0 * key;
            samples.groupCounts[node] = cubeCount(rank, key);
            for (int32_t l = 0; l < 2; ++l)
                for (int32_t e = 0; e < kScen; ++e) samples.scenCounts[l][node * kScen + e] = scenCount(rank, key, l, e);
            for (int32_t j = 0; units && j < kUnits; ++j) samples.cruSums[node * kUnits + j] = unitValue(rank, key, j);
        }
        m.ns = &ns;
        m.q = &q;
        m.pool = queryPool;
        m.record = &record;
        m.kind = 1;
        m.CV = 1;
        m.outVars = 1;
        m.horizons = 1;
        m.rowSize = 88;
        m.order = order.data();
        m.orderLength = kCpns;
        m.cpnCounts = counts.data();
        m.firstActive = 0;
        m.groupByVar = -1;
        m.w = &work;
    }
    ~StressCaptain() {
        ns.computed = nullptr;
        CaptainMergeRelease(&m);
        compute.addedScenarios = nullptr;
        if (queryPool != nullptr) queryPool->destroy(queryPool);
        qovrskccClean(cc);
        CleanQovrsk(&compute);
        if (q.avl != nullptr) compute.host->qovExtensionRelease(compute.host, &q.avl->base);
        jnl->destroy(jnl);
        pool->destroy(pool);
    }
};

/* The General's side of the merge: the distribution's sync point, then per owner its total, own step and rounds. */
QovStatus generalOfMerge(GeneralNode* g) {
    NodeState* ns = g->node;
    QovStatus st = genSyncPoint(g, QOV_OK);
    for (int32_t e = 0; e < kCpns && st == QOV_OK; ++e) {
        int32_t F = 0;
        ostrelRecvInt(&F, ns->baseCaptain);
        if (F == 0) continue;
        st = genSyncPoint(g, QOV_OK);
        QovStatus v = QOV_OK;
        while (st == QOV_OK && v == QOV_OK) v = genSyncPoint(g, QOV_OK);
        if (v != 0x803FC064u) st = v;
    }
    return st;
}

/*
** A STRESS value query whose sub-portfolios lie on two Captains each:
** after the merge every key's owner holds, beside the summed sample rows,
** the per-cube count and both counts of each added scenario summed over
** the two Captains, read by each sub-portfolio's own number. Before, no
** count went into the merge and every Captain sent the General zeros.
** With an inactive scenario last in the list the samples count the
** active ones alone, and each count goes to its scenario's place, the
** inactive one's staying 0 (before, they went to the last places).
*/
void stressMerge(bool units, bool idleLast = false) {
    qovt::Kernel k;
    QOVHandle* previous = Exported_QOVHandle;
    Exported_QOVHandle = k.h;
    cqtest::Grid grid;
    cqtest::install(grid, kCpns);
    std::vector<std::unique_ptr<StressCaptain>> cpns;
    for (int32_t r = 0; r < kCpns; ++r) cpns.push_back(std::make_unique<StressCaptain>(k.h, r, units, idleLast));
    EXPECT_EQ(MergeCruWidth(&cpns[0]->m), units ? kUnits : 0);
    const int32_t scenarios = kScen + (idleLast ? 1 : 0);
    int32_t P = -1;
    EXPECT_EQ(MergeCountsWidth(&cpns[0]->m, &P), 1 + 2 * scenarios);
    EXPECT_EQ(P, scenarios);
    NodeState gns{};
    QOVJournal* gj = nullptr;
    QOVJournalParams jp{};
    k.h->qovJnlCreate(k.h, &jp, L"GeneralTaskJnl", &gj);
    gns.ownRank = gns.generalRank = kCpns;
    gns.captains = kCpns;
    gns.isGeneral = 1;
    gns.baseCaptain = kCpns - 1;
    gns.taskJnl = gns.errJnl = gj;
    GeneralNode g{};
    g.node = &gns;
    const auto st = cqtest::run(
        grid, [&](int32_t r) { return CaptainMergeLoop(&cpns[static_cast<size_t>(r)]->m, kHeldKeys, cpns[static_cast<size_t>(r)]->rows,
                                                       cpns[static_cast<size_t>(r)]->levels); },
        [&] { return generalOfMerge(&g); });
    for (QovStatus s : st) EXPECT_EQ(s, QOV_OK);
    std::map<int32_t, int32_t> seen;
    for (const auto& c : cpns) {
        const MergeTree* t = c->m.merged;
        if (t == nullptr) continue;
        for (void* x = t->avl->first(t->tree); x != nullptr; x = t->avl->next(x)) {
            const auto* p = reinterpret_cast<const CapSubport*>(static_cast<MergeNode*>(x)->slots[0]);
            double key = -1;
            memcpy(&key, qovrskccInt2Key(c->cc, 0, p->levels[0]), 8);
            const int32_t kk = static_cast<int32_t>(key);
            SCOPED_TRACE("key " + std::to_string(kk));
            ++seen[kk];
            std::vector<int32_t> want(static_cast<size_t>(1 + 2 * scenarios), 0);
            double v0 = 0;
            for (int32_t r = 0; r < kCpns; ++r) {
                if (kk % kCpns == r) continue;
                want[0] += cubeCount(r, kk);
                for (int32_t l = 0; l < 2; ++l)
                    for (int32_t e = 0; e < kScen; ++e) want[static_cast<size_t>(1 + l * scenarios + e)] += scenCount(r, kk, l, e);
                v0 += kk;
            }
            ASSERT_NE(p->counts, nullptr);
            EXPECT_EQ(std::vector<int32_t>(p->counts, p->counts + 1 + 2 * scenarios), want);
            EXPECT_EQ(c->samples.vectors[p->number][0], v0) << "the sample rows merge with their counts";
            if (!units) {
                EXPECT_EQ(p->cru, nullptr);
                continue;
            }
            ASSERT_NE(p->cru, nullptr);
            for (int32_t j = 0; j < kUnits; ++j) {
                double sum = 0;
                for (int32_t r = 0; r < kCpns; ++r)
                    if (kk % kCpns != r) sum += unitValue(r, kk, j);
                if (sum != sum) EXPECT_NE(p->cru[j], p->cru[j]) << "a missing value on either Captain makes the sum missing";
                else EXPECT_EQ(p->cru[j], sum) << "unit " << j;
            }
        }
    }
    EXPECT_EQ(seen.size(), static_cast<size_t>(kKeys));
    for (const auto& [key, n] : seen) EXPECT_EQ(n, 1) << "key " << key << " has one owner";
    cpns.clear();
    gj->destroy(gj);
    gridstuff = nullptr;
    cqtest::grid = nullptr;
    Exported_QOVHandle = previous;
}

TEST(StressMerge, PerCubeAndScenarioCountsAreSummedOverTheCaptainsIntoTheOwnersNode) { stressMerge(false); }

/* The same merge with an inactive scenario last: the active scenarios' counts keep their places in the list. */
TEST(StressMerge, TheCountsOfTheActiveScenariosKeepTheirPlacesBeforeAnInactiveOne) { stressMerge(false, true); }

/* The same merge with computed roll-up units: each key's owner holds their sums over the Captains that held it. */
TEST(StressMerge, ComputedRollupValuesAreSummedOverTheCaptainsIntoTheOwnersNode) { stressMerge(true); }

/* Two nodes' computed roll-up values: missing on either side is missing, and the sums saturate. */
TEST(StressMerge, ComputedRollupValuesMergeByTheirMissingAndSaturationRules) {
    const double miss = qovrskMissing(), big = 8.988465674311578e307, huge = 1.7976931348623157e308;
    struct Case {
        double node, incoming, want;
    } const cases[] = {{1.5, 2.25, 3.75}, {0, -4, -4}, {miss, 3, miss}, {3, miss, miss}, {big, 1, huge}, {1, big, huge}};
    for (const Case& c : cases) {
        double node = c.node;
        MergeCruValues(&node, &c.incoming, 1);
        if (c.want != c.want) EXPECT_NE(node, node) << c.node << " + " << c.incoming;
        else EXPECT_EQ(node, c.want) << c.node << " + " << c.incoming;
    }
}

}  // namespace

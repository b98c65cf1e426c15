/*
** The records the groups of the query step's tests share: a fault of one
** Captain's pools, the General's sessions over the Captains of the query
** fixtures (by state, by position, and the sweep of the Captains' query
** pools), a reader of the General's answers to the client and the sums
** they are checked against, and the nodes' computed columns.
*/
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "client/scenario/qovportf.h"
#include "client/scenario/qovportpert.h"
#include "grid/datasets/datasets.h"
#include "grid/distribution/qovrcache.h"
#include "grid/distribution/qovbench.h"
#include "grid/pricing/qovrsk.h"
#include "grid/node/runharness.h"
#include "grid/node/scripted_store.h"
#include "grid/pricing-setup/ostrelgc.h"
#include "grid/query/qovrskccvars.h"
#include "grid/stats/qovstnorm.h"
#include "methods/qovrskinst.h"
#include "methods/qovrskrec.h"
#include "methods/qovrskutil.h"
#include "methods/sefraneslots.h"
#include "qov/hostapi.h"
#include "testkit.h"

#include <atomic>
#include <cwchar>
#include <functional>
#include <string>
#include <vector>

#include "grid/merge/cqfixture_test.h"
#include "grid/merge/cqloop_test.h"
#include "grid/merge/cqrecord_test.h"
#include "grid/merge/ostrelcq.h"
#include "grid/query/ostrelgq.h"

namespace cqsess {

using namespace cqloop;

inline int32_t threadRank() { return cqtest::tRank; }

/* Every node's transcript of rec equals the golden file and pairs with the others. */
inline void expectGoldenTranscripts(cqrec::Recorder& rec, int32_t N, const std::string& file) {
    std::vector<std::string> nodes;
    std::vector<std::vector<std::string>> lines;
    for (int32_t r = 0; r <= N; ++r) {
        nodes.push_back(rec.text(r));
        lines.push_back(rec.lines[r]);
    }
    cqrec::rec = nullptr;
    EXPECT_EQ(cqrec::pairedTranscripts(lines), "");
    EXPECT_EQ(cqrec::compareGolden(std::string(OSTREL_TEST_DATA "/") + file + ".txt", cqrec::goldenText(nodes)), "");
}

/*
** A fault of one Captain's pools: allocation n (0: the creation itself) of
** the ordinal-th pool of this name that Captain rank creates fails. The
** count is that Captain's own thread's, so a run fails the same allocation
** every time, whatever the other threads do.
*/
struct CaptainPoolFault {
    CaptainPoolFault(int32_t r, const wchar_t* pool, int32_t nth, int64_t k) : rank(r), name(pool), ordinal(nth), n(k) {}
    QOVHandle* h = nullptr;
    decltype(QOVHandle::qovPoolCreate) create = nullptr;   /* the kernel's own */
    int32_t rank = -1;
    const wchar_t* name = L"";
    int32_t ordinal = 1;
    int64_t n = 0;
    std::atomic<int32_t> made{0};
    QOVPool* pool = nullptr;          /* the armed pool */
    decltype(QOVPool::alloc) alloc = nullptr;
    decltype(QOVPool::realloc) realloc = nullptr;
    std::atomic<int64_t> left{0};
    std::atomic<bool> fired{false};   /* the n-th allocation was made, and failed */
};
inline CaptainPoolFault* gPoolFault = nullptr;

/* True when the armed pool's allocation now made is the one that fails. */
inline bool injectedNow(QOVPool* pool) {
    CaptainPoolFault* f = gPoolFault;
    if (f == nullptr || pool != f->pool || f->left.fetch_sub(1) != 1) return false;
    f->fired = true;
    return true;
}
inline void* faultyAlloc(QOVPool* pool, uint64_t size, uint32_t flags) {
    return injectedNow(pool) ? nullptr : gPoolFault->alloc(pool, size, flags);
}
inline void* faultyRealloc(QOVPool* pool, void* block, uint64_t size, uint32_t flags) {
    return injectedNow(pool) ? nullptr : gPoolFault->realloc(pool, block, size, flags);
}

inline QOVPool* faultyPoolCreate(QOVHandle* h, const QOVPoolParams* p, const QOVChar* name, QOVJournal* j) {
    CaptainPoolFault* f = gPoolFault;
    QOVPool* pool = f->create(h, p, name, j);
    if (pool == nullptr || cqtest::tRank != f->rank || wcscmp(name, f->name) != 0 || ++f->made != f->ordinal) return pool;
    if (f->n > 0) {
        f->pool = pool;
        f->alloc = pool->alloc;
        f->realloc = pool->realloc;
        f->left = f->n;
        pool->alloc = faultyAlloc;
        pool->realloc = faultyRealloc;
        return pool;
    }
    f->fired = true;
    pool->destroy(pool);
    return nullptr;
}

/* Installs the fault on the grid's kernel for the life of the record. */
struct PoolFaultScope {
    CaptainPoolFault& f;
    PoolFaultScope(CaptainPoolFault& fault, QOVHandle* h) : f(fault) {
        f.h = h;
        f.create = h->qovPoolCreate;
        gPoolFault = &f;
        h->qovPoolCreate = faultyPoolCreate;
    }
    ~PoolFaultScope() {
        f.h->qovPoolCreate = f.create;
        gPoolFault = nullptr;
    }
};

inline void describeGeneral(QueryGrid& qg, int32_t N, LoopClient& client, ActiveCaptains& a) {
    describeGeneralOn(qg.grid.t, *qg.gen, N, qg.states.data(), client, a);
}

/* One session of the General's loop over N of these Captains: a query of a kind grouping by A, then word 0. */
inline std::vector<QovStatus> valueSession(QueryGrid& qg, int32_t N, LoopClient& client, const std::function<void(GenFixture&)>& arm,
                                           int32_t kind = 1) {
    ActiveCaptains captains;
    describeGeneral(qg, N, client, captains);
    GenFixture& gf = *qg.gen;
    requestByA(client, kind);
    client.i32(0);
    arm(gf);
    auto st = qg.run([&] { return GeneralQueries(&gf.g); });
    gLoopClient = nullptr;
    return st;
}

/*
** Every allocation of the Captains' query pools (the query's own and its
** classification tree's), and the creation of each, fails in turn on each
** of N Captains, in every query of a session through the General's loop:
** no node waits for a transfer that never comes, the Captains leave with
** one status of a query's end, and the client's answer is the clean one or
** holds 8810 or 8807. The number of answers the failures changed.
*/
inline int32_t sweepCaptainQueryPools(int32_t N, bool byPosition, const std::function<std::vector<QovStatus>(QueryGrid&, LoopClient&)>& session,
                                      const std::vector<const wchar_t*>& names = {L"CaptQueryPool", L"CaptQueryNodePool"},
                                      const std::function<int32_t(int32_t)>& holder = nullptr, int32_t onlyRank = -1,
                                      QovhKernelConfig cfg = {}) {
    std::string clean;
    {
        QueryGrid qg(N, 2, byPosition, false, holder, cfg);
        LoopClient client;
        for (QovStatus s : session(qg, client)) EXPECT_EQ(s, QOV_OK);
        clean = client.out;
    }
    const int32_t nomem = OSTREL_W_NOMEM, failed = OSTREL_W_FAILED;
    const std::string nomemWord(reinterpret_cast<const char*>(&nomem), 4), failedWord(reinterpret_cast<const char*>(&failed), 4);
    int32_t failures = 0;
    for (const wchar_t* name : names)
        for (int32_t rank = onlyRank < 0 ? 0 : onlyRank; rank < (onlyRank < 0 ? N : onlyRank + 1); ++rank)
            for (int32_t ordinal = 1, made = 1; made != 0; ++ordinal)
                for (int64_t n = 0;; ++n) {
                    SCOPED_TRACE(testing::Message() << name << " of Captain " << rank
                                                    << ", pool " << ordinal << ", allocation " << n);
                    if (n == 500) {
                        ADD_FAILURE() << "the pool's last allocation was not reached";
                        return failures;
                    }
                    QueryGrid qg(N, 2, byPosition, false, holder, cfg);
                    CaptainPoolFault fault(rank, name, ordinal, n);
                    LoopClient client;
                    std::vector<QovStatus> st;
                    {
                        PoolFaultScope scope(fault, qg.k.h);
                        st = session(qg, client);
                    }
                    EXPECT_FALSE(qg.grid.broken);
                    if (!fault.fired) {
                        /* past the pool's last allocation, or (n 0) past the Captain's last pool of the name */
                        made = n > 0 ? 1 : 0;
                        break;
                    }
                    if (client.out != clean) {
                        ++failures;
                        EXPECT_TRUE(client.out.find(nomemWord, 24) != std::string::npos || client.out.find(failedWord, 24) != std::string::npos)
                            << "the client's answer holds neither 8810 nor 8807";
                    }
                    for (int32_t r = 1; r < N; ++r) EXPECT_EQ(st[static_cast<size_t>(r)], st[0]);
                    for (QovStatus s : st) EXPECT_TRUE(s == QOV_OK || s == kStop || s == QOV_S_NOMEM) << std::hex << s;
                    if (testing::Test::HasFailure()) return failures;
                }
    return failures;
}

/*
** One session of the General's loop over N Captains holding the positions
** of QueryGrid(N, T, true): the requests of writePosRequests.
*/
inline std::vector<QovStatus> positionSession(QueryGrid& qg, int32_t N, LoopClient& client, const std::vector<PosRequest>& requests,
                                              const std::function<void(GenFixture&)>& arm, bool byPosition = true,
                                              const std::function<void()>& ready = nullptr) {
    ActiveCaptains captains;
    describeGeneral(qg, N, client, captains);
    GenFixture& gf = *qg.gen;
    if (byPosition) generalByPosition(gf);
    arm(gf);
    /* the Captains have the client's output variables from the General (step 19) */
    for (auto& c : qg.cpns) {
        c->ns.outVars = gf.ns.outVars;
        c->ns.outVarCount = gf.ns.outVarCount;
    }
    if (ready) ready();
    writePosRequests(client, requests);
    auto st = qg.run([&] { return GeneralQueries(&gf.g); });
    gLoopClient = nullptr;
    return st;
}

/* A reader of what the General wrote to the client. */
struct AnswerReader {
    const std::string& out;
    size_t at = 0;
    int32_t i32() {
        int32_t v = 0;
        if (at + 4 <= out.size()) memcpy(&v, out.data() + at, 4);
        at += 4;
        return v;
    }
    double f64() {
        double v = 0;
        if (at + 8 <= out.size()) memcpy(&v, out.data() + at, 8);
        at += 8;
        return v;
    }
    void bytes(void* p, size_t n) {
        if (at + n <= out.size()) memcpy(p, out.data() + at, n);
        at += n;
    }
    void frame() {
        EXPECT_EQ(i32(), OSTREL_W_JOURNAL);
        for (int32_t n = i32(); n > 0 && at < out.size(); n = i32()) at += static_cast<size_t>(n);
    }
};

/* The per-state sums of variable m over the positions whose A is a, and the sum of their base values. */
inline std::vector<double> levelSums(double a, int32_t m, double* base) {
    std::vector<double> x(kStates, 0.0);
    *base = 0;
    for (int32_t p = 0; p < kPositions; ++p) {
        if (valueA(p) != a) continue;
        for (int32_t s = 0; s < kStates; ++s) x[static_cast<size_t>(s)] += stateValue(p, s, m);
        *base += baseValue(p, m);
    }
    return x;
}

/*
** The loader, method runtime and compiler on every node of a grid, with the
** same computed columns added on each node, as the column options leave
** them where the Captains keep columns; all released before the grid's pools.
*/
struct ComputedColumnNodes {
    QueryGrid& qg;
    CaptainNode general{};
    std::vector<NodeState*> nodes;
    explicit ComputedColumnNodes(QueryGrid& grid) : qg(grid) {}
    void load(const std::vector<std::pair<const char*, const char*>>& columns) {
        QOVHandle* h = qg.k.h;
        const std::vector<uint8_t> image = qovt::storeImage(h, ostrelt::environmentStore(h, {ostrelt::instType("BOND", "")}, {}));
        general.node = &qg.gen->ns;
        std::vector<CaptainNode*> all;
        for (auto& c : qg.cpns) all.push_back(&c->c);
        all.push_back(&general);
        for (CaptainNode* c : all) {
            NodeState* ns = c->node;
            nodes.push_back(ns);
            ns->options.maxHorizon = 360;
            ASSERT_EQ(GenLoadQovrskUtil(ns), QOV_OK);
            ASSERT_EQ(rsku_importMetadataFromMemory(c, reinterpret_cast<const char*>(image.data()), static_cast<int32_t>(image.size()), 0),
                      QOV_OK);
            for (const auto& [name, body] : columns) {
                NameInfo d{};
                memcpy(d.name, name, strlen(name));
                d.kind = 1;
                d.attr[0] = 8;
                const ComputedSource src{static_cast<int32_t>(strlen(body)), const_cast<char*>(body)};
                ASSERT_EQ(AddOrValidateComputedColumn(ns, &src, &d, 0, 0), QOV_OK) << name;
            }
        }
    }
    ~ComputedColumnNodes() {
        QOVHandle* h = qg.k.h;
        for (NodeState* ns : nodes) {
            ComputedColumnsRelease(ns);
            if (ns->methodInstance != nullptr)
                reinterpret_cast<SefraneExtRec*>(ns->methodExtension)->DestroyInstance(ns->methodExtension, ns->methodInstance);
            if (ns->methodExtension != nullptr) h->qovExtensionRelease(h, ns->methodExtension);
            if (ns->compiler != nullptr) h->qovExtensionRelease(h, ns->compiler);
            ns->methodInstance = nullptr;
            ns->methodExtension = ns->compiler = nullptr;
        }
    }
};

/* One set of a statistics answer grouped by A: its key and the 38 statistics of each variable's row. */
struct StatSet {
    double key = 0;
    std::vector<std::array<double, STATS_BUILTIN>> rows;
    std::vector<uint8_t> benchmark;   /* the set's benchmark row, when the answer has them */
};

/*
** The next statistics answer of a session grouped by A (its portfolio
** passes of 8813 passed over): the sets of 3 levels with kV rows each, or
** none when the answer does not open with 8809 and its row count.
*/
inline std::vector<StatSet> readStatAnswer(AnswerReader& a, size_t benchmarkBytes = 0) {
    int32_t w = a.i32();
    while (w == OSTREL_W_ROWS_JOURNAL) {
        a.frame();
        a.frame();
        w = a.i32();
    }
    EXPECT_EQ(w, OSTREL_W_ROWS);
    if (w != OSTREL_W_ROWS) return {};
    a.frame();
    const int32_t rows = a.i32();
    EXPECT_EQ(rows, 3 * kV);
    if (rows != 3 * kV) return {};
    const size_t rowBytes = 80 + 8 * STATS_BUILTIN;
    std::vector<StatSet> sets(3);
    for (StatSet& set : sets) {
        set.benchmark.resize(benchmarkBytes);
        if (benchmarkBytes > 0) a.bytes(set.benchmark.data(), benchmarkBytes);
        EXPECT_EQ(a.i32(), 8);
        set.key = a.f64();
        a.f64();
        for (int32_t v = 0; v < kV; ++v) {
            std::vector<uint8_t> row(rowBytes);
            a.bytes(row.data(), rowBytes);
            set.rows.emplace_back();
            memcpy(set.rows.back().data(), row.data() + 80, 8 * STATS_BUILTIN);
        }
        for (int32_t v = 0; v < kV; ++v) {
            a.i32();
            a.i32();
        }
    }
    a.frame();
    return sets;
}

/* The benchmark step on Captain r of the grid, for a query grouping by A (B left out), in a query pool of its own. */
inline QovStatus benchStepOn(QueryGrid& qg, int32_t r) {
    CpnFixture& f = *qg.cpns[static_cast<size_t>(r)];
    CpnQueryStep s{};
    s.c = &f.c;
    s.n = 2;
    s.classVars = f.vars;
    int32_t index[2] = {-1, -2};
    s.keyIndex = index;
    QOVPoolParams pp{};
    pp.flags = 1;
    s.queryPool = Exported_QOVHandle->qovPoolCreate(Exported_QOVHandle, &pp, L"CaptQueryPool", nullptr);
    const QovStatus st = CpnQueryBenchmarks(&s);
    if (s.queryPool != nullptr) s.queryPool->destroy(s.queryPool);
    return st;
}

}  // namespace cqsess

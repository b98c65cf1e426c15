/*
** A grid of threads for the data-distribution tests: one thread per rank
** over a table of queues, the client's bytes for the General and what the
** General writes back, int32 all-reductions (sums, or maxima when the
** table names a maximum), all-gathers, every wait bounded.
*/
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <tuple>
#include <vector>

#include "grid/node/gridslots_test.h"
#include "grid/node/ostrel.h"

namespace benchgrid {

using namespace gridtest;
constexpr QovGridHandle kWorkers = 0x11;
constexpr auto kWait = std::chrono::seconds(20);

inline thread_local int32_t tRank = -1;

inline int64_t sizeOf(QovGridHandle t) { return t == kInt32 ? 4 : t == kDouble || t == kInt64 || t == kUint64 ? 8 : 1; }

struct ThreadGrid {
    GridFunctionSlots t{};
    int32_t captains = 1;
    std::mutex m;
    std::condition_variable cv;
    std::map<std::tuple<int32_t, int32_t, QovGridHandle>, std::deque<std::vector<char>>> q;
    std::vector<char> client;                  /* what the client sends */
    size_t clientAt = 0;
    std::vector<char> written;                 /* what the General writes to the client */
    int64_t sum = 0;
    int32_t arrived = 0;
    uint64_t round = 0;
    int64_t result = 0;
    std::vector<int64_t> sums, results;   /* element by element, for counts above 1 */
    std::vector<char> gathered, gatherResult;   /* an all-gather's pieces in rank order */
    bool broken = false;                       /* a wait ran out: every later wait fails at once */

    int32_t members(QovGridHandle comm) const { return comm == kWorkers ? captains : captains + 1; }
    /*
    ** One member's arrival at a collective, under l: the last to arrive
    ** runs publish and wakes the others, who wait for it. False when the
    ** wait ran out (the grid is broken from then on).
    */
    template <class Publish>
    bool arrive(std::unique_lock<std::mutex>& l, QovGridHandle comm, Publish publish) {
        const uint64_t mine = round;
        if (++arrived == members(comm)) {
            publish();
            arrived = 0;
            ++round;
            cv.notify_all();
            return true;
        }
        if (!cv.wait_for(l, kWait, [&] { return broken || round != mine; }) || broken) {
            broken = true;
            return false;
        }
        return true;
    }
    void put(int32_t from, int32_t to, QovGridHandle comm, const void* buf, int64_t bytes) {
        std::lock_guard<std::mutex> l(m);
        q[{from, to, comm}].emplace_back(static_cast<const char*>(buf), static_cast<const char*>(buf) + bytes);
        cv.notify_all();
    }
    QovStatus take(int32_t from, int32_t to, QovGridHandle comm, void* buf, int64_t bytes) {
        std::unique_lock<std::mutex> l(m);
        auto& d = q[{from, to, comm}];
        if (!cv.wait_for(l, kWait, [&] { return broken || !d.empty(); }) || broken) {
            broken = true;
            cv.notify_all();
            return QOVG_S_MISMATCH;
        }
        std::vector<char> v = std::move(d.front());
        d.pop_front();
        if (static_cast<int64_t>(v.size()) != bytes) {
            broken = true;
            cv.notify_all();
            return QOVG_S_MISMATCH;
        }
        if (bytes > 0) memcpy(buf, v.data(), v.size());
        return QOV_OK;
    }
};

inline ThreadGrid* grid = nullptr;

inline QovStatus gSend(const void* buf, int32_t n, QovGridHandle type, int32_t dest, int32_t, QovGridHandle comm) {
    grid->put(tRank, dest, comm, buf, n * sizeOf(type));
    return QOV_OK;
}
inline QovStatus gRecv(void* buf, int32_t n, QovGridHandle type, int32_t source, int32_t, QovGridHandle comm,
                       QovGridRecvStatus*) {
    return grid->take(source, tRank, comm, buf, n * sizeOf(type));
}
inline QovStatus gBcast(void* buf, int32_t n, QovGridHandle type, int32_t root, QovGridHandle comm) {
    if (tRank == root) {
        for (int32_t r = 0; r < grid->members(comm); ++r)
            if (r != root) grid->put(root, r, comm, buf, n * sizeOf(type));
        return QOV_OK;
    }
    return grid->take(root, tRank, comm, buf, n * sizeOf(type));
}
/* Sums of int32, or their maxima when the table names a maximum and op is it. */
inline QovStatus gAllreduce(const void* s, void* r, int32_t count, QovGridHandle, QovGridHandle op, QovGridHandle comm) {
    ThreadGrid* g = grid;
    const int32_t n = count > 1 ? count : 1;
    const auto* v = static_cast<const int32_t*>(s == g->t.inPlace ? r : s);
    const bool maximum = g->t.opMax != 0 && op == g->t.opMax;
    std::unique_lock<std::mutex> l(g->m);
    if (g->sums.size() < static_cast<size_t>(n)) g->sums.resize(static_cast<size_t>(n), 0);
    for (int32_t i = 0; i < n; ++i) {
        int64_t& a = g->sums[static_cast<size_t>(i)];
        a = g->arrived == 0 ? v[i] : maximum ? std::max<int64_t>(a, v[i]) : a + v[i];
    }
    const bool done = g->arrive(l, comm, [g] {
        g->results = g->sums;
        g->result = g->sums[0];
        g->sums.assign(g->sums.size(), 0);
    });
    if (!done) return QOVG_S_MISMATCH;
    for (int32_t i = 0; i < n; ++i) static_cast<int32_t*>(r)[i] = static_cast<int32_t>(g->results[static_cast<size_t>(i)]);
    return QOV_OK;
}
/* Every member's count elements in rank order (the Captains' communicator: Captain ranks; the world: all). */
inline QovStatus gAllgather(const void* s, int32_t count, QovGridHandle type, void* r, int32_t, QovGridHandle,
                            QovGridHandle comm) {
    ThreadGrid* g = grid;
    const int64_t bytes = count * sizeOf(type);
    std::unique_lock<std::mutex> l(g->m);
    const int32_t members = g->members(comm);
    if (g->gathered.size() != static_cast<size_t>(members * bytes)) g->gathered.assign(static_cast<size_t>(members * bytes), 0);
    memcpy(g->gathered.data() + tRank * bytes, s, static_cast<size_t>(bytes));
    if (!g->arrive(l, comm, [g] { g->gatherResult = g->gathered; })) return QOVG_S_MISMATCH;
    memcpy(r, g->gatherResult.data(), static_cast<size_t>(members * bytes));
    return QOV_OK;
}
inline QovStatus gRead(QovGridChannel*, void* buf, int64_t bytes, const uint32_t*, GridFunctionSlots*) {
    if (grid->clientAt + static_cast<size_t>(bytes) > grid->client.size()) return QOVG_S_MISMATCH;
    if (buf != nullptr) memcpy(buf, grid->client.data() + grid->clientAt, static_cast<size_t>(bytes));
    grid->clientAt += static_cast<size_t>(bytes);
    return QOV_OK;
}
inline QovStatus gWrite(QovGridChannel*, const void* buf, int64_t bytes) {
    grid->written.insert(grid->written.end(), static_cast<const char*>(buf), static_cast<const char*>(buf) + bytes);
    return QOV_OK;
}
inline int64_t gClock() { return 0; }

/* Bytes in order, as the client sends them or as the General writes them. */
struct Bytes {
    std::vector<char> b;
    Bytes& i32(int32_t v) { return raw(&v, 4); }
    Bytes& f64(double v) { return raw(&v, 8); }
    Bytes& u8(uint8_t v) { return raw(&v, 1); }
    /* n bytes of text, padded with pad */
    Bytes& text(const char* s, size_t n, char pad = ' ') {
        std::vector<char> t(n, pad);
        memcpy(t.data(), s, std::min(n, strlen(s)));
        return raw(t.data(), n);
    }
    Bytes& raw(const void* p, size_t n) {
        b.insert(b.end(), static_cast<const char*>(p), static_cast<const char*>(p) + n);
        return *this;
    }
};

/* One node of the grid of threads: its pool and records. */
struct Node {
    QOVPool* pool = nullptr;
    NodeState ns{};
    GeneralNode g{};
    CaptainNode c{};
    std::vector<int32_t> active, activeList;
};

/*
** N Captains and the General over tg, each node's pool made on h; the
** General reads tg.client and writes tg.written. nodes[N] is the General.
*/
inline void buildGrid(QOVHandle* h, ThreadGrid& tg, std::vector<Node>& nodes, int32_t N, uint32_t (&maps)[2][2]) {
    grid = &tg;
    tg.captains = N;
    GridFunctionSlots& t = tg.t;
    fillSlots(t, N, gSend, gRecv, gBcast, gAllreduce, gRead, gWrite);
    t.clockMs = gClock;
    t.allgather = gAllgather;
    gridstuff = &t;
    nodes.resize(static_cast<size_t>(N) + 1);
    for (int32_t r = 0; r <= N; ++r) {
        Node& nd = nodes[static_cast<size_t>(r)];
        QOVPoolParams pp{};
        pp.flags = QOV_POOL_SERIAL;
        nd.pool = h->qovPoolCreate(h, &pp, L"GridTestPool", nullptr);
        NodeState& ns = nd.ns;
        ns.base.pool = nd.pool;
        ns.client = r == N ? reinterpret_cast<QovGridChannel*>(&tg) : nullptr;
        ns.ownRank = r;
        ns.generalRank = N;
        ns.captains = N;
        ns.isGeneral = r == N ? 1 : 0;
        ns.workers = kWorkers;
        ns.horizons = 1;
        ns.activeCount = N;
        ns.options.runType = OSTREL_TASK_PRICE;
        ns.options.runFlags = OSTREL_RUN_GENERIC;
        nd.active.assign(static_cast<size_t>(N), 1);
        for (int32_t a = 0; a < N; ++a) nd.activeList.push_back(a);
        if (r == N) {
            nd.g.node = &ns;
            nd.g.intMap = maps[0];
            nd.g.doubleMap = maps[1];
            nd.g.active = nd.active.data();
            nd.g.activeList = nd.activeList.data();
        } else {
            nd.c.node = &ns;
            nd.c.isActive = 1;
            nd.c.activeList = nd.activeList.data();
            nd.c.activeMap = nd.active.data();
        }
    }
}

/* Run gen on the General and cap on every Captain, each on its own thread; their results (the General last). */
template <class Gen, class Cap>
std::vector<QovStatus> runGrid(ThreadGrid& tg, std::vector<Node>& nodes, Gen gen, Cap cap) {
    const int32_t N = tg.captains;
    std::vector<QovStatus> st(static_cast<size_t>(N) + 1, QOV_OK);
    std::vector<std::thread> th;
    for (int32_t r = 0; r < N; ++r)
        th.emplace_back([&, r] {
            tRank = r;
            st[static_cast<size_t>(r)] = cap(&nodes[static_cast<size_t>(r)].c);
        });
    th.emplace_back([&] {
        tRank = N;
        st[static_cast<size_t>(N)] = gen(&nodes[static_cast<size_t>(N)].g);
    });
    for (std::thread& x : th) x.join();
    return st;
}

}  // namespace benchgrid

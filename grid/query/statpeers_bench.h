/*
** The General of the statistics benchmarks and its peers held in memory:
** each Captain's messages queued in the order it sends them, received by
** size and type, sends and collectives taken as done, the client's bytes
** counted; a General of one output variable and one class variable over
** those Captains. Included by the benchmark programs only.
*/
#pragma once

#include <cstring>
#include <deque>
#include <vector>

#include "grid/node/gridslots_test.h"
#include "grid/query/ostrelgqstat.h"
#include "grid/stats/qovstrow.h"

namespace statbench {

using Bytes = std::vector<uint8_t>;

/* The Captains held in memory: per source the messages it sends, in order. */
struct MemoryPeers {
    GridFunctionSlots t{};
    std::vector<std::deque<Bytes>> from;
    int64_t clientBytes = 0;
};
inline MemoryPeers* gPeers = nullptr;

inline int64_t width(QovGridHandle type) {
    return type == gridtest::kInt32 ? 4 : type == gridtest::kDouble || type == gridtest::kInt64 ? 8 : 1;
}
inline QovStatus mSend(const void*, int32_t, QovGridHandle, int32_t, int32_t, QovGridHandle) { return QOV_OK; }
/* The next message of source, when it has the size asked for; else a failure. */
inline QovStatus mRecv(void* buf, int32_t n, QovGridHandle type, int32_t source, int32_t, QovGridHandle,
                       QovGridRecvStatus*) {
    if (source < 0 || static_cast<size_t>(source) >= gPeers->from.size()) return QOV_S_FAILED;
    auto& q = gPeers->from[static_cast<size_t>(source)];
    if (q.empty() || static_cast<int64_t>(q.front().size()) != n * width(type)) return QOV_S_FAILED;
    std::memcpy(buf, q.front().data(), q.front().size());
    q.pop_front();
    return QOV_OK;
}
inline QovStatus mBcast(void*, int32_t, QovGridHandle, int32_t, QovGridHandle) { return QOV_OK; }
inline QovStatus mAllreduce(const void*, void*, int32_t, QovGridHandle, QovGridHandle, QovGridHandle) { return QOV_OK; }
inline QovStatus mRead(QovGridChannel*, void* buf, int64_t bytes, const uint32_t*, GridFunctionSlots*) {
    std::memset(buf, 0, static_cast<size_t>(bytes));
    return QOV_OK;
}
inline QovStatus mWrite(QovGridChannel*, const void*, int64_t bytes) {
    gPeers->clientBytes += bytes;
    return QOV_OK;
}
inline QovStatus mEndSet(QovGridChannel*) { return QOV_OK; }

/* The grid's slots of a General of captains Captains talking to peers; gridstuff points at them. */
inline void installPeers(MemoryPeers& peers, int32_t captains) {
    gPeers = &peers;
    peers.from.resize(static_cast<size_t>(captains));
    gridtest::fillSlots(peers.t, captains, mSend, mRecv, mBcast, mAllreduce, mRead, mWrite);
    peers.t.clientWrite2 = mWrite;
    peers.t.clientEndSet = mEndSet;
    gridstuff = &peers.t;
}
inline void removePeers() {
    gridstuff = nullptr;
    gPeers = nullptr;
}

template <typename T>
Bytes bytesOf(const T* p, size_t n) {
    return Bytes(reinterpret_cast<const uint8_t*>(p), reinterpret_cast<const uint8_t*>(p + n));
}
inline Bytes intBytes(int32_t v) { return bytesOf(&v, 1); }

/*
** A General of one output variable (VALUE, kind 3) and one class variable
** over as many Captains as states has entries (Captain c dealt states[c]
** market states; the last is the base Captain), its statistics on threads
** threads, on kernel h. Fill peers.from with the Captains' messages, then
** run a query.
*/
struct StatGeneral {
    QOVHandle* h = nullptr;
    MemoryPeers peers;
    NodeState ns{};
    GeneralNode gen{};
    GenStepContext ctx{};
    QueryState qs{};
    OSTREL_CROSINFO record{};
    NameInfo var{};
    GqClassVar classVar{1, 8, 8};
    int32_t classIndex = -2;
    std::vector<int32_t> active, activeList, dealt;
    ContribArea areas[2]{};
    char channel = 0;

    StatGeneral() = default;
    StatGeneral(const StatGeneral&) = delete;
    StatGeneral& operator=(const StatGeneral&) = delete;
    /* The set-up; false when its pool or the contribution areas cannot be made. */
    bool init(QOVHandle* kernel, const std::vector<int32_t>& states, int32_t threads) {
        h = kernel;
        const auto C = static_cast<int32_t>(states.size());
        int32_t total = 0;
        for (int32_t c = 0; c < C; ++c) {
            active.push_back(1);
            activeList.push_back(c);
            dealt.push_back(states[static_cast<size_t>(c)]);
            total += states[static_cast<size_t>(c)];
        }
        installPeers(peers, C);
        QOVPoolParams pp{};
        ns.base.pool = h->qovPoolCreate(h, &pp, L"StatBench", nullptr);
        ns.base.cubeCount = 1;
        ns.isGeneral = 1;
        ns.client = reinterpret_cast<QovGridChannel*>(&channel);
        ns.ownRank = C;
        ns.captains = ns.activeCount = C;
        ns.baseCaptain = C - 1;
        ns.horizons = 1;
        ns.stateCount = total;
        ns.options.runType = OSTREL_TASK_QUERY;
        ns.options.threadsPerNode = threads;
        std::strcpy(var.name, "VALUE");
        var.attr[3] = 0x8000000 | 3;
        ns.outVars = &var;
        ns.outVarCount = 1;
        gen.node = &ns;
        gen.active = active.data();
        gen.activeList = activeList.data();
        gen.dealtStates = dealt.data();
        ctx.gen = &gen;
        ctx.qs = &qs;
        ctx.classCount = 1;
        ctx.classVars = &classVar;
        ctx.stats.contrib[0] = &areas[0];
        ctx.stats.contrib[1] = &areas[1];
        crosSetInt(&record, CROS_KIND, QK_STATISTICS);
        crosSetLink(&record, CROS_CLASSIDX, &classIndex);
        qs.query = &record;
        return ns.base.pool != nullptr &&
               ContVarInitialize(&areas[0], &areas[1], OSTREL_TASK_QUERY, ns.base.pool, 1, total, 0) == 0;
    }
    ~StatGeneral() {
        FreeQueryMem(&ctx, 0);
        if (ns.base.pool != nullptr) ns.base.pool->destroy(ns.base.pool);
        removePeers();
    }
    /* One statistics query at tail alpha, grouped by the class variable when keyed: the previous query's memory goes first. */
    QovStatus run(double alpha, bool keyed) {
        FreeQueryMem(&ctx, 0);
        QOVPoolParams pp{};
        ctx.queryPool = h->qovPoolCreate(h, &pp, L"GenQueryPool", nullptr);
        if (ctx.queryPool == nullptr) return QOV_S_FAILED;
        ctx.stats.settings = StatsSettings{1, 0, 10, 0, alpha};
        classIndex = keyed ? -1 : -2;
        return RunNewStatQuery(&ctx, nullptr, nullptr);
    }
    /* Statistic slot of statistics row r of the last query. */
    double stat(int32_t r, int32_t slot) const {
        double v = 0.0;
        std::memcpy(&v, qs.statHeaders + static_cast<int64_t>(r) * (STATS_HDR_BYTES + 8 * STATS_BUILTIN) + STATS_HDR_BYTES + 8 * slot, 8);
        return v;
    }
};

}  // namespace statbench

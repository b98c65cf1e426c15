/*
** The kind-1 query of the General's query benchmarks: a General of three
** Captains without class variables and the Captains' and client's side of
** one session with one query of 1,000 sets over 10,000 market states,
** on a cube by state and on one by position, shared by the one-process and
** the MPI benchmark.
*/
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "grid/query/ostrelgq.h"
#include "grid/query/scripted_captains.h"
#include "qov/hostapi.h"
#include "support/qovext.h"
#include "testkit.h"

namespace gqbench {

constexpr int32_t kSets = 1000;
constexpr int32_t kCaptains = 3;
constexpr int32_t kStatesPer[kCaptains] = {3334, 3333, 3333};
constexpr int32_t kStates = 10000;
constexpr int32_t kChunk = 100;

/* A General of three Captains without class variables, one output variable from the Captains. */
struct BenchGeneral {
    qovt::Kernel k;
    NodeState ns{};
    GeneralNode g{};
    int32_t channel = 0;
    int32_t active[kCaptains] = {1, 1, 1};
    int32_t order[kCaptains] = {0, 1, 2};
    int32_t dealt[kCaptains] = {kStatesPer[0], kStatesPer[1], kStatesPer[2]};
    NameInfo vars[1] = {gqt::outVar("VALUE", 0x8000000u | 3u)};
    BenchGeneral() {
        Exported_QOVHandle = k.h;
        QOVPoolParams pp{};
        pp.flags = QOV_POOL_SERIAL;
        ns.base.pool = k.h->qovPoolCreate(k.h, &pp, L"GeneralPool", nullptr);
        ns.client = reinterpret_cast<QovGridChannel*>(&channel);
        ns.captains = ns.generalRank = ns.ownRank = kCaptains;
        ns.baseCaptain = kCaptains - 1;
        ns.activeCount = kCaptains;
        ns.horizons = 1;
        ns.base.cubeCount = 1;
        ns.stateCount = kStates;
        ns.options.runType = OSTREL_TASK_QUERY;
        ns.options.threadsPerNode = 4;
        ns.outVars = vars;
        ns.outVarCount = 1;
        g.node = &ns;
        g.active = active;
        g.activeList = order;
        g.dealtStates = dealt;
    }
    ~BenchGeneral() {
        ns.base.pool->destroy(ns.base.pool);
        Exported_QOVHandle = nullptr;
    }
};

/* The opening of a session with one kind-1 values query: the journal relays and the client's query record. */
inline void queryOpening(gqt::ScriptedGrid& s) {
    for (int32_t a = 0; a < 2; ++a) {
        s.journalRelay();
        if (a == 0) s.captainInt(kCaptains - 1, 0);
    }
    OSTREL_CROSINFO r{};
    r.queryKind = QK_VALUES;
    s.clientInt(GQ_QUERY_FOLLOWS);
    s.clientBytes(&r, sizeof r);
    s.clientInt(0);
    s.clientInt(0);
}

/* The Captains' and the client's side of one session with one kind-1 query. */
inline void script(gqt::ScriptedGrid& s) {
    queryOpening(s);
    const int32_t base = kCaptains - 1;
    s.syncWords();
    s.captainInt(base, kSets);
    s.captainInt(base, 0);
    s.captainInt(base, 1);
    std::string hdrs(static_cast<size_t>(kSets) * VROW_BYTES, '\0');
    s.captainBytes(base, hdrs);
    s.captainInt(base, -1);
    std::vector<double> block;
    for (int32_t at = 0; at < kSets; at += kChunk) {
        s.captainInt(base, kChunk);
        if (at == 0) s.syncWords();
        for (int32_t c = 0; c < kCaptains; ++c) {
            const int32_t stride = kStatesPer[c] + (c == base ? 1 : 0);
            block.assign(static_cast<size_t>(kChunk) * stride, 1.25);
            s.captainDoubles(c, block);
            if (c == base) s.captainInts(c, std::vector<int32_t>(kChunk, 1));
        }
    }
    s.journalRelay();
    s.clientInt(0);
}

/*
** The Captains' side of one session with one kind-1 query on a cube by
** position: the row total and merge root, three merge steps without work,
** then every Captain's merged rows in its turn (a third of the sets each),
** every row's vector of all the states and the base value.
*/
inline void scriptByPosition(gqt::ScriptedGrid& s) {
    queryOpening(s);
    const int32_t base = kCaptains - 1;
    s.captainInt(base, kSets);
    s.captainInt(base, 0);
    s.syncWords();
    for (int32_t e = 0; e < kCaptains; ++e) s.captainInt(base, 0);
    s.syncWords();
    s.captainInt(base, kSets);
    s.captainInt(0, 0);
    s.captainInt(0, 0);
    const std::vector<double> vector(static_cast<size_t>(kStates) + 1, 1.25);
    for (int32_t c = 0, at = 0; c < kCaptains; ++c) {
        const int32_t R = kSets / kCaptains + (c < kSets % kCaptains ? 1 : 0);
        s.captainInt(c, R);
        s.captainInt(c, 0);
        s.captainInt(c, 1);
        std::string hdrs(static_cast<size_t>(R) * VROW_BYTES, '\0');
        for (int32_t i = 0; i < R; ++i) {
            const int32_t set = at + i;
            memcpy(&hdrs[static_cast<size_t>(i) * VROW_BYTES + HDR_SET], &set, 4);
        }
        s.captainBytes(c, hdrs);
        s.captainInt(c, -1);
        s.captainInt(c, R);
        for (int32_t i = 0; i < R; ++i) s.captainDoubles(c, vector);
        at += R;
    }
    s.syncWords();
    s.journalRelay();
    s.clientInt(0);
}

/* The General of a cube by position: every Captain holds all the states. */
inline void byPosition(BenchGeneral* gen) {
    gen->ns.allStates = 1;
    gen->ns.options.modeFlags |= OSTREL_MODE_BY_POSITIONS;
    for (int32_t& d : gen->dealt) d = kStates;
}

constexpr int64_t kBytes = static_cast<int64_t>(kSets) * (kStates + 1) * 8;

}  // namespace gqbench

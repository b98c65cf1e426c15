/*
** The General's own query loop against the Captains of the query
** fixtures, on a grid of threads and under mpiexec: a scripted client (its
** requests grouping by A, and what the General wrote), the General's
** records of the fixture's grid, and the requests of a by-position session.
*/
#pragma once

#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "grid/merge/cqfixture_test.h"
#include "grid/query/ostrelgq.h"

namespace cqloop {

using namespace cqfix;

/* The client of the General's loop: what it sends, and what the General wrote. */
struct LoopClient {
    std::string in, out;
    size_t at = 0;
    void i32(int32_t v) { in.append(reinterpret_cast<const char*>(&v), 4); }
    void raw(const void* p, size_t n) { in.append(static_cast<const char*>(p), n); }
};
inline LoopClient* gLoopClient = nullptr;

inline QovStatus loopRead(QovGridChannel*, void* buf, int64_t n, const uint32_t*, GridFunctionSlots*) {
    LoopClient* c = gLoopClient;
    if (c->at + static_cast<size_t>(n) > c->in.size()) return QOVG_S_MISMATCH;
    memcpy(buf, c->in.data() + c->at, static_cast<size_t>(n));
    c->at += static_cast<size_t>(n);
    return QOV_OK;
}
inline QovStatus loopWrite(QovGridChannel*, const void* buf, int64_t n) {
    gLoopClient->out.append(static_cast<const char*>(buf), static_cast<size_t>(n));
    return QOV_OK;
}

inline NameInfo generalVar(const char* name, uint32_t flags) {
    NameInfo v{};
    memset(v.name, ' ', 32);
    memcpy(v.name, name, strlen(name));
    v.attr[3] = static_cast<int32_t>(flags);
    return v;
}

/* The General's two Captain-side output variables: V0 (mark-to-market) and V1, which the Captains take from it too. */
inline NameInfo* generalOutVars() {
    static NameInfo outVars[2] = {generalVar("V0", 0x8000000u | 3u), generalVar("V1", 0x8000000u | 6u)};
    return outVars;
}

/*
** The client's output variables of the client-layout case: the Captains'
** two and RC, a relative change derived from V0 on the General, so the
** client's rows are not the Captains' own and go out laid out anew.
*/
inline NameInfo* derivedOutVars() {
    static NameInfo outVars[3] = {generalVar("V0", 0x8000000u | 3u), generalVar("V1", 0x8000000u | 6u),
                                  generalVar("RC", 0x10000000u | 7u)};
    return outVars;
}

/* The golden file of the client-layout case: a values query grouping by A on N Captains of a cube by position. */
inline std::string clientLayoutGoldenName(int32_t N) { return "cq_client_layout_" + std::to_string(N); }

/* The netting case: position p on Captain (p / 4) mod N, so every netting set lies on two Captains. */
inline int32_t nettingHolder(int32_t p) { return p / 4; }

/* A Captain of the netting case: class variable B names the netting sets and the netting switch is on. */
inline void armNettingCaptain(CpnFixture& c) {
    c.vars[1] = classVar("NettingSetID", 0, 5);
    c.compute.nettingSwitch = 1;
}

/* The golden file of the netting case: a values query by A on N Captains of a cube by position, two threads each. */
inline std::string nettingGoldenName(int32_t N) { return "cq_netting_by_position_" + std::to_string(N); }

/*
** The market states of the importance tests: columns 0 and 1 the state's
** number and date, then four factors of global state s: rising with s, a
** constant, a scrambled one (missing in state 3), falling with s; then a
** column of a kind above 8 rising with s, where the factors end, and one
** more behind it.
*/
inline constexpr int32_t kRfimWidth = 8;
inline double rfimLevel(int32_t s, int32_t col) {
    const uint64_t missing = OSTREL_MISSING_BITS;
    double m = 0;
    memcpy(&m, &missing, 8);
    switch (col) {
    case 2: return 0.01 * s;
    case 3: return 0.5;
    case 4: return s == 3 ? m : 0.1 * ((s * 7) % 10);
    case 5: return 1.0 - 0.02 * s;
    case 6: return 7.0 * s;
    case 7: return 3.0 * s;
    default: return col == 0 ? s : 23742;
    }
}
inline double rfimBase(int32_t col) { return col == 2 ? 0.005 : col == 5 ? 0.9 : col == 4 ? 0.45 : rfimLevel(0, col); }

/* The importance tests' market-state variables: S0, S1, then F2 .. F7, F6 of a kind above 8. */
inline NameInfo* rfimStateVars() {
    static NameInfo vars[kRfimWidth];
    for (int32_t k = 0; k < kRfimWidth; ++k) {
        vars[k] = classVar(k < 2 ? "S" : "F", 1, 8);
        vars[k].name[1] = static_cast<char>('0' + k);
        vars[k].kind = static_cast<uint8_t>(k == 6 ? 9 : 1);
        vars[k].attr[1] = 8 * k;
    }
    return vars;
}

/* The importance tests' base state. */
inline double* rfimBaseState() {
    static double base[kRfimWidth];
    for (int32_t k = 0; k < kRfimWidth; ++k) base[k] = rfimBase(k);
    return base;
}

/*
** A Captain of an importance session on a cube by position: every state
** of the session on its pricing threads (blocks keeps them), its state
** variables and the base state.
*/
inline void armRfimCaptainByPosition(CpnFixture& f, int32_t states, std::vector<std::vector<double>>& blocks) {
    f.ns.options.marketVarCount = kRfimWidth;
    f.c.stateVars = rfimStateVars();
    f.c.stateVarCount = kRfimWidth;
    blocks.clear();
    blocks.reserve(static_cast<size_t>(f.compute.threadCount));
    for (int32_t t = 0, at = 0; t < f.compute.threadCount; ++t) {
        ThreadCtx* th = f.compute.threads[t];
        const int32_t n = states / f.compute.threadCount + (t < states % f.compute.threadCount ? 1 : 0);
        std::vector<double> b;
        for (int32_t j = 0; j < n; ++j)
            for (int32_t k = 0; k < kRfimWidth; ++k) b.push_back(rfimLevel(at + j, k));
        at += n;
        blocks.push_back(std::move(b));
        th->stateBlock = blocks.back().data();
        th->stateCount = n;
        th->stateWidth = kRfimWidth;
        th->baseState = rfimBaseState();
    }
}

/*
** The delta-normal case: one cube whose kStates state values are each a
** sensitivity to one of its kStates factors, and its analysis on the node
** (a covariance of 0.002 (k + 1) on the diagonal and 0.0005 off it, every
** third factor's multiplier 2, time scale 1.5), as step 37 shares it.
*/
inline void armDeltaNormalNode(NodeState& ns, CubeRecord& cube) {
    constexpr int32_t K = kStates;
    static double matrix[K * (K + 1) / 2], steps[K], multipliers[K];
    for (int32_t r = 0, at = 0; r < K; ++r)
        for (int32_t c = 0; c <= r; ++c, ++at) matrix[at] = r == c ? 0.002 * (r + 1) : 0.0005;
    for (int32_t j = 0; j < K; ++j) multipliers[j] = j % 3 == 0 ? 2.0 : 1.0;
    cube.StateGenMethod = 10;
    cube.riskFactors = K;
    cube.dn = DnParameters{matrix, steps, multipliers, 1.5, K * (K + 1) / 2, K, 1, {}};
    ns.cubes = &cube;
    ns.deltaNormal = 1;
}

/*
** The VaR decomposition a delta-normal row sends for its summed
** sensitivities d and spread (VaR less mean): with w = m d, factor j's
** share spread w_j (V w)_j / w'Vw of the packed covariance V.
*/
inline std::vector<double> dnSharesOf(const double* matrix, const double* multipliers, int32_t K,
                                      const std::vector<double>& d, double spread) {
    std::vector<double> w(static_cast<size_t>(K)), g(static_cast<size_t>(K), 0.0), shares(static_cast<size_t>(K));
    double q = 0;
    for (int32_t j = 0; j < K; ++j) w[static_cast<size_t>(j)] = multipliers[j] * d[static_cast<size_t>(j)];
    for (int32_t r = 0; r < K; ++r) {
        for (int32_t c = 0; c < K; ++c) {
            const int32_t hi = r > c ? r : c, lo = r > c ? c : r;
            g[static_cast<size_t>(r)] += matrix[hi * (hi + 1) / 2 + lo] * w[static_cast<size_t>(c)];
        }
        q += w[static_cast<size_t>(r)] * g[static_cast<size_t>(r)];
    }
    for (size_t j = 0; j < shares.size(); ++j) shares[j] = spread * w[j] * g[j] / q;
    return shares;
}

/* The golden file of the delta-normal case on N Captains of a cube by position. */
inline std::string deltaNormalGoldenName(int32_t N) { return "cq_delta_normal_vectors_" + std::to_string(N); }

/* The active flags and order of the General's N Captains (all active, in rank order). */
struct ActiveCaptains {
    std::vector<int32_t> active, order;
};

/*
** The General's records of the grid for its loop, on table t: the client
** channel, two Captain-side output variables V0 (mark-to-market) and V1,
** the class variables A and B, one horizon and cube, the active Captains
** and their dealt states.
*/
inline void describeGeneralOn(GridFunctionSlots& t, GenFixture& gf, int32_t N, int32_t* states, LoopClient& client,
                              ActiveCaptains& a) {
    gLoopClient = &client;
    t.clientRead = loopRead;
    t.clientWrite = loopWrite;
    t.clientWrite2 = loopWrite;
    NodeState& ns = gf.ns;
    NameInfo* outVars = generalOutVars();
    static NameInfo pos[2] = {classVar("A", 1, 8), classVar("B", 0, 5)};
    for (int32_t i = 0; i < 2; ++i) {
        pos[i].attr[2] = i;
        pos[i].attr[3] = 0x20000000;
    }
    a.active.assign(static_cast<size_t>(N), 1);
    a.order.clear();
    for (int32_t r = 0; r < N; ++r) a.order.push_back(r);
    ns.outVars = outVars;
    ns.outVarCount = 2;
    ns.posVars = pos;
    ns.posVarCount = 2;
    ns.classVars = 2;
    ns.horizons = 1;
    ns.base.cubeCount = 1;
    ns.stateCount = kStates;
    ns.activeCount = N;
    ns.options.runType = OSTREL_TASK_QUERY;
    ns.options.threadsPerNode = 2;
    gf.g.active = a.active.data();
    gf.g.activeList = a.order.data();
    gf.g.dealtStates = states;
}

/* A request of a kind grouping by A (B left out): 120, the record, the class indexes and two empty keys. */
inline void requestByA(LoopClient& client, int32_t kind, int32_t benchmarkSort = -1, bool descending = false) {
    OSTREL_CROSINFO r{};
    r.word0 = 1;
    r.word4 = 1;
    r.queryKind = kind;
    if (benchmarkSort >= 0) {
        /* ordered by a benchmark value */
        int32_t fields[3] = {1, descending ? 1 : 0, 0};
        memcpy(reinterpret_cast<uint8_t*>(&r) + CROS_SORT, fields, sizeof fields);
        memcpy(reinterpret_cast<uint8_t*>(&r) + CROS_SORTVAR, &benchmarkSort, 4);
        const int32_t source = 3;
        memcpy(reinterpret_cast<uint8_t*>(&r) + CROS_SORTSRC, &source, 4);
    }
    client.i32(120);
    client.raw(&r, sizeof r);
    client.i32(2);
    client.i32(-1);
    client.i32(-2);
    client.i32(0);
    client.i32(0);
}

/* The portfolio's request of a kind: 120, the record, both class variables left out, two empty keys. */
inline void requestTop(LoopClient& client, int32_t kind) {
    OSTREL_CROSINFO r{};
    r.word0 = 1;
    r.queryKind = kind;
    client.i32(120);
    client.raw(&r, sizeof r);
    client.i32(2);
    client.i32(-2);
    client.i32(-2);
    client.i32(0);
    client.i32(0);
}

/* A client stream that asks by position: the requests a test writes, then word 0 ends the session. */
struct PosRequest {
    int32_t kind;
    double alpha;               /* > 0: option -5 before the request */
    int32_t plSwitch = 0;       /* > 0: option -7 with it before the request (profit and loss are still taken) */
    int32_t pctlDef = 0;        /* > 0: option -4 with it before the request (the percentile rule) */
    int32_t evtCutoff = 0;      /* > 0: option -6 (EVTSTATS on, EVTCUTOFF it) before the request */
    const OSTREL_DENSINFO* density = nullptr;   /* kind 2: the density record after the request */
    bool capacityLost = false;  /* kind 0: the client's row-capacity word never comes, and the stream ends there */
    int32_t benchmarkSort = -1; /* >= 0: the sets ordered by this benchmark value */
    bool descending = false;
    bool top = false;           /* the portfolio's query (no class variable) instead of one grouping by A */
    int32_t dnVectors = 0;      /* > 0: option -37 with it before the request (delta-normal rows' vectors) */
};

/*
** The client's side of such a session: each request groups by A (or asks
** for the portfolio), a statistics request is followed by the client's
** row-capacity word; then word 0.
*/
inline void writePosRequests(LoopClient& client, const std::vector<PosRequest>& requests) {
    for (const PosRequest& q : requests) {
        if (q.alpha > 0) {
            client.i32(-5);
            client.raw(&q.alpha, 8);
        }
        if (q.plSwitch > 0) {
            client.i32(-7);
            client.i32(q.plSwitch);
        }
        if (q.pctlDef > 0) {
            client.i32(-4);
            client.i32(q.pctlDef);
        }
        if (q.evtCutoff > 0) {
            client.i32(-6);
            client.i32(1);
            client.i32(q.evtCutoff);
        }
        if (q.dnVectors > 0) {
            client.i32(-37);
            client.i32(q.dnVectors);
        }
        if (q.top) {
            requestTop(client, q.kind);
        } else {
            requestByA(client, q.kind, q.benchmarkSort, q.descending);
        }
        if (q.density != nullptr) client.raw(q.density, sizeof *q.density);
        if (q.kind == 0 && !q.capacityLost) client.i32(0);   /* the row-capacity word of a statistics answer */
    }
    if (requests.empty() || !requests.back().capacityLost) client.i32(0);
}

/* The General of a cube kept by position: every Captain holds every state. */
inline void generalByPosition(GenFixture& gf) {
    gf.ns.allStates = 1;
    gf.ns.options.modeFlags |= OSTREL_MODE_BY_POSITIONS;
}

/*
** The density session of the golden transcripts (a grid of threads in
** ostrelcq_test.cpp, mpiexec in ostrelcq_mpi_test.cpp): a P&L vector in
** ascending order, then an estimate of 16 points, both grouping by A.
*/
inline std::vector<PosRequest> densityRequests() {
    static const OSTREL_DENSINFO vector = [] {
        OSTREL_DENSINFO d{};
        d.value0 = 0.5;
        d.word8 = -1;
        d.word16 = 2;
        return d;
    }();
    static const OSTREL_DENSINFO estimate = [] {
        OSTREL_DENSINFO d{};
        d.value0 = 0.5;
        d.word8 = 16;
        return d;
    }();
    PosRequest a{2, 0}, b{2, 0};
    a.density = &vector;
    b.density = &estimate;
    return {a, b};
}

/* The request of the delta-normal case: statistics grouping by A at ALPHA 0.2, with -37 asking for each row's vector. */
inline std::vector<PosRequest> deltaNormalVectorsRequest() { return {PosRequest{.kind = 0, .alpha = 0.2, .dnVectors = 1}}; }

/* The golden file of the density session on N Captains, by state or by position. */
inline std::string densityGoldenName(int32_t N, bool byPosition) {
    return std::string(byPosition ? "cq_density_by_position_" : "cq_density_by_state_") + std::to_string(N);
}

/*
** A details session through the General's loop over N Captains, each
** with its own cube of the details tests and Captain 1 with two: Captain
** 0 has position 3 removed by the filters and position 2 by the portfolio
** details filter, Captain 2 position 0 by the filters, and position 4 of
** each cube of Captain 1 is a quadratic one. The request fixes CUR to
** "USD" when asked, sorts by a column when sort >= 0, and the client is
** ready for every block.
*/
struct DetailsCase {
    const char* what;
    int32_t captains;
    bool usd;           /* CUR = "USD" */
    int32_t sort;       /* the column that orders, -1 none */
    bool descending;
    int32_t first, count;
    bool resend = false;   /* byte 20 set: the Captains send their last details rows again */
    const char* fixed = "USD";   /* CUR's value when usd */
};

/* Captain c's cubes of a details session, with its filters. */
inline std::unique_ptr<dettest::DetCube> detailsCube(int32_t c) {
    auto cube = std::make_unique<dettest::DetCube>(c, c == 1 ? 1u << 4 : 0u, c == 1 ? 2 : 1);
    if (c == 0) {
        cube->filterMarks[3] = 1;
        cube->detailFilter[2] = 1;
    }
    if (c == 2) cube->filterMarks[0] = 1;
    return cube;
}

/* The General's position variables of a details session: CUR and RATE as the client describes them. */
inline void detailsGeneralClasses(NameInfo* genClass) {
    genClass[0] = classVar("CUR", 0, 5);
    genClass[1] = classVar("RATE", 1, 8);
    for (int32_t i = 0; i < 2; ++i) {
        genClass[i].attr[2] = i;
        genClass[i].attr[3] = 0x20000000;
    }
}

/* The request of a case: 120, the record, CUR's flag and key, RATE absent. */
inline void detailsRequest(LoopClient& client, const DetailsCase& t) {
    OSTREL_CROSINFO r{};
    r.word0 = t.usd ? 1 : 0;
    r.queryKind = QK_DETAILS;
    crosSetInt(&r, CROS_FIRSTSET, t.first);
    crosSetInt(&r, CROS_NSETS, t.count);
    if (t.resend) crosSetInt(&r, CROS_KEEPMEM, 1);
    if (t.sort >= 0) {
        crosSetInt(&r, CROS_SORT, 1);
        crosSetInt(&r, CROS_SORTSRC, 4);
        crosSetInt(&r, CROS_SORTVAR, t.sort);
        crosSetInt(&r, CROS_ORDERITEMS, 1);
        crosSetInt(&r, CROS_DESCENDING, t.descending ? 1 : 0);
    }
    client.i32(120);
    client.raw(&r, sizeof r);
    client.i32(2);
    client.i32(t.usd ? 0 : -2);
    client.i32(-2);
    const int32_t n = t.usd ? static_cast<int32_t>(strlen(t.fixed)) : 0;
    client.i32(n);
    if (n > 0) client.raw(t.fixed, static_cast<size_t>(n));
    client.i32(0);
}

/* The details cases whose transcripts are golden files, by Captain count (2 or 3). */
inline DetailsCase goldenDetailsCase(int32_t N) {
    return N == 3 ? DetailsCase{"three Captains, unsorted, a window across two Captains", 3, false, -1, false, 3, 5}
                  : DetailsCase{"two Captains, by CUR descending, from row 3 past the end", 2, false, 0, true, 3, 50};
}

/* The client's hierarchy option: A over B, one table for the cube with these rows (level, texts of V0 and V1). */
inline void clientHierarchy(LoopClient& client, const std::vector<std::pair<int32_t, std::array<std::string, 2>>>& rows) {
    auto text = [&](const std::string& x) {
        client.i32(static_cast<int32_t>(x.size()));
        client.raw(x.data(), x.size());
    };
    client.i32(-39);
    text("Desks");
    for (int32_t w : {2, 0, 1, /* the cube's table */ 0, 2, 0, 1}) client.i32(w);
    for (const auto& r : rows) {
        client.i32(r.first);
        for (const std::string& x : r.second) text(x);
    }
    client.i32(-2);
}

}  // namespace cqloop

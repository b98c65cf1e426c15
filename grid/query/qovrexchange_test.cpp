/*
** The Captains' exchange of by-state prices: the pairing schedule for one
** to six Captains, its refusals, and the exchange itself over a grid of
** threads, whose every Captain must end with the PRICES slice one Captain
** pricing every state writes for the rows it owns, byte for byte; a
** failure on one Captain ends it on all of them.
*/
#include "grid/query/qovrexchange.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "grid/cube/cbfcube_test.h"
#include "grid/distribution/qovrpos.h"
#include "grid/merge/cqgrid_test.h"
#include "grid/node/runharness.h"
#include "grid/pricing/qovrsk.h"
#include "grid/pricing/qovrskconst.h"

namespace {

using cqtest::kMesh;
using cqtest::kWorkers;

/* ------------------------------------------- The mesh of the thread grid */

std::atomic<int32_t> gGroupCalls{0}, gCreated{0}, gFreed{0};

QovStatus meshGroup(QovGridHandle, QovGridHandle* out) {
    ++gGroupCalls;
    *out = 0x30;
    return QOV_OK;
}
/* The listed ranks: the group of every Captain when they are all listed in order, else another. */
QovStatus meshIncl(QovGridHandle, int32_t n, const int32_t* ranks, QovGridHandle* out) {
    bool all = cqtest::grid != nullptr && n == cqtest::grid->captains;
    for (int32_t i = 0; i < n && all; ++i) all = ranks[i] == i;
    *out = all ? 0x40 : 0x41;
    return QOV_OK;
}
QovStatus meshCreate(QovGridHandle, QovGridHandle group, QovGridHandle* out) {
    ++gCreated;
    *out = group == 0x40 ? kMesh : QOVG_COMM_NULL;
    return QOV_OK;
}
QovStatus meshFree(QovGridHandle c) {
    if (c != kMesh) return QOVG_S_BADTYPE;
    ++gFreed;
    return QOV_OK;
}

void installMesh(cqtest::Grid& g, int32_t N) {
    cqtest::install(g, N);
    g.t.commGroup = meshGroup;
    g.t.groupIncl = meshIncl;
    g.t.commCreate = meshCreate;
    g.t.commFree = meshFree;
    gGroupCalls = gCreated = gFreed = 0;
}

struct PoolOn {
    QOVPool* p = nullptr;
    explicit PoolOn(QOVHandle* h) {
        QOVPoolParams pp{};
        pp.flags = QOV_POOL_SERIAL;
        p = h->qovPoolCreate(h, &pp, L"MeshTestPool", nullptr);
    }
    ~PoolOn() {
        if (p != nullptr) p->destroy(p);
    }
};

std::string journalText(QOVJournal* j) {
    std::string out;
    for (int64_t i = 0; i < j->lineCount(j); ++i) {
        int32_t level = 0;
        const QOVChar* t = nullptr;
        int64_t len = 0;
        j->lineAt(j, i, &level, &t, &len);
        for (int64_t c = 0; c < len; ++c) out += static_cast<char>(t[c]);
        out += "\n";
    }
    return out;
}

/* ------------------------------------------------------ The schedule */

/* The rounds of n Captains as the pairs of each round, the idle Captain in brackets, rounds apart by "; ". */
std::string schedule(int32_t n) {
    const int32_t R = meshRoundCount(n);
    std::vector<std::vector<int32_t>> of(static_cast<size_t>(n), std::vector<int32_t>(static_cast<size_t>(R + 1), -7));
    for (int32_t c = 0; c < n; ++c) meshPartners(n, c, of[static_cast<size_t>(c)].data());
    std::string out;
    for (int32_t r = 0; r < R; ++r) {
        std::string pairs, idle;
        for (int32_t c = 0; c < n; ++c) {
            const int32_t k = of[static_cast<size_t>(c)][static_cast<size_t>(r)];
            if (k < 0) idle += " (" + std::to_string(c) + ")";
            else if (of[static_cast<size_t>(k)][static_cast<size_t>(r)] != c) return "partners of round " + std::to_string(r) + " disagree";
            else if (c < k) pairs += (pairs.empty() ? "" : " ") + std::to_string(c) + "-" + std::to_string(k);
        }
        out += (r > 0 ? "; " : "") + pairs + idle;
    }
    for (int32_t c = 0; c < n; ++c)
        if (of[static_cast<size_t>(c)][static_cast<size_t>(R)] != -7) return "a partner list written past its rounds";
    return out;
}

TEST(MeshSchedule, EveryPairMeetsInOneRoundWithOneIdleCaptainPerRoundWhenTheCountIsOdd) {
    const struct {
        int32_t n;
        int32_t rounds;
        const char* pairs;
    } cases[] = {
        {0, 0, ""},
        {1, 0, ""},
        {2, 1, "0-1"},
        {3, 3, "0-1 (2); 0-2 (1); 1-2 (0)"},
        {4, 3, "0-1 2-3; 0-2 1-3; 0-3 1-2"},
        {5, 5, "0-1 2-4 (3); 0-2 3-4 (1); 0-3 1-2 (4); 0-4 1-3 (2); 1-4 2-3 (0)"},
        {6, 5, "0-1 2-4 3-5; 0-2 1-5 3-4; 0-3 1-2 4-5; 0-4 1-3 2-5; 0-5 1-4 2-3"},
    };
    for (const auto& cs : cases) {
        EXPECT_EQ(meshRoundCount(cs.n), cs.rounds) << cs.n;
        EXPECT_EQ(schedule(cs.n), cs.pairs) << cs.n << " Captains";
    }
}

/*
** The schedule of one Captain: below two Captains nothing; a Captain list
** naming a rank beyond the active count (an inactive Captain before the
** last) is refused before any communicator is asked for; a Captain that
** takes no part gets the mesh without rounds or list.
*/
TEST(MeshSchedule, TheCaptainsScheduleAndMeshOrTheRefusalOfAnInactiveCaptain) {
    qovt::Kernel k;
    PoolOn pool(k.h);
    cqtest::Grid g;
    installMesh(g, 3);
    cqtest::tRank = 1;
    const struct {
        const char* what;
        std::vector<int32_t> ranks;
        int32_t member;
        QovStatus status;
        int32_t rounds;
        std::vector<int32_t> partners;   /* empty: no list */
        bool mesh;
        int32_t groupCalls;
    } cases[] = {
        {"one Captain", {0}, 1, QOV_OK, 0, {}, false, 0},
        {"three, Captain 1", {0, 1, 2}, 1, QOV_OK, 3, {0, -1, 2}, true, 1},
        {"three, not a member", {0, 1, 2}, 0, QOV_OK, 0, {}, true, 1},
        {"rank 2 listed among two", {0, 2}, 1, TWVS1_XCHG_ERR_NODE_OOB, 0, {}, false, 0},
    };
    for (const auto& cs : cases) {
        SCOPED_TRACE(cs.what);
        gGroupCalls = gCreated = gFreed = 0;
        int32_t rounds = -1;
        int32_t* partners = reinterpret_cast<int32_t*>(&rounds);
        QovGridHandle mesh = 77;
        const int32_t n = static_cast<int32_t>(cs.ranks.size());
        EXPECT_EQ(calcMeshCommPairs(pool.p, kWorkers, n, cs.ranks.data(), cs.member, 1, &rounds, &partners, &mesh), cs.status);
        EXPECT_EQ(rounds, cs.rounds);
        EXPECT_EQ(gGroupCalls.load(), cs.groupCalls);
        EXPECT_EQ(gCreated.load(), cs.groupCalls);
        EXPECT_EQ(mesh, cs.mesh ? kMesh : QOVG_COMM_NULL);
        if (cs.partners.empty()) {
            EXPECT_EQ(partners, nullptr);
        } else {
            ASSERT_NE(partners, nullptr);
            EXPECT_EQ(std::vector<int32_t>(partners, partners + rounds), cs.partners);
            pool.p->free(pool.p, partners);
        }
        meshReleaseComm(&mesh);
        EXPECT_EQ(mesh, QOVG_COMM_NULL);
        EXPECT_EQ(gFreed.load(), cs.mesh ? 1 : 0);
    }
    gridstuff = nullptr;
    cqtest::grid = nullptr;
}

/*
** The pricing step's schedule on three Captains: all active, each gets
** its rounds and the mesh; with the middle Captain inactive the active
** list names rank 2 among two, and every Captain, active or not, fails
** with 0x84BFFB16 and message 790 before any communicator is made.
*/
TEST(MeshSchedule, ThePricingStepRefusesAMeshThatAnInactiveCaptainWouldBreakWithMessage790) {
    qovt::Kernel k{ostrelt::extConfig()};
    const struct {
        const char* what;
        std::vector<int32_t> active;   /* per rank */
        QovStatus status;
        int32_t rounds;
    } cases[] = {
        {"every Captain active", {1, 1, 1}, QOV_OK, 3},
        {"Captain 1 inactive", {1, 0, 1}, TWVS1_XCHG_ERR_NODE_OOB, 0},
    };
    for (const auto& cs : cases) {
        SCOPED_TRACE(cs.what);
        cqtest::Grid g;
        installMesh(g, 3);
        std::vector<int32_t> list;
        for (int32_t r = 0; r < 3; ++r)
            if (cs.active[static_cast<size_t>(r)] != 0) list.push_back(r);
        std::vector<int32_t> rounds(3, -1);
        std::vector<std::string> journals(3);
        const std::vector<QovStatus> st = cqtest::run(
            g,
            [&](int32_t r) -> QovStatus {
                NodeState ns{};
                CaptainNode c{};
                QOVPoolParams pp{};
                ns.base.pool = k.h->qovPoolCreate(k.h, &pp, L"CaptainPool", nullptr);
                QOVJournalParams jp{};
                k.h->qovJnlCreate(k.h, &jp, L"task", &ns.taskJnl);
                ns.ownRank = r;
                ns.captains = 3;
                ns.activeCount = static_cast<int32_t>(list.size());
                ns.workers = kWorkers;
                ns.options.modeFlags = OSTREL_MODE_STORE_BY_POS;
                ns.options.filesPrefixLength = 5;
                c.node = &ns;
                c.isActive = cs.active[static_cast<size_t>(r)];
                c.activeList = list.data();
                int32_t* partners = nullptr;
                QovGridHandle mesh = QOVG_COMM_NULL;
                const QovStatus s = storeByPosSchedule(&c, &rounds[static_cast<size_t>(r)], &partners, &mesh);
                if (partners != nullptr) ns.base.pool->free(ns.base.pool, partners);
                meshReleaseComm(&mesh);
                journals[static_cast<size_t>(r)] = journalText(ns.taskJnl);
                ns.taskJnl->destroy(ns.taskJnl);
                ns.base.pool->destroy(ns.base.pool);
                return s;
            },
            [] { return QOV_OK; });
        gridstuff = nullptr;
        cqtest::grid = nullptr;
        for (int32_t r = 0; r < 3; ++r) {
            const size_t i = static_cast<size_t>(r);
            EXPECT_EQ(st[i], cs.status) << "Captain " << r << "\n" << journals[i];
            EXPECT_EQ(rounds[i], cs.active[i] != 0 ? cs.rounds : 0) << "Captain " << r;
            const bool told = journals[i].find("Node identifier is out-of-bounds for establishing grid communication.  "
                                               "Ensure the NODEDS statement is not in use.") != std::string::npos;
            EXPECT_EQ(told, cs.status != QOV_OK) << "Captain " << r << "\n" << journals[i];
        }
        EXPECT_EQ(gCreated.load(), cs.status == QOV_OK ? 3 : 0);
        EXPECT_EQ(gFreed.load(), gCreated.load());
    }
}

/* ------------------------------------------------------ The exchange */

/* A run's shape: N Captains, S states, T thread parts, H horizons, V values, X extras, R rows and their owners. */
struct Shape {
    int32_t N, S, T, H, V, X, R;
    std::function<int32_t(int32_t)> owner;
};

/* The price of row r in state s at horizon h, value v, and its extra k: exact in doubles. */
double price(int32_t r, int32_t s, int32_t h, int32_t v) { return r * 1.0e4 + s * 10.0 + h + v * 0.25; }
double extra(int32_t r, int32_t k) { return -(r * 100.0 + k) - 0.5; }

/* Doubles of a part row of c states: its states horizon by horizon, the last part its extras, then a closing area. */
int64_t rowLength(const Shape& L, int32_t c, bool last) {
    return c == 0 && !last ? 0 : static_cast<int64_t>(L.H) * c * L.V + (last ? L.X : 0) + static_cast<int64_t>(L.H) * L.V;
}

/* Captain c's rows of its thread part q priced by state; the closing area holds what the pricing left there. */
std::vector<double> byStateRows(const Shape& L, int32_t c, int32_t q) {
    int32_t count = 0, first = 0, pc = 0, pf = 0;
    CalcDefaultBucketNumRows(L.N, L.S, c, &count, &first);
    CalcDefaultBucketNumRows(L.T, count, q, &pc, &pf);
    const bool last = q == L.T - 1;
    const int64_t len = rowLength(L, pc, last);
    std::vector<double> rows(static_cast<size_t>(L.R * len + 1), 0);
    for (int32_t r = 0; r < L.R; ++r) {
        double* row = rows.data() + r * len;
        for (int32_t h = 0; h < L.H; ++h)
            for (int32_t s = 0; s < pc; ++s)
                for (int32_t v = 0; v < L.V; ++v) row[(h * pc + s) * L.V + v] = price(r, first + pf + s, h, v);
        const int64_t K = static_cast<int64_t>(L.H) * pc * L.V;
        for (int32_t k = 0; last && k < L.X; ++k) row[K + k] = extra(r, k);
        for (int64_t z = K + (last ? L.X : 0); z < len; ++z) row[z] = 3.5;
    }
    return rows;
}

/* The PRICES slice one Captain pricing every state writes for these rows (its T thread parts over all S states). */
cbftest::Bytes reference(QOVHandle* h, const Shape& L, const std::vector<int32_t>& rows) {
    std::vector<int32_t> lengths, firsts, counts;
    for (int32_t p = 0; p < L.T; ++p) {
        int32_t c = 0, f = 0;
        CalcDefaultBucketNumRows(L.T, L.S, p, &c, &f);
        lengths.push_back(static_cast<int32_t>(rowLength(L, c, p == L.T - 1)));
        counts.push_back(c);
        firsts.push_back(f);
    }
    return cbftest::pricesSlice(h, static_cast<int32_t>(rows.size()), lengths, [&](int32_t p, int32_t i, int32_t k) {
        const int32_t r = rows[static_cast<size_t>(i)], c = counts[static_cast<size_t>(p)];
        const int32_t K = L.H * c * L.V;
        if (k < K) return price(r, firsts[static_cast<size_t>(p)] + (k % (c * L.V)) / L.V, k / (c * L.V), k % L.V);
        if (p == L.T - 1 && k < K + L.X) return extra(r, k - K);
        return 0.0;
    });
}

/* How one Captain's part goes wrong, if it does. */
struct Fault {
    int32_t captain = -1;
    bool setup = false;         /* its set-up failed */
    int32_t failWrite = 0;      /* the write of its slice that fails, counted after the header (0: none) */
};

struct Outcome {
    std::vector<QovStatus> status;
    std::vector<cbftest::Bytes> slices;
    std::vector<std::vector<int32_t>> rows;
    std::vector<std::string> journals;
};

/*
** Every Captain of shape L on its thread: the schedule and mesh, its
** by-state rows in a rows container, the exchange into its PRICES slice
** (a header of its own rows, zero flags), the slice closed.
*/
Outcome exchange(qovt::Kernel& k, const Shape& L, const Fault& fault = {}) {
    cqtest::Grid g;
    installMesh(g, L.N);
    std::vector<int32_t> owners(static_cast<size_t>(L.R));
    for (int32_t r = 0; r < L.R; ++r) owners[static_cast<size_t>(r)] = L.owner(r);
    Outcome out;
    out.slices.resize(static_cast<size_t>(L.N));
    out.rows.resize(static_cast<size_t>(L.N));
    out.journals.resize(static_cast<size_t>(L.N));
    for (int32_t r = 0; r < L.R; ++r) out.rows[static_cast<size_t>(owners[static_cast<size_t>(r)])].push_back(r);
    std::vector<int32_t> ranks(static_cast<size_t>(L.N));
    for (int32_t i = 0; i < L.N; ++i) ranks[static_cast<size_t>(i)] = i;
    out.status = cqtest::run(
        g,
        [&](int32_t c) -> QovStatus {
            QOVJournalParams jp{};
            QOVJournal* jnl = nullptr;
            k.h->qovJnlCreate(k.h, &jp, L"mesh", &jnl);
            PoolOn pool(k.h);
            int32_t rounds = 0;
            int32_t* partners = nullptr;
            QovGridHandle mesh = QOVG_COMM_NULL;
            QovStatus st = calcMeshCommPairs(pool.p, kWorkers, L.N, ranks.data(), 1, c, &rounds, &partners, &mesh);
            std::vector<std::vector<double>> parts;
            std::vector<CbfPriceSource> sources(static_cast<size_t>(L.T));
            std::vector<ThreadRowLayout> layouts(static_cast<size_t>(L.T));
            int32_t count = 0, first = 0;
            CalcDefaultBucketNumRows(L.N, L.S, c, &count, &first);
            for (int32_t q = 0; q < L.T; ++q) {
                parts.push_back(byStateRows(L, c, q));
                int32_t pc = 0, pf = 0;
                CalcDefaultBucketNumRows(L.T, count, q, &pc, &pf);
                sources[static_cast<size_t>(q)] = {1, 0, nullptr, parts.back().data(), nullptr, -1};
                layouts[static_cast<size_t>(q)].length = static_cast<int32_t>(rowLength(L, pc, q == L.T - 1));
            }
            RowsContainer* rc = nullptr;
            if (st == QOV_OK) st = qovrrcInitRowsContainer(k.h, jnl, RC_REQ_PRICES, L.T, 0, &rc);
            if (st == QOV_OK) st = qovrrcLoadFromPrices(rc, L.R, sources.data(), layouts.data(), nullptr, nullptr, nullptr, 0, 0);
            RowsExchangeShape s{L.N, c, L.S, L.T, L.H, L.V, L.X, L.R, owners.data(), 0, 0};
            RowsExchange* x = nullptr;
            if (st == QOV_OK) st = RowsExchangeCreate(k.h, jnl, &s, mesh, &x);
            cbftest::MemFile f;
            auto w = std::make_unique<cbftest::CubeCtxOn>(k.h, L.T, 1);
            const int32_t n = x != nullptr && x->own != nullptr ? x->own->rowCount : 0;
            const std::vector<uint8_t> zeros(static_cast<size_t>(n) + 1, 0);
            std::vector<CbfRowOffsetSize> table(static_cast<size_t>(L.T));
            if (st == QOV_OK) st = qovrcbfInitSliceWrite(w->c, CBF_SLICE_PRICES, f.file());
            if (st == QOV_OK) st = qovrcbfSetNonBasecellPriceWriteDetails(w->c, n, table.data(), zeros.data(), zeros.data(), nullptr);
            if (st == QOV_OK) st = qovrcbfWriteHeader(w->c, DBLK_PRICES);
            if (c == fault.captain && fault.failWrite > 0) f.failWrite = f.writes + fault.failWrite;
            if (c == fault.captain && fault.setup) st = 0x803FC009u;
            st = RowsExchangeRun(x, st, rc, rounds, partners, w->c);
            if (st == QOV_OK && n > 0) st = qovrcbfWriteCubeFile(w->c, CBF_SLICE_PRICES);
            out.slices[static_cast<size_t>(c)] = f.bytes;
            RowsExchangeRelease(&x);
            qovrrcReleaseRowsContainer(&rc);
            if (partners != nullptr) pool.p->free(pool.p, partners);
            meshReleaseComm(&mesh);
            w.reset();
            out.journals[static_cast<size_t>(c)] = journalText(jnl);
            jnl->destroy(jnl);
            return st;
        },
        [] { return QOV_OK; });
    gridstuff = nullptr;
    cqtest::grid = nullptr;
    out.status.pop_back();   /* the General's thread did nothing */
    return out;
}

/*
** Two, three and five Captains, each priced every row over its own share
** of the states: every Captain's slice is, byte for byte, what one Captain
** pricing every state writes for the rows it owns, its thread parts over
** all the states. Among the shapes: thread parts whose states cross
** Captains' shares and parts without states; a Captain that owns no row
** (it writes a header of none and still serves the others); rows in two
** blocks (more than 1,000 each).
*/
TEST(RowsExchange, EveryCaptainWritesTheRowsItOwnsAsOneCaptainPricingEveryStateWould) {
    qovt::Kernel k;
    const struct {
        const char* what;
        Shape L;
    } cases[] = {
        {"2 Captains, 2 parts, 2 horizons", {2, 7, 2, 2, 2, 3, 11, [](int32_t r) { return r % 2; }}},
        {"3 Captains, 3 parts across their shares, Captain 1 owns none",
         {3, 4, 3, 1, 1, 2, 10, [](int32_t r) { return r < 7 ? 0 : 2; }}},
        {"5 Captains, one idle each round", {5, 13, 2, 3, 1, 1, 23, [](int32_t r) { return (3 * r) % 5; }}},
        {"2 Captains, 1,050 rows each", {2, 3, 1, 1, 1, 1, 2100, [](int32_t r) { return r % 2; }}},
    };
    for (const auto& cs : cases) {
        SCOPED_TRACE(cs.what);
        const Outcome o = exchange(k, cs.L);
        int32_t owned = 0;
        for (int32_t c = 0; c < cs.L.N; ++c) {
            const size_t i = static_cast<size_t>(c);
            EXPECT_EQ(o.status[i], QOV_OK) << "Captain " << c << "\n" << o.journals[i];
            const cbftest::Bytes want = reference(k.h, cs.L, o.rows[i]);
            EXPECT_EQ(o.slices[i].size(), want.size()) << "Captain " << c;
            EXPECT_TRUE(o.slices[i] == want) << "Captain " << c << "'s slice differs from one Captain's";
            owned += static_cast<int32_t>(o.rows[i].size());
        }
        EXPECT_EQ(owned, cs.L.R);
    }
}

/* ------------------------------------------- The exchange of base cells */

/* Position entries of cell r: r mod 3 of them. */
int32_t entriesOf(int32_t r) { return r % 3; }

/* The value entry e of cell r has in state s at horizon h, value v: small whole numbers, so every sum is exact. */
double entryValue(int32_t r, int32_t e, int32_t s, int32_t h, int32_t v) {
    return ((r * 3 + e * 5 + s * 7 + h * 11 + v) % 9) - 4.0;
}
double entryBase(int32_t e, int32_t v) { return e - 1.0 + v; }

/*
** An entry's statistics over states [first, first + count) as the pricing
** keeps them: per horizon six blocks of V (count, minimum, maximum, sum,
** sum of squares, sum of squared differences from the base value), all
** zero without states, then the X raw base values.
*/
std::vector<double> entryStats(const Shape& L, int32_t r, int32_t e, int32_t first, int32_t count) {
    std::vector<double> w(static_cast<size_t>(6 * L.H * L.V + L.X), 0.0);
    for (int32_t h = 0; h < L.H; ++h)
        for (int32_t v = 0; v < L.V; ++v) {
            double* b = w.data() + h * 6 * L.V + v;
            for (int32_t s = first; s < first + count; ++s) {
                const double F = entryValue(r, e, s, h, v), d = F - entryBase(e, v);
                b[L.V] = s == first || F < b[L.V] ? F : b[L.V];
                b[2 * L.V] = s == first || F > b[2 * L.V] ? F : b[2 * L.V];
                b[0] += 1;
                b[3 * L.V] += F;
                b[4 * L.V] += F * F;
                b[5 * L.V] += d * d;
            }
        }
    for (int32_t k = 0; k < L.X; ++k) w[static_cast<size_t>(6 * L.H * L.V + k)] = extra(r, k) + e;
    return w;
}

/* A cell row over states [first, first + count) split over T parts, each part horizon by horizon, then the extras. */
std::vector<double> cellValues(const Shape& L, int32_t r, int32_t first, int32_t count) {
    std::vector<double> row;
    for (int32_t q = 0; q < L.T; ++q) {
        int32_t pc = 0, pf = 0;
        CalcDefaultBucketNumRows(L.T, count, q, &pc, &pf);
        for (int32_t h = 0; h < L.H; ++h)
            for (int32_t s = 0; s < pc; ++s)
                for (int32_t v = 0; v < L.V; ++v) row.push_back(price(r, first + pf + s, h, v));
    }
    for (int32_t k = 0; k < L.X; ++k) row.push_back(extra(r, k));
    return row;
}

/* A Captain's base cells over its states: their values, keys, entries and the records that link them. */
struct Cells {
    std::vector<std::vector<double>> values, stats;
    std::vector<std::vector<int32_t>> keys;
    std::vector<BaseCell> cells;
    std::vector<BaseCellPosition> entries;
    Cells(const Shape& L, int32_t first, int32_t count) : values(static_cast<size_t>(L.R)), keys(static_cast<size_t>(L.R)),
                                                          cells(static_cast<size_t>(L.R)) {
        int32_t all = 0;
        for (int32_t r = 0; r < L.R; ++r) all += entriesOf(r);
        entries.resize(static_cast<size_t>(all));
        stats.reserve(static_cast<size_t>(all));
        size_t k = 0;
        for (int32_t r = 0; r < L.R; ++r) {
            const size_t i = static_cast<size_t>(r);
            values[i] = cellValues(L, r, first, count);
            keys[i] = {r + 1, 7 - r};
            BaseCell& c = cells[i];
            c.values = values[i].data();
            c.levels = keys[i].data();
            c.positions = entriesOf(r);
            c.missing = r % 2;
            c.index = r;
            c.stats[0] = r - 0.5;
            c.stats[1] = r + 0.25;
            c.stats[2] = r * 4.0;
            c.next = r + 1 < L.R ? &cells[i + 1] : nullptr;
            for (int32_t e = 0; e < entriesOf(r); ++e, ++k) {
                stats.push_back(entryStats(L, r, e, first, count));
                BaseCellPosition& p = entries[k];
                p.values = stats.back().data();
                p.instLevel = 10 * r + e;
                p.flag = e;
                if (e == 0) c.firstPos = &p;
                else entries[k - 1].next = &p;
                c.lastPos = &p;
            }
        }
    }
};

/* The full-range part layouts of a cell row in doubles, as the cube writer takes them. */
std::vector<CbfRowOffsetSize> cellTable(const Shape& L) {
    std::vector<CbfRowOffsetSize> t(static_cast<size_t>(L.T));
    uint64_t at = 0;
    for (int32_t p = 0; p < L.T; ++p) {
        int32_t c = 0, f = 0;
        CalcDefaultBucketNumRows(L.T, L.S, p, &c, &f);
        t[static_cast<size_t>(p)] = {at, L.H * c * L.V + (p == L.T - 1 ? L.X : 0), 0, 0, 0};
        at += static_cast<uint64_t>(L.H * c * L.V);
    }
    return t;
}

/* The base-cell PRICES slice of the given cells (their headers in list order), values inline or appended by the caller. */
QovStatus cellSlice(CubeFileContext* w, cbftest::MemFile& f, const Shape& L, int32_t n, const CbfBaseCell* cells,
                    const std::vector<uint8_t>& map) {
    const std::vector<CbfRowOffsetSize> table = cellTable(L);
    QovStatus st = qovrcbfInitSliceWrite(w, CBF_SLICE_PRICES, f.file());
    if (st == QOV_OK)
        st = qovrcbfSetBasecellPriceWriteDetails(w, n, table.data(), map.data(), L.H * L.S * L.V + L.X, 6 * L.H * L.V + L.X,
                                                 n > 0 ? cells : nullptr, 2);
    if (st == QOV_OK) st = qovrcbfWriteHeader(w, DBLK_PRICES);
    return st;
}

/* The slice one Captain pricing every state writes for the cells it owns. */
cbftest::Bytes cellReference(QOVHandle* h, const Shape& L, const std::vector<int32_t>& rows) {
    const Cells all(L, 0, L.S);
    std::vector<CbfBaseCell> heads(rows.size() + 1);
    for (size_t i = 0; i < rows.size(); ++i) {
        const BaseCell& c = all.cells[static_cast<size_t>(rows[i])];
        heads[i].values = c.values;
        heads[i].keys = c.levels;
        memcpy(heads[i].record, c.stats, 24);
        heads[i].subCount = c.positions;
        heads[i].extra = c.missing;
        heads[i].next = i + 1 < rows.size() ? &heads[i + 1] : nullptr;
    }
    cbftest::CubeCtxOn w(h, L.T, 1, 1);
    cbftest::MemFile f;
    const std::vector<uint8_t> zeros(rows.size() + 1, 0);
    EXPECT_EQ(cellSlice(w.c, f, L, static_cast<int32_t>(rows.size()), heads.data(), zeros), QOV_OK);
    EXPECT_EQ(qovrcbfWriteCubeFile(w.c, CBF_SLICE_PRICES), QOV_OK);
    return f.bytes;
}

/*
** Every Captain of shape L on its thread with its base cells over its own
** states: the exchange into its base-cell PRICES slice; also each own
** row's merged entry statistics (the held entries, one after another).
*/
Outcome exchangeCells(qovt::Kernel& k, const Shape& L, std::vector<std::vector<double>>* merged) {
    cqtest::Grid g;
    installMesh(g, L.N);
    std::vector<int32_t> owners(static_cast<size_t>(L.R));
    for (int32_t r = 0; r < L.R; ++r) owners[static_cast<size_t>(r)] = L.owner(r);
    Outcome out;
    out.slices.resize(static_cast<size_t>(L.N));
    out.rows.resize(static_cast<size_t>(L.N));
    out.journals.resize(static_cast<size_t>(L.N));
    merged->assign(static_cast<size_t>(L.N), {});
    for (int32_t r = 0; r < L.R; ++r) out.rows[static_cast<size_t>(owners[static_cast<size_t>(r)])].push_back(r);
    std::vector<int32_t> ranks(static_cast<size_t>(L.N));
    for (int32_t i = 0; i < L.N; ++i) ranks[static_cast<size_t>(i)] = i;
    out.status = cqtest::run(
        g,
        [&](int32_t c) -> QovStatus {
            QOVJournalParams jp{};
            QOVJournal* jnl = nullptr;
            k.h->qovJnlCreate(k.h, &jp, L"mesh", &jnl);
            PoolOn pool(k.h);
            int32_t rounds = 0;
            int32_t* partners = nullptr;
            QovGridHandle mesh = QOVG_COMM_NULL;
            QovStatus st = calcMeshCommPairs(pool.p, kWorkers, L.N, ranks.data(), 1, c, &rounds, &partners, &mesh);
            int32_t count = 0, first = 0;
            CalcDefaultBucketNumRows(L.N, L.S, c, &count, &first);
            Cells mine(L, first, count);
            std::vector<ThreadRowLayout> layouts(static_cast<size_t>(L.T));
            RowsContainer* rc = nullptr;
            if (st == QOV_OK) st = qovrrcInitRowsContainer(k.h, jnl, RC_REQ_PRICES, L.T, 0, &rc);
            if (st == QOV_OK)
                st = qovrrcLoadFromBaseCells(rc, L.R, 0, L.R > 0 ? mine.cells.data() : nullptr,
                                             L.H * count * L.V + L.X, layouts.data(), 1);
            RowsExchangeShape s{L.N, c, L.S, L.T, L.H, L.V, L.X, L.R, owners.data(), 1, 6 * L.H * L.V + L.X};
            RowsExchange* x = nullptr;
            if (st == QOV_OK) st = RowsExchangeCreate(k.h, jnl, &s, mesh, &x);
            if (st == QOV_OK) st = RowsExchangeHoldCells(x, rc);
            cbftest::MemFile f;
            auto w = std::make_unique<cbftest::CubeCtxOn>(k.h, L.T, 1, 1);
            const int32_t n = x != nullptr && x->own != nullptr ? x->own->rowCount : 0;
            if (st == QOV_OK) st = cellSlice(w->c, f, L, n, x->held, std::vector<uint8_t>(static_cast<size_t>(n) + 1, 0));
            st = RowsExchangeRun(x, st, rc, rounds, partners, w->c);
            if (st == QOV_OK) st = qovrcbfWriteCubeFile(w->c, CBF_SLICE_PRICES);
            out.slices[static_cast<size_t>(c)] = f.bytes;
            for (int32_t i = 0; st == QOV_OK && i < n; ++i)
                (*merged)[static_cast<size_t>(c)].insert((*merged)[static_cast<size_t>(c)].end(), x->heldStats[i],
                                                         x->heldStats[i] + static_cast<int64_t>(x->heldEntries[i]) * x->W);
            RowsExchangeRelease(&x);
            qovrrcReleaseRowsContainer(&rc);
            if (partners != nullptr) pool.p->free(pool.p, partners);
            meshReleaseComm(&mesh);
            w.reset();
            out.journals[static_cast<size_t>(c)] = journalText(jnl);
            jnl->destroy(jnl);
            return st;
        },
        [] { return QOV_OK; });
    gridstuff = nullptr;
    cqtest::grid = nullptr;
    out.status.pop_back();
    return out;
}

/*
** Base cells on two and three Captains, every Captain's cells over
** its own states: each Captain's base-cell slice is, byte for byte, the
** one a single Captain pricing every state writes for the cells it owns,
** and each owned cell's position entries hold the statistics of every
** state (the other Captains' merged in). Among the shapes: parts across
** the Captains' shares, a Captain without states (its entries count
** nothing), cells in two blocks.
*/
TEST(RowsExchange, BaseCellsEveryCaptainWritesItsCellsAsOneCaptainPricingEveryStateWould) {
    qovt::Kernel k;
    const struct {
        const char* what;
        Shape L;
    } cases[] = {
        {"2 Captains, 2 parts, 2 horizons", {2, 7, 2, 2, 2, 3, 11, [](int32_t r) { return r % 2; }}},
        {"3 Captains, 3 parts across their shares, Captain 1 owns none",
         {3, 4, 3, 1, 1, 2, 10, [](int32_t r) { return r < 7 ? 0 : 2; }}},
        {"3 Captains over 2 states: Captain 2 holds none", {3, 2, 2, 2, 1, 1, 9, [](int32_t r) { return r % 3; }}},
        {"2 Captains, 1,050 cells each", {2, 3, 1, 1, 1, 1, 2100, [](int32_t r) { return r % 2; }}},
    };
    for (const auto& cs : cases) {
        SCOPED_TRACE(cs.what);
        std::vector<std::vector<double>> merged;
        const Outcome o = exchangeCells(k, cs.L, &merged);
        int32_t owned = 0;
        for (int32_t c = 0; c < cs.L.N; ++c) {
            const size_t i = static_cast<size_t>(c);
            EXPECT_EQ(o.status[i], QOV_OK) << "Captain " << c << "\n" << o.journals[i];
            const cbftest::Bytes want = cellReference(k.h, cs.L, o.rows[i]);
            EXPECT_EQ(o.slices[i].size(), want.size()) << "Captain " << c;
            EXPECT_TRUE(o.slices[i] == want) << "Captain " << c << "'s slice differs from one Captain's";
            std::vector<double> every;
            for (int32_t r : o.rows[i])
                for (int32_t e = 0; e < entriesOf(r); ++e) {
                    const std::vector<double> w = entryStats(cs.L, r, e, 0, cs.L.S);
                    every.insert(every.end(), w.begin(), w.end());
                }
            EXPECT_EQ(merged[i], every) << "Captain " << c << "'s entries are not those of every state";
            owned += static_cast<int32_t>(o.rows[i].size());
        }
        EXPECT_EQ(owned, cs.L.R);
    }
}

/*
** The merge of two Captains' statistics of one value (count, minimum,
** maximum, sum, sum of squares, sum of squared differences): a side that
** counted nothing offers no minimum or maximum; a missing value on either
** side is missing; the sums saturate as the cells were built: the
** largest double once either side is at or above 8.988465674311578e307,
** a saturated sum staying saturated and a large negative sum keeping its
** sign.
*/
TEST(RowsExchange, BaseCellStatisticsMergeAsTheirKindsDo) {
    const double m = qovrskMissing(), big = 8.988465674311578e307, huge = 1.7976931348623157e308;
    const struct {
        const char* what;
        std::vector<double> held, in, want;
    } cases[] = {
        {"both counted", {2, -1, 4, 3, 17, 5}, {3, -2, 2, 1, 9, 4}, {5, -2, 4, 4, 26, 9}},
        {"the held side counted nothing", {0, 0, 0, 0, 0, 0}, {2, 3, 5, 8, 34, 1}, {2, 3, 5, 8, 34, 1}},
        {"the other side counted nothing", {2, -3, -1, -4, 10, 2}, {0, 0, 0, 0, 0, 0}, {2, -3, -1, -4, 10, 2}},
        {"a missing sum", {1, 1, 1, m, 1, 1}, {1, 2, 2, 2, 4, 0}, {2, 1, 2, m, 5, 1}},
        {"a square beyond the cap", {1, 1, 1, 1, 1.0e308, 1}, {1, 2, 2, 2, 4, 0}, {2, 1, 2, 3, huge, 1}},
        {"sums at the cap on either side", {1, 1, 1, big, 1, 2}, {1, 2, 2, 2, big, 0}, {2, 1, 2, huge, huge, 2}},
        {"a saturated sum", {1, 1, 1, huge, 1, 1}, {1, 2, 2, -5, 4, 0}, {2, 1, 2, huge, 5, 1}},
        {"a large negative sum", {1, -1, -1, -1.0e308, 1, 1}, {1, -2, -2, -2, 4, 0}, {2, -2, -1, -1.0e308, 5, 1}},
    };
    for (const auto& cs : cases) {
        SCOPED_TRACE(cs.what);
        std::vector<double> held = cs.held;
        mergeCellStatistics(held.data(), cs.in.data(), 1, 1);
        for (size_t i = 0; i < held.size(); ++i) {
            if (cs.want[i] != cs.want[i]) {
                EXPECT_NE(held[i], held[i]) << "accumulator " << i + 1;
            } else {
                EXPECT_EQ(held[i], cs.want[i]) << "accumulator " << i + 1;
            }
        }
    }
}

/*
** A failure on one Captain, at its set-up or in a later pass (a write of
** its slice): every Captain leaves the exchange at the same point, the
** failing one with its own status, the others with the peers' failure,
** and each journals the transfer as failed; none waits for another.
*/
TEST(RowsExchange, AFailureOnOneCaptainEndsTheExchangeOnEveryCaptain) {
    qovt::Kernel k{ostrelt::extConfig()};
    const Shape L{3, 6, 2, 1, 1, 1, 12, [](int32_t r) { return r % 3; }};
    const struct {
        const char* what;
        Fault fault;
    } cases[] = {
        {"set-up of Captain 2", {2, true, 0}},
        {"second write of Captain 1", {1, false, 2}},
    };
    for (const auto& cs : cases) {
        SCOPED_TRACE(cs.what);
        const Outcome o = exchange(k, L, cs.fault);
        for (int32_t c = 0; c < L.N; ++c) {
            const size_t i = static_cast<size_t>(c);
            if (c == cs.fault.captain) {
                EXPECT_NE(o.status[i], QOV_OK);
                EXPECT_NE(o.status[i], TWVS1_XCHG_ERR_FROMPEER);
            } else {
                EXPECT_EQ(o.status[i], TWVS1_XCHG_ERR_FROMPEER) << "Captain " << c;
            }
            EXPECT_NE(o.journals[i].find("Unable to perform states-to-position transfer."), std::string::npos)
                << "Captain " << c << "\n" << o.journals[i];
        }
    }
}

}  // namespace

/*
** Benchmark of the Captain's query: a values query grouping 20,000
** positions by a class variable of 10 levels over 500 market states, on 2
** and on 4 Captains, in both layouts: by state the Captains share the
** states (the query run, its headers and its values in pieces to a General
** that joins them); by position they share the positions, every Captain
** holding a part of every level, and hold every state (the query run, the
** count exchange, the merge of each level onto its owner and the merged
** rows in rank turns to the General). The nodes run on threads of this
** process over the test grid, beside one plain pass adding the same
** values into the same 10 x 500 sums.
*/
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "benchpair.h"
#include "grid/merge/cqgrid_test.h"
#include "grid/merge/ostrelcq.h"
#include "grid/pricing-setup/ostrel_setup.h"
#include "grid/pricing/qovrsk.h"
#include "grid/query/qovrskccvars.h"
#include "grid/query/qovrskq.h"
#include "qovext.h"
#include "testkit.h"

namespace {

constexpr int32_t kPositions = 20000;
constexpr int32_t kStates = 500;
constexpr int32_t kLevels = 10;

// Yields whole numbers from 0 to 100, such as value(3, 5) = (21 + 15) % 101 = 36. Sums of such
// values are exact in a double whatever the order of adding, and the largest product sum, 139993 +
// 1497, stays well inside int32_t.
double value(int32_t p, int32_t s) { return static_cast<double>((p * 7 + s * 3) % 101); }

/* One Captain holding every position over its share of the states, on one pricing thread. */
struct StateCaptain {
    NodeState ns{};
    CaptainNode c{};
    QovrskPrivate compute{};
    QOVPool* pool = nullptr;
    QOVJournal* jnl = nullptr;
    QoveavlExt* avl = nullptr;
    // Backs the price source given to the row container: one row of L doubles per position,
    // position after position.
    std::vector<double> rows;
    std::vector<int32_t> a, b, levels, activeList;
    int32_t* cols[2] = {nullptr, nullptr};
    LevKeyTable keys{};
    RowsContainer* rc = nullptr;
    CubeQueryCtx cube{};
    // q.passCounts points at this field, so it has to live as long as the Captain.
    int32_t pass = kPositions;
    QueryCubes q{};
    NameInfo vars[2]{};
    CpnQueryStep s{};
    int32_t keyIndex[2] = {-1, -2};
    double keyValues[2] = {0, 0};
    char* keyTexts[2] = {nullptr, nullptr};

    // Builds everything a query needs once, outside the timed loop. The structs it fills point at
    // one another and at this object's own members (c.node, q.cubes, s.keyIndex), so a finished
    // Captain must not be copied or moved; the benchmark holds it by unique_ptr for that reason.
    StateCaptain(QOVHandle* h, int32_t rank, int32_t N, int32_t first, int32_t count) {
        QOVPoolParams pp{};
        pool = h->qovPoolCreate(h, &pp, L"CaptainNodePool", nullptr);
        QOVJournalParams jp{};
        h->qovJnlCreate(h, &jp, L"CaptainTaskJnl", &jnl);
        ns.base.pool = pool;
        ns.ownRank = rank;
        ns.generalRank = N;
        ns.captains = N;
        ns.workers = cqtest::kWorkers;
        ns.horizons = 1;
        ns.activeCount = N;
        // The last Captain is the base. The General has rank N, one past it, and its own NodeState
        // must name the same base, since it reads the counts and headers from that rank.
        ns.baseCaptain = N - 1;
        ns.stateCount = kStates;
        ns.taskJnl = ns.errJnl = jnl;
        ns.options.runType = OSTREL_TASK_QUERY;
        ns.options.threadsPerNode = 1;
        ns.options.queryBlockSize = 1048576;
        // Filled completely before c.activeList takes its data(), because a later push_back could
        // reallocate the vector and leave that pointer dangling.
        for (int32_t r = 0; r < N; ++r) activeList.push_back(r);
        c.node = &ns;
        c.isActive = 1;
        c.activeList = activeList.data();
        compute.host = h;
        compute.node = &ns;
        compute.gridThreadCount = 1;
        compute.shape.horizons = 1;
        compute.shape.cubeCount = 1;
        compute.shape.expectedPositions = -1;
        // Comes after host, node, thread count and shape are set in compute, and before
        // compute.threads[0] is read for q.thread below.
        SetQovrskPrivate(&compute, &ns.options);
        avl = reinterpret_cast<QoveavlExt*>(h->qovExtensionLoad(h, L"qoveavl", 7, nullptr, nullptr));
        // Each row has one column more than the states of this share, holding 1.0 for every
        // position. With 2 Captains a share is 250 states and L is 251.
        const int32_t L = count + 1;
        rows.resize(static_cast<size_t>(kPositions) * static_cast<size_t>(L));
        for (int32_t p = 0; p < kPositions; ++p)
            for (int32_t k = 0; k < L; ++k) rows[static_cast<size_t>(p) * L + k] = k < count ? value(p, first + k) : 1.0;
        const CbfPriceSource src{1, 0, nullptr, rows.data(), nullptr, -1};
        const ThreadRowLayout lay{0, L, 0, 0, 0};
        for (int32_t p = 0; p < kPositions; ++p) {
            // The first key column cycles through 0 to 9 and the second is constantly 0, so the
            // two keys together form just 10 distinct pairs, and the query should end with 10
            // rows.
            a.push_back(p % kLevels);
            b.push_back(0);
        }
        levels.assign(kPositions, 0);
        cols[0] = a.data();
        cols[1] = b.data();
        keys.rowCols = cols;
        keys.rowCap = kPositions;
        qovrrcInitRowsContainer(h, nullptr, 0, 1, 0, &rc);
        qovrrcLoadFromPrices(rc, kPositions, &src, &lay, nullptr, nullptr, nullptr, 0, 0);
        cube.positions = kPositions;
        cube.resultSets = 1;
        cube.values = rc;
        cube.levKeys = &keys;
        cube.posLevels = levels.data();
        cube.levelCount = kPositions;
        q.host = h;
        q.avl = avl;
        q.options = &ns.options;
        q.K = 2;
        q.activeCubes = 1;
        q.cubeCount = 1;
        q.cubes = &cube;
        q.passCounts = &pass;
        q.thread = compute.threads[0];
        q.compute = &compute;
        q.V = 1;
        // The Captain's own share, 250 or 125 states in these runs, whereas ns.stateCount above
        // holds all 500.
        q.totalStates = count;
        q.headerRows = 1;
        c.queryCubes = &q;
        s.c = &c;
        s.n = 2;
        s.classVars = vars;
        s.keyIndex = keyIndex;
        s.keyValues = keyValues;
        s.keyTexts = keyTexts;
        s.record.word0 = 1;
        s.record.word4 = 1;
        s.record.queryKind = OSTREL_QK_VALUES;
        // The record carries the address of keyIndex as an integer, one more pointer into this
        // object that a move would break.
        s.record.field8 = reinterpret_cast<uint64_t>(keyIndex);
    }
    // Runs one query and puts the Captain back in a state to run the next. The query pool is made
    // and destroyed on every call, so its cost is part of the measured time. The status is kept
    // until the memory is released, so a failed query cleans up in the same way as a good one.
    QovStatus query() {
        QOVPoolParams pp{};
        pp.flags = 1;
        s.queryPool = compute.host->qovPoolCreate(compute.host, &pp, L"CaptQueryPool", nullptr);
        int32_t rowsOut = 0;
        const QovStatus st = QueryInternal(&s, &rowsOut, 0);
        // Goes before the pool is destroyed, so that whatever the query left in q is released
        // while its pool still exists.
        FreeQueryMemory(&q);
        s.queryPool->destroy(s.queryPool);
        s.queryPool = nullptr;
        return st;
    }
    // Takes things down roughly in reverse of the constructor. The journal and the node pool go
    // last because the compute context refers to the node that holds them, and the host handle
    // must still be alive here.
    ~StateCaptain() {
        FreeQueryMemory(&q);
        qovrrcReleaseRowsContainer(&rc);
        CleanQovrsk(&compute);
        if (avl != nullptr) compute.host->qovExtensionRelease(compute.host, &avl->base);
        jnl->destroy(jnl);
        pool->destroy(pool);
    }
};

/* The General of a by-state values query: sync, R, go words, headers, pieces joined into rows of all states. */
QovStatus generalOfQuery(GeneralNode* g, const std::vector<int32_t>& states, std::vector<double>* joined) {
    const GridFunctionSlots* t = ostrelTable();
    NodeState* ns = g->node;
    QovStatus st = genSyncPoint(g, QOV_OK);
    if (st != QOV_OK) return st;
    int32_t R = 0, K = 0, one = 0, all = 0;
    ostrelRecvInt(&R, ns->baseCaptain);
    // One go word to each Captain, the base included, sent once R is known and before the headers
    // are read.
    for (int32_t r = 0; r < ns->captains; ++r) ostrelSendInt(OSTREL_W_OK, r);
    // A header row takes 88 bytes, and each row also has two level numbers, one for each of the
    // two keys.
    std::vector<uint8_t> headers(static_cast<size_t>(R) * 88);
    std::vector<int32_t> lv(static_cast<size_t>(R) * 2);
    ostrelRecvInt(&K, ns->baseCaptain);
    ostrelRecvInt(&one, ns->baseCaptain);
    ostrel_MPI_Recv(headers.data(), static_cast<int64_t>(headers.size()), t->typeByte, ns->baseCaptain, 0, t->commWorld, nullptr);
    ostrelRecvInt(&all, ns->baseCaptain);
    ostrel_MPI_Recv(lv.data(), R * 2, t->typeInt32, ns->baseCaptain, 0, t->commWorld, nullptr);
    int32_t Q = 0;
    // The row count of the first piece. It arrives before the second sync, whose status then
    // decides whether the loop below reads any piece at all.
    ostrelRecvInt(&Q, ns->baseCaptain);
    st = genSyncPoint(g, QOV_OK);
    // A joined row is 501 doubles: the 500 states in Captain order, then the base Captain's extra
    // column.
    joined->assign(static_cast<size_t>(R) * (kStates + 1), 0.0);
    std::vector<double> buffer;
    std::vector<int32_t> counts;
    // Each pass joins one piece of Q rows from all Captains; done counts the rows already placed.
    // The next Q is read only while done < R, so no receive is left waiting after the last piece,
    // and a Q of 0 also ends the loop.
    for (int32_t done = 0; st == QOV_OK && Q > 0;) {
        int32_t at = 0;
        for (int32_t r = 0; r < ns->captains; ++r) {
            // Only the base Captain sends the extra column. With 4 Captains the strides are 125,
            // 125, 125 and 126, so the pieces start at columns 0, 125, 250 and 375 and fill the
            // row exactly up to 501. As the base has the highest rank, its extra column lands
            // last.
            const int32_t stride = states[static_cast<size_t>(r)] + (r == ns->baseCaptain ? 1 : 0);
            buffer.resize(static_cast<size_t>(Q) * stride);
            ostrel_MPI_Recv(buffer.data(), static_cast<int64_t>(buffer.size()), t->typeDouble, r, 0, t->commWorld, nullptr);
            // The rows of a piece arrive packed at the Captain's own stride and are spread out to
            // the joined stride of 501, each starting at column at.
            for (int32_t j = 0; j < Q; ++j)
                memcpy(joined->data() + static_cast<size_t>(done + j) * (kStates + 1) + at, buffer.data() + static_cast<size_t>(j) * stride,
                       static_cast<size_t>(stride) * 8);
            at += stride;
            // The base follows its values with one count per row. They are received to keep the
            // message order and are not used further.
            if (r == ns->baseCaptain) {
                counts.resize(static_cast<size_t>(Q));
                ostrel_MPI_Recv(counts.data(), Q, t->typeInt32, r, 0, t->commWorld, nullptr);
            }
        }
        done += Q;
        Q = 0;
        if (done < R) ostrelRecvInt(&Q, ns->baseCaptain);
    }
    return st;
}

void CaptainByStateQuery(benchmark::State& state) {
    const int32_t N = static_cast<int32_t>(state.range(0));
    qovt::Kernel k;
    // The exported handle is a process-wide global. It is replaced by this benchmark's kernel for
    // the run and put back at the end.
    QOVHandle* previous = Exported_QOVHandle;
    Exported_QOVHandle = k.h;
    cqtest::Grid grid;
    cqtest::install(grid, N);
    std::vector<int32_t> states;
    std::vector<std::unique_ptr<StateCaptain>> cpns;
    for (int32_t r = 0, at = 0; r < N; ++r) {
        // Any remainder goes to the lowest ranks, one state each: 3 Captains would get 167, 167
        // and 166. The 2 and 4 used here divide 500 evenly. The same n goes into states, from
        // which the General works out each stride, so the two must agree.
        const int32_t n = kStates / N + (r < kStates % N ? 1 : 0);
        cpns.push_back(std::make_unique<StateCaptain>(k.h, r, N, at, n));
        states.push_back(n);
        at += n;
    }
    NodeState gns{};
    QOVJournal* gj = nullptr;
    QOVJournalParams jp{};
    k.h->qovJnlCreate(k.h, &jp, L"GeneralTaskJnl", &gj);
    gns.ownRank = gns.generalRank = N;
    gns.captains = N;
    gns.isGeneral = 1;
    gns.baseCaptain = N - 1;
    gns.taskJnl = gns.errJnl = gj;
    GeneralNode g{};
    g.node = &gns;
    std::vector<double> joined;
    for (auto _ : state) {
        // Each Captain's callback touches only its own StateCaptain, and g and joined belong to
        // the General's callback, so the node threads share none of these objects.
        const auto st = cqtest::run(grid, [&](int32_t r) { return cpns[static_cast<size_t>(r)]->query(); },
                                    [&] { return generalOfQuery(&g, states, &joined); });
        for (QovStatus s : st)
            if (s != QOV_OK) state.SkipWithError("the query failed");
    }
    // Checks the shape left by the last iteration: 10 rows of 501 doubles, 5010 in all.
    if (joined.size() != static_cast<size_t>(kLevels) * (kStates + 1)) state.SkipWithError("not one row per level");
    // Counts position and state pairs, 10,000,000 per iteration over all Captains together. All
    // three benchmarks use this figure, so their item rates can be compared directly.
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kPositions) * kStates);
    // The Captains and the journal go while the kernel k is still alive, as their destructors call
    // through its handle. The grid globals are then cleared before the local grid leaves scope.
    cpns.clear();
    gj->destroy(gj);
    gridstuff = nullptr;
    cqtest::grid = nullptr;
    Exported_QOVHandle = previous;
}
// The work runs on the node threads, so wall time is what counts; the CPU time of the benchmark's
// own thread would miss it. UseRealTime also adds "/real_time" to the name, which the pairs in
// main rely on.
BENCHMARK(CaptainByStateQuery)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

/*
** One Captain holding the positions p with p mod N = rank over every
** state, on one pricing thread: its levels of the class variable A (the
** level's number p mod 10 as its value) numbered in the order it meets
** them, as each Captain numbers its own.
*/
struct PositionCaptain {
    NodeState ns{};
    CaptainNode c{};
    QovrskPrivate compute{};
    QOVPool* pool = nullptr;
    QOVJournal* jnl = nullptr;
    QoveavlExt* avl = nullptr;
    NameInfo var{}, out{};
    CCVarLevels* cc = nullptr;
    std::vector<double> rows;
    std::vector<int32_t> a, levels, activeList, counts;
    int32_t* cols[1] = {nullptr};
    LevKeyTable keys{};
    RowsContainer* rc = nullptr;
    CubeQueryCtx cube{};
    int32_t pass = 0;
    QueryCubes q{};
    CpnQueryStep s{};
    int32_t keyIndex[1] = {-1};
    double keyValues[1] = {0};
    char* keyTexts[1] = {nullptr};

    // As with StateCaptain, the structs point into this object, so it must stay where it was
    // built. Here the node holds all states, and the key column comes out of the class variable
    // levels in cc instead of being written directly.
    PositionCaptain(QOVHandle* h, int32_t rank, int32_t N) {
        QOVPoolParams pp{};
        pool = h->qovPoolCreate(h, &pp, L"CaptainNodePool", nullptr);
        QOVJournalParams jp{};
        h->qovJnlCreate(h, &jp, L"CaptainTaskJnl", &jnl);
        ns.base.pool = pool;
        ns.ownRank = rank;
        ns.generalRank = N;
        ns.captains = N;
        ns.workers = cqtest::kWorkers;
        ns.horizons = 1;
        ns.activeCount = N;
        ns.baseCaptain = N - 1;
        ns.stateCount = kStates;
        ns.allStates = 1;
        ns.taskJnl = ns.errJnl = jnl;
        ns.options.runType = OSTREL_TASK_QUERY;
        ns.options.threadsPerNode = 1;
        ns.options.queryBlockSize = 1048576;
        // Also makes one zeroed count slot per Captain, which the query step receives through
        // s.cpnCounts.
        for (int32_t r = 0; r < N; ++r) {
            activeList.push_back(r);
            counts.push_back(0);
        }
        c.node = &ns;
        c.isActive = 1;
        c.activeList = activeList.data();
        compute.host = h;
        compute.node = &ns;
        compute.gridThreadCount = 1;
        compute.shape.horizons = 1;
        compute.shape.cubeCount = 1;
        compute.shape.expectedPositions = -1;
        SetQovrskPrivate(&compute, &ns.options);
        avl = reinterpret_cast<QoveavlExt*>(h->qovExtensionLoad(h, L"qoveavl", 7, nullptr, nullptr));
        // Names are blank-padded to 32 characters and carry no terminator.
        memset(var.name, ' ', 32);
        var.name[0] = 'A';
        var.kind = 1;
        var.attr[0] = 8;
        /* the client's one output variable, the Captain's mark-to-market value */
        memset(out.name, ' ', 32);
        memcpy(out.name, "V0", 2);
        out.attr[3] = 0x8000000 | 3;
        ns.outVars = &out;
        ns.outVarCount = 1;
        // Takes the pool, the compute context, the options and the journal, so it can only run
        // once all of these are set up.
        cc = qovrskccInit(h, pool, 1, 0, &var, &compute, &ns.options, 0, jnl);
        const int32_t L = kStates + 1;
        // Steps through every N-th position. With 4 Captains, rank 1 loads p = 1, 5, 9, 13, 17 and
        // so meets the level values 1, 5, 9, 3, 7 in that order, then meets the same five again.
        // Level numbers are therefore local to a Captain and cannot be compared between ranks
        // without the values.
        for (int32_t p = rank; p < kPositions; p += N) {
            const double x = p % kLevels;
            a.push_back(qovrskccMerge(cc, 0, &x, 0, 0));
            for (int32_t k = 0; k < L; ++k) rows.push_back(k < kStates ? value(p, k) : 1.0);
        }
        // Closes the merging after the last value has been added and before the level table is
        // handed to the query.
        qovrskccMergeEnd(cc);
        // 10,000 positions with 2 Captains and 5,000 with 4. Taken from the loaded column, so it
        // also holds where N does not divide the positions evenly.
        const int32_t P = static_cast<int32_t>(a.size());
        pass = P;
        // The data pointers of rows and a are taken only now, since both vectors grew by push_back
        // above and may have moved.
        const CbfPriceSource src{1, 0, nullptr, rows.data(), nullptr, -1};
        const ThreadRowLayout lay{0, L, 0, 0, 0};
        levels.assign(static_cast<size_t>(P), 0);
        cols[0] = a.data();
        keys.rowCols = cols;
        keys.rowCap = P;
        qovrrcInitRowsContainer(h, nullptr, 0, 1, 0, &rc);
        qovrrcLoadFromPrices(rc, P, &src, &lay, nullptr, nullptr, nullptr, 0, 0);
        cube.positions = P;
        cube.resultSets = 1;
        cube.values = rc;
        cube.levKeys = &keys;
        cube.posLevels = levels.data();
        cube.levelCount = P;
        q.host = h;
        q.avl = avl;
        q.ccvars = cc;
        q.options = &ns.options;
        q.K = 1;
        q.activeCubes = 1;
        q.cubeCount = 1;
        q.cubes = &cube;
        q.passCounts = &pass;
        q.thread = compute.threads[0];
        q.compute = &compute;
        q.journal = jnl;
        q.worker = rank;
        q.V = 1;
        q.totalStates = kStates;
        q.headerRows = 1;
        c.queryCubes = &q;
        s.c = &c;
        s.n = 1;
        s.classVars = &var;
        s.keyIndex = keyIndex;
        s.keyValues = keyValues;
        s.keyTexts = keyTexts;
        s.cpnCounts = counts.data();
        s.groupByVar = -1;
        s.byPosition = true;
        s.record.word0 = 1;
        s.record.word4 = 1;
        s.record.queryKind = OSTREL_QK_VALUES;
        s.record.field8 = reinterpret_cast<uint64_t>(keyIndex);
    }
    // Same cycle as StateCaptain::query, with a fresh pool per call and clean-up on failure too.
    // The two row counts the query returns are dropped, as the General checks the result.
    QovStatus query() {
        QOVPoolParams pp{};
        pp.flags = 1;
        s.queryPool = compute.host->qovPoolCreate(compute.host, &pp, L"CaptQueryPool", nullptr);
        int32_t total = 0, held = 0;
        const QovStatus st = QueryInternalByPosition(&s, &total, &held);
        FreeQueryMemory(&q);
        s.queryPool->destroy(s.queryPool);
        s.queryPool = nullptr;
        return st;
    }
    ~PositionCaptain() {
        FreeQueryMemory(&q);
        qovrrcReleaseRowsContainer(&rc);
        // The levels go before the compute context, the journal and the pool that they were set up
        // with.
        qovrskccClean(cc);
        CleanQovrsk(&compute);
        if (avl != nullptr) compute.host->qovExtensionRelease(compute.host, &avl->base);
        jnl->destroy(jnl);
        pool->destroy(pool);
    }
};

/*
** The General of a by-position values query: the total and the first
** active Captain, the merge's sync points per owner (its rounds end with
** 0x803FC064), the client's row count, then each Captain's turn of merged
** rows, levels, keys and state vectors (the vectors into *vectors), and
** the closing sums.
*/
QovStatus generalOfPositionQuery(GeneralNode* g, std::vector<std::vector<double>>* vectors) {
    const GridFunctionSlots* t = ostrelTable();
    NodeState* ns = g->node;
    // Each run starts from an empty result, so after the timed loop the vectors are those of the
    // last iteration alone.
    vectors->clear();
    int32_t total = 0, first = 0;
    ostrelRecvInt(&total, ns->baseCaptain);
    if (total == 0) return QOV_OK;
    ostrelRecvInt(&first, ns->baseCaptain);
    QovStatus st = genSyncPoint(g, QOV_OK);
    // F is read for every owner, but an owner with F = 0 takes part in no sync, so the loop goes
    // straight on to the next one.
    for (int32_t e = 0; e < ns->captains && st == QOV_OK; ++e) {
        int32_t F = 0;
        ostrelRecvInt(&F, ns->baseCaptain);
        if (F == 0) continue;
        st = genSyncPoint(g, QOV_OK);
        QovStatus v = QOV_OK;
        while (st == QOV_OK && v == QOV_OK) v = genSyncPoint(g, QOV_OK);
        // The end code leaves st at QOV_OK and the next owner follows. Any other code is a real
        // failure: it goes into st, stops the loop and is returned below.
        if (v != 0x803FC064u) st = v;
    }
    if (st == QOV_OK) st = genSyncPoint(g, QOV_OK);
    if (st != QOV_OK) return st;
    int32_t clientRows = 0;
    ostrelRecvInt(&clientRows, ns->baseCaptain);
    if (clientRows == 0) return QOV_OK;
    int32_t P = 0, K = 0;
    // These two come from the first active Captain, not from the base that sent the counts before
    // them.
    ostrelRecvInt(&P, first);
    ostrelRecvInt(&K, first);
    // A non-zero sum means that some node reported a failure; the General adds 0 for itself.
    bool failed = ostrelCapAndGenSync(ns->ownRank, 0) != 0;
    std::vector<uint8_t> bytes, keys;
    std::vector<int32_t> lv;
    // The Captains send strictly one at a time: each waits for its go word, and the sum at the end
    // of its turn decides whether the next one gets a word. Rows therefore arrive in rank order.
    for (int32_t r = 0; r < ns->captains && !failed; ++r) {
        ostrelSendInt(OSTREL_W_OK, r);
        int32_t R = 0;
        ostrelRecvInt(&R, r);
        // A Captain that owns no merged rows sends only its R of 0 and then joins the closing sum
        // of its turn.
        if (R > 0) {
            int32_t k = 0, one = 0, all = 0, again = 0;
            ostrelRecvInt(&k, r);
            ostrelRecvInt(&one, r);
            bytes.resize(static_cast<size_t>(R) * 88);
            ostrel_MPI_Recv(bytes.data(), static_cast<int64_t>(bytes.size()), t->typeByte, r, 0, t->commWorld, nullptr);
            ostrelRecvInt(&all, r);
            lv.resize(static_cast<size_t>(R));
            ostrel_MPI_Recv(lv.data(), R, t->typeInt32, r, 0, t->commWorld, nullptr);
            // The keys are k bytes for each of the R rows, in one message; with k = 0 no such
            // message is received.
            keys.resize(static_cast<size_t>(k) * static_cast<size_t>(R));
            if (k > 0) ostrel_MPI_Recv(keys.data(), static_cast<int64_t>(keys.size()), t->typeByte, r, 0, t->commWorld, nullptr);
            ostrelRecvInt(&again, r);
            // The row count comes a second time ahead of the state vectors, which are read only if
            // it agrees. Each vector is a message of its own, 501 doubles, received straight into
            // its place in the result.
            for (int32_t j = 0; j < R && again == R; ++j) {
                vectors->emplace_back(static_cast<size_t>(kStates) + 1);
                ostrel_MPI_Recv(vectors->back().data(), kStates + 1, t->typeDouble, r, 0, t->commWorld, nullptr);
            }
        }
        failed = ostrelCapAndGenSync(ns->ownRank, 0) != 0;
    }
    const bool post = ostrelCapAndGenSync(ns->ownRank, 0) != 0;
    // The sync point is skipped once a turn has failed, while the sums before and after it run in
    // either case. Whatever went wrong in this last part is reported as QOV_S_NOMEM.
    if (!failed && genSyncPoint(g, QOV_OK) != QOV_OK) failed = true;
    if (ostrelCapAndGenSync(ns->ownRank, 0) != 0) failed = true;
    return failed || post ? QOV_S_NOMEM : QOV_OK;
}

void CaptainByPositionQuery(benchmark::State& state) {
    const int32_t N = static_cast<int32_t>(state.range(0));
    qovt::Kernel k;
    QOVHandle* previous = Exported_QOVHandle;
    Exported_QOVHandle = k.h;
    cqtest::Grid grid;
    cqtest::install(grid, N);
    std::vector<std::unique_ptr<PositionCaptain>> cpns;
    for (int32_t r = 0; r < N; ++r) cpns.push_back(std::make_unique<PositionCaptain>(k.h, r, N));
    NodeState gns{};
    QOVJournal* gj = nullptr;
    QOVJournalParams jp{};
    k.h->qovJnlCreate(k.h, &jp, L"GeneralTaskJnl", &gj);
    gns.ownRank = gns.generalRank = N;
    gns.captains = N;
    gns.isGeneral = 1;
    gns.baseCaptain = N - 1;
    gns.taskJnl = gns.errJnl = gj;
    GeneralNode g{};
    g.node = &gns;
    std::vector<std::vector<double>> vectors;
    for (auto _ : state) {
        const auto st = cqtest::run(grid, [&](int32_t r) { return cpns[static_cast<size_t>(r)]->query(); },
                                    [&] { return generalOfPositionQuery(&g, &vectors); });
        for (QovStatus s : st)
            if (s != QOV_OK) state.SkipWithError("the query failed");
    }
    /* every level once, its state sums those of its positions (integers: exact in any order) */
    double got = 0, want = 0;
    // The extra column past the 500 states is left out of the sum, since want is made of the state
    // values only.
    for (const std::vector<double>& v : vectors)
        for (int32_t s = 0; s < kStates; ++s) got += v[static_cast<size_t>(s)];
    for (int32_t p = 0; p < kPositions; ++p)
        for (int32_t s = 0; s < kStates; ++s) want += value(p, s);
    // The count shows whether levels were merged: with 4 Captains each loads 5 of the 10 levels,
    // so unmerged rows would number 20. The grand total stays below 1e9, far inside the range
    // where doubles hold whole numbers exactly, so comparing with != is sound.
    if (vectors.size() != static_cast<size_t>(kLevels) || got != want) state.SkipWithError("not the sums of one row per level");
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kPositions) * kStates);
    // Same order as in the by-state benchmark: users of the kernel first, then the grid globals,
    // then the former handle.
    cpns.clear();
    gj->destroy(gj);
    gridstuff = nullptr;
    cqtest::grid = nullptr;
    Exported_QOVHandle = previous;
}
BENCHMARK(CaptainByPositionQuery)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

/* The same values added into the same 10 x 500 sums in one pass. */
void PlainByStatePass(benchmark::State& state) {
    // Filled before timing starts, about 80 MB of doubles, without the extra column that the
    // Captains carry.
    std::vector<double> rows(static_cast<size_t>(kPositions) * kStates);
    for (int32_t p = 0; p < kPositions; ++p)
        for (int32_t s = 0; s < kStates; ++s) rows[static_cast<size_t>(p) * kStates + s] = value(p, s);
    std::vector<double> sums(static_cast<size_t>(kLevels) * kStates);
    for (auto _ : state) {
        // Cleared inside the timed loop, so that every iteration adds into zeros and does the full
        // work.
        std::fill(sums.begin(), sums.end(), 0.0);
        for (int32_t p = 0; p < kPositions; ++p) {
            // Position 13 has level 3, so its values are added to the 500 sums starting at index
            // 1500.
            double* to = sums.data() + static_cast<size_t>(p % kLevels) * kStates;
            const double* from = rows.data() + static_cast<size_t>(p) * kStates;
            for (int32_t s = 0; s < kStates; ++s) to[s] += from[s];
        }
        // Keeps the compiler from dropping the sums, which nothing else reads.
        benchmark::DoNotOptimize(sums.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kPositions) * kStates);
}
// Runs on the benchmark's own thread, so it needs no UseRealTime and its name has no suffix.
BENCHMARK(PlainByStatePass)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // Each pair sets a Captain run against the plain pass. The strings must match the registered
    // names exactly, argument and "/real_time" included, so a change to an Arg or to UseRealTime
    // above has to be repeated here.
    return qovt::benchPairsMain(argc, argv, {{"CaptainByStateQuery/2/real_time", "PlainByStatePass"},
                                             {"CaptainByStateQuery/4/real_time", "PlainByStatePass"},
                                             {"CaptainByPositionQuery/2/real_time", "PlainByStatePass"},
                                             {"CaptainByPositionQuery/4/real_time", "PlainByStatePass"}});
}

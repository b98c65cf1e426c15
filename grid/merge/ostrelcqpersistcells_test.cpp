/*
** Option -33 on a QUERY run of a cube priced into base cells, through the
** real pricing engine (the stress tests' Priced Captain): two scenarios
** added and priced as options -1 and -18 leave them, their sums in the
** cells and the threads' contexts let go; the results cube is then
** written, its slices read back through the cube reader, and a STRESS run
** on the kept cube loads them as its step 5 does.
*/
#include <dirent.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "grid/cube/cbfread_test.h"
#include "grid/merge/ostrelcq.h"
#include "grid/merge/cqscript_test.h"
#include "grid/merge/ostrelcq_internal.h"
#include "grid/merge/ostrelcqpersist.h"
#include "grid/pricing-setup/ostrelstress_fixture_test.h"

namespace {

using namespace ostrelstress;
using ostrelcq::AddedScenario;

constexpr int32_t kCells = 3; /* the fixture's stored keys: position i in cell i mod 3 */
constexpr int32_t kSteps = 2;

/* A work directory of the test's own, removed with what it holds. */
struct WorkDir {
    std::string path;
    WorkDir() {
        char name[] = "/tmp/persistcells-XXXXXX";
        if (mkdtemp(name) != nullptr) path = name;
    }
    ~WorkDir() {
        if (path.empty()) return;
        for (const std::string& f : files()) unlink((path + "/" + f).c_str());
        rmdir(path.c_str());
    }
    std::vector<std::string> files() const {
        std::vector<std::string> out;
        if (DIR* d = opendir(path.c_str())) {
            while (const dirent* e = readdir(d))
                if (e->d_name[0] != '.') out.emplace_back(e->d_name);
            closedir(d);
        }
        return out;
    }
    /* The bytes of the one file of Captain rank's kind stem ("_C000001_..._result"). */
    std::string slice(int32_t rank, const char* stem) const {
        char node[16];
        snprintf(node, sizeof node, "_C%06d_", rank);
        const std::string tail = std::string("_") + stem;
        std::string found, bytes;
        for (const std::string& f : files())
            if (f.find(node) != std::string::npos && f.size() > tail.size() &&
                f.compare(f.size() - tail.size(), tail.size(), tail) == 0)
                found = f;
        if (FILE* in = found.empty() ? nullptr : fopen((path + "/" + found).c_str(), "rb")) {
            char buf[4096];
            for (size_t n; (n = fread(buf, 1, sizeof buf, in)) > 0;) bytes.append(buf, n);
            fclose(in);
        }
        return bytes;
    }
};

/* The node's file extension, for the work files of the results cube. */
struct IoeOn {
    QOVHandle* h;
    NodeState* ns;
    IoeOn(QOVHandle* handle, NodeState* node) : h(handle), ns(node) {
        ns->ioe = reinterpret_cast<QovIoeExt*>(h->qovExtensionLoad(h, L"qovioe", 6, nullptr, nullptr));
    }
    ~IoeOn() {
        if (ns->ioe != nullptr) h->qovExtensionRelease(h, reinterpret_cast<ExtensionRec*>(ns->ioe));
        ns->ioe = nullptr;
    }
};

/*
** The options of a QUERY run that keeps its results: -1 adds the two
** scenarios (their states, horizons and names), -18 makes both active,
** which prices them, -33 keeps the results under prefix as "KEPT", and 0
** ends the session.
*/
void scriptKeptRun(cqscript::Script& g, const double* const* states, const char* const* names, const int32_t* horizons,
                   int32_t W, const std::string& prefix) {
    const cqscript::Scenario both[2] = {{names[0], kSteps, horizons, states[0]},
                                        {names[1], kSteps, horizons, states[1]}};
    g.addScenarios(both, 2, W);
    g.activeScenarios({0, 1});
    g.persist(prefix, "KEPT");
    g.i32(0);
}

/* Sums per cell, scenario and step: [cell][scenario][step]. */
using CellSums = std::vector<std::vector<std::vector<double>>>;
CellSums noSums() { return CellSums(kCells, std::vector<std::vector<double>>(2, std::vector<double>(kSteps, 0.0))); }

/*
** The query sums thread 0 makes of what the Captain holds, for the whole
** cube (level -2) and each of its three levels alone: per level the four
** scenario steps as query states, then the base case. By the base cells
** (cells) or position by position.
*/
std::vector<double> querySums(Priced& p, bool cells) {
    std::vector<double> out;
    QovrskPrivate* q = computeOf(&p.cap.c);
    const int32_t n = static_cast<int32_t>(p.rows.size());
    QOVPoolParams pp{};
    QOVPool* pool = p.cap.k.h->qovPoolCreate(p.cap.k.h, &pp, L"PersistQueryPool", nullptr);
    auto* avl = reinterpret_cast<QoveavlExt*>(p.cap.k.h->qovExtensionLoad(p.cap.k.h, L"qoveavl", 7, nullptr, nullptr));
    EXPECT_NE(pool, nullptr);
    EXPECT_NE(avl, nullptr);
    if (pool == nullptr || avl == nullptr) return out;
    int32_t* storedCol = p.stored.data();
    int32_t* levelCol = p.levels.data();
    LevKeyTable queryKeys{};
    if (cells) {
        queryKeys.rowCols = &storedCol;
        queryKeys.rowCap = kCells;
    } else {
        queryKeys.posCols = &levelCol;
        queryKeys.posCap = n;
    }
    const int32_t units = cells ? kCells : n;
    std::vector<int32_t> noLevels(static_cast<size_t>(units), 0);
    int32_t pass = units;
    for (const int32_t level : {-2, 0, 1, 2}) {
        CubeQueryCtx ctx{};
        ctx.resultSets = 1;
        ctx.positions = units;
        ctx.T1 = ctx.T2 = 2.0;
        ctx.levKeys = &queryKeys;
        ctx.posLevels = noLevels.data();
        ctx.levelCount = units;
        QueryCubes query{};
        query.host = p.cap.k.h;
        query.avl = avl;
        query.K = 1;
        query.activeCubes = 1;
        query.cubeCount = 1;
        query.cubes = &ctx;
        query.passCounts = &pass;
        query.thread = q->threads[0];
        query.compute = q;
        query.journal = p.cap.ns.taskJnl;
        query.V = 1;
        query.X = 0;
        query.totalStates = 2 * kSteps;
        query.headerRows = 1;
        query.pricesStresses = 1;
        OSTREL_CROSINFO record{};
        record.word0 = level >= 0 ? 1 : 0;
        int32_t rows = 0;
        QueryHeader* headers = nullptr;
        int32_t* classKeys = nullptr;
        double got[2 * kSteps + 1] = {};
        const QovStatus st = RunQuery(&query, pool, &record, &level, &rows, &headers, &classKeys, 1);
        EXPECT_EQ(st, QOV_OK) << p.cap.taskLines();
        EXPECT_EQ(rows, 1);
        if (st == QOV_OK && rows == 1) {
            EXPECT_NE(GetQueryRow(&query, &headers[0], got, 2 * kSteps + 1), nullptr);
            EXPECT_EQ(headers[0].missing, 0.0);
        }
        out.insert(out.end(), got, got + 2 * kSteps + 1);
        FreeQueryMemory(&query);
    }
    avl->base.release(&avl->base);
    pool->destroy(pool);
    return out;
}

/*
** A STRESS run on the kept cube, as its step 5 loads it: a Captain with the
** same positions on T threads (position by position: a STRESS run keeps no
** cells) takes the kept RESULTS slice; its kept scenarios become the
** cube's scenario list, whose query sums it gives next to its own base
** case.
*/
std::vector<double> stressOnKept(int32_t T, int32_t n, const std::string& results) {
    SCOPED_TRACE(testing::Message() << "a STRESS run on the kept cube of " << n << " positions on " << T << " threads");
    Priced p(T, n, false);
    EXPECT_TRUE(p.ok) << p.cap.taskLines();
    if (!p.ok) return {};
    p.g.t.allreduce = cqscript::allreduce; /* step 5's vote is in place */
    QovrskPrivate* q = computeOf(&p.cap.c);
    EXPECT_EQ(RunStressPricing(&p.cap.c, 0), QOV_OK) << p.cap.taskLines();
    QOVJournal* jnl = nullptr;
    QOVJournalParams jp{};
    p.cap.k.h->qovJnlCreate(p.cap.k.h, &jp, L"kept", &jnl);
    CubeCtx& k = q->cubes[0];
    EXPECT_EQ(qovrcbfInitCubeFiles(p.cap.k.h, jnl, 0, T, 0, -1, CBF_FORMAT_VERSION, 0, 0, 0, 0, &k.cubeFile), QOV_OK);
    const CbfImage image{reinterpret_cast<const uint8_t*>(results.data()), results.size()};
    EXPECT_EQ(qovrcbfInitSlice(k.cubeFile, CBF_SLICE_RESULTS, 1, &image), QOV_OK);
    std::vector<double> sums;
    if (LoadStressResultSets(&p.cap.c, true) == QOV_OK && q->cubeScenarios != nullptr) {
        int32_t kept = 0;
        for (const ScenarioNode* x = q->cubeScenarios[0]; x != nullptr; x = x->next)
            for (const CpnScenario* s = x->scenarios; s != nullptr; s = s->next) ++kept;
        EXPECT_EQ(kept, 2) << "the kept cube's scenarios UP and DOWN";
        sums = querySums(p, false);
    } else {
        ADD_FAILURE() << "the kept results do not load: " << p.cap.taskLines();
    }
    q->cubeScenarios = nullptr;
    q->cubeResults = nullptr;
    qovrdbReleaseCubeFiles(&k.cubeFile);
    jnl->destroy(jnl);
    return sums;
}

/*
** The direct path of one Captain: both scenarios priced as -18 prices
** them, then the results cube written (the request's work without its
** sync points); the cells before the request go to cells.
*/
void persistDirect(Priced& p, AddedScenario* added, const char* const* names, double* const* states, int32_t* horizons,
                   const std::string& prefix, CellSums& cells) {
    QovrskPrivate* q = computeOf(&p.cap.c);
    const int32_t n = static_cast<int32_t>(p.rows.size());
    for (int32_t a = 0; a < 2; ++a) {
        CpnScenario& s = added[a].s;
        s.declaredSteps = s.steps = kSteps;
        s.states = states[a];
        s.horizons = horizons;
        s.name = names[a];
        s.nameLength = static_cast<int32_t>(strlen(names[a]));
        s.next = a == 0 ? &added[1].s : nullptr;
        added[a].number = a;
        added[a].activeNumber = a + 1; /* -18 made both active */
        added[a].pricingState = 1;
    }
    q->addedScenarios = &added[0].s;
    ASSERT_EQ(PriceActiveScenariosQuietly(&p.cap.c, p.cap.c.queryCubes), QOV_OK) << p.cap.taskLines();
    for (int32_t x = 0; x < 2; ++x) {
        const AddedScenario& a = added[x];
        ASSERT_EQ(a.pricingState, 2);
        ASSERT_NE(a.s.cellBlocks, nullptr);
        ASSERT_EQ(a.s.cellBlockSizes[0], kCells * kSteps);
        for (int32_t i = 0; i < q->threadCount; ++i)
            ASSERT_EQ(a.s.contexts[i].priceRows, nullptr) << "the pass let the contexts go";
    }
    std::vector<double> before[2];
    for (int32_t a = 0; a < 2; ++a) {
        before[a].assign(added[a].s.cellBlocks[0], added[a].s.cellBlocks[0] + kCells * kSteps);
        for (int32_t c = 0; c < kCells; ++c)
            for (int32_t k = 0; k < kSteps; ++k) cells[c][a][k] += before[a][c * kSteps + k];
    }

    QovIoeFile* files[OSTREL_WORK_KINDS] = {};
    int32_t positions = -1;
    const QovStatus st = PersistResultsCube(&p.cap.c, prefix.c_str(), "KEPT", 0, files, &positions);
    for (QovIoeFile* f : files)
        if (f != nullptr) f->close(f);
    ASSERT_EQ(st, QOV_OK) << p.cap.taskLines();
    EXPECT_EQ(p.cap.taskLines().find("cannot be kept as a cube"), std::string::npos);
    EXPECT_EQ(positions, n);
    for (int32_t a = 0; a < 2; ++a) {
        EXPECT_EQ(std::vector<double>(added[a].s.cellBlocks[0], added[a].s.cellBlocks[0] + kCells * kSteps), before[a])
            << names[a] << ": the cells are not added to again";
        for (int32_t i = 0; i < q->threadCount; ++i)
            EXPECT_EQ(added[a].s.contexts[i].priceRows, nullptr) << "the held prices are let go after the request";
    }
}

/*
** The slices of Captain rank read back: the positions' split over the
** threads, then the result through the cube reader, each position's
** prices against the methods' and summed by cell into kept; queried gets
** the run's own query sums of the cells, results the RESULTS slice.
*/
void readBack(Priced& p, const WorkDir& dir, int32_t rank, const char* const* names, double* const* states,
              CellSums& kept, std::vector<double>& queried, std::string& results) {
    QovrskPrivate* q = computeOf(&p.cap.c);
    const int32_t T = q->threadCount, n = static_cast<int32_t>(p.rows.size());
    /* what the run's queries give from the cells after the request */
    queried = querySums(p, true);
    const std::string pos = dir.slice(rank, "pos"), res = dir.slice(rank, "result");
    results = res;
    ASSERT_FALSE(pos.empty());
    ASSERT_FALSE(res.empty());
    const cbftest::PositionsSlice ps = cbftest::positionsOf(pos, T);
    std::vector<int32_t> counts(static_cast<size_t>(T));
    for (int32_t i = 0; i < T; ++i) counts[static_cast<size_t>(i)] = q->threads[i]->cubeRowCount[0];
    QOVJournal* jnl = nullptr;
    QOVJournalParams jp{};
    p.cap.k.h->qovJnlCreate(p.cap.k.h, &jp, L"reader", &jnl);
    CubeFileContext* r = nullptr;
    ASSERT_EQ(qovrcbfInitCubeFiles(p.cap.k.h, jnl, rank, T, 0, -1, CBF_FORMAT_VERSION, 0, 0, 0, 0, &r), QOV_OK);
    const CbfImage image{reinterpret_cast<const uint8_t*>(res.data()), res.size()};
    ASSERT_EQ(qovrcbfInitPosInfo(r, counts.data(), 0), QOV_OK);
    ASSERT_EQ(qovrcbfInitResultInfo(r, 1, 0), QOV_OK);
    ASSERT_EQ(qovrcbfInitSlice(r, CBF_SLICE_RESULTS, 1, &image), QOV_OK);
    ASSERT_EQ(qovrcbfLoadResultsDBlk(r), QOV_OK);
    QovStatus got = 1;
    const CbfResultRec* result = qovrcbfGetResults(r, &got);
    ASSERT_EQ(got, QOV_OK);
    ASSERT_NE(result, nullptr);
    EXPECT_STREQ(result->name, "KEPT");
    EXPECT_EQ(result->next, nullptr);
    int32_t a = 0, wrong = 0;
    for (const CbfScenarioRec* s = result->scenarios; s != nullptr; s = s->next, ++a) {
        ASSERT_LT(a, 2);
        EXPECT_STREQ(s->name, names[a]);
        ASSERT_EQ(s->G, kSteps);
        for (int32_t i = 0; i < T; ++i) {
            const int32_t rows = counts[static_cast<size_t>(i)];
            ASSERT_EQ(s->threadCounts[i], static_cast<uint64_t>(rows * kSteps)) << "thread " << i;
            for (int32_t row = 0; row < rows; ++row) {
                const int32_t at = q->threads[i]->cubeFirstRow[0] + row;
                for (int32_t k = 0; k < kSteps; ++k) {
                    double price = 0;
                    memcpy(&price, s->threadValues[i] + 8 * (static_cast<size_t>(row) * kSteps + k), 8);
                    kept[at % kCells][a][k] += price;
                    if (price != priceOf(p.rows[static_cast<size_t>(at)], states[a] + 2 * k)) ++wrong;
                }
            }
        }
    }
    EXPECT_EQ(a, 2) << "both scenarios kept";
    EXPECT_EQ(wrong, 0) << "every position keeps its own prices, at its own row";
    EXPECT_TRUE(ps.ok);
    EXPECT_EQ(ps.R, n);
    EXPECT_EQ(ps.counts, counts);
    qovrdbReleaseCubeFiles(&r);
    jnl->destroy(jnl);
}

/*
** One Captain of rank with n positions on T threads, a QUERY run of its
** cube priced into base cells: the base case priced, then scenarios UP and
** DOWN added, made active and priced in batches of four (their sums go
** into the cells batch by batch, the contexts are let go), then the
** results kept as a cube under dir: scripted, through the Captain's option
** loop with the General's words of options -1, -18 and -33; else directly.
** A cube whose positions stream (streams) holds one batch of rows in the
** contexts while its batches go into the cells; batch is the node's batch
** count (0: none, the batches grow). The cells' sums go to cells; the
** rest is readBack's.
*/
void persistOne(int32_t T, int32_t n, int32_t rank, const WorkDir& dir, bool scripted, bool streams, int32_t batch,
                CellSums& cells, CellSums& kept, std::vector<double>& queried, std::string& results) {
    SCOPED_TRACE(testing::Message() << "Captain " << rank << ", " << n << " positions on " << T << " threads"
                                    << (scripted ? ", scripted" : "") << (streams ? ", streamed" : "")
                                    << ", batch count " << batch);
    Priced p(T, n, true);
    ASSERT_TRUE(p.ok) << p.cap.taskLines();
    NodeState& ns = p.cap.ns;
    ns.options.runType = OSTREL_TASK_QUERY;
    ns.stressBatch = batch;
    computeOf(&p.cap.c)->cubes[0].streamsPositions = streams ? 1 : 0;
    ns.ownRank = rank;
    IoeOn ioe(p.cap.k.h, &ns);
    ASSERT_NE(ns.ioe, nullptr);
    QovrskPrivate* q = computeOf(&p.cap.c);
    QueryCubes v{};
    v.compute = q;
    p.cap.c.queryCubes = &v;

    /* the base case, as the query set-up prices it */
    ASSERT_EQ(RunStressPricing(&p.cap.c, 0), QOV_OK) << p.cap.taskLines();
    double upStates[2 * kSteps] = {0.07, 2.0, 0.09, 1.5}, downStates[2 * kSteps] = {0.01, 4.0, -0.02, 5.0};
    int32_t horizons[kSteps] = {1, 2};
    AddedScenario added[2];
    const char* names[2] = {"UP", "DOWN"};
    double* states[2] = {upStates, downStates};
    const std::string prefix = dir.path + "/kept";
    if (scripted) {
        cqscript::Script g;
        scriptKeptRun(g, states, names, horizons, ns.options.marketRowWidth, prefix);
        g.install(p.g.t);
        CpnQueryStep step{};
        step.c = &p.cap.c;
        int32_t word = 99;
        const QovStatus run = CpnCheckQueryOpts(&step, &word);
        g.uninstall();
        ASSERT_EQ(run, QOV_OK) << p.cap.taskLines();
        EXPECT_EQ(word, 0);
        EXPECT_EQ(g.at, g.stream.size()) << "every word of the run is read";
        EXPECT_EQ(p.cap.taskLines().find("cannot be kept as a cube"), std::string::npos);
        int32_t a = 0;
        for (CpnScenario* x = q->addedScenarios; x != nullptr; x = x->next, ++a) {
            ASSERT_LT(a, 2);
            EXPECT_EQ(ostrelcq::addedOf(x)->pricingState, 2) << "-18 priced it";
            ASSERT_NE(x->cellBlocks, nullptr);
            for (int32_t i = 0; i < q->threadCount; ++i)
                EXPECT_EQ(x->contexts[i].priceRows, nullptr) << "the held prices are let go after the request";
            for (int32_t c = 0; c < kCells; ++c)
                for (int32_t k = 0; k < kSteps; ++k) cells[c][a][k] += x->cellBlocks[0][c * kSteps + k];
        }
        ASSERT_EQ(a, 2);
    } else {
        persistDirect(p, added, names, states, horizons, prefix, cells);
    }
    if (!::testing::Test::HasFatalFailure()) readBack(p, dir, rank, names, states, kept, queried, results);
    for (CpnScenario* x = q->addedScenarios; x != nullptr; x = x->next) ReleaseScenBaseCellValues(q, x);
    q->addedScenarios = nullptr;
    p.cap.c.queryCubes = nullptr;
}

/*
** The results cube of a query of a cube priced into base cells, on one
** Captain and on each of two: every scenario's prices are kept position
** by position, thread by thread as for any other cube, and summed by cell
** they are the cells the run's queries read, which the request leaves as
** they were; a STRESS run on the kept cube answers the whole cube and each
** level, every scenario state and the base case, as the run's queries do.
*/
TEST(PersistBaseCells, TheKeptPricesOfEveryPositionAddUpToTheCellsTheRunsQueriesRead) {
    const struct {
        const char* what;
        std::vector<std::vector<int32_t>> captains; /* per Captain: threads, positions */
        bool scripted;                              /* through the option loop */
        bool streams;                               /* the cube's positions stream in batches */
        int32_t batch;                              /* the node's batch count; 0 none: 5 growing by 10 */
    } kCases[] = {
        {"one Captain of three threads", {{3, 47}}, false, false, 4},
        {"two Captains, each writing its own share", {{3, 30}, {2, 17}}, false, false, 4},
        {"a scripted run of options -1, -18 and -33 on one Captain", {{3, 47}}, true, false, 4},
        {"a scripted run on each of two Captains", {{4, 25}, {1, 22}}, true, false, 4},
        {"a streamed cube on one Captain", {{3, 47}}, false, true, 4},
        {"a scripted run of a streamed cube on each of two Captains", {{2, 30}, {3, 17}}, true, true, 4},
        {"a streamed cube without a batch count, its batches growing", {{2, 90}}, false, true, 0},
    };
    for (const auto& tc : kCases) {
        SCOPED_TRACE(tc.what);
        WorkDir dir;
        ASSERT_FALSE(dir.path.empty());
        CellSums cells = noSums(), kept = noSums();
        std::vector<double> queried(4 * (2 * kSteps + 1), 0.0), stressed = queried;
        for (size_t r = 0; r < tc.captains.size(); ++r) {
            const int32_t T = tc.captains[r][0], n = tc.captains[r][1];
            std::vector<double> mine;
            std::string results;
            persistOne(T, n, static_cast<int32_t>(r), dir, tc.scripted, tc.streams, tc.batch, cells, kept, mine,
                       results);
            if (HasFatalFailure()) return;
            const std::vector<double> again = stressOnKept(T, n, results);
            ASSERT_EQ(mine.size(), queried.size());
            ASSERT_EQ(again.size(), stressed.size());
            for (size_t i = 0; i < queried.size(); ++i) {
                queried[i] += mine[i];
                stressed[i] += again[i];
            }
        }
        /* the values of the whole cube and of each level: the kept cube's STRESS run answers as the run did */
        for (size_t i = 0; i < queried.size(); ++i) {
            EXPECT_NE(queried[i], 0.0) << i;
            EXPECT_NEAR(stressed[i], queried[i], 1e-9 * std::fabs(queried[i]))
                << (i < 2 * kSteps + 1 ? "the whole cube" : "level " + std::to_string(i / (2 * kSteps + 1) - 1))
                << (i % (2 * kSteps + 1) < 2 * kSteps ? ", scenario state " : ", base case ") << i % (2 * kSteps + 1);
        }
        for (int32_t c = 0; c < kCells; ++c)
            for (int32_t a = 0; a < 2; ++a)
                for (int32_t k = 0; k < kSteps; ++k) {
                    const double want = cells[c][a][k];
                    EXPECT_NE(want, 0.0);
                    EXPECT_NEAR(kept[c][a][k], want, 1e-9 * std::fabs(want))
                        << "cell " << c << " scenario " << a << " step " << k;
                }
        EXPECT_EQ(dir.files().size(), 3 * tc.captains.size()) << "pos, levmap and result of every Captain";
    }
}

}  // namespace

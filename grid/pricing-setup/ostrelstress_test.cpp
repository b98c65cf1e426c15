/*
** Stress pricing on a Captain: the batch sizes over the cubes of a query,
** the feedback rounds with another Captain (a scripted peer in the
** all-reduces) until every position of every Captain is priced, the lead
** Captain's counts to the General, failures that end every Captain alike,
** and the refusal of what the grid cannot price yet. The pricing threads'
** stress batch is a recording double that prices up to the batch size of
** each thread's share.
*/
#include <gtest/gtest.h>
#include <unistd.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <iterator>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "grid/cube/cbfcube_test.h"
#include "grid/cube/qovrcontainer.h"
#include "grid/cube/qovrcubefile.h"
#include "grid/datasets/datasets.h"
#include "grid/distribution/qovrcpty.h"
#include "grid/distribution/qovrmit.h"
#include "grid/distribution/qovrscencf.h"
#include "grid/node/gridslots_test.h"
#include "grid/pricing-setup/ostrelcptymit.h"
#include "grid/pricing-setup/pricingsetup_fixture_test.h"
#include "grid/query/qovrskccvars.h"
#include "grid/query/qovrskq.h"
#include "methods/qovrskinst.h"
#include "support/skmem.h"
#include "client/scenario/qovportpert.h"

namespace {

using namespace gridtest;

constexpr QovGridHandle kWorkers = 0x20;

/* The other Captain of the grid and the General, as the Captain under test meets them. */
struct Peers {
    GridFunctionSlots t{};
    std::deque<std::pair<int32_t, int32_t>> other;  /* the other Captain's (failure flag, count) per round */
    int32_t otherTotal = 0;                          /* what it gives once its script has ended */
    int32_t reductions = 0;
    int32_t flagNext = 1;
    std::pair<int32_t, int32_t> round{0, 0};
    std::vector<int32_t> toGeneral;                  /* the int32 values sent to the General but the journal frames */
};
Peers* peers = nullptr;

QovStatus fAllreduce(const void* send, void* recv, int32_t, QovGridHandle, QovGridHandle, QovGridHandle comm) {
    if (comm != kWorkers) return QOVG_S_MISMATCH;
    ++peers->reductions;
    const int32_t mine = *static_cast<const int32_t*>(send);
    if (peers->flagNext != 0) {
        if (!peers->other.empty()) {
            peers->round = peers->other.front();
            peers->other.pop_front();
        } else {
            peers->round = {0, peers->otherTotal};
        }
        *static_cast<int32_t*>(recv) = mine + peers->round.first;
    } else {
        *static_cast<int32_t*>(recv) = mine + peers->round.second;
    }
    peers->flagNext = 1 - peers->flagNext;
    return QOV_OK;
}
QovStatus fSend(const void* buf, int32_t n, QovGridHandle type, int32_t, int32_t, QovGridHandle) {
    if (type == kInt32 && n == 1) {
        const int32_t v = *static_cast<const int32_t*>(buf);
        if (v != OSTREL_W_JOURNAL && v != OSTREL_W_END) peers->toGeneral.push_back(v);
    }
    return QOV_OK;
}
QovStatus fRecv(void* buf, int32_t n, QovGridHandle, int32_t, int32_t, QovGridHandle, QovGridRecvStatus*) {
    memset(buf, 1, static_cast<size_t>(n));
    return QOV_OK;
}
QovStatus fBcast(void*, int32_t, QovGridHandle, int32_t, QovGridHandle) { return QOVG_S_MISMATCH; }

/* The stress batch of the pricing threads: thread i owns positions i, i + T, ... of the cube. */
struct Batches {
    std::mutex lock;
    std::vector<int32_t> sizes;   /* the batch size of every batch, as thread 0 saw it */
    std::vector<int32_t> cubes;   /* its cube */
    int32_t positions[2] = {0, 0};
    int32_t failAt = 0;           /* the batch (from 1) in which thread 0 fails, 0 never */
};
Batches* batches = nullptr;

QovStatus stressBatch(ThreadCtx* t) {
    QovrskPrivate* q = t->owner;
    const int32_t cube = t->task->cube;
    const int32_t T = q->threadCount;
    const int32_t share = batches->positions[cube] / T + (t->threadIndex < batches->positions[cube] % T ? 1 : 0);
    if (t->threadIndex == 0) {
        std::lock_guard<std::mutex> g(batches->lock);
        batches->sizes.push_back(q->stressBatchSize);
        batches->cubes.push_back(cube);
        if (static_cast<int32_t>(batches->sizes.size()) == batches->failAt) return QOV_S_FAILED;
    }
    const int32_t left = share - t->stressDone[cube];
    t->stressDone[cube] += q->stressAllAtOnce != 0 ? left : std::min(left, q->stressBatchSize);
    return QOV_OK;
}

/* A Captain (rank 0, the lead) with its pricing threads and the cubes of a query. */
struct Stress {
    Peers g;
    Batches b;
    pricingsetup::Captain cap;
    CaptainCubes cubes{};
    NodeCube cube[2] = {};
    CubeQueryData data[2] = {};

    Stress(int32_t threads, std::vector<int32_t> positions) : cap(threads) {
        peers = &g;
        batches = &b;
        fillSlots(g.t, 2, fSend, fRecv, fBcast, fAllreduce, nullptr, nullptr);
        gridstuff = &g.t;
        cap.ns.options.runType = OSTREL_TASK_STRESS;
        cap.ns.generalRank = 2;
        cap.ns.captains = 2;
        cap.ns.workers = kWorkers;
        cap.ns.program = nullptr;
        cubes.cubes = static_cast<int32_t>(positions.size());
        cubes.cube = cube;
        cubes.data = data;
        for (size_t i = 0; i < positions.size(); ++i) {
            data[i].positionCount = positions[i];
            b.positions[i] = positions[i];
            cube[i].maxRowLength = 24;
        }
        cap.c.cubeInfo = &cubes;
        EXPECT_EQ(CaptainComputeCreate(&cap.c), QOV_OK);
        computeOf(&cap.c)->taskBodies[TASK_PRICE_STRESSES] = stressBatch;
    }
    ~Stress() {
        cap.c.cubeInfo = nullptr;
        CaptainComputeDestroy(&cap.c);
        gridstuff = nullptr;
        peers = nullptr;
        batches = nullptr;
    }
};

/* The adaptive size of batch k (from 1): 5, then 10 more every fourth batch, 195 from batch 76 on. */
int32_t adaptive(int32_t k) { return 5 + 10 * std::min(k / 4, 19); }

TEST(StressPricing, BatchSizesGrowOverTheWholeCallOrStayAtTheNodesOption) {
    struct Case {
        const char* name;
        int32_t option;
        int32_t allAtOnce;
        int32_t threads;
    } cases[] = {
        {"adaptive", -1, 0, 2},
        {"adaptive when unset", 0, 0, 1},
        {"seven per batch", 7, 0, 2},
        {"all at once", -1, 1, 2},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        /* 100 positions end the first cube with batch 8; the second needs batches past 80 */
        Stress s(k.threads, {100 * k.threads, 9000 * k.threads});
        s.cap.ns.stressBatch = k.option;
        s.cap.ns.stressAllAtOnce = k.allAtOnce;
        ASSERT_EQ(RunStressPricing(&s.cap.c, 0), QOV_OK) << s.cap.taskLines();
        EXPECT_EQ(s.g.reductions, 0) << "no feedback, no all-reduce";
        const std::vector<int32_t>& sizes = s.b.sizes;
        if (k.allAtOnce != 0) {
            EXPECT_EQ(sizes.size(), 2u) << "one batch per cube";
            continue;
        }
        ASSERT_GT(sizes.size(), 80u);
        int32_t firstCube = 0;
        for (size_t i = 0; i < sizes.size(); ++i) {
            const int32_t want = k.option > 0 ? k.option : adaptive(static_cast<int32_t>(i) + 1);
            ASSERT_EQ(sizes[i], want) << "batch " << i + 1;
            firstCube += s.b.cubes[i] == 0;
        }
        if (k.option <= 0) {
            EXPECT_EQ(firstCube, 8);
            EXPECT_EQ(sizes[7], 25) << "the batch number goes on into the next cube";
        }
        EXPECT_EQ(computeOf(&s.cap.c)->stressPricesDone, 1);
    }
}

/*
** Feedback: the start round gives the global total, every batch a round
** with the positions priced so far, and a Captain that has finished joins
** the other's batches with its full total until the two are equal; the
** lead Captain sends the General the total and then each global count.
*/
TEST(StressPricing, FeedbackRoundsKeepTheCaptainsInStepUntilEveryPositionIsPriced) {
    {
        Stress s(1, {30});
        s.g.other = {{0, 50}, {0, 5}, {0, 10}, {0, 15}, {0, 30}, {0, 45}};
        s.g.otherTotal = 50;
        ASSERT_EQ(RunStressPricing(&s.cap.c, 1), QOV_OK) << s.cap.taskLines();
        /* start, four batches (5, 10, 15, 30 of 30), two joins */
        EXPECT_EQ(s.g.toGeneral, (std::vector<int32_t>{80, 10, 20, 30, 60, 75, 80}));
        EXPECT_EQ(s.g.reductions, 14);
    }
    {
        /* a Captain without positions takes part in the start and every join round with 0 */
        Stress s(1, {0});
        s.g.other = {{0, 20}, {0, 10}};
        s.g.otherTotal = 20;
        ASSERT_EQ(RunStressPricing(&s.cap.c, 1), QOV_OK) << s.cap.taskLines();
        EXPECT_EQ(s.g.toGeneral, (std::vector<int32_t>{20, 10, 20}));
        EXPECT_TRUE(s.b.sizes.empty());
    }
}

/*
** A failed batch on this Captain, or a failure the other Captain reports,
** ends every Captain with 0x803FC009 after the join; the failing one
** names its failure.
*/
TEST(StressPricing, AFailureOnAnyCaptainEndsEveryCaptainAfterTheJoin) {
    {
        Stress s(2, {40});
        s.b.failAt = 2;
        s.g.other = {{0, 20}, {0, 10}, {0, 20}};
        s.g.otherTotal = 20;
        EXPECT_EQ(RunStressPricing(&s.cap.c, 1), 0x803FC009u);
        EXPECT_EQ(s.b.sizes.size(), 2u);
        EXPECT_NE(s.cap.taskLines().find("There was a failure that prevented position pricing to continue on worker 0."),
                  std::string::npos)
            << s.cap.taskLines();
        EXPECT_EQ(s.g.toGeneral.back(), 60) << "the join runs until the counts meet";
        EXPECT_EQ(computeOf(&s.cap.c)->stressPricesDone, 0);
    }
    {
        Stress s(1, {40});
        s.g.other = {{0, 50}, {1, 5}};
        s.g.otherTotal = 50;
        EXPECT_EQ(RunStressPricing(&s.cap.c, 1), 0x803FC009u);
        EXPECT_EQ(s.b.sizes.size(), 1u) << "the batches end at the other's failure";
        EXPECT_EQ(s.g.toGeneral, (std::vector<int32_t>{90, 10, 90}));
    }
}

TEST(StressPricing, WhatTheGridCannotPriceYetIsRefusedOnEveryCaptainNeverPassed) {
    Stress s(1, {10});
    QovrskPrivate* q = computeOf(&s.cap.c);
    q->taskBodies[TASK_PRICE_STRESSES] = nullptr;
    s.g.other = {{0, 10}};
    s.g.otherTotal = 10;
    EXPECT_EQ(RunStressPricing(&s.cap.c, 1), 0x803FC009u);
    EXPECT_NE(s.cap.taskLines().find("stress pricing of positions on the pricing threads"), std::string::npos)
        << s.cap.taskLines();
    EXPECT_EQ(s.g.toGeneral.front(), 20);
    EXPECT_EQ(s.g.reductions % 2, 0);
}

/* What the mitigation task saw: its calls per thread and the batches priced before each. */
struct MitCalls {
    std::mutex lock;
    std::vector<size_t> batchesBefore;
    bool fail = false;
};
MitCalls* mitCalls = nullptr;

QovStatus recordMitigation(ThreadCtx* t) {
    std::lock_guard<std::mutex> g(mitCalls->lock);
    mitCalls->batchesBefore.push_back(batches->sizes.size());
    return mitCalls->fail && t->threadIndex == 1 ? QOV_S_FAILED : QOV_OK;
}

/*
** With mitigation rows the mitigation task runs once on every thread,
** after the last batch and the feedback join; when a thread fails it the
** pass fails with its message, after the join, so no Captain is left
** waiting. Without mitigation rows it does not run.
*/
TEST(StressPricing, TheMitigationTaskRunsOnceAfterEveryBatchAndItsFailureFailsThePass) {
    struct Case {
        const char* name;
        int32_t mitCount;
        bool fail;
        QovStatus want;
        size_t calls;
    } cases[] = {{"mitigation", 3, false, QOV_OK, 2}, {"a failed mitigation", 3, true, 0x803FC009u, 2},
                 {"no mitigation rows", 0, false, QOV_OK, 0}};
    for (const Case& x : cases) {
        SCOPED_TRACE(x.name);
        Stress s(2, {30});
        MitCalls calls;
        calls.fail = x.fail;
        mitCalls = &calls;
        computeOf(&s.cap.c)->taskBodies[TASK_STRESS_MITIGANT_LINES] = recordMitigation;
        s.cap.ns.options.mitCount = x.mitCount;
        s.g.other = {{0, 30}};
        s.g.otherTotal = 30;
        EXPECT_EQ(RunStressPricing(&s.cap.c, 1), x.want) << s.cap.taskLines();
        ASSERT_EQ(calls.batchesBefore.size(), x.calls);
        for (size_t n : calls.batchesBefore) EXPECT_EQ(n, s.b.sizes.size()) << "after the last batch";
        EXPECT_EQ(s.cap.taskLines().find("The mitigation of positions failed.") != std::string::npos, x.fail)
            << s.cap.taskLines();
        EXPECT_EQ(s.g.toGeneral.back(), 60) << "the join ended before the mitigation";
        mitCalls = nullptr;
    }
}

/*
** The added scenarios are made ready once each before they are priced: a
** dateless first state takes the base date, every state the evaluation
** date when the run has one; with transformations on every slot each
** scenario is done once per thread and marked done only at the end, and a
** scenario done before is left alone.
*/
TEST(StressPricing, AddedScenariosAreMadeReadyOnceBeforeTheyArePriced) {
    struct Case {
        const char* name;
        double baseDate, evalDate;
        uint32_t modeFlags;
        int32_t doneBefore;
        double first[2], second[2];   /* the state dates after the call, per scenario */
    } cases[] = {
        {"dateless takes the base date", 22000, 0, 0, 0, {22000, 21000}, {21500, 21600}},
        {"no base date, no default", 0, 0, 0, 0, {0, 21000}, {21500, 21600}},
        {"the evaluation date over every state", 22000, 23000, 0, 0, {23000, 23000}, {23000, 23000}},
        {"on every slot", 22000, 23000, 0x4000, 0, {23000, 23000}, {23000, 23000}},
        {"the second one done before", 22000, 23000, 0, 1, {23000, 23000}, {21500, 21600}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Stress s(4, {8});
        s.cap.ns.options.marketRowWidth = 2;
        s.cap.ns.options.baseDate = k.baseDate;
        s.cap.ns.options.evalDate = k.evalDate;
        s.cap.ns.options.modeFlags = k.modeFlags;
        double a[4] = {0.01, 0, 0.02, 21000}, b[4] = {0.03, 21500, 0.04, 21600};
        int32_t horizons[2] = {1, 2};
        CpnScenario second{};
        second.steps = 2;
        second.states = b;
        second.horizons = horizons;
        second.transformed = k.doneBefore;
        CpnScenario first{};
        first.steps = 2;
        first.states = a;
        first.horizons = horizons;
        first.next = &second;
        QovrskPrivate* q = computeOf(&s.cap.c);
        q->addedScenarios = &first;
        ASSERT_EQ(RunStressPricing(&s.cap.c, 0), QOV_OK) << s.cap.taskLines();
        EXPECT_EQ(a[1], k.first[0]);
        EXPECT_EQ(a[3], k.first[1]);
        EXPECT_EQ(b[1], k.second[0]);
        EXPECT_EQ(b[3], k.second[1]);
        EXPECT_EQ(a[0], 0.01) << "only the dates change";
        EXPECT_EQ(first.transformed, 1);
        EXPECT_EQ(second.transformed, 1);
        EXPECT_FALSE(s.b.sizes.empty()) << "the positions are priced after";
        q->addedScenarios = nullptr;
    }
}


/* Before the scenarios are priced, each one wider than an object's scenario-name column is noted (426). */
/* The run's own objects, or without them those its loaded cubes recorded. */
TEST(StressPricing, ScenarioNamesWiderThanAnObjectsScenarioColumnAreNoted) {
    for (const bool fromCube : {false, true}) {
        SCOPED_TRACE(fromCube ? "a loaded cube's object" : "the run's object");
        Stress s(4, {8});
        s.cap.ns.options.marketRowWidth = 2;
        ScenCfObject object{};
        snprintf(object.name, sizeof object.name, "CF1");
        object.scenarioWidth = 4;
        ScenCfSet set{};
        set.count = 1;
        set.objects = &object;
        ScenCfSet* cubeSets[2] = {nullptr, &set};
        if (fromCube) {
            s.cap.ns.scenCfCubes = cubeSets;
            s.cap.ns.scenCfCubeCount = 2;
        } else {
            s.cap.ns.scenCfStress = &set;
        }
        double a[2] = {0.01, 21000}, b[2] = {0.02, 21000};
        int32_t horizons[1] = {1};
        CpnScenario fits{};
        fits.steps = 1;
        fits.states = b;
        fits.horizons = horizons;
        fits.name = "UP";
        fits.nameLength = 2;
        CpnScenario wide{};
        wide.steps = 1;
        wide.states = a;
        wide.horizons = horizons;
        wide.name = "SHIFTED";
        wide.nameLength = 7;
        wide.next = &fits;
        QovrskPrivate* q = computeOf(&s.cap.c);
        q->addedScenarios = &wide;
        EXPECT_EQ(RunStressPricing(&s.cap.c, 0), QOV_OK) << s.cap.taskLines();
        const std::string lines = s.cap.taskLines();
        EXPECT_NE(lines.find("The scenario name 'SHIFTED' is longer than the length of the SCENARIO_NAME column of the data "
                             "set for the SCENARIOCF or VALUEDATA object 'CF1'."),
                  std::string::npos)
            << lines;
        EXPECT_EQ(lines.find("'UP'"), std::string::npos) << lines;
        q->addedScenarios = nullptr;
        s.cap.ns.scenCfStress = nullptr;
        s.cap.ns.scenCfCubes = nullptr;
        s.cap.ns.scenCfCubeCount = 0;
    }
}
}  // namespace

namespace {

using namespace gridtest;

/* One position row of the fixture's program: INSTTYPE (5), NOTIONAL, FIXED. */
struct Row {
    char type[8];
    double notional, fixed;
};
static_assert(sizeof(Row) == 24);

/* Its price under the state (RATE, SPOT), as the two methods compute it. */
double priceOf(const Row& r, const double* state) {
    return r.type[0] == 'B' ? ostrelt::bondPrice(r.notional, state[0], state[1])
                            : ostrelt::swapPrice(r.notional, r.fixed, state[0], state[1]);
}

/*
** A Captain whose pricing program is built on the real loader, runtime and
** compiler, with one stored cube of n positions (bonds and swaps) read back
** through the position readers on T pricing threads.
*/
struct Priced {
    Peers g;
    pricingsetup::Captain cap;
    CaptainCubes cubes{};
    NodeCube cube[1] = {};
    CubeQueryData data[1] = {};
    std::vector<Row> rows;
    double base[2] = {0.05, 3.0};
    bool ok = false;
    /* with base cells: three stored keys (levels 0, 1, 2), position i at level i mod 3 */
    std::vector<int32_t> levels, stored = {0, 1, 2};
    int32_t* levelCols[1] = {};
    int32_t* storedCols[1] = {};
    LevKeyTable keys{}, positionKeys{};

    /*
    ** shape changes the program record before the build; raw, when given,
    ** holds the n stored rows of rowBytes each in place of the bonds and swaps.
    */
    /* tmx, when given, is the risk data's transition matrices, imported before the program is built */
    Priced(int32_t threads, int32_t n, bool cells = false, const qovt::StoreNode* store = nullptr,
           void (*shape)(pricingsetup::Captain&) = nullptr, const std::vector<uint8_t>* raw = nullptr,
           int32_t rowBytes = 24, const std::vector<qovt::TmxDataDesc>* tmx = nullptr)
        : cap(threads) {
        peers = &g;
        fillSlots(g.t, 2, fSend, fRecv, fBcast, fAllreduce, nullptr, nullptr);
        gridstuff = &g.t;
        cap.ns.generalRank = 2;
        cap.ns.captains = 1;
        cap.ns.workers = kWorkers;
        if (shape != nullptr) shape(cap);
        std::vector<uint8_t> image;
        if (tmx != nullptr) image = qovt::storeImage(cap.k.h, qovt::riskData(131, {}, *tmx, nullptr));
        QovStatus imported = QOV_OK;
        const QovStatus built = cap.build(store, [&](int32_t phase) {
            if (phase == 0 && tmx != nullptr)
                imported = rsku_importDataFromMemory(&cap.c, reinterpret_cast<const char*>(image.data()),
                                                     static_cast<int32_t>(image.size()), 1);
        });
        if (built != QOV_OK || imported != QOV_OK) return;
        cap.ns.options.runType = OSTREL_TASK_STRESS;
        cap.ns.posVars = cap.p.posVars;      /* the descriptions as step 5 keeps them */
        cap.ns.posVarCount = cap.p.posCount;
        for (int32_t i = 0; i < n; ++i) {
            Row r{};
            std::memcpy(r.type, i % 3 == 2 ? "SWAP " : "BOND ", 5);
            r.notional = 100.0 + i;
            r.fixed = 0.5 * i;
            rows.push_back(r);
        }
        QovrskPrivate* q = computeOf(&cap.c);
        CubeCtx& k = q->cubes[0];
        k.positions = n;
        k.valuesPerHorizon = 1;
        k.storedRowLength = rowBytes;   /* as the cube loader keeps it */
        q->rowsStoredWhole = 1;
        q->idClassIndex = -1;
        for (int32_t i = 0; i < n; ++i) levels.push_back(i % 3);
        levelCols[0] = levels.data();
        positionKeys.posCols = levelCols;
        positionKeys.posCap = n;
        k.levelKeys = &positionKeys;
        if (cells) {
            storedCols[0] = stored.data();
            keys.posCols = storedCols;
            keys.cellCount = 3;
            k.cellCount = 3;
            k.storedKeys = &keys;
            k.storedKeyLength = 1;
            q->shape.baseCells = 1;
        }
        if (qovrrcInitRowsContainer(cap.k.h, cap.ns.taskJnl, RC_REQ_POSITIONS, 1, 0, &k.positionRows) != QOV_OK ||
            qovrrcLoadFromPositions(k.positionRows, n,
                                    raw != nullptr ? raw->data() : reinterpret_cast<const uint8_t*>(rows.data()),
                                    rowBytes, rowBytes, nullptr, nullptr) != QOV_OK)
            return;
        double* b = base;
        ValueSet(q, CV_BASE_STATE, &b);
        cubes.cubes = 1;
        cubes.cube = cube;
        cubes.data = data;
        data[0].positionCount = n;
        cube[0].maxRowLength = rowBytes;
        cap.c.cubeInfo = &cubes;
        ok = true;
    }
    ~Priced() {
        cap.c.cubeInfo = nullptr;
        if (QovrskPrivate* q = computeOf(&cap.c)) qovrrcReleaseRowsContainer(&q->cubes[0].positionRows);
        gridstuff = nullptr;
        peers = nullptr;
    }
    /* Each thread's rows in cube order: (thread, row within the thread) of every position. */
    template <typename F>
    void eachRow(F f) {
        QovrskPrivate* q = computeOf(&cap.c);
        for (int32_t i = 0; i < q->threadCount; ++i) {
            const ThreadCtx* t = q->threads[i];
            for (int32_t r = 0; r < t->cubeRowCount[0]; ++r) f(t, r, rows[static_cast<size_t>(t->cubeFirstRow[0] + r)]);
        }
    }
};

/*
** A stress pass through the real engine: kind 9 reads every position back
** from the cube on its thread and prices it with its instrument type's
** method, first in the base case into the threads' base-only prices, then
** under two added scenarios of two steps into each thread's scenario
** context, slice by slice, on 1, 3 and 4 threads; each price is recomputed here from the
** method's formula and the state it was given.
*/
TEST(StressPricingRun, TheRealEngineWritesEveryPositionsBaseAndScenarioPrices) {
    for (const int32_t threads : {1, 3, 4}) {
        SCOPED_TRACE(threads);
        Priced p(threads, 47);
        ASSERT_TRUE(p.ok) << p.cap.taskLines();
        p.cap.ns.stressBatch = 4;
        ASSERT_EQ(RunStressPricing(&p.cap.c, 0), QOV_OK) << p.cap.taskLines();
        int32_t seen = 0, wrong = 0;
        p.eachRow([&](const ThreadCtx* t, int32_t r, const Row& row) {
            ++seen;
            if (t->stressBase[0][r] != priceOf(row, p.base)) ++wrong;
        });
        EXPECT_EQ(seen, 47);
        EXPECT_EQ(wrong, 0) << "base-case prices";

        /* two scenarios of two steps each */
        double upStates[4] = {0.07, 2.0, 0.09, 1.5}, downStates[4] = {0.01, 4.0, -0.02, 5.0};
        int32_t horizons[2] = {1, 2};
        CpnScenario down{};
        down.steps = 2;
        down.states = downStates;
        down.horizons = horizons;
        down.name = "DOWN";
        down.nameLength = 4;
        down.active = 1;
        CpnScenario up = down;
        up.states = upStates;
        up.name = "UP";
        up.nameLength = 2;
        up.next = &down;
        QovrskPrivate* q = computeOf(&p.cap.c);
        q->addedScenarios = &up;
        ASSERT_EQ(RunStressPricing(&p.cap.c, 0), QOV_OK) << p.cap.taskLines();
        EXPECT_EQ(up.transformed, 1);
        seen = wrong = 0;
        p.eachRow([&](const ThreadCtx* t, int32_t r, const Row& row) {
            for (const CpnScenario* s : {&up, &down}) {
                const double* prices = s->contexts[t->threadIndex].priceRows[0] + r * 2;
                for (int32_t k = 0; k < 2; ++k) {
                    ++seen;
                    if (prices[k] != priceOf(row, s->states + 2 * k)) ++wrong;
                }
            }
            if (t->stressBase[0][r] != priceOf(row, p.base)) ++wrong;
        });
        EXPECT_EQ(seen, 47 * 4);
        EXPECT_EQ(wrong, 0) << "scenario prices, and the base case kept";
        int32_t done = 0;
        for (int32_t i = 0; i < q->threadCount; ++i) done += q->threads[i]->stressDone[0];
        EXPECT_EQ(done, 47) << "the done counts start again with the pass";
        q->addedScenarios = nullptr;
    }
}

/* A stored row of the delta-gamma stress pass: the fixture's three variables, then the quadratic ones. */
struct QuadStressRow {
    char type[8];
    double notional, fixed, rfnum, gammaType, base;
    char names[2][8];
    double x0[2], delta[2], gamma[3];
};
static_assert(sizeof(QuadStressRow) == 120);

NameInfo gQuadVars[] = {
    pricingsetup::var("INSTTYPE", 0, 5, 0),
    pricingsetup::var("NOTIONAL", 1, 8, offsetof(QuadStressRow, notional)),
    pricingsetup::var("FIXED", 1, 8, offsetof(QuadStressRow, fixed)),
    pricingsetup::var("_RFNUM", 1, 8, offsetof(QuadStressRow, rfnum)),
    pricingsetup::var("_GAMMATYPE", 1, 8, offsetof(QuadStressRow, gammaType)),
    pricingsetup::var("_BASEVALUE", 1, 8, offsetof(QuadStressRow, base)),
    pricingsetup::var("_RFNAME_1", 0, 8, offsetof(QuadStressRow, names)),
    pricingsetup::var("_RFNAME_2", 0, 8, offsetof(QuadStressRow, names) + 8),
    pricingsetup::var("_RFVALUE_1", 1, 8, offsetof(QuadStressRow, x0)),
    pricingsetup::var("_RFVALUE_2", 1, 8, offsetof(QuadStressRow, x0) + 8),
    pricingsetup::var("_DELTA_1", 1, 8, offsetof(QuadStressRow, delta)),
    pricingsetup::var("_DELTA_2", 1, 8, offsetof(QuadStressRow, delta) + 8),
    pricingsetup::var("_GAMMA_1", 1, 8, offsetof(QuadStressRow, gamma)),
};

/* The full quadratic form of a row in the state (RATE, SPOT). */
double quadStressPrice(const QuadStressRow& r, const double* state) {
    const double d0 = state[0] - r.x0[0], d1 = state[1] - r.x0[1];
    return r.base + r.delta[0] * d0 + r.delta[1] * d1 + 0.5 * r.gamma[0] * d0 * d0 + r.gamma[1] * d1 * d0 +
           0.5 * r.gamma[2] * d1 * d1;
}

/*
** A stress pass over a cube of bonds and delta-gamma positions (type QUAD,
** method "_QUAD_VALUE_"): the bonds are priced by their method, the others
** by their own quadratic form in RATE and SPOT, in the base case and in
** each step of an added scenario, on one thread and on three.
*/
TEST(StressPricingRun, DeltaGammaPositionsTakeTheirQuadraticFormInTheBaseCaseAndEveryScenarioStep) {
    constexpr int32_t n = 11;
    std::vector<QuadStressRow> rows(n);
    for (int32_t i = 0; i < n; ++i) {
        QuadStressRow& r = rows[static_cast<size_t>(i)];
        std::memset(r.type, ' ', sizeof r.type);
        std::memcpy(r.type, i % 2 == 1 ? "QUAD " : "BOND ", 5);
        r.notional = 100.0 + i;
        r.fixed = 0;
        r.rfnum = 2;
        r.gammaType = 2;
        r.base = 10 + i;
        std::memset(r.names, ' ', sizeof r.names);
        std::memcpy(r.names[0], "RATE", 4);
        std::memcpy(r.names[1], "SPOT", 4);
        r.x0[0] = 0.04;
        r.x0[1] = 2.5;
        r.delta[0] = 100 + i;
        r.delta[1] = 2;
        r.gamma[0] = 50;
        r.gamma[1] = 1;
        r.gamma[2] = 0.4;
    }
    std::vector<uint8_t> raw(sizeof(QuadStressRow) * n);
    std::memcpy(raw.data(), rows.data(), raw.size());
    const auto price = [&](int32_t i, const double* state) {
        const QuadStressRow& r = rows[static_cast<size_t>(i)];
        return r.type[0] == 'Q' ? quadStressPrice(r, state) : ostrelt::bondPrice(r.notional, state[0], state[1]);
    };
    for (const int32_t threads : {1, 3}) {
        SCOPED_TRACE(threads);
        qovt::Kernel k{ostrelt::extConfig()};
        const qovt::StoreNode store = ostrelt::environmentStore(
            k.h, {ostrelt::instType("BOND", "PRICE_BOND"), ostrelt::instType("QUAD", "_QUAD_VALUE_")},
            {{"PRICE_BOND", std::vector<std::string>(std::begin(ostrelt::kBondMethod), std::end(ostrelt::kBondMethod))}});
        Priced p(
            threads, n, false, &store,
            [](pricingsetup::Captain& c) {
                c.p.posVars = gQuadVars;
                c.p.posCount = static_cast<int32_t>(std::size(gQuadVars));
                std::strcpy(c.types[1], "QUAD");
            },
            &raw, static_cast<int32_t>(sizeof(QuadStressRow)));
        ASSERT_TRUE(p.ok) << p.cap.taskLines();
        p.cap.ns.stressBatch = 4;
        QovrskPrivate* q = computeOf(&p.cap.c);
        /* the base case first, into the threads' base-only prices */
        ASSERT_EQ(RunStressPricing(&p.cap.c, 0), QOV_OK) << p.cap.taskLines();
        ASSERT_NE(q->quad, nullptr) << "laid out before the threads priced";
        int32_t wrong = 0;
        for (int32_t i = 0; i < q->threadCount; ++i) {
            const ThreadCtx* t = q->threads[i];
            for (int32_t r = 0; r < t->cubeRowCount[0]; ++r) {
                const int32_t pos = t->cubeFirstRow[0] + r;
                if (t->stressBase[0][r] != price(pos, p.base)) {
                    ++wrong;
                    ADD_FAILURE() << "position " << pos << " base: " << t->stressBase[0][r];
                }
            }
        }
        EXPECT_EQ(wrong, 0);
        double upStates[4] = {0.07, 2.0, 0.09, 1.5};
        int32_t horizons[2] = {1, 2};
        CpnScenario up{};
        up.steps = 2;
        up.states = upStates;
        up.horizons = horizons;
        up.name = "UP";
        up.nameLength = 2;
        up.active = 1;
        q->addedScenarios = &up;
        ASSERT_EQ(RunStressPricing(&p.cap.c, 0), QOV_OK) << p.cap.taskLines();
        int32_t seen = 0;
        for (int32_t i = 0; i < q->threadCount; ++i) {
            const ThreadCtx* t = q->threads[i];
            for (int32_t r = 0; r < t->cubeRowCount[0]; ++r) {
                const int32_t pos = t->cubeFirstRow[0] + r;
                const double* prices = up.contexts[t->threadIndex].priceRows[0] + r * 2;
                for (int32_t s = 0; s < 2; ++s) {
                    ++seen;
                    if (prices[s] != price(pos, upStates + 2 * s)) {
                        ++wrong;
                        ADD_FAILURE() << "position " << pos << " step " << s << ": " << prices[s] << " against "
                                      << price(pos, upStates + 2 * s);
                    }
                }
            }
        }
        EXPECT_EQ(seen, n * 2);
        EXPECT_EQ(wrong, 0);
        q->addedScenarios = nullptr;
    }
}

/*
** Base cells of a stress pass: without added scenarios the base case of
** every position goes once, at the end, into the sums of its stored key's
** cell; under added scenarios each batch goes into every scenario's cell
** block before the threads reuse their contexts, which are let go at the
** end. The cells are recomputed here position by position.
*/
TEST(StressPricingRun, BaseCellsTakeTheBaseCaseAtTheEndAndEveryScenarioBatchByBatch) {
    Priced p(3, 47, true);
    ASSERT_TRUE(p.ok) << p.cap.taskLines();
    p.cap.ns.stressBatch = 4;
    QovrskPrivate* q = computeOf(&p.cap.c);
    ASSERT_EQ(RunStressPricing(&p.cap.c, 0), QOV_OK) << p.cap.taskLines();
    const StressCells* cells = q->cubes[0].stressCells;
    ASSERT_NE(cells, nullptr);
    double want[3] = {}, lo[3] = {}, hi[3] = {}, squares[3] = {};
    int32_t count[3] = {};
    for (int32_t i = 0; i < 47; ++i) {
        const int32_t c = i % 3;
        const double v = priceOf(p.rows[static_cast<size_t>(i)], p.base);
        lo[c] = count[c] == 0 || v < lo[c] ? v : lo[c];
        hi[c] = count[c] == 0 || v > hi[c] ? v : hi[c];
        want[c] += v;
        squares[c] += v * v;
        ++count[c];
    }
    for (int32_t c = 0; c < 3; ++c) {
        SCOPED_TRACE(c);
        EXPECT_EQ(cells->positions[c], count[c]);
        EXPECT_EQ(cells->flagged[c], 0);
        EXPECT_NEAR(cells->sums[c], want[c], 1e-9 * std::fabs(want[c]));
        EXPECT_EQ(cells->stats[3 * c], lo[c]);
        EXPECT_EQ(cells->stats[3 * c + 1], hi[c]);
        EXPECT_NEAR(cells->stats[3 * c + 2], squares[c], 1e-9 * squares[c]);
    }

    double upStates[4] = {0.07, 2.0, 0.09, 1.5};
    int32_t horizons[2] = {1, 2};
    CpnScenario up{};
    up.steps = 2;
    up.states = upStates;
    up.horizons = horizons;
    up.active = 1;
    q->addedScenarios = &up;
    ASSERT_EQ(RunStressPricing(&p.cap.c, 0), QOV_OK) << p.cap.taskLines();
    ASSERT_NE(up.cellBlocks, nullptr);
    ASSERT_EQ(up.cellBlockSizes[0], 6);
    for (int32_t c = 0; c < 3; ++c)
        for (int32_t k = 0; k < 2; ++k) {
            double sum = 0;
            for (int32_t i = c; i < 47; i += 3) sum += priceOf(p.rows[static_cast<size_t>(i)], upStates + 2 * k);
            EXPECT_NEAR(up.cellBlocks[0][c * 2 + k], sum, 1e-9 * std::fabs(sum)) << c << " " << k;
        }
    for (int32_t i = 0; i < q->threadCount; ++i) EXPECT_EQ(up.contexts[i].priceRows, nullptr) << "the contexts are let go";
    q->addedScenarios = nullptr;
}

/*
** A stress pass over a cube loaded from its files, on four threads with two
** scenarios of two steps: the position rows written to a cube file image
** and read back through the node loader replace the rows held in memory;
** each thread's scenario contexts hold the prices of its own rows, and
** the base cells of the base case and of each scenario step equal the
** sums recomputed here position by position; so do the query sums thread
** 0 makes of them, by positions and by base cells.
*/
TEST(StressPricingRun, ACubeLoadedFromItsFilesPricesEveryRowOnFourThreadsUnderTwoScenarios) {
    constexpr int32_t n = 47;
    for (const bool cells : {false, true}) {
        SCOPED_TRACE(cells ? "base cells" : "scenario contexts");
        Priced p(4, n, cells);
        ASSERT_TRUE(p.ok) << p.cap.taskLines();
        p.cap.ns.stressBatch = 4;
        QovrskPrivate* q = computeOf(&p.cap.c);
        CubeCtx& k = q->cubes[0];
        /* the cube's files: its positions written by a node of four threads, then loaded as a Captain loads them */
        cbftest::Bytes image;
        {
            cbftest::CubeCtxOn w(p.cap.k.h, 4, 1);
            cbftest::MemFile f;
            const int32_t counts[4] = {12, 12, 12, 11};
            ASSERT_EQ(qovrcbfInitSliceWrite(w.c, CBF_SLICE_POSITIONS, f.file()), QOV_OK);
            for (const Row& r : p.rows) ASSERT_EQ(qovrcbfWriteRow(w.c, DBLK_POSITIONS, &r, sizeof r), QOV_OK);
            ASSERT_EQ(qovrcbfSetPosDetails(w.c, sizeof(Row), sizeof(Row), n, 0, nullptr, counts), QOV_OK);
            ASSERT_EQ(qovrcbfSetScenCfDetails(w.c, 0, nullptr), QOV_OK);
            ASSERT_EQ(qovrcbfWriteCubeFile(w.c, CBF_SLICE_POSITIONS), QOV_OK);
            image = f.bytes;
        }
        qovrrcReleaseRowsContainer(&k.positionRows);
        k.writerThreads = 4;
        const CbfImage one{image.data(), image.size()};
        ASSERT_EQ(LoadPositionsFile(q, 0, &one, 1), QOV_OK) << p.cap.taskLines();
        ASSERT_EQ(qovrrcInitRowsContainer(p.cap.k.h, p.cap.ns.taskJnl, RC_REQ_POSITIONS, 1, 0, &k.positionRows), QOV_OK);
        ASSERT_EQ(qovrrcLoadFromCubeFile(k.positionRows, k.cubeFile), QOV_OK);
        /* what the files hold, not the fixture's rows in memory, is priced */
        for (Row& r : p.rows) r.notional += 1000.0;

        ASSERT_EQ(RunStressPricing(&p.cap.c, 0), QOV_OK) << p.cap.taskLines();
        for (Row& r : p.rows) r.notional -= 1000.0;
        double upStates[4] = {0.07, 2.0, 0.09, 1.5}, downStates[4] = {0.01, 4.0, -0.02, 5.0};
        int32_t horizons[2] = {1, 2};
        CpnScenario down{};
        down.steps = 2;
        down.states = downStates;
        down.horizons = horizons;
        down.active = 1;
        CpnScenario up = down;
        up.states = upStates;
        up.next = &down;
        q->addedScenarios = &up;
        ASSERT_EQ(RunStressPricing(&p.cap.c, 0), QOV_OK) << p.cap.taskLines();
        int32_t seen = 0, wrong = 0;
        if (!cells) {
            p.eachRow([&](const ThreadCtx* t, int32_t r, const Row& row) {
                if (t->stressBase[0][r] != priceOf(row, p.base)) ++wrong;
                for (const CpnScenario* sc : {&up, &down})
                    for (int32_t j = 0; j < 2; ++j, ++seen)
                        if (sc->contexts[t->threadIndex].priceRows[0][r * 2 + j] != priceOf(row, sc->states + 2 * j))
                            ++wrong;
            });
            EXPECT_EQ(seen, n * 4);
            int32_t threadsWithRows = 0;
            for (int32_t i = 0; i < q->threadCount; ++i) threadsWithRows += q->threads[i]->cubeRowCount[0] > 0 ? 1 : 0;
            EXPECT_EQ(threadsWithRows, 4);
        } else {
            const StressCells* sums = k.stressCells;
            ASSERT_NE(sums, nullptr);
            for (int32_t c = 0; c < 3; ++c) {
                double base = 0;
                for (int32_t i = c; i < n; i += 3) base += priceOf(p.rows[static_cast<size_t>(i)], p.base);
                EXPECT_NEAR(sums->sums[c], base, 1e-9 * std::fabs(base)) << "cell " << c;
                for (const CpnScenario* sc : {&up, &down}) {
                    ASSERT_NE(sc->cellBlocks, nullptr);
                    for (int32_t j = 0; j < 2; ++j, ++seen) {
                        double sum = 0;
                        for (int32_t i = c; i < n; i += 3) sum += priceOf(p.rows[static_cast<size_t>(i)], sc->states + 2 * j);
                        EXPECT_NEAR(sc->cellBlocks[0][c * 2 + j], sum, 1e-9 * std::fabs(sum)) << "cell " << c << " step " << j;
                    }
                }
            }
            EXPECT_EQ(seen, 12);
        }
        EXPECT_EQ(wrong, 0);
        /*
        ** The query sums on thread 0 over what the pass left: the whole cube
        ** (level -2) and each of its three levels alone, every scenario step a
        ** query state and the base case behind them, against sums made here
        ** position by position.
        */
        QOVPoolParams pp{};
        QOVPool* pool = p.cap.k.h->qovPoolCreate(p.cap.k.h, &pp, L"StressFilePool", nullptr);
        auto* avl = reinterpret_cast<QoveavlExt*>(p.cap.k.h->qovExtensionLoad(p.cap.k.h, L"qoveavl", 7, nullptr, nullptr));
        ASSERT_NE(pool, nullptr);
        ASSERT_NE(avl, nullptr);
        int32_t* storedCol = p.stored.data();
        int32_t* levelCol = p.levels.data();
        LevKeyTable queryKeys{};
        if (cells) {
            queryKeys.rowCols = &storedCol;
            queryKeys.rowCap = 3;
        } else {
            queryKeys.posCols = &levelCol;
            queryKeys.posCap = n;
        }
        const int32_t units = cells ? 3 : n;
        std::vector<int32_t> noLevels(static_cast<size_t>(units), 0);
        int32_t pass = units;
        for (const int32_t level : {-2, 0, 1, 2}) {
            SCOPED_TRACE(testing::Message() << "query level " << level);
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
            query.totalStates = 4;
            query.headerRows = 1;
            query.pricesStresses = 1;
            OSTREL_CROSINFO record{};
            record.word0 = level >= 0 ? 1 : 0;
            int32_t rows = 0;
            QueryHeader* headers = nullptr;
            int32_t* classKeys = nullptr;
            ASSERT_EQ(RunQuery(&query, pool, &record, &level, &rows, &headers, &classKeys, 1), QOV_OK) << p.cap.taskLines();
            ASSERT_EQ(rows, 1);
            double want[5] = {};
            int32_t in = 0;
            for (int32_t i = 0; i < n; ++i) {
                if (level >= 0 && i % 3 != level) continue;
                const Row& row = p.rows[static_cast<size_t>(i)];
                ++in;
                for (int32_t j = 0; j < 2; ++j) {
                    want[j] += priceOf(row, up.states + 2 * j);
                    want[2 + j] += priceOf(row, down.states + 2 * j);
                }
                want[4] += priceOf(row, p.base);
            }
            double got[5] = {};
            ASSERT_NE(GetQueryRow(&query, &headers[0], got, 5), nullptr);
            for (int32_t c = 0; c < 5; ++c)
                EXPECT_NEAR(got[c], want[c], 1e-9 * std::fabs(want[c])) << (c < 4 ? "scenario state " : "base case ") << c;
            EXPECT_EQ(headers[0].missing, 0.0);
            EXPECT_GT(in, 0);
            FreeQueryMemory(&query);
        }
        avl->base.release(&avl->base);
        pool->destroy(pool);
        q->addedScenarios = nullptr;
    }
}

/* The model-group blocks a stress pass asks for: the block and the pricing method of each call. */
std::mutex gGroupLock;
std::vector<std::pair<int32_t, std::string>> gGroupCalls;
int32_t recordGroups(CmpExecutor*, int32_t, int32_t, int32_t block, MethodSpec* parent, DvxExec*) {
    const std::string method = parent != nullptr ? parent->name : "";
    std::lock_guard<std::mutex> g(gGroupLock);
    gGroupCalls.emplace_back(block, method);
    return method == "PRICE_BOND" ? 0 : 1;   /* the bond's type has a model group, the swap's none */
}

/*
** The model groups of a stress pass: every position asks for its type's
** group when its instrument is set up, and under each scenario its
** group's block 5 runs for a type that has a group (the bond) and not for
** one that has none (the swap); the prices stay those of the methods.
*/
TEST(StressPricingRun, ModelGroupsRunUnderEachScenarioOnlyForATypeThatHasOne) {
    constexpr int32_t n = 12;
    Priced p(2, n);
    ASSERT_TRUE(p.ok) << p.cap.taskLines();
    QovrskPrivate* q = computeOf(&p.cap.c);
    ASSERT_NE(q->executor, nullptr);
    void** rt = q->executor->instance;
    ASSERT_NE(rt, nullptr);
    void* real = rt[QRI_RUNMODGROUPSCOMMON];
    rt[QRI_RUNMODGROUPSCOMMON] = reinterpret_cast<void*>(&recordGroups);
    double upStates[4] = {0.07, 2.0, 0.09, 1.5}, downStates[4] = {0.01, 4.0, -0.02, 5.0};
    int32_t horizons[2] = {1, 2};
    CpnScenario down{};
    down.steps = 2;
    down.states = downStates;
    down.horizons = horizons;
    down.active = 1;
    CpnScenario up = down;
    up.states = upStates;
    up.next = &down;
    q->addedScenarios = &up;
    gGroupCalls.clear();
    const QovStatus st = RunStressPricing(&p.cap.c, 0);
    rt[QRI_RUNMODGROUPSCOMMON] = real;
    q->addedScenarios = nullptr;
    ASSERT_EQ(st, QOV_OK) << p.cap.taskLines();
    int32_t bonds = 0;
    for (const Row& r : p.rows) bonds += r.type[0] == 'B' ? 1 : 0;
    int32_t init[2] = {}, ageIndex[2] = {};
    for (const auto& [block, method] : gGroupCalls) {
        const int32_t k = method == "PRICE_BOND" ? 0 : 1;
        if (block == DVX_BLOCK_INST_INIT) ++init[k];
        if (block == DVX_BLOCK_AGE_INDEX) ++ageIndex[k];
    }
    EXPECT_GE(init[0], bonds);
    EXPECT_GE(init[1], n - bonds);
    EXPECT_EQ(ageIndex[0], 2 * bonds) << "once under each scenario";
    EXPECT_EQ(ageIndex[1], 0) << "a type without a group asks for none";
    int32_t wrong = 0;
    p.eachRow([&](const ThreadCtx* t, int32_t r, const Row& row) {
        for (const CpnScenario* sc : {&up, &down})
            for (int32_t j = 0; j < 2; ++j)
                if (sc->contexts[t->threadIndex].priceRows[0][r * 2 + j] != priceOf(row, sc->states + 2 * j)) ++wrong;
    });
    EXPECT_EQ(wrong, 0);
}

/*
** An added scenario prices its bonds with the transition matrix G, built
** from a yearly generator, at horizons of 24 and 60 months that no
** simulation gave the program: once their horizons are inserted each
** step's price is G's probability of moving from U to V over that step
** (2 years, then 3), on one thread and on three; a scenario priced without
** the insertion gets missing prices and the message of the horizon it
** lacks.
*/
TEST(StressPricingRun, AnAddedScenarioPricesAtTheTransitionMatrixOfEachOfItsHorizonsOnceTheyAreInserted) {
    qovt::Kernel store(ostrelt::extConfig());
    const qovt::StoreNode env = ostrelt::environmentStore(
        store.h, {ostrelt::instType("BOND", "PRICE_BOND"), ostrelt::instType("SWAP", "PRICE_SWAP")},
        {{"PRICE_BOND",
          {"method PRICE_BOND kind=pricing;", "  call transmat_elem(G, 'U', 'V', 'PROB', p);", "  _value_ = p;",
           "endmethod;"}},
         {"PRICE_SWAP", std::vector<std::string>(std::begin(ostrelt::kSwapMethod), std::end(ostrelt::kSwapMethod))}});
    qovt::TmxDataDesc g;
    g.itemName = L"G";
    g.type = 5;
    g.interval[1] = 60;   /* yearly */
    g.states = {"U", "V"};
    g.matrix = {-0.2, 0.2, 0.3, -0.3};
    const std::vector<qovt::TmxDataDesc> tmx = {g};
    /* P(t)[U][V] of G = [[-a, a], [b, -b]] */
    const auto uv = [](double t) { return 0.2 / 0.5 * (1 - std::exp(-0.5 * t)); };
    for (const int32_t threads : {1, 3}) {
        SCOPED_TRACE(threads);
        Priced p(threads, 12, false, &env, nullptr, nullptr, 24, &tmx);
        ASSERT_TRUE(p.ok) << p.cap.taskLines();
        double states[4] = {0.07, 2.0, 0.09, 1.5};
        int32_t steps[2] = {1, 2};
        int32_t months[2] = {24, 60};
        StressScenario rt{};
        rt.rows = 2;
        rt.horizons = months;
        rt.interval[0] = 1;
        rt.interval[1] = 45;   /* monthly */
        rt.interval[2] = 1;
        rt.position = 1;
        CpnScenario up{};
        up.steps = 2;
        up.states = states;
        up.horizons = steps;
        up.active = 1;
        up.runtime = &rt;
        QovrskPrivate* q = computeOf(&p.cap.c);
        q->addedScenarios = &up;
        const auto lacks = [q] {
            int32_t n = 0;
            for (int32_t i = 0; i < q->threadCount; ++i) {
                QOVJournal* j = q->threads[i]->journal;
                for (int64_t l = 0; j != nullptr && l < j->lineCount(j); ++l) {
                    int32_t level = 0;
                    const QOVChar* text = nullptr;
                    int64_t len = 0;
                    j->lineAt(j, l, &level, &text, &len);
                    n += std::wstring(text, static_cast<size_t>(len)).find(
                             L"A transition matrix for the requested horizon 2_YEAR cannot be found.") != std::wstring::npos;
                }
            }
            return n;
        };
        int32_t before = 0;
        for (const bool inserted : {false, true}) {
            SCOPED_TRACE(inserted ? "inserted" : "not inserted");
            if (inserted) {
                ASSERT_EQ(InsertScenarioTmxHorizons(&p.cap.ns, &rt), QOV_OK) << p.cap.taskLines();
            }
            ASSERT_EQ(RunStressPricing(&p.cap.c, 0), QOV_OK) << p.cap.taskLines();
            int32_t bonds = 0, wrong = 0;
            p.eachRow([&](const ThreadCtx* t, int32_t r, const Row& row) {
                if (row.type[0] != 'B') return;
                ++bonds;
                const double* prices = up.contexts[t->threadIndex].priceRows[0] + r * 2;
                for (int32_t k = 0; k < 2; ++k) {
                    const double want = uv(k == 0 ? 2.0 : 3.0);
                    if (inserted ? std::fabs(prices[k] - want) > 1e-12 : prices[k] == prices[k]) ++wrong;
                }
            });
            EXPECT_EQ(bonds, 8);
            EXPECT_EQ(wrong, 0);
            /* what the methods journal goes into their threads' journals: no new line once inserted */
            const int32_t lacking = lacks();
            if (inserted) EXPECT_EQ(lacking, before);
            else EXPECT_GT(lacking, 0);
            before = lacking;
        }
        q->addedScenarios = nullptr;
    }
}

/*
** Price caching in a stress pass through the real engine: a bond that
** differs from the bond before it only in FIXED, which the bond method
** does not read, takes the previous prices; a swap, whose method reads
** FIXED, never does. Every price still equals its own formula, and the
** Captain counts and notes the positions served from the cache.
*/
TEST(StressPricingRun, PriceCachingServesARepeatedBondAndNeverASwapThatDiffers) {
    qovt::Kernel store(ostrelt::extConfig());
    const qovt::StoreNode env = ostrelt::environmentStore(
        store.h, {ostrelt::instType("BOND", "PRICE_BOND"), ostrelt::instType("SWAP", "PRICE_SWAP")},
        {{"PRICE_BOND", std::vector<std::string>(std::begin(ostrelt::kBondMethod), std::end(ostrelt::kBondMethod)),
          {"NOTIONAL"}},
         {"PRICE_SWAP", std::vector<std::string>(std::begin(ostrelt::kSwapMethod), std::end(ostrelt::kSwapMethod)),
          {"NOTIONAL", "FIXED"}}});
    Priced p(2, 40, false, &env);
    ASSERT_TRUE(p.ok) << p.cap.taskLines();
    /* groups of four: two bonds of one notional, two swaps of one notional; FIXED differs in every row */
    for (int32_t i = 0; i < 40; ++i) {
        Row& r = p.rows[static_cast<size_t>(i)];
        std::memcpy(r.type, i % 4 < 2 ? "BOND " : "SWAP ", 5);
        r.notional = 100.0 + i / 2;
        r.fixed = 0.25 * i;
    }
    QovrskPrivate* q = computeOf(&p.cap.c);
    q->priceCaching = 1;
    p.cap.ns.stressBatch = 3;
    double states[4] = {0.07, 2.0, 0.09, 1.5};
    int32_t horizons[2] = {1, 2};
    CpnScenario up{};
    up.steps = 2;
    up.states = states;
    up.horizons = horizons;
    up.active = 1;
    for (const bool scenario : {false, true}) {
        SCOPED_TRACE(scenario ? "scenario pass" : "base-case pass");
        q->addedScenarios = scenario ? &up : nullptr;
        q->stressPricesDone = 0;
        ASSERT_EQ(RunStressPricing(&p.cap.c, 0), QOV_OK) << p.cap.taskLines();
        int32_t wrong = 0;
        p.eachRow([&](const ThreadCtx* t, int32_t r, const Row& row) {
            if (!scenario && t->stressBase[0][r] != priceOf(row, p.base)) ++wrong;
            for (int32_t k = 0; scenario && k < 2; ++k)
                if (up.contexts[t->threadIndex].priceRows[0][r * 2 + k] != priceOf(row, states + 2 * k)) ++wrong;
        });
        EXPECT_EQ(wrong, 0);
        int32_t hits = 0;
        uint64_t size = sizeof hits;
        ASSERT_EQ(ValueGet(q, CV_CACHED_POSITIONS, &hits, &size), QOV_OK);
        EXPECT_EQ(hits, 10) << "the second bond of each group";
        if (scenario) {
            /* the scenario context marks each served position with state 2 and every other with 0 */
            int32_t served = 0;
            p.eachRow([&](const ThreadCtx* t, int32_t r, const Row& row) {
                const uint8_t state = up.contexts[t->threadIndex].positionStates[0][r];
                const bool second = row.type[0] == 'B' && static_cast<int32_t>(row.fixed / 0.25) % 4 == 1;
                EXPECT_EQ(state, second ? 2 : 0) << "fixed " << row.fixed;
                served += state == 2 ? 1 : 0;
            });
            EXPECT_EQ(served, 10);
        }
    }
    EXPECT_NE(p.cap.taskLines().find("Price caching on Worker 0 skipped 10 of 40 positions."), std::string::npos)
        << p.cap.taskLines();
    q->addedScenarios = nullptr;
}

/* What a data set's write operation was handed, in order. */
std::vector<uint8_t> gLines;
QovStatus keepLines(DSController*, int32_t, int32_t, const void* bytes, int64_t length) {
    const auto* b = static_cast<const uint8_t*>(bytes);
    gLines.insert(gLines.end(), b, b + length);
    return QOV_OK;
}

/* A fixed column of a hand-made layout. */
NameInfo column(const char* name, bool numeric, int32_t length) {
    NameInfo v{};
    std::memcpy(v.name, name, std::strlen(name));
    v.kind = numeric ? 1 : 0;
    v.attr[0] = numeric ? 8 : length;
    return v;
}

/*
** Price lines of a stress pass with price caching on: every position
** writes its base-case line and a line per scenario step, a position
** served from the cache as well, each line from the values it was given
** (the cached ones on a hit), with the step's state number, the scenario's
** name and the step's time.
*/
TEST(StressPricingRun, APriceCacheHitStillWritesItsPriceLinesFromTheCachedValues) {
    qovt::Kernel store(ostrelt::extConfig());
    const qovt::StoreNode env = ostrelt::environmentStore(
        store.h, {ostrelt::instType("BOND", "PRICE_BOND"), ostrelt::instType("SWAP", "PRICE_SWAP")},
        {{"PRICE_BOND", std::vector<std::string>(std::begin(ostrelt::kBondMethod), std::end(ostrelt::kBondMethod)),
          {"NOTIONAL"}},
         {"PRICE_SWAP", std::vector<std::string>(std::begin(ostrelt::kSwapMethod), std::end(ostrelt::kSwapMethod)),
          {"NOTIONAL", "FIXED"}}});
    Priced p(2, 12, false, &env);
    ASSERT_TRUE(p.ok) << p.cap.taskLines();
    /* pairs of bonds of one notional: the second of each pair is served from the cache */
    for (int32_t i = 0; i < 12; ++i) {
        Row& r = p.rows[static_cast<size_t>(i)];
        std::memcpy(r.type, "BOND ", 5);
        r.notional = 100.0 + i / 2;
        r.fixed = 0.25 * i;
    }
    QovrskPrivate* q = computeOf(&p.cap.c);
    q->priceCaching = 1;
    p.cap.ns.stressBatch = 3;
    const std::string dir = "/tmp/stresslines_" + std::to_string(getpid()) + "/";
    ::mkdir(dir.c_str(), 0700);
    for (char ch : dir) q->workDir[q->workDirLength++] = static_cast<unsigned char>(ch);
    /* the price-line layout as a STRESS run agrees it: the fixed columns, prices, class and unpriced values, the rest */
    DSController* ctl = QovDSCtrlOf(&p.cap.ns);
    ASSERT_NE(ctl, nullptr);
    ASSERT_EQ(QovDSTypeSetActive(ctl, OSTREL_DS_ALLPRICE, 2, 0, 0, 1, nullptr), QOV_OK);
    const PricingProgram& prog = p.cap.p;
    const NameInfo fixed[7] = {column("InstNumber", true, 8),    column("InstID", false, 8),
                               column("StateNumber", true, 8),   column("AnalysisName", false, 32),
                               column("SimulationTime", true, 8), column("_date_", true, 8),
                               column("AnalysisVersion", false, 32)};
    const NameInfo last[3] = {column("NativeValue", true, 8), column("FX_Rate", true, 8), column("_Yield_", true, 8)};
    const DSColumnGroupIn groups[5] = {{7, fixed, nullptr, 0, 0},
                                       {prog.outCount, prog.outVars, nullptr, 1, 0x19},
                                       {prog.classCount, prog.classVars, nullptr, 0, 0x04},
                                       {prog.mtmCount, prog.mtmVars, nullptr, 1, 0x09},
                                       {3, last, nullptr, 0, 0}};
    ASSERT_EQ(QovDSTypeSetVariablesCfg(ctl, OSTREL_DS_ALLPRICE, 0, 5, groups), QOV_OK);
    ASSERT_EQ(QovDSTypeSetVars(ctl, OSTREL_DS_ALLPRICE, 0, 1), QOV_OK);
    DSInstance* d = QovDSInstance(ctl, OSTREL_DS_ALLPRICE, 0);
    auto* setup = static_cast<DSPriceLineSetup*>(ctl->pool->alloc(ctl->pool, sizeof(DSPriceLineSetup), QOV_ALLOC_ZERO));
    ASSERT_NE(setup, nullptr);
    setup->instNumberOffset = setup->instIdOffset = setup->additiveIndex = -1;
    d->setup = setup;
    d->out->write = keepLines;

    double states[4] = {0.07, 2.0, 0.09, 1.5};
    int32_t horizons[2] = {1, 2};
    CpnScenario up{};
    up.steps = 2;
    up.states = states;
    up.horizons = horizons;
    up.name = "UP";
    up.nameLength = 2;
    up.active = 1;
    for (const bool scenario : {false, true}) {
        q->addedScenarios = scenario ? &up : nullptr;
        q->stressPricesDone = 0;
        ASSERT_EQ(RunStressPricing(&p.cap.c, 0), QOV_OK) << p.cap.taskLines();
    }
    int32_t hits = 0;
    uint64_t size = sizeof hits;
    ASSERT_EQ(ValueGet(q, CV_CACHED_POSITIONS, &hits, &size), QOV_OK);
    EXPECT_EQ(hits, 6) << "the second bond of each pair, in the scenario pass";

    /* each thread's lines in its order: the base case of every row, then each row's two steps */
    const DSColumnGroup* g = d->groups;
    const auto num = [&](const uint8_t* line, const OSTREL_DS_COLUMN& c) {
        double v;
        std::memcpy(&v, line + c.offset, 8);
        return v;
    };
    const auto text = [&](const uint8_t* line, const OSTREL_DS_COLUMN& c) {
        std::string v(reinterpret_cast<const char*>(line + c.offset), static_cast<size_t>(c.length));
        return v.substr(0, v.find_last_not_of(' ') + 1);
    };
    int32_t lines = 0, wrong = 0;
    for (int32_t i = 0; i < q->threadCount; ++i) {
        ThreadCtx* t = q->threads[i];
        DSLineCtx* lc = QovDSThreadCtx(t, OSTREL_DS_ALLPRICE);
        ASSERT_NE(lc, nullptr);
        gLines.clear();
        ASSERT_EQ(QovDSTypeCtxFinish(ctl, lc, OSTREL_DS_ALLPRICE, 0), QOV_OK);
        const int32_t n = t->cubeRowCount[0];
        ASSERT_EQ(gLines.size(), static_cast<size_t>(n) * 3 * d->lineLength) << "thread " << i;
        for (int32_t r = 0; r < n; ++r) {
            const Row& row = p.rows[static_cast<size_t>(t->cubeFirstRow[0] + r)];
            const uint8_t* baseLine = gLines.data() + static_cast<size_t>(r) * d->lineLength;
            if (num(baseLine, g[1].columns[0]) != priceOf(row, p.base) || text(baseLine, g[0].columns[3]) != "BASECASE")
                ++wrong;
            for (int32_t k = 0; k < 2; ++k) {
                const uint8_t* line = gLines.data() + static_cast<size_t>(n + 2 * r + k) * d->lineLength;
                ++lines;
                if (num(line, g[1].columns[0]) != priceOf(row, states + 2 * k)) ++wrong;
                if (num(line, g[0].columns[2]) != k + 1 || num(line, g[0].columns[4]) != k + 1) ++wrong;
                if (text(line, g[0].columns[3]) != "UP") ++wrong;
            }
        }
    }
    EXPECT_EQ(lines, 24);
    EXPECT_EQ(wrong, 0);
    q->addedScenarios = nullptr;
    for (int32_t i = 0; i < q->threadCount; ++i) QovDSTypeCtxClean(q->threads[i]);
    QovDSCtrlCleanup(&p.cap.ns);
    ::rmdir(dir.c_str());
}

/*
** Base portfolio perturbations in a stress pass: every position is priced
** from a perturbed copy of its stored row, in the base case and in every
** scenario step alike (a relative change applied once, not once per
** scenario), a rule picks only its positions even with price caching on,
** and the stored rows keep their bytes.
*/
TEST(StressPricingRun, BasePortfolioPerturbationsPriceAPerturbedCopyOfEachStoredRow) {
    struct Case {
        const char* name;
        int32_t ruleType;
        const char* rule;
    };
    const Case cases[] = {{"every position", PPERT_RULE_NONE, nullptr}, {"swaps only", PPERT_RULE_INSTTYPE, "SWAP"}};
    /* the methods name their arguments, so the price cache compares what they read */
    qovt::Kernel store(ostrelt::extConfig());
    const qovt::StoreNode env = ostrelt::environmentStore(
        store.h, {ostrelt::instType("BOND", "PRICE_BOND"), ostrelt::instType("SWAP", "PRICE_SWAP")},
        {{"PRICE_BOND", std::vector<std::string>(std::begin(ostrelt::kBondMethod), std::end(ostrelt::kBondMethod)),
          {"NOTIONAL"}},
         {"PRICE_SWAP", std::vector<std::string>(std::begin(ostrelt::kSwapMethod), std::end(ostrelt::kSwapMethod)),
          {"NOTIONAL", "FIXED"}}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Priced p(2, 12, false, &env);
        ASSERT_TRUE(p.ok) << p.cap.taskLines();
        QovrskPrivate* q = computeOf(&p.cap.c);
        q->priceCaching = 1;
        p.cap.ns.stressBatch = 2;
        const std::vector<Row> stored = p.rows;
        PortPertSet* set = ppertReset(nullptr, 0, p.cap.ns.base.pool, p.cap.ns.taskJnl, p.cap.ns.posVars,
                                      p.cap.ns.posVarCount, q->threadCount, 1);
        ASSERT_NE(set, nullptr);
        const int32_t ruleLength = c.rule != nullptr ? static_cast<int32_t>(std::strlen(c.rule)) : 0;
        ASSERT_EQ(ppertSetBasePerturb(0, nullptr, set, 1, PPERT_KIND_BASE, 0, 1.0, std::nan(""), std::nan(""), nullptr,
                                      PPERT_CHANGE_REL, c.ruleType, ruleLength, c.rule),
                  0);
        ASSERT_EQ(ppertGenerate(set, 0, 0), QOV_OK) << p.cap.taskLines();
        q->portfolioPerturbs = set;
        double upStates[4] = {0.07, 2.0, 0.09, 1.5}, downStates[4] = {0.01, 4.0, -0.02, 5.0};
        int32_t horizons[2] = {1, 2};
        CpnScenario down{};
        down.steps = 2;
        down.states = downStates;
        down.horizons = horizons;
        down.active = 1;
        CpnScenario up = down;
        up.states = upStates;
        up.next = &down;
        auto perturbed = [&](Row r) {
            if (c.rule == nullptr || r.type[0] == 'S') r.notional *= 2;
            return r;
        };
        int32_t wrong = 0;
        for (const bool scenarios : {false, true}) {
            q->addedScenarios = scenarios ? &up : nullptr;
            q->stressPricesDone = 0;
            ASSERT_EQ(RunStressPricing(&p.cap.c, 0), QOV_OK) << p.cap.taskLines();
            p.eachRow([&](const ThreadCtx* t, int32_t r, const Row& row) {
                const Row now = perturbed(row);
                if (!scenarios && t->stressBase[0][r] != priceOf(now, p.base)) ++wrong;
                for (const CpnScenario* sc = scenarios ? &up : nullptr; sc != nullptr; sc = sc->next)
                    for (int32_t k = 0; k < 2; ++k)
                        if (sc->contexts[t->threadIndex].priceRows[0][r * 2 + k] != priceOf(now, sc->states + 2 * k))
                            ++wrong;
            });
        }
        EXPECT_EQ(wrong, 0);
        EXPECT_EQ(std::memcmp(stored.data(), p.rows.data(), stored.size() * sizeof(Row)), 0) << "the stored rows";
        q->addedScenarios = nullptr;
        q->portfolioPerturbs = nullptr;
        ppertClean(set);
    }
}

/*
** Base perturbations of a class variable (NOTIONAL doubled) are applied
** once to the stored rows: the cube's position rows are replaced by
** perturbed copies, the base case and every scenario step price the
** changed rows once (not once more per scenario), the by-position levels
** of the class variable come from the changed values, and a second call
** leaves the rows as they are. The fixture's own rows keep their bytes.
*/
TEST(StressPricingRun, ClassVariablePerturbationsReplaceTheRowsOnceAndTheLevelsFollowThem) {
    Priced p(2, 12);
    ASSERT_TRUE(p.ok) << p.cap.taskLines();
    QovrskPrivate* q = computeOf(&p.cap.c);
    const std::vector<Row> stored = p.rows;
    const NameInfo* vars = p.cap.ns.posVars;
    PortPertSet* set = ppertReset(nullptr, 0, p.cap.ns.base.pool, p.cap.ns.taskJnl, vars, p.cap.ns.posVarCount,
                                  q->threadCount, 1);
    ASSERT_NE(set, nullptr);
    ASSERT_EQ(ppertSetBasePerturb(1, &vars[1], set, 1, PPERT_KIND_BASE, 0, 1.0, std::nan(""), std::nan(""), nullptr,
                                  PPERT_CHANGE_REL, PPERT_RULE_NONE, 0, nullptr),
              0);
    ASSERT_EQ(ppertGenerate(set, 0, 0), QOV_OK) << p.cap.taskLines();
    ASSERT_NE(ppertBasePerturbsCCVar(set), 0);
    q->portfolioPerturbs = set;
    q->ccvars = qovrskccInit(p.cap.k.h, p.cap.ns.base.pool, 1, 0, &vars[1], q, &p.cap.ns.options, 0, nullptr);
    ASSERT_NE(q->ccvars, nullptr);
    q->ccvars->posKeysDone[0] = 1;    /* keys made before the perturbations are made again */

    ASSERT_EQ(RunPortPertsForStress(&p.cap.c), QOV_OK) << p.cap.taskLines();
    EXPECT_EQ(q->perturbsApplied, 1);
    RowsContainer* rc = q->cubes[0].positionRows;
    ASSERT_EQ(qovrrcGetNumRows(rc), 12);
    auto rowsNow = [&] {
        std::vector<Row> out;
        RowIter* it = nullptr;
        int32_t end = 1;
        EXPECT_EQ(qovrrcInitRowIter(rc, p.cap.ns.base.pool, -1, &end, &it), QOV_OK);
        while (end == 0) {
            Row r{};
            std::memcpy(&r, qovrriGetData(it), sizeof r);
            out.push_back(r);
            qovrriIncrementRowIter(it, &end);
        }
        qovrrcReleaseRowIter(&it);
        return out;
    };
    const std::vector<Row> first = rowsNow();
    ASSERT_EQ(first.size(), 12u);
    for (size_t i = 0; i < first.size(); ++i) {
        EXPECT_EQ(first[i].notional, 2 * stored[i].notional) << i;
        EXPECT_EQ(first[i].fixed, stored[i].fixed) << i;
        EXPECT_EQ(std::memcmp(first[i].type, stored[i].type, 5), 0) << i;
    }
    EXPECT_EQ(std::memcmp(stored.data(), p.rows.data(), stored.size() * sizeof(Row)), 0) << "the fixture's rows";

    /* the levels of NOTIONAL by position are the doubled values, each row's own */
    ASSERT_EQ(qovrskccCreateLevelKeys(q, 0, CC_KEYS_BY_POSITION), QOV_OK) << p.cap.taskLines();
    const int32_t* col = q->cubes[0].levelKeys->posCols[0];
    ASSERT_NE(col, nullptr);
    EXPECT_EQ(qovrskccGetNumLevels(q->ccvars, 0), 12);
    for (int32_t r = 0; r < 12; ++r) {
        const uint8_t* v = qovrskccInt2Key(q->ccvars, 0, col[r]);
        ASSERT_NE(v, nullptr) << r;
        double x = 0;
        std::memcpy(&x, v, 8);
        EXPECT_EQ(x, 2 * stored[static_cast<size_t>(r)].notional) << r;
    }

    /* priced from the changed rows, once: the scenario steps do not double again */
    double upStates[4] = {0.07, 2.0, 0.09, 1.5};
    int32_t horizons[2] = {1, 2};
    CpnScenario up{};
    up.steps = 2;
    up.states = upStates;
    up.horizons = horizons;
    up.active = 1;
    int32_t wrong = 0;
    for (const bool scenarios : {false, true}) {
        q->addedScenarios = scenarios ? &up : nullptr;
        q->stressPricesDone = 0;
        ASSERT_EQ(RunStressPricing(&p.cap.c, 0), QOV_OK) << p.cap.taskLines();
        p.eachRow([&](const ThreadCtx* t, int32_t r, const Row& row) {
            Row now = row;
            now.notional *= 2;
            if (!scenarios && t->stressBase[0][r] != priceOf(now, p.base)) ++wrong;
            for (int32_t k = 0; scenarios && k < 2; ++k)
                if (up.contexts[t->threadIndex].priceRows[0][r * 2 + k] != priceOf(now, upStates + 2 * k)) ++wrong;
        });
    }
    EXPECT_EQ(wrong, 0);
    q->addedScenarios = nullptr;

    /* a second call changes nothing */
    ASSERT_EQ(RunPortPertsForStress(&p.cap.c), QOV_OK);
    EXPECT_EQ(q->cubes[0].positionRows, rc);
    const std::vector<Row> second = rowsNow();
    ASSERT_EQ(second.size(), first.size());
    EXPECT_EQ(std::memcmp(second.data(), first.data(), first.size() * sizeof(Row)), 0);
    q->portfolioPerturbs = nullptr;
    ppertClean(set);
}

/*
** A scenario's own perturbations (NOTIONAL + 50 under UP) price only that
** scenario's steps, on top of the base perturbations when there are any
** (NOTIONAL doubled: on a copy, or already in the rows for a class
** variable): DOWN and the base case keep the base rows, nothing piles up
** over positions and scenarios, and the stored rows keep their bytes.
*/
TEST(StressPricingRun, AScenariosOwnPerturbationsPriceOnlyItsStepsOnTopOfTheBaseOnes) {
    struct Case {
        const char* name;
        bool base, classVariable;
    } cases[] = {{"scenario perturbations alone", false, false},
                 {"with base perturbations on a copy", true, false},
                 {"with base perturbations of a class variable in the rows", true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Priced p(2, 12);
        ASSERT_TRUE(p.ok) << p.cap.taskLines();
        QovrskPrivate* q = computeOf(&p.cap.c);
        const std::vector<Row> stored = p.rows;
        const NameInfo* vars = p.cap.ns.posVars;
        PortPertSet* set = ppertReset(nullptr, 0, p.cap.ns.base.pool, p.cap.ns.taskJnl, vars, p.cap.ns.posVarCount,
                                      q->threadCount, 1);
        ASSERT_NE(set, nullptr);
        if (c.base) {
            ASSERT_EQ(ppertSetBasePerturb(c.classVariable ? 1 : 0, c.classVariable ? &vars[1] : nullptr, set, 1,
                                          PPERT_KIND_BASE, 0, 1.0, std::nan(""), std::nan(""), nullptr, PPERT_CHANGE_REL,
                                          PPERT_RULE_NONE, 0, nullptr),
                      0);
        }
        ASSERT_EQ(ppertSetNumScenarios(set, 1), QOV_OK);
        ASSERT_EQ(ppertSetScenario(set, 0, 1, "UP", "V1"), 0);
        ASSERT_EQ(ppertSetScenarioPerturb(set, 0, 0, 1, 0, 0, 50.0, std::nan(""), std::nan(""), nullptr, PPERT_RULE_NONE,
                                          0, nullptr, PPERT_CHANGE_ADD),
                  0);
        ASSERT_EQ(ppertGenerate(set, 0, 0), QOV_OK) << p.cap.taskLines();
        q->portfolioPerturbs = set;
        if (c.classVariable) {
            q->ccvars = qovrskccInit(p.cap.k.h, p.cap.ns.base.pool, 1, 0, &vars[1], q, &p.cap.ns.options, 0, nullptr);
            ASSERT_EQ(RunPortPertsForStress(&p.cap.c), QOV_OK) << p.cap.taskLines();
        }
        double upStates[4] = {0.07, 2.0, 0.09, 1.5}, downStates[4] = {0.01, 4.0, -0.02, 5.0};
        int32_t horizons[2] = {1, 2};
        CpnScenario up{};
        up.steps = 2;
        up.states = upStates;
        up.horizons = horizons;
        up.active = 1;
        up.perturbations = ppertGetPpertMethPos(set, "UP", "V1");
        ASSERT_NE(up.perturbations, nullptr);
        /* DOWN first: every position's last call is UP's, after which its row is the base row again */
        CpnScenario down = up;
        down.states = downStates;
        down.perturbations = nullptr;
        down.next = &up;
        auto baseRow = [&](Row r) {
            if (c.base) r.notional *= 2;
            return r;
        };
        int32_t wrong = 0;
        for (const bool scenarios : {false, true}) {
            q->addedScenarios = scenarios ? &down : nullptr;
            q->stressPricesDone = 0;
            ASSERT_EQ(RunStressPricing(&p.cap.c, 0), QOV_OK) << p.cap.taskLines();
            /* the working copy of each thread's last position, restored byte for byte after UP's perturbations */
            for (int32_t i = 0; scenarios && i < q->threadCount; ++i) {
                const ThreadCtx* t = q->threads[i];
                const int32_t n = t->cubeRowCount[0];
                if (n <= 0) continue;
                const Row last = baseRow(p.rows[static_cast<size_t>(t->cubeFirstRow[0] + n - 1)]);
                ASSERT_NE(t->posWorkRow, nullptr);
                EXPECT_EQ(std::memcmp(t->posWorkRow, &last, sizeof last), 0) << "thread " << i;
            }
            p.eachRow([&](const ThreadCtx* t, int32_t r, const Row& row) {
                const Row b = baseRow(row);
                Row shocked = b;
                shocked.notional += 50;
                if (!scenarios && t->stressBase[0][r] != priceOf(b, p.base)) ++wrong;
                for (int32_t k = 0; scenarios && k < 2; ++k) {
                    if (up.contexts[t->threadIndex].priceRows[0][r * 2 + k] != priceOf(shocked, upStates + 2 * k)) ++wrong;
                    if (down.contexts[t->threadIndex].priceRows[0][r * 2 + k] != priceOf(b, downStates + 2 * k)) ++wrong;
                }
            });
        }
        EXPECT_EQ(wrong, 0);
        EXPECT_EQ(std::memcmp(stored.data(), p.rows.data(), stored.size() * sizeof(Row)), 0) << "the stored rows";
        q->addedScenarios = nullptr;
        q->portfolioPerturbs = nullptr;
        ppertClean(set);
    }
}

/*
** More pricing threads than positions: a thread with no rows of the cube
** prices nothing and keeps its done count at 0, and the pass still gives
** every position its base-case and scenario prices.
*/
TEST(StressPricingRun, AThreadWithoutRowsOfTheCubePricesNothing) {
    Priced p(4, 2);
    ASSERT_TRUE(p.ok) << p.cap.taskLines();
    double states[2] = {0.07, 2.0};
    int32_t horizons[1] = {1};
    CpnScenario up{};
    up.steps = 1;
    up.states = states;
    up.horizons = horizons;
    up.name = "UP";
    up.nameLength = 2;
    up.active = 1;
    QovrskPrivate* q = computeOf(&p.cap.c);
    q->addedScenarios = &up;
    ASSERT_EQ(RunStressPricing(&p.cap.c, 0), QOV_OK) << p.cap.taskLines();
    int32_t empty = 0, done = 0;
    for (int32_t i = 0; i < q->threadCount; ++i) {
        const ThreadCtx* t = q->threads[i];
        const int32_t rows = t->cubeRowCount != nullptr ? t->cubeRowCount[0] : 0;
        const int32_t d = t->stressDone != nullptr ? t->stressDone[0] : 0;
        done += d;
        if (rows == 0) {
            ++empty;
            EXPECT_EQ(d, 0) << "thread " << i;
        }
    }
    EXPECT_GE(empty, 2) << "four threads share two rows";
    EXPECT_EQ(done, 2);
    int32_t wrong = 0, seen = 0;
    p.eachRow([&](const ThreadCtx* t, int32_t r, const Row& row) {
        ++seen;
        if (up.contexts[t->threadIndex].priceRows[0][r] != priceOf(row, states)) ++wrong;
    });
    EXPECT_EQ(seen, 2);
    EXPECT_EQ(wrong, 0);
    q->addedScenarios = nullptr;
}

/*
** What a pricing method sees of a scenario's steps: a one-step scenario
** of horizon 0 without an offset shows SimulationTime and
** SimulationHorizon missing, so its price is missing; a two-step scenario
** shows SimulationTime 1 and 2 with its own horizon values 3 and 7.
*/
TEST(StressPricingRun, AOneStepScenarioOfHorizon0ShowsItsTimeAndHorizonMissing) {
    qovt::Kernel store(ostrelt::extConfig());
    const std::vector<std::string> method = {"method PRICE_T kind=pricing;",
                                             "  _value_ = SimulationTime * 100 + SimulationHorizon;", "endmethod;"};
    const qovt::StoreNode env = ostrelt::environmentStore(
        store.h, {ostrelt::instType("BOND", "PRICE_T"), ostrelt::instType("SWAP", "PRICE_T")},
        {{"PRICE_T", method, {"NOTIONAL"}}});
    Priced p(2, 9, false, &env);
    ASSERT_TRUE(p.ok) << p.cap.taskLines();
    double at0[2] = {0.07, 2.0}, two[4] = {0.07, 2.0, 0.09, 1.5};
    int32_t zero[1] = {0}, horizons[2] = {3, 7};
    CpnScenario now{};
    now.steps = 1;
    now.states = at0;
    now.horizons = zero;
    now.name = "NOW";
    now.nameLength = 3;
    now.active = 1;
    CpnScenario later = now;
    later.steps = 2;
    later.states = two;
    later.horizons = horizons;
    later.name = "LATER";
    later.nameLength = 5;
    now.next = &later;
    QovrskPrivate* q = computeOf(&p.cap.c);
    q->addedScenarios = &now;
    ASSERT_EQ(RunStressPricing(&p.cap.c, 0), QOV_OK) << p.cap.taskLines();
    int32_t seen = 0;
    p.eachRow([&](const ThreadCtx* t, int32_t r, const Row&) {
        ++seen;
        EXPECT_TRUE(std::isnan(now.contexts[t->threadIndex].priceRows[0][r])) << "row " << r;
        const double* prices = later.contexts[t->threadIndex].priceRows[0] + r * 2;
        EXPECT_EQ(prices[0], 103.0);
        EXPECT_EQ(prices[1], 207.0);
    });
    EXPECT_EQ(seen, 9);
    q->addedScenarios = nullptr;
}

/*
** A holding too small to price: every value of the scenario's steps is
** the special missing value S, and a holding of at least the tolerance is
** priced. Rows 0 to 10 hold (NOTIONAL - 100) * 1e-9, below 1.0537e-8; row
** 11 holds 1.1e-8.
*/
TEST(StressPricingRun, AHoldingBelowTheToleranceGivesSInEveryStepAndValue) {
    qovt::Kernel store(ostrelt::extConfig());
    const std::vector<std::string> method = {"method PRICE_T kind=pricing;", "  Holding = (NOTIONAL - 100) * 1e-9;",
                                             "  _value_ = NOTIONAL + SimulationTime;", "endmethod;"};
    const qovt::StoreNode env = ostrelt::environmentStore(
        store.h, {ostrelt::instType("BOND", "PRICE_T"), ostrelt::instType("SWAP", "PRICE_T")},
        {{"PRICE_T", method, {"NOTIONAL"}}});
    Priced p(2, 12, false, &env);
    ASSERT_TRUE(p.ok) << p.cap.taskLines();
    double two[4] = {0.07, 2.0, 0.09, 1.5};
    int32_t horizons[2] = {1, 2};
    CpnScenario s{};
    s.steps = 2;
    s.states = two;
    s.horizons = horizons;
    s.name = "TWO";
    s.nameLength = 3;
    s.active = 1;
    QovrskPrivate* q = computeOf(&p.cap.c);
    q->addedScenarios = &s;
    ASSERT_EQ(RunStressPricing(&p.cap.c, 0), QOV_OK) << p.cap.taskLines();
    const double S = skMissVal('S');
    int32_t seen = 0;
    p.eachRow([&](const ThreadCtx* t, int32_t r, const Row& row) {
        ++seen;
        const double* prices = s.contexts[t->threadIndex].priceRows[0] + r * 2;
        for (int32_t k = 0; k < 2; ++k) {
            if (row.notional < 110.5) {
                EXPECT_EQ(std::memcmp(&prices[k], &S, 8), 0) << "notional " << row.notional << " step " << k;
            } else {
                EXPECT_EQ(prices[k], row.notional + 1 + k) << "step " << k;
            }
        }
    });
    EXPECT_EQ(seen, 12);
    q->addedScenarios = nullptr;
}

/*
** An inactive scenario beside an active one, in either order: the active
** one's steps hold every row's prices at their places, and the inactive
** one's context keeps the same layout (one row of steps per position).
*/
TEST(StressPricingRun, AnInactiveScenarioKeepsItsLayoutAndTheActiveOnesArePricedInPlace) {
    for (const bool inactiveFirst : {true, false}) {
        SCOPED_TRACE(inactiveFirst ? "inactive first" : "inactive last");
        Priced p(2, 9);
        ASSERT_TRUE(p.ok) << p.cap.taskLines();
        double off[4] = {0.5, 9.0, 0.6, 8.0}, on[4] = {0.07, 2.0, 0.09, 1.5};
        int32_t horizons[2] = {1, 2};
        CpnScenario idle{}, live{};
        idle.steps = live.steps = 2;
        idle.horizons = live.horizons = horizons;
        idle.states = off;
        live.states = on;
        idle.name = "IDLE";
        idle.nameLength = 4;
        live.name = "LIVE";
        live.nameLength = 4;
        live.active = 1;
        CpnScenario* head = inactiveFirst ? &idle : &live;
        head->next = inactiveFirst ? &live : &idle;
        QovrskPrivate* q = computeOf(&p.cap.c);
        q->addedScenarios = head;
        ASSERT_EQ(RunStressPricing(&p.cap.c, 0), QOV_OK) << p.cap.taskLines();
        int32_t seen = 0;
        p.eachRow([&](const ThreadCtx* t, int32_t r, const Row& row) {
            ++seen;
            const int32_t rows = t->cubeRowCount[0];
            EXPECT_EQ(idle.contexts[t->threadIndex].sizes[0], live.contexts[t->threadIndex].sizes[0]);
            EXPECT_EQ(live.contexts[t->threadIndex].sizes[0], 2 * rows);
            const double* prices = live.contexts[t->threadIndex].priceRows[0] + r * 2;
            for (int32_t k = 0; k < 2; ++k) EXPECT_EQ(prices[k], priceOf(row, on + 2 * k)) << "row " << r << " step " << k;
        });
        EXPECT_EQ(seen, 9);
        q->addedScenarios = nullptr;
    }
}

/*
** A cube that announces more positions than its rows hold: the thread's
** reader runs out, the last row is never priced twice, and the pass fails
** with its message instead of reporting the missing rows as priced.
*/
TEST(StressPricingRun, ACubeShorterThanItsPositionCountFailsInsteadOfPricingARowTwice) {
    Priced p(1, 10);
    ASSERT_TRUE(p.ok) << p.cap.taskLines();
    p.cap.ns.stressBatch = 4;
    QovrskPrivate* q = computeOf(&p.cap.c);
    q->cubes[0].positions = 14;
    p.data[0].positionCount = 14;
    EXPECT_EQ(RunStressPricing(&p.cap.c, 0), 0x803FC009u);
    EXPECT_EQ(q->threads[0]->stressDone[0], 10) << "the ten rows the cube holds";
    for (int32_t r = 0; r < 10; ++r) EXPECT_EQ(q->threads[0]->stressBase[0][r], priceOf(p.rows[static_cast<size_t>(r)], p.base)) << r;
    EXPECT_EQ(q->threads[0]->stressBase[0][10], 0.0) << "nothing priced past the rows";
}

/*
** A stress run's Captain finds the counterparty rows its loaded cube
** stored: the levels slice as the cube's loading leaves it (keys and class
** values loaded), then the mitigation and counterparty blocks, the cube's
** rows container and the hash; each id leads to its row.
*/
TEST(StressPricing, TheCounterpartyRowsALoadedCubeStoredAreFoundById) {
    Priced p(1, 3);
    ASSERT_TRUE(p.ok) << p.cap.taskLines();
    struct CRow {
        char id[8];
        char type[8];
        double rating;
    };
    std::vector<CRow> rows(3);
    for (int32_t i = 0; i < 3; ++i) {
        std::memset(&rows[static_cast<size_t>(i)], ' ', 16);
        rows[static_cast<size_t>(i)].id[0] = 'K';
        rows[static_cast<size_t>(i)].id[1] = static_cast<char>('0' + i);
        std::memcpy(rows[static_cast<size_t>(i)].type, "BANK", 4);
        rows[static_cast<size_t>(i)].rating = i + 1;
    }
    QOVHandle* h = p.cap.k.h;
    cbftest::Bytes image;
    {
        cbftest::CubeCtxOn w(h, 1, 1);
        cbftest::MemFile f;
        ASSERT_EQ(qovrcbfInitSliceWrite(w.c, CBF_SLICE_LEVELS, f.file()), QOV_OK);
        const int32_t keys[1] = {0};
        ASSERT_EQ(qovrcbfWriteRow(w.c, DBLK_LEVEL_KEYS, keys, 4), QOV_OK);
        ASSERT_EQ(qovrcbfSetLevKeyDetails(w.c, 1, 0, 1), QOV_OK);
        const ClassVarValues values[1] = {{1, 4, reinterpret_cast<const uint8_t*>("BOND")}};
        const ClassVarMap vars{1, 0, values};
        ASSERT_EQ(qovrcbfSetCcRezuDetails(w.c, &vars), QOV_OK);
        ASSERT_EQ(qovrcbfSetMitigationDetails(w.c, 0, 0, 0, nullptr, nullptr, nullptr, 0), QOV_OK);
        ASSERT_EQ(qovrcbfSetCptysDetails(w.c, sizeof(CRow), 3, sizeof(CRow), reinterpret_cast<const uint8_t*>(rows.data()),
                                         nullptr, 0, 0, 0.0, nullptr),
                  QOV_OK);
        ASSERT_EQ(qovrcbfWriteCubeFile(w.c, CBF_SLICE_LEVELS), QOV_OK);
        image = f.bytes;
    }
    cbftest::CubeCtxOn r(h, 1, 0);
    const CbfImage one{image.data(), image.size()};
    const int32_t widths[1] = {4};
    ASSERT_EQ(qovrcbfInitSlice(r.c, CBF_SLICE_LEVELS, 1, &one), QOV_OK);
    ASSERT_EQ(qovrcbfLoadLevKeyDBlk(r.c, 1), QOV_OK);
    ASSERT_EQ(qovrcbfLoadCCRezuDBlk(r.c, 1, widths), QOV_OK);
    QovrskPrivate* q = computeOf(&p.cap.c);
    q->cubes[0].cubeFile = r.c;
    NameInfo vars[3]{};
    const char* names[3] = {"CPTYID", "CPTYTYPE", "RATING"};
    for (int32_t i = 0; i < 3; ++i) {
        std::strncpy(vars[i].name, names[i], 32);
        vars[i].kind = i == 2 ? 1 : 0;
        vars[i].attr[0] = 8;
        vars[i].attr[1] = 8 * i;
        vars[i].attr[4] = -1;
    }
    p.cap.ns.options.cptyCount = 3;
    ASSERT_EQ(ProcessCptyVars(&p.cap.ns, vars, 3), QOV_OK);
    EXPECT_EQ(LoadCptyMitData(&p.cap.c), QOV_OK) << p.cap.taskLines();
    const CptyStore* s = p.cap.ns.cpty;
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->rowLength, static_cast<int32_t>(sizeof(CRow)));
    ASSERT_NE(s->cubeIterators, nullptr);
    for (int32_t i = 0; i < 3; ++i) {
        const char id[2] = {'K', static_cast<char>('0' + i)};
        const CptyHashEntry* e = FindCpty(&p.cap.c, 0, id, 2);
        ASSERT_NE(e, nullptr) << i;
        EXPECT_EQ(e->row, i);
        const uint8_t* row = qovrriGetCptyBufferByIndex(s->cubeIterators[0][0], e->row);
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(std::memcmp(row, &rows[static_cast<size_t>(i)], sizeof(CRow)), 0) << i;
    }
    EXPECT_EQ(FindCpty(&p.cap.c, 0, "K9", 2), nullptr);
    ReleaseCptyStore(&p.cap.c);
    q->cubes[0].cubeFile = nullptr;
    p.cap.ns.options.cptyCount = 0;
}

/* A stored row of the mitigation pass: the fixture's three variables, then the position's id. */
struct IdRow {
    char type[8];
    double notional, fixed;
    char id[8];
};
static_assert(sizeof(IdRow) == 32);

/* A stored mitigation row: EXPOSUREID, MITIGANTID, AMOUNT, MITIGATIONTYPE. */
struct MitRow {
    char exposure[8], mitigant[8];
    double amount;
    char type[8];
};
static_assert(sizeof(MitRow) == 32);

void putText(char* field, size_t width, const char* text) {
    std::memset(field, ' ', width);
    std::memcpy(field, text, std::min(width, std::strlen(text)));
}

/* The step-5 mitigation descriptions of MitRow, kept by the node before its program is built. */
void mitigationDescriptions(pricingsetup::Captain& cap) {
    cap.ns.options.mitCount = 5;
    MitStore* s = mitStoreOf(&cap.ns);
    NameInfo vars[4]{};
    const char* names[4] = {"EXPOSUREID", "MITIGANTID", "AMOUNT", "MITIGATIONTYPE"};
    for (int32_t i = 0; i < 4; ++i) {
        putText(vars[i].name, 32, names[i]);
        vars[i].kind = i == 2 ? 1 : 2;
        vars[i].attr[0] = 8;
        vars[i].attr[1] = 8 * i;
    }
    if (s == nullptr || mitKeepVars(&cap.ns, s, vars, 4) != QOV_OK) return;
    s->rowLength = 32;
    mitFindPlaces(s, MIT_PLACE_ANY);
}

/*
** A stress pass over a cube that stored five mitigation rows, on two
** threads (the rows' buckets alternate between them): the real engine
** prices six positions, then each row's mitigant type's method lowers
** its exposure's value by AMOUNT x (1 + RATE), in the base case or in
** every step of each added scenario, on the prices it was given; the
** mitigants and the other positions keep theirs. A row whose mitigant is
** not in the cube names it, one whose type has no method names its
** exposure, one with neither id in the cube is left without a word. On a
** node of two cube layouts the rows are not run.
*/
TEST(StressPricingRun, TheStoredMitigationRowsMitigateTheirExposuresInTheBaseCaseAndEveryScenarioStep) {
    qovt::Kernel store(ostrelt::extConfig());
    const qovt::StoreNode env = ostrelt::mitigationStore(store.h);
    constexpr int32_t n = 6;
    std::vector<uint8_t> raw(n * sizeof(IdRow));
    std::vector<Row> priced;
    for (int32_t i = 0; i < n; ++i) {
        IdRow r{};
        putText(r.type, 8, i % 3 == 2 ? "SWAP" : "BOND");
        r.notional = 100.0 + i;
        r.fixed = 0.5 * i;
        putText(r.id, 8, ("P" + std::to_string(i)).c_str());
        std::memcpy(raw.data() + i * sizeof(IdRow), &r, sizeof r);
        Row x{};
        std::memcpy(x.type, r.type, 8);
        x.notional = r.notional;
        x.fixed = r.fixed;
        priced.push_back(x);
    }
    struct Mit {
        const char* exposure;
        const char* mitigant;
        double amount;
        const char* type;
    } const mits[5] = {{"P0", "P1", 2.0, "COLL"}, {"P3", "P4", 1.5, "COLL"}, {"P2", "P9", 1.0, "COLL"},
                       {"P5", "P1", 3.0, "NONE"}, {"Q1", "Q2", 4.0, "COLL"}};
    std::vector<MitRow> mitRows(5);
    for (int32_t r = 0; r < 5; ++r) {
        putText(mitRows[static_cast<size_t>(r)].exposure, 8, mits[r].exposure);
        putText(mitRows[static_cast<size_t>(r)].mitigant, 8, mits[r].mitigant);
        mitRows[static_cast<size_t>(r)].amount = mits[r].amount;
        putText(mitRows[static_cast<size_t>(r)].type, 8, mits[r].type);
    }
    const int32_t buckets[5] = {0, 1, 2, 3, 4};
    struct Case {
        const char* name;
        bool scenarios;
        int32_t layouts;
        bool cells = false;
    } const cases[] = {{"the base case", false, 1},          {"two added scenarios", true, 1},
                       {"two cube layouts", false, 2},       {"base cells of the base case", false, 1, true},
                       {"base cells of two scenarios", true, 1, true}};
    for (const Case& x : cases) {
        SCOPED_TRACE(x.name);
        const bool scenarios = x.scenarios, mitigates = x.layouts == 1;
        Priced p(2, n, x.cells, &env, mitigationDescriptions, &raw, static_cast<int32_t>(sizeof(IdRow)));
        ASSERT_TRUE(p.ok) << p.cap.taskLines();
        QovrskPrivate* q = computeOf(&p.cap.c);
        q->shape.layouts = x.layouts;
        q->idOffset = 24;
        q->idLength = 8;
        ASSERT_EQ(CreateInstidLookup(q, 0), QOV_OK);
        CbfMitigationRec rec{};
        rec.M = 5;
        rec.Z = 32;
        rec.rows = reinterpret_cast<const uint8_t*>(mitRows.data());
        rec.trailing = reinterpret_cast<const uint8_t*>(buckets);
        rec.trailingCount = 5;
        q->cubes[0].mitigation = &rec;
        ASSERT_EQ(MapMitBuckets(q, 0, buckets, 5, 5, 2), QOV_OK);
        double upStates[4] = {0.07, 2.0, 0.09, 1.5}, downStates[4] = {0.01, 4.0, -0.02, 5.0};
        int32_t horizons[2] = {1, 2};
        CpnScenario down{};
        down.steps = 2;
        down.states = downStates;
        down.horizons = horizons;
        down.name = "DOWN";
        down.nameLength = 4;
        down.active = 1;
        CpnScenario up = down;
        up.states = upStates;
        up.name = "UP";
        up.nameLength = 2;
        up.next = &down;
        if (scenarios) q->addedScenarios = &up;
        ASSERT_EQ(RunStressPricing(&p.cap.c, 0), QOV_OK) << p.cap.taskLines();
        /* what each position loses: the rows of its exposure that have a method and both ids */
        auto taken = [&](int32_t pos, double rate) {
            double off = 0;
            if (!mitigates) return off;
            if (pos == 0) off += 2.0 * (1 + rate);
            if (pos == 3) off += 1.5 * (1 + rate);
            return off;
        };
        /* base cells (position i in cell i mod 3) take the prices after the mitigation */
        if (x.cells && !scenarios) {
            const StressCells* cells = q->cubes[0].stressCells;
            ASSERT_NE(cells, nullptr);
            for (int32_t c = 0; c < 3; ++c) {
                double sum = 0;
                for (int32_t pos = c; pos < n; pos += 3)
                    sum += priceOf(priced[static_cast<size_t>(pos)], p.base) - taken(pos, p.base[0]);
                EXPECT_NEAR(cells->sums[c], sum, 1e-9 * std::fabs(sum)) << "cell " << c;
            }
        }
        for (const CpnScenario* s = x.cells && scenarios ? &up : nullptr; s != nullptr; s = s->next) {
            ASSERT_NE(s->cellBlocks, nullptr);
            for (int32_t c = 0; c < 3; ++c)
                for (int32_t k = 0; k < 2; ++k) {
                    double sum = 0;
                    for (int32_t pos = c; pos < n; pos += 3) {
                        const double* state = s->states + 2 * k;
                        sum += priceOf(priced[static_cast<size_t>(pos)], state) - taken(pos, state[0]);
                    }
                    EXPECT_NEAR(s->cellBlocks[0][c * 2 + k], sum, 1e-9 * std::fabs(sum)) << s->name << " cell " << c << " step " << k;
                }
        }
        for (int32_t pos = 0; !x.cells && pos < n; ++pos) {
            const Row& row = priced[static_cast<size_t>(pos)];
            if (!scenarios) {
                const double* base = getStressPriceRow(q, pos, 0, nullptr, false);
                ASSERT_NE(base, nullptr);
                EXPECT_NEAR(base[0], priceOf(row, p.base) - taken(pos, p.base[0]), 1e-12) << "position " << pos;
                continue;
            }
            for (const CpnScenario* s : {&up, &down}) {
                const double* prices = getStressPriceRow(q, pos, 0, s, false);
                ASSERT_NE(prices, nullptr);
                for (int32_t k = 0; k < 2; ++k) {
                    const double* state = s->states + 2 * k;
                    EXPECT_NEAR(prices[k], priceOf(row, state) - taken(pos, state[0]), 1e-12)
                        << s->name << " step " << k << " position " << pos;
                }
            }
        }
        std::string told;
        for (int32_t i = 0; i < q->threadCount; ++i)
            for (int64_t l = 0; q->threads[i]->journal != nullptr && l < q->threads[i]->journal->lineCount(q->threads[i]->journal); ++l) {
                int32_t level = 0;
                const QOVChar* text = nullptr;
                int64_t len = 0;
                q->threads[i]->journal->lineAt(q->threads[i]->journal, l, &level, &text, &len);
                for (int64_t c = 0; c < len; ++c) told += static_cast<char>(text[c]);
                told += "\n";
            }
        EXPECT_EQ(told.find("The instrument P9 on rank 0 cannot be found for mitigation.") != std::string::npos, mitigates) << told;
        EXPECT_EQ(told.find("No mitigation method was found for the exposure 'P5'.") != std::string::npos, mitigates) << told;
        EXPECT_EQ(told.find("Q1"), std::string::npos) << told;
        EXPECT_EQ(told.find("Q2"), std::string::npos) << told;
        q->addedScenarios = nullptr;
        q->cubes[0].mitigation = nullptr;
        MapMitBuckets(q, 0, nullptr, 0, 0, 1);
        ReleaseInstidLookup(q, 0);
    }
}

/*
** The mitigation rows a loaded cube stored: their buckets' threads are
** mapped as the list names them, and a cube whose row count is not its
** record's mitigation count is refused as inconsistent (-1 with its line).
*/
TEST(StressPricing, ALoadedCubesMitigationRowsMapTheirBucketsAndAWrongCountIsRefused) {
    for (const int32_t recorded : {3, 2}) {
        SCOPED_TRACE(recorded);
        Priced p(1, 3);
        ASSERT_TRUE(p.ok) << p.cap.taskLines();
        QOVHandle* h = p.cap.k.h;
        const double mitRows[3] = {1.0, 2.0, 3.0};
        const int32_t buckets[3] = {2, 0, 2};
        cbftest::Bytes image;
        {
            cbftest::CubeCtxOn w(h, 1, 1);
            cbftest::MemFile f;
            ASSERT_EQ(qovrcbfInitSliceWrite(w.c, CBF_SLICE_LEVELS, f.file()), QOV_OK);
            const int32_t keys[1] = {0};
            ASSERT_EQ(qovrcbfWriteRow(w.c, DBLK_LEVEL_KEYS, keys, 4), QOV_OK);
            ASSERT_EQ(qovrcbfSetLevKeyDetails(w.c, 1, 0, 1), QOV_OK);
            const ClassVarValues values[1] = {{1, 4, reinterpret_cast<const uint8_t*>("BOND")}};
            const ClassVarMap vars{1, 0, values};
            ASSERT_EQ(qovrcbfSetCcRezuDetails(w.c, &vars), QOV_OK);
            ASSERT_EQ(qovrcbfSetMitigationDetails(w.c, 3, 3, 8, reinterpret_cast<const uint8_t*>(mitRows), nullptr, buckets, 0),
                      QOV_OK);
            ASSERT_EQ(qovrcbfWriteCubeFile(w.c, CBF_SLICE_LEVELS), QOV_OK);
            image = f.bytes;
        }
        cbftest::CubeCtxOn r(h, 1, 0);
        const CbfImage one{image.data(), image.size()};
        const int32_t widths[1] = {4};
        ASSERT_EQ(qovrcbfInitSlice(r.c, CBF_SLICE_LEVELS, 1, &one), QOV_OK);
        ASSERT_EQ(qovrcbfLoadLevKeyDBlk(r.c, 1), QOV_OK);
        ASSERT_EQ(qovrcbfLoadCCRezuDBlk(r.c, 1, widths), QOV_OK);
        QovrskPrivate* q = computeOf(&p.cap.c);
        q->cubes[0].cubeFile = r.c;
        p.data[0].cube = &p.cube[0];
        p.cube[0].mitCount = recorded;
        p.cube[0].version = 175;
        const QovStatus st = LoadCptyMitData(&p.cap.c);
        if (recorded == 3) {
            EXPECT_EQ(st, QOV_OK) << p.cap.taskLines();
            ASSERT_NE(q->cubes[0].mitigation, nullptr);
            EXPECT_EQ(q->cubes[0].mitigation->M, 3);
            ASSERT_EQ(q->cubes[0].bucketMapLength, 3);
            EXPECT_EQ(q->cubes[0].bucketThread[0], 0);
            EXPECT_EQ(q->cubes[0].bucketThread[1], -1) << "no row names bucket 1";
            EXPECT_EQ(q->cubes[0].bucketThread[2], 0);
            EXPECT_EQ(p.cap.ns.cpty == nullptr || p.cap.ns.cpty->buckets == nullptr, true) << "no counterparty hash";
        } else {
            EXPECT_EQ(st, 0xFFFFFFFFu);
            EXPECT_NE(p.cap.taskLines().find("The mitigation data is inconsistent."), std::string::npos) << p.cap.taskLines();
        }
        MapMitBuckets(q, 0, nullptr, 0, 0, 1);
        q->cubes[0].mitigation = nullptr;
        q->cubes[0].cubeFile = nullptr;
    }
}

/*
** A cube of a grid file version below 47 keeps its mitigation descriptions
** in its MITIGATION block: they become the node's, and a description named
** nettingsetid, in lower case and padded with blanks, gives the exposure
** identifier's place, MITIGANTID the mitigant's. The block is the old
** layout's, put in place of a current block in a levels slice.
*/
TEST(StressPricing, AnOldCubesMitigationDescriptionsGiveTheIdentifierPlacesWhateverTheirCase) {
    Priced p(1, 3);
    ASSERT_TRUE(p.ok) << p.cap.taskLines();
    QOVHandle* h = p.cap.k.h;
    constexpr int32_t kMarker = 0x2468ACE1;   /* the current block's A, to find it by */
    cbftest::Bytes image;
    {
        cbftest::CubeCtxOn w(h, 1, 1);
        cbftest::MemFile f;
        ASSERT_EQ(qovrcbfInitSliceWrite(w.c, CBF_SLICE_LEVELS, f.file()), QOV_OK);
        const int32_t keys[1] = {0};
        ASSERT_EQ(qovrcbfWriteRow(w.c, DBLK_LEVEL_KEYS, keys, 4), QOV_OK);
        ASSERT_EQ(qovrcbfSetLevKeyDetails(w.c, 1, 0, 1), QOV_OK);
        const ClassVarValues values[1] = {{1, 4, reinterpret_cast<const uint8_t*>("BOND")}};
        const ClassVarMap vars{1, 0, values};
        ASSERT_EQ(qovrcbfSetCcRezuDetails(w.c, &vars), QOV_OK);
        ASSERT_EQ(qovrcbfSetMitigationDetails(w.c, kMarker, 0, 0, nullptr, nullptr, nullptr, 0), QOV_OK);
        ASSERT_EQ(qovrcbfWriteCubeFile(w.c, CBF_SLICE_LEVELS), QOV_OK);
        image = f.bytes;
    }
    /* the current block without rows: its length (8), A and M */
    std::string current(16, '\0');
    const double eight = 8;
    std::memcpy(&current[0], &eight, 8);
    std::memcpy(&current[8], &kMarker, 4);
    const std::string bytes(image.begin(), image.end());
    const size_t at = bytes.find(current);
    ASSERT_NE(at, std::string::npos);
    ASSERT_EQ(bytes.find(current, at + 1), std::string::npos);
    /* the old block: A (its row count), a word, Z, 4 bytes, two rows of 16 bytes, the two descriptions */
    NameInfo descs[2]{};
    std::memset(descs[0].name, ' ', 32);
    std::memcpy(descs[0].name, "MITIGANTID", 10);
    std::memset(descs[1].name, ' ', 32);
    std::memcpy(descs[1].name, "nettingsetid", 12);
    for (int32_t i = 0; i < 2; ++i) {
        descs[i].attr[0] = 8;
        descs[i].attr[1] = 8 * i;
    }
    std::string old;
    auto i32 = [&](int32_t v) { old.append(reinterpret_cast<const char*>(&v), 4); };
    i32(2);
    i32(0);
    i32(16);
    i32(0);
    old += "M1      N1      M2      N2      ";
    i32(2);
    i32(0);
    for (const NameInfo& d : descs) old.append(reinterpret_cast<const char*>(&d), 56);
    const double length = static_cast<double>(old.size());
    old.insert(0, reinterpret_cast<const char*>(&length), 8);
    const std::string patched = bytes.substr(0, at) + old + bytes.substr(at + current.size());
    QOVJournalParams jp{};
    QOVJournal* jnl = nullptr;
    ASSERT_EQ(h->qovJnlCreate(h, &jp, L"cube", &jnl), QOV_OK);
    CubeFileContext* r = nullptr;
    ASSERT_EQ(qovrcbfInitCubeFiles(h, jnl, 0, 1, 0, -1, 46, 0, 0, 0, 0, &r), QOV_OK);
    const CbfImage one{reinterpret_cast<const uint8_t*>(patched.data()), patched.size()};
    const int32_t widths[1] = {4};
    ASSERT_EQ(qovrcbfInitSlice(r, CBF_SLICE_LEVELS, 1, &one), QOV_OK);
    ASSERT_EQ(qovrcbfLoadLevKeyDBlk(r, 1), QOV_OK);
    ASSERT_EQ(qovrcbfLoadCCRezuDBlk(r, 1, widths), QOV_OK);
    QovrskPrivate* q = computeOf(&p.cap.c);
    q->cubes[0].cubeFile = r;
    p.data[0].cube = &p.cube[0];
    p.cube[0].mitCount = 2;
    p.cube[0].version = 46;
    EXPECT_EQ(LoadCptyMitData(&p.cap.c), QOV_OK) << p.cap.taskLines();
    ASSERT_NE(q->cubes[0].mitigation, nullptr);
    EXPECT_EQ(q->cubes[0].mitigation->M, 2);
    const MitStore* s = p.cap.ns.mit;
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->varCount, 2);
    EXPECT_EQ(s->exposureOffset, 8);
    EXPECT_EQ(s->exposureLength, 8);
    EXPECT_EQ(s->mitigantOffset, 0);
    EXPECT_EQ(s->typeOffset, -1);
    q->cubes[0].mitigation = nullptr;
    q->cubes[0].cubeFile = nullptr;
    qovrdbReleaseCubeFiles(&r);
    jnl->destroy(jnl);
}

}  // namespace

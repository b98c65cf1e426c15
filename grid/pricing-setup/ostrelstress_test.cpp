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

#include "grid/pricing-setup/ostrelstress_fixture_test.h"

namespace {

using namespace gridtest;
using namespace ostrelstress;

/* The stress batch of the pricing threads: thread i owns positions i, i + T, ... of the cube. */
struct Batches {
    std::mutex lock;
    std::vector<int32_t> sizes; /* the batch size of every batch, as thread 0 saw it */
    std::vector<int32_t> cubes; /* its cube */
    int32_t positions[2] = {0, 0};
    int32_t failAt = 0; /* the batch (from 1) in which thread 0 fails, 0 never */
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
        EXPECT_NE(
            s.cap.taskLines().find("There was a failure that prevented position pricing to continue on worker 0."),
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

TEST(StressPricing, APassWithoutAPricingProgramFailsOnEveryCaptainNeverPassed) {
    Stress s(1, {10});
    QovrskPrivate* q = computeOf(&s.cap.c);
    q->taskBodies[TASK_PRICE_STRESSES] = nullptr;
    s.g.other = {{0, 10}};
    s.g.otherTotal = 10;
    EXPECT_EQ(RunStressPricing(&s.cap.c, 1), 0x803FC009u);
    EXPECT_NE(s.cap.taskLines().find("cannot stress its positions: its pricing set-up made no pricing program."),
              std::string::npos)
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
    } cases[] = {{"mitigation", 3, false, QOV_OK, 2},
                 {"a failed mitigation", 3, true, 0x803FC009u, 2},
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
        double first[2], second[2]; /* the state dates after the call, per scenario */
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
        EXPECT_NE(
            lines.find("The scenario name 'SHIFTED' is longer than the length of the SCENARIO_NAME column of the data "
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

/*
** The thread's scenario walk over a cube: the cube's own scenario list
** when it keeps one, the added scenarios otherwise, over and over.
*/
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "grid/pricing/qovrsk.h"
#include "grid/pricing/qovrsk_fixture_test.h"

namespace {

/* Four added scenarios A..D and three of cube 1's own, X and Y in its second node, Z in its fourth. */
struct WalkFixture {
    CpnScenario added[4]{};
    CpnScenario own[3]{};
    ScenarioNode nodes[4]{};
    ScenarioNode empty[2]{};
    ScenarioNode* lists[2] = {nullptr, nullptr};
    CubeCtx cubes[2]{};
    QovrskPrivate q{};
    ThreadCtx t{};
    WalkFixture() {
        static const char* const addedNames[4] = {"A", "B", "C", "D"};
        static const char* const ownNames[3] = {"X", "Y", "Z"};
        for (int32_t i = 0; i < 4; ++i) {
            added[i].name = addedNames[i];
            added[i].nameLength = 1;
            added[i].steps = i + 1;
            added[i].active = 1;
            added[i].next = i < 3 ? &added[i + 1] : nullptr;
        }
        for (int32_t i = 0; i < 3; ++i) {
            own[i].name = ownNames[i];
            own[i].nameLength = 1;
            own[i].steps = 10;
            own[i].active = 1;
        }
        own[0].next = &own[1];
        /* cube 1: an empty node, {X, Y}, an empty node, {Z} */
        nodes[0] = ScenarioNode{nullptr, &nodes[1]};
        nodes[1] = ScenarioNode{&own[0], &nodes[2]};
        nodes[2] = ScenarioNode{nullptr, &nodes[3]};
        nodes[3] = ScenarioNode{&own[2], nullptr};
        /* cube 0: two nodes without scenarios */
        empty[0] = ScenarioNode{nullptr, &empty[1]};
        empty[1] = ScenarioNode{nullptr, nullptr};
        q.shape.cubeCount = 2;
        q.cubes = cubes;
        q.addedScenarios = &added[0];
        t.owner = &q;
    }
    /* The names of the walk's first n scenarios on cube ("-" for none). */
    std::string walk(int32_t cube, int32_t n) {
        std::string names;
        CpnScenario* out = &added[3];
        CpnScenario* s = ScenIterInit(&t, &out, cube);
        for (int32_t i = 0; i < n; ++i) {
            EXPECT_EQ(out, s) << "the scenario given is stored in out";
            names += s != nullptr ? std::string(s->name, static_cast<size_t>(s->nameLength)) : "-";
            s = ScenIncrementIter(&t, &out);
        }
        return names;
    }
};

/*
** The walk order: a cube's own list node by node (skipping nodes without
** scenarios), then the added scenarios, which then repeat; a cube without
** a list of its own, one whose nodes carry no scenario, a cube out of
** range and a node without per-cube lists at all walk the added
** scenarios round and round. ScenIterCount is what one round gives: the
** cube's own scenarios, then the added ones.
*/
TEST(ScenarioWalk, ACubesOwnListComesFirstAndTheAddedScenariosRepeatOtherwise) {
    struct Case {
        const char* what;
        bool lists;                 /* the node keeps per-cube lists */
        bool ownOnCube0;            /* cube 0's list holds only empty nodes */
        int32_t cube;
        const char* order;          /* the first 11 scenarios of the walk */
        int32_t count;
    } cases[] = {
        {"no per-cube lists", false, false, 0, "ABCDABCDABC", 4},
        {"a cube without a list", true, false, 0, "ABCDABCDABC", 4},
        {"a list of empty nodes", true, true, 0, "ABCDABCDABC", 4},
        {"a cube with its own list", true, true, 1, "XYZABCDABCD", 7},
        {"a cube past the last", true, true, 2, "ABCDABCDABC", 4},
        {"a negative cube", true, true, -1, "ABCDABCDABC", 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WalkFixture f;
        f.lists[0] = c.ownOnCube0 ? &f.empty[0] : nullptr;
        f.lists[1] = &f.nodes[0];
        f.q.cubeScenarios = c.lists ? f.lists : nullptr;
        EXPECT_EQ(f.walk(c.cube, 11), c.order);
        EXPECT_EQ(ScenIterCount(&f.q, c.cube), c.count);
    }
}

/* The walk's node and name while it goes: the cube's node that holds the scenario, none among the added ones. */
TEST(ScenarioWalk, TheNamesGiveTheWalksNodeAndScenario) {
    WalkFixture f;
    f.lists[1] = &f.nodes[0];
    f.q.cubeScenarios = f.lists;
    ScenarioNode* node = &f.empty[0];
    const char* name = "?";
    int32_t length = -1;
    ScenIterGetNames(nullptr, &node, &name, &length);
    EXPECT_EQ(node, nullptr);
    EXPECT_EQ(name, nullptr);
    EXPECT_EQ(length, 0);
    struct Step {
        const ScenarioNode* node;
        const char* name;
    } const steps[] = {{&f.nodes[1], "X"}, {&f.nodes[1], "Y"}, {&f.nodes[3], "Z"}, {nullptr, "A"}, {nullptr, "B"}};
    ScenIterInit(&f.t, nullptr, 1);
    for (const Step& s : steps) {
        ScenIterGetNames(&f.t, &node, &name, &length);
        EXPECT_EQ(node, s.node) << s.name;
        ASSERT_EQ(length, 1);
        EXPECT_EQ(std::string(name, 1), s.name);
        ScenIncrementIter(&f.t, nullptr);
    }
}

/* Without any scenario the walk gives none from its start on, and no names. */
TEST(ScenarioWalk, WithoutScenariosTheWalkGivesNone) {
    WalkFixture f;
    f.q.addedScenarios = nullptr;
    f.lists[0] = &f.empty[0];
    f.q.cubeScenarios = f.lists;
    EXPECT_EQ(f.walk(0, 3), "---");
    EXPECT_EQ(ScenIterCount(&f.q, 0), 0);
    EXPECT_EQ(ScenIterActiveSteps(&f.q, 0), 0);
    ScenarioNode* node = &f.empty[0];
    const char* name = "?";
    int32_t length = -1;
    ScenIterGetNames(&f.t, &node, &name, &length);
    EXPECT_EQ(node, nullptr);
    EXPECT_EQ(name, nullptr);
    EXPECT_EQ(length, 0);
    EXPECT_EQ(ScenIterInit(nullptr, nullptr, 0), nullptr);
    EXPECT_EQ(ScenIncrementIter(nullptr, nullptr), nullptr);
}

/* The active steps of one walk: inactive scenarios leave theirs out, each scenario counts once. */
TEST(ScenarioWalk, ActiveStepsCountEachScenarioOfTheWalkOnce) {
    WalkFixture f;
    f.added[1].active = 0;                       /* A 1 + C 3 + D 4 */
    f.own[1].active = 0;                         /* X 10 + Z 10 */
    f.lists[1] = &f.nodes[0];
    f.q.cubeScenarios = f.lists;
    EXPECT_EQ(ScenIterActiveSteps(&f.q, 0), 8);
    EXPECT_EQ(ScenIterActiveSteps(&f.q, 1), 28);   /* its own, then the added ones */
    f.q.cubeScenarios = nullptr;
    EXPECT_EQ(ScenIterActiveSteps(&f.q, 1), 8);
}

/*
** A thread's scenario rows: sized for the whole cube when one context
** serves the scenario (then zeroed), for a batch of a streamed cube (205
** positions when the node sets no batch count) whose batches the base
** cells take, unless the whole cube is priced at once, else for the
** thread's rows; mark-to-market rows only
** for a per-thread context of a node that keeps them. Giving the context
** back leaves the thread's pool as it was.
*/
TEST(ScenarioRows, SizesFollowTheContextAndTheCubesBatching) {
    qovrsktest::Core c(2);
    ASSERT_EQ(c.start(), QOV_OK);
    c.cubes[0].valuesPerHorizon = 2;
    c.cubes[0].mtmValues = 1;
    c.cubes[0].positions = 10;
    c.q.keepMtmRows = 1;
    ThreadCtx* t = c.q.threads[1];
    int32_t rows[1] = {4};
    int32_t* keptRows = t->cubeRowCount;
    t->cubeRowCount = rows;
    QOVPool* p = t->pool;
    CpnScenario s{};
    s.steps = 3;
    ScenPricingCtx contexts[2]{};
    s.contexts = contexts;
    {
        /* the thread's scratch row is made once and stays with the thread */
        ASSERT_EQ(AllocateScenPricing(t, &s, 0), QOV_OK);
        ASSERT_EQ(ReleaseScenPricing(&c.q, &s, 0), QOV_OK);
        ASSERT_NE(t->baseScratchM, nullptr);
        EXPECT_EQ(t->baseScratchMCount, 1);
    }
    const uint64_t before = p->size(p);
    struct Case {
        const char* what;
        int32_t single, streams, allAtOnce, batch;
        int64_t positions;  /* the rows are steps x V doubles per position */
        int32_t batchCells; /* the base cells take each batch */
    } cases[] = {
        {"per thread: the thread's rows", 0, 0, 0, 0, 4, 1},
        {"per thread, batch count ignored for a cube held whole", 0, 0, 0, 7, 4, 1},
        {"streamed, no batch count: 205", 0, 1, 0, 0, 205, 1},
        {"streamed, negative batch count: 205", 0, 1, 0, -3, 205, 1},
        {"streamed with a batch count", 0, 1, 0, 7, 7, 1},
        {"streamed, the whole cube at once: the thread's rows", 0, 1, 1, 7, 4, 1},
        {"streamed, the prices kept in the contexts: the thread's rows", 0, 1, 0, 7, 4, 0},
        {"single: every position of the cube", 1, 0, 0, 0, 10, 1},
        {"single wins over streaming", 1, 1, 0, 7, 10, 1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        c.cubes[0].streamsPositions = k.streams;
        c.q.stressBatchCells = k.batchCells;
        c.q.stressAllAtOnce = k.allAtOnce;
        c.q.stressBatchSize = k.batch;
        ScenPricingCtx& x = k.single != 0 ? s.singleContext : contexts[1];
        if (k.single != 0) {
            /* rows left dirty by an earlier owner of the pool blocks must not show in a single context */
            double* dirty = static_cast<double*>(p->alloc(p, 8 * 60, 0));
            ASSERT_NE(dirty, nullptr);
            for (int32_t i = 0; i < 60; ++i) dirty[i] = 9.0;
            p->free(p, dirty);
        }
        ASSERT_EQ(AllocateScenPricing(t, &s, k.single), QOV_OK);
        ASSERT_NE(x.priceRows, nullptr);
        ASSERT_NE(x.priceRows[0], nullptr);
        EXPECT_EQ(x.sizes[0], 2 * 3 * k.positions);
        EXPECT_EQ(x.thread, 1);
        ASSERT_NE(x.positionStates, nullptr);
        ASSERT_NE(x.positionStates[0], nullptr);
        for (int32_t r = 0; r < 4; ++r) EXPECT_EQ(x.positionStates[0][r], 0) << "row " << r;
        if (k.single != 0) {
            for (int64_t v = 0; v < x.sizes[0]; ++v) ASSERT_EQ(x.priceRows[0][v], 0.0) << "value " << v;
            EXPECT_EQ(x.mtmRows, nullptr) << "a single context keeps no mark-to-market rows";
        } else {
            ASSERT_NE(x.mtmRows, nullptr);
            ASSERT_NE(x.mtmRows[0], nullptr);
            EXPECT_EQ(x.mtmSizes[0], 3 * 1 * k.positions);
            /* the whole block is usable */
            x.priceRows[0][x.sizes[0] - 1] = 1.0;
            x.mtmRows[0][x.mtmSizes[0] - 1] = 1.0;
        }
        EXPECT_GT(p->size(p), before);
        ASSERT_EQ(ReleaseScenPricing(&c.q, &s, 0), QOV_OK);
        EXPECT_EQ(x.priceRows, nullptr);
        EXPECT_EQ(p->size(p), before) << "everything given back";
    }
    {
        /* giving back the mark-to-market rows only keeps the prices */
        c.cubes[0].streamsPositions = 0;
        ASSERT_EQ(AllocateScenPricing(t, &s, 0), QOV_OK);
        ASSERT_EQ(ReleaseScenPricing(&c.q, &s, 1), QOV_OK);
        EXPECT_EQ(contexts[1].mtmRows, nullptr);
        EXPECT_NE(contexts[1].priceRows, nullptr);
        ASSERT_EQ(ReleaseScenPricing(&c.q, &s, 0), QOV_OK);
        EXPECT_EQ(p->size(p), before);
    }
    t->cubeRowCount = keptRows;
}

/*
** Any allocation of a context that fails ends the call with 0x803FC002 and
** leaves nothing behind; a failed row buffer is journalled as short of
** memory for scenario pricing. Without a node the rows cannot be had.
*/
TEST(ScenarioRows, AFailedAllocationLeavesNothingBehind) {
    qovrsktest::Core c(1);
    ASSERT_EQ(c.start(), QOV_OK);
    c.cubes[0].valuesPerHorizon = 2;
    c.cubes[0].mtmValues = 1;
    c.cubes[0].positions = 5;
    c.q.keepMtmRows = 1;
    ThreadCtx* t = c.q.threads[0];
    int32_t rows[1] = {4};
    int32_t* keptRows = t->cubeRowCount;
    t->cubeRowCount = rows;
    QOVPool* p = t->pool;
    CpnScenario s{};
    s.steps = 2;
    ScenPricingCtx contexts[1]{};
    s.contexts = contexts;
    ASSERT_EQ(AllocateScenPricing(t, &s, 0), QOV_OK);
    ASSERT_EQ(ReleaseScenPricing(&c.q, &s, 0), QOV_OK);
    const uint64_t before = p->size(p);
    const int64_t lines = t->journal->lineCount(t->journal);
    int32_t failures = 0;
    for (int64_t n = 1; n < 20; ++n) {
        SCOPED_TRACE(testing::Message() << "allocation " << n << " fails");
        qovh_pool_fail_after(p, n);
        const QovStatus st = AllocateScenPricing(t, &s, 0);
        qovh_pool_fail_after(p, 0);
        if (st == QOV_OK) {
            ASSERT_EQ(ReleaseScenPricing(&c.q, &s, 0), QOV_OK);
            EXPECT_EQ(p->size(p), before);
            break;
        }
        ++failures;
        EXPECT_EQ(st, 0x803FC002u);
        EXPECT_EQ(contexts[0].priceRows, nullptr);
        EXPECT_EQ(contexts[0].mtmRows, nullptr);
        EXPECT_EQ(p->size(p), before);
    }
    EXPECT_EQ(failures, 8) << "five arrays, the price rows, the mark-to-market rows, the position states";
    int32_t memory = 0;
    for (int64_t i = lines; i < t->journal->lineCount(t->journal); ++i)
        memory += qovrsktest::journalLine(t->journal, i).find(L"There is not enough memory for scenario pricing.") != std::wstring::npos;
    EXPECT_EQ(memory, 2) << "the price rows and the mark-to-market rows";
    c.q.node = nullptr;
    EXPECT_EQ(AllocateScenPricing(t, &s, 0), 0x803FC002u);
    EXPECT_EQ(p->size(p), before);
    EXPECT_EQ(AllocateScenPricing(t, &s, 1), 0x803FC002u);
    EXPECT_EQ(s.singleContext.priceRows, nullptr);
    EXPECT_EQ(p->size(p), before);
    c.q.node = &c.ns;
    s.contexts = nullptr;
    EXPECT_NE(AllocateScenPricing(t, &s, 0), QOV_OK) << "no per-thread contexts to fill";
    t->cubeRowCount = keptRows;
}

/*
** Thread 0 of Captain 0 says whether the scenario rows go to the disk
** cache, when the run asks for file details, paths are not masked and the
** scenario does not keep quiet; a scenario without rows still gets it.
*/
TEST(ScenarioRows, TheDiskCacheNoteComesFromThreadZeroOfCaptainZero) {
    const std::wstring off = L"NOTE: The disk caching feature will not be used for scenario pricing.";
    const std::wstring on = L"NOTE: The disk caching feature will be used for scenario pricing.";
    const std::wstring net = L"NOTE: The TWVNETDISKCACHE SET option is enabled and allows the disk caching feature for network "
                             L"drives for scenario pricing as supported by the platform.";
    struct Case {
        const char* what;
        int32_t thread, rank;
        uint8_t general, disk, network;
        uint32_t mode, run;
        int32_t quiet;
        std::vector<std::wstring> lines;
    } cases[] = {
        {"disk cache off", 0, 0, 0, 0, 0, OSTREL_MODE_PROBE_DETAIL, 0, 0, {off}},
        {"network drives without the disk cache", 0, 0, 0, 0, 1, OSTREL_MODE_PROBE_DETAIL, 0, 0, {off}},
        {"disk cache on", 0, 0, 0, 1, 0, OSTREL_MODE_PROBE_DETAIL, 0, 0, {on}},
        {"disk cache on network drives", 0, 0, 0, 1, 1, OSTREL_MODE_PROBE_DETAIL, 0, 0, {on, net}},
        {"thread 1", 1, 0, 0, 0, 0, OSTREL_MODE_PROBE_DETAIL, 0, 0, {}},
        {"Captain 1", 0, 1, 0, 0, 0, OSTREL_MODE_PROBE_DETAIL, 0, 0, {}},
        {"the General", 0, 0, 1, 0, 0, OSTREL_MODE_PROBE_DETAIL, 0, 0, {}},
        {"no file details", 0, 0, 0, 0, 0, 0, 0, 0, {}},
        {"paths masked", 0, 0, 0, 0, 0, OSTREL_MODE_PROBE_DETAIL, OSTREL_RUN_GENERIC, 0, {}},
        {"a quiet scenario", 0, 0, 0, 0, 0, OSTREL_MODE_PROBE_DETAIL, 0, 1, {}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        qovrsktest::Core c(2);
        ASSERT_EQ(c.start(), QOV_OK);
        c.cubes[0].valuesPerHorizon = 2;
        c.ns.ownRank = k.rank;
        c.ns.isGeneral = k.general;
        c.ns.base.diskCache = k.disk;
        c.ns.base.netDiskCache = k.network;
        c.ns.options.modeFlags = k.mode;
        c.ns.options.runFlags = k.run;
        ThreadCtx* t = c.q.threads[k.thread];
        CpnScenario s{};
        s.steps = 0;  /* no rows: the note does not depend on the buffers */
        s.quietDiskCache = k.quiet;
        ScenPricingCtx contexts[2]{};
        s.contexts = contexts;
        std::vector<std::wstring> said;
        const int64_t lines0 = c.q.threads[0]->journal->lineCount(c.q.threads[0]->journal);
        const int64_t lines1 = c.q.threads[1]->journal->lineCount(c.q.threads[1]->journal);
        ASSERT_EQ(AllocateScenPricing(t, &s, 0), QOV_OK);
        for (int32_t i = 0; i < 2; ++i) {
            QOVJournal* j = c.q.threads[i]->journal;
            for (int64_t n = i == 0 ? lines0 : lines1; n < j->lineCount(j); ++n) said.push_back(qovrsktest::journalLine(j, n));
        }
        EXPECT_EQ(said, k.lines);
        ASSERT_EQ(ReleaseScenPricing(&c.q, &s, 0), QOV_OK);
    }
}

}  // namespace

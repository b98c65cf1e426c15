/*
** The Captain's query-stage program on the real loader, runtime and method
** compiler: the data vectors a POSTVAR and a PREQUERY method read (class
** values, market states with their further horizons, output values with
** their statistics, mark-to-market values), the method tables and the
** class-variable marks, runs on four slots at once, a rebuild, and the
** builds that are refused.
*/
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "grid/cube/cbfcube_test.h"
#include "grid/pricing-setup/ostrelcptymit.h"
#include "grid/pricing-setup/pricingsetup_fixture_test.h"
#include "grid/pricing/qovrsk_fixture_test.h"
#include "methods/qovrskrec.h"

using pricingsetup::Captain;
using pricingsetup::var;

namespace {

const std::vector<std::string> kPostVar = {"method PV1 kind=postvar;",
                                           "  PVOUT = MTMV.MTM + 10 * RATE_2 + 100 * RATE_3 + WEIGHT + 1000 * PVOUT.MEAN;",
                                           "endmethod;"};
const std::vector<std::string> kPreQuery = {"method PQ1 kind=prequery;", "  PVOUT = 2 * NOTCH + SPOT + Value;",
                                            "endmethod;"};

/* A query Captain of `threads` slots with the descriptions a QUERY run gives it before step 34. */
struct QueryCaptain : Captain {
    NameInfo outs[2] = {var("_VALUE_", 1, 8, 0, 3), var("PVOUT", 1, 8, 8, 2)};
    NameInfo mtm[1] = {var("MTMV", 1, 8, 0)};
    NameInfo market[4] = {var("RATE", 1, 8, 0), var("SPOT", 1, 8, 0), var("CURVE", 1, 16, 0), var("AFTER", 1, 8, 0)};
    NameInfo classes[3] = {var("NOTCH", 1, 8, 0), var("RATING", 0, 12, 8), var("WEIGHT", 1, 8, 24)};

    explicit QueryCaptain(int32_t threads, const std::vector<ostrelt::StoreMethod>& postVar,
                          const std::vector<ostrelt::StoreMethod>& preQuery)
        : Captain(threads) {
        market[0].attr[4] = 2;   /* RATE has two further horizons */
        ns.program = nullptr;
        ns.options.runType = OSTREL_TASK_QUERY;
        ns.options.runFlags = postVar.empty() ? 0 : 0x4000u;
        ns.options.modeFlags = preQuery.empty() ? 0 : 0x100000u;
        ns.statCols = outs;
        ns.statColCount = 2;
        ns.statVarCount = 2;
        ns.plainVars = mtm;
        ns.plainVarCount = 1;
        c.stateVars = market;
        c.stateVarCount = 4;
        ns.nameInfo = classes;
        ns.nameInfoCount = 3;
        ns.classVars = 3;
        if (GenLoadQovrskUtil(&ns) != QOV_OK || CaptainComputeCreate(&c) != QOV_OK) return;
        const qovt::StoreNode store =
            ostrelt::environmentStore(k.h, {ostrelt::instType("BOND", "")}, {}, {}, postVar, preQuery);
        image = qovt::storeImage(k.h, store);
        imported = rsku_importMetadataFromMemory(&c, reinterpret_cast<const char*>(image.data()),
                                                 static_cast<int32_t>(image.size()), 0);
    }
    QovStatus imported = QOV_S_FAILED;
};

ostrelt::StoreMethod postVarMethod() { return {"PV1", kPostVar, {"WEIGHT"}}; }
ostrelt::StoreMethod preQueryMethod() { return {"PQ1", kPreQuery}; }

/* The rows of one slot and the value PVOUT takes when its method's MAIN block runs there. */
struct SlotRows {
    double classes[4] = {};     /* NOTCH, RATING's 16 bytes, WEIGHT */
    char rating[12] = {};
    DvxText ratingText{12, 12, rating, {}};
    double market[5] = {};      /* RATE, RATE_2, RATE_3, SPOT, (AFTER's place, unbound) */
    double outs[2] = {};        /* _VALUE_, PVOUT */
    double mtm[1] = {};
    double bcMtm[1] = {};
    std::vector<double> stats;
};

double runOnSlot(QueryCaptain& cap, int32_t s, MethodSpec* m, SlotRows& r, QovStatus* st) {
    QueryStageProgram* q = queryStageProgramOf(&cap.ns);
    PricingProgram& p = q->program;
    const DvxApi* api = p.api;
    DvxExec* e = api->slotHandle(p.executor->compiler, s);
    api->setPdvRow(e, p.pdv[PDVS_POSITION], r.classes);
    api->setPdvRow(e, p.pdv[PDVS_POSITION_STRINGS], &r.ratingText);
    api->setPdvRow(e, p.pdv[PDVS_MARKET_STATES], r.market);
    api->setPdvRow(e, p.pdv[PDVS_OUTVARS], r.outs);
    api->setPdvRow(e, p.pdv[PDVS_MTM], r.mtm);
    api->setPdvRow(e, p.pdv[PDVS_STATISTICS], r.stats.data());
    api->setPdvRow(e, p.pdv[PDVS_BC_MTM], r.bcMtm);
    QovrskPrivate owner{};
    owner.executor = p.executor;
    ThreadCtx t{};
    t.owner = &owner;
    t.exec = e;
    *st = ostrelRunMethodOnSlot(&t, m, DVX_BLOCK_MAIN);
    return r.outs[1];
}

/* A statistics row per output variable: the header, 38 built-in statistics; MEAN is built-in 7. */
constexpr int32_t kRowDoubles = (80 + 8 * 38) / 8;
constexpr int32_t kMeanAt = (80 + 8 * 7) / 8;

TEST(QueryStage, PostValuationAndPreQueryMethodsReadTheirVectorsOnFourSlotsAtOnce) {
    QueryCaptain cap(4, {postVarMethod()}, {preQueryMethod()});
    ASSERT_EQ(cap.imported, QOV_OK);
    ASSERT_EQ(GenerateQueryStageCode(&cap.c), QOV_OK) << cap.taskLines();
    QueryStageProgram* q = queryStageProgramOf(&cap.ns);
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(q->program.built, 1);
    /* the market states: RATE, RATE_2, RATE_3, SPOT; CURVE is longer than 8 and ends the binding, AFTER still counts */
    EXPECT_EQ(q->marketElements, 5);
    EXPECT_EQ(cap.market[0].attr[1], 0);
    EXPECT_EQ(cap.market[1].attr[1], 24);
    EXPECT_EQ(q->classRecord.length, 32) << "NOTCH 8, RATING 12 rounded to 16, WEIGHT 8";
    EXPECT_EQ(q->classRecord.charCount, 1);
    /* the tables, and the marks of the class variables the methods read */
    ASSERT_EQ(q->postVarCount, 1);
    ASSERT_EQ(q->preQueryCount, 1);
    EXPECT_STREQ(q->postVarMethods[0]->name, "PV1");
    EXPECT_STREQ(q->preQueryMethods[0]->name, "PQ1");
    EXPECT_EQ(cap.classes[0].attr[4], 0);
    EXPECT_EQ(cap.classes[2].attr[4], 1) << "WEIGHT is an argument of PV1";
    ASSERT_NE(q->postVarMethods[0]->compiled, nullptr);
    ASSERT_NE(q->preQueryMethods[0]->compiled, nullptr);
    int32_t wrong[4] = {};
    auto work = [&](int32_t s) {
        SlotRows r;
        r.stats.assign(2 * kRowDoubles, 0.0);
        for (int32_t i = 0; i < 500; ++i) {
            r.classes[0] = s;                   /* NOTCH */
            r.classes[3] = 0.5 * i;             /* WEIGHT at 24 */
            r.market[0] = 1;
            r.market[1] = 2 + s;                /* RATE_2 */
            r.market[2] = 3;                    /* RATE_3 */
            r.market[3] = i;                    /* SPOT */
            r.outs[0] = 4;                      /* _VALUE_, read as Value */
            r.mtm[0] = s + 1;                   /* MTMV, read as MTMV.MTM */
            r.stats[kRowDoubles + kMeanAt] = 7; /* PVOUT.MEAN */
            QovStatus st = QOV_OK;
            const double pv = runOnSlot(cap, s, q->postVarMethods[0], r, &st);
            if (st != QOV_OK || pv != (s + 1) + 10.0 * (2 + s) + 300 + 0.5 * i + 7000) ++wrong[s];
            const double pq = runOnSlot(cap, s, q->preQueryMethods[0], r, &st);
            if (st != QOV_OK || pq != 2.0 * s + i + 4) ++wrong[s];
        }
    };
    std::vector<std::thread> slots;
    for (int32_t s = 0; s < 4; ++s) slots.emplace_back(work, s);
    for (std::thread& t : slots) t.join();
    for (int32_t s = 0; s < 4; ++s) EXPECT_EQ(wrong[s], 0) << "slot " << s;
}

TEST(QueryStage, ASecondBuildReplacesTheFirstAndLeavesThePoolWhereItWas) {
    QueryCaptain cap(2, {postVarMethod()}, {});
    ASSERT_EQ(cap.imported, QOV_OK);
    ASSERT_EQ(GenerateQueryStageCode(&cap.c), QOV_OK) << cap.taskLines();
    QueryStageProgram* q = queryStageProgramOf(&cap.ns);
    const uint64_t after = cap.ns.base.pool->size(cap.ns.base.pool);
    ASSERT_EQ(GenerateQueryStageCode(&cap.c), QOV_OK) << cap.taskLines();
    EXPECT_EQ(queryStageProgramOf(&cap.ns), q);
    EXPECT_EQ(q->builds, 2);
    EXPECT_EQ(cap.ns.base.pool->size(cap.ns.base.pool), after);
    /* the method records point into the second compiler object */
    const DvxApi* api = q->program.api;
    EXPECT_EQ(q->postVarMethods[0]->compiled, api->methodByName(q->program.executor->compiler, "PV1", 3));
    SlotRows r;
    r.stats.assign(2 * kRowDoubles, 0.0);
    r.mtm[0] = 1;
    QovStatus st = QOV_S_FAILED;
    EXPECT_EQ(runOnSlot(cap, 1, q->postVarMethods[0], r, &st), 1.0);
    EXPECT_EQ(st, QOV_OK);
}

TEST(QueryStage, BuildsThatCannotBeMadeAreRefusedAndAnInactiveCaptainBuildsNothing) {
    struct Case {
        const char* name;
        std::vector<ostrelt::StoreMethod> postVar;
        uint32_t runFlags;
        int32_t active;
        QovStatus status;
        const char* line;
    } cases[] = {
        {"an inactive Captain", {postVarMethod()}, 0x4000u, 0, QOV_OK, nullptr},
        {"post-valuation asked for, none in the project", {}, 0x4000u, 1, 0x803FC009u, nullptr},
        {"a method that does not parse", {{"PV1", {"method PV1 kind=postvar;", "  PVOUT = (1;", "endmethod;"}}},
         0x4000u, 1, 0x803FC009u, "The parsing of the query-stage program failed."},
        {"nothing asked for: a program without tables", {}, 0, 1, QOV_OK, nullptr},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        QueryCaptain cap(1, k.postVar, {});
        ASSERT_EQ(cap.imported, QOV_OK);
        cap.ns.options.runFlags = k.runFlags;
        cap.c.isActive = k.active;
        EXPECT_EQ(GenerateQueryStageCode(&cap.c), k.status) << cap.taskLines();
        if (k.active == 0) {
            EXPECT_EQ(queryStageProgramOf(&cap.ns), nullptr);
        }
        if (k.line != nullptr) {
            EXPECT_NE(cap.taskLines().find(k.line), std::string::npos) << cap.taskLines();
        }
    }
}

/*
** In a STRESS run the statistics vector holds the set's base case, one
** place per output variable and then per mark-to-market variable: X.MTM
** is X's base value, while MTMV.MTM stays the current mark-to-market
** value. The task binds the vectors by their words, so each vector's place
** among the data vectors is its slot (StatisticsData word 11), checked on
** two slots at once through the words alone.
*/
TEST(QueryStage, InAStressRunTheStatisticsVectorHoldsTheBaseCaseAndEveryVectorIsBoundByItsWord) {
    const ostrelt::StoreMethod method{"PV1",
                                      {"method PV1 kind=postvar;",
                                       "  PVOUT = 2 * _VALUE_ + _VALUE_.MTM / 1000 + PVOUT.MTM / 100 + MTMV.MTM + RATE_2 * 10000;",
                                       "endmethod;"}};
    QueryCaptain cap(2, {method}, {});
    ASSERT_EQ(cap.imported, QOV_OK);
    cap.ns.options.runType = OSTREL_TASK_STRESS;
    ASSERT_EQ(GenerateQueryStageCode(&cap.c), QOV_OK) << cap.taskLines();
    QueryStageProgram* q = queryStageProgramOf(&cap.ns);
    ASSERT_NE(q, nullptr);
    ASSERT_EQ(q->postVarCount, 1);
    PricingProgram& p = q->program;
    const DvxApi* api = p.api;
    int32_t wrong[2] = {};
    auto work = [&](int32_t s) {
        SlotRows r;
        double baseRow[3] = {};     /* _VALUE_, PVOUT, MTMV */
        for (int32_t i = 0; i < 200; ++i) {
            r.market[1] = s + 1;        /* RATE_2 */
            r.outs[0] = i;              /* _VALUE_ of the scenario step */
            r.mtm[0] = 0.5;             /* MTMV now */
            baseRow[0] = 3000 * (s + 1);
            baseRow[1] = 700;
            baseRow[2] = -1;            /* MTMV of the base case: not what MTMV.MTM reads */
            void* words[PDVW_WORDS] = {};
            words[PDVW_POSITION] = r.classes;
            words[PDVW_XSTRINGS] = &r.ratingText;
            words[PDVW_STATE] = r.market;
            words[PDVW_PRICES] = words[PDVW_PRICES2] = r.outs;
            words[PDVW_MTM] = r.mtm;
            words[PDVW_VALUE_ROW] = baseRow;
            DvxExec* e = api->slotHandle(p.executor->compiler, s);
            QovStatus st = api->setDataVectors(e, words, PDVW_WORDS);
            QovrskPrivate owner{};
            owner.executor = p.executor;
            ThreadCtx t{};
            t.owner = &owner;
            t.exec = e;
            if (st == QOV_OK) st = ostrelRunMethodOnSlot(&t, q->postVarMethods[0], DVX_BLOCK_MAIN);
            if (st != QOV_OK || r.outs[1] != 2.0 * i + 3.0 * (s + 1) + 7 + 0.5 + 10000.0 * (s + 1)) ++wrong[s];
        }
    };
    std::thread other(work, 1);
    work(0);
    other.join();
    for (int32_t s = 0; s < 2; ++s) EXPECT_EQ(wrong[s], 0) << "slot " << s;
}

/*
** Step 34's build with post-pricing variables (options stream item 14) in
** a QUERY run loads the cube's mitigation rows first; when that fails the
** program is not built and the load's status is the step's. A PRICE run,
** or a run without the item, builds at once.
*/
TEST(QueryStage, WithPostPricingVariablesTheCubesMitigationRowsLoadFirstAndTheirFailureBuildsNothing) {
    struct Case {
        const char* name;
        int32_t runType, item14, recorded;   /* recorded: the cube record's mitigation count (the block has 2 rows) */
        QovStatus status;
        bool loads;
    } cases[] = {
        {"a query", OSTREL_TASK_QUERY, 1, 2, QOV_OK, true},
        {"a query whose cube record counts other rows", OSTREL_TASK_QUERY, 1, 3, 0xFFFFFFFFu, true},
        {"a price run", OSTREL_TASK_PRICE, 1, 3, QOV_OK, false},
        {"a query without the item", OSTREL_TASK_QUERY, 0, 3, QOV_OK, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        QueryCaptain cap(1, {postVarMethod()}, {});
        ASSERT_EQ(cap.imported, QOV_OK);
        QOVHandle* h = cap.k.h;
        const double rows[2] = {1.0, 2.0};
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
            ASSERT_EQ(qovrcbfSetMitigationDetails(w.c, 2, 2, 8, reinterpret_cast<const uint8_t*>(rows), nullptr, nullptr, 0),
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
        QovrskPrivate* q = computeOf(&cap.c);
        ASSERT_NE(q, nullptr);
        ASSERT_NE(q->cubes, nullptr);
        q->cubes[0].cubeFile = r.c;
        NodeCube cube[1] = {};
        CubeQueryData data[1] = {};
        cube[0].mitCount = k.recorded;
        cube[0].version = CBF_FORMAT_VERSION;
        data[0].cube = cube;
        data[0].positionCount = 1;
        CaptainCubes cubes{};
        cubes.cubes = 1;
        cubes.cube = cube;
        cubes.data = data;
        cap.c.cubeInfo = &cubes;
        cap.ns.options.runType = k.runType;
        cap.ns.postPricingItem = k.item14;
        EXPECT_EQ(BuildQueryStage(&cap.c), k.status) << cap.taskLines();
        EXPECT_EQ(queryStageProgramOf(&cap.ns) != nullptr, k.status == QOV_OK);
        EXPECT_EQ(q->cubes[0].mitigation != nullptr, k.loads);
        EXPECT_EQ(cap.taskLines().find("The mitigation data is inconsistent.") != std::string::npos, k.status != QOV_OK)
            << cap.taskLines();
        MapMitBuckets(q, 0, nullptr, 0, 0, 1);
        q->cubes[0].mitigation = nullptr;
        q->cubes[0].cubeFile = nullptr;
        cap.c.cubeInfo = nullptr;
    }
}

}  // namespace

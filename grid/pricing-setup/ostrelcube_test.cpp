/*
** The Captain's query set-up against a scripted General: step 16's wire
** sequence and what it keeps, the mapped loading of fixture files, the
** whole-file read over a scripted file object, the Captain ring, the
** memory peaks and the result information of step 42.
*/
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "grid/cube/cbfmemfile_test.h"
#include "client/scenario/qovportf.h"
#include "grid/cube/qovrcontainer.h"
#include "grid/cube/cbfcube_test.h"
#include "grid/distribution/qovrscencf.h"
#include "grid/merge/ostrelcq.h"
#include "grid/query/qovrskccvars.h"
#include "grid/node/gridslots_test.h"
#include "grid/query/qovrskq.h"
#include "grid/pricing-setup/ostrel_setup.h"
#include "grid/pricing/qovrskcap.h"
#include "qovext.h"
#include "testkit.h"
#include "grid/pricing-setup/ostrelcube_fixture_test.h"

namespace {

using namespace gridtest;

/* The parameters of one multi-cube script. */
struct MultiCase {
    int32_t F;                       /* cube files */
    std::vector<int32_t> fileIndex;  /* per cube (m = n entries) */
    std::vector<int32_t> versions;   /* per cube */
    std::string cubeText = "CUBE";   /* each cube's own text */
    std::vector<int32_t> fileStates; /* per file: the state count (per-cube states), empty: none */
    int32_t L1 = 2;                  /* statistic variables of the Captain's step 19 */
    std::vector<int32_t> map1;       /* n x L1 */
    std::vector<std::string> posPaths; /* per cube its positions file, empty: "/w/c<i>_pos" */
};

MultiCase multi(int32_t F, std::vector<int32_t> fileIndex, std::vector<int32_t> versions) {
    MultiCase mc;
    mc.F = F;
    mc.fileIndex = std::move(fileIndex);
    mc.versions = std::move(versions);
    return mc;
}

/* Script the General's half of a multi-cube step 16 (flags 0x80) for one Captain. */
void scriptMulti(General& g, const MultiCase& mc) {
    const int32_t n = static_cast<int32_t>(mc.fileIndex.size());
    g.i32(7);                                   /* not used by a Captain */
    g.i32(mc.F);
    g.i32(n);                                   /* m */
    for (int32_t v : mc.fileIndex) g.i32(v);
    for (int32_t i = 0; i < n; ++i) g.i32(10 + i);   /* Q */
    for (int32_t i = 0; i < n; ++i) g.i32(3);        /* horizons */
    for (int32_t i = 0; i < n; ++i) g.i32(20 + i);   /* file level per cube */
    for (int32_t f = 0; f < mc.F; ++f) g.i32(30 + f); /* file levels */
    for (int32_t i = 0; i < n; ++i) g.i32(1);        /* R */
    for (int32_t i = 0; i < n; ++i) g.i32(0);        /* S */
    for (int32_t i = 0; i < n; ++i) g.i32(0);        /* mode 0x200 */
    for (int32_t i = 0; i < n; ++i) g.i32(0);        /* mode 0x20000 */
    for (int32_t f = 0; f < mc.F; ++f) {
        const std::string text = "FILE" + std::to_string(f);
        g.i32(static_cast<int32_t>(text.size()));
        g.chars(text, text.size());
    }
    for (int32_t i = 0; i < n; ++i) {
        g.i32(mc.versions[static_cast<size_t>(i)]);
        g.i32(40 + i);                          /* value per cube */
        g.i32(2);                               /* mitigation count */
        g.i32(5);                               /* counterparty count */
        g.i32(1);                               /* state-generation method */
        g.i32(0);                               /* parameter dimension */
        g.i32(static_cast<int32_t>(mc.cubeText.size()));
        g.chars(mc.cubeText, mc.cubeText.size());
        uint8_t interval[48] = {};
        const int32_t port[4] = {1, 16, 1, 0};  /* dates, MONTH, multiplier 1 */
        memcpy(interval, port, sizeof port);
        g.put(interval, 48);
        g.f64(1.5);
        g.f64(2.5);
    }
    for (int32_t f = 0; f < static_cast<int32_t>(mc.fileStates.size()); ++f) g.i32s({mc.fileStates[static_cast<size_t>(f)], 9, 100 * f});
    for (int32_t i = 0; i < n; ++i) {
        g.f64(0.25);
        g.f64(0.75);
        static const char* const kStems[9] = {"levmap", "price", "mstore", "dstore", "mktsts", "pos", "result", "bench", "params"};
        for (int32_t x = 0; x < 12; ++x) {
            if (x == 11) g.i32(4);
            std::string text = x < 9 ? "/w/c" + std::to_string(i) + "_" + kStems[x] : "hdfs";
            if (x == 5 && static_cast<size_t>(i) < mc.posPaths.size()) text = mc.posPaths[static_cast<size_t>(i)];
            g.chars(text, CUBE_TEXT_BYTES);
        }
    }
    g.i32(static_cast<int32_t>(mc.map1.size()));
    g.i32(0);
    for (int32_t v : mc.map1) g.i32(v);
    for (int32_t i = 0; i < n; ++i) g.i32(mc.L1);    /* first map length */
    for (int32_t i = 0; i < n; ++i) g.i32(0);        /* second map length */
    for (int32_t x = 0; x < 3; ++x)
        for (int32_t i = 0; i < n; ++i) g.i32(x);    /* places of kinds 11, 3, 6 */
}

/* The wire sequence the Captain must take for the case, in the General's order. */
std::vector<std::string> transcriptOf(const MultiCase& mc) {
    const int32_t n = static_cast<int32_t>(mc.fileIndex.size());
    const std::string N = std::to_string(n), F = std::to_string(mc.F);
    std::vector<std::string> v = {"bcast int32 1", "bcast int32 1", "bcast int32 1"};
    for (const char* c : {"N", "N", "N", "N", "F", "N", "N", "N", "N"}) v.push_back("bcast int32 " + (c[0] == 'N' ? N : F));
    for (int32_t f = 0; f < mc.F; ++f) {
        v.push_back("bcast int32 1");
        v.push_back("bcast char 5");
    }
    for (int32_t i = 0; i < n; ++i) {
        for (int32_t x = 0; x < 7; ++x) v.push_back("bcast int32 1");
        v.push_back("bcast char " + std::to_string(mc.cubeText.size()));
        v.push_back("bcast byte 48");
        v.push_back("bcast double 1");
        v.push_back("bcast double 1");
    }
    for (size_t f = 0; f < mc.fileStates.size(); ++f)
        for (int32_t x = 0; x < 3; ++x) v.push_back("recv int32 1");
    for (int32_t i = 0; i < n; ++i) {
        v.push_back("recv double 2");
        for (int32_t x = 0; x < 12; ++x) {
            if (x == 11) v.push_back("recv int32 1");
            v.push_back("recv char 512");
        }
    }
    v.push_back("bcast int32 1");
    v.push_back("bcast int32 1");
    v.push_back("allreduce");
    if (!mc.map1.empty()) v.push_back("bcast int32 " + std::to_string(mc.map1.size()));
    for (int32_t x = 0; x < 5; ++x) v.push_back("bcast int32 " + N);
    return v;
}

using CubeInfo = CubeSetup;

TEST_F(CubeInfo, SeveralCubesFollowTheGeneralsOrderAndKeepWhatEachCubeClaims) {
    ns.options.runFlags = OSTREL_RUN_SUBCUBES;
    ns.base.cubeCount = 2;
    ns.skipStep2 = 1;
    ns.statVarCount = 2;
    ns.options.threadsPerNode = 3;
    MultiCase mc = multi(2, {0, 1}, {46, 47});
    mc.cubeText = std::string(40, 'X');
    mc.fileStates = {2, 7};
    mc.map1 = {0, 1, 1, 0};                     /* cube 0 the identity, cube 1 swapped */
    scriptMulti(g, mc);
    ASSERT_EQ(CaptainReceiveCubeInfo(&c), QOV_OK);
    EXPECT_EQ(g.ops, transcriptOf(mc));
    EXPECT_EQ(g.at, g.stream.size()) << "every scripted byte is taken";
    CaptainCubes* k = captainCubesOf(&c);
    ASSERT_NE(k, nullptr);
    ASSERT_EQ(k->cubes, 2);
    EXPECT_EQ(k->files, 2);
    EXPECT_STREQ(k->cube[0].text, "FILE0");
    EXPECT_STREQ(k->cube[1].text, "FILE1");
    EXPECT_EQ(k->cube[1].valueQ, 11);
    EXPECT_EQ(k->data[1].fileLevel, 21);
    EXPECT_EQ(k->fileLevels[1], 31);
    EXPECT_EQ(k->data[1].value, 41);
    EXPECT_EQ(ns.options.mitCount, 4) << "the totals become sums over the cubes";
    EXPECT_EQ(ns.options.cptyCount, 10);
    /* a 40-character text is taken whole and kept as 35, with a line */
    EXPECT_EQ(std::string(k->cube[0].name), std::string(35, 'X'));
    EXPECT_TRUE(logged(L"has 40 characters"));
    /* version 46 has no results path; version 47 keeps it */
    EXPECT_EQ(k->paths[CPB_RESULT][0], 0);
    EXPECT_STREQ(k->paths[CPB_RESULT] + CUBE_TEXT_BYTES, std::string("/w/c1_result").append(500, ' ').substr(0, 511).c_str());
    EXPECT_EQ(std::string(k->paths[CPB_POS], 8), "/w/c0_po");
    EXPECT_EQ(k->paths[CPB_POS][511], 0) << "a path ends at byte 511";
    EXPECT_EQ(k->data[1].d[1], 0.75);
    EXPECT_EQ(k->cube[0].d[0], 1.5);
    /* the identity slice is null, the other addresses its slice */
    EXPECT_EQ(k->data[0].map1, nullptr);
    ASSERT_NE(k->data[1].map1, nullptr);
    EXPECT_EQ(k->data[1].map1[0], 1);
    EXPECT_EQ(k->data[1].outPos[2], 2);
    /* file 0's 2 states over 3 threads: 1, 1 and none (start = end) */
    ASSERT_NE(k->threads, nullptr);
    EXPECT_EQ(k->threads[0].count[0], 1);
    EXPECT_EQ(k->threads[1].start[0], 1);
    EXPECT_EQ(k->threads[2].count[0], 0);
    EXPECT_EQ(k->threads[2].start[0], k->threads[2].end[0]);
    EXPECT_EQ(k->threads[0].count[1] + k->threads[1].count[1] + k->threads[2].count[1], 7);
    EXPECT_EQ(k->fileOffsets[1], 100);
    EXPECT_EQ(k->totalHorizons, 6);
    /* the node's cube records place each cube's horizons in the run's list, as the General's do */
    for (int32_t i = 0; i < 2; ++i) {
        EXPECT_EQ(ns.cubes[i].firstHorizon, 10 + i) << i;
        EXPECT_EQ(ns.cubes[i].horizonCount, 3) << i;
    }
}

/*
** A query over cube files of different state counts: each cube keeps its
** own file's share (two sub-cubes of one file the same), split over the
** threads cube by cube, with the file's first state; the widest share stays
** the Captain's state count, and the node keeps its counts per cube.
*/
TEST_F(CubeInfo, CubesOfDifferentStateCountsKeepTheirOwnSharesSplitOverTheThreads) {
    ns.options.runFlags = OSTREL_RUN_SUBCUBES;
    ns.base.cubeCount = 3;
    ns.skipStep2 = 1;
    ns.statVarCount = 2;
    ns.options.threadsPerNode = 3;
    ASSERT_EQ(CaptainComputeCreate(&c), QOV_OK);
    MultiCase mc = multi(2, {0, 1, 1}, {47, 47, 47});
    mc.fileStates = {2, 7};                     /* offsets 0 and 100 */
    mc.map1.assign(3 * 2, 0);
    scriptMulti(g, mc);
    ASSERT_EQ(CaptainReceiveCubeInfo(&c), QOV_OK);
    EXPECT_EQ(g.at, g.stream.size());
    const QovrskPrivate* q = computeOf(&c);
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(q->stateCount, 7) << "the widest share";
    EXPECT_EQ(q->shape.statesPerCube, 1);
    EXPECT_EQ(ns.query.statesByCube, 1);
    ASSERT_NE(q->cubeStateCounts, nullptr);
    const int32_t want[3] = {2, 7, 7};
    /* per thread and cube: states, first state and absolute first state (the file's offset plus the first) */
    const struct { int32_t count, first, abs; } blocks[3][3] = {
        {{1, 0, 0}, {3, 0, 100}, {3, 0, 100}},
        {{1, 1, 1}, {2, 3, 103}, {2, 3, 103}},
        {{0, 2, 2}, {2, 5, 105}, {2, 5, 105}},
    };
    for (int32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(q->cubeStateCounts[i], want[i]) << "cube " << i;
        EXPECT_EQ(qovrskCubeStates(q, i), want[i]);
        for (int32_t t = 0; t < 3; ++t) {
            const ThreadCtx* x = q->threads[t];
            SCOPED_TRACE(testing::Message() << "cube " << i << " thread " << t);
            EXPECT_EQ(qovrskThreadCubeStates(x, i), blocks[t][i].count);
            EXPECT_EQ(qovrskThreadCubeFirst(x, i), blocks[t][i].first);
            EXPECT_EQ(x->cubeEndState[i], blocks[t][i].first + blocks[t][i].count);
            ASSERT_NE(x->cubeAbsFirstState, nullptr);
            EXPECT_EQ(x->cubeAbsFirstState[i], blocks[t][i].abs);
        }
    }
}

TEST_F(CubeInfo, TwoCubesOnOneFileGiveItsTextToTheFirst) {
    ns.options.runFlags = OSTREL_RUN_SUBCUBES;
    ns.base.cubeCount = 2;
    MultiCase mc = multi(1, {0, 0}, {47, 47});
    scriptMulti(g, mc);
    ASSERT_EQ(CaptainReceiveCubeInfo(&c), QOV_OK);
    EXPECT_EQ(g.ops, transcriptOf(mc));
    CaptainCubes* k = captainCubesOf(&c);
    EXPECT_STREQ(k->cube[0].text, "FILE0");
    EXPECT_EQ(k->cube[1].text, nullptr);
    EXPECT_EQ(k->cubeOfFile[0], 0);
    EXPECT_EQ(k->totalHorizons, 3);
}

TEST_F(CubeInfo, MoreFilesThanCubesAreRefusedAfterTheStepIsTakenToItsCheck) {
    ns.options.runFlags = OSTREL_RUN_SUBCUBES;
    ns.base.cubeCount = 2;
    MultiCase mc = multi(3, {0, 1}, {47, 47});          /* file 2 has no cube */
    scriptMulti(g, mc);
    EXPECT_EQ(CaptainReceiveCubeInfo(&c), QOV_S_BADARG);
    std::vector<std::string> upToCheck = transcriptOf(mc);
    upToCheck.resize(upToCheck.size() - 5);     /* the maps are not sent after a failed check */
    EXPECT_EQ(g.ops, upToCheck);
    EXPECT_EQ(static_cast<QovStatus>(g.voted), QOV_S_BADARG) << "the Captain votes its failure";
    EXPECT_TRUE(logged(L"names 3 cube files for 2 cubes"));
}

TEST_F(CubeInfo, OneCubeComesFromTheOptionsAndItsKindsPlaceTheOutputVariables) {
    ns.options.mitCount = 3;
    ns.options.cptyCount = 4;
    NameInfo outs[3] = {};
    outs[0].attr[3] = 11;
    outs[1].attr[3] = 3;
    outs[2].attr[3] = 11;                        /* a later 11 wins */
    ns.outVars = outs;
    ns.outVarCount = 3;
    g.f64(0.5);
    g.f64(0.25);
    for (int32_t x = 0; x < 12; ++x) {
        if (x == 11) g.i32(0);
        g.chars(x == 5 ? "/w/pos" : x == 6 ? "/w/result" : "", CUBE_TEXT_BYTES);
    }
    ASSERT_EQ(CaptainReceiveCubeInfo(&c), QOV_OK);
    EXPECT_EQ(g.ops[0], "bcast double 1");
    EXPECT_EQ(g.ops[1], "bcast double 1");
    EXPECT_EQ(g.ops.size(), 15u);
    CaptainCubes* k = captainCubesOf(&c);
    EXPECT_EQ(k->cubes, 1);
    EXPECT_EQ(k->cube[0].mitCount, 3);
    EXPECT_EQ(k->data[0].cptyCount, 4);
    EXPECT_EQ(ns.cubes[0].firstHorizon, 0);
    EXPECT_EQ(ns.cubes[0].horizonCount, ns.horizons) << "one cube holds the run's horizons";
    EXPECT_EQ(k->data[0].d[1], 0.25);
    EXPECT_EQ(k->data[0].outPos[0], 2);
    EXPECT_EQ(k->data[0].outPos[1], 1);
    EXPECT_EQ(k->data[0].outPos[2], -1);
    EXPECT_EQ(k->data[0].map1, nullptr);
    EXPECT_EQ(std::string(k->paths[CPB_POS], 6), "/w/pos");
    EXPECT_EQ(std::string(k->paths[CPB_RESULT], 9), "/w/result");
    EXPECT_EQ(k->totalHorizons, 1);
}

/* ------------------------------------------------ Mapped loading (step 40) */

/*
** The scenario cash-flow object a positions slice recorded: step 40 keeps
** it as the cube's, with its key and block; a query's second load keeps
** the same set.
*/
TEST_F(Loading, StepFortyKeepsTheScenarioCashFlowObjectsTheSliceRecorded) {
    static const int32_t first[2] = {0, 1}, counts[2] = {1, 1}, types[2] = {0, -1};
    static const double values[4] = {45000, 1.5, 45365, 2.5};
    static const char* legs[1] = {"FEES"};
    const CbfScenCfPosition block{2, 0, first, counts, types, reinterpret_cast<const uint8_t*>(values)};
    CbfScenCfObject o{};
    strncpy(o.name, "BONDFLOWS", sizeof o.name);
    o.P = 1;
    o.G = SCENCF_KIND_CASHFLOW;
    o.third = SCENCF_KEYS_POSITION;
    o.Y = 4;
    o.F = 2;
    o.textCount = 1;
    o.texts = legs;
    o.flag = 3;             /* described, states by index */
    o.positions = &block;
    o.trailing = reinterpret_cast<const uint8_t*>("p002");
    const TempFile pos("pos", positionsSlice(k.h, {"p001", "p002", "p003"}, 1, &o));
    const TempFile result("result", {});
    cubeInfo(pos.path, result.path);
    ASSERT_EQ(LoadPositions(&c), QOV_OK);
    ASSERT_EQ(ns.scenCfCubeCount, 1);
    ScenCfSet* set = ns.scenCfCubes[0];
    ASSERT_NE(set, nullptr);
    ASSERT_EQ(set->count, 1);
    const ScenCfObject& x = set->objects[0];
    EXPECT_STREQ(x.name, "BONDFLOWS");
    EXPECT_EQ(x.stateIndexFlag, 1);
    ASSERT_EQ(x.valueTypeCount, 1);
    EXPECT_STREQ(x.valueTypes[0], "FEES");
    ASSERT_EQ(x.keptKeys, 1);
    EXPECT_EQ(std::string(x.keptKeyStore, 4), "p002");
    EXPECT_EQ(std::vector<double>(x.keyBlocks[0].values, x.keyBlocks[0].values + 4), std::vector<double>(values, values + 4));
    EXPECT_EQ(x.keyBlocks[0].stateObs[1], 1);
    ASSERT_EQ(LoadDetailPositions(&c), QOV_OK);
    EXPECT_EQ(ns.scenCfCubes[0], set) << "a second load keeps the cube's set";
    CleanupScenCf(&ns);
    EXPECT_EQ(ns.scenCfCubes, nullptr);
}

TEST_F(Loading, StepFortyMapsThePositionsAndOpensAnEmptyFileWithoutMappingIt) {
    const TempFile pos("pos", positionsSlice(k.h, {"p001", "p002", "p003"}));
    const TempFile result("result", {});
    cubeInfo(pos.path, result.path);
    ASSERT_EQ(LoadPositions(&c), QOV_OK);
    EXPECT_EQ(g.ops.back(), "allreduce");
    EXPECT_EQ(g.voted, 0);
    CaptainCubes* k = captainCubesOf(&c);
    const CubeQueryData& d = k->data[0];
    EXPECT_EQ(d.positionCount, 3);
    EXPECT_EQ(k->totalPositions, 3);
    EXPECT_EQ(k->cube[0].maxRowLength, 4);
    const CubeCtx& cc = computeOf(&c)->cubes[0];
    ASSERT_NE(cc.positionRows, nullptr);
    EXPECT_EQ(qovrrcGetNumRows(cc.positionRows), 3);
    ASSERT_NE(d.firstRows, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(d.firstRows) + 4, 4), "p002");
    EXPECT_EQ(d.results.opened, 1) << "a size-0 file is opened";
    EXPECT_EQ(d.results.bytes, nullptr) << "and not mapped";
    EXPECT_EQ(d.levmap.opened, 0) << "an empty path is skipped";
    EXPECT_EQ(k->loaded, 1);
    /* a query loads the positions again: the maxima only, over the same mapping */
    ASSERT_EQ(LoadDetailPositions(&c), QOV_OK);
    EXPECT_EQ(k->data[0].positionCount, 3);
    EXPECT_EQ(k->data[0].firstRows, nullptr);
    EXPECT_EQ(k->cube[0].maxRowLength, 4);
}

/* What the methods' runtime was told of the currency look-ups of old cubes (slots 49 and 53). */
struct FxCalls {
    std::vector<int32_t> made;              /* slot 49: look-ups made */
    std::vector<int32_t> filled;            /* slot 53: per call the cube index */
    std::vector<std::string> codes;         /* and its currency codes, three characters each */
    std::vector<std::vector<double>> rates; /* and their rates */
} gFx;

QovStatus fxMake(void**, int32_t count) {
    gFx.made.push_back(count);
    return QOV_OK;
}

QovStatus fxFill(void**, int32_t index, int32_t count, const char* codes, const double* rates) {
    gFx.filled.push_back(index);
    gFx.codes.emplace_back(codes, 3 * static_cast<size_t>(count));
    gFx.rates.emplace_back(rates, rates + count);
    return QOV_OK;
}

/*
** The detail load of a cube older than version 39 makes the methods one
** currency look-up per cube (its list goes to that cube's look-up when the
** positions carry one); a newer cube makes none.
*/
TEST_F(Loading, TheDetailLoadOfAnOldCubeMakesItsCurrencyLookUps) {
    const TempFile pos("pos", positionsSlice(k.h, {"p001", "p002"}));
    const TempFile result("result", {});
    cubeInfo(pos.path, result.path);
    ASSERT_EQ(LoadPositions(&c), QOV_OK);
    void* slots[64] = {};
    slots[49] = reinterpret_cast<void*>(fxMake);
    slots[53] = reinterpret_cast<void*>(fxFill);
    PricingProgram prog{};
    prog.runtime = slots;
    ns.program = &prog;
    CaptainCubes* k = captainCubesOf(&c);
    for (const int32_t version : {38, 113}) {
        SCOPED_TRACE(version);
        gFx = FxCalls{};
        k->cube[0].version = version;
        ASSERT_EQ(LoadDetailPositions(&c), QOV_OK);
        EXPECT_EQ(gFx.made, version < 39 ? std::vector<int32_t>{1} : std::vector<int32_t>{});
        EXPECT_TRUE(gFx.filled.empty()) << "these positions carry no currency list";
    }
    ns.program = nullptr;
}

/*
** A POSITIONS slice as cubes before version 39 were written: the rows (4
** bytes each) and, in place of the per-position byte map, the currencies of
** the positions with their rates; no per-thread counts (before version 50),
** and an empty scenario cash-flow block after it.
*/
std::vector<uint8_t> oldPositionsSlice(const std::vector<std::string>& rows, const std::string& codes,
                                       const std::vector<double>& rates) {
    std::vector<uint8_t> b;
    auto put = [&b](const void* p, size_t n) {
        const uint8_t* x = static_cast<const uint8_t*>(p);
        b.insert(b.end(), x, x + n);
    };
    auto i32 = [&put](int32_t v) { put(&v, 4); };
    const int32_t R = static_cast<int32_t>(rows.size()), n = static_cast<int32_t>(rates.size());
    i32(4); /* A */
    i32(4); /* Z */
    i32(R);
    i32(0);
    for (const std::string& r : rows) put(r.data(), 4);
    i32(n);
    i32(0);
    put(codes.data(), 3 * static_cast<size_t>(n));
    b.resize(b.size() + (8 - 3 * static_cast<size_t>(n) % 8) % 8, 0); /* the codes padded to 8 */
    put(rates.data(), 8 * rates.size());
    const double length = 8; /* the scenario cash-flow block: no objects */
    put(&length, 8);
    i32(0);
    i32(0);
    return b;
}

/*
** Each stored cube is read in the layout of its own version, as its cube
** record names it: a version-38 positions file gives the methods its
** currencies and rates (slot 53) and its rows, a newest-layout file of the
** same run its rows and no currencies.
*/
TEST_F(Loading, EachCubeIsReadInTheLayoutOfItsOwnVersion) {
    const TempFile oldPos("pos38", oldPositionsSlice({"p001", "p002", "p003"}, "USDEUR", {1.25, 0.8}));
    const TempFile newPos("pos113", positionsSlice(k.h, {"q001", "q002"}));
    ns.options.runFlags = OSTREL_RUN_SUBCUBES;
    ns.base.cubeCount = 2;
    ns.options.threadsPerNode = 1;
    ASSERT_EQ(CaptainComputeCreate(&c), QOV_OK);
    MultiCase mc = multi(2, {0, 1}, {38, 113});
    mc.posPaths = {oldPos.path, newPos.path};
    scriptMulti(g, mc);
    ASSERT_EQ(CaptainReceiveCubeInfo(&c), QOV_OK);
    QovrskPrivate* q = computeOf(&c);
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(q->cubes[0].version, 38);
    EXPECT_EQ(q->cubes[1].version, 113);
    void* slots[64] = {};
    slots[49] = reinterpret_cast<void*>(fxMake);
    slots[53] = reinterpret_cast<void*>(fxFill);
    PricingProgram prog{};
    prog.runtime = slots;
    ns.program = &prog;
    gFx = FxCalls{};
    ASSERT_EQ(LoadDetailPositions(&c), QOV_OK);
    ns.program = nullptr;
    EXPECT_EQ(gFx.made, std::vector<int32_t>{2});
    EXPECT_EQ(gFx.filled, std::vector<int32_t>{0}) << "only the old cube keeps currencies";
    ASSERT_EQ(gFx.codes.size(), 1u);
    EXPECT_EQ(gFx.codes[0], "USDEUR");
    EXPECT_EQ(gFx.rates[0], (std::vector<double>{1.25, 0.8}));
    const struct {
        int32_t version, rows;
        const char* second;
    } want[2] = {{38, 3, "p002"}, {113, 2, "q002"}};
    for (int32_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        CubeFileContext* f = cubeFileOf(q, i);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->version, want[i].version);
        QovStatus st = QOV_OK;
        const CbfPositionsRec* r = qovrcbfGetPositions(f, 0, &st);
        ASSERT_NE(r, nullptr) << std::hex << st;
        EXPECT_EQ(r->R, want[i].rows);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(r->rows) + 4, 4), want[i].second);
        EXPECT_EQ(r->counts[0], want[i].rows) << "one thread holds every row";
    }
}

/* A context made to write an old cube's blocks again writes, and says, the newest layout. */
TEST_F(Loading, AContextForWritingTakesTheNewestLayoutWhateverTheCubesVersion) {
    ns.options.threadsPerNode = 1;
    ASSERT_EQ(CaptainComputeCreate(&c), QOV_OK);
    QovrskPrivate* q = computeOf(&c);
    ASSERT_NE(q, nullptr);
    q->cubes[0].version = 38;
    ASSERT_EQ(InitCubeFile(q, 0, 1), QOV_OK);
    EXPECT_EQ(cubeFileOf(q, 0)->version, CBF_FORMAT_VERSION);
}

TEST_F(Loading, AFileThatCannotBeOpenedIsVotedAndEndsEveryNodeAfterTheCheck) {
    const std::string missing = "/tmp/i43-none-" + std::to_string(getpid());
    for (const bool hidden : {false, true}) {
        SCOPED_TRACE(hidden);
        lines();
        k.captured.lines.clear();
        ns.options.runFlags = hidden ? OSTREL_RUN_GENERIC : 0;
        cubeInfo(missing, "");
        EXPECT_EQ(LoadPositions(&c), TWVS1_CONTROLLED_STOP);
        EXPECT_EQ(static_cast<QovStatus>(g.voted), 0x84BFF904u);
        EXPECT_EQ(logged(L"<System-specific pathname>"), hidden);
        EXPECT_EQ(logged((L"Unable to open '" + std::wstring(missing.begin(), missing.end())).c_str()), !hidden);
        EXPECT_TRUE(logged(L"on machine 'node7'"));
        CaptainCubesRelease(&c);
        CaptainComputeDestroy(&c);
    }
}

TEST_F(Loading, AFileThatCannotBeMappedNamesItsSizeAndTheSystemsReason) {
    /* a directory opens for reading but is no file to map */
    const std::string dir = "/tmp/i116-map-" + std::to_string(getpid());
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    struct stat sb {};
    ASSERT_EQ(stat(dir.c_str(), &sb), 0);
    lines();
    cubeInfo(dir, "");
    EXPECT_EQ(LoadPositions(&c), TWVS1_CONTROLLED_STOP);
    EXPECT_NE(static_cast<QovStatus>(g.voted), 0u) << "the node votes the failure";
    EXPECT_TRUE(logged((L"Unable to load memory map for file '" + std::wstring(dir.begin(), dir.end())).c_str()));
    const std::wstring size = L"The file holds " + std::to_wstring(static_cast<long long>(sb.st_size)) + L" bytes";
    EXPECT_TRUE(logged(size.c_str()));
    EXPECT_TRUE(logged(L"the system says: No such device."));
    CaptainCubesRelease(&c);
    CaptainComputeDestroy(&c);
    rmdir(dir.c_str());
}

TEST_F(Loading, TheFileSystemLineNamesTheMachineUnlessPathsAreHidden) {
    const TempFile pos("fs", positionsSlice(k.h, {"p001"}));
    ns.options.modeFlags = OSTREL_MODE_PROBE_DETAIL;
    cubeInfo(pos.path, "");
    ASSERT_EQ(LoadPositions(&c), QOV_OK);
    EXPECT_TRUE(logged(L"FILESYSTEM-INFO: Machine node7 UtilPct:"));
    EXPECT_TRUE(logged((L"FilePath: " + std::wstring(pos.path.begin(), pos.path.end())).c_str()));
}

TEST_F(Loading, WithoutItsPathBlocksTheDetailLoadFailsWithAMessage) {
    cubeInfo("", "");
    ASSERT_EQ(LoadPositions(&c), QOV_OK);
    CaptainCubes* k = captainCubesOf(&c);
    ns.base.pool->free(ns.base.pool, k->paths[CPB_POS]);
    k->paths[CPB_POS] = nullptr;
    g.ops.clear();
    EXPECT_EQ(LoadDetailPositions(&c), QOV_S_BADARG);
    EXPECT_TRUE(logged(L"their paths are gone"));
    /* it runs inside an option, whose sum carries the failure: a sync point of its own would leave the General behind */
    EXPECT_TRUE(g.ops.empty()) << g.ops.front();
}

/*
** The filter overlap check (-30) of a query run whose cube holds no
** position rows: the Captain loads them again from the cube's file and
** answers the positions that pass both filters. Without the file's path
** it answers no positions, says why, and fails the option at its sum.
*/
TEST_F(Loading, TheOverlapCheckLoadsThePositionsAgainOrAnswersNoneWithItsReason) {
    NameInfo id{};
    memset(id.name, ' ', sizeof id.name);
    memcpy(id.name, "InstID", 6);
    id.attr[0] = 4;
    ns.posVars = &id;
    ns.posVarCount = 1;
    for (const bool pathKept : {true, false}) {
        SCOPED_TRACE(pathKept);
        const TempFile pos("overlap", positionsSlice(k.h, {"p001", "p002", "p003"}));
        cubeInfo(pos.path, "");
        ASSERT_EQ(LoadPositions(&c), QOV_OK);
        CubeCtx& cc = computeOf(&c)->cubes[0];
        qovrrcReleaseRowsContainer(&cc.positionRows);
        CaptainCubes* kept = captainCubesOf(&c);
        if (!pathKept) {
            ns.base.pool->free(ns.base.pool, kept->paths[CPB_POS]);
            kept->paths[CPB_POS] = nullptr;
        }
        g.stream.clear();
        g.at = 0;
        g.sent.clear();
        k.captured.lines.clear();
        g.i32s({-30, 2});
        for (const std::string text : {"InstID ne 'p001'", "InstID ne 'p003'"}) {
            g.i32(static_cast<int32_t>(text.size()));
            g.chars(text, text.size());
        }
        g.i32(0);
        CpnQueryStep s{};
        s.c = &c;
        int32_t word = 1;
        const QovStatus st = CpnCheckQueryOpts(&s, &word);
        portfClean(c.portFilter);
        c.portFilter = nullptr;
        std::vector<uint8_t> want(4, 0);
        if (pathKept) {
            EXPECT_EQ(st, QOV_OK);
            EXPECT_EQ(word, 0) << "the loop ran to the end word";
            ASSERT_NE(cc.positionRows, nullptr) << "the rows are loaded again";
            EXPECT_EQ(qovrrcGetNumRows(cc.positionRows), 3);
            want[0] = 1;
            const std::string instid = "p002" + std::string(252, ' ');
            want.insert(want.end(), instid.begin(), instid.end());
            want.push_back(1);
            want.push_back(1);
        } else {
            EXPECT_EQ(st, TWVS1_CONTROLLED_STOP) << "the option fails at its sum";
            EXPECT_EQ(word, -30);
            EXPECT_EQ(cc.positionRows, nullptr);
        }
        EXPECT_EQ(g.sent, want) << "the count, then each position's InstID and membership bytes";
        EXPECT_EQ(g.at, pathKept ? g.stream.size() : g.stream.size() - 4) << "both filters are received whatever fails";
        EXPECT_EQ(g.voted, pathKept ? 0 : 1);
        EXPECT_EQ(lines().empty(), pathKept) << "a cube without its positions is journalled";
        CaptainCubesRelease(&c);
        CaptainComputeDestroy(&c);
    }
}

/*
** A cube of five positions priced over seven states on T threads, through
** steps 16 and 40: state s of position p is 100(p + 1) + s; its level map
** and its market-state file when they are given. The query view, or null.
*/
QueryCubes* Loading::loadQueryCube(int32_t T, const std::vector<uint8_t>* levels, const std::vector<uint8_t>* states) {
    ns.options.threadsPerNode = T;
    if (CaptainComputeCreate(&c) != QOV_OK) return nullptr;
    if (ValueSet(&c, VALUESET_STATE_COUNT, kStates, nullptr) != QOV_OK) return nullptr;
    QovrskPrivate* q = computeOf(&c);
    /* the node price file as the pricing pass writes it: per thread its states, then the closing area */
    std::vector<int32_t> lengths, first;
    for (int32_t t = 0, at = 0; t < T; ++t) {
        const ThreadCtx* x = q->threads[t];
        lengths.push_back(static_cast<int32_t>(calcPriceRowSizeNonStress(x, x->stateCount, q->valuesPerState,
                                                                         q->shape.valuesPerHorizon, q->shape.mtmValues, true)));
        first.push_back(at);
        at += x->stateCount;
    }
    auto value = [&](int32_t t, int32_t p, int32_t k) {
        return k < q->threads[t]->stateCount ? stateValue(p, first[static_cast<size_t>(t)] + k) : 0.5 * (p + 1);
    };
    std::vector<std::string> rows;
    for (int32_t p = 0; p < kPositions; ++p) rows.push_back("p00" + std::to_string(p));
    const std::string tag = std::to_string(T);
    files.clear();
    files.push_back(std::make_unique<TempFile>("qpos" + tag, positionsSlice(k.h, rows, T)));
    files.push_back(std::make_unique<TempFile>("qprice" + tag, cbftest::pricesSlice(k.h, kPositions, lengths, value)));
    files.push_back(std::make_unique<TempFile>("qlev" + tag, levels != nullptr ? *levels : std::vector<uint8_t>{}));
    files.push_back(std::make_unique<TempFile>("qmkt" + tag, states != nullptr ? *states : std::vector<uint8_t>{}));
    g.f64(0);
    g.f64(0);
    for (int32_t x = 0; x < 12; ++x) {
        if (x == 11) g.i32(0);
        std::string path = x == 5 ? files[0]->path : x == 1 ? files[1]->path : "";
        if (x == 0 && levels != nullptr) path = files[2]->path;
        if (x == 4 && states != nullptr) path = files[3]->path;
        g.chars(path, CUBE_TEXT_BYTES);
    }
    if (CaptainReceiveCubeInfo(&c) != QOV_OK) return nullptr;
    g.put("ga", 2);
    const QovStatus loaded = LoadPositions(&c);
    std::wstring all;
    for (const std::wstring& l : lines()) all += l + L"\n";
    EXPECT_EQ(loaded, QOV_OK) << std::string(all.begin(), all.end());
    return loaded == QOV_OK ? c.queryCubes : nullptr;
}

/* The cube of loadQueryCube released, and the scripted General made ready for the next. */
void Loading::unloadQueryCube() {
    CaptainCubesRelease(&c);
    CaptainComputeDestroy(&c);
    g.stream.clear();
    g.at = 0;
    files.clear();
}

TEST_F(Loading, TheQueryEngineSeesTheCubesPricesAndSumsEveryPositionIntoOneCell) {
    for (const int32_t T : {1, 3}) {
        SCOPED_TRACE(T);
        QueryCubes* v = loadQueryCube(T);
        ASSERT_NE(v, nullptr);
        ASSERT_EQ(v->cubeCount, 1);
        EXPECT_EQ(v->cubes[0].positions, kPositions);
        EXPECT_EQ(v->totalStates, kStates);
        QOVPoolParams pp{};
        QOVPool* pool = k.h->qovPoolCreate(k.h, &pp, L"CaptQueryPool", nullptr);
        OSTREL_CROSINFO record{};
        int32_t headerRows = 0;
        QueryHeader* headers = nullptr;
        int32_t* classKeys = nullptr;
        ASSERT_EQ(RunQuery(v, pool, &record, nullptr, &headerRows, &headers, &classKeys, 1), QOV_OK);
        ASSERT_GE(headerRows, 1);
        std::vector<double> row(kStates + 1);
        ASSERT_NE(GetQueryRow(v, &headers[0], row.data(), kStates + 1), nullptr);
        EXPECT_EQ(headers[0].frequency, kPositions);
        for (int32_t s = 0; s < kStates; ++s) {
            double want = 0;
            for (int32_t p = 0; p < kPositions; ++p) want += 100.0 * (p + 1) + s;
            EXPECT_EQ(row[static_cast<size_t>(s)], want) << s;
        }
        FreeQueryMemory(v);
        pool->destroy(pool);
        unloadQueryCube();
    }
}

/* The price window each thread's rows of the mapped price file get from the setting; a bad value is a warning. */
TEST_F(Loading, TheMappedPricesGetThePriceWindowOfTheSettingAndABadSettingIsAWarning) {
    const struct {
        const char* setting;
        uint64_t window;
        bool warned;
    } cases[] = {{"", 16ull << 20, false},  {"1", 1ull << 20, false},
                 {"OFF", 0, false},         {"no", 0, false},
                 {"0", 0, false},           {"12x", 16ull << 20, true},
                 {"-1", 16ull << 20, true}, {"99999999", 16ull << 20, true}};
    for (const auto& x : cases) {
        SCOPED_TRACE(x.setting);
        ASSERT_EQ(qovh_set_text(k.h, "OSENV.TAVREL_PRICE_WINDOW", x.setting), QOV_OK);
        k.captured.lines.clear();
        ASSERT_NE(loadQueryCube(3), nullptr);
        const RowsContainer* rc = computeOf(&c)->cubes[0].prices;
        ASSERT_NE(rc, nullptr);
        ASSERT_EQ(rc->partCount, 1);
        for (int32_t t = 0; t < 3; ++t) EXPECT_EQ(rc->parts[0].sources[t].window, x.window) << t;
        EXPECT_EQ(logged(L"OSENV.TAVREL_PRICE_WINDOW"), x.warned);
        unloadQueryCube();
    }
    qovh_set_text(k.h, "OSENV.TAVREL_PRICE_WINDOW", "");
}

/* A class variable of the query step: name, numeric or 4-character text. */
NameInfo classVar(const char* name, bool numeric) {
    NameInfo n{};
    strncpy(n.name, name, sizeof n.name);
    n.kind = numeric ? 1 : 0;
    n.attr[0] = numeric ? 8 : 4;
    n.attr[2] = -1;
    return n;
}

/*
** The stored cube keeps its own level numbers of InstType and Rating (its
** map and one key per price row); the query step's levels already hold
** "CAP " (met first, level 0), so every stored level must be translated:
** each row of a grouped query is then the sum of exactly the positions of
** its values.
*/
TEST_F(Loading, AQueryByInstrumentTypeGivesEachTypeTheSumOfItsPositions) {
    NameInfo vars[2] = {classVar("InstType", false), classVar("Rating", true)};
    const double ratings[2] = {2.5, 1.0};
    const ClassVarValues values[2] = {{3, 4, reinterpret_cast<const uint8_t*>("SWAPBONDCAP ")},
                                      {2, 8, reinterpret_cast<const uint8_t*>(ratings)}};
    const std::vector<int32_t> type = {1, 0, 1, 2, 0}, rating = {0, 1, 1, 0, 0};   /* stored levels per position */
    std::vector<int32_t> stored = type;
    stored.insert(stored.end(), rating.begin(), rating.end());
    const char* const typeName[3] = {"SWAP", "BOND", "CAP "};
    struct Case {
        std::vector<int32_t> classIndex;
        int32_t groups;                 /* distinct value combinations among the positions */
    };
    const Case cases[] = {{{-1, -2}, 3}, {{-1, -1}, 5}, {{-2, -1}, 2}};
    for (const int32_t T : {1, 3}) {
        SCOPED_TRACE(T);
        ns.classVars = 2;
        ns.nameInfo = vars;
        ns.nameInfoCount = 2;
        const std::vector<uint8_t> levels = cbftest::levelsSlice(k.h, kPositions, stored, 0, {}, {values[0], values[1]}, T);
        QueryCubes* v = loadQueryCube(T, &levels);
        ASSERT_NE(v, nullptr);
        QovrskPrivate* q = computeOf(&c);
        /* the query step's set-up: its levels, the cubes' blocks, the class variables of its keys */
        ASSERT_EQ(SetupCCRezu(&ns, q, ns.base.pool, vars, 2, 0, 0), QOV_OK);
        v->ccvars = q->ccvars;
        v->K = 2;
        ASSERT_EQ(LoadLevKeysAndCcRezuDBlks(q), QOV_OK);
        ASSERT_EQ(qovrskccMerge(q->ccvars, 0, "CAP ", 0, 0), 0);
        QOVPoolParams pp{};
        for (const Case& x : cases) {
            SCOPED_TRACE(x.classIndex[0] * 10 + x.classIndex[1]);
            ASSERT_EQ(qovrskccCreateLevelKeysForQuery(q, x.classIndex.data(), OSTREL_QK_STATS, 0), QOV_OK);
            OSTREL_CROSINFO record{};
            for (const int32_t i : x.classIndex) record.word0 += i != -2, record.word4 += i == -1;
            QOVPool* pool = k.h->qovPoolCreate(k.h, &pp, L"CaptQueryPool", nullptr);
            int32_t rows = 0;
            QueryHeader* headers = nullptr;
            int32_t* classKeys = nullptr;
            ASSERT_EQ(RunQuery(v, pool, &record, x.classIndex.data(), &rows, &headers, &classKeys, 1), QOV_OK);
            EXPECT_EQ(rows, x.groups);
            std::vector<double> row(kStates + 1);
            for (int32_t h = 0; h < rows; ++h) {
                SCOPED_TRACE(h);
                const uint8_t* t = x.classIndex[0] == -1 ? qovrskccInt2Key(q->ccvars, 0, classKeys[2 * h]) : nullptr;
                const uint8_t* r = x.classIndex[1] == -1 ? qovrskccInt2Key(q->ccvars, 1, classKeys[2 * h + 1]) : nullptr;
                ASSERT_EQ(t == nullptr, x.classIndex[0] != -1);
                ASSERT_EQ(r == nullptr, x.classIndex[1] != -1);
                std::vector<double> want(kStates, 0.0);
                int32_t frequency = 0;
                for (int32_t p = 0; p < kPositions; ++p) {
                    if (t != nullptr && memcmp(t, typeName[type[static_cast<size_t>(p)]], 4) != 0) continue;
                    if (r != nullptr && memcmp(r, &ratings[rating[static_cast<size_t>(p)]], 8) != 0) continue;
                    ++frequency;
                    for (int32_t s = 0; s < kStates; ++s) want[static_cast<size_t>(s)] += stateValue(p, s);
                }
                EXPECT_EQ(headers[h].frequency, frequency);
                ASSERT_NE(GetQueryRow(v, &headers[h], row.data(), kStates + 1), nullptr);
                for (int32_t s = 0; s < kStates; ++s) EXPECT_EQ(row[static_cast<size_t>(s)], want[static_cast<size_t>(s)]) << s;
            }
            FreeQueryMemory(v);
            pool->destroy(pool);
        }
        /* the levels are made once: a later query adds none */
        EXPECT_EQ(qovrskccGetNumLevels(q->ccvars, 0), 3);
        EXPECT_EQ(qovrskccGetNumLevels(q->ccvars, 1), 2);
        unloadQueryCube();
    }
}

/*
** A stored cube whose base cells keep their instruments: the levels of its
** instrument identifier are the values of its map, added after the level
** the node already holds ("CAP " is 0), and its instrument map gives each
** instrument number (its place in the map) that level; the cube gets no
** key column of the variable, and its keys by position are refused.
*/
TEST_F(Loading, TheInstrumentIdentifierOfABaseCellCubeMapsEachInstrumentNumberToItsLevel) {
    NameInfo vars[1] = {classVar("InstID", false)};
    const ClassVarValues values[1] = {{3, 4, reinterpret_cast<const uint8_t*>("SWAPBONDCAP ")}};
    const std::vector<int32_t> stored = {1, 0, 1, 2, 0};
    ns.classVars = 1;
    ns.nameInfo = vars;
    ns.nameInfoCount = 1;
    const std::vector<uint8_t> levels = cbftest::levelsSlice(k.h, kPositions, stored, 0, {}, {values[0]});
    ASSERT_NE(loadQueryCube(1, &levels), nullptr);
    QovrskPrivate* q = computeOf(&c);
    /* the cube as a loaded base-cell cube with instrument entries marks it */
    q->shape.baseCells = 1;
    q->cubes[0].cubeFile->baseCells = 1;
    q->cubes[0].cubeFile->X = 0;
    ASSERT_EQ(SetupCCRezu(&ns, q, ns.base.pool, vars, 1, 0, 0), QOV_OK);
    EXPECT_EQ(qovrskccGetBcInstIdIdx(q->ccvars, 0), 0);
    ASSERT_EQ(LoadLevKeysAndCcRezuDBlks(q), QOV_OK);
    ASSERT_EQ(qovrskccMerge(q->ccvars, 0, "CAP ", 0, 0), 0);
    EXPECT_EQ(qovrskccCreateLevelKeys(q, 0, CC_KEYS_BY_POSITION), 0x803FC009u);
    int32_t count = -1;
    EXPECT_EQ(qovrskccGetBcInstMap(q->ccvars, 0, &count), nullptr) << "none before the levels";
    ASSERT_EQ(qovrskccCreateLevelKeys(q, 0, CC_KEYS_BY_LEVEL_KEY), QOV_OK);
    const int32_t* map = qovrskccGetBcInstMap(q->ccvars, 0, &count);
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(std::vector<int32_t>(map, map + count), (std::vector<int32_t>{1, 2, 0}));
    EXPECT_EQ(qovrskccGetNumLevels(q->ccvars, 0), 3);
    ASSERT_NE(qovrskccInt2Key(q->ccvars, 0, 2), nullptr) << "the levels' values, for the keys the General receives";
    EXPECT_EQ(memcmp(qovrskccInt2Key(q->ccvars, 0, 2), "BOND", 4), 0);
    const LevKeyTable* keys = q->cubes[0].levelKeys;
    EXPECT_TRUE(keys == nullptr || keys->rowCols == nullptr || keys->rowCols[0] == nullptr) << "no key column";
    unloadQueryCube();
}

/*
** By position (set B) the keys are those of the position rows: the level
** map keeps a second, different arrangement of stored levels for the
** positions, and each position row's key is the node's level of its own
** stored level, whatever the value rows say; made once.
*/
TEST_F(Loading, ByPositionEachPositionRowGetsTheNodesLevelOfItsOwnStoredLevel) {
    NameInfo vars[1] = {classVar("InstType", false)};
    const ClassVarValues values[1] = {{3, 4, reinterpret_cast<const uint8_t*>("SWAPBONDCAP ")}};
    const std::vector<int32_t> byRow = {1, 0, 1, 2, 0}, byPosition = {2, 2, 0, 1, 0};
    const int32_t node[3] = {1, 2, 0};   /* SWAP, BOND come after the node's "CAP " (level 0) */
    for (const int32_t T : {1, 3}) {
        SCOPED_TRACE(T);
        ns.classVars = 1;
        ns.nameInfo = vars;
        ns.nameInfoCount = 1;
        const std::vector<uint8_t> levels = cbftest::levelsSlice(k.h, kPositions, byRow, kPositions, byPosition, {values[0]}, T);
        QueryCubes* v = loadQueryCube(T, &levels);
        ASSERT_NE(v, nullptr);
        QovrskPrivate* q = computeOf(&c);
        ASSERT_EQ(SetupCCRezu(&ns, q, ns.base.pool, vars, 1, 0, 0), QOV_OK);
        ASSERT_EQ(LoadLevKeysAndCcRezuDBlks(q), QOV_OK);
        ASSERT_EQ(qovrskccMerge(q->ccvars, 0, "CAP ", 0, 0), 0);
        ASSERT_EQ(qovrskccCreateLevelKeys(q, 0, CC_KEYS_BY_POSITION), QOV_OK);
        const LevKeyTable* keys = q->cubes[0].levelKeys;
        ASSERT_NE(keys, nullptr);
        ASSERT_NE(keys->posCols, nullptr);
        ASSERT_GE(keys->posCap, kPositions);
        EXPECT_EQ(keys->rowCols == nullptr || keys->rowCols[0] == nullptr, true) << "set A is not made by position";
        for (int32_t p = 0; p < kPositions; ++p)
            EXPECT_EQ(keys->posCols[0][p], node[byPosition[static_cast<size_t>(p)]]) << p;
        ASSERT_EQ(qovrskccCreateLevelKeys(q, 0, CC_KEYS_BY_POSITION), QOV_OK);
        EXPECT_EQ(qovrskccGetNumLevels(q->ccvars, 0), 3) << "the levels are made once";
        unloadQueryCube();
    }
}

/* A MKTSTATES slice of the cube's states on two threads (four and three, one horizon) whose base state holds the given values. */
std::vector<uint8_t> statesSlice(QOVHandle* h, const std::vector<double>& base) {
    cbftest::CubeCtxOn w(h, 2, 1);
    cbftest::MemFile f;
    static const int32_t samples[2] = {4, 3};
    const int32_t S = static_cast<int32_t>(base.size());
    EXPECT_EQ(qovrcbfInitSliceWrite(w.c, CBF_SLICE_MKTSTATES, f.file()), QOV_OK);
    EXPECT_EQ(qovrcbfInitSampleInfo(w.c, samples, 1), QOV_OK);
    /* each thread's block holds S values for each of its m x samples states */
    std::vector<double> t0(base.size() * 4, 7.0), t1(base.size() * 3, 8.0);
    const double* const threads[2] = {t0.data(), t1.data()};
    EXPECT_EQ(qovrcbfSetMktStatesDetails(w.c, S, base.data(), threads), QOV_OK);
    EXPECT_EQ(qovrcbfWriteCubeFile(w.c, CBF_SLICE_MKTSTATES), QOV_OK);
    return f.bytes;
}

/*
** The stored base state of the cube becomes the context's state vector and
** the threads' base state; a state longer than the run's market variables
** is refused for every file version, and an old file's must match exactly;
** a cube without market states gets missing values without a file; a
** second call keeps what the first loaded.
*/
TEST_F(Loading, TheStoredBaseStateBecomesTheThreadsBaseStateWhenItsLengthFits) {
    NameInfo marketVars[3] = {};
    for (NameInfo& m : marketVars) m.kind = 1;
    c.stateVars = marketVars;
    c.stateVarCount = 3;
    ns.options.marketRowWidth = 3;
    const uint64_t missingBits = 0xFFFFFE0000000000ull;
    double missing = 0;
    memcpy(&missing, &missingBits, 8);
    struct Case {
        std::vector<double> base;   /* the stored base state */
        int32_t version;
        int32_t mode200;
        QovStatus want;
        std::vector<double> vector; /* the context's vector after the load */
    };
    const Case cases[] = {
        {{1.5, 2.5}, 113, 0, QOV_OK, {1.5, 2.5, missing}},          /* shorter than the variables: the rest missing */
        {{1.5, 2.5, 3.5}, 46, 0, QOV_OK, {1.5, 2.5, 3.5}},          /* an old file of exactly the variables */
        {{1.5, 2.5}, 46, 0, 0x803FC009u, {}},                       /* an old file must match */
        {{1, 2, 3, 4}, 113, 0, 0x803FC009u, {}},                    /* longer than the variables: refused */
        {{1.5}, 113, 1, QOV_OK, {missing, missing, missing}},       /* no market states: no file is read */
    };
    for (const Case& x : cases) {
        SCOPED_TRACE(x.base.size() * 1000 + x.version);
        c.stateRow = nullptr;
        /* a cube without market states keeps a whole file all the same: its values must not be taken */
        const std::vector<uint8_t> states = statesSlice(k.h, x.base);
        ASSERT_NE(loadQueryCube(2, nullptr, &states), nullptr);
        CaptainCubes* cubes = captainCubesOf(&c);
        cubes->cube[0].version = x.version;
        cubes->cube[0].mode200 = x.mode200;
        EXPECT_EQ(LoadMarketStates(&c), x.want);
        if (x.want == QOV_OK) {
            ASSERT_NE(c.stateRow, nullptr);
            /* bit for bit: the missing value is a NaN */
            std::vector<uint64_t> got(3), want(3);
            memcpy(got.data(), c.stateRow, 24);
            memcpy(want.data(), x.vector.data(), 24);
            EXPECT_EQ(got, want);
            const QovrskPrivate* q = computeOf(&c);
            for (int32_t t = 0; t < 2; ++t) EXPECT_EQ(q->threads[t]->baseState, c.stateRow) << t;
            EXPECT_EQ(cubes->mktStates[0].opened, x.mode200 == 0 ? 1 : 0);
            /* loaded once: a second call leaves the vector as it is */
            c.stateRow[0] = 9.0;
            EXPECT_EQ(LoadMarketStates(&c), QOV_OK);
            EXPECT_EQ(c.stateRow[0], 9.0);
        }
        unloadQueryCube();
    }
}

/*
** A node that keeps its states per cube reads a cube's market-state file
** in that cube's own thread shares: 7 states written as 4 and 3 load on a
** node whose widest share is 10 (5 and 5 a thread).
*/
TEST_F(Loading, ACubesMarketStatesAreReadInItsOwnSharesWhenTheNodeKeepsStatesPerCube) {
    NameInfo marketVars[3] = {};
    for (NameInfo& m : marketVars) m.kind = 1;
    c.stateVars = marketVars;
    c.stateVarCount = 3;
    ns.options.marketRowWidth = 3;
    const std::vector<uint8_t> states = statesSlice(k.h, {1.5, 2.5, 3.5});
    ASSERT_NE(loadQueryCube(2, nullptr, &states), nullptr);
    QovrskPrivate* q = computeOf(&c);
    const int32_t widest = 10, own[1] = {kStates};
    ValueSet(q, CV_STATE_COUNT, &widest);
    ASSERT_EQ(SetCubeStateCounts(q, own), QOV_OK);
    EXPECT_EQ(LoadMarketStates(&c), QOV_OK);
    const CubeFileContext* file = cubeFileOf(q, 0);
    ASSERT_NE(file, nullptr);
    ASSERT_NE(file->sampleCounts, nullptr);
    EXPECT_EQ(file->sampleCounts[0], 4);
    EXPECT_EQ(file->sampleCounts[1], 3);
    unloadQueryCube();
}

/* A PARAMETERS slice of method 10 over n factors with the given arrays (empty: absent). */
std::vector<uint8_t> parametersSlice(QOVHandle* h, int32_t n, const std::vector<double>& matrix,
                                     const std::vector<double>& first, const std::vector<double>& second, double scalar) {
    cbftest::CubeCtxOn w(h, 1, 1);
    cbftest::MemFile f;
    EXPECT_EQ(qovrcbfInitSliceWrite(w.c, CBF_SLICE_PARAMETERS, f.file()), QOV_OK);
    auto at = [](const std::vector<double>& v) { return v.empty() ? nullptr : v.data(); };
    EXPECT_EQ(qovrcbfSetParametersDetails(w.c, 10, n, at(matrix), at(first), at(second), scalar), QOV_OK);
    EXPECT_EQ(qovrcbfWriteCubeFile(w.c, CBF_SLICE_PARAMETERS), QOV_OK);
    return f.bytes;
}

/*
** The base Captain, whose file set the pricing run gave the parameters,
** loads a delta-normal cube's stored parameters into the node's cube
** record; a slice whose arrays do not fit the cube's factor count is
** refused with a journal line; other cubes and other Captains load
** nothing, and a second call keeps what the first loaded.
*/
TEST_F(Loading, TheBaseCaptainLoadsTheStoredDeltaNormalParametersOfItsCube) {
    const std::vector<double> matrix = {4, 0.5, 9, -1, 2, 16}, steps = {0.1, 0.2, 0.3}, values = {1, 250, 1};
    struct Case {
        const char* what;
        int32_t method;
        int32_t factors;      /* the cube's parameter dimension */
        int32_t base;         /* the base Captain's rank (this one is 0) */
        bool vectors;         /* the slice holds both vectors */
        QovStatus want;
        bool held;
    };
    const Case cases[] = {
        {"the base Captain", 10, 3, 0, true, QOV_OK, true},
        {"a slice of fewer factors than the cube", 10, 4, 0, true, 0xFFFFFFFFu, false},
        {"a slice without its vectors", 10, 3, 0, false, 0xFFFFFFFFu, false},
        {"another Captain is the base Captain", 10, 3, 1, true, QOV_OK, false},
        {"a simulated cube", 6, 3, 0, true, QOV_OK, false},
    };
    for (const Case& x : cases) {
        SCOPED_TRACE(x.what);
        cube0 = CubeRecord{};
        ns.base.cubeCount = 1;
        ns.baseCaptain = x.base;
        const TempFile params("params", parametersSlice(k.h, 3, matrix, x.vectors ? steps : std::vector<double>{},
                                                        x.vectors ? values : std::vector<double>{}, 1.25));
        cubeInfo("", "", "", 1, params.path);
        CaptainCubes* cubes = captainCubesOf(&c);
        cubes->cube[0].stateGenMethod = x.method;
        cubes->cube[0].paramDim = x.factors;
        EXPECT_EQ(LoadParameters(&c), x.want);
        const DnParameters& p = cube0.dn;
        EXPECT_EQ(cubes->cube[0].parametersLoaded, x.held ? 1 : 0);
        if (!x.held) {
            EXPECT_EQ(p.held, 0);
            if (x.want != QOV_OK) {
                EXPECT_TRUE(logged(L"The delta-normal parameters of cube 1 hold"));
            }
        } else {
            ASSERT_EQ(p.held, 1);
            EXPECT_EQ(cubes->cube[0].packedSize, 6);
            EXPECT_EQ(p.factors, 3);
            EXPECT_EQ(std::vector<double>(p.matrix, p.matrix + p.packed), matrix);
            EXPECT_EQ(std::vector<double>(p.steps, p.steps + 3), steps);
            EXPECT_EQ(std::vector<double>(p.multipliers, p.multipliers + 3), values);
            EXPECT_EQ(p.timeScale, 1.25);
            const double* first = p.matrix;
            EXPECT_EQ(LoadParameters(&c), QOV_OK);
            EXPECT_EQ(cube0.dn.matrix, first) << "loaded once";
        }
        CaptainCubesRelease(&c);
        CaptainComputeDestroy(&c);
        g.ops.clear();
        g.stream.clear();
        g.at = 0;
    }
}

/* ------------------------------------------------ Stored result sets (STRESS, step 5) */

/*
** A RESULTS slice over R positions on T threads (split as positionsSlice
** splits them): a result "RS1" whose threads hold 100 + k, then the extra
** result "LAST" whose thread t holds six[t] (size n each), each with the
** given byte per position. With scenario, RS1 keeps a scenario "UP" of
** one horizon, width values per position (7, 8, ... in position order).
*/
std::vector<uint8_t> resultsSlice(QOVHandle* h, int32_t R, int32_t T, const std::vector<std::vector<double>>& six,
                                  const std::vector<uint8_t>& map, bool scenario = false, int32_t width = 1) {
    QOVJournalParams jp{};
    QOVJournal* j = nullptr;
    h->qovJnlCreate(h, &jp, L"cube", &j);
    CubeFileContext* w = nullptr;
    EXPECT_EQ(qovrcbfInitCubeFiles(h, j, 0, T, 0, -1, CBF_FORMAT_VERSION, 0, 0, 1, 0, &w), QOV_OK);
    std::vector<int32_t> counts;
    for (int32_t t = 0; t < T; ++t) counts.push_back(R / T + (t < R % T ? 1 : 0));
    const std::vector<double> zeros(static_cast<size_t>(R), 0.0), head = {100, 101, 102, 103, 104, 105};
    const std::vector<uint8_t> bytes(static_cast<size_t>(R), 0);
    std::vector<CbfResultThread> first, last;
    for (int32_t t = 0; t < T; ++t) {
        const std::vector<double>& v = six[static_cast<size_t>(t)];
        first.push_back({head.data(), 6, zeros.data(), zeros.data(), bytes.data(), bytes.data()});
        last.push_back({v.data(), v.size(), zeros.data(), zeros.data(), bytes.data(), bytes.data()});
    }
    CbfResult r{}, x{};
    strncpy(r.name, "RS1", 32);
    r.threads = first.data();
    r.positionMap = bytes.data();
    const int32_t upHorizon[1] = {1};
    const double upValue[1] = {0.5};
    std::vector<double> upPrices(static_cast<size_t>(R * width));
    for (int32_t p = 0; p < R * width; ++p) upPrices[static_cast<size_t>(p)] = 7.0 + p;
    std::vector<CbfScenarioThread> upThreads;
    for (int32_t t = 0, at = 0; t < T; at += counts[static_cast<size_t>(t)] * width, ++t)
        upThreads.push_back({reinterpret_cast<const uint8_t*>(upPrices.data() + at),
                             static_cast<uint64_t>(counts[static_cast<size_t>(t)] * width), bytes.data()});
    CbfResultScenario up{};
    strncpy(up.name, "UP", 32);
    up.horizonCount = 1;
    up.horizons = upHorizon;
    up.values = upValue;
    up.threads = upThreads.data();
    x = r;
    if (scenario) r.scenarios = &up;
    strncpy(x.name, "LAST", 32);
    x.threads = last.data();
    x.positionMap = map.data();
    cbftest::MemFile pos, f;
    const int32_t statement[1] = {1};
    EXPECT_EQ(qovrcbfInitSliceWrite(w, CBF_SLICE_POSITIONS, pos.file()), QOV_OK);
    EXPECT_EQ(qovrcbfSetPosDetails(w, 4, 4, R, 0, nullptr, counts.data()), QOV_OK);
    EXPECT_EQ(qovrcbfInitPosInfo(w, counts.data(), 0), QOV_OK);
    EXPECT_EQ(qovrcbfSetHorStmtDetails(w, 1, statement), QOV_OK);
    EXPECT_EQ(qovrcbfInitSliceWrite(w, CBF_SLICE_RESULTS, f.file()), QOV_OK);
    EXPECT_EQ(qovrcbfSetResultsDetails(w, &r, &x, 1), QOV_OK);
    EXPECT_EQ(qovrcbfWriteCubeFile(w, CBF_SLICE_RESULTS), QOV_OK);
    qovrdbReleaseCubeFiles(&w);
    j->destroy(j);
    return f.bytes;
}

/*
** A STRESS run's step 5 on a cube of four positions on two threads with
** stored results: the last result of the list gives each thread its six
** values (not when the third is zero; not the first two for a base-cell
** cube) and the cube its bytes per position; the flag goes to the
** Captains' all-reduce. A cube without results, or a Captain that does not
** load, keeps nothing and still votes; a result whose thread holds fewer
** than six values fails with a message. A stored result that keeps
** scenarios, here or on another Captain, loads as any other.
*/
TEST_F(Loading, StoredResultSetsGiveTheThreadsTheLastResultsValuesAndTheFlagGoesToEveryCaptain) {
    const std::vector<double> a = {1, 2, 3, 4, 5, 6}, zeroThird = {7, 8, 0, 9, 10, 11};
    struct Case {
        const char* name;
        std::vector<std::vector<double>> six;   /* per thread; empty: the cube has no results */
        int32_t baseCells;                      /* the cube's base-cell setting */
        bool load;
        QovStatus status;
        int32_t flag;
        bool scenario = false;                  /* RS1 keeps a scenario */
        int32_t others = 0;                     /* the other Captains' vote */
        int32_t vote = -1;                      /* this Captain's vote; -1: the flag */
        const wchar_t* message = nullptr;       /* the failure's message */
    };
    const Case cases[] = {
        {"loaded", {a, zeroThird}, 0, true, QOV_OK, 1},
        {"base cells", {a, zeroThird}, 1, true, QOV_OK, 1},
        {"no results", {}, 0, true, QOV_OK, 0},
        {"not loading", {a, zeroThird}, 0, false, QOV_OK, 0},
        {"short thread", {a, {1, 2, 3, 4}}, 0, true, 0x803FC009u, 1, false, 0, -1, L"holds 4 values for thread 1, not 6"},
        {"kept scenarios", {a, zeroThird}, 0, true, QOV_OK, 1, true},
        {"another Captain's results", {}, 0, true, QOV_OK, 1, false, 1, 0},
    };
    const std::vector<uint8_t> map = {5, 6, 7, 8};
    const TempFile pos("rpos", positionsSlice(k.h, {"p001", "p002", "p003", "p004"}, 2));
    for (const Case& x : cases) {
        SCOPED_TRACE(x.name);
        k.captured.lines.clear();
        const TempFile res("rres", x.six.empty() ? std::vector<uint8_t>{} : resultsSlice(k.h, 4, 2, x.six, map, x.scenario));
        ns.options.runType = OSTREL_TASK_STRESS;
        cubeInfo(pos.path, res.path, "", 2);
        ASSERT_EQ(LoadPositions(&c), QOV_OK);
        CaptainCubes* cubes = captainCubesOf(&c);
        ns.options.baseCell = x.baseCells;   /* one cube of the options: their setting is the cube's */
        const std::vector<uint8_t> before(cubes->data[0].positionBytes, cubes->data[0].positionBytes + 4);
        g.ops.clear();
        g.others = x.others;
        EXPECT_EQ(LoadStressResultSets(&c, x.load), x.status);
        g.others = 0;
        ASSERT_FALSE(g.ops.empty());
        EXPECT_EQ(g.ops.back(), "allreduce") << "every Captain votes";
        const QovrskPrivate* q = computeOf(&c);
        EXPECT_EQ(g.voted, x.vote >= 0 ? x.vote : x.flag);
        EXPECT_EQ(q->resultsLoaded, x.flag);
        if (x.message != nullptr) {
            EXPECT_TRUE(logged(x.message)) << "the failure is named";
        } else if (x.six.empty() || !x.load) {
            EXPECT_EQ(q->cubeResults, nullptr);
            for (int32_t t = 0; t < 2; ++t) EXPECT_EQ(q->threads[t]->resultTables[0], nullptr);
            EXPECT_EQ(std::vector<uint8_t>(cubes->data[0].positionBytes, cubes->data[0].positionBytes + 4), before);
        } else {
            ASSERT_NE(q->cubeResults, nullptr);
            ASSERT_NE(q->cubeResults[0], nullptr);
            EXPECT_STREQ(q->cubeResults[0]->name, "RS1") << "the table keeps the list's head";
            const ThreadCtx* t0 = q->threads[0];
            const ThreadCtx* t1 = q->threads[1];
            for (int32_t v = 0; v < 6; ++v) {
                SCOPED_TRACE(v);
                ASSERT_NE(t0->resultTables[v], nullptr);
                ASSERT_NE(t1->resultTables[v], nullptr);
                const double want = x.baseCells != 0 && v < 2 ? 0.0 : a[static_cast<size_t>(v)];
                EXPECT_EQ(t0->resultTables[v][0], want) << "values of the last result, not of RS1";
                EXPECT_EQ(t1->resultTables[v][0], 0.0) << "a zero third value stores nothing";
            }
            EXPECT_EQ(cubes->data[0].cellResult != nullptr, x.baseCells != 0);
            if (x.baseCells != 0) {
                EXPECT_STREQ(cubes->data[0].cellResult->name, "LAST");
            }
            EXPECT_EQ(std::vector<uint8_t>(cubes->data[0].positionBytes, cubes->data[0].positionBytes + 4), map);
        }
        ns.options.baseCell = 0;
        CaptainCubesRelease(&c);
        CaptainComputeDestroy(&c);
        g.stream.clear();
        g.at = 0;
    }
}

/*
** The kept scenarios of a cube's results become its scenario list: one
** node per stored result in the stored order (RS1 keeps "UP", LAST none),
** each scenario with its kept horizons and states, its result set's name,
** numbered from the cube's first horizon row, and per thread a context
** whose row of the cube is that thread's kept prices. Kept rows of
** another width than this run's rows of the cube (other output
** variables) would be read out of step: they fail the load by name.
*/
TEST_F(Loading, KeptScenariosBecomeTheCubesScenarioListWithEachThreadsKeptPrices) {
    const std::vector<double> a = {1, 2, 3, 4, 5, 6};
    const std::vector<uint8_t> map = {0, 0, 0, 0};
    struct Case {
        const char* name;
        int32_t width;                  /* of the kept rows; the run's are 1 wide */
        QovStatus status;
    } const cases[] = {
        {"rows of the run's width", 1, QOV_OK},
        {"wider rows", 2, 0x803FC009u},
    };
    for (const Case& x : cases) {
        SCOPED_TRACE(x.name);
        k.captured.lines.clear();
        const TempFile pos("kpos", positionsSlice(k.h, {"p001", "p002", "p003", "p004"}, 2));
        const TempFile res("kres", resultsSlice(k.h, 4, 2, {a, a}, map, true, x.width));
        ns.options.runType = OSTREL_TASK_STRESS;
        cubeInfo(pos.path, res.path, "", 2);
        ASSERT_EQ(LoadPositions(&c), QOV_OK);
        computeOf(&c)->cubes[0].valuesPerHorizon = 1;
        EXPECT_EQ(LoadStressResultSets(&c, true), x.status);
        const QovrskPrivate* q = computeOf(&c);
        if (x.status != QOV_OK) {
            EXPECT_TRUE(logged(L"The stored result set RS1 keeps 4 prices of scenario UP on thread 0; this run prices 2 "
                               L"positions there over 1 steps of 1 values."));
        } else {
            ASSERT_NE(q->cubeScenarios, nullptr);
            const ScenarioNode* rs1 = q->cubeScenarios[0];
            ASSERT_NE(rs1, nullptr);
            ASSERT_NE(rs1->next, nullptr) << "a node for LAST too";
            EXPECT_EQ(rs1->next->scenarios, nullptr);
            EXPECT_EQ(rs1->next->next, nullptr);
            const CpnScenario* up = rs1->scenarios;
            ASSERT_NE(up, nullptr);
            EXPECT_EQ(up->next, nullptr);
            EXPECT_EQ(std::string(up->name, static_cast<size_t>(up->nameLength)), "UP");
            EXPECT_EQ(std::string(up->resultSet, static_cast<size_t>(up->resultSetLength)), "RS1");
            EXPECT_EQ(up->steps, 1);
            EXPECT_EQ(up->horizons[0], 1);
            EXPECT_EQ(up->states[0], 0.5);
            EXPECT_EQ(up->active, 1) << "kept scenarios answer in every query";
            EXPECT_EQ(up->firstState, 0);
            EXPECT_EQ(q->cubes[0].scenarioCount, 1);
            EXPECT_EQ(q->totalHorizonRows, 1);
            ASSERT_NE(up->runtime, nullptr);
            EXPECT_STREQ(up->runtime->name, "UP");
            ASSERT_NE(up->contexts, nullptr);
            for (int32_t t = 0; t < 2; ++t) {
                SCOPED_TRACE(t);
                const ScenPricingCtx& pc = up->contexts[t];
                ASSERT_NE(pc.priceRows, nullptr);
                ASSERT_NE(pc.priceRows[0], nullptr);
                ASSERT_EQ(pc.sizes[0], 2);
                EXPECT_EQ(pc.priceRows[0][0], 7.0 + 2 * t) << "thread " << t << "'s first position";
                EXPECT_EQ(pc.priceRows[0][1], 8.0 + 2 * t);
            }
        }
        CaptainCubesRelease(&c);
        CaptainComputeDestroy(&c);
        g.stream.clear();
        g.at = 0;
    }
}

/* ------------------------------------------------ The whole-file read */

/* A scripted file object: each read gives the next count (or all that is asked when the script is empty) and status. */
struct ScriptedFile {
    QovIoeFile f{};
    std::deque<std::pair<int64_t, QovStatus>> reads;
    std::vector<int64_t> asked;
};
ScriptedFile* scripted = nullptr;

QovStatus scriptedRead(QovIoeFile*, void* buf, int64_t len, int64_t* got) {
    scripted->asked.push_back(len);
    int64_t n = len;
    QovStatus st = QOV_OK;
    if (!scripted->reads.empty()) {
        n = scripted->reads.front().first;
        st = scripted->reads.front().second;
        scripted->reads.pop_front();
    }
    memset(buf, 'x', static_cast<size_t>(n));
    *got = n;
    return st;
}

TEST(ReadLargeFile, EachReadAsksForTheRemainderAndAReadOfNothingEndsIt) {
    struct Case {
        const char* name;
        std::deque<std::pair<int64_t, QovStatus>> reads;
        QovStatus expected;
        std::vector<int64_t> asked;
    };
    const std::vector<Case> cases = {
        {"all at once", {}, QOV_OK, {100}},
        {"partial, then the rest", {{30, QOVIOE_S_TRUNC}, {70, QOV_OK}}, QOV_OK, {100, 70}},
        {"partial, then the end", {{30, QOVIOE_S_TRUNC}, {0, QOV_S_EOD}}, QOV_S_EOD, {100, 70}},
        {"a read of nothing before the end", {{40, QOV_OK}, {0, QOV_OK}}, QOV_S_EOD, {100, 60}},
        {"a failing read", {{0, QOVIOE_S_GENERIC}}, QOVIOE_S_GENERIC, {100}},
    };
    qovt::Kernel k;
    for (const Case& x : cases) {
        SCOPED_TRACE(x.name);
        ScriptedFile sf;
        scripted = &sf;
        sf.f.read = scriptedRead;
        sf.reads = x.reads;
        std::vector<char> buf(100);
        EXPECT_EQ(readLargeFile(&sf.f, k.h->defaultJournal, buf.data(), 100), x.expected);
        EXPECT_EQ(sf.asked, x.asked);
    }
    scripted = nullptr;
}

/* ------------------------------------------------ Ring, peaks, result information */

using Bookkeeping = CubeSetup;

TEST_F(Bookkeeping, TheRingSkipsInactiveCaptainsAndEndsAtTheGeneral) {
    int32_t map[5] = {1, 0, 1, 0, 1};
    c.activeMap = map;
    ns.captains = 5;
    const struct {
        int32_t rank, next, prev;
    } cases[] = {{0, 2, 5}, {2, 4, 0}, {4, -1, 2}, {1, 2, 0}};
    for (const auto& x : cases) {
        ns.ownRank = x.rank;
        EXPECT_EQ(nextActiveCaptain(&c), x.next) << x.rank;
        EXPECT_EQ(prevActiveCaptain(&c), x.prev) << x.rank;
    }
}

TEST_F(Bookkeeping, APeakMovesOnlyWhenTheReadingRises) {
    QOVPoolParams pp{};
    QOVPool* q = k.h->qovPoolCreate(k.h, &pp, L"CaptQueryPool", nullptr);
    void* held = ns.base.pool->alloc(ns.base.pool, 512, 0);
    PeakMemRecord rec{};
    CheckPeakMainMemory(nullptr, q, &rec, 3);
    EXPECT_EQ(rec.checkpoint, 0) << "nothing without the first pool";
    CheckPeakMainMemory(ns.base.pool, nullptr, &rec, 4);
    const uint64_t first = rec.peak;
    EXPECT_EQ(rec.checkpoint, 4);
    CheckPeakMainMemory(ns.base.pool, nullptr, &rec, 5);
    EXPECT_EQ(rec.checkpoint, 4) << "an equal reading keeps the earlier checkpoint";
    void* block = q->alloc(q, 4096, 0);
    CheckPeakMainMemory(ns.base.pool, q, &rec, 6);
    EXPECT_EQ(rec.checkpoint, 6);
    EXPECT_GE(rec.peak, first + 4096);
    q->free(q, block);
    CheckPeakMainMemory(ns.base.pool, q, &rec, 7);
    EXPECT_EQ(rec.checkpoint, 6) << "a lower reading keeps the peak";
    q->destroy(q);
    ns.base.pool->free(ns.base.pool, held);
}

TEST_F(Bookkeeping, TheCrossClassMapTakesTheFirstLevelKeyOfEachGlobalNameOncePerRun) {
    NameInfo keys[4]{};
    const char* keyNames[4] = {"X", "DESK", "REGION", "desk"};
    for (int32_t j = 0; j < 4; ++j) snprintf(keys[j].name, sizeof keys[j].name, "%-31s", keyNames[j]);
    const char* global[4] = {"REGION", "desk", "NOPE", "Desk  "};
    ns.ccvCount = 4;
    ns.ccvLevKeyVars = keys;
    EXPECT_EQ(CreateCcvGlobalToLevKeyMap(&ns), QOV_OK);
    EXPECT_EQ(ns.ccvGlobalToLevKey, nullptr) << "nothing without the global names";
    ns.ccvGlobalNames = global;
    ASSERT_EQ(CreateCcvGlobalToLevKeyMap(&ns), QOV_OK);
    ASSERT_NE(ns.ccvGlobalToLevKey, nullptr);
    const int32_t expected[4] = {2, 1, 0, 1};   /* the first match, case-blind and without trailing blanks; none: 0 */
    for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(ns.ccvGlobalToLevKey[i], expected[i]) << global[i];
    const int32_t* first = ns.ccvGlobalToLevKey;
    const char* renamed[4] = {"X", "X", "X", "X"};
    ns.ccvGlobalNames = renamed;
    ASSERT_EQ(CreateCcvGlobalToLevKeyMap(&ns), QOV_OK);
    EXPECT_EQ(ns.ccvGlobalToLevKey, first);
    for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(ns.ccvGlobalToLevKey[i], expected[i]) << "a second call keeps the first map";
    ns.base.pool->free(ns.base.pool, ns.ccvGlobalToLevKey);
    ns.ccvGlobalToLevKey = nullptr;
}

TEST_F(Bookkeeping, ResultInformationGoesToTheNamedScenarioOnly) {
    ASSERT_EQ(CaptainComputeCreate(&c), QOV_OK);
    QovrskPrivate* q = computeOf(&c);
    CpnScenario b{};
    b.name = "STRESS_B";
    b.nameLength = 8;
    CpnScenario a{};
    a.name = "stress_a";
    a.nameLength = 8;
    a.next = &b;
    ScenarioNode node{&a, nullptr};
    ScenarioNode* lists[1] = {&node};
    q->cubeScenarios = lists;
    SetResultInfo(&c, 0, "STRESS_A", 1.25, 2.5);
    SetResultInfo(&c, 0, "MISSING", 9, 9);
    SetResultInfo(&c, 1, "STRESS_B", 9, 9);     /* no cube has file 1 */
    EXPECT_EQ(a.resultValues[0], 1.25);
    EXPECT_EQ(a.resultValues[1], 2.5);
    EXPECT_EQ(b.resultValues[0], 0.0);
    q->cubeScenarios = nullptr;
}

}  // namespace

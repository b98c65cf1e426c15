/*
** Tests of a joined cube's objects: what a join writes of its sub-cubes
** (their records in the cube information, four values of each one's
** options, the node table node by node, each sub-cube's FX spots and
** output variables) reads back into a later run's state as written.
*/
#include <cmath>
#include <cstring>

#include "client/cube/twvcubekinds.h"
#include "client/front/twvrecords.h"
#include "cubetest.h"

namespace {

using namespace cubetest;

class JoinedCubeTest : public CubeStoreTest {
protected:
    static constexpr int32_t kSubs = 2;
    static constexpr int32_t kNodes = 2;   /* one Captain and the General */
    TwvCubeRecord records[kSubs] = {};
    TwvCubeMachine table[kNodes * kSubs] = {};
    char codes[2][7] = {"EUR", "USDGBP"};
    double rates[2][2] = {{1.1, 0}, {1.0, 1.3}};
    TwvFxSpots fx[kSubs] = {};
    int32_t baseCell[kSubs] = {0, 1}, baseCellStat[kSubs] = {-1, 0}, loadValues[kSubs] = {0, 0x200},
            noStates[kSubs] = {0x20000, 0};
    char nameA[2] = "a", nameB[2] = "b";

    /* The state of a join of two sub-cubes on one Captain, written as the joined bundle writes these objects. */
    void writeJoined() {
        reset(*state, TWV_TASK_PRICE);
        create(*state);
        state->options.runFlags |= OSTREL_RUN_SUBCUBES;
        TwvGridClient& g = state->gridClient;
        TwvRunItems& r = g.items;
        for (int32_t i = 0; i < kSubs; ++i) {
            TwvCubeRecord& c = records[i];
            c.formatNumber = 113;
            c.cubeDateTime = 2.0e9 + i;
            c.alertDateTime = c.expireDateTime = std::nan("");
            c.cubeName = i == 0 ? nameA : nameB;
            c.positionCount = 18 + i;
            c.replications = 312;
            c.baseDate = 23742;
            c.horizonCount = 1;
            c.stateMethod = 1;
            c.stateVarCount = 22;
            std::strcpy(c.analysisName, i == 0 ? "HIST" : "HIST2");
            c.extra[0] = c.extra[1] = std::nan("");
            c.setting4 = 7 * i;         /* position group */
            c.asOfDate = 23742 + i;
            c.setting2 = 3 * i;         /* mitigation count */
            c.setting1 = 2;             /* counterparty count */
            c.parentIndex = i + 1;
            fx[i] = TwvFxSpots{i + 1, 0, codes[i], rates[i]};
        }
        for (int32_t node = 0; node < kNodes; ++node)
            for (int32_t k = 0; k < kSubs; ++k) {
                TwvCubeMachine& m = table[node * kSubs + k];
                std::snprintf(m.machine, TWV_PATH_BYTES, "host%d", node);
                std::snprintf(m.files[1], TWV_PATH_BYTES, "/grid/n%d_s%d_price", node, k);
                m.sizes[1] = 100 * node + k;
                m.cubeIndex = k;
            }
        r.joinKind = 1;
        r.parents = r.subCubes = records;
        r.parentCount = kSubs;
        r.parentBaseCell = baseCell;
        r.parentBaseCellStat = baseCellStat;
        r.parentLoadValues = loadValues;
        r.parentNoMktStates = noStates;
        g.subCubeCount = kSubs;
        g.subCubeFx = fx;
        g.cubeMachines = table;
        g.cubeMachineCount = kNodes * kSubs;
        state->cubeDesc.nodeCount = state->nodesInUse = kNodes - 1;
        int32_t rc = -2;
        ASSERT_EQ(step([&] {
                      TwvReadWriteObject(state.get(), TWV_CUBEOBJ_NNODES, TWV_CUBEOBJ_WRITE);
                      TwvReadWriteObject(state.get(), TWV_CUBEOBJ_CUBEINFO, TWV_CUBEOBJ_WRITE);
                      TwvReadWriteObject(state.get(), TWV_CUBEOBJ_FXSPOTS, TWV_CUBEOBJ_WRITE);
                      TwvReadWriteObject(state.get(), TWV_CUBEOBJ_CUBENAMES, TWV_CUBEOBJ_WRITE);
                      rc = ReadWriteOptions(state.get(), TWV_CUBEOBJ_WRITE, 1);
                  }),
                  -1)
            << ::testing::PrintToString(notes());
        ASSERT_EQ(rc, 0);
        state->cubeDescComplete = 1;
        TwvCloseCubeDesc(state.get(), TWV_CUBEDESC_COMMIT, 1);
        state->gridClient = TwvGridClient{};
    }

    /* A QUERY run's reads of the same objects, in the order the price-cube reader takes them. */
    void readJoined() {
        reset(*state, TWV_TASK_QUERY);
        ASSERT_EQ(TwvOpenCubeDesc(state.get()), 0);
        ASSERT_EQ(step([&] {
                      TwvReadWriteObject(state.get(), TWV_CUBEOBJ_OPTIONS, TWV_CUBEOBJ_READ);
                      TwvReadWriteObject(state.get(), TWV_CUBEOBJ_NNODES, TWV_CUBEOBJ_READ);
                      TwvReadWriteObject(state.get(), TWV_CUBEOBJ_CUBEINFO, TWV_CUBEOBJ_READ);
                      TwvReadWriteObject(state.get(), TWV_CUBEOBJ_FXSPOTS, TWV_CUBEOBJ_READ);
                      TwvReadWriteObject(state.get(), TWV_CUBEOBJ_CUBENAMES, TWV_CUBEOBJ_READ);
                  }),
                  -1)
            << ::testing::PrintToString(notes());
    }
};

TEST_F(JoinedCubeTest, EverySubCubesRecordOptionsNodesAndFxSpotsReadBackAsWritten) {
    writeJoined();
    readJoined();
    const TwvGridClient& g = state->gridClient;
    const TwvRunItems& r = g.items;
    EXPECT_NE(state->options.runFlags & OSTREL_RUN_SUBCUBES, 0u);
    EXPECT_EQ(r.joinKind, 1);
    ASSERT_EQ(r.parentCount, kSubs);
    ASSERT_EQ(g.subCubeCount, kSubs);
    ASSERT_NE(r.subCubes, nullptr);
    for (int32_t i = 0; i < kSubs; ++i) {
        SCOPED_TRACE(i);
        const TwvCubeRecord& c = r.subCubes[i];
        EXPECT_EQ(c.formatNumber, 113);
        EXPECT_EQ(c.cubeDateTime, 2.0e9 + i);
        EXPECT_STREQ(c.cubeName, i == 0 ? "a" : "b");
        EXPECT_EQ(c.positionCount, 18 + i);
        EXPECT_EQ(c.replications, 312);
        EXPECT_EQ(c.stateVarCount, 22);
        EXPECT_STREQ(c.analysisName, i == 0 ? "HIST" : "HIST2");
        EXPECT_EQ(c.setting4, 7 * i);
        EXPECT_EQ(c.asOfDate, 23742 + i);
        EXPECT_EQ(c.setting2, 3 * i);
        EXPECT_EQ(c.setting1, 2);
        EXPECT_EQ(c.parentIndex, 1) << "an aggregate join keeps no logical cube numbers";
        /* the four values of each sub-cube's options */
        ASSERT_NE(r.parentBaseCell, nullptr);
        EXPECT_EQ(r.parentBaseCell[i], baseCell[i]);
        EXPECT_EQ(r.parentBaseCellStat[i], baseCellStat[i]);
        EXPECT_EQ(r.parentLoadValues[i], loadValues[i]);
        EXPECT_EQ(r.parentNoMktStates[i], noStates[i]);
        /* each sub-cube's own FX spots */
        ASSERT_NE(g.subCubeFx, nullptr);
        ASSERT_EQ(g.subCubeFx[i].count, i + 1);
        EXPECT_EQ(std::string(g.subCubeFx[i].codes, 3 * static_cast<size_t>(i + 1)), std::string(codes[i]));
        EXPECT_EQ(g.subCubeFx[i].rates[i], rates[i][i]);
    }
    /* the positions of the joined cube are its sub-cubes' */
    EXPECT_EQ(state->priceSetup.positionCount, 37);
    /* the node table node by node, each node's record of every sub-cube in sub-cube order */
    ASSERT_EQ(g.cubeMachineCount, kNodes * kSubs);
    for (int32_t node = 0; node < kNodes; ++node)
        for (int32_t k = 0; k < kSubs; ++k) {
            SCOPED_TRACE(node * 10 + k);
            const TwvCubeMachine& m = g.cubeMachines[node * kSubs + k];
            EXPECT_STREQ(m.machine, table[node * kSubs + k].machine);
            EXPECT_STREQ(m.files[1], table[node * kSubs + k].files[1]);
            EXPECT_EQ(m.sizes[1], 100 * node + k);
            EXPECT_EQ(m.cubeIndex, k);
        }
    const std::string node0 = item(cubePath, "Machine0");
    EXPECT_NE(node0.find("/grid/n0_s1_price"), std::string::npos) << "node 0 holds the records of both sub-cubes";
    EXPECT_TRUE(item(cubePath, "Machine2").empty()) << "one item per node, none per sub-cube";
}

/*
** Each sub-cube's output variables: the join keeps one list per sub-cube
** (here the second lacks the first's last variable), and a QUERY reads a
** list and a set per sub-cube back, which the grid's rezu then sends.
*/
TEST_F(JoinedCubeTest, EachSubCubesOutputVariablesReadBackAsItsOwnSet) {
    reset(*state, TWV_TASK_PRICE);
    create(*state);
    char value[] = "VALUE", pl[] = "PL";
    char* names[2] = {value, pl};
    int32_t lengths[2] = {5, 2};
    uint32_t types[2] = {0x8000001u, 0x8000003u};
    TwvCumulDef* cumul[2] = {nullptr, nullptr};
    TwvOutVarSet lists[kSubs] = {};
    for (int32_t i = 0; i < kSubs; ++i) {
        lists[i].outVarCount = 2 - i;
        lists[i].outVarStrings = names;
        lists[i].outVarLengths = lengths;
        lists[i].outVarTypes = types;
        lists[i].outVarCumul = cumul;
    }
    state->gridClient.subCubeCount = kSubs;
    state->gridClient.subCubeOutVarLists = lists;
    ASSERT_EQ(step([&] { TwvReadWriteObject(state.get(), 12, TWV_CUBEOBJ_WRITE); }), -1)
        << ::testing::PrintToString(notes());
    state->gridClient = TwvGridClient{};
    state->cubeDescComplete = 1;
    TwvCloseCubeDesc(state.get(), TWV_CUBEDESC_COMMIT, 1);
    reset(*state, TWV_TASK_QUERY);
    ASSERT_EQ(TwvOpenCubeDesc(state.get()), 0);
    ASSERT_EQ(step([&] { TwvReadWriteObject(state.get(), 12, TWV_CUBEOBJ_READ); }), -1)
        << ::testing::PrintToString(notes());
    const TwvGridClient& g = state->gridClient;
    ASSERT_EQ(g.subCubeOutVarCount, kSubs);
    ASSERT_NE(g.subCubeOutVars, nullptr);
    for (int32_t i = 0; i < kSubs; ++i) {
        SCOPED_TRACE(i);
        const TwvOutVarSet& v = g.subCubeOutVars[i];
        ASSERT_EQ(v.outVarCount, 2 - i);
        for (int32_t j = 0; j < v.outVarCount; ++j) {
            EXPECT_EQ(std::string(v.outVarStrings[j], static_cast<size_t>(v.outVarLengths[j])), names[j]);
            EXPECT_EQ(v.outVarTypes[j], types[j]);
        }
    }
}

/*
** Reading the sub-cubes' lists at a position: they fill the array already
** made from that position on, the entries before it stay and no sets are
** made; lists that would run past the array are refused (1012).
*/
TEST_F(JoinedCubeTest, SubCubeListsReadAtAPositionFillTheArrayFromThereOn) {
    reset(*state, TWV_TASK_PRICE);
    create(*state);
    char value[] = "VALUE", pl[] = "PL";
    char* names[2] = {value, pl};
    int32_t lengths[2] = {5, 2};
    uint32_t types[2] = {0x8000001u, 0x8000003u};
    TwvCumulDef* cumul[2] = {nullptr, nullptr};
    TwvOutVarSet lists[kSubs] = {};
    for (int32_t i = 0; i < kSubs; ++i) {
        lists[i].outVarCount = 2 - i;
        lists[i].outVarStrings = names;
        lists[i].outVarLengths = lengths;
        lists[i].outVarTypes = types;
        lists[i].outVarCumul = cumul;
    }
    state->gridClient.subCubeCount = kSubs;
    state->gridClient.subCubeOutVarLists = lists;
    ASSERT_EQ(step([&] { EXPECT_EQ(TwvReadWriteCubeOutVars(state.get(), TWV_CUBEOBJ_WRITE, -1), 0); }), -1);
    state->gridClient = TwvGridClient{};
    state->cubeDescComplete = 1;
    TwvCloseCubeDesc(state.get(), TWV_CUBEDESC_COMMIT, 1);
    struct Case {
        int32_t room; /* entries of the array made before */
        int32_t index;
        int32_t exit; /* -1: the lists were read */
    };
    const Case cases[] = {{3, 1, -1}, {2, 0, -1}, {2, 1, 1012}, {0, 0, 1012}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "room " << c.room << " index " << c.index);
        reset(*state, TWV_TASK_QUERY);
        ASSERT_EQ(TwvOpenCubeDesc(state.get()), 0);
        TwvOutVarSet made[3] = {};
        made[0].outVarCount = 7; /* an entry the read must leave alone when it starts later */
        TwvGridClient& g = state->gridClient;
        g.subCubeOutVarLists = c.room > 0 ? made : nullptr;
        g.subCubeOutVarCount = c.room;
        EXPECT_EQ(step([&] { EXPECT_EQ(TwvReadWriteCubeOutVars(state.get(), TWV_CUBEOBJ_READ, c.index), 0); }), c.exit)
            << ::testing::PrintToString(notes());
        closeStore(*state);
        if (c.exit != -1) continue;
        EXPECT_EQ(g.subCubeOutVarLists, made);
        EXPECT_EQ(g.subCubeOutVars, nullptr);
        if (c.index > 0) {
            EXPECT_EQ(made[0].outVarCount, 7);
        }
        for (int32_t i = 0; i < kSubs; ++i) {
            const TwvOutVarSet& v = made[c.index + i];
            ASSERT_EQ(v.outVarCount, 2 - i);
            for (int32_t j = 0; j < v.outVarCount; ++j)
                EXPECT_EQ(std::string(v.outVarStrings[j], static_cast<size_t>(v.outVarLengths[j])), names[j]);
        }
    }
}

/* A plain cube keeps no sub-cubes: its information reads back with none and its options with no arrays. */
TEST_F(JoinedCubeTest, APlainCubesInformationHoldsNoSubCubes) {
    reset(*state, TWV_TASK_PRICE);
    create(*state);
    ASSERT_EQ(step([&] {
                  TwvReadWriteObject(state.get(), TWV_CUBEOBJ_CUBEINFO, TWV_CUBEOBJ_WRITE);
                  TwvReadWriteObject(state.get(), TWV_CUBEOBJ_OPTIONS, TWV_CUBEOBJ_WRITE);
              }),
              -1);
    state->cubeDescComplete = 1;
    TwvCloseCubeDesc(state.get(), TWV_CUBEDESC_COMMIT, 1);
    readJoined();
    EXPECT_EQ(state->gridClient.items.joinKind, 0);
    EXPECT_EQ(state->gridClient.items.parents, nullptr);
    EXPECT_EQ(state->gridClient.items.parentBaseCell, nullptr);
    EXPECT_EQ(state->gridClient.subCubeFx, nullptr);
}

}  // namespace

namespace {

/*
** One node item of the joined table read on its own in the join form: its
** first record (sub-cube 0) with its cube index; the plain form written and
** read back without one; a node the descriptor lacks leaves the record.
*/
TEST_F(JoinedCubeTest, ANodeItemIsReadOnItsOwnInTheJoinForm) {
    writeJoined();
    reset(*state, TWV_TASK_QUERY);
    ASSERT_EQ(TwvOpenCubeDesc(state.get()), 0);
    struct Case {
        int32_t node, join;
        const char* machine;
        const char* price;
        int32_t cubeIndex;
    } cases[] = {
        {1, 1, "host1", "/grid/n1_s0_price", 0},
        {0, 1, "host0", "/grid/n0_s0_price", 0},
        {7, 1, "kept", "", 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.node);
        TwvCubeMachine m{};
        m.sequence = c.node;
        std::strcpy(m.machine, "kept");
        m.cubeIndex = 9;
        ASSERT_EQ(step([&] { EXPECT_EQ(TwvReadWriteMachineJoin(state.get(), &m, TWV_CUBEOBJ_READ, c.join), 0); }), -1);
        EXPECT_STREQ(m.machine, c.machine);
        EXPECT_STREQ(m.files[1], c.price);
        EXPECT_EQ(m.cubeIndex, c.cubeIndex);
    }
    closeStore(*state);
    std::filesystem::remove(cubePath);

    reset(*state, TWV_TASK_PRICE);
    create(*state);
    TwvCubeMachine node{};
    node.sequence = 3;
    std::strcpy(node.machine, "host3");
    node.sizes[8] = 42;
    node.cubeIndex = 5;
    ASSERT_EQ(step([&] {
                  TwvReadWriteMachineJoin(state.get(), &node, TWV_CUBEOBJ_WRITE, 1);
                  node.sequence = 4;
                  TwvReadWriteMachineJoin(state.get(), &node, TWV_CUBEOBJ_WRITE, 0);
              }),
              -1);
    TwvCloseCubeDesc(state.get(), TWV_CUBEDESC_COMMIT, 1);
    EXPECT_EQ(item(cubePath, "Machine3").size(), item(cubePath, "Machine4").size() + 4)
        << "the join form adds the index";
    reset(*state, TWV_TASK_QUERY);
    ASSERT_EQ(TwvOpenCubeDesc(state.get()), 0);
    for (const int32_t join : {1, 0}) {
        TwvCubeMachine m{};
        m.sequence = join != 0 ? 3 : 4;
        ASSERT_EQ(step([&] { TwvReadWriteMachineJoin(state.get(), &m, TWV_CUBEOBJ_READ, join); }), -1);
        EXPECT_STREQ(m.machine, "host3");
        EXPECT_EQ(m.sizes[8], 42);
        EXPECT_EQ(m.cubeIndex, join != 0 ? 5 : 0);
    }
    closeStore(*state);
    EXPECT_EQ(TwvReadWriteMachineJoin(state.get(), &node, TWV_CUBEOBJ_READ, 1), -1) << "no descriptor open";
}

}  // namespace

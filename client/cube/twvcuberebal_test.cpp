/*
** Tests of the REBALANCE set-up on stored descriptors: the named cubes
** become one list of distinct logical cubes (a cube named twice, or a copy
** whose head node keeps the same HDFS cube file, taken once; each cube of
** a joined descriptor a cube of its own), their node records grouped node
** by node; a descriptor too old stops the run with 911 and 675.
*/
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "client/admin/twvadmin.h"
#include "client/admin/twvrebalance.h"
#include "client/cube/twvcubekinds.h"
#include "cubetest.h"
#include "parsedstmt.h"

namespace {

using namespace cubetest;

constexpr int32_t kWorkers = 2;

class RebalanceSetupTest : public CubeStoreTest {
  protected:
    std::vector<std::string> paths; /* kept alive for the state's cube name */

    std::string pathOf(const std::string& name) { return (dir / name).string(); }

    /*
     * A finished descriptor name of L logical cubes over two workers and the
     * head node: node j of cube l runs on "n<j>", its prices file is
     * "<name>_<j>_<l>", and the head node's HDFS cube file is heads[l] (L > 1
     * writes an aggregate join).
     */
    void writeCube(const std::string& name, const std::vector<std::string>& heads) {
        const auto L = static_cast<int32_t>(heads.size());
        reset(*state, TWV_TASK_PRICE);
        paths.push_back(pathOf(name) + ".rskcdesc");
        state->stmtTexts.cubeName = paths.back().data();
        create(*state);
        std::vector<TwvCubeMachine> table(static_cast<size_t>((kWorkers + 1) * L));
        std::vector<TwvCubeRecord> records(static_cast<size_t>(L));
        for (int32_t j = 0; j <= kWorkers; ++j)
            for (int32_t l = 0; l < L; ++l) {
                TwvCubeMachine& m = table[static_cast<size_t>(j * L + l)];
                m.sequence = j * L + l;
                std::snprintf(m.machine, TWV_PATH_BYTES, "n%d", j);
                std::snprintf(m.files[1], TWV_PATH_BYTES, "%s_%d_%d", name.c_str(), j, l);
                if (j == kWorkers)
                    std::snprintf(m.hdfsInitial, TWV_PATH_BYTES, "%s", heads[static_cast<size_t>(l)].c_str());
                m.hdfsMark = 1;
                m.cubeIndex = L > 1 ? l : 0;
            }
        TwvGridClient& g = state->gridClient;
        for (int32_t l = 0; l < L; ++l) {
            TwvCubeRecord& c = records[static_cast<size_t>(l)];
            c.formatNumber = 113;
            c.cubeDateTime = c.alertDateTime = c.expireDateTime = std::nan("");
            c.extra[0] = c.extra[1] = c.baseDate = std::nan("");
            c.positionCount = 10 + l;
            c.parentIndex = 1;
        }
        if (L > 1) {
            state->options.runFlags |= OSTREL_RUN_SUBCUBES;
            g.items.joinKind = 1;
            g.items.parents = g.items.subCubes = records.data();
            g.items.parentCount = L;
        }
        g.subCubeCount = L;
        g.cubeMachines = table.data();
        g.cubeMachineCount = (kWorkers + 1) * L;
        state->cubeDesc.nodeCount = state->nodesInUse = kWorkers;
        int32_t rc = -2;
        ASSERT_EQ(step([&] {
                      TwvReadWriteObject(state.get(), TWV_CUBEOBJ_NNODES, TWV_CUBEOBJ_WRITE);
                      TwvReadWriteObject(state.get(), TWV_CUBEOBJ_CUBEINFO, TWV_CUBEOBJ_WRITE);
                      if (L > 1) TwvReadWriteObject(state.get(), TWV_CUBEOBJ_CUBENAMES, TWV_CUBEOBJ_WRITE);
                      else TwvReadWriteMachineNames(state.get(), TWV_CUBEOBJ_WRITE, 0);
                      rc = ReadWriteOptions(state.get(), TWV_CUBEOBJ_WRITE, 1);
                  }),
                  -1)
            << ::testing::PrintToString(notes());
        ASSERT_EQ(rc, 0);
        state->cubeDescComplete = 1;
        TwvCloseCubeDesc(state.get(), TWV_CUBEDESC_COMMIT, 1);
        state->gridClient = TwvGridClient{};
    }

    /* The set-up of "TASK=REBALANCE_CUBE SUBCUBES=(...)" over the names; the step's code (-1 when it went on). */
    int32_t setUpRun(const std::vector<std::string>& names) {
        std::string list;
        for (const std::string& n : names) list += " '" + pathOf(n) + "'";
        Parsed p(names.empty() ? std::string("TASK=REBALANCE_CUBE;") : "TASK=REBALANCE_CUBE SUBCUBES=(" + list + ");");
        reset(*state, TWV_TASK_REBALANCE);
        state->stmtTexts.cubeName = nullptr;
        int32_t result = -2;
        const int32_t code = step([&] { result = HandleRebalanceParms(state.get(), p.node()); });
        if (code == -1) {
            EXPECT_EQ(result, 0);
        }
        return code;
    }

    /* The prices file of every node record, node by node. */
    std::vector<std::string> files() const {
        std::vector<std::string> out;
        const TwvGridClient& g = state->gridClient;
        for (int32_t i = 0; i < g.cubeMachineCount; ++i) out.emplace_back(g.cubeMachines[i].files[1]);
        return out;
    }
};

TEST_F(RebalanceSetupTest, EachStoredCubeIsTakenOnceWithItsNodesGroupedNodeByNode) {
    writeCube("a", {"/hdfs/a"});
    writeCube("b", {"/hdfs/b"});
    writeCube("acopy", {"/hdfs/a"}); /* the same stored cube under another descriptor */
    writeCube("upper", {"/HDFS/A"}); /* HDFS names are case-sensitive: another cube */
    ASSERT_EQ(setUpRun({"a", "b", "a", "acopy", "upper"}), -1) << ::testing::PrintToString(notes());
    const TwvGridClient& g = state->gridClient;
    EXPECT_EQ(g.subCubeCount, 3);
    EXPECT_EQ(files(), (std::vector<std::string>{"a_0_0", "b_0_0", "upper_0_0", "a_1_0", "b_1_0", "upper_1_0", "a_2_0",
                                                 "b_2_0", "upper_2_0"}));
    for (int32_t i = 0; i < g.cubeMachineCount; ++i) {
        EXPECT_EQ(g.cubeMachines[i].sequence, i);
        EXPECT_EQ(g.cubeMachines[i].cubeIndex, i % 3);
    }
    EXPECT_EQ(std::string(g.cubeMachines[8].hdfsInitial), "/HDFS/A");
    EXPECT_NE(state->options.runFlags & OSTREL_RUN_SUBCUBES, 0u);
    EXPECT_EQ(state->options.runType, OSTREL_TASK_REBALANCE);
    EXPECT_NE(g.items.subCubes, nullptr);
    const TwvRebalance* r = state->runOptions.rebalance;
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->cubeCount, 3);
    EXPECT_EQ(r->workers, kWorkers);
    EXPECT_EQ(r->level, 0);
    EXPECT_EQ(std::string(r->cubeNames[1]), pathOf("b") + ".rskcdesc");
}

TEST_F(RebalanceSetupTest, EveryCubeOfAJoinedDescriptorIsACubeOfItsOwn) {
    writeCube("ab", {"/hdfs/a", "/hdfs/b"});
    writeCube("b", {"/hdfs/b"}); /* the join's second cube, named again */
    ASSERT_EQ(setUpRun({"ab", "b"}), -1) << ::testing::PrintToString(notes());
    const TwvGridClient& g = state->gridClient;
    EXPECT_EQ(g.subCubeCount, 2);
    EXPECT_EQ(files(), (std::vector<std::string>{"ab_0_0", "ab_0_1", "ab_1_0", "ab_1_1", "ab_2_0", "ab_2_1"}));
    ASSERT_NE(g.items.subCubes, nullptr);
    EXPECT_EQ(g.items.subCubes[1].positionCount, 11);
}

TEST_F(RebalanceSetupTest, AnUnusableCubeStopsTheRunWithItsNote) {
    writeCube("a", {"/hdfs/a"});
    writeStore(pathOf("old") + ".rskcdesc", {{"Version", i32(24) + i32(1)}});
    EXPECT_EQ(setUpRun({"a", "old", "old"}), TWV_RC_IO);
    /* 13 is the reader's note of an older descriptor, once per read */
    EXPECT_EQ(notes(), (std::vector<int32_t>{13, 911, 13, 675})) << "911 once for every cube too old";
    EXPECT_EQ(argsOf(911), std::string(twvCubeReleaseLabel(24)) + " 24");
    EXPECT_EQ(setUpRun({}), TWV_RC_INVALID) << "no cube named";
    EXPECT_EQ(notes(), (std::vector<int32_t>{673}));
}

}  // namespace

/*
** Tests of writing a stored price or stress cube again: the bundle in its
** write order, read back by a later run as it was written; the rewrite of the
** descriptor around its environment, which leaves the stored descriptor
** untouched until the replacement is closed and whenever it is given up
** or cannot be started.
*/
#include <algorithm>
#include <cmath>
#include <cwchar>
#include <fstream>
#include <iterator>

#include "client/cube/twvcubekinds.h"
#include "cubetest.h"
#include "methods/sefraneslots.h"
#include "testlib/fakeenv.h"

namespace {

using namespace cubetest;

int32_t loadMinimal(void**, const void*, int32_t, const char*, int32_t, const char*) { return 0; }
int32_t setProject(void**, const char*) { return 0; }

/* Where two item bodies first differ (their common length when one is the other's start). */
size_t firstDifference(const std::string& a, const std::string& b) {
    size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
    return i;
}

std::string fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class CubeRewriteTest : public CubeStoreTest {
protected:
    FakeEnv env;
    TwvCrossClassVar instId{6, 0, 8, "InstID", nullptr, 2, {}};
    TwvCrossClassVar* cross[1] = {&instId};
    NameInfo crossInfo[1] = {};
    std::vector<TwvCubeMachine> nodes = std::vector<TwvCubeMachine>(2);

    void SetUp() override {
        CubeStoreTest::SetUp();
        env.inst[SEFRANE_LOAD_MINIMAL] = reinterpret_cast<void*>(&loadMinimal);
        env.inst[SEFRANE_SET_PROJECT_BY_NAME] = reinterpret_cast<void*>(&setProject);
        std::memcpy(crossInfo[0].name, "InstID", 6);
        crossInfo[0].attr[0] = 8;
        crossInfo[0].attr[3] = 41;
        std::memcpy(nodes[0].machine, "c0", 2);
        std::memcpy(nodes[0].files[1], "/grid/c0_price", 14);
        nodes[1].sequence = 1;
        std::memcpy(nodes[1].machine, "g", 1);
    }

    /* A priced cube written by a PRICE run: its environment from two files, then the price bundle with nodes. */
    void writePricedCube() {
        reset(*state, TWV_TASK_PRICE);
        create(*state);
        state->cubeKind = 1;
        state->classVars.crossCount = 1;
        state->classVars.crossVars = cross;
        state->classVars.crossNameInfo = crossInfo;
        state->gridClient.cubeMachines = nodes.data();
        state->gridClient.cubeMachineCount = 2;
        state->nodesInUse = 1;
        /* figures a later read keeps elsewhere than the pricing run had them */
        state->gridClient.positions.positionCount = 3;
        state->runInfo.numReplications = 5;
        state->hdfsCubeCopies = 2;
        std::memcpy(state->analysisItem.name, "STATES                          ", 32);
        char shortName[] = "x";
        state->cubeHeader.shortName = shortName;
        NameInfo market[2] = {};
        std::memcpy(market[0].name, "Rate", 4);
        market[0].attr[0] = 8;
        std::memcpy(market[1].name, "Ccy", 3);
        market[1].attr[0] = 3;
        state->gridClient.market.vars = market;
        state->options.marketVarCount = 2;
        char codes[] = "USDEUR";
        double rates[2] = {1.0, 1.1};
        TwvFxSpots spots{2, 0, codes, rates};
        state->fxSpots = &spots;
        RgrdHorizons& h = state->queryResults.horizons;
        int32_t numbers[1] = {7};
        double dates[1] = {23749};
        char intervalText[] = "WEEK";
        h.count = 1;
        h.values = numbers;
        h.dates = dates;
        h.intervalText = intervalText;
        h.interval.kind = 'd';
        h.interval.code = 4;
        h.interval.multiplier = 7;
        std::wcscpy(h.interval.name, L"WEEK");
        h.interval.nameLen = 4;
        for (int32_t which = 0; which < 2; ++which) {
            const auto file = dir / ("env" + std::to_string(which));
            std::ofstream(file, std::ios::binary) << (which == 0 ? "METADATA-IMAGE" : "DATA-IMAGE");
            const std::wstring w = file.wstring();
            ASSERT_EQ(TwvWriteEnvObject(state.get(), w.c_str(), static_cast<int32_t>(w.size()), which), 0);
        }
        int32_t rc = -2;
        ASSERT_EQ(step([&] { rc = TwvWritePriceCube(state.get(), nullptr, nodes.data()); }), -1)
            << ::testing::PrintToString(notes());
        ASSERT_EQ(rc, 0);
        TwvCloseCubeDesc(state.get(), TWV_CUBEDESC_COMMIT, 1);
        state->cubeHeader.shortName = nullptr;
        state->gridClient.market.vars = nullptr;
        state->fxSpots = nullptr;
        state->queryResults.horizons = RgrdHorizons{};
        state->classVars = RgrdClassVars{};
        state->gridClient.cubeMachines = nullptr;
        state->gridClient.cubeMachineCount = 0;
    }

    /* An UPDATECUBE run on the stored cube, read whole as the update's set-up reads it. */
    void openForUpdate() {
        reset(*state, TWV_TASK_UPDATECUBE);
        state->riskEnv = env.inst;
        ASSERT_EQ(TwvOpenCubeDesc(state.get()), 0);
        int32_t rc = -2;
        ASSERT_EQ(step([&] {
                      TwvReadVersion(state.get());
                      rc = TwvReadPriceCube(state.get(), nullptr, nullptr);
                  }),
                  -1)
            << ::testing::PrintToString(notes());
        ASSERT_EQ(rc, 0);
        ASSERT_EQ(state->cubeKind, 1);
    }
};

/*
** Priced, then rewritten by an update: until the replacement is closed the
** file on disk is the stored descriptor byte for byte; afterwards it holds
** the same items in the same order, every one byte for byte (the
** environment, and the figures a read keeps apart from where pricing had
** them: positions, market variables, FX spots, the horizons' interval, the
** run that wrote the cube), and a later run reads the nodes and class
** variables back.
*/
TEST_F(CubeRewriteTest, ACubeRewrittenWholeHoldsWhatItHeldAndReplacesTheFileOnlyWhenClosed) {
    writePricedCube();
    const std::vector<std::string> before = members(cubePath);
    ASSERT_GE(before.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(before.begin(), before.begin() + 3),
              (std::vector<std::string>{"Version", "RiskMetastore", "RiskDatastore"}));
    EXPECT_EQ(before[3], "CubeInfo") << "the bundle starts with CUBEINFO";
    EXPECT_EQ(before.back(), "Machine1") << "the node items close the bundle";
    std::vector<std::pair<std::string, std::string>> stored;
    for (const std::string& m : before) stored.emplace_back(m, item(cubePath, m));
    const std::string file = fileBytes(cubePath);

    openForUpdate();
    int32_t rc = -2;
    ASSERT_EQ(step([&] {
                  rc = TwvRewriteEnvObject(state.get());
                  if (rc == 0) rc = TwvWritePriceCube(state.get(), nullptr, state->gridClient.cubeMachines);
              }),
              -1)
        << ::testing::PrintToString(notes());
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(state->cubeDesc.createdHere, 1);
    EXPECT_EQ(fileBytes(cubePath), file) << "the stored descriptor stays until the replacement is closed";
    TwvCloseCubeDesc(state.get(), TWV_CUBEDESC_COMMIT, 1);

    EXPECT_EQ(members(cubePath), before);
    for (const auto& [key, bytes] : stored) {
        const std::string now = item(cubePath, key);
        EXPECT_TRUE(now == bytes) << key << ": first difference at byte " << firstDifference(now, bytes) << " of "
                                  << bytes.size();
    }

    openForUpdate();
    ASSERT_EQ(state->gridClient.cubeMachineCount, 2);
    EXPECT_STREQ(state->gridClient.cubeMachines[0].files[1], "/grid/c0_price");
    EXPECT_STREQ(state->gridClient.cubeMachines[1].machine, "g");
    ASSERT_NE(state->classVars.crossNameInfo, nullptr);
    EXPECT_EQ(static_cast<const NameInfo*>(state->classVars.crossNameInfo)[0].attr[3], 41);
}

/*
** Three ways a rewrite does not go through: the stored environment cannot
** be read (note 432), the replacement cannot be started (the path is taken:
** note 433 for each store), or the replacement is given up after it was
** written. The stored descriptor is the same file each time.
*/
TEST_F(CubeRewriteTest, ARewriteThatDoesNotGoThroughLeavesTheStoredDescriptorAsItWas) {
    writePricedCube();
    const std::string file = fileBytes(cubePath);

    /* no environment to read: the open descriptor stays the stored one */
    openForUpdate();
    state->cubeDesc.envFlags = 0;
    state->riskEnv = nullptr;
    int32_t rc = -2;
    ASSERT_EQ(step([&] { rc = TwvRewriteEnvObject(state.get()); }), -1);
    EXPECT_NE(rc, 0);
    EXPECT_TRUE(noted(432)) << ::testing::PrintToString(notes());
    EXPECT_EQ(state->cubeDesc.createdHere, 0);
    TwvCloseCubeDesc(state.get(), 0, 1);
    EXPECT_EQ(fileBytes(cubePath), file);

    /* the path is being written by another store of this process: no replacement */
    openForUpdate();
    auto* x = loadItemExt();
    int32_t st = 0;
    const std::wstring w = wide(cubePath);
    QoveitemStore* other = x->openStore(x, nullptr, w.c_str(), static_cast<int32_t>(w.size()), QOVEITEM_CREATE, &st);
    ASSERT_NE(other, nullptr);
    rc = -2;
    ASSERT_EQ(step([&] { rc = TwvRewriteEnvObject(state.get()); }), -1);
    x->discardStore(x, other);
    x->unload(x);
    EXPECT_EQ(rc, TWV_RC_IO);
    int32_t n433 = 0;
    for (int32_t n : notes()) n433 += n == 433 ? 1 : 0;
    EXPECT_EQ(n433, 2) << ::testing::PrintToString(notes());
    EXPECT_TRUE(noted(355));
    EXPECT_EQ(state->cubeDescStore.store, nullptr);
    TwvCloseCubeDesc(state.get(), 0, 1);
    EXPECT_EQ(fileBytes(cubePath), file);

    /* written whole, then given up */
    openForUpdate();
    rc = -2;
    ASSERT_EQ(step([&] {
                  rc = TwvRewriteEnvObject(state.get());
                  if (rc == 0) rc = TwvWritePriceCube(state.get(), nullptr, state->gridClient.cubeMachines);
              }),
              -1);
    ASSERT_EQ(rc, 0);
    TwvCloseCubeDesc(state.get(), TWV_CUBEDESC_DISCARD, 1);
    EXPECT_EQ(fileBytes(cubePath), file);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator()), 3)
        << "the descriptor and the two environment files, no stray replacement";
}

/*
** A kept portfolio's cube (written by a distributing run) rewritten by an
** update as a stress cube: every item the same, the horizon count among
** them although a stress cube has no HORIZONS object to read it from.
*/
TEST_F(CubeRewriteTest, AStressCubeRewrittenWholeHoldsWhatItHeld) {
    reset(*state, TWV_TASK_DISTRIBUTE);
    create(*state);
    state->cubeKind = 2;
    NameInfo pos[1] = {};
    std::memcpy(pos[0].name, "InstID", 6);
    pos[0].attr[0] = 8;
    state->gridClient.positions.pos.info = pos;
    state->gridClient.positions.pos.count = 1;
    state->classVars.crossCount = 1;
    state->classVars.crossVars = cross;
    state->classVars.crossNameInfo = crossInfo;
    state->gridClient.cubeMachines = nodes.data();
    state->gridClient.cubeMachineCount = 2;
    state->nodesInUse = 1;
    state->queryResults.horizons.count = 2;
    char shortName[] = "x";
    state->cubeHeader.shortName = shortName;
    for (int32_t which = 0; which < 2; ++which) {
        const auto file = dir / ("env" + std::to_string(which));
        std::ofstream(file, std::ios::binary) << (which == 0 ? "META" : "DATA");
        const std::wstring w = file.wstring();
        ASSERT_EQ(TwvWriteEnvObject(state.get(), w.c_str(), static_cast<int32_t>(w.size()), which), 0);
    }
    int32_t rc = -2;
    ASSERT_EQ(step([&] { rc = TwvWriteStressCube(state.get(), nodes.data()); }), -1) << ::testing::PrintToString(notes());
    ASSERT_EQ(rc, 0);
    TwvCloseCubeDesc(state.get(), TWV_CUBEDESC_COMMIT, 1);
    state->gridClient.positions.pos = TwvPosVarSet{};
    state->queryResults.horizons = RgrdHorizons{};
    state->cubeHeader.shortName = nullptr;
    state->classVars = RgrdClassVars{};
    state->gridClient.cubeMachines = nullptr;
    const std::vector<std::string> before = members(cubePath);
    ASSERT_FALSE(before.empty());
    EXPECT_EQ(before.back(), "Machine1");
    std::vector<std::pair<std::string, std::string>> stored;
    for (const std::string& m : before) stored.emplace_back(m, item(cubePath, m));

    reset(*state, TWV_TASK_UPDATECUBE);
    state->riskEnv = env.inst;
    ASSERT_EQ(TwvOpenCubeDesc(state.get()), 0);
    ASSERT_EQ(step([&] {
                  TwvReadVersion(state.get());
                  rc = TwvReadStressCube(state.get(), nullptr);
                  if (rc == 0) rc = TwvRewriteEnvObject(state.get());
                  if (rc == 0) rc = TwvWriteStressCube(state.get(), state->gridClient.cubeMachines);
              }),
              -1)
        << ::testing::PrintToString(notes());
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(state->cubeKind, 2);
    TwvCloseCubeDesc(state.get(), TWV_CUBEDESC_COMMIT, 1);
    EXPECT_EQ(members(cubePath), before);
    for (const auto& [key, bytes] : stored) {
        const std::string now = item(cubePath, key);
        EXPECT_TRUE(now == bytes) << key << ": first difference at byte " << firstDifference(now, bytes) << " of "
                                  << bytes.size();
    }
}

/*
** A joined portfolio (two sub-cubes on one node and its last node) written
** as the join writes it and rewritten by an update: the stress objects, the
** node table of both sub-cubes in the joined node items and each
** sub-cube's output variables, every item the same after the round trip.
*/
TEST_F(CubeRewriteTest, AJoinedStressCubeRewrittenWholeHoldsWhatItHeld) {
    reset(*state, TWV_TASK_JOIN);
    create(*state);
    state->cubeKind = 2;
    state->options.runFlags |= OSTREL_RUN_SUBCUBES;
    state->classVars.crossCount = 1;
    state->classVars.crossVars = cross;
    state->classVars.crossNameInfo = crossInfo;
    std::vector<TwvCubeMachine> table(4);
    for (int32_t k = 0; k < 4; ++k) {
        table[static_cast<size_t>(k)] = nodes[static_cast<size_t>(k / 2)];
        table[static_cast<size_t>(k)].sequence = k;
        table[static_cast<size_t>(k)].cubeIndex = k % 2;
        table[static_cast<size_t>(k)].files[5][0] = static_cast<char>('a' + k);
    }
    TwvCubeRecord subs[2] = {};
    char names[2][2] = {"a", "b"};
    for (int32_t k = 0; k < 2; ++k) {
        subs[k].cubeName = names[k];
        subs[k].positionCount = 3 + k;
        subs[k].parentIndex = k + 1;
        subs[k].formatNumber = 113;
    }
    TwvGridClient& g = state->gridClient;
    g.items.parents = subs;
    g.items.parentCount = 2;
    g.items.subCubes = subs;
    g.items.joinKind = 1;
    g.subCubeCount = 2;
    g.cubeMachines = table.data();
    g.cubeMachineCount = 4;
    state->cubeDesc.nodeCount = 1;
    state->nodesInUse = 1;
    char shortName[] = "x";
    state->cubeHeader.shortName = shortName;
    for (int32_t which = 0; which < 2; ++which) {
        const auto file = dir / ("env" + std::to_string(which));
        std::ofstream(file, std::ios::binary) << (which == 0 ? "META" : "DATA");
        const std::wstring w = file.wstring();
        ASSERT_EQ(TwvWriteEnvObject(state.get(), w.c_str(), static_cast<int32_t>(w.size()), which), 0);
    }
    int32_t rc = -2;
    ASSERT_EQ(step([&] { rc = TwvWriteJoinStressCube(state.get(), nullptr); }), -1) << ::testing::PrintToString(notes());
    ASSERT_EQ(rc, 0);
    TwvCloseCubeDesc(state.get(), TWV_CUBEDESC_COMMIT, 1);
    state->classVars = RgrdClassVars{};
    state->cubeHeader.shortName = nullptr;
    g = TwvGridClient{};
    const std::vector<std::string> before = members(cubePath);
    ASSERT_FALSE(before.empty());
    EXPECT_EQ(std::count(before.begin(), before.end(), "CUBEOUTVAR"), 1) << ::testing::PrintToString(before);
    EXPECT_EQ(std::count(before.begin(), before.end(), "Machine1"), 1) << ::testing::PrintToString(before);
    std::vector<std::pair<std::string, std::string>> stored;
    for (const std::string& m : before) stored.emplace_back(m, item(cubePath, m));

    reset(*state, TWV_TASK_UPDATECUBE);
    state->riskEnv = env.inst;
    ASSERT_EQ(TwvOpenCubeDesc(state.get()), 0);
    ASSERT_EQ(step([&] {
                  TwvReadVersion(state.get());
                  rc = TwvReadStressCube(state.get(), nullptr);
                  if (rc == 0) rc = TwvRewriteEnvObject(state.get());
                  if (rc == 0) rc = TwvWriteJoinStressCube(state.get(), nullptr);
              }),
              -1)
        << ::testing::PrintToString(notes());
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(state->gridClient.subCubeCount, 2);
    ASSERT_EQ(state->gridClient.cubeMachineCount, 4);
    EXPECT_EQ(state->gridClient.cubeMachines[3].files[5][0], 'd') << "node 1 of the second sub-cube";
    TwvCloseCubeDesc(state.get(), TWV_CUBEDESC_COMMIT, 1);
    EXPECT_EQ(members(cubePath), before);
    for (const auto& [key, bytes] : stored) {
        const std::string now = item(cubePath, key);
        EXPECT_TRUE(now == bytes) << key << ": first difference at byte " << firstDifference(now, bytes) << " of "
                                  << bytes.size();
    }
}

/*
** A comparison join keeps one horizon interval record per sub-cube: the
** join's records are written as they are, all of them read back, and the
** cube written again keeps both; a plain cube keeps one.
*/
TEST_F(CubeRewriteTest, AComparisonsHorizonsKeepOneIntervalRecordPerSubCube) {
    std::string records = std::string(71, '\1') + std::string(71, '\2');
    int32_t values[2] = {1, 1};
    double dates[2] = {23391, 23392};
    char l1[] = "(1): A", l2[] = "(2): B", text[] = "WEEKDAY";
    char* labels[2] = {l1, l2};
    auto horizons = [&](RGRDStr& s) {
        RgrdHorizons& h = s.queryResults.horizons;
        h.count = 2;
        h.values = values;
        h.dates = dates;
        h.labels = labels;
        h.intervalText = text;
        s.options.runFlags |= OSTREL_RUN_SUBCUBES;
        s.gridClient.items.joinKind = 2;
    };
    reset(*state, TWV_TASK_JOIN);
    create(*state);
    state->taskKind = TWV_TASK_JOIN;
    horizons(*state);
    state->cubeDesc.horizonIntervals = reinterpret_cast<uint8_t*>(records.data());
    state->cubeDesc.horizonIntervalCount = 2;
    ASSERT_EQ(step([&] { TwvReadWriteObject(state.get(), 5, 8); }), -1) << ::testing::PrintToString(notes());
    state->cubeDesc.horizonIntervals = nullptr;
    state->queryResults.horizons = RgrdHorizons{};
    TwvCloseCubeDesc(state.get(), TWV_CUBEDESC_COMMIT, 1);
    const std::string stored = item(cubePath, "Horizons");
    ASSERT_GE(stored.size(), 8u + 142u);
    EXPECT_EQ(stored.substr(0, 8 + 142), i32(2) + i32(2) + records);

    /* read back whole, and written again by an update of the joined cube */
    reset(*state, TWV_TASK_UPDATECUBE);
    ASSERT_EQ(TwvOpenCubeDesc(state.get()), 0);
    ASSERT_EQ(step([&] { TwvReadWriteObject(state.get(), 5, 1); }), -1) << ::testing::PrintToString(notes());
    ASSERT_EQ(state->cubeDesc.horizonIntervalCount, 2);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(state->cubeDesc.horizonIntervals), 142), records);
    ASSERT_EQ(state->queryResults.horizons.count, 2);
    EXPECT_STREQ(state->queryResults.horizons.labels[1], "(2): B");
    const TwvCubeDesc read = state->cubeDesc;
    const RgrdHorizons h = state->queryResults.horizons;
    closeStore(*state);
    std::filesystem::remove(cubePath);
    for (const bool joined : {true, false}) {
        SCOPED_TRACE(joined ? "the joined cube" : "a plain cube");
        reset(*state, TWV_TASK_UPDATECUBE);
        create(*state);
        state->taskKind = TWV_TASK_UPDATECUBE;
        state->queryResults.horizons = h;
        if (joined) state->options.runFlags |= OSTREL_RUN_SUBCUBES;
        state->gridClient.items.joinKind = 2;
        state->cubeDesc.horizonIntervals = read.horizonIntervals;
        state->cubeDesc.horizonIntervalCount = read.horizonIntervalCount;
        std::memcpy(state->cubeDesc.horizonInterval, read.horizonInterval, sizeof read.horizonInterval);
        state->cubeDesc.horizonIntervalRead = 1;
        ASSERT_EQ(step([&] { TwvReadWriteObject(state.get(), 5, 8); }), -1) << ::testing::PrintToString(notes());
        state->cubeDesc.horizonIntervals = nullptr;
        state->queryResults.horizons = RgrdHorizons{};
        TwvCloseCubeDesc(state.get(), TWV_CUBEDESC_COMMIT, 1);
        const std::string again = item(cubePath, "Horizons");
        if (joined) {
            EXPECT_EQ(again, stored);
        } else {
            EXPECT_EQ(again.substr(0, 8 + 71), i32(2) + i32(1) + records.substr(71));
        }
        std::filesystem::remove(cubePath);
    }
}

}  // namespace

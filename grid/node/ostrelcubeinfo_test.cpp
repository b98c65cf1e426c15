/*
** The cube information of a run on several stored cubes on a grid of
** threads: the General reads the client's items and every Captain keeps
** what its own side receives (file sets, cube records, its file names and
** states, the statistics maps); a cube count that does not match the run
** stops every node together.
*/
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "grid/cube/qovrcubefile.h"
#include "grid/cube/qovrhadoop.h"
#include "grid/merge/cqgrid_test.h"
#include "grid/node/ostrel.h"
#include "grid/pricing-setup/ostrel_setup.h"
#include "qovext.h"
#include "testkit.h"

namespace {

/* The bytes the General reads from the client, in order. */
struct ClientBytes {
    std::mutex m;
    std::string in;
    size_t at = 0;
    void i32(int32_t v) { in.append(reinterpret_cast<const char*>(&v), 4); }
    void f64(double v) { in.append(reinterpret_cast<const char*>(&v), 8); }
    void chars(const std::string& s, size_t n) { in += (s + std::string(n, ' ')).substr(0, n); }
    void text(const std::string& s) {
        i32(static_cast<int32_t>(s.size()));
        in += s;
    }
    void nameInfo(const std::string& name, int32_t flags) {
        chars(name, 32);
        in.push_back('\0');
        for (int32_t v : {8, 0, 0, flags, 0}) i32(v);
        i32(0);
    }
};
ClientBytes* gBytes = nullptr;

QovStatus readClient(QovGridChannel*, void* buf, int64_t n, const uint32_t*, GridFunctionSlots*) {
    std::lock_guard<std::mutex> l(gBytes->m);
    if (gBytes->at + static_cast<size_t>(n) > gBytes->in.size()) return QOVG_S_MISMATCH;
    memcpy(buf, gBytes->in.data() + gBytes->at, static_cast<size_t>(n));
    gBytes->at += static_cast<size_t>(n);
    return QOV_OK;
}

constexpr int32_t kStat = 0x8000;   /* bears statistics */

NameInfo var(const std::string& name, int32_t flags) {
    NameInfo v{};
    memset(v.name, ' ', sizeof v.name);
    memcpy(v.name, name.data(), name.size());
    v.attr[3] = flags;
    return v;
}

/* One node: its state, both role records and its two cube records; the run's statistics lists. */
struct Node {
    NodeState ns{};
    GeneralNode gen{};
    CaptainNode cap{};
    CubeRecord cubes[2]{};
    int32_t ones[2] = {1, 1}, ranks[2] = {0, 1};
    std::vector<NameInfo> statVars{var("LOSS", kStat | 11), var("PV", kStat | 3), var("MIT", kStat | 16)};
    std::vector<NameInfo> statCols{statVars[0], statVars[1], statVars[2], var("TAIL", kStat | 0x1000 | 2)};
    std::vector<NameInfo> plainVars{var("NOTE", 2), var("DESK", 2)};

    Node(QOVPool* pool, int32_t rank, int32_t captains) {
        ns.base.pool = pool;
        ns.base.cubeCount = 2;
        ns.ownRank = rank;
        ns.generalRank = captains;
        ns.captains = captains;
        ns.isGeneral = rank == captains ? 1 : 0;
        ns.activeCount = captains;
        ns.horizons = 1;
        ns.cubes = cubes;
        ns.skipStep2 = 1;
        ns.secondTotal = 5;
        ns.options.runType = OSTREL_TASK_QUERY;
        ns.options.runFlags = OSTREL_RUN_SUBCUBES;
        ns.options.threadsPerNode = 2;
        ns.client = reinterpret_cast<QovGridChannel*>(0x1);
        ns.statVars = statVars.data();
        ns.statVarCount = 3;
        ns.statCols = statCols.data();
        ns.statColCount = 4;
        ns.plainVars = plainVars.data();
        ns.plainVarCount = 2;
        gen.node = &ns;
        gen.active = ones;
        gen.slots = ranks;
        cap.node = &ns;
        cap.isActive = 1;
        cap.activeMap = ones;
        cap.activeList = ranks;
        cap.slot = rank;
    }
    ~Node() {
        if (ns.isGeneral == 0) CaptainCubesRelease(&cap);
    }
};

struct SeveralCubes : ::testing::Test {
    qovt::Kernel k;
    QOVHandle* previous = Exported_QOVHandle;
    cqtest::Grid grid;
    QOVPool* pool = nullptr;
    ClientBytes client;
    std::vector<std::unique_ptr<Node>> nodes;
    static constexpr int32_t kCaptains = 2;

    void SetUp() override {
        Exported_QOVHandle = k.h;
        QOVPoolParams pp{QOV_POOL_SHARED, 0, 0, 0};
        pool = k.h->qovPoolCreate(k.h, &pp, L"cubeinfo", nullptr);
        cqtest::install(grid, kCaptains);
        grid.t.clientRead = readClient;
        gBytes = &client;
        for (int32_t r = 0; r <= kCaptains; ++r) nodes.push_back(std::make_unique<Node>(pool, r, kCaptains));
    }
    void TearDown() override {
        nodes.clear();
        pool->destroy(pool);
        gridstuff = nullptr;
        cqtest::grid = nullptr;
        gBytes = nullptr;
        Exported_QOVHandle = previous;
    }
    Node& node(int32_t r) { return *nodes[static_cast<size_t>(r)]; }
    std::vector<QovStatus> run() {
        return cqtest::run(
            grid, [&](int32_t r) { return CaptainReceiveCubeInfo(&node(r).cap); },
            [&] { return GeneralSendCubeInfo(&node(kCaptains).gen); });
    }
    static std::string path(int32_t r, int32_t i, int32_t x) {
        return "/w/r" + std::to_string(r) + "c" + std::to_string(i) + "n" + std::to_string(x);
    }

    /*
    ** The client's items for two cubes on two file sets (m cubes announced):
    ** cube 0 on set 1 with 3 horizons, cube 1 on set 0 with none of its own;
    ** 9 and 4 states; cube 1 has mitigation; the output variables given;
    ** each cube of the version given.
    */
    void script(int32_t m, const std::vector<std::vector<NameInfo>>& outVars,
                const std::vector<int32_t>& versions = {113, 113}) {
        client.i32(7);
        client.i32(2);                                  /* file sets */
        client.i32(m);
        const std::vector<int32_t> fileSet{1, 0}, offset{0, 3}, horizons{3, 0};
        auto each = [&](const std::vector<int32_t>& v, int32_t base) {
            for (int32_t i = 0; i < m; ++i) client.i32(i < 2 ? v[static_cast<size_t>(i)] : base + i);
        };
        each(fileSet, 0);
        each(offset, 0);
        each(horizons, 0);
        each({21, 22}, 0);                              /* the Captains' own */
        client.i32(9);                                  /* states of set 0 */
        client.i32(4);                                  /* and of set 1 */
        each({1, 1}, 0);
        each({0, 0}, 0);
        each({0, 1}, 0);                                /* flags 0x200 */
        each({1, 0}, 0);                                /* flags 0x20000 */
        client.text("LABEL0");
        client.text("LABEL1");
        for (int32_t i = 0; i < 2; ++i) {
            client.i32(versions[static_cast<size_t>(i)]); /* the cube's version (first-analysis setting) */
            client.i32(40 + i);
            client.i32(i == 1 ? 2 : 0);                 /* mitigation */
            client.i32(5);
            client.i32(i == 0 ? 1 : 10);                /* state-generation method */
            client.i32(6 + i);
            client.text(i == 0 ? "VAR_ANALYSIS" : std::string(40, 'Y'));
            client.chars("", 48);
            client.f64(0.5 + i);
            client.f64(1.5 + i);
        }
        for (int32_t r = 0; r < kCaptains; ++r)
            for (int32_t i = 0; i < 2; ++i) {
                client.f64(10.0 * r + i);
                client.f64(-1.0);
                for (int32_t x = 0; x < 11; ++x) client.chars(path(r, i, x), 512);
                client.i32(3);
                client.chars(path(r, i, 11), 512);
            }
        /* the General's own group of each cube, laid out as a Captain's */
        for (int32_t i = 0; i < 2; ++i) {
            for (int32_t x = 0; x < 9; ++x) client.chars(path(9, i, x), 512);
            for (int32_t x = 0; x < 2; ++x) client.chars("", 512);
            client.i32(0);
            client.chars("", 512);
        }
        for (const std::vector<NameInfo>& vars : outVars) {
            client.i32(static_cast<int32_t>(vars.size()));
            for (const NameInfo& v : vars) client.nameInfo(std::string(v.name, 32), v.attr[3]);
        }
    }
};

TEST_F(SeveralCubes, EveryCaptainKeepsWhatTheClientSaidOfEachCubeAndItsOwnFilesAndStates) {
    /* cube 0: the run's own variables in its order; cube 1: two swapped, one the run lacks, plain ones reordered */
    const std::vector<std::vector<NameInfo>> outVars{
        {var("LOSS", kStat | 11), var("PV", kStat | 3), var("MIT", kStat | 16), var("TAIL", kStat | 0x1000 | 2),
         var("NOTE", 2), var("DESK", 2)},
        {var("PV", kStat | 3), var("EXPO", kStat | 6), var("LOSS", kStat | 11), var("DESK", 2), var("BOOK", 2)}};
    script(2, outVars);
    const std::vector<QovStatus> st = run();
    for (QovStatus s : st) EXPECT_EQ(s, QOV_OK);
    EXPECT_EQ(client.at, client.in.size()) << "every client byte is read";

    Node& g = node(kCaptains);
    EXPECT_EQ(g.cubes[0].horizonCount, 3);
    EXPECT_EQ(g.cubes[1].firstHorizon, 3);
    EXPECT_EQ(g.cubes[1].StateGenMethod, 10);
    EXPECT_EQ(g.ns.deltaNormal, 1);
    EXPECT_EQ(g.cubes[0].riskFactors, 6);
    EXPECT_STREQ(g.cubes[0].analysisName, "VAR_ANALYSIS");
    EXPECT_EQ(std::string(g.cubes[1].analysisName), std::string(35, 'Y'));
    EXPECT_EQ(g.cubes[1].analysisValues[1], 2.5);
    EXPECT_EQ(g.cubes[1].flag200, 1);
    EXPECT_EQ(g.ns.options.mitCount, 2);
    /* set 0 holds cube 1 (no horizons of its own: one slice), set 1 cube 0 (three) */
    EXPECT_EQ(g.ns.horizonSlices, 4);
    EXPECT_EQ(std::string(g.ns.mstoreName).substr(0, path(9, 1, 2).size()), path(9, 1, 2)) << "the last cube's names are kept";
    ASSERT_NE(g.ns.benchName, nullptr);
    EXPECT_EQ(std::string(g.ns.benchName).substr(0, path(9, 1, 7).size()), path(9, 1, 7));

    for (int32_t r = 0; r < kCaptains; ++r) {
        SCOPED_TRACE("Captain " + std::to_string(r));
        CaptainCubes* c = captainCubesOf(&node(r).cap);
        ASSERT_NE(c, nullptr);
        ASSERT_EQ(c->cubes, 2);
        EXPECT_EQ(c->files, 2);
        EXPECT_EQ(c->cube[0].fileIndex, 1);
        EXPECT_EQ(c->cube[1].valueQ, 3);
        EXPECT_EQ(c->cube[0].horizons, 3);
        EXPECT_EQ(c->cubeOfFile[0], 1);
        EXPECT_STREQ(c->cube[1].text, "LABEL0") << "set 0's label goes to its cube";
        EXPECT_EQ(c->fileLevels[0], 9);
        EXPECT_EQ(c->data[1].fileLevel, 22);
        EXPECT_EQ(c->data[1].value, 41);
        EXPECT_EQ(c->cube[1].stateGenMethod, 10);
        EXPECT_EQ(c->cube[1].paramDim, 7);
        EXPECT_EQ(c->data[1].d[0], 10.0 * r + 1) << "each Captain gets its own two values per cube";
        EXPECT_EQ(std::string(c->paths[CPB_POS] + CUBE_TEXT_BYTES).substr(0, path(r, 1, 5).size()), path(r, 1, 5));
        /* 9 states over two Captains: 5 from state 1, 4 from state 6; 4 states: 2 and 2 */
        EXPECT_EQ(c->fileStates[0], r == 0 ? 5 : 4);
        EXPECT_EQ(c->fileOffsets[0], r == 0 ? 1 : 6);
        EXPECT_EQ(c->fileStates[1], 2);
        EXPECT_EQ(c->fileOffsets[1], r == 0 ? 1 : 3);
        EXPECT_EQ(c->totalHorizons, 4);
        /* cube 0 maps onto the run's variables one to one: no maps */
        EXPECT_EQ(c->data[0].map1, nullptr);
        EXPECT_EQ(c->data[0].map2, nullptr);
        EXPECT_EQ(c->data[0].map1Length, 3);
        /*
        ** cube 1: PV -> 1; EXPO (kind 6, a cube with mitigation while the run
        ** has a kind-16 variable) -> none; LOSS -> 0; then none up to the
        ** run's three statistic variables, then the columns themselves.
        */
        ASSERT_NE(c->data[1].map1, nullptr);
        EXPECT_EQ(std::vector<int32_t>(c->data[1].map1, c->data[1].map1 + 4), (std::vector<int32_t>{1, -1, 0, 3}));
        ASSERT_NE(c->data[1].map2, nullptr);
        EXPECT_EQ(std::vector<int32_t>(c->data[1].map2, c->data[1].map2 + 2), (std::vector<int32_t>{1, 0}))
            << "DESK is the run's second plain variable; BOOK is not the run's";
        EXPECT_EQ(c->data[1].map1Length, 3);
        EXPECT_EQ(c->data[1].map2Length, 2);
        EXPECT_EQ(c->data[1].outPos[0], 2) << "the kind-11 variable is cube 1's third";
        EXPECT_EQ(c->data[1].outPos[1], 0);
        EXPECT_EQ(c->data[1].outPos[2], 1);
        EXPECT_EQ(c->data[0].outPos[2], -1);
    }
}

/* A cube the General opened from the store before the step, in the newest layout's version, then has its own. */
TEST_F(SeveralCubes, ACubeOpenedFromTheStoreBeforeTheStepTakesTheVersionItsDescriptorNames) {
    script(2, {{var("LOSS", kStat | 11)}, {var("LOSS", kStat | 11)}}, {113, 38});
    HdfsCubeEntry stored[2]{};
    for (int32_t i = 0; i < 2; ++i) {
        stored[i].formatVersion = CBF_FORMAT_VERSION;
        node(kCaptains).cubes[i].hdfs = &stored[i];
    }
    for (QovStatus s : run()) EXPECT_EQ(s, QOV_OK);
    EXPECT_EQ(stored[0].formatVersion, 113);
    EXPECT_EQ(stored[1].formatVersion, 38);
    EXPECT_EQ(node(kCaptains).cubes[1].firstSetting, 38);
    for (int32_t i = 0; i < 2; ++i) node(kCaptains).cubes[i].hdfs = nullptr;
}

/* The rows cube 0 (no mitigation) and cube 1 (mitigation) give a kind-6 variable, on Captain 0. */
std::vector<int32_t> kindSixRows(SeveralCubes& t) {
    t.script(2, {{var("EXPO", kStat | 6)}, {var("EXPO", kStat | 6)}});
    for (QovStatus s : t.run()) EXPECT_EQ(s, QOV_OK);
    CaptainCubes* c = captainCubesOf(&t.node(0).cap);
    if (c == nullptr || c->data[0].map1 == nullptr || c->data[1].map1 == nullptr) return {};
    return {c->data[0].map1[0], c->data[1].map1[0]};
}

TEST_F(SeveralCubes, AKindSixVariableTakesTheRunsKindSixteenUnlessItsCubeHasMitigation) {
    EXPECT_EQ(kindSixRows(*this), (std::vector<int32_t>{2, -1}));
}

TEST_F(SeveralCubes, AKindSixVariableTakesTheRunsKindSixWhenTheRunHasNoKindSixteen) {
    for (auto& n : nodes) n->statVars[2] = var("EXPOSURE", kStat | 6);
    EXPECT_EQ(kindSixRows(*this), (std::vector<int32_t>{2, 2}));
}

TEST_F(SeveralCubes, ACubeCountOtherThanTheRunsStopsEveryNodeAtTheJointStatus) {
    script(3, {{}, {}});
    const std::vector<QovStatus> st = run();
    EXPECT_EQ(st[kCaptains], TWVS1_CONTROLLED_STOP);
    for (int32_t r = 0; r < kCaptains; ++r) EXPECT_NE(st[static_cast<size_t>(r)], QOV_OK);
    EXPECT_EQ(client.at, client.in.size()) << "the announced lists are read in full before the refusal";
}

}  // namespace

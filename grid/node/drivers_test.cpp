/*
** A STRESS run's driver expansion on a grid of threads: the General
** relays the driver names, takes every active Captain's values in pieces
** and gives the client each driver's union; a failure anywhere ends every
** node together and the client learns it from a negative count. The
** pricing threads' values come from a scripted pass over the positions.
*/
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "grid/merge/cqgrid_test.h"
#include "grid/node/ostrel.h"
#include "grid/pricing-setup/ostrel_setup.h"
#include "grid/pricing/qovrsk.h"
#include "grid/pricing/qovrskcap.h"
#include "qov/hostapi.h"
#include "qovext.h"
#include "testkit.h"

namespace {

/* The client's end: the bytes the General reads, and what it writes. */
struct Client {
    std::mutex m;
    std::string in, out;
    size_t at = 0;
    void i32(int32_t v) { in.append(reinterpret_cast<const char*>(&v), 4); }
    void chars(const std::string& s) { in += (s + std::string(32, ' ')).substr(0, 32); }
};
Client* gClient = nullptr;

QovStatus readClient(QovGridChannel*, void* buf, int64_t n, const uint32_t*, GridFunctionSlots*) {
    std::lock_guard<std::mutex> l(gClient->m);
    if (gClient->at + static_cast<size_t>(n) > gClient->in.size()) return QOVG_S_MISMATCH;
    memcpy(buf, gClient->in.data() + gClient->at, static_cast<size_t>(n));
    gClient->at += static_cast<size_t>(n);
    return QOV_OK;
}
QovStatus writeClient(QovGridChannel*, const void* buf, int64_t n) {
    std::lock_guard<std::mutex> l(gClient->m);
    gClient->out.append(static_cast<const char*>(buf), static_cast<size_t>(n));
    return QOV_OK;
}

/* What the scripted pass finds: per Captain rank, pricing thread and driver, its values; ranks that fail. */
struct Script {
    std::map<std::tuple<int32_t, int32_t, int32_t>, std::vector<std::string>> values;
    std::set<int32_t> failing;
};
Script* gScript = nullptr;

QovStatus scriptedPass(ThreadCtx* t) {
    const int32_t rank = t->owner->node->ownRank;
    if (gScript->failing.count(rank) != 0) return QOVRSK_S_FAILED;
    for (int32_t j = 0; j < t->owner->driverCount; ++j) {
        const auto it = gScript->values.find({rank, t->threadIndex, j});
        if (it == gScript->values.end()) continue;
        for (const std::string& v : it->second) {
            const QovStatus st = qovrskCollectDriverValue(t, j, v.data(), static_cast<int64_t>(v.size()));
            if (st != QOV_OK) return st;
        }
    }
    return QOV_OK;
}

std::vector<std::string> numbered(const char* prefix, int32_t from, int32_t to) {
    std::vector<std::string> v;
    for (int32_t i = from; i < to; ++i) v.push_back(prefix + std::to_string(i));
    return v;
}

/* One node: its state and role records; a Captain holds one cube with positions and a compute object. */
struct Node {
    NodeState ns{};
    GeneralNode gen{};
    CaptainNode cap{};
    int32_t active[3] = {1, 1, 1}, ranks[3] = {0, 1, 2};
    CaptainCubes cubes{};
    NodeCube cube[1] = {};
    CubeQueryData data[1] = {};

    Node(QOVPool* pool, int32_t rank, int32_t captains, const int32_t* activeMap) {
        ns.base.pool = pool;
        ns.base.cubeCount = 1;
        ns.ownRank = rank;
        ns.generalRank = captains;
        ns.captains = captains;
        ns.isGeneral = rank == captains ? 1 : 0;
        ns.firstActive = 0;
        for (int32_t r = 0; r < captains; ++r) active[r] = activeMap[r];
        ns.options.runType = OSTREL_TASK_STRESS;
        ns.options.threadsPerNode = 2;
        ns.options.marketVarCount = 4;
        ns.client = reinterpret_cast<QovGridChannel*>(0x1);
        gen.node = &ns;
        gen.active = active;
        gen.slots = ranks;
        cap.node = &ns;
        cap.isActive = rank < captains ? active[rank] : 0;
        cap.activeMap = active;
        cap.activeList = ranks;
        cap.slot = rank;
        if (ns.isGeneral != 0) return;
        cubes.cubes = 1;
        cubes.cube = cube;
        cubes.data = data;
        data[0].positionCount = 4;
        cube[0].maxRowLength = 8;
        cap.cubeInfo = &cubes;
        cap.holdsPositions = cap.isActive;
        if (CaptainComputeCreate(&cap) == QOV_OK) computeOf(&cap)->taskBodies[TASK_DRIVER_VALUES] = scriptedPass;
    }
    ~Node() {
        cap.cubeInfo = nullptr;
        CaptainComputeDestroy(&cap);
    }
};

struct DriverGrid : ::testing::Test {
    qovt::Kernel k;
    QOVHandle* previous = Exported_QOVHandle;
    cqtest::Grid grid;
    QOVPool* pool = nullptr;
    Client client;
    Script script;
    std::vector<std::unique_ptr<Node>> nodes;
    static constexpr int32_t kCaptains = 3;

    void SetUp() override {
        Exported_QOVHandle = k.h;
        QOVPoolParams pp{QOV_POOL_SHARED, 0, 0, 0};
        pool = k.h->qovPoolCreate(k.h, &pp, L"drivers", nullptr);
        cqtest::install(grid, kCaptains);
        grid.t.clientRead = readClient;
        grid.t.clientWrite = writeClient;
        gClient = &client;
        gScript = &script;
    }
    void TearDown() override {
        nodes.clear();
        pool->destroy(pool);
        gridstuff = nullptr;
        cqtest::grid = nullptr;
        gClient = nullptr;
        gScript = nullptr;
        Exported_QOVHandle = previous;
    }
    /* The nodes; Captain 1 takes no part. */
    void make() {
        const int32_t activeMap[kCaptains] = {1, 0, 1};
        for (int32_t r = 0; r <= kCaptains; ++r) nodes.push_back(std::make_unique<Node>(pool, r, kCaptains, activeMap));
        for (int32_t r = 0; r < kCaptains; ++r) {
            CaptainNode& c = nodes[static_cast<size_t>(r)]->cap;
            EXPECT_TRUE(c.isActive == 0 || computeOf(&c) != nullptr) << "Captain " << r << " has its compute object";
        }
    }
    std::vector<QovStatus> run(const std::vector<std::string>& drivers) {
        client.i32(static_cast<int32_t>(drivers.size()));
        for (const std::string& d : drivers) client.chars(d);
        return cqtest::run(
            grid, [&](int32_t r) { return CaptainTask(&nodes[static_cast<size_t>(r)]->cap, 26); },
            [&] { return GeneralTask(&nodes[kCaptains]->gen, 26); });
    }
    /* The client's answer: per driver its values in order; a negative count ends the answer. */
    std::vector<std::vector<std::string>> answer(int32_t* first = nullptr) const {
        std::vector<std::vector<std::string>> out;
        size_t at = 0;
        while (at + 4 <= client.out.size()) {
            int32_t n = 0;
            memcpy(&n, client.out.data() + at, 4);
            at += 4;
            if (first != nullptr && out.empty()) *first = n;
            if (n < 0) break;
            std::vector<std::string> names;
            for (int32_t i = 0; i < n && at + 33 <= client.out.size(); ++i, at += 33) {
                EXPECT_EQ(client.out[at + 32], '\0') << "a value's slot ends with a zero";
                names.emplace_back(client.out.data() + at);
            }
            out.push_back(names);
        }
        EXPECT_EQ(at, client.out.size()) << "nothing follows the answer";
        return out;
    }
    /* The General's receptions of name pieces from Captain r, in elements. */
    std::vector<std::string> pieces(int32_t r) {
        std::vector<std::string> out;
        for (const std::string& line : grid.transcript)
            if (line.rfind("recv " + std::to_string(r) + " char", 0) == 0) out.push_back(line);
        return out;
    }
};

/*
** Two active Captains of two threads each: the General gives the client,
** per driver, every value once (in any letter case, first seen first),
** taking 2500 values of Captain 0 in pieces of 1000, 1000 and 500; a
** driver nobody has values for goes out as 0; the Captain that takes no
** part sends nothing. Every node ends the step well.
*/
TEST_F(DriverGrid, TheClientGetsEachDriversUnionOverEveryActiveCaptainAndThread) {
    make();
    script.values[{0, 0, 0}] = numbered("V", 0, 1500);
    script.values[{0, 1, 0}] = numbered("V", 1000, 2500);
    script.values[{2, 0, 0}] = numbered("V", 2000, 3000);
    script.values[{2, 1, 0}] = {"v0", "v2999", "W"};
    script.values[{1, 0, 0}] = {"NEVER"};
    script.values[{2, 1, 2}] = {"ONLY"};
    const std::vector<QovStatus> st = run({"CUR", "NONE", "DESK"});
    for (QovStatus s : st) EXPECT_EQ(s, QOV_OK);
    const auto a = answer();
    ASSERT_EQ(a.size(), 3u);
    std::vector<std::string> expected = numbered("V", 0, 3000);
    expected.push_back("W");
    EXPECT_EQ(a[0], expected);
    EXPECT_TRUE(a[1].empty());
    EXPECT_EQ(a[2], std::vector<std::string>{"ONLY"});
    EXPECT_EQ(pieces(0), (std::vector<std::string>{"recv 0 char x33000", "recv 0 char x33000", "recv 0 char x16500"}));
    EXPECT_EQ(pieces(2), (std::vector<std::string>{"recv 2 char x33000", "recv 2 char x66", "recv 2 char x33"}))
        << "1002 values of CUR, 1 of DESK";
    for (const std::string& line : grid.transcript) EXPECT_EQ(line.find("recv 1 "), std::string::npos) << line;
}

/*
** A Captain whose pass fails sends -1 for every driver; the General still
** takes every Captain's counts and values, gives the client -1 instead of
** the union, and its end broadcast stops every node, in order.
*/
TEST_F(DriverGrid, AFailedPassOnOneCaptainStopsEveryNodeAndTheClientGetsANegativeCount) {
    make();
    script.values[{0, 0, 0}] = numbered("V", 0, 1200);
    script.failing.insert(2);
    const std::vector<QovStatus> st = run({"CUR", "DESK"});
    for (QovStatus s : st) EXPECT_EQ(s, TWVS1_CONTROLLED_STOP);
    int32_t first = 0;
    EXPECT_TRUE(answer(&first).empty());
    EXPECT_EQ(first, -1);
    EXPECT_EQ(pieces(0).size(), 2u) << "Captain 0's values are still taken";
    std::vector<std::string> fromTwo;
    for (const std::string& line : grid.transcript)
        if (line.rfind("recv 2 ", 0) == 0) fromTwo.push_back(line);
    EXPECT_EQ(fromTwo, (std::vector<std::string>{"recv 2 i32 -1", "recv 2 i32 -1"}));
}

/*
** The General's n-th allocation in its collection pool fails, for every
** n: every node still ends the step, all with the same verdict, and the
** client gets the whole union exactly when no allocation failed.
*/
TEST_F(DriverGrid, EveryAllocationFailureOfTheGeneralEndsEveryNodeAlike) {
    make();
    script.values[{0, 0, 0}] = numbered("V", 0, 5);
    script.values[{2, 1, 0}] = {"V4", "V5"};
    script.values[{2, 1, 1}] = {"X", "Y"};
    bool sawSuccess = false;
    int32_t failures = 0;
    for (int64_t n = 1; n <= 100 && !sawSuccess; ++n) {
        SCOPED_TRACE(n);
        client.in.clear();
        client.out.clear();
        client.at = 0;
        grid.transcript.clear();
        qovh_pool_fail_named(k.h, L"GenDrvPool", n);
        const std::vector<QovStatus> st = run({"CUR", "DESK"});
        ASSERT_FALSE(grid.broken);
        for (QovStatus s : st) EXPECT_EQ(s, st[0]);
        int32_t first = 0;
        const auto a = answer(&first);
        if (st[0] == QOV_OK) {
            sawSuccess = true;
            ASSERT_EQ(a.size(), 2u);
            EXPECT_EQ(a[0], numbered("V", 0, 6));
            EXPECT_EQ(a[1], (std::vector<std::string>{"X", "Y"}));
        } else {
            ++failures;
            EXPECT_EQ(st[0], TWVS1_CONTROLLED_STOP);
            EXPECT_EQ(first, -1);
        }
    }
    EXPECT_TRUE(sawSuccess) << "the sweep reached an allocation past the last";
    EXPECT_GT(failures, 3) << "the pool, its tables, the values and the client's buffer fail in turn";
    qovh_pool_fail_named(k.h, L"GenDrvPool", 0);
}

/* Without drivers only the count and the end word go out. */
TEST_F(DriverGrid, WithoutDriversOnlyTheCountAndTheEndGoOut) {
    make();
    const std::vector<QovStatus> st = run({});
    for (QovStatus s : st) EXPECT_EQ(s, QOV_OK);
    EXPECT_TRUE(client.out.empty());
    EXPECT_EQ(grid.text(), "bcast i32 0\nbcast i32 0\n");
}

}  // namespace

/*
** The FX spot sets a QUERY run's client sends for its cube: read by the
** General, broadcast to every Captain and kept in each Captain's method
** runtime, one lookup per set; the failures every node leaves together.
*/
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "grid/distribution/qovrpos.h"
#include "grid/merge/cqgrid_test.h"
#include "grid/node/runharness.h"
#include "grid/pricing-setup/ostrel_setup.h"
#include "methods/qovrskinst.h"
#include "methods/qovrskutil.h"
#include "methods/sefraneslots.h"
#include "qov/hostapi.h"
#include "qovext.h"
#include "testkit.h"

namespace {

/* The General's client: the bytes it reads, in order, and the int32 words it writes. */
struct Client {
    std::mutex m;
    std::string in;
    size_t at = 0;
    std::string out;
    void i32(int32_t v) { in.append(reinterpret_cast<const char*>(&v), 4); }
    void spots(const std::vector<std::pair<std::string, double>>& s) {
        i32(static_cast<int32_t>(s.size()));
        for (const auto& p : s) in += p.first.substr(0, 3);
        for (const auto& p : s) in.append(reinterpret_cast<const char*>(&p.second), 8);
    }
    std::vector<int32_t> words() {
        std::vector<int32_t> w(out.size() / 4);
        if (!w.empty()) memcpy(w.data(), out.data(), 4 * w.size());
        return w;
    }
};
Client* gClient = nullptr;

QovStatus clientRead(QovGridChannel*, void* buf, int64_t n, const uint32_t*, GridFunctionSlots*) {
    std::lock_guard<std::mutex> l(gClient->m);
    if (gClient->at + static_cast<size_t>(n) > gClient->in.size()) return QOVG_S_MISMATCH;
    memcpy(buf, gClient->in.data() + gClient->at, static_cast<size_t>(n));
    gClient->at += static_cast<size_t>(n);
    /* the client sends a set's spots only after the General's answer 0 */
    return QOV_OK;
}

QovStatus clientWrite(QovGridChannel*, const void* buf, int64_t n) {
    std::lock_guard<std::mutex> l(gClient->m);
    gClient->out.append(static_cast<const char*>(buf), static_cast<size_t>(n));
    return QOV_OK;
}

/* One node: its state, both role records, its pool. */
struct Node {
    NodeState ns{};
    CaptainNode cap{};
    GeneralNode gen{};
};

struct FxSpotSets : ::testing::Test {
    qovt::Kernel k{ostrelt::extConfig()};
    QOVHandle* previous = Exported_QOVHandle;
    cqtest::Grid grid;
    Client client;
    std::vector<std::unique_ptr<Node>> nodes;
    static constexpr int32_t kCaptains = 2;

    void SetUp() override {
        Exported_QOVHandle = k.h;
        cqtest::install(grid, kCaptains);
        grid.t.clientRead = clientRead;
        grid.t.clientWrite = clientWrite;
        gClient = &client;
        for (int32_t r = 0; r <= kCaptains; ++r) {
            auto n = std::make_unique<Node>();
            QOVPoolParams pp{QOV_POOL_SHARED, 0, 0, 0};
            n->ns.base.pool = k.h->qovPoolCreate(k.h, &pp, L"node", nullptr);
            n->ns.ownRank = r;
            n->ns.generalRank = kCaptains;
            n->ns.captains = kCaptains;
            n->ns.isGeneral = r == kCaptains ? 1 : 0;
            n->ns.options.runType = OSTREL_TASK_QUERY;
            n->ns.client = reinterpret_cast<QovGridChannel*>(0x1);
            n->cap.node = &n->ns;
            n->gen.node = &n->ns;
            nodes.push_back(std::move(n));
        }
        /* the Captains' method extension, which step 7 loads */
        for (int32_t r = 0; r < kCaptains; ++r) ASSERT_EQ(SetupQovRskUtil(&nodes[static_cast<size_t>(r)]->cap), QOV_OK);
    }
    void TearDown() override {
        for (auto& n : nodes) {
            NodeState& ns = n->ns;
            if (ns.methodInstance != nullptr) {
                auto* rec = reinterpret_cast<SefraneExtRec*>(ns.methodExtension);
                rec->DestroyInstance(ns.methodExtension, ns.methodInstance);
            }
            if (ns.methodExtension != nullptr) k.h->qovExtensionRelease(k.h, ns.methodExtension);
            ns.base.pool->destroy(ns.base.pool);
        }
        gridstuff = nullptr;
        cqtest::grid = nullptr;
        gClient = nullptr;
        Exported_QOVHandle = previous;
    }
    /* Step 39 on every node with flags; every node's status, the General's last. */
    std::vector<QovStatus> run(uint32_t flags) {
        for (auto& n : nodes) n->ns.options.runFlags = flags;
        client.at = 0;
        client.out.clear();
        return cqtest::run(
            grid, [&](int32_t r) { return CaptainReceiveFxSpots(&nodes[static_cast<size_t>(r)]->cap); },
            [&] { return GeneralReceiveFxSpots(&nodes[kCaptains]->gen); });
    }
    /* The rate Captain r keeps for code in set i; NaN when it keeps none. */
    double rate(int32_t r, int32_t i, const char* code) {
        void** rt = runtimeOf(&nodes[static_cast<size_t>(r)]->ns);
        auto get = rt != nullptr ? reinterpret_cast<QovStatus (*)(void**, int32_t, const char*, double*)>(rt[52]) : nullptr;
        double v = 0;
        if (get == nullptr || get(rt, i, code, &v) != QOV_OK) return std::nan("");
        return v;
    }
    static void** runtimeOf(NodeState* ns) {
        auto of = reinterpret_cast<void** (*)(void**)>(ns->methodInstance[RSKU_GETQOVRSKINSTHDL]);
        return of(ns->methodInstance);
    }
};

TEST_F(FxSpotSets, EveryCaptainKeepsEachSetInItsOwnLookupAndAnEmptySetIsStoredNowhere) {
    /* one set without sub-cubes */
    client.spots({{"EUR", 1.125}, {"GBP", 1.25}});
    for (QovStatus st : run(0)) EXPECT_EQ(st, QOV_OK);
    EXPECT_EQ(client.words(), std::vector<int32_t>{0}) << "the General takes the set";
    EXPECT_EQ(client.at, client.in.size());
    for (int32_t r = 0; r < kCaptains; ++r) {
        EXPECT_EQ(rate(r, 0, "EUR"), 1.125) << r;
        EXPECT_EQ(rate(r, 0, "GBP"), 1.25) << r;
        EXPECT_TRUE(std::isnan(rate(r, 0, "USD"))) << r;
    }

    /* with sub-cubes the set count comes first; set 1 is empty */
    client.in.clear();
    client.i32(2);
    client.spots({{"USD", 0.875}});
    client.i32(0);
    for (QovStatus st : run(OSTREL_RUN_SUBCUBES)) EXPECT_EQ(st, QOV_OK);
    EXPECT_EQ(client.words(), std::vector<int32_t>{0});
    EXPECT_EQ(client.at, client.in.size());
    for (int32_t r = 0; r < kCaptains; ++r) {
        EXPECT_EQ(rate(r, 0, "USD"), 0.875) << r;
        EXPECT_TRUE(std::isnan(rate(r, 1, "USD"))) << r << ": set 1 holds nothing";
        EXPECT_TRUE(std::isnan(rate(r, 0, "EUR"))) << r << ": the lookups were made anew";
    }

    /* no sets: only the count travels */
    client.in.clear();
    client.i32(0);
    grid.transcript.clear();
    for (QovStatus st : run(OSTREL_RUN_SUBCUBES)) EXPECT_EQ(st, QOV_OK);
    EXPECT_EQ(grid.text(), "bcast i32 0\n");
    EXPECT_TRUE(client.out.empty());
}

TEST_F(FxSpotSets, AFailureOnAnyNodeEndsTheStepOnEveryNodeAndTheClientHearsOfIt) {
    struct Case {
        const char* what;
        int32_t failingRank;       /* whose pool fails its next allocation, -1 none */
        bool badCount;             /* the client sends -1 spots */
        std::vector<int32_t> told; /* the General's words to the client */
        QovStatus general;
    };
    const Case cases[] = {
        {"a negative count", -1, true, {}, QOV_S_BADARG},
        {"the General cannot hold the set", kCaptains, false, {static_cast<int32_t>(QOV_S_NOMEM)}, QOV_S_NOMEM},
        {"a Captain cannot hold the set", 1, false, {0, static_cast<int32_t>(QOV_S_BADARG)}, TWVS1_CONTROLLED_STOP},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        client.in.clear();
        client.i32(2);
        if (c.badCount) {
            client.i32(-1);
        } else {
            client.spots({{"EUR", 1.5}});
            client.i32(1);   /* the second set, answered with the failure and not sent */
        }
        if (c.failingRank >= 0) {
            QOVPool* pool = nodes[static_cast<size_t>(c.failingRank)]->ns.base.pool;
            qovh_pool_fail_after(pool, 1);
        }
        const std::vector<QovStatus> st = run(OSTREL_RUN_SUBCUBES);
        for (auto& n : nodes) qovh_pool_fail_after(n->ns.base.pool, 0);
        for (int32_t r = 0; r < kCaptains; ++r) EXPECT_NE(st[static_cast<size_t>(r)], QOV_OK) << "Captain " << r;
        EXPECT_EQ(st[kCaptains], c.general);
        EXPECT_EQ(client.words(), c.told);
        for (int32_t r = 0; r < kCaptains; ++r) EXPECT_TRUE(std::isnan(rate(r, 0, "EUR"))) << r;
    }
}

}  // namespace

namespace {

/* The spots a Captain keeps from the client are the ones it reports with its cube files, merged by the General. */
TEST_F(FxSpotSets, TheSpotsACaptainKeepsAreTheOnesItReportsWithItsCubeFiles) {
    client.spots({{"EUR", 1.125}, {"GBP", 1.25}});
    for (QovStatus st : run(0)) ASSERT_EQ(st, QOV_OK);
    for (auto& n : nodes) {
        n->ns.allStates = 1;                 /* by position every Captain reports */
        n->ns.options.filesPrefixLength = 5; /* a run that writes its cube */
    }
    client.in.clear();
    client.at = 0;
    client.out.clear();
    client.i32(0);   /* the client takes the spots */
    const std::vector<QovStatus> st = cqtest::run(
        grid, [&](int32_t r) { return CaptainSendFxSpots(&nodes[static_cast<size_t>(r)]->cap); },
        [&] { return GeneralSendFxSpots(&nodes[kCaptains]->gen); });
    for (QovStatus s : st) EXPECT_EQ(s, QOV_OK);
    ASSERT_EQ(client.out.size(), 4u + 6 + 16);
    int32_t n = 0;
    memcpy(&n, client.out.data(), 4);
    EXPECT_EQ(n, 2) << "each code once";
    std::map<std::string, double> told;
    for (int32_t i = 0; i < 2; ++i) {
        double r = 0;
        memcpy(&r, client.out.data() + 10 + 8 * i, 8);
        told[client.out.substr(4 + 3 * static_cast<size_t>(i), 3)] = r;
    }
    EXPECT_EQ(told, (std::map<std::string, double>{{"EUR", 1.125}, {"GBP", 1.25}}));
}

}  // namespace

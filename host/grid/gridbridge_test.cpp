/*
** Tests of the host bridge: the record and its eye-catcher, requests 10
** and 22, the node list from the client or from GRIDHOST, the start and the
** abort through the installed launcher, and the refusals.
*/
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gridhost.h"
#include "testkit.h"

namespace {

/* A launcher that records what it is asked. */
struct FakeLauncher {
    std::string extension;
    int32_t captains = -1;
    int32_t threads = -1;
    std::vector<std::string> nodes;
    int32_t starts = 0;
    std::vector<int32_t> aborts;
    QovGridChannel channel{};   /* handed back as the client's channel */

    static QovStatus start(void* self, QOVHandle*, const QovgLaunchRequest* r, QovGridChannel** out) {
        auto* f = static_cast<FakeLauncher*>(self);
        f->starts++;
        f->extension = r->extension;
        f->captains = r->captains;
        f->threads = r->threadsPerNode;
        f->nodes.assign(r->nodes, r->nodes + r->nodeCount);
        *out = &f->channel;
        return QOV_OK;
    }
    static QovStatus abort(void* self, int32_t code) {
        static_cast<FakeLauncher*>(self)->aborts.push_back(code);
        return QOV_OK;
    }
};

struct GridBridge : ::testing::Test {
    qovt::Kernel k;
    FakeLauncher launcher;
    QovBridgeRec rec{};
    QovBridgeInit init{};
    std::vector<std::wstring> names;
    std::vector<QOVChar*> list;

    void SetUp() override {
        ASSERT_EQ(qovg_install(k.h), QOV_OK);
        QovgLauncher l{&launcher, FakeLauncher::start, FakeLauncher::abort};
        ASSERT_EQ(qovg_set_launcher(&l), QOV_OK);
        init.procName = "TAVREL";
        init.procNameLen = 6;
        init.value130 = 130;
        ASSERT_EQ(qovgbridge_entry(&rec, &init), QOV_OK);
    }
    void TearDown() override {
        qovg_set_launcher(nullptr);
        qovg_bridge_release(&rec);
    }
    /* Request 10 and set its two values. */
    void performance(int32_t nodes, int32_t threads) {
        void* r = nullptr;
        ASSERT_EQ(rec.ops->request(&rec, QOVG_BRQ_PERFORMANCE, &r, 0), QOV_OK);
        auto* p = static_cast<QovBridgePerformance*>(r);
        p->nodeCount = nodes;
        p->threadsPerNode = threads;
    }
    /* Request 22, store the list and post it as the client does. */
    QovStatus postList(const std::vector<std::wstring>& nodes) {
        names = nodes;
        list.clear();
        for (std::wstring& n : names) list.push_back(n.data());
        void* r = nullptr;
        if (rec.ops->request(&rec, QOVG_BRQ_NODELIST, &r, 0) != QOV_OK) return QOV_S_FAILED;
        auto* nl = static_cast<QovBridgeNodeList*>(r);
        nl->nodes = list.data();
        nl->count = static_cast<int32_t>(list.size());
        return rec.ops->post(&rec, QOVG_BRQ_NODELIST, &r);
    }
    QovStatus start(QovGridChannel** ch) {
        uint8_t params[48] = {};
        return rec.ops->startExtension(&rec, L"ostrel", 6, params, k.h->defaultJournal, ch);
    }
};

TEST_F(GridBridge, EntryMarksTheRecordAndRefusesAnUnnamedProcedure) {
    EXPECT_EQ(rec.eyeCatcher, 31365);
    EXPECT_NE(rec.ops, nullptr);
    QovBridgeRec other{};
    QovBridgeInit none{};
    EXPECT_EQ(qovgbridge_entry(&other, &none), QOV_S_BADARG);
    EXPECT_EQ(qovgbridge_entry(nullptr, &init), QOV_S_BADARG);
    /* a record whose eye-catcher was overwritten is refused by every operation */
    rec.eyeCatcher = 1;
    void* r = nullptr;
    EXPECT_EQ(rec.ops->request(&rec, QOVG_BRQ_PERFORMANCE, &r, 0), QOV_S_BADARG);
    QovGridChannel* ch = nullptr;
    EXPECT_EQ(start(&ch), QOV_S_BADARG);
    EXPECT_EQ(launcher.starts, 0);
    rec.eyeCatcher = 31365;
}

TEST_F(GridBridge, StartsThePostedNodeListThroughTheLauncher) {
    performance(2, 4);
    ASSERT_EQ(postList({L"n1.example.org", L"n2", L"head"}), QOV_OK);
    QovGridChannel* ch = nullptr;
    ASSERT_EQ(start(&ch), QOV_OK);
    EXPECT_EQ(ch, &launcher.channel);
    EXPECT_EQ(launcher.extension, "ostrel");
    EXPECT_EQ(launcher.captains, 2);
    EXPECT_EQ(launcher.threads, 4);
    EXPECT_EQ(launcher.nodes, (std::vector<std::string>{"n1.example.org", "n2", "head"}));
    /* request 10 reads back what was set */
    void* r = nullptr;
    ASSERT_EQ(rec.ops->request(&rec, QOVG_BRQ_PERFORMANCE, &r, 0), QOV_OK);
    EXPECT_EQ(static_cast<QovBridgePerformance*>(r)->nodeCount, 2);
}

TEST_F(GridBridge, PlacementTakesTheMachinesOfGridhost) {
    ASSERT_EQ(qovh_set_text(k.h, "OSENV.GRIDHOST", "\"alpha beta\""), QOV_OK);
    performance(3, 1);
    ASSERT_EQ(postList({L"ignored", L"head"}), QOV_OK);
    rec.flags |= QOVG_BRIDGE_PLACEMENT;
    QovGridChannel* ch = nullptr;
    ASSERT_EQ(start(&ch), QOV_OK);
    EXPECT_EQ(launcher.captains, 3);
    EXPECT_EQ(launcher.nodes, (std::vector<std::string>{"alpha", "beta", "alpha", "alpha"}));
}

/* With machines to spare the General gets one of its own: no two nodes share a machine. */
TEST_F(GridBridge, PlacementGivesTheGeneralAMachineOfItsOwnWhenOneIsLeft) {
    struct Case {
        const char* hosts;
        int32_t captains;    /* the performance record's count; -1 none */
        std::vector<std::string> nodes;
    };
    const Case cases[] = {
        {"m1 m2 m3", -1, {"m1", "m2", "m3"}},
        {"m1 m2 m3", 1, {"m1", "m2"}},
        {"m1 m2 m3", 2, {"m1", "m2", "m3"}},
        {"m1", -1, {"m1", "m1"}},
        {"m1 m2", 3, {"m1", "m2", "m1", "m1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hosts);
        ASSERT_EQ(qovgbridge_entry(&rec, &init), QOV_OK);
        ASSERT_EQ(qovh_set_text(k.h, "OSENV.GRIDHOST", c.hosts), QOV_OK);
        performance(c.captains, 1);
        QovGridChannel* ch = nullptr;
        ASSERT_EQ(start(&ch), QOV_OK);
        EXPECT_EQ(launcher.nodes, c.nodes) << c.captains;
    }
}

TEST_F(GridBridge, RefusesUnsafeOrMissingNodesAndAMissingLauncher) {
    struct Case {
        const char* what;
        std::vector<std::wstring> nodes;
    };
    const Case bad[] = {
        {"an option in place of a host", {L"-x", L"head"}},
        {"a shell word", {L"n1;reboot", L"head"}},
        {"an empty Captain", {L"", L"head"}},
    };
    for (const Case& c : bad) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(postList(c.nodes), QOV_S_BADARG);
    }
    void* r = nullptr;
    ASSERT_EQ(rec.ops->request(&rec, QOVG_BRQ_NODELIST, &r, 0), QOV_OK);
    static_cast<QovBridgeNodeList*>(r)->count = -3;
    EXPECT_EQ(rec.ops->post(&rec, QOVG_BRQ_NODELIST, &r), QOV_S_BADARG);
    /* nothing posted, no GRIDHOST: no nodes to start */
    QovGridChannel* ch = nullptr;
    EXPECT_EQ(start(&ch), QOV_S_BADARG);
    EXPECT_EQ(launcher.starts, 0);
    /* no launcher installed */
    ASSERT_EQ(postList({L"n1", L"head"}), QOV_OK);
    qovg_set_launcher(nullptr);
    EXPECT_EQ(start(&ch), QOVG_S_NOLAUNCHER);
    EXPECT_EQ(ch, nullptr);
    bool said = false;
    for (const qovt::Line& l : k.captured.lines)
        said = said || l.text.find(L"No grid launcher") != std::wstring::npos;
    EXPECT_TRUE(said);
}

TEST_F(GridBridge, AbortAndTheOtherRequests) {
    void* arg = reinterpret_cast<void*>(static_cast<intptr_t>(12));
    EXPECT_EQ(rec.ops->post(&rec, QOVG_BRQ_ABORT, &arg), QOV_OK);
    void* wrong = reinterpret_cast<void*>(static_cast<intptr_t>(5));
    EXPECT_EQ(rec.ops->post(&rec, QOVG_BRQ_ABORT, &wrong), QOV_S_BADARG);
    EXPECT_EQ(rec.ops->abort(&rec, 7), QOV_OK);
    EXPECT_EQ(launcher.aborts, (std::vector<int32_t>{-1, 7}));
    void* r = &rec;
    EXPECT_EQ(rec.ops->request(&rec, QOVG_BRQ_VARIABLES, &r, 0), QOV_S_UNSUPPORTED);
    EXPECT_EQ(r, nullptr);
    int32_t vars = 0;
    void* vp = &vars;
    EXPECT_EQ(rec.ops->post(&rec, QOVG_BRQ_VARIABLES, &vp), QOV_OK);
    EXPECT_EQ(rec.ops->request(&rec, 99, &r, 0), QOV_S_BADARG);
    EXPECT_EQ(rec.ops->table(&rec, nullptr, nullptr, 6, 1, 0), QOV_S_UNSUPPORTED);
    EXPECT_EQ(rec.ops->receiveOutput(&rec, 0), QOV_OK);
}

/*
** The record lives as long as the session and is initialised again on each
** connection: neither the placement bit nor the node list of the connection
** before may decide where the next one starts.
*/
TEST_F(GridBridge, ANewConnectionForgetsTheNodesAndPlacementOfTheLast) {
    ASSERT_EQ(qovh_set_text(k.h, "OSENV.GRIDHOST", "alpha beta"), QOV_OK);
    QovGridChannel* ch = nullptr;
    /* placement by the bridge */
    performance(2, 1);
    rec.flags |= QOVG_BRIDGE_PLACEMENT;
    ASSERT_EQ(start(&ch), QOV_OK);
    EXPECT_EQ(launcher.nodes, (std::vector<std::string>{"alpha", "beta", "alpha"}));
    /* next connection with a node list: the list decides */
    ASSERT_EQ(qovgbridge_entry(&rec, &init), QOV_OK);
    EXPECT_EQ(rec.flags & QOVG_BRIDGE_PLACEMENT, 0u);
    performance(1, 1);
    ASSERT_EQ(postList({L"n1", L"head"}), QOV_OK);
    ASSERT_EQ(start(&ch), QOV_OK);
    EXPECT_EQ(launcher.nodes, (std::vector<std::string>{"n1", "head"}));
    /* next connection without a list or the bit: not the list of the last one */
    ASSERT_EQ(qovgbridge_entry(&rec, &init), QOV_OK);
    performance(-1, 1);
    ASSERT_EQ(start(&ch), QOV_OK);
    EXPECT_EQ(launcher.nodes, (std::vector<std::string>{"alpha", "beta"}));
    EXPECT_EQ(launcher.starts, 3);
}

}  // namespace

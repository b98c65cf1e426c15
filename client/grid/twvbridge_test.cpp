/*
** Tests of the client's bridge requests: the session's bridge record is
** made once and initialised on every call, a corrupt record or a bridge
** that cannot be loaded ends the run with 1012, tables go over under their
** identifiers, the start hands the node list or leaves placement to the
** bridge, and the data-set request list has its wire form.
*/
#include <cstring>
#include <string>
#include <vector>

#include "client/grid/gridtest.h"

namespace {

// The value's four bytes in the host's order, as the client's own writes put them.
std::string int32Bytes(int32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }

/* A bridge of the tests' own in the session's slot: it records what it is asked. */
struct FakeBridge {
    // This has to stay the first member: the operations receive only a pointer to the record, and
    // the cast in of() takes it for the whole object.
    QovBridgeRec rec{};
    QovBridgeOps ops{};
    QovBridgePerformance perf{};
    bool giveNodeRecord = true;
    QovBridgeNodeList nodeRec{};
    std::vector<std::string> calls;
    // Stays -1 as long as no node list is posted, which the cases below use to mean that none was.
    int32_t postedCount = -1;
    uint32_t flagsAtStart = 0;

    static FakeBridge* of(QovBridgeRec* b) { return reinterpret_cast<FakeBridge*>(b); }

    FakeBridge() {
        rec.eyeCatcher = QOVG_BRIDGE_EYECATCHER;
        // The record points into its own object, so a copied FakeBridge would still call through
        // the operations of the one it was copied from.
        rec.ops = &ops;
        // The operations are plain function pointers, so these lambdas capture nothing and find
        // their object through the record. Without giveNodeRecord the request succeeds with a null
        // record, which makes the client post a list of its own.
        ops.request = [](QovBridgeRec* b, int32_t code, void** out, int64_t) -> QovStatus {
            FakeBridge* f = of(b);
            f->calls.push_back("request " + std::to_string(code));
            *out = code == QOVG_BRQ_PERFORMANCE ? static_cast<void*>(&f->perf)
                   : f->giveNodeRecord     ? static_cast<void*>(&f->nodeRec)
                                           : nullptr;
            return QOV_OK;
        };
        ops.post = [](QovBridgeRec* b, int32_t code, void** addr) -> QovStatus {
            FakeBridge* f = of(b);
            f->calls.push_back("post " + std::to_string(code));
            // The count is copied during the call because the client's own list is a local of
            // TwvBridgeLoadGrid and is gone once that returns.
            if (code == QOVG_BRQ_NODELIST) f->postedCount = static_cast<QovBridgeNodeList*>(*addr)->count;
            return QOV_OK;
        };
        ops.startExtension = [](QovBridgeRec* b, const QOVChar* name, int32_t len, void*, QOVJournal*,
                                QovGridChannel** out) -> QovStatus {
            FakeBridge* f = of(b);
            f->calls.push_back("start " + std::string(name, name + len));
            // Taken at the start itself, so a placement flag set only afterwards would not pass.
            f->flagsAtStart = b->flags;
            *out = nullptr;
            return QOV_OK;
        };
        ops.table = [](QovBridgeRec* b, void*, void* params, int32_t dir, int32_t id, int32_t first) -> QovStatus {
            int32_t flag = 0;
            // Offset 16 is where TwvBridgeInput puts its 1 for a later table. The params text is
            // added only if a record was passed, which keeps a missing record apart from one
            // holding 0.
            if (params != nullptr) std::memcpy(&flag, static_cast<uint8_t*>(params) + 16, 4);
            of(b)->calls.push_back("table " + std::to_string(dir) + " " + std::to_string(id) + " " +
                                   std::to_string(first) + (params != nullptr ? " params " + std::to_string(flag) : ""));
            return QOV_OK;
        };
        ops.receiveOutput = [](QovBridgeRec* b, int32_t id) -> QovStatus {
            of(b)->calls.push_back("receive " + std::to_string(id));
            return QOV_OK;
        };
    }
};
static_assert(offsetof(FakeBridge, rec) == 0);

TEST_F(GridClientTest, BridgeIsMadeOnceInTheSessionAndInitialisedOnEveryCall) {
    EXPECT_EQ(wsesblk()->bridge, nullptr);
    QovBridgeInit init{};
    EXPECT_EQ(TwvBridgeInit(nullptr, &init), QOV_OK);
    EXPECT_STREQ(init.procName, "TAVREL");
    EXPECT_EQ(init.procNameLen, 6);
    EXPECT_EQ(init.value130, 130);
    QovBridgeRec* rec = static_cast<QovBridgeRec*>(wsesblk()->bridge);
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(rec->eyeCatcher, QOVG_BRIDGE_EYECATCHER);
    // The settings go into the record the bridge hands out and are read back through the same
    // request, so this checks both directions. With HDFS in use, -1 is stored in place of the 3.
    EXPECT_EQ(TwvBridgePerformance(3, 2, 0), QOV_OK);
    int32_t n = 0;
    EXPECT_EQ(TwvBridgeGetNumNodes(&n), QOV_OK);
    EXPECT_EQ(n, 3);
    EXPECT_EQ(TwvBridgePerformance(3, 2, 1), QOV_OK);
    EXPECT_EQ(TwvBridgeGetNumNodes(&n), QOV_OK);
    EXPECT_EQ(n, -1);
    // Fewer than one thread per node is refused before the bridge is asked for its record.
    EXPECT_EQ(TwvBridgePerformance(3, 0, 0), TWV_S_FAILED);
    /* the next connection finds the same record and starts it afresh */
    EXPECT_EQ(TwvBridgeInit(nullptr, &init), QOV_OK);
    EXPECT_EQ(wsesblk()->bridge, rec);
    EXPECT_EQ(TwvBridgeGetNumNodes(&n), QOV_OK);
    // The last count stored was -1; reading 0 shows that the second initialisation reset the
    // settings although the record was kept.
    EXPECT_EQ(n, 0);
}

TEST_F(GridClientTest, ACorruptBridgeOrOneThatCannotBeLoadedEndsTheRunWith1012) {
    QovBridgeRec corrupt{};
    corrupt.eyeCatcher = 12;
    wsesblk()->bridge = &corrupt;
    // The eye catcher is compared before anything else in the record is used, and the mismatch
    // exits instead of returning a status, hence the step around the call.
    EXPECT_EQ(qovt::runAsStep([] { TwvBridgePerformance(2, 1, 0); }), 1012);
    /* a record whose module is not one the loader made */
    QovBridgeRec broken{};
    // With a valid eye catcher TwvBridgeInit keeps this record and loads no module, so the failure
    // comes from looking up the entry in the bad module handle.
    broken.eyeCatcher = QOVG_BRIDGE_EYECATCHER;
    int32_t notAModule = 0;
    broken.module = &notAModule;
    wsesblk()->bridge = &broken;
    // Empties the log first, so that the line found below can only come from this initialisation.
    qovt::clearHostRecords();
    EXPECT_EQ(qovt::runAsStep([] { TwvBridgeInit(nullptr, nullptr); }), 1012);
    bool named = false;
    for (const qovt::LogLine& l : qovt::logLines()) named = named || l.text == "Failed to load YXU/VEOS bridge.";
    EXPECT_TRUE(named);
    // Both records are locals of this test and must not stay in the session's slot.
    wsesblk()->bridge = nullptr;
    /* without a record every request fails with a status */
    EXPECT_EQ(TwvBridgePerformance(2, 1, 0), TWV_S_FAILED);
    EXPECT_EQ(TwvBridgeReceiveOutput(TWV_DS_ALLPRICE, 0), TWV_S_FAILED);
}

TEST_F(GridClientTest, TablesGoOverUnderTypeTimesHundredPlusSubIndexPlusOne) {
    FakeBridge f;
    wsesblk()->bridge = &f.rec;
    int32_t table = 0;
    // The identifier is type * 100 + subIndex + 1: type 0 gives 1, type 15 gives 1501, and the
    // inputs of types 8 and 13 give 801 and 1301.
    EXPECT_EQ(TwvBridgeOutput(&table, TWV_DS_ALLPRICE, 0), QOV_OK);
    EXPECT_EQ(TwvBridgeOutput(&table, TWV_DS_SIMVAL2, 0), QOV_OK);
    // A first input table goes without a parameter record and with the first flag 1; a later one
    // has a record with its own flag set and the first flag 0.
    EXPECT_EQ(TwvBridgeInput(pool, &table, TWV_DS_SCHEMADS, 0, 1), QOV_OK);
    EXPECT_EQ(TwvBridgeInput(pool, &table, TWV_DS_PMX, 0, 0), QOV_OK);
    EXPECT_EQ(TwvBridgeOutput(nullptr, TWV_DS_ALLPRICE, 0), TWV_S_FAILED);
    /* a receive names the output it is for under the same identifier */
    EXPECT_EQ(TwvBridgeReceiveOutput(TWV_DS_SIMVAL2, 0), QOV_OK);
    EXPECT_EQ(TwvBridgeReceiveOutput(TWV_DS_ALLPRICE, 0), QOV_OK);
    EXPECT_EQ(TwvBridgeReceiveOutput(-1, 0), TWV_S_FAILED);
    // The null table and the negative type do not appear here, as both are turned away before the
    // bridge is called.
    const std::vector<std::string> want = {"table 6 1 0",  "table 6 1501 0", "table 1 801 1", "table 1 1301 0 params 1",
                                           "receive 1501", "receive 1"};
    EXPECT_EQ(f.calls, want);
    wsesblk()->bridge = nullptr;
}

TEST_F(GridClientTest, StartHandsTheNodeListOrLeavesPlacementToTheBridge) {
    QOVChar a[] = L"node1", b[] = L"node2", head[] = L"head";
    QOVChar* nodes[] = {a, b, head};
    struct Case {
        const char* what;
        int32_t count;
        int32_t hdfs;
        bool giveRecord;
        std::vector<std::string> calls;
        bool placement;
        int32_t posted;
    };
    // The count picks the path: above 0 the list is posted unless HDFS is in use, and 0 sets the
    // placement flag. With -1 and no HDFS neither happens, so the extension starts with no list
    // and no flag.
    const Case cases[] = {
        {"a node list", 3, 0, true, {"request 22", "post 22", "start ostrel"}, false, 3},
        {"a node list in a record of our own", 3, 0, false, {"request 22", "post 22", "start ostrel"}, false, 3},
        {"HDFS in use: the bridge places", 3, 1, true, {"start ostrel"}, true, -1},
        {"no list: the bridge places", 0, 0, true, {"start ostrel"}, true, -1},
        {"input on the analytic server without HDFS", -1, 0, true, {"start ostrel"}, false, -1},
        {"input on the analytic server with HDFS", -1, 1, true, {"start ostrel"}, true, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new bridge for each case, since the placement flag is only ever set in the record and
        // would carry over into the next one.
        FakeBridge f;
        f.giveNodeRecord = c.giveRecord;
        wsesblk()->bridge = &f.rec;
        QovGridChannel* ch = nullptr;
        // The fake leaves the channel null and the call still succeeds: the status is that of
        // startExtension alone.
        EXPECT_EQ(TwvBridgeLoadGrid(&ch, nodes, c.count, c.hdfs), QOV_OK);
        EXPECT_EQ(f.calls, c.calls);
        EXPECT_EQ((f.flagsAtStart & QOVG_BRIDGE_PLACEMENT) != 0, c.placement);
        EXPECT_EQ(f.postedCount, c.posted);
        // Only a record owned by the fake outlives the call and can be compared; for the client's
        // own list the posted count has to do.
        if (c.giveRecord && c.posted > 0) {
            EXPECT_EQ(f.nodeRec.nodes, nodes);
        }
    }
    wsesblk()->bridge = nullptr;
}

TEST_F(GridClientTest, DataSetRequestsHaveTheirWireForm) {
    WriteRecorder rc;
    state->gridChannel = &rc.rec;
    // An empty list still sends its count of 0, so the reader is not left waiting.
    EXPECT_EQ(TwvSendDSRequest(state.get(), 0, nullptr), QOV_OK);
    EXPECT_EQ(rc.writes, std::vector<std::string>{int32Bytes(0)});
    rc.writes.clear();
    TwvDSPair pairs[2] = {{5, 17}, {2, 18}};
    const TwvDSRequest reqs[3] = {
        {TWV_DS_ALLPRICE, 1, 7, 1, pairs, 2, 0},
        {TWV_DS_SIMVAL2, 2, 0, 0, pairs, 2, 0},     /* switch off: the count goes, the pairs not */
        {TWV_DS_SCHEMADS, 1, 3, 1, nullptr, 4, 0},  /* no array: no pairs announced */
    };
    EXPECT_EQ(TwvSendDSRequest(state.get(), 3, reqs), QOV_OK);
    std::string got;
    for (const std::string& w : rc.writes) {
        // Each value is a write of its own; joining them afterwards compares the stream as a
        // whole.
        EXPECT_EQ(w.size(), 4u);
        got += w;
    }
    std::string want;
    // After the count 3, the first request is 1 0 7 1 2 and its pairs 5 17 2 18, the mode going
    // ahead of the type. The second is 2 15 0 0 2, a count with no pairs behind it because the
    // switch is 0. The third is 1 8 3 1 0, its count of 4 sent as 0 for want of an array.
    for (int32_t v : {3, 1, 0, 7, 1, 2, 5, 17, 2, 18, 2, 15, 0, 0, 2, 1, 8, 3, 1, 0}) want += int32Bytes(v);
    EXPECT_EQ(got, want);
    EXPECT_EQ(TwvSendDSRequest(nullptr, 0, nullptr), TWV_S_NOSTATE);
    state->gridChannel = nullptr;
}

}  // namespace

/*
** Tests of the host-name synchronisation against the scripted General
** (name rules, worker ranges, stored node lists, no memory for the name
** slots), the file-name records received after a cube was written, and the
** file names and cube information sent back, as golden bytes.
*/
#include <cstring>
#include <string>
#include <vector>

#include "client/grid/gridtest.h"
#include "skmem.h"

namespace {

// Runs the client functions against a scripted General or a recorded channel and compares results,
// messages and bytes. HostNamesTest plays a script through sync, which also fails the test if the
// client leaves the agreed order. The CubeSendTest cases build the expected bytes by hand and
// compare them with what was written. Several tests hang local arrays into the shared state and
// must take them out again before they return.
constexpr int32_t kGroup = 975;

// Looks only at the messages recorded since the last clearHostRecords, so in the sync tests it
// speaks of the latest run alone.
bool hasMessage(int32_t number) {
    for (int32_t n : qovt::hostMessageNumbers(kGroup))
        if (n == number) return true;
    return false;
}

/* Script lines of the General sending n and the machine names, then reading the final status. */
std::string namesScript(const std::vector<std::string>& names, int32_t finalStatus) {
    // The first word is the number of Captains, one less than the number of names, because the
    // General's own name leads the list. The client's answer 0 has to arrive before the names are
    // sent.
    std::string s = "write i32 " + std::to_string(names.size() - 1) + "\nread i32 0\n";
    for (const std::string& n : names)
        s += "write text \"" + n + "\" \"\\0\"*" + std::to_string(512 - n.size()) + "\n";
    return s + "read i32 " + std::to_string(finalStatus) + "\n";
}

// Holds the settings that make the client take the grid path, and one helper that plays a script
// and checks that it ran to its end.
class HostNamesTest : public GridClientTest {
protected:
    void SetUp() override {
        GridClientTest::SetUp();
        qovh_set_text(k.h, "OSENV.GRIDINSTALLLOC", "/opt/grid");
        qovh_set_text(k.h, "OSENV.GRIDHOST", "head");
        // -1 means that no worker range was asked for, so checkWorkers has nothing to do unless a
        // test sets one. PRICE is one of the task kinds that take a range.
        state->startWorker = state->endWorker = -1;
        state->options.threadsPerNode = 2;
        state->taskKind = OSTREL_TASK_PRICE;
    }
    /* Run the synchronisation against the script; its result. */
    int32_t sync(const std::string& script, int32_t firstRun = 1) {
        start(script);
        // Cleared before the run so that messages of an earlier case cannot satisfy hasMessage.
        qovt::clearHostRecords();
        const int32_t rc = syncHostNames(state.get(), firstRun);
        const std::string t = finish();
        // A word with the wrong value or in the wrong place appears in the transcript as MISMATCH,
        // and a script that stopped early lacks END. Both are checked here, so each test covers
        // the order of the exchange as well.
        EXPECT_EQ(t.find("MISMATCH"), std::string::npos) << t;
        EXPECT_NE(t.find("END"), std::string::npos) << t;
        return rc;
    }
};

// m1 and m1.risk.example clash because both are m1 up to the first dot; node1 and node12 do not,
// so a common beginning is not enough. Two empty names clash too, with message 2166 in place of
// 680.
TEST_F(HostNamesTest, DuplicateNamesByTheirPartsBeforeTheFirstDot) {
    struct Case {
        std::vector<std::string> names;
        bool duplicate;
    } cases[] = {
        {{"head", "m1", "m1.risk.example"}, true},
        {{"head", "m1.a.example", "m1.b.example"}, true},
        {{"head", "node1", "node12"}, false},
        {{"head", "", ""}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.names[1] + " / " + c.names[2]);
        // Zero makes the client take the count from the grid, here 2, so each case starts from the
        // same point.
        state->gridClient.items.storedNodeCount = 0;
        const int32_t rc = sync(namesScript(c.names, c.duplicate ? 1 : 0));
        EXPECT_EQ(rc, c.duplicate ? static_cast<int32_t>(TWV_S_FAILED) : 0);
        // Message 861 accompanies each clash here because the state has no stored node list.
        EXPECT_EQ(hasMessage(861), c.duplicate);
        EXPECT_EQ(hasMessage(c.names[1].empty() ? 2166 : 680), c.duplicate);
        if (!c.duplicate) {
            /* no node list: the General's slot takes the node count copy, the Captains 0, 1 */
            ASSERT_NE(state->gridClient.machineIndex, nullptr);
            EXPECT_EQ(std::vector<int32_t>(state->gridClient.machineIndex, state->gridClient.machineIndex + 3),
                      (std::vector<int32_t>{2, 0, 1}));
            // In {2, 0, 1} the search starts at slot 2, whose entry 1 is neither -1 nor n = 2, so
            // the answer is 2 - 1 = 1.
            EXPECT_EQ(state->gridClient.items.lastMappedNode, 1);
            EXPECT_EQ(state->nodesInUse, 2);
            EXPECT_TRUE(hasMessage(3));
        }
    }
}

// Four Captains, so valid workers are 0 to 3. A start of 5 without an end wraps to 5 % 4 = 1,
// while with an end given nothing wraps and a bad range fails with status -1. The case 4..4 breaks
// two rules and shows that the start is tested first.
TEST_F(HostNamesTest, WorkerRanges) {
    const std::vector<std::string> names = {"head", "w1", "w2", "w3", "w4"};
    struct Case {
        int32_t start, end;
        int32_t status;       /* final status word */
        int32_t message;      /* 0 none */
        int32_t startAfter;
    } cases[] = {
        {5, -1, 0, 0, 1}, {3, 2, -1, 982, 3}, {4, 4, -1, 981, 4}, {1, 4, -1, 983, 1}, {1, 3, 0, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.start) + ".." + std::to_string(c.end));
        state->startWorker = c.start;
        state->endWorker = c.end;
        state->gridClient.items.storedNodeCount = 0;
        const int32_t rc = sync(namesScript(names, c.status));
        EXPECT_EQ(rc, c.status == 0 ? 0 : static_cast<int32_t>(TWV_S_FAILED));
        if (c.message != 0) {
            EXPECT_TRUE(hasMessage(c.message));
        }
        // A rejected range must leave startWorker untouched; only the wrapped case changes it.
        EXPECT_EQ(state->startWorker, c.startAfter);
    }
}

// First a cube of one Captain on a grid of three, then a cube of three Captains on a grid of one.
// The smaller cube runs with message 3003, the larger one is refused, since no machine record
// marks its files as being in HDFS.
TEST_F(HostNamesTest, StoredNodeListOnALargerGridAndOnASmallerOne) {
    /* a cube of one Captain: the empty General entry takes the first machine's name */
    QOVChar c1[] = L"w1";
    QOVChar none[] = L"";
    QOVChar* list[2] = {c1, none};
    TwvGridClient& g = state->gridClient;
    g.nodeList = list;
    g.nodeListCount = 2;
    EXPECT_EQ(sync(namesScript({"head", "w1", "w2", "w3"}, 0)), 0);
    EXPECT_EQ(std::wstring(list[1]), L"head");
    // Slot 0 is head and matches the last list entry, node 1; slot 1 is w1, node 0; w2 and w3 are
    // not in the list and stay at -1.
    EXPECT_EQ(std::vector<int32_t>(g.machineIndex, g.machineIndex + 4), (std::vector<int32_t>{1, 0, -1, -1}));
    EXPECT_EQ(g.items.storedNodeCount, 1);
    EXPECT_EQ(g.items.lastMappedNode, 0);
    EXPECT_TRUE(hasMessage(3003));

    /* a cube of three Captains on a grid of one, not in HDFS: 715 and status 1 */
    QOVChar c2[] = L"w2", c3[] = L"w3", hd[] = L"head";
    QOVChar* big[4] = {c1, c2, c3, hd};
    g.nodeList = big;
    g.nodeListCount = 4;
    // The list has 4 entries against 2 machines, so mapNodes refuses before it compares any names.
    EXPECT_EQ(sync(namesScript({"head", "w1"}, 1)), static_cast<int32_t>(TWV_S_FAILED));
    EXPECT_TRUE(hasMessage(715));
    // The lists are local arrays, so the state must not keep pointers to them.
    g.nodeList = nullptr;
    g.nodeListCount = 0;
}

// Without a pool the name slots cannot be allocated. The script still sends its three names and
// then expects status 1, so the test fails if the client returns without reading them.
TEST_F(HostNamesTest, NoMemoryForTheNameSlotsKeepsTheGeneralInStep) {
    state->procPool = nullptr;
    EXPECT_EQ(sync(namesScript({"head", "w1", "w2"}, 1)), static_cast<int32_t>(QOV_S_NOMEM));
    // Put back so that the fixture finds its pool again when the test ends.
    state->procPool = pool;
}

TEST_F(HostNamesTest, FileNameRecordsKeepOnlyTheFlaggedNodes) {
    // Slot 1 maps to node 0 and slot 2 to none, so the record of w1 is kept, that of w2 is dropped
    // and that of head is kept as the last one.
    int32_t index[3] = {2, 0, -1};
    state->gridClient.machineIndex = index;
    state->nodesInUse = 2;
    std::string script;
    const char* machines[3] = {"w1", "w2", "head"};
    for (int r = 0; r < 3; ++r) {
        const std::string m = machines[r];
        script += "write text \"" + m + "\" \"\\0\"*" + std::to_string(512 - m.size()) + "\n";
        script += "repeat 9\nwrite text \"f\" \"\\0\"*511\nend\n";
        script += "repeat 9\nwrite i64 100\nend\n";
        // The nine counts are 0, which is why neither 615 nor 617 may appear below.
        script += "repeat 9\nwrite i64 0\nend\n";
        script += "write i32 7\n";
        // The mark is the record's number. A mark of 2 in the second kept record therefore proves
        // that it is the third one sent, with w2 read and skipped in between.
        script += "write text \"/h/init\" \"\\0\"*505\nwrite text \"\\0\"*512\nwrite i32 " + std::to_string(r) +
                  "\nwrite text \"\\0\"*512\n";
    }
    start(script);
    qovt::clearHostRecords();
    EXPECT_EQ(TwvReceiveFileNames(state.get()), 0);
    finish();
    const TwvGridClient& g = state->gridClient;
    ASSERT_EQ(g.cubeMachineCount, 2);
    EXPECT_STREQ(g.cubeMachines[0].machine, "w1");
    EXPECT_STREQ(g.cubeMachines[1].machine, "head");
    EXPECT_EQ(g.cubeMachines[0].sequence, 0);
    // 1 and not 2: the numbers run over the kept records only.
    EXPECT_EQ(g.cubeMachines[1].sequence, 1);
    EXPECT_EQ(g.cubeMachines[1].hdfsMark, 2);
    EXPECT_EQ(g.cubeMachines[1].sizes[8], 100);
    EXPECT_EQ(g.cubeMachines[1].kept, 7);
    EXPECT_STREQ(g.cubeMachines[1].hdfsInitial, "/h/init");
    EXPECT_FALSE(hasMessage(615));
    EXPECT_FALSE(hasMessage(617));
    state->gridClient.machineIndex = nullptr;
    state->gridClient.cubeMachines = nullptr;
}

using CubeSendTest = RecordedGridTest;

// One stored Captain on a grid of three. m[0] is the Captain and m[1] the General, whose node
// number equals the stored count 1.
TEST_F(CubeSendTest, FileNamesRemappedOntoALargerGridTheGeneralLast) {
    TwvCubeMachine m[2] = {};
    std::strcpy(m[0].files[0], "/n0/levels");
    std::strcpy(m[0].hdfsInitial, "/h/n0");
    std::strcpy(m[1].files[0], "/head/levels");
    std::strcpy(m[1].hdfsInitial, "/h/head");
    m[1].hdfsMark = 1;
    int32_t index[4] = {1, 0, -1, -1};
    TwvGridClient& g = state->gridClient;
    g.cubeMachines = m;
    g.cubeMachineCount = 2;
    g.machineIndex = index;
    g.items.storedNodeCount = 1;
    g.items.cube.expireDateTime = 30.0;
    g.items.cube.alertDateTime = 20.0;
    state->nodesInUse = 3;
    // Files and HDFS entries are separate arguments, as in putFiles, because an empty slot takes
    // only the second part from the General's record.
    auto record = [](Bytes& b, const TwvCubeMachine& files, const TwvCubeMachine& hdfs, bool empty) {
        for (int f = 0; f < 9; ++f) {
            if (empty) b.zeros(512);
            else b.raw(files.files[f], 512);
        }
        b.raw(hdfs.hdfsInitial, 512).raw(hdfs.hdfsSecondary, 512).i32(hdfs.hdfsMark).raw(hdfs.hdfsStates, 512);
    };
    Bytes b;
    // The cube's expiry and alert times stand once at the front; the four node records follow
    // without any.
    b.f64(30.0).f64(20.0);
    record(b, m[0], m[0], false);   /* slot 1: node 0 */
    record(b, m[1], m[1], true);    /* slots 2, 3: no node, the General's HDFS files */
    record(b, m[1], m[1], true);
    record(b, m[1], m[1], false);   /* the General last */
    EXPECT_EQ(sendFileNames(state.get()), 0);
    EXPECT_EQ(ch.bytes(), b.s);
    // Drops the pointers to the local records and index before they go out of scope.
    g = TwvGridClient{};
}

// Two parents with one sub-cube each, so values by sub-cube and by parent look alike. The second
// parent has no name, which covers the entry of length 0.
TEST_F(CubeSendTest, CubeInformationOfAComparisonJoin) {
    TwvCubeRecord parents[2] = {};
    parents[0].replications = 100;
    parents[0].setting3 = 7;
    parents[0].horizonCount = 3;
    parents[0].cubeName = "BASE";
    parents[1].replications = 250;
    parents[1].setting3 = 8;
    parents[1].horizonCount = 4;
    TwvCubeRecord subs[2] = {};
    subs[0].parentIndex = 1;
    subs[1].parentIndex = 2;
    for (int s = 0; s < 2; ++s) {
        subs[s].formatNumber = 113;
        subs[s].setting4 = 40 + s;
        subs[s].setting2 = 20 + s;
        subs[s].setting1 = 10 + s;
        subs[s].stateMethod = 2;
        subs[s].stateVarCount = 5;
        std::strcpy(subs[s].analysisName, s == 0 ? "HIST" : "MC");
        subs[s].extra[0] = 1.5;
        subs[s].extra[1] = 2.5;
    }
    // Only this one of the four arrays by parent is supplied; the other three must fall back to
    // the run's options.
    int32_t baseCell[2] = {1, 0};
    TwvGridClient& g = state->gridClient;
    g.subCubeCount = 2;
    g.items.joinKind = 2;
    g.items.parents = parents;
    g.items.parentCount = 2;
    g.items.subCubes = subs;
    g.items.parentBaseCell = baseCell;
    g.items.crossClassCount = 3;
    state->options.baseCellStat = -1;
    state->options.modeFlags = OSTREL_MODE_NO_MKTSTATES;
    Bytes b;
    b.i32(3).i32(2).i32(2);
    // Pairs in the order of the format: parent numbers 0 and 1, setting3, horizons, then the
    // replications by sub-cube and again by parent.
    b.i32(0).i32(1).i32(7).i32(8).i32(3).i32(4).i32(100).i32(250).i32(100).i32(250);
    // The base cells 1 and 0 come from the array and the two -1 from baseCellStat. The load-values
    // flag is not set and gives 0, while the set flag goes out as the bit 0x20000.
    b.i32(1).i32(0).i32(-1).i32(-1).i32(0).i32(0).i32(0x20000).i32(0x20000);
    b.i32(4).text("BASE").i32(0);
    for (int s = 0; s < 2; ++s) {
        b.i32(113).i32(40 + s).i32(20 + s).i32(10 + s).i32(2).i32(5);
        const std::string name = s == 0 ? "HIST" : "MC";
        // The name takes only its own length; the 48 zero bytes are the interval, sent at full
        // width though it is empty.
        b.i32(static_cast<int32_t>(name.size())).text(name).zeros(48).f64(1.5).f64(2.5);
    }
    EXPECT_EQ(sendCubeInfo(state.get()), 0);
    EXPECT_EQ(ch.bytes(), b.s);
    g = TwvGridClient{};
}

TEST_F(CubeSendTest, EnvironmentImagesFreedThroughTheHostPool) {
    struct Pool {
        QovProcPool rec{};
        int freed = 0;
    } p;
    p.rec.owner = &p;
    // The function is a plain pointer and cannot capture anything, so it finds the counter through
    // owner. It frees nothing, which lets two local integers stand in for the images.
    p.rec.free = [](QovProcPool* pool, void*, uint64_t, uint32_t flags) {
        EXPECT_EQ(flags, 4u);
        ++static_cast<Pool*>(pool->owner)->freed;
    };
    int a = 0, b = 0;
    TwvRunItems& it = state->gridClient.items;
    it.envImagePool = &p.rec;
    it.envImages[0] = &a;
    it.envImages[1] = &b;
    it.envImageLengths[0] = 10;
    it.envImageLengths[1] = 20;
    FreeRiskEnvBufs(state.get());
    EXPECT_EQ(p.freed, 2);
    EXPECT_EQ(it.envImages[0], nullptr);
    EXPECT_EQ(it.envImageLengths[1], 0);
    // The second call finds null pointers, so the count must stay at 2.
    FreeRiskEnvBufs(state.get());
    EXPECT_EQ(p.freed, 2);
}

}  // namespace

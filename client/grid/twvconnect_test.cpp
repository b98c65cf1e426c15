/*
** Tests of grid mode and the connection: the grid-mode test of the host
** variables, node and machine name matching, the node list reconciled,
** checked for duplicates and against the grid's machines, and the one-process
** handshake against the scripted General with each answer of the General.
*/
#include <fstream>
#include <cstdio>
#include <string>
#include <vector>

#include "qov/hostapi.h"
#include "client/front/morvane.h"
#include "client/grid/gridtest.h"

namespace {

// The group that hasMessage, argsOf and the calls of hostMessageNumbers filter on, so a message of
// another group does not disturb an expected list.
constexpr int32_t kGroup = 975;

/* The script of a handshake that the General accepts, with its journal and the locale "en_US". */
const char kAcceptingHandshake[] =
    "read i32 8811\n"
    "read i32 724\n"
    "write i32 8806\n"
    "journal begin\n"
    "journal line \"NOTE: General started\"\n"
    "journal end\n"
    "read i32 5\n"
    "read bytes 20 650000006e0000005f0000005500000053000000\n";

// Fixture for a client state with an open progress table, two threads per node and task kind 0.
// The tests run ConnectToGrid inside runAsStep and judge it by the step result, the message
// numbers, the progress rows and the fields left in state.
class ConnectTest : public GridClientTest {
protected:
    // The kernel configuration is a parameter so that a derived fixture can run the same setup on
    // another kernel, as ConnectGridExtensionTest does with buildConfig().
    explicit ConnectTest(QovhKernelConfig cfg = qovt::scriptedKernelConfig()) : GridClientTest(cfg) {}

    void SetUp() override {
        GridClientTest::SetUp();
        // The library name is padded with blanks to eight characters here, while rows() reads the
        // same table back as "work.prog".
        state->progressTable = rskPrgDsInit(state.get(), "WORK    ", "prog", -1);
        ASSERT_NE(state->progressTable, nullptr);
        state->options.threadsPerNode = 2;
        state->taskKind = 0;
    }
    void TearDown() override {
        // The table is closed before the base class tears down, the reverse of SetUp, and the
        // pointer is cleared so that nothing later finds a closed table in state.
        rskPrgDsFini(static_cast<RskPrgDs*>(state->progressTable));
        state->progressTable = nullptr;
        GridClientTest::TearDown();
    }
    /* "TASK/ACTION:message:step/total:failure" of every progress row. */
    std::vector<std::string> progress() {
        std::vector<std::string> out;
        // An entry joins action, step/total and failure, for example
        // "TWV_CONNECT_TO_GRID_INIT:1/2:0". The casts to int keep decimals out of the text, which
        // the tests compare literally. The rows pile up over the runs of one test, in order.
        for (const Row& r : rows("work.prog"))
            out.push_back(r.action + ":" + std::to_string(static_cast<int>(r.step)) + "/" +
                          std::to_string(static_cast<int>(r.total)) + ":" + std::to_string(static_cast<int>(r.failure)));
        return out;
    }
public:
    // Sets the host variable on the test's own kernel handle: setHost("GRIDHOST", "m1") writes
    // "OSENV.GRIDHOST". The result is not checked, so a failed set shows only in the expectations
    // that follow.
    void setHost(const char* name, const char* value) {
        qovh_set_text(k.h, (std::string("OSENV.") + name).c_str(), value);
    }
};

// For tests where more than one message is acceptable; the others compare the whole list of
// numbers, which also fixes order and count.
bool hasMessage(int32_t number) {
    for (int32_t n : qovt::hostMessageNumbers(kGroup))
        if (n == number) return true;
    return false;
}

std::string argsOf(int32_t number) {
    for (const qovt::HostMessage& m : qovt::hostMessages())
        if (m.group == kGroup && m.number == number) return m.args;
    return "<none>";
}

/* --------------------------------------------------------------- grid mode */

TEST_F(ConnectTest, GridModeNeedsBothHostVariablesSetAfterDroppingOuterQuotes) {
    // This must come before the first setHost, as the variables stay defined from then on.
    EXPECT_EQ(ActuallyUsingGrid(state.get()), 0) << "neither variable defined";
    struct Case {
        const char* installLoc;
        const char* host;
        int32_t grid;
    };
    // A value counts as set when text is left after the outer quotes are dropped: '' and a lone '
    // leave nothing and give 0, while 'x still has its x and gives 1.
    const Case cases[] = {
        {"/opt/grid", "", 0},
        {"''", "node1", 0},
        {"\"\"", "node1", 0},
        {"'", "node1", 0},
        {"'/opt/grid'", "node1", 1},
        {"/opt/grid", "'node1 node2'", 1},
        {"/opt/grid", "\"\"", 0},
        {"'x", "node1", 1},
    };
    // Each round writes both variables, so no value of the round before is left over.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.installLoc) + " / " + c.host);
        setHost("GRIDINSTALLLOC", c.installLoc);
        setHost("GRIDHOST", c.host);
        EXPECT_EQ(ActuallyUsingGrid(state.get()), c.grid);
    }
}

/* ------------------------------------------------------------- name rules */

TEST(GridNodeNames, ShortAndQualifiedNamesMatchEitherWayButNotAcrossDomains) {
    struct Case {
        const wchar_t* node;
        const wchar_t* machine;
        bool match;
        bool duplicate;
    };
    const Case cases[] = {
        {L"alpha", L"alpha", true, true},
        {L"alpha", L"alpha.risk.example", true, true},
        {L"alpha.risk.example", L"alpha", true, true},
        {L"alpha.risk.example", L"alpha.risk.example", true, true},
        {L"alpha.one.example", L"alpha.two.example", false, true},
        {L"alp", L"alpha", false, false},
        {L"alp", L"alpha.risk.example", false, false},
        {L"alpha", L"alp", false, false},
        {L"alpha", L"beta", false, false},
        {L"", L"", true, true},
        /* addresses are whole names: no short form before their first dot */
        {L"10.0.0.2", L"10.0.0.3", false, false},
        {L"10.0.0.2", L"10.0.0.2", true, true},
        {L"10.0.0.2", L"10", false, false},
        {L"10.alpha", L"10.beta", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::wstring(c.node) + L" ~ " + c.machine);
        EXPECT_EQ(TwvNodeMatchesMachine(c.node, c.machine), c.match);
        EXPECT_EQ(TwvNodeNamesDuplicate(c.node, c.machine), c.duplicate);
    }
}

TEST_F(ConnectTest, NodesNotOnTheGridFailByTaskKind) {
    QOVChar m1[] = L"m1.risk.example", m2[] = L"m2";
    QOVChar* machines[] = {m1, m2};
    // Node and machine lists mix short and qualified names on purpose: m1 has to find
    // m1.risk.example, and m2.risk.example has to find m2.
    QOVChar n1[] = L"m1", n2[] = L"m2.risk.example", other[] = L"zz.risk.example";
    QOVChar* good[] = {n1, n2};
    QOVChar* bad[] = {n1, other, n2};
    TwvCubeMachine hdfs[2] = {};
    // Only the second entry carries the mark, so looking at the first machine alone would not
    // recognise the cube as one in HDFS.
    hdfs[1].hdfsMark = 1;
    struct Case {
        const char* what;
        int32_t kind;
        bool hdfsCube;
        int32_t result;
        int32_t message;
    };
    const Case cases[] = {
        {"PRICE", 0, false, -1, 411},          {"DISTRIBUTE", 6, false, -1, 411},
        {"LOAD_VALUES", 13, false, -1, 411},   {"REBALANCE goes on", 12, false, 0, 3007},
        {"QUERY of a cube in HDFS", 1, true, 0, 671}, {"QUERY of a cube on disk", 1, false, -1, 715},
    };
    // The start value -1 is no valid position, so the 0 and 1 below must have been written by the
    // call: node i gets the position of its machine in the machine list.
    int32_t index[2] = {-1, -1};
    EXPECT_EQ(compareNodeListToGrid(state.get(), good, 2, 2, machines, index, 0), 0);
    EXPECT_EQ(index[0], 0);
    EXPECT_EQ(index[1], 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Without this, argsOf could find a 411 of an earlier case, whose arguments are the same
        // "zz".
        qovt::clearHostRecords();
        state->taskKind = c.kind;
        // Reset for each case, because the check itself raises the flag when a QUERY finds its
        // cube in HDFS.
        state->gridClient.hdfsInUse = 0;
        state->gridClient.cubeMachines = c.hdfsCube ? hdfs : nullptr;
        state->gridClient.cubeMachineCount = c.hdfsCube ? 2 : 0;
        EXPECT_EQ(compareNodeListToGrid(state.get(), bad, 3, 2, machines, nullptr, 0), c.result);
        // The message names the node in its short form: zz.risk.example is reported as "zz".
        EXPECT_EQ(argsOf(c.message), "zz");
        EXPECT_EQ(state->gridClient.hdfsInUse, c.hdfsCube ? 1 : 0);
    }
    // The entries are a local array of this test, so state must not keep the pointer after it
    // returns.
    state->gridClient.cubeMachines = nullptr;
    state->gridClient.cubeMachineCount = 0;
    /* head first: the last node must be the first machine */
    qovt::clearHostRecords();
    // With the last argument 1 the position of the head matters as well. The list n2, n1 ends with
    // m1, which is the first machine, and passes; n1, n2 ends with m2 and fails with 914, although
    // both nodes are on the grid.
    QOVChar* headLast[] = {n2, n1};
    QOVChar* headWrong[] = {n1, n2};
    EXPECT_EQ(compareNodeListToGrid(state.get(), headLast, 2, 2, machines, nullptr, 1), 0);
    EXPECT_EQ(compareNodeListToGrid(state.get(), headWrong, 2, 2, machines, nullptr, 1), -1);
    EXPECT_EQ(qovt::hostMessageNumbers(kGroup), std::vector<int32_t>{914});
    // An empty list passes, and its pointer may then be null.
    EXPECT_EQ(compareNodeListToGrid(state.get(), nullptr, 0, 2, machines, nullptr, 0), 0);
}

TEST_F(ConnectTest, MachineNamesComeFromTheGridOnceAndAreKept) {
    QOVChar** list = nullptr;
    int32_t count = -1;
    // Without the host variables the call returns 1 and still sets both outputs: count goes from
    // -1 to 0.
    EXPECT_EQ(getEnumMachineList(state.get(), &list, &count, nullptr), 1) << "no grid";
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(count, 0);
    setHost("GRIDINSTALLLOC", "/opt/grid");
    setHost("GRIDHOST", "m1 m2.risk.example");
    ASSERT_EQ(getEnumMachineList(state.get(), &list, &count, nullptr), 0);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(std::wstring(list[0]), L"m1");
    EXPECT_EQ(std::wstring(list[1]), L"m2.risk.example");
    QOVChar** again = nullptr;
    ASSERT_EQ(getEnumMachineList(state.get(), &again, &count, nullptr), 0);
    // The same pointer comes back, not just equal names: the second call hands out the list kept
    // in gridClient.machines, so a caller must not treat it as its own copy.
    EXPECT_EQ(again, list);
    EXPECT_EQ(state->gridClient.machines, list);
    state->gridClient = TwvGridClient{};
}

/* ------------------------------------------------------ node list on a grid */

/*
** Grid mode with machines m1..m3 and NODEINFO names n1..n5 that are none of
** them: the reconciliation runs, and the machine check then ends the run
** before anything is started.
*/
TEST_F(ConnectTest, NodeCountIsReconciledWithTheNodeInformation) {
    setHost("GRIDINSTALLLOC", "/opt/grid");
    setHost("GRIDHOST", "m1 m2 m3");
    QOVChar n1[] = L"n1", n2[] = L"n2", n3[] = L"n3", n4[] = L"n4", n5[] = L"n5";
    QOVChar* names[] = {n1, n2, n3, n4, n5};
    char head[] = "m1";
    struct Case {
        const char* what;
        int32_t nodes;
        std::vector<int32_t> messages;
        int32_t nodesAfter;
        int32_t entries;
    };
    // The entries are the nodes plus the head node, which goes last: 3 nodes give 4 entries, 5
    // give 6. A run that ends with 458 stops before a list is built and leaves nodesRequested as
    // it was. The 411 is the machine check's, as no n1..n5 is a machine.
    const Case cases[] = {
        {"three nodes of five names take the first three", 3, {496, 411}, 3, 4},
        {"six nodes of five names end the run", 6, {458}, 6, 0},
        {"no node count takes the five names", -1, {497, 411}, 5, 6},
        {"node count 0 ends the run", 0, {458}, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        qovt::clearHostRecords();
        // A new record for each round: the first case leaves 4 entries, and the second expects 0.
        state->gridClient = TwvGridClient{};
        state->gridClient.headNode = head;
        state->gridSetup.workers = names;
        state->gridSetup.workerCount = 5;
        state->nodesRequested = c.nodes;
        // runAsStep gives -1 when the function returns normally and otherwise the code the step
        // ended with. Here 1012 shows that ConnectToGrid did not return to its caller.
        EXPECT_EQ(qovt::runAsStep([&] { ConnectToGrid(state.get()); }), 1012);
        EXPECT_EQ(qovt::hostMessageNumbers(kGroup), c.messages);
        EXPECT_EQ(state->nodesRequested, c.nodesAfter);
        EXPECT_EQ(state->gridClient.nodeListCount, c.entries);
        // The guard keeps the cases with 0 entries from indexing at -1.
        if (c.entries > 0) {
            EXPECT_EQ(std::wstring(state->gridClient.nodeList[c.entries - 1]), L"m1");
        }
    }
    /* the failures before anything started write no error row */
    EXPECT_EQ(progress(), std::vector<std::string>(4, "TWV_CONNECT_TO_GRID_INIT:1/2:0"));
    // The names are local arrays, so the pointers are taken out of state before they go out of
    // scope.
    state->gridSetup.workers = nullptr;
    state->gridSetup.workerCount = 0;
    state->gridClient = TwvGridClient{};
}

TEST_F(ConnectTest, DuplicateNodesAreDroppedForAPriceRunAndEndARunOnAStoredCube) {
    setHost("GRIDINSTALLLOC", "/opt/grid");
    setHost("GRIDHOST", "m1");
    // a and aq are duplicates by their short name; b and b2 are separate arrays with equal text,
    // so they are found only if the text is compared and not the pointers.
    QOVChar a[] = L"a", aq[] = L"a.risk.example", b[] = L"b", b2[] = L"b", head[] = L"h";
    /* PRICE: the names given by NODEINFO, duplicates dropped, then the check ends the run */
    QOVChar* names[] = {a, aq, b, b2};
    char headName[] = "h";
    state->gridClient.headNode = headName;
    state->gridSetup.workers = names;
    state->gridSetup.workerCount = 4;
    state->nodesRequested = 4;
    EXPECT_EQ(qovt::runAsStep([&] { ConnectToGrid(state.get()); }), 1012);
    EXPECT_EQ(qovt::hostMessageNumbers(kGroup), (std::vector<int32_t>{676, 411}));
    // Four names came in and two are left, a and b. With the head node h the list then has 3
    // entries.
    EXPECT_EQ(argsOf(676), "4 2");
    EXPECT_EQ(state->nodesRequested, 2);
    EXPECT_EQ(state->gridClient.nodeListCount, 3);
    EXPECT_EQ(std::wstring(state->gridClient.nodeList[1]), L"b");
    EXPECT_EQ(std::wstring(state->gridClient.nodeList[2]), L"h");
    state->gridSetup.workers = nullptr;
    state->gridSetup.workerCount = 0;

    /* QUERY on a stored cube: the cube's node list holds a machine twice */
    qovt::clearHostRecords();
    // A stored cube brings its node list with it, head node last, so 4 entries stand for 3 nodes.
    // The duplicates a and aq are not neighbours, so comparing adjacent entries would miss them.
    QOVChar* cubeNodes[] = {a, b, aq, head};
    state->gridClient = TwvGridClient{};
    state->gridClient.nodeList = cubeNodes;
    state->gridClient.nodeListCount = 4;
    state->taskKind = 1;
    state->nodesRequested = 3;
    state->nodesInUse = 3;
    EXPECT_EQ(qovt::runAsStep([&] { ConnectToGrid(state.get()); }), 1012);
    EXPECT_EQ(qovt::hostMessageNumbers(kGroup), std::vector<int32_t>{680});
    // The first row is left from the PRICE run above, which ended without an error row. The QUERY
    // run adds its own start row and an error row.
    const std::vector<std::string> rowsWanted = {"TWV_CONNECT_TO_GRID_INIT:1/2:0", "TWV_CONNECT_TO_GRID_INIT:1/2:0",
                                                 "TWV_CONNECT_TO_GRID_ERR:2/2:1"};
    EXPECT_EQ(progress(), rowsWanted);
    state->gridClient = TwvGridClient{};
}

TEST_F(ConnectTest, ANodeListWithoutHeadNodeEndsTheRun) {
    setHost("GRIDINSTALLLOC", "/opt/grid");
    setHost("GRIDHOST", "m1");
    QOVChar a[] = L"a";
    QOVChar* names[] = {a};
    state->gridSetup.workers = names;
    state->gridSetup.workerCount = 1;
    // headNode is left unset here. The single 677 shows that the run ends before the machine
    // check, which would have reported "a" with 411.
    state->nodesRequested = 1;
    EXPECT_EQ(qovt::runAsStep([&] { ConnectToGrid(state.get()); }), 1012);
    EXPECT_EQ(qovt::hostMessageNumbers(kGroup), std::vector<int32_t>{677});
    state->gridSetup.workers = nullptr;
    state->gridSetup.workerCount = 0;
}

TEST_F(ConnectTest, ANodeThatIsNoHostNameFailsTheStart) {
    setHost("GRIDINSTALLLOC", "/opt/grid");
    // The odd name is listed as a machine too, so it passes the machine check and the failure
    // comes from the start itself.
    setHost("GRIDHOST", "m1 m$(x)");
    QOVChar bad[] = L"m$(x)";
    QOVChar* names[] = {bad};
    char head[] = "m1";
    state->gridClient.headNode = head;
    state->gridSetup.workers = names;
    state->gridSetup.workerCount = 1;
    state->nodesRequested = 1;
    state->options.threadsPerNode = 1;
    EXPECT_EQ(qovt::runAsStep([&] { ConnectToGrid(state.get()); }), 1012);
    /* no node count: a grid that did not start has none */
    EXPECT_EQ(qovt::hostMessageNumbers(kGroup), (std::vector<int32_t>{466}));
    EXPECT_EQ(progress(), (std::vector<std::string>{"TWV_CONNECT_TO_GRID_INIT:1/2:0", "TWV_CONNECT_TO_GRID_ERR:2/2:1"}));
    // A failed start must leave no channel behind that later code could take for a live
    // connection.
    EXPECT_EQ(state->gridChannel, nullptr);
    state->gridSetup.workers = nullptr;
    state->gridSetup.workerCount = 0;
    state->gridClient = TwvGridClient{};
}

/* ---------------------------------------------------- one-process handshake */

TEST_F(ConnectTest, OneProcessHandshakeRelaysTheJournalAndSendsTheLocale) {
    // The script holds two handshakes and one end word, because both connections below talk to the
    // same General over one channel.
    createChannel(std::string(kAcceptingHandshake) + kAcceptingHandshake + "read i32 0\n");
    EXPECT_EQ(qovt::runAsStep([&] { ConnectToGrid(state.get()); }), -1);
    /* a second connection of the run finds ostrel started and repeats the handshake alone */
    EXPECT_EQ(qovt::runAsStep([&] { ConnectToGrid(state.get()); }), -1);
    // Message 89 comes once for the two connections, as only the first one starts anything.
    EXPECT_EQ(qovt::hostMessageNumbers(kGroup), std::vector<int32_t>{89});
    EXPECT_EQ(state->gridConnected, 1);
    EXPECT_EQ(state->nodesRequested, 1);
    EXPECT_EQ(state->nodesInUse, 1);
    ASSERT_NE(state->gridClient.machineIndex, nullptr);
    EXPECT_EQ(state->gridClient.machineIndex[0], 1);
    EXPECT_EQ(state->gridClient.charMap, nullptr);
    EXPECT_EQ(argsOf(89), "2");
    bool relayed = false;
    for (const qovt::LogLine& l : qovt::logLines()) relayed = relayed || (l.level == 2 && l.text == "NOTE: General started");
    EXPECT_TRUE(relayed);
    EXPECT_EQ(progress(), (std::vector<std::string>{"TWV_CONNECT_TO_GRID_INIT:1/2:0", "TWV_CONNECT_TO_GRID_FINI:2/2:0",
                                                    "TWV_CONNECT_TO_GRID_INIT:1/2:0", "TWV_CONNECT_TO_GRID_FINI:2/2:0"}));
    // Sends the word that the script's last item, "read i32 0", waits for; it has to go out before
    // finish() collects the transcript.
    put(0);
    // The transcript gives a journal line by its length, not its text: "NOTE: General started" has
    // 21 characters.
    const std::string once =
        "read i32 8811\nread i32 724\nwrite i32 8806\njournal begin\njournal line 21\njournal end\n"
        "read i32 5\nread bytes 20 650000006e0000005f0000005500000053000000\n";
    EXPECT_EQ(finish(), once + once + "read i32 0\nEND\n");
}

TEST_F(ConnectTest, EveryOtherAnswerOfTheGeneralEndsTheRunWithTheErrorRow) {
    struct Case {
        const char* what;
        std::string answer;
        std::vector<int32_t> messages;
        bool journal;
    };
    const std::string journal = "journal begin\njournal line \"ERROR: refused\"\njournal end\n";
    // The answer word decides what the client reads next. After 8812 comes the General's protocol
    // number: with 386 no journal follows, with 500 one does, and both end with 124. Any other
    // word is followed by a journal and ends with 138.
    const Case cases[] = {
        {"older General: no journal", "write i32 8812\nwrite i32 386\n", {89, 124}, false},
        {"newer General: its journal first", "write i32 8812\nwrite i32 500\n" + journal, {89, 124}, true},
        {"any other word", "write i32 4711\n" + journal, {89, 138}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        qovt::clearHostRecords();
        // Each round has to start unconnected and gets a channel with a script of its own.
        state->gridConnected = 0;
        createChannel("read i32 8811\nread i32 724\n" + c.answer);
        EXPECT_EQ(qovt::runAsStep([&] { ConnectToGrid(state.get()); }), 1012);
        EXPECT_EQ(qovt::hostMessageNumbers(kGroup), c.messages);
        bool relayed = false;
        for (const qovt::LogLine& l : qovt::logLines()) relayed = relayed || l.text == "ERROR: refused";
        EXPECT_EQ(relayed, c.journal);
        if (c.messages.back() == 124) {
            const std::string args = argsOf(124);
            // Message 124 carries the General's number between blanks and ends with the client's
            // own 724; the blanks keep a longer number from matching.
            EXPECT_NE(args.find(c.journal ? " 500 " : " 386 "), std::string::npos) << args;
            EXPECT_EQ(args.substr(args.size() - 4), " 724") << args;
        }
        const std::string t = finish();
        // END shows that the General played its script to the end, so the client read the whole
        // refusal before it gave up.
        EXPECT_NE(t.find("END"), std::string::npos) << t;
    }
    const std::vector<Row> r = rows("work.prog");
    ASSERT_EQ(r.size(), 6u);
    // The three runs each wrote a start row and an error row, so the error rows are at 1, 3 and 5.
    for (size_t i = 1; i < r.size(); i += 2) {
        EXPECT_EQ(r[i].action, "TWV_CONNECT_TO_GRID_ERR");
        EXPECT_EQ(r[i].description, "The connection to the grid failed");
        EXPECT_EQ(r[i].failure, 1);
    }
}

TEST_F(ConnectTest, AGeneralFedAWrongWordNamesTheItemAndTheRunEndsInTime) {
    createChannel("read i32 8811\nread i32 725\nwrite i32 8806\n", 2000);
    EXPECT_EQ(qovt::runAsStep([&] { ConnectToGrid(state.get()); }), 1012);
    // Either message is accepted, since the client may notice the General's end in more than one
    // way.
    EXPECT_TRUE(hasMessage(138) || hasMessage(295));
    const std::string t = finish();
    // The integers travel low byte first: 725 is 0x2d5 and reads d5020000, the client's 724 is
    // 0x2d4 and reads d4020000. The first word took bytes 0 to 3, so the second item begins at
    // offset 4.
    EXPECT_NE(t.find("MISMATCH item 2 (script line 2: read i32 725): byte 0 of the item (stream offset 4): "
                     "expected d5020000, got d4020000"),
              std::string::npos)
        << t;
}

}  // namespace

namespace {

/* The kernel of the build: "ostrel" is the grid extension itself. */
QovhKernelConfig buildConfig() {
    // Static because the configuration keeps only the c_str() pointer; a plain local string would
    // be gone when the function returns.
    static const std::string dir = qovt::libraryDirectory();
    QovhKernelConfig cfg{};
    cfg.extensionPath = dir.c_str();
    return cfg;
}

class ConnectGridExtensionTest : public ConnectTest {
protected:
    ConnectGridExtensionTest() : ConnectTest(buildConfig()) {}
};

/*
** The handshake with the grid extension's own General in one process: it
** accepts protocol 724, sends its journal block and takes the locale; the
** end-of-session word then ends its run.
*/
TEST_F(ConnectGridExtensionTest, TheGridExtensionsGeneralAcceptsTheHandshake) {
    // 13 is the length of the name in characters and must change with it.
    empi = k.h->qovExtensionLoad(k.h, L"qovempiclient", 13, k.h->defaultJournal, nullptr);
    ASSERT_NE(empi, nullptr);
    QovEmpiClientExt* ext = reinterpret_cast<QovEmpiClientExt*>(empi);
    state->gridChannel = ext->create(ext);
    ASSERT_NE(state->gridChannel, nullptr);
    // A bound on reads, so that a General that stays silent fails the test instead of hanging it.
    state->gridChannel->setOption(state->gridChannel, QOVG_OPT_READ_TIMEOUT, 20000);
    EXPECT_EQ(qovt::runAsStep([&] { ConnectToGrid(state.get()); }), -1);
    EXPECT_EQ(state->gridConnected, 1);
    EXPECT_EQ(progress(), (std::vector<std::string>{"TWV_CONNECT_TO_GRID_INIT:1/2:0", "TWV_CONNECT_TO_GRID_FINI:2/2:0"}));
    put(0);
    closeChannel();
}

}  // namespace

#if defined(TWV_TEST_NODE)
#include <unistd.h>

#include <chrono>

#include "mpigridtest.h"

namespace {

/*
** Two Captains and the General started through the host bridge: the
** General's transcript is the one-process handshake with the
** representation check before it.
*/
TEST_F(ConnectTest, UnderMpiexecTwoCaptainsGiveTheOneProcessHandshakeAndTheRepresentationCheck) {
    if (!MpiGrid::available()) GTEST_SKIP() << "mpiexec is not installed";
    qovt::ScriptedGeneral g(std::string("reps\n") + kAcceptingHandshake + "read i32 0\n");
    MpiGrid grid(k.h, state.get(), g);
    /* the machine check runs through the tests' ssh stand-in; the installation directory does not exist */
    ASSERT_EQ(qovh_set_text(k.h, "OSENV.QOVESSH_PROGRAM", QOVESSH_STANDIN), QOV_OK);
    // The process number keeps test processes running at the same time from sharing one output
    // file.
    std::string checkFile = "/tmp/gridio-check-" + std::to_string(getpid()) + ".txt";
    // state gets a pointer into checkFile, so the string must not change or go away until the
    // entry is set back to null below.
    char* checkPath = checkFile.data();
    state->stmtTexts.codegenFile[5] = checkPath;
    /* the exit handler the connection registered writes the end of the session when the step ends */
    EXPECT_EQ(qovt::runAsStep([&] {
                  rgrdPublish(state.get());
                  ConnectToGrid(state.get());
                  // xexit ends the step with 0, which is why runAsStep gives 0 here and not the -1
                  // of a normal return.
                  xexit(0, 0);
              }),
              0);
    EXPECT_EQ(state->gridConnected, 1);
    /* the check's failure is reported, and the connection went on */
    EXPECT_EQ(argsOf(466), checkFile);
    std::ifstream checked(checkFile);
    std::string line;
    EXPECT_TRUE(std::getline(checked, line)) << "the output file holds what the commands printed";
    std::remove(checkFile.c_str());
    state->stmtTexts.codegenFile[5] = nullptr;
    EXPECT_EQ(state->nodesInUse, 2);
    // Two Captains and the head node.
    EXPECT_EQ(state->gridClient.nodeListCount, 3);
    EXPECT_GT(state->runInfo.gridStartTime, 0);
    EXPECT_EQ(progress(), (std::vector<std::string>{"TWV_CONNECT_TO_GRID_INIT:1/2:0", "TWV_CONNECT_TO_GRID_FINI:2/2:0"}));
    closeChannel();
    const std::string t = g.transcript();
    const size_t nl = t.find('\n');
    ASSERT_NE(nl, std::string::npos) << t;
    // What follows "reps client " on the first line is not compared; only this prefix of 12
    // characters is. From the second line on the transcript must match exactly.
    EXPECT_EQ(t.substr(0, 12), "reps client ");
    EXPECT_EQ(t.substr(nl + 1),
              "read i32 8811\nread i32 724\nwrite i32 8806\njournal begin\njournal line 21\njournal end\n"
              "read i32 5\nread bytes 20 650000006e0000005f0000005500000053000000\nread i32 0\nEND\n");
}

/* A General fed a word it does not expect ends the job, and the client's run ends long before any bound. */
TEST_F(ConnectTest, UnderMpiexecAWrongWordEndsTheJobInTime) {
    if (!MpiGrid::available()) GTEST_SKIP() << "mpiexec is not installed";
    qovt::ScriptedGeneral g("read i32 8811\nread i32 725\nwrite i32 8806\n");
    MpiGrid grid(k.h, state.get(), g);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(qovt::runAsStep([&] { ConnectToGrid(state.get()); }), 1012);
    closeChannel();
    // The time includes closeChannel, so a job that hangs while it is being ended fails here as
    // well.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
    EXPECT_TRUE(hasMessage(138));
    EXPECT_EQ(progress().back(), "TWV_CONNECT_TO_GRID_ERR:2/2:1");
    EXPECT_NE(g.transcript().find("MISMATCH item 2 (script line 2: read i32 725)"), std::string::npos)
        << g.transcript();
}

/*
** The grid job's end is part of the run's result: with the end of the
** session written and the channel shut down, a Captain killed once the
** General has played every step turns the run into a failure (1012) with
** the message naming its rank and host, in bounded time; when every rank
** ends well the end is 0.
*/
TEST_F(ConnectTest, UnderMpiexecACaptainKilledAfterItsLastStepFailsTheRunNamingIt) {
    if (!MpiGrid::available()) GTEST_SKIP() << "mpiexec is not installed";
    struct Case {
        const char* what;
        const char* tail;        /* script items after the end of the session */
        int32_t end;             /* TwvEndGridJob's result */
    };
    const Case cases[] = {
        {"every rank ends well", "", 0},
        {"Captain 0 killed at the end", "kill captain\n", 1012},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The search below goes through all captured lines, so lines of the earlier case must be
        // gone.
        k.captured.lines.clear();
        /* each run on a fresh state record */
        void* progressTable = state->progressTable;
        *state = RGRDStr{};
        state->procPool = pool;
        state->procJournal = k.h->defaultJournal;
        state->progressTable = progressTable;
        state->options.threadsPerNode = 2;
        qovt::ScriptedGeneral g(std::string(kAcceptingHandshake) + "read i32 0\n" + c.tail);
        MpiGrid grid(k.h, state.get(), g);
        // Stays -1 if ConnectToGrid ends the step early, which neither case accepts as a result.
        int32_t end = -1;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(qovt::runAsStep([&] {
                      rgrdPublish(state.get());
                      ConnectToGrid(state.get());
                      // The failure comes back as a value and does not end the step: with a killed
                      // Captain end is 1012, yet xexit(0, 0) is still reached and the step result
                      // is 0 in both cases.
                      end = TwvEndGridJob(state.get());
                      xexit(0, 0);
                  }),
                  0);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
        EXPECT_EQ(end, c.end);
        EXPECT_EQ(state->gridChannel, nullptr);
        const std::string t = g.transcript();
        // The script item "kill captain" appears in the transcript with the rank added, "kill
        // captain 0", and must stand between the end word and END.
        EXPECT_NE(t.find(std::string("read i32 0\n") + (c.end != 0 ? "kill captain 0\n" : "") + "END\n"),
                  std::string::npos)
            << t;
        bool named = false, failed = false;
        for (const qovt::Line& l : k.captured.lines) {
            named = named || l.text.find(L"the node of rank 0 on host localhost ended abnormally") != std::wstring::npos;
            // Wider than named: in the case where the ranks end well, no message of an abnormal
            // end may appear for any rank or host.
            failed = failed || l.text.find(L"ended abnormally") != std::wstring::npos;
        }
        EXPECT_EQ(named, c.end != 0);
        EXPECT_EQ(failed, c.end != 0);
    }
}

}  // namespace
#endif

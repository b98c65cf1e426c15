/*
** Tests of the run driver and the job information exchange: the exchange's
** answers, refusals and the identifier that cannot be had; the Captains
** placed round-robin on the grid's machines; a stored cube's node list; the
** CLEAN sequence against the scripted General, and a clean that needs no
** grid; the runs refused before the grid is used, and the task kinds that
** have no sequence on the grid.
*/
#include <cstring>
#include <cwchar>
#include <string>

#include "client/front/twvparse.h"
#include "client/front/twvuserfiles.h"
#include "client/grid/gridtest.h"
#include "client/grid/twvgrid.h"
#include "client/grid/twvschema.h"

namespace {

constexpr int32_t kGroup = 975;
const char* const kAck = kGeneralAck;
const char* const kHandshake = kGeneralHandshake;

class RunDriverTest : public GridClientTest {
protected:
    void SetUp() override {
        GridClientTest::SetUp();
        state->progressTable = rskPrgDsInit(state.get(), "WORK    ", "prog", -1);
        ASSERT_NE(state->progressTable, nullptr);
        state->options.threadsPerNode = 2;
    }
    void TearDown() override {
        rskPrgDsFini(static_cast<RskPrgDs*>(state->progressTable));
        state->progressTable = nullptr;
        gridMode(false);
        closeChannel();
        if (state->bridgeExt != nullptr) k.h->qovExtensionRelease(k.h, state->bridgeExt);
        state->bridgeExt = nullptr;
        GridClientTest::TearDown();
    }
    void setHost(const char* name, const char* value) {
        qovh_set_text(k.h, (std::string("OSENV.") + name).c_str(), value);
    }
    void gridMode(bool on, const char* machines = "head") {
        setHost("GRIDINSTALLLOC", on ? "/opt/grid" : "");
        setHost("GRIDHOST", on ? machines : "");
    }
    std::string args(int32_t number) {
        for (const qovt::HostMessage& m : qovt::hostMessages())
            if (m.group == kGroup && m.number == number) return m.args;
        return "<none>";
    }
    int32_t lastMessage() {
        const auto n = qovt::hostMessageNumbers(kGroup);
        return n.empty() ? 0 : n.back();
    }
    std::vector<std::string> progress() {
        std::vector<std::string> out;
        for (const Row& r : rows("work.prog"))
            out.push_back(r.action + ":" + std::to_string(static_cast<int>(r.failure)));
        return out;
    }
    std::string options() { return optionsScript(); }
};

/* ------------------------------------------------ job information exchange */

TEST_F(RunDriverTest, TheJobInformationKeepsTheIdentifierAndTimeLimitAndAnswersWhatItCannotHold) {
    gridMode(true);
    struct Case {
        const char* name;
        std::string script;
        int32_t point;
        int32_t result;
        int32_t lastNote;
    };
    const std::string tail = "write i32 8806\nwrite i32 3600\nwrite i32 8806\nwrite i32 7\n";
    const Case cases[] = {
        {"an identifier of five characters",
         "write i32 8806\nwrite i32 5\nread i32 8806\nwrite text \"JOB42\"\n" + tail, 0, 0, 5036},
        {"no identifier", "write i32 8806\nwrite i32 0\n" + tail, 0, 0, 5036},
        {"failure point 1405", "write i32 8806\nwrite i32 5\nread i32 8807\njournal begin\njournal end\n", 1405, 1,
         2105},
        {"a negative length", "write i32 8806\nwrite i32 -3\nread i32 8807\njournal begin\njournal end\n", 0, 1,
         2105},
        {"refused at the start", "write i32 8807\njournal begin\njournal end\n", 0, 1, 0},
        {"refused at the time limit without journals",
         "write i32 8806\nwrite i32 0\nwrite i32 8807\nwrite i32 0\n", 0, 1, 643},
        {"refused at the count without journals",
         "write i32 8806\nwrite i32 0\nwrite i32 8806\nwrite i32 60\nwrite i32 8807\nwrite i32 0\n", 0, 1, 5035},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        state->runInfo = RgrdRunInfo{};
        state->forcedCodePath = c.point;
        start(c.script + "read i32 99\n");
        qovt::clearHostRecords();
        EXPECT_EQ(TwvJobInfoExchange(state.get()), c.result);
        EXPECT_EQ(lastMessage(), c.lastNote);
        put(99);
        expectPlayed(finish());
    }
    /* the first case's answers are kept */
    start("write i32 8806\nwrite i32 5\nread i32 8806\nwrite text \"JOB42\"\n" + tail + "read i32 99\n");
    qovt::clearHostRecords();
    ASSERT_EQ(TwvJobInfoExchange(state.get()), 0);
    ASSERT_NE(state->runInfo.gridJobId, nullptr);
    EXPECT_STREQ(state->runInfo.gridJobId, "JOB42");
    EXPECT_EQ(state->runInfo.maxRunTime, 3600);
    EXPECT_EQ(args(2180), "3600");
    EXPECT_EQ(args(5036), "7");
    put(99);
    finish();
    /* under generic output the two notes are left out; on one machine nothing is exchanged */
    state->options.runFlags |= OSTREL_RUN_GENERIC;
    start("write i32 8806\nwrite i32 0\n" + tail + "read i32 99\n");
    qovt::clearHostRecords();
    EXPECT_EQ(TwvJobInfoExchange(state.get()), 0);
    EXPECT_TRUE(qovt::hostMessageNumbers(kGroup).empty());
    put(99);
    expectPlayed(finish());
    gridMode(false);
    EXPECT_EQ(TwvJobInfoExchange(state.get()), 0);
}

/* ------------------------------------------------------------- node lists */

TEST_F(RunDriverTest, CaptainsGoRoundRobinOverTheMachinesOtherThanTheHeadNodeWhichComesLast) {
    gridMode(true, "m1 head.risk.example m3");
    char head[] = "head";
    state->gridClient.headNode = head;
    state->nodesRequested = 4;
    TwvMachineNodeList(state.get());
    const TwvGridClient& g = state->gridClient;
    ASSERT_EQ(g.nodeListCount, 5);
    const wchar_t* want[] = {L"m1", L"m3", L"m1", L"m3", L"head"};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(std::wcscmp(g.nodeList[i], want[i]), 0) << i;
    /* a grid whose only machine is the head node gives no list */
    state->gridClient = TwvGridClient{};
    state->gridClient.headNode = head;
    gridMode(true, "head");
    qovt::clearHostRecords();
    TwvMachineNodeList(state.get());
    EXPECT_EQ(state->gridClient.nodeList, nullptr);
    EXPECT_EQ(lastMessage(), 90);
}

TEST_F(RunDriverTest, ACubeBuiltOnAGridIsNotUsedWithoutOne) {
    TwvCubeMachine machines[4] = {};
    std::strcpy(machines[0].machine, "m1");
    std::strcpy(machines[2].machine, "head");
    state->gridClient.cubeMachines = machines;
    state->gridClient.cubeMachineCount = 4;
    state->gridClient.subCubeCount = 2;
    state->nodesInUse = 1;
    EXPECT_EQ(qovt::runAsStep([&] { TwvCubeNodeList(state.get()); }), 1012);
    EXPECT_EQ(lastMessage(), 95);
    ASSERT_EQ(state->gridClient.nodeListCount, 2);
    EXPECT_EQ(std::wcscmp(state->gridClient.nodeList[1], L"head"), 0) << "the first sub-cube of each node";
}

/* ------------------------------------------------------------------ CLEAN */

TEST_F(RunDriverTest, CleanOfSubCubesWithoutFilesNeverUsesTheGrid) {
    state->taskKind = TWV_TASK_CLEAN;
    state->options.runType = OSTREL_TASK_CLEAN;
    state->options.runFlags = OSTREL_RUN_SUBCUBES;
    createChannel("read i32 99\n");
    EXPECT_EQ(qovt::runAsStep([&] { EXPECT_EQ(runGrid(state.get()), 0); }), -1);
    EXPECT_EQ(state->gridCleaned, 1);
    EXPECT_EQ(state->gridConnected, 0);
    EXPECT_TRUE(progress().empty());
    EXPECT_EQ(finish(), "") << "the General was never started";
}

/* A CLEAN through the grid names the cube's files, each node's file of a stored schema, and removes the user files. */
TEST_F(RunDriverTest, CleanThroughTheGridSendsTheCubesFileNamesAndRemovesTheUserFiles) {
    TwvCubeMachine machines[2] = {};
    std::strcpy(machines[0].files[7], "/grid/c1/bench.dat");
    std::strcpy(machines[1].files[7], "/grid/c1/head.dat");
    struct Case {
        const char* name;
        uint32_t runFlags;
        std::string files;
    };
    const std::string zeros = "read text 512 \"\"\n";
    const Case cases[] = {
        /* the expire and alert date-times, then per node nine names, two HDFS names, the copies, one name */
        {"one cube per node", 0,
         "read f64 0\nread f64 0\nread text 3584 \"\"\nread text 512 \"/grid/c1/bench.dat\"\n" + zeros +
             "read text 1024 \"\"\nread i32 0\n" + zeros + "read text 3584 \"\"\nread text 512 \"/grid/c1/head.dat\"\n" +
             zeros + "read text 1024 \"\"\nread i32 0\n" + zeros},
        /* the Captain's path first, the head node's (machine slot 0) last */
        {"sub-cubes per node", OSTREL_RUN_SUBCUBES,
         "read text 512 \"/grid/c1/bench.dat\"\nread text 512 \"/grid/c1/head.dat\"\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        state->gridClient = TwvGridClient{};
        state->gridConnected = state->gridCleaned = 0;
        state->taskKind = TWV_TASK_CLEAN;
        state->options.runType = OSTREL_TASK_CLEAN;
        state->options.runFlags = c.runFlags;
        state->gridClient.cubeMachines = machines;
        state->gridClient.cubeMachineCount = 2;
        state->gridClient.subCubeCount = 1;
        state->gridClient.task.cubeFileCount = 1;
        /* a schema whose files the nodes keep, and one they do not */
        TwvSchemaEntry schemas[2] = {};
        schemas[0].mode = 1;
        ASSERT_EQ(TwvAllocSchemaFileInfo(state->procPool, 1, &schemas[0]), 0);
        std::strcpy(schemas[0].nodeFiles, "/grid/c1/issuers_schema");
        schemas[0].next = &schemas[1];
        state->schemaInfo.head = &schemas[0];
        state->schemaInfo.tail = &schemas[1];
        const std::string script = std::string(kHandshake) + options() + c.files +
                                   "read i32 1\nread text 512 \"/grid/c1/issuers_schema\"\n" /* its file, removed */
                                   "read i32 0\n" + kAck + "read i32 0\n" + kAck + /* user files removed */
                                   "write i32 8806\n";
        createChannel(script + "read i32 99\n");
        EXPECT_EQ(qovt::runAsStep([&] { EXPECT_EQ(runGrid(state.get()), 0); }), -1);
        put(99);
        expectPlayed(finish());
        EXPECT_EQ(state->gridCleaned, 1);
        state->schemaInfo = RgrdSchemaInfo{};
    }
    const std::vector<std::string> once = {"TWV_SETUP_GRID_INIT:0", "TWV_CONNECT_TO_GRID_INIT:0",
                                           "TWV_CONNECT_TO_GRID_FINI:0", "TWV_SETUP_GRID_FINI:0"};
    std::vector<std::string> twice = once;
    twice.insert(twice.end(), once.begin(), once.end());
    EXPECT_EQ(progress(), twice);
}

/* -------------------------------------------------------------- REBALANCE */

/*
** A REBALANCE of a cube no part of which lies in HDFS does no grid work
** (674); one in HDFS whose grid refuses a step takes the error path.
*/
TEST_F(RunDriverTest, RebalanceOfACubeNotInHdfsNeverUsesTheGridAndAFailedOneEndsWith1012) {
    TwvCubeMachine machines[4] = {};
    struct Case {
        const char* name;
        uint32_t runFlags;
        int32_t subCubes;
        std::vector<int32_t> marks; /* HDFS marks, node-major */
        bool inHdfs;
    };
    const Case cases[] = {
        {"no part in HDFS", 0, 1, {0, 0}, false},
        {"one node's part in HDFS", 0, 1, {0, 2}, true},
        {"the first node's sub-cubes not all in HDFS", OSTREL_RUN_SUBCUBES, 2, {0, 1, 1, 1}, false},
        {"the first node's sub-cubes all in HDFS", OSTREL_RUN_SUBCUBES, 2, {0, 0, 1, 1}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        state->gridClient = TwvGridClient{};
        state->gridConnected = 0;
        state->taskKind = TWV_TASK_REBALANCE;
        state->options.runType = OSTREL_TASK_REBALANCE;
        state->options.runFlags = c.runFlags;
        for (size_t i = 0; i < c.marks.size(); ++i) machines[i].hdfsMark = c.marks[i];
        state->gridClient.cubeMachines = machines;
        state->gridClient.cubeMachineCount = static_cast<int32_t>(c.marks.size());
        state->gridClient.subCubeCount = c.subCubes;
        /* a General that takes the handshake and refuses the options */
        createChannel(std::string(kHandshake) + "journal begin\njournal end\nwrite i32 8807\n");
        qovt::clearHostRecords();
        const int32_t code = qovt::runAsStep([&] { EXPECT_EQ(runGrid(state.get()), 0); });
        SCOPED_TRACE(::testing::PrintToString(qovt::hostMessageNumbers(kGroup)));
        if (!c.inHdfs) {
            EXPECT_EQ(code, -1);
            EXPECT_TRUE(noted(674));
            EXPECT_EQ(state->gridConnected, 0);
            EXPECT_EQ(finish(), "") << "the General was never started";
            continue;
        }
        EXPECT_EQ(code, 1012);
        EXPECT_FALSE(noted(674));
        EXPECT_TRUE(noted(103));
        EXPECT_EQ(state->gridClient.hdfsInUse, 1);
        finish();
    }
    const std::vector<std::string> rows = progress();
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows.back(), "TWV_SETUP_GRID_ERR:1");
}

/* -------------------------------------------------------------- refusals */

TEST_F(RunDriverTest, RunsThisBuildCannotDriveAreRefusedBeforeTheGridIsUsed) {
    struct Case {
        const char* name;
        int32_t kind;
        bool query;
        const char* perfRoot;
        const char* infoRoot;
        int32_t code;
        int32_t message;
        int32_t counterparties = 0;
        int32_t hdfsMark = -1;     /* UPDATECUBE: the General's machine record's HDFS mark; -1 no records */
        bool manifest = false;
        int32_t baseCell = 0;
    };
    const Case cases[] = {
        {"a STRESS run on a cube without counterparty descriptions", TWV_TASK_STRESS, false, nullptr, nullptr, 1012,
         103, 3},
        {"an UPDATECUBE run whose manifest cannot be read", TWV_TASK_UPDATECUBE, false, nullptr, nullptr, 1012, 443, 0,
         0, true},
        {"an UPDATECUBE run of a cube without machine records", TWV_TASK_UPDATECUBE, false, nullptr, nullptr, 1012,
         2173},
        {"an UPDATECUBE run of a cube kept in HDFS", TWV_TASK_UPDATECUBE, false, nullptr, nullptr, 1012, 400, 0, 2},
        {"two root nodes", TWV_TASK_PRICE, false, "h1", "h2", 1012, 457},
        {"a head node without Captains", TWV_TASK_PRICE, false, "h1", nullptr, 3000, 358},
    };
    int32_t marker = 0;
    QovpTableRef noManifest{};
    std::strcpy(noManifest.libref, "WORK");
    std::strcpy(noManifest.member, "NOSUCH");
    noManifest.nameKind = 2;
    noManifest.direction = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        state->taskKind = c.kind;
        state->queryStmtsHead = c.query ? &marker : nullptr;
        state->stmtTexts.perfRootNode = const_cast<char*>(c.perfRoot);
        state->gridSetup.nodeInfoRootNode = const_cast<char*>(c.infoRoot);
        state->options.cptyCount = c.counterparties;
        state->options.baseCell = c.baseCell;
        state->schemaInfo.manifest = c.manifest ? 1 : 0;
        state->outputRequests.manifest.ref = c.manifest ? &noManifest : nullptr;
        state->gridClient = TwvGridClient{};
        TwvCubeMachine machines[2] = {};
        machines[1].hdfsMark = c.hdfsMark;
        state->nodesInUse = 1;
        if (c.hdfsMark >= 0) {
            state->gridClient.cubeMachines = machines;
            state->gridClient.cubeMachineCount = 2;
        }
        qovt::clearHostRecords();
        EXPECT_EQ(qovt::runAsStep([&] { runGrid(state.get()); }), c.code);
        EXPECT_EQ(lastMessage(), c.message);
        EXPECT_EQ(state->gridConnected, 0);
        state->gridClient = TwvGridClient{};
        closeChannel();
    }
    state->queryStmtsHead = nullptr;
    state->options.cptyCount = 0;
    state->options.baseCell = 0;
    state->schemaInfo.manifest = 0;
    state->outputRequests.manifest.ref = nullptr;
}

/*
** The kinds the front end never hands on as they stand (the interpreter
** turns RUNPROJECT, SIMULATE and MTM into PRICE or STRESS; JOIN, REPAIR,
** REGISTER, CUBEINFO and a run without TASK end before): reaching the driver
** anyway, each ends with 3000 and 975/104 naming it, before any channel or
** node list exists.
*/
TEST_F(RunDriverTest, TaskKindsWithoutAGridSequenceEndWith3000BeforeTheGridIsUsed) {
    struct Case {
        int32_t kind;
        const char* name;
        int32_t code = 3000;
        int32_t last = 104; /* the exit routine ends a CUBEINFO run with 0 after 701 */
    };
    const Case cases[] = {
        {TWV_TASK_RUNPROJECT, "RUNPROJECT"},
        {TWV_TASK_SIMULATE, "SIMULATE"},
        {TWV_TASK_JOIN, "JOIN"},
        {TWV_TASK_MTM, "MTM"},
        {TWV_TASK_REPAIR, "REPAIR"},
        {TWV_TASK_REGISTER, "UNKNOWN"},
        {TWV_TASK_NONE, "UNKNOWN"},
        {TWV_TASK_CUBEINFO, "UNKNOWN", 0, 701},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        state->taskKind = c.kind;
        state->gridClient = TwvGridClient{};
        qovt::clearHostRecords();
        EXPECT_EQ(qovt::runAsStep([&] { runGrid(state.get()); }), c.code);
        EXPECT_EQ(lastMessage(), c.last);
        EXPECT_EQ(args(104), c.name);
        EXPECT_EQ(state->gridConnected, 0);
        EXPECT_EQ(state->gridChannel, nullptr);
        EXPECT_EQ(state->bridgeExt, nullptr);
        EXPECT_TRUE(progress().empty());
    }
}

}  // namespace

/*
** Tests of the STRESS and DISTRIBUTE send sequences against the scripted
** General in one process: golden transcripts of a plain and a joined
** cube, the overrides sent, absent or failing, the transformed base case
** and its wrong length, the cube's stamps; a DISTRIBUTE run with and
** without input methods and its cube objects; and the run driver running
** both to their end.
*/
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "client/cube/twvcube.h"
#include "client/front/twvenv.h"
#include "client/front/twvparse.h"
#include "client/grid/gridtest.h"
#include "client/grid/twvcpty.h"
#include "client/grid/twvgrid.h"
#include "client/grid/twvloadertest.h"
#include "client/grid/twvmarket.h"
#include "client/grid/twvmit.h"
#include "client/grid/twvposition.h"
#include "skmem.h"
#include "client/scenario/twvscen.h"
#include "client/scenario/twvscencf.h"
#include "client/scenario/twvscenario.h"
#include "tavrelparse.h"
#include "methods/sefraneslots.h"

namespace {

const char* const kAck = kGeneralAck;

std::string readBytes(const std::string& bytes) {
    return "read bytes " + std::to_string(bytes.size()) + " " + hexOf(bytes) + "\n";
}

/* The General's reads of one name-info record without text. */
std::string nameInfoReads(const std::string& name, int kind, int width, int offset, int type = 0) {
    char b[256];
    std::snprintf(b, sizeof b,
                  "read text 32 \"%s\"\nread bytes 1 %02x\nread i32 %d\nread i32 %d\nread i32 0\nread i32 %d\n"
                  "read i32 0\nread i32 0\n",
                  name.c_str(), kind, width, offset, type);
    return b;
}

NameInfo nameInfo(const char* name, uint8_t kind, int32_t width, int32_t offset) {
    NameInfo n{};
    std::snprintf(n.name, sizeof n.name, "%s", name);
    n.kind = kind;
    n.attr[0] = width;
    n.attr[1] = offset;
    return n;
}

/* A stored cube's record of the General's or a Captain's node: its machine and one file. */
TwvCubeMachine machine(const char* name, const char* file) {
    TwvCubeMachine m{};
    std::snprintf(m.machine, sizeof m.machine, "%s", name);
    std::snprintf(m.files[1], sizeof m.files[1], "%s", file);
    return m;
}

class StressRunTest : public GridClientTest {
protected:
    std::string metadata = "METADATA01";
    double baseRow[4] = {23390, 0, 0.05, 1.1};
    NameInfo positions[2] = {nameInfo("InstID", 0, 8, 0), nameInfo("Holding", 1, 8, 8)};
    TwvCubeMachine machines[2] = {machine("", "/cube/c0.prc"), machine("", "/cube/g.prc")};
    std::string outvarDescs;     /* the General's reads of the output-variable descriptions */
    std::string marketDescs;     /* and of the market-data descriptions */

    void SetUp() override {
        GridClientTest::SetUp();
        FakeLoaderSpec spec;
        spec.types = {{"BOND", {}}, {"SWAP", {}}};
        state->riskEnv = fakeLoaderInstance(spec);
        runOfKind(OSTREL_TASK_STRESS);
        OSTREL_OPTIONS& o = state->options;
        o.marketRowWidth = 4;
        o.userStates = 1;
        o.runFlags = OSTREL_RUN_DISTRIBUTE_POS;
        const double missing = std::nan("");
        state->cubeHeader.cubeDateTime = state->cubeHeader.alertDateTime = state->cubeHeader.expireDateTime = missing;
        TwvCubeRecord& c = state->gridClient.items.cube;
        c.cubeDateTime = 1.9e9;
        c.alertDateTime = 2.0e9;
        c.expireDateTime = 2.1e9;
        state->gridClient.items.baseCaseRow = baseRow;
        TwvPositions& p = state->gridClient.positions;
        p.pos.count = 2;
        p.pos.info = positions;
        TwvGridClient& g = state->gridClient;
        g.cubeMachines = machines;
        g.cubeMachineCount = 2;
        g.subCubeCount = 1;
        state->nodesInUse = 1;   /* as the one-process start leaves it */
        capture();
    }
    void TearDown() override {
        state->gridClient.items.baseCaseRow = nullptr;
        state->gridClient.positions.pos = TwvPosVarSet{};
        /* the procedure's end releases the scenario cash-flow tables a run opened, as here */
        if (state->scenCf != nullptr) TwvDestroyScenCf(state.get());
        endRun();
        GridClientTest::TearDown();
    }
    /* The blocks other modules write (their content has tests of their own), as the General reads them. */
    void capture() {
        WriteRecorder rec;
        state->gridChannel = &rec.rec;
        sendOutvarDescs(state.get());
        outvarDescs = readBytes(rec.bytes());
        rec.writes.clear();
        sendMarketDataDescs(state.get());
        marketDescs = readBytes(rec.bytes());
        state->gridChannel = nullptr;
        qovt::clearHostRecords();
    }
    /* What one block writes for the state as it is now. */
    std::string written(int32_t (*sender)(RGRDStr*)) {
        WriteRecorder rec;
        QovGridChannel* keep = state->gridChannel;
        state->gridChannel = &rec.rec;
        sender(state.get());
        state->gridChannel = keep;
        return readBytes(rec.bytes());
    }
    /* The options stream for this state after the sequence has set its cube record. */
    std::string options() {
        const TwvCubeRecord keep = state->gridClient.items.cube;
        TwvStressRunItems(state.get());
        std::string s = optionsScript();
        state->gridClient.items.cube = keep;
        return s;
    }
    void useMetadataFile() {
        const std::string path = general->writeFile("meta.qoveitem", metadata);
        std::snprintf(state->storePaths.project, sizeof state->storePaths.project, "%s", path.c_str());
    }

    /* Steps 4 to 8 of a plain cube: handshake, options, no horizon indexes, output variables, file names. */
    std::string upToTheLoad() {
        const std::string head = std::string(kGeneralHandshake) + options();   /* sets the counts the names use */
        return head + "read i32 0\n" + outvarDescs + written(sendFileNames) + kAck;
    }
    /* Steps 9 to 13: the metadata file, no static data, no user files, cross-class variables, schemas, tables. */
    std::string environmentToTables() {
        return "read i32 " + std::to_string(metadata.size()) + "\n" + readBytes(metadata) + "read i32 0\n" + kAck +
               "read i32 0\n" + kAck +                  /* user files */
               "read i32 0\n" +                         /* cross-class variables */
               "read i32 0\nread i32 0\n" +             /* schema tables, SCHEMAVARS selection */
               "read i32 0\nread i32 0\nread i32 0\n" + kAck;  /* reference data, cash-flow objects, matrices */
    }
    /* Steps 15 to 19: positions, instrument types, quadratic descriptions, cash flows, the grid's code. */
    std::string descriptionsToCode() {
        std::string s = "read i32 2\n" + nameInfoReads("InstID", 0, 8, 0) + nameInfoReads("Holding", 1, 8, 8);
        s += "read i32 2\nread text 33 \"BOND\"\nread text 33 \"SWAP\"\n";
        s += "read i32 0\n";                           /* no quadratic positions */
        s += "read i32 0\nread i32 100\n";             /* scenario cash flows: none, batch size */
        s += marketDescs + kAck + kAck + kAck;         /* parse, first return file (none), generation */
        return s;
    }
    /* Steps 21 to 24 after the overrides: no result sets, no drivers, the base case back, no perturbations. */
    std::string resultsToPerturbations(const std::string& back = "write i32 4\nwrite f64 23390\nwrite f64 0\n"
                                                                 "write f64 0.06\nwrite f64 1.2\n") {
        std::string base = "read i32 32\n" + readBytes(std::string(reinterpret_cast<const char*>(baseRow), 32));
        return "read i32 0\nread i32 0\n" + base + back + "read i32 0\n";
    }
    std::string script(const std::string& overrides = "read i32 0\n") {
        return upToTheLoad() + environmentToTables() + descriptionsToCode() + overrides + resultsToPerturbations();
    }

    /* Run the sequence on script (the General then reads a 99 from the test); the step's return code. */
    int32_t run(const std::string& script, void (*sequence)(RGRDStr*) = GridCommStressPrice) {
        createChannel(script + "read i32 99\n");
        useMetadataFile();
        qovt::clearHostRecords();
        return qovt::runAsStep([&] { sequence(state.get()); });
    }
    std::string transcript() {
        put(99);
        return finish();
    }
    std::vector<std::string> progress(const char* task) { return progressOf(task); }
};

/* ------------------------------------------------------------------ STRESS */

TEST_F(StressRunTest, APlainCubeSendsItsFileNamesAndTakesTheTransformedBaseCase) {
    EXPECT_EQ(run(script()), -1);
    expectPlayed(transcript());
    EXPECT_EQ(progress("TWV_STRESS"),
              (std::vector<std::string>{"TWV_STRESS_INIT:" + text(4015) + ":0", "TWV_STRESS_FINI:" + text(4016) + ":0"}));
    EXPECT_TRUE(noted(12));
    const auto* row = static_cast<const double*>(state->gridClient.items.baseCaseRow);
    ASSERT_NE(row, baseRow);
    EXPECT_EQ(std::vector<double>(row, row + 4), (std::vector<double>{23390, 0, 0.06, 1.2}));
    /* the instrument types built from the loader's list are kept for the run */
    ASSERT_EQ(state->gridClient.positions.instTypeCount, 2);
    EXPECT_STREQ(state->gridClient.positions.instTypes + 33, "SWAP");
}

/* The environment's scenario cash-flow objects: CFS over WORK.shocks, keyed by InstID, leg Fees; and OTHER, not loaded. */
int32_t stressScenCfObjects(void**, ScenCfDesc** out) {
    static char lib[] = "WORK", member[] = "shocks", key[] = "InstID", fees[] = "Fees";
    static char* names[1] = {fees};
    static ScenCfDesc d[2] = {};
    for (int32_t i = 0; i < 2; ++i) {
        std::strcpy(d[i].name, i == 0 ? "CFS" : "OTHER");
        d[i].kind = 48;
        d[i].caseRule = 73;
        d[i].nameCount = 1;
        d[i].names = names;
        d[i].source.libraryName = lib;
        d[i].source.memberName = member;
        d[i].source.extraText = key;
    }
    *out = d;
    return 2;
}

/* Little-endian bytes of a transcript line. */
struct Wire {
    std::string s;
    Wire& i32(int32_t v) {
        s.append(reinterpret_cast<const char*>(&v), 4);
        return *this;
    }
    Wire& f64(double v) {
        s.append(reinterpret_cast<const char*>(&v), 8);
        return *this;
    }
    Wire& text(const std::string& t) {
        s += t;
        return *this;
    }
};

/*
** A STRESS run with the list LOADDATA (cfs): of the environment's two
** objects only CFS goes; its table is read key by key, so the interleaved
** keys B01, B02, B01 give three key records. Step 10 describes it (by
** instrument, no key capacity, observations by scenario, four doubles
** each); the data step sends N = 1 and the batch size, the three keys
** (scenario index + 1, value type, date, amount), -1, then the tail: the
** base case and two scenarios as states, the leg, no horizons, the two
** scenario names with no horizons; every part acknowledged.
*/
TEST_F(StressRunTest, ALoadDataListSendsItsObjectsDescriptionAndEveryKeysRowsInTableOrder) {
    writeWorkTable("shocks", {{"InstID", 8}, {"scenario_name", 8}, {"ValType", 8}, {"ValDate", 0}, {"ValAmount", 0}},
                   {{std::string("B01"), std::string("UP"), std::string("Fees"), 23800.0, 3.0},
                    {std::string("B02"), std::string("UP"), std::string("Fees"), 23800.0, 4.0},
                    {std::string("B01"), std::string("DOWN"), std::string("fees"), 23900.0, 5.0}});
    static_cast<void**>(state->riskEnv)[SCEN_SLOT_SCENCF] = reinterpret_cast<void*>(&stressScenCfObjects);
    {
        TavrelParse p;
        ASSERT_EQ(p.run("TASK=STRESS; SCENARIOANALYSISDATA LOADDATA (cfs);"), 0);
        HandleLoadDataParms(state.get(), p.node(1));
    }
    Wire d;
    d.i32(1).i32(33).text(std::string("CFS") + std::string(30, '\0'));
    d.i32(1).i32(1).i32(-1).i32(8).i32(0).i32(1).i32(0).i32(4);   /* by instrument, keys of 8, by scenario, 4 doubles */
    d.i32(0);                                                        /* no block travels with a position */
    Wire keys;
    keys.i32(8).text("B01     ").i32(4).f64(1).f64(0).f64(23800).f64(3);
    keys.i32(8).text("B02     ").i32(4).f64(1).f64(0).f64(23800).f64(4);
    keys.i32(8).text("B01     ").i32(4).f64(2).f64(0).f64(23900).f64(5);
    keys.i32(-1);
    Wire tail;
    tail.i32(3).i32(1).i32(4).text("FEES").i32(0);                  /* the states, the leg, no horizons */
    tail.i32(2).i32(8).text("UP      ").i32(0).text("DOWN    ").i32(0);
    std::string s = script();
    const std::string noObjects = "read i32 0\nread i32 0\nread i32 0\n" + std::string(kAck);
    ASSERT_NE(s.find(noObjects), std::string::npos);
    s.replace(s.find(noObjects), noObjects.size(), "read i32 0\n" + readBytes(d.s) + kAck + "read i32 0\n" + kAck);
    const std::string noData = "read i32 0\nread i32 100\n";
    ASSERT_NE(s.find(noData), std::string::npos);
    s.replace(s.find(noData), noData.size(),
              "read i32 1\nread i32 100\n" + std::string(kAck) + readBytes(keys.s) + kAck + readBytes(tail.s) + kAck);
    EXPECT_EQ(run(s), -1);
    expectPlayed(transcript());
}

/*
** A run with no base case of its own sends the one the stored cube was
** priced under (the same bytes the General reads) and keeps the transformed
** row it gets back. A stored base case of another width is not sent, and
** the run stops before the General waits for it.
*/
TEST_F(StressRunTest, WithoutABaseCaseOfItsOwnTheStoredCubesIsSent) {
    double stored[4] = {23390, 0, 0.05, 1.1};
    state->gridClient.items.baseCaseRow = nullptr;
    TwvCubeDesc& d = state->cubeDesc;
    d.baseCase = stored;
    d.baseCaseCount = 4;
    EXPECT_EQ(run(script()), -1);
    expectPlayed(transcript());
    const auto* row = static_cast<const double*>(state->gridClient.items.baseCaseRow);
    ASSERT_NE(row, nullptr);
    ASSERT_NE(row, stored);
    EXPECT_EQ(std::vector<double>(row, row + 4), (std::vector<double>{23390, 0, 0.06, 1.2}));
    d.baseCase = nullptr;
    d.baseCaseCount = 0;
}

TEST_F(StressRunTest, AStoredBaseCaseOfAnotherWidthIsNotSent) {
    double stored[3] = {23390, 0, 0.05};
    state->gridClient.items.baseCaseRow = nullptr;
    TwvCubeDesc& d = state->cubeDesc;
    d.baseCase = stored;
    d.baseCaseCount = 3;
    EXPECT_EQ(run(script()), 1012);
    EXPECT_EQ(progress("TWV_STRESS").back(), "TWV_STRESS_ERR:" + text(103) + ":1");
    EXPECT_EQ(state->gridClient.items.baseCaseRow, nullptr) << "no base case was taken";
    d.baseCase = nullptr;
    d.baseCaseCount = 0;
}

TEST_F(StressRunTest, AJoinedCubeSendsItsInformationFilesAndOneVariableMapPerSubCube) {
    TwvCubeMachine joined[4] = {machine("", "/cube/c0a.prc"), machine("", "/cube/c0b.prc"),
                                machine("", "/cube/ga.prc"), machine("", "/cube/gb.prc")};
    TwvCubeRecord subs[2] = {};
    TwvGridClient& g = state->gridClient;
    g.cubeMachines = joined;
    g.cubeMachineCount = 4;
    g.subCubeCount = 2;
    g.items.subCubes = subs;
    state->options.runFlags |= OSTREL_RUN_SUBCUBES;
    int32_t horizons[2] = {1, 3};
    state->outputOptions.resultSetHorizons = horizons;
    state->outputOptions.resultSetHorizonCount = 2;
    int32_t lengths[1] = {5};
    char name[] = "VALUE";
    char* names[1] = {name};
    uint32_t types[1] = {1};
    TwvCumulDef* cumulative[1] = {nullptr};
    TwvOutVarSet& vars = state->outVars;
    vars.outVarCumul = cumulative;
    vars.outVarCount = 1;
    vars.outVarLengths = lengths;
    vars.outVarStrings = names;
    vars.outVarTypes = types;
    capture();
    const std::string rezu = "read i32 1\n" + nameInfoReads("VALUE", 0, 0, 0, 1);
    std::string head = std::string(kGeneralHandshake) + options();
    head += "read i32 2\nread i32 1\nread i32 3\n" + outvarDescs;   /* the HORIZON statement's indexes */
    head += written(sendCubeInfo);
    head += written(sendCubeFileNames) + rezu + rezu + kAck;
    EXPECT_EQ(run(head + environmentToTables() + descriptionsToCode() + "read i32 0\n" + resultsToPerturbations()), -1);
    expectPlayed(transcript());
    state->outVars = TwvOutVarSet{};
    state->outputOptions.resultSetHorizons = nullptr;
    g.items.subCubes = nullptr;
}

TEST_F(StressRunTest, MetadataOverridesGoAsAFileAndOneThatCannotBeSentDoesNotStopTheRun) {
    const std::string overrides = "OVR";
    struct Case {
        const char* name;
        bool file;
        const char* path;        /* a path that cannot be read, or null */
        std::string reads;
        bool refused;
    };
    const std::string file = (std::filesystem::temp_directory_path() /
                              ("stress_ovr_" + std::to_string(getpid()) + ".qoveitem")).string();
    std::ofstream(file) << overrides;
    const Case cases[] = {
        {"an overrides file", true, nullptr, "read i32 3\nread bytes 3 " + hexOf(overrides) + "\n", false},
        {"an overrides file that cannot be opened", false, "/nonexistent/ovr.qoveitem", "read i32 -1\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        state->gridClient.items.baseCaseRow = baseRow;
        state->gridConnected = 0;
        const std::string path = c.file ? file : std::string(c.path);
        std::snprintf(state->storePaths.projectOverride, sizeof state->storePaths.projectOverride, "%s", path.c_str());
        EXPECT_EQ(run(script(c.reads)), -1);
        expectPlayed(transcript());
        EXPECT_EQ(noted(113), c.refused);
        EXPECT_TRUE(noted(12));
    }
    state->storePaths.projectOverride[0] = '\0';
    std::filesystem::remove(file);
}

TEST_F(StressRunTest, ATransformedBaseCaseOfTheWrongLengthEndsTheRun) {
    const std::string script = upToTheLoad() + environmentToTables() + descriptionsToCode() + "read i32 0\n" +
                               resultsToPerturbations("write i32 3\n");
    EXPECT_EQ(run(script.substr(0, script.rfind("read i32 0\n"))), 1012);
    expectPlayed(transcript());
    EXPECT_TRUE(noted(330));
    EXPECT_EQ(progress("TWV_STRESS"),
              (std::vector<std::string>{"TWV_STRESS_INIT:" + text(4015) + ":0", "TWV_STRESS_ERR:" + text(330) + ":1"}));
    EXPECT_EQ(state->gridClient.items.baseCaseRow, baseRow) << "the base case is kept as it was";
}

TEST_F(StressRunTest, CubeFilesTheGridCannotLoadEndTheRunWith857) {
    std::string script = upToTheLoad();
    script = script.substr(0, script.size() - std::strlen(kAck)) + "journal begin\njournal end\nwrite i32 8807\n";
    EXPECT_EQ(run(script), 1012);
    expectPlayed(transcript());
    EXPECT_EQ(progress("TWV_STRESS").back(), "TWV_STRESS_ERR:" + text(857) + ":1");
}

/*
** A cube whose options count counterparties but which keeps no
** descriptions of them cannot give their scores: the run ends before the
** grid is used, naming the cube.
*/
TEST_F(StressRunTest, ACubeCountingCounterpartiesWithoutTheirDescriptionsEndsBeforeTheGrid) {
    TwvCptyState empty{};
    static char cube[] = "cube/bonds";
    state->stmtTexts.cubeName = cube;
    state->options.cptyCount = 3;
    for (TwvCptyState* stored : {static_cast<TwvCptyState*>(nullptr), &empty}) {
        SCOPED_TRACE(stored == nullptr ? "no descriptions" : "an empty list of them");
        state->cptyState = stored;
        state->gridConnected = 0;
        EXPECT_EQ(run(""), 1012);
        EXPECT_EQ(state->gridConnected, 0) << "the grid is not used";
        bool named = false;
        for (const qovt::HostMessage& m : qovt::hostMessages()) named = named || (m.number == 5090 && m.args == cube);
        EXPECT_TRUE(named);
        EXPECT_TRUE(noted(103));
        transcript();
    }
    state->cptyState = nullptr;
    state->options.cptyCount = 0;
    state->stmtTexts.cubeName = nullptr;
}

TEST_F(StressRunTest, TheStatementsStampsReplaceTheStoredCubesOnlyWhereGiven) {
    TwvStressRunItems(state.get());
    const TwvCubeRecord& c = state->gridClient.items.cube;
    EXPECT_EQ(c.cubeDateTime, 1.9e9);
    EXPECT_EQ(c.alertDateTime, 2.0e9);
    EXPECT_EQ(c.expireDateTime, 2.1e9);
    state->cubeHeader.alertDateTime = 2.05e9;
    TwvStressRunItems(state.get());
    EXPECT_EQ(c.cubeDateTime, 1.9e9);
    EXPECT_EQ(c.alertDateTime, 2.05e9);
    EXPECT_EQ(c.expireDateTime, 2.1e9);
    /* an alert after the expiry is refused before the grid is used */
    state->cubeHeader.expireDateTime = 2.0e9;
    createChannel("read i32 99\n");
    qovt::clearHostRecords();
    EXPECT_EQ(qovt::runAsStep([&] { GridCommStressPrice(state.get()); }), 3000);
    EXPECT_TRUE(noted(418));
    EXPECT_EQ(state->gridConnected, 0);
    EXPECT_TRUE(progress("TWV_STRESS").empty());
}

/* The state's pool, refusing the 66 bytes of two instrument types (the real pool does the rest). */
QOVPool* gRealPool = nullptr;
void* noTypes(QOVPool*, uint64_t size, uint32_t flags) {
    return size == 66 ? nullptr : gRealPool->alloc(gRealPool, size, flags);
}

TEST_F(StressRunTest, InstrumentTypesThatCannotBeHeldSendACountOfZeroAndEndTheRun) {
    std::string script = upToTheLoad() + environmentToTables() + descriptionsToCode();
    script = script.substr(0, script.find("read i32 2\nread text 33")) + "read i32 0\n";
    createChannel(script + "read i32 99\n");
    useMetadataFile();
    gRealPool = pool;
    QOVPool limited = *pool;
    limited.alloc = noTypes;
    qovt::clearHostRecords();
    const int32_t rc = qovt::runAsStep([&] {
        state->procPool = &limited;
        GridCommStressPrice(state.get());
    });
    state->procPool = pool;
    EXPECT_EQ(rc, 1016);
    expectPlayed(transcript());
    EXPECT_EQ(state->gridClient.positions.instTypes, nullptr);
}

/*
** After the end word of the queries a batch STRESS run removes the user
** files from the nodes (the empty list, then the keep flag, each with the
** grid's journals and status) and relays the journals of the chain's end;
** nothing else goes on the channel, and the procedure's end sends no second
** end word.
*/
TEST_F(StressRunTest, TheRunDriverRunsTheSequenceThenPreparesAndEndsTheQueries) {
    state->quitSeen = 1;
    const std::string script = this->script() + kAck + kAck + "read i32 0\n" + "read i32 0\n" + kAck + "read i32 0\n" + kAck +
                               "journal begin\njournal end\n";
    createChannel(script + "read i32 99\n");
    useMetadataFile();
    qovt::clearHostRecords();
    EXPECT_EQ(qovt::runAsStep([&] { EXPECT_EQ(runGrid(state.get()), 0); }), -1);
    expectPlayed(transcript());
    EXPECT_EQ(state->gridClient.task.queriesDone, 1);
    EXPECT_EQ(state->endCodeSent, 1);
    if (state->bridgeExt != nullptr) k.h->qovExtensionRelease(k.h, state->bridgeExt);
    state->bridgeExt = nullptr;
}

/*
** A cube priced with mitigation rows keeps their descriptions: a STRESS run
** sends them after the reference data and before the position
** descriptions, and never a mitigation row (the Captains price the rows
** their cube keeps).
*/
TEST_F(StressRunTest, TheCubesMitigationDescriptionsGoAndNoMitigationRowFollows) {
    NameInfo columns[2] = {nameInfo("ExposureId", 0, 8, 0), nameInfo("Haircut", 1, 8, 8)};
    TwvMitState stored{};
    stored.info = columns;
    stored.count = 2;
    stored.rowLength = 16;
    state->mitState = &stored;
    state->options.mitCount = 2;
    const std::string descriptions = written(sendMitDataDescs) + kAck; /* its bytes, then the General's answer */
    std::string s = script();
    const size_t at = s.find("read i32 2\n" + nameInfoReads("InstID", 0, 8, 0));
    ASSERT_NE(at, std::string::npos);
    s.insert(at, descriptions);
    EXPECT_EQ(run(s), -1);
    expectPlayed(transcript());
    EXPECT_EQ(progress("TWV_STRESS").back(), "TWV_STRESS_FINI:" + text(4016) + ":0");
    state->mitState = nullptr;
    state->options.mitCount = 0;
}

/*
** MSGDS= on a STRESS run: the sequence opens the table before the options,
** which then carry the data-set requests' flag, and asks for its lines in
** the requests after the output variables (the query phase receives them).
*/
TEST_F(StressRunTest, TheMethodsMessageTableIsOpenedAndRequestedWithTheOutputVariables) {
    QovpTableRef table{};
    std::strcpy(table.libref, "WORK");
    std::strcpy(table.member, "smsgs");
    table.nameKind = 2;
    TwvGridClient& g = state->gridClient;
    OSTREL_OPTIONS& o = state->options;
    /* the blocks as they go once the table is open (and the run's cash-flow options are taken, here none) */
    TwvOpenCashflowTable(state.get());
    o.runFlags |= OSTREL_RUN_NODE_TABLES;
    static int placeholder = 0;
    g.outputs[7].table = &placeholder;
    const std::string requests = written([](RGRDStr* s) {
        sendDSWriteRequests(s);
        return 0;
    });
    std::string s = script();
    g.outputs[7].table = nullptr;
    o.runFlags &= ~OSTREL_RUN_NODE_TABLES;
    const std::string files = written([](RGRDStr* st) {
        sendFileNames(st);
        return 0;
    });
    /* the options block then ends with the empty input-table requests */
    const std::string inputs = written([](RGRDStr* st) {
        TwvSendDSRequest(st, 0, nullptr);
        TwvSendEmptyWriteOptions(st);
        return 0;
    });
    const size_t at = s.find("read i32 0\n" + outvarDescs + files);
    ASSERT_NE(at, std::string::npos);
    s.insert(at + 11 + outvarDescs.size(), requests);
    s.insert(at, inputs);
    state->outputRequests.msgDs.ref = &table;
    EXPECT_EQ(run(s), -1);
    expectPlayed(transcript());
    EXPECT_NE(g.outputs[7].table, nullptr) << "open for the lines the query phase receives";
    EXPECT_NE(o.runFlags & OSTREL_RUN_NODE_TABLES, 0u);
    EXPECT_EQ(progress("TWV_STRESS").back(), "TWV_STRESS_FINI:" + text(4016) + ":0");
    if (g.outputs[7].table != nullptr) xoclose(static_cast<XoTable*>(g.outputs[7].table), 0);
    g.outputs[7].table = nullptr;
    state->outputRequests.msgDs.ref = nullptr;
}

/*
** The benchmark tables the stored cube keeps go after the drivers and
** before the base case (here none present: the count 0, the grid's empty
** result layout, its journals and status). A status other than 8806 ends
** the run with 858 before the base case is sent.
*/
TEST_F(StressRunTest, TheCubesBenchmarksGoAfterTheDriversAndARefusalEndsTheRunWith858) {
    state->options.benchmarksPresent = 1;
    const std::string drivers = "read i32 0\nread i32 0\n";
    struct Case {
        const char* name;
        const char* status;
        int32_t rc;
        std::string last;
    };
    const Case cases[] = {
        {"taken", "write i32 8806\n", -1, "TWV_STRESS_FINI:" + text(4016) + ":0"},
        {"refused", "write i32 8807\n", 1012, "TWV_STRESS_ERR:" + text(858) + ":1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        state->gridConnected = 0;
        const std::string block = "read i32 0\nwrite i32 0\njournal begin\njournal end\n" + std::string(c.status);
        std::string s = script();
        const size_t at = s.rfind(drivers + "read i32 32\n");
        ASSERT_NE(at, std::string::npos);
        s.insert(at + drivers.size(), block);
        if (c.rc != -1) s.erase(s.find(block) + block.size());
        EXPECT_EQ(run(s), c.rc);
        expectPlayed(transcript());
        EXPECT_EQ(progress("TWV_STRESS").back(), c.last);
        EXPECT_EQ(noted(858), c.rc != -1);
    }
    state->options.benchmarksPresent = 0;
}

/* -------------------------------------------------------------- DISTRIBUTE */

/* The project the loader's slot answers; its input-method list is set by the test. */
twvrec::Project gProject{};
int32_t getProject(void**, twvrec::Project** out) {
    *out = &gProject;
    return 0;
}

class DistributeRunTest : public GridClientTest {
protected:
    QovpTableRef ref{};
    std::string metadata = "METADATA01";
    void* words[SEFRANE_INSTANCE_WORDS] = {};
    TwvCrossClassVar cross{};
    TwvCrossClassVar* crossList[1] = {&cross};
    QovsHostPool* hostPool = nullptr;
    twvrec::MethodName inputMethod{};

    void SetUp() override {
        GridClientTest::SetUp();
        void** slots = static_cast<void**>(fakeLoaderInstance(FakeLoaderSpec{}));
        for (int32_t k = 0; k < SEFRANE_INSTANCE_WORDS; ++k) words[k] = slots[k];
        words[SEFRANE_GET_PROJECT] = reinterpret_cast<void*>(&getProject);
        gProject = twvrec::Project{};
        state->riskEnv = words;
        runOfKind(OSTREL_TASK_DISTRIBUTE);
        state->options.runFlags = OSTREL_RUN_DISTRIBUTE_POS;
        state->nodesInUse = 1;
        cross.nameLength = 8;
        cross.name = "InstType";
        cross.kind = 2;
        cross.length = 8;
        state->classVars.crossCount = 1;
        state->classVars.crossVars = crossList;
        hostPool = xmpoolc(16384, 16384, 6);
        state->procMemPool = hostPool;
        std::vector<std::vector<TableCell>> rows;
        for (int i = 1; i <= 3; ++i)
            rows.push_back({std::string("BOND"), std::string("P") + std::to_string(i), static_cast<double>(i)});
        writeWorkTable("dbook", {{"InstType", 8}, {"InstID", 8}, {"Holding", 0}}, rows);
        std::strcpy(ref.libref, "WORK");
        std::strcpy(ref.member, "dbook");
        ref.nameKind = 2;
        state->priceStmtValues.instData = &ref;
    }
    void TearDown() override {
        TwvClosePositionTable(state.get());
        endRun();
        state->procMemPool = nullptr;
        xmpoold(hostPool);
        GridClientTest::TearDown();
    }
    void withInputMethods() { gProject.listHead[twvrec::RSK_PL_INPUT] = &inputMethod; }
    /* The options stream as the sequence writes it, with the run's three positions. */
    std::string options() {
        TwvPriceRunItems(state.get());
        const int32_t keep = state->gridClient.positions.positionCount;
        state->gridClient.positions.positionCount = 3;
        std::string s = optionsScript();
        state->gridClient.positions.positionCount = keep;
        return s;
    }
    /* Steps 2 to 5: handshake, options, no cash-flow objects, the metadata file, no static data, no user files. */
    std::string upToTheUserFiles() {
        std::string s = std::string(kGeneralHandshake) + options();
        return s + "read i32 0\n" + "read i32 " + std::to_string(metadata.size()) + "\n" + readBytes(metadata) +
               "read i32 0\n" + kAck + "read i32 0\n" + kAck;
    }
    /* Step 7's position descriptions (InstType marked as the cross-class variable), no group-by, no quadratic. */
    static std::string positionDescs() {
        return "read i32 3\n" + nameInfoReads("InstType", 0, 8, 0, 0x20000000) + nameInfoReads("InstID", 0, 8, 8) +
               nameInfoReads("Holding", 1, 8, 16) + "read i32 0\nread i32 0\nread i32 0\n";
    }
    /* Step 11: the map after its status, then the three rows and the end of the stream. */
    static std::string positions() {
        std::string s = "write i32 8806\nread i32 3\nread bytes 16 08000006080000060000000500000000\nread i32 0\n"
                        "read i32 24\n";
        for (int i = 1; i <= 3; ++i) {
            char b[25] = {};
            std::snprintf(b, sizeof b, "BOND    P%-7d", i);
            double h = i;
            std::memcpy(b + 16, &h, 8);
            s += "read i32 24\n" + readBytes(std::string(b, 24));
        }
        return s + "read i32 -1\njournal begin\njournal end\nread i32 0\nread i32 0\n";
    }
    /* Steps 13 to 15 of a run that writes a cube: journals, no cash flows, two machine records, the InstType value. */
    static std::string cubeClosing() {
        const std::string machineRecord = "write text \"\\0\"*6808\n";
        return "journal begin\njournal end\nread i32 0\nread i32 100\n" + machineRecord + machineRecord +
               "write i32 7\n";
    }
    /* Steps 13 to 15 without a cube: journals, no cash flows, the InstType value. */
    static std::string closing() {
        return "journal begin\njournal end\nread i32 0\nread i32 100\nwrite i32 7\n";
    }
    /* Run the sequence (or the run driver around it) on script; the step's return code. */
    int32_t run(const std::string& script, bool driver = false) {
        createChannel(script + "read i32 99\n");
        const std::string path = general->writeFile("meta.qoveitem", metadata);
        std::snprintf(state->storePaths.project, sizeof state->storePaths.project, "%s", path.c_str());
        qovt::clearHostRecords();
        const int32_t rc = qovt::runAsStep([&] {
            if (!driver) {
                GridCommSetupStress(state.get());
            } else {
                EXPECT_EQ(runGrid(state.get()), 0);
            }
        });
        if (state->bridgeExt != nullptr) k.h->qovExtensionRelease(k.h, state->bridgeExt);
        state->bridgeExt = nullptr;
        return rc;
    }
    std::string transcript() {
        put(99);
        return finish();
    }
};

/* Through the run driver: a DISTRIBUTE run has no query phase after its task. */
TEST_F(DistributeRunTest, WithoutInputMethodsOnlyThePositionsAndTheClassValuesGo) {
    const std::string script = upToTheUserFiles() + positionDescs() + positions() + closing();
    EXPECT_EQ(run(script, true), -1);
    EXPECT_EQ(state->gridClient.task.taskDone, 1);
    expectPlayed(transcript());
    EXPECT_EQ(progressOf("TWV_DIST_PORT"), (std::vector<std::string>{"TWV_DIST_PORT_INIT:" + text(4001) + ":0",
                                                                     "TWV_DIST_PORT_FINI:" + text(4002) + ":0"}));
    EXPECT_TRUE(noted(888)) << "no base case object without supplied states";
    ASSERT_EQ(state->gridClient.task.classVarCount, 1);
    EXPECT_EQ(state->gridClient.task.classVarValues[0], 7);
}

TEST_F(DistributeRunTest, InputMethodsAddTheReferenceDataTheGridsCodeAndThePerturbations) {
    withInputMethods();
    const std::string script = upToTheUserFiles() + "read i32 0\nread i32 0\n" + kAck +  /* reference data, matrices */
                               positionDescs() + "read i32 -1\n" + kAck + kAck +        /* no market descriptions */
                               "read i32 0\n" +                                         /* no base perturbations */
                               "read i32 0\n" +                                         /* no scenarios */
                               positions() + closing();
    EXPECT_EQ(run(script), -1);
    expectPlayed(transcript());
    EXPECT_EQ(progressOf("TWV_DIST_PORT").back(), "TWV_DIST_PORT_FINI:" + text(4002) + ":0");
}

/*
** The run's benchmark tables go after the position descriptions and before
** the positions. A refusal of the grid ends the run with 858 and 1012,
** and the cube's descriptor is not committed.
*/
TEST_F(DistributeRunTest, TheBenchmarksGoBeforeThePositionsAndARefusalLeavesNoCube) {
    const std::string dir =
        (std::filesystem::temp_directory_path() / ("dist_bench_" + std::to_string(getpid()))).string();
    std::filesystem::create_directories(dir);
    const std::string cube = dir + "/x.rskcdesc";
    state->stmtTexts.cubeName = const_cast<char*>(cube.c_str());
    state->cubeHeader.version = 113;
    state->options.filesPrefixLength = 1;
    state->options.benchmarksPresent = 1;
    const std::string bench = "read i32 0\nwrite i32 0\njournal begin\njournal end\n";

    for (const bool taken : {true, false}) {
        SCOPED_TRACE(taken ? "taken" : "refused");
        state->gridConnected = 0;
        state->cubeDescComplete = 0;
        ASSERT_EQ(TwvOpenCubeDesc(state.get()), 0);
        const std::string head = upToTheUserFiles() + positionDescs() + bench;
        const std::string script =
            taken ? head + "write i32 8806\n" + positions() + cubeClosing() : head + "write i32 8807\n";
        EXPECT_EQ(run(script), taken ? -1 : 1012);
        expectPlayed(transcript());
        EXPECT_EQ(noted(858), !taken);
        EXPECT_EQ(state->cubeDescComplete, taken ? 1 : 0);
        EXPECT_EQ(progressOf("TWV_DIST_PORT").back(),
                  taken ? "TWV_DIST_PORT_FINI:" + text(4002) + ":0" : "TWV_DIST_PORT_ERR:" + text(4003) + ":1");
        TwvCloseCubeDesc(state.get(), 4, 1);
        EXPECT_EQ(std::filesystem::exists(cube), taken);
        std::filesystem::remove(cube);
    }
    state->options.benchmarksPresent = 0;
    state->options.filesPrefixLength = 0;
    state->stmtTexts.cubeName = nullptr;
    std::filesystem::remove_all(dir);
}

TEST_F(DistributeRunTest, ARunWithoutCrossClassVariablesIsRefusedBeforeTheGrid) {
    state->classVars.crossCount = 0;
    state->crossClassDefined = 0;
    createChannel("read i32 99\n");
    qovt::clearHostRecords();
    EXPECT_EQ(qovt::runAsStep([&] { GridCommSetupStress(state.get()); }), 1012);
    EXPECT_TRUE(noted(238));
    EXPECT_EQ(state->gridConnected, 0);
}

TEST_F(DistributeRunTest, TheCubeDescriptorTakesItsObjectsInTheirOrderAndTheFileNamesComeBack) {
    const std::string dir = (std::filesystem::temp_directory_path() / ("dist_cube_" + std::to_string(getpid()))).string();
    std::filesystem::create_directories(dir);
    const std::string cube = dir + "/x.rskcdesc";
    state->stmtTexts.cubeName = const_cast<char*>(cube.c_str());
    state->options.filesPrefixLength = 1;
    state->cubeHeader.version = 113;
    state->debugFlag = 1;
    ASSERT_EQ(TwvOpenCubeDesc(state.get()), 0);
    const std::string script = upToTheUserFiles() + positionDescs() + positions() + cubeClosing();
    EXPECT_EQ(run(script), -1);
    expectPlayed(transcript());
    std::string written;
    for (const qovt::HostMessage& m : qovt::hostMessages())
        if (m.group == 975 && m.number == 545) written += m.args.substr(m.args.rfind(' ') + 1) + " ";
    EXPECT_EQ(written,
              "CUBEINFO OUTPUT MKTVARDESCS OUTVARS CFDATES OPTIONS NNODES HIERARCHY "
              "INSTTYPEWITHPOS STATISTICS COMPVARS UIDEFAULTS BENCHMARKDESCS SCHEMA CPTYVARDESCS "
              "CPTYOUTVARDESCS MITVARDESCS ECONDATA UIEXTLINKS HORIZONSTATEMENT USERFILES CLASSVARS VERSION ");
    EXPECT_TRUE(noted(888));
    EXPECT_TRUE(noted(235));
    EXPECT_EQ(state->cubeDescComplete, 1);
    TwvCloseCubeDesc(state.get(), 4, 1);
    state->stmtTexts.cubeName = nullptr;
    std::filesystem::remove_all(dir);
}

}  // namespace

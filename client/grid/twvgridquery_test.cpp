/*
** Tests of what a QUERY run sends before its queries so that the grid opens
** its stored cube, against the scripted General in one process: the golden
** transcripts of a plain cube, of a joined cube whose General refuses a
** sub-cube's FX spots and of a PORTQUERY run, and the General's
** refusals at each of its acknowledgements with the progress message
** number they leave; the duplicate check of stored portfolio filters; the
** procedure's computed columns, sent once with the grid's answers; the
** end-of-queries word, written once; and the output tables closed by group.
*/
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <deque>
#include <vector>

#include "client/front/morvane.h"
#include "client/front/twvenv.h"
#include "client/front/twvparse.h"
#include "client/front/twvstmtrec.h"
#include "client/grid/gridtest.h"
#include "client/grid/twvgrid.h"
#include "client/grid/twvmarket.h"
#include "client/grid/twvmit.h"
#include "client/query/twvqloopstate.h"
#include "client/scenario/twvscenario.h"
#include "client/tables/tabletest.h"
#include "testlib/frontfixture.h"

namespace {

std::string readBytes(const std::string& bytes) {
    return "read bytes " + std::to_string(bytes.size()) + " " + hexOf(bytes) + "\n";
}

/* A 512-byte name field. */
std::string field(const std::string& text) {
    std::string f(TWV_PATH_BYTES, '\0');
    std::memcpy(f.data(), text.data(), text.size());
    return f;
}

class QueryLoadTest : public GridClientTest {
protected:
    std::vector<int32_t> horizons{1, 2, 3};
    std::vector<double> times{30.0, 60.0, 90.0};
    TwvMktVarDesc descs[2]{};
    TwvCubeMachine machines[2]{};
    std::string metastore = "METASTORE";
    std::string marketDescs;   /* the General's reads of the market-data descriptions */

    void SetUp() override {
        GridClientTest::SetUp();
        runOfKind(OSTREL_TASK_QUERY);
        state->taskKind = TWV_TASK_QUERY;
        state->nodesRequested = state->nodesInUse = 1;
        RgrdHorizons& h = state->queryResults.horizons;
        h.count = 3;
        h.values = horizons.data();
        h.dates = times.data();
        /* the stored cube as reading its descriptor leaves it: market variables, node records, the metadata image */
        std::strcpy(descs[0].name, "X");
        descs[0].width = 8;
        std::strcpy(descs[1].name, "Y");
        descs[1].width = 8;
        descs[1].offset = 8;
        descs[1].index = 1;
        descs[1].lagCount = 2;
        state->cubeDesc.mktDescs = descs;
        state->cubeDesc.mktDescCount = 2;
        state->options.marketVarCount = 2;
        for (int32_t m = 0; m < 2; ++m) {
            std::snprintf(machines[m].machine, TWV_PATH_BYTES, "node%d", m);
            for (int32_t f = 0; f < TWV_NODE_FILES; ++f)
                std::snprintf(machines[m].files[f], TWV_PATH_BYTES, "/cube/x_%d_%d", m, f);
        }
        TwvGridClient& g = state->gridClient;
        g.cubeMachines = machines;
        g.cubeMachineCount = 2;
        g.items.storedNodeCount = 1;
        state->cubeHeader.expireDateTime = 2.0e9;
        state->cubeHeader.alertDateTime = 1.95e9;
        g.items.envImages[0] = metastore.data();
        g.items.envImageLengths[0] = static_cast<int64_t>(metastore.size());
        ASSERT_EQ(TwvMarketVarsFromCube(state.get()), 0);
        WriteRecorder rec;
        state->gridChannel = &rec.rec;
        ASSERT_EQ(sendMarketDataDescs(state.get()), 0);
        marketDescs = readBytes(rec.bytes());
        state->gridChannel = nullptr;
    }
    void TearDown() override {
        state->gridClient.items.envImages[0] = nullptr;
        endRun();
        GridClientTest::TearDown();
    }

    /* The options stream as the load sends it: the stored cube's record with its interval. */
    std::string options() {
        TwvCubeRecord& c = state->gridClient.items.cube;
        char interval[sizeof c.interval];
        std::memcpy(interval, c.interval, sizeof interval);
        TwvPriceRunItems(state.get());
        std::memcpy(c.interval, interval, sizeof interval);
        return optionsScript();
    }
    /* Steps 2 and 3: horizons, no output variables, the market-data descriptions, the node records. */
    std::string cubeFiles() {
        std::string s = "read i32 3\nread i32 1\nread i32 2\nread i32 3\nread f64 30\nread f64 60\nread f64 90\n";
        s += "read i32 0\nread i32 0\n";   /* no output variables, no computed columns */
        s += marketDescs;
        return s + nodeRecords();
    }
    /* Step 3: the cube's dates and each machine's file records. */
    std::string nodeRecords() {
        Bytes b;
        b.f64(2.0e9).f64(1.95e9);
        for (const TwvCubeMachine& m : machines) {
            for (int32_t f = 0; f < TWV_NODE_FILES; ++f) b.text(field(m.files[f]));
            b.text(field(m.hdfsInitial)).text(field(m.hdfsSecondary)).i32(m.hdfsMark).text(field(m.hdfsStates));
        }
        return readBytes(b.s);
    }
    /* Steps 5 to 9: no FX spots, the metadata image and no static data, then no cross-class variables. */
    std::string images() {
        return "read i32 0\nread i32 " + std::to_string(metastore.size()) + "\n" + readBytes(metastore) +
               "read i32 0\n";
    }
    /* Step 10: no schemas, no key variables, no parameter matrices. */
    static std::string schemasAndMatrices() { return "read i32 0\nread i32 0\nread i32 0\n" + std::string(kGeneralAck); }

    /* The handshake and LoadForQuery against script; the step's return code, the load's result in *loaded. */
    int32_t run(const std::string& script, int32_t* loaded, int32_t* progress) {
        createChannel(script + "read i32 99\n");
        qovt::clearHostRecords();
        return qovt::runAsStep([&] {
            ConnectToGrid(state.get());
            *loaded = LoadForQuery(state.get(), progress);
        });
    }
    std::string transcript() {
        put(99);
        return finish();
    }
};

TEST_F(QueryLoadTest, APlainCubeIsLoadedWithEveryBlockInItsOrder) {
    const std::string script = std::string(kGeneralHandshake) + options() + cubeFiles() + kGeneralAck + kGeneralAck +
                               images() + kGeneralAck + "read i32 0\n" + schemasAndMatrices();
    int32_t loaded = -1, progress = 103;
    EXPECT_EQ(run(script, &loaded, &progress), -1);
    EXPECT_EQ(loaded, 0);
    EXPECT_EQ(progress, 103) << "a load that succeeds leaves the message number alone";
    expectPlayed(transcript());
    EXPECT_EQ(state->gridClient.items.envImages[0], nullptr) << "the images are freed once sent";
}

/*
** The General refusing at each acknowledgement: the load stops there with
** 1, and the number it leaves for the run driver's error row names where.
*/
TEST_F(QueryLoadTest, ARefusalAtEachAcknowledgementStopsTheLoadWithItsMessageNumber) {
    const std::string refused = "journal begin\njournal end\nwrite i32 8807\n";
    const std::string head = std::string(kGeneralHandshake) + options() + cubeFiles();
    struct Case {
        const char* what;
        std::string script;
        int32_t progress;
        int32_t note;
    };
    const Case cases[] = {
        {"the file names", head + refused, 103, 0},
        {"the cube files' load", head + kGeneralAck + refused, 857, 857},
        {"the environment images", head + kGeneralAck + kGeneralAck + images() + refused, 201, 201},
        {"the parameter matrices",
         head + kGeneralAck + kGeneralAck + images() + kGeneralAck + "read i32 0\nread i32 0\nread i32 0\nread i32 0\n" +
             refused,
         2113, 2113},
    };
    std::unique_ptr<RGRDStr> fresh(new RGRDStr{});
    std::memcpy(static_cast<void*>(fresh.get()), state.get(), sizeof(RGRDStr));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::memcpy(static_cast<void*>(state.get()), fresh.get(), sizeof(RGRDStr));   /* each case from the read cube */
        int32_t loaded = -1, progress = 103;
        EXPECT_EQ(run(c.script, &loaded, &progress), -1);
        EXPECT_EQ(loaded, 1);
        EXPECT_EQ(progress, c.progress);
        if (c.note != 0) {
            EXPECT_TRUE(noted(c.note));
        }
        expectPlayed(transcript());
    }
}

/*
** A cube priced with mitigation rows and counterparties: after the FX spots
** the mitigation descriptions the cube stored (count, records, row
** length) and the General's acknowledgement, then the counterparty lists
** as stored, here none. A General that refuses the mitigation
** descriptions ends the load there with 1.
*/
TEST_F(QueryLoadTest, TheStoredMitigationAndCounterpartyDescriptionsFollowTheFxSpots) {
    TwvMitState mit{};
    NameInfo vars[2]{};
    std::strcpy(vars[0].name, "EXPOSUREID");
    vars[0].attr[0] = 8;
    std::strcpy(vars[1].name, "MITIGANTID");
    vars[1].attr[0] = 8;
    vars[1].attr[1] = 8;
    mit.info = vars;
    mit.count = 2;
    mit.rowLength = 16;
    state->mitState = &mit;
    state->options.mitCount = 4;
    state->options.cptyCount = 3;
    WriteRecorder rec;
    state->gridChannel = &rec.rec;
    TwvGridWriteNameInfo(state.get(), vars, 2);
    state->gridChannel = nullptr;
    const std::string descs = "read i32 2\n" + readBytes(rec.bytes()) + "read i32 16\n";
    const std::string head = std::string(kGeneralHandshake) + options() + cubeFiles() + kGeneralAck + kGeneralAck +
                             "read i32 0\n" + descs;
    const std::string tail = "read i32 0\nread i32 0\nread i32 " + std::to_string(metastore.size()) + "\n" +
                             readBytes(metastore) + "read i32 0\n" + kGeneralAck + "read i32 0\n" + schemasAndMatrices();
    std::unique_ptr<RGRDStr> fresh(new RGRDStr{});
    std::memcpy(static_cast<void*>(fresh.get()), state.get(), sizeof(RGRDStr));
    struct Case {
        const char* what;
        std::string script;
        int32_t loaded;
    };
    const Case cases[] = {
        {"taken", head + kGeneralAck + tail, 0},
        {"refused", head + "journal begin\njournal end\nwrite i32 8807\n", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::memcpy(static_cast<void*>(state.get()), fresh.get(), sizeof(RGRDStr));
        int32_t loaded = -1, progress = 103;
        EXPECT_EQ(run(c.script, &loaded, &progress), -1);
        EXPECT_EQ(loaded, c.loaded);
        expectPlayed(transcript());
    }
    state->mitState = nullptr;
    state->options.mitCount = 0;
    state->options.cptyCount = 0;
}

/*
** A joined cube of three sub-cubes: the cube information, the file names
** per sub-cube and the output variables per sub-cube stand for the file
** records; then the sub-cube count and each sub-cube's FX spots. The
** General refuses the second sub-cube's, so no further FX block follows.
*/
TEST_F(QueryLoadTest, AJoinedCubeWhoseGeneralRefusesTheSecondSubCubesFxSpotsSendsNoFurtherFxBlock) {
    TwvCubeMachine subs[3]{};
    for (int32_t m = 0; m < 3; ++m) {
        std::snprintf(subs[m].machine, TWV_PATH_BYTES, "node0");
        for (int32_t f = 0; f < TWV_NODE_FILES; ++f) std::snprintf(subs[m].files[f], TWV_PATH_BYTES, "/cube/s%d_%d", m, f);
    }
    TwvGridClient& g = state->gridClient;
    g.cubeMachines = subs;
    g.cubeMachineCount = 3;
    g.subCubeCount = 3;
    state->options.runFlags |= OSTREL_RUN_SUBCUBES;
    char codes[3][7] = {"EUR", "GBPJPY", "CHF"};
    double rates[3][2] = {{1.1, 0}, {1.3, 0.007}, {1.05, 0}};
    TwvFxSpots fx[3] = {{1, 0, codes[0], rates[0]}, {2, 0, codes[1], rates[1]}, {1, 0, codes[2], rates[2]}};
    g.subCubeFx = fx;
    /* the joined cube's file records as the three senders write them */
    WriteRecorder rec;
    state->gridChannel = &rec.rec;
    sendCubeInfo(state.get());
    sendCubeFileNames(state.get());
    TwvSendOutvarRezu(state.get());
    state->gridChannel = nullptr;
    const std::string joinedFiles = readBytes(rec.bytes());
    std::string head = "read i32 3\nread i32 1\nread i32 2\nread i32 3\nread f64 30\nread f64 60\nread f64 90\n"
                       "read i32 0\nread i32 0\n" + marketDescs;
    Bytes first;
    first.text("EUR").f64(1.1);
    const std::string fxPart = "read i32 3\nread i32 1\nwrite i32 0\n" + readBytes(first.s) + "read i32 2\nwrite i32 1\n";
    const std::string script = std::string(kGeneralHandshake) + options() + head + joinedFiles + kGeneralAck +
                               kGeneralAck + fxPart + "read i32 " + std::to_string(metastore.size()) + "\n" +
                               readBytes(metastore) + "read i32 0\n" + kGeneralAck + "read i32 0\n" +
                               schemasAndMatrices();
    int32_t loaded = -1, progress = 103;
    EXPECT_EQ(run(script, &loaded, &progress), -1);
    EXPECT_EQ(loaded, 0);
    expectPlayed(transcript());
    g.subCubeFx = nullptr;
    g.cubeMachines = machines;
    g.cubeMachineCount = 2;
    g.subCubeCount = 0;
}

/*
** A PORTQUERY run on a plain cube: no horizons, output variables or market
** descriptions before the file records, no FX spots, no environment
** images; the descriptions of the positions kept with the cube, the
** cross-class variables, and the base portfolio perturbations (none) in
** place of the schemas and parameter matrices.
*/
TEST_F(QueryLoadTest, APortfolioQuerySendsThePositionsDescriptionsAndTheBasePerturbationsOnly) {
    state->taskKind = TWV_TASK_PORTQUERY;
    state->options.runType = OSTREL_TASK_PORTQUERY;
    NameInfo pos[2]{};
    std::strcpy(pos[0].name, "InstID");
    pos[0].attr[0] = 8;
    std::strcpy(pos[1].name, "Holding");
    pos[1].kind = 1;
    pos[1].attr[0] = 8;
    pos[1].attr[1] = 8;
    state->gridClient.positions.pos.info = pos;
    state->gridClient.positions.pos.count = 2;
    Bytes descs;
    descs.i32(2);
    for (const NameInfo& v : pos) {
        std::string n(32, '\0');
        std::memcpy(n.data(), v.name, std::strlen(v.name));
        descs.text(n).raw(&v.kind, 1).i32(v.attr[0]).i32(v.attr[1]).i32(0).i32(0).i32(0).i32(0);
    }
    descs.i32(0);   /* no quadratic positions */
    const std::string script = std::string(kGeneralHandshake) + options() + nodeRecords() + kGeneralAck + kGeneralAck +
                               readBytes(descs.s) + kGeneralAck + "read i32 0\nread i32 0\n";
    int32_t loaded = -1, progress = 103;
    EXPECT_EQ(run(script, &loaded, &progress), -1);
    EXPECT_EQ(loaded, 0);
    expectPlayed(transcript());
    EXPECT_NE(state->gridClient.items.envImages[0], nullptr) << "no environment image is sent";
    EXPECT_EQ(state->classVars.keyCount, 0) << "the key variables are made, from no class variable";
    state->gridClient.positions.pos = TwvPosVarSet{};
}

/* ------------------------------------------------------------ the query phase: the duplicate check, the end of the queries */

twvrec::FilterSpec gBigOnes{};

class QueryPhaseTest : public FrontTest {
protected:
    WriteRecorder rec;
    void SetUp() override {
        FrontTest::SetUp();
        std::strcpy(gBigOnes.name, "BIGONES");
        gBigOnes.text = const_cast<char*>("Notional > 1000");
        gBigOnes.textLen = 15;
        env.inst[159] = reinterpret_cast<void*>(+[](void**, const char* n, int32_t l) -> twvrec::FilterSpec* {
            return l == 7 && strncasecmp(n, "BIGONES", 7) == 0 ? &gBigOnes : nullptr;
        });
        state->gridChannel = &rec.rec;
    }
    void TearDown() override {
        state->gridChannel = nullptr;
        FrontTest::TearDown();
    }
    /* The FILTERDUPCHK statement of program pending in a run of kind; the check's result. */
    int32_t check(int32_t kind, const std::string& program) {
        std::vector<QovpStmtNode*> nodes = parse(program);
        state->taskKind = kind;
        state->filters.dupCheckStmt = nodes.size() > 1 ? nodes[1] : nullptr;
        rec.writes.clear();
        int32_t rc = -7;
        EXPECT_EQ(step([&] { rc = TwvSendPortfDupCheckToGrid(state.get()); }), -1);
        EXPECT_EQ(state->filters.dupCheckStmt, nullptr) << "the request is taken once";
        return rc;
    }
};

TEST_F(QueryPhaseTest, EachNamedFilterGoesWithItsTextAndAnUnknownOneAsLengthZero) {
    struct Case {
        const char* program;
        int32_t kind;
        std::vector<int32_t> notes;
        Bytes sent;
        int32_t kept;
    } cases[] = {
        {"TASK=PORTQUERY; FILTERDUPCHK BigOnes;", TWV_TASK_PORTQUERY, {831},
         Bytes{}.i32(-30).i32(1).i32(15).text("Notional > 1000"), 1},
        {"TASK=PORTQUERY; FILTERDUPCHK nosuch BigOnes;", TWV_TASK_PORTQUERY, {602},
         Bytes{}.i32(-30).i32(2).i32(0).i32(15).text("Notional > 1000"), 2},
        {"TASK=PORTQUERY; FILTERDUPCHK;", TWV_TASK_PORTQUERY, {831}, Bytes{}.i32(-30).i32(0), 0},
        {"TASK=QUERY; FILTERDUPCHK BigOnes;", TWV_TASK_QUERY, {448, 831},
         Bytes{}.i32(-30).i32(1).i32(15).text("Notional > 1000"), 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(check(c.kind, c.program), 0) << c.program;
        EXPECT_EQ(notes(), c.notes) << c.program;
        EXPECT_EQ(hexOf(rec.bytes()), hexOf(c.sent.s)) << c.program;
        EXPECT_EQ(state->gridClient.portf.dupCheckCount, c.kept) << c.program;
    }
    EXPECT_EQ(argsOf(448), "CHKPFDATA");
    const TwvPortf& p = state->gridClient.portf;
    ASSERT_NE(p.dupCheckNames, nullptr);
    EXPECT_EQ(strncasecmp(p.dupCheckNames, "BigOnes", 8), 0) << "the names kept, each ended by a NUL";

    check(TWV_TASK_PORTQUERY, "TASK=PORTQUERY; FILTERDUPCHK nosuch BigOnes;");
    EXPECT_EQ(argsOf(602), "6 nosuch");
    ASSERT_NE(p.dupCheckNames, nullptr);
    EXPECT_EQ(std::string(p.dupCheckNames, 14), std::string("nosuch\0BigOnes", 14));

    /* nothing pending: nothing is sent */
    EXPECT_EQ(check(TWV_TASK_PORTQUERY, "TASK=PORTQUERY;"), -1);
    EXPECT_TRUE(rec.writes.empty());
}

/*
** RUN groups without queries: the one of the task leaves the grid open; the
** end-of-queries word 0 goes once, at QUIT, or at the first later group
** that asks for nothing; a later call writes nothing.
*/
TEST_F(QueryPhaseTest, TheEndOfQueriesGoesOnceAfterTheTasksGroup) {
    state->taskKind = TWV_TASK_QUERY;
    TwvTaskResults& t = state->gridClient.task;
    struct Call {
        uint8_t quit;
        bool ends;   /* the word 0 is written */
    };
    const struct {
        const char* what;
        std::vector<Call> calls;
    } sequences[] = {
        {"QUIT after the task", {{0, false}, {1, true}, {1, false}}},
        {"a later group asking nothing", {{0, false}, {0, true}, {0, false}, {1, false}}},
    };
    for (const auto& sq : sequences) {
        t = TwvTaskResults{};
        for (size_t i = 0; i < sq.calls.size(); ++i) {
            const Call& c = sq.calls[i];
            state->quitSeen = c.quit;
            rec.writes.clear();
            int32_t rc = -7;
            EXPECT_EQ(step([&] { rc = GridCommQuery(state.get()); }), -1) << sq.what << " " << i;
            EXPECT_EQ(rc, 0) << sq.what << " " << i;
            EXPECT_EQ(hexOf(rec.bytes()), c.ends ? hexOf(Bytes{}.i32(0).s) : "") << sq.what << " " << i;
            EXPECT_EQ(t.queriesDone, c.ends || i > 1 ? 1 : 0) << sq.what << " " << i;
            EXPECT_EQ(t.taskDone, 1) << sq.what << " " << i << ": the run switch is cleared";
        }
    }
}

/*
** The COMPUTEDCOL expressions go once, before the first queries, each with
** its record, its byte, its text and the grid's answer: 0 accepts it (729),
** 2 (730) and any other answer (728) refuse it; the accepted one joins the
** query rows' computed columns.
*/
TEST_F(QueryPhaseTest, ComputedColumnsGoOnceAndTheGridsAnswersAcceptOrRefuseEach) {
    static std::deque<int32_t> answers;
    answers = {0, 2, 5};
    rec.rec.read = [](QovGridChannel*, void* buf, int64_t n, const uint32_t*) -> QovStatus {
        if (answers.empty() || n != 4) return QOVG_S_CLOSED;
        std::memcpy(buf, &answers.front(), 4);
        answers.pop_front();
        return QOV_OK;
    };
    parse("TASK=QUERY; COMPUTEDCOL NAME=Gain EXPR='PL * 2'; COMPUTEDCOL NAME=Tag EXPR='Desk' TYPE=CHAR(12);"
          " COMPUTEDCOL NAME=Odd EXPR='GET_QUERYVAL(1)';");
    std::vector<QovpStmtNode*> nodes;
    for (QovpStmtNode* n = parsed->node(0); n != nullptr; n = n->next) nodes.push_back(n);
    state->taskKind = TWV_TASK_QUERY;
    ASSERT_EQ(step([&] {
                  for (size_t i = 1; i < nodes.size(); ++i) TwvComputedColStmt(state.get(), nodes[i]);
              }),
              -1);
    ASSERT_EQ(state->queryOptions.computedCount, 3);
    Bytes want;
    want.i32(-26).i32(3);
    const struct {
        const char* name;
        uint8_t kind;
        int32_t width;
        uint8_t use;
        const char* expr;
    } columns[] = {{"Gain", 1, 8, 0, "PL * 2"}, {"Tag", 0, 12, 0, "Desk"}, {"Odd", 1, 8, 0x40, "GET_QUERYVAL(1)"}};
    for (const auto& c : columns) {
        std::string n(32, '\0');
        std::memcpy(n.data(), c.name, std::strlen(c.name));
        want.text(n).raw(&c.kind, 1).i32(c.width).i32(0).i32(0).i32(0).i32(0).i32(0);
        want.raw(&c.use, 1).i32(static_cast<int32_t>(std::strlen(c.expr))).text(c.expr);
    }
    rec.writes.clear();
    int32_t rc = -7;
    EXPECT_EQ(step([&] { rc = GridCommQuery(state.get()); }), -1);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(hexOf(rec.bytes()), hexOf(want.s));
    EXPECT_EQ(notes(), (std::vector<int32_t>{729, 730, 728}));
    EXPECT_EQ(argsOf(729), "Gain");
    const TwvComputedLayout& layout = twvQueryLoopState(state.get())->computed;
    ASSERT_EQ(layout.ownCount, 1);
    EXPECT_STREQ(layout.ownInfo[0].name, "Gain");
    ASSERT_NE(state->gridClient.items.computedInfo, nullptr) << "the accepted column is laid out for the rows";
    EXPECT_EQ(state->gridClient.items.computedCount, 1);

    /* at QUIT only the end of the queries goes */
    state->quitSeen = 1;
    rec.writes.clear();
    EXPECT_EQ(step([&] { rc = GridCommQuery(state.get()); }), -1);
    EXPECT_EQ(hexOf(rec.bytes()), hexOf(Bytes{}.i32(0).s));
    EXPECT_TRUE(answers.empty());
}

/*
** The run's output tables close by group: 1 the pricing phase's, 2 the
** query tables, 0 both; a table the grid writes through the bridge is only
** forgotten, left open for its owner.
*/
TEST_F(QueryPhaseTest, TheOutputTablesCloseByGroupAndABridgeTableIsOnlyForgotten) {
    const int32_t pricing[] = {TWV_OUT_ALLSCORE, TWV_OUT_CUBEINFO, TWV_OUT_ALLPRICE};
    const int32_t query[] = {TWV_OUT_SIMSTAT, TWV_OUT_SUMMARY, TWV_OUT_CASHFLOW};
    struct Case {
        int32_t group;
        bool pricingClosed, queryClosed;
    } cases[] = {{1, true, false}, {2, false, true}, {0, true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.group);
        std::vector<XoTable*> bridge;
        for (const int32_t* slots : {pricing, query})
            for (int32_t i = 0; i < 3; ++i) {
                void** h = twvSlotHandle(state.get(), slots[i]);
                ASSERT_NE(h, nullptr);
                *h = openWorkOutput(("t" + std::to_string(slots[i])).c_str());
                ASSERT_NE(*h, nullptr);
            }
        /* ALLPRICE and CASHFLOW are written by the grid */
        for (TwvBridgeOutputRef& o : state->gridClient.outputs) o.forBridge = 0;
        for (int32_t slot : {TWV_OUT_ALLPRICE, TWV_OUT_CASHFLOW}) {
            bridge.push_back(static_cast<XoTable*>(*twvSlotHandle(state.get(), slot)));
        }
        state->gridClient.outputs[3].forBridge = 1;
        state->gridClient.outputs[1].forBridge = 1;
        ASSERT_TRUE(twvSlotForBridge(state.get(), TWV_OUT_ALLPRICE));
        ASSERT_TRUE(twvSlotForBridge(state.get(), TWV_OUT_CASHFLOW));
        CloseDataSets(state.get(), c.group);
        for (int32_t slot : pricing) EXPECT_EQ(*twvSlotHandle(state.get(), slot) == nullptr, c.pricingClosed) << slot;
        for (int32_t slot : query) EXPECT_EQ(*twvSlotHandle(state.get(), slot) == nullptr, c.queryClosed) << slot;
        /* the rest closed here, the bridge's tables by their owner */
        CloseDataSets(state.get(), 0);
        for (const int32_t* slots : {pricing, query})
            for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(*twvSlotHandle(state.get(), slots[i]), nullptr);
        for (XoTable* t : bridge) EXPECT_EQ(xoclose(t, 0), XO_OK) << "still open";
        for (TwvBridgeOutputRef& o : state->gridClient.outputs) o.forBridge = 0;
    }
}

/*
** A STRESS run's query phase brings the grid's scenarios up to date first:
** when the grid's channel fails there (here every read fails, the grid's
** progress and status never come), the grid is out of step and the run
** ends with 1012 instead of going on to a step that ends with 0.
*/
TEST_F(QueryPhaseTest, AChannelThatFailsWhileTheScenariosAreBroughtUpToDateEndsTheRunWith1012) {
    state->taskKind = TWV_TASK_STRESS;
    ScenarioState* s = TwvScenState(state.get());
    Scenario one{};
    s->scenarios = &one;
    s->activeSetting = -1;
    s->activeRequested = 1;
    int32_t rc = -7;
    EXPECT_EQ(step([&] { rc = GridCommQuery(state.get()); }), TWV_RC_IO);
    EXPECT_EQ(rc, -7) << "the query phase does not return to its caller";
    EXPECT_EQ(hexOf(rec.bytes().substr(0, 8)), hexOf(Bytes{}.i32(-18).i32(-1).s)) << "every scenario is made active";
    s->scenarios = nullptr;
}

}  // namespace

/*
** The LOAD_VALUES send sequence against the scripted General in one
** process: golden transcripts of a run without kept positions, without
** supplied market states and without a cube, and of the same run writing
** a cube (its file names and cross-class values), of a run whose position
** reader holds the values, and of a cube written with its descriptor open.
*/
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>

#include "client/cube/twvcube.h"
#include "client/front/twvstore.h"
#include "client/grid/gridtest.h"
#include "client/grid/twvgrid.h"
#include "client/grid/twvpds.h"
#include "client/grid/twvposition.h"
#include "worktable.h"

namespace {

const char* const kHandshake = kGeneralHandshake;
const char* const kAck = kGeneralAck;

std::string readBytes(const std::string& bytes) {
    return "read bytes " + std::to_string(bytes.size()) + " " + hexOf(bytes) + "\n";
}

/* The General's reads of one name-info record without text. */
std::string nameInfoReads(const std::string& name, int kind, int width, int offset, int32_t mark, int32_t last) {
    char b[256];
    std::snprintf(b, sizeof b,
                  "read text 32 \"%s\"\nread bytes 1 %02x\nread i32 %d\nread i32 %d\nread i32 0\nread i32 %d\n"
                  "read i32 %d\nread i32 0\n",
                  name.c_str(), kind, width, offset, mark, last);
    return b;
}

class LoadValuesRunTest : public GridClientTest {
protected:
    QovpTableRef ref{};
    std::string metadata = "METADATA01";
    int32_t horizonValue = 1;
    double horizonDate = 23001;
    TwvCrossClassVar instId{6, 0, 8, "InstID", nullptr, 2, {}};
    TwvCrossClassVar* cross[1] = {&instId};

    void SetUp() override {
        GridClientTest::SetUp();
        runOfKind(OSTREL_TASK_LOAD_VALUES);
        state->options.baseDate = 23000;
        state->classVars.crossVars = cross;
        state->classVars.crossCount = 1;
        /* two instruments of NREPS 1 and one horizon: a base row and a row of state 1 each */
        writeWorkTable("lv", {{"InstID", 8}, {"SimulationTime", 0}, {"SimulationReplication", 0}, {"Price", 0}},
                       {{"A", 0.0, 0.0, 10.0}, {"A", 1.0, 1.0, 11.0}, {"B", 0.0, 0.0, 20.0}, {"B", 1.0, 1.0, 21.0}});
        std::strcpy(ref.libref, "WORK");
        std::strcpy(ref.member, "lv");
        ref.nameKind = 2;
        XoOpenBlock ob;
        TwvReadBlock(&ref, &ob);
        XoTable* t = nullptr;
        ASSERT_EQ(xoopen(&t, &ob), XO_OK);
        state->inputPrices.request.ref = &ref;
        state->inputPrices.request.table = t;
        state->gridClient.prices.rowCount = 4;
        state->runInfo.numReplications = 1;
        RgrdHorizons& h = state->queryResults.horizons;
        h.count = 1;
        h.values = &horizonValue;
        h.dates = &horizonDate;
        state->gridClient.positions.positionCount = 3;
    }
    void TearDown() override {
        TwvClosePriceTable(state.get());
        state->queryResults.horizons = RgrdHorizons{};
        endRun();
        GridClientTest::TearDown();
    }
    std::string options() {
        state->nodesInUse = 1;
        TwvPriceRunItems(state.get());
        return optionsScript();
    }
    int32_t run(const std::string& script) {
        createChannel(script + "read i32 99\n");
        const std::string path = general->writeFile("meta.qoveitem", metadata);
        std::snprintf(state->storePaths.project, sizeof state->storePaths.project, "%s", path.c_str());
        qovt::clearHostRecords();
        return qovt::runAsStep([&] { GridCommLoadValues(state.get()); });
    }
    std::string transcript() {
        put(99);
        return finish();
    }
    /* The General's side of the sequence up to the closing journals; values: the client sends the price records. */
    std::string upToJournals(bool values = true) {
        std::string s = std::string(kHandshake) + options();
        s += "read i32 10\n" + readBytes(metadata) + "read i32 0\n" + kAck;   /* metadata, no static data */
        s += "read i32 1\nread i32 1\nread f64 23001\n";                     /* the horizon */
        s += "read i32 0\nread i32 0\n";                                      /* no output variables or columns */
        s += "read i32 0\n" + std::string(kAck);                               /* parameter matrices */
        /* the position descriptions: the cross-class InstID; no group-by; the load-value variables */
        const int32_t mark = 0x20000000;
        s += "read i32 1\n" + nameInfoReads("InstID", 0, 8, 0, mark, -1) + "read i32 0\nread i32 0\n";
        s += "read i32 4\n" + nameInfoReads("InstID", 0, 8, 0, mark, -1) + nameInfoReads("SimulationTime", 1, 8, 8, 0, 0) +
             nameInfoReads("SimulationReplication", 1, 8, 16, 0, 0) + nameInfoReads("Price", 1, 8, 24, 0, 0);
        s += std::string(kAck) + kAck + "read i32 0\nread i32 0\n";           /* return file, schemas */
        /* the position map: InstID, then the leading part of a value row (its key); no position row */
        s += "write i32 8806\nread i32 1\nread bytes 8 0800000600000000\nread i32 1\nread bytes 8 0800000600000000\n"
             "read i32 0\n";
        /* L = 32 + 3 values x 8 x 2 blocks; the key length; one record per instrument; the end */
        if (values) s += "read i32 80\nread i32 8\n" + record("A", 10, 11) + record("B", 20, 21) + "read i32 0\n";
        return s + "write i32 8806\njournal begin\njournal end\n";
    }
    /* One price record: the key, the base block (0, 0, base), the block of state 1 (1, 1, value), the spare block. */
    static std::string record(const char* id, double base, double value) {
        std::string r(8, ' ');
        std::memcpy(r.data(), id, std::strlen(id));
        for (const double v : {0.0, 0.0, base, 1.0, 1.0, value, 0.0, 0.0, 0.0}) r.append(reinterpret_cast<const char*>(&v), 8);
        return "read i32 80\n" + readBytes(r);
    }
};

/* ------------------------------------------------------------------ golden */

/*
** Without kept positions, supplied states or a cube: the options, the
** environment, the one horizon, no output variables, the parameter
** matrices, the position descriptions (the cross-class InstID) and the
** load-value variables (InstID as the key, then the value columns), the
** return file and schemas, the position map (the leading part of a value
** row is its key), one record per instrument (its key, its base block, the
** block of state 1 and the unfilled spare block), and the closing journals.
*/
TEST_F(LoadValuesRunTest, ARunWithoutACubeSendsItsBlocksInOrderAndOneRecordPerInstrument) {
    EXPECT_EQ(run(upToJournals()), -1);
    expectPlayed(transcript());
    EXPECT_EQ(progressOf("TWV_LOAD_VALUES"),
              (std::vector<std::string>{"TWV_LOAD_VALUES_INIT:" + text(4011) + ":0", "TWV_LOAD_VALUES_FINI:" + text(4012) + ":0"}));
    EXPECT_TRUE(noted(2093)) << "no market data without supplied states";
    EXPECT_FALSE(noted(235)) << "no cube is written";
    EXPECT_EQ(state->gridClient.prices.rowCount, 2) << "records sent";
    EXPECT_EQ(state->gridClient.positions.positionCount, 3) << "the estimate stays: it was not -1";
    EXPECT_EQ(state->gridClient.task.classVarCount, 0);
}

/*
** A written cube: after the journals the file names of the two machines
** (the Captain, then the General) and one int32 per cross-class variable.
*/
TEST_F(LoadValuesRunTest, ARunWritingACubeReceivesItsFileNamesAndTheCrossClassValues) {
    state->options.filesPrefixLength = 4;
    QovsHostPool* hostPool = xmpoolc(16384, 16384, 6);
    state->procMemPool = hostPool;
    const std::string machine = "write text \"\\0\"*6808\n";
    EXPECT_EQ(run(upToJournals() + machine + machine + "write i32 7\n"), -1);
    expectPlayed(transcript());
    EXPECT_TRUE(noted(235));
    ASSERT_EQ(state->gridClient.task.classVarCount, 1);
    EXPECT_EQ(state->gridClient.task.classVarValues[0], 7);
    EXPECT_EQ(state->gridClient.cubeMachineCount, 2);
    state->procMemPool = nullptr;
    xmpoold(hostPool);
}

/*
** Positions that come through the position reader with their values (flags
** 0x2000 and 0x4): the grid reads the values itself, so the client sends
** the position map and then waits for the status, without a price record.
*/
TEST_F(LoadValuesRunTest, ValuesTheReaderHoldsAreNotSentButThePositionMapIs) {
    state->engineFlags = 0x2000 | 0x4;
    state->positionReader = twvpdsIni("WORK");
    ASSERT_NE(state->positionReader, nullptr);
    EXPECT_EQ(run(upToJournals(false)), -1);
    expectPlayed(transcript());
    EXPECT_FALSE(noted(291));
    EXPECT_EQ(progressOf("TWV_LOAD_VALUES").back(), "TWV_LOAD_VALUES_FINI:" + text(4012) + ":0");
    twvpdsFini(state->positionReader);
    state->positionReader = nullptr;
    state->engineFlags = 0;
}

/*
** A written cube with its descriptor open: every object of the descriptor
** in its order after the closing journals, then the file names, the
** cross-class values and the CLASSVARS object; the descriptor is committed
** (its finished VERSION part) before note 235 says the cube is written.
*/
TEST_F(LoadValuesRunTest, AnOpenDescriptorTakesItsObjectsInOrderAndTheClassVariablesLast) {
    const std::string dir = (std::filesystem::temp_directory_path() / ("lv_cube_" + std::to_string(getpid()))).string();
    std::filesystem::create_directories(dir);
    const std::string cube = dir + "/x.rskcdesc";
    state->stmtTexts.cubeName = const_cast<char*>(cube.c_str());
    state->options.filesPrefixLength = 4;
    state->cubeHeader.version = 113;
    state->debugFlag = 1;
    QovsHostPool* hostPool = xmpoolc(16384, 16384, 6);
    state->procMemPool = hostPool;
    ASSERT_EQ(TwvOpenCubeDesc(state.get()), 0);
    const std::string machine = "write text \"\\0\"*6808\n";
    EXPECT_EQ(run(upToJournals() + machine + machine + "write i32 7\n"), -1);
    expectPlayed(transcript());
    std::string written;
    for (const qovt::HostMessage& m : qovt::hostMessages())
        if (m.group == 975 && m.number == 545) written += m.args.substr(m.args.rfind(' ') + 1) + " ";
    EXPECT_EQ(written,
              "CUBEINFO HORIZONS OUTVARS CFDATES MKTVARDESCS OUTPUT OPTIONS NNODES HIERARCHY "
              "INSTTYPEWITHPOS STATISTICS COMPVARS UIDEFAULTS BENCHMARKDESCS SCHEMA MITVARDESCS "
              "UIEXTLINKS ECONDATA USERFILES CLASSVARS VERSION ");
    EXPECT_TRUE(noted(235));
    EXPECT_TRUE(std::filesystem::exists(cube)) << "note 235 came before the descriptor was on disk";
    size_t finished = 0, written235 = 0;
    const auto& messages = qovt::hostMessages();
    for (size_t k = 0; k < messages.size(); ++k) {
        if (messages[k].group == 975 && messages[k].number == 545 &&
            messages[k].args.find("VERSION") != std::string::npos)
            finished = k + 1;
        if (messages[k].group == 975 && messages[k].number == 235) written235 = k + 1;
    }
    EXPECT_GT(finished, 0u);
    EXPECT_LT(finished, written235) << "the finished mark comes before note 235";
    EXPECT_EQ(state->gridClient.task.classVarCount, 1);
    EXPECT_EQ(state->cubeDescComplete, 1);
    TwvCloseCubeDesc(state.get(), 4, 1);
    state->stmtTexts.cubeName = nullptr;
    state->debugFlag = 0;
    state->procMemPool = nullptr;
    xmpoold(hostPool);
    std::filesystem::remove_all(dir);
}

}  // namespace

/*
** Tests of the options block against the scripted General: the whole
** stream of a fresh PRICE run byte for byte, the run types without sub-cube
** and state items, sub-cubes with unequal state counts, a refused
** acknowledgement, the data-set requests with inputs pending off, HDFS
** parts of a stored cube with a refused second acknowledgement; and the
** options record's layout derived from its type map.
*/
#include <cmath>
#include <cstring>
#include <functional>
#include <string>

#include "client/grid/gridtest.h"
#include "methods/sefraneslots.h"
#include "skmem.h"

namespace {

// Runs sendOptions against a scripted General and compares what arrives byte for byte. The fixture
// fills the state with a small two-node run, expectedItems builds the expected stream from that
// state, and play turns it into a script, sends the options and checks the transcript. A test must
// therefore change the state before it calls play or expectedItems. The record's layout and the
// statement lookup are checked directly, without a channel.
constexpr int32_t kGroup = 975;

// The expected stream holds this 3 although the fixture sets nettingType to -1, which shows that
// the loader's answer replaced it.
int32_t netType(void**) { return 3; }
/* A loader list as the loader gives it: status 0 and the head of its entries. */
int32_t listedEntries(void**, void** out) {
    // Static, because the caller keeps using the address after this function has returned.
    static uint64_t head[64] = {};
    *out = head;
    return 0;
}
int32_t noEntries(void**, void** out) {
    *out = nullptr;
    return 0;
}

bool hasMessage(int32_t number) {
    for (int32_t n : qovt::hostMessageNumbers(kGroup))
        if (n == number) return true;
    return false;
}

class OptionsTest : public GridClientTest {
protected:
    // Stands for the loader instance: an array of slots, null except for the three that SetUp
    // fills.
    void* loader[SEFRANE_INSTANCE_WORDS] = {};
    // Three entries serve two nodes, because entry 0 is not sent. The expected words are the count
    // 2, then 0 and 1.
    int32_t machineIndex[3] = {2, 0, 1};
    // The text writeCmpOptions is expected to send for the two options set in SetUp; its length
    // goes in front of it.
    const char* cmpText = "(A PROTOLIBS=(T:F:NONE))";

    void SetUp() override {
        GridClientTest::SetUp();
        ASSERT_EQ(xoptcst("CMPOPT", 6, "(A)", 3), QOV_OK);
        ASSERT_EQ(xoptcst("PROTOLIBS", 9, "NONE", 4), QOV_OK);
        loader[SEFRANE_GET_PROJECT_NET_TYPE] = reinterpret_cast<void*>(&netType);
        loader[SEFRANE_GET_DISTORTIONS] = reinterpret_cast<void*>(&listedEntries);
        loader[SEFRANE_GET_USER_STATISTICS] = reinterpret_cast<void*>(&noEntries);
        state->riskEnv = loader;
        OSTREL_OPTIONS& o = state->options;
        o.runType = OSTREL_TASK_PRICE;
        o.maxHorizon = 360;
        o.threadsPerNode = 4;
        o.seed = 12345;
        o.singularTolerance = 1e-8;
        o.queryBlockSize = OSTREL_DEFAULT_QUERY_BLOCK;
        o.alongsideBlockSize = OSTREL_DEFAULT_ALONGSIDE_BLOCK;
        TwvRunItems& it = state->gridClient.items;
        it.cube.formatNumber = 113;
        it.cube.stateMethod = 2;
        it.cube.stateVarCount = 5;
        // The name is padded with blanks, not ended by a zero: 7 characters and 25 blanks make the
        // 32 that expectedItems writes.
        std::memset(it.cube.analysisName, ' ', TWV_ANALYSIS_CHARS);
        std::memcpy(it.cube.analysisName, "HIST250", 7);
        // The bytes 1 to 48 all differ, so a shifted or shortened copy shows up in the comparison.
        for (int i = 0; i < 48; ++i) it.cube.interval[i] = static_cast<uint8_t>(i + 1);
        it.cube.extra[0] = it.cube.extra[1] = skmissv_struct[SKMISS_STANDARD];
        // A real value keeps the writer from filling in zdattim's result, which the expected
        // stream could not know in advance.
        it.cube.cubeDateTime = 2.0e9;
        it.numStates = 1000;
        it.nettingType = -1;
        it.storedNodeCount = 2;
        // A priceBy of 3 makes sendAll set the by-positions bit, which the tests look for in
        // modeFlags after the send.
        it.priceBy = 3;
        std::strcpy(state->envName, "TESTPROJ");
        std::memcpy(state->currency, "USD", 3);
        state->nodesInUse = 2;
        state->gridClient.machineIndex = machineIndex;
        state->startWorker = state->endWorker = -1;
        // Together with a base cell of 0 and no progress table, -1 makes the writer send the 1
        // that expectedItems has in front of the memory limit.
        state->runOptions.stressBatchSize = -1;
        state->runOptions.workerMemLimit = RGRD_MEMLIMIT_UNSET;
        state->gridClient.positions.positionCount = 25;
        state->runInfo.debugThreadThreshold = 1;
        state->runInfo.traceLevel = 1;
        state->runInfo.diskCache = 1;
    }
    void TearDown() override {
        // The map is a member array of the fixture, so the state lets go of it before the base
        // class tears down.
        state->gridClient.machineIndex = nullptr;
        GridClientTest::TearDown();
    }

    /* Items 1 to 52 as the tables give them for the fixture's run. */
    std::string expectedItems() {
        const OSTREL_OPTIONS& o = state->options;
        const TwvRunItems& it = state->gridClient.items;
        // The bit is set in a copy, so that the state's own record is changed by sendOptions alone
        // and the tests can check that it was.
        OSTREL_OPTIONS sent = o;
        sent.modeFlags |= OSTREL_MODE_BY_POSITIONS;
        Bytes b;
        b.raw(&sent, 672);
        const bool sub = (o.runFlags & OSTREL_RUN_SUBCUBES) != 0;
        // The masks are written out again here instead of being shared with the sender, so a
        // change on one side only makes the streams differ.
        if (sub && ostrelTaskIn(o.runType, 0x3453u)) b.i32(state->gridClient.subCubeCount);
        b.i32(113).i32(2).i32(5).i32(32).text("HIST250" + std::string(25, ' '));
        b.raw(it.cube.interval, 48).f64(it.cube.extra[0]).f64(it.cube.extra[1]);
        if (ostrelTaskIn(o.runType, 0x2453u)) {
            if (!sub) b.i32(1000);
            else b.i32(it.numStates).i32(250).i32(it.joinKind == 2 ? state->gridClient.subCubeCount : 0).i32(1);
        }
        // After the name and the currency come nine words: the loader's netting type 3, four
        // zeros, the stored node count 2 and three zeros.
        b.raw(state->envName, 32).text("USD").i32(3).i32(0).i32(0).i32(0).i32(0).i32(2).i32(0).i32(0).i32(0);
        b.f64(2.0e9);
        b.i32(static_cast<int32_t>(std::strlen(cmpText))).text(cmpText);
        b.i32(0);                           /* no TRACE */
        b.i32(2).i32(0).i32(1);             /* node count and map */
        b.i32(1).i32(0);                    /* distortions listed, no user statistics */
        b.i32(0).i32(-1).i32(-1).i32(-1);   /* REPRICE_MTM, workers, batch size */
        // The 25 is the fixture's position count. The last two zeros are the lengths of the cube
        // prefix and the horizon indexes, so no bytes follow them.
        b.i32(1).i32(-987654321).i32(25).i32(0).i32(0).i32(0);
        if (ostrelTaskIn(o.runType, 0x412u)) b.i32(0);
        // Flags take four bytes like the other words. The first 1 is the thread threshold, the
        // next two are the trace level and the disk cache, and the final 0 is the net disk cache.
        b.i32(0).i32(0).i32(1).i32(0).i32(0).i32(0).i32(1).i32(1).i32(0);
        return b.s;
    }

    std::string file(const std::string& name, const std::string& bytes) {
        return general->writeFile(name, bytes);
    }

    /*
    ** Play items 1 to 52 as expected, the first acknowledgement's journals,
    ** then the script lines after() gives (its files written in the new
    ** General's directory); sendOptions' result. The transcript is checked
    ** for mismatches and for its end.
    */
    int32_t play(const std::function<std::string()>& after) {
        // Each call gets a new channel and General, so a test can play several runs in a loop.
        createChannel("");
        const std::string items = expectedItems();
        // The script reads the items as one block of exactly this size, then sends the journals.
        // The status word has to come from after().
        general->setScript("read bytes " + std::to_string(items.size()) + " @" + file("items", items) +
                           "\njournal begin\njournal end\n" + after());
        EXPECT_EQ(state->gridChannel->startExtension(state->gridChannel, L"ostrel", 6, 1), QOV_OK);
        const int32_t result = sendOptions(state.get(), &state->options);
        const std::string t = finish();
        EXPECT_EQ(t.find("MISMATCH"), std::string::npos) << t;
        EXPECT_NE(t.find("END"), std::string::npos) << t;
        return result;
    }
};

/* Every field's offset from the type map by natural alignment, against the record. */
TEST(OptionsRecord, FieldOffsetsFollowFromTheTypeMap) {
    // Entry i here is compared with field i of the type map, so the list must keep the map's order
    // and include the reserved fields.
    const size_t offsets[] = {
        offsetof(OSTREL_OPTIONS, runType), offsetof(OSTREL_OPTIONS, marketRowWidth),
        offsetof(OSTREL_OPTIONS, historyRows), offsetof(OSTREL_OPTIONS, maxHorizon),
        offsetof(OSTREL_OPTIONS, threadsPerNode), offsetof(OSTREL_OPTIONS, traceLogSize),
        offsetof(OSTREL_OPTIONS, runFlags), offsetof(OSTREL_OPTIONS, drawScheme),
        offsetof(OSTREL_OPTIONS, interactiveMode), offsetof(OSTREL_OPTIONS, modeFlags),
        offsetof(OSTREL_OPTIONS, marketVarCount), offsetof(OSTREL_OPTIONS, intervalAlign),
        offsetof(OSTREL_OPTIONS, cptyCount), offsetof(OSTREL_OPTIONS, filesPrefixLength),
        offsetof(OSTREL_OPTIONS, userStates), offsetof(OSTREL_OPTIONS, baseCellStat),
        offsetof(OSTREL_OPTIONS, reserved64), offsetof(OSTREL_OPTIONS, reserved68),
        offsetof(OSTREL_OPTIONS, baseCell), offsetof(OSTREL_OPTIONS, quietFlags),
        offsetof(OSTREL_OPTIONS, mitCount), offsetof(OSTREL_OPTIONS, seed),
        offsetof(OSTREL_OPTIONS, singularTolerance), offsetof(OSTREL_OPTIONS, baseDate),
        offsetof(OSTREL_OPTIONS, evalDate), offsetof(OSTREL_OPTIONS, filesPrefix),
        offsetof(OSTREL_OPTIONS, reserved632), offsetof(OSTREL_OPTIONS, queryBlockSize),
        offsetof(OSTREL_OPTIONS, monteVarCount), offsetof(OSTREL_OPTIONS, reserved644),
        offsetof(OSTREL_OPTIONS, positionGroup), offsetof(OSTREL_OPTIONS, benchmarksPresent),
        offsetof(OSTREL_OPTIONS, alongsideBlockSize), offsetof(OSTREL_OPTIONS, nameEncoding),
        offsetof(OSTREL_OPTIONS, reserved664),
    };
    size_t at = 0, widest = 1, field = 0;
    ASSERT_EQ(qovgMapKind(OSTREL_OPTIONS_map[0]), QOVG_KIND_BEGIN);
    for (const uint32_t* w = OSTREL_OPTIONS_map + 1; *w != 0; ++w) {
        const uint32_t kind = qovgMapKind(*w);
        if (kind == QOVG_KIND_END) break;
        // Every kind other than int32 and char is taken as 8 bytes wide.
        const size_t size = kind == QOVG_KIND_INT32 ? 4 : kind == QOVG_KIND_CHAR ? 1 : 8;
        widest = size > widest ? size : widest;
        // Rounds up to the field's own size: an 8-byte field that would start at 9 starts at (9 +
        // 7) / 8 * 8 = 16.
        at = (at + size - 1) / size * size;
        // Stops the test before a map with more fields than the list would read past its end.
        ASSERT_LT(field, std::size(offsets));
        EXPECT_EQ(at, offsets[field]) << "field " << field;
        at += size * qovgMapCount(*w);
        ++field;
    }
    EXPECT_EQ(field, std::size(offsets));
    // The end is rounded up to the widest field, as the compiler pads a struct so that its array
    // elements stay aligned.
    EXPECT_EQ((at + widest - 1) / widest * widest, sizeof(OSTREL_OPTIONS));
    EXPECT_EQ(sizeof(OSTREL_OPTIONS), 672u);
    // The map has a begin word at 0, the 35 fields at 1 to 35 and an end word at 36, which puts
    // the closing zero at 37.
    EXPECT_EQ(OSTREL_OPTIONS_map[37], 0u);
}

TEST_F(OptionsTest, FreshPriceRunAndCleanRunByteForByte) {
    for (int32_t runType : {OSTREL_TASK_PRICE, OSTREL_TASK_CLEAN, OSTREL_TASK_QUERY}) {
        SCOPED_TRACE(runType);
        state->options.runType = runType;
        // sendAll only adds bits to the record, so the flags are reset for each run type;
        // otherwise the check below could pass on a bit left by the run before.
        state->options.modeFlags = 0;
        // After the good status 8806 the two zeros are the HDFS part count and the partition mode.
        // No second status is scripted, since a count of 0 ends that exchange.
        EXPECT_EQ(play([] { return std::string("write i32 8806\nread i32 0\nread i32 0\n"); }), 1);
        EXPECT_EQ(state->options.modeFlags, OSTREL_MODE_BY_POSITIONS);
    }
}

TEST_F(OptionsTest, SubCubesSendTheRunsStateCountThenTheLargestThenCountOrZeroThenOne) {
    TwvCubeRecord subs[3] = {};
    subs[0].replications = 100;
    subs[1].replications = 250;
    subs[2].replications = 250;
    state->gridClient.items.subCubes = subs;
    state->gridClient.subCubeCount = 3;
    state->options.runFlags = OSTREL_RUN_SUBCUBES;
    // A join kind of 2 expects the state words 1000, 250, 3, 1, and 0 expects 1000, 250, 0, 1.
    for (int32_t join : {2, 0}) {
        SCOPED_TRACE(join);
        state->gridClient.items.joinKind = join;
        state->options.modeFlags = 0;
        EXPECT_EQ(play([] { return std::string("write i32 8806\nread i32 0\nread i32 0\n"); }), 1);
    }
    // The array lives on this function's stack, so the pointer is cleared before the fixture is
    // torn down.
    state->gridClient.items.subCubes = nullptr;
}

TEST_F(OptionsTest, RefusedAcknowledgementStopsBeforeAnythingElse) {
    // With node tables asked for, a client that ignored the refusal would go on to send HDFS words
    // and table requests, which the script would notice.
    state->options.runFlags = OSTREL_RUN_NODE_TABLES;
    createChannel("");
    const std::string items = expectedItems();
    /* anything the client wrote after the status would be read here as the word 77 */
    general->setScript("read bytes " + std::to_string(items.size()) + " @" + file("items", items) +
                       "\njournal begin\njournal end\nwrite i32 8807\nwrite i32 77\nread i32 77\n");
    ASSERT_EQ(state->gridChannel->startExtension(state->gridChannel, L"ostrel", 6, 1), QOV_OK);
    // Earlier messages are dropped, so 297 can only come from the call below.
    qovt::clearHostRecords();
    EXPECT_EQ(sendOptions(state.get(), &state->options), 0);
    EXPECT_TRUE(hasMessage(297));
    int32_t echo = 0;
    // Reading 77 here proves that sendOptions took exactly the status word and nothing behind it;
    // sending it back satisfies the last line of the script.
    ASSERT_EQ(state->gridChannel->read(state->gridChannel, &echo, 4, intmap), QOV_OK);
    ASSERT_EQ(echo, 77);
    put(77);
    const std::string t = finish();
    EXPECT_EQ(t.find("MISMATCH"), std::string::npos) << t;
}

TEST_F(OptionsTest, NodeTablesWithInputsPendingOffSendTheEmptyListAndTheEndRecord) {
    state->options.runFlags = OSTREL_RUN_NODE_TABLES;
    state->gridClient.inputsPending = 0;
    const double missing = skmissv_struct[SKMISS_STANDARD];
    Bytes end;
    // The first zero is the empty request list and the other 40 bytes are the end record. Its two
    // doubles are missing values, not zeros.
    end.i32(0).i32(0).i32(0).i32(0).f64(missing).f64(missing).i32(0).i32(0).i32(0);
    /* the empty request list, then the end record: three int32, two doubles, three int32 (40 bytes) */
    ASSERT_EQ(end.s.size(), 44u);
    // The two zeros before the 44 bytes are the HDFS count and mode, which go ahead of the
    // requests even without a stored cube.
    EXPECT_EQ(play([&] {
                  return "write i32 8806\nread i32 0\nread i32 0\nread bytes 44 @" + file("end", end.s) + "\n";
              }),
              1);
}

TEST_F(OptionsTest, HdfsPartsOfAStoredCubeAndARefusedSecondAcknowledgement) {
    TwvCubeMachine machines[3] = {};
    // The mark on node 0 alone makes the count 1. The part that is sent still comes from entry 2,
    // because two nodes are in use, so the paths are set there.
    machines[0].hdfsMark = 2;
    std::strcpy(machines[2].hdfsInitial, "/hdfs/cube/init");
    std::strcpy(machines[2].hdfsSecondary, "/hdfs/cube/second");
    machines[2].hdfsMark = 1;
    std::strcpy(machines[2].hdfsStates, "/hdfs/cube/states");
    state->gridClient.cubeMachines = machines;
    state->gridClient.cubeMachineCount = 3;
    state->gridClient.items.hdfsPartitionMode = 4;
    Bytes part;
    part.raw(machines[2].hdfsInitial, 512).raw(machines[2].hdfsSecondary, 512).i32(1).raw(machines[2].hdfsStates,
                                                                                         512);
    // Three paths of 512 bytes and a 4-byte mark make 1540.
    ASSERT_EQ(part.s.size(), 1540u);
    for (int32_t second : {8806, 8807}) {
        SCOPED_TRACE(second);
        state->options.modeFlags = 0;
        // The sender sets this flag but does not clear it, so it is reset before each round.
        state->gridClient.hdfsInUse = 0;
        qovt::clearHostRecords();
        EXPECT_EQ(play([&] {
                      return "write i32 8806\nread i32 1\nread i32 4\nread bytes 1540 @" + file("part", part.s) +
                             "\njournal begin\njournal end\nwrite i32 " + std::to_string(second) + "\n";
                  }),
                  second == 8806 ? 1 : 0);
        // Holds for the refused round as well, because the flag is set before the parts are sent
        // and acknowledged.
        EXPECT_EQ(state->gridClient.hdfsInUse, 1);
        EXPECT_EQ(hasMessage(317), second != 8806);
    }
    // The machines are local to this test, so the state must not keep pointing at them during
    // teardown.
    state->gridClient.cubeMachines = nullptr;
}

TEST_F(OptionsTest, UserStatisticsLookupGivesTheFirstSelection) {
    TwvStmtItem other{}, sel{}, second{};
    other.kind = 2;
    // The chain is other, sel, second. The lookup skips the foreign kind and stops at sel, though
    // second matches too; started at second, it finds that one.
    other.next = &sel;
    sel.kind = TWV_ITEM_USERSTATS;
    sel.next = &second;
    second.kind = TWV_ITEM_USERSTATS;
    EXPECT_EQ(TwvGetParsedOutputUserStats(&other), &sel);
    EXPECT_EQ(TwvGetParsedOutputUserStats(&second), &second);
    EXPECT_EQ(TwvGetParsedOutputUserStats(nullptr), nullptr);
    // Cutting the chain leaves a list with entries but no match, which gives null just as the
    // empty list does.
    other.next = nullptr;
    EXPECT_EQ(TwvGetParsedOutputUserStats(&other), nullptr);
}

}  // namespace

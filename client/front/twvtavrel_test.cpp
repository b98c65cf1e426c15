/*
** Tests of the statement handlers called directly on a state record: the
** override tokens, the common options of the price and query kinds, the
** procedure statement's common options, PERFORMANCE, NODEINFO and TRACE,
** the list readers and the grid file path. Statements are parsed with the
** procedure grammar; notes are read from the session's message record.
*/
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "morvane.h"
#include "parsedstmt.h"
#include "qov/sup.h"
#include "qovcmp.h"
#include "qovext.h"
#include "rgrdrun.h"
#include "supstate.h"
#include "testkit.h"
#include "twvparse.h"
#include "twvtavrel.h"

namespace {

// Gives each test its own kernel, quiet session and state record. Tests fill the record's inputs
// by hand, call a handler on it, then check the record's fields and the notes left in the session.
// The parts must outlive each other in order: the pool and journal go before the session, and the
// kernel member, declared first, is destroyed last.
class HandlerTest : public ::testing::Test {
protected:
    qovt::Kernel k;
    QovsSession* session = nullptr;
    std::unique_ptr<RGRDStr> state;

    void SetUp() override {
        QovsSessionConfig cfg{};
        cfg.quiet = 1;
        session = qovs_session_create(k.h, &cfg);
        ASSERT_NE(session, nullptr);
        // The global handle points at this test's kernel. TearDown sets it back to null so that no
        // later test can pick up a handle whose kernel is gone.
        Exported_QOVHandle = k.h;
        reset();
    }
    void TearDown() override {
        // The null check is needed because EndofTask destroys the pool itself and leaves null in
        // the record. Without it the exit handler tests would end in a call through a null
        // pointer.
        if (state->procPool != nullptr) state->procPool->destroy(state->procPool);
        if (state->traceJournal != nullptr) state->traceJournal->destroy(state->traceJournal);
        Exported_QOVHandle = nullptr;
        qovs_session_destroy(session);
    }
    /* A fresh zero state record with a procedure pool, and no messages. */
    void reset() {
        // Tests call reset() between cases, so the old record's pool and journal are given back
        // before the record is replaced. On the first call, from SetUp, there is no record yet.
        if (state != nullptr && state->procPool != nullptr) state->procPool->destroy(state->procPool);
        if (state != nullptr && state->traceJournal != nullptr) state->traceJournal->destroy(state->traceJournal);
        state = std::make_unique<RGRDStr>();
        // Zeroing every byte lets a case expect 0 or null in a field its handler must leave alone.
        std::memset(state.get(), 0, sizeof(RGRDStr));
        QOVPoolParams pp{};
        state->procPool = k.h->qovPoolCreate(k.h, &pp, L"test procedure pool", nullptr);
        // In the trace window -1 stands for "not given", because 0 is a value a statement may set,
        // as START_HOR=0 does in the TRACE test.
        for (int32_t& w : state->runOptions.traceWindow) w = -1;
        // Only the messages are cleared here. Host variables and session options stay as they
        // were, so a setting such as grid mode carries over from one case to the next until a test
        // changes it.
        qovs::current()->messages.clear();
    }
    void setHostVar(const char* name, const char* value) { qovs::current()->hostVars[name] = value; }
    // Grid mode depends on these two host variables, which are set and erased as a pair. Because
    // reset() keeps them, a test that mixes modes must call this for each case, also with false.
    void gridMode(bool on) {
        if (on) {
            setHostVar("GRIDINSTALLLOC", "/opt/grid");
            setHostVar("GRIDHOST", "head");
        } else {
            qovs::current()->hostVars.erase("GRIDINSTALLLOC");
            qovs::current()->hostVars.erase("GRIDHOST");
        }
    }
    /* The arguments of the notes of group 975 with that number, in order. */
    std::vector<std::string> notes(int32_t number) {
        // Returns one entry per note, so the size gives how often the note was written, and an
        // empty result means it was not written at all.
        std::vector<std::string> out;
        for (const qovs::MessageRec& m : qovs::current()->messages)
            if (m.group == TWV_MSG_GROUP && m.number == number) out.push_back(m.args);
        return out;
    }
};

/* ------------------------------------------------------------- Overrides */

TEST_F(HandlerTest, OverrideTokensSetTheirValuesOnlyWhereTheyApply) {
    // The pointer to member lets one table check different override fields. Some values are stored
    // shifted or marked so that 0 can mean "not given": HDFS_CUBE_COPIES=0 is kept as 1 and =2 as
    // 3, while =3 is refused and leaves 0. In the same way CAP_MEM_MAX=0 becomes
    // RGRD_MEMLIMIT_ZERO and not a plain 0.
    struct Case {
        const char* token;
        bool grid;
        int32_t RgrdOverrideValues::*field;
        int32_t value;
    } cases[] = {
        {"PRICEBY=POSITIONS", false, &RgrdOverrideValues::priceBy, 3},
        {"priceby=states", false, &RgrdOverrideValues::priceBy, 1},
        {"PRICEBY=OTHER", false, &RgrdOverrideValues::priceBy, 0},
        {"nodes=4", true, &RgrdOverrideValues::nodes, 4},
        {"NODES=4", false, &RgrdOverrideValues::nodes, 0},
        {"NODES=", true, &RgrdOverrideValues::nodes, 0},
        {"NTHREADS=6", true, &RgrdOverrideValues::threads, 6},
        {"HDFS_CUBE_COPIES=0", true, &RgrdOverrideValues::hdfsCubeCopies, 1},
        {"HDFS_CUBE_COPIES=2", true, &RgrdOverrideValues::hdfsCubeCopies, 3},
        {"HDFS_CUBE_COPIES=3", true, &RgrdOverrideValues::hdfsCubeCopies, 0},
        {"CAP_MEM_MAX=0", false, &RgrdOverrideValues::memCap, RGRD_MEMLIMIT_ZERO},
        {"CAP_MEM_MAX=512", false, &RgrdOverrideValues::memCap, 512},
        {"CAP_MEM_MAX=lots", false, &RgrdOverrideValues::memCap, 0},
        {"BASECELL", false, &RgrdOverrideValues::baseCell, 1},
        {"BASECELLS", false, &RgrdOverrideValues::baseCell, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.token);
        // A fresh record per token matters for the rows that expect 0: NODES=4 without the grid
        // follows a row that stored 4 in the same field.
        reset();
        gridMode(c.grid);
        parse_one_override(state.get(), c.token, static_cast<int32_t>(std::strlen(c.token)));
        EXPECT_EQ(state->overrideValues.*c.field, c.value);
    }
    reset();
    gridMode(true);
    // This bare token is also the beginning of HDFS_CUBE_COPIES, so the parser has to tell the two
    // apart. The length 9 covers exactly the token's characters.
    parse_one_override(state.get(), "HDFS_CUBE", 9);
    EXPECT_EQ(state->overrideValues.hdfsCube, 1);
}

/* ---------------------------------------------------------- Common options */

TEST_F(HandlerTest, CommonOptionsFillTheOptionsBlockAndTheStateRecord) {
    // The notes follow the bits of the trace level: level 1 gives 2273, level 5 (4 + 1) gives 2273
    // and 2275, and level 7 gives the three. The GENERIC row has level 7 but no notes. The log
    // size is scaled by 1024 for M and held at 2097151 M, since 1024 * 2097151 = 2147482624 still
    // fits an int32 and one step more would not. A size in G is kept as a negative number, so 3 G
    // is -3.
    struct Case {
        const char* statement;
        int32_t kind;
        const char* generic;   /* "1": the GENERIC flag is set */
        uint32_t quiet;
        int32_t traceLevel;
        int32_t traceLogSize;
        int32_t maxHorizon;
        std::vector<int32_t> noteNumbers;
    } cases[] = {
        {"TASK=PRICE;", 0, "", 0x1 | 0x8 | 0x40, 1, 0, 360, {2273}},
        {"TASK=QUERY TRACELOG=ALL;", 1, "", 0, 7, 0, 360, {2273, 2274, 2275}},
        {"TASK=PRICE TRACELOG=ALL;", 0, "1", 0x49, 7, 0, 360, {}},
        {"TASK=QUERY PRCQUIETFLAG=FIRST RFTQUIETFLAG=NO SCOREQUIETFLAG=YES;", 1, "", 0x4 | 0x10 | 0x40, 1, 0, 360, {2273}},
        {"TASK=PRICE TRACELOG=NONE TRACELOGSIZE=3000000 M MAXHORIZON=12;", 0, "", 0x49, 0, 1024 * 2097151, 12, {}},
        {"TASK=PRICE TRACELOG=PUT TRACELOGSIZE=3 G;", 0, "", 0x49, 5, -3, 360, {2273, 2275}},
        {"TASK=PRICE TRACELOG=SYSTEM TRACELOGSIZE=7;", 0, "", 0x49, 1, 7, 360, {2273}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.statement);
        reset();
        // The flag is an input of the handler, so it has to be in place before the call.
        if (c.generic[0] == '1') state->options.runFlags |= OSTREL_RUN_GENERIC;
        Parsed p(c.statement);
        // The kind is set by hand because HandleTavrelStmtCommon, which takes it from the TASK
        // option, is not run here.
        state->taskKind = c.kind;
        HandleCommonOverrides(state.get(), p.node());
        EXPECT_EQ(state->options.quietFlags, c.quiet);
        EXPECT_EQ(state->runInfo.traceLevel, c.traceLevel);
        EXPECT_EQ(state->options.traceLogSize, c.traceLogSize);
        EXPECT_EQ(state->options.maxHorizon, c.maxHorizon);
        std::vector<int32_t> got;
        // Collects each number at most once and in the order of this list, not in the order the
        // notes were written, so the expected lists must be in ascending order.
        for (int32_t n : {2273, 2274, 2275}) if (!notes(n).empty()) got.push_back(n);
        EXPECT_EQ(got, c.noteNumbers);
        // A journal exists exactly when the trace level is not 0. The GENERIC row therefore has
        // one too, even though it writes no notes.
        EXPECT_EQ(state->traceJournal != nullptr, c.traceLevel != 0);
    }
}

TEST_F(HandlerTest, CachesMemoryLimitCodeFilesAndDiskCachesFollowTheirRules) {
    Parsed p("TASK=PRICE CACHE=ALL WORKER_MEM_LIMIT=0 CODEGENFILENAME='/g1' DEBUG_THREAD=YES ALIGN=END"
             " CFOBS_IN_BATCH=3;");
    state->taskKind = 0;
    // The file names are placed in the record directly, as the procedure statement's own handler
    // would have done. The statement names no fifth file, so the flag checked for slot 4 can only
    // come from this array.
    state->stmtTexts.codegenFile[0] = const_cast<char*>("/g1");
    state->stmtTexts.codegenFile[4] = const_cast<char*>("/g5");
    HandleCommonOverrides(state.get(), p.node());
    const OSTREL_OPTIONS& o = state->options;
    EXPECT_EQ(o.runFlags & (OSTREL_RUN_POSITION_CACHE | OSTREL_RUN_STATE_CACHE),
              OSTREL_RUN_POSITION_CACHE | OSTREL_RUN_STATE_CACHE);
    // The cache choice is kept twice, as run flags and in the cube header, and the two must agree.
    EXPECT_EQ(state->cubeHeader.cacheFlags.positions, 1);
    EXPECT_EQ(state->cubeHeader.cacheFlags.states, 1);
    // A limit given as 0 is stored as a marker of its own, which keeps it apart from a limit that
    // was not given (RGRD_MEMLIMIT_UNSET, checked below).
    EXPECT_EQ(state->runOptions.workerMemLimit, RGRD_MEMLIMIT_ZERO);
    EXPECT_EQ(o.runFlags & OSTREL_RUN_CODEGEN_FILE, OSTREL_RUN_CODEGEN_FILE);
    EXPECT_EQ(o.modeFlags & OSTREL_MODE_CODEGEN5_FILE, OSTREL_MODE_CODEGEN5_FILE);
    EXPECT_EQ(state->runInfo.debugThread, 1);
    EXPECT_EQ(state->runInfo.debugThreadThreshold, 1);
    EXPECT_EQ(o.intervalAlign, 'E');
    EXPECT_EQ(state->runOptions.cfObsInBatch, 3);
    // With neither host variable of the caches set, the disk cache is on and the network one is
    // off.
    EXPECT_EQ(state->runInfo.diskCache, 1);
    EXPECT_EQ(state->runInfo.netDiskCache, 0);

    /* absent limit: "not given"; the memory-cap override replaces either; the host variables of the caches */
    reset();
    Parsed q("TASK=QUERY PRICE_CACHE=NO;");
    state->taskKind = 1;
    // The flag is set beforehand to show that PRICE_CACHE=NO really clears it. On a zero record
    // the check would hold even if the option did nothing.
    state->options.runFlags = OSTREL_RUN_POSITION_CACHE;
    setHostVar("TWVNETDISKCACHE", "1");
    HandleCommonOverrides(state.get(), q.node());
    EXPECT_EQ(state->options.runFlags & OSTREL_RUN_POSITION_CACHE, 0u);
    EXPECT_EQ(state->runOptions.workerMemLimit, RGRD_MEMLIMIT_UNSET);
    EXPECT_EQ(state->runInfo.netDiskCache, 1);
    reset();
    state->taskKind = 1;
    state->overrideValues.memCap = 77;
    // TWVNETDISKCACHE is still "1" from the part above, since reset() keeps host variables. Both
    // caches are expected off, so TWVNODISKCACHE wins over it.
    setHostVar("TWVNODISKCACHE", "1");
    HandleCommonOverrides(state.get(), q.node());
    EXPECT_EQ(state->runOptions.workerMemLimit, 77);
    EXPECT_EQ(state->runInfo.diskCache, 0);
    EXPECT_EQ(state->runInfo.netDiskCache, 0);
}

TEST_F(HandlerTest, TheStressBatchSizeFollowsTheProgressStepAndTheBatchOption) {
    // The smaller of the two sizes is used and 0 counts as no limit. With a base cell, step 9 and
    // batch 4 give 4, and step 3 and batch 4 give 3, each with note 2128 because the two differ.
    // Step 3 and batch 0 give 3 without a note. Without a base cell the batch option is dropped
    // with note 2550, and -1 means that no size is set.
    struct Case {
        const char* statement;
        int32_t baseCell;
        int32_t batch;
        std::vector<int32_t> notes2550;
        size_t notes2128;
    } cases[] = {
        {"TASK=STRESS;", 0, -1, {}, 0},
        {"TASK=STRESS PROGRESS_STEP=0;", 0, -1, {}, 0},
        {"TASK=STRESS PROGRESS_STEP=5;", 0, 5, {}, 0},
        {"TASK=STRESS STRESS_BATCH_SIZE=4;", 0, -1, {4}, 0},
        {"TASK=STRESS PROGRESS_STEP=0 STRESS_BATCH_SIZE=4;", 1, 4, {}, 0},
        {"TASK=STRESS PROGRESS_STEP=9 STRESS_BATCH_SIZE=4;", 1, 4, {}, 1},
        {"TASK=STRESS PROGRESS_STEP=3 STRESS_BATCH_SIZE=4;", 1, 3, {}, 1},
        {"TASK=STRESS PROGRESS_STEP=3 STRESS_BATCH_SIZE=0;", 1, 3, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.statement);
        reset();
        Parsed p(c.statement);
        state->taskKind = TWV_TASK_STRESS;
        state->options.baseCell = c.baseCell;
        HandleCommonOverrides(state.get(), p.node());
        EXPECT_EQ(state->runOptions.stressBatchSize, c.batch);
        std::vector<int32_t> got;
        // The note's argument text is the refused batch size itself, so it can be compared as a
        // number.
        for (const std::string& a : notes(2550)) got.push_back(std::stoi(a));
        EXPECT_EQ(got, c.notes2550);
        EXPECT_EQ(notes(2128).size(), c.notes2128);
    }
}

/* ----------------------------------------------------- Procedure statement */

TEST_F(HandlerTest, CommonOptionsOfTheProcedureStatement) {
    // A kind is allowed when its bit is set in the option's kind set. QUERY is kind 1, and bit 1
    // (0x2) is clear in 0x2149, 0x25F9, 0x2049 and 0x2559, so its worker range, project, position
    // group and currency each end in a note. For QUERY startWorker keeps the record's 0, while
    // PRICE starts from -1. An end worker without a valid start is dropped: START_WORKER=-5
    // END_WORKER=4 leaves both at -1 with notes 979 and 980.
    struct Case {
        const char* statement;
        int32_t forced;
        int32_t startWorker;
        int32_t endWorker;
        const char* currency;
        std::vector<int32_t> noteNumbers;
    } cases[] = {
        {"TASK=PRICE FORCEDCODEPATH=GETJOBID_FAIL 5;", 1405, -1, -1, "", {}},
        {"TASK=PRICE FORCEDCODEPATH=PMX_PARAM_FAIL;", 1030, -1, -1, "", {}},
        {"TASK=PRICE FORCEDCODEPATH=QINSTVARS_GETFX_FAIL;", 1030, -1, -1, "", {}},
        {"TASK=PRICE FORCEDCODEPATH=NO_SUCH_POINT 3;", 3, -1, -1, "", {670}},
        {"TASK=PRICE START_WORKER=-5 END_WORKER=4;", 0, -1, -1, "", {979, 980}},
        {"TASK=PRICE START_WORKER=2 END_WORKER=4;", 0, 2, 4, "", {}},
        {"TASK=QUERY START_WORKER=2;", 0, 0, -1, "", {860}},
        {"TASK=PRICE END_WORKER=-3;", 0, -1, -1, "", {}},
        {"TASK=PRICE CURRENCY=usd;", 0, -1, -1, "USD", {}},
        {"TASK=PRICE CURRENCY=usdx;", 0, -1, -1, "", {719}},
        {"TASK=QUERY CURRENCY=usd;", 0, 0, -1, "", {720}},
        {"TASK=QUERY PROJECT=P1;", 0, 0, -1, "", {481}},
        {"TASK=QUERY POSITION_GROUP=2 GROUP_BY=x;", 0, 0, -1, "", {642, 988}},
        {"PROJECT=P1;", 0, 0, -1, "", {481}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.statement);
        reset();
        Parsed p(c.statement);
        HandleTavrelStmtCommon(state.get(), p.node());
        EXPECT_EQ(state->forcedCodePath, c.forced);
        EXPECT_EQ(state->startWorker, c.startWorker);
        EXPECT_EQ(state->endWorker, c.endWorker);
        // Only as many characters as expected are compared, so the check does not need an ending
        // zero in the currency field.
        EXPECT_EQ(std::string(state->currency, std::strlen(c.currency)), c.currency);
        std::vector<int32_t> got;
        // Note 978 is looked for although no case expects it, so a case that wrote it would fail.
        for (int32_t n : {481, 642, 670, 719, 720, 860, 978, 979, 980, 988})
            if (!notes(n).empty()) got.push_back(n);
        EXPECT_EQ(got, c.noteNumbers);
    }
    EXPECT_EQ(state->taskKind, TWV_TASK_NONE);   /* the last statement had no "TASK" */
}

TEST_F(HandlerTest, CubeLabelDatesCodeFilesAndTheBaseCaseBit) {
    // The label is longer than the 256 characters the cube header keeps, so the handler has to cut
    // it.
    std::string label(300, 'L');
    Parsed p("TASK=PRICE CUBENAME='/cubes/run1' CUBELABEL='" + label + "' CODEGENFILENAME=no"
             " CODEGENFILENAME2=NONE SKIPBASE=NO PMX_DIRECT_ACCESS=YES"
             " ALERTDATETIME='01JAN2021:10:00:00'dt EXPIREDATETIME='01JAN2021:10:00:00'dt;");
    HandleTavrelStmtCommon(state.get(), p.node());
    EXPECT_EQ(std::strlen(state->cubeHeader.label), 256u);
    EXPECT_EQ(state->cubeHeader.version, 113);
    // The suffix is added to the full path, while the short name loses the directory and carries
    // no suffix.
    EXPECT_STREQ(state->stmtTexts.cubeName, "/cubes/run1.rskcdesc");
    EXPECT_STREQ(state->cubeHeader.shortName, "run1");
    // The value "no" for the first code file means no file and leaves a null entry, but "NONE" for
    // the second is kept as an ordinary name.
    EXPECT_EQ(state->stmtTexts.codegenFile[0], nullptr);
    EXPECT_STREQ(state->stmtTexts.codegenFile[1], "NONE");
    EXPECT_EQ(state->options.modeFlags & OSTREL_MODE_BASE, OSTREL_MODE_BASE);
    // The statement gives no cube date, so the handler must replace the zero from reset() with a
    // NaN, the mark of a missing value.
    EXPECT_TRUE(std::isnan(state->stmtTexts.cubeDateTime));
    EXPECT_EQ(state->options.queryBlockSize, OSTREL_DEFAULT_QUERY_BLOCK);

    reset();
    // The same two options as above in the opposite order, this time with the base bit left clear.
    // The cube name already ends in the suffix, which must not be added twice.
    Parsed q("TASK=PRICE PMX_DIRECT_ACCESS=YES SKIPBASE=NO CUBENAME='/c/x.rskcdesc';");
    HandleTavrelStmtCommon(state.get(), q.node());
    EXPECT_EQ(state->options.modeFlags & OSTREL_MODE_BASE, 0u);
    EXPECT_STREQ(state->stmtTexts.cubeName, "/c/x.rskcdesc");
    EXPECT_EQ(notes(232).size(), 1u);
}

TEST_F(HandlerTest, ListReadersAndTheGridFilePath) {
    Parsed p("TASK=PRICE PORTFILTER=(a 'b c') SCHEMAVARS=(v1 longer_name) UPDATELIB=(LIB=l1 PATH='/p');");
    char** names = nullptr;
    // Starting from -1 shows that the reader writes both outputs itself, also where the result is
    // 0.
    int32_t count = -1, flag = -1;
    // The slot numbers are positions in the procedure grammar's statement node, count first and
    // texts second. They must change together with the grammar.
    ASSERT_EQ(TwvGetListNames(state->procPool, p.node(), 66, 65, &names, &count, &flag), QOV_OK);
    ASSERT_EQ(count, 2);
    EXPECT_STREQ(names[0], "a");
    EXPECT_STREQ(names[1], "b c");
    EXPECT_EQ(flag, 0);
    int32_t* values = nullptr;
    ASSERT_EQ(TwvGetListIntVals(state->procPool, p.node(), 114, 115, &values, &count, &flag), QOV_OK);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(values[0], 1);
    EXPECT_EQ(values[1], -1);
    // The caller passes the count and the width here. Each name gets a fixed place of 33 bytes in
    // one shared block, so entry 1 starts 33 bytes after entry 0.
    char** fixed = TwvGetListOfNames(state.get(), p.node(), 33, 2, 77);
    ASSERT_NE(fixed, nullptr);
    EXPECT_STREQ(fixed[0], "v1");
    EXPECT_STREQ(fixed[1], "longer_name");
    // The block and the array come from the procedure pool, so they are released while that pool
    // still exists.
    TwvReleaseListOfNames(state.get(), fixed);
    /* an option given as an empty list */
    Parsed e("TASK=PRICE PORTFILTER=();");
    // The variable names still points at the first list, so the null below proves that the reader
    // overwrites it. The flag of 1 is what tells an empty list from an option that was not given.
    ASSERT_EQ(TwvGetListNames(state->procPool, e.node(), 66, 65, &names, &count, &flag), QOV_OK);
    EXPECT_EQ(names, nullptr);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(flag, 1);
    /* no list at all */
    ASSERT_EQ(TwvGetListNames(state->procPool, e.node(), 122, 121, &names, &count, nullptr), QOV_OK);
    // A null flag pointer is allowed for callers that don't need to tell the two cases apart.
    EXPECT_EQ(count, 0);

    char dest[512];
    std::string path(511, 'a');
    path = "/" + path;
    // The slash and 511 letters make 512 bytes, which fill dest exactly and leave no room for an
    // ending zero. The path is therefore handled by its length and compared with memcmp, not as a
    // C string.
    EXPECT_EQ(TwvSetGridFilePath(path.data(), 512, dest, 512), 0);
    EXPECT_EQ(std::memcmp(dest, path.data(), 512), 0);
    std::string longer = path + "b";
    EXPECT_EQ(TwvSetGridFilePath(longer.data(), 513, dest, 512), 1);
    EXPECT_EQ(notes(41).size(), 1u);
    // This path fits easily but names only a directory, so it is refused for the missing file
    // name.
    EXPECT_EQ(TwvSetGridFilePath("/grid/dir/", 10, dest, 512), 1);
    EXPECT_EQ(notes(733).size(), 1u);
    char safe[] = "/grid/my run.\xC3\xA9t";
    // Unsafe characters are replaced one byte for one byte, so the length stays the same, and only
    // after the last slash. The space and the dot become "_" while the slashes before them remain.
    EXPECT_EQ(TwvSetGridFilePath(safe, static_cast<int32_t>(std::strlen(safe)), dest, 512), 0);
    EXPECT_EQ(std::string(dest, std::strlen(safe)), "/grid/my_run_utt");   /* 0xC3 -> 'u', 0xA9 -> 't' */
}

/* --------------------------------------------------- PERFORMANCE, NODEINFO, TRACE */

TEST_F(HandlerTest, PerformanceSetsNodesAndThreadsByModeAndKind) {
    // An override of 8 nodes wins over NODES=4. On the grid a missing NODES gives -1 for
    // DISTRIBUTE, and on one machine nodes and threads both end at 1 whatever was asked. STRESS
    // does not take the statement, so after note 44 its fields keep their old values.
    struct Case {
        const char* statement;
        int32_t kind;
        bool grid;
        int32_t overrideNodes;
        int32_t nodes;
        int32_t threads;
        std::vector<int32_t> noteNumbers;
    } cases[] = {
        {"PERFORMANCE NODES=4 NTHREADS=3;", TWV_TASK_PRICE, true, 8, 8, 3, {}},
        {"PERFORMANCE NODES=4 NTHREADS=3;", TWV_TASK_PRICE, true, 0, 4, 3, {}},
        {"PERFORMANCE NTHREADS=3;", TWV_TASK_DISTRIBUTE, true, 0, -1, 3, {628}},
        {"PERFORMANCE NODES=4 NTHREADS=3;", TWV_TASK_PRICE, false, 0, 1, 1, {629}},
        {"PERFORMANCE NTHREADS=CPUCOUNT;", TWV_TASK_LOAD_VALUES, false, 0, 1, 1, {627}},
        {"PERFORMANCE NODES=4;", TWV_TASK_STRESS, true, 0, 99, 0, {44}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.statement);
        reset();
        gridMode(c.grid);
        // Checked first because operator[] on the next line would quietly add an option that does
        // not exist.
        ASSERT_EQ(qovs::current()->options.count("THREADS"), 1u);
        qovs::current()->options["THREADS"].num = 0;
        Parsed p(std::string("TASK=PRICE; ") + c.statement);
        state->taskKind = c.kind;
        // 99 is a value that no case asks for, so it shows whether a refused statement left the
        // node counts alone.
        state->nodesRequested = state->nodesInUse = 99;
        state->overrideValues.nodes = c.overrideNodes;
        // Statement 0 is the TASK statement that the grammar needs in front, so the one under test
        // is node 1.
        TwvPerformanceStmt(state.get(), p.node(1));
        EXPECT_EQ(state->nodesRequested, c.nodes);
        EXPECT_EQ(state->nodesInUse, c.nodes);
        EXPECT_EQ(state->options.threadsPerNode, c.threads);
        std::vector<int32_t> got;
        for (int32_t n : {44, 627, 628, 629, 631}) if (!notes(n).empty()) got.push_back(n);
        EXPECT_EQ(got, c.noteNumbers);
    }
    /* a second statement of the same run is ignored */
    Parsed p("TASK=PRICE; PERFORMANCE NODES=1; PERFORMANCE NODES=1;");
    // Grid mode is still on from the last case of the loop, because reset() does not touch the
    // host variables.
    reset();
    state->taskKind = TWV_TASK_PRICE;
    TwvPerformanceStmt(state.get(), p.node(1));
    TwvPerformanceStmt(state.get(), p.node(2));
    EXPECT_EQ(notes(631).size(), 1u);
    // Note 627 appears once and not twice, which shows that the second statement stops before its
    // options are read.
    EXPECT_EQ(notes(627).size(), 1u);
    EXPECT_EQ(notes(627)[0], "1");
}

TEST_F(HandlerTest, NodeInfoTakesWorkersAndRootOnTheGridAndClearsThemOnOneMachine) {
    Parsed p("TASK=PRICE; NODEINFO WORKERLIST=('h1' 'h2') ROOTNODE='head';");
    state->taskKind = TWV_TASK_REBALANCE;
    gridMode(true);
    TwvNodeInfoStmt(state.get(), p.node(1));
    const RgrdGridSetup& g = state->gridSetup;
    ASSERT_EQ(g.workerCount, 2);
    EXPECT_EQ(std::wstring(g.workers[0]), L"h1");
    EXPECT_EQ(std::wstring(g.workers[1]), L"h2");
    // The worker array ends with a null entry after the last name, so it can be walked without the
    // count.
    EXPECT_EQ(g.workers[2], nullptr);
    EXPECT_STREQ(g.nodeInfoRootNode, "head");
    EXPECT_EQ(g.rootNodeGiven, 1);
    // The node count follows from the length of the worker list, as the statement gives no number
    // of its own.
    EXPECT_EQ(state->nodesRequested, 2);
    EXPECT_EQ(g.rebalanceWorkerCount, 2);

    reset();
    gridMode(false);
    state->taskKind = TWV_TASK_PRICE;
    TwvNodeInfoStmt(state.get(), p.node(1));
    EXPECT_EQ(notes(416).size(), 1u);
    // On one machine the lists are dropped after note 416, so later code cannot mistake the run
    // for a grid run.
    EXPECT_EQ(state->gridSetup.workerCount, 0);
    EXPECT_EQ(state->gridSetup.rootNodeGiven, 0);

    reset();
    // The grid is still off here, yet the expected note is 44 with the statement's name: a kind
    // that does not take NODEINFO is turned away for that reason.
    state->taskKind = TWV_TASK_QUERY;
    TwvNodeInfoStmt(state.get(), p.node(1));
    EXPECT_EQ(notes(44), std::vector<std::string>{"NODEINFO"});
}

TEST_F(HandlerTest, TraceKeepsItsSettingsAndCheckedWindow) {
    Parsed p("TASK=PRICE; TRACE LEVEL=OPS METHODS=(m1 m2) INSTIDS='i1' NODE=2 START_REP=0 START_HOR=0 STOP_HOR=5"
             " STOP_REP=3;");
    TwvTraceStmt(state.get(), p.node(1));
    const RgrdTraceSettings& t = state->runOptions.trace;
    EXPECT_EQ(t.on, 1);
    EXPECT_EQ(t.level, 1);
    EXPECT_EQ(t.node, 2);
    // MAXPRINT-like limits that are not given read as -1, not 0.
    EXPECT_EQ(t.maxPrint, -1);
    ASSERT_EQ(t.methodCount, 2);
    EXPECT_STREQ(t.methods[1], "m2");
    // A single value without parentheses is taken as a list of one.
    ASSERT_EQ(t.instIdCount, 1);
    EXPECT_STREQ(t.instIds[0], "i1");
    const int32_t* w = state->runOptions.traceWindow;
    EXPECT_EQ(w[RGRD_TRACE_START_HOR], 0);
    EXPECT_EQ(w[RGRD_TRACE_STOP_HOR], 5);
    // Horizons may start at 0 but repetitions may not. START_REP=0 is refused with note 3932,
    // whose argument is the bad value, and the window entry stays at -1.
    EXPECT_EQ(w[RGRD_TRACE_START_REP], -1);
    EXPECT_EQ(w[RGRD_TRACE_STOP_REP], 3);
    EXPECT_EQ(notes(3932), std::vector<std::string>{"0"});
    EXPECT_TRUE(notes(3933).empty());
}

/* ------------------------------------------------------------ Exit handlers */

/* A channel that records what the exit handlers do with it. */
struct RecordedChannel {
    QovGridChannel ch{};
    std::vector<int32_t> words;   /* int32 words written */
    int shutdowns = 0;
    int destroys = 0;
    RecordedChannel() {
        // The callbacks have no captures and find their recorder through this pointer. A recorder
        // must therefore not be copied or moved, as the copy's channel would still point at the
        // old object.
        ch.host = this;
        ch.write = [](QovGridChannel* c, const void* buf, int64_t bytes) -> QovStatus {
            auto* self = static_cast<RecordedChannel*>(c->host);
            // Cuts the written bytes into whole int32 words and ignores a rest of fewer than 4
            // bytes, so 10 bytes give 2 words. The copy avoids reading an int32 from an unaligned
            // address.
            for (int64_t i = 0; i + 4 <= bytes; i += 4) {
                int32_t w;
                std::memcpy(&w, static_cast<const char*>(buf) + i, 4);
                self->words.push_back(w);
            }
            return QOV_OK;
        };
        /* the grid has nothing more to say: every read fails */
        ch.read = [](QovGridChannel*, void*, int64_t, const uint32_t*) -> QovStatus { return 0x803FC009u; };
        ch.shutdown = [](QovGridChannel* c) { ++static_cast<RecordedChannel*>(c->host)->shutdowns; };
        // Destroying only counts. The recorder lives on the test's stack, so there is nothing to
        // free and the counters can still be read afterwards.
        ch.destroy = [](QovGridChannel* c) { ++static_cast<RecordedChannel*>(c->host)->destroys; };
    }
};

TEST_F(HandlerTest, ExitHandlersSendTheEndCodeOnceAndCloseTheChannelOnOneMachineOnly) {
    // rgrdPublish and rgrdCurrent work through this global anchor, so it must be set before a
    // record is published. It is put back to null at the end of the test.
    v_global_gcb_anchor = qovs::current()->anchor;
    // On one machine EndofTask sends the end code 0 and closes the channel, while EndofTask2 sends
    // nothing. On the grid EndofTask2 sends it and EndofTask neither sends nor closes. The code is
    // left out when it went out before or there is no connection, but on one machine the channel
    // is closed even then.
    struct Case {
        bool grid;
        bool sent;            /* the end code went out before */
        bool connected;
        std::vector<int32_t> words;
        int closed;           /* shutdown and destroy by EndofTask */
        std::vector<int32_t> wordsTask2;
    } cases[] = {
        {false, false, true, {0}, 1, {}},
        {false, true, true, {}, 1, {}},
        {false, false, false, {}, 1, {}},
        {true, false, true, {}, 0, {0}},
        {true, true, true, {}, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.grid << c.sent << c.connected);
        reset();
        gridMode(c.grid);
        RecordedChannel rec;
        state->gridChannel = &rec.ch;
        state->endCodeSent = c.sent;
        state->gridConnected = c.connected;
        ASSERT_EQ(rgrdPublish(state.get()), 0);
        EndofTask2();
        EXPECT_EQ(rec.words, c.wordsTask2);
        EXPECT_EQ(rec.shutdowns, 0);
        rec.words.clear();
        // Published again so that EndofTask finds a record, whatever EndofTask2 did with the first
        // entry.
        ASSERT_EQ(rgrdPublish(state.get()), 0);
        EndofTask();
        EXPECT_EQ(rec.words, c.grid ? std::vector<int32_t>{} : c.words);
        EXPECT_EQ(rec.shutdowns, c.closed);
        EXPECT_EQ(rec.destroys, c.closed);
        EXPECT_EQ(rgrdCurrent(), nullptr);           /* the anchor no longer holds the record */
        EXPECT_EQ(state->procPool, nullptr);         /* the pool is gone, and only once */
        EndofTask();                                 /* no record: nothing happens */
    }
    v_global_gcb_anchor = nullptr;
}

TEST_F(HandlerTest, AStressRunRemovesItsUserFilesOnlyFromAGridThatServesItsQueries) {
    v_global_gcb_anchor = qovs::current()->anchor;
    // The removal needs a grid that still serves and a run that is not interactive. Only the
    // middle row has both: it writes two words, the end code 0 and the length of an empty list,
    // and gets one note 3072.
    struct Case {
        bool serving;                   /* the STRESS step ended well */
        int32_t interactive;
        size_t words;                   /* end code, then the removal's empty file list */
        size_t removalNotes;            /* 3072: the removal's journal relay found no grid */
    } cases[] = {
        {false, 0, 1, 0},               /* a failed step: the grid has stopped */
        {true, 0, 2, 1},
        {true, 1, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.serving << c.interactive);
        reset();
        // Off the grid it is EndofTask that sends the end code, which is why word 0 can be
        // expected in each row.
        gridMode(false);
        RecordedChannel rec;
        state->gridChannel = &rec.ch;
        state->gridConnected = 1;
        state->taskKind = 4;
        state->debugFlag = 1;
        state->options.interactiveMode = c.interactive;
        state->gridClient.task.stressServing = c.serving ? 1 : 0;
        ASSERT_EQ(rgrdPublish(state.get()), 0);
        EndofTask();
        // This must stop the test on a mismatch, because the next line reads the first word and an
        // empty list would have none.
        ASSERT_EQ(rec.words.size(), c.words);
        EXPECT_EQ(rec.words[0], 0);
        EXPECT_EQ(notes(3072).size(), c.removalNotes);
    }
    v_global_gcb_anchor = nullptr;
}

// Runs without the fixture, since the name depends only on the kind in the record. The kinds 11
// and 14 are gaps between named kinds, and -1 and 16 lie outside them, so the lookup has to check
// both the range and the holes.
TEST(TaskNames, KindsOutsideTheTableAreUnknown) {
    RGRDStr s{};
    struct Case {
        int32_t kind;
        const char* name;
    } cases[] = {{0, "PRICE"}, {7, "JOIN"}, {11, "UNKNOWN"}, {13, "LOAD_VALUES"}, {14, "UNKNOWN"},
                 {15, "UPDATECUBE"}, {16, "UNKNOWN"}, {-1, "UNKNOWN"}};
    for (const Case& c : cases) {
        s.taskKind = c.kind;
        EXPECT_STREQ(TwvGetTaskName(&s), c.name) << c.kind;
    }
}

}  // namespace

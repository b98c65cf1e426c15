/*
** Tests of the run set-up by task kind: whole steps of the tests' build of
** the procedure (recording grid driver, fake cube store, test loader) in a
** session of this process, with the options block and analysis item the
** driver receives; and the store, input-table and name-info services
** called directly on a state record.
*/
#include <dlfcn.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "montestore.h"
#include "morvane.h"
#include "qov/hostapi.h"
#include "qov/sup.h"
#include "qovext.h"
#include "supstate.h"
#include "testkit.h"
#include "testlib/mktprelude.h"
#include "testlib/recordgrid.h"
#include "testlib/stepfixture.h"
#include "twvstore.h"

namespace {

namespace fs = std::filesystem;

/* Steps of the tests' build of the procedure in this process. */
class TaskStep : public ProcedureStepTest {
protected:
    // Puts the Monte Carlo store in the "env" directory before a test body starts. run() later
    // assigns that directory as library ENV, which is how EXPPROJLIB=env in the programs finds the
    // store.
    void SetUp() override {
        ProcedureStepTest::SetUp();
        // A fatal assertion leaves only the function it stands in, so a failed base set-up still
        // returns here. Without this test the lines below would go on with a kernel or a directory
        // that may not be there.
        if (HasFatalFailure()) return;
        fs::create_directory(dir.path / "env");
        // The number 3 written here is what mainRoadBlock expects back as monteVarCount, so the
        // two must change together.
        ASSERT_EQ(qovt::writeMonteStore(k.h, (dir.path / "env" / "_tavrel_monte.qoveitem").string(), 3,
                                        {"RATE_USD", "FX_EURUSD"}),
                  0);
    }
    /* Run a program after "LIBRARY env"; logText holds its notes, one "[group-number] args" a line. */
    int32_t run(const std::string& program) {
        // This and the market prelude come before the program on each call, so a test may call run
        // several times and each program starts from the same input tables.
        fixture(0, 0, 0);
        // The library assignment stands between the prelude and the program, so a program can name
        // env at once. The directory path goes between single quotes in the program text, so it
        // must not hold a quote itself.
        return runText(marketPrelude(dir.path.string()) + "LIBRARY env '" + (dir.path / "env").string() + "';\n" +
                           program,
                       "", " ");
    }
    // Counts the lines of logText that hold the text, not the occurrences: a line with two matches
    // adds one. The text is a plain substring, so a note number needs its closing bracket;
    // "[975-19" would also match note 193.
    size_t count(const std::string& needle) {
        size_t n = 0;
        std::istringstream in(logText);
        for (std::string line; std::getline(in, line);) n += line.find(needle) != std::string::npos ? 1 : 0;
        return n;
    }
    // A failed assertion here returns from this helper only; the test is marked as failed but
    // carries on with its next statement.
    void setting(const char* name, const char* value) { ASSERT_EQ(qovh_set_text(k.h, name, value), QOV_OK); }
    const OSTREL_OPTIONS& block() { return record()->options; }
};

/* Before a program: the loader gives no market data. */
const std::string kNoMarketData = "SETTING 'FAKESEFRANE.SLOT150' = '0';\n";

/* The options block the main road's driver must receive, field by field. */
OSTREL_OPTIONS mainRoadBlock() {
    // Fields not assigned below are expected to be zero. The test compares every byte of the
    // block, so a field the procedure newly fills shows up as a difference until it is given a
    // value here.
    OSTREL_OPTIONS o{};
    o.runType = 0;
    o.marketRowWidth = 4;             /* the two leading columns and the two market variables */
    o.historyRows = 3;                /* the rows of the Monte Carlo history */
    o.marketVarCount = 4;
    o.maxHorizon = 360;
    o.threadsPerNode = 1;
    o.runFlags = 0;
    o.drawScheme = 5;                 /* Mersenne twister of the project's simulation record */
    // The three bits add up to 0x90008. The tests of other tasks look at single bits of this word,
    // for instance 0x80000 for zero holdings and 0x10000 for the score cache.
    o.modeFlags = 0x8 | 0x10000 | 0x80000; /* base case, score cache in memory, zero holdings */
    o.intervalAlign = 0;
    o.baseCellStat = -1;
    o.quietFlags = 0x1 | 0x8 | 0x40;  /* PRC, RFT and SCORE quiet by default */
    o.seed = 12345;
    o.singularTolerance = 1e-8;
    // Dates count days from 1 January 1960: 64 years with 16 leap days give 23376 for 1 January
    // 2024, and 14 more days give 23390.
    o.baseDate = 23390;               /* the environment's run date, 2024-01-15 */
    const uint64_t missing = 0xFFFFFE0000000000ull;   /* the standard missing value */
    // The bit pattern is a NaN, which compares unequal even to itself. Copying the bits keeps the
    // exact payload, and the test can then check it byte by byte.
    std::memcpy(&o.evalDate, &missing, sizeof missing);
    o.queryBlockSize = 1048576;
    o.monteVarCount = 3;              /* the Monte Carlo store's information value */
    o.alongsideBlockSize = 2097152;
    o.nameEncoding = 20;
    return o;
}

// Follows two runs: a project run with a given seed, whose whole options block, analysis item and
// horizons are checked, then a PRICE run over a states table, where the same seed has no use.
TEST_F(TaskStep, TheMainRoadHandsTheDriverTheWholeOptionsBlockAndAnalysisItem) {
    ASSERT_EQ(run("OPTIONS THREADS=0;\nTAVREL TASK=RUNPROJECT EXPPROJLIB=env SEED=12345;\nRUN;\nQUIT;\n"), 0)
        << logText;
    const RecordedGrid* r = record();
    // The checks below read what the driver recorded, so they mean something only after it was
    // called. More than one call is allowed.
    ASSERT_GE(r->calls, 1);
    OSTREL_OPTIONS want = mainRoadBlock();
    const auto* got = reinterpret_cast<const uint8_t*>(&r->options);
    const auto* exp = reinterpret_cast<const uint8_t*>(&want);
    // Comparing bytes instead of fields also covers members that no line here names. EXPECT lets
    // the loop run on, so one failure lists each differing offset, and the offsets point to the
    // fields concerned.
    for (size_t i = 0; i < sizeof want; ++i) {
        EXPECT_EQ(got[i], exp[i]) << "options byte " << i;
    }
    /* the analysis item: Monte Carlo, the project name blank-padded, MONTH as a portable record */
    struct Item {
        int32_t method;
        char name[32];
        int32_t interval[11];
        double spare[2];
        double horizonDate;
    } item;
    // The struct mirrors the item's layout: method at 0, name at 4, interval at 36, spare at 80
    // and horizonDate at 96, 104 bytes in all. The assertion stops the build if padding ever moves
    // these offsets.
    static_assert(sizeof item == 104);
    // The recorded item is copied out so that its doubles and integers are read from a properly
    // aligned object of their own type.
    std::memcpy(&item, r->analysisItem, sizeof item);
    EXPECT_EQ(item.method, 7);
    // The name fills its 32 bytes with 8 letters and 24 blanks and has no terminating null, so the
    // string is built with an explicit length.
    EXPECT_EQ(std::string(item.name, 32), "TESTPROJ" + std::string(24, ' '));
    const int32_t month[11] = {1, 45, 1, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(item.interval, month, sizeof month), 0);
    // Both spare values hold a missing value, which is a NaN, so they are tested with isnan; an
    // equality test could not succeed.
    EXPECT_TRUE(std::isnan(item.spare[0]) && std::isnan(item.spare[1]));
    /* horizons 12, 0, 3, 3, 40000, 1 give 1, 3, 12, ends of months from the run date */
    ASSERT_EQ(r->horizonCount, 3);
    // Of the six values given, 0 and 40000 are dropped, the repeated 3 is kept once, and the rest
    // arrive in ascending order although 12 was given first.
    EXPECT_EQ(r->horizons[0], 1);
    EXPECT_EQ(r->horizons[1], 3);
    EXPECT_EQ(r->horizons[2], 12);
    // One month on from January 2024 is the end of February in a leap year, hence the 29th; three
    // months on is 30 April and twelve months on is 31 January 2025.
    EXPECT_STREQ(r->horizonLabels[0], "2024-02-29");
    EXPECT_STREQ(r->horizonLabels[1], "2024-04-30");
    EXPECT_STREQ(r->horizonLabels[2], "2025-01-31");
    EXPECT_EQ(std::string(r->baseDateText), "2024-01-15        ");
    // Ten characters of date and eight blanks make 18. The length check also proves that the
    // terminating null stands right after the padding.
    EXPECT_EQ(std::strlen(r->baseDateText), 18u);
    EXPECT_EQ(count("[975-234] 3 ENV"), 1u) << logText;   /* the stores under the library */
    EXPECT_EQ(count("[975-19]"), 0u);                      /* a given seed draws nothing */

    /* PRICE from a states table: a given seed is dropped with note 78 and the return code raised */
    ASSERT_EQ(run("TAVREL TASK=PRICE DATA=work.states EXPPROJLIB=env SEED=12345;\nRUN;\nQUIT;\n"), 4) << logText;
    EXPECT_EQ(count("[975-78]"), 1u);
    // Dropping the seed leaves 0 in the block, not the value given, and the raised code 4 appears
    // both as the step's result and in the driver's record.
    EXPECT_EQ(record()->options.seed, 0);
    EXPECT_EQ(record()->returnCode, 4);
    EXPECT_EQ(record()->options.userStates, 1);
    // Given states replace the simulation, so no horizons are handed over, although the same
    // project gave three in the first run.
    EXPECT_EQ(record()->horizonCount, 0);
}

// Uses the first test's program with two statements added, so whatever differs from that test's
// results comes from OUTVARS and CROSSCLASSVARS.
TEST_F(TaskStep, TheMainRoadHandsTheDriverItsOutputVariablesAndCrossClassVariables) {
    ASSERT_EQ(run("OPTIONS THREADS=0;\nTAVREL TASK=RUNPROJECT EXPPROJLIB=env SEED=12345;\n"
                  "  OUTVARS ADD=(PL) CUMULATIVE=(CUMV=UV1);\n  CROSSCLASSVARS InstID CptyId;\nRUN;\nQUIT;\n"),
              0)
        << logText;
    const RecordedGrid* r = record();
    ASSERT_GE(r->calls, 1);
    /* VALUE and _VALUE_ first, the named PL, the user's UV1 with its cumulative CUMV; the project's NETVAL goes last */
    struct Var {
        const char* name;
        uint32_t type;
        const char* cumulative;
    } want[] = {{"VALUE", 0x0A008003u, ""},     {"_VALUE_", 0x0C008001u, ""}, {"PL", 0x12148005u, ""},
                {"UV1", 0x800Au, ""},           {"CUMV", 0x4000800Au, "CUMV"}, {"NETVAL", 0x1800Au, ""}};
    // The loop below indexes by position, so the count must be right first. In the type words CUMV
    // is UV1's 0x800A with 0x40000000 added, and NETVAL is 0x800A with 0x10000 added.
    ASSERT_EQ(r->outVarCount, 6);
    // The one trailing variable is NETVAL, which the project brings itself; it stays behind the
    // variables the statement asks for.
    EXPECT_EQ(r->trailingCount, 1);
    for (int32_t i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        EXPECT_STREQ(r->outVarNames[i], want[i].name);
        EXPECT_EQ(r->outVarTypes[i], want[i].type);
        EXPECT_STREQ(r->cumulTargets[i], want[i].cumulative);
    }
    ASSERT_EQ(r->crossCount, 2);
    EXPECT_STREQ(r->crossNames[0], "InstID");
    EXPECT_STREQ(r->crossNames[1], "CptyId");
    // Kind and length come with the variable, as the statement gives names only: InstID arrives
    // with length 12 and CptyId with 16. The names keep the case they were written in.
    EXPECT_EQ(r->crossKinds[0], 2);
    EXPECT_EQ(r->crossLengths[0], 12);
    EXPECT_EQ(r->crossLengths[1], 16);
    EXPECT_EQ(r->selectedCount, 2);
    // mainRoadBlock expects runFlags 0 for the same program without the two statements, so this
    // bit is set on account of one of them.
    EXPECT_NE(r->options.runFlags & 0x2000000u, 0u);
    /* the project's portfolio was assigned for the positions */
    EXPECT_EQ(count("[975-131] ."), 1u) << logText;
}

// Gives one program with many statements and compares the part of the driver's record that starts
// at kernelCode. What a statement does not set must be zero there.
TEST_F(TaskStep, TheStatementsOfTheStepReachTheDriverInTheStateRecord) {
    const std::string grid = "SET GRIDHOST = 'head'; SET GRIDINSTALLLOC = '/opt/grid';\n";
    ASSERT_EQ(run(grid + "OPTIONS THREADS=0;\nTAVREL TASK=PRICE DATA=work.states EXPPROJLIB=env CUBE='/c/stmts' "
                         "FILESPREFIX='/g/stmts';\n"
                         "OUTPUT SIMSTAT_TRANSPOSE=work.tr TRANSPOSE=(OUTVAR=(value) STATISTICS=(VAR)) "
                         "USERSTATS KEEP=() KERNEL=tricube;\n"
                         "HORIZON RESULTSET=(3 1 2 1);\n"
                         "COMPVARS KEEP=(cv1 cv2);\n"
                         "UIEXTLINK 'Desk view' URL='http://a/{d}' PARAMETERS=(TARGET='{d}' SOURCE=Desk REQUIRED);\n"
                         "UIEXTLINK 'Trades' URL='http://t/';\n"
                         "RUN;\nQUIT;\n"),
              0)
        << logText;
    const RecordedGrid* r = record();
    ASSERT_GE(r->calls, 1);
    RecordedGrid want{};
    want.kernelCode = 1;
    // An empty KEEP=() is told apart from no KEEP at all: the empty list gives -1, where an
    // untouched field would be 0.
    want.userStatsKeep = -1;
    want.transposeOn = 1;
    /* a run of given states has no horizons to transpose by (975/712) */
    std::strcpy(want.transposeVars[0], "value");
    // RESULTSET=(3 1 2 1) names four values; the second 1 is dropped and the rest are sorted,
    // leaving 1, 2, 3.
    want.resultSetCount = 3;
    const int32_t sorted[3] = {1, 2, 3};
    std::memcpy(want.resultSet, sorted, sizeof sorted);
    want.compvarsKeep = 2;
    std::strcpy(want.compvarsNames[0], "cv1");
    std::strcpy(want.compvarsNames[1], "cv2");
    want.linkCount = 2;
    std::strcpy(want.linkNames[0], "Desk view");
    std::strcpy(want.linkUrls[0], "http://a/{d}");
    // One PARAMETERS group was given for the first link. The second link has none, so its entry
    // stays at the zero set when the record was created.
    want.linkParams[0] = 1;
    std::strcpy(want.linkNames[1], "Trades");
    std::strcpy(want.linkUrls[1], "http://t/");
    // Fields before kernelCode are left out of the comparison. A field added to the record after
    // kernelCode is compared from then on and needs its expected value above if it is not zero.
    const size_t from = offsetof(RecordedGrid, kernelCode);
    const auto* got = reinterpret_cast<const uint8_t*>(r) + from;
    const auto* exp = reinterpret_cast<const uint8_t*>(&want) + from;
    // The unused tails of the names and arrays are compared as well, so text left over from longer
    // values would show as a difference.
    for (size_t i = 0; i < sizeof want - from; ++i) EXPECT_EQ(got[i], exp[i]) << "byte " << from + i;
    EXPECT_EQ(count("[975-712]"), 1u) << logText;
    /* no query ran: the end of the task closed the OUTPUT table, so it stands in its library */
    XoOpenBlock b{};
    // Library, member and type names are fixed-width fields without a terminating null. Library
    // and type are padded with blanks to eight; the member's length of 2 is passed separately.
    std::memcpy(b.libref, "WORK    ", 8);
    b.memberLen = 2;
    std::memcpy(b.member, "TR", 2);
    std::memcpy(b.memtype, "DATA    ", 8);
    b.mode = 1;
    b.limit = -1;
    XoTable* t = nullptr;
    EXPECT_EQ(xoopen(&t, &b), XO_OK) << logText;
    // The check above does not end the test when the open fails, so the pointer may still be null
    // here.
    if (t != nullptr) xoclose(t, 0);
}

// Runs one program per case and checks its return code, its notes and, where the driver is
// reached, the recorded block. The seed cases sit on both sides of a limit: 9007199254740992,
// which is 2 to the 53rd, is refused, and one less is accepted and arrives unchanged. From there
// on a double can no longer hold every whole number.
TEST_F(TaskStep, PriceOptionsFollowTheirRules) {
    std::string grid = "SET GRIDHOST = 'head'; SET GRIDINSTALLLOC = '/opt/grid';\n";
    struct Case {
        std::string program;
        int32_t rc;
        std::vector<const char*> notes;
        // Lambdas without captures convert to this plain function pointer. Null marks the programs
        // that end before the driver gets a block. In the delta-normal cases, two state variables
        // with two states each give 4 replications, and the single variable with a covariance
        // matrix gives 2.
        int32_t (*check)(const RecordedGrid*);   /* non-zero when the block is right */
    } cases[] = {
        {"TAVREL TASK=PRICE DATA=work.s CURRENTDATA=work.c;\nRUN;\n", 3000, {"[975-123]"}, nullptr},
        {"TAVREL TASK=PRICE EXPPROJLIB=env;\nRUN;\n", 3000, {"[975-163]"}, nullptr},
        {"TAVREL TASK=RUNPROJECT PROJECT=DNPROJ SINGULAR=0;\nRUN;\nQUIT;\n", 0, {},
         [](const RecordedGrid* r) { return r->options.singularTolerance == 1e-8 ? 1 : 0; }},
        {"TAVREL TASK=RUNPROJECT PROJECT=DNPROJ SINGULAR=1E-12;\nRUN;\nQUIT;\n", 0, {},
         [](const RecordedGrid* r) { return r->options.singularTolerance == 1e-12 ? 1 : 0; }},
        {"TAVREL TASK=RUNPROJECT EXPPROJLIB=env SEED=9007199254740992;\nRUN;\n", 3000, {"[975-211]"}, nullptr},
        {"TAVREL TASK=RUNPROJECT EXPPROJLIB=env SEED=9007199254740991;\nRUN;\nQUIT;\n", 0, {},
         [](const RecordedGrid* r) { return r->options.seed == 9007199254740991LL ? 1 : 0; }},
        {"TAVREL TASK=RUNPROJECT PROJECT=DNPROJ STARTDATE='10JAN2024'd ENDDATE='01JAN2024'd;\nRUN;\n", 1012,
         {"[975-2519]"}, nullptr},
        /* the score cache from USESCOREFILE before SCOREINLINE */
        {"TAVREL TASK=RUNPROJECT PROJECT=DNPROJ USESCOREFILE SCOREINLINE;\nRUN;\nQUIT;\n", 0, {"[975-29]"},
         [](const RecordedGrid* r) { return (r->options.modeFlags & 0x10060u) == 0x20u ? 1 : 0; }},
        /* a delta-normal specification keeps its method and drops the states table */
        {"TAVREL TASK=PRICE DATA=work.s PROJECT=DNPROJ;\nRUN;\nQUIT;\n", 0, {"[975-3935]"},
         [](const RecordedGrid* r) { return r->analysisItem[0] == 10 && r->statesTable == 0 &&
                                            r->options.userStates == 0 && r->priceBy == 3 ? 1 : 0; }},
        /* a cash-flow project without market data */
        {kNoMarketData + "TAVREL TASK=RUNPROJECT PROJECT=CFPROJ;\nRUN;\n", 1008, {"[975-726]"}, nullptr},
        {"TAVREL TASK=RUNPROJECT PROJECT=DNPROJ MAXRFIMVARS=0;\nRUN;\nQUIT;\n", 0, {},
         [](const RecordedGrid* r) { return r->maxRfimVars == 0 ? 1 : 0; }},
        {"TAVREL TASK=RUNPROJECT PROJECT=DNPROJ;\nRUN;\nQUIT;\n", 0, {},
         [](const RecordedGrid* r) { return r->maxRfimVars == 10 ? 1 : 0; }},
        /* HDFS cubes on the grid with a path keep at most two copies; GRID cubes none */
        {grid + "TAVREL TASK=RUNPROJECT PROJECT=DNPROJ CUBE='/c/new1' FILESPREFIX='/g/new1' CUBE_STORE_TYPE=HDFS "
                "HDFS_CUBE_COPIES=5;\nRUN;\nQUIT;\n",
         0, {"[975-644] 2 2"}, [](const RecordedGrid* r) { return r->hdfsCube == 1 && r->hdfsCubeCopies == 2 ? 1 : 0; }},
        {grid + "TAVREL TASK=RUNPROJECT PROJECT=DNPROJ CUBE='/c/new1' FILESPREFIX='/g/new1' CUBE_STORE_TYPE=GRID "
                "HDFS_CUBE_COPIES=5;\nRUN;\nQUIT;\n",
         0, {"[975-662]"}, [](const RecordedGrid* r) { return r->hdfsCube == 0 && r->hdfsCubeCopies == 0 ? 1 : 0; }},
        {"TAVREL TASK=RUNPROJECT PROJECT=DNPROJ CUBE='/c/new1';\nRUN;\n", 3000, {"[975-237]"}, nullptr},
        /* delta-normal over the history: two states per shared variable, the rows after the first */
        {"TAVREL TASK=RUNPROJECT PROJECT=DNPROJ;\nRUN;\nQUIT;\n", 0, {},
         [](const RecordedGrid* r) { return r->stateVarCount == 2 && r->replications == 4 &&
                                            r->options.historyRows == 2 && (r->options.runFlags & 0x200u) == 0 ? 1 : 0; }},
        /* with the project's covariance matrix its columns are declared: one variable, two states */
        {"SETTING 'FAKESEFRANE.SLOT150' = '2';\nTAVREL TASK=RUNPROJECT PROJECT=DNPROJ;\nRUN;\nQUIT;\n", 0, {},
         [](const RecordedGrid* r) { return r->stateVarCount == 1 && r->replications == 2 &&
                                            r->options.marketVarCount == 4 && (r->options.runFlags & 0x200u) != 0 ? 1 : 0; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        EXPECT_EQ(run(c.program), c.rc) << logText;
        // A note must appear exactly once, so a message given twice fails just as a lost one does.
        for (const char* n : c.notes) EXPECT_EQ(count(n), 1u) << n << "\n" << logText;
        if (c.check != nullptr) {
            // Unlike the checks around it, this one ends the whole test, because the record would
            // not belong to a completed call. The cases after it are then not run.
            ASSERT_GE(record()->calls, 1);
            EXPECT_NE(c.check(record()), 0);
        }
        // The cases share one session, and some of them set the grid variables. They are emptied
        // after each case so that the next program does not run on a grid it never asked for.
        run("SET GRIDHOST = ''; SET GRIDINSTALLLOC = '';\n");
    }
}

// Checks a seed of 0 and a missing seed, both of which make the procedure draw one itself.
TEST_F(TaskStep, ADrawnSeedIsTheSamplersAndIsReported) {
    ASSERT_EQ(run("TAVREL TASK=RUNPROJECT EXPPROJLIB=env SEED=0;\nRUN;\nQUIT;\n"), 0) << logText;
    const int64_t seed = record()->options.seed;
    // A drawn seed keeps to the range allowed for a given one: at least 1 and below 2 to the 53rd,
    // so that it can be typed back as SEED= to repeat the run.
    EXPECT_GT(seed, 0);
    EXPECT_LT(seed, 9007199254740992LL);
    // The number in the note must be the very one the driver received, as a user repeats a run
    // from the log.
    EXPECT_EQ(count("[975-19] " + std::to_string(seed)), 1u) << logText;
    /* under GENERIC the drawn seed is not shown */
    ASSERT_EQ(run("OPTIONS GENERIC;\nTAVREL TASK=RUNPROJECT EXPPROJLIB=env;\nRUN;\nQUIT;\nOPTIONS NOGENERIC;\n"), 0);
    // The first run left one such note, so a count of zero also relies on logText holding the
    // latest run only. The program switches GENERIC off again at its end because the option
    // outlives the step.
    EXPECT_EQ(count("[975-19]"), 0u);
}

// Steers the test loader through one setting per case to make a single loading step answer
// differently, then checks where the run stops. The encoding cases also make sure that the notes
// for equal and for different encodings exclude each other.
TEST_F(TaskStep, TheExportedStoresAreFoundCheckedAndLoaded) {
    struct Case {
        const char* setting;      /* FAKESEFRANE.SLOT<n> */
        const char* value;
        std::string program;
        int32_t rc;
        std::vector<const char*> notes;
        // Notes that must not appear. They catch a run that ends with the right code but took the
        // wrong way there, such as reporting library stores when no library was named.
        std::vector<const char*> absent;
    } cases[] = {
        /* without a library: bare file names; the Monte Carlo store is then not found */
        {"FAKESEFRANE.SLOT12", "", "TAVREL TASK=RUNPROJECT;\nRUN;\n", 1012, {"[975-231]", "[975-346]"}, {"[975-234]"}},
        {"FAKESEFRANE.SLOT12", "-4", "TAVREL TASK=RUNPROJECT EXPPROJLIB=env;\nRUN;\n", 1012, {"[975-120]"}, {}},
        {"FAKESEFRANE.SLOT12", "7", "TAVREL TASK=RUNPROJECT EXPPROJLIB=env;\nRUN;\n", 1012, {"[975-120]"}, {}},
        {"FAKESEFRANE.SLOT12", "", "TAVREL TASK=RUNPROJECT PROJECT=NOSUCH EXPPROJLIB=env;\nRUN;\n", 1012,
         {"[975-480] 6 NOSUCH", "[975-120]"}, {}},
        /* a failed data import ends the run: it must not price without its data */
        {"FAKESEFRANE.SLOT3", "1", "TAVREL TASK=RUNPROJECT EXPPROJLIB=env;\nRUN;\n", 1012, {"[975-120]"}, {}},
        /* the store's encoding (20) differs from the session's (UTF-8): both names are reported */
        {"FAKESEFRANE.SLOT3", "", "TAVREL TASK=RUNPROJECT EXPPROJLIB=env;\nRUN;\nQUIT;\n", 0, {"[975-2003] 3 ENV"},
         {"[975-2034]", "[975-2001]"}},
        {"FAKESEFRANE.SLOT49", "130", "TAVREL TASK=RUNPROJECT EXPPROJLIB=env;\nRUN;\nQUIT;\n", 0,
         {"[975-2034] 5.2 131"}, {}},
        /* the session's own encoding is named once */
        {"FAKESEFRANE.SLOT50", "1", "TAVREL TASK=RUNPROJECT EXPPROJLIB=env;\nRUN;\nQUIT;\n", 0,
         {"[975-2001] 3 ENV"}, {"[975-2003]"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program + c.setting + "=" + c.value);
        // The setting has to be in place before the step starts, as the loader acts on it during
        // the run.
        setting(c.setting, c.value);
        EXPECT_EQ(run(c.program), c.rc) << logText;
        for (const char* n : c.notes) EXPECT_EQ(count(n), 1u) << n << "\n" << logText;
        for (const char* n : c.absent) EXPECT_EQ(count(n), 0u) << n;
        // Puts the setting back, so that a failure forced for one case does not reach the next.
        setting(c.setting, "");
    }
    /* a library of two directories: the stores are looked for in the first only */
    fs::create_directory(dir.path / "second");
    std::string two = "LIBRARY both ('" + (dir.path / "second").string() + "' '" + (dir.path / "env").string() +
                      "');\n";
    // The first directory is empty and the stores are in the second one. The run must end with the
    // Monte Carlo store not found instead of searching on.
    EXPECT_EQ(run(two + "TAVREL TASK=RUNPROJECT EXPPROJLIB=both;\nRUN;\n"), 1012) << logText;
    EXPECT_EQ(count("[975-346]"), 1u);
    // The same two directories in the opposite order. Success here shows that the order caused the
    // failure above, not the use of two directories as such.
    two = "LIBRARY both ('" + (dir.path / "env").string() + "' '" + (dir.path / "second").string() + "');\n";
    EXPECT_EQ(run(two + "TAVREL TASK=RUNPROJECT EXPPROJLIB=both;\nRUN;\nQUIT;\n"), 0) << logText;
}

// Gives each task kind cubes of several sorts, since the same cube is judged differently by each
// task. For example, kind1 is accepted by QUERY but refused with note 340 by PORTQUERY and STRESS,
// and an unreadable cube ends QUERY with 1012 but UPDATECUBE with 1.
TEST_F(TaskStep, EveryTaskKindIsSetUpByItsBranch) {
    std::string grid = "SET GRIDHOST = 'head'; SET GRIDINSTALLLOC = '/opt/grid';\n";
    struct Case {
        std::string program;
        // A missing cube is not an error for every task: CLEAN ends with 0 and a note, while QUERY
        // ends with 1012.
        int32_t rc;
        std::vector<const char*> notes;
        int32_t (*check)(const RecordedGrid*);
    } cases[] = {
        /* MTM without a cube prices like RUNPROJECT on base values only; with one it is a STRESS run */
        {kNoMarketData + "TAVREL TASK=MTM PROJECT=DNPROJ;\nRUN;\nQUIT;\n", 1008, {"[975-726]"}, nullptr},
        {"TAVREL TASK=MTM CUBE='/c/kind3';\nRUN;\nQUIT;\n", 0, {},
         [](const RecordedGrid* r) { return r->taskKind == 4 && (r->options.runFlags & 0x800u) != 0 &&
                                            (r->options.modeFlags & 0x80000u) == 0 ? 1 : 0; }},
        /* a stress of an old cube values zero holdings */
        {"TAVREL TASK=MTM CUBE='/c/kind3old';\nRUN;\nQUIT;\n", 0, {},
         [](const RecordedGrid* r) { return (r->options.modeFlags & 0x80000u) != 0 ? 1 : 0; }},
        {"TAVREL TASK=MTM CUBE='/c/level2';\nRUN;\n", 1012, {"[975-389]"}, nullptr},
        {"TAVREL TASK=MTM CUBE='/c/kind3mit' CUBE_STORE_TYPE=HDFS;\nRUN;\nQUIT;\n", 0, {"[975-665]"},
         [](const RecordedGrid* r) { return r->hdfsCube == 0 && r->options.positionGroup == -9999 ? 1 : 0; }},
        {"TAVREL TASK=SIMULATE DATA=work.s;\nRUN;\n", 3000, {"[975-122]"}, nullptr},
        {"TAVREL TASK=CLEAN CUBE='/c/none';\nRUN;\n", 0, {"[975-990]"}, nullptr},
        {"TAVREL TASK=QUERY CUBE='/c/none';\nRUN;\n", 1012, {"[975-121] /c/none.rskcdesc"}, nullptr},
        {"TAVREL TASK=QUERY CUBE='/c/kind1' SINGULAR=0;\nRUN;\nQUIT;\n", 0, {},
         [](const RecordedGrid* r) { return r->options.singularTolerance == 1e-8 && r->maxRfimVars == 10 &&
                                            (r->options.modeFlags & 0x80000u) == 0 &&
                                            r->options.alongsideBlockSize == 2097152 ? 1 : 0; }},
        {"TAVREL TASK=QUERY CUBE='/c/kind2';\nRUN;\n", 3000, {"[975-339]"}, nullptr},
        {"TAVREL TASK=QUERY CUBE='/c/unreadable';\nRUN;\n", 1012, {"[975-432]"}, nullptr},
        {"TAVREL TASK=QUERY CUBE='/c/kind3' LOAD_HDFS_PARTITIONS=OVER_JOIN DATA=work.s;\nRUN;\nQUIT;\n", 0,
         {"[975-36] QUERY"}, [](const RecordedGrid* r) { return r->partitionMode == 2 ? 1 : 0; }},
        {"TAVREL TASK=PORTQUERY CUBE='/c/kind1';\nRUN;\n", 3000, {"[975-340]"}, nullptr},
        {"TAVREL TASK=PORTQUERY CUBE='/c/kind3mit' OUTALLSCORE=work.a;\nRUN;\nQUIT;\n", 0, {"[975-348] PORTQUERY"},
         [](const RecordedGrid* r) { return r->options.runType == 10 && r->options.positionGroup == -9999 &&
                                            r->options.userStates == 1 ? 1 : 0; }},
        {"TAVREL TASK=STRESS CUBE='/c/kind1';\nRUN;\n", 3000, {"[975-340]"}, nullptr},
        {"TAVREL TASK=STRESS CUBE='/c/kind3' OUTALLSCORE=work.a OUTSTATES=work.s;\nRUN;\n", 0,
         {"[975-348] STRESS", "[975-448] STATES", "[975-2276]"}, nullptr},
        {"TAVREL TASK=REPAIR;\nRUN;\n", 3000, {"[975-963]"}, nullptr},
        {"TAVREL TASK=DISTRIBUTE;\nRUN;\n", 3000, {"[975-118]"}, nullptr},
        {"TAVREL TASK=DISTRIBUTE CUBE='/c/d1';\nRUN;\n", 3000, {"[975-119]"}, nullptr},
        {"TAVREL TASK=DISTRIBUTE CUBE='/c/d1' FILESPREFIX='/g/d1' CUBE_STORE_TYPE=HDFS EXPPROJLIB=env "
         "PROJECT=DNPROJ;\nRUN;\n",
         0, {"[975-681]"}, nullptr},
        {grid + "TAVREL TASK=DISTRIBUTE CUBE='/c/d1' FILESPREFIX='/g/d1' CUBE_STORE_TYPE=HDFS HDFS_CUBE_COPIES=3 "
                "EXPPROJLIB=env PROJECT=DNPROJ;\nRUN;\n",
         0, {"[975-644] 2 2"}, nullptr},
        /* LOAD_VALUES without an INPUT price table ends at the validation; the block
           as the branch left it is kept at the cube descriptor's close */
        {"TAVREL TASK=LOAD_VALUES EXPPROJLIB=env PROJECT=DNPROJ HISTORICALDATA=work.h CUBE='/c/lv1' "
         "FILESPREFIX='/g/lv1';\nRUN;\nQUIT;\n", 3000,
         {"[975-112] HISTORICALDATA LOAD_VALUES", "[975-2011]"},
         [](const RecordedGrid* r) { return r->cubeKind == 1 && (r->options.modeFlags & 0x80201u) == 0x80201u &&
                                            r->options.runType == 13 && r->options.alongsideBlockSize == 2097152
                                        ? 1 : 0; }},
        {grid + "SET TAVREL_OVERRIDES = 'HDFS_CUBE_COPIES=2';\nTAVREL TASK=LOAD_VALUES EXPPROJLIB=env PROJECT=DNPROJ "
                "CUBE='/c/lv' FILESPREFIX='/g/lv';\nRUN;\nQUIT;\n",
         3000, {"[975-2011]"}, [](const RecordedGrid* r) { return r->cubeKind == 3 && r->hdfsCubeCopies == 0 ? 1 : 0; }},
        {"TAVREL TASK=LOAD_VALUES EXPPROJLIB=env PROJECT=DNPROJ QRYINSTVARS=YES;\nRUN;\n", 1012,
         {"[975-134] QRYINSTVARS"}, nullptr},
        {"TAVREL TASK=CUBEINFO CUBE='/c/kind2';\nRUN;\nQUIT;\n", 0, {}, nullptr},
        /* an update reads the cube it names and goes to the grid with it */
        {"TAVREL TASK=UPDATECUBE CUBE='/c/kind1';\nRUN;\n", 0, {},
         [](const RecordedGrid* r) { return r->cubeKind == 1 && r->options.runType == 15 ? 1 : 0; }},
        {"TAVREL TASK=UPDATECUBE;\nRUN;\n", 3000, {"[975-963]"}, nullptr},
        {"TAVREL TASK=UPDATECUBE CUBE='/c/unreadable';\nRUN;\n", 1, {"[975-432]"}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        EXPECT_EQ(run(c.program), c.rc) << logText;
        for (const char* n : c.notes) EXPECT_EQ(count(n), 1u) << n << "\n" << logText;
        if (c.check != nullptr) {
            // Some programs, such as LOAD_VALUES without a price table, end before the driver is
            // called, and their block is recorded when the cube descriptor is closed. Either event
            // is therefore enough for the check to have data.
            EXPECT_GE(record()->calls + record()->closes, 1);
            EXPECT_NE(c.check(record()), 0);
        }
        // Besides the grid variables this clears TAVREL_OVERRIDES, which one LOAD_VALUES case
        // sets; left in place it would go on changing the options of the programs after it.
        run("SET GRIDHOST = ''; SET GRIDINSTALLLOC = ''; SET TAVREL_OVERRIDES = '';\n");
    }
}

// Runs the same project three times and changes only where the run date comes from: the
// environment asked in two ways, then the statement itself.
TEST_F(TaskStep, TheRunDateIsAskedOfTheEnvironmentByTheDateOption) {
    ASSERT_EQ(run("TAVREL TASK=RUNPROJECT PROJECT=DNPROJ;\nRUN;\nQUIT;\n"), 0) << logText;
    EXPECT_EQ(record()->options.baseDate, 23390);
    ASSERT_EQ(run("OPTIONS NODATE;\nTAVREL TASK=RUNPROJECT PROJECT=DNPROJ;\nRUN;\nQUIT;\nOPTIONS DATE;\n"), 0) << logText;
    // The test environment answers one day later for the other request, so the two ways of asking
    // can be told apart by the date alone.
    EXPECT_EQ(record()->options.baseDate, 23391);   /* asked with 1 when DATE is off */
    ASSERT_EQ(run("TAVREL TASK=RUNPROJECT PROJECT=DNPROJ RUNDATE='01MAR2024'd;\nRUN;\nQUIT;\n"), 0) << logText;
    // A date given in RUNDATE wins over the environment's: 23376 for 1 January 2024, plus 31 days
    // of January and 29 of February, makes 23436.
    EXPECT_EQ(record()->options.baseDate, 23436);
}

TEST_F(TaskStep, DeltaNormalHorizonIsTheEvaluationDateOrCountedFromTheRunDate) {
    ASSERT_EQ(run("TAVREL TASK=RUNPROJECT PROJECT=DNPROJ EVALDATE='20JAN2024'd;\nRUN;\nQUIT;\n"), 0) << logText;
    ASSERT_EQ(record()->horizonCount, 1);
    // The single horizon is numbered 1 and does not hold the five days between the run date and 20
    // January; the date itself is in the label.
    EXPECT_EQ(record()->horizons[0], 1);
    EXPECT_STREQ(record()->horizonLabels[0], "2024-01-20");
    ASSERT_EQ(run("TAVREL TASK=RUNPROJECT PROJECT=DNPROJ;\nRUN;\nQUIT;\n"), 0) << logText;
    ASSERT_EQ(record()->horizonCount, 1);
    EXPECT_STREQ(record()->horizonLabels[0], "2024-01-25");   /* ten days after the run date */
    double horizonDate = 0;
    // Offset 96 is horizonDate, as laid out in the Item struct of the first test: 4 bytes of
    // method, 32 of name, 44 of interval and 16 of spare values come before it.
    std::memcpy(&horizonDate, record()->analysisItem + 96, sizeof horizonDate);
    // The run date 23390 plus ten days, the same day as the label's 25 January.
    EXPECT_EQ(horizonDate, 23400);
}

/* ----------------------------------------------------- Services on a state record */

class StoreService : public ::testing::Test {
protected:
    qovt::Kernel k;
    QovsSession* session = nullptr;
    std::unique_ptr<RGRDStr> state;
    TempDir dir;

    // Builds the least a service needs without running a step: a session, the exported kernel
    // handle and a zeroed state record with a memory pool. The order matters, as the later parts
    // use the earlier ones.
    void SetUp() override {
        QovsSessionConfig cfg{};
        cfg.quiet = 1;
        session = qovs_session_create(k.h, &cfg);
        ASSERT_NE(session, nullptr);
        // A global shared with the code under test. TearDown sets it back to null so that it does
        // not outlive this test's kernel.
        Exported_QOVHandle = k.h;
        state = std::make_unique<RGRDStr>();
        // Pointers such as gridChannel and riskEnv start as null, and a test fills in only those
        // its service uses. This must come before procPool is set, or the pool's address would be
        // wiped out.
        std::memset(state.get(), 0, sizeof(RGRDStr));
        QOVPoolParams pp{};
        state->procPool = k.h->qovPoolCreate(k.h, &pp, L"test procedure pool", nullptr);
    }
    // Undoes SetUp from the end: the pool goes first, while session and kernel still exist. The
    // state record is freed later with the fixture, and nothing it points to is released with it.
    void TearDown() override {
        state->procPool->destroy(state->procPool);
        Exported_QOVHandle = nullptr;
        qovs_session_destroy(session);
    }
    // Counts the messages of group 975 that the session has collected since the list was last
    // cleared, so a test that checks several cases must clear it before each.
    size_t notes(int32_t number) {
        size_t n = 0;
        for (const qovs::MessageRec& m : qovs::current()->messages) n += m.group == 975 && m.number == number;
        return n;
    }
    int32_t generic() {
        // Starts at -1 so that a query that fails to fill it is not mistaken for the option being
        // off.
        int32_t on = -1;
        xoptbgt("GENERIC", 7, &on);
        return on;
    }
};

// Opens one member through several libraries, with GENERIC off and on. Whatever the outcome, the
// option must be left as it was found.
TEST_F(StoreService, OpenDataSet2KeepsGenericAndOpensMemoryAndHdfsLibrariesForInput) {
    /* a member to open in three libraries of the same directory */
    const std::string d = dir.path.string();
    ASSERT_EQ(xhlasn2("BASELIB ", nullptr, d.c_str(), static_cast<int32_t>(d.size()), 0, nullptr), XO_OK);
    XoOpenBlock w{};
    std::memcpy(w.libref, "BASELIB ", 8);
    w.memberLen = 5;
    std::memcpy(w.member, "STATE", 5);
    w.mode = XO_MODE_OUTPUT;
    XoTable* t = nullptr;
    // Opening for output and closing again creates the member STATE. The memory library is
    // assigned to the same directory, so the member is made once for both.
    ASSERT_EQ(xoopen(&t, &w), XO_OK);
    ASSERT_EQ(xoclose(t, 0), XO_OK);
    ASSERT_EQ(xhlasn2("MEMLIB  ", "YXUIOLA ", d.c_str(), static_cast<int32_t>(d.size()), 0, nullptr), XO_OK);
    ASSERT_EQ(xhlasn2("HDFSLIB ", "yxuhdat ", d.c_str(), static_cast<int32_t>(d.size()), 0, nullptr), XO_OK);
    /* the HDFS library keeps its members as block tables, which hold a column at least */
    std::memcpy(w.libref, "HDFSLIB ", 8);
    // The open block is reused with only the library changed, so this writes a second member named
    // STATE, this time in the HDFS library's own form.
    ASSERT_EQ(xoopen(&t, &w), XO_OK);
    XoVarList* l = nullptr;
    ASSERT_EQ(xvputi(t, 1, 33, &l), XO_OK);
    XoVarDesc x;
    // Sets the descriptor's fields to their starting values, so it has to come before name, type
    // and length are assigned.
    xvnamei(&x);
    x.name = "X";
    x.type = XO_NUMERIC;
    x.length = 8;
    double value = 0;
    ASSERT_EQ(xvputd(l, &x, 0, &value, 0, 0, 0), XO_OK);
    ASSERT_EQ(xvpute(l), XO_OK);
    ASSERT_EQ(xoclose(t, 0), XO_OK);
    struct Case {
        const char* libref;
        const char* path;
        int32_t rc;
        // Mode expected in the opened table, looked at only on success. The two base libraries get
        // 0x4000001, while memory and HDFS libraries get plain 1, without the extra bit.
        int32_t mode;
        int32_t note;
    } cases[] = {
        {"BASELIB ", nullptr, 0, 0x4000001, 0},
        {"MEMLIB  ", nullptr, 0, 1, 0},
        {"HDFSLIB ", nullptr, 0, 1, 0},
        {"NOLIB   ", nullptr, TWV_OPEN_NOLIB, 0, 748},
        {"NEWLIB  ", d.c_str(), 0, 0x4000001, 0},          /* assigned from the path */
        {"BADLIB  ", "/nonexistent/dir", TWV_OPEN_NOLIB, 0, 193},
        {"BASELIB ", nullptr, TWV_OPEN_REFUSED, 0, 0},     /* member "NONE" does not exist */
    };
    for (int32_t on : {0, 1}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.libref) + " generic " + std::to_string(on));
            xoptbst("GENERIC", 7, on);
            // Messages of the case before would otherwise be counted for this one.
            qovs::current()->messages.clear();
            XoTable* got = nullptr;
            // Only the refused case asks for a member that does not exist. Its library is a valid
            // one, so the result separates a missing member from a missing library.
            const char* member = c.rc == TWV_OPEN_REFUSED ? "NONE" : "STATE";
            const int32_t pathLen = c.path != nullptr ? static_cast<int32_t>(std::strlen(c.path)) : 0;
            EXPECT_EQ(TwvOpenDataSet2(c.libref, static_cast<int32_t>(std::strlen(member)), member, &got, pathLen,
                                      c.path, 1, 1),
                      c.rc);
            // Checked for failed opens too, since an early return is where restoring the option is
            // most easily forgotten.
            EXPECT_EQ(generic(), on);
            if (c.note != 0) {
                EXPECT_EQ(notes(c.note), 1u);
            }
            if (c.rc == 0) {
                ASSERT_NE(got, nullptr);
                EXPECT_EQ(got->mode, c.mode);
                xoclose(got, 0);
            }
            // NEWLIB is assigned by the open itself. It is released here so that the second pass
            // has to assign it from the path again; for the other cases the result does not
            // matter.
            xhldas2("NEWLIB");
        }
    }
    // The last pass ran with the option on.
    xoptbst("GENERIC", 7, 0);
}

/* A grid channel reading from a byte buffer (raw: every map is the identity here). */
struct BufferChannel {
    QovGridChannel ch{};
    std::vector<uint8_t> bytes;
    size_t at = 0;
    BufferChannel() {
        // The channel finds its buffer through this pointer to the object itself, so a
        // BufferChannel must stay where it was built: a copy would still read from the original.
        ch.host = this;
        ch.read = [](QovGridChannel* c, void* buf, int64_t n, const uint32_t*) -> QovStatus {
            auto* self = static_cast<BufferChannel*>(c->host);
            // A negative length is refused before it is converted to an unsigned size. A read
            // beyond the end gives no partial data and leaves the position where it was.
            if (n < 0 || self->at + static_cast<size_t>(n) > self->bytes.size()) return QOV_S_EOD;
            std::memcpy(buf, self->bytes.data() + self->at, static_cast<size_t>(n));
            self->at += static_cast<size_t>(n);
            return QOV_OK;
        };
    }
    void put(const void* p, size_t n) {
        const auto* b = static_cast<const uint8_t*>(p);
        bytes.insert(bytes.end(), b, b + n);
    }
    // Appends one record as it travels on the channel: 32 bytes of blank-padded name, one byte of
    // kind and six int32, so 57 bytes, then the label. The parts are put one by one so that no
    // padding gets in. The name may have at most 32 characters.
    void record(const char* name, uint8_t kind, int32_t labelLen, const char* label) {
        char n[32];
        std::memset(n, ' ', 32);
        std::memcpy(n, name, std::strlen(name));
        put(n, 32);
        put(&kind, 1);
        // The reader hands the first five numbers on as attributes, so 8 is attr[0] and 0x20000000
        // is attr[3]. The sixth is the length of the label.
        const int32_t ints[6] = {8, 16, 2, 0x20000000, 7, labelLen};
        put(ints, sizeof ints);
        // With a null label the length is still written but no text follows, which is how the test
        // builds records with a wrong length.
        if (labelLen > 0 && label != nullptr) put(label, static_cast<size_t>(labelLen));
    }
};

// Reads two good records, one without and one with a label, then records whose label length cannot
// be right.
TEST_F(StoreService, NameInfoRecordsAreReadInChannelOrderAndBadLabelLengthsRefused) {
    BufferChannel bc;
    bc.record("CPTYID", 0, 0, nullptr);
    bc.record("EXPOSURE", 1, 5, "Label");
    state->gridChannel = &bc.ch;
    NameInfo recs[2]{};
    ASSERT_EQ(TwvGridReadNameInfo(state.get(), recs, 2), 0u);
    EXPECT_EQ(std::string(recs[0].name, 6), "CPTYID");
    EXPECT_EQ(recs[0].text, nullptr);                 /* length 0: nothing after the six int32 */
    EXPECT_EQ(recs[1].kind, 1);
    EXPECT_EQ(recs[1].attr[0], 8);
    EXPECT_EQ(recs[1].attr[3], 0x20000000);
    EXPECT_EQ(recs[1].textLength, 5);
    // The channel carries five letters without a terminating null, so the reader has to add one
    // for this comparison to hold.
    EXPECT_STREQ(recs[1].text, "Label");
    // The whole buffer must be used up: 57 bytes for the first record and 62 for the second, 119
    // together. A reader that took a byte too many or too few would end elsewhere.
    EXPECT_EQ(bc.at, bc.bytes.size());

    // One length is negative; the other is the largest int32, where adding one for a terminating
    // null would overflow.
    for (int32_t bad : {-1, 2147483647}) {
        SCOPED_TRACE(bad);
        BufferChannel b2;
        b2.record("A", 1, bad, nullptr);
        b2.record("B", 1, 0, nullptr);
        state->gridChannel = &b2.ch;
        NameInfo r2[2]{};
        // The status also shows when the length is refused. Had the reader tried to fetch
        // 2147483647 bytes, the buffer would have answered QOV_S_EOD instead.
        EXPECT_EQ(TwvGridReadNameInfo(state.get(), r2, 2), QOV_S_BADARG);
        EXPECT_EQ(r2[0].text, nullptr);
        EXPECT_EQ(r2[1].name[0], '\0');               /* the record after it stays unread */
    }
    // The channels are local to this test, while the state record lives until the fixture is gone.
    state->gridChannel = nullptr;
}

// Stands at file level because the loader function below must be a plain function pointer, and a
// lambda that captured a local could not become one.
int32_t gStoreEncoding = 0;

TEST_F(StoreService, TheSessionEncodingComesFromTheSettingWhenTheKernelSaysSo) {
    /* a loader table answering the export version and the store encoding */
    void* inst[202] = {};
    // The leading plus turns the lambda into a plain function pointer. The other slots stay null,
    // so HandleEncoding can call no loader service but these two here.
    inst[49] = reinterpret_cast<void*>(+[](void**) -> int32_t { return 131; });
    inst[50] = reinterpret_cast<void*>(+[](void**) -> int32_t { return gStoreEncoding; });
    state->riskEnv = inst;
    QOVLangService* ls = k.h->languageService;
    ASSERT_NE(ls, nullptr);
    auto real = ls->sessionEncoding;
    // Replaces the kernel's answer with the status that sends the caller to the setting. The real
    // function is kept in a variable and put back after the cases.
    ls->sessionEncoding = [](QOVLangService*) -> int32_t { return static_cast<int32_t>(TWV_S_SESSION_CEI); };
    struct Case {
        int32_t store;
        const char* setting;       /* "QOVNLS.QEL_SESSION_CEI", empty: not set */
        int32_t note;
    } cases[] = {
        {1, "", 2002},             /* no setting: UTF-8 is taken, as the store's */
        {1, "1", 2002},            /* the setting names UTF-8 */
        {1, "0", 2004},            /* the kernel's encoding differs from the store's */
    };
    // The order of the cases matters: the one without a setting must come first, because a value
    // set by a later case stays in the kernel.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting);
        gStoreEncoding = c.store;
        if (c.setting[0] != '\0') {
            const int64_t v = std::atoi(c.setting);
            // The name's length is given in characters, 22 for this one, and the value as a 64-bit
            // integer with its size in bytes.
            ASSERT_EQ(k.h->qovNameValueSet(k.h, L"QOVNLS.QEL_SESSION_CEI", 22, QOV_NV_SET, QOV_NV_INT64, &v,
                                           sizeof v, nullptr, nullptr),
                      QOV_OK);
        }
        qovs::current()->messages.clear();
        HandleEncoding(state.get(), 0);
        EXPECT_EQ(notes(c.note), 1u);
        // The block takes the store's encoding even when the session's differs, as in the third
        // case; the difference only changes which note is given.
        EXPECT_EQ(state->options.nameEncoding, c.store);
    }
    ls->sessionEncoding = real;
    // The call may leave a folding object in the state record. The record is plain memory that
    // frees nothing itself, so the object is destroyed here while the kernel still exists.
    if (state->runOptions.foldingObject != nullptr) {
        auto* fold = static_cast<QOVCollator*>(state->runOptions.foldingObject);
        fold->destroy(fold);
    }
    // The table is a local array, so the record must not keep its address after the test returns.
    state->riskEnv = nullptr;
}

// The list is built from its end, as each entry points to the next one. The function returns the
// entry itself, so the tests compare addresses.
TEST_F(StoreService, ComputedVariablesAreFoundWithoutRegardToCaseAtTheirLength) {
    TwvCompvar c{"PnL_Total", nullptr};
    TwvCompvar b{"Exposure", &c};
    TwvCompvar a{"VALUE", &b};
    EXPECT_EQ(TwvFindCompvar(&a, "pnl_total"), &c);
    EXPECT_EQ(TwvFindCompvar(&a, "EXPOSURE"), &b);
    // One letter too many must not match, and the next check has one too few. Together they rule
    // out a comparison that stops at the shorter of the two names.
    EXPECT_EQ(TwvFindCompvar(&a, "EXPOSURES"), nullptr);
    EXPECT_EQ(TwvFindCompvar(&a, "Exposur"), nullptr);
    // An empty list is a null pointer and simply finds nothing.
    EXPECT_EQ(TwvFindCompvar(nullptr, "VALUE"), nullptr);
}

}  // namespace

/*
** Tests of the client procedure's entry and exit: whole runs through
** quvirel and the real libmorvane.so with the tests' loader, and runs of
** the tests' build of the procedure (recording grid driver) in a session of
** this process: the options block the driver receives, the start-up
** failures, the run-time notes of the exit routine, RUN groups and QUIT.
*/
#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "qov/ext/qoveitem.h"
#include "qov/hostapi.h"
#include "qov/sup.h"
#include "montestore.h"
#include "scriptgeneral.h"
#include "supstate.h"
#include "testkit.h"
#include "testlib/mktprelude.h"
#include "testlib/recordgrid.h"
#include "testlib/stepfixture.h"
#include "client/front/morvane.h"
#include "cubedesc_test.h"
#include "client/scenario/versionlabels.h"

namespace {

namespace fs = std::filesystem;

std::string readAll(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

/* Lines of text holding needle. */
std::vector<std::string> linesWith(const std::string& text, const std::string& needle) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.find(needle) != std::string::npos) out.push_back(line);
    }
    return out;
}

/* ------------------------------------------------------ quvirel, real library */

struct ProgramRun {
    std::string out;   /* standard output */
    std::string log;   /* the log file */
    int highest = -1;  /* "highest return code" */
};

/* Run quvirel on program with the extension path given, in dir. */
ProgramRun runQuvirel(const TempDir& dir, const std::string& extPath, const std::string& body,
                      const std::string& env = "") {
    fs::path prog = dir.path / "run.prg";
    std::ofstream(prog) << "SETTING 'QUVIREL_EXTPATH' = '" << extPath << "';\n" << marketPrelude(dir.path.string())
                        << body;
    fs::path out = dir.path / "out.txt";
    fs::path log = dir.path / "run.log";
    std::string cmd = env + std::string(QUVIREL_PROGRAM) + " --log " + log.string() + " " + prog.string() + " > " +
                      out.string() + " 2>&1";
    int status = std::system(cmd.c_str());
    EXPECT_TRUE(WIFEXITED(status));
    ProgramRun r;
    r.out = readAll(out);
    r.log = readAll(log);
    auto l = linesWith(r.out, "highest return code ");
    if (!l.empty()) r.highest = std::atoi(l.back().substr(l.back().rfind(' ') + 1).c_str());
    return r;
}

const char kStep[] =
    "TAVREL TASK=RUNPROJECT PROJECT=DNPROJ CURRENCY=usd START_WORKER=2 END_WORKER=4 MAXHORIZON=100;\n"
    "  PERFORMANCE NODES=1 NTHREADS=4;\n"
    "  NODEINFO ROOTNODE='head1';\n"
    "  TRACE LEVEL=OPS START_REP=0;\n"
    "RUN;\n"
    "  QUERY (OBS=MAX) 'VaR by counterparty' CptyId;\n"
    "RUN;\n"
    "QUIT;\n";

TEST(MorvaneProgram, RunsAStepWithTheTestLoaderAndEndsWithTheStepsCode) {
    TempDir dir;
    std::string path = std::string(TESTLIB_SEFRANE) + ":" + BUILD_LIB_DIR;
    ProgramRun r = runQuvirel(dir, path, kStep);
    /* the run reaches the grid driver, which ends it: the step names no positions (975/408) */
    EXPECT_EQ(r.highest, 1012) << r.out;
    EXPECT_EQ(linesWith(r.log, "[975-408]").size(), 1u) << r.log;
    /* the start-up note names the server version */
    EXPECT_EQ(linesWith(r.log, "[975-2000]").size(), 1u) << r.log;
    EXPECT_NE(r.log.find(std::string("[975-2000] Server release (label, version): ") + GetServerVersionName(TWV_SERVER_VERSION) +
                         " 502"),
              std::string::npos) << r.log;
    /* NODEINFO on one machine, TRACE's replication below 1 */
    EXPECT_EQ(linesWith(r.log, "[975-416]").size(), 1u);
    EXPECT_EQ(linesWith(r.log, "[975-3932]").size(), 1u);
    /* the procedure journal reached the log with the level prefixes */
    EXPECT_EQ(linesWith(r.log, "NOTE: Loader instance of the test fixture created.").size(), 1u) << r.log;
    EXPECT_EQ(linesWith(r.log, "WARNING: The test fixture has no market data.").size(), 1u);
    EXPECT_EQ(linesWith(r.log, "Step ended: TAVREL return code 1012").size(), 1u);

    ProgramRun g = runQuvirel(dir, path, std::string("OPTIONS GENERIC;\n") + kStep);
    EXPECT_EQ(g.highest, 1012);
    EXPECT_TRUE(linesWith(g.log, "[975-2000]").empty()) << g.log;
    EXPECT_TRUE(linesWith(g.log, "[975-2273]").empty());
}

TEST(MorvaneProgram, RefusesAStepWithoutTaskAndARunWithoutTheLoader) {
    TempDir dir;
    std::string path = std::string(TESTLIB_SEFRANE) + ":" + BUILD_LIB_DIR;
    ProgramRun r = runQuvirel(dir, path, "TAVREL PROJECT=TESTPROJ;\nRUN;\nQUIT;\n");
    EXPECT_EQ(r.highest, 3000) << r.out;
    EXPECT_EQ(linesWith(r.log, "[975-45]").size(), 1u);

    /* a directory with the procedure but no loader extension */
    fs::create_directory(dir.path / "noloader");
    fs::create_symlink(fs::path(BUILD_LIB_DIR) / "libmorvane.so", dir.path / "noloader" / "libmorvane.so");
    ProgramRun n = runQuvirel(dir, (dir.path / "noloader").string(), kStep);
    EXPECT_EQ(n.highest, 1016) << n.out;
    EXPECT_EQ(linesWith(n.log, "[975-143]").size(), 1u) << n.log;
}

TEST(MorvaneProgram, StatementsThatCannotRunAsAWholeEndWith3000AfterTheirNote) {
    TempDir dir;
    std::string path = std::string(TESTLIB_SEFRANE) + ":" + BUILD_LIB_DIR;
    struct Case {
        const char* statement;
        const char* note;
    } cases[] = {
        {"  OUTVARS REPLACE=(UV1) ADD=(PL);\n", "[975-271]"},
        {"  HIERARCHY h1 (Region region);\n", "[975-3056]"},
        {"  CROSSCLASSVARS InstID Holding;\n", "[975-829]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.statement);
        ProgramRun r = runQuvirel(dir, path, std::string("TAVREL TASK=RUNPROJECT PROJECT=DNPROJ;\n") + c.statement +
                                                 "RUN;\nQUIT;\n");
        EXPECT_EQ(r.highest, 3000) << r.out;
        const std::vector<std::string> lines = linesWith(r.log, "[975-");
        ASSERT_FALSE(lines.empty()) << r.log;
        /* the statement's note is the last of the step */
        EXPECT_NE(lines.back().find(c.note), std::string::npos) << r.log;
    }
}

TEST(MorvaneProgram, TheMainRoadRunsThroughTheRealLibraryWithTheTestLoader) {
    TempDir dir;
    fs::create_directory(dir.path / "env");
    {
        qovt::Kernel k;
        ASSERT_EQ(qovt::writeMonteStore(k.h, (dir.path / "env" / "_tavrel_monte.qoveitem").string(), 3, {"RATE_USD"}),
                  0);
    }
    std::string path = std::string(TESTLIB_SEFRANE) + ":" + BUILD_LIB_DIR;
    const std::string step = "LIBRARY env '" + (dir.path / "env").string() +
                             "';\nTAVREL TASK=RUNPROJECT EXPPROJLIB=env SEED=12345;\nRUN;\nQUIT;\n";
    /* the front end's road ends in the grid driver: the step names no positions (975/408) */
    ProgramRun r = runQuvirel(dir, path, step);
    EXPECT_EQ(r.highest, 1012) << r.out << r.log;
    EXPECT_EQ(linesWith(r.log, "[975-408]").size(), 1u) << r.log;
    EXPECT_TRUE(linesWith(r.log, "[975-2034]").empty());
    /* a project store of export version 130 loads with note 2034 naming version 131 */
    ProgramRun v = runQuvirel(dir, path, "SETTING 'FAKESEFRANE.SLOT49' = '130';\n" + step);
    EXPECT_EQ(v.highest, 1012) << v.out;
    ASSERT_EQ(linesWith(v.log, "[975-2034]").size(), 1u) << v.log;
    EXPECT_NE(linesWith(v.log, "[975-2034]")[0].find("131"), std::string::npos);
    /* a failed data import ends the step with 1012 after note 120 */
    ProgramRun f = runQuvirel(dir, path, "SETTING 'FAKESEFRANE.SLOT3' = '1';\n" + step);
    EXPECT_EQ(f.highest, 1012) << f.out;
    EXPECT_EQ(linesWith(f.log, "[975-120]").size(), 1u) << f.log;
    EXPECT_TRUE(linesWith(f.log, "[975-408]").empty()) << f.log;
}

/* ------------------------------------------ A PRICE run against the scripted General */

namespace price {

const char kAck[] = "journal begin\njournal end\nwrite i32 8806\n";

/* The General's reads of n name-info records without texts, their values left to the blocks' own tests. */
std::string nameInfos(int n) {
    std::string s;
    for (int i = 0; i < n; ++i)
        s += "read text 32 any\nread bytes 1 any\nread i32 any\nread i32 any\nread i32 any\nread i32 any\n"
             "read i32 any\nread i32 0\n";
    return s;
}

/* Repeated script items. */
std::string times(int n, const std::string& item) {
    std::string s;
    for (int i = 0; i < n; ++i) s += item;
    return s;
}

/*
** The start of every session of the program's steps: the handshake and the
** options block (its content tested with the options; here its items and
** their lengths).
*/
std::string handshakeAndOptions() {
    std::string s = "read i32 8811\nread i32 724\nwrite i32 8806\njournal begin\njournal end\nread i32 5\nskip 20\n";
    s += "read bytes 672 any\nread i32 113\nread i32 any\nread i32 any\nread i32 32\nread bytes 32 any\n"
         "read bytes 48 any\nread f64 any\nread f64 any\nread i32 any\nread bytes 32 any\nread bytes 3 any\n";
    s += times(9, "read i32 any\n") + "read f64 any\nread i32 24\nread text 24 \"(A PROTOLIBS=(T:F:NONE))\"\n";
    s += "read i32 0\nread i32 1\nread i32 any\n" + times(9, "read i32 any\n") + "read i32 0\nread i32 0\nread i32 0\n";
    s += times(9, "read i32 any\n") + kAck + "read i32 0\nread i32 0\n";
    return s;
}

/*
** The whole grid session of the program below: handshake; options block
** (its content tested with the options; here its items and their lengths);
** environment images, user files, horizons, output variables, scenario
** cash-flow objects, base case and the twelve market states of the table;
** reference data and parameter matrices; position descriptions, scenario
** cash flows and the market-data descriptions of supplied states; the
** acknowledgements, schemas, position map and the 25 rows; the status after
** pricing, user files removed, the end's acknowledgement; the query
** preparation; at QUIT the end-of-queries word, the journals and the
** end-of-session word.
*/
std::string script(bool cube = false) {
    std::string s = handshakeAndOptions();
    s += "read i32 12\nread text 12 \"PROJECTSTORE\"\nread i32 10\nread text 10 \"DATASTORE!\"\n" + std::string(kAck);
    s += "read i32 0\n" + std::string(kAck);                                     /* no user files */
    s += "read i32 3\nread i32 12\nread i32 0\nread i32 3\nread f64 23391\nread f64 23392\nread f64 23393\n";
    s += "read i32 4\n" + nameInfos(4) + "read i32 0\nread i32 0\nread i32 0\n";  /* output variables */
    s += "read i32 0\n";                                                         /* scenario cash-flow objects */
    s += "read i32 32\nread bytes 32 any\n";                                      /* base case */
    s += "read i32 0\nrepeat 12\nread i32 32\nread bytes 32 any\nend\nread i32 0\n";   /* the table's states */
    s += "read i32 0\nread i32 0\n" + std::string(kAck);                        /* reference data, matrices */
    s += "read i32 4\n" + nameInfos(4) + "read i32 0\nread i32 0\nread i32 0\nread i32 0\n";
    s += "read i32 0\nread i32 0\n";                                             /* scenario cash flows */
    s += "read i32 4\n" + nameInfos(4);                                          /* market data of the states */
    s += std::string(kAck) + kAck + kAck + "read i32 0\nread i32 0\n";
    s += "write i32 8806\nread i32 4\nread bytes 16 10000006080000060000000508000006\nread i32 0\nread i32 0\n"
         "read i32 40\n";
    for (int i = 1; i <= 25; ++i) {
        s += "read i32 40\nread bytes 40 any\n";
        if (i % 2 == 0) s += "read i32 -1\njournal begin\njournal end\n";
    }
    s += "read i32 0\nread i32 0\nwrite i32 8806\n";                             /* priced */
    s += "journal begin\njournal end\nread i32 0\n" + std::string(kAck) + "read i32 0\n" + kAck;   /* removal */
    if (cube) {
        /* the end of step 32; the file names of the cube's two nodes, no FX spots; step 34; the InstID values */
        s += std::string(kAck) + times(2, "write text \"\\0\"*6808\n") + "write i32 0\n" + kAck + "write i32 7\n";
    } else {
        s += std::string(kAck) + kAck;                                           /* ends of steps 32 and 34 */
    }
    s += std::string(kAck) + kAck;                                               /* prepared for queries */
    s += "read i32 0\njournal begin\njournal end\nread i32 0\n";   /* QUIT: end of queries, journals, end of session */
    return s;
}

/*
** The grid session of a QUERY step on the cube the PRICE run above left,
** which the General loads before its queries: handshake, options and job
** information; the cube's horizons as the PRICE run sent them, its four
** output variables and market-data descriptions; the expiry and alert
** times and the file names of its two nodes; the two acknowledgements of
** the load; no FX spots, the stored metadata image and no static data; the
** acknowledgement, the cross-class variable; no schemas, key variables or
** parameter matrices; the query preparation; the RUN group's statistics
** query, answered with no rows; at QUIT the end of queries, the journals
** and the end of the session.
*/
std::string queryScript() {
    std::string s = handshakeAndOptions();
    s += "read i32 0\nread i32 3\nread i32 12\nread i32 0\nread i32 3\nread f64 23391\nread f64 23392\nread f64 23393\n";
    s += "read i32 4\n" + nameInfos(4) + "read i32 0\nread i32 0\nread i32 0\n";  /* output variables */
    s += "read i32 4\n" + nameInfos(4);                                          /* market-data descriptions */
    /* the two nodes' file names: as the General named them to the PRICE run, none */
    s += "read f64 any\nread f64 any\nread bytes 12296 " + std::string(2 * 12296, '0') + "\n";
    s += std::string(kAck) + kAck;
    s += "read i32 0\nread i32 12\nread text 12 \"PROJECTSTORE\"\nread i32 0\n" + std::string(kAck);
    s += "read i32 1\n" + nameInfos(1);                                          /* CROSSCLASSVARS InstID */
    s += "read i32 0\nread i32 0\nread i32 0\n" + std::string(kAck);          /* schemas, keys, matrices */
    s += std::string(kAck) + kAck;                                               /* prepared for queries */
    /* the statistics query of the RUN group: its options and record, answered with no rows */
    s += "read bytes 220 any\nwrite i32 8809\njournal begin\njournal end\nwrite i32 0\njournal begin\njournal end\n";
    s += "read i32 0\njournal begin\njournal end\nread i32 0\n";   /* QUIT: end of queries, journals, end of session */
    return s;
}

/* The program: market data, the 25 positions and a states table of a base case, 3 horizons and 4 replications. */
std::string program(const TempDir& dir, const std::string& cube = "", const std::string& statements = "") {
    std::ofstream(dir.path / "book.csv") << [] {
        std::string t = "InstType,InstID,Holding\n";
        for (int i = 1; i <= 25; ++i) t += "BOND,P" + std::to_string(i) + "," + std::to_string(i) + "\n";
        return t;
    }();
    std::ofstream(dir.path / "mystates.csv") << [] {
        std::string t = "AnalysisName,SimulationReplication,SimulationTime,_date_,RATE_USD,FX_EURUSD\n"
                        "BASECASE,0,0,23390,0.05,1.1\n";
        for (int r = 1; r <= 4; ++r)
            for (int h = 1; h <= 3; ++h)
                t += "SIM," + std::to_string(r) + "," + std::to_string(h) + "," + std::to_string(23390 + h) +
                     ",0.05,1.1\n";
        return t;
    }();
    fs::create_directory(dir.path / "env");
    std::ofstream(dir.path / "env" / "_tavrel_proj.qoveitem") << "PROJECTSTORE";
    std::ofstream(dir.path / "env" / "_tavrel_data.qoveitem") << "DATASTORE!";
    const std::string d = dir.path.string();
    return "OPTIONS GENERIC CMPOPT='(A)' PROTOLIBS='NONE';\n"
           "IMPORT TABLE work.book FROM '" + d + "/book.csv' COLUMNS=(InstType $ 8 InstID $ 8 Holding N);\n"
           "IMPORT TABLE work.mystates FROM '" + d + "/mystates.csv' COLUMNS=(AnalysisName $ 12 "
           "SimulationReplication N SimulationTime N _date_ N RATE_USD N FX_EURUSD N);\n"
           "LIBRARY env '" + d + "/env';\n"
           "TAVREL TASK=PRICE EXPPROJLIB=env PROJECT=TESTPROJ INSTDATA=work.book DATA=work.mystates "
           "CUBEDATETIME='01JAN2024:00:00:00'dt PROGRESS=work.prog" + cube + ";\n"
           "  CROSSCLASSVARS InstID;\n  PERFORMANCE NTHREADS=2;\n" + statements + "RUN;\nQUIT;\n"
           "EXPORT TABLE work.prog TO '" + d + "/prog.csv';\n";
}

/* A program run through quvirel against the scripted General of a session script, and the General's transcript. */
struct ScriptedRun {
    ProgramRun run;
    std::string transcript;
};
ScriptedRun runScripted(const TempDir& dir, const std::string& script, const std::string& program) {
    qovt::ScriptedGeneral general(script);
    std::string env;
    for (const std::string& e : general.environment(5000)) env += e + " ";
    const std::string path = std::string(qovt::scriptedGeneralDir()) + ":" + TESTLIB_SEFRANE + ":" + BUILD_LIB_DIR;
    ScriptedRun s{runQuvirel(dir, path, program, env), {}};
    s.transcript = general.transcript();
    return s;
}

}  // namespace price

TEST(MorvaneProgram, APriceStepRunsItsWholeGridSessionAgainstTheScriptedGeneral) {
    TempDir dir;
    const price::ScriptedRun run = price::runScripted(dir, price::script(), price::program(dir));
    const ProgramRun& r = run.run;
    EXPECT_EQ(r.highest, 0) << r.out << r.log;
    const std::string& t = run.transcript;
    EXPECT_EQ(t.find("MISMATCH"), std::string::npos) << t;
    EXPECT_NE(t.find("END"), std::string::npos) << t;
    EXPECT_EQ(linesWith(r.log, "[975-12]").size(), 1u) << r.log;
    /* the progress rows frame the run */
    const std::string rows = readAll(dir.path / "prog.csv");
    EXPECT_EQ(linesWith(rows, "TWV_PRICE,TWV_PRICE_INIT").size(), 1u) << rows;
    EXPECT_EQ(linesWith(rows, "TWV_PRICE,TWV_PRICE_FINI").size(), 1u) << rows;
    EXPECT_TRUE(linesWith(rows, "TWV_PRICE_ERR").empty()) << rows;
}

/*
** The same run with a cube: its descriptor holds the items of the run in
** the order they were written; a QUERY of the cube reads it back; a cube
** that would need an object this build cannot store is refused before the
** grid is used.
*/
TEST(MorvaneProgram, APriceStepWithACubeLeavesItsDescriptorAndAQueryReadsIt) {
    TempDir dir;
    const std::string d = dir.path.string();
    fs::create_directory(dir.path / "cubefiles");
    const std::string cube = " CUBE='" + d + "/x' FILESPREFIX='" + d + "/cubefiles/x'";
    const std::string path = std::string(qovt::scriptedGeneralDir()) + ":" + TESTLIB_SEFRANE + ":" + BUILD_LIB_DIR;
    {
        qovt::ScriptedGeneral general(price::script(true));
        std::string env;
        for (const std::string& e : general.environment(5000)) env += e + " ";
        ProgramRun r = runQuvirel(dir, path, price::program(dir, cube), env);
        EXPECT_EQ(r.highest, 0) << r.out << r.log;
        const std::string t = general.transcript();
        EXPECT_EQ(t.find("MISMATCH"), std::string::npos) << t;
        EXPECT_NE(t.find("END"), std::string::npos) << t;
    }
    const fs::path desc = dir.path / "x.rskcdesc";
    ASSERT_TRUE(fs::exists(desc));
    const std::vector<std::string> members = cubedesc::descriptorMembers(desc);
    const std::vector<std::string> order = {
        "Version",  "RiskMetastore", "RiskDatastore", "CubeInfo", "Horizons", "OutVars", "MktVarDescs",
        "OutData",  "Options",       "NNodes",        "BaseCase", "InstTypeWithPos",     "Machine0",
        "Machine1", "FxSpots",       "ClassVars",     "ClassVarNameInfo"};
    EXPECT_EQ(members, order);

    /* a QUERY reads the cube back, and the General loads it from the blocks the cube keeps: the metadata store only */
    qovt::ScriptedGeneral general(price::queryScript());
    std::string env;
    for (const std::string& e : general.environment(5000)) env += e + " ";
    ProgramRun q = runQuvirel(dir, path,
                              "OPTIONS GENERIC CMPOPT='(A)' PROTOLIBS='NONE';\nLIBRARY env '" + d + "/env';\n"
                              "TAVREL TASK=QUERY CUBE='" + d + "/x' PROJECT=TESTPROJ DEBUG;\n"
                              "  OUTPUT SIMSTAT=work.ss;\n  QUERY 'Portfolio';\nRUN;\nQUIT;\n",
                              env);
    const std::string t = general.transcript();
    EXPECT_EQ(t.find("MISMATCH"), std::string::npos) << t;
    EXPECT_NE(t.find("END"), std::string::npos) << t;
    for (const char* refused : {"[975-401]", "[975-432]", "[975-3914]", "[975-655]", "[975-13]"})
        EXPECT_TRUE(linesWith(q.log, refused).empty()) << refused << q.log;
    EXPECT_EQ(q.highest, 0) << q.log;
    /* the debug trace names every object read, in the bundle's order */
    std::string traced;
    for (const std::string& l : linesWith(q.log, "[975-545]")) traced += l.substr(l.rfind(' ') + 1) + " ";
    EXPECT_EQ(traced, "VERSION OPTIONS NNODES CUBEINFO OUTPUT MKTVARDESCS HORIZONS CFDATES FXSPOTS BASECASE "
                      "CLASSVARS MACHINENAMES HIERARCHY INSTTYPEWITHPOS STATISTICS COMPVARS UIDEFAULTS "
                      "BENCHMARKDESCS SCHEMA CPTYVARDESCS CPTYOUTVARDESCS MITVARDESCS ECONDATA UIEXTLINKS "
                      "USERFILES OUTVARS ")
        << q.log;
    EXPECT_EQ(
        linesWith(
            q.log,
            "[975-546] Cube record read or written (operation, kind, index or machine, name): READ NAMEINFO 0 InstID")
            .size(),
        1u)
        << q.log;

    /* a hierarchy is no longer refused before connecting (this run has no grid to answer; BondPortfolioHierarchy stores one) */
    fs::remove(desc);
    ProgramRun h = runQuvirel(dir, path, price::program(dir, cube, "  HIERARCHY H1 (InstID);\n"));
    EXPECT_TRUE(linesWith(h.log, "not available in this build").empty()) << h.log;
    EXPECT_EQ(linesWith(h.log, "[975-138]").size(), 1u) << "the run went on to the grid's handshake\n" << h.log;
}

/* ------------------------------------------ A RUNPROJECT run over a history */

namespace history {

using price::handshakeAndOptions;
using price::kAck;
using price::nameInfos;
using price::times;

/*
** The grid session of a RUNPROJECT step of the historical project over
** eight daily rows: as the PRICE run's, but the market-data descriptions
** and the base case of the current data come before the states, which are
** five windows of the horizons 1 to 3 as changes, and the General
** acknowledges them once more after the first return file.
*/
std::string script() {
    std::string s = handshakeAndOptions();
    s += "read i32 12\nread text 12 \"PROJECTSTORE\"\nread i32 10\nread text 10 \"DATASTORE!\"\n" + std::string(kAck);
    s += "read i32 0\n" + std::string(kAck);                                     /* no user files */
    s += "read i32 3\nread i32 1\nread i32 2\nread i32 3\nread f64 23391\nread f64 23392\nread f64 23393\n";
    s += "read i32 4\n" + nameInfos(4) + "read i32 0\nread i32 0\nread i32 0\n";  /* output variables */
    s += "read i32 4\n" + nameInfos(4);                                          /* market data */
    s += "read i32 0\n";                                                         /* scenario cash-flow objects */
    s += "read i32 32\nread bytes 32 any\n";                                      /* base case */
    s += "read i32 1\nrepeat 15\nread i32 16\nread bytes 16 any\nend\nread i32 0\n";   /* the windows' states */
    s += "read i32 0\nread i32 0\n" + std::string(kAck);                        /* reference data, matrices */
    s += "read i32 4\n" + nameInfos(4) + "read i32 0\nread i32 0\nread i32 0\nread i32 0\n";
    s += "read i32 0\nread i32 0\n";                                             /* scenario cash flows */
    s += std::string(kAck) + kAck + kAck + kAck + "read i32 0\nread i32 0\n";  /* with the states' */
    s += "write i32 8806\nread i32 4\nread bytes 16 10000006080000060000000508000006\nread i32 0\nread i32 0\n"
         "read i32 40\n";
    for (int i = 1; i <= 25; ++i) {
        s += "read i32 40\nread bytes 40 any\n";
        if (i % 2 == 0) s += "read i32 -1\njournal begin\njournal end\n";
    }
    s += "read i32 0\nread i32 0\nwrite i32 8806\n";                             /* priced */
    s += "journal begin\njournal end\nread i32 0\n" + std::string(kAck) + "read i32 0\n" + kAck;   /* removal */
    s += std::string(kAck) + kAck;                                               /* ends of steps 32 and 34 */
    s += std::string(kAck) + kAck;                                               /* prepared for queries */
    s += "read i32 0\njournal begin\njournal end\nread i32 0\n";   /* QUIT: end of queries, journals, end of session */
    return s;
}

/* The program: the 25 positions of the PRICE program and a daily history of eight rows up to the base date. */
std::string program(const TempDir& dir) {
    std::ofstream(dir.path / "book.csv") << [] {
        std::string t = "InstType,InstID,Holding\n";
        for (int i = 1; i <= 25; ++i) t += "BOND,P" + std::to_string(i) + "," + std::to_string(i) + "\n";
        return t;
    }();
    std::ofstream(dir.path / "daily.csv") << [] {
        std::string t = "DATE,RATE_USD,FX_EURUSD\n";
        for (int i = 0; i < 8; ++i)
            t += std::to_string(23383 + i) + "," + std::to_string(0.05 + 0.001 * i) + "," + std::to_string(1.1) + "\n";
        return t;
    }();
    fs::create_directory(dir.path / "env");
    std::ofstream(dir.path / "env" / "_tavrel_proj.qoveitem") << "PROJECTSTORE";
    std::ofstream(dir.path / "env" / "_tavrel_data.qoveitem") << "DATASTORE!";
    const std::string d = dir.path.string();
    return "OPTIONS GENERIC CMPOPT='(A)' PROTOLIBS='NONE';\n"
           "IMPORT TABLE work.book FROM '" + d + "/book.csv' COLUMNS=(InstType $ 8 InstID $ 8 Holding N);\n"
           "IMPORT TABLE work.mkthist FROM '" + d + "/daily.csv' COLUMNS=(DATE N RATE_USD N FX_EURUSD N);\n"
           "LIBRARY env '" + d + "/env';\n"
           "TAVREL TASK=RUNPROJECT EXPPROJLIB=env PROJECT=HISTPROJ INSTDATA=work.book "
           "CUBEDATETIME='01JAN2024:00:00:00'dt PROGRESS=work.prog;\n"
           "  CROSSCLASSVARS InstID;\n  PERFORMANCE NTHREADS=2;\nRUN;\nQUIT;\n"
           "EXPORT TABLE work.prog TO '" + d + "/prog.csv';\n";
}

}  // namespace history

/*
** A RUNPROJECT step of a historical project through quvirel runs as a
** PRICE run: its golden grid session, the FINI row, exit code 0.
*/
TEST(MorvaneProgram, ARunprojectStepOverAHistoryRunsItsGridSessionAgainstTheScriptedGeneral) {
    TempDir dir;
    const price::ScriptedRun run = price::runScripted(dir, history::script(), history::program(dir));
    const ProgramRun& r = run.run;
    EXPECT_EQ(r.highest, 0) << r.out << r.log;
    const std::string& t = run.transcript;
    EXPECT_EQ(t.find("MISMATCH"), std::string::npos) << t;
    EXPECT_NE(t.find("END"), std::string::npos) << t;
    const std::string rows = readAll(dir.path / "prog.csv");
    EXPECT_EQ(linesWith(rows, "TWV_PRICE,TWV_PRICE_FINI").size(), 1u) << rows;
    EXPECT_TRUE(linesWith(rows, "TWV_PRICE_ERR").empty()) << rows;
}


/* ------------------------------------------ A DISTRIBUTE run against the scripted General */

namespace distribute {

using price::handshakeAndOptions;
using price::kAck;
using price::nameInfos;
using price::times;

/*
** The grid session of a DISTRIBUTE step of the PRICE program's portfolio:
** handshake and options (as the PRICE run's), no scenario cash-flow
** objects, the environment files, no user files; the position
** descriptions, map and 25 rows; journals, no scenario cash flows; the
** written cube's file names and the InstID values; the end of the session.
*/
std::string script() {
    std::string s = handshakeAndOptions();
    s += "read i32 0\n";                                                         /* scenario cash-flow objects */
    s += "read i32 12\nread text 12 \"PROJECTSTORE\"\nread i32 10\nread text 10 \"DATASTORE!\"\n" + std::string(kAck);
    s += "read i32 0\n" + std::string(kAck);                                     /* no user files */
    s += "read i32 4\n" + nameInfos(4) + "read i32 0\nread i32 0\nread i32 0\n";  /* position descriptions */
    s += "write i32 8806\nread i32 4\nread bytes 16 any\nread i32 0\nread i32 0\nread i32 40\n";
    for (int i = 1; i <= 25; ++i) {
        s += "read i32 40\nread bytes 40 any\n";
        if (i % 2 == 0) s += "read i32 -1\njournal begin\njournal end\n";
    }
    s += "read i32 0\nread i32 0\n";
    s += "journal begin\njournal end\nread i32 0\nread i32 any\n";              /* no scenario cash flows */
    s += times(2, "write text \"\\0\"*6808\n") + "write i32 7\n";          /* file names, InstID values */
    s += "journal begin\njournal end\nread i32 0\n";                           /* the end of the session */
    return s;
}

}  // namespace distribute


/*
** A DISTRIBUTE step of the PRICE program's portfolio through quvirel: the
** grid session in its order, the progress rows, and the cube descriptor
** with the objects of the step in their order.
*/
TEST(MorvaneProgram, ADistributeStepSpreadsItsPortfolioAndWritesTheCube) {
    TempDir dir;
    const std::string d = dir.path.string();
    fs::create_directory(dir.path / "cubefiles");
    std::string prog = price::program(dir, " CUBE='" + d + "/x' FILESPREFIX='" + d + "/cubefiles/x'");
    prog.replace(prog.find("TASK=PRICE"), 10, "TASK=DISTRIBUTE");
    prog.replace(prog.find(" DATA=work.mystates"), 19, "");
    const price::ScriptedRun run = price::runScripted(dir, distribute::script(), prog);
    const ProgramRun& r = run.run;
    EXPECT_EQ(r.highest, 0) << r.out << r.log;
    const std::string& t = run.transcript;
    EXPECT_EQ(t.find("MISMATCH"), std::string::npos) << t;
    EXPECT_NE(t.find("END"), std::string::npos) << t;
    const std::string rows = readAll(dir.path / "prog.csv");
    EXPECT_EQ(linesWith(rows, "TWV_DIST_PORT,TWV_DIST_PORT_INIT").size(), 1u) << rows;
    EXPECT_EQ(linesWith(rows, "TWV_DIST_PORT,TWV_DIST_PORT_FINI").size(), 1u) << rows;
    EXPECT_TRUE(linesWith(rows, "_ERR").empty()) << rows;
    const std::vector<std::string> members = cubedesc::descriptorMembers(dir.path / "x.rskcdesc");
    std::string all;
    for (const std::string& m : members) all += m + " ";
    /* the environment's current market data is the base case kept with the cube */
    EXPECT_EQ(all, "Version RiskMetastore RiskDatastore PositionInfo QuadPosInfo CubeInfo OutData MktVarDescs "
                   "OutVars Options NNodes BaseCase InstTypeWithPos HorizonStatement Machine0 Machine1 ClassVars "
                   "ClassVarNameInfo ");
}

/* ------------------------------------------ The tests' build, in this process */

int64_t gNowMs = 0;
int64_t fixedClock() { return gNowMs; }

class MorvaneStep : public ProcedureStepTest {
protected:
    bool withMarket = true;   /* the loader's market data imported before each program */

    /* Run a program; logText receives its host messages, one "[group-number] args" a line. */
    int32_t run(const std::string& program) {
        return runText((withMarket ? marketPrelude(dir.path.string()) : std::string()) + program, " Host message",
                       ": ");
    }
    size_t count(const std::string& needle) { return linesWith(logText, needle).size(); }
};

TEST_F(MorvaneStep, TheGridDriverReceivesTheOptionsBlockOfTheStatement) {
    ASSERT_EQ(run("TAVREL TASK=RUNPROJECT PROJECT=DNPROJ QUERY_BLOCK_SIZE=4096 ALONGSIDE_BLOCK_SIZE=1000\n"
                  "       POSITION_GROUP=7 MAXHORIZON=0 TRACELOGSIZE=3 G ALIGN=MID PRCQUIETFLAG=FIRST;\n"
                  "  TESTUI;\nRUN;\nQUIT;\n"),
              0)
        << logText;
    /* a TESTUI statement makes the run a replay: the driver gets interactive mode -1 */
    ASSERT_GT(record()->calls, 0);
    int32_t mode = 0;
    std::memcpy(&mode, reinterpret_cast<const uint8_t*>(&record()->options) + 32, 4);
    EXPECT_EQ(mode, -1);
    const int32_t replayCalls = record()->calls;

    ASSERT_EQ(run("OPTIONS THREADS=0;\n"
                  "TAVREL TASK=RUNPROJECT PROJECT=DNPROJ QUERY_BLOCK_SIZE=4096 ALONGSIDE_BLOCK_SIZE=1000\n"
                  "       POSITION_GROUP=7 MAXHORIZON=0 TRACELOGSIZE=3 G ALIGN=MID PRCQUIETFLAG=FIRST;\n"
                  "RUN;\nQUIT;\n"),
              0)
        << logText;
    const RecordedGrid* r = record();
    ASSERT_EQ(r->calls, replayCalls + 2); /* at RUN and again at QUIT */
    const auto* b = reinterpret_cast<const uint8_t*>(&r->options);
    auto i32 = [&](size_t off) { int32_t v; std::memcpy(&v, b + off, 4); return v; };
    /* the fields this branch sets, by byte offset */
    struct Field { size_t offset; int32_t value; } fields[] = {
        {12, 360},                      /* MAXHORIZON=0 */
        {16, 1},                        /* threads default on one machine */
        {20, -3},                       /* TRACELOGSIZE=3 G */
        {32, 0},                        /* batch */
        {44, 77},                       /* ALIGN=MID */
        {76, 0x4 | 0x8 | 0x40},         /* PRC FIRST, RFT and SCORE YES for PRICE */
        {636, 4096},
        {648, 7},
        {656, 1000},
    };
    for (const Field& f : fields) EXPECT_EQ(i32(f.offset), f.value) << "offset " << f.offset;
    EXPECT_EQ(i32(24) & 0x8, 0);                 /* not GENERIC */
    EXPECT_EQ(i32(36) & (0x8 | 0x80000), 0x8 | 0x80000); /* base case on, zero holdings valued */
    EXPECT_EQ(count("[975-630]"), 1u);           /* the threads default is reported */
}

TEST_F(MorvaneStep, StartUpFailuresEndWith1016AfterTheirNote) {
    withMarket = false;   /* the run ends before any table is read */
    /* the procedure pool cannot be created */
    auto realPool = k.h->qovPoolCreate;
    k.h->qovPoolCreate = [](QOVHandle*, const QOVPoolParams*, const QOVChar*, QOVJournal*) -> QOVPool* {
        return nullptr;
    };
    EXPECT_EQ(run("TAVREL TASK=RUNPROJECT PROJECT=DNPROJ;\nRUN;\nQUIT;\n"), 1016);
    EXPECT_EQ(count("[975-25]"), 1u) << logText;
    k.h->qovPoolCreate = realPool;

    /* the loader cannot make an instance */
    ASSERT_EQ(qovh_set_text(k.h, "FAKESEFRANE.INSTANCE", "FAIL"), QOV_OK);
    EXPECT_EQ(run("TAVREL TASK=RUNPROJECT PROJECT=DNPROJ;\nRUN;\nQUIT;\n"), 1016);
    EXPECT_EQ(count("[975-144]"), 1u) << logText;
    ASSERT_EQ(qovh_set_text(k.h, "FAKESEFRANE.INSTANCE", ""), QOV_OK);

    /* a start-up buffer cannot be taken: the exit handler frees what exists */
    static QOVPool* (*gReal)(QOVHandle*, const QOVPoolParams*, const QOVChar*, QOVJournal*) = nullptr;
    gReal = realPool;
    k.h->qovPoolCreate = [](QOVHandle* h, const QOVPoolParams* p, const QOVChar* n, QOVJournal* j) -> QOVPool* {
        QOVPool* pool = gReal(h, p, n, j);
        if (pool != nullptr && std::wcscmp(n, L"TAVREL Pool") == 0) qovh_pool_fail_after(pool, 3);
        return pool;
    };
    EXPECT_EQ(run("TAVREL TASK=RUNPROJECT PROJECT=DNPROJ;\nRUN;\nQUIT;\n"), 1016);
    k.h->qovPoolCreate = realPool;
    EXPECT_EQ(count("[975-25]"), 1u) << logText;
    EXPECT_EQ(record()->calls, 0);
}

TEST_F(MorvaneStep, TheExitRoutineReportsTheRunTimeAgainstTheMaximum) {
    qovs_set_clock(fixedClock);
    struct Case {
        int32_t maxRunTime;
        int64_t elapsedMs;
        const char* prefix;    /* OPTIONS before the step */
        std::vector<const char*> notes;
        std::vector<const char*> absent;
    } cases[] = {
        {100, 90000, "", {"[975-2181] Host message: 90"}, {"[975-2184]", "[975-2183]"}},
        {100, 91000, "", {"[975-2181] Host message: 91", "[975-2184] Host message: 91 100"}, {"[975-2183]"}},
        {100, 101000, "", {"[975-2183] Host message: 101 100"}, {"[975-2184]"}},
        {100, 400, "", {"[975-2182] Host message: 400"}, {"[975-2181]", "[975-2184]"}},
        {100, 95000, "OPTIONS GENERIC;\n", {"[975-2184] Host message: 95 100"}, {"[975-2181]"}},
        {0, 95000, "", {}, {"[975-2181]", "[975-2182]", "[975-2184]"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.maxRunTime << " " << c.elapsedMs << " " << c.prefix);
        gNowMs = 1000000 + c.elapsedMs;
        fixture(1, c.maxRunTime, 1000000);
        EXPECT_EQ(run(std::string(c.prefix) + "TAVREL TASK=RUNPROJECT PROJECT=DNPROJ;\nRUN;\n"), 0) << logText;
        for (const char* n : c.notes) EXPECT_EQ(count(n), 1u) << n << "\n" << logText;
        for (const char* n : c.absent) EXPECT_EQ(count(n), 0u) << n;
        run("OPTIONS NOGENERIC;\n");
    }
}

TEST_F(MorvaneStep, LaterGroupsWalkOnlyNewStatementsAndQuitEndsTheRun) {
    /* the empty second group keeps the resume statement: the QUERY group is still walked */
    ASSERT_EQ(run("TAVREL TASK=RUNPROJECT PROJECT=DNPROJ;\nRUN;\nRUN;\n  QUERY 'a' x;\n  TAVREL TASK=QUERY;\nRUN;\nQUIT;\n"), 0)
        << logText;
    const RecordedGrid* r = record();
    EXPECT_EQ(r->calls, 4);           /* three RUN groups and QUIT */
    EXPECT_EQ(r->runGroupCount, 4);
    EXPECT_EQ(r->pendingQueries, 1);  /* kept once, not again at QUIT */
    EXPECT_EQ(r->taskKind, 0);        /* the later procedure statement is skipped */
    /* a repaired syntax error ends the step at the next group with the parser's status */
    fixture(0, 0, 0);
    EXPECT_EQ(run("TAVREL TASK=RUNPROJECT NOSUCHOPTION=1;\nRUN;\nQUIT;\n"), 8) << logText;
    EXPECT_EQ(record()->calls, 0);
}


TEST_F(MorvaneStep, StatementsThatCannotRunEndTheStepWithTheirCode) {
    std::ofstream(dir.path / "nodes.csv") << "NODE,ROLE\nw1,W\nskipped,\nhead,R\n";
    std::ofstream(dir.path / "badnodes.csv") << "NODE,ROLE\nw1,W\nw2,X\n";
    std::string grid = "SET GRIDHOST = 'head'; SET GRIDINSTALLLOC = '/opt/grid';\n";
    std::string overrides(2100, ' ');
    overrides += "NODES=8";
    struct Case {
        std::string program;
        int32_t rc;
        const char* note;          /* a note the step writes */
        int32_t nodes;             /* nodes requested at the grid driver, when it ran */
        int32_t workers;
    } cases[] = {
        {grid + "TAVREL TASK=RUNPROJECT PROJECT=DNPROJ;\n NODEINFO NODEDS=work.nodes WORKERLIST=(w1);\nRUN;\nQUIT;\n", 3000,
         "[975-371]", 0, 0},
        {grid + "TAVREL TASK=RUNPROJECT PROJECT=DNPROJ;\n NODEINFO ROOTNODE='r';\nRUN;\nQUIT;\n", 3000, "[975-358]", 0, 0},
        {"IMPORT TABLE work.nodes FROM '" + (dir.path / "nodes.csv").string() + "';\n" + grid +
             "TAVREL TASK=RUNPROJECT PROJECT=DNPROJ;\n PERFORMANCE NODES=3;\n NODEINFO NODEDS=work.nodes;\nRUN;\nQUIT;\n",
         0, "", 2, 1},
        {"TAVREL TASK=RUNPROJECT PROJECT=DNPROJ ALERTDATETIME='01JAN2021:10:00:01'dt EXPIREDATETIME='01JAN2021:10:00:00'dt;\nRUN;\n",
         3000, "[975-418]", 0, 0},
        {"TAVREL TASK=RUNPROJECT PROJECT=DNPROJ CFOBS_IN_BATCH=-1;\nRUN;\n", 3000, "[975-2554]", 0, 0},
        {"TAVREL TASK=QUERY KEEPALLINSTTYPES=YES;\nRUN;\n", 1012, "[975-134] Host message: KEEPALLINSTTYPES", 0, 0},
        /* the interactive kind and DEBUG_NOERROR report a failure with note 701 and end with 0 */
        {"TAVREL TASK=CUBEINFO CFOBS_IN_BATCH=-1;\nRUN;\n", 0, "[975-701] Host message: 3000", 0, 0},
        {"TAVREL TASK=RUNPROJECT PROJECT=DNPROJ DEBUG_NOERROR CFOBS_IN_BATCH=-1;\nRUN;\n", 0, "[975-701] Host message: 3000", 0, 0},
        {"IMPORT TABLE work.nodes FROM '" + (dir.path / "badnodes.csv").string() + "';\n" + grid +
             "TAVREL TASK=RUNPROJECT PROJECT=DNPROJ;\n NODEINFO NODEDS=work.nodes;\nRUN;\nQUIT;\n",
         1012, "[975-372] Host message: 2", 0, 0},
        {grid + "SET TAVREL_OVERRIDES = '" + overrides + "';\nTAVREL TASK=RUNPROJECT PROJECT=DNPROJ;\n PERFORMANCE NODES=4;\nRUN;\nQUIT;\n",
         0, "", 8, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program.substr(0, 200));
        fixture(0, 0, 0);
        EXPECT_EQ(run(c.program), c.rc) << logText;
        if (c.note[0] != '\0') {
            EXPECT_EQ(count(c.note), 1u) << logText;
        }
        if (c.rc == 0 && record()->calls > 0) {
            EXPECT_EQ(record()->nodesRequested, c.nodes);
            EXPECT_EQ(record()->workerCount, c.workers);
        }
        run("SET GRIDHOST = ''; SET GRIDINSTALLLOC = ''; SET TAVREL_OVERRIDES = '';\n");
    }
}

}  // namespace

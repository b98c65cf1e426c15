/*
** Interactive runs through quvirel on the bond portfolio example's cube:
** a TASK=QUERY or TASK=CUBEINFO step with RUNMODE=UI says hello to the
** test kit's fake web server, serves the scripted GUI peer that connects
** back, ends with its exit status and sends its journal to the web server.
** The error paths: a GUI with the wrong check value, a refused request in
** the middle of a session, a GUI that goes away amid a command and no GUI
** at all. The served query is run on three ranks on three hosts as well.
*/
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <cmath>
#include <ctime>
#include <fstream>
#include <map>
#include <sstream>
#include <utility>
#include <string>
#include <vector>

#include "bond-portfolio/bondrun_test.h"
#include "guipeer.h"

namespace {

namespace fs = std::filesystem;
using bondrun::slurp;
using qovt::GuiBytes;

constexpr int32_t kBonds = 4;
constexpr int32_t kStates = 20;
constexpr unsigned char kVersion[] = {0, 0, 0x58, 0x02, 0, 0};

/* The bytes after the progress messages the run sent before its greeting (or its end notice). */
std::string afterProgress(const std::string& got) {
    size_t at = 0;
    for (;;) {
        int32_t tag = 0;
        int16_t n = 0;
        if (at + 6 > got.size()) break;
        std::memcpy(&tag, got.data() + at, 4);
        if (tag != 1) break;
        std::memcpy(&n, got.data() + at + 4, 2);
        at += 6 + static_cast<size_t>(n);
    }
    return got.substr(at < got.size() ? at : got.size());
}

/* A journal connection is int32 0 and records of an int32 count and its bytes, to its end. */
bool wellFormedJournal(const std::string& bytes) {
    if (bytes.size() < 4 || bytes.compare(0, 4, std::string(4, '\0')) != 0) return false;
    size_t at = 4;
    while (at + 4 <= bytes.size()) {
        int32_t n = 0;
        std::memcpy(&n, bytes.data() + at, 4);
        if (n < 0 || at + 4 + static_cast<size_t>(n) > bytes.size()) return false;
        at += 4 + static_cast<size_t>(n);
    }
    return at == bytes.size();
}

/* One interactive step on the priced cube of work: its exit status, its log in gui.log. */
struct UiRun {
    int status = -1;
    std::string log;
    std::string gui;     /* what the peer read */
    size_t journals = 0; /* journal connections the web server saw during the run */
};

/*
** Run "TAVREL TASK=task ... RUNMODE=UI; statements RUN; QUIT;" in work
** under env with the peer playing script (no peer when script is null;
** echo instead of the session's value when wrongEcho), the GUI waits of
** waitMs each.
*/
UiRun runUi(const fs::path& work, const std::string& env, const std::string& task, const std::string* script,
            bool wrongEcho = false, int32_t waitMs = 2000, const std::string& statements = "") {
    qovt::FakeWebServer web;
    qovt::GuiPeer peer;
    if (script != nullptr && wrongEcho) peer.startWithEcho(web, 0x5A5A5A5A, *script, 120000);
    if (script != nullptr && !wrongEcho) peer.start(web, *script, 120000);
    std::ofstream(work / "gui.qv", std::ios::trunc)
        << "LIBRARY mkt 'data';\nTAVREL TASK=" << task << " CUBE='cube/bonds' RUNMODE=UI;\n"
        << statements << "RUN;\nQUIT;\n";
    const std::string command = "cd '" + work.string() + "' && WEBSERVERPORT=" + std::to_string(web.port()) +
                                " TAVREL_GUIWAIT_MS=" + std::to_string(waitMs) + " " + env + " timeout 300 '" +
                                QUVIREL_PROGRAM + "' --log gui.log gui.qv > gui.out 2>&1";
    UiRun r;
    const int rc = std::system(command.c_str());
    r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    if (script != nullptr) r.gui = peer.finish();
    r.log = slurp(work / "gui.log");
    /* the hello and the journal: the journal's connection has ended when the run has */
    web.waitConnections(2, 10000);
    for (const std::string& c : web.connections())
        if (wellFormedJournal(c)) ++r.journals;
    return r;
}

class BondPortfolioGui : public ::testing::Test {
  protected:
    static inline fs::path work;
    static void SetUpTestSuite() {
        work = fs::temp_directory_path() / ("bondgui-" + std::to_string(getpid()));
        ASSERT_EQ(bondrun::runGeneratedQuery(work, "", kBonds, kStates, 1, "", {}), 0) << slurp(work / "run.log");
    }
    static void TearDownTestSuite() {
        if (!::testing::Test::HasFailure()) fs::remove_all(work);
    }
};

/* The session's own commands in step, the grid given its end code at GOODBYE (QUERY) or never used (CUBEINFO). */
TEST_F(BondPortfolioGui, AQueryOrCubeInfoStepServesItsGuiToGoodbyeAndSendsItsJournal) {
    const std::string script =
        GuiBytes().command("VERSION").command("DELETESCENS").i32(0).command("ANALYSES").command("GOODBYE").s;
    GuiBytes replies = GuiBytes().i32(0).raw(kVersion, sizeof kVersion);
    replies.i16(0).i16(0).i32(0);
    for (const char* task : {"QUERY", "CUBEINFO"}) {
        SCOPED_TRACE(task);
        const UiRun r = runUi(work, "", task, &script);
        EXPECT_EQ(r.status, 0) << r.log;
        EXPECT_EQ(afterProgress(r.gui), replies.s);
        EXPECT_EQ(r.journals, 1u);
        EXPECT_EQ(r.log.find("not available in this build"), std::string::npos) << r.log;
    }
    /* a query step tells the GUI how its grid is set up */
    const UiRun q = runUi(work, "", "QUERY", &script);
    EXPECT_NE(q.gui.find("Grid_setup_for_queries_completed"), std::string::npos);
}

TEST_F(BondPortfolioGui, ErrorsEndTheSessionWithTheirMessageAndTheJournalStillGoes) {
    struct Case {
        const char* what;
        bool peer, wrongEcho;
        std::string script;
        std::string tail;                  /* what the peer reads after the progress */
        std::vector<std::string> messages; /* in the log */
    };
    /* a value of 40 characters for the 32-character InstType */
    const std::string longValue(40, 'X');
    GuiBytes refused = GuiBytes().i32(0).i16(0).i32(-1);
    refused.raw(kVersion, sizeof kVersion);
    const Case cases[] = {
        {"a wrong check value",
         true,
         true,
         GuiBytes().command("VERSION").s,
         GuiBytes().i32(-1).text("open.error").s,
         {}},
        {"a filter value longer than its variable",
         true,
         false,
         GuiBytes()
             .command("CCFILTER")
             .i32(1)
             .i32(0)
             .i32(1)
             .i32(1)
             .text(longValue)
             .command("VERSION")
             .command("GOODBYE")
             .s,
         refused.s,
         {"[975-415]"}},
        {"the GUI gone amid a command",
         true,
         false,
         std::string("VERS"),
         GuiBytes().i32(0).s,
         {"[975-265]", "[975-406]"}},
        {"no GUI within the waits", false, false, "", "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const UiRun r = runUi(work, "", "QUERY", c.peer ? &c.script : nullptr, c.wrongEcho, c.peer ? 2000 : 20);
        EXPECT_EQ(r.status, 0) << r.log;
        if (c.peer) {
            EXPECT_EQ(afterProgress(r.gui), c.tail);
        }
        if (c.wrongEcho) {
            EXPECT_EQ(r.gui.find("Grid_setup"), std::string::npos) << "progress reached a refused GUI";
        }
        for (const std::string& m : c.messages) EXPECT_NE(r.log.find(m), std::string::npos) << m << "\n" << r.log;
        EXPECT_EQ(r.journals, 1u);
    }
}

/* The portfolio's VALUE and VaR at 95 % from a batch QUERY of the cube in work (its SIMSTAT row). */
std::pair<double, double> batchValueAndVaR(const fs::path& work, const std::string& env) {
    std::ofstream(work / "batch.qv", std::ios::trunc)
        << "LIBRARY mkt 'data';\nTAVREL TASK=QUERY CUBE='cube/bonds';\n  OUTPUT SIMSTAT=mkt.gstat ALPHA=0.05;\n"
           "  QUERY 'Portfolio';\nRUN;\nQUIT;\nEXPORT TABLE mkt.gstat TO 'cube/gstat.csv';\n";
    const std::string command = "cd '" + work.string() + "' && " + env + " timeout 300 '" + QUVIREL_PROGRAM +
                                "' --log batch.log batch.qv > batch.out 2>&1";
    if (std::system(command.c_str()) != 0) return {0, 0};
    std::stringstream in(slurp(work / "cube" / "gstat.csv"));
    std::string head, row;
    std::getline(in, head);
    std::getline(in, row);
    auto fields = [](const std::string& line) {
        std::vector<std::string> f;
        std::stringstream l(line);
        for (std::string x; std::getline(l, x, ',');) f.push_back(x);
        return f;
    };
    const std::vector<std::string> h = fields(head), r = fields(row);
    double value = 0, var = 0;
    for (size_t i = 0; i < h.size() && i < r.size(); ++i) {
        if (h[i] == "BaseCaseValue") value = std::stod(r[i]);
        if (h[i] == "VaR") var = std::stod(r[i]);
    }
    return {value, var};
}

/*
** A QUERY of the whole portfolio from the GUI (every class variable left
** out, ALPHA 0.05 set first) carries the VALUE and the VaR the batch
** QUERY of the same cube writes: the reply's head, three empty variable
** blocks and the row statistics, then the VALUE of each shown variable and
** the statistics blocks of those with horizon statistics (34 doubles each).
*/
void expectGuiQueryMatchesBatch(const fs::path& work, const std::string& env) {
    const auto [value, var] = batchValueAndVaR(work, env);
    ASSERT_NE(value, 0.0) << slurp(work / "batch.log");
    GuiBytes script;
    script.command("SETQRYOPTIONS").i32(1).text("ALPHA").f64(0.05);
    script.command("QUERY").i32(1).i32(1);
    for (int k = 0; k < 3; ++k) script.text("_yxu_NONE_");
    script.i32(0).command("GOODBYE");
    const UiRun r = runUi(work, env, "QUERY", &script.s);
    EXPECT_EQ(r.status, 0) << r.log;
    EXPECT_EQ(r.journals, 1u);
    const std::string got = afterProgress(r.gui);
    /* greeting, SETQRYOPTIONS' ack, QUERY's ack, one set of one, three empty blocks, 24 bytes of row statistics */
    ASSERT_GT(got.size(), 4u + 2 + 2 + 8 + 12 + 24) << r.log;
    int32_t sets = 0, total = 0;
    std::memcpy(&sets, got.data() + 8, 4);
    std::memcpy(&total, got.data() + 12, 4);
    EXPECT_EQ(sets, 1);
    EXPECT_EQ(total, 1);
    EXPECT_EQ(got.substr(16, 12), std::string(12, '\0'));
    const size_t first = 16 + 12 + 24;
    const size_t doubles = (got.size() - first) / 8;
    ASSERT_EQ((got.size() - first) % 8, 0u);
    size_t values = 1;
    while (values < doubles && (doubles - values) % 34 != 0) ++values;
    ASSERT_GT(doubles, values) << "no horizon statistics";
    auto at = [&](size_t k) {
        double d = 0;
        std::memcpy(&d, got.data() + first + 8 * k, 8);
        return d;
    };
    bool valueFound = false, varFound = false;
    for (size_t k = 0; k < values; ++k) valueFound = valueFound || std::abs(at(k) - value) <= 1e-9 * std::abs(value);
    for (size_t k = values; k < doubles; k += 34) varFound = varFound || std::abs(at(k) - var) <= 1e-9 * std::abs(var);
    EXPECT_TRUE(valueFound) << value;
    EXPECT_TRUE(varFound) << var;
}

/*
** DENSITY of the whole portfolio for each of the first two offered output
** variables at the first horizon: the profit and loss's density carries
** the batch QUERY's value at risk (as the loss quantile, so negative), its
** points span it, and its confidence bounds, when the grid gives them,
** bracket it.
*/
void expectGuiDensityCarriesBatchVaR(const fs::path& work, const std::string& env) {
    const double var = batchValueAndVaR(work, env).second;
    ASSERT_NE(var, 0.0) << slurp(work / "batch.log");
    int32_t matching = 0;
    for (int32_t p = 0; p < 2; ++p) {
        GuiBytes script;
        script.command("SETQRYOPTIONS").i32(1).text("ALPHA").f64(0.05).command("DENSITY");
        for (int k = 0; k < 3; ++k) script.text("_yxu_NONE_");
        script.i32(0).i32(p).command("GOODBYE");
        const UiRun r = runUi(work, env, "QUERY", &script.s);
        EXPECT_EQ(r.status, 0) << r.log;
        const std::string got = afterProgress(r.gui);
        ASSERT_GE(got.size(), 4u + 2 + 2 + 4) << r.log;
        int32_t sets = 0, n = 0;
        std::memcpy(&sets, got.data() + 8, 4);
        EXPECT_EQ(sets, 1);
        if (got.size() < 16) continue; /* no row of that variable */
        std::memcpy(&n, got.data() + 12, 4);
        if (n <= 0) continue;
        ASSERT_EQ(got.size(), 16 + 8 * (3 * static_cast<size_t>(n) + 3)) << r.log;
        std::vector<double> x(static_cast<size_t>(n));
        std::memcpy(x.data(), got.data() + 16, 8 * x.size());
        double b[3];
        std::memcpy(b, got.data() + 16 + 24 * static_cast<size_t>(n), sizeof b);
        if (std::abs(b[0] + var) > 1e-9 * std::abs(var)) continue;
        ++matching;
        EXPECT_LE(x.front(), b[0]);
        EXPECT_GE(x.back(), b[0]);
        if (!std::isnan(b[1])) {
            EXPECT_LE(b[1], b[0]);
        }
        if (!std::isnan(b[2])) {
            EXPECT_GE(b[2], b[0]);
        }
    }
    EXPECT_EQ(matching, 1);
}

TEST_F(BondPortfolioGui, AGuiDensityOfTheProfitAndLossCarriesTheBatchQuerysValueAtRisk) {
    expectGuiDensityCarriesBatchVaR(work, "");
}

TEST_F(BondPortfolioGui, AGuiQueryOfThePortfolioGivesTheBatchQuerysValueAndValueAtRisk) {
    expectGuiQueryMatchesBatch(work, "");
}

/* A portfolio column the GUI names that is no column of the positions ends the procedure: 610 and 3000. */
TEST_F(BondPortfolioGui, AColumnNameThatIsNoColumnEndsTheProcedure) {
    const std::string script = GuiBytes().command("SETPORTCOLSTR").i32(1).text("NoSuchColumn").command("GOODBYE").s;
    const UiRun r = runUi(work, "", "QUERY", &script);
    EXPECT_EQ(r.status, 120) << r.log; /* the exit status of code 3000 */
    EXPECT_NE(r.log.find("return code 3000"), std::string::npos) << r.log;
    EXPECT_NE(r.log.find("[975-610]"), std::string::npos) << r.log;
    EXPECT_NE(r.log.find("NoSuchColumn"), std::string::npos) << r.log;
}

/*
** A query step answers the session's lists from its cube: the class
** variables, the one horizon by its interval, the output variables and
** the 36 statistics its analysis allows.
*/
TEST_F(BondPortfolioGui, AQueryStepListsItsCubesClassVariablesHorizonsVariablesAndStatistics) {
    const std::string script = GuiBytes()
                                   .command("CLASSLIST")
                                   .command("HORIZONS")
                                   .command("OUTVARLIST")
                                   .command("STATSLIST")
                                   .command("GOODBYE")
                                   .s;
    const UiRun r = runUi(work, "", "QUERY", &script);
    EXPECT_EQ(r.status, 0) << r.log;
    const std::string got = afterProgress(r.gui);
    GuiBytes classes;
    classes.i32(0).i16(0).i16(3);
    for (const auto& [name, type] :
         std::vector<std::pair<const char*, int32_t>>{{"InstType", 32}, {"InstID", 32}, {"Currency", 8}})
        classes.text(name).i16(0).i32(-1).i32(type).i32(-1);
    classes.i16(0).i16(0);
    GuiBytes horizons;
    horizons.i16(0).i16(1).i16(0).text("DAY");
    GuiBytes vars;
    vars.i16(0).i16(2).i16(0).text("VALUE").i16(0).i32(1).text("PL").i16(0).i32(1).i16(0);
    GuiBytes stats;
    stats.i16(0).i16(3).i16(36).text("NINST").i32(-10).text("EXPIREDATETIME").i32(-5);
    ASSERT_GE(got.size(), classes.s.size() + horizons.s.size());
    EXPECT_EQ(got.substr(0, classes.s.size()), classes.s);
    EXPECT_EQ(got.substr(classes.s.size(), horizons.s.size()), horizons.s);
    const size_t at = got.find(vars.s);
    EXPECT_NE(at, std::string::npos);
    EXPECT_EQ(got.find(stats.s), at + vars.s.size());
    EXPECT_EQ(got.substr(got.size() - 2), GuiBytes().i16(0).s); /* no default statistics */
}

/*
** A STRESS step on a cube that keeps its positions serves its GUI as a
** query step does: it is offered the four first statistics, as a STRESS
** session without a list of its own.
*/
TEST(BondPortfolioGuiStress, AStressStepServesItsGuiToGoodbye) {
    const fs::path w = fs::temp_directory_path() / ("bondgui-stress-" + std::to_string(getpid()));
    ASSERT_EQ(bondrun::runGeneratedQuery(w, "", kBonds, kStates, 1, "", {}, "TASK=PRICE ",
                                         "TASK=PRICE DISTRIBUTE_POSITIONS=YES "),
              0)
        << slurp(w / "run.log");
    const std::string script = GuiBytes().command("VERSION").command("STATSLIST").command("GOODBYE").s;
    GuiBytes replies = GuiBytes().i32(0).raw(kVersion, sizeof kVersion);
    replies.i16(0).i16(3).i16(4);
    replies.text("NINST").i32(-10).text("EXPIREDATETIME").i32(-5).text("ALERTDATETIME").i32(-5).text("VALUE").i32(-1);
    replies.i16(0);
    const UiRun r = runUi(w, "", "STRESS", &script);
    EXPECT_EQ(r.status, 0) << r.log;
    EXPECT_EQ(afterProgress(r.gui), replies.s);
    EXPECT_EQ(r.journals, 1u);
    if (!::testing::Test::HasFailure()) fs::remove_all(w);
}

/*
** The served query on three ranks, each on a test host of its own, on a cube
** priced there: the batch QUERY's value and value at risk in the GUI's QUERY
** and DENSITY answers, as on one process.
*/
TEST(BondPortfolioGuiGrid, OnThreeHostsAQueryStepServesItsGuiToGoodbye) {
    const std::string mpiexec = TWV_TEST_MPIEXEC;
    qovgt::TestHosts net;
    const std::string missing = bondrun::threeHostsMissing(&net, mpiexec);
    if (!missing.empty()) GTEST_SKIP() << missing;
    const std::string env = bondrun::threeHostEnv(net, mpiexec, TAVREL_NETNS_AGENT);
    const fs::path work = fs::temp_directory_path() / ("bondgui-grid-" + std::to_string(getpid()));
    ASSERT_EQ(bondrun::runGeneratedQuery(work, env, kBonds, kStates, 1, "", {}), 0) << slurp(work / "run.log");
    const std::string script = GuiBytes().command("VERSION").command("DELETESCENS").i32(0).command("GOODBYE").s;
    const UiRun r = runUi(work, env, "QUERY", &script);
    EXPECT_EQ(r.status, 0) << r.log;
    GuiBytes replies = GuiBytes().i32(0).raw(kVersion, sizeof kVersion);
    replies.i16(0);
    EXPECT_EQ(afterProgress(r.gui), replies.s);
    EXPECT_EQ(r.journals, 1u);
    expectGuiQueryMatchesBatch(work, env);
    expectGuiDensityCarriesBatchVaR(work, env);
    /* on three hosts too a refused filter value leaves the session going, and a column that is no column ends it */
    const std::string longValue(40, 'X');
    const std::string refusedScript = GuiBytes()
                                          .command("CCFILTER")
                                          .i32(1)
                                          .i32(0)
                                          .i32(1)
                                          .i32(1)
                                          .text(longValue)
                                          .command("VERSION")
                                          .command("GOODBYE")
                                          .s;
    const UiRun refused = runUi(work, env, "QUERY", &refusedScript);
    EXPECT_EQ(refused.status, 0) << refused.log;
    GuiBytes refusedReplies = GuiBytes().i32(0).i16(0).i32(-1);
    refusedReplies.raw(kVersion, sizeof kVersion);
    EXPECT_EQ(afterProgress(refused.gui), refusedReplies.s);
    EXPECT_NE(refused.log.find("[975-415]"), std::string::npos) << refused.log;
    const std::string columnScript =
        GuiBytes().command("SETPORTCOLSTR").i32(1).text("NoSuchColumn").command("GOODBYE").s;
    const UiRun column = runUi(work, env, "QUERY", &columnScript);
    EXPECT_EQ(column.status, 120) << column.log; /* the exit status of code 3000 */
    EXPECT_NE(column.log.find("return code 3000"), std::string::npos) << column.log;
    EXPECT_NE(column.log.find("[975-610]"), std::string::npos) << column.log;
    EXPECT_EQ(column.journals, 1u);
    if (!::testing::Test::HasFailure()) fs::remove_all(work);
}

/*
** CLASSINFO against the query step's General: a page from the second
** value, a match of the values beginning with "FIX", and a request with
** the clearing bit, whose whole answer is two zeros even with a match (the
** session stays in step: the next request gathers the tallies anew).
*/
TEST_F(BondPortfolioGui, ClassInfoPagesMatchesAndClearsTheTalliesOfTheGeneral) {
    auto request = [](GuiBytes& b, int32_t page, int32_t first, int32_t clear, const char* match) {
        b.command("CLASSINFO").i32(-1).i32(0).i32(0).i32(page).i32(first).i32(clear).i32(match != nullptr ? 2 : 0);
        if (match != nullptr) b.text(match);
        b.i32(0);
    };
    GuiBytes script;
    request(script, 1, 2, 0, nullptr);
    request(script, 0, 1, 0, "FIX");
    request(script, 0, 1, 1, "FIX");
    request(script, 0, 1, 0, nullptr);
    script.command("GOODBYE");
    const UiRun r = runUi(work, "QOVMPI_MAXRUNTIME=60", "QUERY APIVERSION=600", &script.s);
    EXPECT_EQ(r.status, 0) << r.log;
    auto entry = [](GuiBytes& b, const char* value) { b.i32(2).i32(2).text(value); };
    GuiBytes want;
    want.i32(0).i16(0).i32(2).i32(1);
    entry(want, "FIXED_SEMI");
    want.i16(0).i32(-1).i32(-1);
    entry(want, "FIXED_ANNUAL");
    entry(want, "FIXED_SEMI");
    want.i32(-1);
    want.i16(0).i32(0).i32(0);
    want.i16(0).i32(2).i32(2);
    entry(want, "FIXED_ANNUAL");
    entry(want, "FIXED_SEMI");
    EXPECT_EQ(afterProgress(r.gui).substr(0, want.s.size()), want.s) << r.log;
    EXPECT_EQ(r.log.find("ERROR"), std::string::npos) << r.log;
}

/*
** CUBEINFO on the stored cube: its name from the statement, no label, by
** state and no join, the method, its creation stamp and no staleness
** stamps, its market states, the project's currency and no alignment
** override, nothing held, no members.
*/
void expectCubeInfo(const fs::path& work, const std::string& env) {
    const std::string script = GuiBytes().command("CUBEINFO").command("GOODBYE").s;
    const double before = static_cast<double>(std::time(nullptr));
    const UiRun r = runUi(work, env, "QUERY APIVERSION=600", &script);
    EXPECT_EQ(r.status, 0) << r.log;
    const std::string got = afterProgress(r.gui);
    GuiBytes head;
    head.i32(0).i16(0);
    ASSERT_GE(got.size(), head.s.size() + 8) << r.log;
    EXPECT_EQ(got.substr(0, head.s.size()), head.s);
    std::string rest = got.substr(head.s.size() + 8); /* after the server's clock */
    GuiBytes names;
    names.text("bonds").i16(0).i32(1).i32(0).i32(0);
    ASSERT_GE(rest.size(), names.s.size() + 32) << r.log;
    EXPECT_EQ(rest.substr(0, names.s.size()), names.s);
    double stamps[4];
    std::memcpy(stamps, rest.data() + names.s.size(), 32);
    /* the creation stamp counts from 1960: the cube was made by this suite, a moment ago */
    const double made = stamps[0] - 315619200.0;
    EXPECT_GT(made, before - 3600) << stamps[0];
    EXPECT_LE(made, before + 5) << stamps[0];
    EXPECT_TRUE(std::isnan(stamps[1]) && std::isnan(stamps[2])) << stamps[1] << " " << stamps[2];
    GuiBytes tail;
    tail.i32(kStates).i32(kBonds).text("EUR").text("S").i32(0).i32(0).i32(0).i32(0).i32(0).i32(0);
    EXPECT_EQ(rest.substr(names.s.size() + 32), tail.s) << r.log;
}

TEST_F(BondPortfolioGui, CubeInfoAnswersTheStoredCubesRecordAndTheProjectsCurrency) { expectCubeInfo(work, ""); }

TEST(BondPortfolioGuiGrid, OnThreeHostsCubeInfoAnswersTheStoredCubesRecordAndTheProjectsCurrency) {
    const std::string mpiexec = TWV_TEST_MPIEXEC;
    qovgt::TestHosts net;
    const std::string missing = bondrun::threeHostsMissing(&net, mpiexec);
    if (!missing.empty()) GTEST_SKIP() << missing;
    const std::string env = bondrun::threeHostEnv(net, mpiexec, TAVREL_NETNS_AGENT);
    const fs::path work = fs::temp_directory_path() / ("bondgui-cinfo-grid-" + std::to_string(getpid()));
    ASSERT_EQ(bondrun::runGeneratedQuery(work, env, kBonds, kStates, 1, "", {}), 0) << slurp(work / "run.log");
    expectCubeInfo(work, env);
    if (!::testing::Test::HasFailure()) fs::remove_all(work);
}

/*
** RUNSCENS and SCENSTATES in a STRESS session on the grid. Before any
** scenario of its own the GUI gets the base case alone. Then four
** definitions: from a table of the session's library, from the same table
** through the temporary library and its folder, one naming no table and
** one with a path longer than its field (read to its end, refused); the
** next RUNSCENS gives one definition unchanged (the listed scenario) and
** one with a new stamp (deleted on the grid and loaded again, now last).
** Each scenario's state differs from the base case in the one variable
** its table shifts, and the stress values of the whole portfolio give
** both the same value, below the base case's.
*/
void expectGuiScenarios(const std::string& env, const std::string& name) {
    const fs::path w = fs::temp_directory_path() / ("bondgui-" + name + "-" + std::to_string(getpid()));
    ASSERT_EQ(
        bondrun::runGeneratedQuery(w, env, kBonds, kStates, 1, "IMPORT TABLE mkt.shifts FROM 'data/shifts.csv';\n", {},
                                   "TASK=PRICE ", "TASK=PRICE DISTRIBUTE_POSITIONS=YES ",
                                   [](const fs::path& states) {
                                       std::ofstream(states.parent_path() / "shifts.csv", std::ios::binary)
                                           << "scenario_name,_name_,_value_\nUP,EUR_Z1Y,0.05\nDOWN,USD_Z2Y,0.001\n";
                                   }),
        0)
        << slurp(w / "run.log");
    auto definition = [](GuiBytes& b, int32_t key, double stamp, const std::string& library, const std::string& path,
                         const std::string& table) {
        b.i32(key).i32(0).f64(stamp).text(library).text(path).raw("\xff\xff\xff\xff\xff\xff\xff\xff", 8).text(table);
    };
    GuiBytes script;
    script.command("SCENSTATES").command("RUNSCENS").i32(4);
    definition(script, 7, 1.0, "mkt", "", "shifts");
    definition(script, 9, 1.0, "", (w / "data").string(), "shifts");
    definition(script, 11, 1.0, "mkt", "", "nosuch");
    definition(script, 13, 1.0, "mkt", std::string(1025, 'x'), "shifts");
    script.command("RUNSCENS").i32(2);
    definition(script, 9, 1.0, "", (w / "data").string(), "shifts");
    definition(script, 7, 2.0, "mkt", "", "shifts");
    script.command("SCENSTATES");
    /* the stress values of the whole portfolio */
    script.command("QUERY").i32(1).i32(1);
    for (int k = 0; k < 3; ++k) script.text("_yxu_NONE_");
    script.i32(0).command("GOODBYE");
    const UiRun r = runUi(w, env, "STRESS APIVERSION=600", &script.s);
    EXPECT_EQ(r.status, 0) << r.log;
    const std::string got = afterProgress(r.gui);
    EXPECT_NE(r.log.find("nosuch"), std::string::npos) << r.log;
    EXPECT_NE(r.log.find("RUNSCENS 1025"), std::string::npos) << r.log;
    size_t at = 0;
    auto take = [&](size_t n) {
        std::string b = at + n <= got.size() ? got.substr(at, n) : std::string();
        at += n;
        return b;
    };
    auto i32 = [&]() {
        int32_t v = 0;
        const std::string b = take(4);
        if (b.size() == 4) std::memcpy(&v, b.data(), 4);
        return v;
    };
    /* SCENSTATES: ack, the state's length, the sets: the base case, then each listed scenario in list order */
    int32_t L = 0;
    std::string base;
    auto states = [&](const std::vector<int32_t>& keys) {
        EXPECT_EQ(take(2), GuiBytes().i16(0).s);
        L = i32();
        ASSERT_GT(L, 0) << r.log;
        ASSERT_EQ(L % 8, 0);
        EXPECT_EQ(i32(), static_cast<int32_t>(keys.size()) + 1);
        EXPECT_EQ(i32(), -1);
        EXPECT_EQ(take(10), GuiBytes().text("BASECASE").s);
        EXPECT_EQ(i32(), 1);
        EXPECT_EQ(i32(), 0);
        take(8);
        const std::string b = take(static_cast<size_t>(L));
        if (base.empty()) base = b;
        EXPECT_EQ(b, base);
        for (int32_t key : keys) {
            SCOPED_TRACE(key);
            EXPECT_EQ(i32(), key);
            EXPECT_EQ(take(4), GuiBytes().text("UP").s);
            EXPECT_EQ(i32(), 1);
            i32();
            take(8);
            const std::string state = take(static_cast<size_t>(L));
            ASSERT_EQ(state.size(), base.size());
            int32_t differing = 0;
            for (int32_t v = 0; v < L / 8; ++v)
                differing += std::memcmp(state.data() + 8 * v, base.data() + 8 * v, 8) != 0;
            EXPECT_EQ(differing, 1);
        }
    };
    EXPECT_EQ(take(4), GuiBytes().i32(0).s);
    states({});
    EXPECT_EQ(take(28), GuiBytes().i16(0).i32(2).i32(7).i32(9).i16(0).i32(2).i32(9).i32(7).s) << r.log;
    states({9, 7});
    /* QUERY: ack, row count, sets, the most sets, the GUI's two scenarios with one horizon each, the rows */
    EXPECT_EQ(take(2), GuiBytes().i16(0).s);
    i32();
    EXPECT_EQ(i32(), 1);
    i32();
    EXPECT_EQ(take(20), GuiBytes().i32(2).i32(9).i32(1).i32(7).i32(1).s) << r.log;
    /* a row of the portfolio's value: its base case, then the GUI's scenarios, the same shift giving the same value */
    bool shifted = false;
    for (size_t k = at; !shifted && k + 24 <= got.size(); k += 4) {
        double v[3];
        std::memcpy(v, got.data() + k, 24);
        shifted = std::isfinite(v[0]) && v[0] > 1e6 && v[1] == v[2] && std::isfinite(v[1]) && v[1] > 0 && v[1] < v[0];
    }
    EXPECT_TRUE(shifted) << "no row with the scenarios' values below the base case's";
    if (!::testing::Test::HasFailure()) fs::remove_all(w);
}

TEST(BondPortfolioGuiStress, TheGuisOwnScenariosAreListedEvaluatedAndTheirStatesHandedBack) {
    expectGuiScenarios("", "scens");
}

TEST(BondPortfolioGuiGrid, OnThreeHostsTheGuisOwnScenariosAreEvaluatedAndTheirStatesHandedBack) {
    const std::string mpiexec = TWV_TEST_MPIEXEC;
    qovgt::TestHosts net;
    const std::string missing = bondrun::threeHostsMissing(&net, mpiexec);
    if (!missing.empty()) GTEST_SKIP() << missing;
    expectGuiScenarios(bondrun::threeHostEnv(net, mpiexec, TAVREL_NETNS_AGENT), "scens-grid");
}

/*
** UI defaults kept with a cube: a PRICE with UIDEFAULTS STATISTICS= stores
** them, and a RUNMODE=UI QUERY of the cube that names its horizon-label
** table answers HORIZONS with the label of the cube's horizon and
** STATSLIST with the stored defaults (VAR and MEAN by number).
*/
void expectGuiUiDefaults(const std::string& env, const std::string& name) {
    const fs::path w = fs::temp_directory_path() / ("bondgui-" + name + "-" + std::to_string(getpid()));
    ASSERT_EQ(bondrun::runGeneratedQuery(
                  w, env, kBonds, kStates, 1, "IMPORT TABLE mkt.labels FROM 'data/labels.csv';\n", {},
                  "OUTVARS ADD=(PL);", "OUTVARS ADD=(PL);\n  UIDEFAULTS STATISTICS=(VAR MEAN);",
                  [](const fs::path& states) {
                      std::ofstream(states.parent_path() / "labels.csv") << "HORIZON,LABEL\n0,Today\n1,Tomorrow\n";
                  }),
              0)
        << slurp(w / "run.log");
    const std::string script = GuiBytes().command("HORIZONS").command("STATSLIST").command("GOODBYE").s;
    const UiRun r =
        runUi(w, env, "QUERY APIVERSION=600", &script, false, 2000, "  UIDEFAULTS HORIZONLABELS=mkt.labels;\n");
    EXPECT_EQ(r.status, 0) << r.log;
    const std::string got = afterProgress(r.gui);
    GuiBytes head;
    head.i32(0).i16(0).i16(1).text("Today").text("DAY");
    ASSERT_GE(got.size(), head.s.size() + 8 + 8 + 4 + 2) << r.log;
    EXPECT_EQ(got.substr(0, head.s.size()), head.s) << r.log;
    /* after the date: horizon 0 of cube 0, the hide flag, no default horizons */
    EXPECT_EQ(got.substr(head.s.size() + 8, 14), GuiBytes().i32(0).i32(0).i32(0).i16(0).s);
    EXPECT_EQ(got.substr(got.size() - 10), GuiBytes().i16(2).i32(4).i32(7).s) << "the stored default statistics";
    if (!::testing::Test::HasFailure()) fs::remove_all(w);
}

TEST(BondPortfolioGuiDefaults, AQueryOfACubeWithUiDefaultsAnswersItsLabelsAndDefaultStatistics) {
    expectGuiUiDefaults("", "uid");
}

TEST(BondPortfolioGuiGrid, OnThreeHostsAQueryOfACubeWithUiDefaultsAnswersItsLabelsAndDefaultStatistics) {
    const std::string mpiexec = TWV_TEST_MPIEXEC;
    qovgt::TestHosts net;
    const std::string missing = bondrun::threeHostsMissing(&net, mpiexec);
    if (!missing.empty()) GTEST_SKIP() << missing;
    expectGuiUiDefaults(bondrun::threeHostEnv(net, mpiexec, TAVREL_NETNS_AGENT), "uid-grid");
}

}  // namespace

namespace {

/* The position details a batch PORTQUERY of the cube in work writes, as CSV text. */
std::string batchDetails(const fs::path& work, const std::string& env) {
    std::ofstream(work / "details.qv", std::ios::trunc)
        << "LIBRARY mkt 'data';\nTAVREL TASK=PORTQUERY CUBE='cube/bonds';\n  OUTPUT OUTDETAILS=mkt.det;\n"
           "  QUERY 'Portfolio';\nRUN;\nQUIT;\nEXPORT TABLE mkt.det TO 'cube/det.csv';\n";
    const std::string command = "cd '" + work.string() + "' && " + env + " timeout 300 '" + QUVIREL_PROGRAM +
                                "' --log details.log details.qv > details.out 2>&1";
    if (std::system(command.c_str()) != 0) return "";
    return slurp(work / "cube" / "det.csv");
}

/* The log lines of text that begin with one of prefixes, in order. */
std::vector<std::string> linesStarting(const std::string& text, const std::vector<std::string>& prefixes) {
    std::vector<std::string> out;
    std::stringstream in(text);
    for (std::string line; std::getline(in, line);)
        for (const std::string& p : prefixes)
            if (line.compare(0, p.size(), p) == 0) out.push_back(line);
    return out;
}

/* A reply's reader: fields in order, short texts by their int16 count. */
struct ReplyReader {
    const std::string& b;
    size_t at = 0;
    bool ok() const { return at <= b.size(); }
    template <typename T>
    T get() {
        T v{};
        if (at + sizeof v <= b.size()) std::memcpy(&v, b.data() + at, sizeof v);
        at += sizeof v;
        return v;
    }
    std::string text() {
        const auto n = static_cast<size_t>(get<int16_t>());
        std::string t = at + n <= b.size() ? b.substr(at, n) : std::string();
        at += n;
        return t;
    }
};

/*
** A page of every position from the GUI, unordered (PORTQUERY) and by
** NOTIONAL descending (PORTQUERYSTR, the order column by its place among
** every column), holds the rows of the batch PORTQUERY's details table:
** the same columns in the same order, texts without their trailing blanks,
** numbers bit for bit and missing ones missing.
*/
void expectGuiPortQueryMatchesBatch(const fs::path& work, const std::string& env) {
    std::stringstream det(batchDetails(work, env));
    std::vector<std::vector<std::string>> rows;
    for (std::string line; std::getline(det, line);)
        if (!line.empty()) rows.push_back(bondrun::PriceTable::split(line));
    ASSERT_EQ(rows.size(), 1u + kBonds) << slurp(work / "details.log");
    const std::vector<std::string> head = rows.front();
    rows.erase(rows.begin());
    const auto notional = std::find(head.begin(), head.end(), "NOTIONAL");
    ASSERT_NE(notional, head.end());
    const auto place = static_cast<int32_t>(notional - head.begin());
    GuiBytes script;
    for (const char* command : {"PORTQUERY", "PORTQUERYSTR"}) {
        script.command(command).i32(1).i32(-1).i32(0);
        for (int k = 0; k < 3; ++k) script.text("_yxu_NONE_");
        if (std::strcmp(command, "PORTQUERY") == 0) {
            script.i32(0);
        } else {
            script.i32(1).i32(1).i32(1).i32(0).i32(4).i32(0).i32(0).i32(place).i32(0);
        }
    }
    script.command("GOODBYE");
    const UiRun r = runUi(work, env, "PORTQUERY", &script.s);
    EXPECT_EQ(r.status, 0) << r.log;
    EXPECT_EQ(r.journals, 1u);
    const std::string got = afterProgress(r.gui);
    ReplyReader in{got};
    EXPECT_EQ(in.get<int32_t>(), 0) << "the greeting";
    std::vector<std::vector<std::string>> descending = rows;
    std::stable_sort(descending.begin(), descending.end(), [&](const auto& a, const auto& b) {
        return bondrun::csvNumber(a[static_cast<size_t>(place)]) > bondrun::csvNumber(b[static_cast<size_t>(place)]);
    });
    for (const auto* want : {&rows, &descending}) {
        EXPECT_EQ(in.get<int16_t>(), 0) << "the ack";
        ASSERT_EQ(in.get<int32_t>(), kBonds) << r.log;
        EXPECT_EQ(in.get<int32_t>(), kBonds) << "the positions over every page";
        for (size_t c = 0; c < head.size(); ++c) {
            const bool numeric = head[c] == "Holding" || head[c] == "ShortPosition" || head[c] == "ALPosition" ||
                                 c >= static_cast<size_t>(place);
            for (const auto& row : *want) {
                SCOPED_TRACE(head[c] + " of " + row[0]);
                if (!numeric) {
                    EXPECT_EQ(in.text(), row[c]);
                    continue;
                }
                const auto v = in.get<double>();
                if (row[c] == ".") {
                    EXPECT_TRUE(std::isnan(v));
                } else {
                    EXPECT_EQ(v, bondrun::csvNumber(row[c]));
                }
            }
        }
    }
    EXPECT_EQ(in.at, got.size()) << "nothing after the two pages";
}

/* The GUI's position pages against the grid in this process, on a cube that keeps its positions. */
TEST(BondPortfolioGuiPositions, APortQueryAnswersThePositionDetailsOfTheBatchTables) {
    const fs::path w = fs::temp_directory_path() / ("bondgui-pos-" + std::to_string(getpid()));
    ASSERT_EQ(bondrun::runGeneratedQuery(w, "", kBonds, kStates, 1, "", {}, "TASK=PRICE ",
                                         "TASK=PRICE DISTRIBUTE_POSITIONS=YES "),
              0)
        << slurp(w / "run.log");
    expectGuiPortQueryMatchesBatch(w, "");
    /* replayed, the page is ordered by the first column and traced value by value */
    std::ofstream(w / "pq.qv", std::ios::trunc)
        << "LIBRARY mkt 'data';\nTAVREL TASK=PORTQUERY CUBE='cube/bonds';\n  TESTUI PORTQUERY2;\nRUN;\nQUIT;\n";
    const std::string command =
        "cd '" + w.string() + "' && timeout 300 '" + QUVIREL_PROGRAM + "' --log pq.log pq.qv > pq.out 2>&1";
    const int rc = std::system(command.c_str());
    const std::string log = slurp(w / "pq.log");
    EXPECT_EQ(WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, 0) << log;
    EXPECT_EQ(
        linesStarting(log, {"processPortQuery: [InstID:"}),
        (std::vector<std::string>{"processPortQuery: [InstID:'B000001']", "processPortQuery: [InstID:'B000002']",
                                  "processPortQuery: [InstID:'B000003']", "processPortQuery: [InstID:'B000004']"}))
        << log;
    EXPECT_EQ(linesStarting(log, {"processPortQuery: [NOTIONAL:"}).size(), static_cast<size_t>(kBonds)) << log;
    if (!::testing::Test::HasFailure()) fs::remove_all(w);
}

/* The same on three ranks, each on a test host of its own, on a cube priced there. */
TEST(BondPortfolioGuiPositions, OnThreeHostsAPortQueryAnswersThePositionDetailsOfTheBatchTables) {
    const std::string mpiexec = TWV_TEST_MPIEXEC;
    qovgt::TestHosts net;
    const std::string missing = bondrun::threeHostsMissing(&net, mpiexec);
    if (!missing.empty()) GTEST_SKIP() << missing;
    const std::string env = bondrun::threeHostEnv(net, mpiexec, TAVREL_NETNS_AGENT);
    const fs::path w = fs::temp_directory_path() / ("bondgui-pos-grid-" + std::to_string(getpid()));
    ASSERT_EQ(bondrun::runGeneratedQuery(w, env, kBonds, kStates, 1, "", {}, "TASK=PRICE ",
                                         "TASK=PRICE DISTRIBUTE_POSITIONS=YES "),
              0)
        << slurp(w / "run.log");
    expectGuiPortQueryMatchesBatch(w, env);
    if (!::testing::Test::HasFailure()) fs::remove_all(w);
}

}  // namespace

namespace {

/*
** TESTUI statements on a stored cube: each statement's requests replay in
** the fixed order whatever order they are named in, the second statement
** on the record the first set up (the history table it named), a request
** of a cube without positions is skipped with its line, and the run ends
** well.
*/
TEST(BondPortfolioGuiReplay, TestUiStatementsReplayTheirRequestsInTheFixedOrder) {
    const fs::path w = fs::temp_directory_path() / ("bondgui-testui-" + std::to_string(getpid()));
    ASSERT_EQ(bondrun::runGeneratedQuery(w, "", kBonds, kStates, 1, "", {}), 0) << slurp(w / "run.log");
    fs::create_directories(w / "hist");
    std::ofstream(w / "rates.csv", std::ios::trunc) << "DATE,EUR\n1,0.5\n.,0.6\n3,0.7\n";
    std::ofstream(w / "testui.qv", std::ios::trunc)
        << "LIBRARY mkt 'data';\nLIBRARY hist 'hist';\n"
           "IMPORT TABLE hist.rates FROM 'rates.csv' COLUMNS=(DATE N EUR N);\n"
           "TAVREL TASK=QUERY CUBE='cube/bonds';\n"
           "  TESTUI RFHISTDATASET PATH='"
        << (w / "hist").string()
        << "' DATASET='rates' PORTQUERY2 DEFAULTFILTER HORIZONS STATISTICS CLASSLIST;\n"
           "  TESTUI HISTECONDATA RFLIST=('EUR' 'GBP');\nRUN;\nQUIT;\n";
    const std::string command =
        "cd '" + w.string() + "' && timeout 300 '" + QUVIREL_PROGRAM + "' --log testui.log testui.qv > testui.out 2>&1";
    const int rc = std::system(command.c_str());
    const std::string log = slurp(w / "testui.log");
    EXPECT_EQ(WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, 0) << log;
    const std::vector<std::string> got =
        linesStarting(log, {"ProcessClassList: Num Classification", "Ignoring TESTUI", "processHorizons:[nHorizons",
                            "processStats: nStatsToUI", "processDefaultFilter", "processRFHistoryDataSet",
                            "processRFHistoryData: [rfId", "processRFHistoryData: [numOfObsHist"});
    const std::vector<std::string> want = {
        "ProcessClassList: Num Classification Vars=3",
        "processStats: nStatsToUI=36",
        "Ignoring TESTUI PORTQUERY because cube does not have positions.",
        "processHorizons:[nHorizons: 1]",
        "processDefaultFilter: [numFilters: 0]",
        "processRFHistoryDataSet: Libname _RFHIST_ created for '" + (w / "hist").string() + "/rates'.",
        "processRFHistoryData: [rfId:EUR]",
        "processRFHistoryData: [rfId:GBP]",
        "processRFHistoryData: [numOfObsHist:2]",
    };
    EXPECT_EQ(got, want) << log;
    EXPECT_EQ(log.find("not available in this build"), std::string::npos) << log;
    if (!::testing::Test::HasFailure()) fs::remove_all(w);
}

/*
** QUERY replayed with a class variable: a set per instrument type, each
** set's VALUE the base value the batch QUERY by that variable writes for
** its type.
*/
void expectReplayedQueryByClass(const fs::path& w, const std::string& env) {
    ASSERT_EQ(bondrun::runGeneratedQuery(w, env, kBonds, kStates, 1, "", {}), 0) << slurp(w / "run.log");
    std::ofstream(w / "tq.qv", std::ios::trunc)
        << "LIBRARY mkt 'data';\nTAVREL TASK=QUERY CUBE='cube/bonds';\n  OUTPUT SIMSTAT=mkt.tstat;\n"
           "  QUERY 'By type' InstType;\nRUN;\nQUIT;\nEXPORT TABLE mkt.tstat TO 'cube/tstat.csv';\n"
           "TAVREL TASK=QUERY CUBE='cube/bonds';\n  TESTUI QUERY InstType;\nRUN;\nQUIT;\n";
    const std::string command =
        "cd '" + w.string() + "' && " + env + " timeout 300 '" + QUVIREL_PROGRAM + "' --log tq.log tq.qv > tq.out 2>&1";
    const int rc = std::system(command.c_str());
    const std::string log = slurp(w / "tq.log");
    EXPECT_EQ(WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, 0) << log;
    const bondrun::PriceTable batch(slurp(w / "cube" / "tstat.csv"));
    const int base = batch.column("BaseCaseValue");
    ASSERT_GE(base, 0);
    std::vector<double> want;
    for (const auto& r : batch.rows) want.push_back(bondrun::csvNumber(r.at(static_cast<size_t>(base))));
    ASSERT_EQ(want.size(), 2u) << "the two instrument types of the generated bonds";
    /* each set's VALUE: the line after the first output variable's heading in its base case */
    std::vector<double> got;
    std::istringstream lines(log);
    std::string before;
    const std::string value = "processQueryPrice: [idx:VALUE][statsPtr:";
    for (std::string l; std::getline(lines, l); before = l)
        if (before == "processQueryPrice: [ovi:0][rgrd->outVars.outVarStrings:VALUE]" && l.rfind(value, 0) == 0)
            got.push_back(std::stod(l.substr(value.size())));
    EXPECT_NE(log.find("processQueryPrice: [nSets:2]"), std::string::npos) << log;
    ASSERT_EQ(got.size(), want.size()) << log;
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    for (size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-6 * std::fabs(want[i])) << i;
}

TEST(BondPortfolioGuiReplay, AQueryByAClassVariableAnswersASetPerLevel) {
    const fs::path w = fs::temp_directory_path() / ("bondgui-tquery-" + std::to_string(getpid()));
    expectReplayedQueryByClass(w, "");
    if (!::testing::Test::HasFailure()) fs::remove_all(w);
}

/* The same on three ranks, each on a test host of its own. */
TEST(BondPortfolioGuiReplay, OnThreeHostsAQueryByAClassVariableAnswersASetPerLevel) {
    const std::string mpiexec = TWV_TEST_MPIEXEC;
    qovgt::TestHosts net;
    const std::string missing = bondrun::threeHostsMissing(&net, mpiexec);
    if (!missing.empty()) GTEST_SKIP() << missing;
    const std::string env = bondrun::threeHostEnv(net, mpiexec, TAVREL_NETNS_AGENT);
    const fs::path w = fs::temp_directory_path() / ("bondgui-tquery-grid-" + std::to_string(getpid()));
    expectReplayedQueryByClass(w, env);
    if (!::testing::Test::HasFailure()) fs::remove_all(w);
}

/*
** HORIZONS replayed on a cube of two horizons a week apart: each horizon
** with the date of its states and its own number, the working days from
** the base case's date.
*/
TEST(BondPortfolioGuiReplay, TheHorizonsOfACubeOfTwoHorizonsHaveTheirDatesAndOwnNumbers) {
    const fs::path w = fs::temp_directory_path() / ("bondgui-hors-" + std::to_string(getpid()));
    ASSERT_EQ(bondrun::runGeneratedQuery(w, "", kBonds, kStates, 2, "", {}), 0) << slurp(w / "run.log");
    std::ifstream in(w / "data" / "states.csv");
    std::string line;
    std::getline(in, line);
    const std::vector<std::string> head = bondrun::PriceTable::split(line);
    const size_t at = static_cast<size_t>(std::find(head.begin(), head.end(), "_DATE_") - head.begin());
    ASSERT_LT(at, head.size());
    std::getline(in, line);
    const double base = bondrun::csvNumber(bondrun::PriceTable::split(line).at(at));
    std::ofstream(w / "hors.qv", std::ios::trunc)
        << "LIBRARY mkt 'data';\nTAVREL TASK=QUERY CUBE='cube/bonds';\n  TESTUI HORIZONS;\nRUN;\nQUIT;\n";
    const std::string command =
        "cd '" + w.string() + "' && timeout 300 '" + QUVIREL_PROGRAM + "' --log hors.log hors.qv > hors.out 2>&1";
    const int rc = std::system(command.c_str());
    const std::string log = slurp(w / "hors.log");
    EXPECT_EQ(WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, 0) << log;
    std::vector<std::string> want = {"processHorizons:[nHorizons: 2]"};
    for (int32_t h = 0; h < 2; ++h) {
        char date[256];
        std::snprintf(date, sizeof date, "processHorizons:[date: %.99f]", base + 7 * h);
        want.push_back(date);
        want.push_back("processHorizons:[horNumber: " + std::to_string(5 * h) + "]");
    }
    EXPECT_EQ(linesStarting(log, {"processHorizons:[nHorizons", "processHorizons:[date", "processHorizons:[horNumber"}),
              want)
        << log;
    if (!::testing::Test::HasFailure()) fs::remove_all(w);
}

}  // namespace

namespace {

/*
** RFVALUES replayed after CLASSLIST though named first: a window of three
** market states from the second, each with its replication and date and
** the asked risk factors' values, which are the states table's values of
** that replication.
*/
TEST(BondPortfolioGuiReplay, RiskFactorValuesAreTheStatesOfTheCube) {
    const fs::path w = fs::temp_directory_path() / ("bondgui-rfv-" + std::to_string(getpid()));
    ASSERT_EQ(bondrun::runGeneratedQuery(w, "", kBonds, kStates, 1, "", {}), 0) << slurp(w / "run.log");
    std::ofstream(w / "rfv.qv", std::ios::trunc)
        << "LIBRARY mkt 'data';\nTAVREL TASK=QUERY CUBE='cube/bonds';\n"
           "  TESTUI RFVALUES RFLIST=(usd_z1y EUR_Z1Y) STARTINDEX=2 PAGESIZE=3 CLASSLIST;\nRUN;\nQUIT;\n";
    const std::string command =
        "cd '" + w.string() + "' && timeout 300 '" + QUVIREL_PROGRAM + "' --log rfv.log rfv.qv > rfv.out 2>&1";
    const int rc = std::system(command.c_str());
    const std::string log = slurp(w / "rfv.log");
    EXPECT_EQ(WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, 0) << log;
    /* the states table: per replication of the simulated states its USD_Z1Y and EUR_Z1Y */
    std::stringstream states(slurp(w / "data" / "states.csv"));
    std::string line;
    std::getline(states, line);
    const std::vector<std::string> head = bondrun::PriceTable::split(line);
    auto at = [&](const char* name) {
        return static_cast<size_t>(std::find(head.begin(), head.end(), name) - head.begin());
    };
    std::vector<std::vector<double>> byRep;
    while (std::getline(states, line)) {
        const std::vector<std::string> f = bondrun::PriceTable::split(line);
        if (f.size() != head.size() || f[0] != "BONDSTATES") continue;
        byRep.push_back({bondrun::csvNumber(f[at("SIMULATIONREPLICATION")]), bondrun::csvNumber(f[at("USD_Z1Y")]),
                         bondrun::csvNumber(f[at("EUR_Z1Y")])});
    }
    ASSERT_EQ(byRep.size(), static_cast<size_t>(kStates));
    const std::string prefix = "processRiskFactorValuesQuery: [";
    std::vector<std::string> got = linesStarting(log, {"ProcessClassList: Num Classification", prefix});
    ASSERT_EQ(got.size(), 3u + 3 * 4) << log;
    EXPECT_EQ(got[0], "ProcessClassList: Num Classification Vars=3");
    EXPECT_EQ(got[1], prefix + "nActualRows:3]");
    EXPECT_EQ(got[2], prefix + "nRowsMax:20]");
    auto value = [&](size_t k, const std::string& label) {
        EXPECT_EQ(got[k].compare(0, prefix.size() + label.size() + 1, prefix + label + ":"), 0) << got[k];
        return std::strtod(got[k].c_str() + prefix.size() + label.size() + 1, nullptr);
    };
    for (size_t r = 0; r < 3; ++r) {
        const std::vector<double>& want = byRep[r + 1]; /* the window starts at the second state */
        const size_t k = 3 + 4 * r;
        EXPECT_EQ(value(k, "SimRep"), want[0]);
        EXPECT_EQ(value(k + 1, "Date"), 23742.0);
        EXPECT_EQ(value(k + 2, "USD_Z1Y"), want[1]);
        EXPECT_EQ(value(k + 3, "EUR_Z1Y"), want[2]);
    }
    if (!::testing::Test::HasFailure()) fs::remove_all(w);
}

/*
** DENSITY replayed on a stored cube takes the session's density settings,
** as a served GUI does: the grid answers one set of the session's 32
** points (a density of no points is refused and stops the grid), the
** points shown rise with their density positive and its cumulative rising
** within (0, 1], and the value at risk lies within its bounds where the
** grid gives them.
*/
TEST(BondPortfolioGuiReplay, ADensityTakesTheSessionsPointsAndTheGridAnswersIt) {
    const fs::path w = fs::temp_directory_path() / ("bondgui-dens-" + std::to_string(getpid()));
    ASSERT_EQ(bondrun::runGeneratedQuery(w, "", kBonds, kStates, 1, "", {}), 0) << slurp(w / "run.log");
    std::ofstream(w / "dens.qv", std::ios::trunc)
        << "TAVREL TASK=QUERY CUBE='cube/bonds';\n  TESTUI DENSITY;\nRUN;\nQUIT;\n";
    const std::string command =
        "cd '" + w.string() + "' && timeout 300 '" + QUVIREL_PROGRAM + "' --log dens.log dens.qv > dens.out 2>&1";
    const int rc = std::system(command.c_str());
    const std::string log = slurp(w / "dens.log");
    EXPECT_EQ(WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, 0) << log;
    EXPECT_EQ(log.find("[975-222]"), std::string::npos) << log;
    const std::string prefix = "processDensityQuery: [";
    const std::vector<std::string> got = linesStarting(log, {prefix});
    ASSERT_EQ(got.size(), 6u) << log;
    EXPECT_EQ(got[0], prefix + "nActualRows:1]");
    EXPECT_EQ(got[1], prefix + "nPoints:32]");
    EXPECT_EQ(got[2], prefix + "x, pdf, cdf: 1-8]");
    auto number = [&](size_t k, const std::string& label) {
        EXPECT_EQ(got[k].compare(0, prefix.size() + label.size(), prefix + label), 0) << got[k];
        return std::strtod(got[k].c_str() + prefix.size() + label.size(), nullptr);
    };
    const double var = number(3, "VaR:"), lower = number(4, "VaRLower:"), upper = number(5, "VaRUpper:");
    EXPECT_FALSE(std::isnan(var)) << log;
    if (!std::isnan(lower)) {
        EXPECT_LE(lower, var);
    }
    if (!std::isnan(upper)) {
        EXPECT_LE(var, upper);
    }
    /* the eight points shown follow the x, pdf, cdf line */
    std::istringstream lines(log.substr(log.find(got[2]) + got[2].size() + 1));
    double x0 = -HUGE_VAL, c0 = 0;
    int32_t points = 0;
    for (std::string l; points < 8 && std::getline(lines, l); ++points) {
        double x = 0, pdf = 0, cdf = 0;
        ASSERT_EQ(std::sscanf(l.c_str(), "%lf,%lf,%lf", &x, &pdf, &cdf), 3) << l;
        EXPECT_GT(x, x0) << l;
        EXPECT_GT(pdf, 0.0) << l;
        EXPECT_GT(cdf, c0) << l;
        EXPECT_LE(cdf, 1.0) << l;
        x0 = x;
        c0 = cdf;
    }
    EXPECT_EQ(points, 8) << log;
    if (!::testing::Test::HasFailure()) fs::remove_all(w);
}

/*
** The alpha quantile of values by the default percentile rule, the
** weighted average at n * alpha of the sorted values (below the first
** value: the first).
*/
double lowQuantile(std::vector<double> values, double alpha) {
    std::sort(values.begin(), values.end());
    const double n = static_cast<double>(values.size()), np = n * alpha;
    const double eps = std::min(1e-06, n * 1.110223024625157e-13);
    const double f = std::floor(np + eps);
    const double g = np - f > eps ? np - f : 0.0;
    const size_t j = static_cast<size_t>(f);
    if (j == 0) return values.front();
    if (g == 0.0 || j >= values.size()) return values[j - 1];
    return (1 - g) * values[j - 1] + g * values[j];
}

/*
** DENSITY replayed with its horizon index and output variable, as a GUI
** asks for them: on a cube of two horizons the value at a later horizon,
** the profit and loss at the first and at the later one each carry as
** value at risk the 5 % quantile of that variable's values at that
** horizon in the run's own SIMVAL table; a variable the session does not
** show is refused by its line, and a horizon past the cube's matches no
** row of the set.
*/
TEST(BondPortfolioGuiReplay, ADensityAtAGivenHorizonAndOutputVariableIsThatVariablesAtThatHorizon) {
    const fs::path w = fs::temp_directory_path() / ("bondgui-densho-" + std::to_string(getpid()));
    ASSERT_EQ(bondrun::runGeneratedQuery(w, "", kBonds, kStates, 2,
                                         "TAVREL TASK=QUERY CUBE='cube/bonds';\n  OUTPUT SIMVAL=mkt.gval;\n"
                                         "  QUERY 'Portfolio';\nRUN;\nQUIT;\n",
                                         {"gval"}),
              0)
        << slurp(w / "run.log");
    /* the values of each variable by horizon (SimulationTime 1 and 2) */
    const bondrun::PriceTable vals(slurp(w / "cube" / "gval.csv"));
    const int time = vals.column("SimulationTime"), value = vals.column("Value"), pl = vals.column("PL");
    ASSERT_TRUE(time >= 0 && value >= 0 && pl >= 0) << slurp(w / "cube" / "gval.csv");
    auto want = [&](int column, int32_t horizon) {
        std::vector<double> v;
        for (const auto& r : vals.rows)
            if (std::stol(r.at(static_cast<size_t>(time))) == horizon + 1)
                v.push_back(bondrun::csvNumber(r.at(static_cast<size_t>(column))));
        EXPECT_EQ(v.size(), static_cast<size_t>(kStates));
        return lowQuantile(v, 0.05);
    };
    /* the horizons differ, so a density of the first horizon cannot pass for the second */
    ASSERT_NE(want(value, 1), want(value, 0));
    ASSERT_NE(want(pl, 1), want(pl, 0));
    /* the output-variable set: VALUE, the method's own value (not shown), PL */
    struct Case {
        const char* options;
        double var; /* NaN: no row */
        bool refused;
    };
    const Case cases[] = {
        {"DENSITY_HORIZON_IDX=1", want(value, 1), false},
        {"DENSITY_OUTVAR_IDX=2", want(pl, 0), false},
        {"DENSITY_HORIZON_IDX=1 DENSITY_OUTVAR_IDX=2", want(pl, 1), false},
        {"DENSITY_OUTVAR_IDX=1", NAN, true},
        {"DENSITY_HORIZON_IDX=2", NAN, false},
    };
    std::ofstream script(w / "densho.qv", std::ios::trunc);
    script << "TAVREL TASK=QUERY CUBE='cube/bonds';\n";
    for (const Case& c : cases) script << "  TESTUI DENSITY " << c.options << ";\n";
    script << "RUN;\nQUIT;\n";
    script.close();
    const std::string command =
        "cd '" + w.string() + "' && timeout 300 '" + QUVIREL_PROGRAM + "' --log densho.log densho.qv > densho.out 2>&1";
    const int rc = std::system(command.c_str());
    const std::string log = slurp(w / "densho.log");
    EXPECT_EQ(WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, 0) << log;
    const std::string prefix = "processDensityQuery: [";
    const std::vector<std::string> got = linesStarting(log, {"processDensityQuery:"});
    size_t at = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        ASSERT_LT(at, got.size()) << log;
        if (c.refused) {
            EXPECT_EQ(got[at++], "processDensityQuery: The specified outvar index is not valid.");
            continue;
        }
        EXPECT_EQ(got[at++], prefix + "nActualRows:1]");
        if (std::isnan(c.var)) continue;
        ASSERT_LE(at + 5, got.size()) << log;
        EXPECT_EQ(got[at], prefix + "nPoints:32]");
        const std::string label = prefix + "VaR:";
        ASSERT_EQ(got[at + 2].compare(0, label.size(), label), 0) << got[at + 2];
        const double var = std::strtod(got[at + 2].c_str() + label.size(), nullptr);
        EXPECT_NEAR(var, c.var, 1e-9 * std::abs(c.var)) << log;
        at += 5;
    }
    EXPECT_EQ(at, got.size()) << log;
    if (!::testing::Test::HasFailure()) fs::remove_all(w);
}

}  // namespace

namespace {

/*
** The rest of the GUI's requests replayed on a stored cube: the query's
** opening requests with the API version they assume, CLASSINFO for one
** variable with a logical cube past the cube's (refused, no cube used),
** the risk-factor lists, the computed variables, the links, and
** the requests a QUERY cube does not take, each skipped with its line.
*/
TEST(BondPortfolioGuiReplay, TheSessionsOtherRequestsReplayWithTheirTraces) {
    const fs::path w = fs::temp_directory_path() / ("bondgui-testui2-" + std::to_string(getpid()));
    ASSERT_EQ(bondrun::runGeneratedQuery(w, "", kBonds, kStates, 1, "", {}), 0) << slurp(w / "run.log");
    std::ofstream(w / "rest.qv", std::ios::trunc)
        << "LIBRARY mkt 'data';\nTAVREL TASK=QUERY CUBE='cube/bonds';\n"
           "  TESTUI RFVOLLIST EXTLINKS COMPVARINFO RISKFACTORS DRIVERINFO QUERY\n"
           "    CLASSINFO InstType TALLIESONLY=TRUE CUBE_ID=5;\n"
           "  TESTUI EXTLINKS;\nRUN;\nQUIT;\n";
    const std::string command =
        "cd '" + w.string() + "' && timeout 300 '" + QUVIREL_PROGRAM + "' --log rest.log rest.qv > rest.out 2>&1";
    const int rc = std::system(command.c_str());
    const std::string log = slurp(w / "rest.log");
    EXPECT_EQ(WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, 0) << log;
    const std::vector<std::string> got = linesStarting(
        log, {"The specified logical cube", "ProcessClassInfo: totalNumValues",
              "processVersion:", "processRiskFactors: Number of RiskFactors:", "processCompVarList:", "Ignoring TESTUI",
              "processExtLinks:"});
    const std::vector<std::string> want = {
        "The specified logical cube number (5) for CLASSINFO exceeds the number of logical cubes (1).  The logical "
        "cube number will not be used.",
        "ProcessClassInfo: totalNumValues=2 for clsIdx=0 (InstType)",
        "processVersion: [api_version=600]",
        "processCompVarList: Number of compvars is: 0",
        "processRiskFactors: Number of RiskFactors:32", /* the bond cube's market state: 30 rates, 2 FX spots */
        "Ignoring TESTUI RfVolList request since not a valid STRESS task.",
        "processCompVarList: Number of compvars is: 0",
        "processExtLinks: Number of links is: 0",
        "processExtLinks: Number of links is: 0",
    };
    EXPECT_EQ(got, want) << log;
    EXPECT_EQ(log.find("not available in this build"), std::string::npos) << log;
    if (!::testing::Test::HasFailure()) fs::remove_all(w);
}

/*
** CLASSINFO replayed for every class variable: each one's values with
** their tallies, the text of a length that is no multiple of 8 (Currency,
** 3) read at that length, and the step ends.
*/
TEST(BondPortfolioGuiReplay, ClassInfoOfEveryClassVariableListsItsValuesAndTallies) {
    const fs::path w = fs::temp_directory_path() / ("bondgui-testui3-" + std::to_string(getpid()));
    ASSERT_EQ(bondrun::runGeneratedQuery(w, "", kBonds, kStates, 1, "", {}), 0) << slurp(w / "run.log");
    std::ofstream(w / "classes.qv", std::ios::trunc)
        << "LIBRARY mkt 'data';\nTAVREL TASK=QUERY CUBE='cube/bonds';\n  TESTUI CLASSINFO PAGESIZE=10;\nRUN;\nQUIT;\n";
    const std::string command = "cd '" + w.string() + "' && timeout 120 '" + QUVIREL_PROGRAM +
                                "' --log classes.log classes.qv > classes.out 2>&1";
    const int rc = std::system(command.c_str());
    const std::string log = slurp(w / "classes.log");
    EXPECT_EQ(WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, 0) << log;
    const std::vector<std::string> totals = linesStarting(log, {"ProcessClassInfo: totalNumValues"});
    const std::vector<std::string> want = {"ProcessClassInfo: totalNumValues=2 for clsIdx=0 (InstType)",
                                           "ProcessClassInfo: totalNumValues=4 for clsIdx=1 (InstID)",
                                           "ProcessClassInfo: totalNumValues=3 for clsIdx=2 (Currency)"};
    EXPECT_EQ(totals, want) << log;
    /* Currency's page: three values of three capitals, their tallies those of the four bonds */
    const size_t at = log.find("pageNumValues=3 for clsIdx=2 (Currency)");
    ASSERT_NE(at, std::string::npos) << log;
    std::istringstream page(log.substr(at));
    std::string line;
    std::getline(page, line);
    int32_t bonds = 0;
    for (int32_t k = 0; k < 3 && std::getline(page, line); ++k) {
        int32_t filtered = -1, total = -1;
        char value[8] = {};
        EXPECT_EQ(std::sscanf(line.c_str(), " %*d : Tallies(filtered=%d, total=%d) val=%7s", &filtered, &total, value),
                  3)
            << line;
        EXPECT_EQ(std::strlen(value), 3u) << line;
        EXPECT_EQ(filtered, total) << line;
        bonds += total;
    }
    EXPECT_EQ(bonds, kBonds) << log;
    if (!::testing::Test::HasFailure()) fs::remove_all(w);
}

}  // namespace

namespace {

/* The example's PRICE step keeping its positions and UI defaults: two default statistics, values hidden. */
const std::string kPricedWithDefaults[2] = {
    "FILESPREFIX='cube/files';\n",
    "FILESPREFIX='cube/files' DISTRIBUTE_POSITIONS=YES;\n  UIDEFAULTS STATISTICS=(VAR MEAN) MTM=NO;\n"};

/*
** The column requests, filters and UI defaults replayed on a cube that
** keeps its positions: column information by name (the generated
** portfolio's range of NOTIONAL and its currencies with their positions),
** the UI defaults the cube keeps (its two default statistics, values
** hidden), the same by text form under a WHERE filter (only the EUR bonds,
** their values left out), a page of the columns chosen by index, a name that is
** no column giving every column, then a value-list filter that leaves no
** position. Each line is the one the replay writes, in replay order.
*/
void expectReplayedColumns(const fs::path& w, const std::string& env) {
    std::ifstream in(w / "data" / "positions.csv");
    std::string line;
    std::getline(in, line);
    const std::vector<std::string> head = bondrun::PriceTable::split(line);
    const auto at = [&](const char* name) {
        return static_cast<size_t>(std::find(head.begin(), head.end(), name) - head.begin());
    };
    std::map<std::string, int32_t> byCurrency, eurTypes;
    std::vector<std::string> eurBonds;
    double low = 1e300, high = -1e300;
    while (std::getline(in, line)) {
        const std::vector<std::string> f = bondrun::PriceTable::split(line);
        if (f.size() != head.size()) continue;
        ++byCurrency[f[at("CURRENCY")]];
        if (f[at("CURRENCY")] == "EUR") {
            eurBonds.push_back(f[at("INSTID")]);
            ++eurTypes[f[at("INSTTYPE")]];
        }
        low = std::min(low, bondrun::csvNumber(f[at("NOTIONAL")]));
        high = std::max(high, bondrun::csvNumber(f[at("NOTIONAL")]));
    }
    ASSERT_EQ(byCurrency.size(), 3u);
    ASSERT_EQ(eurBonds.size(), 2u);
    std::ofstream(w / "cols.qv", std::ios::trunc)
        << "LIBRARY mkt 'data';\nTAVREL TASK=PORTQUERY CUBE='cube/bonds';\n"
           "  TESTUI CCWHERE \"Currency = 'EUR'\" UIDEFAULTS PORTCOLINFO PCI_COLNAMES=(Currency Notional);\n"
           "  TESTUI PORTCOLINFO_STR PCI_COLNAMES=(currency) PCI_NOSTRINGS=TRUE PORTCOL_STR PORTCOLNAMES=(InstID);\n"
           "  TESTUI PORTQUERY2 PORTCOLIDX=(0 3);\n"
           "  TESTUI PORTCOLS PORTCOLIDX=(0 2) PORTCOLINFO PCI_COLNAMES=(Nope) CCFILTER2 Currency IN ('USD');\n"
           "  TESTUI PORTCOLINFO;\nRUN;\nQUIT;\n";
    const std::string command = "cd '" + w.string() + "' && " + env + " timeout 300 '" + QUVIREL_PROGRAM +
                                "' --log cols.log cols.qv > cols.out 2>&1";
    const int rc = std::system(command.c_str());
    const std::string log = slurp(w / "cols.log");
    EXPECT_EQ(WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, 0) << log;
    char range[1024];
    std::snprintf(range, sizeof range, "Numeric Col 1 NOTIONAL, MIN=%.99f, MAX=%.99f, totalMIN=%.99f, totalMAX=%.99f",
                  low, high, low, high);
    const auto tally = [](const std::string& value, int32_t n) {
        return "     " + value + " - filtered: " + std::to_string(n) + ", total: " + std::to_string(n);
    };
    const std::string where = "CCWHERE: [Currency = 'EUR'] returned num positions: " + std::to_string(eurBonds.size());
    std::vector<std::string> want = {
        "ProcessPortColInfo: 4 positions returned from grid.", "ProcessPortColInfo: num numeric columns: 1.",
        "ProcessPortColInfo: num character columns: 1.", range, "Char Col 0 Currency, numValues=3"};
    for (const auto& [ccy, n] : byCurrency) want.push_back(tally(ccy, n));
    want.insert(want.end(),
                {"processStats: numDefaults=2 msize=2", "processUIDefaults: [hideMtmFlag:1]", where,
                 "ProcessPortColInfo: 2 positions returned from grid.", "ProcessPortColInfo: num numeric columns: 0.",
                 "ProcessPortColInfo: num character columns: 1.", "Char Col 0 Currency, numValues=1",
                 "     - filtered: 2, total: 2"});
    for (const std::string& b : eurBonds) want.push_back("processPortQuery: [InstID:'" + b + "']");
    want.insert(
        want.end(),
        {"WARNING: The COLNAMES variable 'Nope' is not a variable in the portfolio.",
         "WARNING: All columns will be included for this test.", "ProcessPortColInfo: 2 positions returned from grid.",
         "ProcessPortColInfo: num numeric columns: 7.", "ProcessPortColInfo: num character columns: 3.",
         "Char Col 0 InstID, numValues=2", "Char Col 1 InstType, numValues=" + std::to_string(eurTypes.size()),
         "Char Col 2 Currency, numValues=1"});
    for (const std::string& b : eurBonds) want.push_back(tally(b, 1));
    for (const auto& [type, n] : eurTypes) want.push_back(tally(type, n));
    want.insert(want.end(), {tally("EUR", 2), "CCFILTER: returned num positions: 0",
                             "ProcessPortColInfo: 0 positions returned from grid."});
    /* the replay's lines */
    std::vector<std::string> got;
    std::istringstream lines(log);
    for (std::string l; std::getline(lines, l);) {
        const bool tallied = l.rfind("     ", 0) == 0 && l.find(" - filtered: ") != std::string::npos;
        bool listed = false;
        for (const char* p :
             {"ProcessPortColInfo: ", "Numeric Col 1 ", "Char Col ", "processUIDefaults", "processStats: numDefaults",
              "processPortQuery: [InstID", "WARNING: ", "CCFILTER: ", "CCWHERE: "})
            listed = listed || l.rfind(p, 0) == 0;
        if (tallied || listed) got.push_back(l);
    }
    EXPECT_EQ(got, want) << log;
    EXPECT_EQ(log.find("ERROR"), std::string::npos) << log;
}

TEST(BondPortfolioGuiReplay, ColumnRequestsFiltersAndDefaultsReplayOnACubeWithPositions) {
    const fs::path w = fs::temp_directory_path() / ("bondgui-testui-cols-" + std::to_string(getpid()));
    ASSERT_EQ(
        bondrun::runGeneratedQuery(w, "", kBonds, kStates, 1, "", {}, kPricedWithDefaults[0], kPricedWithDefaults[1]),
        0)
        << slurp(w / "run.log");
    expectReplayedColumns(w, "");
    if (!::testing::Test::HasFailure()) fs::remove_all(w);
}

/* The same on three ranks, each on a test host of its own. */
TEST(BondPortfolioGuiReplay, OnThreeHostsColumnRequestsFiltersAndDefaultsReplayOnACubeWithPositions) {
    const std::string mpiexec = TWV_TEST_MPIEXEC;
    qovgt::TestHosts net;
    const std::string missing = bondrun::threeHostsMissing(&net, mpiexec);
    if (!missing.empty()) GTEST_SKIP() << missing;
    const std::string env = bondrun::threeHostEnv(net, mpiexec, TAVREL_NETNS_AGENT);
    const fs::path w = fs::temp_directory_path() / ("bondgui-testui-cols-grid-" + std::to_string(getpid()));
    ASSERT_EQ(
        bondrun::runGeneratedQuery(w, env, kBonds, kStates, 1, "", {}, kPricedWithDefaults[0], kPricedWithDefaults[1]),
        0)
        << slurp(w / "run.log");
    expectReplayedColumns(w, env);
    if (!::testing::Test::HasFailure()) fs::remove_all(w);
}

}  // namespace

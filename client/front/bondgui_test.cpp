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

#include <cstring>
#include <filesystem>
#include <fstream>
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
** Run "TAVREL TASK=task ... RUNMODE=UI; RUN; QUIT;" in work under env with
** the peer playing script (no peer when script is null; echo instead of
** the session's value when wrongEcho), the GUI waits of waitMs each.
*/
UiRun runUi(const fs::path& work, const std::string& env, const std::string& task, const std::string* script,
            bool wrongEcho = false, int32_t waitMs = 2000) {
    qovt::FakeWebServer web;
    qovt::GuiPeer peer;
    if (script != nullptr && wrongEcho) peer.startWithEcho(web, 0x5A5A5A5A, *script, 120000);
    if (script != nullptr && !wrongEcho) peer.start(web, *script, 120000);
    std::ofstream(work / "gui.qv", std::ios::trunc)
        << "LIBRARY mkt 'data';\nTAVREL TASK=" << task << " CUBE='cube/bonds' RUNMODE=UI;\nRUN;\nQUIT;\n";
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

/* The served query on three ranks, each on a test host of its own, on a cube priced there. */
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
    if (!::testing::Test::HasFailure()) fs::remove_all(work);
}

}  // namespace

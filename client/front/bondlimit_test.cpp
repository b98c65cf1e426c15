/*
** The job's time limit (QOVMPI_MAXRUNTIME) ends a PRICE at the limit also
** when none of its methods runs long: the example's run with a method of
** one statement over 720 copies of its states, so that the step, left
** alone, runs well past a limit of one second and the second and a half
** the client waits beyond it (7-8 s here; with 360 copies a fast run
** ended within those 2.5 s, and rightly succeeded) while every method
** call ends at once. On one process and on the three test hosts, the step ends
** at the limit with the limit's message and a non-zero exit, instead of
** running to its end and warning afterwards, and the failed run leaves no
** private directory of its grid job in TMPDIR. A method with an endless
** loop ends at the limit the same way.
*/
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bond-portfolio/bondrun_test.h"

namespace {

namespace fs = std::filesystem;
using namespace bondrun;

constexpr int32_t kLimitSeconds = 1;
constexpr int32_t kStateCopies = 720;

/* What the copy's method is, how many times its states come, and the limit's line on one process (else ""). */
struct Body {
    const char* what;
    const char* method;
    int32_t stateCopies;
    const char* oneProcessLine;
};

const Body kBodies[] = {
    {"methods of one statement", "    _value_ = notional * exp(-eur[1] - usd[1] - gbp[1]);\n", kStateCopies, ""},
    {"a method that never ends", "    n = 0;\n    do while (1); n = n + 1; end;\n    _value_ = n;\n", 1,
     "The grid job's time limit of 1 seconds has passed: the running methods are asked to end."},
};

/* A copy of the example at work whose method is body's, with body's copies of its states. */
void copyWithMethod(const fs::path& work, const Body& body) {
    fs::remove_all(work);
    fs::copy(Example{}.dir, work, fs::copy_options::recursive);
    std::string method = slurp(work / "bond.mth");
    const size_t from = method.find("    /* the curve of");
    const size_t to = method.find("  ENDBLOCK;");
    ASSERT_TRUE(from != std::string::npos && to != std::string::npos && from < to);
    method.replace(from, to - from, body.method);
    std::ofstream(work / "bond.mth", std::ios::binary | std::ios::trunc) << method;
    if (body.stateCopies > 1) {
        ASSERT_TRUE(repeatStates(work, body.stateCopies));
    }
    /* the PRICE step alone */
    std::string program = slurp(work / "bond-portfolio.qv");
    const size_t query = program.find("/* the queries of the cube");
    ASSERT_NE(query, std::string::npos);
    program.erase(query);
    std::ofstream(work / "bond-portfolio.qv", std::ios::binary | std::ios::trunc) << program;
}

/* Run each copy with env and the limit; the step must end at the limit with limitLine (or the body's own line). */
void expectEndedAtTheLimit(const fs::path& work, const std::string& env, const std::string& limitLine,
                           bool oneProcess) {
    for (const Body& body : kBodies) {
        SCOPED_TRACE(body.what);
        copyWithMethod(work, body);
        if (::testing::Test::HasFatalFailure()) return;
        const fs::path tmp = work / "tmp";
        fs::create_directories(tmp);
        const int status = runCopy(
            work, env + " QOVMPI_MAXRUNTIME=" + std::to_string(kLimitSeconds) + " TMPDIR='" + tmp.string() + "'");
        const std::string log = slurp(work / "run.log");
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0) << status << "\n" << log;
        const std::string line = oneProcess && body.oneProcessLine[0] != 0 ? body.oneProcessLine : limitLine;
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log << slurp(work / "run.out");
        /* the step did not run to its end */
        EXPECT_EQ(log.find("Step ended: TAVREL return code 0"), std::string::npos) << log;
        /* the failed run leaves no private directory of its grid job */
        for (const auto& e : fs::directory_iterator(tmp))
            EXPECT_NE(e.path().filename().string().rfind("quvirel-grid-", 0), 0u) << e.path();
        fs::remove_all(work);
    }
}

TEST(BondPortfolioTimeLimit, APriceOfShortMethodsOrOfAnEndlessLoopEndsAtTheTimeLimit) {
    expectEndedAtTheLimit(fs::temp_directory_path() / ("bondlimit-" + std::to_string(getpid())), "",
                          "did not answer within the run's time limit of " + std::to_string(kLimitSeconds) + " seconds",
                          true);
}

TEST(BondPortfolioTimeLimit, APriceOfShortMethodsOrOfAnEndlessLoopOnThreeHostsEndsAtTheTimeLimit) {
    const std::string mpiexec = TWV_TEST_MPIEXEC;
    qovgt::TestHosts net;
    const std::string missing = threeHostsMissing(&net, mpiexec);
    if (!missing.empty()) GTEST_SKIP() << missing;
    expectEndedAtTheLimit(fs::temp_directory_path() / ("bondlimit3-" + std::to_string(getpid())),
                          threeHostEnv(net, mpiexec, TAVREL_NETNS_AGENT),
                          "[975-2191] The grid did not answer within its time limit and was ended (step, limit in "
                          "seconds): PRICE " +
                              std::to_string(kLimitSeconds),
                          false);
}

}  // namespace

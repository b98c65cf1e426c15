/*
** A PRICE run of the bond portfolio example whose pricing method never
** ends (a DO UNTIL whose condition stays missing), through quvirel on one
** process and on three ranks: once the grid job's time limit has passed the
** Captains ask their pricing threads' methods to end, and the run fails in
** bounded time with the limit's line and a line naming the method.
*/
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "bond-portfolio/bondrun_test.h"
#include "client/front/bondtail_test.h"

namespace {

namespace fs = std::filesystem;
using namespace bondrun;
using namespace bondtail;

/* The copy at work with its method looping for ever before it sets the value. */
bool writeEndlessCopy(const fs::path& work) {
    fs::remove_all(work);
    fs::copy(Example{}.dir, work, fs::copy_options::recursive);
    std::string method = slurp(work / "bond.mth");
    const std::string value = "    _value_ = pv;\n";
    const size_t at = method.find(value);
    if (at == std::string::npos) return false;
    method.insert(at, "    spins = 0;\n    do until (never > 1);\n        spins = spins + 1;\n    end;\n");
    std::ofstream(work / "bond.mth", std::ios::binary | std::ios::trunc) << method;
    return true;
}

/* The run of the copy at work with a time limit of 3 seconds ends failed, the lines of its stop in its log. */
void expectStopped(const fs::path& work, const std::string& env) {
    const auto start = std::chrono::steady_clock::now();
    const int rc = runCopy(work, env + " QOVMPI_MAXRUNTIME=3");
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count();
    const std::string log = slurp(work / "run.log") + slurp(work / "run.out");
    EXPECT_NE(rc, 0) << log;
    EXPECT_LT(seconds, 200) << "the run's own 300-second guard, not the limit, ended it";
    EXPECT_NE(log.find("The grid job's time limit of 3 seconds has passed: the running methods are asked to end."),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("The run of BondPrice block 2 was stopped at the host's request."), std::string::npos) << log;
}

TEST(BondPortfolioStop, AnEndlessMethodEndsTheRunAtTheGridJobsTimeLimit) {
    const fs::path work = fs::temp_directory_path() / ("bondstop-" + std::to_string(getpid()));
    ASSERT_TRUE(writeEndlessCopy(work)) << "the example no longer reads as expected";
    expectStopped(work, "");
    fs::remove_all(work);
}

TEST(BondPortfolioStopGrid, OnThreeHostsAnEndlessMethodEndsTheRunAtTheGridJobsTimeLimit) {
    const std::string mpiexec = TWV_TEST_MPIEXEC;
    qovgt::TestHosts net;
    const std::string missing = threeHostsMissing(&net, mpiexec);
    if (!missing.empty()) GTEST_SKIP() << missing;
    const fs::path work = fs::temp_directory_path() / ("bondstop-grid-" + std::to_string(getpid()));
    ASSERT_TRUE(writeEndlessCopy(work)) << "the example no longer reads as expected";
    expectStopped(work, threeHostEnv(net, mpiexec, TAVREL_NETNS_AGENT));
    fs::remove_all(work);
}

}  // namespace

/*
** Steps that leave out part of what they were asked for say so in their
** code: through quvirel on a copy of the bond portfolio example, a second
** OUTPUT statement in a RUN group is ignored with a warning, and the QUERY
** step ends with 4 (the program's exit status); the first statement's
** tables are written as the example writes them.
*/
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "bond-portfolio/bondrun_test.h"

namespace {

namespace fs = std::filesystem;
using namespace bondrun;

TEST(BondPortfolioSilentSteps, ASecondOutputStatementOfARunGroupIsIgnoredWithAWarningAndCodeFour) {
    const fs::path work = fs::temp_directory_path() / ("bondsilent-" + std::to_string(getpid()));
    const int w = runExample(work, "", "  OUTPUT SIMSTAT=mkt.stat95 ALPHA=0.05;\n",
                             "  OUTPUT SIMSTAT=mkt.stat95 ALPHA=0.05;\n  OUTPUT SIMSTAT=mkt.other;\n");
    const std::string log = slurp(work / "run.log");
    ASSERT_TRUE(WIFEXITED(w)) << log;
    EXPECT_EQ(WEXITSTATUS(w), 4) << log;
    EXPECT_NE(log.find("WARNING: [975-87] Only the first OUTPUT statement of a RUN group is taken"), std::string::npos)
        << log;
    EXPECT_NE(log.find("NOTE: [990-7] Step ended: TAVREL return code 4"), std::string::npos) << log;
    /* the statement taken did its work: both tables as the example's own */
    const Example ex;
    EXPECT_EQ(slurp(work / "cube" / "stat95.csv"), slurp(ex.dir / "stat95-reference.csv"));
    EXPECT_EQ(slurp(work / "cube" / "stat99.csv"), slurp(ex.dir / "stat99-reference.csv"));
    fs::remove_all(work);
}

}  // namespace

/*
** Queries asked in the bond portfolio example's PRICE step, through
** quvirel: the step's first RUN group carries the value-at-risk queries of
** the example's later QUERY step at one level and a second RUN group those
** at the other, and each table equals the one the QUERY step gives on the
** cube the PRICE step wrote, on one process and on three ranks on three
** hosts.
*/
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bond-portfolio/bondrun_test.h"
#include "client/front/bondtail_test.h"

namespace {

namespace fs = std::filesystem;
using namespace bondrun;
using namespace bondtail;

/* A table the PRICE step asks for, the level it is asked at, and the QUERY step's table of that level. */
struct Level {
    const char* priced;
    const char* alpha;
    const char* stored;
};
constexpr Level kLevels[2] = {{"pq95", "0.05", "stat95"}, {"pq99", "0.01", "stat99"}};

/* The queries of one level into table, as the example's QUERY step asks them. */
std::string levelQueries(const char* table, const char* alpha) {
    return std::string("  OUTPUT SIMSTAT=mkt.") + table + " ALPHA=" + alpha +
           ";\n  CROSSCLASSVARS InstType;\n  QUERY 'Portfolio';\n  QUERY 'By instrument type' InstType;\nRUN;\n";
}

/*
** A copy of the example at work whose PRICE step asks the queries of each
** level in a RUN group of its own, its QUERY step kept, every table
** exported to cube/<table>.csv; run with the environment settings env. The
** exit status (-1 when the program no longer reads as expected).
*/
int runPricedQueries(const fs::path& work, const std::string& env) {
    fs::remove_all(work);
    fs::copy(Example{}.dir, work, fs::copy_options::recursive);
    std::string groups = "  PERFORMANCE NTHREADS=4;\n";
    for (const Level& l : kLevels) groups += levelQueries(l.priced, l.alpha);
    if (!edit(work / "bond-portfolio.qv", "  PERFORMANCE NTHREADS=4;\nRUN;\n", groups)) return -1;
    std::ofstream program(work / "bond-portfolio.qv", std::ios::binary | std::ios::app);
    for (const Level& l : kLevels) program << "EXPORT TABLE mkt." << l.priced << " TO 'cube/" << l.priced << ".csv';\n";
    program.close();
    return runCopy(work, env);
}

/* The priced step's tables at work equal the QUERY step's and the example's reference tables, rows and all. */
void expectPricedTablesOfTheQueryStep(const fs::path& work) {
    for (const Level& l : kLevels) {
        SCOPED_TRACE(l.priced);
        const std::string priced = slurp(work / "cube" / (std::string(l.priced) + ".csv"));
        /* the whole portfolio and each of the two instrument types */
        EXPECT_EQ(csvRows(work / "cube" / (std::string(l.priced) + ".csv")).size(), 3u);
        EXPECT_EQ(priced, slurp(work / "cube" / (std::string(l.stored) + ".csv")));
        EXPECT_EQ(priced, slurp(Example{}.dir / (std::string(l.stored) + "-reference.csv")));
    }
}

TEST(BondPortfolioPriceQuery, EachRunGroupOfThePricingStepGivesTheRowsOfALaterQueryOfItsCube) {
    const fs::path work = fs::temp_directory_path() / ("bondpricequery-" + std::to_string(getpid()));
    ASSERT_EQ(runPricedQueries(work, ""), 0) << slurp(work / "run.log") << slurp(work / "run.out");
    const std::string log = slurp(work / "run.log");
    EXPECT_EQ(log.find("not available in this build"), std::string::npos) << log;
    expectPricedTablesOfTheQueryStep(work);
    if (!HasFailure()) fs::remove_all(work);
}

TEST(BondPortfolioPriceQuery, ThreeRanksOnThreeHostsGiveTheRowsOfALaterQueryOfTheirCube) {
    const std::string mpiexec = TWV_TEST_MPIEXEC;
    qovgt::TestHosts net;
    const std::string missing = threeHostsMissing(&net, mpiexec);
    if (!missing.empty()) GTEST_SKIP() << missing;
    const fs::path work = fs::temp_directory_path() / ("bondpricequery-grid-" + std::to_string(getpid()));
    ASSERT_EQ(runPricedQueries(work, threeHostEnv(net, mpiexec, TAVREL_NETNS_AGENT)), 0)
        << slurp(work / "run.log") << slurp(work / "run.out");
    expectPricedTablesOfTheQueryStep(work);
    if (!HasFailure()) fs::remove_all(work);
}

}  // namespace

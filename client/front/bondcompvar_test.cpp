/*
** Computed variables of the environment reading query results: the bond
** example's project lists two COMPUTED methods that call GET_QUERYVAL on
** the profit and loss (twice its VaR, and its ES plus its mean); VEOEXPORT
** carries them in the project store, the PRICE step's cube keeps them, and
** a QUERY through quvirel writes them into the SUMMARY table of every set.
** Each set's values are checked against the test's own statistics of the
** exported prices. The example is priced once, in a copy.
*/
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "bond-portfolio/bondrun_test.h"
#include "client/front/bondtail_test.h"

namespace {

namespace fs = std::filesystem;
using namespace bondrun;
using namespace bondtail;

class BondPortfolioComputedVariables : public ::testing::Test {
protected:
    static fs::path work;

    static void SetUpTestSuite() {
        work = fs::temp_directory_path() / ("bondcompvar-" + std::to_string(getpid()));
        fs::remove_all(work);
        fs::copy(Example{}.dir, work, fs::copy_options::recursive);
        std::string program = slurp(work / "bond-portfolio.qv");
        const size_t query = program.find("/* the queries of the cube");
        if (query == std::string::npos) {
            work.clear();
            return;
        }
        program.erase(query);
        std::ofstream(work / "bond-portfolio.qv", std::ios::binary | std::ios::trunc) << program;
        std::ofstream(work / "bond.mth", std::ios::binary | std::ios::app)
            << "\nMETHOD VARTWICE KIND=COMPUTED DESC='Twice the VaR';\n"
               "  VARTWICE = 2 * GET_QUERYVAL('PL', 'VAR');\nENDMETHOD;\n"
               "\nMETHOD ESMEAN KIND=COMPUTED DESC='The ES and the mean';\n"
               "  ESMEAN = GET_QUERYVAL('PL', 'ES') + GET_QUERYVAL('PL', 'MEAN');\nENDMETHOD;\n";
        std::ofstream(work / "environment" / "JQX_PROJECT_ITEM_METHOD_COMP.csv", std::ios::binary)
            << "PARENT_NM,METHOD_COMP_NM,INDEX\nBondRun,VARTWICE,0\nBondRun,ESMEAN,1\n";
        if (runCopy(work, "") != 0) {
            std::fprintf(stderr, "%s\n", slurp(work / "run.log").c_str());
            work.clear();
        }
    }
    static void TearDownTestSuite() {
        if (!work.empty()) fs::remove_all(work);
    }

    /* A QUERY step of the portfolio and by InstType at ALPHA 0.05; its exit status, and SUMMARY's and SIMSTAT's rows. */
    static int query(std::vector<std::map<std::string, std::string>>* summary, std::vector<std::map<std::string, std::string>>* stats) {
        std::ofstream(work / "q.qv") << "LIBRARY mkt 'data';\n"
                                     << "TAVREL TASK=QUERY CUBE='cube/bonds';\n"
                                     << "  OUTPUT SUMMARY=mkt.sum SIMSTAT=mkt.st ALPHA=0.05;\n  CROSSCLASSVARS InstType;\n"
                                     << "  QUERY 'Portfolio';\n  QUERY 'By type' InstType;\nRUN;\nQUIT;\n"
                                     << "EXPORT TABLE mkt.sum TO 'q-sum.csv';\nEXPORT TABLE mkt.st TO 'q-st.csv';\n";
        const std::string command = "cd '" + work.string() + "' && timeout 120 '" + QUVIREL_PROGRAM +
                                    "' --log q.log q.qv > /dev/null 2>&1";
        const int rc = std::system(command.c_str());
        *summary = csvRows(work / "q-sum.csv");
        *stats = csvRows(work / "q-st.csv");
        return rc;
    }
};

fs::path BondPortfolioComputedVariables::work;

/* Every set's computed variables are its own VaR doubled and its ES plus its mean. */
TEST_F(BondPortfolioComputedVariables, EachSetsComputedVariablesReadItsOwnStatistics) {
    ASSERT_FALSE(work.empty()) << "the pricing run failed";
    const std::map<std::string, GroupProfits> groups = profitsByGroup(work / "cube" / "prices.csv");
    ASSERT_EQ(groups.size(), 3u) << "the portfolio and two types";
    std::vector<std::map<std::string, std::string>> summary, stats;
    ASSERT_EQ(query(&summary, &stats), 0) << slurp(work / "q.log");
    ASSERT_EQ(summary.size(), groups.size());
    ASSERT_EQ(stats.size(), groups.size());
    for (const auto& r : summary) {
        const std::string type = r.at("InstType");
        SCOPED_TRACE(type);
        const GroupProfits& g = groups.at(type == "+" ? std::string() : type);
        const Tail want = tailOf(g.pl, 0.05);
        ASSERT_EQ(r.count("VARTWICE"), 1u);
        EXPECT_TRUE(near(csvNumber(r.at("VARTWICE")), 2 * want.var, 1e-9)) << r.at("VARTWICE") << " " << 2 * want.var;
        EXPECT_TRUE(near(csvNumber(r.at("ESMEAN")), want.es + want.mean, 1e-9)) << r.at("ESMEAN") << " " << want.es + want.mean;
        /* the same set's SIMSTAT row: the computed value is its VaR doubled, to the bit */
        for (const auto& s : stats) {
            if (s.at("InstType") == type) {
                EXPECT_EQ(csvNumber(r.at("VARTWICE")), 2 * csvNumber(s.at("VaR")));
            }
        }
    }
}

}  // namespace

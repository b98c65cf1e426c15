/*
** Computed variables of the environment reading query results: the bond
** example's project lists two COMPUTED methods that call GET_QUERYVAL on
** the profit and loss (twice its VaR, and its ES plus its mean); VEOEXPORT
** carries them in the project store, the PRICE step's cube keeps them, and
** a QUERY through quvirel writes them into the SUMMARY table of every set,
** also when the cube is priced by position on three hosts and the Captains
** compute them. Each set's values are checked against the test's own
** statistics of the exported prices. The example is priced once in a copy
** (and once more on the hosts).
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
#include "client/front/bondcomputed_test.h"
#include "client/front/bondtail_test.h"

namespace {

namespace fs = std::filesystem;
using namespace bondrun;
using namespace bondtail;

/* A QUERY step of the portfolio and by InstType at ALPHA 0.05, its SUMMARY and SIMSTAT tables exported. */
constexpr const char* kQuery =
    "TAVREL TASK=QUERY CUBE='cube/bonds';\n"
    "  OUTPUT SUMMARY=mkt.sum SIMSTAT=mkt.st ALPHA=0.05;\n  CROSSCLASSVARS InstType;\n"
    "  QUERY 'Portfolio';\n  QUERY 'By type' InstType;\nRUN;\nQUIT;\n"
    "EXPORT TABLE mkt.sum TO 'q-sum.csv';\nEXPORT TABLE mkt.st TO 'q-st.csv';\n";

class BondPortfolioComputedVariables : public ::testing::Test {
protected:
    static fs::path work;

    static void SetUpTestSuite() { work = prepare("bondcompvar-", "", "", false); }
    /*
    ** A copy of the example with the two methods, priced with the run
    ** settings env and priceOption added to its PRICE statement, and with
    ** the query in the same program when asked; its directory, empty when
    ** the run failed.
    */
    static fs::path prepare(const char* prefix, const char* priceOption, const std::string& env, bool withQuery) {
        const fs::path dir = fs::temp_directory_path() / (prefix + std::to_string(getpid()));
        const bool made =
            bondcomputed::computedCopy(dir, priceOption, withQuery ? kQuery : "", bondcomputed::kVarTwiceAndEsMean,
                                       bondcomputed::kVarTwiceAndEsMeanList);
        if (!made) return {};
        if (runCopy(dir, env) != 0) {
            std::fprintf(stderr, "%s\n", slurp(dir / "run.log").c_str());
            fs::remove_all(dir);
            return {};
        }
        return dir;
    }
    static void TearDownTestSuite() {
        if (!work.empty()) fs::remove_all(work);
    }

    /* The query as a program of its own; its exit status, and SUMMARY's and SIMSTAT's rows. */
    static int query(const fs::path& work, const std::string& env, std::vector<std::map<std::string, std::string>>* summary,
                     std::vector<std::map<std::string, std::string>>* stats) {
        std::ofstream(work / "q.qv") << "LIBRARY mkt 'data';\n" << kQuery;
        const std::string command = "cd '" + work.string() + "' && " + env + " timeout 120 '" + QUVIREL_PROGRAM +
                                    "' --log q.log q.qv > /dev/null 2>&1";
        const int rc = std::system(command.c_str());
        *summary = csvRows(work / "q-sum.csv");
        *stats = csvRows(work / "q-st.csv");
        return rc;
    }
};

fs::path BondPortfolioComputedVariables::work;

/* Every set's computed variables are its own VaR doubled and its ES plus its mean. */
void expectEachSetReadsItsOwnStatistics(const fs::path& work, int queried,
                                        const std::vector<std::map<std::string, std::string>>& summary,
                                        const std::vector<std::map<std::string, std::string>>& stats) {
    ASSERT_FALSE(work.empty()) << "the pricing run failed";
    const std::map<std::string, GroupProfits> groups = profitsByGroup(work / "cube" / "prices.csv");
    ASSERT_EQ(groups.size(), 3u) << "the portfolio and two types";
    ASSERT_EQ(queried, 0) << slurp(work / "q.log");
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

TEST_F(BondPortfolioComputedVariables, EachSetsComputedVariablesReadItsOwnStatistics) {
    std::vector<std::map<std::string, std::string>> summary, stats;
    const int rc = work.empty() ? -1 : query(work, "", &summary, &stats);
    expectEachSetReadsItsOwnStatistics(work, rc, summary, stats);
}

/*
** Priced by position on three ranks on three hosts, each Captain holding
** some of the bonds: the Captain that merged a set computes its variables
** from its own rows, and the General gives them to the client.
*/
TEST_F(BondPortfolioComputedVariables, ByPositionOnThreeHostsTheCaptainThatMergedASetComputesItsVariables) {
    const std::string mpiexec = TWV_TEST_MPIEXEC;
    qovgt::TestHosts net;
    const std::string missing = threeHostsMissing(&net, mpiexec);
    if (!missing.empty()) GTEST_SKIP() << missing;
    const std::string env = threeHostEnv(net, mpiexec, TAVREL_NETNS_AGENT);
    const fs::path grid = prepare("bondcompvar-pos-", " PRICEBY=POSITIONS", env, true);
    const std::vector<std::map<std::string, std::string>> summary = csvRows(grid / "q-sum.csv"), stats = csvRows(grid / "q-st.csv");
    expectEachSetReadsItsOwnStatistics(grid, grid.empty() ? -1 : 0, summary, stats);
    if (!grid.empty()) fs::remove_all(grid);
}

}  // namespace

/*
** Statistics of QUERY runs through quvirel on cubes of a dozen generated
** bonds under 250 states. With ties and a missing price: under every
** percentile rule and level, each group's statistics are those of its
** profit and loss over the states where all its prices are present, tied
** states included. And the extreme-value statistics, on a cube whose PRICE
** step keeps them among its statistics: with EVTSTATS on, the tail index, the VaR of the
** fitted tail and the conditional expected loss of the portfolio and of
** each instrument type are the Hill fit of the lowest profits against the
** cut-off's order statistic, computed here from the exported prices, to
** 1e-12; before EVTSTATS is given, or with a cut-off below 100 x ALPHA,
** they stay missing. Both cubes are queried on three ranks on three hosts
** as well, against the same calculations.
*/
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <map>
#include <string>
#include <vector>

#include "bond-portfolio/bondrun_test.h"
#include "client/front/bondtail_test.h"

namespace {

namespace fs = std::filesystem;
using namespace bondrun;
using namespace bondtail;

constexpr int32_t kBonds = 12;
constexpr int32_t kStates = 250;

/*
** The RUN groups of the QUERY step, in order: the table, its options, the
** cut-off the run then uses and whether the tail is fitted. The switch,
** once on, stays on for the later groups, as every OUTPUT setting does.
*/
struct Group {
    const char* table;
    const char* options;
    int32_t cutoff;
    double alpha;
    bool fitted;
};
constexpr Group kGroups[4] = {{"evtoff", " ALPHA=0.05", 0, 0.05, false},
                              {"evt10", " EVTSTATS(EVTCUTOFF=10)", 10, 0.05, true},
                              {"evt20", " EVTSTATS(EVTCUTOFF=20)", 20, 0.05, true},
                              {"evt4", " EVTSTATS(EVTCUTOFF=4)", 4, 0.05, false}};   /* 100 x ALPHA passes the cut-off */

/* The Hill fit of the sorted profits x over the m lowest, against MEDIAN and STD: tail index, VaR and CONDEL, loss side. */
struct Fit {
    double index, var, condel;
};
Fit hillFit(const std::vector<double>& x, int32_t cutoff, double alpha, double median, double std) {
    const int32_t n = static_cast<int32_t>(x.size());
    int32_t m = n * cutoff / 100;
    if (m < 2 || m >= n / 2) m = static_cast<int32_t>(n * 0.1);
    double s = 0;
    for (int32_t i = 0; i < m; ++i) s += std::log((median - x[static_cast<size_t>(i)]) / std);
    const double z = (median - x[static_cast<size_t>(m)]) / std;
    const double h = s / m - std::log(z);
    const double a = 1 / h;
    const double c = std::pow((static_cast<double>(m) / n) / alpha, h);
    const double var = median - c * (median - x[static_cast<size_t>(m)]);
    const double condel = median - a * (median - var) / (a - 1);
    return Fit{a, -var, -condel};
}

/*
** The generated states with ties and missing rates: states 11 to 16 take
** the rates of state 30, so seven states price alike, and state 7 has no
** EUR rate, so no EUR bond has a price there.
*/
void tieAndLoseStates(const fs::path& states) {
    std::ifstream in(states);
    std::vector<std::vector<std::string>> rows;
    for (std::string line; std::getline(in, line);) {
        if (line.empty()) continue;
        std::vector<std::string> f;
        std::stringstream ss(line);
        for (std::string x; std::getline(ss, x, ',');) f.push_back(x);
        rows.push_back(f);
    }
    in.close();
    /* row k + 1 is the state of replication k + 1, priced as state k + 1 */
    for (size_t k = 11; k <= 16; ++k) std::copy(rows[30].begin() + 4, rows[30].end(), rows[k].begin() + 4);
    for (size_t c = 0; c < rows[0].size(); ++c)
        if (rows[0][c].rfind("EUR_", 0) == 0) rows[7][c] = ".";
    std::ofstream out(states, std::ios::trunc);
    for (const auto& r : rows) {
        for (size_t i = 0; i < r.size(); ++i) out << (i > 0 ? "," : "") << r[i];
        out << "\n";
    }
}

/*
** Runs the ties-and-missing cube's rule tables under the environment
** settings env in work and checks each table against the statistics of the
** exported prices.
*/
void expectTiesAndMissing(const fs::path& work, const std::string& env) {
    const std::string query = "TAVREL TASK=QUERY CUBE='cube/bonds';\n" + ruleGroups("mkt") + "RUN;\nQUIT;\n";
    const int rc = runGeneratedQuery(work, env, kBonds, kStates, 1, query, {}, "", "", tieAndLoseStates);
    /* the state without EUR rates has no price of an EUR bond: it is left out, with a warning and code 4 */
    const std::string log = slurp(work / "run.log");
    ASSERT_TRUE(WIFEXITED(rc)) << log;
    ASSERT_EQ(WEXITSTATUS(rc), 4) << log;
    EXPECT_NE(log.find("[975-5072] Market states leave a market variable without a value"), std::string::npos) << log;
    EXPECT_NE(log.find("[975-5071] The statistics leave out market states whose value is missing"), std::string::npos)
        << log;
    /* the exports of the rule tables follow the program's QUIT */
    std::ofstream(work / "export.qv") << "LIBRARY mkt 'data';\n" << ruleExports("mkt", "cube");
    ASSERT_EQ(std::system(("cd '" + work.string() + "' && '" + QUVIREL_PROGRAM + "' --log export.log export.qv > /dev/null 2>&1").c_str()), 0)
        << slurp(work / "export.log");
    const auto profits = profitsByGroup(work / "cube" / "prices.csv");
    ASSERT_EQ(profits.size(), 3u);
    for (const auto& [group, g] : profits) {
        std::vector<double> x = g.pl;
        std::sort(x.begin(), x.end());
        EXPECT_LT(std::adjacent_find(x.begin(), x.end()) - x.begin(), static_cast<long>(x.size())) << "ties in '" << group << "'";
    }
    expectRuleTables(work / "cube", profits, kStates - 1);
}

TEST(BondPortfolioTiesAndMissing, EveryRuleAndLevelGivesTheStatisticsOfTheStatesWithEveryPrice) {
    const fs::path work = fs::temp_directory_path() / ("bondties-" + std::to_string(getpid()));
    expectTiesAndMissing(work, "");
    if (!::testing::Test::HasFailure()) fs::remove_all(work);
}

/*
** The same cube on three ranks, each on a test host of its own: the two
** Captains share the states and every rule table is again the statistics
** the test computes from the exported prices.
*/
TEST(BondPortfolioTiesAndMissingGrid, OnThreeHostsEveryRuleAndLevelGivesTheStatisticsOfTheStatesWithEveryPrice) {
    const std::string mpiexec = TWV_TEST_MPIEXEC;
    qovgt::TestHosts net;
    const std::string missing = threeHostsMissing(&net, mpiexec);
    if (!missing.empty()) GTEST_SKIP() << missing;
    const fs::path work = fs::temp_directory_path() / ("bondties-grid-" + std::to_string(getpid()));
    expectTiesAndMissing(work, threeHostEnv(net, mpiexec, TAVREL_NETNS_AGENT));
    if (!::testing::Test::HasFailure()) fs::remove_all(work);
}

/*
** Runs the extreme-value groups under the environment settings env in work
** and checks each table against the Hill fit of the exported prices.
*/
void expectExtremeValues(const fs::path& work, const std::string& env) {
    std::string query = "TAVREL TASK=QUERY CUBE='cube/bonds';\n";
    std::vector<std::string> tables;
    for (const Group& g : kGroups) {
        query += std::string("  OUTPUT SIMSTAT=mkt.") + g.table + g.options +
                 ";\n  CROSSCLASSVARS InstType;\n  QUERY 'Portfolio';\n  QUERY 'By type' InstType;\nRUN;\n";
        tables.push_back(g.table);
    }
    const int rc = runGeneratedQuery(work, env, kBonds, kStates, 1, query + "QUIT;\n", tables, "  OUTVARS ADD=(PL);\n",
                                     "  OUTVARS ADD=(PL);\n  STATISTICS KEEP=(VAR ES MEDIAN STD TAILINDEX VAREVT CONDEL);\n");
    ASSERT_EQ(rc, 0) << slurp(work / "run.log");
    std::map<std::string, std::map<int, double>> totals;
    for (const auto& r : csvRows(work / "cube" / "prices.csv"))
        for (const std::string& group : {std::string(), r.at("InstType")})
            totals[group][std::stoi(r.at("StateNumber"))] += std::stod(r.at("VALUE"));
    ASSERT_GE(totals.size(), 2u);
    for (const Group& g : kGroups) {
        const auto rows = csvRows(work / "cube" / (std::string(g.table) + ".csv"));
        ASSERT_EQ(rows.size(), totals.size()) << g.table;
        for (const auto& r : rows) {
            const std::string group = r.at("InstType") == "+" ? "" : r.at("InstType");
            SCOPED_TRACE(std::string(g.table) + " group '" + group + "'");
            ASSERT_TRUE(totals.count(group));
            const auto& t = totals.at(group);
            std::vector<double> pl;
            for (const auto& [state, value] : t)
                if (state > 0) pl.push_back(value - t.at(0));
            ASSERT_EQ(pl.size(), static_cast<size_t>(kStates));
            std::sort(pl.begin(), pl.end());
            const RowStats want = rowStatsOf(pl, 1, g.alpha);
            EXPECT_EQ(std::stod(r.at("Median")), want.median);
            if (!g.fitted) {
                EXPECT_EQ(r.at("TailIndex"), ".");
                EXPECT_EQ(r.at("VaREVT"), ".");
                EXPECT_EQ(r.at("CondExpectedLoss"), ".");
                continue;
            }
            const Fit f = hillFit(pl, g.cutoff, g.alpha, std::stod(r.at("Median")), std::stod(r.at("Std")));
            ASSERT_GT(f.index, 1) << "the fixture's tails are fitted with an index above 1, so CONDEL is present";
            EXPECT_TRUE(near(std::stod(r.at("TailIndex")), f.index, 1e-12)) << r.at("TailIndex") << " " << f.index;
            EXPECT_TRUE(near(std::stod(r.at("VaREVT")), f.var, 1e-12)) << r.at("VaREVT") << " " << f.var;
            EXPECT_TRUE(near(std::stod(r.at("CondExpectedLoss")), f.condel, 1e-12)) << r.at("CondExpectedLoss") << " " << f.condel;
        }
    }
}

TEST(BondPortfolioExtremeValues, TheTailStatisticsOfEachGroupAreTheHillFitOfItsLowestProfits) {
    const fs::path work = fs::temp_directory_path() / ("bondevt-" + std::to_string(getpid()));
    expectExtremeValues(work, "");
    if (!::testing::Test::HasFailure()) fs::remove_all(work);
}

/* The same groups on three ranks, each on a test host of its own. */
TEST(BondPortfolioExtremeValuesGrid, OnThreeHostsTheTailStatisticsOfEachGroupAreTheHillFitOfItsLowestProfits) {
    const std::string mpiexec = TWV_TEST_MPIEXEC;
    qovgt::TestHosts net;
    const std::string missing = threeHostsMissing(&net, mpiexec);
    if (!missing.empty()) GTEST_SKIP() << missing;
    const fs::path work = fs::temp_directory_path() / ("bondevt-grid-" + std::to_string(getpid()));
    expectExtremeValues(work, threeHostEnv(net, mpiexec, TAVREL_NETNS_AGENT));
    if (!::testing::Test::HasFailure()) fs::remove_all(work);
}

}  // namespace

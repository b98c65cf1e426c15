/*
** PRICE then QUERY through quvirel on a small generated bond portfolio (12
** bonds over the example's two types and three currencies, 1,000 states):
** a QUERY step per confidence level (none given, 0.05, 0.01) names every
** class variable in CROSSCLASSVARS and asks QUERY _ALL_ into SIMSTAT. Every
** row of every table is one crossing of the class variables (each its
** InstType, InstID and Currency, '+' where the crossing does not group),
** and its statistics equal those the test computes from the exported
** prices of that crossing's bonds (the base value, VaR with its 90 %
** bounds and its percentage of the base value, ES, the contributions to
** the portfolio's VaR and ES, minimum, median and maximum bit for bit,
** the mean and standard deviation to 1e-12 relative); on three ranks on three hosts the tables are the
** one-process tables byte for byte.
*/
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "bond-portfolio/bondrun_test.h"
#include "client/front/bondtail_test.h"

namespace {

namespace fs = std::filesystem;
using namespace bondrun;
using namespace bondtail;

constexpr int32_t kBonds = 12;
constexpr int32_t kStates = 1000;
const char* const kKeys[3] = {"InstType", "InstID", "Currency"};

/*
** The tables of the QUERY step, the ALPHA= each is asked with and the tail
** its statistics take. The first gives none: its Alpha column is missing
** and the statistics take the default tail of 0.05.
*/
struct Level {
    const char* table;
    const char* option;
    double alpha;
};
constexpr Level kLevels[3] = {
    {"alldefault", "", 0.05}, {"all95", " ALPHA=0.05", 0.05}, {"all99", " ALPHA=0.01", 0.01}};

/*
** A copy of the example at work with the generated bonds and states, its
** QUERY step replaced by one RUN group per level, each exported to
** cube/<table>.csv; run with the environment settings env. The exit status
** (-1 when the program no longer reads as expected).
*/
int runAllCrossings(const fs::path& work, const std::string& env) {
    std::string query = "TAVREL TASK=QUERY CUBE='cube/bonds';\n";
    std::vector<std::string> tables;
    for (const Level& l : kLevels) {
        query += std::string("  OUTPUT SIMSTAT=mkt.") + l.table + l.option +
                 ";\n  CROSSCLASSVARS InstType InstID Currency;\n  QUERY _ALL_;\nRUN;\n";
        tables.push_back(l.table);
    }
    return runGeneratedQuery(work, env, kBonds, kStates, 1, query + "QUIT;\n", tables);
}

class BondPortfolioAllCrossings : public ::testing::Test {
protected:
    static fs::path work;
    static int status;

    static void SetUpTestSuite() {
        work = fs::temp_directory_path() / ("bondall-" + std::to_string(getpid()));
        status = runAllCrossings(work, "");
    }
    static void TearDownTestSuite() { fs::remove_all(work); }
};

fs::path BondPortfolioAllCrossings::work;
int BondPortfolioAllCrossings::status = -1;

/* A crossing's key: per class variable its value, or "+" where the crossing does not group by it. */
using Key = std::vector<std::string>;

TEST_F(BondPortfolioAllCrossings, EveryRowOfQueryAllIsACrossingWhoseTailsAreThoseOfItsBondsPrices) {
    ASSERT_EQ(status, 0) << slurp(work / "run.log") << slurp(work / "run.out");
    /* every bond's class values and its value per state (0 the base case) */
    std::map<std::string, Key> bondKeys;
    std::map<std::string, std::map<int, double>> values;
    for (const auto& r : csvRows(work / "cube" / "prices.csv")) {
        const std::string id = r.at("InstID");
        bondKeys[id] = {r.at("InstType"), id, r.at("Currency")};
        values[id][std::stoi(r.at("StateNumber"))] = std::stod(r.at("VALUE"));
    }
    ASSERT_EQ(bondKeys.size(), static_cast<size_t>(kBonds));
    /* the crossings: every subset of the class variables, each with the value combinations its bonds have */
    std::map<Key, std::set<std::string>> crossings;
    for (int32_t subset = 0; subset < 8; ++subset)
        for (const auto& [id, keys] : bondKeys) {
            Key k(3, "+");
            for (int v = 0; v < 3; ++v)
                if ((subset >> v & 1) != 0) k[static_cast<size_t>(v)] = keys[static_cast<size_t>(v)];
            crossings[k].insert(id);
        }
    /* a crossing's P/L per state against the base case, from its bonds' values summed in position order */
    auto plOf = [&values](const std::set<std::string>& ids, double* base) {
        std::map<int, double> total;
        for (const std::string& id : ids)
            for (const auto& [state, v] : values.at(id)) total[state] += v;
        *base = total.at(0);
        std::vector<double> pl;
        for (const auto& [state, v] : total)
            if (state > 0) pl.push_back(v - *base);
        return pl;
    };
    /* the portfolio's states from its worst P/L up: the VaR's and the tail's states of every contribution */
    double portfolioBase = 0;
    const std::vector<double> portfolio = plOf(crossings.at(Key(3, "+")), &portfolioBase);
    std::vector<size_t> worst(portfolio.size());
    for (size_t i = 0; i < worst.size(); ++i) worst[i] = i;
    std::stable_sort(worst.begin(), worst.end(), [&](size_t a, size_t b) { return portfolio[a] < portfolio[b]; });
    for (const Level& level : kLevels) {
        SCOPED_TRACE(level.table);
        const stattest::VarBoundRanks ranks = stattest::varBoundRanks(kStates, std::llround(kStates * level.alpha));
        ASSERT_TRUE(ranks.defined);
        const auto rows = csvRows(work / "cube" / (std::string(level.table) + ".csv"));
        ASSERT_EQ(rows.size(), crossings.size()) << "one row per crossing";
        std::set<Key> seen;
        for (const auto& r : rows) {
            Key k;
            for (const char* name : kKeys) {
                ASSERT_TRUE(r.count(name)) << "no column " << name;
                k.push_back(r.at(name));
            }
            SCOPED_TRACE(k[0] + "/" + k[1] + "/" + k[2]);
            ASSERT_TRUE(crossings.count(k)) << "a row of no crossing";
            EXPECT_TRUE(seen.insert(k).second) << "a crossing twice";
            double base = 0;
            const std::vector<double> pl = plOf(crossings.at(k), &base);
            ASSERT_EQ(pl.size(), static_cast<size_t>(kStates));
            const Tail want = tailOf(pl, level.alpha);
            EXPECT_EQ(std::stoul(r.at("NInst")), crossings.at(k).size());
            EXPECT_EQ(std::stoi(r.at("N")), kStates);
            /* the level the VaR was computed at, the grid's 0.05 when ALPHA= is not given */
            EXPECT_EQ(std::stod(r.at("Alpha")), level.alpha);
            /* the per-state sums run over the bonds in position order as the Captain's do: what is taken from them is exact */
            const std::pair<const char*, double> exact[] = {{"BaseCaseValue", base}, {"VaR", want.var}, {"ES", want.es},
                                                            {"Min", want.min},       {"Median", want.median}, {"Max", want.max}};
            for (const auto& [column, expected] : exact) EXPECT_EQ(std::stod(r.at(column)), expected) << column;
            /* the VaR's 90 % bounds: order statistics of the P/L by their binomial tails, on the loss side as VaR */
            std::vector<double> sorted = pl;
            std::sort(sorted.begin(), sorted.end());
            EXPECT_EQ(std::stod(r.at("VaR_L")), -sorted[static_cast<size_t>(ranks.upper) - 1]);
            EXPECT_EQ(std::stod(r.at("VaR_U")), -sorted[static_cast<size_t>(ranks.lower) - 1]);
            EXPECT_EQ(std::stod(r.at("VaRPct")), 100 * (want.var / std::fabs(base)));
            /* the contributions: the row's loss in the portfolio's VaR state, and its mean loss over the portfolio's tail */
            const auto m = static_cast<size_t>(std::llround(kStates * level.alpha));
            double tailSum = 0;
            for (size_t i = 0; i + 1 < m; ++i) tailSum += pl[worst[i]];
            EXPECT_EQ(std::stod(r.at("ContributionVaR")), -pl[worst[m - 1]]);
            EXPECT_EQ(std::stod(r.at("ContributionES")), -tailSum / static_cast<double>(m - 1));
            /* the moments sum in an order of their own */
            const std::pair<const char*, double> moments[] = {{"Mean", want.mean}, {"Std", want.std}};
            for (const auto& [column, expected] : moments)
                EXPECT_TRUE(near(std::stod(r.at(column)), expected, 1e-12)) << column << " " << r.at(column) << " " << expected;
        }
    }
}

/*
** The same program on a grid of three ranks, each on a test host of its
** own: every table equals the one-process run's byte for byte.
*/
TEST(BondPortfolioAllCrossingsGrid, ThreeRanksOnThreeHostsGiveTheOneProcessTables) {
    const std::string mpiexec = TWV_TEST_MPIEXEC;
    qovgt::TestHosts net;
    const std::string missing = threeHostsMissing(&net, mpiexec);
    if (!missing.empty()) GTEST_SKIP() << missing;
    std::vector<std::string> tables;
    for (const Level& level : kLevels) tables.push_back(level.table);
    expectGridTablesOfOneProcess(net, mpiexec, TAVREL_NETNS_AGENT, "bondall", runAllCrossings, tables);
}

}  // namespace

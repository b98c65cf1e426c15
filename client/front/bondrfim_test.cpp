/*
** PRICE then QUERY through quvirel on a small generated bond portfolio (12
** bonds, 400 states, one horizon or two, priced on three threads and queried on
** four): SIMRFIM for the portfolio and by instrument type. Every group's rows rank the ten most important zero
** rates: the test classes each state's portfolio value and each rate's
** level into five equal-probability classes of their normal fits, measures
** every rate's 5 x 5 table, and finds the same ranking (equal measures the
** later column first), each measure to 1e-12, and each rate's count, mean,
** deviation and extremes of its changes from the base case; on three ranks
** on three hosts the table is the one-process table, the measures and
** ranks exactly, the rest to 1e-12.
*/
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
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
constexpr int32_t kStates = 400;

int runImportance(const fs::path& work, const std::string& env, bool byPosition = false, int32_t horizons = 1) {
    const std::string query =
        "TAVREL TASK=QUERY CUBE='cube/bonds';\n"
        "  OUTPUT SIMSTAT=mkt.rfstat SIMRFIM=mkt.rfim;\n"
        "  CROSSCLASSVARS InstType;\n"
        "  QUERY 'Portfolio';\n"
        "  QUERY 'By instrument type' InstType;\n"
        "RUN;\nQUIT;\n";
    /* priced on three threads, queried on the default four: the stored states are read in the writer's shares */
    if (!byPosition) return runGeneratedQuery(work, env, kBonds, kStates, horizons, query, {"rfim"}, "NTHREADS=4", "NTHREADS=3");
    /* the same cube kept by position: the bonds are dealt to the Captains, each with every state */
    return runGeneratedQuery(work, env, kBonds, kStates, horizons, query, {"rfim"},
                             "FILESPREFIX='cube/files';\n  CROSSCLASSVARS InstType InstID Currency;\n  OUTVARS ADD=(PL);\n"
                             "  PERFORMANCE NTHREADS=4;",
                             "FILESPREFIX='cube/files' PRICEBY=POSITIONS;\n  CROSSCLASSVARS InstType InstID Currency;\n"
                             "  OUTVARS ADD=(PL);\n  PERFORMANCE NTHREADS=3;");
}

/* What the test expects of one ranked rate. */
struct Rate {
    std::string name;
    double measure, mean, std, min, max;
};

/* Every rate of a group ranked by its measure against the group's values y (state order). */
std::vector<Rate> ranking(const std::vector<double>& y, const std::vector<std::string>& names,
                          const std::vector<std::vector<double>>& levels, const std::vector<double>& base) {
    const auto [my, dy] = meanDev(y);
    std::vector<Rate> out;
    for (size_t f = 0; f < names.size(); ++f) {
        const auto [mx, dx] = meanDev(levels[f]);
        std::vector<int> cells(25, 0);
        for (size_t s = 0; s < y.size(); ++s) ++cells[static_cast<size_t>(classOf(y[s], my, dy) * 5 + classOf(levels[f][s], mx, dx))];
        double m = 0;
        for (int c : cells) {
            const double p = c / static_cast<double>(y.size());
            if (p > 0 && std::fabs(p * 25 - 1) > 1e-15) m += p * std::log(p * 25);
        }
        std::vector<double> d;
        for (double x : levels[f]) d.push_back(x - base[f]);
        const auto [md, sd] = meanDev(d);
        out.push_back({names[f], m / std::log(5.0), md, sd, *std::min_element(d.begin(), d.end()), *std::max_element(d.begin(), d.end())});
    }
    /* equal measures rank the later column first */
    std::vector<size_t> order(out.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        return out[a].measure != out[b].measure ? out[a].measure > out[b].measure : a > b;
    });
    std::vector<Rate> ranked;
    for (size_t i : order) ranked.push_back(out[i]);
    return ranked;
}

bool close(double got, double want) { return std::fabs(got - want) <= 1e-12 * std::fabs(want) + 1e-17; }

/*
** Every group's rows of a finished run against the ranking of the run's own
** states and prices, horizon by horizon: each horizon's rows rank the rates
** by that horizon's states and values. With part, only the rows of that
** output variable, ranked by what of makes of each group's value.
*/
void expectTheRankingOfTheStatesAndPrices(const fs::path& work, int32_t horizons = 1, const std::string& part = "",
                                          const std::function<double(double)>& of = nullptr) {
    /* the rates and the base case, the states in order without the base-case row */
    const auto states = csvRows(work / "data" / "states.csv");
    const auto baseRows = csvRows(work / "data" / "basecase.csv");
    ASSERT_FALSE(baseRows.empty());
    std::vector<std::string> names;
    for (const auto& [column, value] : baseRows[0])
        if (column.find("_Z") != std::string::npos) names.push_back(column);
    /* in the market-state column order, the states table's */
    std::ifstream header(work / "data" / "states.csv");
    std::string first;
    std::getline(header, first);
    std::vector<std::string> columns = PriceTable::split(first);
    std::vector<std::string> ordered;
    for (const std::string& c : columns)
        if (std::find(names.begin(), names.end(), c) != names.end()) ordered.push_back(c);
    names = ordered;
    /* levels[h][f]: rate f at horizon h + 1 in state order */
    std::vector<std::vector<std::vector<double>>> levels(static_cast<size_t>(horizons), std::vector<std::vector<double>>(names.size()));
    std::vector<double> base;
    for (const std::string& n : names) base.push_back(std::stod(baseRows[0].at(n)));
    for (const auto& r : states) {
        if (r.at("ANALYSISNAME") == "BASECASE") continue;
        const int h = std::stoi(r.at("SIMULATIONTIME"));
        ASSERT_TRUE(h >= 1 && h <= horizons);
        for (size_t f = 0; f < names.size(); ++f) levels[static_cast<size_t>(h - 1)][f].push_back(std::stod(r.at(names[f])));
    }
    for (const auto& l : levels) ASSERT_EQ(l[0].size(), static_cast<size_t>(kStates));
    /* each group's value per horizon and state, the bonds summed in position order */
    std::map<std::pair<std::string, int>, std::vector<double>> values;
    for (const auto& r : csvRows(work / "cube" / "prices.csv")) {
        if (std::stoi(r.at("StateNumber")) == 0) continue;
        const int h = std::stoi(r.at("SimulationTime")), s = std::stoi(r.at("SimulationReplication"));
        for (const std::string& group : {std::string("+"), r.at("InstType")}) {
            auto& v = values[{group, h}];
            v.resize(static_cast<size_t>(kStates), 0.0);
            v[static_cast<size_t>(s - 1)] += std::stod(r.at("VALUE"));
        }
    }
    ASSERT_EQ(values.size() % static_cast<size_t>(horizons), 0u);
    /* a post-valued variable: what its method makes of each group's value per state */
    if (of)
        for (auto& [key, v] : values)
            for (double& x : v) x = of(x);
    std::vector<std::map<std::string, std::string>> rows;
    for (const auto& r : csvRows(work / "cube" / "rfim.csv"))
        if (part.empty() || r.at("SimulationPart") == part) rows.push_back(r);
    ASSERT_EQ(rows.size(), values.size() * 10) << "ten rates of each group and horizon";
    std::map<std::pair<std::string, int>, int> next;
    for (const auto& r : rows) {
        const std::pair<std::string, int> key{r.at("InstType"), std::stoi(r.at("SimulationTime"))};
        SCOPED_TRACE("group '" + key.first + "' horizon " + std::to_string(key.second) + " rank " + r.at("Rank"));
        ASSERT_TRUE(values.count(key));
        const std::vector<Rate> want = ranking(values[key], names, levels[static_cast<size_t>(key.second - 1)], base);
        const int rank = std::stoi(r.at("Rank"));
        EXPECT_EQ(rank, ++next[key]) << "ranks in order";
        const Rate& w = want[static_cast<size_t>(rank - 1)];
        EXPECT_EQ(r.at("Name"), w.name);
        EXPECT_TRUE(close(std::stod(r.at("RI")), w.measure)) << r.at("RI") << " " << w.measure;
        EXPECT_EQ(r.at("N"), std::to_string(kStates));
        EXPECT_TRUE(close(std::stod(r.at("Mean")), w.mean)) << r.at("Mean") << " " << w.mean;
        EXPECT_TRUE(close(std::stod(r.at("Std")), w.std)) << r.at("Std") << " " << w.std;
        EXPECT_EQ(std::stod(r.at("Min")), w.min);
        EXPECT_EQ(std::stod(r.at("Max")), w.max);
    }
}

TEST(BondPortfolioImportance, EachGroupRanksTheRatesByTheMeasureTheStatesAndPricesGive) {
    const fs::path work = fs::temp_directory_path() / ("bondrfim-" + std::to_string(getpid()));
    ASSERT_EQ(runImportance(work, ""), 0) << slurp(work / "run.log");
    expectTheRankingOfTheStatesAndPrices(work);
    fs::remove_all(work);
}

/*
** The cube asked to be kept by position on one process, where it is priced
** and queried by state: the same ranking, measures and change statistics
** (three ranks below query it by position).
*/
/*
** A cube of two horizons: each pricing thread stored its states horizon by
** horizon, so each horizon's rows rank the rates by that horizon's states
** and values, on the cube shared by state and on the one asked to be kept
** by position.
*/
TEST(BondPortfolioImportance, OverTwoHorizonsEachHorizonRanksTheRatesByItsOwnStatesAndPrices) {
    for (const bool byPosition : {false, true}) {
        SCOPED_TRACE(byPosition ? "kept by position" : "shared by state");
        const fs::path work = fs::temp_directory_path() / ("bondrfim-h2-" + std::to_string(getpid()));
        ASSERT_EQ(runImportance(work, "", byPosition, 2), 0) << slurp(work / "run.log");
        expectTheRankingOfTheStatesAndPrices(work, 2);
        fs::remove_all(work);
    }
}

TEST(BondPortfolioImportance, ByPositionEachGroupRanksTheRatesByTheMeasureTheStatesAndPricesGive) {
    const fs::path work = fs::temp_directory_path() / ("bondrfim-bypos-" + std::to_string(getpid()));
    ASSERT_EQ(runImportance(work, "", true), 0) << slurp(work / "run.log");
    expectTheRankingOfTheStatesAndPrices(work);
    fs::remove_all(work);
}

TEST(BondPortfolioImportanceGrid, ThreeRanksOnThreeHostsGiveTheOneProcessTable) {
    const std::string mpiexec = TWV_TEST_MPIEXEC;
    qovgt::TestHosts net;
    const std::string missing = threeHostsMissing(&net, mpiexec);
    if (!missing.empty()) GTEST_SKIP() << missing;
    const fs::path one = fs::temp_directory_path() / ("bondrfim-one-" + std::to_string(getpid()));
    const fs::path grid = fs::temp_directory_path() / ("bondrfim-grid-" + std::to_string(getpid()));
    ASSERT_EQ(runImportance(one, ""), 0) << slurp(one / "run.log");
    ASSERT_EQ(runImportance(grid, threeHostEnv(net, mpiexec, TAVREL_NETNS_AGENT)), 0) << slurp(grid / "run.log") << slurp(grid / "run.out");
    const auto a = csvRows(one / "cube" / "rfim.csv"), b = csvRows(grid / "cube" / "rfim.csv");
    ASSERT_EQ(a.size(), b.size());
    ASSERT_FALSE(a.empty());
    for (size_t i = 0; i < a.size(); ++i)
        for (const auto& [column, value] : a[i]) {
            SCOPED_TRACE("row " + std::to_string(i) + " " + column);
            const std::string& other = b[i].at(column);
            if (column == "Mean" || column == "Std") EXPECT_TRUE(close(std::stod(other), std::stod(value))) << other << " " << value;
            else EXPECT_EQ(other, value);
        }
    fs::remove_all(one);
    fs::remove_all(grid);
}

/*
** The generated copy with a post-valuation method: PLX, an output variable
** of the PRICE step, is twice each set's value plus one, made by the
** method over the query's sets; priced by state or kept by position.
*/
int runPostValuedImportance(const fs::path& work, const std::string& env, bool byPosition) {
    const std::string query =
        "TAVREL TASK=QUERY CUBE='cube/bonds';\n"
        "  OUTPUT SIMRFIM=mkt.rfim;\n"
        "  CROSSCLASSVARS InstType;\n"
        "  QUERY 'Portfolio';\n"
        "  QUERY 'By instrument type' InstType;\n"
        "RUN;\nQUIT;\n";
    const auto method = [](const fs::path& states) {
        const fs::path dir = states.parent_path().parent_path();
        std::ofstream(dir / "bond.mth", std::ios::binary | std::ios::app)
            << "\nMETHOD PLSHIFT KIND=POSTVAR DESC='Twice the value, plus one';\n  PLX = 2 * _VALUE_ + 1;\nENDMETHOD;\n";
        std::ofstream(dir / "environment" / "JQX_VARIABLE.csv", std::ios::binary | std::ios::app)
            << "PLX,Twice the value plus one,K7,D1,R3,8,,,IT0,ML0,CT0,RU0,SM0\n";
        std::ofstream(dir / "environment" / "JQX_PROJECT_ITEM_METHOD_POSTV.csv", std::ios::binary)
            << "PARENT_NM,METHOD_POSTV_NM,INDEX\nBondRun,PLSHIFT,0\n";
    };
    const std::string from = "FILESPREFIX='cube/files';\n  CROSSCLASSVARS InstType InstID Currency;\n  OUTVARS ADD=(PL);\n";
    const std::string to = std::string("FILESPREFIX='cube/files'") + (byPosition ? " PRICEBY=POSITIONS" : "") +
                           ";\n  CROSSCLASSVARS InstType InstID Currency;\n  OUTVARS ADD=(PL PLX);\n";
    return runGeneratedQuery(work, env, kBonds, kStates, 1, query, {"rfim"}, from, to, method);
}

/*
** Risk-factor importance of a post-valued variable: the query runs its
** statistics pre-pass, the method makes PLX of each set's summed values,
** and the second pass ranks the rates against those: every group's PLX
** rows are the ranking of the states against 2 x its value + 1, and its
** P/L rows still that of its value, on the cube shared by state and on the
** one asked to be kept by position. Before, the query was refused.
*/
TEST(BondPortfolioImportance, APostValuedVariableRanksTheRatesByWhatItsMethodMadeOfEachSetsValues) {
    for (const bool byPosition : {false, true}) {
        SCOPED_TRACE(byPosition ? "kept by position" : "shared by state");
        const fs::path work = fs::temp_directory_path() / ("bondrfim-pv-" + std::to_string(getpid()));
        ASSERT_EQ(runPostValuedImportance(work, "", byPosition), 0) << slurp(work / "run.log");
        expectTheRankingOfTheStatesAndPrices(work, 1, "P/L");
        expectTheRankingOfTheStatesAndPrices(work, 1, "PLX", [](double v) { return 2 * v + 1; });
        fs::remove_all(work);
    }
}

}  // namespace

namespace {

/*
** On three ranks on three hosts, the two Captains sharing the states (the
** General ranks the post-valued sums it joined) or each post-valuing the
** sets it merged by position: the same PLX ranking.
*/
TEST(BondPortfolioImportanceGrid, APostValuedVariableOnThreeHostsRanksTheRatesByWhatItsMethodMade) {
    const std::string mpiexec = TWV_TEST_MPIEXEC;
    qovgt::TestHosts net;
    const std::string missing = threeHostsMissing(&net, mpiexec);
    if (!missing.empty()) GTEST_SKIP() << missing;
    for (const bool byPosition : {false, true}) {
        SCOPED_TRACE(byPosition ? "by position" : "by state");
        const fs::path grid = fs::temp_directory_path() / ("bondrfim-pv-grid-" + std::to_string(getpid()));
        ASSERT_EQ(runPostValuedImportance(grid, threeHostEnv(net, mpiexec, TAVREL_NETNS_AGENT), byPosition), 0)
            << slurp(grid / "run.log") << slurp(grid / "run.out");
        expectTheRankingOfTheStatesAndPrices(grid, 1, "P/L");
        expectTheRankingOfTheStatesAndPrices(grid, 1, "PLX", [](double v) { return 2 * v + 1; });
        fs::remove_all(grid);
    }
}

/*
** Kept by position on three ranks on three hosts: the two Captains are
** dealt the bonds, each merges its share of the groups over every state,
** and every group's rows are still the ranking of the run's own states and
** prices.
*/
TEST(BondPortfolioImportanceGrid, ByPositionThreeRanksOnThreeHostsRankTheRatesByTheStatesAndPrices) {
    const std::string mpiexec = TWV_TEST_MPIEXEC;
    qovgt::TestHosts net;
    const std::string missing = threeHostsMissing(&net, mpiexec);
    if (!missing.empty()) GTEST_SKIP() << missing;
    for (const int32_t horizons : {1, 2}) {
        SCOPED_TRACE(std::to_string(horizons) + " horizons");
        const fs::path grid = fs::temp_directory_path() / ("bondrfim-bypos-grid-" + std::to_string(getpid()));
        ASSERT_EQ(runImportance(grid, threeHostEnv(net, mpiexec, TAVREL_NETNS_AGENT), true, horizons), 0)
            << slurp(grid / "run.log") << slurp(grid / "run.out");
        expectTheRankingOfTheStatesAndPrices(grid, horizons);
        fs::remove_all(grid);
    }
}

}  // namespace


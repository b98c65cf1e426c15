/*
** PRICE then QUERY through quvirel on a cube of two horizons: a generated
** portfolio of 12 bonds priced under 1,000 states, each with a row per
** horizon (the second shifting the rates further), and a QUERY step per
** confidence level giving the statistics of the profit and loss of the
** portfolio and of each instrument type. Every table has a row per group
** and horizon, named by its InstType and SimulationTime, and its
** statistics are those the test computes from the exported prices of that
** horizon (the base value, VaR, ES, minimum, median and maximum bit for
** bit, the mean and standard deviation to 1e-12 relative); the exported
** prices of each horizon are the bonds' values under that horizon's rates.
** On three ranks on three hosts the tables are the one-process tables byte
** for byte.
*/
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "bond-portfolio/bondrun_test.h"
#include "client/front/bondtail_test.h"

namespace {

namespace fs = std::filesystem;
using namespace bondrun;
using namespace bondtail;

constexpr int32_t kBonds = 12;
constexpr int32_t kStates = 1000;
constexpr int32_t kHorizons = 2;

/* The tables of the QUERY step and the tail each is asked with. */
constexpr std::pair<const char*, double> kLevels[2] = {{"hz95", 0.05}, {"hz99", 0.01}};

/*
** A copy of the example at work with the generated bonds and two-horizon
** states, its QUERY step replaced by one RUN group per level (the
** portfolio, then by instrument type), each exported to cube/<table>.csv;
** run with the environment settings env. The exit status (-1 when the
** program no longer reads as expected).
*/
int runHorizons(const fs::path& work, const std::string& env, const char* priceOption = "") {
    std::string query = "TAVREL TASK=QUERY CUBE='cube/bonds';\n";
    std::vector<std::string> tables;
    for (const auto& [table, alpha] : kLevels) {
        query += std::string("  OUTPUT SIMSTAT=mkt.") + table + " ALPHA=" + std::to_string(alpha) +
                 ";\n  CROSSCLASSVARS InstType;\n  QUERY 'Portfolio';\n  QUERY 'By instrument type' InstType;\nRUN;\n";
        tables.push_back(table);
    }
    return runGeneratedQuery(work, env, kBonds, kStates, kHorizons, query + "QUIT;\n", tables, "FILESPREFIX='cube/files';",
                             std::string("FILESPREFIX='cube/files'") + priceOption + ";");
}

class BondPortfolioHorizons : public ::testing::Test {
protected:
    static fs::path work;
    static int status;

    static void SetUpTestSuite() {
        work = fs::temp_directory_path() / ("bondhorizon-" + std::to_string(getpid()));
        status = runHorizons(work, "");
    }
    static void TearDownTestSuite() { fs::remove_all(work); }
};

fs::path BondPortfolioHorizons::work;
int BondPortfolioHorizons::status = -1;

TEST_F(BondPortfolioHorizons, EachHorizonsRowHasTheTailsOfThatHorizonsPrices) {
    ASSERT_EQ(status, 0) << slurp(work / "run.log") << slurp(work / "run.out");
    /* the rates of every state row by (replication, horizon); the base case is the first row */
    const std::vector<std::vector<std::string>> states = bondex::rows((work / "data" / "states.csv").string());
    const std::vector<std::string>& head = states[0];
    auto column = [&head](const char* name) {
        return static_cast<size_t>(std::find(head.begin(), head.end(), name) - head.begin());
    };
    const size_t first = column("EUR_Z3M");
    std::map<std::pair<int, int>, size_t> stateRow;
    for (size_t r = 2; r < states.size(); ++r)
        stateRow[{std::stoi(states[r][column("SIMULATIONREPLICATION")]) - 1, std::stoi(states[r][column("SIMULATIONTIME")])}] = r;
    ASSERT_EQ(stateRow.size(), static_cast<size_t>(kStates * kHorizons));
    const std::vector<bondex::Bond> bonds = bondex::bonds(bondex::rows((work / "data" / "positions.csv").string()));
    /* every bond's type and its value per horizon and replication (horizon 0 the base case) */
    std::map<std::string, std::string> typeOf;
    std::map<std::string, std::map<std::pair<int, int>, double>> values;
    for (const auto& r : csvRows(work / "cube" / "prices.csv")) {
        const std::string id = r.at("InstID");
        typeOf[id] = r.at("InstType");
        const bool base = std::stoi(r.at("StateNumber")) == 0;
        const std::pair<int, int> at = base ? std::pair<int, int>{0, 0}
                                            : std::pair<int, int>{std::stoi(r.at("SimulationTime")), std::stoi(r.at("SimulationReplication"))};
        values[id][at] = std::stod(r.at("VALUE"));
        if (base) continue;
        /* the price of a horizon is the bond's value under that horizon's rates */
        const size_t n = static_cast<size_t>(std::stoi(id.substr(1)) - 1);
        ASSERT_LT(n, bonds.size());
        ASSERT_TRUE(stateRow.count({at.second, at.first})) << "a price of no state: " << at.first << "/" << at.second;
        double z[30];
        const std::vector<std::string>& rates = states[stateRow.at({at.second, at.first})];
        for (size_t k = 0; k < 30; ++k) z[k] = std::stod(rates[first + k]);
        const double want = bondex::valueInEuro(bonds[n], z + 10 * bondex::currencyIndex(bonds[n].currency));
        EXPECT_TRUE(near(values[id][at], want, 1e-10)) << id << " horizon " << at.first << " replication " << at.second;
    }
    ASSERT_EQ(values.size(), static_cast<size_t>(kBonds));
    for (const auto& [id, v] : values) ASSERT_EQ(v.size(), static_cast<size_t>(kStates * kHorizons + 1)) << id;
    /* a group's bonds: '+' every bond, else those of its type, in position order as the Captain sums them */
    std::map<std::string, std::set<std::string>> groups;
    for (const auto& [id, type] : typeOf) {
        groups["+"].insert(id);
        groups[type].insert(id);
    }
    ASSERT_EQ(groups.size(), 3u);
    for (const auto& [table, alpha] : kLevels) {
        SCOPED_TRACE(table);
        const auto rows = csvRows(work / "cube" / (std::string(table) + ".csv"));
        ASSERT_EQ(rows.size(), groups.size() * kHorizons) << "a row per group and horizon";
        std::set<std::pair<std::string, int>> seen;
        std::map<std::pair<std::string, int>, double> varOf;
        for (const auto& r : rows) {
            const std::string group = r.at("InstType");
            const int h = std::stoi(r.at("SimulationTime"));
            SCOPED_TRACE(group + " horizon " + std::to_string(h));
            ASSERT_TRUE(groups.count(group)) << "a row of no group";
            ASSERT_TRUE(h >= 1 && h <= kHorizons);
            EXPECT_TRUE(seen.insert({group, h}).second) << "a group's horizon twice";
            /* the group's P/L per state of this horizon against the base case */
            double base = 0;
            std::vector<double> total(kStates, 0.0);
            for (const std::string& id : groups.at(group)) {
                base += values.at(id).at({0, 0});
                for (int k = 0; k < kStates; ++k) total[static_cast<size_t>(k)] += values.at(id).at({h, k + 1});
            }
            std::vector<double> pl;
            for (double x : total) pl.push_back(x - base);
            const Tail want = tailOf(pl, alpha);
            EXPECT_EQ(std::stoul(r.at("NInst")), groups.at(group).size());
            EXPECT_EQ(std::stoi(r.at("N")), kStates);
            EXPECT_EQ(std::stod(r.at("Alpha")), alpha);
            const std::pair<const char*, double> exact[] = {{"BaseCaseValue", base}, {"VaR", want.var}, {"ES", want.es},
                                                            {"Min", want.min},       {"Median", want.median}, {"Max", want.max}};
            for (const auto& [name, expected] : exact) EXPECT_EQ(std::stod(r.at(name)), expected) << name;
            const std::pair<const char*, double> moments[] = {{"Mean", want.mean}, {"Std", want.std}};
            for (const auto& [name, expected] : moments)
                EXPECT_TRUE(near(std::stod(r.at(name)), expected, 1e-12)) << name << " " << r.at(name) << " " << expected;
            varOf[{group, h}] = want.var;
        }
        for (const auto& [group, ids] : groups) {
            const double one = varOf[{group, 1}], two = varOf[{group, 2}];
            EXPECT_NE(one, two) << group << ": the horizons' tails are apart";
        }
    }
}

/*
** The same program on a grid of three ranks, each on a test host of its
** own, the two Captains sharing the states of both horizons: every table
** equals the one-process run's byte for byte.
*/
TEST(BondPortfolioHorizonsGrid, ThreeRanksOnThreeHostsGiveTheOneProcessTables) {
    const std::string mpiexec = TWV_TEST_MPIEXEC;
    qovgt::TestHosts net;
    const std::string missing = threeHostsMissing(&net, mpiexec);
    if (!missing.empty()) GTEST_SKIP() << missing;
    std::vector<std::string> tables;
    for (const auto& level : kLevels) tables.push_back(level.first);
    expectGridTablesOfOneProcess(net, mpiexec, TAVREL_NETNS_AGENT, "bondhorizon",
                                 [](const fs::path& work, const std::string& env) { return runHorizons(work, env); }, tables);
}

/*
** Kept by position on three ranks on three hosts, each Captain holding
** some of the bonds with every state of both horizons (PRICEBY=POSITIONS),
** or one Captain holding them all when STORE_BY_POSITIONS asks for one
** node (the run is then priced by position, note 2248; on one Captain
** both query paths give the same rows, so the split case is the one that
** fails when a query loses the cube's layout): the Captains merge their
** groups and compute the statistics, and every table has the rows of the
** one-process run (by state), each value within 1e-12 of its own relative
** to it or to the row's base value, whichever is larger, since the sums of
** a state follow the split of the bonds and the P/L is a difference of
** such sums; a group's share of the portfolio's tail (its contributions,
** and the VaR and ES without it) among them, which every Captain reads
** against the portfolio's row the first computed.
*/
TEST(BondPortfolioHorizonsGrid, ByPositionThreeRanksOnThreeHostsGiveTheOneProcessRowsTo1e12) {
    const std::string mpiexec = TWV_TEST_MPIEXEC;
    qovgt::TestHosts net;
    const std::string missing = threeHostsMissing(&net, mpiexec);
    if (!missing.empty()) GTEST_SKIP() << missing;
    const fs::path one = fs::temp_directory_path() / ("bondhorizon-state-" + std::to_string(getpid()));
    ASSERT_EQ(runHorizons(one, ""), 0) << slurp(one / "run.log");
    struct Case {
        const char* option;     /* added to the PRICE statement */
        int32_t holders;        /* Captains whose slice holds bonds */
        const char* note;       /* a note the pricing run must write, or null */
    };
    const Case cases[] = {
        {" PRICEBY=POSITIONS", 2, nullptr},
        {" STORE_BY_POSITIONS STORE_MKTSTATES=NO;\n  PERFORMANCE NODES=1", 1, "NOTE: [975-2248]"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.option);
        const fs::path grid = fs::temp_directory_path() / ("bondhorizon-pos-" + std::to_string(getpid()));
        ASSERT_EQ(runHorizons(grid, threeHostEnv(net, mpiexec, TAVREL_NETNS_AGENT), k.option), 0)
            << slurp(grid / "run.log") << slurp(grid / "run.out");
        if (k.note != nullptr) {
            EXPECT_NE(slurp(grid / "run.log").find(k.note), std::string::npos) << k.note;
        }
        /*
        ** by position: with two holders each Captain's slice holds fewer than
        ** all the bonds, with one its slice holds them all and the other
        ** Captain has none (a slice's first word is its position count)
        */
        for (int32_t c = 0; c < 2; ++c) {
            const fs::path file = fileEndingWith(grid / "cube", "_price", "files_C00000" + std::to_string(c) + "_");
            if (c >= k.holders) {
                EXPECT_TRUE(file.empty()) << "Captain " << c << " keeps a slice";
                continue;
            }
            const std::string slice = slurp(file);
            int32_t positions = 0;
            ASSERT_GE(slice.size(), 4u) << "Captain " << c;
            std::memcpy(&positions, slice.data(), 4);
            EXPECT_GT(positions, 0) << "Captain " << c;
            if (k.holders > 1) {
                EXPECT_LT(positions, kBonds) << "Captain " << c;
            } else {
                EXPECT_EQ(positions, kBonds) << "Captain " << c;
            }
        }
        for (const auto& level : kLevels) {
            SCOPED_TRACE(level.first);
            const std::string name = std::string(level.first) + ".csv";
            std::map<std::pair<std::string, std::string>, std::map<std::string, std::string>> want, got;
            for (const auto& r : csvRows(one / "cube" / name)) want[{r.at("InstType"), r.at("SimulationTime")}] = r;
            for (const auto& r : csvRows(grid / "cube" / name)) got[{r.at("InstType"), r.at("SimulationTime")}] = r;
            ASSERT_EQ(want.size(), 3u * kHorizons);
            ASSERT_EQ(got.size(), want.size());
            for (const auto& [key, row] : want) {
                SCOPED_TRACE(key.first + " horizon " + key.second);
                ASSERT_TRUE(got.count(key)) << "no row";
                const auto& other = got.at(key);
                ASSERT_EQ(other.size(), row.size());
                /* a number within 1e-12 of its own, any other field as it stands */
                auto number = [](const std::string& text, double* x) {
                    char* end = nullptr;
                    *x = std::strtod(text.c_str(), &end);
                    return !text.empty() && *end == '\0' && std::isfinite(*x);
                };
                const double scale = std::fabs(std::stod(row.at("BaseCaseValue")));
                for (const auto& [column, text] : row) {
                    double x = 0, y = 0;
                    if (number(text, &x) && number(other.at(column), &y))
                        EXPECT_LE(std::fabs(y - x), 1e-12 * std::max(std::fabs(x), scale))
                            << column << " " << other.at(column) << " " << text;
                    else
                        EXPECT_EQ(other.at(column), text) << column;
                }
            }
        }
        fs::remove_all(grid);
    }
    fs::remove_all(one);
}

}  // namespace

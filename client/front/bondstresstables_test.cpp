/*
** STRESS steps through quvirel on the bond example's cube kept by
** position, with the tables and inputs its send sequence now carries:
** the methods' message table (MSGDS=), whose lines come back after the
** step's queries, one per price the stress pricing made; and the
** benchmark table the cube keeps, which orders the step's query as it
** orders a QUERY on the same cube; and the base cells of the step's query,
** one row per bond of each cell and scenario. On one process and on three ranks on
** three test hosts, the results keyed and compared between the two.
*/
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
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

/*
** A copy of the example at work whose PRICE step keeps its cube by
** position (with options added to the step), without its QUERY step, and
** with the scenarios UP (EUR_Z1Y to 5 %) and DOWN (USD_Z2Y to 0.1 %)
** imported; then steps. False when the program no longer reads as expected.
*/
bool stressCopy(const fs::path& work, const std::string& priceOptions, const std::string& steps) {
    fs::remove_all(work);
    fs::copy(Example{}.dir, work, fs::copy_options::recursive);
    std::ofstream(work / "data" / "shifts.csv", std::ios::binary)
        << "scenario_name,_name_,_value_\nUP,EUR_Z1Y,0.05\nDOWN,USD_Z2Y,0.001\n";
    const fs::path program = work / "bond-portfolio.qv";
    if (!edit(program, "FILESPREFIX='cube/files';",
              "FILESPREFIX='cube/files' DISTRIBUTE_POSITIONS=YES" + priceOptions + ";"))
        return false;
    std::string text = slurp(program);
    const size_t query = text.find("/* the queries of the cube");
    if (query == std::string::npos) return false;
    text.erase(query);
    text += "IMPORT TABLE mkt.shifts FROM 'data/shifts.csv' COLUMNS=(scenario_name $ 12, _name_ $ 32);\n" + steps;
    std::ofstream(program, std::ios::binary | std::ios::trunc) << text;
    return true;
}

/*
** The copy write makes, run on one process and on the three test hosts
** (skipped without them), in two copies named after stem: both runs end 0,
** then compare(one, grid); the copies of a passing test are removed.
*/
void onOneAndThreeHosts(const std::string& stem, bool (*write)(const fs::path&),
                        const std::function<void(const fs::path&, const fs::path&)>& compare) {
    const std::string mpiexec = TWV_TEST_MPIEXEC;
    qovgt::TestHosts net;
    const std::string missing = threeHostsMissing(&net, mpiexec);
    if (!missing.empty()) GTEST_SKIP() << missing;
    const fs::path one = fs::temp_directory_path() / (stem + "-one-" + std::to_string(getpid()));
    const fs::path grid = fs::temp_directory_path() / (stem + "-grid-" + std::to_string(getpid()));
    ASSERT_TRUE(write(one)) << "the example no longer reads as expected";
    ASSERT_TRUE(write(grid));
    ASSERT_EQ(runCopy(one, ""), 0) << slurp(one / "run.log");
    ASSERT_EQ(runCopy(grid, threeHostEnv(net, mpiexec, TAVREL_NETNS_AGENT)), 0)
        << slurp(grid / "run.log") << slurp(grid / "run.out");
    compare(one, grid);
    if (!::testing::Test::HasFailure()) {
        fs::remove_all(one);
        fs::remove_all(grid);
    }
}

/* ------------------------------------------------------------ messages */

/* The copy whose pricing method writes one message per price, named by its bond, and whose STRESS step keeps them. */
bool writeStressMessagesCopy(const fs::path& work) {
    if (!stressCopy(work, "",
                    "TAVREL TASK=STRESS CUBE='cube/bonds' MSGDS=mkt.smsgs;\n"
                    "  OUTPUT SCEN=mkt.sscen SCENARIOANALYSISDATA=mkt.shifts;\n"
                    "  CROSSCLASSVARS InstID;\n  QUERY 'By bond' InstID;\nRUN;\nQUIT;\n"
                    "EXPORT TABLE mkt.sscen TO 'cube/sscen.csv';\nEXPORT TABLE mkt.smsgs TO 'cube/smsgs.csv';\n"))
        return false;
    return edit(work / "bond.mth", "    _value_ = pv;\n",
                "    _value_ = pv;\n    _msgds_.setParmN('VALUE', pv, instid, 'priced');\n");
}

/*
** The STRESS step's messages of the copy at work: each the price of its
** bond under the base case or a scenario of the step's SCEN lines, every
** such value among them, and each pricing thread's record numbers counting
** its lines from 0. The bonds' messages, keyed by bond and value.
*/
std::multiset<std::pair<std::string, double>> expectStressMessages(const fs::path& work) {
    std::multiset<std::pair<std::string, double>> messages;
    const Example ex;
    const auto scen = csvRows(work / "cube" / "sscen.csv");
    const auto lines = csvRows(work / "cube" / "smsgs.csv");
    EXPECT_EQ(scen.size(), 2 * Example{}.bonds.size()) << slurp(work / "run.log");
    std::map<std::string, std::set<double>> pricesOf;
    for (const auto& r : scen)
        for (const char* c : {"Value", "BaseCaseValue"}) pricesOf[r.at("InstID")].insert(csvNumber(r.at(c)));
    std::map<std::pair<std::string, std::string>, std::vector<long>> records;
    for (const auto& l : lines) {
        EXPECT_EQ(l.at("Parameter"), "VALUE");
        EXPECT_EQ(l.at("Message"), "priced");
        /* the method's value is in the bond's currency, the tables' in EUR: the engine multiplies by the spot */
        const std::string id = l.at("Extra");
        const size_t n = id.size() > 1 ? std::stoul(id.substr(1)) - 1 : 0;
        const double v = csvNumber(l.at("NVal")) * (n < ex.bonds.size() ? ex.fxSpot(n) : 1.0);
        const auto bond = pricesOf.find(l.at("Extra"));
        EXPECT_TRUE(bond != pricesOf.end() && bond->second.count(v) == 1)
            << l.at("Extra") << " " << l.at("NVal") << ": not a stress price of the bond";
        messages.insert({l.at("Extra"), v});
        records[{l.at("RankId"), l.at("ThreadId")}].push_back(std::stol(l.at("RecordNumber")));
    }
    for (const auto& [id, prices] : pricesOf)
        for (const double v : prices) EXPECT_EQ(messages.count({id, v}) > 0, true) << id << " " << v << ": no message";
    for (const auto& [who, numbers] : records)
        for (size_t i = 0; i < numbers.size(); ++i)
            EXPECT_EQ(numbers[i], static_cast<long>(i)) << who.first << "/" << who.second;
    return messages;
}

TEST(BondStressTables, TheStressPricingsMessagesComeBackAfterTheQueries) {
    const fs::path work = fs::temp_directory_path() / ("bondstressmsg-" + std::to_string(getpid()));
    ASSERT_TRUE(writeStressMessagesCopy(work)) << "the example no longer reads as expected";
    ASSERT_EQ(runCopy(work, ""), 0) << slurp(work / "run.log");
    EXPECT_EQ(slurp(work / "run.log").find("not available"), std::string::npos) << slurp(work / "run.log");
    const auto messages = expectStressMessages(work);
    EXPECT_FALSE(messages.empty());
    if (!HasFailure()) fs::remove_all(work);
}

/* On three ranks on three hosts every Captain's threads write the messages of the bonds it keeps: the same lines, keyed. */
TEST(BondStressTables, OnThreeHostsTheStressPricingsMessagesAreThoseOfOneProcess) {
    onOneAndThreeHosts("bondstressmsg", writeStressMessagesCopy, [](const fs::path& one, const fs::path& grid) {
        const auto alone = expectStressMessages(one);
        EXPECT_TRUE(alone == expectStressMessages(grid)) << "the Captains' messages are not those of one process";
        std::set<std::string> ranks;
        for (const auto& l : csvRows(grid / "cube" / "smsgs.csv")) ranks.insert(l.at("RankId"));
        EXPECT_EQ(ranks.size(), 2u) << "both Captains write their own lines";
    });
}

/* ------------------------------------------------------------ balances */

/* The copy whose STRESS step also asks for the transition-matrix balances of its scenarios. */
bool writeStressBalancesCopy(const fs::path& work) {
    return stressCopy(work, "",
                      "TAVREL TASK=STRESS CUBE='cube/bonds';\n"
                      "  OUTPUT SCEN=mkt.sscen SCENARIOANALYSISDATA=mkt.shifts TRANSMATBALANCEDATA=mkt.stmx;\n"
                      "  CROSSCLASSVARS InstID;\n  QUERY 'By bond' InstID;\nRUN;\nQUIT;\n"
                      "EXPORT TABLE mkt.sscen TO 'cube/sscen.csv';\nEXPORT TABLE mkt.stmx TO 'cube/stmx.csv';\n");
}

/*
** The balances of a STRESS step follow its priced scenarios: the bond
** example's methods keep no transition matrix, so the step prices every
** scenario, ends 0 and leaves the balance table declared and empty; the
** scenario lines are there as without the balances.
*/
void expectEmptyStressBalances(const fs::path& work) {
    const std::string log = slurp(work / "run.log");
    EXPECT_EQ(log.find("TRANSMATBALANCEDATA"), std::string::npos) << log;
    EXPECT_EQ(csvRows(work / "cube" / "sscen.csv").size(), 2 * Example{}.bonds.size()) << log;
    const std::string balances = slurp(work / "cube" / "stmx.csv");
    EXPECT_EQ(balances.substr(0, balances.find('\n')), "Scenario_Name,Transmat,From_State,To_State,Balance") << log;
    EXPECT_TRUE(csvRows(work / "cube" / "stmx.csv").empty()) << balances;
}

TEST(BondStressTables, AStressStepsBalanceTableFollowsItsScenariosAndIsEmptyWithoutMatrices) {
    const fs::path work = fs::temp_directory_path() / ("bondstresstmx-" + std::to_string(getpid()));
    ASSERT_TRUE(writeStressBalancesCopy(work)) << "the example no longer reads as expected";
    ASSERT_EQ(runCopy(work, ""), 0) << slurp(work / "run.log");
    expectEmptyStressBalances(work);
    if (!HasFailure()) fs::remove_all(work);
}

TEST(BondStressTables, OnThreeHostsAStressStepsBalanceTableIsThatOfOneProcess) {
    onOneAndThreeHosts("bondstresstmx", writeStressBalancesCopy, [](const fs::path& one, const fs::path& grid) {
        expectEmptyStressBalances(one);
        expectEmptyStressBalances(grid);
        EXPECT_EQ(slurp(grid / "cube" / "stmx.csv"), slurp(one / "cube" / "stmx.csv"));
    });
}

/*
** The copy whose methods keep balances of a model transition matrix
** RATINGS (states AAA and D): every pricing adds 3 to AAA to AAA and 1 to
** AAA to D, and its STRESS step asks for them.
*/
bool writeStressModelBalancesCopy(const fs::path& work) {
    if (!writeStressBalancesCopy(work)) return false;
    const fs::path env = work / "environment";
    std::ofstream(env / "JQX_TRANSITION_MATRIX.csv", std::ios::binary)
        << "TRANSMAT_NM,DATA_SET_NM,LIBREF_NM,MATRIX_TYPE,TIMEVAR\nRATINGS,RATINGS,MKT,MT6,\n";
    std::ofstream(env / "JQX_TRANSITION_MATRIX_ITEM.csv", std::ios::binary)
        << "PARENT_NM,TRANSMAT_ITEM_NM,INDEX\nRATINGS,AAA,0\nRATINGS,D,1\n";
    std::ofstream(work / "data" / "ratings.csv", std::ios::binary) << "AAA,D\n0.9,0.1\n0,1\n";
    return edit(work / "bond-portfolio.qv", "IMPORT TABLE mkt.basecase",
                "IMPORT TABLE mkt.ratings FROM 'data/ratings.csv';\nIMPORT TABLE mkt.basecase") &&
           edit(work / "bond.mth", "    _value_ = pv;\n",
                "    _value_ = pv;\n    call transmat_balance(RATINGS, 'AAA', 'D', 1);\n"
                "    call transmat_balance(RATINGS, 'AAA', 'AAA', 3);\n");
}

/*
** Each scenario of the step has its own block of the methods' balances:
** nine rows each, UP's then DOWN's, AAA's row 3 to 1 as fractions of its
** sum, every other cell 0.
*/
void expectModelStressBalances(const fs::path& work) {
    const auto rows = csvRows(work / "cube" / "stmx.csv");
    ASSERT_EQ(rows.size(), 18u) << slurp(work / "run.log");
    const char* const states[3] = {"AAA", "D", "_PRIN_"};
    for (size_t r = 0; r < rows.size(); ++r) {
        SCOPED_TRACE(r);
        const std::string from = states[(r % 9) / 3], to = states[r % 3];
        EXPECT_EQ(rows[r].at("Scenario_Name"), r < 9 ? "UP" : "DOWN");
        EXPECT_EQ(rows[r].at("Transmat"), "RATINGS");
        EXPECT_EQ(rows[r].at("From_State"), from);
        EXPECT_EQ(rows[r].at("To_State"), to);
        const double want = from != "AAA" ? 0 : to == "AAA" ? 0.75 : to == "D" ? 0.25 : 0;
        EXPECT_EQ(csvNumber(rows[r].at("Balance")), want);
    }
}

TEST(BondStressTables, TheMethodsBalancesOfEachScenarioReachTheStepsBalanceTable) {
    const fs::path work = fs::temp_directory_path() / ("bondstresstmxm-" + std::to_string(getpid()));
    ASSERT_TRUE(writeStressModelBalancesCopy(work)) << "the example no longer reads as expected";
    ASSERT_EQ(runCopy(work, ""), 0) << slurp(work / "run.log");
    expectModelStressBalances(work);
    if (!HasFailure()) fs::remove_all(work);
}

TEST(BondStressTables, OnThreeHostsTheMethodsBalancesOfEachScenarioAreThoseOfOneProcess) {
    onOneAndThreeHosts("bondstresstmxm", writeStressModelBalancesCopy, [](const fs::path& one, const fs::path& grid) {
        expectModelStressBalances(one);
        EXPECT_EQ(slurp(grid / "cube" / "stmx.csv"), slurp(one / "cube" / "stmx.csv"));
    });
}

/* ---------------------------------------------------------- benchmarks */

/*
** The copy whose cube keeps a benchmark table keyed by CURRENCY (TARGET 1.5
** for EUR, 2.5 for USD, none for GBP), then a STRESS step and a QUERY on
** the cube, both by currency in descending order of TARGET.
*/
bool writeStressBenchmarkCopy(const fs::path& work) {
    const std::string order =
        "  CROSSCLASSVARS Currency;\n"
        "  QUERY (ORDERSETBY=(TYPE=BENCHMARK OUTVAR='TARGET' DESCENDING)) 'By currency' Currency;\n";
    if (!stressCopy(
            work, "",
            "TAVREL TASK=STRESS CUBE='cube/bonds';\n  OUTPUT SCEN=mkt.sscen SCENARIOANALYSISDATA=mkt.shifts;\n" +
                order + "RUN;\nQUIT;\nTAVREL TASK=QUERY CUBE='cube/bonds';\n  OUTPUT SIMSTAT=mkt.qstat ALPHA=0.05;\n" +
                order +
                "RUN;\nQUIT;\nEXPORT TABLE mkt.sscen TO 'cube/sscen.csv';\n"
                "EXPORT TABLE mkt.qstat TO 'cube/qstat.csv';\n"))
        return false;
    std::ofstream(work / "data" / "bench.csv", std::ios::binary) << "CURRENCY,TARGET\nEUR,1.5\nUSD,2.5\n+,4\n";
    const fs::path program = work / "bond-portfolio.qv";
    return edit(program, "IMPORT TABLE mkt.basecase FROM 'data/basecase.csv';",
                "IMPORT TABLE mkt.basecase FROM 'data/basecase.csv';\n"
                "IMPORT TABLE mkt.bench FROM 'data/bench.csv' COLUMNS=(CURRENCY $ 3);") &&
           edit(program, "  OUTVARS ADD=(PL);", "  OUTVARS ADD=(PL);\n  BENCHMARKS DATA=mkt.bench;");
}

/*
** The STRESS step's lines of the copy at work: the currencies in the order
** of the QUERY's statistics (descending TARGET, GBP without one last),
** each currency's two scenario lines together; the scenario lines' value,
** base-case value and profit keyed by currency and scenario.
*/
std::map<std::pair<std::string, std::string>, std::vector<double>> expectBenchmarkOrder(const fs::path& work) {
    std::vector<std::string> stressOrder, queryOrder;
    std::map<std::pair<std::string, std::string>, std::vector<double>> lines;
    for (const auto& r : csvRows(work / "cube" / "sscen.csv")) {
        if (stressOrder.empty() || stressOrder.back() != r.at("Currency")) stressOrder.push_back(r.at("Currency"));
        lines[{r.at("Currency"), r.at("AnalysisNumber")}] = {csvNumber(r.at("Value")), csvNumber(r.at("BaseCaseValue")),
                                                             csvNumber(r.at("PL"))};
    }
    for (const auto& r : csvRows(work / "cube" / "qstat.csv")) queryOrder.push_back(r.at("Currency"));
    EXPECT_EQ(queryOrder, (std::vector<std::string>{"USD", "EUR", "GBP"})) << slurp(work / "run.log");
    EXPECT_EQ(stressOrder, queryOrder) << "the STRESS step's sets in the QUERY's order";
    EXPECT_EQ(lines.size(), 6u);
    return lines;
}

TEST(BondStressTables, AStressStepOrdersItsQueryByTheCubesBenchmarkAsAQueryDoes) {
    const fs::path work = fs::temp_directory_path() / ("bondstressbench-" + std::to_string(getpid()));
    ASSERT_TRUE(writeStressBenchmarkCopy(work)) << "the example no longer reads as expected";
    ASSERT_EQ(runCopy(work, ""), 0) << slurp(work / "run.log");
    const std::string log = slurp(work / "run.log");
    EXPECT_EQ(log.find("not available"), std::string::npos) << log;
    EXPECT_EQ(log.find("[975-897]"), std::string::npos) << "the grid takes the table's TARGET\n" << log;
    expectBenchmarkOrder(work);
    if (!HasFailure()) fs::remove_all(work);
}

TEST(BondStressTables, OnThreeHostsAStressStepOrdersItsQueryByTheBenchmarkAsOnOneProcess) {
    onOneAndThreeHosts("bondstressbench", writeStressBenchmarkCopy, [](const fs::path& one, const fs::path& grid) {
        const auto alone = expectBenchmarkOrder(one);
        const auto spread = expectBenchmarkOrder(grid);
        /* the Captains add their bonds in another order: equal to the last bits of the sums */
        for (const auto& [key, line] : alone) {
            const auto at = spread.find(key);
            ASSERT_NE(at, spread.end()) << key.first << " " << key.second;
            SCOPED_TRACE(key.first + " scenario " + key.second);
            EXPECT_NEAR(at->second[0], line[0], 1e-12 * line[0]);
            EXPECT_NEAR(at->second[1], line[1], 1e-12 * line[1]);
            EXPECT_NEAR(at->second[2], line[2], 1e-12 * line[1]);
        }
    });
}

/* ----------------------------------------------------------- base cells */

/* The copy whose STRESS step writes the base cells of its query by instrument type and currency. */
bool writeStressCellsCopy(const fs::path& work) {
    return stressCopy(
        work, "",
        "TAVREL TASK=STRESS CUBE='cube/bonds';\n"
        "  OUTPUT SCEN=mkt.sscen BASECELLS=mkt.cells SCENARIOANALYSISDATA=mkt.shifts;\n"
        "  CROSSCLASSVARS InstType Currency;\n  QUERY 'By type and currency' InstType Currency;\nRUN;\nQUIT;\n"
        "EXPORT TABLE mkt.sscen TO 'cube/sscen.csv';\n"
        "EXPORT TABLE mkt.cells TO 'cube/cells.csv';\n");
}

/*
** The base cells of the copy at work: each cell's rows in state order, the
** base case first, the scenario rows named and numbered as the SCEN lines;
** every cell and state holds one row per bond of the cell, whose values
** sum to the SCEN line of the cell's scenario, and whose base values sum to
** the bonds' base prices the PRICE step exported. The cells' values by
** cell and state, sorted.
*/
std::map<std::string, std::vector<double>> expectStressCells(const fs::path& work) {
    std::map<std::string, double> basePrices; /* by cell: its bonds' base-case prices, summed here */
    std::map<std::string, std::set<std::string>> bondsOf;
    for (const auto& r : csvRows(work / "cube" / "prices.csv")) {
        const std::string cell = r.at("InstType") + "/" + r.at("Currency");
        bondsOf[cell].insert(r.at("InstID"));
        if (r.at("StateNumber") == "0") basePrices[cell] += csvNumber(r.at("VALUE"));
    }
    std::map<std::string, double> scen; /* by cell and scenario number: its value and its base */
    std::map<std::string, std::string> scenName;
    for (const auto& r : csvRows(work / "cube" / "sscen.csv")) {
        const std::string key = r.at("InstType") + "/" + r.at("Currency") + "#" + r.at("AnalysisNumber");
        scen[key] = csvNumber(r.at("Value"));
        scenName[r.at("AnalysisNumber")] = r.at("ResultName");
    }
    std::map<std::string, std::vector<double>> cells;
    std::map<std::string, long> lastState;
    for (const auto& r : csvRows(work / "cube" / "cells.csv")) {
        const std::string cell = r.at("InstType") + "/" + r.at("Currency");
        const long stateNumber = std::stol(r.at("StateNumber"));
        EXPECT_GE(stateNumber, lastState.count(cell) > 0 ? lastState[cell] : 0) << cell << ": the states in order";
        lastState[cell] = stateNumber;
        if (stateNumber == 0) {
            EXPECT_EQ(r.at("AnalysisName"), "BASECASE") << cell;
        } else {
            EXPECT_EQ(r.at("AnalysisNumber"), std::to_string(stateNumber)) << cell;
            EXPECT_EQ(r.at("AnalysisName"), stateNumber == 1 ? "UP" : "DOWN") << cell;
            EXPECT_NE(scenName[r.at("AnalysisNumber")].find(r.at("AnalysisName")), std::string::npos) << cell;
            EXPECT_EQ(r.at("SimulationReplication"), ".") << cell;
        }
        cells[cell + "#" + r.at("StateNumber")].push_back(csvNumber(r.at("Value")));
    }
    EXPECT_EQ(cells.size(), 3 * bondsOf.size()) << "the base case and the two scenarios of every cell";
    for (auto& [key, values] : cells) {
        const std::string cell = key.substr(0, key.find('#')), stateNumber = key.substr(key.find('#') + 1);
        SCOPED_TRACE(key);
        EXPECT_EQ(values.size(), bondsOf[cell].size()) << "a row per bond of the cell";
        double sum = 0;
        for (const double v : values) sum += v;
        const double want = stateNumber == "0" ? basePrices[cell] : scen[cell + "#" + stateNumber];
        EXPECT_NEAR(sum, want, 1e-9 * want);
        std::sort(values.begin(), values.end());
    }
    return cells;
}

TEST(BondStressTables, AStressStepsBaseCellsSumToItsScenarioLinesAndTheBasePrices) {
    const fs::path work = fs::temp_directory_path() / ("bondstresscells-" + std::to_string(getpid()));
    ASSERT_TRUE(writeStressCellsCopy(work)) << "the example no longer reads as expected";
    ASSERT_EQ(runCopy(work, ""), 0) << slurp(work / "run.log");
    expectStressCells(work);
    if (!HasFailure()) fs::remove_all(work);
}

TEST(BondStressTables, OnThreeHostsAStressStepsBaseCellsAreThoseOfOneProcess) {
    onOneAndThreeHosts("bondstresscells", writeStressCellsCopy, [](const fs::path& one, const fs::path& grid) {
        const auto alone = expectStressCells(one);
        EXPECT_TRUE(alone == expectStressCells(grid)) << "the Captains' cells are not those of one process";
    });
}

}  // namespace

/* ------------------------------------------------------------ driver expansion */

namespace {

/*
** The copy whose environment also holds the risk drivers ALL (driving
** RATES), RATES (the risk factors EUR_Z1Y and USD_Z2Y) and LONE (nothing),
** and whose STRESS step asks for the driver expansion table.
*/
bool writeStressDriversCopy(const fs::path& work) {
    if (!stressCopy(work, "",
                    "TAVREL TASK=STRESS CUBE='cube/bonds' OUTDRVGRPRF=mkt.sdrv;\n"
                    "  OUTPUT SCEN=mkt.sscen SCENARIOANALYSISDATA=mkt.shifts;\n"
                    "  CROSSCLASSVARS InstID;\n  QUERY 'By bond' InstID;\nRUN;\nQUIT;\n"
                    "EXPORT TABLE mkt.sdrv TO 'cube/sdrv.csv';\n"))
        return false;
    const fs::path env = work / "environment";
    std::ofstream(env / "JQX_DRIVER.csv", std::ios::binary)
        << "DRIVER_NM,LABEL_TXT\nALL,All rates\nRATES,Zero rates\nLONE,Drives nothing\n";
    std::ofstream(env / "JQX_DRIVER_DRIVER.csv", std::ios::binary) << "PARENT_NM,DRIVER_NM\nALL,RATES\n";
    std::ofstream(env / "JQX_DRIVER_RISKFACTOR.csv", std::ios::binary)
        << "PARENT_NM,RISKFACTOR_NM\nRATES,EUR_Z1Y\nRATES,USD_Z2Y\n";
    return true;
}

/* a blank column is exported as "" */
std::string unpadded(std::string s) {
    if (s == "\"\"") return "";
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

/* The expansion table's rows of the copy at work, each its five columns joined by '|'. */
std::multiset<std::string> driverRows(const fs::path& work) {
    const std::string text = slurp(work / "cube" / "sdrv.csv");
    EXPECT_EQ(text.substr(0, text.find('\n')), "DRIVER,DRIVER2,INSTRUMENTVAR,RISKFACTOR,RFARRAY_ELEM")
        << slurp(work / "run.log");
    std::multiset<std::string> rows;
    for (const auto& r : csvRows(work / "cube" / "sdrv.csv")) {
        std::string line;
        for (const char* c : {"DRIVER", "DRIVER2", "INSTRUMENTVAR", "RISKFACTOR", "RFARRAY_ELEM"})
            line += (line.empty() ? "" : "|") + unpadded(r.at(c));
        rows.insert(line);
    }
    return rows;
}

const std::multiset<std::string> kDriverRows = {"ALL|RATES|||", "RATES|||EUR_Z1Y|", "RATES|||USD_Z2Y|", "LONE||||"};

}  // namespace

TEST(BondStressTables, AStressStepWritesTheDriverExpansionTableItNames) {
    const fs::path work = fs::temp_directory_path() / ("bondstressdrv-" + std::to_string(getpid()));
    ASSERT_TRUE(writeStressDriversCopy(work)) << "the example no longer reads as expected";
    ASSERT_EQ(runCopy(work, ""), 0) << slurp(work / "run.log");
    EXPECT_EQ(driverRows(work), kDriverRows) << slurp(work / "run.log");
    if (!HasFailure()) fs::remove_all(work);
}

TEST(BondStressTables, OnThreeHostsTheDriverExpansionTableIsThatOfOneProcess) {
    onOneAndThreeHosts("bondstressdrv", writeStressDriversCopy, [](const fs::path& one, const fs::path& grid) {
        EXPECT_EQ(driverRows(one), kDriverRows);
        EXPECT_EQ(driverRows(grid), driverRows(one));
    });
}

/*
** Benchmark tables in a cube: the bond example priced into its cube with a
** benchmark table keyed by CURRENCY. The cube descriptor records the table
** (BENCHMARKDESCS), the PRICE step ends with 0, and the QUERY step on the
** cube reads the record back, loads the benchmark table on the grid with
** the cube and answers its queries, whose statistics tables are those of
** the example's cube without the table. Before, such a PRICE run ended with
** 1012 (the descriptor could not record benchmarks), and then the QUERY
** step refused the cube's benchmarks.
*/
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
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

/*
** A copy of the example at work whose PRICE step keeps a benchmark table
** keyed by CURRENCY (TARGET 1.5 for EUR, 2.5 for USD, 4 for the portfolio;
** none for GBP), its QUERY step replaced by query when given; false when
** the program lacks a statement the copy changes.
*/
bool benchmarkCopy(const fs::path& work, const std::string& query = "") {
    fs::remove_all(work);
    fs::copy(Example{}.dir, work, fs::copy_options::recursive);
    std::ofstream(work / "data" / "bench.csv") << "CURRENCY,TARGET\nEUR,1.5\nUSD,2.5\n+,4\n";
    std::string program = slurp(work / "bond-portfolio.qv");
    const std::string imports = "IMPORT TABLE mkt.basecase FROM 'data/basecase.csv';", vars = "  OUTVARS ADD=(PL);";
    const size_t i = program.find(imports);
    if (i == std::string::npos) return false;
    program.replace(i, imports.size(), imports + "\nIMPORT TABLE mkt.bench FROM 'data/bench.csv' COLUMNS=(CURRENCY $ 3);");
    const size_t v = program.find(vars);
    if (v == std::string::npos) return false;
    program.replace(v, vars.size(), vars + "\n  BENCHMARKS DATA=mkt.bench;");
    if (!query.empty()) {
        const size_t q = program.find("/* the queries of the cube");
        if (q == std::string::npos) return false;
        program.replace(q, std::string::npos, query);
    }
    std::ofstream(work / "bond-portfolio.qv", std::ios::binary | std::ios::trunc) << program;
    return true;
}

TEST(BondPortfolioBenchmarkCube, APriceRunWithABenchmarkTableKeepsItsCubeAndItsRecord) {
    const fs::path work = fs::temp_directory_path() / ("bondbenchcube-" + std::to_string(getpid()));
    ASSERT_TRUE(benchmarkCopy(work));
    const int rc = runCopy(work, "");
    const std::string log = slurp(work / "run.log");
    EXPECT_EQ(log.find("not available in this build: BENCHMARKDESCS"), std::string::npos) << log;
    EXPECT_NE(log.find("TAVREL return code 0"), std::string::npos) << "the PRICE step\n" << log;
    EXPECT_TRUE(fs::exists(work / "cube" / "bonds.rskcdesc")) << log;
    /* the QUERY step reads the record back whole (no refusal of the descriptor, every hierarchy found), sends
       the benchmark table with the cube (no 975/858) and writes both statistics tables */
    EXPECT_EQ(log.find("[975-432]"), std::string::npos) << log;
    EXPECT_EQ(log.find("[975-240]"), std::string::npos) << log;
    EXPECT_EQ(log.find("[975-858]"), std::string::npos) << log;
    EXPECT_EQ(log.find("not available in this build"), std::string::npos) << log;
    EXPECT_EQ(rc, 0) << log;
    /* each statistics key set comes with its benchmark block, and the statistics are those of the cube without the table */
    for (const char* table : {"stat95", "stat99"}) {
        const std::string got = slurp(work / "cube" / (std::string(table) + ".csv"));
        EXPECT_FALSE(got.empty()) << table << "\n" << log;
        EXPECT_EQ(got, slurp(work / (std::string(table) + "-reference.csv"))) << table;
    }
    fs::remove_all(work);
}

/*
** The values table of an ordered query: its sets in the given order, each
** state's Value the sum of the currency's prices (totals by state, 0 the
** base case) and its PL that less the base case.
*/
void expectValuesInOrder(const fs::path& work, std::map<std::string, std::map<int, double>>& totals,
                         const std::vector<std::string>& order) {
    std::vector<std::string> blocks;
    std::map<std::string, int> seen;
    for (const auto& r : csvRows(work / "cube" / "ov.csv")) {
        const std::string& currency = r.at("Currency");
        if (blocks.empty() || blocks.back() != currency) blocks.push_back(currency);
        ASSERT_EQ(totals.count(currency), 1u) << currency;
        const int state = std::stoi(r.at("SimulationReplication"));
        ASSERT_EQ(state, ++seen[currency]) << currency << ": the states in order";
        const double value = totals[currency].at(state), base = totals[currency].at(0);
        EXPECT_TRUE(near(csvNumber(r.at("Value")), value, 1e-12)) << currency << " state " << state << " " << r.at("Value");
        EXPECT_TRUE(near(csvNumber(r.at("PL")), value - base, 1e-9)) << currency << " state " << state << " " << r.at("PL");
    }
    EXPECT_EQ(blocks, order) << "the values' sets in the statistics' order";
    for (const auto& [currency, n] : seen) EXPECT_EQ(n, static_cast<int>(totals[currency].size()) - 1) << currency;
}

/*
** A QUERY ordered by a benchmark variable: ORDERSETBY names TARGET, a
** column of the benchmark rows the grid answered for the cube's table, and
** the statistics sets come in descending order of their TARGET (USD 2.5,
** EUR 1.5, then GBP, which the table lacks: a missing value sorts below
** every number), each the statistics of its currency's profit and loss
** over the exported prices; on a cube shared by state the values sets come
** in the same order, each state's sum of the currency's prices. The
** density query of the same record, whose sets keep their order, answers
** every currency's kernel curve of that profit and loss. Before, the
** client did not know the name (975-365), and the General refused a
** density query ordered by a benchmark.
*/
void expectOrderedByBenchmark(const std::string& prefix, const std::string& env, const std::string& priceOption = "") {
    const fs::path work = fs::temp_directory_path() / (prefix + std::to_string(getpid()));
    ASSERT_TRUE(benchmarkCopy(work,
                              "TAVREL TASK=QUERY CUBE='cube/bonds';\n"
                              "  OUTPUT SIMSTAT=mkt.ost SIMVAL=mkt.ov SIMDENS=mkt.odn NDENSITY=64 KERNEL=NORMAL ALPHA=0.05;\n"
                              "  CROSSCLASSVARS Currency;\n"
                              "  QUERY (ORDERSETBY=(TYPE=BENCHMARK OUTVAR='TARGET' DESCENDING)) 'By currency' Currency;\n"
                              "RUN;\nQUIT;\n"
                              "EXPORT TABLE mkt.ost TO 'cube/ost.csv';\nEXPORT TABLE mkt.ov TO 'cube/ov.csv';\n"
                              "EXPORT TABLE mkt.odn TO 'cube/odn.csv';\n"));
    if (!priceOption.empty()) {
        ASSERT_TRUE(edit(work / "bond-portfolio.qv", "FILESPREFIX='cube/files';", "FILESPREFIX='cube/files'" + priceOption + ";"));
    }
    const int rc = runCopy(work, env);
    const std::string log = slurp(work / "run.log");
    ASSERT_EQ(rc, 0) << log << slurp(work / "run.out");
    EXPECT_EQ(log.find("not available"), std::string::npos) << log;
    /* each currency's profit and loss per state, its bonds summed in the table's order */
    std::map<std::string, std::map<int, double>> totals;
    for (const auto& r : csvRows(work / "cube" / "prices.csv")) totals[r.at("Currency")][std::stoi(r.at("StateNumber"))] += std::stod(r.at("VALUE"));
    ASSERT_EQ(totals.size(), 3u);
    std::map<std::string, std::vector<double>> pl;
    for (const auto& [currency, t] : totals)
        for (const auto& [state, value] : t)
            if (state > 0) pl[currency].push_back(value - t.at(0));
    const auto stats = csvRows(work / "cube" / "ost.csv");
    std::vector<std::string> order;
    for (const auto& r : stats) order.push_back(r.at("Currency"));
    EXPECT_EQ(order, (std::vector<std::string>{"USD", "EUR", "GBP"})) << "descending TARGET, the one without it last";
    for (const auto& r : stats) {
        const std::string& currency = r.at("Currency");
        SCOPED_TRACE(currency);
        ASSERT_EQ(pl.count(currency), 1u);
        const Tail want = tailOf(pl[currency], 0.05);
        EXPECT_EQ(std::stoi(r.at("N")), static_cast<int>(pl[currency].size()));
        EXPECT_TRUE(near(csvNumber(r.at("BaseCaseValue")), totals[currency].at(0), 1e-12)) << r.at("BaseCaseValue");
        EXPECT_TRUE(near(csvNumber(r.at("VaR")), want.var, 1e-12)) << r.at("VaR") << " " << want.var;
        EXPECT_TRUE(near(csvNumber(r.at("ES")), want.es, 1e-12)) << r.at("ES") << " " << want.es;
        EXPECT_TRUE(near(csvNumber(r.at("Mean")), want.mean, 1e-9)) << r.at("Mean") << " " << want.mean;
        EXPECT_TRUE(near(csvNumber(r.at("Std")), want.std, 1e-12)) << r.at("Std") << " " << want.std;
    }
    /*
    ** by state, the values in the same order of the sets, each state's sum
    ** of the currency's prices and its profit (kept by position, the grid
    ** streams the values table itself, set by set as the Captains merged them)
    */
    if (priceOption.empty()) expectValuesInOrder(work, totals, order);
    /* the curves: 64 even points with equal margins around the profits, integrating to 1 with their mean */
    std::map<std::string, std::vector<std::map<std::string, std::string>>> curves;
    for (const auto& r : csvRows(work / "cube" / "odn.csv")) curves[r.at("Currency")].push_back(r);
    ASSERT_EQ(curves.size(), 3u);
    for (const auto& [currency, curve] : curves) {
        SCOPED_TRACE("density of " + currency);
        ASSERT_EQ(curve.size(), 64u);
        const std::vector<double>& x0 = pl[currency];
        ASSERT_FALSE(x0.empty());
        const auto [lo, hi] = std::minmax_element(x0.begin(), x0.end());
        double mean = 0;
        for (double v : x0) mean += v / static_cast<double>(x0.size());
        std::vector<double> x, f;
        for (const auto& r : curve) {
            x.push_back(std::stod(r.at("Profit")));
            f.push_back(r.at("PDF") == "." ? 0.0 : std::stod(r.at("PDF")));
        }
        const double span = *hi - *lo, step = (x[63] - x[0]) / 63;
        EXPECT_NEAR(x[0] + x[63], *lo + *hi, 1e-4 * span) << "equal margins";
        EXPECT_LT(x[0], *lo);
        double area = 0, first = 0;
        for (size_t i = 1; i < 64; ++i) {
            area += step * (f[i] + f[i - 1]) / 2;
            first += step * (x[i] * f[i] + x[i - 1] * f[i - 1]) / 2;
        }
        EXPECT_NEAR(area, 1.0, 1e-2);
        EXPECT_NEAR(first, mean, 1e-2 * span) << "the curve's mean";
    }
    fs::remove_all(work);
}

TEST(BondPortfolioBenchmarkCube, AQueryOrderedByABenchmarkVariableAnswersItsStatisticsInThatOrderAndItsDensities) {
    expectOrderedByBenchmark("bondbenchorder-", "");
}

/* On three ranks on three hosts: the cube shared by state, and kept by position with the sets merged on the Captains. */
TEST(BondPortfolioBenchmarkCubeGrid, OrderedByABenchmarkVariableOnThreeHostsByStateAndByPosition) {
    const std::string mpiexec = TWV_TEST_MPIEXEC;
    qovgt::TestHosts net;
    const std::string missing = threeHostsMissing(&net, mpiexec);
    if (!missing.empty()) GTEST_SKIP() << missing;
    const std::string env = threeHostEnv(net, mpiexec, TAVREL_NETNS_AGENT);
    {
        SCOPED_TRACE("by state");
        expectOrderedByBenchmark("bondbenchorder-state-", env);
    }
    {
        SCOPED_TRACE("by position");
        expectOrderedByBenchmark("bondbenchorder-pos-", env, " PRICEBY=POSITIONS");
    }
}

}  // namespace

namespace {

/*
** A statistics query of the benchmark cube with a computed column that
** reads the benchmark (twice TARGET), by the portfolio and by currency:
** every set's SUMMARY row carries twice the TARGET of the set's own
** benchmark row (its currency's, the '+' row for the whole portfolio,
** missing for GBP, which the table lacks), whichever Captain merged it.
*/
void expectBenchmarkColumnsOfEachSet(const std::string& prefix, const std::string& env,
                                     const std::string& priceOption) {
    const fs::path work = fs::temp_directory_path() / (prefix + std::to_string(getpid()));
    ASSERT_TRUE(benchmarkCopy(work,
                              "TAVREL TASK=QUERY CUBE='cube/bonds';\n"
                              "  OUTPUT SUMMARY=mkt.osum SIMSTAT=mkt.ost ALPHA=0.05;\n  CROSSCLASSVARS Currency;\n"
                              "  QUERY 'Portfolio';\n  QUERY 'By currency' Currency;\nRUN;\nQUIT;\n"
                              "EXPORT TABLE mkt.osum TO 'cube/osum.csv';\n"));
    ASSERT_TRUE(
        edit(work / "bond-portfolio.qv", "FILESPREFIX='cube/files';", "FILESPREFIX='cube/files'" + priceOption + ";"));
    std::ofstream(work / "bond.mth", std::ios::binary | std::ios::app)
        << "\nMETHOD TWICETARGET KIND=COMPUTED DESC='Twice the target';\n  TWICETARGET = 2 * TARGET;\nENDMETHOD;\n";
    std::ofstream(work / "environment" / "JQX_PROJECT_ITEM_METHOD_COMP.csv", std::ios::binary)
        << "PARENT_NM,METHOD_COMP_NM,INDEX\nBondRun,TWICETARGET,0\n";
    const int rc = runCopy(work, env);
    const std::string log = slurp(work / "run.log");
    ASSERT_EQ(rc, 0) << log << slurp(work / "run.out");
    EXPECT_EQ(log.find("not available"), std::string::npos) << log;
    const std::map<std::string, std::string> target = {{"EUR", "1.5"}, {"USD", "2.5"}, {"GBP", "."}};
    const auto rows = csvRows(work / "cube" / "osum.csv");
    ASSERT_EQ(rows.size(), 4u) << "the portfolio and three currencies";
    for (const auto& r : rows) {
        const std::string& currency = r.at("Currency");
        SCOPED_TRACE(currency);
        /* the per-set lookup: the currency's benchmark row, the '+' row for the portfolio */
        const std::string want = currency == "+" ? "4" : target.at(currency);
        ASSERT_EQ(r.count("TWICETARGET"), 1u);
        if (want == ".") {
            EXPECT_EQ(r.at("TWICETARGET"), ".") << "no benchmark row: the column reads a missing TARGET";
        } else {
            EXPECT_EQ(csvNumber(r.at("TWICETARGET")), 2 * csvNumber(want));
        }
    }
    fs::remove_all(work);
}

TEST(BondPortfolioBenchmarkCube, EachSetOfAStatisticsQueryCarriesItsBenchmarkAndAComputedColumnReadingIt) {
    expectBenchmarkColumnsOfEachSet("bondbenchcomp-", "", "");
    expectBenchmarkColumnsOfEachSet("bondbenchcomp-pos-", "", " PRICEBY=POSITIONS");
}

/* By position on three ranks on three hosts: each Captain computes the columns of the sets it merged. */
TEST(BondPortfolioBenchmarkCubeGrid, ByPositionOnThreeHostsEachSetCarriesItsBenchmarkAndAComputedColumnReadingIt) {
    const std::string mpiexec = TWV_TEST_MPIEXEC;
    qovgt::TestHosts net;
    const std::string missing = threeHostsMissing(&net, mpiexec);
    if (!missing.empty()) GTEST_SKIP() << missing;
    expectBenchmarkColumnsOfEachSet("bondbenchcomp-3-", threeHostEnv(net, mpiexec, TAVREL_NETNS_AGENT),
                                    " PRICEBY=POSITIONS");
}

}  // namespace

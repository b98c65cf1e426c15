/*
** The bond portfolio example priced through quvirel with an economic-data
** table or a benchmark: the client streams the economic table in its data
** reference descriptor and the pricing methods read its rows by date;
** benchmark tables go to the grid, which takes those keyed by a class
** variable, and the run prices. A cube records the table (with the run's
** computed-variable selection and UI defaults) for a later QUERY. A table
** that does not exist is named and dropped, and the run prices as without
** it.
*/
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>

#include "bond-portfolio/bondrun_test.h"
#include "client/front/bondtail_test.h"

namespace {

namespace fs = std::filesystem;
using namespace bondrun;

constexpr char kPriceEnd[] = "OUTINSTVALS=mkt.values FILESPREFIX='cube/files';";

/*
** A copy of the example at work that streams a history table of three
** dates out of order, whose pricing method adds 1000 times the rate two
** rows back from the newest (horizon -2 from the priced one); pricing only.
*/
bool writeEconomicCopy(const fs::path& work) {
    fs::remove_all(work);
    fs::copy(Example{}.dir, work, fs::copy_options::recursive);
    std::ofstream(work / "data" / "history.csv", std::ios::binary) << "DATE,EUR_Z3M\n23742,0.5\n23700,0.1\n23720,0.3\n";
    if (!edit(work / "bond-portfolio.qv", "IMPORT TABLE mkt.basecase",
              "IMPORT TABLE mkt.history FROM 'data/history.csv';\nIMPORT TABLE mkt.basecase") ||
        !edit(work / "bond-portfolio.qv", "CUBE='cube/bonds' OUTALLPRICE=mkt.prices\n       " + std::string(kPriceEnd),
              "HIST_ECON_DATA=mkt.history OUTALLPRICE=mkt.prices OUTINSTVALS=mkt.values;") ||
        !edit(work / "bond.mth", "_value_ = pv;", "_value_ = pv + 1000 * get_rf_by_horizon(EUR_Z3M, -2);"))
        return false;
    const std::string program = slurp(work / "bond-portfolio.qv");
    const size_t query = program.find("/* the queries of the cube");
    if (query == std::string::npos) return false;
    std::ofstream(work / "bond-portfolio.qv", std::ios::binary | std::ios::trunc) << program.substr(0, query);
    return true;
}

/*
** The base case (no simulation time) reads two rows back from the newest
** date, the states (time 1) one row back: every price the method returns
** (in the bond's currency, before conversion) is the example's plus 300 or
** 500, as the rows ordered by date give.
*/
void expectEconomicPrices(const fs::path& work) {
    const PriceTable got(slurp(work / "cube" / "prices.csv"));
    const PriceTable want(slurp(Example{}.dir / "prices-reference.csv"));
    const int value = got.column("ReturnedValue"), state = got.column("StateNumber");
    ASSERT_GE(value, 0);
    ASSERT_EQ(got.rows.size(), want.rows.size());
    for (size_t i = 0; i < got.rows.size(); ++i) {
        const double added = got.rows[i][static_cast<size_t>(state)] == "0" ? 300.0 : 500.0;
        const double expected = csvNumber(want.rows[i][static_cast<size_t>(value)]) + added;
        EXPECT_NEAR(csvNumber(got.rows[i][static_cast<size_t>(value)]), expected, 1e-6 * std::fabs(expected))
            << got.lines[i];
    }
}

TEST(BondPortfolioEconomicData, AStreamedTableReachesThePricingMethodsInDateOrder) {
    const fs::path work = fs::temp_directory_path() / ("bondecon-" + std::to_string(getpid()));
    ASSERT_TRUE(writeEconomicCopy(work)) << "the example no longer reads as expected";
    ASSERT_EQ(runCopy(work, ""), 0) << slurp(work / "run.log");
    expectEconomicPrices(work);
    fs::remove_all(work);
}

/* The same run on three ranks: the rows are dealt over both Captains and pooled on each before pricing. */
TEST(BondPortfolioEconomicData, OnThreeHostsBothCaptainsPriceWithEveryRowInDateOrder) {
    const std::string mpiexec = TWV_TEST_MPIEXEC;
    qovgt::TestHosts net;
    const std::string missing = threeHostsMissing(&net, mpiexec);
    if (!missing.empty()) GTEST_SKIP() << missing;
    const fs::path work = fs::temp_directory_path() / ("bondecon-grid-" + std::to_string(getpid()));
    ASSERT_TRUE(writeEconomicCopy(work)) << "the example no longer reads as expected";
    ASSERT_EQ(runCopy(work, threeHostEnv(net, mpiexec, TAVREL_NETNS_AGENT)), 0) << slurp(work / "run.log") << slurp(work / "run.out");
    expectEconomicPrices(work);
    fs::remove_all(work);
}

/*
** The same run with the history table in a library of the in-memory
** engine: on three ranks the nodes read it through the host's server
** component, the client sends no row of it, and the prices are those of
** the streamed table; the base-case values come back through the bridge.
*/
TEST(BondPortfolioEconomicDataGrid, OnThreeHostsATableOfTheInMemoryEngineIsReadByTheNodesAndPricesAsStreamed) {
    const std::string mpiexec = TWV_TEST_MPIEXEC;
    qovgt::TestHosts net;
    const std::string missing = threeHostsMissing(&net, mpiexec);
    if (!missing.empty()) GTEST_SKIP() << missing;
    const fs::path work = fs::temp_directory_path() / ("bondecon-mem-" + std::to_string(getpid()));
    ASSERT_TRUE(writeEconomicCopy(work)) << "the example no longer reads as expected";
    fs::create_directories(work / "memdata");
    ASSERT_TRUE(edit(work / "bond-portfolio.qv", "IMPORT TABLE mkt.history FROM 'data/history.csv';",
                     "LIBRARY mem YXUIOLA 'memdata';\nIMPORT TABLE mem.history FROM 'data/history.csv';"));
    ASSERT_TRUE(edit(work / "bond-portfolio.qv", "HIST_ECON_DATA=mkt.history", "HIST_ECON_DATA=mem.history"));
    ASSERT_EQ(runCopy(work, threeHostEnv(net, mpiexec, TAVREL_NETNS_AGENT)), 0)
        << slurp(work / "run.log") << slurp(work / "run.out");
    expectEconomicPrices(work);
    const fs::path streamed = fs::temp_directory_path() / ("bondecon-memref-" + std::to_string(getpid()));
    ASSERT_TRUE(writeEconomicCopy(streamed));
    ASSERT_EQ(runCopy(streamed, ""), 0) << slurp(streamed / "run.log");
    EXPECT_EQ(sortedLines(work / "cube" / "values.csv"), sortedLines(streamed / "cube" / "values.csv"))
        << "the instrument values through the bridge are the streamed ones";
    fs::remove_all(work);
    fs::remove_all(streamed);
}

/* The statements a pricing step adds to record a computed-variable selection and UI defaults in its cube. */
constexpr char kHeldStatements[] =
    "  OUTVARS ADD=(PL);\n  COMPVARS KEEP=(VARTWICE);\n  UIDEFAULTS HORIZONS=(1) OUTVARS=(PL);";

/*
** A copy of the example at work with a history table in data/history.csv
** and two computed variables of the project, VARTWICE and ESMEAN, its
** program cut before its QUERY step (false when the program no longer
** reads as expected).
*/
bool writeHeldCopy(const fs::path& work) {
    fs::remove_all(work);
    fs::copy(Example{}.dir, work, fs::copy_options::recursive);
    std::ofstream(work / "data" / "history.csv", std::ios::binary) << "DATE,EUR_Z3M\n23742,0.5\n23700,0.1\n";
    bondtail::addComputedMethods(work);
    const fs::path program = work / "bond-portfolio.qv";
    if (!edit(program, "IMPORT TABLE mkt.basecase",
              "IMPORT TABLE mkt.history FROM 'data/history.csv';\nIMPORT TABLE mkt.basecase"))
        return false;
    std::string text = slurp(program);
    const size_t query = text.find("/* the queries of the cube");
    if (query == std::string::npos) return false;
    text.erase(query);
    std::ofstream(program, std::ios::binary | std::ios::trunc) << text;
    return true;
}

/* A QUERY step of cube: SUMMARY of the portfolio and by type into mkt.<table>, exported to <table>.csv. */
std::string summaryStep(const std::string& cube, const std::string& table) {
    return "TAVREL TASK=QUERY CUBE='cube/" + cube + "';\n  OUTPUT SUMMARY=mkt." + table +
           " ALPHA=0.05;\n  CROSSCLASSVARS InstType;\n  QUERY 'Portfolio';\n  QUERY 'By type' InstType;\nRUN;\nQUIT;\n"
           "EXPORT TABLE mkt." +
           table + " TO '" + table + ".csv';\n";
}

void expectOnlyTheKeptComputedVariable(const fs::path& table) {
    const std::string rows = slurp(table);
    const std::string header = rows.substr(0, rows.find('\n'));
    EXPECT_NE(header.find("VARTWICE"), std::string::npos) << header;
    EXPECT_EQ(header.find("ESMEAN"), std::string::npos) << "the stored KEEP list leaves it out: " << header;
}

/*
** A cube priced with an economic-data table, a COMPVARS statement keeping
** one of the project's two computed variables and UI defaults records all
** three; a later QUERY reads them back: the table is opened again, and the
** stored KEEP list lets only that computed variable into SUMMARY.
*/
TEST(BondPortfolioEconomicData, ACubeRecordsTheTableTheComputedVariablesAndTheUiDefaultsForALaterQuery) {
    const fs::path work = fs::temp_directory_path() / ("bondecon1-" + std::to_string(getpid()));
    ASSERT_TRUE(writeHeldCopy(work)) << "the example no longer reads as expected";
    const fs::path program = work / "bond-portfolio.qv";
    ASSERT_TRUE(
        edit(program, kPriceEnd, "OUTINSTVALS=mkt.values FILESPREFIX='cube/files' HIST_ECON_DATA=mkt.history;") &&
        edit(program, "  OUTVARS ADD=(PL);", kHeldStatements));
    std::ofstream(program, std::ios::binary | std::ios::app) << summaryStep("bonds", "qsum");
    const int rc = runCopy(work, "");
    const std::string log = slurp(work / "run.log");
    ASSERT_EQ(rc, 0) << log;
    EXPECT_EQ(log.find("not available in this build"), std::string::npos) << log;
    for (const char* refused : {"[975-432]", "[975-2025]", "[975-2027]"})
        EXPECT_EQ(log.find(refused), std::string::npos) << refused;
    expectOnlyTheKeptComputedVariable(work / "qsum.csv");
    fs::remove_all(work);
}

/*
** Two halves of the portfolio priced as above and joined: the joined cube
** keeps what the halves recorded, and its SUMMARY rows are those of the
** whole portfolio priced into one cube alike (sums in another order may
** differ in the last digits).
*/
TEST(BondPortfolioEconomicData, AJoinOfTwoSuchCubesAnswersAsTheWholeCube) {
    const fs::path work = fs::temp_directory_path() / ("bondecon3-" + std::to_string(getpid()));
    ASSERT_TRUE(writeHeldCopy(work)) << "the example no longer reads as expected";
    const std::string rows = slurp(work / "data" / "positions.csv");
    const size_t header = rows.find('\n') + 1;
    size_t half = header;
    for (int i = 0; i < 18; ++i) half = rows.find('\n', half) + 1;
    std::ofstream(work / "data" / "posa.csv", std::ios::binary) << rows.substr(0, half);
    std::ofstream(work / "data" / "posb.csv", std::ios::binary) << rows.substr(0, header) << rows.substr(half);
    std::string text = slurp(work / "bond-portfolio.qv");
    const size_t step = text.find("TAVREL TASK=PRICE");
    ASSERT_NE(step, std::string::npos);
    text.erase(step);
    for (const char* part : {"a", "b"})
        text += std::string("IMPORT TABLE mkt.pos") + part + " FROM 'data/pos" + part +
                ".csv' COLUMNS=(INSTID $ 8, INSTTYPE $ 32, CURRENCY $ 3);\n";
    for (const auto& [table, cube] : {std::pair{"positions", "all"}, std::pair{"posa", "a"}, std::pair{"posb", "b"}})
        text += std::string("TAVREL TASK=PRICE EXPPROJLIB=out PROJECT=BONDRUN INSTDATA=mkt.") + table +
                " DATA=mkt.states HIST_ECON_DATA=mkt.history\n       CUBE='cube/" + cube + "' FILESPREFIX='cube/" +
                cube + "files';\n  CROSSCLASSVARS InstType InstID Currency;\n" + kHeldStatements +
                "\n  PERFORMANCE NTHREADS=4;\nRUN;\nQUIT;\n";
    text += "TAVREL TASK=JOINCUBES CUBE='cube/ab' SUBCUBES=('cube/a' 'cube/b');\nRUN;\nQUIT;\n";
    text += summaryStep("all", "whole") + summaryStep("ab", "joined");
    std::ofstream(work / "bond-portfolio.qv", std::ios::binary | std::ios::trunc) << text;
    for (const char* files : {"afiles", "bfiles", "allfiles"}) fs::create_directories(work / "cube" / files);
    const int rc = runCopy(work, "");
    const std::string log = slurp(work / "run.log");
    ASSERT_EQ(rc, 0) << log;
    EXPECT_EQ(log.find("[975-432]"), std::string::npos) << log;
    expectOnlyTheKeptComputedVariable(work / "joined.csv");
    const auto whole = bondtail::csvRows(work / "whole.csv");
    const auto joined = bondtail::csvRows(work / "joined.csv");
    ASSERT_EQ(whole.size(), 3u) << "the portfolio and two types";
    ASSERT_EQ(joined.size(), whole.size());
    for (size_t i = 0; i < whole.size(); ++i) {
        SCOPED_TRACE("row " + std::to_string(i));
        for (const auto& [column, value] : whole[i]) {
            ASSERT_TRUE(joined[i].count(column)) << column;
            const std::string& got = joined[i].at(column);
            char* end = nullptr;
            const double want = std::strtod(value.c_str(), &end);
            if (end == value.c_str() || *end != '\0') {
                EXPECT_EQ(got, value) << column;
            } else {
                EXPECT_NEAR(std::strtod(got.c_str(), nullptr), want, 1e-9 * std::fabs(want) + 1e-6) << column;
            }
        }
    }
    fs::remove_all(work);
}

TEST(BondPortfolioEconomicData, AnEconomicDataTableThatDoesNotExistIsNamedAndTheRunPricesWithoutIt) {
    const fs::path work = fs::temp_directory_path() / ("bondecon2-" + std::to_string(getpid()));
    const int rc = runExample(work, "", kPriceEnd,
                              "OUTINSTVALS=mkt.values FILESPREFIX='cube/files' HIST_ECON_DATA=mkt.nosuch;", true);
    const std::string log = slurp(work / "run.log");
    EXPECT_EQ(rc, 0) << log;
    EXPECT_NE(log.find("[975-2027]"), std::string::npos) << log;
    EXPECT_TRUE(fs::exists(work / "cube" / "bonds.rskcdesc")) << log;
    fs::remove_all(work);
}

/*
** The example at work with two benchmark tables, one without class-variable
** columns and one keyed by CURRENCY, priced without a cube and without its
** QUERY step under the settings env; the exit status (-1 when the program
** no longer reads as expected).
*/
int runBenchmarks(const fs::path& work, const std::string& env) {
    fs::remove_all(work);
    fs::copy(Example{}.dir, work, fs::copy_options::recursive);
    std::ofstream(work / "data" / "bench.csv") << "CURRENCY,TARGET\nEUR,1.5\nUSD,2.5\n+,4\n";
    const fs::path program = work / "bond-portfolio.qv";
    if (!edit(program, "IMPORT TABLE mkt.basecase FROM 'data/basecase.csv';",
              "IMPORT TABLE mkt.basecase FROM 'data/basecase.csv';\n"
              "IMPORT TABLE mkt.bench FROM 'data/bench.csv' COLUMNS=(CURRENCY $ 3);") ||
        !edit(program, "  OUTVARS ADD=(PL);", "  OUTVARS ADD=(PL);\n  BENCHMARKS DATA=mkt.basecase;\n  BENCHMARKS DATA=mkt.bench;") ||
        /* no cube: its descriptor's record of the tables is what this build cannot write */
        !edit(program, "CUBE='cube/bonds' OUTALLPRICE=mkt.prices\n       " + std::string(kPriceEnd),
              "OUTALLPRICE=mkt.prices OUTINSTVALS=mkt.values;"))
        return -1;
    std::string text = slurp(program);
    const size_t query = text.find("/* the queries of the cube");
    if (query == std::string::npos) return -1;
    text.erase(query);
    std::ofstream(program, std::ios::binary | std::ios::trunc) << text;
    return runCopy(work, env);
}

TEST(BondPortfolioEconomicData, BenchmarkTablesKeyedByAClassVariableReachTheGridAndTheRunPrices) {
    const fs::path work = fs::temp_directory_path() / ("bondbench-" + std::to_string(getpid()));
    const auto start = std::chrono::steady_clock::now();
    const int rc = runBenchmarks(work, "");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(120));
    const std::string log = slurp(work / "run.log");
    EXPECT_EQ(rc, 0) << log;
    /* a table without class-variable columns is dropped by the grid; the other one is taken */
    EXPECT_NE(log.find("No cross classification variables were found in the benchmark table 'BASECASE'"), std::string::npos)
        << log;
    EXPECT_EQ(log.find("[975-897]"), std::string::npos) << "the grid gives a benchmark layout: " << log;
    EXPECT_EQ(log.find("[975-858]"), std::string::npos) << log;
    EXPECT_NE(log.find("TAVREL return code 0"), std::string::npos) << log;
    EXPECT_TRUE(fs::exists(work / "cube" / "prices.csv")) << log;
    fs::remove_all(work);
}

TEST(BondPortfolioEconomicDataGrid, BenchmarkTablesOnThreeHostsPriceAsInOneProcess) {
    const std::string mpiexec = TWV_TEST_MPIEXEC;
    qovgt::TestHosts net;
    const std::string missing = threeHostsMissing(&net, mpiexec);
    if (!missing.empty()) GTEST_SKIP() << missing;
    /* each Captain prices its share of the states: the instrument values are what both runs give alike */
    expectGridTablesOfOneProcess(net, mpiexec, TAVREL_NETNS_AGENT, "bondbench", runBenchmarks, {"values"});
}

}  // namespace

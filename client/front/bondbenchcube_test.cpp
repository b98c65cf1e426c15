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

#include <filesystem>
#include <fstream>
#include <string>

#include "bond-portfolio/bondrun_test.h"

namespace {

namespace fs = std::filesystem;
using namespace bondrun;

TEST(BondPortfolioBenchmarkCube, APriceRunWithABenchmarkTableKeepsItsCubeAndItsRecord) {
    const fs::path work = fs::temp_directory_path() / ("bondbenchcube-" + std::to_string(getpid()));
    fs::remove_all(work);
    fs::copy(Example{}.dir, work, fs::copy_options::recursive);
    std::ofstream(work / "data" / "bench.csv") << "CURRENCY,TARGET\nEUR,1.5\nUSD,2.5\n+,4\n";
    std::string program = slurp(work / "bond-portfolio.qv");
    const std::string imports = "IMPORT TABLE mkt.basecase FROM 'data/basecase.csv';", vars = "  OUTVARS ADD=(PL);";
    const size_t i = program.find(imports);
    ASSERT_NE(i, std::string::npos);
    program.replace(i, imports.size(), imports + "\nIMPORT TABLE mkt.bench FROM 'data/bench.csv' COLUMNS=(CURRENCY $ 3);");
    const size_t v = program.find(vars);
    ASSERT_NE(v, std::string::npos);
    program.replace(v, vars.size(), vars + "\n  BENCHMARKS DATA=mkt.bench;");
    std::ofstream(work / "bond-portfolio.qv", std::ios::binary | std::ios::trunc) << program;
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

}  // namespace

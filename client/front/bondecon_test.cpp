/*
** The bond portfolio example priced through quvirel with an economic-data
** table or a benchmark: the client streams the table in its data reference
** descriptor or its benchmark information,
** and a grid that cannot take reference data yet refuses it; the run ends
** with the step's failure, it does not hang. A run that would record the
** table in a cube is refused before the grid. A table that does not exist
** is named and dropped, and the run prices as without it.
*/
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "bond-portfolio/bondrun_test.h"

namespace {

namespace fs = std::filesystem;
using namespace bondrun;

constexpr char kPriceEnd[] = "OUTINSTVALS=mkt.values FILESPREFIX='cube/files';";

TEST(BondPortfolioEconomicData, AGridWithoutReferenceDataRefusesTheStreamedTableAndTheRunEndsWithTheFailure) {
    const fs::path work = fs::temp_directory_path() / ("bondecon-" + std::to_string(getpid()));
    const auto start = std::chrono::steady_clock::now();
    /* without a cube: a cube descriptor cannot record the table yet, and that is refused before the grid */
    const int rc = runExample(work, "", "CUBE='cube/bonds' OUTALLPRICE=mkt.prices\n       " + std::string(kPriceEnd),
                              "HIST_ECON_DATA=mkt.basecase OUTALLPRICE=mkt.prices OUTINSTVALS=mkt.values;", true);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(120));
    const std::string log = slurp(work / "run.log");
    EXPECT_NE(rc, 0) << log;
    /* the rows went (the one progress note of a one-row table), then the grid's answer failed the step */
    EXPECT_NE(log.find("[975-925] Host message: 1 1"), std::string::npos) << log;
    EXPECT_NE(log.find("[975-2113]"), std::string::npos) << log;
    EXPECT_NE(log.find("TAVREL return code 1012"), std::string::npos) << log;
    /* with a cube, the descriptor's record of the table is what this build cannot write */
    const int cubeRc = runExample(work, "", kPriceEnd,
                                  "OUTINSTVALS=mkt.values FILESPREFIX='cube/files' HIST_ECON_DATA=mkt.basecase;", true);
    const std::string cubeLog = slurp(work / "run.log");
    EXPECT_NE(cubeRc, 0) << cubeLog;
    EXPECT_NE(cubeLog.find("not available in this build: ECONDATA"), std::string::npos) << cubeLog;
    EXPECT_EQ(cubeLog.find("[975-925]"), std::string::npos) << cubeLog;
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

TEST(BondPortfolioEconomicData, AGridWithoutTheBenchmarkServiceFailsTheStepOfTheBenchmarks) {
    const fs::path work = fs::temp_directory_path() / ("bondbench-" + std::to_string(getpid()));
    const auto start = std::chrono::steady_clock::now();
    const int rc = runExample(work, "", "CUBE='cube/bonds' OUTALLPRICE=mkt.prices\n       " + std::string(kPriceEnd),
                              "OUTALLPRICE=mkt.prices OUTINSTVALS=mkt.values;\n  BENCHMARKS DATA=mkt.basecase;", true);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(120));
    const std::string log = slurp(work / "run.log");
    EXPECT_NE(rc, 0) << log;
    EXPECT_NE(log.find("[975-858]"), std::string::npos) << log;
    EXPECT_NE(log.find("TAVREL return code 1012"), std::string::npos) << log;
    EXPECT_EQ(log.find("not available in this build: BENCHMARKS"), std::string::npos) << log;
    fs::remove_all(work);
}

}  // namespace

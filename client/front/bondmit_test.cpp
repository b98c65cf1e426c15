/*
** The bond portfolio example priced through quvirel with a mitigation
** table: the environment has the mitigation variables ExposureID and
** MitigantID, the run's MITDATA= table pairs bonds, one pair naming a
** collateral and one an exposure that the portfolio does not hold. The
** rows reach the grid; each pair of bonds is looked at for its mitigation
** method (the environment has none, so it is named), the others are named
** and counted, and the prices stay the example's, on one process and on
** three ranks on three hosts.
*/
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "bond-portfolio/bondrun_test.h"
#include "client/front/bondmitfix_test.h"

namespace {

namespace fs = std::filesystem;
using namespace bondrun;

/* A copy of the example at work with the mitigation variables and the MITDATA= table, priced without a cube. */
bool writeMitigationCopy(const fs::path& work) {
    fs::remove_all(work);
    fs::copy(Example{}.dir, work, fs::copy_options::recursive);
    bondmit::writeMitigationFiles(work);
    const fs::path program = work / "bond-portfolio.qv";
    if (!bondmit::importMitigationTable(program) ||
        !edit(program,
              "CUBE='cube/bonds' OUTALLPRICE=mkt.prices\n       OUTINSTVALS=mkt.values FILESPREFIX='cube/files';",
              "MITDATA=mkt.mits OUTALLPRICE=mkt.prices OUTINSTVALS=mkt.values;"))
        return false;
    std::string text = slurp(program);
    const size_t query = text.find("/* the queries of the cube");
    if (query == std::string::npos) return false;
    std::ofstream(program, std::ios::binary | std::ios::trunc) << text.substr(0, query);
    return true;
}

/* A copy of the example at work whose pricing step is a DISTRIBUTE step of the portfolio with the MITDATA= table into the cube. */
bool writeDistributeMitigationCopy(const fs::path& work) {
    if (!writeMitigationCopy(work)) return false;
    const fs::path program = work / "bond-portfolio.qv";
    std::string text = slurp(program);
    const size_t step = text.find("TAVREL TASK=PRICE"), end = text.find("MITDATA=mkt.mits OUTALLPRICE=mkt.prices OUTINSTVALS=mkt.values;");
    const size_t tail = text.find("EXPORT TABLE mkt.prices");
    if (step == std::string::npos || end == std::string::npos || tail == std::string::npos || tail < end) return false;
    text.erase(tail);
    const std::string was = text.substr(step, end - step);
    text.replace(step, end - step + std::strlen("MITDATA=mkt.mits OUTALLPRICE=mkt.prices OUTINSTVALS=mkt.values;"),
                 "TAVREL TASK=DISTRIBUTE EXPPROJLIB=out PROJECT=BONDRUN INSTDATA=mkt.positions\n"
                 "       MITDATA=mkt.mits CUBE='cube/bonds' FILESPREFIX='cube/files';");
    std::ofstream(program, std::ios::binary | std::ios::trunc) << text;
    return was.find("DATA=mkt.states") != std::string::npos;
}

size_t countOf(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

/*
** The run of the copy at work with the environment settings env: every
** Captain of the chain (captains of them) names each pair of bonds, the
** General each row it cannot place, and the prices are the example's.
*/
void expectMitigationRun(const fs::path& work, const std::string& env, size_t captains) {
    EXPECT_EQ(runCopy(work, env), 0) << slurp(work / "run.log") << slurp(work / "run.out");
    const std::string log = slurp(work / "run.log");
    /* the column the environment does not know as a variable is dropped with its note */
    EXPECT_EQ(
        countOf(log,
                "[975-35] The mitigation column is not a variable of the environment and is dropped (column): COLOUR"),
        1u)
        << log;
    EXPECT_EQ(countOf(log, "No mitigation method was found for the exposure 'B01'"), captains) << log;
    EXPECT_EQ(countOf(log, "No mitigation method was found for the exposure 'B03'"), captains) << log;
    EXPECT_EQ(countOf(log, "No mitigation method was found for the exposure"), 2 * captains) << log;
    EXPECT_EQ(countOf(log, "the collateral 'B99' is not in the portfolio"), 1u) << log;
    EXPECT_EQ(countOf(log, "the exposure 'X01' is not in the portfolio"), 1u) << log;
    const PriceTable got(slurp(work / "cube" / "prices.csv"));
    const PriceTable want(slurp(Example{}.dir / "prices-reference.csv"));
    const int value = got.column("VALUE");
    ASSERT_GE(value, 0) << log;
    ASSERT_EQ(got.rows.size(), want.rows.size()) << log;
    for (size_t i = 0; i < got.rows.size(); ++i) {
        const double expected = csvNumber(want.rows[i][static_cast<size_t>(value)]);
        EXPECT_NEAR(csvNumber(got.rows[i][static_cast<size_t>(value)]), expected, 1e-9 * std::fabs(expected)) << got.lines[i];
    }
}

TEST(BondPortfolioMitigation, TheMitigationRowsReachTheGridAndThePricesStayTheExamples) {
    const fs::path work = fs::temp_directory_path() / ("bondmit-" + std::to_string(getpid()));
    ASSERT_TRUE(writeMitigationCopy(work)) << "the example no longer reads as expected";
    expectMitigationRun(work, "", 1);
    if (!::testing::Test::HasFailure()) fs::remove_all(work);   /* a failed run's files stay to be read */
}

/* The same run on three ranks: the rows go down the chain of the two Captains. */
TEST(BondPortfolioMitigation, OnThreeHostsTheRowsGoDownTheChainOfCaptains) {
    const std::string mpiexec = TWV_TEST_MPIEXEC;
    qovgt::TestHosts net;
    const std::string missing = threeHostsMissing(&net, mpiexec);
    if (!missing.empty()) GTEST_SKIP() << missing;
    const fs::path work = fs::temp_directory_path() / ("bondmit-grid-" + std::to_string(getpid()));
    ASSERT_TRUE(writeMitigationCopy(work)) << "the example no longer reads as expected";
    expectMitigationRun(work, threeHostEnv(net, mpiexec, TAVREL_NETNS_AGENT), 2);
    if (!::testing::Test::HasFailure()) fs::remove_all(work);   /* a failed run's files stay to be read */
}

/*
** A PRICE step with the MITDATA= table that writes its cube: the run ends
** with 0, the prices are the example's and the cube's descriptor has the
** item of the mitigation columns it sent (a cube with mitigation rows was
** refused before it could be written).
*/
TEST(BondPortfolioMitigation, APriceStepWithACubeStoresTheMitigationColumnsInItsDescriptor) {
    const fs::path work = fs::temp_directory_path() / ("bondmit-cube-" + std::to_string(getpid()));
    ASSERT_TRUE(writeMitigationCopy(work)) << "the example no longer reads as expected";
    ASSERT_TRUE(edit(work / "bond-portfolio.qv", "MITDATA=mkt.mits OUTALLPRICE=mkt.prices OUTINSTVALS=mkt.values;",
                     "MITDATA=mkt.mits CUBE='cube/bonds' OUTALLPRICE=mkt.prices\n"
                     "       OUTINSTVALS=mkt.values FILESPREFIX='cube/files';"));
    expectMitigationRun(work, "", 1);
    /* the store names its items in wide characters */
    const std::string desc = slurp(work / "cube" / "bonds.rskcdesc");
    const std::wstring item = L"MITVARDESCS";
    const std::string name(reinterpret_cast<const char*>(item.data()), item.size() * sizeof(wchar_t));
    EXPECT_NE(desc.find(name), std::string::npos) << "the descriptor has the mitigation columns";
    if (!::testing::Test::HasFailure()) fs::remove_all(work);   /* a failed run's files stay to be read */
}

/*
** The same step asking the example's queries in a RUN group of its own, on
** three ranks: the Captains join the mitigation rows before they read the
** cube back, and the table equals the one a later QUERY step of the cube
** gives, the exposure result beside the profit and loss.
*/
TEST(BondPortfolioMitigation, OnThreeHostsThePricingStepsQueriesGiveTheRowsOfALaterQuery) {
    const std::string mpiexec = TWV_TEST_MPIEXEC;
    qovgt::TestHosts net;
    const std::string missing = threeHostsMissing(&net, mpiexec);
    if (!missing.empty()) GTEST_SKIP() << missing;
    const fs::path work = fs::temp_directory_path() / ("bondmit-query-" + std::to_string(getpid()));
    ASSERT_TRUE(writeMitigationCopy(work)) << "the example no longer reads as expected";
    const fs::path program = work / "bond-portfolio.qv";
    const auto queries = [](const char* table) {
        return std::string("  OUTPUT SIMSTAT=mkt.") + table +
               " ALPHA=0.05;\n  CROSSCLASSVARS InstType;\n  QUERY 'Portfolio';\n  QUERY 'By instrument type' "
               "InstType;\nRUN;\n";
    };
    ASSERT_TRUE(edit(program, "MITDATA=mkt.mits OUTALLPRICE=mkt.prices OUTINSTVALS=mkt.values;",
                     "MITDATA=mkt.mits CUBE='cube/bonds' OUTALLPRICE=mkt.prices\n"
                     "       OUTINSTVALS=mkt.values FILESPREFIX='cube/files';"));
    ASSERT_TRUE(edit(program, "  PERFORMANCE NTHREADS=4;\nRUN;\n", "  PERFORMANCE NTHREADS=4;\n" + queries("priced")));
    std::ofstream(program, std::ios::binary | std::ios::app)
        << "TAVREL TASK=QUERY CUBE='cube/bonds';\n"
        << queries("stored") << "QUIT;\n"
        << "EXPORT TABLE mkt.priced TO 'cube/priced.csv';\nEXPORT TABLE mkt.stored TO 'cube/stored.csv';\n";
    expectMitigationRun(work, threeHostEnv(net, mpiexec, TAVREL_NETNS_AGENT), 2);
    const std::string priced = slurp(work / "cube" / "priced.csv");
    EXPECT_EQ(priced, slurp(work / "cube" / "stored.csv"));
    /* the cube with mitigation rows keeps an exposure result beside the profit and loss: both groups of three rows */
    EXPECT_EQ(countOf(priced, "BondRun: 1. P/L"), 3u) << priced;
    EXPECT_EQ(countOf(priced, "BondRun: 1. Exposure"), 3u) << priced;
    if (!::testing::Test::HasFailure()) fs::remove_all(work); /* a failed run's files stay to be read */
}

/*
** A pricing method that reads and sets a priced variable through the
** mitigation functions compiles on the Captain in a PRICE step with the
** MITDATA= table: the names resolve in the priced variables before any
** query sets its roll-up list. The call that sets the value never runs,
** so the prices stay the example's.
*/
TEST(BondPortfolioMitigation, APricingMethodSettingMitigationValuesCompilesInAPriceStep) {
    const fs::path work = fs::temp_directory_path() / ("bondmit-setmit-" + std::to_string(getpid()));
    ASSERT_TRUE(writeMitigationCopy(work)) << "the example no longer reads as expected";
    ASSERT_TRUE(edit(work / "bond.mth", "    _value_ = pv;\n",
                     "    _value_ = pv;\n    if pv < 0 then call set_mit_val('VALUE', get_mit_val('Value'));\n"));
    expectMitigationRun(work, "", 1);
    if (!::testing::Test::HasFailure()) fs::remove_all(work);   /* a failed run's files stay to be read */
}

/*
** A PRICE step with the MITDATA= table asks for its ALLMITIGATION= table:
** the run ends with 0 and the prices stay the example's; the table comes
** back with its nine columns and, as no row of this environment has a
** mitigation method, without lines.
*/
TEST(BondPortfolioMitigation, TheAllMitigationTableComesBackWithItsColumns) {
    const fs::path work = fs::temp_directory_path() / ("bondmit-allmit-" + std::to_string(getpid()));
    ASSERT_TRUE(writeMitigationCopy(work)) << "the example no longer reads as expected";
    ASSERT_TRUE(edit(work / "bond-portfolio.qv", "MITDATA=mkt.mits OUTALLPRICE=mkt.prices OUTINSTVALS=mkt.values;",
                     "MITDATA=mkt.mits OUTALLPRICE=mkt.prices OUTINSTVALS=mkt.values;\n  OUTPUT ALLMITIGATION=mkt.allmit;"));
    ASSERT_TRUE(edit(work / "bond-portfolio.qv", "EXPORT TABLE mkt.prices TO 'cube/prices.csv';",
                     "EXPORT TABLE mkt.prices TO 'cube/prices.csv';\nEXPORT TABLE mkt.allmit TO 'cube/allmit.csv';"));
    expectMitigationRun(work, "", 1);
    const std::string table = slurp(work / "cube" / "allmit.csv");
    EXPECT_EQ(table,
              "ExposureId,MitigantId,StateNumber,Exposure,AdjExposure,Mitigant_Val,Mitigant_AdjVal,SimulationReplication,"
              "SimulationTime\n")
        << slurp(work / "run.log");
    if (!::testing::Test::HasFailure()) fs::remove_all(work);   /* a failed run's files stay to be read */
}

/*
** A STRESS step on a cube priced with its positions kept and the MITDATA=
** table: the step sends the mitigation descriptions the cube stored and
** ends with 0 instead of being refused; the Captain's stored rows are
** those the pricing mitigated (none: this environment has no mitigation
** method), so it takes the run's four records with none of their rows,
** and the details of every bond come back with the example's values. Its
** ALLMITIGATION= table comes back after the queries with its nine columns
** (and, without a method, no lines).
*/
TEST(BondPortfolioMitigation, AStressStepOnACubeWithMitigationRowsRuns) {
    const fs::path work = fs::temp_directory_path() / ("bondmit-stress-" + std::to_string(getpid()));
    ASSERT_TRUE(writeMitigationCopy(work)) << "the example no longer reads as expected";
    const fs::path program = work / "bond-portfolio.qv";
    ASSERT_TRUE(edit(program, "MITDATA=mkt.mits OUTALLPRICE=mkt.prices OUTINSTVALS=mkt.values;",
                     "MITDATA=mkt.mits CUBE='cube/bonds' OUTALLPRICE=mkt.prices\n"
                     "       OUTINSTVALS=mkt.values FILESPREFIX='cube/files' DISTRIBUTE_POSITIONS=YES;"));
    std::ofstream(program, std::ios::binary | std::ios::app)
        << "TAVREL TASK=STRESS CUBE='cube/bonds';\n  OUTPUT OUTDETAILS=mkt.details ALLMITIGATION=mkt.allmit;\n"
           "  CROSSCLASSVARS InstID;\n  QUERY 'By bond' InstID;\nRUN;\nQUIT;\nEXPORT TABLE mkt.details TO 'cube/details.csv';\n"
           "EXPORT TABLE mkt.allmit TO 'cube/allmit.csv';\n";
    ASSERT_EQ(runCopy(work, ""), 0) << slurp(work / "run.log") << slurp(work / "run.out");
    const std::string log = slurp(work / "run.log");
    const size_t stress = log.rfind("Server release");
    ASSERT_NE(stress, std::string::npos) << log;
    const std::string step = log.substr(stress);
    EXPECT_EQ(step.find("ERROR"), std::string::npos) << step;
    EXPECT_EQ(step.find("inconsistent"), std::string::npos) << step;
    const PriceTable got(slurp(work / "cube" / "details.csv"));
    EXPECT_EQ(got.rows.size(), Example{}.bonds.size()) << step << slurp(work / "cube" / "details.csv");
    EXPECT_EQ(slurp(work / "cube" / "allmit.csv"),
              "ExposureId,MitigantId,StateNumber,Exposure,AdjExposure,Mitigant_Val,Mitigant_AdjVal,SimulationReplication,"
              "SimulationTime\n")
        << step;
    if (!::testing::Test::HasFailure()) fs::remove_all(work);   /* a failed run's files stay to be read */
}

/*
** A QUERY on a cube priced with the MITDATA= table: the load sends the
** mitigation descriptions the cube stored and the grid takes them (before,
** the run was refused); the portfolio's value in each state is the sum of
** the bonds' prices in that state.
*/
TEST(BondPortfolioMitigation, AQueryOnACubeWithMitigationRowsGivesThePortfoliosValueInEveryState) {
    const fs::path work = fs::temp_directory_path() / ("bondmit-query-" + std::to_string(getpid()));
    ASSERT_TRUE(writeMitigationCopy(work)) << "the example no longer reads as expected";
    const fs::path program = work / "bond-portfolio.qv";
    ASSERT_TRUE(edit(program, "MITDATA=mkt.mits OUTALLPRICE=mkt.prices OUTINSTVALS=mkt.values;",
                     "MITDATA=mkt.mits CUBE='cube/bonds' OUTALLPRICE=mkt.prices\n"
                     "       OUTINSTVALS=mkt.values FILESPREFIX='cube/files';"));
    std::ofstream(program, std::ios::binary | std::ios::app)
        << "TAVREL TASK=QUERY CUBE='cube/bonds';\n  OUTPUT SIMVAL=mkt.vals;\n  QUERY 'Portfolio';\nRUN;\nQUIT;\n"
           "EXPORT TABLE mkt.vals TO 'cube/vals.csv';\n";
    ASSERT_EQ(runCopy(work, ""), 0) << slurp(work / "run.log") << slurp(work / "run.out");
    const std::string log = slurp(work / "run.log");
    const size_t query = log.rfind("Server release");
    ASSERT_NE(query, std::string::npos) << log;
    EXPECT_EQ(log.find("ERROR", query), std::string::npos) << log.substr(query);
    const PriceTable prices(slurp(work / "cube" / "prices.csv"));
    const int value = prices.column("VALUE"), state = prices.column("StateNumber");
    ASSERT_TRUE(value >= 0 && state >= 0);
    std::map<long, double> total;
    for (const auto& row : prices.rows) total[std::stol(row[static_cast<size_t>(state)])] += csvNumber(row[static_cast<size_t>(value)]);
    const PriceTable got(slurp(work / "cube" / "vals.csv"));
    const int v = got.column("Value"), r = got.column("SimulationReplication");
    ASSERT_TRUE(v >= 0 && r >= 0) << slurp(work / "cube" / "vals.csv");
    ASSERT_EQ(got.rows.size() + 1, total.size()) << "one row per state besides the base case";
    for (const auto& row : got.rows) {
        const long s = std::stol(row[static_cast<size_t>(r)]);
        ASSERT_TRUE(total.count(s) != 0) << s;
        EXPECT_NEAR(csvNumber(row[static_cast<size_t>(v)]), total[s], 1e-9 * std::fabs(total[s])) << s;
    }
    if (!::testing::Test::HasFailure()) fs::remove_all(work);   /* a failed run's files stay to be read */
}

/*
** The DISTRIBUTE step of the copy at work with the environment settings env
** on `captains` Captains: it ends with 0, names the rows whose exposure or
** collateral the portfolio lacks, and the LEVELS slices of the Captains
** keep each of the four mitigation rows (their two ids) once between them.
*/
void expectKeptMitigationRows(const fs::path& work, const std::string& env, size_t captains) {
    ASSERT_EQ(runCopy(work, env), 0) << slurp(work / "run.log") << slurp(work / "run.out");
    const std::string log = slurp(work / "run.log");
    EXPECT_NE(log.find("Cube written"), std::string::npos) << log;
    EXPECT_EQ(countOf(log, "the collateral 'B99' is not in the portfolio"), 1u) << log;
    EXPECT_EQ(countOf(log, "the exposure 'X01' is not in the portfolio"), 1u) << log;
    EXPECT_EQ(countOf(log, "No mitigation method was found"), 0u) << "a kept portfolio mitigates nothing\n" << log;
    std::string levels;
    size_t files = 0;
    for (const auto& e : fs::directory_iterator(work / "cube")) {
        const std::string n = e.path().filename().string();
        if (n.size() > 7 && n.compare(n.size() - 7, 7, "_levmap") == 0) {
            levels += slurp(e.path());
            ++files;
        }
    }
    EXPECT_EQ(files, captains) << "a LEVELS slice per Captain";
    for (const char* ids : {"B01     B02     ", "B03     B04     ", "B05     B99     ", "X01     B06     "})
        EXPECT_EQ(countOf(levels, std::string(ids, 16)), 1u) << ids;
}

TEST(BondPortfolioMitigation, ADistributeStepKeepsTheMitigationRowsWithTheCube) {
    const fs::path work = fs::temp_directory_path() / ("bondmit-dist-" + std::to_string(getpid()));
    ASSERT_TRUE(writeDistributeMitigationCopy(work)) << "the example no longer reads as expected";
    expectKeptMitigationRows(work, "", 1);
    if (!::testing::Test::HasFailure()) fs::remove_all(work);   /* a failed run's files stay to be read */
}

/* The same step on three ranks: each row kept by the Captain of its exposure's bucket. */
TEST(BondPortfolioMitigation, OnThreeHostsADistributeStepKeepsEveryMitigationRowOnce) {
    const std::string mpiexec = TWV_TEST_MPIEXEC;
    qovgt::TestHosts net;
    const std::string missing = threeHostsMissing(&net, mpiexec);
    if (!missing.empty()) GTEST_SKIP() << missing;
    const fs::path work = fs::temp_directory_path() / ("bondmit-dist-grid-" + std::to_string(getpid()));
    ASSERT_TRUE(writeDistributeMitigationCopy(work)) << "the example no longer reads as expected";
    expectKeptMitigationRows(work, threeHostEnv(net, mpiexec, TAVREL_NETNS_AGENT), 2);
    if (!::testing::Test::HasFailure()) fs::remove_all(work);   /* a failed run's files stay to be read */
}

}  // namespace

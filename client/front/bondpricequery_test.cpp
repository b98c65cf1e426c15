/*
** Queries asked in the bond portfolio example's PRICE step, through
** quvirel: the step's first RUN group carries the value-at-risk queries of
** the example's later QUERY step at one level and a second RUN group those
** at the other, and each table equals the one the QUERY step gives on the
** cube the PRICE step wrote, on one process and on three ranks on three
** hosts. The run's identity filter narrows the PRICE step's queries as it
** does a QUERY run's.
*/
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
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

/* A table the PRICE step asks for, the level it is asked at, and the QUERY step's table of that level. */
struct Level {
    const char* priced;
    const char* alpha;
    const char* stored;
};
constexpr Level kLevels[2] = {{"pq95", "0.05", "stat95"}, {"pq99", "0.01", "stat99"}};

/* The queries of one level into table, as the example's QUERY step asks them. */
std::string levelQueries(const char* table, const char* alpha) {
    return std::string("  OUTPUT SIMSTAT=mkt.") + table + " ALPHA=" + alpha +
           ";\n  CROSSCLASSVARS InstType;\n  QUERY 'Portfolio';\n  QUERY 'By instrument type' InstType;\nRUN;\n";
}

/*
** A copy of the example at work whose PRICE step asks the queries of each
** level in a RUN group of its own, its QUERY step kept, every table
** exported to cube/<table>.csv; run with the environment settings env. The
** exit status (-1 when the program no longer reads as expected).
*/
int runPricedQueries(const fs::path& work, const std::string& env) {
    fs::remove_all(work);
    fs::copy(Example{}.dir, work, fs::copy_options::recursive);
    std::string groups = "  PERFORMANCE NTHREADS=4;\n";
    for (const Level& l : kLevels) groups += levelQueries(l.priced, l.alpha);
    if (!edit(work / "bond-portfolio.qv", "  PERFORMANCE NTHREADS=4;\nRUN;\n", groups)) return -1;
    std::ofstream program(work / "bond-portfolio.qv", std::ios::binary | std::ios::app);
    for (const Level& l : kLevels) program << "EXPORT TABLE mkt." << l.priced << " TO 'cube/" << l.priced << ".csv';\n";
    program.close();
    return runCopy(work, env);
}

/* The priced step's tables at work equal the QUERY step's and the example's reference tables, rows and all. */
void expectPricedTablesOfTheQueryStep(const fs::path& work) {
    for (const Level& l : kLevels) {
        SCOPED_TRACE(l.priced);
        const std::string priced = slurp(work / "cube" / (std::string(l.priced) + ".csv"));
        /* the whole portfolio and each of the two instrument types */
        EXPECT_EQ(csvRows(work / "cube" / (std::string(l.priced) + ".csv")).size(), 3u);
        EXPECT_EQ(priced, slurp(work / "cube" / (std::string(l.stored) + ".csv")));
        EXPECT_EQ(priced, slurp(Example{}.dir / (std::string(l.stored) + "-reference.csv")));
    }
}

TEST(BondPortfolioPriceQuery, EachRunGroupOfThePricingStepGivesTheRowsOfALaterQueryOfItsCube) {
    const fs::path work = fs::temp_directory_path() / ("bondpricequery-" + std::to_string(getpid()));
    ASSERT_EQ(runPricedQueries(work, ""), 0) << slurp(work / "run.log") << slurp(work / "run.out");
    const std::string log = slurp(work / "run.log");
    EXPECT_EQ(log.find("not available in this build"), std::string::npos) << log;
    expectPricedTablesOfTheQueryStep(work);
    if (!HasFailure()) fs::remove_all(work);
}

TEST(BondPortfolioPriceQuery, ThreeRanksOnThreeHostsGiveTheRowsOfALaterQueryOfTheirCube) {
    const std::string mpiexec = TWV_TEST_MPIEXEC;
    qovgt::TestHosts net;
    const std::string missing = threeHostsMissing(&net, mpiexec);
    if (!missing.empty()) GTEST_SKIP() << missing;
    const fs::path work = fs::temp_directory_path() / ("bondpricequery-grid-" + std::to_string(getpid()));
    ASSERT_EQ(runPricedQueries(work, threeHostEnv(net, mpiexec, TAVREL_NETNS_AGENT)), 0)
        << slurp(work / "run.log") << slurp(work / "run.out");
    expectPricedTablesOfTheQueryStep(work);
    if (!HasFailure()) fs::remove_all(work);
}

/*
** The PRICE step's OUTINSTVALS= table when the step also runs queries:
** the grid writes it after pricing, each bond's position columns and
** value, and the queries that follow leave it as it is: the same file as
** the step without queries writes, byte for byte, on one process and on
** three hosts, beside the queries' own tables.
*/
TEST(BondPortfolioPriceQuery,
     TheInstrumentValuesOfAPricingStepWithQueriesAreThoseOfTheStepAloneOnOneProcessAndThreeHosts) {
    const fs::path alone = fs::temp_directory_path() / ("bondpricequery-alone-" + std::to_string(getpid()));
    ASSERT_EQ(runExample(alone, ""), 0) << slurp(alone / "run.log");
    const std::string values = slurp(alone / "cube" / "values.csv");
    ASSERT_EQ(csvRows(alone / "cube" / "values.csv").size(), Example{}.bonds.size()) << values;
    ASSERT_EQ(values.rfind("InstNumber,BaseDate,InstID,InstType,Currency,", 0), 0u) << values;
    std::vector<std::string> envs{""};
    const std::string mpiexec = TWV_TEST_MPIEXEC;
    qovgt::TestHosts net;
    if (threeHostsMissing(&net, mpiexec).empty()) envs.push_back(threeHostEnv(net, mpiexec, TAVREL_NETNS_AGENT));
    const fs::path work = fs::temp_directory_path() / ("bondpricequery-values-" + std::to_string(getpid()));
    for (const std::string& env : envs) {
        SCOPED_TRACE(env.empty() ? "one process" : "three hosts");
        ASSERT_EQ(runPricedQueries(work, env), 0) << slurp(work / "run.log") << slurp(work / "run.out");
        EXPECT_EQ(slurp(work / "cube" / "values.csv"), values);
        expectPricedTablesOfTheQueryStep(work);
    }
    if (!HasFailure()) {
        fs::remove_all(work);
        fs::remove_all(alone);
    }
}

std::string userName() {
    const passwd* pw = getpwuid(getuid());
    return pw != nullptr ? pw->pw_name : "";
}

/*
** The run's user may see the euro bonds only: the PRICE step's query by
** currency gives the one euro row, and it is the row a QUERY run of the
** cube with the same identity gives; the step still prices every bond.
*/
TEST(BondPortfolioPriceQuery, TheIdentityFilterNarrowsThePricingStepsQueries) {
    const fs::path work = fs::temp_directory_path() / ("bondpricequery-id-" + std::to_string(getpid()));
    fs::remove_all(work);
    fs::copy(Example{}.dir, work, fs::copy_options::recursive);
    std::ofstream(work / "data" / "ident.csv", std::ios::binary) << "IDENTITY,DIMENSION,VALUE\n"
                                                                 << userName() << ",Currency,EUR\n";
    const std::string identity = " IDENTITY='" + userName() + "' IDENTITYDATA=mkt.ident";
    const std::string byCurrency = "  CROSSCLASSVARS Currency;\n  QUERY 'By currency' Currency;\nRUN;\n";
    /* the example's pricing with the identity and a query by currency, then the same query of its cube */
    std::string program = slurp(work / "bond-portfolio.qv");
    const size_t queries = program.find("/* the queries of the cube");
    ASSERT_NE(queries, std::string::npos);
    program.erase(queries);
    const std::pair<std::string, std::string> edits[] = {
        {"TAVREL TASK=PRICE",
         "IMPORT TABLE mkt.ident FROM 'data/ident.csv' COLUMNS=(IDENTITY $ 32, DIMENSION $ 32, VALUE $ 8);\n"
         "TAVREL TASK=PRICE"},
        {"FILESPREFIX='cube/files';", "FILESPREFIX='cube/files'" + identity + ";"},
        {"  PERFORMANCE NTHREADS=4;\nRUN;\n", "  PERFORMANCE NTHREADS=4;\n  OUTPUT SIMSTAT=mkt.pcur;\n" + byCurrency}};
    for (const auto& [from, to] : edits) {
        const size_t at = program.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        program.replace(at, from.size(), to);
    }
    program += "TAVREL TASK=QUERY CUBE='cube/bonds'" + identity + ";\n  OUTPUT SIMSTAT=mkt.qcur;\n" + byCurrency +
               "QUIT;\nEXPORT TABLE mkt.pcur TO 'cube/pcur.csv';\nEXPORT TABLE mkt.qcur TO 'cube/qcur.csv';\n";
    std::ofstream(work / "bond-portfolio.qv", std::ios::binary | std::ios::trunc) << program;
    ASSERT_EQ(runCopy(work, ""), 0) << slurp(work / "run.log") << slurp(work / "run.out");
    const auto rows = csvRows(work / "cube" / "pcur.csv");
    ASSERT_EQ(rows.size(), 1u) << slurp(work / "cube" / "pcur.csv");
    EXPECT_EQ(rows[0].at("Currency"), "EUR");
    EXPECT_EQ(slurp(work / "cube" / "pcur.csv"), slurp(work / "cube" / "qcur.csv"));
    std::set<std::string> priced;
    for (const auto& r : csvRows(work / "cube" / "prices.csv")) priced.insert(r.at("Currency"));
    EXPECT_EQ(priced, (std::set<std::string>{"EUR", "GBP", "USD"}));
    if (!HasFailure()) fs::remove_all(work);
}

/*
** The example's PRICE step with OUTPUT SUMMARY= and queries, its prices
** kept for the base case only (HORIZON_INDEXES=BASECASE), and OUTSTATES=:
** the step's SUMMARY is the one a later QUERY step of the cube gives, the
** prices are the reference's base-case rows, and the states table is not
** written (the states are the DATA= table's), with the warning that says
** so.
*/
TEST(BondPortfolioPriceQuery, ThePricingStepWritesItsSummaryAndTheRowsOfItsHorizonIndexes) {
    const fs::path work = fs::temp_directory_path() / ("bondpricequery-sum-" + std::to_string(getpid()));
    fs::remove_all(work);
    fs::copy(Example{}.dir, work, fs::copy_options::recursive);
    const std::string queries =
        "  CROSSCLASSVARS InstType;\n  QUERY 'Portfolio';\n  QUERY 'By instrument type' InstType;\nRUN;\n";
    std::string program = slurp(work / "bond-portfolio.qv");
    const size_t cut = program.find("/* the queries of the cube");
    ASSERT_NE(cut, std::string::npos);
    program.erase(cut);
    const std::pair<std::string, std::string> edits[] = {
        {"OUTALLPRICE=mkt.prices", "OUTALLPRICE=mkt.prices HORIZON_INDEXES=BASECASE OUTSTATES=mkt.outst"},
        {"  PERFORMANCE NTHREADS=4;\nRUN;\n", "  PERFORMANCE NTHREADS=4;\n  OUTPUT SUMMARY=mkt.psum;\n" + queries}};
    for (const auto& [from, to] : edits) {
        const size_t at = program.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        program.replace(at, from.size(), to);
    }
    program += "TAVREL TASK=QUERY CUBE='cube/bonds';\n  OUTPUT SUMMARY=mkt.qsum;\n" + queries +
               "QUIT;\nEXPORT TABLE mkt.psum TO 'cube/psum.csv';\nEXPORT TABLE mkt.qsum TO 'cube/qsum.csv';\n";
    std::ofstream(work / "bond-portfolio.qv", std::ios::binary | std::ios::trunc) << program;
    runCopy(work, "");
    const std::string log = slurp(work / "run.log");
    EXPECT_NE(log.find("[975-221]"), std::string::npos) << log;
    EXPECT_EQ(log.find("not available in this build"), std::string::npos) << log;
    /* the whole portfolio and each of the two instrument types */
    EXPECT_EQ(csvRows(work / "cube" / "psum.csv").size(), 3u) << log;
    EXPECT_EQ(slurp(work / "cube" / "psum.csv"), slurp(work / "cube" / "qsum.csv"));
    /* the base case's rows of the reference prices, and no other */
    const PriceTable priced(slurp(work / "cube" / "prices.csv")),
        reference(slurp(Example{}.dir / "prices-reference.csv"));
    std::vector<std::string> base;
    const int state = reference.column("StateNumber");
    ASSERT_GE(state, 0);
    for (size_t r = 0; r < reference.rows.size(); ++r)
        if (reference.rows[r][static_cast<size_t>(state)] == "0") base.push_back(reference.lines[r]);
    EXPECT_EQ(base.size(), 36u);
    EXPECT_EQ(priced.header, reference.header);
    EXPECT_EQ(priced.lines, base);
    for (const auto& e : fs::directory_iterator(work / "data"))
        EXPECT_NE(e.path().filename().string().rfind("outst", 0), 0u) << "the states table was written: " << e.path();
    if (!HasFailure()) fs::remove_all(work);
}

}  // namespace

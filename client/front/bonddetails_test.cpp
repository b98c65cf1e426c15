/*
** PRICE with the positions kept in the cube, then QUERY through quvirel on
** a generated bond portfolio: OUTDETAILS for the whole portfolio and, in a
** second RUN group, for the semi-annual bonds. The test reads the
** generated positions file itself: every position of the query (and no
** other) has one DETAILS row, whose columns hold the position's values,
** and a column the file does not fill holds missing values. On three
** ranks on three hosts the tables hold the one-process rows.
*/
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "bond-portfolio/bondrun_test.h"
#include "client/front/bondtail_test.h"

namespace {

namespace fs = std::filesystem;
using namespace bondrun;
using namespace bondtail;

constexpr int32_t kBonds = 30;
constexpr int32_t kStates = 20;

int runDetails(const fs::path& work, const std::string& env) {
    const std::string query =
        "TAVREL TASK=QUERY CUBE='cube/bonds';\n"
        "  OUTPUT OUTDETAILS=mkt.details;\n"
        "  CROSSCLASSVARS InstType;\n"
        "  QUERY 'Portfolio';\n"
        "RUN;\n"
        "  OUTPUT OUTDETAILS=mkt.semi;\n"
        "  CROSSCLASSVARS InstType;\n"
        "  QUERY 'Semi-annual' InstType='FIXED_SEMI';\n"
        "RUN;\nQUIT;\n";
    return runGeneratedQuery(work, env, kBonds, kStates, 1, query, {"details", "semi"}, "CUBE='cube/bonds' OUTALLPRICE",
                             "CUBE='cube/bonds' DISTRIBUTE_POSITIONS=YES OUTALLPRICE");
}

std::string upper(std::string s) {
    for (char& ch : s) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return s;
}

/* A table's rows keyed by InstID, with their fields by upper-case column name. */
std::map<std::string, std::map<std::string, std::string>> byInstId(const fs::path& table) {
    std::map<std::string, std::map<std::string, std::string>> out;
    for (const auto& r : csvRows(table)) {
        std::map<std::string, std::string> row;
        for (const auto& [name, value] : r) row[upper(name)] = value;
        EXPECT_EQ(out.count(row["INSTID"]), 0u) << "a position twice: " << row["INSTID"];
        out[row["INSTID"]] = row;
    }
    return out;
}

/* The DETAILS rows of table against the positions of the file that keep passes. */
void expectDetails(const fs::path& table, const fs::path& positions, bool (*keep)(const std::map<std::string, std::string>&)) {
    const auto got = byInstId(table);
    size_t want = 0;
    for (const auto& p : csvRows(positions)) {
        if (!keep(p)) continue;
        ++want;
        SCOPED_TRACE(p.at("INSTID"));
        const auto at = got.find(p.at("INSTID"));
        ASSERT_NE(at, got.end()) << "no row";
        const auto& row = at->second;
        for (const char* text : {"INSTTYPE", "CURRENCY"}) EXPECT_EQ(row.at(text), p.at(text)) << text;
        for (const char* number : {"NOTIONAL", "COUPON_RATE", "MATURITY", "FREQUENCY"})
            EXPECT_DOUBLE_EQ(std::stod(row.at(number)), std::stod(p.at(number))) << number;
        /* the position variables the file does not give */
        for (const char* none : {"HOLDING", "SHORTPOSITION", "ALPOSITION"}) EXPECT_EQ(row.at(none), ".") << none;
    }
    EXPECT_EQ(got.size(), want) << table;
}

TEST(BondPortfolioDetails, EachPositionOfTheQueryHasOneRowWithItsValues) {
    const fs::path work = fs::temp_directory_path() / ("bonddetails-" + std::to_string(getpid()));
    ASSERT_EQ(runDetails(work, ""), 0) << slurp(work / "run.log");
    const fs::path positions = work / "data" / "positions.csv";
    expectDetails(work / "cube" / "details.csv", positions, [](const std::map<std::string, std::string>&) { return true; });
    expectDetails(work / "cube" / "semi.csv", positions,
                  [](const std::map<std::string, std::string>& p) { return p.at("INSTTYPE") == "FIXED_SEMI"; });
    fs::remove_all(work);
}

int runQuads(const fs::path& work, const std::string& env) {
    const std::string query =
        "TAVREL TASK=QUERY CUBE='cube/bonds';\n"
        "  OUTPUT OUTDETAILS=mkt.details OUTQUADS=mkt.quads;\n"
        "  CROSSCLASSVARS InstType;\n"
        "  QUERY 'Portfolio';\n"
        "RUN;\nQUIT;\n";
    return runGeneratedQuery(work, env, kBonds, kStates, 1, query, {"details", "quads"},
                             "CUBE='cube/bonds' OUTALLPRICE", "CUBE='cube/bonds' DISTRIBUTE_POSITIONS=YES OUTALLPRICE");
}

/*
** OUTQUADS= beside OUTDETAILS=: the bond positions carry no quadratic
** columns, so QUADS holds no row and DETAILS still every position.
*/
TEST(BondPortfolioDetails, AQuadraticTableBesideDetailsIsWrittenAndLeavesDetailsWhole) {
    const fs::path work = fs::temp_directory_path() / ("bondquads-" + std::to_string(getpid()));
    ASSERT_EQ(runQuads(work, ""), 0) << slurp(work / "run.log");
    const std::string log = slurp(work / "run.log");
    EXPECT_EQ(log.find("OUTQUADS"), std::string::npos) << log;
    EXPECT_NE(log.find("The table MKT.QUADS has 0 observations"), std::string::npos) << log;
    expectDetails(work / "cube" / "details.csv", work / "data" / "positions.csv",
                  [](const std::map<std::string, std::string>&) { return true; });
    ASSERT_TRUE(fs::exists(work / "cube" / "quads.csv")) << log;
    EXPECT_TRUE(csvRows(work / "cube" / "quads.csv").empty());
    fs::remove_all(work);
}

TEST(BondPortfolioDetailsGrid, ThreeRanksOnThreeHostsGiveTheOneProcessRows) {
    const std::string mpiexec = TWV_TEST_MPIEXEC;
    qovgt::TestHosts net;
    const std::string missing = threeHostsMissing(&net, mpiexec);
    if (!missing.empty()) GTEST_SKIP() << missing;
    const fs::path one = fs::temp_directory_path() / ("bonddetails-one-" + std::to_string(getpid()));
    const fs::path grid = fs::temp_directory_path() / ("bonddetails-grid-" + std::to_string(getpid()));
    ASSERT_EQ(runDetails(one, ""), 0) << slurp(one / "run.log");
    ASSERT_EQ(runDetails(grid, threeHostEnv(net, mpiexec, TAVREL_NETNS_AGENT)), 0) << slurp(grid / "run.log") << slurp(grid / "run.out");
    /* the Captains hold the rows in their own order: the same rows, each once */
    for (const char* t : {"details", "semi"}) {
        const auto a = byInstId(one / "cube" / (std::string(t) + ".csv"));
        const auto b = byInstId(grid / "cube" / (std::string(t) + ".csv"));
        EXPECT_FALSE(a.empty()) << t;
        EXPECT_EQ(a, b) << t;
    }
    fs::remove_all(one);
    fs::remove_all(grid);
}

/* The grid sends the details answer with the quadratic request as one process does. */
TEST(BondPortfolioDetailsGrid, ThreeRanksWriteTheOneProcessDetailsBesideQuads) {
    const std::string mpiexec = TWV_TEST_MPIEXEC;
    qovgt::TestHosts net;
    const std::string missing = threeHostsMissing(&net, mpiexec);
    if (!missing.empty()) GTEST_SKIP() << missing;
    const fs::path one = fs::temp_directory_path() / ("bondquads-one-" + std::to_string(getpid()));
    const fs::path grid = fs::temp_directory_path() / ("bondquads-grid-" + std::to_string(getpid()));
    ASSERT_EQ(runQuads(one, ""), 0) << slurp(one / "run.log");
    ASSERT_EQ(runQuads(grid, threeHostEnv(net, mpiexec, TAVREL_NETNS_AGENT)), 0)
        << slurp(grid / "run.log") << slurp(grid / "run.out");
    const auto a = byInstId(one / "cube" / "details.csv");
    EXPECT_FALSE(a.empty());
    EXPECT_EQ(a, byInstId(grid / "cube" / "details.csv"));
    EXPECT_EQ(slurp(one / "cube" / "quads.csv"), slurp(grid / "cube" / "quads.csv"));
    EXPECT_TRUE(fs::exists(grid / "cube" / "quads.csv"));
    fs::remove_all(one);
    fs::remove_all(grid);
}

}  // namespace

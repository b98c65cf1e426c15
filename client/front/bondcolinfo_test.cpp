/*
** PRICE with the positions kept in the cube, then QUERY through quvirel on
** a generated bond portfolio: OUTCOLINFO for every position column, and in
** a second RUN group for the columns COLNAMES= names. The test reads the
** generated positions file itself: a numeric column's row holds its
** smallest and largest value (the whole portfolio passes the query, so the
** filtered and overall figures agree), a column the file does not fill has
** no values, and a character column has one row per distinct value in
** ascending order with the number of positions that hold it. On three
** ranks on three hosts the tables are the one-process tables. The
** example's own statistics queries over such a cube give its tables.
*/
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "bond-portfolio/bondrun_test.h"
#include "client/front/bondtail_test.h"

namespace {

namespace fs = std::filesystem;
using namespace bondrun;
using namespace bondtail;

constexpr int32_t kBonds = 40;
constexpr int32_t kStates = 30;
const char kKeep[] = "CUBE='cube/bonds' DISTRIBUTE_POSITIONS=YES OUTALLPRICE";

int runColumns(const fs::path& work, const std::string& env) {
    const std::string query =
        "TAVREL TASK=QUERY CUBE='cube/bonds';\n"
        "  OUTPUT OUTCOLINFO=mkt.colinfo;\n"
        "  CROSSCLASSVARS InstType;\n"
        "  QUERY 'Portfolio';\n"
        "RUN;\n"
        "  OUTPUT OUTCOLINFO=mkt.colsome COLNAMES=(Currency MATURITY);\n"
        "  CROSSCLASSVARS InstType;\n"
        "  QUERY 'Portfolio';\n"
        "RUN;\nQUIT;\n";
    return runGeneratedQuery(work, env, kBonds, kStates, 1, query, {"colinfo", "colsome"}, "CUBE='cube/bonds' OUTALLPRICE",
                             kKeep);
}

/* The generated positions: each column's fields by its upper-case name. */
std::map<std::string, std::vector<std::string>> positionColumns(const fs::path& file) {
    std::map<std::string, std::vector<std::string>> out;
    for (const auto& row : csvRows(file))
        for (const auto& [name, value] : row) out[name].push_back(value);
    return out;
}

std::string upper(std::string s) {
    for (char& ch : s) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return s;
}

/*
** The rows of one table checked against the positions: the numeric
** columns of numeric, the character columns of text, and no other column.
*/
void expectColumns(const fs::path& table, const std::map<std::string, std::vector<std::string>>& pos,
                   const std::set<std::string>& numeric, const std::set<std::string>& text) {
    const auto rows = csvRows(table);
    ASSERT_FALSE(rows.empty()) << table;
    std::map<std::string, std::vector<std::pair<std::string, int>>> values;   /* by column, in table order */
    std::set<std::string> seenNumeric;
    for (const auto& r : rows) {
        const std::string name = upper(r.at("Name"));
        SCOPED_TRACE(name);
        if (numeric.count(name) != 0) {
            seenNumeric.insert(name);
            EXPECT_EQ(r.at("Count"), ".");
            EXPECT_EQ(r.at("TotalCount"), ".");
            const auto at = pos.find(name);
            if (at == pos.end()) {
                /* a column the positions file does not give: no value in any position */
                for (const char* c : {"Min", "Max", "OverallMin", "OverallMax"}) EXPECT_EQ(r.at(c), ".") << c;
                continue;
            }
            double lo = INFINITY, hi = -INFINITY;
            for (const std::string& v : at->second) {
                lo = std::min(lo, std::stod(v));
                hi = std::max(hi, std::stod(v));
            }
            EXPECT_DOUBLE_EQ(std::stod(r.at("Min")), lo);
            EXPECT_DOUBLE_EQ(std::stod(r.at("Max")), hi);
            EXPECT_DOUBLE_EQ(std::stod(r.at("OverallMin")), lo);
            EXPECT_DOUBLE_EQ(std::stod(r.at("OverallMax")), hi);
            continue;
        }
        ASSERT_EQ(text.count(name), 1u) << "a column that was not asked for";
        EXPECT_EQ(r.at("Count"), r.at("TotalCount"));
        values[name].push_back({r.at("Value"), std::stoi(r.at("TotalCount"))});
    }
    EXPECT_EQ(seenNumeric, numeric);
    for (const std::string& name : text) {
        SCOPED_TRACE(name);
        std::map<std::string, int> want;   /* ascending, as the value trees give them */
        for (const std::string& v : pos.at(name)) ++want[v];
        const std::vector<std::pair<std::string, int>> expected(want.begin(), want.end());
        EXPECT_EQ(values[name], expected);
    }
}

TEST(BondPortfolioColumnInfo, EveryColumnOfTheKeptPositionsGivesItsRangeOrEachValueWithItsCount) {
    const fs::path work = fs::temp_directory_path() / ("bondcolinfo-" + std::to_string(getpid()));
    ASSERT_EQ(runColumns(work, ""), 0) << slurp(work / "run.log");
    const auto pos = positionColumns(work / "data" / "positions.csv");
    expectColumns(work / "cube" / "colinfo.csv", pos,
                  {"HOLDING", "SHORTPOSITION", "ALPOSITION", "NOTIONAL", "COUPON_RATE", "MATURITY", "FREQUENCY"},
                  {"INSTID", "INSTTYPE", "CURRENCY"});
    expectColumns(work / "cube" / "colsome.csv", pos, {"MATURITY"}, {"CURRENCY"});
    fs::remove_all(work);
}

/* The cube's level keys and class values read as in a cube without its positions: the example's tables, byte for byte. */
TEST(BondPortfolioColumnInfo, ACubeThatKeepsItsPositionsGivesTheExamplesStatistics) {
    const fs::path work = fs::temp_directory_path() / ("bondkept-" + std::to_string(getpid()));
    ASSERT_EQ(runExample(work, "", "CUBE='cube/bonds' OUTALLPRICE", kKeep), 0) << slurp(work / "run.log");
    for (const char* name : {"stat95", "stat99"}) {
        const std::string table = slurp(work / "cube" / (std::string(name) + ".csv"));
        EXPECT_FALSE(table.empty()) << name;
        EXPECT_EQ(table, slurp(Example{}.dir / (std::string(name) + "-reference.csv"))) << name;
    }
    fs::remove_all(work);
}

TEST(BondPortfolioColumnInfoGrid, ThreeRanksOnThreeHostsGiveTheOneProcessTables) {
    const std::string mpiexec = TWV_TEST_MPIEXEC;
    qovgt::TestHosts net;
    const std::string missing = threeHostsMissing(&net, mpiexec);
    if (!missing.empty()) GTEST_SKIP() << missing;
    expectGridTablesOfOneProcess(net, mpiexec, TAVREL_NETNS_AGENT, "bondcolinfo", runColumns, {"colinfo", "colsome"});
}

}  // namespace

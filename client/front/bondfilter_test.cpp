/*
** The procedure's portfolio filter in a PRICE run through quvirel: the bond
** example with PORTFILTER= of two expression items prices exactly the bonds
** the expression selects, each at the value the discounting written
** directly gives; the client applies the filter while sending, so the
** grid never sees the others.
*/
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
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

TEST(BondPortfolioFilter, APriceRunPricesOnlyTheBondsTheFilterSelectsAtTheirOwnValues) {
    const Example ex;
    const fs::path work = fs::temp_directory_path() / ("bondfilter-" + std::to_string(getpid()));
    /* two items make one expression; names are matched without regard to case */
    ASSERT_EQ(runExample(work, "", "INSTDATA=mkt.positions",
                         "INSTDATA=mkt.positions PORTFILTER=('notional >= 2000000' 'and Maturity < 3')", true),
              0)
        << slurp(work / "run.log");
    /* the reference: the same expression evaluated here on the position table */
    const std::vector<std::vector<std::string>> positions = bondex::rows((ex.dir / "data" / "positions.csv").string());
    std::map<std::string, size_t> selected;   /* InstID -> bond index */
    for (size_t n = 0; n < ex.bonds.size(); ++n)
        if (ex.bonds[n].notional >= 2000000 && ex.bonds[n].maturity < 3) selected[positions[n + 1][0]] = n;
    ASSERT_GT(selected.size(), 0u);
    ASSERT_LT(selected.size(), ex.bonds.size());

    const PriceTable table(slurp(work / "cube" / "prices.csv"));
    const int id = table.column("InstID"), state = table.column("StateNumber"), value = table.column("VALUE");
    ASSERT_GE(id, 0);
    ASSERT_GE(state, 0);
    ASSERT_GE(value, 0);
    const size_t S = static_cast<size_t>(ex.scenarioStates());
    ASSERT_EQ(table.rows.size(), selected.size() * (S + 1)) << slurp(work / "run.log");
    std::map<std::string, std::set<long>> seen;
    for (const auto& r : table.rows) {
        const auto at = selected.find(r[static_cast<size_t>(id)]);
        ASSERT_NE(at, selected.end()) << "a bond the filter leaves out was priced: " << r[static_cast<size_t>(id)];
        const long k = std::stol(r[static_cast<size_t>(state)]);
        seen[at->first].insert(k);
        const double want = ex.want(at->second, static_cast<int32_t>(k) + 1);
        const double got = csvNumber(r[static_cast<size_t>(value)]);
        EXPECT_LE(std::fabs(got - want), 1e-10 * std::max(1.0, std::fabs(want))) << at->first << " state " << k;
    }
    EXPECT_EQ(seen.size(), selected.size());
    for (const auto& [bond, states] : seen) EXPECT_EQ(states.size(), S + 1) << bond;
    fs::remove_all(work);
}

/*
** A QUERY on a generated cube whose positions are kept with it: the
** PORTFILTER statement's two items reach every Captain, and the DETAILS
** table holds one row for each position the expression selects, read
** here from the generated positions file, and none for the others.
*/
TEST(BondPortfolioFilter, AQueryDetailsOnlyThePositionsThePortfolioFilterStatementSelects) {
    const fs::path work = fs::temp_directory_path() / ("bondfilter-query-" + std::to_string(getpid()));
    const std::string query =
        "TAVREL TASK=QUERY CUBE='cube/bonds';\n"
        "  OUTPUT OUTDETAILS=mkt.details;\n"
        "  CROSSCLASSVARS InstType;\n"
        "  PORTFILTER 'Notional >= 4000000' 'and frequency = 2';\n"
        "  QUERY 'Portfolio';\n"
        "RUN;\nQUIT;\n";
    ASSERT_EQ(runGeneratedQuery(work, "", 30, 20, 1, query, {"details"}, "CUBE='cube/bonds' OUTALLPRICE",
                                "CUBE='cube/bonds' DISTRIBUTE_POSITIONS=YES OUTALLPRICE"),
              0)
        << slurp(work / "run.log");
    std::set<std::string> want, all;
    for (const auto& p : csvRows(work / "data" / "positions.csv")) {
        all.insert(p.at("INSTID"));
        if (std::stod(p.at("NOTIONAL")) >= 4000000 && std::stod(p.at("FREQUENCY")) == 2) want.insert(p.at("INSTID"));
    }
    ASSERT_FALSE(want.empty());
    ASSERT_LT(want.size(), all.size());
    std::set<std::string> got;
    for (const auto& r : csvRows(work / "cube" / "details.csv")) {
        for (const auto& [name, value] : r) {
            if (name != "InstID" && name != "INSTID") continue;
            EXPECT_TRUE(got.insert(value).second) << "twice: " << value;
        }
    }
    EXPECT_EQ(got, want) << slurp(work / "run.log");
    /* the note gives the cube's positions and the grid's count of those that pass */
    const std::string log = slurp(work / "run.log");
    const size_t at = log.find("[975-599]");
    ASSERT_NE(at, std::string::npos) << log;
    const std::string line = log.substr(at, log.find('\n', at) - at);
    EXPECT_NE(line.find(" " + std::to_string(all.size()) + " " + std::to_string(want.size())), std::string::npos) << line;
    fs::remove_all(work);
}

}  // namespace

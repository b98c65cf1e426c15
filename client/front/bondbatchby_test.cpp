/*
** BATCHBY= through quvirel on a copy of the bond portfolio example: a
** QUERY statement with BATCHBY= runs once per value of the batch variable
** that the cube's positions hold, each run giving the rows of the same
** query restricted to that value, with the figures the example's prices
** sum to; on one process and on three test hosts, where the tables are
** the one-process tables byte for byte.
*/
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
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
** One BATCHBY= statement of the QUERY step and the same query written out
** as one statement per value the batch variable takes in the example.
*/
struct BatchCase {
    const char* table;                   /* the batch query's SIMSTAT table; <table>w the written-out one's */
    const char* cross;                   /* the CROSSCLASSVARS of both RUN groups */
    const char* statement;               /* the QUERY with BATCHBY= */
    std::vector<std::string> restricted; /* the same query, one statement per value */
    const char* note;                    /* the 975-3925 arguments: the values' count and the variable */
};

const std::vector<BatchCase>& batchCases() {
    static const std::vector<BatchCase> cases = {
        /* the form the query statements' documentation shows */
        {"doc",
         "InstType",
         "InstType / BATCHBY=Currency",
         {"InstType Currency='EUR'", "InstType Currency='GBP'", "InstType Currency='USD'"},
         "3 Currency"},
        {"bycur",
         "InstType Currency",
         "InstType / BATCHBY=Currency",
         {"InstType Currency='EUR'", "InstType Currency='GBP'", "InstType Currency='USD'"},
         "3 Currency"},
        /* a batch variable of 32 characters whose values are shorter */
        {"bytype",
         "InstType Currency",
         "Currency / BATCHBY=InstType",
         {"InstType='FIXED_ANNUAL' Currency", "InstType='FIXED_SEMI' Currency"},
         "2 InstType"},
    };
    return cases;
}

/* The example's copy at work priced, then queried with every case's two RUN groups; the exit status. */
int runBatches(const fs::path& work, const std::string& env) {
    std::string query = "TAVREL TASK=QUERY CUBE='cube/bonds';\n";
    std::vector<std::string> tables;
    for (const BatchCase& c : batchCases()) {
        query += "  OUTPUT SIMSTAT=mkt." + std::string(c.table) + " ALPHA=0.05;\n  CROSSCLASSVARS " + c.cross +
                 ";\n  QUERY " + c.statement + ";\nRUN;\n";
        query += "  OUTPUT SIMSTAT=mkt." + std::string(c.table) + "w ALPHA=0.05;\n  CROSSCLASSVARS " + c.cross + ";\n";
        for (const std::string& q : c.restricted) query += "  QUERY " + q + ";\n";
        query += "RUN;\n";
        tables.push_back(c.table);
        tables.push_back(std::string(c.table) + "w");
    }
    query += "QUIT;\n";
    for (const std::string& t : tables) query += "EXPORT TABLE mkt." + t + " TO 'cube/" + t + ".csv';\n";
    fs::remove_all(work);
    fs::copy(Example{}.dir, work, fs::copy_options::recursive);
    std::string program = slurp(work / "bond-portfolio.qv");
    const size_t at = program.find("/* the queries of the cube");
    if (at == std::string::npos) return -1;
    program.erase(at);
    std::ofstream(work / "bond-portfolio.qv", std::ios::binary | std::ios::trunc) << program << query;
    return runCopy(work, env);
}

std::vector<std::string> allTables() {
    std::vector<std::string> out;
    for (const BatchCase& c : batchCases()) {
        out.push_back(c.table);
        out.push_back(std::string(c.table) + "w");
    }
    return out;
}

/*
** On one process: each batch table is the written-out queries' table, and
** each of its rows holds the bonds of its type and currency as the
** exported prices give them: their count, the sum of their base-case
** values and the tails of the sum of their profits and losses.
*/
TEST(BondPortfolioBatchBy, EachValueRunsItsQueryWithTheFiguresOfItsPrices) {
    const fs::path work = fs::temp_directory_path() / ("bondbatchby-" + std::to_string(getpid()));
    ASSERT_EQ(runBatches(work, ""), 0) << slurp(work / "run.log");
    const std::string log = slurp(work / "run.log");
    /* the values per state of each type-and-currency group, and its bonds */
    std::map<std::string, std::map<int, double>> totals;
    std::map<std::string, std::set<std::string>> bonds;
    for (const auto& r : csvRows(work / "cube" / "prices.csv")) {
        const std::string group = r.at("InstType") + "/" + r.at("Currency");
        totals[group][std::stoi(r.at("StateNumber"))] += std::stod(r.at("VALUE"));
        bonds[group].insert(r.at("InstID"));
    }
    ASSERT_EQ(totals.size(), 6u) << "two types in three currencies";
    for (const BatchCase& c : batchCases()) {
        SCOPED_TRACE(c.table);
        EXPECT_NE(log.find(std::string("[975-3925] BATCHBY= values reported by the grid (count, name): ") + c.note),
                  std::string::npos);
        const std::string batch = slurp(work / "cube" / (std::string(c.table) + ".csv"));
        EXPECT_EQ(batch, slurp(work / "cube" / (std::string(c.table) + "w.csv")));
        const auto rows = csvRows(work / "cube" / (std::string(c.table) + ".csv"));
        ASSERT_EQ(rows.size(), totals.size()) << "one row per type in each of the queries";
        if (rows.front().count("Currency") == 0) continue; /* the documented form has no Currency column */
        std::set<std::string> seen;
        for (const auto& r : rows) {
            const std::string group = r.at("InstType") + "/" + r.at("Currency");
            SCOPED_TRACE(group);
            ASSERT_TRUE(totals.count(group)) << "a row of no group";
            EXPECT_TRUE(seen.insert(group).second) << "a group twice";
            const std::map<int, double>& t = totals.at(group);
            std::vector<double> pl;
            for (const auto& [state, value] : t)
                if (state > 0) pl.push_back(value - t.at(0));
            const Tail want = tailOf(pl, 0.05);
            EXPECT_EQ(std::stoul(r.at("NInst")), bonds.at(group).size());
            EXPECT_EQ(std::stoi(r.at("N")), 312);
            EXPECT_TRUE(near(std::stod(r.at("BaseCaseValue")), t.at(0), 1e-12)) << r.at("BaseCaseValue");
            EXPECT_TRUE(near(std::stod(r.at("VaR")), want.var, 1e-9)) << r.at("VaR") << " " << want.var;
            EXPECT_TRUE(near(std::stod(r.at("ES")), want.es, 1e-9)) << r.at("ES") << " " << want.es;
        }
    }
    fs::remove_all(work);
}

/* On the three test hosts the batch queries give the one-process tables byte for byte, and the run ends with 0. */
TEST(BondPortfolioBatchByGrid, BatchQueriesOnThreeHostsGiveTheOneProcessTables) {
    const std::string mpiexec = TWV_TEST_MPIEXEC;
    qovgt::TestHosts net;
    const std::string missing = threeHostsMissing(&net, mpiexec);
    if (!missing.empty()) GTEST_SKIP() << missing;
    expectGridTablesOfOneProcess(net, mpiexec, TAVREL_NETNS_AGENT, "bondbatchby", runBatches, allTables());
}

}  // namespace

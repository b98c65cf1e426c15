/*
** Cross-class and identity filters through quvirel on a copy of the bond
** portfolio example: a CCFILTER IN list, a NOTIN list and a WHERE text on
** Currency, the IDENTITYDATA table granting the run's user two currencies,
** and the filter a PRICE run stores with its cube for a later QUERY. Each
** statistics row equals the tails of the profits of the admitted bonds
** only, computed here from the exported prices; on one process and on the
** three test hosts, where the tables are the one-process tables byte for
** byte. An IDENTITY= the user does not hold ends the run with 1012.
*/
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <pwd.h>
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

std::string userName() {
    const passwd* pw = getpwuid(getuid());
    return pw != nullptr ? pw->pw_name : "";
}

/* One filtered query step and the currencies it admits. */
struct FilterCase {
    const char* table;
    const char* statements; /* before the QUERY statements of the group */
    std::set<std::string> admitted;
};

const std::vector<FilterCase>& filterCases() {
    static const std::vector<FilterCase> cases = {
        {"ccin", "  CCFILTER Currency IN ('EUR' 'GBP');\n", {"EUR", "GBP"}},
        {"ccnotin", "  CROSSCLASSFILTER Currency NOTIN ('EUR');\n", {"GBP", "USD"}},
        {"ccwhere", "  CCFILTER WHERE \"Currency = 'USD' or Currency = 'GBP'\";\n", {"GBP", "USD"}},
        {"ident", "", {"EUR", "GBP"}},
        {"stored", "", {"EUR", "GBP"}},
    };
    return cases;
}

std::string queries(const char* table, const char* statements) {
    return "  OUTPUT SIMSTAT=mkt." + std::string(table) + " ALPHA=0.05;\n  CROSSCLASSVARS InstType;\n" + statements +
           "  QUERY 'Portfolio';\n  QUERY 'By instrument type' InstType;\nRUN;\n";
}

/* The example's program up to its queries, at work; false when it cannot be laid out. */
bool layOut(const fs::path& work, std::string* program) {
    fs::remove_all(work);
    fs::copy(Example{}.dir, work, fs::copy_options::recursive);
    *program = slurp(work / "bond-portfolio.qv");
    const size_t at = program->find("/* the queries of the cube");
    if (at == std::string::npos) return false;
    program->erase(at);
    return true;
}

/*
** The example priced, a second cube priced with a CCFILTER for all cubes,
** the three statement filters, the identity filter and a plain QUERY of the
** second cube; every table exported; the exit status.
*/
int runFilters(const fs::path& work, const std::string& env) {
    std::string program;
    if (!layOut(work, &program)) return -1;
    std::ofstream(work / "data" / "ident.csv", std::ios::binary)
        << "IDENTITY,DIMENSION,VALUE\n"
        << userName() << ",Currency,EUR\n*,currency,GBP\nsomeone-else,Currency,USD\n";
    program += "IMPORT TABLE mkt.ident FROM 'data/ident.csv' COLUMNS=(IDENTITY $ 32, DIMENSION $ 32, VALUE $ 8);\n";
    program +=
        "TAVREL TASK=PRICE EXPPROJLIB=out PROJECT=BONDRUN INSTDATA=mkt.positions DATA=mkt.states\n"
        "       CUBE='cube/fbonds' FILESPREFIX='cube/ffiles';\n"
        "  CROSSCLASSVARS InstType InstID Currency;\n  OUTVARS ADD=(PL);\n"
        "  CCFILTER Currency IN ('EUR' 'GBP');\nRUN;\nQUIT;\n";
    program += "TAVREL TASK=QUERY CUBE='cube/bonds';\n";
    for (const FilterCase& c : filterCases())
        if (*c.statements != '\0') program += queries(c.table, c.statements);
    program += "QUIT;\n";
    program += "TAVREL TASK=QUERY CUBE='cube/bonds' IDENTITY='" + userName() + "' IDENTITYDATA=mkt.ident;\n" +
               queries("ident", "") + "QUIT;\n";
    program += "TAVREL TASK=QUERY CUBE='cube/fbonds';\n" + queries("stored", "") + "QUIT;\n";
    for (const FilterCase& c : filterCases())
        program += "EXPORT TABLE mkt." + std::string(c.table) + " TO 'cube/" + c.table + ".csv';\n";
    std::ofstream(work / "bond-portfolio.qv", std::ios::binary | std::ios::trunc) << program;
    return runCopy(work, env);
}

std::vector<std::string> filterTables() {
    std::vector<std::string> out;
    for (const FilterCase& c : filterCases()) out.push_back(c.table);
    return out;
}

TEST(BondPortfolioCCFilter, EachFilterQueriesTheAdmittedBondsOnly) {
    const fs::path work = fs::temp_directory_path() / ("bondccfilter-" + std::to_string(getpid()));
    ASSERT_EQ(runFilters(work, ""), 0) << slurp(work / "run.log");
    const std::string log = slurp(work / "run.log");
    EXPECT_NE(log.find("[975-2103]"), std::string::npos) << "the PRICE run stores its filter";
    EXPECT_NE(log.find("[975-2102]"), std::string::npos) << "the later QUERY applies it";
    /* per state, the values of each bond, with its type and currency */
    struct Bond {
        std::string type, currency;
        std::map<int, double> values;
    };
    std::map<std::string, Bond> bonds;
    for (const auto& r : csvRows(work / "cube" / "prices.csv")) {
        Bond& b = bonds[r.at("InstID")];
        b.type = r.at("InstType");
        b.currency = r.at("Currency");
        b.values[std::stoi(r.at("StateNumber"))] = std::stod(r.at("VALUE"));
    }
    std::set<std::string> currencies;
    for (const auto& [id, b] : bonds) currencies.insert(b.currency);
    ASSERT_EQ(currencies.size(), 3u);
    for (const FilterCase& c : filterCases()) {
        SCOPED_TRACE(c.table);
        const auto rows = csvRows(work / "cube" / (std::string(c.table) + ".csv"));
        ASSERT_EQ(rows.size(), 3u) << "the portfolio and its two types";
        for (const auto& r : rows) {
            const std::string group = r.at("InstType");
            SCOPED_TRACE(group);
            std::map<int, double> total;
            size_t count = 0;
            for (const auto& [id, b] : bonds) {
                if (c.admitted.count(b.currency) == 0 || (group != "+" && b.type != group)) continue;
                ++count;
                for (const auto& [state, v] : b.values) total[state] += v;
            }
            ASSERT_GT(count, 0u);
            std::vector<double> pl;
            for (const auto& [state, v] : total)
                if (state > 0) pl.push_back(v - total.at(0));
            const Tail want = tailOf(pl, 0.05);
            EXPECT_EQ(std::stoul(r.at("NInst")), count);
            EXPECT_TRUE(near(std::stod(r.at("VaR")), want.var, 1e-9)) << r.at("VaR") << " " << want.var;
            EXPECT_TRUE(near(std::stod(r.at("ES")), want.es, 1e-9)) << r.at("ES") << " " << want.es;
        }
    }
    fs::remove_all(work);
}

/* An identity the run's user does not hold ends the run before any query; no table is written. */
TEST(BondPortfolioCCFilter, AnotherUsersIdentityEndsTheRunWithNoTable) {
    const fs::path work = fs::temp_directory_path() / ("bondccfilter-other-" + std::to_string(getpid()));
    std::string program;
    ASSERT_TRUE(layOut(work, &program));
    std::ofstream(work / "data" / "ident.csv", std::ios::binary) << "IDENTITY,DIMENSION,VALUE\n*,Currency,EUR\n";
    program +=
        "IMPORT TABLE mkt.ident FROM 'data/ident.csv' COLUMNS=(IDENTITY $ 32, DIMENSION $ 32, VALUE $ 8);\n"
        "TAVREL TASK=QUERY CUBE='cube/bonds' IDENTITY='not-" +
        userName() + "' IDENTITYDATA=mkt.ident;\n" + queries("other", "") +
        "QUIT;\nEXPORT TABLE mkt.other TO 'cube/other.csv';\n";
    std::ofstream(work / "bond-portfolio.qv", std::ios::binary | std::ios::trunc) << program;
    const int status = runCopy(work, "");
    const std::string log = slurp(work / "run.log");
    EXPECT_NE(status, 0);
    EXPECT_NE(log.find("[975-259]"), std::string::npos) << log;
    EXPECT_NE(log.find("not-" + userName()), std::string::npos);
    EXPECT_NE(log.find("1012"), std::string::npos);
    EXPECT_FALSE(fs::exists(work / "cube" / "other.csv"));
    fs::remove_all(work);
}

/* An identity table that cannot be read whole ends the run before any query: no table, 1012. */
TEST(BondPortfolioCCFilter, AnIdentityTableCutShortEndsTheRunWithNoTable) {
    const fs::path work = fs::temp_directory_path() / ("bondccfilter-cut-" + std::to_string(getpid()));
    std::string program;
    ASSERT_TRUE(layOut(work, &program));
    std::ofstream(work / "data" / "ident.csv", std::ios::binary) << "IDENTITY,DIMENSION,VALUE\n"
                                                                 << userName() << ",Currency,EUR\n*,Currency,GBP\n";
    program += "IMPORT TABLE mkt.ident FROM 'data/ident.csv' COLUMNS=(IDENTITY $ 32, DIMENSION $ 32, VALUE $ 8);\n";
    std::ofstream(work / "bond-portfolio.qv", std::ios::binary | std::ios::trunc) << program;
    ASSERT_EQ(runCopy(work, ""), 0) << slurp(work / "run.log");
    /* the table's last records cut away, then a query of the priced cube through it */
    const fs::path table = work / "data" / "ident.yxu7bdat";
    ASSERT_TRUE(fs::exists(table));
    fs::resize_file(table, fs::file_size(table) - 60);
    std::ofstream(work / "bond-portfolio.qv", std::ios::binary | std::ios::trunc)
        << "LIBRARY risk '.';\nLIBRARY mkt 'data';\nLIBRARY out 'store';\nLIBRARY _riskcur 'riskcur';\n"
           "TAVREL TASK=QUERY CUBE='cube/bonds' IDENTITY='"
        << userName() << "' IDENTITYDATA=mkt.ident;\n"
        << queries("cut", "") << "QUIT;\n";
    const int status = runCopy(work, "");
    const std::string log = slurp(work / "run.log");
    ASSERT_TRUE(WIFEXITED(status)) << log;
    EXPECT_EQ(WEXITSTATUS(status), 112) << log;
    EXPECT_NE(log.find("Step ended: TAVREL return code 1012"), std::string::npos) << log;
    EXPECT_FALSE(fs::exists(work / "data" / "cut.yxu7bdat")) << "no query ran";
    fs::remove_all(work);
}

TEST(BondPortfolioCCFilterGrid, FiltersOnThreeHostsGiveTheOneProcessTables) {
    const std::string mpiexec = TWV_TEST_MPIEXEC;
    qovgt::TestHosts net;
    const std::string missing = threeHostsMissing(&net, mpiexec);
    if (!missing.empty()) GTEST_SKIP() << missing;
    expectGridTablesOfOneProcess(net, mpiexec, TAVREL_NETNS_AGENT, "bondccfilter", runFilters, filterTables());
}

}  // namespace

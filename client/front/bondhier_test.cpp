/*
** QUERY runs through quvirel under a portfolio hierarchy: the bond
** example's PRICE step, kept by position, stores the hierarchy InstType
** over Currency with its method table in the cube; a query by InstType
** then rolls each type up from its currencies by the table's codes. With
** plain sums the rows are the statistics of the exported prices' sums per
** type; "_MISSING_" at Currency makes every type's value missing, and
** "_NONE_" at InstType leaves it at 0. The example is priced once, in a
** copy of it.
*/
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "bond-portfolio/bondrun_test.h"
#include "client/front/bondtail_test.h"

namespace {

namespace fs = std::filesystem;
using namespace bondrun;
using namespace bondtail;

class BondPortfolioHierarchy : public ::testing::Test {
protected:
    static fs::path work;

    static void SetUpTestSuite() {
        work = fs::temp_directory_path() / ("bondhier-" + std::to_string(getpid()));
        /* the PRICE step kept by position, with the hierarchy and its table; no QUERY step */
        const std::string price = "FILESPREFIX='cube/files';\n  CROSSCLASSVARS";
        const std::string byPosition =
            "FILESPREFIX='cube/files' STORE_BY_POSITIONS;\n  HIERARCHY H (InstType Currency) ROLLUP_DATA=mkt.ru;\n"
            "  CROSSCLASSVARS";
        fs::remove_all(work);
        fs::copy(Example{}.dir, work, fs::copy_options::recursive);
        std::string program = slurp(work / "bond-portfolio.qv");
        const size_t at = program.find(price), query = program.find("/* the queries of the cube");
        const size_t store = program.find("LIBRARY out 'store';");
        if (at == std::string::npos || query == std::string::npos || store == std::string::npos) {
            work.clear();
            return;
        }
        program.erase(query);
        program.replace(at, price.size(), byPosition);
        program.insert(store, "IMPORT TABLE mkt.ru FROM 'ru.csv' COLUMNS=(CCVAR $ 12, VALUE $ 12);\n");
        std::ofstream(work / "bond-portfolio.qv", std::ios::binary | std::ios::trunc) << program;
        std::ofstream(work / "ru.csv") << "CCVAR,VALUE\nCurrency,_SUM_\n";
        if (runCopy(work, "") != 0) work.clear();
    }
    static void TearDownTestSuite() {
        if (!work.empty()) fs::remove_all(work);
    }

    /* A QUERY step by InstType under the hierarchy with the table's rows; the exit status and the table's rows. */
    static int query(const std::string& name, const std::string& table, std::vector<std::map<std::string, std::string>>* rows) {
        std::ofstream(work / (name + ".csv")) << "CCVAR,VALUE\n" << table;
        std::ofstream(work / (name + ".qv"))
            << "LIBRARY mkt 'data';\nIMPORT TABLE mkt.ru FROM '" << name << ".csv' COLUMNS=(CCVAR $ 12, VALUE $ 12);\n"
            << "TAVREL TASK=QUERY CUBE='cube/bonds';\n  OUTPUT SIMSTAT=mkt.st ALPHA=0.05 HIERARCHY=H;\n"
            << "  CROSSCLASSVARS InstType;\n  QUERY 'By type' InstType;\nRUN;\nQUIT;\n"
            << "EXPORT TABLE mkt.st TO '" << name << "-out.csv';\n";
        const std::string command = "cd '" + work.string() + "' && timeout 120 '" + QUVIREL_PROGRAM + "' --log '" + name +
                                    ".log' '" + name + ".qv' > /dev/null 2>&1";
        const int rc = std::system(command.c_str());
        *rows = csvRows(work / (name + "-out.csv"));
        return rc;
    }
};

fs::path BondPortfolioHierarchy::work;

TEST_F(BondPortfolioHierarchy, EachTypeIsRolledUpFromItsCurrenciesByTheTablesCodes) {
    ASSERT_FALSE(work.empty()) << "the pricing run failed";
    /* the value per state of each instrument type's bonds, state 0 the base case */
    std::map<std::string, std::map<int, double>> totals;
    for (const auto& r : csvRows(work / "cube" / "prices.csv"))
        totals[r.at("InstType")][std::stoi(r.at("StateNumber"))] += std::stod(r.at("VALUE"));
    ASSERT_EQ(totals.size(), 2u);
    struct Case {
        const char* what;
        std::string table;
        char mode;          /* S the sums, M missing, Z zero */
    };
    const Case cases[] = {
        {"plain sums", "Currency,_sum_\nInstType,\n", 'S'},
        {"missing currencies", "Currency,_MISSING_\n", 'M'},
        {"no value for the types", "InstType,_NONE_\n", 'Z'},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::map<std::string, std::string>> rows;
        /* a roll-up that leaves every value missing leaves every state out of the statistics: a warning, code 4 */
        const int rc = query("q" + std::to_string(n++), c.table, &rows);
        const std::string log = slurp(work / ("q" + std::to_string(n - 1) + ".log"));
        ASSERT_TRUE(WIFEXITED(rc)) << log;
        ASSERT_EQ(WEXITSTATUS(rc), c.mode == 'M' ? 4 : 0) << log;
        EXPECT_EQ(log.find("[975-5071] The statistics leave out market states") != std::string::npos, c.mode == 'M')
            << log;
        ASSERT_EQ(rows.size(), totals.size());
        for (const auto& r : rows) {
            const auto& t = totals.at(r.at("InstType"));
            SCOPED_TRACE(r.at("InstType"));
            if (c.mode == 'M') {
                EXPECT_EQ(r.at("BaseCaseValue"), ".");
                EXPECT_EQ(r.at("N"), "0");
                continue;
            }
            if (c.mode == 'Z') {
                EXPECT_EQ(csvNumber(r.at("BaseCaseValue")), 0.0);
                EXPECT_EQ(csvNumber(r.at("VaR")), 0.0);
                EXPECT_EQ(r.at("N"), "312");
                continue;
            }
            const double base = t.at(0);
            std::vector<double> pl;
            for (const auto& [state, value] : t)
                if (state > 0) pl.push_back(value - base);
            ASSERT_EQ(pl.size(), 312u);
            const Tail want = tailOf(pl, 0.05);
            /* the currencies' sums are added per type: the same sums in another order */
            EXPECT_TRUE(near(csvNumber(r.at("BaseCaseValue")), base, 1e-12)) << r.at("BaseCaseValue") << " " << base;
            EXPECT_TRUE(near(csvNumber(r.at("VaR")), want.var, 1e-9)) << r.at("VaR") << " " << want.var;
            EXPECT_TRUE(near(csvNumber(r.at("ES")), want.es, 1e-9)) << r.at("ES") << " " << want.es;
            EXPECT_EQ(r.at("N"), "312");
        }
    }
}

}  // namespace

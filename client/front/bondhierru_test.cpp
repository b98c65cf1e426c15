/*
** A roll-up method of the environment under a portfolio hierarchy: the
** bond example's project lists RUMAX, a method that takes the largest of
** its children; VEOEXPORT carries it in the project store, the PRICE step
** stores the hierarchy, and a QUERY by InstType through quvirel whose
** table names the method at InstType rolls every type up from its
** currencies, or at Currency rolls every currency up from its instruments.
** Each type's statistics are checked against the test's own roll-up of
** the exported prices, state by state. The example is priced once, in a
** copy.
*/
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "bond-portfolio/bondrun_test.h"
#include "client/front/bondtail_test.h"

namespace {

namespace fs = std::filesystem;
using namespace bondrun;
using namespace bondtail;

class BondPortfolioRollupMethod : public ::testing::Test {
protected:
    static fs::path work;

    static void SetUpTestSuite() {
        work = fs::temp_directory_path() / ("bondhierru-" + std::to_string(getpid()));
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
        std::ofstream(work / "bond.mth", std::ios::binary | std::ios::app)
            << "\nMETHOD RUMAX KIND=ROLLUP DESC='The largest currency';\n"
               "  array v[64];\n  do i = 1 to 64; v[i] = .; end;\n  _rollup_.getInputValues(., v);\n"
               "  m = .;\n  do i = 1 to 64; if v[i] ne . then do; if m = . or v[i] > m then m = v[i]; end; end;\n"
               "  _rollup_.setValue(., m);\nENDMETHOD;\n";
        std::ofstream(work / "environment" / "JQX_PROJECT_ITEM_METHOD_ROLLUP.csv", std::ios::binary)
            << "PARENT_NM,METHOD_ROLLUP_NM,INDEX\nBondRun,RUMAX,0\n";
        if (runCopy(work, "") != 0) {
            std::fprintf(stderr, "%s\n", slurp(work / "run.log").c_str());
            work.clear();
        }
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

fs::path BondPortfolioRollupMethod::work;

/*
** Each type's value in every state by the query of this table against the
** test's own roll-up: byState gives a type's value in a state from the
** exported prices of that type and state.
*/
void expectTypes(const std::vector<std::map<std::string, std::string>>& rows, size_t types,
                 const std::function<double(const std::string& type, int state)>& byState) {
    ASSERT_EQ(rows.size(), types);
    for (const auto& r : rows) {
        SCOPED_TRACE(r.at("InstType"));
        std::map<int, double> largest;
        for (int state = 0; state <= 312; ++state) largest[state] = byState(r.at("InstType"), state);
        const double base = largest.at(0);
        std::vector<double> pl;
        for (const auto& [state, value] : largest)
            if (state > 0) pl.push_back(value - base);
        ASSERT_EQ(pl.size(), 312u);
        const Tail want = tailOf(pl, 0.05);
        EXPECT_TRUE(near(csvNumber(r.at("BaseCaseValue")), base, 1e-12)) << r.at("BaseCaseValue") << " " << base;
        EXPECT_TRUE(near(csvNumber(r.at("VaR")), want.var, 1e-9)) << r.at("VaR") << " " << want.var;
        EXPECT_TRUE(near(csvNumber(r.at("ES")), want.es, 1e-9)) << r.at("ES") << " " << want.es;
        EXPECT_EQ(r.at("N"), "312");
    }
}

/* The exported prices by type, state and a third column's value (summed over the rest). */
std::map<std::string, std::map<int, std::map<std::string, double>>> pricesBy(const fs::path& work, const char* column) {
    std::map<std::string, std::map<int, std::map<std::string, double>>> sums;
    for (const auto& r : csvRows(work / "cube" / "prices.csv"))
        sums[r.at("InstType")][std::stoi(r.at("StateNumber"))][r.at(column)] += std::stod(r.at("VALUE"));
    return sums;
}

/* Every type's value in every state is the largest of its currencies' sums. */
TEST_F(BondPortfolioRollupMethod, EachTypeTakesTheLargestOfItsCurrencies) {
    ASSERT_FALSE(work.empty()) << "the pricing run failed";
    const auto sums = pricesBy(work, "Currency");
    ASSERT_EQ(sums.size(), 2u);
    std::vector<std::map<std::string, std::string>> rows;
    ASSERT_EQ(query("q0", "Currency,_SUM_\nInstType,RUMAX\n", &rows), 0) << slurp(work / "q0.log");
    expectTypes(rows, sums.size(), [&](const std::string& type, int state) {
        const auto& byCurrency = sums.at(type).at(state);
        EXPECT_GE(byCurrency.size(), 2u) << "a type of one currency would not tell the largest from the sum";
        double m = byCurrency.begin()->second;
        for (const auto& [c, v] : byCurrency) m = std::max(m, v);
        return m;
    });
}

/*
** The lowest level's method rolls each currency up from its instruments:
** every type's value in every state is the sum over its currencies of the
** largest of their instruments' values.
*/
TEST_F(BondPortfolioRollupMethod, EachCurrencyTakesTheLargestOfItsInstruments) {
    ASSERT_FALSE(work.empty()) << "the pricing run failed";
    std::map<std::string, std::map<int, std::map<std::string, std::map<std::string, double>>>> sums;
    for (const auto& r : csvRows(work / "cube" / "prices.csv"))
        sums[r.at("InstType")][std::stoi(r.at("StateNumber"))][r.at("Currency")][r.at("InstID")] += std::stod(r.at("VALUE"));
    std::vector<std::map<std::string, std::string>> rows;
    ASSERT_EQ(query("q1", "Currency,RUMAX\nInstType,_SUM_\n", &rows), 0) << slurp(work / "q1.log");
    bool several = false;
    expectTypes(rows, sums.size(), [&](const std::string& type, int state) {
        double total = 0;
        for (const auto& [currency, byInstrument] : sums.at(type).at(state)) {
            several = several || byInstrument.size() > 1;
            double m = byInstrument.begin()->second;
            for (const auto& [i, v] : byInstrument) m = std::max(m, v);
            total += m;
        }
        return total;
    });
    EXPECT_TRUE(several) << "a currency of one instrument would not tell the largest from the sum";
}

}  // namespace

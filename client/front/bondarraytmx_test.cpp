/*
** The bond portfolio example priced through quvirel by a method that reads
** an array variable of the environment and a transition matrix: the EUR
** zero curve comes as the array EUR_CURVE of the ten EUR zero rates, and
** each value is scaled by the probability of staying in the matrix's
** first state (plus that of leaving it) at the priced horizon. A run over
** given market states has no simulation horizons, so the matrix is taken
** at step 0 (staying 1, leaving 0) and every price is the example's, bit
** for bit; an array or a matrix the grid did not have would give missing
** or other values (and the error codes count 1000 each). On the three test
** hosts the prices are the one-process prices.
*/
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "bond-portfolio/bondrun_test.h"

namespace {

namespace fs = std::filesystem;
using namespace bondrun;

/* The example's copy at work with the array, the matrix and the method reading both, pricing only. */
bool writeArrayTmxCopy(const fs::path& work) {
    fs::remove_all(work);
    fs::copy(Example{}.dir, work, fs::copy_options::recursive);
    const fs::path env = work / "environment";
    std::ofstream(env / "JQX_VARIABLE.csv", std::ios::app | std::ios::binary)
        << "Eur_Curve,EUR zero curve,K1,D60,R321,10,EUR,,IT0,ML0,CT0,RU0,SM0\n";
    std::ofstream elements(env / "JQX_VARIABLE_ARRAY_ELEMENT.csv", std::ios::binary);
    elements << "PARENT_NM,VARIABLE_ARRAY_ELEMENTS_NM\n";
    for (const char* z : {"3M", "6M", "1Y", "2Y", "3Y", "5Y", "7Y", "10Y", "20Y", "30Y"})
        elements << "EUR_CURVE,EUR_Z" << z << "\n";
    elements.close();
    std::ofstream(env / "JQX_TRANSITION_MATRIX.csv", std::ios::binary)
        << "TRANSMAT_NM,DATA_SET_NM,LIBREF_NM,MATRIX_TYPE,TIMEVAR\nRATINGS,RATINGS,MKT,MT1,\n";
    std::ofstream(env / "JQX_TRANSITION_MATRIX_ITEM.csv", std::ios::binary)
        << "PARENT_NM,TRANSMAT_ITEM_NM,INDEX\nRATINGS,AAA,0\nRATINGS,D,1\n";
    std::ofstream(work / "data" / "ratings.csv", std::ios::binary) << "AAA,D\n0.9,0.1\n0,1\n";
    const fs::path program = work / "bond-portfolio.qv";
    if (!edit(program, "IMPORT TABLE mkt.basecase",
              "IMPORT TABLE mkt.ratings FROM 'data/ratings.csv';\nIMPORT TABLE mkt.basecase") ||
        !edit(work / "bond.mth", "when ('EUR') do k = 1 to 10; zero[k] = eur[k]; end;",
              "when ('EUR') do k = 1 to 10; zero[k] = eur_curve[k]; end;") ||
        !edit(work / "bond.mth", "_value_ = pv;",
              "call transmat_elem(RATINGS, 'AAA', 'AAA', 'PROB', stay, rcStay);\n"
              "    call transmat_elem(RATINGS, 1, 2, 'PROB', leave, rcLeave);\n"
              "    _value_ = pv * stay + leave + 1000 * (rcStay + rcLeave);"))
        return false;
    std::string text = slurp(program);
    const size_t query = text.find("/* the queries of the cube");
    if (query == std::string::npos) return false;
    std::ofstream(program, std::ios::binary | std::ios::trunc) << text.substr(0, query);
    return true;
}

int runArrayTmx(const fs::path& work, const std::string& env) {
    return writeArrayTmxCopy(work) ? runCopy(work, env) : -1;
}

TEST(BondPortfolioArrayAndMatrix, AMethodReadingBothGivesTheExamplesPrices) {
    const fs::path work = fs::temp_directory_path() / ("bondarraytmx-" + std::to_string(getpid()));
    ASSERT_EQ(runArrayTmx(work, ""), 0) << slurp(work / "run.log");
    const PriceTable got(slurp(work / "cube" / "prices.csv"));
    const PriceTable want(slurp(Example{}.dir / "prices-reference.csv"));
    const int value = got.column("VALUE");
    ASSERT_GE(value, 0);
    ASSERT_EQ(got.rows.size(), want.rows.size());
    for (size_t i = 0; i < got.rows.size(); ++i)
        EXPECT_EQ(got.rows[i][static_cast<size_t>(value)], want.rows[i][static_cast<size_t>(value)]) << got.lines[i];
    fs::remove_all(work);
}

/* The three hosts' Captains write their slices of the prices in their own order: the rows are compared sorted. */
TEST(BondPortfolioArrayAndMatrix, OnThreeHostsThePricesAreTheOneProcessPrices) {
    const std::string mpiexec = TWV_TEST_MPIEXEC;
    qovgt::TestHosts net;
    const std::string missing = threeHostsMissing(&net, mpiexec);
    if (!missing.empty()) GTEST_SKIP() << missing;
    const fs::path one = fs::temp_directory_path() / ("bondarraytmx-one-" + std::to_string(getpid()));
    const fs::path grid = fs::temp_directory_path() / ("bondarraytmx-grid-" + std::to_string(getpid()));
    ASSERT_EQ(runArrayTmx(one, ""), 0) << slurp(one / "run.log");
    ASSERT_EQ(runArrayTmx(grid, threeHostEnv(net, mpiexec, TAVREL_NETNS_AGENT)), 0)
        << slurp(grid / "run.log") << slurp(grid / "run.out");
    const PriceTable got(slurp(grid / "cube" / "prices.csv"));
    const PriceTable want(slurp(one / "cube" / "prices.csv"));
    EXPECT_FALSE(want.lines.empty());
    EXPECT_EQ(got.header, want.header);
    EXPECT_EQ(got.lines, want.lines);
    EXPECT_EQ(slurp(grid / "cube" / "values.csv"), slurp(one / "cube" / "values.csv"));
    fs::remove_all(one);
    fs::remove_all(grid);
}

}  // namespace

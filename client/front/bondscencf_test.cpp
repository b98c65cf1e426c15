/*
** The bond portfolio example priced through quvirel with a scenario
** cash-flow object: the environment names the object, its legs and the
** market data of its table; VEOEXPORT stores them, the client reads the
** table by instrument, each position's rows travel with it to the grid,
** and the pricing method reads them with READ_SCENARIO_CF.
*/
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "bond-portfolio/bondrun_test.h"

namespace {

namespace fs = std::filesystem;
using namespace bondrun;

/*
** A copy of the example at work whose environment has the object
** BONDFLOWS (leg Fees) over the table mkt.flows, keyed by InstID: B01 has
** two maturity flows and one Fees flow, B02 one maturity flow, the other
** bonds none. The pricing method adds the maturity amounts and 1000 per
** Fees flow to the discounted value. With cube, the run records the
** example's cube and its queries follow; else pricing only.
*/
bool writeScenCfCopy(const fs::path& work, bool cube = false) {
    fs::remove_all(work);
    fs::copy(Example{}.dir, work, fs::copy_options::recursive);
    const fs::path env = work / "environment";
    std::ofstream(env / "JQX_SCENARIO_CF.csv", std::ios::binary)
        << "SCENARIOCF_NM,LABEL_TXT,MARKETDATA_NM,VALUE_FLG\nBONDFLOWS,Extra flows of some bonds,FLOWDATA,0\n";
    std::ofstream(env / "JQX_SCENARIO_CF_ITEM.csv", std::ios::binary) << "PARENT_NM,LEG_NM\nBONDFLOWS,Fees\n";
    std::ofstream(env / "JQX_DS_MARKET.csv", std::ios::binary)
        << "MARKETDATA_NM,LABEL_TXT,DATA_SET_TYPE,DATA_SET_NM,LIBREF_NM,LOOKUP_KEY_NM\n"
           "BASECASE,Zero curves of the base case,T1,BASECASE,MKT,\n"
           "FLOWDATA,Scenario cash flows of the bonds,T1,FLOWS,MKT,InstID\n";
    std::ofstream(work / "data" / "flows.csv", std::ios::binary)
        << "INSTID,VALTYPE,VALDATE,VALAMOUNT\nB01,maturity,23800,10\nB01,Fees,23800,3\nB01,maturity,23900,20\n"
           "B02,MATURITY,23800,100\n";
    const fs::path program = work / "bond-portfolio.qv";
    if (!edit(program, "IMPORT TABLE mkt.basecase",
              "IMPORT TABLE mkt.flows FROM 'data/flows.csv' COLUMNS=(INSTID $ 8, VALTYPE $ 12);\n"
              "IMPORT TABLE mkt.basecase") ||
        !edit(work / "bond.mth", "_value_ = pv;",
              "call read_scenario_cf(BondFlows);\n    extra = 0;\n"
              "    do m = 1 to _cashflow_.NUM; extra = extra + _cashflow_.MATAMT[m]; end;\n"
              "    _value_ = pv + extra + 1000 * _cashflow_.Fees.NUM;"))
        return false;
    if (cube) return true;
    if (!edit(program, "CUBE='cube/bonds' OUTALLPRICE=mkt.prices\n       OUTINSTVALS=mkt.values FILESPREFIX='cube/files';",
              "OUTALLPRICE=mkt.prices OUTINSTVALS=mkt.values;"))
        return false;
    std::string text = slurp(program);
    const size_t query = text.find("/* the queries of the cube");
    if (query == std::string::npos) return false;
    std::ofstream(program, std::ios::binary | std::ios::trunc) << text.substr(0, query);
    return true;
}

/* Every price is the example's plus its bond's flows, in the base case and in every state. */
void expectScenCfPrices(const fs::path& work) {
    const PriceTable got(slurp(work / "cube" / "prices.csv"));
    const PriceTable want(slurp(Example{}.dir / "prices-reference.csv"));
    const int value = got.column("VALUE"), inst = got.column("InstID"), fxRate = want.column("FX_Rate");
    ASSERT_GE(value, 0);
    ASSERT_GE(fxRate, 0);
    ASSERT_GE(inst, 0);
    ASSERT_EQ(got.rows.size(), want.rows.size());
    const std::map<std::string, double> added = {{"B01", 1030.0}, {"B02", 100.0}};
    for (size_t i = 0; i < got.rows.size(); ++i) {
        const auto a = added.find(got.rows[i][static_cast<size_t>(inst)]);
        /* the flows are in the bond's currency: converted at its FX rate with the value */
        const double fx = csvNumber(want.rows[i][static_cast<size_t>(fxRate)]);
        const double expected =
            csvNumber(want.rows[i][static_cast<size_t>(value)]) + fx * (a != added.end() ? a->second : 0.0);
        EXPECT_NEAR(csvNumber(got.rows[i][static_cast<size_t>(value)]), expected, 1e-6 * std::fabs(expected))
            << got.lines[i];
    }
}

TEST(BondPortfolioScenarioCashFlows, EachBondsFlowsReachItsPricingMethodInEveryState) {
    const fs::path work = fs::temp_directory_path() / ("bondscencf-" + std::to_string(getpid()));
    ASSERT_TRUE(writeScenCfCopy(work)) << "the example no longer reads as expected";
    ASSERT_EQ(runCopy(work, ""), 0) << slurp(work / "run.log");
    expectScenCfPrices(work);
    fs::remove_all(work);
}

/*
** The run recording the example's cube: its prices carry the flows as
** without the cube, and the cube's queries follow on what it recorded.
*/
TEST(BondPortfolioScenarioCashFlows, ARunRecordingACubeIsPricedWithTheFlowsAndItsQueriesRun) {
    const fs::path work = fs::temp_directory_path() / ("bondscencf-cube-" + std::to_string(getpid()));
    ASSERT_TRUE(writeScenCfCopy(work, true)) << "the example no longer reads as expected";
    ASSERT_EQ(runCopy(work, ""), 0) << slurp(work / "run.log");
    EXPECT_TRUE(fs::exists(work / "cube" / "bonds.rskcdesc"));
    expectScenCfPrices(work);
    for (const char* table : {"stat95.csv", "stat99.csv"})
        EXPECT_GT(PriceTable(slurp(work / "cube" / table)).rows.size(), 0u) << table << slurp(work / "run.log");
    fs::remove_all(work);
}

/*
** The flows' copy at work with the cube kept by position, its queries
** replaced by a STRESS step on the cube with a query of the portfolio;
** before and statements go before the step and into it.
*/
bool writeStressCopy(const fs::path& work, const std::string& before = "", const std::string& statements = "") {
    if (!writeScenCfCopy(work, true)) return false;
    const fs::path program = work / "bond-portfolio.qv";
    if (!edit(program, "FILESPREFIX='cube/files';", "FILESPREFIX='cube/files' DISTRIBUTE_POSITIONS=YES;")) return false;
    std::string text = slurp(program);
    const size_t queries = text.find("/* the queries of the cube");
    if (queries == std::string::npos) return false;
    text.erase(queries);
    text += before + "TAVREL TASK=STRESS CUBE='cube/bonds';\n  OUTPUT SUMMARY=mkt.stresssum;\n" + statements +
            "  QUERY 'Portfolio';\nRUN;\nQUIT;\nEXPORT TABLE mkt.stresssum TO 'cube/stresssum.csv';\n";
    std::ofstream(program, std::ios::binary | std::ios::trunc) << text;
    return true;
}

/* The STRESS step ended without an error, and the portfolio's base-case value is the discounting of every bond plus added. */
void expectStressValue(const fs::path& work, double added) {
    const std::string log = slurp(work / "run.log");
    EXPECT_EQ(log.find("ERROR"), std::string::npos) << log;
    EXPECT_EQ(log.find("there is no corresponding data stored in the cube"), std::string::npos) << log;
    const Example ex;
    double want = added;
    for (size_t n = 0; n < ex.bonds.size(); ++n) want += ex.want(n, 1);
    const std::vector<std::vector<std::string>> got = bondex::rows((work / "cube" / "stresssum.csv").string());
    ASSERT_EQ(got.size(), 2u) << slurp(work / "cube" / "stresssum.csv");
    const size_t mtm = static_cast<size_t>(std::find(got[0].begin(), got[0].end(), "MtM") - got[0].begin());
    ASSERT_LT(mtm, got[0].size());
    EXPECT_NEAR(csvNumber(got[1][mtm]), want, 1e-9 * want);
}

/*
** A STRESS step on a cube that recorded the flows: the PRICE run keeps the
** positions with the cube, and their blocks with them; the STRESS step,
** without data of its own, prices the kept bonds with the flows the cube
** holds, so the portfolio's base-case value is the discounting of every
** bond plus B01's 1,030 and B02's 100. No note says the cube holds none.
*/
TEST(BondPortfolioScenarioCashFlows, AStressStepOnTheCubeReadsTheFlowsTheCubeRecorded) {
    const fs::path work = fs::temp_directory_path() / ("bondscencf-stress-" + std::to_string(getpid()));
    ASSERT_TRUE(writeStressCopy(work)) << "the example no longer reads as expected";
    ASSERT_EQ(runCopy(work, ""), 0) << slurp(work / "run.log");
    expectStressValue(work, 1030.0 + 100.0 * Example{}.fxSpot(1)); /* B01's flows in EUR, B02's in USD */
    fs::remove_all(work);
}

/*
** A STRESS step with LOADDATA on that cube: the step reads the object's
** table again (now B02's maturity flow of 7 and one of a bond the cube
** does not hold) and sends it key by key; each Captain keeps the keys of
** the positions it loaded, and the step's flows, not the cube's, reach the
** methods: the base-case value is the discounting of every bond plus 7 USD.
*/
TEST(BondPortfolioScenarioCashFlows, AStressStepWithLoadDataPricesWithTheStepsOwnFlows) {
    const fs::path work = fs::temp_directory_path() / ("bondscencf-loaddata-" + std::to_string(getpid()));
    ASSERT_TRUE(writeStressCopy(work, "IMPORT TABLE mkt.flows FROM 'data/flows2.csv' COLUMNS=(INSTID $ 8, VALTYPE $ 12);\n",
                                "  SCENARIOANALYSISDATA LOADDATA;\n"))
        << "the example no longer reads as expected";
    std::ofstream(work / "data" / "flows2.csv", std::ios::binary)
        << "INSTID,VALTYPE,VALDATE,VALAMOUNT\nB02,maturity,23800,7\nZ99,maturity,23800,1000000\n";
    ASSERT_EQ(runCopy(work, ""), 0) << slurp(work / "run.log");
    expectStressValue(work, 7.0 * Example{}.fxSpot(1)); /* B02's flow, in USD */
    fs::remove_all(work);
}

/* The same run on three ranks: each Captain gets its positions' flows with them. */
TEST(BondPortfolioScenarioCashFlows, OnThreeHostsBothCaptainsReadTheirPositionsFlows) {
    const std::string mpiexec = TWV_TEST_MPIEXEC;
    qovgt::TestHosts net;
    const std::string missing = threeHostsMissing(&net, mpiexec);
    if (!missing.empty()) GTEST_SKIP() << missing;
    const fs::path work = fs::temp_directory_path() / ("bondscencf-grid-" + std::to_string(getpid()));
    ASSERT_TRUE(writeScenCfCopy(work)) << "the example no longer reads as expected";
    ASSERT_EQ(runCopy(work, threeHostEnv(net, mpiexec, TAVREL_NETNS_AGENT)), 0)
        << slurp(work / "run.log") << slurp(work / "run.out");
    expectScenCfPrices(work);
    fs::remove_all(work);
}

/* The STRESS step on three ranks: each Captain's slice holds the blocks of the positions it kept, and reads them back. */
TEST(BondPortfolioScenarioCashFlows, OnThreeHostsAStressStepReadsTheFlowsEachCaptainsSliceRecorded) {
    const std::string mpiexec = TWV_TEST_MPIEXEC;
    qovgt::TestHosts net;
    const std::string missing = threeHostsMissing(&net, mpiexec);
    if (!missing.empty()) GTEST_SKIP() << missing;
    const fs::path work = fs::temp_directory_path() / ("bondscencf-stress-grid-" + std::to_string(getpid()));
    ASSERT_TRUE(writeStressCopy(work)) << "the example no longer reads as expected";
    ASSERT_EQ(runCopy(work, threeHostEnv(net, mpiexec, TAVREL_NETNS_AGENT)), 0)
        << slurp(work / "run.log") << slurp(work / "run.out");
    expectStressValue(work, 1030.0 + 100.0 * Example{}.fxSpot(1)); /* B01's flows in EUR, B02's in USD */
    fs::remove_all(work);
}

}  // namespace

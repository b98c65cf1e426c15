/*
** The bond portfolio example kept with a cube by a DISTRIBUTE step through
** quvirel (class variables, no input methods): the step ends with 0, writes
** the cube's descriptor and, on each Captain, the POSITIONS and LEVELS
** slices and no prices. On one process the two slices are, byte for byte,
** those a PRICE run keeping its positions with its cube writes, also with
** scenario cash flows; a position input method transforms the rows before
** they are kept; a STRESS step on the kept portfolio prices it as on a
** priced cube; on three ranks on three hosts the two Captains keep every
** bond's row once between them.
*/
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "bond-portfolio/bondrun_test.h"
#include "descitems.h"
#include "grid/cube/cbfread_test.h"
#include "qov/ext/qoveitem.h"
#include "testkit.h"

namespace {

namespace fs = std::filesystem;
using namespace bondrun;

const char kPriceStep[] =
    "TAVREL TASK=PRICE EXPPROJLIB=out PROJECT=BONDRUN INSTDATA=mkt.positions DATA=mkt.states\n"
    "       CUBE='cube/bonds' OUTALLPRICE=mkt.prices\n"
    "       OUTINSTVALS=mkt.values FILESPREFIX='cube/files';";

/* A copy of the example at work whose pricing step is a DISTRIBUTE step of the same portfolio into the cube, nothing after it. */
bool writeDistributeCopy(const fs::path& work) {
    fs::remove_all(work);
    fs::copy(Example{}.dir, work, fs::copy_options::recursive);
    const fs::path program = work / "bond-portfolio.qv";
    std::string text = slurp(program);
    const size_t step = text.find(kPriceStep), tail = text.find("EXPORT TABLE mkt.prices");
    if (step == std::string::npos || tail == std::string::npos) return false;
    text.erase(tail);
    text.replace(step, sizeof kPriceStep - 1,
                 "TAVREL TASK=DISTRIBUTE EXPPROJLIB=out PROJECT=BONDRUN INSTDATA=mkt.positions\n"
                 "       CUBE='cube/bonds' FILESPREFIX='cube/files';");
    std::ofstream(program, std::ios::binary | std::ios::trunc) << text;
    return true;
}

/* The step ended cleanly and wrote its descriptor, and no Captain wrote prices. */
void expectKept(const fs::path& work) {
    const std::string log = slurp(work / "run.log");
    EXPECT_EQ(log.find("ERROR"), std::string::npos) << log;
    EXPECT_NE(log.find("Cube written"), std::string::npos) << log;
    EXPECT_NE(log.find("NOTE: Pricing keys memory allocated on worker 0: "), std::string::npos)
        << "the LEVELS slice's class-variable values are noted\n" << log;
    EXPECT_TRUE(fs::exists(work / "cube" / "bonds.rskcdesc"));
    EXPECT_TRUE(fileEndingWith(work / "cube", "_price").empty()) << "a kept portfolio is not priced";
}

/* The rows of a POSITIONS slice file (four pricing threads), one string each; empty when the slice does not read. */
std::vector<std::string> keptRows(const fs::path& file) {
    const cbftest::PositionsSlice s = cbftest::positionsOf(slurp(file), kThreads);
    std::vector<std::string> rows;
    if (!s.ok || s.Z <= 0) return rows;
    for (int32_t r = 0; r < s.R; ++r) rows.push_back(s.rows.substr(static_cast<size_t>(r) * s.Z, static_cast<size_t>(s.Z)));
    return rows;
}

/*
** The scenario cash-flow object BONDFLOWS of the example's environment over
** the table mkt.flows, keyed by InstID, in the copy at work: B01 has two
** maturity flows (10 and 20) and one Fees flow, B02 one maturity flow of
** 100, and Z99, a bond of no position, one. The pricing method adds the
** maturity amounts and 1000 per Fees flow to the discounted value.
*/
void addFlows(const fs::path& work) {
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
           "Z99,maturity,23800,1000000\nB02,MATURITY,23800,100\n";
    const fs::path program = work / "bond-portfolio.qv";
    std::string text = slurp(program);
    text.insert(text.find("IMPORT TABLE mkt.basecase"),
                "IMPORT TABLE mkt.flows FROM 'data/flows.csv' COLUMNS=(INSTID $ 8, VALTYPE $ 12);\n");
    std::ofstream(program, std::ios::binary | std::ios::trunc) << text;
    std::string method = slurp(work / "bond.mth");
    method.replace(method.find("_value_ = pv;"), 13,
                   "call read_scenario_cf(BondFlows);\n    extra = 0;\n"
                   "    do m = 1 to _cashflow_.NUM; extra = extra + _cashflow_.MATAMT[m]; end;\n"
                   "    _value_ = pv + extra + 1000 * _cashflow_.Fees.NUM;");
    std::ofstream(work / "bond.mth", std::ios::binary | std::ios::trunc) << method;
}

/*
** On one process the DISTRIBUTE step keeps the POSITIONS and LEVELS slices
** a PRICE run keeping its positions with its cube writes, byte for byte:
** the rows, their level keys and, with scenario cash flows, the blocks of
** the keys the Captain's positions hold (Z99's is dropped).
*/
TEST(BondPortfolioDistribute, TheKeptPortfolioIsByteForByteTheOneAPriceRunKeepsWithItsCube) {
    for (const bool flows : {false, true}) {
        SCOPED_TRACE(flows ? "with scenario cash flows" : "plain");
        const std::string id = std::to_string(getpid());
        const fs::path kept = fs::temp_directory_path() / ("bonddist-" + id);
        const fs::path priced = fs::temp_directory_path() / ("bonddist-priced-" + id);
        ASSERT_TRUE(writeDistributeCopy(kept)) << "the example no longer reads as expected";
        fs::remove_all(priced);
        fs::copy(Example{}.dir, priced, fs::copy_options::recursive);
        std::string program = slurp(priced / "bond-portfolio.qv");
        program.replace(program.find("FILESPREFIX='cube/files';"), 25, "FILESPREFIX='cube/files' DISTRIBUTE_POSITIONS=YES;");
        program.erase(program.find("/* the queries of the cube"));
        std::ofstream(priced / "bond-portfolio.qv", std::ios::binary | std::ios::trunc) << program;
        if (flows) {
            addFlows(kept);
            addFlows(priced);
        }
        ASSERT_EQ(runCopy(kept, ""), 0) << slurp(kept / "run.log");
        expectKept(kept);
        ASSERT_EQ(runCopy(priced, ""), 0) << slurp(priced / "run.log");
        EXPECT_EQ(keptRows(fileEndingWith(kept / "cube", "_pos")).size(), Example{}.bonds.size());
        const cbftest::PositionsSlice slice = cbftest::positionsOf(slurp(fileEndingWith(kept / "cube", "_pos")), kThreads);
        EXPECT_EQ(slice.scenCfObjects, flows ? 1 : 0);
        for (const char* kind : {"_pos", "_levmap"}) {
            const fs::path a = fileEndingWith(kept / "cube", kind), b = fileEndingWith(priced / "cube", kind);
            ASSERT_FALSE(a.empty()) << kind;
            ASSERT_FALSE(b.empty()) << kind;
            EXPECT_TRUE(slurp(a) == slurp(b)) << kind << " differs from the PRICE run's";
        }
        fs::remove_all(kept);
        fs::remove_all(priced);
    }
}

/* The position input method DoubleNotional (the notional doubled) in the project of the copy at work. */
void addInputMethod(const fs::path& work) {
    std::ofstream(work / "environment" / "JQX_PROJECT_ITEM_METHOD_INPUT.csv", std::ios::binary)
        << "PARENT_NM,METHOD_INPUT_NM,INDEX\nBondRun,DoubleNotional,0\n";
    std::ofstream(work / "bond.mth", std::ios::binary | std::ios::app)
        << "\nMETHOD DoubleNotional KIND=INPUT;\n  notional = notional * 2;\nENDMETHOD;\n";
}

/*
** With a position input method in the project (DoubleNotional doubles the
** notional), the DISTRIBUTE step runs it on every row it keeps: each kept
** row is the row a PRICE run keeps but for one field, which holds twice
** the bond's notional.
*/
TEST(BondPortfolioDistribute, WithAnInputMethodTheKeptRowsAreTheTransformedOnes) {
    const Example ex;
    const std::string id = std::to_string(getpid());
    const fs::path kept = fs::temp_directory_path() / ("bonddist-input-" + id);
    const fs::path priced = fs::temp_directory_path() / ("bonddist-input-priced-" + id);
    ASSERT_TRUE(writeDistributeCopy(kept)) << "the example no longer reads as expected";
    addInputMethod(kept);
    ASSERT_EQ(runCopy(kept, ""), 0) << slurp(kept / "run.log");
    expectKept(kept);
    EXPECT_NE(slurp(kept / "run.log").find("Running 1 input methods"), std::string::npos);
    ASSERT_EQ(runExample(priced, "", "FILESPREFIX='cube/files';", "FILESPREFIX='cube/files' DISTRIBUTE_POSITIONS=YES;", true), 0)
        << slurp(priced / "run.log");
    const std::vector<std::string> got = keptRows(fileEndingWith(kept / "cube", "_pos"));
    const std::vector<std::string> plain = keptRows(fileEndingWith(priced / "cube", "_pos"));
    ASSERT_EQ(got.size(), ex.bonds.size());
    ASSERT_EQ(plain.size(), got.size());
    for (size_t n = 0; n < got.size(); ++n) {
        ASSERT_EQ(got[n].size(), plain[n].size());
        int32_t changed = 0;
        for (size_t at = 0; at + 8 <= got[n].size(); at += 8) {
            if (got[n].compare(at, 8, plain[n], at, 8) == 0) continue;
            ++changed;
            double was = 0, now = 0;
            std::memcpy(&was, plain[n].data() + at, 8);
            std::memcpy(&now, got[n].data() + at, 8);
            EXPECT_EQ(was, ex.bonds[n].notional) << "bond " << n << " byte " << at;
            EXPECT_EQ(now, 2 * ex.bonds[n].notional) << "bond " << n << " byte " << at;
        }
        EXPECT_EQ(changed, 1) << "bond " << n;
    }
    fs::remove_all(kept);
    fs::remove_all(priced);
}

/*
** A DISTRIBUTE copy at work with the current market data, the input
** method and a SCENARIOANALYSISDATA table of two scenarios, and a third
** row naming no market variable.
*/
bool writeScenarioCopy(const fs::path& work) {
    if (!writeDistributeCopy(work)) return false;
    addInputMethod(work);
    std::ofstream(work / "data" / "shifts.csv", std::ios::binary)
        << "scenario_name,_name_,_value_\nUP,EUR_Z1Y,0.05\nDOWN,USD_Z2Y,0.001\nNONE,NO_SUCH_RATE,1\n";
    std::string text = slurp(work / "bond-portfolio.qv");
    text.replace(text.find("INSTDATA=mkt.positions"), 22, "INSTDATA=mkt.positions CURRENTDATA=mkt.basecase");
    text.insert(text.find("TAVREL TASK=DISTRIBUTE"),
                "IMPORT TABLE mkt.shifts FROM 'data/shifts.csv' COLUMNS=(scenario_name $ 12, _name_ $ 32);\n");
    const size_t step = text.find("TAVREL TASK=DISTRIBUTE");
    text.insert(text.find("RUN;", step), "  SCENARIOANALYSISDATA DATA=mkt.shifts;\n");
    std::ofstream(work / "bond-portfolio.qv", std::ios::binary | std::ios::trunc) << text;
    return true;
}

/*
** With input methods the client computes the scenarios' states of the
** step's SCENARIOANALYSISDATA table and the grid takes them before the
** positions: the step keeps the transformed rows, on one process and,
** where three hosts can be had, on three ranks (two Captains receive every
** scenario). The row naming no market variable is reported and not sent,
** and it leaves the step with the warning code 4 (exit status 4).
*/
TEST(BondPortfolioDistribute, WithInputMethodsTheStepTakesTheScenariosOfItsAnalysisTable) {
    const Example ex;
    const std::string id = std::to_string(getpid());
    const fs::path one = fs::temp_directory_path() / ("bonddist-scen-" + id);
    ASSERT_TRUE(writeScenarioCopy(one)) << "the example no longer reads as expected";
    ASSERT_EQ(runCopy(one, ""), 4 << 8) << slurp(one / "run.log");
    const std::string log = slurp(one / "run.log");
    expectKept(one);
    EXPECT_NE(log.find("[975-249] The variable is not a variable of the run; the row is skipped (variable, table, "
                       "row): NO_SUCH_RATE"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("[975-267] The scenario changes nothing and is not used (length, scenario): 4 NONE"),
              std::string::npos)
        << "NONE is not sent\n"
        << log;
    EXPECT_NE(log.find("Running 1 input methods"), std::string::npos) << log;
    const std::vector<std::string> all = keptRows(fileEndingWith(one / "cube", "_pos"));
    EXPECT_EQ(all.size(), ex.bonds.size());
    const std::string mpiexec = TWV_TEST_MPIEXEC;
    qovgt::TestHosts net;
    if (threeHostsMissing(&net, mpiexec).empty()) {
        SCOPED_TRACE("three hosts");
        const fs::path grid = fs::temp_directory_path() / ("bonddist-scen-grid-" + id);
        ASSERT_TRUE(writeScenarioCopy(grid));
        ASSERT_EQ(runCopy(grid, threeHostEnv(net, mpiexec, TAVREL_NETNS_AGENT)), 4 << 8)
            << slurp(grid / "run.log") << slurp(grid / "run.out");
        expectKept(grid);
        std::multiset<std::string> seen;
        for (int32_t c = 0; c < 2; ++c) {
            const std::vector<std::string> rows =
                keptRows(fileEndingWith(grid / "cube", "_pos", "files_C00000" + std::to_string(c) + "_"));
            seen.insert(rows.begin(), rows.end());
        }
        EXPECT_TRUE(seen == std::multiset<std::string>(all.begin(), all.end()));
        fs::remove_all(grid);
    }
    fs::remove_all(one);
}

/* The STRESS step of two scenarios (EUR_Z1Y to 5 %, USD_Z2Y to 0.1 %) by bond on the cube of the copy at work, its SCEN table exported. */
void addStressStep(const fs::path& work) {
    std::ofstream(work / "data" / "shifts.csv", std::ios::binary)
        << "scenario_name,_name_,_value_\nUP,EUR_Z1Y,0.05\nDOWN,USD_Z2Y,0.001\n";
    std::ofstream(work / "bond-portfolio.qv", std::ios::binary | std::ios::app)
        << "IMPORT TABLE mkt.shifts FROM 'data/shifts.csv' COLUMNS=(scenario_name $ 12, _name_ $ 32);\n"
           "TAVREL TASK=STRESS CUBE='cube/bonds';\n  OUTPUT SCEN=mkt.stressscen SCENARIOANALYSISDATA=mkt.shifts;\n"
           "  CROSSCLASSVARS InstID;\n  QUERY 'By bond' InstID;\nRUN;\nQUIT;\n"
           "EXPORT TABLE mkt.stressscen TO 'cube/stressscen.csv';\n";
}

/* The rows of a SCEN table without its EvalDate column (a kept portfolio is dated by its own run). */
std::vector<std::vector<std::string>> scenRows(const fs::path& csv) {
    std::vector<std::vector<std::string>> rows = bondex::rows(csv.string());
    if (rows.empty()) return rows;
    const auto at = std::find(rows[0].begin(), rows[0].end(), "EvalDate");
    const size_t eval = static_cast<size_t>(at - rows[0].begin());
    for (std::vector<std::string>& r : rows)
        if (eval < r.size()) r.erase(r.begin() + static_cast<std::ptrdiff_t>(eval));
    return rows;
}

/* The DISTRIBUTE copy at work with the current market data, then the STRESS step on its cube. */
bool writeKeptStressCopy(const fs::path& work) {
    if (!writeDistributeCopy(work)) return false;
    std::string text = slurp(work / "bond-portfolio.qv");
    text.replace(text.find("INSTDATA=mkt.positions"), 22, "INSTDATA=mkt.positions CURRENTDATA=mkt.basecase");
    std::ofstream(work / "bond-portfolio.qv", std::ios::binary | std::ios::trunc) << text;
    addStressStep(work);
    return true;
}

/*
** With the user's current market data (CURRENTDATA=) the DISTRIBUTE step
** keeps it with the cube as the base case, so a later STRESS step on the
** cube prices the kept bonds under it and under its scenarios: its SCEN
** table by bond is the one the same STRESS step gives on the cube of a
** PRICE run that keeps its positions (the base case is the same row).
*/
TEST(BondPortfolioDistribute, AStressStepPricesTheKeptPortfolioAsOnAPricedCube) {
    const std::string id = std::to_string(getpid());
    const fs::path kept = fs::temp_directory_path() / ("bonddist-stress-" + id);
    const fs::path priced = fs::temp_directory_path() / ("bonddist-stress-priced-" + id);
    ASSERT_TRUE(writeKeptStressCopy(kept)) << "the example no longer reads as expected";
    fs::remove_all(priced);
    fs::copy(Example{}.dir, priced, fs::copy_options::recursive);
    std::string program = slurp(priced / "bond-portfolio.qv");
    program.replace(program.find("FILESPREFIX='cube/files';"), 25, "FILESPREFIX='cube/files' DISTRIBUTE_POSITIONS=YES;");
    program.erase(program.find("/* the queries of the cube"));
    std::ofstream(priced / "bond-portfolio.qv", std::ios::binary | std::ios::trunc) << program;
    addStressStep(priced);
    ASSERT_EQ(runCopy(kept, ""), 0) << slurp(kept / "run.log");
    ASSERT_EQ(runCopy(priced, ""), 0) << slurp(priced / "run.log");
    const std::string log = slurp(kept / "run.log");
    EXPECT_EQ(log.find("ERROR"), std::string::npos) << log;
    EXPECT_EQ(log.find("[975-888]"), std::string::npos) << "the base case is written";
    const std::vector<std::vector<std::string>> got = scenRows(kept / "cube" / "stressscen.csv");
    ASSERT_EQ(got.size(), 2 * Example{}.bonds.size() + 1) << log;
    EXPECT_TRUE(got == scenRows(priced / "cube" / "stressscen.csv")) << slurp(kept / "cube" / "stressscen.csv");
    fs::remove_all(kept);
    fs::remove_all(priced);
}

/*
** The kept portfolio's scenario cash flows reach a later STRESS step: the
** portfolio's base-case value is the discounting of every bond plus B01's
** 1,030 and B02's 100, read from the blocks the DISTRIBUTE step kept.
*/
TEST(BondPortfolioDistribute, AStressStepReadsTheScenarioCashFlowsTheKeptPortfolioCarries) {
    const Example ex;
    const fs::path work = fs::temp_directory_path() / ("bonddist-flows-" + std::to_string(getpid()));
    ASSERT_TRUE(writeDistributeCopy(work)) << "the example no longer reads as expected";
    addFlows(work);
    std::string text = slurp(work / "bond-portfolio.qv");
    text.replace(text.find("INSTDATA=mkt.positions"), 22, "INSTDATA=mkt.positions CURRENTDATA=mkt.basecase");
    text += "TAVREL TASK=STRESS CUBE='cube/bonds';\n  OUTPUT SUMMARY=mkt.stresssum;\n  QUERY 'Portfolio';\nRUN;\nQUIT;\n"
            "EXPORT TABLE mkt.stresssum TO 'cube/stresssum.csv';\n";
    std::ofstream(work / "bond-portfolio.qv", std::ios::binary | std::ios::trunc) << text;
    ASSERT_EQ(runCopy(work, ""), 0) << slurp(work / "run.log");
    EXPECT_EQ(slurp(work / "run.log").find("ERROR"), std::string::npos) << slurp(work / "run.log");
    /* B02's flow is in USD: converted into EUR with its value */
    double want = 1030.0 + 100.0 * ex.fxSpot(1);
    for (size_t n = 0; n < ex.bonds.size(); ++n) want += ex.want(n, 1);
    const std::vector<std::vector<std::string>> got = bondex::rows((work / "cube" / "stresssum.csv").string());
    ASSERT_EQ(got.size(), 2u) << slurp(work / "cube" / "stresssum.csv");
    const size_t mtm = static_cast<size_t>(std::find(got[0].begin(), got[0].end(), "MtM") - got[0].begin());
    ASSERT_LT(mtm, got[0].size());
    EXPECT_NEAR(csvNumber(got[1][mtm]), want, 1e-9 * want);
    fs::remove_all(work);
}

/* On three ranks on three hosts, also with the input method: the Captains keep the rows of one process between them. */
TEST(BondPortfolioDistribute, OnThreeHostsTheTwoCaptainsKeepEveryBondsRowOnceBetweenThem) {
    const std::string mpiexec = TWV_TEST_MPIEXEC;
    qovgt::TestHosts net;
    const std::string missing = threeHostsMissing(&net, mpiexec);
    if (!missing.empty()) GTEST_SKIP() << missing;
    for (const bool input : {false, true}) {
        SCOPED_TRACE(input ? "with the input method" : "plain");
        const std::string id = std::to_string(getpid());
        const fs::path one = fs::temp_directory_path() / ("bonddist-one-" + id);
        const fs::path grid = fs::temp_directory_path() / ("bonddist-grid-" + id);
        ASSERT_TRUE(writeDistributeCopy(one)) << "the example no longer reads as expected";
        ASSERT_TRUE(writeDistributeCopy(grid));
        if (input) {
            addInputMethod(one);
            addInputMethod(grid);
        }
        ASSERT_EQ(runCopy(one, ""), 0) << slurp(one / "run.log");
        ASSERT_EQ(runCopy(grid, threeHostEnv(net, mpiexec, TAVREL_NETNS_AGENT)), 0)
            << slurp(grid / "run.log") << slurp(grid / "run.out");
        expectKept(grid);
        const std::vector<std::string> all = keptRows(fileEndingWith(one / "cube", "_pos"));
        ASSERT_EQ(all.size(), Example{}.bonds.size());
        std::multiset<std::string> seen;
        for (int32_t c = 0; c < 2; ++c) {
            const fs::path slice = fileEndingWith(grid / "cube", "_pos", "files_C00000" + std::to_string(c) + "_");
            ASSERT_FALSE(slice.empty()) << "Captain " << c;
            const std::vector<std::string> rows = keptRows(slice);
            EXPECT_FALSE(rows.empty()) << "Captain " << c << " keeps no bond";
            EXPECT_LT(rows.size(), all.size()) << "Captain " << c << " keeps every bond";
            seen.insert(rows.begin(), rows.end());
        }
        EXPECT_TRUE(seen == std::multiset<std::string>(all.begin(), all.end()))
            << "the Captains' rows are not the portfolio's, once each";
        fs::remove_all(one);
        fs::remove_all(grid);
    }
}

/* The STRESS step on a portfolio kept on three ranks on three hosts gives the SCEN lines of one process, bit for bit. */
TEST(BondPortfolioDistribute, OnThreeHostsAStressStepPricesTheKeptPortfolioAsOneProcessDoes) {
    const std::string mpiexec = TWV_TEST_MPIEXEC;
    qovgt::TestHosts net;
    const std::string missing = threeHostsMissing(&net, mpiexec);
    if (!missing.empty()) GTEST_SKIP() << missing;
    const std::string id = std::to_string(getpid());
    const fs::path one = fs::temp_directory_path() / ("bonddist-stress-one-" + id);
    const fs::path grid = fs::temp_directory_path() / ("bonddist-stress-grid-" + id);
    ASSERT_TRUE(writeKeptStressCopy(one)) << "the example no longer reads as expected";
    ASSERT_TRUE(writeKeptStressCopy(grid));
    ASSERT_EQ(runCopy(one, ""), 0) << slurp(one / "run.log");
    ASSERT_EQ(runCopy(grid, threeHostEnv(net, mpiexec, TAVREL_NETNS_AGENT)), 0)
        << slurp(grid / "run.log") << slurp(grid / "run.out");
    /* the bonds' rows come in the order the Captains' levels are merged, so they are compared as a set of lines */
    auto lines = [](const fs::path& csv) {
        std::multiset<std::string> out;
        std::istringstream in(slurp(csv));
        for (std::string line; std::getline(in, line);) out.insert(line);
        return out;
    };
    const std::multiset<std::string> got = lines(grid / "cube" / "stressscen.csv");
    EXPECT_EQ(got.size(), 2 * Example{}.bonds.size() + 1) << slurp(grid / "cube" / "stressscen.csv");
    EXPECT_TRUE(got == lines(one / "cube" / "stressscen.csv")) << slurp(grid / "cube" / "stressscen.csv");
    if (!HasFailure()) {
        fs::remove_all(one);
        fs::remove_all(grid);
    }
}

}  // namespace

namespace {

/*
** A PORTQUERY step on the kept portfolio loads the cube on the grid and
** answers its query there: the details hold every kept position once,
** with the values of the example's positions file, and the step ends
** with 0.
*/
TEST(BondPortfolioDistribute, APortfolioQueryOnTheKeptCubeGivesEveryPositionsDetails) {
    const fs::path work = fs::temp_directory_path() / ("bonddist-portq-" + std::to_string(getpid()));
    ASSERT_TRUE(writeDistributeCopy(work)) << "the example no longer reads as expected";
    std::string text = slurp(work / "bond-portfolio.qv");
    text += "TAVREL TASK=PORTQUERY CUBE='cube/bonds';\n  OUTPUT OUTDETAILS=mkt.details;\n  QUERY 'Portfolio';\nRUN;\nQUIT;\n"
            "EXPORT TABLE mkt.details TO 'cube/details.csv';\n";
    std::ofstream(work / "bond-portfolio.qv", std::ios::binary | std::ios::trunc) << text;
    ASSERT_EQ(runCopy(work, ""), 0) << slurp(work / "run.log");
    const std::string log = slurp(work / "run.log");
    const size_t step = log.rfind("[975-89]");
    ASSERT_NE(step, std::string::npos) << "the PORTQUERY step reaches the grid\n" << log;
    EXPECT_EQ(log.find("[975-103]", step), std::string::npos) << log.substr(step);
    /* every position of the example once, by its InstID, with its notional */
    const auto column = [](const std::vector<std::string>& header, const std::string& name) {
        for (size_t i = 0; i < header.size(); ++i) {
            std::string h = header[i];
            for (char& ch : h) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            if (h == name) return i;
        }
        return header.size();
    };
    const std::vector<std::vector<std::string>> positions = bondex::rows((Example{}.dir / "data" / "positions.csv").string());
    ASSERT_GT(positions.size(), 1u);
    const size_t id = column(positions[0], "instid"), notional = column(positions[0], "notional");
    ASSERT_LT(id, positions[0].size());
    ASSERT_LT(notional, positions[0].size());
    std::multiset<std::string> want;
    for (size_t r = 1; r < positions.size(); ++r) want.insert(positions[r][id] + " " + std::to_string(std::stod(positions[r][notional])));
    const PriceTable got(slurp(work / "cube" / "details.csv"));
    const size_t gotId = column(got.header, "instid"), gotNotional = column(got.header, "notional");
    ASSERT_LT(gotId, got.header.size()) << slurp(work / "cube" / "details.csv");
    ASSERT_LT(gotNotional, got.header.size()) << slurp(work / "cube" / "details.csv");
    std::multiset<std::string> have;
    for (const std::vector<std::string>& r : got.rows)
        if (r.size() > std::max(gotId, gotNotional)) have.insert(r[gotId] + " " + std::to_string(std::stod(r[gotNotional])));
    EXPECT_EQ(have.size(), got.rows.size()) << "every row has both columns";
    EXPECT_TRUE(have == want) << slurp(work / "cube" / "details.csv");
    if (!HasFailure()) fs::remove_all(work);
}

/* Little-endian bytes of an int32, a double and a counted text, for a descriptor item. */
std::string le32(int32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }
std::string le64(double v) { return std::string(reinterpret_cast<const char*>(&v), 8); }
std::string counted(const std::string& s) { return le32(static_cast<int32_t>(s.size())) + s; }

size_t countOf(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

/* The descriptor at path written again, its "Results" item holding results; false when that fails. */
bool replaceResults(const fs::path& path, const std::string& results) { return descitems::replaceItem(path, L"Results", results); }

/*
** A STRESS step on a kept cube whose descriptor lists a stored result set
** (set A with the scenario UP of one horizon) that its node files do not
** hold: the grid keeps no such scenario, and the step's SUMMARY of the
** portfolio is the one the same step gives on the descriptor as the
** DISTRIBUTE step wrote it (no result set).
*/
TEST(BondPortfolioDistribute, AStressStepOnACubeListingAResultSetItsFilesDoNotHoldSumsThePortfolioAsWithoutIt) {
    const fs::path work = fs::temp_directory_path() / ("bonddist-sets-" + std::to_string(getpid()));
    ASSERT_TRUE(writeDistributeCopy(work)) << "the example no longer reads as expected";
    ASSERT_TRUE(edit(work / "bond-portfolio.qv", "INSTDATA=mkt.positions", "INSTDATA=mkt.positions CURRENTDATA=mkt.basecase"));
    ASSERT_EQ(runCopy(work, ""), 0) << slurp(work / "run.log");
    struct Case {
        const char* name;
        std::string results;     /* the "Results" item */
    };
    const std::string none = le32(0);
    const std::string setA = le32(1) + counted("A") + le64(23390) + le64(0) + le32(1) + std::string("\0\0", 2) + le32(0) +
                             counted("UP") + counted("") + le32(1) + le32(0) + le64(23400) + le32(1) + std::string(64, ' ');
    const Case cases[] = {
        {"no result set", none},
        {"result set A", setA},
    };
    std::vector<std::string> sums;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(replaceResults(work / "cube" / "bonds.rskcdesc", c.results));
        std::ofstream(work / "bond-portfolio.qv", std::ios::binary | std::ios::trunc)
            << "LIBRARY mkt 'data';\nTAVREL TASK=STRESS CUBE='cube/bonds';\n  OUTPUT SUMMARY=mkt.stresssum;\n"
               "  QUERY 'Portfolio';\nRUN;\nQUIT;\nEXPORT TABLE mkt.stresssum TO 'cube/sum.csv';\n";
        const int status = runCopy(work, "");
        const std::string log = slurp(work / "run.log");
        EXPECT_EQ(status, 0) << log;
        EXPECT_EQ(countOf(log, "Step ended: TAVREL return code 0"), 1u) << log;
        sums.push_back(slurp(work / "cube" / "sum.csv"));
    }
    ASSERT_EQ(sums.size(), 2u);
    EXPECT_FALSE(sums[0].empty());
    EXPECT_EQ(sums[1], sums[0]);
    if (!HasFailure()) fs::remove_all(work);
}

}  // namespace

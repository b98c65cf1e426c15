/*
** STRESS runs through quvirel of a copy of the bond example in which some
** rates are risk factors with lags (a time grid on the variable): the
** market-state row carries a lag slot behind each of them, which the cube's
** stored base case (from a states table that gives each rate's value alone)
** does not. The STRESS step's base case must be the PRICE step's, slot for
** slot: every bond's base value under STRESS equals its base-case price of
** the PRICE step and the discounting of the example's base case, and every
** scenario's value that of its shifted curve; on three hosts, the same rows.
*/
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "bond-portfolio/bondrun_test.h"
#include "client/front/bondtail_test.h"

namespace {

namespace fs = std::filesystem;
using namespace bondrun;
using namespace bondtail;

constexpr int kEur1Y = 2, kUsd2Y = 13; /* places in the 30 zero rates (EUR, USD, GBP) */
constexpr double kUp = 0.05, kDown = -0.05;

struct LagCase {
    const char* name;
    std::vector<std::string> lagged; /* variables made risk factors with the grid LAGS */
    const char* gridItems;           /* the rows of JQX_TIMEGRID_ITEM for LAGS */
    bool history;                    /* the base-case table also holds a year of daily history */
};

void PrintTo(const LagCase& c, std::ostream* os) { *os << c.name; }

const LagCase kCases[] = {
    {"OneLagOnOneRate", {"EUR_Z2Y"}, "LAGS,1,1,TG4\n", false},
    {"TwoLagsOnTwoRates", {"EUR_Z3M", "USD_Z5Y"}, "LAGS,1,6,TG3\nLAGS,2,1,TG4\n", false},
    {"LagHistoryOnTwoRates", {"EUR_Z2Y", "USD_Z5Y"}, "LAGS,1,6,TG3\nLAGS,2,1,TG4\n", true},
};

/*
** 400 daily rows before the base case's date in the base-case table (the
** project's history): every value 0.5 above the base case's, so a lag value
** written into a neighbouring rate's slot moves that rate far off its curve.
*/
bool addHistory(const fs::path& work) {
    const fs::path table = work / "data" / "basecase.csv";
    const std::string text = slurp(table);
    const size_t row = text.find('\n');
    if (row == std::string::npos) return false;
    const std::string header = text.substr(0, row + 1), baseRow = text.substr(row + 1);
    const size_t comma = baseRow.find(',');
    if (comma == std::string::npos) return false;
    const int date = std::stoi(baseRow.substr(0, comma));
    std::string values;
    for (size_t at = comma; at != std::string::npos;) {
        const size_t next = baseRow.find_first_of(",\n", at + 1);
        const std::string cell = baseRow.substr(at + 1, next == std::string::npos ? std::string::npos : next - at - 1);
        if (!cell.empty()) values += "," + std::to_string(std::stod(cell) + 0.5);
        at = next != std::string::npos && baseRow[next] == ',' ? next : std::string::npos;
    }
    std::string out = header;
    for (int d = date - 400; d < date; ++d) out += std::to_string(d) + values + "\n";
    std::ofstream(table, std::ios::binary | std::ios::trunc) << out << baseRow;
    return true;
}

/* The copy's environment with the variables of c of kind K2 and lagged over the grid LAGS. False when a name is not found. */
bool addLags(const fs::path& work, const LagCase& c) {
    const fs::path vars = work / "environment" / "JQX_VARIABLE.csv";
    std::string text = slurp(vars);
    for (const std::string& v : c.lagged) {
        const size_t row = text.find("\n" + v + ",");
        if (row == std::string::npos) return false;
        const size_t kind = text.find(",K1,", row);
        if (kind == std::string::npos || kind > text.find('\n', row + 1)) return false;
        text.replace(kind, 4, ",K2,");
    }
    std::ofstream(vars, std::ios::binary | std::ios::trunc) << text;
    std::ofstream(work / "environment" / "JQX_TIMEGRID.csv", std::ios::binary) << "TIMEGRID_NM\nLAGS\n";
    std::ofstream(work / "environment" / "JQX_TIMEGRID_ITEM.csv", std::ios::binary)
        << "PARENT_NM,TIMEGRID_ITEM_NM,TIME_UOM_AMT,TIME_UOM_CD\n"
        << c.gridItems;
    std::ofstream grids(work / "environment" / "JQX_VARIABLE_TIMEGRID.csv", std::ios::binary);
    grids << "PARENT_NM,VARIABLE_TIMEGRID_NM\n";
    for (const std::string& v : c.lagged) grids << v << ",LAGS\n";
    return true;
}

/*
** The copy at work with the lags of c, its PRICE step keeping the cube by
** position, without its QUERY step, then a STRESS step under UP
** (EUR_Z1Y + 5 %) and DOWN (USD_Z2Y - 5 %) whose scenario results go to
** cube/sscen.csv. False when the example no longer reads as expected.
*/
bool lagCopy(const fs::path& work, const LagCase& c) {
    fs::remove_all(work);
    fs::create_directories(work.parent_path());
    fs::copy(Example{}.dir, work, fs::copy_options::recursive);
    if (!addLags(work, c) || (c.history && !addHistory(work))) return false;
    char shifts[128];
    std::snprintf(shifts, sizeof shifts, "scenario_name,_name_,_value_\nUP,EUR_Z1Y,%.17g\nDOWN,USD_Z2Y,%.17g\n", kUp,
                  kDown);
    std::ofstream(work / "data" / "shifts.csv", std::ios::binary) << shifts;
    const fs::path program = work / "bond-portfolio.qv";
    if (!edit(program, "FILESPREFIX='cube/files';", "FILESPREFIX='cube/files' DISTRIBUTE_POSITIONS=YES;")) return false;
    std::string text = slurp(program);
    const size_t query = text.find("/* the queries of the cube");
    if (query == std::string::npos) return false;
    text.erase(query);
    text +=
        "IMPORT TABLE mkt.shifts FROM 'data/shifts.csv' COLUMNS=(scenario_name $ 12, _name_ $ 32);\n"
        "TAVREL TASK=STRESS CUBE='cube/bonds';\n"
        "  OUTPUT SCEN=mkt.sscen SCENARIOANALYSISDATA=mkt.shifts;\n"
        "  CROSSCLASSVARS InstID;\n  QUERY 'By bond' InstID;\n"
        "RUN;\nQUIT;\nEXPORT TABLE mkt.sscen TO 'cube/sscen.csv';\n";
    std::ofstream(program, std::ios::binary | std::ios::trunc) << text;
    return true;
}

class BondStressLags : public testing::TestWithParam<LagCase> {};

TEST_P(BondStressLags, TheBaseCaseIsThePriceStepsSlotForSlot) {
    const LagCase& c = GetParam();
    const fs::path work =
        fs::temp_directory_path() / ("bondstresslag-" + std::string(c.name) + "-" + std::to_string(getpid()));
    ASSERT_TRUE(lagCopy(work, c)) << "the example no longer reads as expected";
    ASSERT_EQ(runCopy(work, ""), 0) << slurp(work / "run.log");
    const Example ex;
    std::vector<double> base(30);
    for (size_t k = 0; k < 30; ++k) base[k] = std::stod(ex.states[1][ex.first + k]);
    std::vector<std::vector<double>> states{base, base, base};
    states[1][kEur1Y] += kUp;
    states[2][kUsd2Y] += kDown;
    /*
    ** the PRICE step's base-case price of every bond (state 0); every price
    ** of the step is its state's curve discounted by hand, whatever lags and
    ** history the rates have
    */
    std::map<size_t, double> priced;
    size_t prices = 0;
    for (const auto& r : csvRows(work / "cube" / "prices.csv")) {
        const size_t bond = std::stoul(r.at("InstID").substr(1)) - 1;
        const int32_t state = std::stoi(r.at("StateNumber"));
        ASSERT_LT(bond, ex.bonds.size());
        ASSERT_LE(state, ex.scenarioStates());
        const double want = ex.want(bond, state + 1);
        EXPECT_NEAR(csvNumber(r.at("VALUE")), want, 1e-9 * want) << r.at("InstID") << " state " << state;
        if (state == 0) priced[bond] = csvNumber(r.at("VALUE"));
        ++prices;
    }
    ASSERT_EQ(priced.size(), ex.bonds.size()) << slurp(work / "run.log");
    EXPECT_EQ(prices, ex.bonds.size() * static_cast<size_t>(ex.scenarioStates() + 1));
    int rows = 0;
    for (const auto& r : csvRows(work / "cube" / "sscen.csv")) {
        const size_t bond = std::stoul(r.at("InstID").substr(1)) - 1;
        const int scenario = std::stoi(r.at("ResultNumber"));
        ASSERT_LT(bond, ex.bonds.size());
        ASSERT_TRUE(scenario == 1 || scenario == 2) << scenario;
        const bondex::Bond& b = ex.bonds[bond];
        const size_t at = 10 * bondex::currencyIndex(b.currency);
        const double baseValue = bondex::valueInEuro(b, base.data() + at);
        const double want = bondex::valueInEuro(b, states[static_cast<size_t>(scenario)].data() + at);
        EXPECT_EQ(csvNumber(r.at("BaseCaseValue")), priced.at(bond)) << r.at("InstID");
        EXPECT_NEAR(csvNumber(r.at("BaseCaseValue")), baseValue, 1e-9 * baseValue) << r.at("InstID");
        EXPECT_NEAR(csvNumber(r.at("Value")), want, 1e-9 * want) << r.at("InstID") << " scenario " << scenario;
        ++rows;
    }
    EXPECT_EQ(rows, static_cast<int>(2 * ex.bonds.size())) << slurp(work / "run.log");
    if (!HasFailure()) fs::remove_all(work);
}

/* On three ranks on three test hosts the lagged copy's scenario rows are those of one process, bit for bit. */
TEST(BondStressLagsOnHosts, TheRowsAreThoseOfOneProcess) {
    const std::string mpiexec = TWV_TEST_MPIEXEC;
    qovgt::TestHosts net;
    const std::string missing = threeHostsMissing(&net, mpiexec);
    if (!missing.empty()) GTEST_SKIP() << missing;
    const std::string env = threeHostEnv(net, mpiexec, TAVREL_NETNS_AGENT);
    const fs::path dir = fs::temp_directory_path() / ("bondstresslaghosts-" + std::to_string(getpid()));
    const LagCase& c = kCases[1];
    ASSERT_TRUE(lagCopy(dir / "one", c));
    ASSERT_TRUE(lagCopy(dir / "grid", c));
    ASSERT_EQ(runCopy(dir / "one", ""), 0) << slurp(dir / "one" / "run.log");
    ASSERT_EQ(runCopy(dir / "grid", env), 0) << slurp(dir / "grid" / "run.log") << slurp(dir / "grid" / "run.out");
    const auto one = sortedLines(dir / "one" / "cube" / "sscen.csv");
    EXPECT_EQ(one.size(), 2 * Example{}.bonds.size() + 1);
    EXPECT_EQ(sortedLines(dir / "grid" / "cube" / "sscen.csv"), one);
    if (!HasFailure()) fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Lags, BondStressLags, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<LagCase>& i) { return std::string(i.param.name); });

}  // namespace

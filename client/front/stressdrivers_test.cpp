/*
** A STRESS step whose scenario moves a driver: the environment defines the
** driver KEYRATES over the instrument variable KeyRate, which each bond of
** the example names one point of its curve with. The grid collects the
** distinct KeyRate values of the cube's positions on every Captain, the
** General sends the client their union, and the client shifts exactly the
** risk factors those values name. Every bond's value under the shift is
** recomputed here from its curve with those points moved, on one process
** and on three test hosts, where the values lie on two Captains.
*/
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "bond-portfolio/bondrun_test.h"
#include "testgrid/netns.h"

namespace {

namespace fs = std::filesystem;
using namespace bondrun;

const char* const kPillars[3] = {"_Z2Y", "_Z5Y", "_Z10Y"};
constexpr double kShift[2] = {0.01, -0.004};
const char* const kScenarios[2] = {"KEYUP", "KEYDOWN"};

void append(const fs::path& file, const std::string& lines) { std::ofstream(file, std::ios::binary | std::ios::app) << lines; }

/* The key rate of bond n: one of three points of its own curve. */
std::string keyRate(const bondex::Bond& b, size_t n) { return b.currency + kPillars[(n / 3) % 3]; }

/*
** A copy of the example at work with the driver and the bonds' key rates,
** priced keeping its positions, then the STRESS step of the two driver
** shifts with a query by bond, SCENDATA exported to cube/stressscen.csv.
*/
int runDriverStress(const fs::path& work, const std::string& env) {
    fs::remove_all(work);
    fs::copy(Example{}.dir, work, fs::copy_options::recursive);
    const fs::path e = work / "environment";
    append(e / "JQX_VARIABLE.csv", "KeyRate,Curve point the bond moves with,K2,D2,R3,32,,,IT0,ML0,CT0,RU0,SM0\n");
    append(e / "JQX_INSTRUMENT_ITEM_VARIABLE.csv", "FIXED_ANNUAL,KeyRate\nFIXED_SEMI,KeyRate\n");
    append(e / "JQX_DS_INSTRUMENT_ITEM.csv", "PORTFOLIO,KeyRate,KEYRATE\n");
    std::ofstream(e / "JQX_DRIVER.csv", std::ios::binary) << "DRIVER_NM,LABEL_TXT,LEVEL\nKEYRATES,Key rates of the book,1\n";
    std::ofstream(e / "JQX_DRIVER_INSTVAR.csv", std::ios::binary) << "PARENT_NM,INSTVAR_NM\nKEYRATES,KeyRate\n";
    /* the positions with their key rates */
    const Example ex;
    const std::vector<std::vector<std::string>> rows = bondex::rows((work / "data" / "positions.csv").string());
    std::string positions;
    for (size_t r = 0; r < rows.size(); ++r) {
        for (const std::string& c : rows[r]) positions += c + ",";
        positions += r == 0 ? "KEYRATE" : keyRate(ex.bonds[r - 1], r - 1);
        positions += "\n";
    }
    std::ofstream(work / "data" / "positions.csv", std::ios::binary | std::ios::trunc) << positions;

    std::string program = slurp(work / "bond-portfolio.qv");
    const std::string columns = "COLUMNS=(INSTID $ 8, INSTTYPE $ 32, CURRENCY $ 3)";
    const std::string prefix = "FILESPREFIX='cube/files';";
    const size_t cols = program.find(columns);
    const size_t queries = program.find("/* the queries of the cube");
    if (cols == std::string::npos || queries == std::string::npos) return -1;
    program.erase(queries);
    program.replace(cols, columns.size(), "COLUMNS=(INSTID $ 8, INSTTYPE $ 32, CURRENCY $ 3, KEYRATE $ 32)");
    const size_t at = program.find(prefix);
    if (at == std::string::npos) return -1;
    program.replace(at, prefix.size(), "FILESPREFIX='cube/files' DISTRIBUTE_POSITIONS=YES;");
    std::string shifts = "scenario_name,_name_,_value_\n";
    for (int s = 0; s < 2; ++s) shifts += std::string(kScenarios[s]) + ",KEYRATES," + std::to_string(kShift[s]) + "\n";
    std::ofstream(work / "data" / "shifts.csv", std::ios::binary | std::ios::trunc) << shifts;
    program += "IMPORT TABLE mkt.shifts FROM 'data/shifts.csv' COLUMNS=(scenario_name $ 12, _name_ $ 32);\n"
               "TAVREL TASK=STRESS CUBE='cube/bonds';\n"
               "  OUTPUT SCEN=mkt.stressscen SCENARIOANALYSISDATA=mkt.shifts;\n"
               "  CROSSCLASSVARS InstID;\n  QUERY 'By bond' InstID;\n"
               "RUN;\nQUIT;\nEXPORT TABLE mkt.stressscen TO 'cube/stressscen.csv';\n";
    std::ofstream(work / "bond-portfolio.qv", std::ios::binary | std::ios::trunc) << program;
    return runCopy(work, env);
}

/* Each bond's SCENDATA rows against its value with the driver's points moved; the rows checked. */
void expectDriverShifts(const fs::path& work) {
    const Example ex;
    /* the driver's risk factors: the distinct key rates over the book */
    std::set<std::string> moved;
    for (size_t n = 0; n < ex.bonds.size(); ++n) moved.insert(keyRate(ex.bonds[n], n));
    ASSERT_EQ(moved.size(), 9u);
    std::map<std::string, std::vector<double>> want;   /* InstID: value under each shift */
    const std::vector<std::vector<std::string>> positions = bondex::rows((work / "data" / "positions.csv").string());
    for (size_t n = 0; n < ex.bonds.size(); ++n) {
        double z[30];
        for (int k = 0; k < 30; ++k) z[k] = std::stod(ex.states[1][ex.first + static_cast<size_t>(k)]);
        for (int s = 0; s < 2; ++s) {
            double m[30];
            for (int k = 0; k < 30; ++k)
                m[k] = z[k] + (moved.count(ex.states[0][ex.first + static_cast<size_t>(k)]) != 0 ? kShift[s] : 0.0);
            want[positions[n + 1][0]].push_back(
                bondex::valueInEuro(ex.bonds[n], m + 10 * bondex::currencyIndex(ex.bonds[n].currency)));
        }
    }
    const std::vector<std::vector<std::string>> scen = bondex::rows((work / "cube" / "stressscen.csv").string());
    ASSERT_EQ(scen.size(), 2 * ex.bonds.size() + 1) << slurp(work / "cube" / "stressscen.csv");
    const std::vector<std::string>& head = scen[0];
    auto col = [&](const char* name) { return static_cast<size_t>(std::find(head.begin(), head.end(), name) - head.begin()); };
    const size_t id = col("InstID"), analysis = col("AnalysisNumber"), value = col("Value"), base = col("BaseCaseValue");
    ASSERT_LT(std::max({id, analysis, value, base}), head.size());
    int checked = 0, movedBonds = 0;
    for (size_t r = 1; r < scen.size(); ++r) {
        const std::vector<std::string>& row = scen[r];
        SCOPED_TRACE(row[id] + " shift " + row[analysis]);
        ASSERT_EQ(want.count(row[id]), 1u);
        const int s = std::stoi(row[analysis]) - 1;
        ASSERT_TRUE(s == 0 || s == 1);
        const double expected = want[row[id]][static_cast<size_t>(s)];
        EXPECT_LE(std::fabs(std::stod(row[value]) - expected), 1e-9 * std::fabs(expected)) << row[value] << " against " << expected;
        movedBonds += std::fabs(std::stod(row[value]) - std::stod(row[base])) > 1e-6 * std::fabs(expected);
        ++checked;
    }
    EXPECT_EQ(checked, 2 * static_cast<int>(ex.bonds.size()));
    /* the bonds shorter than every key rate keep their value; the others move */
    EXPECT_GT(movedBonds, static_cast<int>(ex.bonds.size()));
}

TEST(StressDrivers, ADriverShiftMovesThePointsThePositionsNameOnOneProcessAndOnThreeHosts) {
    const fs::path one = fs::temp_directory_path() / ("stressdrv-one-" + std::to_string(getpid()));
    ASSERT_EQ(runDriverStress(one, ""), 0) << slurp(one / "run.log");
    expectDriverShifts(one);
    fs::remove_all(one);

    const std::string mpiexec = TWV_TEST_MPIEXEC;
    if (mpiexec.empty() || access(mpiexec.c_str(), X_OK) != 0) GTEST_SKIP() << "no mpiexec";
    qovgt::TestHosts net;
    std::string why;
    if (!net.up(3, &why)) GTEST_SKIP() << "no test hosts: " << why;
    const fs::path grid = fs::temp_directory_path() / ("stressdrv-grid-" + std::to_string(getpid()));
    ASSERT_EQ(runDriverStress(grid, hostsEnv(net, 3, mpiexec, TAVREL_NETNS_AGENT)), 0)
        << slurp(grid / "run.log") << slurp(grid / "run.out");
    expectDriverShifts(grid);
    fs::remove_all(grid);
}

}  // namespace

/*
** The stress example (examples/bond-stress) through quvirel: the bond
** portfolio priced into a cube that keeps its positions, then a STRESS step
** under the named scenarios of its CSV table. Each scenario's value and
** profit and loss, for the portfolio and by instrument type, is checked
** against the bonds discounted here on the curves the test builds itself
** from the table (a change type ABS adds the value to the base case's
** rate, VALUE replaces it). A row naming a risk factor the run does not
** have is named in the log and the program ends with a non-zero status,
** the other rows still applied.
*/
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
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
using bondtail::csvRows;

const fs::path kExamples = fs::path(TAVREL_SOURCE_DIR) / "examples";

/* The two examples side by side at work (the stress example reads the first one's files); its folder. */
fs::path copyExamples(const fs::path& work) {
    fs::remove_all(work);
    fs::create_directories(work);
    for (const char* name : {"bond-portfolio", "bond-stress"})
        fs::copy(kExamples / name, work / name, fs::copy_options::recursive);
    return work / "bond-stress";
}

/* Run the stress example's program in its folder, with env's settings; the exit status of quvirel (-1 when it did not exit). */
int runStress(const fs::path& dir, const std::string& env = "") {
    const std::string command = "cd '" + dir.string() + "' && " + env + " timeout 300 '" + QUVIREL_PROGRAM +
                                "' --log run.log bond-stress.qv > run.out 2>&1";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

/* The base case's 30 rates. */
std::vector<double> baseRates(const Example& ex) {
    const auto first = ex.states[1].begin() + static_cast<std::ptrdiff_t>(ex.first);
    std::vector<double> rates;
    for (auto at = first; at != first + 30; ++at) rates.push_back(std::stod(*at));
    return rates;
}

/* One scenario of the table: its name and the 30 rates it leads to from the base case. */
struct Scenario {
    std::string name;
    std::vector<double> rates;
};

/* The scenarios of a table in its order, built from the example's base case; rows of unknown factors are left out. */
std::vector<Scenario> scenariosOf(const fs::path& csv, const Example& ex) {
    const std::vector<double> base = baseRates(ex);
    std::map<std::string, size_t> factor;
    for (size_t k = 0; k < 30; ++k) factor[ex.states[0][ex.first + k]] = k;
    std::vector<Scenario> out;
    for (const auto& r : csvRows(csv)) {
        if (out.empty() || out.back().name != r.at("scenario_name")) out.push_back({r.at("scenario_name"), base});
        const auto f = factor.find(r.at("_name_"));
        if (f == factor.end()) continue;
        const double v = std::stod(r.at("_value_"));
        double& rate = out.back().rates[f->second];
        rate = r.at("_type_") == "VALUE" ? v : rate + v;
    }
    return out;
}

/* The portfolio's and each instrument type's value on the given 30 rates ("+" is the portfolio). */
std::map<std::string, double> valuesOn(const Example& ex, const std::vector<double>& rates) {
    const std::vector<std::vector<std::string>> positions = bondex::rows((ex.dir / "data" / "positions.csv").string());
    std::map<std::string, double> sums;
    for (size_t n = 0; n < ex.bonds.size(); ++n) {
        const bondex::Bond& b = ex.bonds[n];
        const double v = bondex::valueInEuro(b, rates.data() + 10 * bondex::currencyIndex(b.currency));
        sums["+"] += v;
        sums[positions[n + 1][1]] += v;
    }
    return sums;
}

void expectClose(double got, double want, const std::string& what) {
    EXPECT_NEAR(got, want, 1e-12 * std::fabs(want)) << what;
}

/*
** The step's P/L table against the test's own repricing: one row per group
** and scenario, in the table's order of scenarios, named by it; the value,
** the base-case value and the P/L to 1e-12 relative. The scenarios checked.
*/
size_t expectStressTable(const fs::path& dir, const std::vector<Scenario>& scenarios) {
    const Example ex;
    const std::map<std::string, double> base = valuesOn(ex, baseRates(ex));
    const auto rows = csvRows(dir / "cube" / "stresspl.csv");
    EXPECT_EQ(rows.size(), base.size() * scenarios.size()) << bondrun::slurp(dir / "run.log");
    size_t checked = 0;
    for (const auto& r : rows) {
        const size_t k = static_cast<size_t>(std::stol(r.at("AnalysisNumber"))) - 1;
        if (k >= scenarios.size()) {
            ADD_FAILURE() << "a scenario the table does not have: " << r.at("AnalysisNumber");
            continue;
        }
        const std::string group = r.at("InstType");
        SCOPED_TRACE(group + " " + scenarios[k].name);
        EXPECT_NE(r.at("ResultName").find(scenarios[k].name), std::string::npos) << r.at("ResultName");
        const double want = valuesOn(ex, scenarios[k].rates).at(group);
        expectClose(csvNumber(r.at("Value")), want, "Value");
        expectClose(csvNumber(r.at("BaseCaseValue")), base.at(group), "BaseCaseValue");
        expectClose(csvNumber(r.at("PL")), want - base.at(group), "PL");
        ++checked;
    }
    return checked;
}

TEST(BondStressExample, EachScenariosProfitIsTheBondsRepricedUnderItsCurves) {
    const fs::path work = fs::temp_directory_path() / ("bondstressex-" + std::to_string(getpid()));
    const fs::path dir = copyExamples(work);
    ASSERT_EQ(runStress(dir), 0) << slurp(dir / "run.log");
    const std::vector<Scenario> scenarios = scenariosOf(dir / "data" / "scenarios.csv", Example{});
    ASSERT_EQ(scenarios.size(), 4u) << "PARALLEL_UP, USD_DOWN, TWIST, EUR_FLAT";
    EXPECT_EQ(expectStressTable(dir, scenarios), 12u);
    /* SUMMARY: the base case of each group, every bond priced */
    const Example ex;
    const std::map<std::string, double> base = valuesOn(ex, baseRates(ex));
    const auto summary = csvRows(dir / "cube" / "stresssum.csv");
    ASSERT_EQ(summary.size(), base.size());
    for (const auto& r : summary) {
        expectClose(csvNumber(r.at("MtM")), base.at(r.at("InstType")), "MtM of " + r.at("InstType"));
        EXPECT_EQ(r.at("NMissing"), "0");
    }
    /* the tables as the example keeps them beside its program */
    for (const char* t : {"stresspl", "stresssum"})
        EXPECT_EQ(slurp(dir / "cube" / (std::string(t) + ".csv")),
                  slurp(kExamples / "bond-stress" / (std::string(t) + "-reference.csv")))
            << t;
    if (!HasFailure()) fs::remove_all(work);
}

/*
** A row naming a risk factor the run lacks: the log names the factor, its
** table and row, the program ends with the warning status 4, and every
** other row is still applied (a scenario of that row alone is left out).
*/
TEST(BondStressExample, ARowOfAnUnknownFactorIsNamedAndTheProgramEndsNonZero) {
    struct Case {
        const char* name;
        const char* after; /* the row is put after the last row of this scenario */
        const char* row;
    };
    const Case cases[] = {
        {"a scenario of the unknown factor alone", "EUR_FLAT", "BAD,NO_SUCH_RATE,ABS,0.01"},
        {"the unknown factor among known ones", "USD_DOWN", "USD_DOWN,NO_SUCH_RATE,ABS,0.01"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path work = fs::temp_directory_path() / ("bondstressbad-" + std::to_string(getpid()));
        const fs::path dir = copyExamples(work);
        std::vector<std::string> lines;
        {
            std::ifstream in(dir / "data" / "scenarios.csv");
            for (std::string l; std::getline(in, l);) lines.push_back(l);
        }
        size_t at = lines.size();
        while (at > 0 && lines[at - 1].rfind(std::string(c.after) + ",", 0) != 0) --at;
        ASSERT_GT(at, 0u) << "the example's table has no scenario " << c.after;
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), c.row);
        {
            std::ofstream out(dir / "data" / "scenarios.csv", std::ios::binary | std::ios::trunc);
            for (const std::string& l : lines) out << l << "\n";
        }
        EXPECT_EQ(runStress(dir), 4) << slurp(dir / "run.log");
        const std::string log = slurp(dir / "run.log");
        EXPECT_NE(log.find("[975-249] The variable is not a variable of the run; the row is skipped (variable, table, "
                           "row): NO_SUCH_RATE SCENARIOANALYSISDATA"),
                  std::string::npos)
            << log;
        std::vector<Scenario> scenarios = scenariosOf(dir / "data" / "scenarios.csv", Example{});
        if (scenarios.back().name == "BAD") scenarios.pop_back();
        ASSERT_EQ(scenarios.size(), 4u);
        EXPECT_EQ(expectStressTable(dir, scenarios), 12u);
        if (!HasFailure()) fs::remove_all(work);
    }
}

/*
** A table of n scenarios in place of the example's: scenario k shifts every
** curve by (k + 1) basis points, every third one sets the USD curve's 2-year
** rate to a value instead, so that no two scenarios price alike.
*/
void writeScenarios(const fs::path& dir, int n) {
    const Example ex;
    std::ofstream out(dir / "data" / "scenarios.csv", std::ios::binary | std::ios::trunc);
    out << "scenario_name,_name_,_type_,_value_\n";
    for (int k = 0; k < n; ++k) {
        const std::string name = "S" + std::to_string(k + 1);
        for (size_t f = 0; f < 30; ++f) {
            const std::string& factor = ex.states[0][ex.first + f];
            if (k % 3 == 2 && factor == "USD_Z2Y")
                out << name << "," << factor << ",VALUE," << 0.03 + 0.0002 * k << "\n";
            else out << name << "," << factor << ",ABS," << 0.0001 * (k + 1) << "\n";
        }
    }
}

/*
** More scenarios than the answer has rows (a portfolio row and one per
** instrument type stand for every scenario): each scenario's P/L is the
** bonds repriced under its curves, in one process and on three hosts alike.
*/
void expectManyScenarios(const std::string& stem, const std::string& env) {
    for (int n : {6, 40}) {
        SCOPED_TRACE(std::to_string(n) + " scenarios");
        const fs::path work = fs::temp_directory_path() / (stem + std::to_string(n) + "-" + std::to_string(getpid()));
        const fs::path dir = copyExamples(work);
        writeScenarios(dir, n);
        ASSERT_EQ(runStress(dir, env), 0) << slurp(dir / "run.log") << slurp(dir / "run.out");
        const std::vector<Scenario> scenarios = scenariosOf(dir / "data" / "scenarios.csv", Example{});
        ASSERT_EQ(scenarios.size(), static_cast<size_t>(n));
        EXPECT_EQ(expectStressTable(dir, scenarios), 3u * static_cast<size_t>(n));
        if (!::testing::Test::HasFailure()) fs::remove_all(work);
    }
}

TEST(BondStressExample, ManyScenariosEachGetTheirOwnProfit) { expectManyScenarios("bondstressmany", ""); }

TEST(BondStressExampleGrid, OnThreeHostsManyScenariosEachGetTheirOwnProfit) {
    const std::string mpiexec = TWV_TEST_MPIEXEC;
    qovgt::TestHosts net;
    const std::string missing = threeHostsMissing(&net, mpiexec);
    if (!missing.empty()) GTEST_SKIP() << missing;
    expectManyScenarios("bondstressmanygrid", threeHostEnv(net, mpiexec, TAVREL_NETNS_AGENT));
}

}  // namespace

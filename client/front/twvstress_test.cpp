/*
** A STRESS step through quvirel on the one-process grid: the bond
** portfolio example priced with its positions kept in the cube, then a
** STRESS step on that cube. The front end reads the stored cube whole (its
** objects in the bundle's order, the stored output variables of an
** unchanged environment) and hands the run to the grid, which loads the
** stored positions, builds the pricing program, takes the stored base case
** back transformed, runs its query step and ends the chain on every node:
** the step ends with 0 and no error. The run works on a copy of the
** example. The last test runs the step's queries on test hosts too.
*/
#include <gtest/gtest.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bond-portfolio/bondrun_test.h"
#include "testgrid/netns.h"

namespace {

namespace fs = std::filesystem;
using namespace bondrun;

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

/*
** The program of the example's copy at work without its queries, its
** PRICE step keeping the positions on the grid for the steps that follow;
** empty when the program lacks its FILESPREFIX= or its queries.
*/
std::string stressProgram(const fs::path& work) {
    std::string program = slurp(work / "bond-portfolio.qv");
    const std::string prefix = "FILESPREFIX='cube/files';";
    const size_t at = program.find(prefix);
    const size_t queries = program.find("/* the queries of the cube");
    if (at == std::string::npos || queries == std::string::npos) return "";
    program.erase(queries);
    program.replace(at, prefix.size(), "FILESPREFIX='cube/files' DISTRIBUTE_POSITIONS=YES;");
    return program;
}

TEST(StressStep, AStressStepOnThePricedCubeRunsItsWholeChainOnTheGrid) {
    const fs::path work = fs::temp_directory_path() / ("stressstep-" + std::to_string(getpid()));
    fs::remove_all(work);
    fs::copy(Example{}.dir, work, fs::copy_options::recursive);
    std::string program = stressProgram(work);
    ASSERT_FALSE(program.empty()) << "the example's program has its FILESPREFIX= and its queries";
    program += "TAVREL TASK=STRESS CUBE='cube/bonds' DEBUG;\n  OUTPUT SUMMARY=mkt.stresssum;\nRUN;\nQUIT;\n";
    std::ofstream(work / "bond-portfolio.qv", std::ios::binary | std::ios::trunc) << program;
    const int status = runCopy(work, "");
    const std::string log = slurp(work / "run.log");

    /* the STRESS step's part of the log: after the pricing step's end (both steps end their sequence with 975/12) */
    const std::vector<std::string> all = lines(log);
    size_t from = 0, ends = 0;
    for (size_t i = 0; i < all.size(); ++i)
        if (all[i].find("[975-12]") != std::string::npos && ends++ == 0) from = i;
    ASSERT_GT(from, 0u) << "the pricing step did not complete\n" << log;
    EXPECT_EQ(ends, 2u) << "the STRESS sequence ran to its end\n" << log;
    std::string traced;
    bool reached = false;
    std::vector<std::string> refusals;   /* the grid's own errors, then the client's */
    for (size_t i = from + 1; i < all.size(); ++i) {
        const std::string& l = all[i];
        if (l.find("[975-545]") != std::string::npos) traced += l.substr(l.rfind(' ') + 1) + " ";
        if (l.find("[975-89]") != std::string::npos) reached = true;
        if (l.rfind("ERROR:", 0) == 0) refusals.push_back(l);
        for (const char* front : {"[975-432]", "[990-3]", "STRESS_CUBE", "STRESS_OUTVARS"})
            EXPECT_EQ(l.find(front), std::string::npos) << "refused before the grid: " << l;
    }
    EXPECT_EQ(traced, "VERSION OPTIONS NNODES CUBEINFO OUTPUT MKTVARDESCS HORIZONS CFDATES FXSPOTS BASECASE "
                      "CLASSVARS MACHINENAMES HIERARCHY INSTTYPEWITHPOS STATISTICS COMPVARS UIDEFAULTS "
                      "BENCHMARKDESCS SCHEMA CPTYVARDESCS CPTYOUTVARDESCS MITVARDESCS ECONDATA UIEXTLINKS "
                      "USERFILES OUTVARS ")
        << log;
    EXPECT_NE(log.find("[975-546] Cube record read or written (operation, kind, index or machine, name): READ "
                       "INSTVARINFO 0 InstID"),
              std::string::npos)
        << "the kept positions are read\n"
        << log;
    EXPECT_TRUE(reached) << log;
    EXPECT_EQ(status, 0) << log;
    std::string errors;
    for (const std::string& r : refusals) errors += r + "\n";
    EXPECT_TRUE(errors.empty()) << errors;
    bool ended = false;
    for (size_t i = from + 1; i < all.size(); ++i) ended = ended || all[i].find("Step ended: TAVREL return code 0") != std::string::npos;
    EXPECT_TRUE(ended) << log;
    fs::remove_all(work);
}

/*
** A STRESS step with a scenario-analysis table of three shifts of every
** curve point: the client reads the scenarios over the stored cube's
** market variables, computes their states and sends them; the grid takes
** them on every node, activates them all and prices the kept bonds, the
** base case first and then the scenarios, the client answered at the end
** of the activation; the step ends with 0.
*/
TEST(StressStep, TheScenariosOfTheStepReachTheGridAndArePricedThere) {
    const fs::path work = fs::temp_directory_path() / ("stressscen-" + std::to_string(getpid()));
    fs::remove_all(work);
    fs::copy(Example{}.dir, work, fs::copy_options::recursive);
    std::string program = stressProgram(work);
    ASSERT_FALSE(program.empty()) << "the example's program has its FILESPREFIX= and its queries";
    /* the three shifts, each of every curve point of the states */
    const Example ex;
    std::string shifts = "scenario_name,_name_,_value_\n";
    const char* names[3] = {"UP100", "DOWN50", "UP25"};
    const double by[3] = {0.01, -0.005, 0.0025};
    for (int s = 0; s < 3; ++s)
        for (size_t k = ex.first; k < ex.first + 30; ++k)
            shifts += std::string(names[s]) + "," + ex.states[0][k] + "," + std::to_string(by[s]) + "\n";
    std::ofstream(work / "data" / "shifts.csv", std::ios::binary | std::ios::trunc) << shifts;
    program += "IMPORT TABLE mkt.shifts FROM 'data/shifts.csv' COLUMNS=(scenario_name $ 12, _name_ $ 32);\n"
               "TAVREL TASK=STRESS CUBE='cube/bonds' DEBUG DEBUG_TIMING;\n  OUTPUT SUMMARY=mkt.stresssum SCENARIOANALYSISDATA=mkt.shifts;\n"
               "RUN;\nQUIT;\n";
    std::ofstream(work / "bond-portfolio.qv", std::ios::binary | std::ios::trunc) << program;
    const int status = runCopy(work, "");
    const std::string log = slurp(work / "run.log");
    const std::vector<std::string> all = lines(log);
    size_t from = 0, ends = 0;
    for (size_t i = 0; i < all.size(); ++i)
        if (all[i].find("[975-12]") != std::string::npos && ends++ == 0) from = i;
    ASSERT_GT(from, 0u) << "the pricing step did not complete\n" << log;
    std::string errors;
    int32_t pricingPasses = 0, transformations = 0, evaluated = 0, resultSets = 0;
    for (size_t i = from + 1; i < all.size(); ++i) {
        const std::string& l = all[i];
        if (l.rfind("ERROR:", 0) == 0) errors += l + "\n";
        /* an unknown variable, a scenario without changes, no valid scenario */
        for (const char* refused : {"[975-249]", "[975-267]", "[975-274]"})
            EXPECT_EQ(l.find(refused), std::string::npos) << "the scenarios were not read whole: " << l;
        pricingPasses += l.find("RSKTIMER-Captain: Time to run pricing for scenarios") != std::string::npos;
        transformations += l.find("RSKTIMER-Captain: Time to run risk factor transformations for scenarios") != std::string::npos;
        evaluated += l.find("[975-3009]") != std::string::npos;
        resultSets += l.find("PricingVarDescriptions: Loading Result Sets for STRESS took") != std::string::npos;
    }
    EXPECT_EQ(resultSets, 1) << "the set-up looked for the cube's stored result sets once\n" << log;
    EXPECT_TRUE(errors.empty()) << errors << log;
    EXPECT_EQ(evaluated, 1) << "the activation was answered\n" << log;
    EXPECT_EQ(pricingPasses, 2) << "the base case, then the three scenarios\n" << log;
    EXPECT_EQ(transformations, 1) << "the scenarios are made ready once, before they are priced\n" << log;
    EXPECT_EQ(status, 0) << log;
    fs::remove_all(work);
}

/*
** The queries of a STRESS step: the bond cube priced again under three
** curve shifts, with a query of the whole portfolio and one by instrument
** type, all recomputed here from the bonds and the curves. Each crossing's
** SUMMARY row is its base case: the number of bonds, the sum of their
** values, and the mean, sample deviation, smallest and largest value.
** SCENDATA has a row per crossing and shift: the shifted value, the base
** case, the profit or loss and its percentage. Before, a STRESS step with
** QUERY statements was refused, and its queries, once let through, summed
** the stored cube's states instead of the stress prices and put every
** bond in the first crossing's level. With ACTIVESCENS= naming the first
** and the last shift, SUMMARY is the same and SCENDATA has the rows of
** those two alone, each still numbered by its place in the list; before,
** the grid refused a query over some of the scenarios, and once let
** through it sent the client fewer states than the list has.
*/
TEST(StressStep, TheQueriesOfTheStepGiveEachCrossingsBaseCaseAndItsValueUnderEachScenario) {
    const struct {
        const char* option;       /* the OUTPUT statement's ACTIVESCENS=, or empty */
        std::vector<int> active;  /* the shifts it leaves active */
    } kCases[] = {{"", {0, 1, 2}}, {" ACTIVESCENS=(UP100 UP25)", {0, 2}}};
    for (const auto& tc : kCases) {
        SCOPED_TRACE(*tc.option != '\0' ? tc.option : "every shift active");
        const fs::path work = fs::temp_directory_path() / ("stressquery-" + std::to_string(getpid()) + "-" + std::to_string(tc.active.size()));
        fs::remove_all(work);
        fs::copy(Example{}.dir, work, fs::copy_options::recursive);
        std::string program = stressProgram(work);
        ASSERT_FALSE(program.empty()) << "the example's program has its FILESPREFIX= and its queries";
        const Example ex;
        std::string shifts = "scenario_name,_name_,_value_\n";
        const char* names[3] = {"UP100", "DOWN50", "UP25"};
        const double by[3] = {0.01, -0.005, 0.0025};
        for (int s = 0; s < 3; ++s)
            for (size_t k = ex.first; k < ex.first + 30; ++k)
                shifts += std::string(names[s]) + "," + ex.states[0][k] + "," + std::to_string(by[s]) + "\n";
        std::ofstream(work / "data" / "shifts.csv", std::ios::binary | std::ios::trunc) << shifts;
        program += "IMPORT TABLE mkt.shifts FROM 'data/shifts.csv' COLUMNS=(scenario_name $ 12, _name_ $ 32);\n"
                   "TAVREL TASK=STRESS CUBE='cube/bonds';\n"
                   "  OUTPUT SUMMARY=mkt.stresssum SCEN=mkt.stressscen SCENARIOANALYSISDATA=mkt.shifts" + std::string(tc.option) + ";\n"
                   "  CROSSCLASSVARS InstType;\n  QUERY 'Portfolio';\n  QUERY 'By instrument type' InstType;\n"
                   "RUN;\nQUIT;\nEXPORT TABLE mkt.stresssum TO 'cube/stresssum.csv';\nEXPORT TABLE mkt.stressscen TO 'cube/stressscen.csv';\n";
        std::ofstream(work / "bond-portfolio.qv", std::ios::binary | std::ios::trunc) << program;
        const int status = runCopy(work, "");
        const std::string log = slurp(work / "run.log");
        ASSERT_EQ(status, 0) << log;
        /* both queries answered twice: statistics for SUMMARY, then value rows for SCENDATA (one per output variable and crossing) */
        std::string errors, answered;
        for (const std::string& l : lines(log)) {
            if (l.rfind("ERROR:", 0) == 0) errors += l + "\n";
            const size_t q = l.find("[975-7]");
            /* the label, the rows and the positions, without the state count and the seconds */
            if (q != std::string::npos) {
                std::string fields = l.substr(l.find("): ", q) + 3);
                for (int drop = 0; drop < 2; ++drop) fields.erase(fields.rfind(' '));
                answered += fields + "|";
            }
        }
        EXPECT_TRUE(errors.empty()) << errors;
        EXPECT_EQ(answered, "9 Portfolio 3 36|18 By instrument type 6 36|9 Portfolio 4 36|18 By instrument type 8 36|") << log;
        EXPECT_EQ(log.find("[975-448]"), std::string::npos) << log;

        /* the recomputation: each bond's value in the base case and under each shift, by its type and for the whole portfolio ("+") */
        const std::vector<std::vector<std::string>> positions = bondex::rows((work / "data" / "positions.csv").string());
        std::map<std::string, std::vector<double>> want;
        std::map<std::string, std::vector<double>> shifted;   /* per crossing: the shifts' sums */
        for (size_t n = 0; n < ex.bonds.size(); ++n) {
            const double v = ex.want(n, 1);
            want["+"].push_back(v);
            want[positions[n + 1][1]].push_back(v);
            double z[30];
            for (int k = 0; k < 30; ++k) z[k] = std::stod(ex.states[1][ex.first + static_cast<size_t>(k)]);
            for (const std::string& key : {std::string("+"), positions[n + 1][1]}) {
                std::vector<double>& sums = shifted[key];
                sums.resize(3, 0.0);
                for (int s = 0; s < 3; ++s) {
                    double moved[30];
                    for (int k = 0; k < 30; ++k) moved[k] = z[k] + by[s];
                    sums[static_cast<size_t>(s)] +=
                        bondex::valueInEuro(ex.bonds[n], moved + 10 * bondex::currencyIndex(ex.bonds[n].currency));
                }
            }
        }
        const std::vector<std::vector<std::string>> got = bondex::rows((work / "cube" / "stresssum.csv").string());
        ASSERT_EQ(got.size(), want.size() + 1) << slurp(work / "cube" / "stresssum.csv");
        const std::vector<std::string>& head = got[0];
        auto column = [&](const char* name) {
            return static_cast<size_t>(std::find(head.begin(), head.end(), name) - head.begin());
        };
        const size_t type = column("InstType"), ninst = column("NInst"), mtm = column("MtM"), mean = column("InstMean");
        const size_t stdev = column("InstStd"), lo = column("InstMin"), hi = column("InstMax"), missing = column("NMissing");
        ASSERT_LT(std::max({type, ninst, mtm, mean, stdev, lo, hi, missing}), head.size());
        for (size_t r = 1; r < got.size(); ++r) {
            const std::vector<std::string>& row = got[r];
            SCOPED_TRACE(row[type]);
            ASSERT_EQ(want.count(row[type]), 1u);
            const std::vector<double>& v = want[row[type]];
            double sum = 0, squares = 0;
            for (double x : v) {
                sum += x;
                squares += x * x;
            }
            const double n = static_cast<double>(v.size());
            const double sd = std::sqrt((squares - sum * sum / n) / (n - 1));
            auto near = [](const std::string& text, double x) {
                return std::fabs(std::stod(text) - x) <= 1e-9 * std::max(1.0, std::fabs(x));
            };
            EXPECT_EQ(std::stod(row[ninst]), n);
            EXPECT_EQ(std::stod(row[missing]), 0.0);
            EXPECT_TRUE(near(row[mtm], sum)) << row[mtm] << " against " << sum;
            EXPECT_TRUE(near(row[mean], sum / n)) << row[mean];
            EXPECT_LE(std::fabs(std::stod(row[stdev]) - sd), 1e-6 * sd) << row[stdev] << " against " << sd;
            EXPECT_TRUE(near(row[lo], *std::min_element(v.begin(), v.end()))) << row[lo];
            EXPECT_TRUE(near(row[hi], *std::max_element(v.begin(), v.end()))) << row[hi];
        }

        /* SCENDATA: per crossing one row per shift for the value (as "P/L"), each against the base case */
        const std::vector<std::vector<std::string>> scen = bondex::rows((work / "cube" / "stressscen.csv").string());
        ASSERT_EQ(scen.size(), tc.active.size() * want.size() + 1) << slurp(work / "cube" / "stressscen.csv");
        const std::vector<std::string>& sh = scen[0];
        auto col = [&](const char* name) { return static_cast<size_t>(std::find(sh.begin(), sh.end(), name) - sh.begin()); };
        const size_t stype = col("InstType"), number = col("ResultNumber"), analysis = col("AnalysisNumber"), var = col("OutputVariable");
        const size_t value = col("Value"), base = col("BaseCaseValue"), pl = col("PL"), pct = col("PLPct"), result = col("ResultName");
        ASSERT_LT(std::max({stype, number, analysis, var, value, base, pl, pct, result}), sh.size());
        std::map<std::string, int> seen;
        for (size_t r = 1; r < scen.size(); ++r) {
            const std::vector<std::string>& row = scen[r];
            SCOPED_TRACE(row[stype] + " " + row[result]);
            ASSERT_EQ(shifted.count(row[stype]), 1u);
            const int s = std::stoi(row[analysis]) - 1;
            ASSERT_GE(s, 0);
            ASSERT_LT(s, 3);
            EXPECT_NE(std::find(tc.active.begin(), tc.active.end(), s), tc.active.end()) << "an inactive shift has no rows";
            EXPECT_EQ(std::stoi(row[number]), s + 1);
            EXPECT_EQ(row[var], "P/L");
            EXPECT_NE(row[result].find(names[s]), std::string::npos);
            double sum = 0;
            for (double x : want[row[stype]]) sum += x;
            const double priced = std::stod(row[value]), expected = shifted[row[stype]][static_cast<size_t>(s)];
            EXPECT_LE(std::fabs(priced - expected), 1e-9 * std::fabs(expected)) << row[value] << " against " << expected;
            EXPECT_LE(std::fabs(std::stod(row[base]) - sum), 1e-9 * sum) << row[base];
            EXPECT_LE(std::fabs(std::stod(row[pl]) - (priced - sum)), 1e-6 * sum) << row[pl];
            EXPECT_LE(std::fabs(std::stod(row[pct]) - 100 * (priced - sum) / sum), 1e-9) << row[pct];
            ++seen[row[stype]];
        }
        for (const auto& [key, sums] : shifted) EXPECT_EQ(seen[key], static_cast<int>(tc.active.size())) << key;
        fs::remove_all(work);
    }
}

/*
** SCENTRANS of a STRESS step: the bond cube priced again under the three
** curve shifts, with a query of the whole portfolio and one by instrument
** type. The table has a line per crossing and state: "UP100:1",
** "DOWN50:1" and "UP25:1" with the crossing's value under that shift, then
** "BASECASE" with its base-case value, each recomputed here from the bonds
** and the curves, the number of bonds, none missing, and a class variable
** not in the crossing's query written as "+". Before, the grid refused
** SCENTRANS by name.
*/
TEST(StressStep, ScenTransHasALineForEachCrossingUnderEveryShiftAndInTheBaseCase) {
    /* the OUTPUT statement's HORIZON_INDEXES= selects the states whose lines the grid writes */
    const struct {
        const char* option;
        std::vector<int32_t> states;   /* 0 to 2 the shifts, 3 the base case */
    } kCases[] = {{"", {0, 1, 2, 3}}, {" HORIZON_INDEXES=1", {0, 1, 2}}, {" HORIZON_INDEXES=BASECASE", {3}}};
    for (const auto& tc : kCases) {
        SCOPED_TRACE(tc.option);
        const fs::path work = fs::temp_directory_path() / ("stressscentrans-" + std::to_string(getpid()));
        fs::remove_all(work);
        fs::copy(Example{}.dir, work, fs::copy_options::recursive);
        std::string program = stressProgram(work);
        ASSERT_FALSE(program.empty()) << "the example's program has its FILESPREFIX= and its queries";
        const Example ex;
        std::string shifts = "scenario_name,_name_,_value_\n";
        const char* names[3] = {"UP100", "DOWN50", "UP25"};
        const double by[3] = {0.01, -0.005, 0.0025};
        for (int s = 0; s < 3; ++s)
            for (size_t k = ex.first; k < ex.first + 30; ++k)
                shifts += std::string(names[s]) + "," + ex.states[0][k] + "," + std::to_string(by[s]) + "\n";
        std::ofstream(work / "data" / "shifts.csv", std::ios::binary | std::ios::trunc) << shifts;
        program += "IMPORT TABLE mkt.shifts FROM 'data/shifts.csv' COLUMNS=(scenario_name $ 12, _name_ $ 32);\n"
                   "TAVREL TASK=STRESS CUBE='cube/bonds';\n"
                   "  OUTPUT SCENTRANS=mkt.scentrans SCENARIOANALYSISDATA=mkt.shifts" + std::string(tc.option) + ";\n"
                   "  CROSSCLASSVARS InstType;\n  QUERY 'Portfolio';\n  QUERY 'By instrument type' InstType;\n"
                   "RUN;\nQUIT;\nEXPORT TABLE mkt.scentrans TO 'cube/scentrans.csv';\n";
        std::ofstream(work / "bond-portfolio.qv", std::ios::binary | std::ios::trunc) << program;
        const int status = runCopy(work, "");
        const std::string log = slurp(work / "run.log");
        ASSERT_EQ(status, 0) << log;
        std::string errors;
        for (const std::string& l : lines(log))
            if (l.rfind("ERROR:", 0) == 0) errors += l + "\n";
        EXPECT_TRUE(errors.empty()) << errors;
        /* each crossing's bonds valued in the base case and under each shift, by type and for the whole portfolio ("+") */
        const std::vector<std::vector<std::string>> positions = bondex::rows((work / "data" / "positions.csv").string());
        std::map<std::string, std::vector<double>> sums;   /* per crossing: the shifts' sums, then the base case's */
        std::map<std::string, int32_t> bonds;
        for (size_t n = 0; n < ex.bonds.size(); ++n) {
            double z[30];
            for (int k = 0; k < 30; ++k) z[k] = std::stod(ex.states[1][ex.first + static_cast<size_t>(k)]);
            for (const std::string& key : {std::string("+"), positions[n + 1][1]}) {
                std::vector<double>& v = sums[key];
                v.resize(4, 0.0);
                ++bonds[key];
                v[3] += ex.want(n, 1);
                for (int s = 0; s < 3; ++s) {
                    double moved[30];
                    for (int k = 0; k < 30; ++k) moved[k] = z[k] + by[s];
                    v[static_cast<size_t>(s)] +=
                        bondex::valueInEuro(ex.bonds[n], moved + 10 * bondex::currencyIndex(ex.bonds[n].currency));
                }
            }
        }
        const std::vector<std::vector<std::string>> got = bondex::rows((work / "cube" / "scentrans.csv").string());
        const size_t K = tc.states.size();
        ASSERT_EQ(got.size(), K * sums.size() + 1) << slurp(work / "cube" / "scentrans.csv");
        EXPECT_EQ(got[0], (std::vector<std::string>{"InstType", "NInst", "NMissing", "Scenario", "Horizon", "EvalDate", "VALUE"}));
        std::map<std::string, int32_t> next;   /* per crossing: the state its next line has */
        for (size_t r = 1; r < got.size(); ++r) {
            const std::vector<std::string>& row = got[r];
            ASSERT_EQ(row.size(), 7u);
            SCOPED_TRACE(row[0] + " " + row[3]);
            ASSERT_EQ(sums.count(row[0]), 1u);
            const int32_t n = next[row[0]]++;
            ASSERT_LT(static_cast<size_t>(n), K);
            const int32_t j = tc.states[static_cast<size_t>(n)];
            EXPECT_EQ(row[3], j < 3 ? std::string(names[j]) + ":1" : "BASECASE");
            EXPECT_EQ(std::stoi(row[1]), bonds[row[0]]);
            EXPECT_EQ(row[2], "0");
            EXPECT_EQ(row[4], "0") << "a single-step shift's horizon, and the base case's";
            EXPECT_EQ(row[5], "2025-01-01") << "the shifted states' date, and the run date";
            const double want = sums[row[0]][static_cast<size_t>(j)];
            EXPECT_LE(std::fabs(std::stod(row[6]) - want), 1e-9 * std::fabs(want)) << row[6] << " against " << want;
        }
        for (const auto& [key, n] : next) EXPECT_EQ(static_cast<size_t>(n), K) << key;
        fs::remove_all(work);
    }
}

/*
** A copy of the example at work whose program prices the cube keeping its
** positions and then runs a STRESS step under the three curve shifts with
** a query of the whole portfolio, one by instrument type and one by bond,
** exporting SUMMARY, SCENDATA and the scenario states to
** cube/stresssum.csv, cube/stressscen.csv and cube/scenstates.csv; run
** with the environment settings env. With states given, the cube is priced
** over that many generated states instead of the example's; with computed
** 1 the project lists its own COMPUTED method SEVEN, with 2 also its
** computed roll-up method NOTIONALK (the positions' notional in thousands)
** and a column TWICEK computed from it, with 3 also a column QVUP reading
** the sets' values under the shifts through a QueryValue object and a
** computed roll-up method UPK reading each position's price under UP100.
** With postvar the PRICE step keeps a variable PLX and the project lists a
** POSTVAR method setting PLX to that expression.
*/
int runStressQueries(const fs::path& work, const std::string& env, const std::string& options = "", int32_t states = 0,
                     int32_t bonds = 0, int32_t computed = 0, const std::string& postvar = "", bool scenTrans = false,
                     const std::string& output = "") {
    fs::remove_all(work);
    fs::copy(Example{}.dir, work, fs::copy_options::recursive);
    if (!postvar.empty()) {
        std::ofstream(work / "bond.mth", std::ios::binary | std::ios::app)
            << "\nMETHOD PLSHIFT KIND=POSTVAR DESC='Post-valued PLX';\n  PLX = " << postvar << ";\nENDMETHOD;\n";
        std::ofstream(work / "environment" / "JQX_VARIABLE.csv", std::ios::binary | std::ios::app)
            << "PLX,Twice the value plus one,K7,D1,R3,8,,,IT0,ML0,CT0,RU0,SM0\n";
        std::ofstream(work / "environment" / "JQX_PROJECT_ITEM_METHOD_POSTV.csv", std::ios::binary)
            << "PARENT_NM,METHOD_POSTV_NM,INDEX\nBondRun,PLSHIFT,0\n";
        std::string qv = slurp(work / "bond-portfolio.qv");
        const std::string outvars = "OUTVARS ADD=(PL);";
        const size_t o = qv.find(outvars);
        if (o == std::string::npos) return -1;
        qv.replace(o, outvars.size(), "OUTVARS ADD=(PL PLX);");
        std::ofstream(work / "bond-portfolio.qv", std::ios::binary | std::ios::trunc) << qv;
    }
    if (computed >= 1) {
        std::ofstream(work / "bond.mth", std::ios::binary | std::ios::app)
            << "\nMETHOD SEVEN KIND=COMPUTED DESC='Seven';\n  SEVEN = 7;\nENDMETHOD;\n";
        std::ofstream(work / "environment" / "JQX_PROJECT_ITEM_METHOD_COMP.csv", std::ios::binary)
            << "PARENT_NM,METHOD_COMP_NM,INDEX\nBondRun,SEVEN,0\n";
    }
    if (computed >= 2) {
        std::ofstream(work / "bond.mth", std::ios::binary | std::ios::app)
            << "\nMETHOD NOTIONALK KIND=COMPUTED_ROLLUP DESC='Notional in thousands';\n  NOTIONALK = NOTIONAL / 1000;\nENDMETHOD;\n"
            << "\nMETHOD TWICEK KIND=COMPUTED DESC='Twice the notional in thousands';\n  TWICEK = 2 * NOTIONALK;\nENDMETHOD;\n";
        std::ofstream(work / "environment" / "JQX_PROJECT_ITEM_METHOD_COMP.csv", std::ios::binary | std::ios::app)
            << "BondRun,NOTIONALK,1\nBondRun,TWICEK,2\n";
    }
    if (computed >= 3) {
        std::ofstream(work / "bond.mth", std::ios::binary | std::ios::app)
            << "\nMETHOD QVUP KIND=COMPUTED DESC='The value under UP100 and its vector';\n  declare QueryValue q;\n  array a[4];\n"
               "  q.setOutputVar('VALUE'); q.setStatistic('VALUE'); q.setScenario('UP100'); q.setHorizon(1);\n"
               "  QVUP = q.getScenValue();\n  q.getScenVector(a);\n  q.firstScenario(); q.nextScenario(); d = q.getScenValue();\nENDMETHOD;\n";
        std::ofstream(work / "environment" / "JQX_PROJECT_ITEM_METHOD_COMP.csv", std::ios::binary | std::ios::app)
            << "BondRun,QVUP,3\nBondRun,UPK,4\n";
        std::ofstream(work / "bond.mth", std::ios::binary | std::ios::app)
            << "\nMETHOD UPK KIND=COMPUTED_ROLLUP DESC='The value under UP100 in thousands';\n"
               "  UPK = GET_QUERYVAL_SCEN('VALUE', 'VALUE', 1, 'UP100') / 1000;\nENDMETHOD;\n";
    }
    if (states > 0) bondex::writeStates(Example{}.dir.string(), (work / "data" / "states.csv").string(), states);
    if (bonds > 0) {
        /* the first bonds of the example only */
        const std::vector<std::string> all = lines(slurp(work / "data" / "positions.csv"));
        std::ofstream out(work / "data" / "positions.csv", std::ios::binary | std::ios::trunc);
        for (size_t i = 0; i < all.size() && i <= static_cast<size_t>(bonds); ++i) out << all[i] << "\n";
    }
    std::string program = stressProgram(work);
    if (program.empty()) return -1;
    const Example ex;
    std::string shifts = "scenario_name,_name_,_value_\n";
    const char* names[3] = {"UP100", "DOWN50", "UP25"};
    const double by[3] = {0.01, -0.005, 0.0025};
    for (int s = 0; s < 3; ++s)
        for (size_t k = ex.first; k < ex.first + 30; ++k)
            shifts += std::string(names[s]) + "," + ex.states[0][k] + "," + std::to_string(by[s]) + "\n";
    std::ofstream(work / "data" / "shifts.csv", std::ios::binary | std::ios::trunc) << shifts;
    program += "IMPORT TABLE mkt.shifts FROM 'data/shifts.csv' COLUMNS=(scenario_name $ 12, _name_ $ 32);\n"
               "TAVREL TASK=STRESS CUBE='cube/bonds'" + options + ";\n"
               "  OUTPUT SUMMARY=mkt.stresssum SCEN=mkt.stressscen STATES=mkt.scenstates SCENARIOANALYSISDATA=mkt.shifts" +
               std::string(scenTrans ? " SCENTRANS=mkt.scentrans" : "") + output + ";\n"
               "  CROSSCLASSVARS InstType InstID;\n  QUERY 'Portfolio';\n  QUERY 'By instrument type' InstType;\n"
               "  QUERY 'By bond' InstID;\n"
               "RUN;\nQUIT;\nEXPORT TABLE mkt.stresssum TO 'cube/stresssum.csv';\nEXPORT TABLE mkt.stressscen TO 'cube/stressscen.csv';\n"
               "EXPORT TABLE mkt.scenstates TO 'cube/scenstates.csv';\n";
    if (scenTrans) program += "EXPORT TABLE mkt.scentrans TO 'cube/scentrans.csv';\n";
    if (options.find("PROGRESS=mkt.prog") != std::string::npos) program += "EXPORT TABLE mkt.prog TO 'cube/prog.csv';\n";
    std::ofstream(work / "bond-portfolio.qv", std::ios::binary | std::ios::trunc) << program;
    return runCopy(work, env);
}

/*
** PROGRESS_STEP= of a STRESS step is the number of positions each pricing
** thread prices in a batch: with the example's four threads over its 36
** bonds the client's progress rows of each pricing pass (the base case,
** then the shifts) grow by four times the step per batch and end at the
** total; without it the batches grow from 5 positions per thread. Before,
** the grid dropped the setting with the options and always took the
** growing sizes.
*/
/*
** A STRESS step with base portfolio perturbations that set the class
** variable CURRENCY to EUR on every bond: the bonds are priced on the EUR
** curve and grouped under EUR alone, the whole portfolio and its one
** currency row holding the same 36 bonds and the same value.
*/
TEST(StressStep, PerturbationsOfAClassVariablePriceAndGroupThePositionsUnderTheNewValue) {
    const fs::path work = fs::temp_directory_path() / ("stresspert-" + std::to_string(getpid()));
    fs::remove_all(work);
    fs::copy(Example{}.dir, work, fs::copy_options::recursive);
    std::string program = stressProgram(work);
    ASSERT_FALSE(program.empty()) << "the example's program has its FILESPREFIX= and its queries";
    std::ofstream(work / "data" / "perts.csv", std::ios::binary | std::ios::trunc)
        << "variable_name,change_type,change_value,change_value_char\nCURRENCY,VALUE,0,EUR\n";
    program += "IMPORT TABLE mkt.perts FROM 'data/perts.csv' COLUMNS=(variable_name $ 32, change_type $ 8, change_value_char $ 8);\n"
               "TAVREL TASK=STRESS CUBE='cube/bonds' PORTFOLIOPERTURBATIONS=mkt.perts;\n"
               "  OUTPUT SUMMARY=mkt.stresssum;\n  CROSSCLASSVARS Currency;\n"
               "  QUERY 'Portfolio';\n  QUERY 'By currency' Currency;\n"
               "RUN;\nQUIT;\nEXPORT TABLE mkt.stresssum TO 'cube/stresssum.csv';\n";
    std::ofstream(work / "bond-portfolio.qv", std::ios::binary | std::ios::trunc) << program;
    const int status = runCopy(work, "");
    const std::string log = slurp(work / "run.log");
    ASSERT_EQ(status, 0) << log;
    std::string errors;
    for (const std::string& l : lines(log))
        if (l.rfind("ERROR:", 0) == 0) errors += l + "\n";
    EXPECT_TRUE(errors.empty()) << errors;
    const Example ex;
    double want = 0;
    /* every bond priced as a EUR bond: on the EUR curve and without conversion */
    for (size_t n = 0; n < ex.bonds.size(); ++n) {
        double z[30];
        for (int k = 0; k < 30; ++k) z[k] = std::stod(ex.states[1][ex.first + static_cast<size_t>(k)]);
        want += bondex::value(ex.bonds[n], z + 10 * bondex::currencyIndex("EUR"));
    }
    const std::vector<std::vector<std::string>> got = bondex::rows((work / "cube" / "stresssum.csv").string());
    ASSERT_EQ(got.size(), 3u) << "the portfolio and EUR alone\n" << slurp(work / "cube" / "stresssum.csv");
    const std::vector<std::string>& head = got[0];
    auto column = [&](const char* name) {
        return static_cast<size_t>(std::find(head.begin(), head.end(), name) - head.begin());
    };
    const size_t currency = column("Currency"), ninst = column("NInst"), mtm = column("MtM");
    ASSERT_LT(mtm, head.size());
    EXPECT_EQ(got[1][currency], "+");
    EXPECT_EQ(got[2][currency], "EUR");
    for (size_t r = 1; r < 3; ++r) {
        EXPECT_EQ(got[r][ninst], std::to_string(ex.bonds.size())) << r;
        EXPECT_NEAR(std::stod(got[r][mtm]), want, 1e-6 * std::fabs(want)) << r;
    }
    fs::remove_all(work);
}

TEST(StressStep, EachBatchPricesTheProgressStepPerThreadAndTheProgressEndsAtTheTotal) {
    struct Case {
        const char* options;
        std::vector<int32_t> counts;   /* the running rows' counts of each pass */
    } cases[] = {
        {" PROGRESS=mkt.prog PROGRESS_STEP=1", {4, 8, 12, 16, 20, 24, 28, 32, 36}},
        {" PROGRESS=mkt.prog PROGRESS_STEP=4", {16, 32, 36}},
        {" PROGRESS=mkt.prog", {20, 36}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.options);
        const fs::path work = fs::temp_directory_path() / ("stressprogress-" + std::to_string(getpid()));
        ASSERT_EQ(runStressQueries(work, "", k.options), 0) << slurp(work / "run.log");
        const std::vector<std::vector<std::string>> rows = bondex::rows((work / "cube" / "prog.csv").string());
        ASSERT_FALSE(rows.empty());
        std::vector<std::vector<int32_t>> passes;
        for (const std::vector<std::string>& r : rows) {
            if (r.size() < 6) continue;
            if (r[1] == "TWV_EVAL_SCENARIOS_LOOP_I") passes.emplace_back();
            if (r[1] == "TWV_EVAL_SCENARIOS_LOOP_E" && !passes.empty()) passes.back().push_back(std::stoi(r[4]));
            if (r[1] == "TWV_EVAL_SCENARIOS_LOOP_F") {
                EXPECT_EQ(r[4], r[5]) << "a pass finishes at its total";
            }
        }
        ASSERT_EQ(passes.size(), 2u) << "the base case and the shifts" << slurp(work / "cube" / "prog.csv");
        for (const std::vector<int32_t>& p : passes) EXPECT_EQ(p, k.counts);
        fs::remove_all(work);
    }
}

/*
** A POSTVAR method in a STRESS step: on every Captain the method runs over
** each merged crossing's base case and each shift. With PLX set to twice
** the value and a thousandth of its base-case value (its MTM), each
** SCENDATA row of PLX follows from the P/L row of the same crossing and
** shift, and its base case is 2.001 times the P/L base case. With PLX set
** to TOP('PL'), every crossing's PLX is the portfolio's profit or loss
** under each shift and 0 in the base case: the portfolio's own methods
** read its set, the crossings below it the top values that the Captain
** owning the portfolio kept and sent to every Captain. Before, a STRESS
** step with post-valuation methods was refused, and then the crossings
** below the portfolio got the missing value.
*/
TEST(StressStep, APostValuationMethodRunsOverEveryCrossingsBaseCaseAndShifts) {
    for (const bool top : {false, true}) {
        const std::string method = top ? "TOP('PL')" : "2 * _VALUE_ + _VALUE_.MTM / 1000";
        SCOPED_TRACE(method);
        const fs::path work = fs::temp_directory_path() / ("stresspostvar-" + std::to_string(getpid()));
        ASSERT_EQ(runStressQueries(work, "", "", 0, 0, 0, method), 0) << slurp(work / "run.log");
        const std::string log = slurp(work / "run.log");
        std::string errors;
        int32_t runs = 0;
        for (const std::string& l : lines(log)) {
            if (l.rfind("ERROR:", 0) == 0) errors += l + "\n";
            if (l.find("Running 1 postvar methods") != std::string::npos) ++runs;
        }
        EXPECT_TRUE(errors.empty()) << errors;
        EXPECT_EQ(runs, 6) << "three queries, each for SUMMARY and SCENDATA\n" << log;
        const std::vector<std::vector<std::string>> scen = bondex::rows((work / "cube" / "stressscen.csv").string());
        ASSERT_FALSE(scen.empty());
        const std::vector<std::string>& sh = scen[0];
        auto col = [&](const char* name) { return static_cast<size_t>(std::find(sh.begin(), sh.end(), name) - sh.begin()); };
        const size_t type = col("InstType"), id = col("InstID"), analysis = col("AnalysisNumber"), var = col("OutputVariable");
        const size_t value = col("Value"), base = col("BaseCaseValue"), pl = col("PL");
        ASSERT_LT(std::max({type, id, analysis, var, value, base, pl}), sh.size());
        std::map<std::string, std::vector<std::string>> plRows, plxRows;
        for (size_t r = 1; r < scen.size(); ++r) {
            const std::vector<std::string>& row = scen[r];
            (row[var] == "PLX" ? plxRows : plRows)[row[type] + "/" + row[id] + "/" + row[analysis]] = row;
        }
        ASSERT_EQ(plRows.size(), 3u * 39) << "the portfolio, two types and 36 bonds, three shifts each";
        ASSERT_EQ(plxRows.size(), plRows.size());
        auto near = [](double a, double b) { return std::fabs(a - b) <= 1e-12 * std::max(1.0, std::fabs(b)); };
        for (const auto& [key, p] : plRows) {
            SCOPED_TRACE(key);
            ASSERT_EQ(plxRows.count(key), 1u);
            const std::vector<std::string>& x = plxRows[key];
            const double v = std::stod(p[value]), b = std::stod(p[base]);
            if (!top) {
                EXPECT_TRUE(near(std::stod(x[value]), 2 * v + b / 1000)) << x[value];
                EXPECT_TRUE(near(std::stod(x[base]), 2 * b + b / 1000)) << x[base];
                EXPECT_TRUE(near(std::stod(x[pl]), 2 * (v - b))) << x[pl];
            } else {
                /* every crossing reads the portfolio's profit or loss under its shift */
                const std::vector<std::string>& portfolio = plRows["+/+/" + p[analysis]];
                ASSERT_LT(pl, portfolio.size()) << "no portfolio row under the shift";
                EXPECT_TRUE(near(std::stod(x[value]), std::stod(portfolio[pl]))) << x[value] << " against " << portfolio[pl];
                EXPECT_EQ(std::stod(x[base]), 0.0) << x[base];
            }
        }
        fs::remove_all(work);
    }
}

/*
** The STATES table of the STRESS step: the base case, then each shift's
** state, with a column per market variable of the curves. The base case
** is the cube's base state, and every curve point of a shift's state is
** the base point moved by the shift. Before, STATES was refused in a
** STRESS step, and the grid sent only the base case.
*/
TEST(StressStep, TheStatesTableHoldsTheBaseCaseAndEveryShiftedCurve) {
    const fs::path work = fs::temp_directory_path() / ("stressstates-" + std::to_string(getpid()));
    ASSERT_EQ(runStressQueries(work, ""), 0) << slurp(work / "run.log");
    const Example ex;
    const std::vector<std::vector<std::string>> got = bondex::rows((work / "cube" / "scenstates.csv").string());
    ASSERT_EQ(got.size(), 5u) << slurp(work / "cube" / "scenstates.csv");
    const std::vector<std::string>& head = got[0];
    const std::vector<std::string> fixed = {"StateNumber", "AnalysisNumber", "AnalysisName", "AnalysisPart", "Horizon", "_date_"};
    ASSERT_EQ(head.size(), fixed.size() + 32) << "a column per curve point, then the two FX spots";
    for (size_t c = 0; c < fixed.size(); ++c) EXPECT_EQ(head[c], fixed[c]);
    for (size_t k = 0; k < 30; ++k)
        EXPECT_EQ(strcasecmp(head[fixed.size() + k].c_str(), ex.states[0][ex.first + k].c_str()), 0) << head[fixed.size() + k];
    const char* names[4] = {"BASECASE", "UP100", "DOWN50", "UP25"};
    const double by[4] = {0, 0.01, -0.005, 0.0025};
    for (size_t r = 1; r < got.size(); ++r) {
        const std::vector<std::string>& row = got[r];
        SCOPED_TRACE(names[r - 1]);
        EXPECT_EQ(std::stod(row[0]), static_cast<double>(r - 1));
        EXPECT_EQ(row[1], r == 1 ? "." : std::to_string(r - 1));
        EXPECT_EQ(row[2], names[r - 1]);
        EXPECT_EQ(row[3], "1");
        EXPECT_EQ(row[5], "2025-01-01");
        for (size_t k = 0; k < 30; ++k) {
            const double base = std::stod(ex.states[1][ex.first + k]);
            EXPECT_NEAR(std::stod(row[fixed.size() + k]), base + by[r - 1], 1e-15) << head[fixed.size() + k];
        }
        /* the shifts move the curves only: the FX spots stay the base case's */
        for (size_t k = 30; k < 32; ++k)
            EXPECT_EQ(std::stod(row[fixed.size() + k]), std::stod(ex.states[1][ex.first + k]))
                << head[fixed.size() + k];
    }
    fs::remove_all(work);
}

/*
** A STRESS step does not depend on how many states the stored cube was
** priced with: over a cube of 2, 4 or 5 states (fewer per thread than the
** four threads' base-case rows) and of 7, the step runs without an error
** and SUMMARY and SCENDATA are those of the example's cube, byte for byte.
** Before, the stored prices were read in the STRESS threads' layout (each
** thread one state and the base case) instead of the layout the pricing
** wrote, and a cube of fewer than 7 states failed to load.
*/
TEST(StressStep, TheStepOnACubeOfFewStatesGivesTheRowsOfTheExamplesCube) {
    const fs::path one = fs::temp_directory_path() / ("stressfew-ref-" + std::to_string(getpid()));
    ASSERT_EQ(runStressQueries(one, ""), 0) << slurp(one / "run.log");
    for (int32_t states : {2, 4, 5, 7}) {
        SCOPED_TRACE(std::to_string(states) + " states");
        const fs::path work = fs::temp_directory_path() / ("stressfew-" + std::to_string(getpid()));
        const int status = runStressQueries(work, "", "", states);
        const std::string log = slurp(work / "run.log");
        std::string errors;
        for (const std::string& l : lines(log))
            if (l.rfind("ERROR:", 0) == 0) errors += l + "\n";
        EXPECT_TRUE(errors.empty()) << errors;
        ASSERT_EQ(status, 0) << log;
        for (const char* table : {"stresssum.csv", "stressscen.csv"}) {
            const std::string got = slurp(work / "cube" / table);
            EXPECT_FALSE(got.empty()) << table;
            EXPECT_EQ(got, slurp(one / "cube" / table)) << table;
        }
        fs::remove_all(work);
    }
    fs::remove_all(one);
}

/*
** The same STRESS step on a grid of three ranks, each on a test host of its
** own (two Captains, each keeping its share of the bonds), and of four
** (three Captains). Every bond's row, its base case and its value under
** each shift, is the one-process row byte for byte; the crossings that sum
** bonds of several Captains have the same counts and the same sums up to
** the order of the additions. SUMMARY keeps the key order, SCENDATA the
** order in which the General received the sets; the scenario states are
** the one-process states; SCENTRANS has the one-process lines, each set's
** from the Captain that merged it. So with ACTIVESCENS= naming two of the
** three shifts, each Captain sending its sets' vectors laid over every
** shift. Before, each Captain
** priced its threads' shares of the cube's whole position count, so half
** its bonds were read as empty rows, and counted every position of the
** cube in a query without class variables.
*/
TEST(StressStepGrid, TheQueryRowsOnThreeHostsAndOnFourAreTheOneProcessRows) {
    const std::string mpiexec = TWV_TEST_MPIEXEC;
    if (mpiexec.empty() || access(mpiexec.c_str(), X_OK) != 0) GTEST_SKIP() << "no mpiexec";
    /* every shift active, then the first and the last alone: an inactive shift has no rows and no lines */
    const struct {
        const char* output;   /* the OUTPUT statement's ACTIVESCENS=, or empty */
        size_t shifts;        /* the shifts it leaves active */
    } kCases[] = {{"", 3}, {" ACTIVESCENS=(UP100 UP25)", 2}};
    for (const auto& tc : kCases) {
        SCOPED_TRACE(*tc.output != '\0' ? tc.output : "every shift active");
        const fs::path one = fs::temp_directory_path() / ("stressgrid-one-" + std::to_string(getpid()) + "-" + std::to_string(tc.shifts));
        ASSERT_EQ(runStressQueries(one, "", "", 0, 0, 0, "", true, tc.output), 0) << slurp(one / "run.log");
        const char* const tables[2] = {"stresssum.csv", "stressscen.csv"};
        std::vector<std::vector<std::string>> want[2];
        for (int t = 0; t < 2; ++t) want[t] = bondex::rows((one / "cube" / tables[t]).string());
        /* SCENTRANS: per crossing (InstType, InstID) and scenario its line */
        auto lineMap = [](const fs::path& work) {
            std::map<std::string, std::vector<std::string>> m;
            const std::vector<std::vector<std::string>> rows = bondex::rows((work / "cube" / "scentrans.csv").string());
            for (size_t r = 1; r < rows.size(); ++r)
                if (rows[r].size() > 4) m[rows[r][0] + "," + rows[r][1] + "," + rows[r][4]] = rows[r];
            return m;
        };
        const std::map<std::string, std::vector<std::string>> lines1 = lineMap(one);
        const size_t sets = 1 + 2 + Example{}.bonds.size();
        ASSERT_EQ(lines1.size(), (tc.shifts + 1) * sets) << "a line per crossing under each active shift and in the base case";
        /* a header, then the portfolio, its two types and each of its bonds; in SCENDATA each active shift of each */
        const size_t crossings = 1 + 2 + Example{}.bonds.size();
        ASSERT_EQ(want[0].size(), 1 + crossings);
        ASSERT_EQ(want[1].size(), 1 + tc.shifts * crossings);
        /* a row's key: its class-variable values, and in SCENDATA its shift */
        auto key = [](const std::vector<std::string>& row, int t) { return row[0] + "," + row[1] + (t == 1 ? "," + row[4] : ""); };
        for (size_t hosts : {size_t{3}, size_t{4}}) {
            SCOPED_TRACE(std::to_string(hosts) + " ranks");
            qovgt::TestHosts net;
            std::string why;
            if (!net.up(hosts, &why)) GTEST_SKIP() << "no test hosts: " << why;
            const fs::path grid = fs::temp_directory_path() /
                                  ("stressgrid-" + std::to_string(hosts) + "-" + std::to_string(getpid()) + "-" + std::to_string(tc.shifts));
            ASSERT_EQ(runStressQueries(grid, hostsEnv(net, hosts, mpiexec, TAVREL_NETNS_AGENT), "", 0, 0, 0, "", true, tc.output), 0)
                << slurp(grid / "run.log") << slurp(grid / "run.out");
            /* every SCENTRANS line: a bond's byte for byte, a sum of several Captains' bonds to 1e-12 */
            const std::map<std::string, std::vector<std::string>> linesN = lineMap(grid);
            ASSERT_EQ(linesN.size(), lines1.size());
            for (const auto& [k, w] : lines1) {
                SCOPED_TRACE(k);
                ASSERT_EQ(linesN.count(k), 1u);
                const std::vector<std::string>& g = linesN.at(k);
                ASSERT_EQ(g.size(), w.size());
                for (size_t c = 0; c + 1 < w.size(); ++c) EXPECT_EQ(g[c], w[c]);
                const double x = std::stod(w.back());
                if (w[1] != "+") EXPECT_EQ(g.back(), w.back()) << "a bond's value";
                else EXPECT_NEAR(std::stod(g.back()), x, 1e-12 * std::fabs(x));
            }
            for (int t = 0; t < 2; ++t) {
                SCOPED_TRACE(tables[t]);
                const std::vector<std::vector<std::string>> got = bondex::rows((grid / "cube" / tables[t]).string());
                ASSERT_EQ(got.size(), want[t].size());
                EXPECT_EQ(got[0], want[t][0]);
                std::map<std::string, const std::vector<std::string>*> mine;
                for (size_t r = 1; r < got.size(); ++r) mine[key(got[r], t)] = &got[r];
                ASSERT_EQ(mine.size(), got.size() - 1) << "a row came twice";
                for (size_t r = 1; r < want[t].size(); ++r) {
                    const std::vector<std::string>& w = want[t][r];
                    SCOPED_TRACE(key(w, t));
                    if (t == 0) {
                        EXPECT_EQ(key(got[r], 0), key(w, 0)) << "SUMMARY's rows in key order";
                    }
                    ASSERT_EQ(mine.count(key(w, t)), 1u);
                    const std::vector<std::string>& g = *mine[key(w, t)];
                    if (w[1] != "+") {
                        EXPECT_EQ(g, w) << "a bond's row";
                        continue;
                    }
                    ASSERT_EQ(g.size(), w.size());
                    for (size_t c = 0; c < w.size(); ++c) {
                        char* end = nullptr;
                        const double x = std::strtod(w[c].c_str(), &end);
                        if (w[c].empty() || *end != '\0' || w[c] == g[c]) {
                            EXPECT_EQ(g[c], w[c]) << want[t][0][c];
                            continue;
                        }
                        EXPECT_NEAR(std::strtod(g[c].c_str(), nullptr), x, 1e-12 * std::max(1.0, std::fabs(x))) << want[t][0][c];
                    }
                }
            }
            EXPECT_EQ(slurp(grid / "cube" / "scenstates.csv"), slurp(one / "cube" / "scenstates.csv")) << "the base Captain's states";
            fs::remove_all(grid);
        }
        fs::remove_all(one);
    }
}

/*
** A STRESS step on a cube whose project lists its own COMPUTED method: the
** Captains compute the column of every set they merged and send it to the
** General, whose statistics and value answers carry it where the client
** reads it, so the step ends with 0 and its tables are those of the step
** without the method, SCENDATA with the method's column (7) added, on the
** one-process grid and on three hosts. Before, the answers lacked the
** columns and the step failed (975-103); with the columns, a Captain's
** compute executor outlived the node link the pricing program let go, and
** its clean-up crashed.
*/
TEST(StressStepGrid, AProjectsComputedMethodLeavesTheStepsTablesAsTheyAreOnOneProcessAndThreeHosts) {
    const fs::path plain = fs::temp_directory_path() / ("stresscomp-plain-" + std::to_string(getpid()));
    ASSERT_EQ(runStressQueries(plain, ""), 0) << slurp(plain / "run.log");
    const char* const tables[2] = {"stresssum.csv", "stressscen.csv"};
    std::vector<std::vector<std::string>> want[2];
    for (int t = 0; t < 2; ++t) want[t] = bondex::rows((plain / "cube" / tables[t]).string());
    fs::remove_all(plain);
    const auto check = [&](const fs::path& work, const std::string& env) {
        ASSERT_EQ(runStressQueries(work, env, "", 0, 0, 1), 0) << slurp(work / "run.log") << slurp(work / "run.out");
        const std::string log = slurp(work / "run.log");
        EXPECT_EQ(log.find("ERROR:"), std::string::npos) << log;
        for (int t = 0; t < 2; ++t) {
            SCOPED_TRACE(tables[t]);
            std::vector<std::vector<std::string>> got = bondex::rows((work / "cube" / tables[t]).string());
            ASSERT_EQ(got.size(), want[t].size());
            if (t == 1) {
                /* SCENDATA also carries the query's computed column, 7 on every row */
                ASSERT_FALSE(got.empty());
                ASSERT_EQ(got[0].size(), want[t][0].size() + 1);
                EXPECT_EQ(got[0].back(), "SEVEN");
                for (size_t r = 0; r < got.size(); ++r) {
                    if (r > 0) {
                        EXPECT_EQ(std::strtod(got[r].back().c_str(), nullptr), 7.0) << r;
                    }
                    got[r].pop_back();
                }
            }
            std::sort(got.begin() + 1, got.end());
            std::vector<std::vector<std::string>> w = want[t];
            std::sort(w.begin() + 1, w.end());
            for (size_t r = 0; r < w.size(); ++r) {
                ASSERT_EQ(got[r].size(), w[r].size());
                for (size_t c = 0; c < w[r].size(); ++c) {
                    char* end = nullptr;
                    const double x = std::strtod(w[r][c].c_str(), &end);
                    if (w[r][c].empty() || *end != '\0' || w[r][c] == got[r][c]) {
                        EXPECT_EQ(got[r][c], w[r][c]) << w[0][c];
                        continue;
                    }
                    EXPECT_NEAR(std::strtod(got[r][c].c_str(), nullptr), x, 1e-12 * std::max(1.0, std::fabs(x))) << w[0][c];
                }
            }
        }
        fs::remove_all(work);
    };
    {
        SCOPED_TRACE("one process");
        check(fs::temp_directory_path() / ("stresscomp-one-" + std::to_string(getpid())), "");
    }
    const std::string mpiexec = TWV_TEST_MPIEXEC;
    qovgt::TestHosts net;
    const std::string missing = threeHostsMissing(&net, mpiexec);
    if (!missing.empty()) GTEST_SKIP() << missing;
    SCOPED_TRACE("three hosts");
    check(fs::temp_directory_path() / ("stresscomp-hosts-" + std::to_string(getpid())), hostsEnv(net, 3, mpiexec, TAVREL_NETNS_AGENT));
}

/*
** A STRESS step whose project also lists computed roll-up methods (one
** reading the positions' prices under a shift), a column computed from one
** and a column reading the sets' values under the shifts, on the
** one-process grid: the Captains compute the units over
** their positions on the pricing threads, sum them per set through the
** merge, compute each set's columns from its value rows and vectors and
** send them with the sets, so the step ends with 0, no error, and the same
** tables as the step without methods. Before, the grid refused the units
** of stress queries, a roll-up method naming a priced variable to
** GET_QUERYVAL_SCEN failed the step, and the scenario reads answered
** missing.
*/
TEST(StressStepGrid, AProjectsComputedRollupMethodRunsThroughTheStepOnOneProcess) {
    const fs::path plain = fs::temp_directory_path() / ("stressru-plain-" + std::to_string(getpid()));
    ASSERT_EQ(runStressQueries(plain, ""), 0) << slurp(plain / "run.log");
    const fs::path work = fs::temp_directory_path() / ("stressru-" + std::to_string(getpid()));
    ASSERT_EQ(runStressQueries(work, "", "", 0, 0, 3), 0) << slurp(work / "run.log") << slurp(work / "run.out");
    const std::string log = slurp(work / "run.log");
    EXPECT_EQ(log.find("ERROR:"), std::string::npos) << log;
    EXPECT_EQ(log.find("not available"), std::string::npos) << log;
    for (const char* table : {"stresssum.csv", "stressscen.csv"}) {
        std::vector<std::vector<std::string>> got = bondex::rows((work / "cube" / table).string());
        std::vector<std::vector<std::string>> want = bondex::rows((plain / "cube" / table).string());
        EXPECT_EQ(got.size(), want.size()) << table;
    }
    /*
    ** SCENDATA ends with the query's computed columns, the roll-ups first,
    ** each row carrying its crossing's values: QVUP is the crossing's value
    ** under UP100 (its SCENDATA row of that shift), UPK the sum of its
    ** positions' prices under UP100 in thousands, NOTIONALK its notional in
    ** thousands.
    */
    const std::vector<std::vector<std::string>> scen = bondex::rows((work / "cube" / "stressscen.csv").string());
    ASSERT_GT(scen.size(), 1u);
    const std::vector<std::string>& head = scen[0];
    const size_t ret = static_cast<size_t>(std::find(head.begin(), head.end(), "Return") - head.begin());
    ASSERT_EQ(ret + 6, head.size()) << slurp(work / "cube" / "stressscen.csv");
    EXPECT_EQ(std::vector<std::string>(head.begin() + static_cast<std::ptrdiff_t>(ret) + 1, head.end()),
              (std::vector<std::string>{"NOTIONALK", "UPK", "SEVEN", "TWICEK", "QVUP"}));
    auto col = [&](const char* name) { return static_cast<size_t>(std::find(head.begin(), head.end(), name) - head.begin()); };
    const size_t type = col("InstType"), id = col("InstID"), analysis = col("AnalysisNumber"), value = col("Value");
    ASSERT_LT(std::max({type, id, analysis, value}), head.size());
    const size_t notionalk = ret + 1, upk = ret + 2, seven = ret + 3, twicek = ret + 4, qvup = ret + 5;
    std::map<std::string, double> up100, notional;
    const std::vector<std::vector<std::string>> positions = bondex::rows((work / "data" / "positions.csv").string());
    for (size_t n = 1; n < positions.size(); ++n) {
        const double x = std::stod(positions[n][3]) / 1000;
        for (const std::string& key : {std::string("+|+"), "+|" + positions[n][0], positions[n][1] + "|+"}) notional[key] += x;
    }
    for (size_t r = 1; r < scen.size(); ++r)
        if (scen[r][analysis] == "1") up100[scen[r][type] + "|" + scen[r][id]] = std::stod(scen[r][value]);
    EXPECT_EQ(up100.size(), notional.size());
    auto near = [](double got, double x, double by) { return std::fabs(got - x) <= by * std::max(1.0, std::fabs(x)); };
    for (size_t r = 1; r < scen.size(); ++r) {
        const std::vector<std::string>& row = scen[r];
        const std::string key = row[type] + "|" + row[id];
        SCOPED_TRACE(key + " shift " + row[analysis]);
        ASSERT_EQ(row.size(), head.size());
        ASSERT_EQ(up100.count(key), 1u);
        EXPECT_EQ(std::stod(row[seven]), 7.0);
        EXPECT_TRUE(near(std::stod(row[notionalk]), notional[key], 1e-12)) << row[notionalk] << " against " << notional[key];
        EXPECT_TRUE(near(std::stod(row[twicek]), 2 * notional[key], 1e-12)) << row[twicek];
        EXPECT_TRUE(near(std::stod(row[qvup]), up100[key], 1e-9)) << row[qvup] << " against " << up100[key];
        EXPECT_TRUE(near(std::stod(row[upk]), up100[key] / 1000, 1e-9)) << row[upk] << " against " << up100[key] / 1000;
    }
    fs::remove_all(plain);
    fs::remove_all(work);
}

/*
** SCENTRANS of a STRESS step whose project lists computed methods (SEVEN,
** the roll-ups NOTIONALK and UPK, TWICEK and QVUP): each line ends with the
** run's computed columns, the ones SCENDATA shows, with the values of its
** crossing as SCENDATA gives them under the line's shift; the base-case
** line has those of the crossing that are the same under every shift. On
** one process and on three hosts. Before, the grid refused the table for
** a run with computed columns.
*/
TEST(StressStepGrid, TheScenarioTransferLinesCarryTheRunsComputedColumnsOnOneProcessAndThreeHosts) {
    const auto check = [&](const fs::path& work, const std::string& env) {
        ASSERT_EQ(runStressQueries(work, env, "", 0, 0, 3, "", true), 0)
            << slurp(work / "run.log") << slurp(work / "run.out");
        const std::string log = slurp(work / "run.log");
        EXPECT_EQ(log.find("ERROR:"), std::string::npos) << log;
        const std::vector<std::vector<std::string>> scen = bondex::rows((work / "cube" / "stressscen.csv").string());
        const std::vector<std::vector<std::string>> lines = bondex::rows((work / "cube" / "scentrans.csv").string());
        ASSERT_GT(scen.size(), 1u);
        ASSERT_GT(lines.size(), 1u) << log;
        const std::vector<std::string> computed{"NOTIONALK", "UPK", "SEVEN", "TWICEK", "QVUP"};
        const std::vector<std::string>& head = lines[0];
        ASSERT_GE(head.size(), computed.size());
        EXPECT_EQ(std::vector<std::string>(head.end() - static_cast<std::ptrdiff_t>(computed.size()), head.end()),
                  computed)
            << slurp(work / "cube" / "scentrans.csv");
        auto col = [](const std::vector<std::string>& h, const std::string& name) {
            return static_cast<size_t>(std::find(h.begin(), h.end(), name) - h.begin());
        };
        const size_t type = col(scen[0], "InstType"), id = col(scen[0], "InstID"),
                     name = col(scen[0], "AnalysisNumber");
        const size_t ltype = col(head, "InstType"), lid = col(head, "InstID"), lscen = col(head, "Scenario");
        ASSERT_LT(std::max({type, id, name}), scen[0].size()) << slurp(work / "cube" / "stressscen.csv");
        ASSERT_LT(std::max({ltype, lid, lscen}), head.size());
        /* SCENDATA's computed values by crossing and shift */
        std::map<std::string, std::vector<std::string>> want;
        for (size_t r = 1; r < scen.size(); ++r) {
            std::vector<std::string> v;
            for (const std::string& c : computed) v.push_back(scen[r][col(scen[0], c)]);
            const char* const shifts[3] = {"UP100", "DOWN50", "UP25"};
            const int analysis = std::atoi(scen[r][name].c_str());
            ASSERT_TRUE(analysis >= 1 && analysis <= 3) << scen[r][name];
            want[scen[r][type] + "|" + scen[r][id] + "|" + shifts[analysis - 1]] = v;
        }
        size_t shifted = 0, based = 0;
        for (size_t r = 1; r < lines.size(); ++r) {
            const std::vector<std::string>& line = lines[r];
            ASSERT_EQ(line.size(), head.size());
            std::string shift = line[lscen];
            shift = shift.substr(0, shift.find(':'));
            const std::string crossing = line[ltype] + "|" + line[lid];
            SCOPED_TRACE(crossing + " " + shift);
            const std::vector<std::string> got(line.end() - static_cast<std::ptrdiff_t>(computed.size()), line.end());
            if (shift != "BASECASE") {
                ASSERT_EQ(want.count(crossing + "|" + shift), 1u);
                const std::vector<std::string>& w = want.at(crossing + "|" + shift);
                for (size_t k = 0; k < computed.size(); ++k)
                    EXPECT_NEAR(std::stod(got[k]), std::stod(w[k]), 1e-9 * std::max(1.0, std::fabs(std::stod(w[k]))))
                        << computed[k];
                ++shifted;
                continue;
            }
            ++based;
            /* a value the crossing has under every shift is its base-case line's too */
            for (size_t k = 0; k < computed.size(); ++k) {
                std::set<std::string> values;
                for (const char* s : {"UP100", "DOWN50", "UP25"})
                    if (want.count(crossing + "|" + s) != 0) values.insert(want.at(crossing + "|" + s)[k]);
                if (values.size() == 1) {
                    const double x = std::stod(*values.begin());
                    EXPECT_NEAR(std::stod(got[k]), x, 1e-9 * std::max(1.0, std::fabs(x))) << computed[k];
                }
            }
            EXPECT_EQ(std::stod(got[2]), 7.0);
        }
        EXPECT_EQ(shifted, scen.size() - 1) << "a line per SCENDATA row";
        EXPECT_EQ(based, (scen.size() - 1) / 3) << "a base-case line per crossing";
        if (!::testing::Test::HasFailure()) fs::remove_all(work);
    };
    {
        SCOPED_TRACE("one process");
        check(fs::temp_directory_path() / ("stresstrcomp-one-" + std::to_string(getpid())), "");
    }
    const std::string mpiexec = TWV_TEST_MPIEXEC;
    qovgt::TestHosts net;
    const std::string missing = threeHostsMissing(&net, mpiexec);
    if (!missing.empty()) GTEST_SKIP() << missing;
    SCOPED_TRACE("three hosts");
    check(fs::temp_directory_path() / ("stresstrcomp-hosts-" + std::to_string(getpid())),
          hostsEnv(net, 3, mpiexec, TAVREL_NETNS_AGENT));
}

/*
** Feedback on a grid of three ranks whose two Captains hold unequal shares
** (35 bonds): in each pricing pass the client's progress rows grow round
** by round, the Captain that finishes first joining the other's rounds,
** and the last running row is the total of 35; the step ends with 0 and
** no error.
*/
TEST(StressStepGrid, UnequalCaptainsOnThreeHostsKeepInStepAndTheProgressEndsAtTheTotal) {
    const std::string mpiexec = TWV_TEST_MPIEXEC;
    if (mpiexec.empty() || access(mpiexec.c_str(), X_OK) != 0) GTEST_SKIP() << "no mpiexec";
    qovgt::TestHosts net;
    std::string why;
    if (!net.up(3, &why)) GTEST_SKIP() << "no test hosts: " << why;
    const int32_t bonds = 35;
    const fs::path work = fs::temp_directory_path() / ("stressunequal-" + std::to_string(getpid()));
    const int status = runStressQueries(work, hostsEnv(net, 3, mpiexec, TAVREL_NETNS_AGENT),
                                        " PROGRESS=mkt.prog PROGRESS_STEP=1", 0, bonds);
    const std::string log = slurp(work / "run.log");
    ASSERT_EQ(status, 0) << log << slurp(work / "run.out");
    std::string errors;
    for (const std::string& l : lines(log))
        if (l.rfind("ERROR:", 0) == 0) errors += l + "\n";
    EXPECT_TRUE(errors.empty()) << errors;
    const std::vector<std::vector<std::string>> rows = bondex::rows((work / "cube" / "prog.csv").string());
    std::vector<std::vector<int32_t>> passes;
    std::vector<std::string> finals;
    for (const std::vector<std::string>& r : rows) {
        if (r.size() < 6) continue;
        if (r[1] == "TWV_EVAL_SCENARIOS_LOOP_I") passes.emplace_back();
        if (r[1] == "TWV_EVAL_SCENARIOS_LOOP_E" && !passes.empty()) passes.back().push_back(std::stoi(r[4]));
        if (r[1] == "TWV_EVAL_SCENARIOS_LOOP_F") finals.push_back(r[4] + "/" + r[5]);
    }
    ASSERT_EQ(passes.size(), 2u) << "the base case and the shifts" << slurp(work / "cube" / "prog.csv");
    /* the loop's rows count one step more than the grid's total */
    EXPECT_EQ(finals, (std::vector<std::string>{"36/36", "36/36"})) << slurp(work / "cube" / "prog.csv");
    for (const std::vector<int32_t>& p : passes) {
        ASSERT_GE(p.size(), 2u);
        EXPECT_TRUE(std::is_sorted(p.begin(), p.end()) && std::adjacent_find(p.begin(), p.end()) == p.end())
            << "the counts grow every round";
        EXPECT_EQ(p.back(), bonds);
    }
    /* every bond's row is there once */
    EXPECT_EQ(bondex::rows((work / "cube" / "stresssum.csv").string()).size(), 1 + 1 + 2 + static_cast<size_t>(bonds));
    fs::remove_all(work);
}

}  // namespace



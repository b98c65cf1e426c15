/*
** The scenario cache of a STRESS step through quvirel on the one-process
** grid. The bond example's semi-annual bonds get a method of their own that
** reads only the EUR and USD curves, so a scenario that moves only the GBP
** curve changes nothing they read. The step runs twice on copies of the
** example, with CACHE=STATES and without: each bond's value under every
** scenario is the same in both. The scenarios: GBP100 (GBP curve up, no
** source: the semi-annual bonds copy the base case), EUR50 (EUR curve
** down), EUR50GBP (as EUR50 and GBP up, taking EUR50 as its source: the
** semi-annual bonds copy EUR50) and LOST (USD up, naming a source that does
** not exist: its note, and every bond priced).
*/
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "bond-portfolio/bondrun_test.h"

namespace {

namespace fs = std::filesystem;
using namespace bondrun;

/* The semi-annual bonds' method: BondPrice without the GBP curve (any other currency takes the USD curve). */
const char* kEurUsdMethod = R"(
METHOD BondPriceEurUsd KIND=PRICE DESC='Bond on the EUR or USD curve';
  BEGINBLOCK MAIN;
    length currency $ 3;
    array tenor[10] (0.25, 0.5, 1, 2, 3, 5, 7, 10, 20, 30);
    array eur[10] EUR_Z3M EUR_Z6M EUR_Z1Y EUR_Z2Y EUR_Z3Y EUR_Z5Y EUR_Z7Y EUR_Z10Y EUR_Z20Y EUR_Z30Y;
    array usd[10] USD_Z3M USD_Z6M USD_Z1Y USD_Z2Y USD_Z3Y USD_Z5Y USD_Z7Y USD_Z10Y USD_Z20Y USD_Z30Y;
    array zero[10];
    do k = 1 to 10;
      if currency = 'EUR' then zero[k] = eur[k];
      else zero[k] = usd[k];
    end;
    periods = ceil(maturity * frequency - 1e-9);
    coupon = notional * coupon_rate / frequency;
    pv = 0;
    do j = 0 to periods - 1;
      t = maturity - j / frequency;
      if t <= tenor[1] then r = zero[1];
      else if t >= tenor[10] then r = zero[10];
      else do;
        i = 1;
        do while (tenor[i + 1] < t); i = i + 1; end;
        r = zero[i] + (zero[i + 1] - zero[i]) * (t - tenor[i]) / (tenor[i + 1] - tenor[i]);
      end;
      cash = coupon;
      if j = 0 then cash = cash + notional;
      pv = pv + cash * exp(-r * t);
    end;
    _value_ = pv;
  ENDBLOCK;
ENDMETHOD;
)";

/* The copy at work, priced and then stressed with the four scenarios; cache adds CACHE=STATES. The exit status. */
int runStress(const fs::path& work, bool cache) {
    fs::remove_all(work);
    fs::copy(Example{}.dir, work, fs::copy_options::recursive);
    std::ofstream(work / "bond.mth", std::ios::binary | std::ios::app) << kEurUsdMethod;
    const fs::path methods = work / "environment" / "JQX_INSTRUMENT_ITEM_METHOD.csv";
    std::string assign = slurp(methods);
    const std::string semi = "FIXED_SEMI,BondPrice,";
    const size_t at = assign.find(semi);
    if (at == std::string::npos) return -1;
    assign.replace(at, semi.size(), "FIXED_SEMI,BondPriceEurUsd,");
    std::ofstream(methods, std::ios::binary | std::ios::trunc) << assign;

    std::string program = slurp(work / "bond-portfolio.qv");
    const std::string prefix = "FILESPREFIX='cube/files';";
    const size_t p = program.find(prefix);
    const size_t queries = program.find("/* the queries of the cube");
    if (p == std::string::npos || queries == std::string::npos) return -1;
    program.erase(queries);
    program.replace(p, prefix.size(), "FILESPREFIX='cube/files' DISTRIBUTE_POSITIONS=YES;");
    const Example ex;
    struct Shift {
        const char* name;
        const char* source;
        std::vector<std::pair<size_t, double>> curves;   /* first pillar of a curve, shift */
    };
    const size_t eur = ex.first, usd = ex.first + 10, gbp = ex.first + 20;
    const Shift shifts[] = {
        {"GBP100", "", {{gbp, 0.01}}},
        {"EUR50", "", {{eur, -0.005}}},
        {"EUR50GBP", "EUR50", {{eur, -0.005}, {gbp, 0.01}}},
        {"LOST", "NOSUCH", {{usd, 0.0025}}},
    };
    std::string table = "scenario_name,source_name,_name_,_value_\n";
    for (const Shift& s : shifts)
        for (const auto& [first, by] : s.curves)
            for (size_t k = first; k < first + 10; ++k)
                table += std::string(s.name) + "," + s.source + "," + ex.states[0][k] + "," + std::to_string(by) + "\n";
    std::ofstream(work / "data" / "shifts.csv", std::ios::binary | std::ios::trunc) << table;
    program += "IMPORT TABLE mkt.shifts FROM 'data/shifts.csv' COLUMNS=(scenario_name $ 12, source_name $ 12, _name_ $ 32);\n"
               "TAVREL TASK=STRESS CUBE='cube/bonds'" + std::string(cache ? " CACHE=STATES" : "") + ";\n"
               "  OUTPUT SUMMARY=mkt.stresssum SCEN=mkt.stressscen SCENARIOANALYSISDATA=mkt.shifts;\n"
               "  CROSSCLASSVARS InstID;\n  QUERY 'By bond' InstID;\n"
               "RUN;\nQUIT;\nEXPORT TABLE mkt.stressscen TO 'cube/stressscen.csv';\n";
    std::ofstream(work / "bond-portfolio.qv", std::ios::binary | std::ios::trunc) << program;
    return runCopy(work, "");
}

/* Per bond and scenario its value under the scenario, from the exported SCENDATA table. */
std::map<std::string, double> values(const fs::path& work) {
    const std::vector<std::vector<std::string>> scen = bondex::rows((work / "cube" / "stressscen.csv").string());
    std::map<std::string, double> out;
    if (scen.empty()) return out;
    const std::vector<std::string>& head = scen[0];
    auto col = [&](const char* name) { return static_cast<size_t>(std::find(head.begin(), head.end(), name) - head.begin()); };
    const size_t id = col("InstID"), result = col("ResultName"), value = col("Value");
    if (std::max({id, result, value}) >= head.size()) return out;
    for (size_t r = 1; r < scen.size(); ++r) out[scen[r][id] + " " + scen[r][result]] = std::stod(scen[r][value]);
    return out;
}

TEST(StressCache, WithTheScenarioCacheEveryBondsValueUnderEveryScenarioIsTheOneItHasWithout) {
    const fs::path base = fs::temp_directory_path() / ("stresscache-" + std::to_string(getpid()));
    const fs::path with = base / "with", without = base / "without";
    fs::create_directories(base);
    ASSERT_EQ(runStress(without, false), 0) << slurp(without / "run.log");
    ASSERT_EQ(runStress(with, true), 0) << slurp(with / "run.log");
    const std::string log = slurp(with / "run.log");
    EXPECT_EQ(log.find("ERROR"), std::string::npos) << log;
    /* the scenario naming a missing source prices everything, and says so */
    EXPECT_NE(log.find("could not find the scenario 'NOSUCH'"), std::string::npos) << log;
    EXPECT_EQ(slurp(without / "run.log").find("could not find the scenario"), std::string::npos);

    const std::map<std::string, double> want = values(without), got = values(with);
    const Example ex;
    ASSERT_EQ(want.size(), ex.bonds.size() * 4) << slurp(without / "cube" / "stressscen.csv");
    ASSERT_EQ(got.size(), want.size()) << slurp(with / "cube" / "stressscen.csv");
    for (const auto& [key, value] : want) {
        ASSERT_EQ(got.count(key), 1u) << key;
        EXPECT_EQ(got.at(key), value) << key;
    }
    fs::remove_all(base);
}

}  // namespace

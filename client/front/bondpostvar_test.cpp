/*
** Post-valuation methods in a QUERY through quvirel: the bond example's
** project lists a POSTVAR method that sets a user output variable PLX to
** twice the value plus one. VEOEXPORT writes it into the project store, the
** PRICE step keeps PLX in the cube, and the example's own QUERY step runs
** the method over every set's summed values before the statistics: each
** set's PLX row is the statistics of 2 x its value sums + 1, checked
** against the test's own tails of the exported prices, and the P/L rows
** stay those of the example's reference tables. Priced once in a copy of
** the example on one process, and once by position on three hosts, where
** each Captain runs the method over the sets it merged. A method that also
** reads its variable's statistics row (_VALUE_.MTM, times 0) must give the
** same tables: the row is bound where the program looks for it.
*/
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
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

/*
** A copy of the example with the method, the variable and the project's
** list of post-valuation methods, priced with priceOption added to its
** PRICE statement and the settings env; its directory, empty when the
** run failed (its log then on stderr). The method sets PLX to body; with
** priced, the pricing method also sets a user output variable VALX to
** twice the bond's value.
*/
fs::path prepare(const char* prefix, const char* priceOption, const std::string& env,
                 const char* body = "2 * _VALUE_ + 1", const char* classVars = nullptr, bool unitSpots = false,
                 bool priced = false) {
    const fs::path dir = fs::temp_directory_path() / (prefix + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::copy(Example{}.dir, dir, fs::copy_options::recursive);
    if (unitSpots && !unitFxSpots(dir)) return {};
    std::string program = slurp(dir / "bond-portfolio.qv");
    const std::string outvars = "OUTVARS ADD=(PL);", price = "FILESPREFIX='cube/files';";
    const size_t o = program.find(outvars);
    if (o == std::string::npos) return {};
    program.replace(o, outvars.size(), priced ? "OUTVARS ADD=(PL PLX VALX);" : "OUTVARS ADD=(PL PLX);");
    if (priced) {
        std::string method = slurp(dir / "bond.mth");
        const std::string value = "    _value_ = pv;\n";
        const size_t v = method.find(value);
        if (v == std::string::npos) return {};
        method.insert(v + value.size(), "    VALX = 2 * pv;\n");
        std::ofstream(dir / "bond.mth", std::ios::binary | std::ios::trunc) << method;
        std::ofstream(dir / "environment" / "JQX_VARIABLE.csv", std::ios::binary | std::ios::app)
            << "VALX,Twice the value,K7,D1,R3,8,,,IT0,ML0,CT0,RU0,SM0\n";
    }
    const size_t at = program.find(price);
    if (at == std::string::npos) return {};
    program.replace(at, price.size(), std::string("FILESPREFIX='cube/files'") + priceOption + ";");
    const std::string crossed = "CROSSCLASSVARS InstType InstID Currency;";
    const size_t c = program.find(crossed);
    if (classVars != nullptr && c == std::string::npos) return {};
    if (classVars != nullptr) program.replace(c, crossed.size(), std::string("CROSSCLASSVARS ") + classVars + ";");
    std::ofstream(dir / "bond-portfolio.qv", std::ios::binary | std::ios::trunc) << program;
    std::ofstream(dir / "bond.mth", std::ios::binary | std::ios::app)
        << "\nMETHOD PLSHIFT KIND=POSTVAR DESC='Twice the value, plus one';\n"
           "  PLX = " << body << ";\nENDMETHOD;\n";
    std::ofstream(dir / "environment" / "JQX_VARIABLE.csv", std::ios::binary | std::ios::app)
        << "PLX,Twice the value plus one,K7,D1,R3,8,,,IT0,ML0,CT0,RU0,SM0\n";
    std::ofstream(dir / "environment" / "JQX_PROJECT_ITEM_METHOD_POSTV.csv", std::ios::binary)
        << "PARENT_NM,METHOD_POSTV_NM,INDEX\nBondRun,PLSHIFT,0\n";
    if (runCopy(dir, env) != 0) {
        std::fprintf(stderr, "%s\n", slurp(dir / "run.log").c_str());
        fs::remove_all(dir);
        return {};
    }
    return dir;
}

/*
** Both tables of the example's QUERY step: per group, the P/L row as the
** example's reference has it and the PLX row the statistics of the group's
** 2 x value + 1 per state, its base case 2 x base + 1. With exact, VaR and
** ES to the bit (one process sums in position order, as the test does).
*/
void expectPostValuedTables(const fs::path& work, bool exact) {
    ASSERT_FALSE(work.empty()) << "the run failed";
    const std::map<std::string, GroupProfits> groups = profitsByGroup(work / "cube" / "prices.csv");
    ASSERT_EQ(groups.size(), 3u) << "the portfolio and two types";
    for (const auto& [name, alpha] : {std::pair<const char*, double>{"stat95", 0.05}, {"stat99", 0.01}}) {
        SCOPED_TRACE(name);
        const std::vector<std::map<std::string, std::string>> rows = csvRows(work / "cube" / (std::string(name) + ".csv"));
        const std::vector<std::map<std::string, std::string>> reference =
            csvRows(Example{}.dir / (std::string(name) + "-reference.csv"));
        ASSERT_EQ(rows.size(), 2 * groups.size()) << "a P/L and a PLX row per group";
        std::map<std::string, std::map<std::string, std::string>> pl, plx;
        for (const auto& r : rows) {
            const std::string type = r.at("InstType") == "+" ? std::string() : r.at("InstType");
            (r.at("SimulationPart") == "PLX" ? plx : pl)[type] = r;
        }
        ASSERT_EQ(pl.size(), groups.size());
        ASSERT_EQ(plx.size(), groups.size());
        for (const auto& ref : reference) {
            const std::string type = ref.at("InstType") == "+" ? std::string() : ref.at("InstType");
            SCOPED_TRACE("P/L of '" + type + "'");
            ASSERT_EQ(pl.count(type), 1u) << "no row named by the group's type";
            for (const char* column : {"BaseCaseValue", "N", "VaR", "ES", "Mean", "Std", "Min", "Max"}) {
                if (exact) {
                    EXPECT_EQ(pl[type].at(column), ref.at(column)) << column;
                } else {
                    EXPECT_TRUE(near(csvNumber(pl[type].at(column)), csvNumber(ref.at(column)), 1e-12)) << column;
                }
            }
        }
        for (const auto& [type, g] : groups) {
            SCOPED_TRACE("PLX of '" + type + "'");
            const double base = 2 * g.base + 1;
            std::vector<double> shifted;
            for (double d : g.pl) shifted.push_back((2 * (d + g.base) + 1) - base);
            const Tail want = tailOf(shifted, alpha);
            ASSERT_TRUE(plx.count(type) == 1 && pl.count(type) == 1) << "no rows named by the group's type";
            const auto& r = plx.at(type);
            EXPECT_EQ(std::stoi(r.at("N")), static_cast<int>(g.pl.size()));
            EXPECT_TRUE(near(csvNumber(r.at("BaseCaseValue")), base, exact ? 0 : 1e-12)) << r.at("BaseCaseValue");
            EXPECT_TRUE(near(csvNumber(r.at("VaR")), want.var, 1e-12)) << r.at("VaR") << " " << want.var;
            EXPECT_TRUE(near(csvNumber(r.at("ES")), want.es, 1e-12)) << r.at("ES") << " " << want.es;
            EXPECT_TRUE(near(csvNumber(r.at("Mean")), want.mean, 1e-9)) << r.at("Mean") << " " << want.mean;
            EXPECT_TRUE(near(csvNumber(r.at("Std")), want.std, 1e-12)) << r.at("Std") << " " << want.std;
            /* the shift is linear in the value: its tail is twice the P/L's */
            EXPECT_TRUE(near(csvNumber(r.at("VaR")), 2 * csvNumber(pl.at(type).at("VaR")), 1e-12));
        }
    }
}

TEST(BondPortfolioPostValuation, EachSetsPostValuedVariableIsTheStatisticsOfWhatTheMethodMadeOfItsSums) {
    const fs::path work = prepare("bondpostvar-", "", "");
    expectPostValuedTables(work, true);
    if (!work.empty()) fs::remove_all(work);
}

/*
** A cube of base cells (one per instrument type and currency): the method
** runs over each set's sums of its cells, and the tables are those of the
** prices summed in the cells' order, to 1e-12.
*/
TEST(BondPortfolioPostValuation, OnABaseCellCubeEachSetsPostValuedVariableIsTheStatisticsOfItsCellsSums) {
    const fs::path work = prepare("bondpostvar-cells-", " BASECELL", "", "2 * _VALUE_ + 1", "InstType Currency");
    expectPostValuedTables(work, false);
    if (!work.empty()) fs::remove_all(work);
}

/* The method reads the statistics row of _VALUE_: its MTM is there in the base case and in every state. */
constexpr const char* kReadsStatistics = "2 * _VALUE_ + 1 + 0 * _VALUE_.MTM";

TEST(BondPortfolioPostValuation, AMethodReadingItsVariablesStatisticsRowGivesTheSameTables) {
    const fs::path work = prepare("bondpostvar-stat-", "", "", kReadsStatistics);
    expectPostValuedTables(work, true);
    if (!work.empty()) fs::remove_all(work);
}

/*
** The method ranks the set's PL of horizon 1 and keeps the smallest in
** every state (0 in the base case; the copy's FX spots are 1, as the ranked
** values are of the method's own values): each set's PLX row is that one value
** in all its states, the smallest of the test's own sort of the group's
** exported values (base value plus P/L), which is also the base value
** plus the Min of the set's P/L row.
*/
constexpr const char* kSmallestPL =
    "0; array rk[2000]; call get_ranked_values('PL', 1, rk); if SimulationTime >= 1 then PLX = rk[1]";

void expectSmallestPLTables(const fs::path& work) {
    ASSERT_FALSE(work.empty()) << "the run failed";
    const std::map<std::string, GroupProfits> groups = profitsByGroup(work / "cube" / "prices.csv");
    ASSERT_EQ(groups.size(), 3u) << "the portfolio and two types";
    for (const char* name : {"stat95", "stat99"}) {
        SCOPED_TRACE(name);
        std::map<std::string, std::map<std::string, std::string>> pl, plx;
        for (const auto& r : csvRows(work / "cube" / (std::string(name) + ".csv"))) {
            const std::string type = r.at("InstType") == "+" ? std::string() : r.at("InstType");
            (r.at("SimulationPart") == "PLX" ? plx : pl)[type] = r;
        }
        for (const auto& [type, g] : groups) {
            SCOPED_TRACE("PLX of '" + type + "'");
            ASSERT_TRUE(plx.count(type) == 1 && pl.count(type) == 1) << "no rows named by the group's type";
            std::vector<double> sorted;
            for (double d : g.pl) sorted.push_back(d + g.base);
            std::sort(sorted.begin(), sorted.end());
            ASSERT_FALSE(sorted.empty());
            const auto& r = plx.at(type);
            EXPECT_EQ(std::stoi(r.at("N")), static_cast<int>(g.pl.size()));
            for (const char* column : {"Min", "Max", "Mean"})
                EXPECT_TRUE(near(csvNumber(r.at(column)), sorted.front(), 1e-9)) << column << " " << r.at(column) << " " << sorted.front();
            EXPECT_TRUE(near(csvNumber(r.at("Min")), g.base + csvNumber(pl.at(type).at("Min")), 1e-9)) << r.at("Min");
            EXPECT_LE(std::fabs(csvNumber(r.at("Std"))), 1e-9 * std::fabs(sorted.front())) << r.at("Std");
        }
    }
}

TEST(BondPortfolioPostValuation, RankedValuesGiveEverySetsStatesTheSmallestPLOfTheSet) {
    const fs::path work = prepare("bondpostvar-rank-", "", "", kSmallestPL, nullptr, true);
    expectSmallestPLTables(work);
    if (!work.empty()) fs::remove_all(work);
}

/* The same by position on three ranks on three hosts: each Captain ranks the states of the sets it merged. */
TEST(BondPortfolioPostValuation, RankedValuesByPositionOnThreeHostsGiveEverySetsStatesTheSmallestPLOfTheSet) {
    const std::string mpiexec = TWV_TEST_MPIEXEC;
    qovgt::TestHosts net;
    const std::string missing = threeHostsMissing(&net, mpiexec);
    if (!missing.empty()) GTEST_SKIP() << missing;
    const fs::path grid = prepare("bondpostvar-rank3-", " PRICEBY=POSITIONS",
                                  threeHostEnv(net, mpiexec, TAVREL_NETNS_AGENT), kSmallestPL, nullptr, true);
    expectSmallestPLTables(grid);
    if (!grid.empty()) fs::remove_all(grid);
}

/* By position on three ranks on three hosts: each Captain runs the method, statistics row read, over the sets it merged. */
TEST(BondPortfolioPostValuation, ByPositionOnThreeHostsEachCaptainPostValuesTheSetsItMerged) {
    const std::string mpiexec = TWV_TEST_MPIEXEC;
    qovgt::TestHosts net;
    const std::string missing = threeHostsMissing(&net, mpiexec);
    if (!missing.empty()) GTEST_SKIP() << missing;
    const fs::path grid = prepare("bondpostvar-pos-", " PRICEBY=POSITIONS", threeHostEnv(net, mpiexec, TAVREL_NETNS_AGENT), kReadsStatistics);
    expectPostValuedTables(grid, false);
    if (!grid.empty()) fs::remove_all(grid);
}

/*
** TOP and a character class variable in one method: every set's PLX is
** the portfolio's PL in each state (0 in the base case, as PL is), twice
** that for the FIXED_SEMI bonds. The portfolio's query runs first, so each
** later set's method reads the portfolio's values; and each set reads its
** own instrument type.
*/
constexpr const char* kReadsTopAndType = "TOP('PL'); if InstType = 'FIXED_SEMI' then PLX = 2 * TOP('PL')";

using Table = std::map<std::pair<std::string, std::string>, std::map<std::string, std::string>>;

/* A statistics table's rows by instrument type ("" for the portfolio) and simulation part. */
Table tableOf(const fs::path& file) {
    Table t;
    for (const auto& r : csvRows(file)) {
        const std::string type = r.at("InstType") == "+" ? std::string() : r.at("InstType");
        t[{type, r.at("SimulationPart")}] = r;
    }
    return t;
}

const char* const kStatColumns[] = {"BaseCaseValue", "N", "VaR", "ES", "Mean", "Std", "Min", "Max"};

/* Each set's PLX row is k times the portfolio's P/L row, k = 2 for FIXED_SEMI, else 1; its base value is PL's, 0. */
void expectTopTables(const fs::path& work) {
    ASSERT_FALSE(work.empty()) << "the run failed";
    for (const char* name : {"stat95", "stat99"}) {
        SCOPED_TRACE(name);
        const Table t = tableOf(work / "cube" / (std::string(name) + ".csv"));
        ASSERT_EQ(t.size(), 6u) << "a P/L and a PLX row for the portfolio and two types";
        const auto portfolio = t.find({"", "P/L"});
        ASSERT_NE(portfolio, t.end());
        for (const char* type : {"", "FIXED_ANNUAL", "FIXED_SEMI"}) {
            SCOPED_TRACE(std::string("PLX of '") + type + "'");
            const auto plx = t.find({type, "PLX"});
            ASSERT_NE(plx, t.end());
            const double k = std::string(type) == "FIXED_SEMI" ? 2 : 1;
            EXPECT_EQ(csvNumber(plx->second.at("BaseCaseValue")), 0) << plx->second.at("BaseCaseValue");
            for (const char* column : kStatColumns) {
                if (std::string(column) == "BaseCaseValue") continue;
                const double want = (std::string(column) == "N" ? 1 : k) * csvNumber(portfolio->second.at(column));
                EXPECT_TRUE(near(csvNumber(plx->second.at(column)), want, 1e-12)) << column << " " << plx->second.at(column) << " " << want;
            }
        }
    }
}

/* Both runs' tables agree in every statistic to 1e-12. */
void expectSameTables(const fs::path& a, const fs::path& b) {
    ASSERT_FALSE(a.empty() || b.empty()) << "a run failed";
    for (const char* name : {"stat95", "stat99"}) {
        SCOPED_TRACE(name);
        const Table x = tableOf(a / "cube" / (std::string(name) + ".csv")), y = tableOf(b / "cube" / (std::string(name) + ".csv"));
        ASSERT_EQ(x.size(), y.size());
        for (const auto& [key, row] : x) {
            SCOPED_TRACE(key.first + " " + key.second);
            ASSERT_EQ(y.count(key), 1u);
            for (const char* column : kStatColumns)
                EXPECT_TRUE(near(csvNumber(row.at(column)), csvNumber(y.at(key).at(column)), 1e-12)) << column;
        }
    }
}

/* By state and by position on one process: the same tables, each set reading the portfolio's values and its own type. */
TEST(BondPortfolioPostValuation, TopGivesEverySetThePortfoliosValuesAndEachSetReadsItsInstrumentType) {
    const fs::path byState = prepare("bondpostvar-top-", "", "", kReadsTopAndType);
    expectTopTables(byState);
    const fs::path byPosition = prepare("bondpostvar-toppos-", " PRICEBY=POSITIONS", "", kReadsTopAndType);
    expectTopTables(byPosition);
    expectSameTables(byState, byPosition);
    for (const fs::path& d : {byState, byPosition})
        if (!d.empty()) fs::remove_all(d);
}

/*
** The same method by position on three hosts: the portfolio's owner sends
** its top values to the other Captains, whose sets' methods read them in
** each state by the state's replication, counted from the first state.
*/
TEST(BondPortfolioPostValuation, TopByPositionOnThreeHostsGivesEverySetThePortfoliosValues) {
    const std::string mpiexec = TWV_TEST_MPIEXEC;
    qovgt::TestHosts net;
    const std::string missing = threeHostsMissing(&net, mpiexec);
    if (!missing.empty()) GTEST_SKIP() << missing;
    const fs::path grid = prepare("bondpostvar-top3-", " PRICEBY=POSITIONS", threeHostEnv(net, mpiexec, TAVREL_NETNS_AGENT), kReadsTopAndType);
    expectTopTables(grid);
    if (!grid.empty()) fs::remove_all(grid);
}

/* The STRESS step of the cube of work asking the sensitivities of output to three rates with theta; the exit status. */
int stressSensitivities(const fs::path& work, const char* output) {
    std::ofstream(work / "bond-portfolio.qv", std::ios::binary | std::ios::trunc)
        << "LIBRARY mkt 'data';\nTAVREL TASK=STRESS CUBE='cube/bonds';\n"
           "  OUTPUT SENS=mkt.sens VARS=(EUR_Z5Y EUR_Z7Y USD_Z10Y) OUTVARS2=("
        << output
        << ") NOCROSSGAMMAS THETA;\n  CROSSCLASSVARS InstType;\n  QUERY 'Portfolio';\n  QUERY 'By type' InstType;\n"
           "RUN;\nQUIT;\nEXPORT TABLE mkt.sens TO 'cube/sens.csv';\n";
    fs::remove(work / "cube" / "sens.csv");
    return runCopy(work, "");
}

/*
** In a STRESS run of a project with a post-valuation method the positions'
** sensitivities of the value are those of the same cube without the
** method, row for row; the variable the method makes of each set's sums
** has none a position's pricing could give, and asking for it fails the
** step naming it, with no table.
*/
TEST(BondPortfolioPostValuation, InAStressRunTheValuesSensitivitiesAreThoseWithoutTheMethodAndThePostValuedOneFails) {
    const fs::path pv = prepare("bondpostvar-sens-", " DISTRIBUTE_POSITIONS=YES", "");
    ASSERT_FALSE(pv.empty());
    const fs::path plain = fs::temp_directory_path() / ("bondpostvar-sensplain-" + std::to_string(getpid()));
    ASSERT_EQ(
        runExample(plain, "", "FILESPREFIX='cube/files';", "FILESPREFIX='cube/files' DISTRIBUTE_POSITIONS=YES;", true),
        0)
        << slurp(plain / "run.log");
    ASSERT_EQ(stressSensitivities(pv, "value"), 0) << slurp(pv / "run.log");
    ASSERT_EQ(stressSensitivities(plain, "value"), 0) << slurp(plain / "run.log");
    const auto got = csvRows(pv / "cube" / "sens.csv"), want = csvRows(plain / "cube" / "sens.csv");
    ASSERT_EQ(want.size(), 9u) << "the value, delta and gamma rows of the portfolio and two types";
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i)
        for (const char* column :
             {"InstType", "_type_", "NInst", "Value", "EUR_Z5Y", "EUR_Z7Y", "USD_Z10Y", "_date_"}) {
            SCOPED_TRACE(std::to_string(i) + " " + column);
            const std::string& w = want[i].at(column);
            if (w == "." || w.find_first_not_of("+-.0123456789e") != std::string::npos || w.empty())
                EXPECT_EQ(got[i].at(column), w);
            else EXPECT_TRUE(near(csvNumber(got[i].at(column)), csvNumber(w), 1e-12)) << got[i].at(column) << " " << w;
        }
    EXPECT_NE(stressSensitivities(pv, "PLX"), 0);
    const std::string log = slurp(pv / "run.log");
    EXPECT_NE(log.find("names the user output variable PLX in a run with post-pricing variables"), std::string::npos)
        << log;
    EXPECT_FALSE(fs::exists(pv / "cube" / "sens.csv"));
    if (!::testing::Test::HasFailure())
        for (const fs::path& d : {pv, plain}) fs::remove_all(d);
}

/*
** In the same run a user output variable the pricing method sets (VALX,
** twice the bond's value in its own currency) is no post-valued one: its
** sensitivities are answered. Each set's VALX is the sum of its
** positions' base VALX the pricing step wrote, its deltas and gammas to
** the euro rates twice the value's (the euro bonds' own currency is the
** run's), the factors' values the same. The post-valued PLX still fails.
*/
TEST(BondPortfolioPostValuation, InAStressRunAUserVariableThePricingSetsIsAnsweredAndOnlyThePostValuedOneFails) {
    const fs::path pv =
        prepare("bondpostvar-sensuser-", " DISTRIBUTE_POSITIONS=YES", "", "2 * _VALUE_ + 1", nullptr, false, true);
    ASSERT_FALSE(pv.empty());
    std::map<std::string, double> base; /* the sets' base VALX: "+" the portfolio, else the type */
    for (const auto& r : csvRows(pv / "cube" / "values.csv"))
        for (const std::string& set : {std::string("+"), r.at("InstType")}) base[set] += csvNumber(r.at("VALX"));
    ASSERT_EQ(base.size(), 3u);
    ASSERT_EQ(stressSensitivities(pv, "value"), 0) << slurp(pv / "run.log");
    const auto value = csvRows(pv / "cube" / "sens.csv");
    ASSERT_EQ(stressSensitivities(pv, "VALX"), 0) << slurp(pv / "run.log");
    const auto valx = csvRows(pv / "cube" / "sens.csv");
    ASSERT_EQ(value.size(), 9u) << "the value, delta and gamma rows of the portfolio and two types";
    ASSERT_EQ(valx.size(), value.size());
    for (size_t i = 0; i < value.size(); ++i) {
        SCOPED_TRACE(i);
        const std::string type = value[i].at("_type_");
        EXPECT_EQ(valx[i].at("InstType"), value[i].at("InstType"));
        EXPECT_EQ(valx[i].at("_type_"), type);
        EXPECT_EQ(valx[i].at("OutputVariable"), "VALX");
        if (type == "VALUE") {
            ASSERT_EQ(base.count(valx[i].at("InstType")), 1u);
            EXPECT_TRUE(near(csvNumber(valx[i].at("Value")), base[valx[i].at("InstType")], 1e-12))
                << valx[i].at("Value");
        }
        for (const char* column : {"EUR_Z5Y", "EUR_Z7Y"}) {
            SCOPED_TRACE(column);
            const double w = csvNumber(value[i].at(column)), times = type == "VALUE" ? 1 : 2;
            EXPECT_TRUE(near(csvNumber(valx[i].at(column)), times * w, 1e-12)) << valx[i].at(column) << " " << w;
        }
    }
    EXPECT_NE(stressSensitivities(pv, "PLX"), 0);
    const std::string log = slurp(pv / "run.log");
    EXPECT_NE(log.find("names the user output variable PLX in a run with post-pricing variables"), std::string::npos)
        << log;
    EXPECT_FALSE(fs::exists(pv / "cube" / "sens.csv"));
    if (!::testing::Test::HasFailure()) fs::remove_all(pv);
}

}  // namespace

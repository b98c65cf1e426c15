/*
** Risk-factor importance in a STRESS session of the bond example's cube,
** kept with its positions, whose project lists a post-valuation method:
** PLX is the square of each set's profit or loss, made of the set's summed
** values under each scenario. Twenty scenarios move every zero rate by an
** amount of its own; the GUI's RUNSCENS takes them one table each, and its
** RFIM of the whole portfolio's VALUE and of PLX, and of PLX by instrument
** type, must rank the rates as the test ranks them itself from a batch
** STRESS step of the same scenarios: the group's prices in its OUTALLPRICE
** table summed per scenario (for PLX the square of the sum less the
** group's base case) against the rates of its STATES table, each measure
** to 1e-12. The rankings of PLX and of the value differ, so PLX is ranked
** by what the method made of each set, not by the value.
** Before, the grid refused the request in a run with post-valuation
** methods, and without them ranked no factor at all in a STRESS run. On
** one process and on three ranks on three test hosts.
*/
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "bond-portfolio/bondrun_test.h"
#include "client/front/bondtail_test.h"
#include "guipeer.h"

namespace {

namespace fs = std::filesystem;
using bondrun::slurp;
using bondtail::classOf;
using bondtail::meanDev;
using qovt::afterProgress;
using qovt::GuiBytes;
using Reader = qovt::GuiReader;

constexpr int32_t kScenarios = 20;
constexpr int32_t kClassVars = 3; /* the cube's InstType, InstID and Currency */

/* One interactive STRESS step on the cube of work with the peer playing script: its exit status and what the peer read. */
std::pair<int, std::string> runUi(const fs::path& work, const std::string& env, const std::string& script) {
    qovt::FakeWebServer web;
    qovt::GuiPeer peer;
    peer.start(web, script, 120000);
    std::ofstream(work / "gui.qv", std::ios::trunc)
        << "LIBRARY mkt 'data';\nTAVREL TASK=STRESS APIVERSION=600 CUBE='cube/bonds' RUNMODE=UI;\nRUN;\nQUIT;\n";
    const std::string command = "cd '" + work.string() + "' && WEBSERVERPORT=" + std::to_string(web.port()) +
                                " TAVREL_GUIWAIT_MS=2000 " + env + " timeout 300 '" + QUVIREL_PROGRAM +
                                "' --log gui.log gui.qv > gui.out 2>&1";
    const int rc = std::system(command.c_str());
    std::string got = peer.finish();
    web.waitConnections(2, 10000);
    return {WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, got};
}

/* Scenario k's table name. */
std::string tableName(int32_t k) {
    char name[8];
    std::snprintf(name, sizeof name, "s%02d", k + 1);
    return name;
}

/*
** A copy of the example at work with the method of PLX, priced into a
** cube that keeps its positions, each scenario imported as a table of its
** own and all of them as mkt.shifts; then a batch STRESS step under
** mkt.shifts writing the positions' prices and the states to
** cube/sprices.csv and cube/sstates.csv. The exit status.
*/
int prepare(const fs::path& work, const std::string& env) {
    fs::remove_all(work);
    fs::copy(bondrun::Example{}.dir, work, fs::copy_options::recursive);
    fs::remove_all(work / "cube");
    fs::create_directories(work / "cube" / "files");
    std::ofstream(work / "bond.mth", std::ios::binary | std::ios::app)
        << "\nMETHOD PLSQUARE KIND=POSTVAR DESC='The squared profit or loss';\n"
           "  PLX = (_VALUE_ - _VALUE_.MTM) * (_VALUE_ - _VALUE_.MTM);\nENDMETHOD;\n";
    std::ofstream(work / "environment" / "JQX_VARIABLE.csv", std::ios::binary | std::ios::app)
        << "PLX,The squared profit or loss,K7,D1,R3,8,,,IT0,ML0,CT0,RU0,SM0\n";
    std::ofstream(work / "environment" / "JQX_PROJECT_ITEM_METHOD_POSTV.csv", std::ios::binary)
        << "PARENT_NM,METHOD_POSTV_NM,INDEX\nBondRun,PLSQUARE,0\n";
    std::string program = slurp(work / "bond-portfolio.qv");
    const size_t queries = program.find("/* the queries of the cube");
    const std::string prefix = "FILESPREFIX='cube/files';", outvars = "OUTVARS ADD=(PL);";
    if (queries == std::string::npos || program.find(prefix) == std::string::npos ||
        program.find(outvars) == std::string::npos)
        return -1;
    program.erase(queries);
    program.replace(program.find(prefix), prefix.size(), "FILESPREFIX='cube/files' DISTRIBUTE_POSITIONS=YES;");
    program.replace(program.find(outvars), outvars.size(), "OUTVARS ADD=(PL PLX);");
    /* every zero rate moved by its own amount, within a point, the same in every run */
    std::ifstream header(work / "data" / "states.csv");
    std::string first;
    std::getline(header, first);
    std::vector<std::string> rates;
    for (const std::string& c : bondrun::PriceTable::split(first))
        if (c.find("_Z") != std::string::npos) rates.push_back(c);
    if (rates.size() != 30) return -1;
    uint64_t seed = 88172645463325252ull;
    std::string all = "scenario_name,_name_,_value_\n";
    for (int32_t k = 0; k < kScenarios; ++k) {
        std::string one = "scenario_name,_name_,_value_\n";
        for (const std::string& r : rates) {
            seed ^= seed << 13;
            seed ^= seed >> 7;
            seed ^= seed << 17;
            char line[96];
            std::snprintf(line, sizeof line, "%s,%s,%.6f\n", tableName(k).c_str(), r.c_str(),
                          (static_cast<double>(seed % 2000001) - 1000000.0) * 1e-8);
            one += line;
        }
        all += one.substr(one.find('\n') + 1);
        std::ofstream(work / "data" / (tableName(k) + ".csv"), std::ios::binary) << one;
        program += "IMPORT TABLE mkt." + tableName(k) + " FROM 'data/" + tableName(k) +
                   ".csv' COLUMNS=(scenario_name $ 12, _name_ $ 32);\n";
    }
    std::ofstream(work / "data" / "shifts.csv", std::ios::binary) << all;
    program +=
        "IMPORT TABLE mkt.shifts FROM 'data/shifts.csv' COLUMNS=(scenario_name $ 12, _name_ $ 32);\n"
        "TAVREL TASK=STRESS CUBE='cube/bonds' OUTALLPRICE=mkt.sprices;\n"
        "  OUTPUT SCEN=mkt.scen STATES=mkt.sstates SCENARIOANALYSISDATA=mkt.shifts;\n"
        "  QUERY 'Portfolio';\nRUN;\nQUIT;\n"
        "EXPORT TABLE mkt.sprices TO 'cube/sprices.csv';\nEXPORT TABLE mkt.sstates TO 'cube/sstates.csv';\n";
    std::ofstream(work / "bond-portfolio.qv", std::ios::binary | std::ios::trunc) << program;
    return bondrun::runCopy(work, env);
}

/* One ranked rate: its name and measure. */
struct Ranked {
    std::string name;
    double measure;
};

/*
** Every rate ranked by how much it tells of y (one value per scenario):
** the information measure of the 5 x 5 table of their classes, with
** levels[f] rate f in the same scenarios; equal measures rank the later
** rate first.
*/
std::vector<Ranked> ranking(const std::vector<double>& y, const std::vector<std::string>& names,
                            const std::vector<std::vector<double>>& levels) {
    const auto [my, dy] = meanDev(y);
    std::vector<std::pair<double, size_t>> measured;
    for (size_t f = 0; f < names.size(); ++f) {
        const auto [mx, dx] = meanDev(levels[f]);
        std::vector<int> cells(25, 0);
        for (size_t s = 0; s < y.size(); ++s)
            ++cells[static_cast<size_t>(classOf(y[s], my, dy) * 5 + classOf(levels[f][s], mx, dx))];
        double m = 0;
        for (int c : cells) {
            const double p = c / static_cast<double>(y.size());
            if (p > 1e-16 && std::fabs(p / 0.04 - 1) > 1e-16) m += p * std::log(p / 0.04);
        }
        measured.push_back({m / std::log(5.0), f});
    }
    std::sort(measured.begin(), measured.end(), [](const auto& a, const auto& b) {
        return a.first != b.first ? a.first > b.first : a.second > b.second;
    });
    std::vector<Ranked> out;
    for (const auto& [m, f] : measured) out.push_back({names[f], m});
    return out;
}

/* A group's rankings: of its value and of PLX. */
struct Rankings {
    std::vector<Ranked> value, plx;
};

/*
** The rankings the batch step's tables give each group ("" the whole
** portfolio, else an instrument type): of its value (its positions'
** prices summed per scenario) and of PLX (the square of that sum less the
** group's base case), against the rates of each scenario's state; over
** the first scenarios of the step only.
*/
std::map<std::string, Rankings> expectedRankings(const fs::path& work, int32_t scenarios) {
    std::map<std::string, std::string> typeOf;
    for (const auto& r : bondtail::csvRows(work / "data" / "positions.csv")) typeOf[r.at("INSTID")] = r.at("INSTTYPE");
    std::map<std::string, std::map<int, double>> value;
    for (const auto& r : bondtail::csvRows(work / "cube" / "sprices.csv"))
        for (const std::string& group : {std::string(), typeOf[r.at("InstID")]})
            value[group][std::stoi(r.at("StateNumber"))] += std::stod(r.at("VALUE"));
    const auto states = bondtail::csvRows(work / "cube" / "sstates.csv");
    std::vector<std::string> names;
    if (!states.empty())
        for (const auto& [column, v] : states[0])
            if (column.find("_Z") != std::string::npos) names.push_back(column);
    std::map<std::string, Rankings> out;
    for (auto& [group, byState] : value) {
        std::vector<std::vector<double>> levels(names.size());
        std::vector<double> y, squared;
        for (const auto& s : states) {
            const int state = std::stoi(s.at("StateNumber"));
            if (s.at("AnalysisName") == "BASECASE" || state > scenarios) continue;
            const double v = byState[state];
            y.push_back(v);
            squared.push_back((v - byState[0]) * (v - byState[0]));
            for (size_t f = 0; f < names.size(); ++f) levels[f].push_back(std::stod(s.at(names[f])));
        }
        if (y.size() != static_cast<size_t>(scenarios) || names.size() != 30) return {};
        out[group] = Rankings{ranking(y, names, levels), ranking(squared, names, levels)};
    }
    return out;
}

/* One ranked row of a GUI RFIM answer read: ten rates and measures, the number asked first. */
std::vector<Ranked> readRanked(Reader& r, int32_t number) {
    EXPECT_EQ(r.get<int32_t>(), 10) << "ten rates ranked";
    EXPECT_EQ(r.get<int32_t>(), number) << "the number asked";
    std::vector<Ranked> got(10);
    for (Ranked& x : got) x.measure = r.get<double>();
    for (Ranked& x : got) x.name = r.text();
    return got;
}

bool close(double a, double b) { return std::fabs(a - b) <= 1e-12 * std::max(1.0, std::fabs(b)); }

/*
** An answer's ten ranked rates against the whole ranking wanted: at each
** rank the wanted measure, to 1e-12, and a rate of that measure, no rate
** twice. Measures equal to 1e-12 are one tie: sums added in another order
** may rank its rates otherwise, and a tie at the tenth rank leave out
** another of them.
*/
bool sameRanking(const std::vector<Ranked>& got, const std::vector<Ranked>& want) {
    if (got.size() != 10 || want.size() < got.size()) return false;
    for (size_t j = 0; j < got.size(); ++j) {
        if (!close(got[j].measure, want[j].measure)) return false;
        bool tied = false;
        for (const Ranked& w : want) tied = tied || (w.name == got[j].name && close(w.measure, got[j].measure));
        for (size_t i = 0; i < j; ++i) tied = tied && got[i].name != got[j].name;
        if (!tied) return false;
    }
    return true;
}

/* The first ten rates of a ranking with their measures, for a failure's message. */
std::string describe(const std::vector<Ranked>& x) {
    std::string d;
    for (size_t j = 0; j < 10 && j < x.size(); ++j) d += x[j].name + "=" + std::to_string(x[j].measure) + " ";
    return d;
}

/* The first count scenarios' tables, each as one RUNSCENS definition of the session's library, keyed by its number. */
void runScenarios(GuiBytes& b, int32_t count) {
    b.command("RUNSCENS").i32(count);
    for (int32_t k = 0; k < count; ++k)
        b.i32(k + 1).i32(0).f64(1.0).text("mkt").text("").raw("\xff\xff\xff\xff\xff\xff\xff\xff", 8).text(tableName(k));
}

/* The GUI's numbers of the session's output variables by name, from its OUTVARLIST. */
std::map<std::string, int32_t> outVarNumbers(const fs::path& work, const std::string& env) {
    const auto [status, got] = runUi(work, env, GuiBytes().command("OUTVARLIST").command("GOODBYE").s);
    EXPECT_EQ(status, 0) << slurp(work / "gui.log");
    Reader r{got, afterProgress(got)};
    EXPECT_EQ(r.get<int32_t>(), 0); /* the greeting */
    EXPECT_EQ(r.get<int16_t>(), 0);
    const auto shown = r.get<int16_t>();
    r.get<int16_t>(); /* the cash-flow variables */
    std::map<std::string, int32_t> numbers;
    for (int32_t p = 0; p < shown && !r.shortRead; ++p) {
        const std::string name = r.text();
        r.text();         /* label */
        r.get<int32_t>(); /* the mark-to-market-only flag */
        r.get<int32_t>(); /* type */
        numbers[name] = p;
    }
    EXPECT_FALSE(r.shortRead);
    return numbers;
}

/*
** Half the scenarios run in the GUI's session and RFIM of the portfolio's
** VALUE asked, then all of them, and RFIM of the whole portfolio for VALUE
** and for PLX, numbered as the GUI lists them, and of PLX by instrument
** type: each answer's ranked rates against the test's own ranking of its
** group and variable over the scenarios run (a type's answer carries no
** key: it must be one of the types', each type answered once).
*/
void expectImportanceOfThePostValuedVariable(const fs::path& work, const std::string& env) {
    ASSERT_EQ(prepare(work, env), 0) << slurp(work / "run.log");
    constexpr int32_t kFirst = kScenarios / 2;
    const std::map<std::string, Rankings> first = expectedRankings(work, kFirst),
                                          want = expectedRankings(work, kScenarios);
    ASSERT_EQ(first.count(""), 1u);
    ASSERT_EQ(want.size(), 3u) << "the batch step's tables hold every scenario and rate of the portfolio and two types";
    for (const auto& [group, w] : want) {
        ASSERT_EQ(w.value.size(), 30u);
        ASSERT_EQ(w.plx.size(), 30u);
        const std::vector<Ranked> top(w.plx.begin(), w.plx.begin() + 10);
        ASSERT_FALSE(sameRanking(top, w.value)) << "the squared P/L of '" << group << "' must rank otherwise";
    }
    const std::map<std::string, int32_t> numbers = outVarNumbers(work, env);
    ASSERT_TRUE(numbers.count("VALUE") == 1 && numbers.count("PLX") == 1) << slurp(work / "gui.log");
    GuiBytes script;
    auto importance = [&](const char* type, const char* name) {
        script.command("RFIM").text(type);
        for (int32_t k = 1; k < kClassVars; ++k) script.text("_yxu_NONE_");
        script.i32(0).i32(numbers.at(name));
    };
    runScenarios(script, kFirst);
    importance("_yxu_NONE_", "VALUE");
    runScenarios(script, kScenarios);
    importance("_yxu_NONE_", "VALUE");
    importance("_yxu_NONE_", "PLX");
    importance("_yxu_ALL_", "PLX");
    script.command("GOODBYE");
    const auto [status, got] = runUi(work, env, script.s);
    EXPECT_EQ(status, 0) << slurp(work / "gui.log");
    Reader r{got, afterProgress(got)};
    EXPECT_EQ(r.get<int32_t>(), 0); /* the greeting */
    /* RUNSCENS: every scenario kept, by its key */
    auto kept = [&](int32_t count) {
        EXPECT_EQ(r.get<int16_t>(), 0);
        EXPECT_EQ(r.get<int32_t>(), count) << slurp(work / "gui.log");
        for (int32_t k = 0; k < count; ++k) EXPECT_EQ(r.get<int32_t>(), k + 1);
    };
    kept(kFirst);
    /* the importance over the first half: the factors' statistics are those of its states, not kept for later */
    {
        SCOPED_TRACE("VALUE over the first scenarios");
        EXPECT_EQ(r.get<int16_t>(), 0);
        ASSERT_EQ(r.get<int32_t>(), 1) << slurp(work / "gui.log");
        const std::vector<Ranked> answer = readRanked(r, numbers.at("VALUE"));
        EXPECT_TRUE(sameRanking(answer, first.at("").value))
            << describe(answer) << "\nwanted " << describe(first.at("").value);
    }
    kept(kScenarios);
    const Rankings& portfolio = want.at("");
    for (const auto& [name, ranking] :
         {std::pair<const char*, const std::vector<Ranked>*>{"VALUE", &portfolio.value}, {"PLX", &portfolio.plx}}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(r.get<int16_t>(), 0);
        ASSERT_EQ(r.get<int32_t>(), 1) << slurp(work / "gui.log");
        const std::vector<Ranked> answer = readRanked(r, numbers.at(name));
        EXPECT_TRUE(sameRanking(answer, *ranking)) << describe(answer) << "\nwanted " << describe(*ranking);
    }
    /* by type: one answer for each of the two types, in no fixed order */
    EXPECT_EQ(r.get<int16_t>(), 0);
    ASSERT_EQ(r.get<int32_t>(), 1) << slurp(work / "gui.log");
    std::map<std::string, int32_t> answered;
    for (int32_t row = 0; row < 2 && !r.shortRead; ++row) {
        const std::vector<Ranked> answer = readRanked(r, numbers.at("PLX"));
        std::string type;
        for (const auto& [group, w] : want)
            if (!group.empty() && sameRanking(answer, w.plx)) type = group;
        EXPECT_FALSE(type.empty()) << "no type's PLX ranking: " << describe(answer);
        ++answered[type];
    }
    EXPECT_EQ(answered.size(), 2u) << "each type answered once";
    EXPECT_FALSE(r.shortRead);
    EXPECT_EQ(r.at, got.size()) << "nothing after the answers";
}

TEST(BondPortfolioStressImportance, APostValuedVariableRanksTheRatesByWhatItsMethodMadeOfEachScenario) {
    const fs::path work = fs::temp_directory_path() / ("bondstressrfim-" + std::to_string(getpid()));
    expectImportanceOfThePostValuedVariable(work, "");
    if (!::testing::Test::HasFailure()) fs::remove_all(work);
}

TEST(BondPortfolioStressImportance, OnThreeHostsAPostValuedVariableRanksTheRatesByWhatItsMethodMade) {
    const std::string mpiexec = TWV_TEST_MPIEXEC;
    qovgt::TestHosts net;
    const std::string missing = bondrun::threeHostsMissing(&net, mpiexec);
    if (!missing.empty()) GTEST_SKIP() << missing;
    const fs::path work = fs::temp_directory_path() / ("bondstressrfim-grid-" + std::to_string(getpid()));
    expectImportanceOfThePostValuedVariable(work, bondrun::threeHostEnv(net, mpiexec, TAVREL_NETNS_AGENT));
    if (!::testing::Test::HasFailure()) fs::remove_all(work);
}

}  // namespace

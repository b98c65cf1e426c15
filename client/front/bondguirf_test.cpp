/*
** The GUI's risk-factor commands through quvirel on the bond portfolio
** example's cube: RISKFACTORLIST lists the market state's zero rates in
** the states table's order with the base case's values (and after them
** only risk factors off the market state, without values), and RFIM of the
** whole portfolio ranks the ten rates the batch QUERY's SIMRFIM table of
** the same cube ranks, with the same measures; on a cube that keeps its
** positions SENS answers the batch SENS table's deltas and gammas, and so
** does the replayed SENS of the run that priced the cube (held by state);
** a QUERY run, which holds no pricing program, says so and ends its step
** with 1012. On one process
** and on three ranks on three hosts.
*/
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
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
using qovt::afterProgress;
using qovt::GuiBytes;
using Reader = qovt::GuiReader;

constexpr int32_t kBonds = 6;
constexpr int32_t kStates = 60;
constexpr int32_t kClassVars = 3;

/* One interactive QUERY step on the cube of work with the peer playing script: its exit status and what the peer read. */
std::pair<int, std::string> runUi(const fs::path& work, const std::string& env, const std::string& script,
                                  const std::string& task = "QUERY") {
    qovt::FakeWebServer web;
    qovt::GuiPeer peer;
    peer.start(web, script, 120000);
    std::ofstream(work / "gui.qv", std::ios::trunc)
        << "LIBRARY mkt 'data';\nTAVREL TASK=" << task << " CUBE='cube/bonds' RUNMODE=UI;\nRUN;\nQUIT;\n";
    const std::string command = "cd '" + work.string() + "' && WEBSERVERPORT=" + std::to_string(web.port()) +
                                " TAVREL_GUIWAIT_MS=2000 " + env + " timeout 300 '" + QUVIREL_PROGRAM +
                                "' --log gui.log gui.qv > gui.out 2>&1";
    const int rc = std::system(command.c_str());
    std::string got = peer.finish();
    web.waitConnections(2, 10000);
    return {WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, got};
}

/* The cube of work (batch SIMRFIM of the whole portfolio beside it) against its GUI session. */
void expectGuiRiskFactorsMatchBatch(const fs::path& work, const std::string& env) {
    const std::string query =
        "TAVREL TASK=QUERY CUBE='cube/bonds';\n  OUTPUT SIMRFIM=mkt.rfim;\n  QUERY 'Portfolio';\nRUN;\nQUIT;\n";
    ASSERT_EQ(bondrun::runGeneratedQuery(work, env, kBonds, kStates, 1, query, {"rfim"}), 0) << slurp(work / "run.log");
    GuiBytes script;
    script.command("RISKFACTORLIST").i32(1).command("RFIM");
    for (int32_t k = 0; k < kClassVars; ++k) script.text("_yxu_NONE_");
    script.i32(0).i32(0).command("GOODBYE");
    const auto [status, got] = runUi(work, env, script.s);
    EXPECT_EQ(status, 0) << slurp(work / "gui.log");
    Reader r{got, afterProgress(got)};
    EXPECT_EQ(r.get<int32_t>(), 0); /* the greeting */

    /* the market state's risk factors: the states table's rate and FX spot columns in order, valued at the base case */
    std::ifstream states(work / "data" / "states.csv");
    std::string head;
    std::getline(states, head);
    std::vector<std::string> rates;
    for (const std::string& c : bondrun::PriceTable::split(head))
        if (c.find("_Z") != std::string::npos || (c.size() == 6 && c.compare(3, 3, "EUR") == 0)) rates.push_back(c);
    const auto base = bondtail::csvRows(work / "data" / "basecase.csv");
    ASSERT_FALSE(base.empty());
    EXPECT_EQ(r.get<int16_t>(), 0);
    const auto count = r.get<int32_t>();
    ASSERT_EQ(count, static_cast<int32_t>(rates.size())) << slurp(work / "gui.log");
    /* one entry: its name and base value */
    auto entry = [&r]() {
        const std::string name = r.text();
        r.text(); /* label */
        r.text(); /* role */
        r.text(); /* group */
        r.get<double>();
        const auto given = r.get<double>();
        if (!std::isnan(given)) r.text();
        r.get<int32_t>();
        const auto value = r.get<double>();
        r.text();
        r.text();
        return std::make_pair(name, value);
    };
    for (int32_t i = 0; i < count && !r.shortRead; ++i) {
        const auto [name, value] = entry();
        EXPECT_EQ(name, rates[static_cast<size_t>(i)]);
        EXPECT_EQ(value, std::stod(base[0].at(rates[static_cast<size_t>(i)]))) << name;
    }
    /* the environment's risk factors off the market state: none of the rates, and no base value */
    const auto off = r.get<int32_t>();
    EXPECT_GE(off, 0);
    for (int32_t i = 0; i < off && !r.shortRead; ++i) {
        const auto [name, value] = entry();
        EXPECT_EQ(std::find(rates.begin(), rates.end(), name), rates.end()) << name;
        EXPECT_TRUE(std::isnan(value)) << name;
    }

    /* the importance ranking of the whole portfolio: the batch table's rows in rank order */
    std::vector<std::map<std::string, std::string>> ranked = bondtail::csvRows(work / "cube" / "rfim.csv");
    ASSERT_FALSE(ranked.empty()) << slurp(work / "run.log");
    EXPECT_EQ(r.get<int16_t>(), 0);
    ASSERT_EQ(r.get<int32_t>(), 1) << slurp(work / "gui.log");
    const auto m = r.get<int32_t>();
    ASSERT_EQ(m, static_cast<int32_t>(ranked.size()));
    EXPECT_EQ(r.get<int32_t>(), 0); /* the number asked */
    std::vector<double> measures(static_cast<size_t>(m));
    for (double& x : measures) x = r.get<double>();
    for (int32_t j = 0; j < m && !r.shortRead; ++j) {
        const auto& row = ranked[static_cast<size_t>(j)];
        SCOPED_TRACE("rank " + row.at("Rank"));
        EXPECT_EQ(r.text(), row.at("Name"));
        const double want = std::stod(row.at("RI"));
        EXPECT_LE(std::abs(measures[static_cast<size_t>(j)] - want), 1e-12 * std::max(1.0, std::abs(want)));
    }
    EXPECT_FALSE(r.shortRead);
    EXPECT_EQ(r.at, got.size()) << "nothing after the one block";
}

/*
** A cube priced with its positions kept, its batch sensitivities of the
** portfolio's VALUE to three rates with theta beside it: a GUI SENS of
** the same rates, asked of each of the first output variables, answers
** the batch table's deltas and self-gammas (the time sensitivity last)
** for VALUE and for the variables that move with it.
*/
void expectGuiSensitivitiesMatchBatch(const fs::path& work, const std::string& env) {
    const std::vector<std::string> factors = {"EUR_Z5Y", "EUR_Z7Y", "USD_Z10Y"};
    fs::remove_all(work);
    fs::copy(bondrun::Example{}.dir, work, fs::copy_options::recursive);
    std::string text = slurp(work / "bond-portfolio.qv");
    const std::string prefix = "FILESPREFIX='cube/files';";
    const size_t at = text.find(prefix), queries = text.find("/* the queries of the cube");
    ASSERT_TRUE(at != std::string::npos && queries != std::string::npos);
    text.erase(queries);
    text.replace(at, prefix.size(), "FILESPREFIX='cube/files' DISTRIBUTE_POSITIONS=YES;");
    text +=
        "TAVREL TASK=STRESS CUBE='cube/bonds';\n"
        "  OUTPUT SENS=mkt.sens VARS=(EUR_Z5Y EUR_Z7Y USD_Z10Y) OUTVARS2=(value) NOCROSSGAMMAS THETA;\n"
        "  QUERY 'Portfolio';\nRUN;\nQUIT;\nEXPORT TABLE mkt.sens TO 'cube/sens.csv';\n";
    std::ofstream(work / "bond-portfolio.qv", std::ios::binary | std::ios::trunc) << text;
    ASSERT_EQ(bondrun::runCopy(work, env), 0) << slurp(work / "run.log");
    const auto rows = bondtail::csvRows(work / "cube" / "sens.csv");
    ASSERT_EQ(rows.size(), 3u) << slurp(work / "cube" / "sens.csv");
    /* the risk-factor numbers: the rates' places among the states table's rate columns */
    std::ifstream states(work / "data" / "states.csv");
    std::string head;
    std::getline(states, head);
    std::vector<std::string> rates;
    for (const std::string& c : bondrun::PriceTable::split(head))
        if (c.find("_Z") != std::string::npos || (c.size() == 6 && c.compare(3, 3, "EUR") == 0)) rates.push_back(c);
    std::vector<int32_t> numbers;
    for (const std::string& f : factors)
        numbers.push_back(static_cast<int32_t>(std::find(rates.begin(), rates.end(), f) - rates.begin()));
    constexpr int32_t kAsked = 3;
    GuiBytes script;
    for (int32_t p = 0; p < kAsked; ++p) {
        script.command("SENS");
        for (int32_t k = 0; k < kClassVars; ++k) script.text("_yxu_NONE_");
        script.i32(p).i32(1).i32(static_cast<int32_t>(numbers.size()));
        for (int32_t n : numbers) script.i32(n);
    }
    script.command("GOODBYE");
    const auto [status, got] = runUi(work, env, script.s, "STRESS");
    EXPECT_EQ(status, 0) << slurp(work / "gui.log");
    Reader r{got, afterProgress(got)};
    EXPECT_EQ(r.get<int32_t>(), 0);
    auto near = [](double x, const std::string& want) {
        const double w = std::stod(want);
        return std::abs(x - w) <= 1e-12 + 1e-9 * std::abs(w);
    };
    int32_t matching = 0;
    for (int32_t p = 0; p < kAsked && !r.shortRead; ++p) {
        EXPECT_EQ(r.get<int16_t>(), 0);
        const auto w = r.get<int32_t>();
        if (w == 0) continue;
        ASSERT_EQ(w, static_cast<int32_t>(factors.size()) + 1) << slurp(work / "gui.log");
        std::vector<double> deltas(static_cast<size_t>(w)), gammas(static_cast<size_t>(w));
        for (double& x : deltas) x = r.get<double>();
        for (double& x : gammas) x = r.get<double>();
        bool same = true;
        for (size_t s = 0; s <= factors.size(); ++s) {
            const std::string& column = s < factors.size() ? factors[s] : "_date_";
            same = same && near(deltas[s], rows[1].at(column)) && near(gammas[s], rows[2].at(column));
        }
        if (same) ++matching;
    }
    EXPECT_FALSE(r.shortRead);
    EXPECT_EQ(r.at, got.size());
    /* VALUE's, and those of the variables that move with it, such as the profit and loss */
    EXPECT_GE(matching, 1) << "an output variable answers the batch VALUE's sensitivities";
}

/*
** The run that prices the cube (held by state, its positions kept)
** replays SENS of VALUE to three rates with theta, of the portfolio and
** under a filter of its semi-annual bonds: the deltas and self-gammas are
** the batch SENS table's rows of the same cube held by position in a
** STRESS run, the portfolio's and that type's. A QUERY run of the cube, which prices
** nothing, fails the same request with its reason, and no answer.
*/
void expectByStateSensitivitiesMatchBatch(const fs::path& work, const std::string& env) {
    const std::vector<std::string> factors = {"EUR_Z5Y", "EUR_Z7Y", "USD_Z10Y"};
    const std::string sens = "TESTUI SENSITIVITIES OUTVAR=value RFLIST=(EUR_Z5Y EUR_Z7Y USD_Z10Y) THETA;\n";
    fs::remove_all(work);
    fs::copy(bondrun::Example{}.dir, work, fs::copy_options::recursive);
    std::string text = slurp(work / "bond-portfolio.qv");
    const std::string prefix = "FILESPREFIX='cube/files';";
    const size_t at = text.find(prefix), queries = text.find("/* the queries of the cube");
    ASSERT_TRUE(at != std::string::npos && queries != std::string::npos);
    text.erase(queries);
    /* the whole portfolio, then (the filter kept for the later requests) its semi-annual bonds alone */
    text.replace(at, prefix.size(),
                 "FILESPREFIX='cube/files' DISTRIBUTE_POSITIONS=YES;\n  " + sens +
                     "  TESTUI CCFILTER2 InstType IN ('FIXED_SEMI');\n  " + sens);
    text +=
        "TAVREL TASK=STRESS CUBE='cube/bonds';\n"
        "  OUTPUT SENS=mkt.sens VARS=(EUR_Z5Y EUR_Z7Y USD_Z10Y) OUTVARS2=(value) NOCROSSGAMMAS THETA;\n"
        "  CROSSCLASSVARS InstType;\n  QUERY 'Portfolio';\n  QUERY 'By type' InstType;\n"
        "RUN;\nQUIT;\nEXPORT TABLE mkt.sens TO 'cube/sens.csv';\n";
    std::ofstream(work / "bond-portfolio.qv", std::ios::binary | std::ios::trunc) << text;
    ASSERT_EQ(bondrun::runCopy(work, env), 0) << slurp(work / "run.log");
    fs::copy_file(work / "run.log", work / "pricing.log", fs::copy_options::overwrite_existing);
    /* the batch rows by type: VALUE, DELTA, GAMMA each */
    std::map<std::string, std::vector<std::map<std::string, std::string>>> batch;
    for (const auto& row : bondtail::csvRows(work / "cube" / "sens.csv")) batch[row.at("InstType")].push_back(row);
    ASSERT_EQ(batch["+"].size(), 3u) << slurp(work / "cube" / "sens.csv");
    ASSERT_EQ(batch["FIXED_SEMI"].size(), 3u);
    /* the replay's trace: per answer, per slot its delta and self-gamma, the time slot last */
    std::ifstream log(work / "run.log");
    std::vector<std::vector<double>> deltas, gammas;
    for (std::string line; std::getline(log, line);) {
        const auto value = [&line](const char* tag) {
            const size_t p = line.find(tag);
            return p == std::string::npos ? std::string() : line.substr(p + std::strlen(tag));
        };
        if (line.find("processSensData: [nTotalSensVars:") != std::string::npos) {
            deltas.emplace_back();
            gammas.emplace_back();
        }
        if (deltas.empty()) continue;
        if (const std::string d = value("[delta:"); !d.empty()) deltas.back().push_back(std::stod(d));
        if (const std::string g = value("[selfGamma:"); !g.empty()) gammas.back().push_back(std::stod(g));
    }
    ASSERT_EQ(deltas.size(), 2u) << slurp(work / "pricing.log");
    for (size_t a = 0; a < 2; ++a) {
        const auto& rows = batch[a == 0 ? "+" : "FIXED_SEMI"];
        SCOPED_TRACE(a == 0 ? "the portfolio" : "its semi-annual bonds");
        ASSERT_EQ(deltas[a].size(), factors.size() + 1);
        ASSERT_EQ(gammas[a].size(), factors.size() + 1);
        for (size_t s = 0; s <= factors.size(); ++s) {
            const std::string& column = s < factors.size() ? factors[s] : "_date_";
            SCOPED_TRACE(column);
            const double d = std::stod(rows[1].at(column)), g = std::stod(rows[2].at(column));
            EXPECT_LE(std::abs(deltas[a][s] - d), 1e-12 + 1e-9 * std::abs(d));
            EXPECT_LE(std::abs(gammas[a][s] - g), 1e-12 + 1e-9 * std::abs(g));
        }
    }
    /* a QUERY run of the cube holds no pricing program: the request fails with its reason and no answer */
    std::ofstream(work / "bond-portfolio.qv", std::ios::binary | std::ios::trunc)
        << "TAVREL TASK=QUERY CUBE='cube/bonds';\n  " << sens << "RUN;\nQUIT;\n";
    const int status = bondrun::runCopy(work, env);
    const std::string query = slurp(work / "run.log");
    EXPECT_NE(query.find("prices the cube's positions again, and this run has no pricing program"), std::string::npos)
        << query;
    EXPECT_EQ(query.find("processSensData: [nTotalSensVars:"), std::string::npos) << query;
    /*
    ** The grid has stopped: on one process as on the grid the step ends
    ** with 1012 (the session's exit 112), and the journal says once which
    ** side ended, the in-process General or the grid job's node.
    */
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 112) << status << "\n" << query;
    EXPECT_NE(query.find("Step ended: TAVREL return code 1012"), std::string::npos) << query;
    const std::string inProcess = "ERROR: Grid in this process: the General ended abnormally (result 1).";
    const size_t said = query.find(inProcess);
    if (env.empty()) {
        EXPECT_NE(said, std::string::npos) << query;
        EXPECT_EQ(query.find(inProcess, said + 1), std::string::npos) << "said once\n" << query;
    } else {
        EXPECT_EQ(said, std::string::npos) << query;
        EXPECT_NE(query.find("ended abnormally (mpiexec ended with exit code"), std::string::npos) << query;
    }
}

TEST(BondPortfolioGuiRiskFactors, ThePricingRunsSensitivitiesByStateAnswerAsTheBatchTableByPosition) {
    const fs::path work = fs::temp_directory_path() / ("bondguisens-state-" + std::to_string(getpid()));
    expectByStateSensitivitiesMatchBatch(work, "");
    if (!::testing::Test::HasFailure()) fs::remove_all(work);
}

TEST(BondPortfolioGuiRiskFactors, SensitivitiesAnswerAsTheBatchTableOfTheCube) {
    const fs::path work = fs::temp_directory_path() / ("bondguisens-" + std::to_string(getpid()));
    expectGuiSensitivitiesMatchBatch(work, "");
    if (!::testing::Test::HasFailure()) fs::remove_all(work);
}

TEST(BondPortfolioGuiRiskFactors, RiskFactorsAndTheirImportanceAnswerAsTheBatchTablesOfTheCube) {
    const fs::path work = fs::temp_directory_path() / ("bondguirf-" + std::to_string(getpid()));
    expectGuiRiskFactorsMatchBatch(work, "");
    if (!::testing::Test::HasFailure()) fs::remove_all(work);
}

TEST(BondPortfolioGuiRiskFactorsGrid, OnThreeHostsRiskFactorsAndTheirImportanceAnswerAsTheBatchTables) {
    const std::string mpiexec = TWV_TEST_MPIEXEC;
    qovgt::TestHosts net;
    const std::string missing = bondrun::threeHostsMissing(&net, mpiexec);
    if (!missing.empty()) GTEST_SKIP() << missing;
    const std::string env = bondrun::threeHostEnv(net, mpiexec, TAVREL_NETNS_AGENT);
    const fs::path work = fs::temp_directory_path() / ("bondguirf-grid-" + std::to_string(getpid()));
    expectGuiRiskFactorsMatchBatch(work, env);
    if (!::testing::Test::HasFailure()) fs::remove_all(work);
}

TEST(BondPortfolioGuiRiskFactorsGrid, OnThreeHostsThePricingRunsSensitivitiesByStateAnswerAsTheBatchTable) {
    const std::string mpiexec = TWV_TEST_MPIEXEC;
    qovgt::TestHosts net;
    const std::string missing = bondrun::threeHostsMissing(&net, mpiexec);
    if (!missing.empty()) GTEST_SKIP() << missing;
    const std::string env = bondrun::threeHostEnv(net, mpiexec, TAVREL_NETNS_AGENT);
    const fs::path work = fs::temp_directory_path() / ("bondguisens-state-grid-" + std::to_string(getpid()));
    expectByStateSensitivitiesMatchBatch(work, env);
    if (!::testing::Test::HasFailure()) fs::remove_all(work);
}

TEST(BondPortfolioGuiRiskFactorsGrid, OnThreeHostsSensitivitiesAnswerAsTheBatchTable) {
    const std::string mpiexec = TWV_TEST_MPIEXEC;
    qovgt::TestHosts net;
    const std::string missing = bondrun::threeHostsMissing(&net, mpiexec);
    if (!missing.empty()) GTEST_SKIP() << missing;
    const std::string env = bondrun::threeHostEnv(net, mpiexec, TAVREL_NETNS_AGENT);
    const fs::path work = fs::temp_directory_path() / ("bondguisens-grid-" + std::to_string(getpid()));
    expectGuiSensitivitiesMatchBatch(work, env);
    if (!::testing::Test::HasFailure()) fs::remove_all(work);
}

}  // namespace

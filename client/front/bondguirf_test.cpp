/*
** The GUI's risk-factor commands through quvirel on the bond portfolio
** example's cube: RISKFACTORLIST lists the market state's zero rates in
** the states table's order with the base case's values, and RFIM of the
** whole portfolio ranks the ten rates the batch QUERY's SIMRFIM table of
** the same cube ranks, with the same measures; on one process and on
** three ranks on three hosts.
*/
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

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
using qovt::GuiBytes;

constexpr int32_t kBonds = 6;
constexpr int32_t kStates = 60;
constexpr int32_t kClassVars = 3;

/* The reply's bytes read in order; a read past the end marks it short. */
struct Reader {
    const std::string& b;
    size_t at = 0;
    bool shortRead = false;
    template <typename T>
    T get() {
        T v{};
        if (at + sizeof v > b.size()) {
            shortRead = true;
            return v;
        }
        std::memcpy(&v, b.data() + at, sizeof v);
        at += sizeof v;
        return v;
    }
    std::string text() {
        const auto n = get<int16_t>();
        if (n < 0 || at + static_cast<size_t>(n) > b.size()) {
            shortRead = true;
            return {};
        }
        at += static_cast<size_t>(n);
        return b.substr(at - static_cast<size_t>(n), static_cast<size_t>(n));
    }
};

/* Skip the progress messages the run sent before its greeting. */
size_t afterProgress(const std::string& got) {
    size_t at = 0;
    while (at + 6 <= got.size()) {
        int32_t tag = 0;
        int16_t n = 0;
        std::memcpy(&tag, got.data() + at, 4);
        if (tag != 1) break;
        std::memcpy(&n, got.data() + at + 4, 2);
        at += 6 + static_cast<size_t>(n);
    }
    return at;
}

/* One interactive QUERY step on the cube of work with the peer playing script: its exit status and what the peer read. */
std::pair<int, std::string> runUi(const fs::path& work, const std::string& env, const std::string& script) {
    qovt::FakeWebServer web;
    qovt::GuiPeer peer;
    peer.start(web, script, 120000);
    std::ofstream(work / "gui.qv", std::ios::trunc)
        << "LIBRARY mkt 'data';\nTAVREL TASK=QUERY CUBE='cube/bonds' RUNMODE=UI;\nRUN;\nQUIT;\n";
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
    script.command("RISKFACTORLIST").i32(0).command("RFIM");
    for (int32_t k = 0; k < kClassVars; ++k) script.text("_yxu_NONE_");
    script.i32(0).i32(0).command("GOODBYE");
    const auto [status, got] = runUi(work, env, script.s);
    EXPECT_EQ(status, 0) << slurp(work / "gui.log");
    Reader r{got, afterProgress(got)};
    EXPECT_EQ(r.get<int32_t>(), 0); /* the greeting */

    /* the market state's risk factors: the states table's rate columns in order, valued at the base case */
    std::ifstream states(work / "data" / "states.csv");
    std::string head;
    std::getline(states, head);
    std::vector<std::string> rates;
    for (const std::string& c : bondrun::PriceTable::split(head))
        if (c.find("_Z") != std::string::npos) rates.push_back(c);
    const auto base = bondtail::csvRows(work / "data" / "basecase.csv");
    ASSERT_FALSE(base.empty());
    EXPECT_EQ(r.get<int16_t>(), 0);
    const auto count = r.get<int32_t>();
    ASSERT_EQ(count, static_cast<int32_t>(rates.size())) << slurp(work / "gui.log");
    for (int32_t i = 0; i < count && !r.shortRead; ++i) {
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
        EXPECT_EQ(name, rates[static_cast<size_t>(i)]);
        EXPECT_EQ(value, std::stod(base[0].at(rates[static_cast<size_t>(i)]))) << name;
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

}  // namespace

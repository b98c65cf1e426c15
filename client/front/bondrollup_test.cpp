/*
** Computed roll-up columns outside STRESS runs: the bond example's project
** lists a COMPUTED method (twice the VaR of the profit and loss) and a
** COMPUTED_ROLLUP method (the notional in thousands). The roll-up units
** are evaluated only in STRESS runs, so a QUERY with SIMSTAT answers every
** set with the COMPUTED column from the set's own statistics, the roll-up
** column missing, and the General's note in the log, once; on a cube held
** by state and by position, in one process and on three hosts.
*/
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "bond-portfolio/bondrun_test.h"
#include "client/front/bondcomputed_test.h"
#include "client/front/bondtail_test.h"

namespace {

namespace fs = std::filesystem;
using namespace bondrun;
using namespace bondtail;

constexpr const char* kNote = "The computed roll-up columns are evaluated in STRESS runs only";

/* A QUERY step of the portfolio and by InstType at ALPHA 0.05, its SUMMARY and SIMSTAT tables exported. */
constexpr const char* kQuery =
    "TAVREL TASK=QUERY CUBE='cube/bonds';\n"
    "  OUTPUT SUMMARY=mkt.sum SIMSTAT=mkt.st ALPHA=0.05;\n  CROSSCLASSVARS InstType;\n"
    "  QUERY 'Portfolio';\n  QUERY 'By type' InstType;\nRUN;\nQUIT;\n"
    "EXPORT TABLE mkt.sum TO 'q-sum.csv';\nEXPORT TABLE mkt.st TO 'q-st.csv';\n";

/*
** A copy of the example with the two methods, priced with priceOption
** added to its PRICE statement and queried in the same program, run with
** the settings env; its directory and the run's exit status.
*/
fs::path runWithRollup(const std::string& prefix, const char* priceOption, const std::string& env, int* status) {
    *status = -1;
    const fs::path dir = fs::temp_directory_path() / (prefix + std::to_string(getpid()));
    const bool made =
        bondcomputed::computedCopy(dir, priceOption, kQuery,
                                   "\nMETHOD VARTWICE KIND=COMPUTED DESC='Twice the VaR';\n"
                                   "  VARTWICE = 2 * GET_QUERYVAL('PL', 'VAR');\nENDMETHOD;\n"
                                   "\nMETHOD NOTIONALK KIND=COMPUTED_ROLLUP DESC='Notional in thousands';\n"
                                   "  NOTIONALK = NOTIONAL / 1000;\nENDMETHOD;\n",
                                   "BondRun,VARTWICE,0\nBondRun,NOTIONALK,1\n");
    if (made) *status = runCopy(dir, env);
    return dir;
}

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

/* Every set: the COMPUTED column twice its VaR, the roll-up column missing; the note once, no refusal. */
void expectRollupMissing(const fs::path& dir, int status) {
    const std::string log = slurp(dir / "run.log");
    ASSERT_EQ(status, 0) << log;
    EXPECT_EQ(log.find("not available on this grid"), std::string::npos) << log;
    EXPECT_EQ(count(log, kNote), 1u) << log;
    const std::map<std::string, GroupProfits> groups = profitsByGroup(dir / "cube" / "prices.csv");
    ASSERT_EQ(groups.size(), 3u) << "the portfolio and two types";
    const std::vector<std::map<std::string, std::string>> summary = csvRows(dir / "q-sum.csv");
    const std::vector<std::map<std::string, std::string>> stats = csvRows(dir / "q-st.csv");
    ASSERT_EQ(summary.size(), groups.size());
    ASSERT_EQ(stats.size(), groups.size()) << "SIMSTAT has a row per set";
    for (const auto& r : summary) {
        const std::string type = r.at("InstType");
        SCOPED_TRACE(type);
        const Tail want = tailOf(groups.at(type == "+" ? std::string() : type).pl, 0.05);
        ASSERT_EQ(r.count("VARTWICE"), 1u);
        ASSERT_EQ(r.count("NOTIONALK"), 1u);
        EXPECT_TRUE(near(csvNumber(r.at("VARTWICE")), 2 * want.var, 1e-9)) << r.at("VARTWICE") << " " << 2 * want.var;
        EXPECT_EQ(r.at("NOTIONALK"), ".") << "a roll-up unit is missing outside STRESS, never 0";
    }
}

/* The cube held by state and by position, run with the settings env. */
void expectEveryLayout(const std::string& prefix, const std::string& env) {
    struct Case {
        const char* name;
        const char* option;
    } cases[] = {{"held by state", ""}, {"held by position", " PRICEBY=POSITIONS"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int status = -1;
        const fs::path dir = runWithRollup(prefix + (c.option[0] != 0 ? "pos-" : "state-"), c.option, env, &status);
        expectRollupMissing(dir, status);
        fs::remove_all(dir);
    }
}

TEST(BondPortfolioRollupColumns, AQueryOutsideStressWritesSimStatWithTheRollupColumnMissing) {
    expectEveryLayout("bondrollup-", "");
}

/* The same on three ranks on three hosts: the General's sets by state, the Captains' sets by position. */
TEST(BondPortfolioRollupColumns, OnThreeHostsAQueryOutsideStressWritesSimStatWithTheRollupColumnMissing) {
    const std::string mpiexec = TWV_TEST_MPIEXEC;
    qovgt::TestHosts net;
    const std::string missing = threeHostsMissing(&net, mpiexec);
    if (!missing.empty()) GTEST_SKIP() << missing;
    expectEveryLayout("bondrollup-3-", threeHostEnv(net, mpiexec, TAVREL_NETNS_AGENT));
}

}  // namespace

/*
** The bond portfolio example priced through quvirel with counterparties:
** the environment has the counterparty type BANK with its scoring method,
** the counterparty variable RATING and the score PD; each bond names its
** counterparty, the run's CPTYDATA= table gives the counterparties, the
** grid scores each bond's counterparty in every state and the pricing
** method adds the score to the bond's value.
*/
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "bond-portfolio/bondrun_test.h"
#include "client/front/bondcptyfix_test.h"

namespace {

namespace fs = std::filesystem;
using namespace bondrun;
using namespace bondcpty;

/*
** Every price is the example's plus its counterparty's score in that state,
** and plus extra(bond k, its id) where given, both converted at the bond's
** FX rate.
*/
void expectScoredPrices(const fs::path& work,
                        const std::function<double(size_t, const std::string&)>& extra = nullptr) {
    const PriceTable got(slurp(work / "cube" / "prices.csv"));
    const PriceTable want(slurp(Example{}.dir / "prices-reference.csv"));
    const PriceTable states(slurp(Example{}.dir / "data" / "states.csv"));
    const PriceTable base(slurp(Example{}.dir / "data" / "basecase.csv"));
    const int value = got.column("VALUE"), inst = got.column("InstNumber"), state = got.column("StateNumber");
    const int id = got.column("InstID"), fxRate = want.column("FX_Rate");
    ASSERT_GE(fxRate, 0);
    const int rateInStates = states.column("EUR_Z1Y"), rateInBase = base.column("EUR_Z1Y");
    ASSERT_GE(value, 0);
    ASSERT_GE(inst, 0);
    ASSERT_GE(id, 0);
    ASSERT_GE(state, 0);
    ASSERT_GE(rateInStates, 0);
    ASSERT_GE(rateInBase, 0);
    ASSERT_EQ(got.rows.size(), want.rows.size());
    for (size_t i = 0; i < got.rows.size(); ++i) {
        const auto& row = got.rows[i];
        const long bond = std::stol(row[static_cast<size_t>(inst)]) - 1;
        const long s = std::stol(row[static_cast<size_t>(state)]);
        ASSERT_LT(static_cast<size_t>(s), states.rows.size());
        /* state s is row s of the states table, whose first row is the base case's own */
        const double rate = s == 0 ? csvNumber(base.rows[0][static_cast<size_t>(rateInBase)])
                                   : csvNumber(states.rows[static_cast<size_t>(s)][static_cast<size_t>(rateInStates)]);
        /* the method adds the score in the bond's currency: the engine converts it with the value */
        const double fx = csvNumber(want.rows[i][static_cast<size_t>(fxRate)]);
        const double expected = csvNumber(want.rows[i][static_cast<size_t>(value)]) +
                                fx * (scoreOf(static_cast<double>(bond % 3 + 1), rate) +
                                      (extra ? extra(static_cast<size_t>(bond), row[static_cast<size_t>(id)]) : 0.0));
        EXPECT_NEAR(csvNumber(row[static_cast<size_t>(value)]), expected, 1e-6 * std::fabs(expected)) << got.lines[i];
    }
}

/*
** The ALLSCORE table: each counterparty once per state, with its base case
** first, sorted by counterparty and state; every score the method's value
** for its rating and the state's rate.
*/
void expectScoreTable(const fs::path& work) {
    std::stringstream in(slurp(work / "cube" / "scores.csv"));
    std::string line;
    ASSERT_TRUE(std::getline(in, line));
    const std::vector<std::string> header = PriceTable::split(line);
    auto col = [&](const char* n) {
        const auto at = std::find(header.begin(), header.end(), n);
        return at == header.end() ? -1 : static_cast<int>(at - header.begin());
    };
    const int pd = col("PD"), id = col("CPTYID"), state = col("StateNumber"), name = col("AnalysisName");
    ASSERT_TRUE(pd >= 0 && id >= 0 && state >= 0 && name >= 0) << line;
    const PriceTable states(slurp(Example{}.dir / "data" / "states.csv"));
    const PriceTable base(slurp(Example{}.dir / "data" / "basecase.csv"));
    const size_t S = states.rows.size() - 1;   /* the states table's first row is the base case's */
    const int rateInStates = states.column("EUR_Z1Y"), rateInBase = base.column("EUR_Z1Y");
    size_t i = 0;
    for (; std::getline(in, line); ++i) {
        const std::vector<std::string> row = PriceTable::split(line);
        ASSERT_GT(row.size(), static_cast<size_t>(name)) << line;
        const size_t cpty = i / (S + 1), s = i % (S + 1);   /* in order of counterparty, then state */
        EXPECT_EQ(row[static_cast<size_t>(id)], "C" + std::to_string(cpty + 1)) << line;
        EXPECT_EQ(std::stol(row[static_cast<size_t>(state)]), static_cast<long>(s)) << line;
        EXPECT_EQ(row[static_cast<size_t>(name)], s == 0 ? "BASECASE" : "BONDRUN") << line;
        const double rate = s == 0 ? csvNumber(base.rows[0][static_cast<size_t>(rateInBase)])
                                   : csvNumber(states.rows[s][static_cast<size_t>(rateInStates)]);
        EXPECT_NEAR(csvNumber(row[static_cast<size_t>(pd)]), scoreOf(static_cast<double>(cpty + 1), rate), 1e-9) << line;
    }
    EXPECT_EQ(i, 3 * (S + 1));
}

TEST(BondPortfolioCounterparties, EachBondAddsItsCounterpartysScoreInEveryState) {
    const fs::path work = fs::temp_directory_path() / ("bondcpty-" + std::to_string(getpid()));
    ASSERT_TRUE(writeCptyCopy(work)) << "the example no longer reads as expected";
    ASSERT_EQ(runCopy(work, ""), 0) << slurp(work / "run.log");
    expectScoredPrices(work);
    if (!::testing::Test::HasFailure()) fs::remove_all(work);   /* a failed run's files stay to be read */
}

/* The same run on three ranks: the counterparties go down the chain of Captains, each scores its own bonds. */
TEST(BondPortfolioCounterparties, OnThreeHostsEveryCaptainScoresItsBondsCounterparties) {
    const std::string mpiexec = TWV_TEST_MPIEXEC;
    qovgt::TestHosts net;
    const std::string missing = threeHostsMissing(&net, mpiexec);
    if (!missing.empty()) GTEST_SKIP() << missing;
    const fs::path work = fs::temp_directory_path() / ("bondcpty-grid-" + std::to_string(getpid()));
    ASSERT_TRUE(writeCptyCopy(work)) << "the example no longer reads as expected";
    ASSERT_EQ(runCopy(work, threeHostEnv(net, mpiexec, TAVREL_NETNS_AGENT)), 0)
        << slurp(work / "run.log") << slurp(work / "run.out");
    expectScoredPrices(work);
    if (!::testing::Test::HasFailure()) fs::remove_all(work);   /* a failed run's files stay to be read */
}

}  // namespace

namespace {

/* With OUTALLSCORE= the scores are kept in score files and every Captain's scored counterparties reach the table. */
TEST(BondPortfolioCounterparties, TheScoreTableHoldsEveryCounterpartyOncePerState) {
    const fs::path work = fs::temp_directory_path() / ("bondcpty-scores-" + std::to_string(getpid()));
    ASSERT_TRUE(writeCptyCopy(work, true)) << "the example no longer reads as expected";
    ASSERT_EQ(runCopy(work, ""), 0) << slurp(work / "run.log");
    expectScoredPrices(work);
    expectScoreTable(work);
    if (!::testing::Test::HasFailure()) fs::remove_all(work);
}

/*
** Priced by positions and grouped by counterparty on three ranks: each
** Captain holds every state, gets the positions and the rows of its own
** counterparties and writes their base-case lines itself.
*/
TEST(BondPortfolioCounterparties, OnThreeHostsGroupedByCounterpartyEachCaptainScoresItsOwn) {
    const std::string mpiexec = TWV_TEST_MPIEXEC;
    qovgt::TestHosts net;
    const std::string missing = threeHostsMissing(&net, mpiexec);
    if (!missing.empty()) GTEST_SKIP() << missing;
    const fs::path work = fs::temp_directory_path() / ("bondcpty-grouped-" + std::to_string(getpid()));
    ASSERT_TRUE(writeCptyCopy(work, true, true)) << "the example no longer reads as expected";
    ASSERT_EQ(runCopy(work, threeHostEnv(net, mpiexec, TAVREL_NETNS_AGENT)), 0)
        << slurp(work / "run.log") << slurp(work / "run.out");
    expectScoredPrices(work);
    expectScoreTable(work);
    if (!::testing::Test::HasFailure()) fs::remove_all(work);
}

TEST(BondPortfolioCounterparties, OnThreeHostsTheScoreTableHoldsEveryCounterpartyOncePerState) {
    const std::string mpiexec = TWV_TEST_MPIEXEC;
    qovgt::TestHosts net;
    const std::string missing = threeHostsMissing(&net, mpiexec);
    if (!missing.empty()) GTEST_SKIP() << missing;
    const fs::path work = fs::temp_directory_path() / ("bondcpty-scores-grid-" + std::to_string(getpid()));
    ASSERT_TRUE(writeCptyCopy(work, true)) << "the example no longer reads as expected";
    ASSERT_EQ(runCopy(work, threeHostEnv(net, mpiexec, TAVREL_NETNS_AGENT)), 0)
        << slurp(work / "run.log") << slurp(work / "run.out");
    expectScoredPrices(work);
    expectScoreTable(work);
    if (!::testing::Test::HasFailure()) fs::remove_all(work);
}

/* The lines of an exported table after its header, sorted: the rows whatever order the nodes wrote them in. */
std::vector<std::string> sortedRows(const fs::path& csv) {
    std::stringstream in(slurp(csv));
    std::vector<std::string> rows;
    std::string line;
    for (bool header = true; std::getline(in, line); header = false)
        if (!header && !line.empty()) rows.push_back(line);
    std::sort(rows.begin(), rows.end());
    return rows;
}

/*
** On three hosts the nodes write OUTINSTVALS= and OUTALLSCORE= through the
** host's server component; the tables hold the rows the one-process run
** streams back, row for row once sorted, under the same header.
*/
TEST(BondPortfolioCounterparties, OnThreeHostsTheTablesTheNodesWriteHoldTheOneProcessRunsRows) {
    const std::string mpiexec = TWV_TEST_MPIEXEC;
    qovgt::TestHosts net;
    const std::string missing = threeHostsMissing(&net, mpiexec);
    if (!missing.empty()) GTEST_SKIP() << missing;
    const fs::path one = fs::temp_directory_path() / ("bondcpty-rows-one-" + std::to_string(getpid()));
    const fs::path grid = fs::temp_directory_path() / ("bondcpty-rows-grid-" + std::to_string(getpid()));
    ASSERT_TRUE(writeCptyCopy(one, true) && writeCptyCopy(grid, true)) << "the example no longer reads as expected";
    ASSERT_EQ(runCopy(one, ""), 0) << slurp(one / "run.log");
    ASSERT_EQ(runCopy(grid, threeHostEnv(net, mpiexec, TAVREL_NETNS_AGENT)), 0)
        << slurp(grid / "run.log") << slurp(grid / "run.out");
    for (const char* table : {"values.csv", "scores.csv"}) {
        SCOPED_TRACE(table);
        const std::string streamed = slurp(one / "cube" / table), written = slurp(grid / "cube" / table);
        ASSERT_FALSE(streamed.empty());
        EXPECT_EQ(written.substr(0, written.find('\n')), streamed.substr(0, streamed.find('\n'))) << "the header";
        const std::vector<std::string> want = sortedRows(one / "cube" / table), got = sortedRows(grid / "cube" / table);
        EXPECT_FALSE(want.empty());
        EXPECT_TRUE(got == want) << got.size() << " rows beside " << want.size();
    }
    if (!::testing::Test::HasFailure()) {
        fs::remove_all(one);
        fs::remove_all(grid);
    }
}

}  // namespace

namespace {

/* The example with its cube kept by position, without counterparties, and the same STRESS step. */
bool writePlainStressCopy(const fs::path& work) {
    fs::remove_all(work);
    fs::copy(Example{}.dir, work, fs::copy_options::recursive);
    const fs::path program = work / "bond-portfolio.qv";
    std::string text = slurp(program);
    const size_t query = text.find("/* the queries of the cube");
    if (query == std::string::npos ||
        !edit(program, "FILESPREFIX='cube/files';", "FILESPREFIX='cube/files' DISTRIBUTE_POSITIONS=YES;"))
        return false;
    text = slurp(program);
    std::ofstream(program, std::ios::binary | std::ios::trunc) << text.substr(0, text.find("/* the queries of the cube"));
    addStressStep(work);
    return true;
}

/*
** The SCEN lines of a stress run priced with counterparties against those
** of the same run without them: each bond's line differs by its
** counterparty's score under the scenario (the scoring method reads the
** scenario's EUR_Z1Y), every other field being equal.
*/
void expectStressScores(const fs::path& scored, const fs::path& plain, double ratingFactor = 1) {
    const Example ex;
    const std::vector<std::vector<std::string>> got = bondex::rows((scored / "cube" / "stressscen.csv").string());
    const std::vector<std::vector<std::string>> want = bondex::rows((plain / "cube" / "stressscen.csv").string());
    ASSERT_EQ(got.size(), 2 * ex.bonds.size() + 1) << slurp(scored / "cube" / "stressscen.csv");
    ASSERT_EQ(want.size(), got.size()) << slurp(plain / "cube" / "stressscen.csv");
    const std::vector<std::string>& head = got[0];
    ASSERT_TRUE(head == want[0]);
    auto col = [&](const char* n) {
        const auto at = std::find(head.begin(), head.end(), n);
        return at == head.end() ? head.size() : static_cast<size_t>(at - head.begin());
    };
    const size_t id = col("InstID"), scen = col("AnalysisNumber"), value = col("Value"), base = col("BaseCaseValue"),
                 pl = col("PL");
    for (const size_t c : {id, scen, value, base, pl}) ASSERT_LT(c, head.size()) << slurp(scored / "cube" / "stressscen.csv");
    const PriceTable baseCase(slurp(ex.dir / "data" / "basecase.csv"));
    const double baseRate = csvNumber(baseCase.rows[0][static_cast<size_t>(baseCase.column("EUR_Z1Y"))]);
    /* bond k of the positions by its id */
    const std::vector<std::vector<std::string>> positions = bondex::rows((ex.dir / "data" / "positions.csv").string());
    const size_t idAt = static_cast<size_t>(std::find(positions[0].begin(), positions[0].end(), "INSTID") - positions[0].begin());
    ASSERT_LT(idAt, positions[0].size());
    std::map<std::string, size_t> bondOf;
    for (size_t k = 1; k < positions.size(); ++k) bondOf[positions[k][idAt]] = k - 1;
    /* lines are matched by scenario and bond, in whatever order the Captains' levels came */
    std::map<std::pair<std::string, std::string>, const std::vector<std::string>*> plainLines;
    for (size_t i = 1; i < want.size(); ++i) plainLines[{want[i][scen], want[i][id]}] = &want[i];
    for (size_t i = 1; i < got.size(); ++i) {
        const std::vector<std::string>& row = got[i];
        const auto at = plainLines.find({row[scen], row[id]});
        ASSERT_NE(at, plainLines.end()) << "no plain line for scenario " << row[scen] << " of " << row[id];
        const std::vector<std::string>& p = *at->second;
        const auto b = bondOf.find(row[id]);
        ASSERT_NE(b, bondOf.end()) << row[id];
        const double rating = ratingFactor * static_cast<double>(b->second % 3 + 1);
        /* UP (analysis 1) shifts EUR_Z1Y, DOWN leaves it at the base case's */
        const double score = scoreOf(rating, row[scen] == "1" ? baseRate + kUpShift : baseRate);
        const double baseScore = scoreOf(rating, baseRate);
        SCOPED_TRACE("analysis " + row[scen] + " of " + row[id]);
        /* the method adds the score in the bond's currency: it is converted with the value */
        const double fx = ex.fxSpot(b->second);
        const double v = csvNumber(p[value]) + fx * score, bv = csvNumber(p[base]) + fx * baseScore;
        EXPECT_NEAR(csvNumber(row[value]), v, 1e-9 * std::fabs(v));
        EXPECT_NEAR(csvNumber(row[base]), bv, 1e-9 * std::fabs(bv));
        /* the profit and loss is taken against the base case, which carries its own score */
        EXPECT_NEAR(csvNumber(row[pl]), csvNumber(p[pl]) + fx * (score - baseScore), 1e-9 * std::fabs(v));
        for (size_t c = 0; c <= scen; ++c) EXPECT_EQ(row[c], p[c]) << head[c];
    }
}

/*
** A cube priced with counterparties and kept by position stores their
** descriptions; a STRESS step on it sends them, the Captains score the
** kept counterparties under each scenario, and each bond's stress value
** carries its counterparty's score.
*/
TEST(BondPortfolioCounterparties, AStressStepOnTheCubeScoresEachBondsCounterpartyUnderEveryScenario) {
    const std::string id = std::to_string(getpid());
    const fs::path work = fs::temp_directory_path() / ("bondcpty-stress-" + id);
    const fs::path plain = fs::temp_directory_path() / ("bondcpty-stress-plain-" + id);
    ASSERT_TRUE(writeCptyCopy(work, false, false, true)) << "the example no longer reads as expected";
    addStressStep(work);
    ASSERT_TRUE(writePlainStressCopy(plain));
    ASSERT_EQ(runCopy(work, ""), 0) << slurp(work / "run.log");
    ASSERT_EQ(runCopy(plain, ""), 0) << slurp(plain / "run.log");
    EXPECT_EQ(slurp(work / "run.log").find("ERROR"), std::string::npos) << slurp(work / "run.log");
    expectScoredPrices(work);
    expectStressScores(work, plain);
    if (!HasFailure()) {
        fs::remove_all(work);
        fs::remove_all(plain);
    }
}

/* The same on three ranks on three hosts: each Captain scores the counterparties of the bonds it keeps. */
TEST(BondPortfolioCounterparties, OnThreeHostsAStressStepScoresEachBondsCounterparty) {
    const std::string mpiexec = TWV_TEST_MPIEXEC;
    qovgt::TestHosts net;
    const std::string missing = threeHostsMissing(&net, mpiexec);
    if (!missing.empty()) GTEST_SKIP() << missing;
    const std::string id = std::to_string(getpid());
    const fs::path work = fs::temp_directory_path() / ("bondcpty-stress-grid-" + id);
    const fs::path plain = fs::temp_directory_path() / ("bondcpty-stress-grid-plain-" + id);
    ASSERT_TRUE(writeCptyCopy(work, false, false, true)) << "the example no longer reads as expected";
    addStressStep(work);
    ASSERT_TRUE(writePlainStressCopy(plain));
    ASSERT_EQ(runCopy(work, threeHostEnv(net, mpiexec, TAVREL_NETNS_AGENT)), 0)
        << slurp(work / "run.log") << slurp(work / "run.out");
    ASSERT_EQ(runCopy(plain, ""), 0) << slurp(plain / "run.log");
    expectScoredPrices(work);
    expectStressScores(work, plain);
    if (!HasFailure()) {
        fs::remove_all(work);
        fs::remove_all(plain);
    }
}

}  // namespace

namespace {

/*
** A QUERY on a cube priced with counterparties sends the descriptions the
** cube stored and reads the scored prices: the portfolio's base-case
** value and the mean, least and greatest profit and loss over the states
** are those of the run's own price table (whose prices carry the scores).
*/
void expectQueryOfScoredPrices(const std::string& env, const char* name) {
    const fs::path work = fs::temp_directory_path() / (name + std::to_string(getpid()));
    ASSERT_TRUE(writeCptyCopy(work, false, false, true)) << "the example no longer reads as expected";
    const RunSaysOnFailure says(work);
    std::ofstream(work / "bond-portfolio.qv", std::ios::binary | std::ios::app)
        << "TAVREL TASK=QUERY CUBE='cube/bonds';\n  OUTPUT SIMSTAT=mkt.stat95 ALPHA=0.05;\n  QUERY 'Portfolio';\nRUN;\nQUIT;\n"
           "EXPORT TABLE mkt.stat95 TO 'cube/stat95.csv';\n";
    ASSERT_EQ(runCopy(work, env), 0);
    EXPECT_EQ(slurp(work / "run.log").find("ERROR"), std::string::npos);
    expectScoredPrices(work);
    /* the portfolio's value in each state from the price table */
    const PriceTable prices(slurp(work / "cube" / "prices.csv"));
    const int value = prices.column("VALUE"), state = prices.column("StateNumber");
    ASSERT_GE(value, 0);
    ASSERT_GE(state, 0);
    std::map<long, double> total;
    for (const auto& row : prices.rows)
        total[std::stol(row[static_cast<size_t>(state)])] += csvNumber(row[static_cast<size_t>(value)]);
    ASSERT_GT(total.size(), 2u);
    const double base = total.at(0);
    double sum = 0, least = 1e300, most = -1e300;
    for (const auto& [s, v] : total) {
        if (s == 0) continue;
        sum += v - base;
        least = std::min(least, v - base);
        most = std::max(most, v - base);
    }
    const double mean = sum / static_cast<double>(total.size() - 1);
    const std::vector<std::vector<std::string>> stat = bondex::rows((work / "cube" / "stat95.csv").string());
    ASSERT_EQ(stat.size(), 2u) << slurp(work / "cube" / "stat95.csv");
    auto field = [&](const char* n) {
        const auto at = std::find(stat[0].begin(), stat[0].end(), n);
        return at == stat[0].end() ? std::nan("") : csvNumber(stat[1][static_cast<size_t>(at - stat[0].begin())]);
    };
    EXPECT_NEAR(field("BaseCaseValue"), base, 1e-9 * base);
    EXPECT_NEAR(field("Mean"), mean, 1e-6 * (1 + std::fabs(mean)));
    EXPECT_NEAR(field("Min"), least, 1e-6 * (1 + std::fabs(least)));
    EXPECT_NEAR(field("Max"), most, 1e-6 * (1 + std::fabs(most)));
    if (!::testing::Test::HasFailure()) fs::remove_all(work);
}

TEST(BondPortfolioCounterparties, AQueryOnTheCubeReadsTheScoredPrices) { expectQueryOfScoredPrices("", "bondcpty-query-"); }

/* On three ranks on three hosts every Captain takes the stored descriptions and the vote before the query. */
TEST(BondPortfolioCounterparties, OnThreeHostsAQueryOnTheCubeReadsTheScoredPrices) {
    const std::string mpiexec = TWV_TEST_MPIEXEC;
    qovgt::TestHosts net;
    const std::string missing = threeHostsMissing(&net, mpiexec);
    if (!missing.empty()) GTEST_SKIP() << missing;
    expectQueryOfScoredPrices(threeHostEnv(net, mpiexec, TAVREL_NETNS_AGENT), "bondcpty-query-grid-");
}

}  // namespace

namespace {

/*
** A portfolio kept by a DISTRIBUTE step keeps its counterparty rows and
** their descriptions with the cube: a STRESS step on it scores each bond's
** counterparty under every scenario, as on a cube priced with them.
*/
TEST(BondPortfolioCounterparties, AStressStepOnAKeptPortfolioScoresEachBondsCounterparty) {
    const std::string id = std::to_string(getpid());
    const fs::path work = fs::temp_directory_path() / ("bondcpty-kept-" + id);
    const fs::path plain = fs::temp_directory_path() / ("bondcpty-kept-plain-" + id);
    ASSERT_TRUE(writeCptyDistributeCopy(work)) << "the example no longer reads as expected";
    ASSERT_TRUE(writePlainStressCopy(plain));
    ASSERT_EQ(runCopy(work, ""), 0) << slurp(work / "run.log");
    ASSERT_EQ(runCopy(plain, ""), 0) << slurp(plain / "run.log");
    EXPECT_EQ(slurp(work / "run.log").find("ERROR"), std::string::npos) << slurp(work / "run.log");
    expectStressScores(work, plain);
    if (!HasFailure()) {
        fs::remove_all(work);
        fs::remove_all(plain);
    }
}

/*
** The same on three ranks on three hosts, also with the counterparty input
** method: each Captain keeps, changes and scores the counterparties of its bonds.
*/
TEST(BondPortfolioCounterparties, OnThreeHostsAStressStepOnAKeptPortfolioScoresEachBondsCounterparty) {
    const std::string mpiexec = TWV_TEST_MPIEXEC;
    qovgt::TestHosts net;
    const std::string missing = threeHostsMissing(&net, mpiexec);
    if (!missing.empty()) GTEST_SKIP() << missing;
    const std::string id = std::to_string(getpid());
    const fs::path plain = fs::temp_directory_path() / ("bondcpty-kept-grid-plain-" + id);
    ASSERT_TRUE(writePlainStressCopy(plain));
    ASSERT_EQ(runCopy(plain, ""), 0) << slurp(plain / "run.log");
    for (const bool doubled : {false, true}) {
        SCOPED_TRACE(doubled ? "with the counterparty input method" : "plain rows");
        const fs::path work = fs::temp_directory_path() / ("bondcpty-kept-grid-" + id);
        ASSERT_TRUE(writeCptyDistributeCopy(work, doubled)) << "the example no longer reads as expected";
        ASSERT_EQ(runCopy(work, threeHostEnv(net, mpiexec, TAVREL_NETNS_AGENT)), 0)
            << slurp(work / "run.log") << slurp(work / "run.out");
        expectStressScores(work, plain, doubled ? 2 : 1);
        if (!HasFailure()) fs::remove_all(work);
    }
    if (!HasFailure()) fs::remove_all(plain);
}

}  // namespace

namespace {

/*
** With a counterparty input method in the project, the DISTRIBUTE step runs
** it on every counterparty row it keeps: the STRESS step's scores come from
** the doubled ratings.
*/
TEST(BondPortfolioCounterparties, ACounterpartyInputMethodChangesTheRowsAKeptPortfolioKeeps) {
    const std::string id = std::to_string(getpid());
    const fs::path work = fs::temp_directory_path() / ("bondcpty-kept-input-" + id);
    const fs::path plain = fs::temp_directory_path() / ("bondcpty-kept-input-plain-" + id);
    ASSERT_TRUE(writeCptyDistributeCopy(work, true)) << "the example no longer reads as expected";
    ASSERT_TRUE(writePlainStressCopy(plain));
    ASSERT_EQ(runCopy(work, ""), 0) << slurp(work / "run.log");
    ASSERT_EQ(runCopy(plain, ""), 0) << slurp(plain / "run.log");
    EXPECT_EQ(slurp(work / "run.log").find("ERROR"), std::string::npos) << slurp(work / "run.log");
    expectStressScores(work, plain, 2);
    if (!HasFailure()) {
        fs::remove_all(work);
        fs::remove_all(plain);
    }
}

}  // namespace

namespace {

/* The value data of counterparty k (from 1): its SPREAD and its LGD. */
double spreadOf(size_t k) { return 0.5 * static_cast<double>(k); }
double lgdOf(size_t k) { return 0.25 * static_cast<double>(k); }

/*
** The counterparty copy with two objects: CPTYVALS, value data keyed by
** counterparty (SPREAD and LGD of C1 to C3, and of 37 counterparties no
** bond names, whose huge values would show in any price they reached),
** read by the scoring method, which adds SPREAD and ten times LGD to the
** score; and BONDFLOWS, scenario cash flows keyed by instrument (B01 two
** maturity flows and a Fees flow, B02 one), read by the pricing method.
** The run sends the value rows in batches of batch doubles (0: none),
** priced by state or by position.
*/
bool writeValueDataCopy(const fs::path& work, int32_t batch, bool byPosition) {
    if (!writeCptyCopy(work)) return false;
    const fs::path env = work / "environment";
    std::ofstream(env / "JQX_SCENARIO_CF.csv", std::ios::binary)
        << "SCENARIOCF_NM,LABEL_TXT,MARKETDATA_NM,VALUE_FLG\nBONDFLOWS,Extra flows of some bonds,FLOWDATA,0\n"
           "CPTYVALS,Value data of the counterparties,CPTYVALDATA,2\n";
    std::ofstream(env / "JQX_SCENARIO_CF_ITEM.csv", std::ios::binary)
        << "PARENT_NM,LEG_NM\nBONDFLOWS,Fees\nCPTYVALS,Spread\nCPTYVALS,Lgd\n";
    std::ofstream(env / "JQX_DS_MARKET.csv", std::ios::binary)
        << "MARKETDATA_NM,LABEL_TXT,DATA_SET_TYPE,DATA_SET_NM,LIBREF_NM,LOOKUP_KEY_NM\n"
           "BASECASE,Zero curves of the base case,T1,BASECASE,MKT,\n"
           "FLOWDATA,Scenario cash flows of the bonds,T1,FLOWS,MKT,InstID\n"
           "CPTYVALDATA,Values of the counterparties,T1,CPTYVALS,MKT,CptyId\n";
    std::ofstream(work / "data" / "flows.csv", std::ios::binary)
        << "INSTID,VALTYPE,VALDATE,VALAMOUNT\nB01,maturity,23800,10\nB01,Fees,23800,3\nB01,maturity,23900,20\n"
           "B02,MATURITY,23800,100\n";
    std::ofstream values(work / "data" / "cptyvals.csv", std::ios::binary);
    values << "CPTYID,VALTYPE,VALAMOUNT\n";
    for (size_t k = 1; k <= 40; ++k) {
        const bool named = k <= 3;
        values << "C" << k << ",SPREAD," << (named ? spreadOf(k) : 1e6) << "\nC" << k << ",LGD,"
               << (named ? lgdOf(k) : 1e6) << "\n";
    }
    values.close();
    const fs::path program = work / "bond-portfolio.qv";
    return edit(program, "IMPORT TABLE mkt.basecase",
                "IMPORT TABLE mkt.flows FROM 'data/flows.csv' COLUMNS=(INSTID $ 8, VALTYPE $ 12);\n"
                "IMPORT TABLE mkt.cptyvals FROM 'data/cptyvals.csv' COLUMNS=(CPTYID $ 8, VALTYPE $ 12);\n"
                "IMPORT TABLE mkt.basecase") &&
           edit(program, "CPTYDATA=mkt.cptys",
                "CPTYDATA=mkt.cptys CFOBS_IN_BATCH=" + std::to_string(batch) + (byPosition ? " PRICEBY=POSITIONS" : "")) &&
           edit(work / "bond.mth", "PD = Rating * 100 + 1000 * EUR_Z1Y;",
                "call read_value_data(CptyVals);\n    PD = Rating * 100 + 1000 * EUR_Z1Y + Spread + 10 * Lgd;") &&
           edit(work / "bond.mth", "_value_ = pv + PD;",
                "call read_scenario_cf(BondFlows);\n    extra = 0;\n"
                "    do m = 1 to _cashflow_.NUM; extra = extra + _cashflow_.MATAMT[m]; end;\n"
                "    _value_ = pv + PD + extra + 1000 * _cashflow_.Fees.NUM;");
}

/* What bond k gains from the two objects: its counterparty's values, and its own flows. */
double fromObjects(size_t bond, const std::string& id) {
    const size_t cpty = bond % 3 + 1;
    return spreadOf(cpty) + 10 * lgdOf(cpty) + (id == "B01" ? 1030.0 : id == "B02" ? 100.0 : 0.0);
}

/*
** Each Captain maps the value rows of every counterparty (its scoring
** reads its bonds' counterparties' values in every state) and takes each
** bond's flows with the bond: every price is the example's plus its
** score, its counterparty's values and its flows, with or without batches.
*/
TEST(BondPortfolioValueData, EachScoreReadsItsCounterpartysValuesAndEachPriceItsBondsFlows) {
    for (const int32_t batch : {0, 50}) {
        SCOPED_TRACE("batches of " + std::to_string(batch));
        const fs::path work = fs::temp_directory_path() / ("bondvaldata-" + std::to_string(getpid()));
        ASSERT_TRUE(writeValueDataCopy(work, batch, false)) << "the example no longer reads as expected";
        ASSERT_EQ(runCopy(work, ""), 0) << slurp(work / "run.log");
        EXPECT_EQ(slurp(work / "run.log").find("ERROR"), std::string::npos) << slurp(work / "run.log");
        expectScoredPrices(work, fromObjects);
        if (!::testing::Test::HasFailure()) fs::remove_all(work);
    }
}

/* On three ranks on three hosts, by state and by position: every Captain maps the rows of the keys it scores. */
TEST(BondPortfolioValueData, OnThreeHostsEveryCaptainReadsTheValuesOfItsBondsCounterparties) {
    const std::string mpiexec = TWV_TEST_MPIEXEC;
    qovgt::TestHosts net;
    const std::string missing = threeHostsMissing(&net, mpiexec);
    if (!missing.empty()) GTEST_SKIP() << missing;
    struct Case {
        int32_t batch;
        bool byPosition;
    } const cases[] = {{50, false}, {0, true}, {50, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.byPosition ? "by position" : "by state") + ", batches of " + std::to_string(c.batch));
        const fs::path work = fs::temp_directory_path() / ("bondvaldata-grid-" + std::to_string(getpid()));
        ASSERT_TRUE(writeValueDataCopy(work, c.batch, c.byPosition)) << "the example no longer reads as expected";
        ASSERT_EQ(runCopy(work, threeHostEnv(net, mpiexec, TAVREL_NETNS_AGENT)), 0)
            << slurp(work / "run.log") << slurp(work / "run.out");
        expectScoredPrices(work, fromObjects);
        if (!::testing::Test::HasFailure()) fs::remove_all(work);
    }
}

}  // namespace

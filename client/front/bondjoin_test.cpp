/*
** The bond portfolio example as a joined cube through quvirel: its
** positions split in two halves, each priced into a cube of its own, and
** the two cubes joined by a JOINCUBES step. A query of the joined cube
** (statistics and risk-factor importance) answers as the query of the
** whole portfolio priced into one cube, by state and by position, on one
** process and on three hosts; so does a STRESS step.
*/
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "bond-portfolio/bondrun_test.h"
#include "client/front/bondjoincopy_test.h"
#include "client/front/bondtail_test.h"
#include "cubedesc_test.h"

namespace {

namespace fs = std::filesystem;
using namespace bondrun;
using namespace bondjoincopy;
using namespace bondtail;

/*
** Run the copy's program with OPTIONS NOERRORSTOP before it, on its first
** line so that its lines stay as they are: the tests run one refused join
** or query after another, each with its own message.
*/
int runGoingOn(const fs::path& work) {
    const std::string program = slurp(work / "bond-portfolio.qv");
    std::ofstream(work / "bond-portfolio.qv", std::ios::binary | std::ios::trunc) << "OPTIONS NOERRORSTOP; " << program;
    return runCopy(work, "");
}

const char kJoin[] = "TAVREL TASK=JOINCUBES CUBE='cube/ab' SUBCUBES=('cube/a' 'cube/b');\nRUN;\nQUIT;\n";

size_t countOf(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

/*
** A QUERY step of cube into the statistics table mkt.<table> and the
** risk-factor importance table mkt.<table>rf, exported to cube/<name>.csv:
** the whole portfolio, each type, each currency and each type and currency
** together.
*/
std::string queryStep(const std::string& cube, const std::string& table) {
    return "TAVREL TASK=QUERY CUBE='cube/" + cube + "';\n  OUTPUT SIMSTAT=mkt." + table + " SIMRFIM=mkt." + table +
           "rf ALPHA=0.05;\n  CROSSCLASSVARS InstType Currency;\n  QUERY 'Portfolio';\n  QUERY 'By type' InstType;\n"
           "  QUERY 'By currency' Currency;\n  QUERY 'By type and currency' InstType Currency;\nRUN;\nQUIT;\n"
           "EXPORT TABLE mkt." + table + " TO 'cube/" + table + ".csv';\nEXPORT TABLE mkt." + table + "rf TO 'cube/" + table +
           "rf.csv';\n";
}

/*
** The same value as want: the same text, or, unless exact, numbers that
** differ only as sums of the same values in another order do.
*/
bool sameValue(const std::string& got, const std::string& want, bool exact) {
    if (got == want || exact) return got == want;
    char *e1 = nullptr, *e2 = nullptr;
    const double a = std::strtod(got.c_str(), &e1), b = std::strtod(want.c_str(), &e2);
    if (e1 == got.c_str() || *e1 != 0 || e2 == want.c_str() || *e2 != 0) return false;
    return std::fabs(a - b) <= 1e-11 * std::max(std::fabs(a), std::fabs(b)) + 1e-6;
}

/*
** The joined cube's statistics and importance tables at work answer as
** the whole cube's: the same rows in the same order, each column of the
** whole cube's table with the same text (the joined statistics add the
** sub-cubes' two date-time columns; unless exact, a number may differ in
** the last digits), the portfolio's set counting every bond of the example.
** Without states kept there is no importance table.
*/
void expectWholeAnswers(const fs::path& work, bool exact, bool states) {
    for (const char* suffix : {"", "rf"}) {
        if (!states && *suffix != 0) continue;
        SCOPED_TRACE(std::string("table ") + (*suffix != 0 ? "of importance" : "of statistics"));
        const auto whole = csvRows(work / "cube" / (std::string("whole") + suffix + ".csv"));
        const auto joined = csvRows(work / "cube" / (std::string("joined") + suffix + ".csv"));
        ASSERT_FALSE(whole.empty()) << slurp(work / "run.log");
        ASSERT_EQ(joined.size(), whole.size()) << slurp(work / "run.log");
        size_t portfolio = 0;
        for (size_t i = 0; i < whole.size(); ++i) {
            SCOPED_TRACE("row " + std::to_string(i));
            for (const auto& [column, text] : whole[i]) {
                ASSERT_TRUE(joined[i].count(column)) << column;
                EXPECT_TRUE(sameValue(joined[i].at(column), text, exact)) << column << ": " << joined[i].at(column) << " for " << text;
            }
            if (whole[i].at("InstType") == "+" && whole[i].at("Currency") == "+") {
                ++portfolio;
                EXPECT_EQ(std::stoul(joined[i].at("NInst")), Example{}.bonds.size());
            }
        }
        EXPECT_GE(portfolio, 1u);
    }
}

/* The whole portfolio and its halves priced (with options), the halves joined, both cubes queried; the exit status. */
int runWholeAndJoined(const fs::path& work, const std::string& env, const std::string& options) {
    if (!writeJoinCopy(work, kJoin, queryStep("all", "whole") + queryStep("ab", "joined"),
                       priceStep("positions", "all", options) + priceStep("posa", "a", options), priceStep("posb", "b", options)))
        return -1;
    return runCopy(work, env);
}

/*
** The two halves joined: the JOINCUBES step ends with 0 and writes the
** joined descriptor once; joining into its name again is refused (message
** 47) and so is a join that names a joined cube as a sub-cube (377, then
** 173), and neither writes a cube. A query of the joined cube runs on the
** grid and its table holds the portfolio's statistics over every bond of
** both halves.
*/
TEST(BondPortfolioJoin, TheHalvesAreJoinedOnceAndAQueryOfTheJoinedCubeSumsBothHalves) {
    const fs::path work = fs::temp_directory_path() / ("bondjoin-" + std::to_string(getpid()));
    ASSERT_TRUE(writeJoinCopy(work, kJoin,
                              std::string(kJoin) +
                                  "TAVREL TASK=JOINCUBES CUBE='cube/abc' SUBCUBES=('cube/ab' 'cube/a');\nRUN;\nQUIT;\n"
                                  "TAVREL TASK=QUERY CUBE='cube/ab';\n  OUTPUT SIMSTAT=mkt.stat95 ALPHA=0.05;\n"
                                  "  QUERY 'Portfolio';\nRUN;\nQUIT;\nEXPORT TABLE mkt.stat95 TO 'cube/stat95.csv';\n"))
        << "the example no longer reads as expected";
    runGoingOn(work);
    const std::string log = slurp(work / "run.log");
    EXPECT_EQ(countOf(log, "Cubes joined into (cube): cube/ab.rskcdesc"), 1u) << log;
    EXPECT_EQ(countOf(log, "[975-47]"), 1u) << "the second join into cube/ab\n" << log;
    EXPECT_EQ(countOf(log, "[975-377]"), 1u) << log;
    EXPECT_EQ(countOf(log, "[975-173]"), 1u) << log;
    EXPECT_TRUE(fs::exists(work / "cube" / "ab.rskcdesc"));
    EXPECT_FALSE(fs::exists(work / "cube" / "abc.rskcdesc"));
    EXPECT_EQ(countOf(log, "Running the grid in this process"), 3u) << "the two pricing steps and the query\n" << log;
    EXPECT_EQ(countOf(log, "Step ended: TAVREL return code 0"), 4u) << log;
    /* the example's own table of the whole cube: its portfolio row, column by column */
    const auto rows = csvRows(work / "cube" / "stat95.csv");
    const auto reference = csvRows(Example{}.dir / "stat95-reference.csv");
    ASSERT_EQ(rows.size(), 1u) << log;
    ASSERT_FALSE(reference.empty());
    for (const auto& [column, text] : reference[0]) {
        if (column == "InstType") continue;
        EXPECT_EQ(rows[0].count(column) ? rows[0].at(column) : "(none)", text) << column;
    }
    if (!::testing::Test::HasFailure()) fs::remove_all(work);   /* a failed run's files stay to be read */
}

/* The variable names of one output-variable list of a descriptor item, from at on; at ends past the list. */
std::vector<std::string> outVarNames(const std::string& item, size_t& at) {
    std::vector<std::string> names;
    auto i32 = [&](int32_t* v) {
        if (at + 4 > item.size()) return false;
        std::memcpy(v, item.data() + at, 4);
        at += 4;
        return true;
    };
    int32_t n = 0, work = 0;
    if (!i32(&n) || !i32(&work) || n < 0) return names;
    for (int32_t k = 0; k < n; ++k) {
        int32_t len = 0, type = 0, marker = 0;
        if (!i32(&len) || len < -1 || at + static_cast<size_t>(len > 0 ? len : 0) > item.size()) return {};
        names.push_back(len > 0 ? item.substr(at, static_cast<size_t>(len)) : "");
        at += static_cast<size_t>(len > 0 ? len : 0);
        if (!i32(&type) || !i32(&marker)) return {};
        if (marker > 0) at += 3 * 37 - 4 + 4 * 4;   /* an element description: three sized names, four values */
    }
    return names;
}

/* The joined descriptor's output variables, then each sub-cube's, as one line per list. */
std::vector<std::string> joinedOutVars(const fs::path& desc) {
    std::vector<std::string> lists;
    auto line = [](const std::vector<std::string>& names) {
        std::string l;
        for (const std::string& n : names) l += (l.empty() ? "" : " ") + n;
        return l;
    };
    size_t at = 0;
    lists.push_back(line(outVarNames(cubedesc::memberBytes(desc, "OutVars"), at)));
    const std::string per = cubedesc::memberBytes(desc, "CUBEOUTVAR");
    int32_t S = 0;
    if (per.size() < 4) return lists;
    std::memcpy(&S, per.data(), 4);
    at = 4;
    for (int32_t k = 0; k < S; ++k) lists.push_back(line(outVarNames(per, at)));
    return lists;
}

/*
** Sub-cubes of different output variables join: the joined cube has every
** variable of either, the first's in their order and then the ones the
** later sub-cubes add, and keeps each sub-cube's own list beside it. With
** the positions kept with the cubes the lists must agree (5047) and nothing
** is written.
*/
TEST(BondPortfolioJoin, SubCubesOfDifferentOutputVariablesJoinIntoTheirUnion) {
    struct Case {
        const char* what;
        std::string priceA, priceB;
        const char* subCubes;
        bool joined;
        std::vector<std::string> lists;   /* joined, then per sub-cube in the join's order */
    };
    const std::string keep = " DISTRIBUTE_POSITIONS=YES";
    const Case cases[] = {
        {"the second lacks PL", priceStep("posa", "a"), priceStep("posb", "b", "", ""), "'cube/a' 'cube/b'", true,
         {"VALUE _VALUE_ PL", "VALUE _VALUE_ PL", "VALUE _VALUE_"}},
        {"the second adds PL", priceStep("posa", "a"), priceStep("posb", "b", "", ""), "'cube/b' 'cube/a'", true,
         {"VALUE _VALUE_ PL", "VALUE _VALUE_", "VALUE _VALUE_ PL"}},
        {"positions kept", priceStep("posa", "a", keep), priceStep("posb", "b", keep, ""), "'cube/a' 'cube/b'", false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path work = fs::temp_directory_path() / ("bondjoin-ov-" + std::to_string(getpid()));
        const std::string join = std::string("TAVREL TASK=JOINCUBES CUBE='cube/ab' SUBCUBES=(") + c.subCubes + ");\nRUN;\nQUIT;\n";
        ASSERT_TRUE(writeJoinCopy(work, join, "", c.priceA, c.priceB));
        runCopy(work, "");
        const std::string log = slurp(work / "run.log");
        EXPECT_EQ(countOf(log, "Step ended: TAVREL return code 0"), c.joined ? 3u : 2u) << log;
        EXPECT_EQ(fs::exists(work / "cube" / "ab.rskcdesc"), c.joined) << log;
        if (c.joined) {
            EXPECT_EQ(joinedOutVars(work / "cube" / "ab.rskcdesc"), c.lists);
        } else {
            EXPECT_EQ(countOf(log, "[975-5047]"), 1u) << log;
            EXPECT_EQ(countOf(log, "[975-172]"), 1u) << log;
        }
        if (!::testing::Test::HasFailure()) fs::remove_all(work);
    }
}

/* The DISTRIBUTE step keeping one half as a portfolio cube. */
std::string distributeStep(const std::string& table, const std::string& cube) {
    return "TAVREL TASK=DISTRIBUTE EXPPROJLIB=out PROJECT=BONDRUN INSTDATA=mkt." + table + "\n"
           "       CUBE='cube/" + cube + "' FILESPREFIX='cube/" + cube + "files';\n"
           "  CROSSCLASSVARS InstType InstID Currency;\n  OUTVARS ADD=(PL);\n  PERFORMANCE NTHREADS=4;\nRUN;\nQUIT;\n";
}

/*
** The halves kept as portfolio cubes by DISTRIBUTE steps join into a
** joined stress cube: its descriptor has the stress cube's objects (its
** result sets among them), the node records and each half's output
** variables (a STRESS step on it is tested below).
*/
TEST(BondPortfolioJoin, TwoKeptPortfoliosJoinIntoAJoinedStressCube) {
    const fs::path work = fs::temp_directory_path() / ("bondjoin-pf-" + std::to_string(getpid()));
    const std::string join = "TAVREL TASK=JOINCUBES CUBE='cube/ab' SUBCUBES=('cube/a' 'cube/b');\nRUN;\nQUIT;\n";
    ASSERT_TRUE(writeJoinCopy(work, join, "", distributeStep("posa", "a"), distributeStep("posb", "b")));
    runCopy(work, "");
    const std::string log = slurp(work / "run.log");
    EXPECT_EQ(countOf(log, "Cubes joined into (cube): cube/ab.rskcdesc"), 1u) << log;
    const fs::path desc = work / "cube" / "ab.rskcdesc";
    const std::vector<std::string> members = cubedesc::descriptorMembers(desc);
    auto has = [&](const char* m) { return std::count(members.begin(), members.end(), std::string(m)) == 1; };
    for (const char* m : {"Options", "ClassVars", "OutVars", "Results", "Machine0", "CUBEOUTVAR"}) EXPECT_TRUE(has(m)) << m << ::testing::PrintToString(members);
    EXPECT_EQ(joinedOutVars(desc), (std::vector<std::string>{"VALUE _VALUE_", "VALUE _VALUE_", "VALUE _VALUE_"}));
    EXPECT_EQ(countOf(log, "Step ended: TAVREL return code 0"), 3u) << log;
    if (!::testing::Test::HasFailure()) fs::remove_all(work);
}

/*
** A cube priced by state and one priced by position (every Captain all
** states, its share of the positions), with its states or, as a grid
** requires by position, without. By position on several Captains the
** halves' positions are dealt apart from the whole portfolio's, so the
** Captains add the same values in another order.
*/
struct Layout {
    const char* name;
    const char* options;
    bool onGrid;                /* a grid prices it */
    bool exactOnGrid;
    bool states;                /* the cube keeps its market states */
};
constexpr Layout kLayouts[] = {{"by state", "", true, true, true},
                               {"by position", " STORE_BY_POSITIONS STORE_MKTSTATES=NO", true, false, false},
                               {"by position with its states", " STORE_BY_POSITIONS", false, false, true}};

TEST(BondPortfolioJoin, AQueryOfTheJoinedHalvesAnswersAsTheWholeCubeByStateAndByPosition) {
    for (const Layout& l : kLayouts) {
        SCOPED_TRACE(l.name);
        const fs::path work = fs::temp_directory_path() / ("bondjoinwhole-" + std::to_string(getpid()));
        ASSERT_EQ(runWholeAndJoined(work, "", l.options), 0) << slurp(work / "run.log");
        expectWholeAnswers(work, true, l.states);
        if (!::testing::Test::HasFailure()) fs::remove_all(work);
    }
}

/* The same on three ranks, each on a test host of its own: two Captains share the states or the positions of each half. */
TEST(BondPortfolioJoinGrid, OnThreeHostsAQueryOfTheJoinedHalvesAnswersAsTheWholeCube) {
    const std::string mpiexec = TWV_TEST_MPIEXEC;
    qovgt::TestHosts net;
    const std::string missing = threeHostsMissing(&net, mpiexec);
    if (!missing.empty()) GTEST_SKIP() << missing;
    for (const Layout& l : kLayouts) {
        if (!l.onGrid) continue;
        SCOPED_TRACE(l.name);
        const fs::path work = fs::temp_directory_path() / ("bondjoingrid-" + std::to_string(getpid()));
        ASSERT_EQ(runWholeAndJoined(work, threeHostEnv(net, mpiexec, TAVREL_NETNS_AGENT), l.options), 0)
            << slurp(work / "run.log") << slurp(work / "run.out");
        expectWholeAnswers(work, l.exactOnGrid, l.states);
        if (!::testing::Test::HasFailure()) fs::remove_all(work);
    }
}

/*
** A query of instrument variables: the SUMMARY table of cube mkt.<table>
** (the portfolio, each type, each type and currency), exported to
** cube/<table>.csv; each row carries its set's sums of the positions'
** numeric instrument variables and the computed variable CPNTWICE.
*/
std::string instVarQueryStep(const std::string& cube, const std::string& table) {
    return "TAVREL TASK=QUERY CUBE='cube/" + cube + "';\n  OUTPUT SIMSTAT=mkt." + table + "st SUMMARY=mkt." + table +
           " ALPHA=0.05;\n  CROSSCLASSVARS InstType Currency;\n  QUERY 'Portfolio';\n  QUERY 'By type' InstType;\n"
           "  QUERY 'By type and currency' InstType Currency;\nRUN;\nQUIT;\nEXPORT TABLE mkt." + table + " TO 'cube/" +
           table + ".csv';\n";
}

/* The environment at work gets the computed variable CPNTWICE, which reads a set's sum of COUPON_RATE by name. */
void addCouponTwice(const fs::path& work) {
    std::ofstream(work / "bond.mth", std::ios::binary | std::ios::app)
        << "\nMETHOD CPNTWICE KIND=COMPUTED DESC='Twice the coupons';\n  CPNTWICE = 2 * COUPON_RATE;\nENDMETHOD;\n";
    std::ofstream(work / "environment" / "JQX_PROJECT_ITEM_METHOD_COMP.csv", std::ios::binary)
        << "PARENT_NM,METHOD_COMP_NM,INDEX\nBondRun,CPNTWICE,0\n";
}

/*
** The whole portfolio and its halves priced with QRYINSTVARS=YES (and the
** layout's options), the halves joined, the same query of instrument
** variables on both cubes (with env): the joined cube's SUMMARY rows are
** the whole cube's column by column, instrument-variable sums and the
** computed variable that reads one of them included, and the portfolio's
** sums are those of every bond of the positions file.
*/
void expectJoinedInstVarsAsWhole(const fs::path& work, const std::string& env, const std::string& options) {
    const std::string priced = " QRYINSTVARS=YES" + options;
    ASSERT_TRUE(writeJoinCopy(work, kJoin, instVarQueryStep("all", "whole") + instVarQueryStep("ab", "joined"),
                              priceStep("positions", "all", priced) + priceStep("posa", "a", priced), priceStep("posb", "b", priced)));
    /* a computed variable reads a set's sum by the variable's name */
    addCouponTwice(work);
    ASSERT_EQ(runCopy(work, env), 0) << slurp(work / "run.log") << slurp(work / "run.out");
    const std::string log = slurp(work / "run.log");
    EXPECT_EQ(countOf(log, "Cubes joined into (cube): cube/ab.rskcdesc"), 1u) << log;
    std::map<std::string, double> bonds;   /* the brute-force sums of the positions file's numeric columns */
    for (const auto& r : csvRows(work / "data" / "positions.csv"))
        for (const char* column : {"NOTIONAL", "COUPON_RATE", "MATURITY", "FREQUENCY"}) bonds[column] += std::stod(r.at(column));
    const auto whole = csvRows(work / "cube" / "whole.csv");
    const auto joined = csvRows(work / "cube" / "joined.csv");
    ASSERT_FALSE(whole.empty()) << log;
    ASSERT_EQ(joined.size(), whole.size()) << log;
    size_t portfolio = 0;
    for (size_t i = 0; i < whole.size(); ++i) {
        SCOPED_TRACE("row " + std::to_string(i));
        for (const char* column : {"COUPON_RATE", "MATURITY", "FREQUENCY", "CPNTWICE"}) ASSERT_TRUE(whole[i].count(column)) << column;
        for (const auto& [column, text] : whole[i]) {
            ASSERT_TRUE(joined[i].count(column)) << column;
            EXPECT_TRUE(sameValue(joined[i].at(column), text, false)) << column << ": " << joined[i].at(column) << " for " << text;
        }
        if (whole[i].at("InstType") != "+" || whole[i].at("Currency") != "+") continue;
        ++portfolio;
        for (const auto& [column, sum] : bonds) {
            if (joined[i].count(column) == 0) continue;
            EXPECT_NEAR(std::stod(joined[i].at(column)), sum, 1e-9 * (1 + std::fabs(sum))) << column;
        }
        EXPECT_NEAR(std::stod(joined[i].at("CPNTWICE")), 2 * bonds["COUPON_RATE"], 1e-9);
    }
    EXPECT_EQ(portfolio, 1u);
}

/* The layouts of the instrument-variable queries: by state and by position. */
constexpr const char* kInstVarLayouts[] = {"", " STORE_BY_POSITIONS STORE_MKTSTATES=NO"};

TEST(BondPortfolioJoin, AQueryOfTheJoinedHalvesInstrumentVariablesAnswersAsTheWholeCube) {
    for (const char* options : kInstVarLayouts) {
        SCOPED_TRACE(*options != 0 ? "by position" : "by state");
        const fs::path work = fs::temp_directory_path() / ("bondjoin-instvars-" + std::to_string(getpid()));
        expectJoinedInstVarsAsWhole(work, "", options);
        if (!::testing::Test::HasFailure()) fs::remove_all(work);
    }
}

/* The same on three ranks, each on a test host of its own. */
TEST(BondPortfolioJoinGrid, OnThreeHostsAQueryOfTheJoinedHalvesInstrumentVariablesAnswersAsTheWholeCube) {
    const std::string mpiexec = TWV_TEST_MPIEXEC;
    qovgt::TestHosts net;
    const std::string missing = threeHostsMissing(&net, mpiexec);
    if (!missing.empty()) GTEST_SKIP() << missing;
    for (const char* options : kInstVarLayouts) {
        SCOPED_TRACE(*options != 0 ? "by position" : "by state");
        const fs::path work = fs::temp_directory_path() / ("bondjoin-instvarsgrid-" + std::to_string(getpid()));
        expectJoinedInstVarsAsWhole(work, threeHostEnv(net, mpiexec, TAVREL_NETNS_AGENT), options);
        if (!::testing::Test::HasFailure()) fs::remove_all(work);
    }
}

/* The log's text of each TAVREL step, in order (each ends with its "Step ended" line). */
std::vector<std::string> steps(const std::string& log) {
    std::vector<std::string> out(1);
    std::istringstream lines(log);
    for (std::string l; std::getline(lines, l);) {
        out.back() += l + "\n";
        if (l.find("Step ended: TAVREL") != std::string::npos) out.emplace_back();
    }
    out.pop_back();
    return out;
}

/*
** The sub-cubes named by the CUBE column of a SUBCUBESDS= table, its values
** without their trailing blanks; a table without a character CUBE column
** names none (964 or 2077, then 171); SUBCUBES= given too wins (2090) and
** the table is not read; a table of no rows names no cube (242).
*/
TEST(BondPortfolioJoin, ASubCubeTablesCubeColumnNamesTheSubCubes) {
    const fs::path work = fs::temp_directory_path() / ("bondjoin-ds-" + std::to_string(getpid()));
    struct Case {
        const char* what;
        const char* options;
        bool joined;
        std::vector<const char*> messages;
    };
    const Case cases[] = {
        {"the CUBE column", "SUBCUBESDS=mkt.subs", true, {}},
        {"no CUBE column", "SUBCUBESDS=mkt.nocube", false, {"[975-964]", "[975-171]"}},
        {"a numeric CUBE column", "SUBCUBESDS=mkt.numcube", false, {"[975-2077]", "[975-171]"}},
        {"a list as well", "SUBCUBES=('cube/a' 'cube/b') SUBCUBESDS=mkt.nocube", true, {"[975-2090]"}},
        {"no rows", "SUBCUBESDS=mkt.norows", false, {"[975-242]"}},
    };
    std::string joins =
        "IMPORT TABLE mkt.subs FROM 'data/subs.csv' COLUMNS=(CUBE $ 12);\n"
        "IMPORT TABLE mkt.nocube FROM 'data/nocube.csv' COLUMNS=(NAME $ 12);\n"
        "IMPORT TABLE mkt.numcube FROM 'data/numcube.csv';\n"
        "IMPORT TABLE mkt.norows FROM 'data/norows.csv' COLUMNS=(CUBE $ 12);\n";
    int n = 0;
    for (const Case& c : cases)
        joins += "TAVREL TASK=JOINCUBES CUBE='cube/j" + std::to_string(++n) + "' " + c.options + ";\nRUN;\nQUIT;\n";
    ASSERT_TRUE(writeJoinCopy(work, joins, ""));
    std::ofstream(work / "data" / "subs.csv", std::ios::binary) << "CUBE\ncube/a   \ncube/b\n";
    std::ofstream(work / "data" / "nocube.csv", std::ios::binary) << "NAME\ncube/a\ncube/b\n";
    std::ofstream(work / "data" / "numcube.csv", std::ios::binary) << "CUBE\n1\n2\n";
    std::ofstream(work / "data" / "norows.csv", std::ios::binary) << "CUBE\n";
    runGoingOn(work);
    const std::string log = slurp(work / "run.log");
    const std::vector<std::string> step = steps(log);
    ASSERT_EQ(step.size(), 2 + std::size(cases)) << log;
    n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string& text = step[static_cast<size_t>(2 + n)];
        const std::string cube = "cube/j" + std::to_string(++n);
        EXPECT_EQ(fs::exists(work / (cube + ".rskcdesc")), c.joined) << text;
        EXPECT_EQ(countOf(text, "Cubes joined into (cube): " + cube + ".rskcdesc"), c.joined ? 1u : 0u) << text;
        EXPECT_EQ(countOf(text, "Step ended: TAVREL return code 0"), c.joined ? 1u : 0u) << text;
        for (const char* m : c.messages) EXPECT_EQ(countOf(text, m), 1u) << m << "\n" << text;
        if (c.joined) {
            EXPECT_EQ(joinedOutVars(work / (cube + ".rskcdesc")).size(), 3u);
        }
    }
    if (!::testing::Test::HasFailure()) fs::remove_all(work);
}

/* The int32 at byte at of the options block a descriptor keeps (its "Options" item starts with the block). */
uint32_t optionWord(const fs::path& desc, size_t at) {
    const std::string options = cubedesc::memberBytes(desc, "Options");
    uint32_t v = 0;
    if (options.size() >= at + 4) std::memcpy(&v, options.data() + at, 4);
    return v;
}

/*
** The statement's settings over the sub-cubes': RESET_CASHFLOWS= sets or
** clears the cash-flow reset the halves were priced with, ALIGN= gives the
** alignment, PRICE_CACHE= and CACHE= the two cache switches; without them
** the joined cube keeps the sub-cubes' own. EXPPROJLIB= gives the joined
** cube the environment of those stores; stores that cannot be loaded end
** the step (120) without a cube.
*/
TEST(BondPortfolioJoin, TheStatementsSettingsStandOverTheSubCubes) {
    const fs::path work = fs::temp_directory_path() / ("bondjoin-opt-" + std::to_string(getpid()));
    struct Case {
        const char* options;
        bool joined;
        bool reset;
        uint32_t align;
        bool positionCache, stateCache;
    };
    const Case cases[] = {
        {"", true, true, 0, false, false},
        {"RESET_CASHFLOWS=NO ALIGN=END CACHE=ALL", true, false, 'E', true, true},
        {"PRICE_CACHE=YES ALIGN=B", true, true, 'B', true, false},
        {"EXPPROJLIB=out", true, true, 0, false, false},
        {"EXPPROJLIB=nostores", false, false, 0, false, false},
    };
    std::string joins = "LIBRARY nostores 'nowhere';\n";
    int n = 0;
    for (const Case& c : cases)
        joins += "TAVREL TASK=JOINCUBES CUBE='cube/j" + std::to_string(++n) +
                 "' SUBCUBES=('cube/a' 'cube/b') " + c.options + ";\nRUN;\nQUIT;\n";
    ASSERT_TRUE(writeJoinCopy(work, joins, "", priceStep("posa", "a", " RESET_CASHFLOWS=YES"),
                              priceStep("posb", "b", " RESET_CASHFLOWS=YES")));
    runGoingOn(work);
    const std::string log = slurp(work / "run.log");
    const std::vector<std::string> step = steps(log);
    ASSERT_EQ(step.size(), 2 + std::size(cases)) << log;
    n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        const std::string& text = step[static_cast<size_t>(2 + n)];
        const fs::path desc = work / ("cube/j" + std::to_string(++n) + ".rskcdesc");
        ASSERT_EQ(fs::exists(desc), c.joined) << text;
        if (!c.joined) {
            EXPECT_EQ(countOf(text, "[975-120]"), 1u) << text;
            continue;
        }
        EXPECT_EQ(countOf(text, "[975-2001]"), std::string(c.options).find("EXPPROJLIB") != std::string::npos ? 1u : 0u)
            << "the stores are read only when named\n" << text;
        EXPECT_EQ((optionWord(desc, 36) & 0x1000000u) != 0, c.reset);
        EXPECT_EQ(optionWord(desc, 44), c.align);
        EXPECT_EQ((optionWord(desc, 24) & 0x10u) != 0, c.positionCache);
        EXPECT_EQ((optionWord(desc, 24) & 0x10000000u) != 0, c.stateCache);
        EXPECT_EQ(optionWord(desc, 24) & 0x80u, 0x80u) << "a joined cube";
        EXPECT_FALSE(cubedesc::memberBytes(desc, "RiskMetastore").empty());
    }
    if (!::testing::Test::HasFailure()) fs::remove_all(work);
}

/*
** A sub-cube whose first node runs on another machine than the first
** sub-cube's cannot be joined: message 230 names it, and one line (3002)
** names each node of each sub-cube with its machine. The second half's
** descriptor is changed in between to name another machine.
*/
TEST(BondPortfolioJoin, ASubCubeOnOtherMachinesIsNamedWithEveryNodesMachine) {
    const fs::path work = fs::temp_directory_path() / ("bondjoin-mach-" + std::to_string(getpid()));
    ASSERT_TRUE(writeJoinCopy(work, "", ""));
    runCopy(work, "");
    const fs::path b = work / "cube" / "b.rskcdesc";
    std::string node = cubedesc::memberBytes(b, "Machine0");
    int32_t len = 0;
    ASSERT_GT(node.size(), 4u);
    std::memcpy(&len, node.data(), 4);
    ASSERT_GE(len, 0);   /* a one-process grid's node has no machine name */
    const std::string own = node.substr(4, static_cast<size_t>(len)), other = "elsewhere";
    const int32_t otherLen = static_cast<int32_t>(other.size());
    node.replace(0, 4 + static_cast<size_t>(len), std::string(reinterpret_cast<const char*>(&otherLen), 4) + other);
    ASSERT_TRUE(cubedesc::replaceMember(b, "Machine0", node));
    std::ofstream(work / "bond-portfolio.qv", std::ios::binary | std::ios::trunc)
        << "TAVREL TASK=JOINCUBES CUBE='cube/ab' SUBCUBES=('cube/a' 'cube/b');\nRUN;\nQUIT;\n";
    runCopy(work, "");
    const std::string log = slurp(work / "run.log");
    EXPECT_FALSE(fs::exists(work / "cube" / "ab.rskcdesc"));
    EXPECT_EQ(countOf(log, "[975-230]"), 1u) << log;
    EXPECT_EQ(countOf(log, "[975-3002]"), 2u) << "node 0 of either sub-cube\n" << log;
    EXPECT_EQ(countOf(log, "): 0 0 " + own), 1u) << log;
    EXPECT_EQ(countOf(log, "): 0 1 " + other + "\n"), 1u) << log;
    EXPECT_EQ(countOf(log, "[975-172]"), 1u) << log;
    EXPECT_EQ(countOf(log, "Step ended: TAVREL return code 3000"), 1u) << log;
    if (!::testing::Test::HasFailure()) fs::remove_all(work);
}

/* A descriptor's horizons: their interval record count and their labels, in order. */
struct Horizons {
    int32_t intervals = -1;
    std::vector<std::string> labels;
};

Horizons horizonsOf(const fs::path& desc) {
    const std::string item = cubedesc::memberBytes(desc, "Horizons");
    Horizons h;
    size_t at = 0;
    auto i32 = [&](int32_t* v) {
        if (at + 4 > item.size()) return false;
        std::memcpy(v, item.data() + at, 4);
        at += 4;
        return true;
    };
    int32_t n = 0;
    if (!i32(&n) || !i32(&h.intervals) || n < 0 || h.intervals < 0) return Horizons{};
    at += static_cast<size_t>(h.intervals) * 71 + static_cast<size_t>(n) * 12;
    for (int32_t k = 0; k < n; ++k) {
        int32_t len = 0;
        if (!i32(&len) || len < 0 || at + static_cast<size_t>(len) > item.size()) return Horizons{};
        h.labels.push_back(item.substr(at, static_cast<size_t>(len)));
        at += static_cast<size_t>(len);
    }
    return h;
}

/*
** A COMPARISON join sets the halves side by side: the joined cube has the
** horizons of the first and then of the second, each label prefixed with
** its sub-cube's number, and one interval record per sub-cube. Portfolios
** compare only with one result set each (266); one portfolio alone
** compares with nothing (2179). An aggregate set beside a plain cube
** brings its own sub-cubes as leaves of the comparison. The joined cube
** reads back for a query, which runs on the grid.
*/
TEST(BondPortfolioJoin, AComparisonSetsTheSubCubesHorizonsSideBySide) {
    const fs::path work = fs::temp_directory_path() / ("bondjoin-cmp-" + std::to_string(getpid()));
    const std::string joins =
        "TAVREL TASK=JOINCUBES CUBE='cube/ab' SUBCUBES=('cube/a' 'cube/b') JOINTYPE=COMPARISON;\nRUN;\nQUIT;\n"
        "TAVREL TASK=JOINCUBES CUBE='cube/agg' SUBCUBES=('cube/a' 'cube/b');\nRUN;\nQUIT;\n"
        "TAVREL TASK=JOINCUBES CUBE='cube/nest' SUBCUBES=('cube/agg' 'cube/a') JOINTYPE=COMPARISON;\nRUN;\nQUIT;\n" +
        distributeStep("posa", "pa") + distributeStep("posb", "pb") +
        "TAVREL TASK=JOINCUBES CUBE='cube/pab' SUBCUBES=('cube/pa' 'cube/pb') JOINTYPE=COMPARISON;\nRUN;\nQUIT;\n"
        "TAVREL TASK=JOINCUBES CUBE='cube/p' SUBCUBES=('cube/pa') JOINTYPE=COMPARISON;\nRUN;\nQUIT;\n"
        "TAVREL TASK=QUERY CUBE='cube/nest';\n  OUTPUT SIMSTAT=mkt.stat95 ALPHA=0.05;\n  QUERY 'Portfolio';\nRUN;\nQUIT;\n";
    ASSERT_TRUE(writeJoinCopy(work, joins, ""));
    runGoingOn(work);
    const std::string log = slurp(work / "run.log");
    const std::vector<std::string> step = steps(log);
    ASSERT_EQ(step.size(), 10u) << log;

    const fs::path cube = work / "cube";
    const Horizons a = horizonsOf(cube / "a.rskcdesc"), b = horizonsOf(cube / "b.rskcdesc"), ab = horizonsOf(cube / "ab.rskcdesc");
    ASSERT_FALSE(a.labels.empty()) << step[2];
    EXPECT_EQ(a.intervals, 1);
    EXPECT_EQ(ab.intervals, 2);
    ASSERT_EQ(ab.labels.size(), a.labels.size() + b.labels.size()) << step[2];
    for (size_t k = 0; k < ab.labels.size(); ++k) {
        const bool second = k >= a.labels.size();
        const std::string want = (second ? "(2): " : "(1): ") + (second ? b.labels[k - a.labels.size()] : a.labels[k]);
        EXPECT_EQ(ab.labels[k], want.substr(0, 22)) << k;
    }
    EXPECT_EQ(horizonsOf(cube / "agg.rskcdesc").labels, a.labels) << "an aggregate keeps the horizons as they are";

    /* an aggregate beside a plain cube: the aggregate's two sub-cubes and the plain one are the leaves */
    const Horizons nest = horizonsOf(cube / "nest.rskcdesc");
    EXPECT_EQ(nest.intervals, 2) << step[4];
    ASSERT_EQ(nest.labels.size(), 2 * a.labels.size()) << step[4];
    EXPECT_EQ(nest.labels.front(), ("(1): " + a.labels.front()).substr(0, 22));
    EXPECT_EQ(nest.labels.back(), ("(2): " + a.labels.back()).substr(0, 22));
    EXPECT_EQ(joinedOutVars(cube / "nest.rskcdesc").size(), 4u) << "the joined list and one per leaf";
    const std::string node = cubedesc::memberBytes(cube / "nest.rskcdesc", "Machine0");
    const size_t files = countOf(cubedesc::memberBytes(cube / "a.rskcdesc", "Machine0"), "cube/afiles");
    ASSERT_GT(files, 0u);
    EXPECT_EQ(countOf(node, "cube/afiles"), 2 * files) << "node 0 of the aggregate's first sub-cube and of the plain cube";
    EXPECT_EQ(countOf(node, "cube/bfiles"), files);
    EXPECT_FALSE(fs::exists(cube / "pab.rskcdesc"));
    EXPECT_EQ(countOf(step[7], "[975-266]"), 1u) << step[7];
    EXPECT_EQ(countOf(step[7], "[975-173]"), 1u) << step[7];
    EXPECT_FALSE(fs::exists(cube / "p.rskcdesc"));
    EXPECT_EQ(countOf(step[8], "[975-2179]"), 1u) << step[8];
    /* the comparison reads back: its query runs on the grid */
    EXPECT_EQ(countOf(step[9], "Running the grid"), 1u) << step[9];
    EXPECT_EQ(countOf(step[9], "Step ended: TAVREL return code 0"), 1u) << step[9];
    EXPECT_EQ(countOf(log, "Step ended: TAVREL return code 0"), 8u) << log;
    if (!::testing::Test::HasFailure()) fs::remove_all(work);
}

/* The tables of a query beside its statistics: importance, base cells, densities, values by state and summary. */
constexpr const char* kSideTables[] = {"", "rf", "bc", "de", "sv", "su"};

/*
** A query of cube into the statistics table mkt.<table> and the importance,
** base-cell, density, state-value and summary tables mkt.<table>rf, bc,
** de, sv and su, each exported to cube/<name>.csv: the whole portfolio,
** each type, each currency and each type and currency.
*/
std::string sideBySideQuery(const std::string& cube, const std::string& table) {
    const std::string t = " mkt." + table;
    std::string step = "TAVREL TASK=QUERY CUBE='cube/" + cube + "';\n  OUTPUT SIMSTAT=" + t + " SIMRFIM=" + t + "rf BASECELLS=" + t +
                       "bc SIMDENS=" + t + "de SIMVAL=" + t + "sv SUMMARY=" + t + "su ALPHA=0.05;\n"
                       "  CROSSCLASSVARS InstType InstID Currency;\n  QUERY 'Portfolio';\n  QUERY 'By type' InstType;\n"
                       "  QUERY 'By currency' Currency;\n  QUERY 'By type and currency' InstType Currency;\nRUN;\nQUIT;\n";
    for (const char* suffix : kSideTables)
        step += "EXPORT TABLE mkt." + table + suffix + " TO 'cube/" + table + suffix + ".csv';\n";
    return step;
}

const char kCompare[] = "TAVREL TASK=JOINCUBES CUBE='cube/ab' SUBCUBES=('cube/a' 'cube/b') JOINTYPE=COMPARISON;\nRUN;\nQUIT;\n";

/*
** The example's states at work turned round into data/turned.csv: the
** base case as it is, then state k with the values of state 313 - k, so
** that a cube priced over them has other states than one over the
** example's, as many of them.
*/
bool writeTurnedStates(const fs::path& work) {
    std::stringstream in(slurp(work / "data" / "states.csv"));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) lines.push_back(line);
    if (lines.size() < 4) return false;
    auto valuesAt = [](const std::string& line) {   /* past the name, replication, time and date */
        size_t at = 0;
        for (int k = 0; k < 4 && at != std::string::npos; ++k) at = line.find(',', at + (k > 0 ? 1 : 0));
        return at;
    };
    std::ofstream out(work / "data" / "turned.csv", std::ios::binary);
    out << lines[0] << "\n" << lines[1] << "\n";
    for (size_t i = 2; i < lines.size(); ++i) {
        const std::string& own = lines[i];
        const std::string& other = lines[lines.size() + 1 - i];
        const size_t a = valuesAt(own), b = valuesAt(other);
        if (a == std::string::npos || b == std::string::npos) return false;
        out << own.substr(0, a) << other.substr(b) << "\n";
    }
    return true;
}

/*
** The halves priced (with options), the second over the turned states, and
** set side by side; each half and the comparison queried; the exit status.
*/
int runComparison(const fs::path& work, const std::string& env, const std::string& options) {
    std::string priceB = priceStep("posb", "b", options);
    priceB.replace(priceB.find("DATA=mkt.states"), 15, "DATA=mkt.turned");
    if (!writeJoinCopy(work, kCompare, sideBySideQuery("a", "qa") + sideBySideQuery("b", "qb") + sideBySideQuery("ab", "qab"),
                       priceStep("posa", "a", options),
                       "IMPORT TABLE mkt.turned FROM 'data/turned.csv' COLUMNS=(ANALYSISNAME $ 12);\n" + priceB) ||
        !writeTurnedStates(work))
        return -1;
    return runCopy(work, env);
}

/*
** The comparison's tables at work (queried into qab) answer for each of
** its cubes as that cube queried alone (into q<name>). Its rows of the
** cube (CubeNumber its place, CubeName its name) are the cube's rows in
** order, each column of the cube's table with the same text; of the base
** cells only the instruments the cube holds, with state numbers and times
** counted in the cube's own horizons (the instruments are numbered over
** every cube). The values by state of cubes held by position come from
** every Captain in no fixed order of the sets: both sides are sorted by
** the cube's columns. Without states kept there is no importance table.
*/
void expectEachCubeAlone(const fs::path& work, bool states, const std::vector<std::string>& cubes = {"a", "b"}) {
    const std::string log = slurp(work / "run.log");
    for (const char* suffix : kSideTables) {
        const bool cells = std::string(suffix) == "bc";
        if (!states && std::string(suffix) == "rf") continue;
        SCOPED_TRACE(std::string("table q.") + suffix);
        const auto joined = csvRows(work / "cube" / (std::string("qab") + suffix + ".csv"));
        ASSERT_FALSE(joined.empty()) << log;
        size_t taken = 0;
        for (size_t k = 0; k < cubes.size(); ++k) {
            const std::string& name = cubes[k];
            SCOPED_TRACE("cube " + name);
            const std::string number = std::to_string(k + 1);
            const auto alone = csvRows(work / "cube" / ("q" + name + suffix + ".csv"));
            ASSERT_FALSE(alone.empty()) << log;
            std::set<std::string> held;
            for (const auto& r : alone) held.insert(r.count("InstID") ? r.at("InstID") : "");
            std::vector<const std::map<std::string, std::string>*> own;
            for (const auto& r : joined) {
                ASSERT_TRUE(r.count("CubeNumber") && r.count("CubeName"));
                if (r.at("CubeNumber") != number) continue;
                EXPECT_EQ(r.at("CubeName"), name);
                if (!cells || held.count(r.at("InstID"))) own.push_back(&r);
            }
            ASSERT_EQ(own.size(), alone.size()) << log;
            taken += own.size();
            std::vector<const std::map<std::string, std::string>*> want;
            for (const auto& r : alone) want.push_back(&r);
            if (std::string(suffix) == "sv") {
                auto line = [&](const std::map<std::string, std::string>* r) {
                    std::string l;
                    for (const auto& column : alone[0]) l += (r->count(column.first) ? r->at(column.first) : "") + ",";
                    return l;
                };
                auto byLine = [&](const auto* x, const auto* y) { return line(x) < line(y); };
                std::sort(own.begin(), own.end(), byLine);
                std::sort(want.begin(), want.end(), byLine);
            }
            for (size_t i = 0; i < want.size(); ++i) {
                SCOPED_TRACE("row " + std::to_string(i));
                for (const auto& [column, text] : *want[i]) {
                    /* the comparison's base cells have no analysis columns and number the instruments of every cube */
                    if (cells && (column == "AnalysisNumber" || column == "AnalysisName" || column == "InstNumber")) continue;
                    ASSERT_TRUE(own[i]->count(column)) << column;
                    EXPECT_EQ(own[i]->at(column), text) << column;
                }
            }
        }
        if (!cells) {
            EXPECT_EQ(taken, joined.size()) << "every row is one cube's";
        }
    }
}

TEST(BondPortfolioJoin, AQueryOfAComparisonAnswersForEachHalfAsTheHalfAloneByStateAndByPosition) {
    for (const Layout& l : kLayouts) {
        SCOPED_TRACE(l.name);
        const fs::path work = fs::temp_directory_path() / ("bondjoincmpq-" + std::to_string(getpid()));
        ASSERT_EQ(runComparison(work, "", l.options), 0) << slurp(work / "run.log");
        expectEachCubeAlone(work, l.states);
        if (!::testing::Test::HasFailure()) fs::remove_all(work);
    }
}

/* The same on three ranks, each on a test host of its own: two Captains share each half's states or positions. */
TEST(BondPortfolioJoinGrid, OnThreeHostsAQueryOfAComparisonAnswersForEachHalfAsTheHalfAlone) {
    const std::string mpiexec = TWV_TEST_MPIEXEC;
    qovgt::TestHosts net;
    const std::string missing = threeHostsMissing(&net, mpiexec);
    if (!missing.empty()) GTEST_SKIP() << missing;
    for (const Layout& l : kLayouts) {
        if (!l.onGrid) continue;
        SCOPED_TRACE(l.name);
        const fs::path work = fs::temp_directory_path() / ("bondjoincmpgrid-" + std::to_string(getpid()));
        ASSERT_EQ(runComparison(work, threeHostEnv(net, mpiexec, TAVREL_NETNS_AGENT), l.options), 0)
            << slurp(work / "run.log") << slurp(work / "run.out");
        expectEachCubeAlone(work, l.states);
        if (!::testing::Test::HasFailure()) fs::remove_all(work);
    }
}

/*
** An aggregate of the halves set beside the first half: the comparison
** answers for the aggregate as the aggregate queried alone, over both
** halves' positions, and for the half as the half alone.
*/
TEST(BondPortfolioJoin, AQueryOfAComparisonOfAnAggregateAndAHalfAnswersForEachAsItAlone) {
    const fs::path work = fs::temp_directory_path() / ("bondjoincmpagg-" + std::to_string(getpid()));
    ASSERT_TRUE(writeJoinCopy(work,
                              std::string(kJoin).replace(std::string(kJoin).find("cube/ab"), 7, "cube/agg") +
                                  "TAVREL TASK=JOINCUBES CUBE='cube/ab' SUBCUBES=('cube/agg' 'cube/a') JOINTYPE=COMPARISON;\nRUN;\nQUIT;\n",
                              sideBySideQuery("agg", "qagg") + sideBySideQuery("a", "qa") + sideBySideQuery("ab", "qab")));
    ASSERT_EQ(runCopy(work, ""), 0) << slurp(work / "run.log");
    expectEachCubeAlone(work, true, {"agg", "a"});
    if (!::testing::Test::HasFailure()) fs::remove_all(work);
}

/*
** A query of instrument variables on a COMPARISON of the halves priced
** with QRYINSTVARS=YES (and the layout's options), or of the aggregate of
** the halves beside the first half, with the same query of each of its
** cubes alone: the comparison's SUMMARY rows of a cube (CubeNumber 1 or 2)
** are that cube's rows column by column, each set carrying its own cube's
** sums of the instrument variables, not all cubes' together, and the
** computed variable CPNTWICE worked out from its own cube's sum; a cube's
** portfolio sums are those of the bonds of its positions files.
*/
void expectComparisonInstVarsPerCube(const fs::path& work, const std::string& env, const std::string& options, bool aggregate) {
    const std::string priced = " QRYINSTVARS=YES" + options;
    const std::vector<std::string> cubes = aggregate ? std::vector<std::string>{"agg", "a"} : std::vector<std::string>{"a", "b"};
    const std::string join = aggregate ? std::string(kJoin).replace(std::string(kJoin).find("cube/ab"), 7, "cube/agg") +
                                             "TAVREL TASK=JOINCUBES CUBE='cube/ab' SUBCUBES=('cube/agg' 'cube/a') JOINTYPE=COMPARISON;\nRUN;\nQUIT;\n"
                                       : std::string(kCompare);
    ASSERT_TRUE(writeJoinCopy(work, join, instVarQueryStep(cubes[0], "s" + cubes[0]) + instVarQueryStep(cubes[1], "s" + cubes[1]) +
                                              instVarQueryStep("ab", "sab"),
                              priceStep("posa", "a", priced), priceStep("posb", "b", priced)));
    addCouponTwice(work);
    ASSERT_EQ(runCopy(work, env), 0) << slurp(work / "run.log") << slurp(work / "run.out");
    const std::string log = slurp(work / "run.log");
    const auto joined = csvRows(work / "cube" / "sab.csv");
    ASSERT_FALSE(joined.empty()) << log;
    size_t taken = 0;
    for (size_t c = 0; c < cubes.size(); ++c) {
        const std::string& cube = cubes[c];
        SCOPED_TRACE("cube " + cube);
        const std::string number = std::to_string(c + 1);
        std::map<std::string, double> bonds;   /* the brute-force sums of the cube's positions */
        for (const char* half : {"a", "b"}) {
            if (cube != "agg" && cube != half) continue;
            for (const auto& r : csvRows(work / "data" / ("pos" + std::string(half) + ".csv")))
                for (const char* column : {"NOTIONAL", "COUPON_RATE", "MATURITY", "FREQUENCY"}) bonds[column] += std::stod(r.at(column));
        }
        const auto alone = csvRows(work / "cube" / ("s" + cube + ".csv"));
        ASSERT_FALSE(alone.empty()) << log;
        std::vector<const std::map<std::string, std::string>*> own;
        for (const auto& r : joined) {
            ASSERT_TRUE(r.count("CubeNumber") && r.count("CubeName"));
            if (r.at("CubeNumber") != number) continue;
            EXPECT_EQ(r.at("CubeName"), cube);
            own.push_back(&r);
        }
        ASSERT_EQ(own.size(), alone.size()) << log;
        taken += own.size();
        size_t portfolio = 0;
        for (size_t i = 0; i < alone.size(); ++i) {
            SCOPED_TRACE("row " + std::to_string(i));
            for (const char* column : {"COUPON_RATE", "MATURITY", "FREQUENCY", "CPNTWICE"}) ASSERT_TRUE(alone[i].count(column)) << column;
            for (const auto& [column, text] : alone[i]) {
                ASSERT_TRUE(own[i]->count(column)) << column;
                EXPECT_TRUE(sameValue(own[i]->at(column), text, false)) << column << ": " << own[i]->at(column) << " for " << text;
            }
            if (alone[i].at("InstType") != "+" || alone[i].at("Currency") != "+") continue;
            ++portfolio;
            for (const auto& [column, sum] : bonds) {
                if (own[i]->count(column) == 0) continue;
                EXPECT_NEAR(std::stod(own[i]->at(column)), sum, 1e-9 * (1 + std::fabs(sum))) << column;
            }
            EXPECT_NEAR(std::stod(own[i]->at("CPNTWICE")), 2 * bonds["COUPON_RATE"], 1e-9);
        }
        EXPECT_EQ(portfolio, 1u);
    }
    EXPECT_EQ(taken, joined.size()) << "every SUMMARY row is one cube's";
}

TEST(BondPortfolioJoin, AQueryOfAComparisonsInstrumentVariablesGivesEachHalfItsOwnSums) {
    for (const char* options : kInstVarLayouts) {
        SCOPED_TRACE(*options != 0 ? "by position" : "by state");
        const fs::path work = fs::temp_directory_path() / ("bondjoincmpinst-" + std::to_string(getpid()));
        expectComparisonInstVarsPerCube(work, "", options, false);
        if (!::testing::Test::HasFailure()) fs::remove_all(work);
    }
}

/* An aggregate of the halves set beside the first half: the aggregate's rows carry both halves' sums, the half's its own. */
TEST(BondPortfolioJoin, AQueryOfAComparisonOfAnAggregateAndAHalfGivesEachItsOwnInstrumentSums) {
    const fs::path work = fs::temp_directory_path() / ("bondjoincmpagginst-" + std::to_string(getpid()));
    expectComparisonInstVarsPerCube(work, "", "", true);
    if (!::testing::Test::HasFailure()) fs::remove_all(work);
}

/* The same on three ranks, each on a test host of its own. */
TEST(BondPortfolioJoinGrid, OnThreeHostsAQueryOfAComparisonsInstrumentVariablesGivesEachHalfItsOwnSums) {
    const std::string mpiexec = TWV_TEST_MPIEXEC;
    qovgt::TestHosts net;
    const std::string missing = threeHostsMissing(&net, mpiexec);
    if (!missing.empty()) GTEST_SKIP() << missing;
    for (const char* options : kInstVarLayouts) {
        SCOPED_TRACE(*options != 0 ? "by position" : "by state");
        const fs::path work = fs::temp_directory_path() / ("bondjoincmpinstgrid-" + std::to_string(getpid()));
        expectComparisonInstVarsPerCube(work, threeHostEnv(net, mpiexec, TAVREL_NETNS_AGENT), options, false);
        if (!::testing::Test::HasFailure()) fs::remove_all(work);
    }
}

/*
** The halves priced (with options), the second over the example's first
** 100 states only, and set side by side; each half and the comparison
** queried; the exit status. Each Captain then holds shares of different
** sizes of the two cubes' states.
*/
int runComparisonOfFewerStates(const fs::path& work, const std::string& env, const std::string& options) {
    std::string priceB = priceStep("posb", "b", options);
    priceB.replace(priceB.find("DATA=mkt.states"), 15, "DATA=mkt.fewer");
    if (!writeJoinCopy(work, kCompare, sideBySideQuery("a", "qa") + sideBySideQuery("b", "qb") + sideBySideQuery("ab", "qab"),
                       priceStep("posa", "a", options),
                       "IMPORT TABLE mkt.fewer FROM 'data/fewer.csv' COLUMNS=(ANALYSISNAME $ 12);\n" + priceB))
        return -1;
    {
        std::stringstream in(slurp(work / "data" / "states.csv"));
        std::ofstream out(work / "data" / "fewer.csv", std::ios::binary);
        std::string line;
        for (int n = 0; n < 102 && std::getline(in, line); ++n) out << line << "\n";   /* the header, the base case, 100 states */
    }
    return runCopy(work, env);
}

/*
** A comparison of cubes of different numbers of market states answers for
** each of its cubes as that cube queried alone: statistics, importance,
** base cells, densities, values by state and summary.
*/
TEST(BondPortfolioJoin, AQueryOfAComparisonOfCubesOfDifferentStateCountsAnswersForEachAsItAloneByStateAndByPosition) {
    for (const Layout& l : kLayouts) {
        SCOPED_TRACE(l.name);
        const fs::path work = fs::temp_directory_path() / ("bondjoincmpn-" + std::to_string(getpid()));
        ASSERT_EQ(runComparisonOfFewerStates(work, "", l.options), 0) << slurp(work / "run.log");
        expectEachCubeAlone(work, l.states);
        if (!::testing::Test::HasFailure()) fs::remove_all(work);
    }
}

/* The same on three ranks, each on a test host of its own: two Captains share each half's states (or positions) in shares of their own. */
TEST(BondPortfolioJoinGrid, OnThreeHostsAQueryOfAComparisonOfCubesOfDifferentStateCountsAnswersForEachAsItAlone) {
    const std::string mpiexec = TWV_TEST_MPIEXEC;
    qovgt::TestHosts net;
    const std::string missing = threeHostsMissing(&net, mpiexec);
    if (!missing.empty()) GTEST_SKIP() << missing;
    for (const Layout& l : kLayouts) {
        if (!l.onGrid) continue;
        SCOPED_TRACE(l.name);
        const fs::path work = fs::temp_directory_path() / ("bondjoincmpngrid-" + std::to_string(getpid()));
        const int rc = runComparisonOfFewerStates(work, threeHostEnv(net, mpiexec, TAVREL_NETNS_AGENT), l.options);
        ASSERT_EQ(rc, 0) << slurp(work / "run.log") << slurp(work / "run.out");
        expectEachCubeAlone(work, l.states);
        if (!::testing::Test::HasFailure()) fs::remove_all(work);
    }
}

/*
** The two cubes of runComparisonOfFewerStates with a post-valuation method
** in the project that sets PLX to body, by default TOP('PL') in every set,
** the portfolio's P/L of the state; each cube and the comparison queried
** into the statistics tables t<name> (and, with transpose, the transposed
** tables t<name>x), with unitSpots at FX spots of 1 (unitFxSpots); the
** exit status.
*/
int runTopOverFewerStates(const fs::path& work, const std::string& env, const std::string& options,
                          bool transpose = false, const std::string& body = "TOP('PL')", bool unitSpots = false) {
    const std::string outvars = "  OUTVARS ADD=(PL PLX);\n";
    std::string priceB = priceStep("posb", "b", options, outvars);
    priceB.replace(priceB.find("DATA=mkt.states"), 15, "DATA=mkt.fewer");
    std::string queries;
    for (const char* cube : {"a", "b", "ab"}) {
        const std::string t = std::string("mkt.t") + cube;
        queries += "TAVREL TASK=QUERY CUBE='cube/" + std::string(cube) + "';\n  OUTPUT SIMSTAT=" + t +
                   (transpose ? " SIMSTAT_TRANSPOSE=" + t + "x TRANSPOSE=(STATISTICS=(VAR ES MEAN STD MIN MAX))" : std::string()) +
                   " ALPHA=0.05;\n  CROSSCLASSVARS InstType Currency;\n  QUERY 'Portfolio';\n  QUERY 'By type' InstType;\n"
                   "  QUERY 'By type and currency' InstType Currency;\nRUN;\nQUIT;\nEXPORT TABLE " + t + " TO 'cube/t" + cube + ".csv';\n";
        if (transpose) queries += "EXPORT TABLE " + t + "x TO 'cube/t" + cube + "x.csv';\n";
    }
    if (!writeJoinCopy(work, kCompare, queries, priceStep("posa", "a", options, outvars),
                       "IMPORT TABLE mkt.fewer FROM 'data/fewer.csv' COLUMNS=(ANALYSISNAME $ 12);\n" + priceB))
        return -1;
    if (unitSpots && !unitFxSpots(work)) return -1;
    {
        std::stringstream in(slurp(work / "data" / "states.csv"));
        std::ofstream out(work / "data" / "fewer.csv", std::ios::binary);
        std::string line;
        for (int n = 0; n < 102 && std::getline(in, line); ++n) out << line << "\n";   /* the header, the base case, 100 states */
    }
    std::ofstream(work / "bond.mth", std::ios::binary | std::ios::app)
        << "\nMETHOD PLTOP KIND=POSTVAR DESC='The portfolio P/L';\n  PLX = " << body << ";\nENDMETHOD;\n";
    std::ofstream(work / "environment" / "JQX_VARIABLE.csv", std::ios::binary | std::ios::app)
        << "PLX,The portfolio P/L,K7,D1,R3,8,,,IT0,ML0,CT0,RU0,SM0\n";
    std::ofstream(work / "environment" / "JQX_PROJECT_ITEM_METHOD_POSTV.csv", std::ios::binary)
        << "PARENT_NM,METHOD_POSTV_NM,INDEX\nBondRun,PLTOP,0\n";
    return runCopy(work, env);
}

/*
** The comparison's table <prefix>ab answers for each cube as <prefix><cube>
** alone: the cube's rows in order, every column of the cube's own table
** with the same text, and no row of any other cube.
*/
void expectTableOfEachCubeAlone(const fs::path& work, const std::string& prefix, const std::string& suffix) {
    const std::string log = slurp(work / "run.log");
    const auto all = csvRows(work / "cube" / (prefix + "ab" + suffix + ".csv"));
    ASSERT_FALSE(all.empty()) << log;
    size_t taken = 0;
    for (const char* name : {"a", "b"}) {
        SCOPED_TRACE(std::string("cube ") + name);
        std::vector<const std::map<std::string, std::string>*> joined;
        for (const auto& r : all) {
            ASSERT_TRUE(r.count("CubeNumber") && r.count("CubeName"));
            if (r.at("CubeNumber") != (*name == 'a' ? "1" : "2")) continue;
            EXPECT_EQ(r.at("CubeName"), name);
            joined.push_back(&r);
        }
        const auto alone = csvRows(work / "cube" / (prefix + name + suffix + ".csv"));
        ASSERT_FALSE(alone.empty()) << log;
        ASSERT_EQ(joined.size(), alone.size()) << log;
        taken += joined.size();
        for (size_t i = 0; i < alone.size(); ++i) {
            SCOPED_TRACE("row " + std::to_string(i));
            for (const auto& [column, text] : alone[i]) {
                ASSERT_TRUE(joined[i]->count(column)) << column;
                EXPECT_EQ(joined[i]->at(column), text) << column;
            }
        }
    }
    EXPECT_EQ(taken, all.size()) << "every row is one cube's";
}

/*
** A post-valuation method reading TOP over a comparison of cubes of
** different numbers of market states: every set of each cube reads that
** cube's own portfolio values state by state, so each cube's PLX rows are
** those of the cube queried alone, where PLX is the portfolio's P/L in
** every set (N, VaR, ES, Mean, Std, Min and Max of its P/L row).
*/
void expectTopOfEachCubeAlone(const fs::path& work) {
    expectTableOfEachCubeAlone(work, "t", "");
    for (const char* name : {"a", "b"}) {
        SCOPED_TRACE(std::string("cube ") + name + " alone");
        const auto alone = csvRows(work / "cube" / ("t" + std::string(name) + ".csv"));
        const std::map<std::string, std::string>* portfolio = nullptr;
        for (const auto& r : alone)
            if (r.at("InstType") == "+" && r.at("Currency") == "+" && r.at("SimulationPart") == "P/L") portfolio = &r;
        ASSERT_NE(portfolio, nullptr);
        EXPECT_EQ(portfolio->at("N"), *name == 'a' ? "312" : "100");
        size_t sets = 0;
        for (const auto& r : alone) {
            if (r.at("SimulationPart") != "PLX") continue;
            ++sets;
            for (const char* column : {"N", "VaR", "ES", "Mean", "Std", "Min", "Max"})
                EXPECT_TRUE(sameValue(r.at(column), portfolio->at(column), false))
                    << r.at("InstType") << " " << r.at("Currency") << " " << column << ": " << r.at(column) << " for " << portfolio->at(column);
        }
        EXPECT_GT(sets, 3u);
    }
}

TEST(BondPortfolioJoin, TopInAPostValuationOverAComparisonOfCubesOfDifferentStateCountsReadsEachCubesOwnStates) {
    const fs::path work = fs::temp_directory_path() / ("bondjoincmptop-" + std::to_string(getpid()));
    ASSERT_EQ(runTopOverFewerStates(work, "", ""), 0) << slurp(work / "run.log");
    expectTopOfEachCubeAlone(work);
    if (!::testing::Test::HasFailure()) fs::remove_all(work);
}

/*
** The same priced by position on three ranks, each on a test host of its
** own: the Captain that owns the portfolio sends its rows' values to the
** others, and every set of each cube reads that cube's own rows of them.
*/
TEST(BondPortfolioJoinGrid, OnThreeHostsTopInAPostValuationOverAComparisonReadsEachCubesOwnPortfolioValues) {
    const std::string mpiexec = TWV_TEST_MPIEXEC;
    qovgt::TestHosts net;
    const std::string missing = threeHostsMissing(&net, mpiexec);
    if (!missing.empty()) GTEST_SKIP() << missing;
    const fs::path work = fs::temp_directory_path() / ("bondjoincmptopgrid-" + std::to_string(getpid()));
    ASSERT_EQ(runTopOverFewerStates(work, threeHostEnv(net, mpiexec, TAVREL_NETNS_AGENT), " PRICEBY=POSITIONS"), 0)
        << slurp(work / "run.log") << slurp(work / "run.out");
    expectTopOfEachCubeAlone(work);
    if (!::testing::Test::HasFailure()) fs::remove_all(work);
}

/*
** A post-valuation method of the variable's own value over the same
** comparison: each cube's base case is post-valued from its own base
** values, so each cube's PLX rows (base value, and the statistics measured
** from it) are those of the cube alone.
*/
TEST(BondPortfolioJoin, APostValuationOverAComparisonValuesEachCubesBaseCaseFromItsOwn) {
    const fs::path work = fs::temp_directory_path() / ("bondjoincmppv-" + std::to_string(getpid()));
    ASSERT_EQ(runTopOverFewerStates(work, "", "", false, "2 * _VALUE_ + 1"), 0) << slurp(work / "run.log");
    expectTableOfEachCubeAlone(work, "t", "");
    for (const auto& r : csvRows(work / "cube" / "tab.csv"))
        if (r.at("SimulationPart") == "PLX") {
            EXPECT_NE(csvNumber(r.at("BaseCaseValue")), 0) << r.at("CubeName") << " " << r.at("InstType") << " " << r.at("Currency");
        }
    if (!::testing::Test::HasFailure()) fs::remove_all(work);
}

/*
** A post-valuation method keeping in every state the smallest PL of the
** set's states of horizon 1, ranked, over the same comparison: each cube
** ranks its own states, so each cube's PLX rows are those of the cube
** alone, where PLX is that one value in all the cube's states (the set's
** base value plus the Min of its P/L row).
*/
constexpr const char* kSmallestPL =
    "0; array rk[400]; call get_ranked_values('PL', 1, rk); if SimulationTime >= 1 then PLX = rk[1]";

void expectSmallestPLOfEachCubeAlone(const fs::path& work) {
    expectTableOfEachCubeAlone(work, "t", "");
    for (const char* name : {"a", "b"}) {
        SCOPED_TRACE(std::string("cube ") + name + " alone");
        const auto alone = csvRows(work / "cube" / ("t" + std::string(name) + ".csv"));
        std::map<std::pair<std::string, std::string>, const std::map<std::string, std::string>*> pl;
        for (const auto& r : alone)
            if (r.at("SimulationPart") == "P/L") pl[{r.at("InstType"), r.at("Currency")}] = &r;
        size_t sets = 0;
        for (const auto& r : alone) {
            if (r.at("SimulationPart") != "PLX") continue;
            ++sets;
            SCOPED_TRACE(r.at("InstType") + " " + r.at("Currency"));
            const auto p = pl.find({r.at("InstType"), r.at("Currency")});
            ASSERT_NE(p, pl.end());
            EXPECT_EQ(r.at("N"), *name == 'a' ? "312" : "100");
            const double smallest = csvNumber(p->second->at("BaseCaseValue")) + csvNumber(p->second->at("Min"));
            for (const char* column : {"Min", "Max", "Mean"})
                EXPECT_TRUE(near(csvNumber(r.at(column)), smallest, 1e-9)) << column << ": " << r.at(column) << " for " << smallest;
        }
        EXPECT_GT(sets, 3u);
    }
}

TEST(BondPortfolioJoin, RankedValuesInAPostValuationOverAComparisonOfCubesOfDifferentStateCountsRankEachCubesOwnStates) {
    const fs::path work = fs::temp_directory_path() / ("bondjoincmprank-" + std::to_string(getpid()));
    ASSERT_EQ(runTopOverFewerStates(work, "", "", false, kSmallestPL, true), 0) << slurp(work / "run.log");
    expectSmallestPLOfEachCubeAlone(work);
    if (!::testing::Test::HasFailure()) fs::remove_all(work);
}

/* The same priced by position on three ranks, each on a test host of its own: each Captain ranks each cube's states of its sets. */
TEST(BondPortfolioJoinGrid, OnThreeHostsRankedValuesInAPostValuationOverAComparisonRankEachCubesOwnStates) {
    const std::string mpiexec = TWV_TEST_MPIEXEC;
    qovgt::TestHosts net;
    const std::string missing = threeHostsMissing(&net, mpiexec);
    if (!missing.empty()) GTEST_SKIP() << missing;
    const fs::path work = fs::temp_directory_path() / ("bondjoincmprankgrid-" + std::to_string(getpid()));
    ASSERT_EQ(runTopOverFewerStates(work, threeHostEnv(net, mpiexec, TAVREL_NETNS_AGENT), " PRICEBY=POSITIONS", false,
                                    kSmallestPL, true),
              0)
        << slurp(work / "run.log") << slurp(work / "run.out");
    expectSmallestPLOfEachCubeAlone(work);
    if (!::testing::Test::HasFailure()) fs::remove_all(work);
}

/* The same on three ranks, each on a test host of its own: each Captain's first state of a cube is its own. */
TEST(BondPortfolioJoinGrid, OnThreeHostsTopInAPostValuationOverAComparisonOfCubesOfDifferentStateCountsReadsEachCubesOwnStates) {
    const std::string mpiexec = TWV_TEST_MPIEXEC;
    qovgt::TestHosts net;
    const std::string missing = threeHostsMissing(&net, mpiexec);
    if (!missing.empty()) GTEST_SKIP() << missing;
    const fs::path work = fs::temp_directory_path() / ("bondjoincmptopgrid-" + std::to_string(getpid()));
    ASSERT_EQ(runTopOverFewerStates(work, threeHostEnv(net, mpiexec, TAVREL_NETNS_AGENT), ""), 0)
        << slurp(work / "run.log") << slurp(work / "run.out");
    expectTopOfEachCubeAlone(work);
    if (!::testing::Test::HasFailure()) fs::remove_all(work);
}

/*
** The transposed statistics of a comparison of cubes of different numbers
** of market states: one row per set and cube, named by the cube's number
** and name, its columns those of the cube queried alone (its own
** horizons, base values, instrument counts and statistics, PLX reading
** TOP of its own cube).
*/
TEST(BondPortfolioJoin, TheTransposedStatisticsOfAComparisonGiveEachCubeItsOwnRowAsItAlone) {
    const fs::path work = fs::temp_directory_path() / ("bondjoincmptrans-" + std::to_string(getpid()));
    ASSERT_EQ(runTopOverFewerStates(work, "", "", true), 0) << slurp(work / "run.log");
    expectTableOfEachCubeAlone(work, "t", "x");
    const auto alone = csvRows(work / "cube" / "tbx.csv");
    ASSERT_FALSE(alone.empty());
    EXPECT_EQ(alone.size(), 9u) << "a row per set";
    for (const char* column : {"NInst", "BaseCase_PL", "VAR_PL", "ES_PLX", "MEAN_PLX", "MAX_PL"})
        EXPECT_TRUE(alone.front().count(column)) << column;
    if (!::testing::Test::HasFailure()) fs::remove_all(work);
}

/*
** An aggregate of cubes of different as-of dates is as of the latest,
** whichever sub-cube has it, and notes the difference once (179). The
** second half's descriptor is made a day later in between.
*/
TEST(BondPortfolioJoin, AnAggregateIsAsOfItsLatestSubCube) {
    const fs::path work = fs::temp_directory_path() / ("bondjoin-date-" + std::to_string(getpid()));
    ASSERT_TRUE(writeJoinCopy(work, "", ""));
    runCopy(work, "");
    const fs::path b = work / "cube" / "b.rskcdesc";
    std::string options = cubedesc::memberBytes(b, "Options");
    ASSERT_GE(options.size(), 112u);
    double date = 0;
    std::memcpy(&date, options.data() + 104, 8);
    const double later = date + 1;
    std::memcpy(options.data() + 104, &later, 8);
    ASSERT_TRUE(cubedesc::replaceMember(b, "Options", options));
    std::ofstream(work / "bond-portfolio.qv", std::ios::binary | std::ios::trunc)
        << "TAVREL TASK=JOINCUBES CUBE='cube/ab' SUBCUBES=('cube/a' 'cube/b');\nRUN;\nQUIT;\n"
           "TAVREL TASK=JOINCUBES CUBE='cube/ba' SUBCUBES=('cube/b' 'cube/a');\nRUN;\nQUIT;\n";
    runCopy(work, "");
    const std::string log = slurp(work / "run.log");
    const std::vector<std::string> step = steps(log);
    ASSERT_EQ(step.size(), 2u) << log;
    for (int k = 0; k < 2; ++k) {
        const fs::path joined = work / "cube" / (k == 0 ? "ab.rskcdesc" : "ba.rskcdesc");
        SCOPED_TRACE(joined.filename().string());
        const std::string o = cubedesc::memberBytes(joined, "Options");
        ASSERT_GE(o.size(), 112u) << step[static_cast<size_t>(k)];
        double got = 0;
        std::memcpy(&got, o.data() + 104, 8);
        EXPECT_EQ(got, later);
        EXPECT_EQ(countOf(step[static_cast<size_t>(k)], "[975-179]"), 1u) << step[static_cast<size_t>(k)];
    }
    if (!::testing::Test::HasFailure()) fs::remove_all(work);
}

/* Little-endian bytes of an int32 and a double. */
std::string le32(int32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }
std::string le64(double v) { return std::string(reinterpret_cast<const char*>(&v), 8); }
std::string sized(const std::string& t) { return le32(static_cast<int32_t>(t.size())) + t; }

/* One stored result set: its name, its cube number and one scenario per (name, horizons) pair. */
std::string resultSet(const std::string& name, int32_t cube, const std::vector<std::pair<std::string, int32_t>>& scenarios) {
    std::string b = sized(name) + le64(23390) + le64(0) + le32(static_cast<int32_t>(scenarios.size())) + std::string(2, '\0') +
                    le32(cube);
    for (const auto& [scenario, n] : scenarios) {
        b += sized(scenario) + sized("") + le32(n) + le32(0);
        for (int32_t k = 0; k < n; ++k) b += le64(23391 + k);
        for (int32_t k = 0; k < n; ++k) b += le32(k + 1);
        b += std::string(64, ' ');
    }
    return b;
}

/*
** Kept portfolios with result sets: an aggregate takes sets that agree
** (names, dates, scenarios) and keeps each scenario's longer horizon grid,
** its states the longest horizons in all; sets that differ cannot be
** joined (946). A comparison sets one result set of each portfolio after
** the other, each naming its sub-cube; two sets in one portfolio cannot be
** compared (266); nor can a values cube and a portfolio. The halves'
** descriptors get their result sets in between.
*/
TEST(BondPortfolioJoin, KeptPortfoliosResultSetsAreMergedOrSetSideBySide) {
    const fs::path work = fs::temp_directory_path() / ("bondjoin-rs-" + std::to_string(getpid()));
    ASSERT_TRUE(writeJoinCopy(work, priceStep("posa", "v"), "", distributeStep("posa", "a"), distributeStep("posb", "b")));
    fs::create_directories(work / "cube" / "vfiles");
    runCopy(work, "");
    const fs::path cube = work / "cube";
    ASSERT_TRUE(fs::exists(cube / "b.rskcdesc")) << slurp(work / "run.log");
    for (const char* copy : {"c", "d"}) fs::copy_file(cube / "b.rskcdesc", cube / (std::string(copy) + ".rskcdesc"));
    const std::string a = resultSet("RS", 0, {{"UP", 2}}), b = resultSet("RS", 0, {{"UP", 3}});
    const std::map<std::string, std::string> results = {
        {"a", le32(1) + a}, {"b", le32(1) + b}, {"c", le32(1) + resultSet("RS", 0, {{"DOWN", 3}})},
        {"d", le32(2) + b + resultSet("RT", 0, {{"UP", 3}})}};
    for (const auto& [name, bytes] : results) ASSERT_TRUE(cubedesc::replaceMember(cube / (name + ".rskcdesc"), "Results", bytes));
    std::ofstream(work / "bond-portfolio.qv", std::ios::binary | std::ios::trunc)
        << "TAVREL TASK=JOINCUBES CUBE='cube/ab' SUBCUBES=('cube/a' 'cube/b');\nRUN;\nQUIT;\n"
           "TAVREL TASK=JOINCUBES CUBE='cube/ac' SUBCUBES=('cube/a' 'cube/c');\nRUN;\nQUIT;\n"
           "TAVREL TASK=JOINCUBES CUBE='cube/cmp' SUBCUBES=('cube/a' 'cube/b') JOINTYPE=COMPARISON;\nRUN;\nQUIT;\n"
           "TAVREL TASK=JOINCUBES CUBE='cube/bd' SUBCUBES=('cube/b' 'cube/d') JOINTYPE=COMPARISON;\nRUN;\nQUIT;\n"
           "TAVREL TASK=JOINCUBES CUBE='cube/vb' SUBCUBES=('cube/v' 'cube/b') JOINTYPE=COMPARISON;\nRUN;\nQUIT;\n";
    runGoingOn(work);
    const std::string log = slurp(work / "run.log");
    const std::vector<std::string> step = steps(log);
    ASSERT_EQ(step.size(), 5u) << log;
    /* the aggregate: the last sub-cube's set with the longer grid, three states */
    EXPECT_EQ(cubedesc::memberBytes(cube / "ab.rskcdesc", "Results"), le32(1) + b) << step[0];
    const std::string info = cubedesc::memberBytes(cube / "ab.rskcdesc", "CubeInfo");
    ASSERT_GE(info.size(), 388u);
    int32_t states = 0;
    std::memcpy(&states, info.data() + 384, 4);
    EXPECT_EQ(states, 3);
    EXPECT_FALSE(fs::exists(cube / "ac.rskcdesc"));
    EXPECT_EQ(countOf(step[1], "[975-946]"), 1u) << step[1];
    EXPECT_EQ(countOf(step[1], "[975-172]"), 1u) << step[1];
    /* the comparison: a's set, then b's naming sub-cube 1 */
    EXPECT_EQ(cubedesc::memberBytes(cube / "cmp.rskcdesc", "Results"), le32(2) + a + resultSet("RS", 1, {{"UP", 3}})) << step[2];
    EXPECT_FALSE(fs::exists(cube / "bd.rskcdesc"));
    EXPECT_EQ(countOf(step[3], "[975-266]"), 1u) << step[3];
    /* a values cube and a portfolio keep different files on their nodes: they do not join */
    EXPECT_FALSE(fs::exists(cube / "vb.rskcdesc"));
    EXPECT_EQ(countOf(step[4], "[975-172] The sub-cube cannot be joined (cube): cube/b.rskcdesc"), 1u) << step[4];
    EXPECT_EQ(countOf(step[4], "[975-266]"), 0u) << step[4];
    if (!::testing::Test::HasFailure()) fs::remove_all(work);
}

/* The int32 at byte at of bytes, and a copy of bytes with it replaced. */
int32_t i32At(const std::string& bytes, size_t at) {
    int32_t v = 0;
    if (at + 4 <= bytes.size()) std::memcpy(&v, bytes.data() + at, 4);
    return v;
}
void setI32(std::string& bytes, size_t at, int32_t v) {
    if (at + 4 <= bytes.size()) std::memcpy(bytes.data() + at, &v, 4);
}

/* Where a cube information item keeps its simulation settings (48 bytes; the grid-file version 16 bytes after them). */
size_t settingsAt(const std::string& info) {
    size_t at = 408;
    const int32_t entries = i32At(info, at + 4);
    at += 8 + static_cast<size_t>(entries > 0 ? entries : 0) * 54 + 4;   /* the risk-factor names, no matrices */
    return at + 4 + static_cast<size_t>(std::max(i32At(info, at), 0));   /* past the analysis name */
}

/* A member of the descriptor at desc changed in place by edit; false when it cannot be read or written back. */
bool editMember(const fs::path& desc, const std::string& member, const std::function<void(std::string&)>& edit) {
    std::string bytes = cubedesc::memberBytes(desc, member);
    if (bytes.empty()) return false;
    edit(bytes);
    return cubedesc::replaceMember(desc, member, bytes);
}

bool setGridVersion(const fs::path& desc, int32_t delta) {
    return editMember(desc, "CubeInfo", [&](std::string& b) {
        const size_t at = settingsAt(b) + 48 + 16;
        setI32(b, at, i32At(b, at) + delta);
    });
}

/* Node 0's cube file in HDFS (the counted text after its name, nine paths, nine sizes and its base cells). */
bool setHdfsPath(const fs::path& desc, const std::string& path) {
    return editMember(desc, "Machine0", [&](std::string& b) {
        size_t at = 0;
        for (int k = 0; k < 10; ++k) at += 4 + static_cast<size_t>(std::max(i32At(b, at), 0));
        at += 9 * 8 + 4;
        const size_t old = static_cast<size_t>(std::max(i32At(b, at), 0));
        b.replace(at, 4 + old, le32(static_cast<int32_t>(path.size())) + path);
    });
}

/* The descriptor's cube made a delta-normal cube (state method 10) priced over count risk factors, keeping names. */
bool setRiskFactors(const fs::path& desc, int32_t count, const std::vector<std::string>& names) {
    return editMember(desc, "CubeInfo", [&](std::string& b) {
        setI32(b, 404, 10);
        const int32_t entries = i32At(b, 412);
        std::string block = le32(count) + le32(static_cast<int32_t>(names.size()));
        for (const std::string& n : names) {
            std::string name = n;
            name.resize(33, '\0');
            block += name + std::string(1, '\0') + std::string(20, '\0');
        }
        b.replace(408, 8 + 54 * static_cast<size_t>(std::max(entries, 0)), block);
    });
}

/* A description list item: each (name, kind) with length 8 at offset 8 a record; trailing bytes after them. */
std::string descList(const std::vector<std::pair<std::string, int32_t>>& records, const std::string& trailing = "") {
    std::string b = le32(static_cast<int32_t>(records.size()));
    int32_t offset = 0;
    for (const auto& [name, kind] : records) {
        b += sized(name) + le32(kind) + le32(8) + le32(offset);
        offset += 8;
    }
    return b + trailing;
}

/* The options' mode flags (byte 36) of the descriptor: set ones on, clear ones off. */
bool setModeFlags(const fs::path& desc, uint32_t set, uint32_t clear) {
    return editMember(desc, "Options", [&](std::string& b) {
        uint32_t f = static_cast<uint32_t>(i32At(b, 36));
        setI32(b, 36, static_cast<int32_t>((f | set) & ~clear));
    });
}

/*
** The rules a further sub-cube must keep to join the first, one row each:
** copies of the priced halves, changed as the row says, are joined; a row
** that breaks its rule prints its message and names the sub-cube (172),
** the step ends with 3000 and writes no cube. Cube files of another
** version alone join, and the joined cube keeps no version of its own;
** a joined cube keeps the first sub-cube's risk-factor name count, or
** none when a sub-cube was priced over another number.
*/
TEST(BondPortfolioJoin, ASubCubeThatBreaksARuleOfTheJoinIsNamedWithItsMessage) {
    const fs::path work = fs::temp_directory_path() / ("bondjoin-rules-" + std::to_string(getpid()));
    const std::string keep = " DISTRIBUTE_POSITIONS=YES";
    ASSERT_TRUE(writeJoinCopy(work, "", "", priceStep("posa", "a") + priceStep("posa", "ka", keep),
                              priceStep("posb", "b") + priceStep("posb", "kb", keep)));
    for (const char* files : {"kafiles", "kbfiles"}) fs::create_directories(work / "cube" / files);
    runCopy(work, "");
    ASSERT_TRUE(fs::exists(work / "cube" / "kb.rskcdesc")) << slurp(work / "run.log");
    const fs::path cube = work / "cube";
    ASSERT_TRUE(fs::exists(cube / "b.rskcdesc")) << slurp(work / "run.log");
    const std::string info = cubedesc::memberBytes(cube / "a.rskcdesc", "CubeInfo");
    ASSERT_GT(info.size(), settingsAt(info) + 48 + 20);
    const int32_t interval = i32At(info, settingsAt(info) + 4), other = interval == 35 ? 2 : 35;
    const std::string horizons = cubedesc::memberBytes(cube / "a.rskcdesc", "Horizons");
    const int32_t n = i32At(horizons, 0), records = i32At(horizons, 4);
    ASSERT_GT(n, 0);
    ASSERT_GT(records, 0);
    const size_t numbers = 8 + 71 * static_cast<size_t>(records) + 8 * static_cast<size_t>(n);
    const int32_t firstHorizon = i32At(horizons, numbers);
    ASSERT_GT(i32At(info, 408), 0) << "the halves' risk-factor name count";

    struct Row {
        const char* rule;
        std::function<bool(const fs::path& first, const fs::path& sub)> edit;
        const char* message;   /* null: the sub-cubes join */
        std::string args;      /* what the message line ends with */
        bool kept = false;     /* the halves that keep their positions */
        bool joins = false;    /* the message is a note: the sub-cubes join, without positions */
    };
    const auto none = [](const fs::path&, const fs::path&) { return true; };
    const Row rows[] = {
        {"split by positions", [](const fs::path& f, const fs::path& s) { return setModeFlags(f, 0x10, 0) && setModeFlags(s, 0, 0x10); },
         "[975-641]", "): positions"},
        {"split by states", [](const fs::path& f, const fs::path& s) { return setModeFlags(f, 0x1, 0) && setModeFlags(s, 0, 0x1); },
         "[975-641]", "): states"},
        {"simulated otherwise",
         [&](const fs::path&, const fs::path& s) {
             return editMember(s, "CubeInfo", [&](std::string& b) { setI32(b, settingsAt(b) + 4, other); });
         },
         "[975-2243]", std::string(" ") + (other == 35 ? "TENDAY" : "UNDEF")},
        {"a horizon of its own",
         [&](const fs::path&, const fs::path& s) {
             return editMember(s, "Horizons", [&](std::string& b) {
                 b[8] = 1;   /* horizons counted in the interval */
                 setI32(b, numbers, firstHorizon + 1);
             });
         },
         "[975-3941]", "): 1 " + std::to_string(firstHorizon) + " 2"},
        {"files of another version with mitigation data",
         [](const fs::path&, const fs::path& s) {
             return setGridVersion(s, -1) && editMember(s, "Options", [](std::string& b) { setI32(b, 80, 1); });
         },
         "[975-5045]", ""},
        {"files in HDFS beside files that are not", [](const fs::path&, const fs::path& s) { return setHdfsPath(s, "hdfs/b0"); },
         "[975-841]", ""},
        {"files in HDFS of another version",
         [](const fs::path& f, const fs::path& s) { return setHdfsPath(f, "hdfs/a0") && setHdfsPath(s, "hdfs/b0") && setGridVersion(s, -1); },
         "[975-5046]", ""},
        {"delta-normal over more risk factors",
         [](const fs::path& f, const fs::path& s) {
             return setRiskFactors(f, 2, {"RF1", "RF2"}) && setRiskFactors(s, 3, {"RF1", "RF2", "RF3"});
         },
         "[975-2096]", " 2 3"},
        {"delta-normal over other risk factors",
         [](const fs::path& f, const fs::path& s) {
             return setRiskFactors(f, 2, {"RF1", "RF2"}) && setRiskFactors(s, 2, {"rf1", "RFX"});
         },
         "[975-3913]", ""},
        {"files of another version", [](const fs::path&, const fs::path& s) { return setGridVersion(s, -1); }, nullptr, ""},
        {"priced over another number of risk factors",
         [](const fs::path&, const fs::path& s) {
             return editMember(s, "CubeInfo", [](std::string& b) { setI32(b, 408, i32At(b, 408) + 1); });
         },
         nullptr, ""},
        {"going stale at other times",
         [](const fs::path& f, const fs::path& s) {
             return editMember(f, "CubeInfo", [](std::string& b) { std::memcpy(b.data() + 74, le64(23400).data(), 8); }) &&
                    editMember(s, "CubeInfo", [](std::string& b) {
                        std::memcpy(b.data() + 74, le64(23300).data(), 8);
                        std::memcpy(b.data() + 115, le64(23500).data(), 8);
                    });
         },
         nullptr, ""},
        {"priced by other state methods",
         [](const fs::path& f, const fs::path& s) {
             return editMember(f, "CubeInfo", [](std::string& b) { setI32(b, 404, 3); }) &&
                    editMember(s, "CubeInfo", [](std::string& b) { setI32(b, 404, 4); });
         },
         nullptr, ""},
        {"positions kept beside a cube that keeps none",
         [&](const fs::path&, const fs::path& s) { return fs::copy_file(cube / "b.rskcdesc", s, fs::copy_options::overwrite_existing); },
         "[975-388]", "", true, true},
        {"a position variable of another name",
         [](const fs::path&, const fs::path& s) {
             return editMember(s, "PositionInfo", [](std::string& b) {
                 const int32_t len = i32At(b, 0);
                 if (len > 0) b.replace(4, static_cast<size_t>(len), static_cast<size_t>(len), 'Z');
             });
         },
         "[975-2123]", "", true, true},
        {"counterparty variables of another count",
         [](const fs::path& f, const fs::path& s) {
             return cubedesc::replaceMember(f, "CPTYVARDESCS", descList({{"CPTYID", 0}})) &&
                    cubedesc::replaceMember(s, "CPTYVARDESCS", descList({{"CPTYID", 0}, {"RATING", 1}}));
         },
         "[975-917]", "", true},
        {"a mitigation variable of another kind",
         [](const fs::path& f, const fs::path& s) {
             return cubedesc::replaceMember(f, "MITVARDESCS", descList({{"MITID", 0}}, le32(0))) &&
                    cubedesc::replaceMember(s, "MITVARDESCS", descList({{"mitid", 1}}, le32(0)));
         },
         "[975-918]", "", true},
        {"the same positions", none, nullptr, "", true},
        {"counterparty and mitigation variables the first lacks",
         [](const fs::path&, const fs::path& s) {
             return cubedesc::replaceMember(s, "CPTYVARDESCS", descList({{"CPTYID", 0}})) &&
                    cubedesc::replaceMember(s, "MITVARDESCS", descList({{"MITID", 0}}, le32(0)));
         },
         nullptr, "", true},
        {"a base case of its own",
         [](const fs::path&, const fs::path& s) {
             return editMember(s, "BaseCase", [](std::string& b) {
                 if (b.size() >= 12) std::memcpy(b.data() + 4, le64(12345).data(), 8);
             });
         },
         nullptr, ""},
        {"the last keeping no market states", [](const fs::path&, const fs::path& s) { return setModeFlags(s, 0x20000, 0); },
         nullptr, ""},
    };
    std::string program;
    int k = 0;
    for (const Row& r : rows) {
        const std::string f = "f" + std::to_string(k), s = "s" + std::to_string(k);
        fs::copy_file(cube / (r.kept ? "ka.rskcdesc" : "a.rskcdesc"), cube / (f + ".rskcdesc"));
        fs::copy_file(cube / (r.kept ? "kb.rskcdesc" : "b.rskcdesc"), cube / (s + ".rskcdesc"));
        ASSERT_TRUE(r.edit(cube / (f + ".rskcdesc"), cube / (s + ".rskcdesc"))) << r.rule;
        program += "TAVREL TASK=JOINCUBES CUBE='cube/j" + std::to_string(k) + "' SUBCUBES=('cube/" + f + "' 'cube/" + s +
                   "');\nRUN;\nQUIT;\n";
        ++k;
    }
    std::ofstream(work / "bond-portfolio.qv", std::ios::binary | std::ios::trunc) << program;
    runGoingOn(work);
    const std::string log = slurp(work / "run.log");
    const std::vector<std::string> step = steps(log);
    ASSERT_EQ(step.size(), std::size(rows)) << log;
    k = 0;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.rule);
        const std::string& t = step[static_cast<size_t>(k)];
        const fs::path joined = cube / ("j" + std::to_string(k++) + ".rskcdesc");
        const uint32_t flags = static_cast<uint32_t>(i32At(cubedesc::memberBytes(joined, "Options"), 24));
        if (r.message == nullptr) {
            EXPECT_EQ(countOf(t, "Step ended: TAVREL return code 0"), 1u) << t;
            const std::string j = cubedesc::memberBytes(joined, "CubeInfo");
            ASSERT_GT(j.size(), settingsAt(j) + 48 + 20) << t;
            /* the first sub-cube's risk-factor name count, none when the sub-cubes' differ */
            const bool otherCount = std::string(r.rule) == "priced over another number of risk factors";
            const std::string firstInfo = cubedesc::memberBytes(cube / ("f" + std::to_string(k - 1) + ".rskcdesc"), "CubeInfo");
            EXPECT_EQ(i32At(j, 408), otherCount ? 0 : i32At(firstInfo, 408)) << "the joined cube's risk-factor name count";
            if (r.kept) {
                EXPECT_NE(flags & 0x8000u, 0u) << "the joined cube keeps the positions";
                EXPECT_FALSE(cubedesc::memberBytes(joined, "PositionInfo").empty());
                if (std::string(r.rule) == "counterparty and mitigation variables the first lacks") {
                    /* the lists the join checked the other sub-cubes against are the ones it writes */
                    EXPECT_EQ(cubedesc::memberBytes(joined, "CPTYVARDESCS"), descList({{"CPTYID", 0}}));
                    EXPECT_EQ(cubedesc::memberBytes(joined, "MITVARDESCS"), descList({{"MITID", 0}}, le32(0)));
                }
            } else if (std::string(r.rule) == "a base case of its own") {
                const std::string last = cubedesc::memberBytes(cube / ("s" + std::to_string(k - 1) + ".rskcdesc"), "BaseCase");
                ASSERT_GE(last.size(), 12u);
                EXPECT_EQ(cubedesc::memberBytes(joined, "BaseCase"), last) << "the last sub-cube's";
            } else if (std::string(r.rule) == "the last keeping no market states") {
                const uint32_t mode = static_cast<uint32_t>(i32At(cubedesc::memberBytes(joined, "Options"), 36));
                EXPECT_NE(mode & 0x20000u, 0u) << "the last sub-cube's word";
            } else if (std::string(r.rule) == "going stale at other times") {
                double level2 = 0, level1 = 0;
                std::memcpy(&level2, j.data() + 74, 8);
                std::memcpy(&level1, j.data() + 115, 8);
                EXPECT_EQ(level2, 23300) << "the earlier of the two";
                EXPECT_EQ(level1, 23500) << "the only one given";
            } else if (std::string(r.rule) == "priced by other state methods") {
                EXPECT_EQ(i32At(j, 404), 0) << "the joined cube's state method";
            } else if (!otherCount) {
                EXPECT_EQ(i32At(j, settingsAt(j) + 48 + 16), 0) << "the joined cube's own grid-file version";
            }
            continue;
        }
        if (r.joins) {
            EXPECT_EQ(countOf(t, r.message), 1u) << t;
            EXPECT_EQ(countOf(t, "[975-391]"), 1u) << t;
            EXPECT_EQ(countOf(t, "Step ended: TAVREL return code 0"), 1u) << t;
            EXPECT_EQ(flags & 0x8000u, 0u) << "the joined cube keeps no positions";
            EXPECT_TRUE(cubedesc::memberBytes(joined, "PositionInfo").empty());
            continue;
        }
        EXPECT_EQ(countOf(t, r.message), 1u) << t;
        const size_t at = t.find(r.message);
        if (at != std::string::npos) {
            const std::string line = t.substr(at, t.find('\n', at) - at);
            EXPECT_TRUE(line.size() >= r.args.size() && line.compare(line.size() - r.args.size(), r.args.size(), r.args) == 0) << line;
        }
        EXPECT_EQ(countOf(t, "[975-172] The sub-cube cannot be joined (cube): cube/s"), 1u) << t;
        EXPECT_EQ(countOf(t, "Step ended: TAVREL return code 3000"), 1u) << t;
        EXPECT_FALSE(fs::exists(joined));
    }
    if (!::testing::Test::HasFailure()) fs::remove_all(work);
}

/*
** The STRESS step of one scenario (EUR_Z1Y up by 1 %, unless without
** scenarios) on cube, its tables by type and bond exported to
** cube/<name>.csv (SCEN, unless without it), cube/<name>sum.csv (SUMMARY)
** and cube/<name>tr.csv (SCENTRANS).
*/
std::string stressStep(const std::string& cube, const std::string& name, bool scenarios = true, bool scenTable = true) {
    std::string step = "TAVREL TASK=STRESS CUBE='cube/" + cube + "';\n  OUTPUT" + (scenTable ? " SCEN=mkt." + name : "") +
                       " SUMMARY=mkt." + name + "sum SCENTRANS=mkt." + name + "tr" +
                       (scenarios ? " SCENARIOANALYSISDATA=mkt.shifts" : "") +
                       ";\n  CROSSCLASSVARS InstType InstID;\n  QUERY 'Portfolio';\n"
                       "  QUERY 'By type' InstType;\n  QUERY 'By bond' InstID;\nRUN;\nQUIT;\n";
    for (const char* table : {scenTable ? "" : nullptr, "sum", "tr"})
        if (table != nullptr) step += "EXPORT TABLE mkt." + name + table + " TO 'cube/" + name + table + ".csv';\n";
    return step;
}

/* The DISTRIBUTE step keeping one half as a portfolio cube, with the current market data as its base case. */
std::string keptStep(const std::string& table, const std::string& cube) {
    std::string step = distributeStep(table, cube);
    const std::string data = "INSTDATA=mkt." + table;
    return step.replace(step.find(data), data.size(), data + " CURRENTDATA=mkt.basecase");
}

/*
** The whole portfolio and its halves priced keeping their positions (or
** kept as portfolios), the halves joined, and the same STRESS step on both
** cubes (with env): the joined cube's scenario and summary tables are the
** whole cube's (sums of the same values, maybe in another order). Kept
** halves are dealt to the Captains apart from the whole portfolio, so on
** several Captains the scenario rows may come in another order: with
** anyOrder the rows are compared by their keys.
*/
void expectJoinedStressAsWhole(const fs::path& work, const std::string& env, bool portfolios, bool anyOrder) {
    const std::string keep = " DISTRIBUTE_POSITIONS=YES";
    const std::string wholeStep = portfolios ? keptStep("positions", "all") : priceStep("positions", "all", keep);
    ASSERT_TRUE(writeJoinCopy(work, kJoin,
                              "IMPORT TABLE mkt.shifts FROM 'data/shifts.csv' COLUMNS=(scenario_name $ 12, _name_ $ 32);\n" +
                                  stressStep("all", "whole") + stressStep("ab", "joined"),
                              wholeStep + (portfolios ? keptStep("posa", "a") : priceStep("posa", "a", keep)),
                              portfolios ? keptStep("posb", "b") : priceStep("posb", "b", keep)));
    std::ofstream(work / "data" / "shifts.csv", std::ios::binary) << "scenario_name,_name_,_value_\nUP,EUR_Z1Y,0.01\n";
    ASSERT_EQ(runCopy(work, env), 0) << slurp(work / "run.log") << slurp(work / "run.out");
    const std::string log = slurp(work / "run.log");
    EXPECT_EQ(countOf(log, "Cubes joined into (cube): cube/ab.rskcdesc"), 1u) << log;
    for (const std::string& table : {std::string(), std::string("sum"), std::string("tr")}) {
        SCOPED_TRACE("table " + (table.empty() ? std::string("of the scenarios") : table));
        auto whole = csvRows(work / "cube" / ("whole" + table + ".csv"));
        auto joined = csvRows(work / "cube" / ("joined" + table + ".csv"));
        ASSERT_FALSE(whole.empty()) << log;
        ASSERT_EQ(joined.size(), whole.size()) << log;
        if (anyOrder) {
            auto key = [](const std::map<std::string, std::string>& r) {
                std::string k;
                for (const char* c : {"InstType", "InstID", "ResultNumber", "OutputVariable", "Scenario"})
                    k += (r.count(c) != 0 ? r.at(c) : std::string()) + '\x1f';
                return k;
            };
            auto byKey = [&](const auto& x, const auto& y) { return key(x) < key(y); };
            std::sort(whole.begin(), whole.end(), byKey);
            std::sort(joined.begin(), joined.end(), byKey);
        }
        for (size_t i = 0; i < whole.size(); ++i) {
            SCOPED_TRACE("row " + std::to_string(i));
            /* one logical cube: no cube columns beside the whole cube's */
            EXPECT_EQ(joined[i].size(), whole[i].size());
            for (const auto& [column, text] : whole[i]) {
                ASSERT_TRUE(joined[i].count(column)) << column;
                EXPECT_TRUE(sameValue(joined[i].at(column), text, false)) << column << ": " << joined[i].at(column) << " for " << text;
            }
        }
    }
}

/* A STRESS step on the joined halves gives the whole cube's tables, priced or kept, on one process and on three hosts. */
TEST(BondPortfolioJoin, AStressStepOnTheJoinedHalvesGivesTheWholeCubesTables) {
    for (const bool portfolios : {false, true}) {
        SCOPED_TRACE(portfolios ? "kept portfolios" : "priced cubes");
        const fs::path work = fs::temp_directory_path() / ("bondjoin-stress-" + std::to_string(getpid()));
        expectJoinedStressAsWhole(work, "", portfolios, false);
        if (!::testing::Test::HasFailure()) fs::remove_all(work);
    }
}

TEST(BondPortfolioJoinGrid, OnThreeHostsAStressStepOnTheJoinedHalvesGivesTheWholeCubesTables) {
    const std::string mpiexec = TWV_TEST_MPIEXEC;
    qovgt::TestHosts net;
    const std::string missing = threeHostsMissing(&net, mpiexec);
    if (!missing.empty()) GTEST_SKIP() << missing;
    for (const bool portfolios : {false, true}) {
        SCOPED_TRACE(portfolios ? "kept portfolios" : "priced cubes");
        const fs::path work = fs::temp_directory_path() / ("bondjoin-stress-grid-" + std::to_string(getpid()));
        expectJoinedStressAsWhole(work, threeHostEnv(net, mpiexec, TAVREL_NETNS_AGENT), portfolios, portfolios);
        if (!::testing::Test::HasFailure()) fs::remove_all(work);
    }
}

/*
** The halves priced keeping their positions and set side by side by a
** COMPARISON join; a STRESS step on each half alone and one on the
** comparison, whose scenario data is dropped (2178): a comparison prices
** no scenarios, so the halves' steps have none either. Every row of the
** comparison's SUMMARY and SCENTRANS tables names its sub-cube (CubeNumber
** and CubeName): a set with positions in that sub-cube is that half's row,
** every column alike; a set without any (a bond of the other half) has
** none. Each half's rows all come back.
*/
void expectComparisonStressAsHalves(const fs::path& work, const std::string& env) {
    const std::string keep = " DISTRIBUTE_POSITIONS=YES";
    const std::string join = "TAVREL TASK=JOINCUBES CUBE='cube/ab' SUBCUBES=('cube/a' 'cube/b') JOINTYPE=COMPARISON;\nRUN;\nQUIT;\n";
    ASSERT_TRUE(writeJoinCopy(work, join,
                              "IMPORT TABLE mkt.shifts FROM 'data/shifts.csv' COLUMNS=(scenario_name $ 12, _name_ $ 32);\n" +
                                  stressStep("a", "ha", false, false) + stressStep("b", "hb", false, false) +
                                  stressStep("ab", "cmp", true, false),
                              priceStep("posa", "a", keep), priceStep("posb", "b", keep)));
    std::ofstream(work / "data" / "shifts.csv", std::ios::binary) << "scenario_name,_name_,_value_\nUP,EUR_Z1Y,0.01\n";
    ASSERT_EQ(runCopy(work, env), 0) << slurp(work / "run.log") << slurp(work / "run.out");
    const std::string log = slurp(work / "run.log");
    EXPECT_EQ(countOf(log, "Cubes joined into (cube): cube/ab.rskcdesc"), 1u) << log;
    EXPECT_EQ(countOf(log, "[975-2178]"), 1u) << log;
    EXPECT_EQ(countOf(log, "ERROR"), 0u) << log;
    auto key = [](const std::map<std::string, std::string>& r) { return r.at("InstType") + '\x1f' + r.at("InstID"); };
    for (const std::string& table : {std::string("sum"), std::string("tr")}) {
        SCOPED_TRACE("table " + table);
        const std::vector<std::string> names = {"a", "b"};
        std::vector<std::map<std::string, std::map<std::string, std::string>>> halves(2);
        for (size_t k = 0; k < 2; ++k)
            for (const auto& r : csvRows(work / "cube" / ("h" + names[k] + table + ".csv"))) halves[k][key(r)] = r;
        ASSERT_FALSE(halves[0].empty()) << log;
        ASSERT_FALSE(halves[1].empty()) << log;
        const auto compared = csvRows(work / "cube" / ("cmp" + table + ".csv"));
        ASSERT_FALSE(compared.empty()) << log;
        std::vector<size_t> found(2, 0);
        for (const auto& r : compared) {
            SCOPED_TRACE(key(r));
            ASSERT_TRUE(r.count("CubeNumber") && r.count("CubeName"));
            const int cube = std::stoi(r.at("CubeNumber"));
            ASSERT_TRUE(cube == 1 || cube == 2) << r.at("CubeNumber");
            const size_t k = static_cast<size_t>(cube - 1);
            EXPECT_EQ(r.at("CubeName"), names[k]);
            const auto half = halves[k].find(key(r));
            if (std::stoi(r.at("NInst")) == 0) {
                /* a bond of the other half */
                EXPECT_NE(r.at("InstID"), "+");
                EXPECT_TRUE(half == halves[k].end());
                EXPECT_TRUE(halves[1 - k].count(key(r)));
                continue;
            }
            ASSERT_TRUE(half != halves[k].end());
            ++found[k];
            EXPECT_EQ(r.size(), half->second.size() + 2) << "the half's columns and the two cube columns";
            for (const auto& [column, text] : half->second) {
                ASSERT_TRUE(r.count(column)) << column;
                EXPECT_TRUE(sameValue(r.at(column), text, false)) << column << ": " << r.at(column) << " for " << text;
            }
        }
        EXPECT_EQ(found[0], halves[0].size());
        EXPECT_EQ(found[1], halves[1].size());
    }
}

/* A STRESS step on a comparison gives each sub-cube's tables, on one process and on three hosts. */
TEST(BondPortfolioJoin, AStressStepOnAComparisonGivesEachSubCubesTables) {
    const fs::path work = fs::temp_directory_path() / ("bondjoin-cmpstress-" + std::to_string(getpid()));
    expectComparisonStressAsHalves(work, "");
    if (!::testing::Test::HasFailure()) fs::remove_all(work);
}

TEST(BondPortfolioJoinGrid, OnThreeHostsAStressStepOnAComparisonGivesEachSubCubesTables) {
    const std::string mpiexec = TWV_TEST_MPIEXEC;
    qovgt::TestHosts net;
    const std::string missing = threeHostsMissing(&net, mpiexec);
    if (!missing.empty()) GTEST_SKIP() << missing;
    const fs::path work = fs::temp_directory_path() / ("bondjoin-cmpstress-grid-" + std::to_string(getpid()));
    expectComparisonStressAsHalves(work, threeHostEnv(net, mpiexec, TAVREL_NETNS_AGENT));
    if (!::testing::Test::HasFailure()) fs::remove_all(work);
}

/*
** Base-cell halves: the whole portfolio and each half priced with BASECELL
** (the cells keyed by type and currency), the halves joined as an
** aggregate (cube/ab), and the first half set beside the second priced
** over the turned states (cube/bt) by a comparison (cube/cmp). Every cube
** is queried into its SIMSTAT and BASECELLS tables: the portfolio, each
** type, each type and currency.
*/
std::string cellPriceStep(const std::string& table, const std::string& cube, const std::string& states = "states") {
    std::string step = priceStep(table, cube, " BASECELL");
    step.replace(step.find("DATA=mkt.states"), 15, "DATA=mkt." + states);
    const std::string keys = "CROSSCLASSVARS InstType InstID Currency";
    return step.replace(step.find(keys), keys.size(), "CROSSCLASSVARS InstType Currency");
}

std::string cellQueryStep(const std::string& cube, const std::string& table) {
    return "TAVREL TASK=QUERY CUBE='cube/" + cube + "';\n  OUTPUT SIMSTAT=mkt." + table + " BASECELLS=mkt." + table +
           "bc ALPHA=0.05;\n  CROSSCLASSVARS InstType Currency;\n  QUERY 'Portfolio';\n  QUERY 'By type' InstType;\n"
           "  QUERY 'By type and currency' InstType Currency;\nRUN;\nQUIT;\nEXPORT TABLE mkt." + table + " TO 'cube/" + table +
           ".csv';\nEXPORT TABLE mkt." + table + "bc TO 'cube/" + table + "bc.csv';\n";
}

/*
** The aggregate's tables answer as the whole cube's (the same rows, every
** number as a sum of the same values in another order); the comparison's
** rows of each cube (CubeNumber its place, CubeName its name) as that half
** queried alone, column by column. A joined cube's base cells have no
** analysis columns.
*/
void expectBaseCellJoins(const fs::path& work, const std::string& env) {
    const std::string joins =
        std::string(kJoin) + "TAVREL TASK=JOINCUBES CUBE='cube/cmp' SUBCUBES=('cube/a' 'cube/bt') JOINTYPE=COMPARISON;\nRUN;\nQUIT;\n";
    ASSERT_TRUE(writeJoinCopy(work, joins,
                              cellQueryStep("all", "whole") + cellQueryStep("ab", "joined") + cellQueryStep("cmp", "qcmp") +
                                  cellQueryStep("a", "qa") + cellQueryStep("bt", "qbt"),
                              "IMPORT TABLE mkt.turned FROM 'data/turned.csv' COLUMNS=(ANALYSISNAME $ 12);\n" +
                                  cellPriceStep("positions", "all") + cellPriceStep("posa", "a"),
                              cellPriceStep("posb", "b") + cellPriceStep("posb", "bt", "turned")) &&
                writeTurnedStates(work));
    fs::create_directories(work / "cube" / "btfiles");
    ASSERT_EQ(runCopy(work, env), 0) << slurp(work / "run.log") << slurp(work / "run.out");
    const std::string log = slurp(work / "run.log");
    EXPECT_EQ(countOf(log, "ERROR"), 0u) << log;
    auto analysis = [](const std::string& column) { return column == "AnalysisNumber" || column == "AnalysisName"; };
    for (const char* suffix : {"", "bc"}) {
        SCOPED_TRACE(std::string("table ") + (*suffix != 0 ? "of base cells" : "of statistics"));
        const auto whole = csvRows(work / "cube" / (std::string("whole") + suffix + ".csv"));
        const auto joined = csvRows(work / "cube" / (std::string("joined") + suffix + ".csv"));
        ASSERT_FALSE(whole.empty()) << log;
        ASSERT_EQ(joined.size(), whole.size()) << log;
        for (size_t i = 0; i < whole.size(); ++i) {
            SCOPED_TRACE("aggregate row " + std::to_string(i));
            for (const auto& [column, text] : whole[i]) {
                if (analysis(column)) continue;
                ASSERT_TRUE(joined[i].count(column)) << column;
                EXPECT_TRUE(sameValue(joined[i].at(column), text, false)) << column << ": " << joined[i].at(column) << " for " << text;
            }
        }
        const auto compared = csvRows(work / "cube" / (std::string("qcmp") + suffix + ".csv"));
        size_t taken = 0;
        for (const std::string name : {"a", "bt"}) {
            SCOPED_TRACE("cube " + name);
            const std::string number = name == "a" ? "1" : "2";
            const auto alone = csvRows(work / "cube" / ("q" + name + suffix + ".csv"));
            std::vector<const std::map<std::string, std::string>*> own;
            for (const auto& r : compared) {
                ASSERT_TRUE(r.count("CubeNumber") && r.count("CubeName"));
                if (r.at("CubeNumber") != number) continue;
                EXPECT_EQ(r.at("CubeName"), name);
                own.push_back(&r);
            }
            ASSERT_FALSE(alone.empty()) << log;
            ASSERT_EQ(own.size(), alone.size()) << log;
            taken += own.size();
            for (size_t i = 0; i < alone.size(); ++i) {
                SCOPED_TRACE("row " + std::to_string(i));
                for (const auto& [column, text] : alone[i]) {
                    if (analysis(column)) continue;
                    ASSERT_TRUE(own[i]->count(column)) << column;
                    EXPECT_EQ(own[i]->at(column), text) << column;
                }
            }
        }
        EXPECT_EQ(taken, compared.size()) << "every row is one cube's";
    }
}

TEST(BondPortfolioJoin, JoinedBaseCellHalvesAnswerAsTheWholeCubeOrEachHalfAlone) {
    const fs::path work = fs::temp_directory_path() / ("bondjoin-cells-" + std::to_string(getpid()));
    expectBaseCellJoins(work, "");
    if (!::testing::Test::HasFailure()) fs::remove_all(work);
}

TEST(BondPortfolioJoinGrid, OnThreeHostsJoinedBaseCellHalvesAnswerAsTheWholeCubeOrEachHalfAlone) {
    const std::string mpiexec = TWV_TEST_MPIEXEC;
    qovgt::TestHosts net;
    const std::string missing = threeHostsMissing(&net, mpiexec);
    if (!missing.empty()) GTEST_SKIP() << missing;
    const fs::path work = fs::temp_directory_path() / ("bondjoin-cells-grid-" + std::to_string(getpid()));
    expectBaseCellJoins(work, threeHostEnv(net, mpiexec, TAVREL_NETNS_AGENT));
    if (!::testing::Test::HasFailure()) fs::remove_all(work);
}

}  // namespace

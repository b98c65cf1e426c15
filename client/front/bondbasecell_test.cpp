/*
** PRICE with base cells, then QUERY, through quvirel on a generated bond
** portfolio (12 bonds, 250 states). The cells sum the bonds of each
** instrument type and currency; BASECELL_STAT also keeps each bond's
** presummed statistics in its cell under its instrument identifier.
** SIMSTAT of the portfolio and of each type is the statistics of the
** profit and loss of the cells' prices (the exported prices summed cell by
** cell, the cells summed per state), the base case included; SIMRFIM is
** the table of the same cube priced without base cells. A query by the
** instrument identifier gives each bond the moments and extremes of its
** own profit and loss, computed here from its exported prices: alone, with
** another class variable, in the cells of one currency only and for one
** bond; its values query answers each bond's rows with every state's
** value missing, its density query no curve and its importance query
** no measure, as the presummed statistics hold no state's value; a
** cube whose cells keep no instruments has no such variable. A STRESS
** step of the cube priced with its positions kept gives each bond's
** sensitivities by the identifier, its positions priced again, as the
** plain cube gives them. In one process and on three ranks on three test
** hosts.
*/
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "bond-portfolio/bondrun_test.h"
#include "client/front/bondtail_test.h"

namespace {

namespace fs = std::filesystem;
using namespace bondrun;
using namespace bondtail;

constexpr int32_t kBonds = 12;
constexpr int32_t kStates = 250;

const std::string kPriced = "FILESPREFIX='cube/files';\n  CROSSCLASSVARS InstType InstID Currency;";

/* The pricing step's statement with the base-cell option given (none: the plain cube), the cells keyed by type and currency. */
std::string pricedWith(const std::string& option) {
    return "FILESPREFIX='cube/files'" + option + ";\n  CROSSCLASSVARS InstType Currency;";
}

const std::string kQuery =
    "TAVREL TASK=QUERY CUBE='cube/bonds';\n"
    "  OUTPUT SIMSTAT=mkt.stat SIMRFIM=mkt.rfim ALPHA=0.05;\n"
    "  CROSSCLASSVARS InstType;\n"
    "  QUERY 'Portfolio';\n"
    "  QUERY 'By instrument type' InstType;\n"
    "RUN;\nQUIT;\n";
const std::string kByInstrument =
    "TAVREL TASK=QUERY CUBE='cube/bonds';\n"
    "  OUTPUT SIMSTAT=mkt.inst;\n"
    "  CROSSCLASSVARS InstType InstID Currency;\n"
    "  QUERY 'By instrument' InstID;\n"
    "  QUERY 'By type and instrument' InstType InstID;\n"
    "  QUERY 'Bonds in euros' InstID Currency='EUR';\n"
    "  QUERY 'One bond' InstID='B000003';\n"
    "RUN;\n"
    "  OUTPUT SIMVAL=mkt.instvals;\n"
    "  CROSSCLASSVARS InstID;\n"
    "  QUERY 'Values by instrument' InstID;\n"
    "RUN;\n"
    "  OUTPUT SIMDENS=mkt.instdens;\n"
    "  CROSSCLASSVARS InstID;\n"
    "  QUERY 'Density by instrument' InstID;\n"
    "RUN;\n"
    "  OUTPUT SIMRFIM=mkt.instrfim;\n"
    "  CROSSCLASSVARS InstID;\n"
    "  QUERY 'Importance by instrument' InstID;\n"
    "RUN;\nQUIT;\n";
/* the program goes on after the failed step, to export the tables it wrote before it failed */
const std::string kGoOn = "OPTIONS NOERRORSTOP;\n";
const char* const kNoInstruments = "The query names a class variable that does not exist (name): InstID";
/* what the grid says of a query by the identifier that it does not answer */
const char* const kNoValues =
    "The query of this kind by the instrument identifier of a base-cell cube is not available on this grid yet.";

/*
** The profit and loss of every group ("" the portfolio, else the type)
** from the cells' prices: each state's prices summed into the cell of the
** bond's type and currency, the cells summed into their groups, less the
** base case (state 0).
*/
std::map<std::string, GroupProfits> profitsOfCells(const fs::path& prices) {
    std::map<std::pair<std::string, std::string>, std::map<int, double>> cells;
    for (const auto& r : csvRows(prices)) cells[{r.at("InstType"), r.at("Currency")}][std::stoi(r.at("StateNumber"))] += std::stod(r.at("VALUE"));
    std::map<std::string, std::map<int, double>> totals;
    for (const auto& [key, byState] : cells)
        for (const auto& [state, value] : byState)
            for (const std::string& group : {std::string(), key.first}) totals[group][state] += value;
    std::map<std::string, GroupProfits> out;
    for (const auto& [group, t] : totals) {
        GroupProfits& g = out[group];
        g.base = t.at(0);
        for (const auto& [state, value] : t)
            if (state > 0) g.pl.push_back(value - g.base);
    }
    return out;
}

bool closeTo(double got, double want) { return std::fabs(got - want) <= 1e-11 * std::max(1.0, std::fabs(want)); }

/* Every SIMSTAT row of dir/stat.csv against its group's statistics of the cells' profit and loss. */
void expectCellStatistics(const fs::path& dir) {
    const auto profits = profitsOfCells(dir / "prices.csv");
    ASSERT_EQ(profits.size(), 3u) << "the portfolio and two types";
    const auto rows = csvRows(dir / "stat.csv");
    ASSERT_EQ(rows.size(), profits.size());
    for (const auto& r : rows) {
        const std::string group = r.at("InstType") == "+" ? "" : r.at("InstType");
        SCOPED_TRACE("group '" + group + "'");
        ASSERT_TRUE(profits.count(group));
        const GroupProfits& g = profits.at(group);
        ASSERT_EQ(g.pl.size(), static_cast<size_t>(kStates));
        const RowStats want = rowStatsOf(g.pl, 1, 0.05);
        EXPECT_EQ(std::stoul(r.at("N")), g.pl.size());
        const struct {
            const char* column;
            double want;
        } cases[] = {{"BaseCaseValue", g.base}, {"VaR", want.var},   {"VaR_L", want.varL},         {"VaR_U", want.varU},
                     {"ES", want.es},           {"Mean", want.mean}, {"Std", want.std},            {"Skewness", want.skewness},
                     {"Kurtosis", want.kurtosis}, {"Min", want.min}, {"Median", want.median},      {"Max", want.max}};
        for (const auto& c : cases)
            EXPECT_TRUE(closeTo(std::stod(r.at(c.column)), c.want)) << c.column << ": " << r.at(c.column) << " against " << c.want;
    }
}

/* A bond's type, currency, base value and profit and loss per state (from 1), from the exported prices. */
struct Bond {
    std::string type, currency;
    double base = 0;
    std::vector<double> pl;
};

std::map<std::string, Bond> bondsOf(const fs::path& prices) {
    std::map<std::string, std::map<int, double>> byState;
    std::map<std::string, Bond> out;
    for (const auto& r : csvRows(prices)) {
        byState[r.at("InstID")][std::stoi(r.at("StateNumber"))] = std::stod(r.at("VALUE"));
        out[r.at("InstID")].type = r.at("InstType");
        out[r.at("InstID")].currency = r.at("Currency");
    }
    for (auto& [id, b] : out) {
        b.base = byState[id].at(0);
        for (const auto& [state, value] : byState[id])
            if (state > 0) b.pl.push_back(value - b.base);
    }
    return out;
}

/*
** The rows of dir/inst.csv, the four queries by the instrument identifier
** in turn: every row is one bond's, with the count, mean, standard
** deviation (n - 1), minimum and maximum of its own profit and loss and
** its base value (to 1e-11 of the base value: the mean is a difference of
** sums of prices); the quantiles need the states themselves and stay
** missing.
*/
void expectInstrumentStatistics(const fs::path& dir) {
    const auto bonds = bondsOf(dir / "prices.csv");
    ASSERT_EQ(bonds.size(), static_cast<size_t>(kBonds));
    std::vector<std::string> euros;
    for (const auto& [id, b] : bonds)
        if (b.currency == "EUR") euros.push_back(id);
    ASSERT_FALSE(euros.empty());
    ASSERT_LT(euros.size(), bonds.size());
    const auto rows = csvRows(dir / "inst.csv");
    const struct {
        const char* query;
        size_t rows;
        bool type, currency;    /* the row names the bond's type, its currency */
    } queries[] = {{"by instrument", bonds.size(), false, false},
                   {"by type and instrument", bonds.size(), true, false},
                   {"in euros", euros.size(), false, true},
                   {"one bond", 1, false, false}};
    size_t at = 0;
    for (const auto& q : queries) {
        SCOPED_TRACE(q.query);
        ASSERT_LE(at + q.rows, rows.size());
        std::set<std::string> seen;
        for (size_t i = at; i < at + q.rows; ++i) {
            const auto& r = rows[i];
            const std::string id = r.at("InstID");
            SCOPED_TRACE(id);
            ASSERT_TRUE(bonds.count(id));
            EXPECT_TRUE(seen.insert(id).second) << "one row per bond";
            const Bond& b = bonds.at(id);
            EXPECT_EQ(r.at("InstType"), q.type ? b.type : "+");
            EXPECT_EQ(r.at("Currency"), q.currency ? b.currency : "+");
            if (q.currency) {
                EXPECT_EQ(b.currency, "EUR");
            }
            if (q.rows == 1) {
                EXPECT_EQ(id, "B000003");
            }
            EXPECT_EQ(std::stoul(r.at("N")), b.pl.size());
            EXPECT_EQ(r.at("NInst"), "1");
            const RowStats want = rowStatsOf(b.pl, 1, 0.05);
            const struct {
                const char* column;
                double want;
            } cases[] = {{"BaseCaseValue", b.base}, {"Mean", want.mean}, {"Std", want.std}, {"Min", want.min}, {"Max", want.max}};
            for (const auto& c : cases)
                EXPECT_LE(std::fabs(std::stod(r.at(c.column)) - c.want), 1e-11 * std::fabs(b.base))
                    << c.column << ": " << r.at(c.column) << " against " << c.want;
            for (const char* missing : {"VaR", "ES", "Median"}) EXPECT_EQ(r.at(missing), ".") << missing;
        }
        at += q.rows;
    }
    EXPECT_EQ(at, rows.size());
}

/*
** The SIMVAL rows of dir/instvals.csv, the values query by the
** instrument identifier: each bond's replications 1 to kStates, one
** instrument each, and every output variable's value missing (the cells
** keep each bond's presummed statistics, not its states).
*/
void expectInstrumentValues(const fs::path& dir) {
    const auto bonds = bondsOf(dir / "prices.csv");
    ASSERT_EQ(bonds.size(), static_cast<size_t>(kBonds));
    const auto rows = csvRows(dir / "instvals.csv");
    ASSERT_EQ(rows.size(), bonds.size() * kStates);
    const std::set<std::string> named = {
        "InstID", "NInst", "ResultNumber", "ResultName", "SimulationTime", "SimulationReplication", "_date_"};
    std::map<std::string, std::set<int>> replications;
    size_t valueColumns = 0;
    for (const auto& r : rows) {
        const std::string id = r.at("InstID");
        ASSERT_TRUE(bonds.count(id)) << id;
        EXPECT_EQ(r.at("NInst"), "1") << id;
        replications[id].insert(std::stoi(r.at("SimulationReplication")));
        valueColumns = 0;
        for (const auto& [column, text] : r) {
            if (named.count(column) != 0) continue;
            ++valueColumns;
            EXPECT_EQ(text, ".") << id << " " << column;
        }
    }
    EXPECT_GT(valueColumns, 0u) << "the output variables have columns";
    ASSERT_EQ(replications.size(), bonds.size());
    for (const auto& [id, reps] : replications) {
        EXPECT_EQ(reps.size(), static_cast<size_t>(kStates)) << id;
        EXPECT_EQ(*reps.begin(), 1) << id;
        EXPECT_EQ(*reps.rbegin(), kStates) << id;
    }
}

/*
** The SIMDENS rows of dir/instdens.csv, the density query by the
** instrument identifier: each bond's rows of the density's points, one
** instrument each, with no curve (no state's value to fit it to).
*/
void expectInstrumentDensity(const fs::path& dir) {
    const auto rows = csvRows(dir / "instdens.csv");
    std::map<std::string, std::set<int>> points;
    for (const auto& r : rows) {
        const std::string id = r.at("InstID");
        EXPECT_EQ(r.at("NInst"), "1") << id;
        points[id].insert(std::stoi(r.at("_X_")));
        for (const char* column : {"Profit", "PLPct", "Return", "PDF", "CDF", "CDF_Adj"})
            EXPECT_EQ(r.at(column), ".") << id << " " << column;
    }
    ASSERT_EQ(points.size(), static_cast<size_t>(kBonds));
    for (const auto& [id, p] : points) {
        EXPECT_GT(p.size(), 1u) << id;
        EXPECT_EQ(p.size(), points.begin()->second.size()) << id << ": every bond the same points";
    }
}

/*
** The SIMRFIM rows of dir/instrfim.csv, the importance query by the
** instrument identifier: each bond's top list holds no measure (its
** presummed statistics are not classed against the risk factors), and
** each risk factor named keeps the statistics of its levels that the
** plain cube's table of plain gives it.
*/
void expectInstrumentImportance(const fs::path& dir, const fs::path& plain) {
    std::map<std::string, std::map<std::string, std::string>> factors;
    for (const auto& r : csvRows(plain / "rfim.csv")) factors[r.at("Name")] = r;
    ASSERT_FALSE(factors.empty());
    std::map<std::string, size_t> listed;
    for (const auto& r : csvRows(dir / "instrfim.csv")) {
        const std::string id = r.at("InstID"), name = r.at("Name");
        SCOPED_TRACE(id + " " + name);
        ++listed[id];
        EXPECT_EQ(r.at("NInst"), "1");
        EXPECT_EQ(r.at("RI"), ".");
        EXPECT_EQ(r.at("Rank"), ".");
        if (factors.count(name) == 0) continue;
        for (const char* column : {"N", "Mean", "Std", "Min", "Max"}) {
            const double got = std::stod(r.at(column)), want = std::stod(factors.at(name).at(column));
            EXPECT_LE(std::fabs(got - want), 1e-12 * std::max(1.0, std::fabs(want))) << column;
        }
    }
    ASSERT_EQ(listed.size(), static_cast<size_t>(kBonds));
    for (const auto& [id, n] : listed) EXPECT_GT(n, 0u) << id;
}

/* The SIMRFIM table of dir against the plain cube's of plain: the same rows, numbers to 1e-12. */
void expectSameImportance(const fs::path& dir, const fs::path& plain) {
    const auto got = csvRows(dir / "rfim.csv"), want = csvRows(plain / "rfim.csv");
    ASSERT_FALSE(want.empty());
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i)
        for (const auto& [column, text] : want[i]) {
            SCOPED_TRACE("row " + std::to_string(i) + " column " + column);
            char* end = nullptr;
            const double w = std::strtod(text.c_str(), &end);
            if (text.empty() || *end != '\0') EXPECT_EQ(got[i].at(column), text);
            else EXPECT_TRUE(std::fabs(std::stod(got[i].at(column)) - w) <= 1e-12 * std::max(1.0, std::fabs(w))) << got[i].at(column);
        }
}

/*
** The plain cube, then each base-cell form of it, priced and queried in
** work under the environment settings env (a grid run when not empty).
*/
void expectBaseCellQueries(const fs::path& work, const std::string& env) {
    const fs::path plain = work / "plain";
    ASSERT_EQ(runGeneratedQuery(plain, env, kBonds, kStates, 1, kQuery, {"rfim"}, kPriced, pricedWith("")), 0)
        << slurp(plain / "run.log");
    const struct {
        const char* option;
        bool instruments;   /* the cells keep their bonds' identifiers and statistics */
    } forms[] = {{" BASECELL", false}, {" BASECELL_STAT", true}};
    for (const auto& f : forms) {
        SCOPED_TRACE(f.option);
        const fs::path dir = work / (f.instruments ? "stat" : "cells");
        std::vector<std::string> tables = {"stat", "rfim"};
        if (f.instruments) tables.insert(tables.end(), {"inst", "instvals", "instdens", "instrfim"});
        /* the tables the step wrote before its failed query are exported after it: the program goes on */
        const int rc = runGeneratedQuery(dir, env, kBonds, kStates, 1, kGoOn + kQuery + kByInstrument, tables, kPriced,
                                         pricedWith(f.option));
        const std::string log = slurp(dir / "run.log");
        EXPECT_EQ(log.find(kNoInstruments) != std::string::npos, !f.instruments) << log;
        EXPECT_EQ(log.find(kNoValues), std::string::npos) << log;
        EXPECT_EQ(rc != 0, !f.instruments) << "only the step by a variable the cube does not have fails\n" << log;
        expectCellStatistics(dir / "cube");
        expectSameImportance(dir / "cube", plain / "cube");
        if (f.instruments) {
            expectInstrumentStatistics(dir / "cube");
            expectInstrumentValues(dir / "cube");
            expectInstrumentDensity(dir / "cube");
            expectInstrumentImportance(dir / "cube", plain / "cube");
        }
    }
}

/*
** The BASECELL_STAT cube priced by position, so that on a grid
** the Captains compute each bond's statistics from its presummed block,
** queried by the instrument identifier under env.
*/
void expectInstrumentQueriesByPosition(const fs::path& work, const std::string& env) {
    const fs::path dir = work / "bypos";
    const int rc = runGeneratedQuery(dir, env, kBonds, kStates, 1, kQuery + kByInstrument,
                                     {"stat", "rfim", "inst", "instvals", "instdens", "instrfim"}, kPriced,
                                     pricedWith(" BASECELL_STAT PRICEBY=POSITIONS"));
    const std::string log = slurp(dir / "run.log");
    EXPECT_EQ(log.find(kNoValues), std::string::npos) << log;
    ASSERT_EQ(rc, 0) << log;
    expectCellStatistics(dir / "cube");
    expectInstrumentStatistics(dir / "cube");
    expectInstrumentValues(dir / "cube");
    expectInstrumentDensity(dir / "cube");
    expectInstrumentImportance(dir / "cube", dir / "cube");
}

TEST(BondPortfolioBaseCells, StatisticsAreThoseOfTheCellsPricesAndImportanceThatOfThePlainCube) {
    const fs::path work = fs::temp_directory_path() / ("bondcells-" + std::to_string(getpid()));
    fs::create_directories(work);
    expectBaseCellQueries(work, "");
    if (!::testing::Test::HasFailure()) fs::remove_all(work);
}

TEST(BondPortfolioBaseCellsGrid, OnThreeHostsStatisticsAreThoseOfTheCellsPricesAndImportanceThatOfThePlainCube) {
    const std::string mpiexec = TWV_TEST_MPIEXEC;
    qovgt::TestHosts net;
    const std::string missing = threeHostsMissing(&net, mpiexec);
    if (!missing.empty()) GTEST_SKIP() << missing;
    const fs::path work = fs::temp_directory_path() / ("bondcells-grid-" + std::to_string(getpid()));
    fs::create_directories(work);
    expectBaseCellQueries(work, threeHostEnv(net, mpiexec, TAVREL_NETNS_AGENT));
    if (!::testing::Test::HasFailure()) fs::remove_all(work);
}

/* Held by position each Captain holds its own bonds' blocks and all states: the statistics are the bonds' own. */
TEST(BondPortfolioBaseCells, HeldByPositionAQueryByTheInstrumentGivesEachBondItsOwnStatistics) {
    const fs::path work = fs::temp_directory_path() / ("bondcells-pos-" + std::to_string(getpid()));
    fs::create_directories(work);
    expectInstrumentQueriesByPosition(work, "");
    if (!::testing::Test::HasFailure()) fs::remove_all(work);
}

TEST(BondPortfolioBaseCellsGrid, HeldByPositionOnThreeHostsAQueryByTheInstrumentGivesEachBondItsOwnStatistics) {
    const std::string mpiexec = TWV_TEST_MPIEXEC;
    qovgt::TestHosts net;
    const std::string missing = threeHostsMissing(&net, mpiexec);
    if (!missing.empty()) GTEST_SKIP() << missing;
    const fs::path work = fs::temp_directory_path() / ("bondcells-pos-grid-" + std::to_string(getpid()));
    fs::create_directories(work);
    expectInstrumentQueriesByPosition(work, threeHostEnv(net, mpiexec, TAVREL_NETNS_AGENT));
    if (!::testing::Test::HasFailure()) fs::remove_all(work);
}

/*
** A STRESS step's sensitivities of a cube that keeps its positions, by
** the instrument identifier, alone and in the cells of one currency,
** and of the portfolio.
*/
const std::string kSensByInstrument =
    "TAVREL TASK=STRESS CUBE='cube/bonds';\n"
    "  OUTPUT SENS=mkt.sens VARS=(EUR_Z5Y USD_Z10Y) OUTVARS2=(value) CROSSGAMMAS THETA;\n"
    "  CROSSCLASSVARS InstType InstID Currency;\n"
    "  QUERY 'Portfolio';\n"
    "  QUERY 'By instrument' InstID;\n"
    "  QUERY 'Bonds in euros' InstID Currency='EUR';\n"
    "RUN;\nQUIT;\n";

/* The row's text fields and its numbers, a row of a SENS table. */
struct SensRow {
    std::map<std::string, std::string> texts;
    std::map<std::string, double> numbers;
};

std::vector<SensRow> sensRows(const fs::path& path) {
    std::vector<SensRow> out;
    for (const auto& r : csvRows(path)) {
        SensRow row;
        for (const auto& [column, text] : r) {
            char* end = nullptr;
            const double x = std::strtod(text.c_str(), &end);
            if (!text.empty() && *end == '\0') row.numbers[column] = x;
            else row.texts[column] = text;
        }
        out.push_back(row);
    }
    return out;
}

/*
** The example's own bonds and states priced into a cube whose pricing
** step ends with option (its class variables as given), then steps,
** under env; the run's status.
*/
int runExampleSteps(const fs::path& work, const std::string& env, const std::string& priced, const std::string& steps) {
    fs::remove_all(work);
    fs::copy(Example{}.dir, work, fs::copy_options::recursive);
    std::string text = slurp(work / "bond-portfolio.qv");
    const size_t at = text.find(kPriced), queries = text.find("/* the queries of the cube");
    if (at == std::string::npos || queries == std::string::npos) return -1;
    text.erase(queries);
    text.replace(at, kPriced.size(), priced);
    std::ofstream(work / "bond-portfolio.qv", std::ios::binary | std::ios::trunc)
        << text + steps + "EXPORT TABLE mkt.sens TO 'cube/sens.csv';\n";
    return runCopy(work, env);
}

/*
** The STRESS step's sensitivities of the example's BASECELL_STAT cube
** priced with its positions kept, by the instrument identifier, against
** those of the plain cube (keyed by InstType, InstID and Currency) of
** the same bonds under env: each bond's rows are its positions priced
** again, the same rows in the same order with the same numbers (to 1e-12
** of the larger of 1 and the group's value), and the bonds' values and
** deltas add up to the portfolio's.
*/
void expectInstrumentSensitivities(const fs::path& work, const std::string& env) {
    std::vector<std::vector<SensRow>> tables;
    const struct {
        const char* dir;
        const char* priced;
    } forms[] = {
        {"plain", "FILESPREFIX='cube/files' DISTRIBUTE_POSITIONS=YES;\n  CROSSCLASSVARS InstType InstID Currency;"},
        {"stat",
         "FILESPREFIX='cube/files' BASECELL_STAT DISTRIBUTE_POSITIONS=YES;\n  CROSSCLASSVARS InstType Currency;"}};
    for (const auto& f : forms) {
        SCOPED_TRACE(f.dir);
        const fs::path dir = work / f.dir;
        const int rc = runExampleSteps(dir, env, f.priced, kSensByInstrument);
        const std::string log = slurp(dir / "run.log");
        EXPECT_EQ(log.find(kNoValues), std::string::npos) << log;
        ASSERT_EQ(rc, 0) << log;
        tables.push_back(sensRows(dir / "cube" / "sens.csv"));
    }
    const std::vector<SensRow>& plain = tables[0];
    const std::vector<SensRow>& cells = tables[1];
    /* per group a VALUE, a DELTA and a GAMMA row, then a cross row per factor and the time column's */
    constexpr size_t kPer = 3 + 3;
    const auto bonds = bondsOf(work / "plain" / "cube" / "prices.csv");
    ASSERT_FALSE(bonds.empty());
    size_t euros = 0;
    for (const auto& [id, b] : bonds) euros += b.currency == "EUR" ? 1 : 0;
    ASSERT_GT(euros, 0u);
    ASSERT_EQ(plain.size(), (1 + bonds.size() + euros) * kPer);
    ASSERT_EQ(cells.size(), plain.size());
    double value = 0, delta = 0;
    for (size_t i = 0; i < plain.size(); ++i) {
        SCOPED_TRACE("row " + std::to_string(i));
        EXPECT_EQ(cells[i].texts, plain[i].texts);
        ASSERT_EQ(cells[i].numbers.size(), plain[i].numbers.size());
        const double scale = std::max(1.0, std::fabs(plain[i - i % kPer].numbers.at("Value")));
        for (const auto& [column, want] : plain[i].numbers) {
            ASSERT_TRUE(cells[i].numbers.count(column)) << column;
            EXPECT_LE(std::fabs(cells[i].numbers.at(column) - want), 1e-12 * scale)
                << column << ": " << cells[i].numbers.at(column) << " against " << want;
        }
        if (i % kPer == 0 && i >= kPer && i < (1 + bonds.size()) * kPer) {
            const std::string id = cells[i].texts.at("InstID");
            ASSERT_TRUE(bonds.count(id)) << id;
            EXPECT_EQ(cells[i].numbers.at("NInst"), 1.0) << id;
            value += cells[i].numbers.at("Value");
            delta += cells[i + 1].numbers.at("EUR_Z5Y");
        }
    }
    EXPECT_EQ(cells[0].texts.at("InstID"), "+");
    EXPECT_NE(cells[1].numbers.at("EUR_Z5Y"), 0.0) << "the portfolio's value moves with the rate";
    EXPECT_LE(std::fabs(value - cells[0].numbers.at("Value")), 1e-11 * std::fabs(value))
        << "the bonds add up to the portfolio";
    EXPECT_LE(std::fabs(delta - cells[1].numbers.at("EUR_Z5Y")), 1e-9 * std::fabs(delta))
        << "and their deltas to its delta";
}

TEST(BondPortfolioBaseCells, SensitivitiesByTheInstrumentAreThoseOfThePlainCubesBonds) {
    const fs::path work = fs::temp_directory_path() / ("bondcells-sens-" + std::to_string(getpid()));
    fs::create_directories(work);
    expectInstrumentSensitivities(work, "");
    if (!::testing::Test::HasFailure()) fs::remove_all(work);
}

TEST(BondPortfolioBaseCellsGrid, OnThreeHostsSensitivitiesByTheInstrumentAreThoseOfThePlainCubesBonds) {
    const std::string mpiexec = TWV_TEST_MPIEXEC;
    qovgt::TestHosts net;
    const std::string missing = threeHostsMissing(&net, mpiexec);
    if (!missing.empty()) GTEST_SKIP() << missing;
    const fs::path work = fs::temp_directory_path() / ("bondcells-sens-grid-" + std::to_string(getpid()));
    fs::create_directories(work);
    expectInstrumentSensitivities(work, threeHostEnv(net, mpiexec, TAVREL_NETNS_AGENT));
    if (!::testing::Test::HasFailure()) fs::remove_all(work);
}

/*
** The queries of the later QUERY step asked in the pricing step itself, of
** each base-cell form (held by cell and by position): each table the
** pricing step writes is the one the QUERY step gives of its cube, byte for
** byte, under env.
*/
void expectPricingStepQueries(const fs::path& work, const std::string& env) {
    const std::string groups = "  PERFORMANCE NTHREADS=4;\nRUN;\n";
    const std::string byType =
        "  CROSSCLASSVARS InstType;\n  QUERY 'Portfolio';\n  QUERY 'By instrument type' InstType;\nRUN;\n";
    const std::string byInstrument =
        "  OUTPUT SIMSTAT=mkt.%inst;\n  CROSSCLASSVARS InstType InstID Currency;\n  QUERY 'By instrument' InstID;\n"
        "  QUERY 'Bonds in euros' InstID Currency='EUR';\nRUN;\n";
    /* the queries into tables of prefix p: by type, and by instrument when the cells keep their bonds */
    const auto queries = [&](const std::string& p, bool instruments) {
        std::string text = "  OUTPUT SIMSTAT=mkt." + p + "stat ALPHA=0.05;\n" + byType;
        if (instruments) text += std::regex_replace(byInstrument, std::regex("%"), p);
        return text;
    };
    const struct {
        const char* option;
        const char* dir;
        bool instruments;
    } forms[] = {{" BASECELL", "cells", false},
                 {" BASECELL PRICEBY=POSITIONS", "cells-bypos", false},
                 {" BASECELL_STAT", "stat", true},
                 {" BASECELL_STAT PRICEBY=POSITIONS", "stat-bypos", true}};
    for (const auto& f : forms) {
        SCOPED_TRACE(f.option);
        const fs::path dir = work / f.dir;
        /* the base-cell option on the pricing statement, before the program is cut and given its query step */
        bool edited = false;
        const auto withOption = [&](const fs::path& states) {
            edited = edit(states.parent_path().parent_path() / "bond-portfolio.qv", kPriced, pricedWith(f.option));
        };
        std::vector<std::string> tables = {"pstat", "stat"};
        if (f.instruments) tables.insert(tables.end(), {"pinst", "inst"});
        const std::string later = "TAVREL TASK=QUERY CUBE='cube/bonds';\n" + queries("", f.instruments) + "QUIT;\n";
        const int rc = runGeneratedQuery(dir, env, kBonds, kStates, 1, later, tables, groups,
                                         "  PERFORMANCE NTHREADS=4;\n" + queries("p", f.instruments), withOption);
        ASSERT_TRUE(edited);
        ASSERT_EQ(rc, 0) << slurp(dir / "run.log");
        for (size_t t = 0; t < tables.size(); t += 2) {
            SCOPED_TRACE(tables[t]);
            const std::string text = slurp(dir / "cube" / (tables[t] + ".csv"));
            EXPECT_GT(csvRows(dir / "cube" / (tables[t] + ".csv")).size(), 2u) << text;
            EXPECT_EQ(text, slurp(dir / "cube" / (tables[t + 1] + ".csv")));
        }
        expectCellStatistics(dir / "cube");
    }
}

TEST(BondPortfolioBaseCells, ThePricingStepsQueriesGiveTheRowsOfALaterQueryOfItsCube) {
    const fs::path work = fs::temp_directory_path() / ("bondcells-pq-" + std::to_string(getpid()));
    fs::create_directories(work);
    expectPricingStepQueries(work, "");
    if (!::testing::Test::HasFailure()) fs::remove_all(work);
}

TEST(BondPortfolioBaseCellsGrid, OnThreeHostsThePricingStepsQueriesGiveTheRowsOfALaterQueryOfItsCube) {
    const std::string mpiexec = TWV_TEST_MPIEXEC;
    qovgt::TestHosts net;
    const std::string missing = threeHostsMissing(&net, mpiexec);
    if (!missing.empty()) GTEST_SKIP() << missing;
    const fs::path work = fs::temp_directory_path() / ("bondcells-pq-grid-" + std::to_string(getpid()));
    fs::create_directories(work);
    expectPricingStepQueries(work, threeHostEnv(net, mpiexec, TAVREL_NETNS_AGENT));
    if (!::testing::Test::HasFailure()) fs::remove_all(work);
}

/*
** Two positions of each of two bonds, dealt to different Captains: each
** Captain's block of such a bond covers the same states, so the query by
** the identifier is refused by name instead of adding their extremes.
*/
TEST(BondPortfolioBaseCellsGrid, HeldByPositionOnThreeHostsABondWithPositionsOnTwoNodesIsRefusedByName) {
    const std::string mpiexec = TWV_TEST_MPIEXEC;
    qovgt::TestHosts net;
    const std::string missing = threeHostsMissing(&net, mpiexec);
    if (!missing.empty()) GTEST_SKIP() << missing;
    const fs::path work = fs::temp_directory_path() / ("bondcells-split-" + std::to_string(getpid()));
    const auto twice = [](const fs::path& states) {
        const fs::path positions = states.parent_path() / "positions.csv";
        std::string text = slurp(positions), copies;
        for (const char* bond : {"B000002,", "B000003,"}) {
            const size_t at = text.find(std::string("\n") + bond);
            ASSERT_NE(at, std::string::npos) << bond;
            copies += text.substr(at + 1, text.find('\n', at + 1) - at);
        }
        std::ofstream(positions, std::ios::binary | std::ios::app) << copies;
    };
    const int rc = runGeneratedQuery(work, threeHostEnv(net, mpiexec, TAVREL_NETNS_AGENT), kBonds, kStates, 1, kByInstrument,
                                     {"inst"}, kPriced, pricedWith(" BASECELL_STAT PRICEBY=POSITIONS"), twice);
    const std::string log = slurp(work / "run.log");
    EXPECT_NE(rc, 0);
    EXPECT_NE(log.find("An instrument of a base-cell cube held by position has positions on several nodes: its statistics cannot be combined."),
              std::string::npos)
        << log;
    if (!::testing::Test::HasFailure()) fs::remove_all(work);
}

}  // namespace

/*
** QUERY runs through quvirel on the cube the bond portfolio example's PRICE
** step writes, on the one-process grid: the example's own QUERY step gives
** the value at risk and expected shortfall, mean and standard deviation of
** the profit and loss that the exported prices give, and its tables are the
** reference tables kept beside the example, each row named by its
** instrument type in the table's class-variable column; a bad query ends with a message
** naming what is wrong and a non-zero exit, and leaves every file of the
** cube as it was. The example runs once, in a copy of it.
*/
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "bond-portfolio/bondrun_test.h"
#include "client/front/bondtail_test.h"

namespace {

namespace fs = std::filesystem;
using namespace bondrun;
using namespace bondtail;

class BondPortfolioQuery : public ::testing::Test {
protected:
    static fs::path work;

    static void SetUpTestSuite() {
        work = fs::temp_directory_path() / ("bondquery-" + std::to_string(getpid()));
        if (runExample(work, "") != 0) work.clear();
    }
    static void TearDownTestSuite() {
        if (!work.empty()) fs::remove_all(work);
    }

    /* Every file of the cube and its bytes. */
    static std::map<std::string, std::string> cubeFiles() {
        std::map<std::string, std::string> files;
        for (const auto& e : fs::recursive_directory_iterator(work / "cube"))
            if (e.is_regular_file()) files[e.path().string()] = slurp(e.path());
        return files;
    }

    /* Run a QUERY step of the given statements on the cube; the exit status, the log in *log. */
    static int query(const std::string& name, const std::string& statements, std::string* log,
                     const std::string& afterwards = "") {
        const fs::path program = work / (name + ".qv");
        std::ofstream(program) << "LIBRARY res 'results';\nTAVREL TASK=QUERY CUBE='cube/bonds';\n" << statements
                               << "\nRUN;\nQUIT;\n" << afterwards;
        fs::create_directories(work / "results");
        const std::string command = "cd '" + work.string() + "' && timeout 120 '" + QUVIREL_PROGRAM + "' --log '" +
                                    name + ".log' '" + name + ".qv' > /dev/null 2>&1";
        const int rc = std::system(command.c_str());
        *log = slurp(work / (name + ".log"));
        return rc;
    }
};

fs::path BondPortfolioQuery::work;

TEST_F(BondPortfolioQuery, VaRAndESOfThePortfolioAndEachTypeAreTheTailsOfTheExportedPrices) {
    ASSERT_FALSE(work.empty()) << "the example's run failed";
    /* the profit and loss per state of every bond together and of each instrument type */
    std::map<std::string, std::map<int, double>> totals;
    std::map<std::string, std::set<std::string>> bonds;
    for (const auto& r : csvRows(work / "cube" / "prices.csv")) {
        const int state = std::stoi(r.at("StateNumber"));
        const double value = std::stod(r.at("VALUE"));
        for (const std::string& group : {std::string(), r.at("InstType")}) {
            totals[group][state] += value;
            bonds[group].insert(r.at("InstID"));
        }
    }
    ASSERT_EQ(totals.size(), 3u);
    for (const auto& [name, alpha] : {std::pair<const char*, double>{"stat95", 0.05}, {"stat99", 0.01}}) {
        const auto rows = csvRows(work / "cube" / (std::string(name) + ".csv"));
        ASSERT_EQ(rows.size(), totals.size()) << name;
        /* each row names its group in the class-variable column: '+' the whole portfolio, else its type */
        std::map<std::string, size_t> rowOf;
        for (size_t i = 0; i < rows.size(); ++i) {
            ASSERT_TRUE(rows[i].count("InstType")) << name << ": no InstType column";
            const std::string type = rows[i].at("InstType");
            rowOf[type == "+" ? "" : type] = i;
        }
        ASSERT_EQ(rowOf.size(), totals.size()) << name << ": a group twice";
        for (const auto& [group, t] : totals) {
            SCOPED_TRACE(std::string(name) + " group '" + group + "'");
            ASSERT_TRUE(rowOf.count(group)) << "no row";
            const double base = t.at(0);
            std::vector<double> pl;
            for (const auto& [state, value] : t)
                if (state > 0) pl.push_back(value - base);
            ASSERT_EQ(pl.size(), 312u);
            const Tail want = tailOf(pl, alpha);
            const auto& r = rows[rowOf.at(group)];
            EXPECT_EQ(std::stoul(r.at("NInst")), bonds[group].size());
            EXPECT_EQ(std::stod(r.at("Alpha")), alpha);
            EXPECT_EQ(std::stoi(r.at("N")), 312);
            /* the per-state sums run over the bonds in position order as the Captain's do: the tails are exact */
            EXPECT_EQ(std::stod(r.at("BaseCaseValue")), base);
            EXPECT_EQ(std::stod(r.at("VaR")), want.var);
            EXPECT_EQ(std::stod(r.at("ES")), want.es);
            EXPECT_TRUE(near(std::stod(r.at("Mean")), want.mean, 1e-12)) << r.at("Mean") << " " << want.mean;
            EXPECT_TRUE(near(std::stod(r.at("Std")), want.std, 1e-12)) << r.at("Std") << " " << want.std;
        }
        /* the tables as the example keeps them */
        const fs::path reference = Example{}.dir / (std::string(name) + "-reference.csv");
        EXPECT_EQ(slurp(work / "cube" / (std::string(name) + ".csv")), slurp(reference)) << name;
    }
}

/*
** Every percentile rule the OUTPUT statement takes, at ALPHA 0.05, 0.01 and
** not given, in one QUERY step of a RUN group each: the statistics of each
** group are those of its profit and loss (bondtail's expectRuleTables).
*/
TEST_F(BondPortfolioQuery, EveryPercentileRuleAndLevelGivesTheStatisticsOfTheExportedPrices) {
    ASSERT_FALSE(work.empty()) << "the example's run failed";
    std::string log;
    ASSERT_EQ(query("rules", ruleGroups("res"), &log, ruleExports("res", "results")), 0) << log;
    expectRuleTables(work / "results", profitsByGroup(work / "cube" / "prices.csv"), 312);
}

/* The base values of the bonds in position order, by group ("" the whole portfolio, else the type). */
std::map<std::string, std::vector<double>> baseValuesByGroup(const fs::path& prices) {
    std::map<std::string, std::vector<double>> base;
    for (const auto& r : csvRows(prices)) {
        if (std::stoi(r.at("StateNumber")) != 0) continue;
        for (const std::string& group : {std::string(), r.at("InstType")}) base[group].push_back(std::stod(r.at("VALUE")));
    }
    return base;
}

TEST_F(BondPortfolioQuery, SummaryGivesEachGroupsCountsAndMarkToMarketValue) {
    ASSERT_FALSE(work.empty()) << "the example's run failed";
    std::string log;
    const int rc = query("summary",
                         "OUTPUT SUMMARY=res.sum SIMSTAT=res.ss; CROSSCLASSVARS InstType;\n"
                         "QUERY 'Portfolio'; QUERY 'By instrument type' InstType;",
                         &log, "EXPORT TABLE res.sum TO 'results/sum.csv';\n");
    ASSERT_EQ(rc, 0) << log;
    const auto base = baseValuesByGroup(work / "cube" / "prices.csv");
    const auto rows = csvRows(work / "results" / "sum.csv");
    ASSERT_EQ(rows.size(), base.size()) << log;
    std::set<std::string> seen;
    for (const auto& r : rows) {
        const std::string type = r.at("InstType");
        const std::string group = type == "+" ? "" : type;
        SCOPED_TRACE("group '" + group + "'");
        ASSERT_TRUE(base.count(group));
        EXPECT_TRUE(seen.insert(group).second) << "a group twice";
        const std::vector<double>& v = base.at(group);
        double sum = 0;
        for (const double x : v) sum += x;
        const double mean = sum / static_cast<double>(v.size());
        EXPECT_EQ(std::stoul(r.at("NInst")), v.size());
        EXPECT_EQ(std::stoi(r.at("NMissing")), 0);
        EXPECT_EQ(std::stoul(r.at("InstN")), v.size());
        /* the sum runs over the bonds in position order as the Captain's does */
        EXPECT_EQ(std::stod(r.at("MtM")), sum);
        EXPECT_TRUE(near(std::stod(r.at("InstMean")), mean, 1e-12)) << r.at("InstMean") << " " << mean;
        /* the group's smallest and largest bond value, and their standard deviation from the sum of squares */
        double squares = 0;
        for (const double x : v) squares += x * x;
        const double n = static_cast<double>(v.size()), q = sum * sum / n;
        const double sd = v.size() > 1 ? std::sqrt((squares - q) / (n - 1)) : 0;
        EXPECT_EQ(std::stod(r.at("InstMin")), *std::min_element(v.begin(), v.end()));
        EXPECT_EQ(std::stod(r.at("InstMax")), *std::max_element(v.begin(), v.end()));
        if (v.size() > 1) {
            EXPECT_TRUE(near(std::stod(r.at("InstStd")), sd, 1e-9)) << r.at("InstStd") << " " << sd;
        }
        EXPECT_EQ(r.at("BaseDate"), "2025-01-01");
    }
}

TEST_F(BondPortfolioQuery, SimulatedValuesGiveEachGroupsValueAndProfitOfEveryState) {
    ASSERT_FALSE(work.empty()) << "the example's run failed";
    std::string log;
    const int rc = query("simval",
                         "OUTPUT SIMVAL=res.val; CROSSCLASSVARS InstType;\n"
                         "QUERY 'Portfolio'; QUERY 'By instrument type' InstType;",
                         &log, "EXPORT TABLE res.val TO 'results/val.csv';\n");
    ASSERT_EQ(rc, 0) << log;
    /* each group's value per state, the bonds summed in position order */
    std::map<std::string, std::map<int, double>> totals;
    for (const auto& r : csvRows(work / "cube" / "prices.csv"))
        for (const std::string& group : {std::string(), r.at("InstType")})
            totals[group][std::stoi(r.at("StateNumber"))] += std::stod(r.at("VALUE"));
    const auto rows = csvRows(work / "results" / "val.csv");
    ASSERT_EQ(rows.size(), 3u * 312u) << log;
    std::map<std::string, int> next;
    for (const auto& r : rows) {
        const std::string group = r.at("InstType") == "+" ? "" : r.at("InstType");
        SCOPED_TRACE("group '" + group + "' replication " + r.at("SimulationReplication"));
        ASSERT_TRUE(totals.count(group));
        const int replication = std::stoi(r.at("SimulationReplication"));
        EXPECT_EQ(replication, ++next[group]) << "replications in order";
        const double value = totals[group].at(replication), base = totals[group].at(0);
        EXPECT_EQ(std::stod(r.at("Value")), value);
        EXPECT_TRUE(near(std::stod(r.at("PL")), value - base, 1e-9)) << r.at("PL") << " " << value - base;
        EXPECT_EQ(r.at("SimulationTime"), "1");
        EXPECT_EQ(r.at("_date_"), "2025-01-01");
    }
    EXPECT_EQ(next.size(), 3u);
}

TEST_F(BondPortfolioQuery, BaseCellsGiveEveryBondsValueInEveryStateInInstrumentAndStateOrder) {
    ASSERT_FALSE(work.empty()) << "the example's run failed";
    std::string log;
    const int rc = query("basecells", "OUTPUT BASECELLS=res.bc; CROSSCLASSVARS InstType InstID Currency;", &log,
                         "EXPORT TABLE res.bc TO 'results/bc.csv';\n");
    ASSERT_EQ(rc, 0) << log;
    const auto prices = csvRows(work / "cube" / "prices.csv");
    const auto rows = csvRows(work / "results" / "bc.csv");
    ASSERT_EQ(rows.size(), prices.size()) << log;
    std::map<std::pair<std::string, int>, const std::map<std::string, std::string>*> price;
    for (const auto& p : prices) price[{p.at("InstID"), std::stoi(p.at("StateNumber"))}] = &p;
    std::pair<int, int> last{0, -1};
    for (const auto& r : rows) {
        const int state = std::stoi(r.at("StateNumber"));
        SCOPED_TRACE(r.at("InstID") + " state " + r.at("StateNumber"));
        const auto at = price.find({r.at("InstID"), state});
        ASSERT_NE(at, price.end());
        const auto& p = *at->second;
        const std::pair<int, int> key{std::stoi(r.at("InstNumber")), state};
        EXPECT_LT(last, key) << "sorted by instrument, then state";
        last = key;
        EXPECT_EQ(r.at("InstNumber"), p.at("InstNumber"));
        EXPECT_EQ(r.at("InstType"), p.at("InstType"));
        EXPECT_EQ(r.at("Currency"), p.at("Currency"));
        EXPECT_EQ(std::stod(r.at("Value")), std::stod(p.at("VALUE")));
        /* the profit of a state over the bond's base value; none in the base case */
        const double base = std::stod(price.at({r.at("InstID"), 0})->at("VALUE"));
        EXPECT_TRUE(near(std::stod(r.at("PL")), std::stod(p.at("VALUE")) - base, 1e-9)) << r.at("PL");
        EXPECT_EQ(r.at("AnalysisName"), state == 0 ? "BASECASE" : "BondRun");
        EXPECT_EQ(r.at("SimulationReplication"), state == 0 ? "." : r.at("StateNumber"));
    }
}

/* The lines of a log that report errors, in order. */
std::vector<std::string> errorLines(const std::string& log) {
    std::vector<std::string> lines;
    std::stringstream in(log);
    for (std::string line; std::getline(in, line);)
        if (line.rfind("ERROR", 0) == 0) lines.push_back(line);
    return lines;
}

/*
** A QUERY step asking for one table of a later output slot alone is
** carried out as it is beside SIMSTAT: the same exit status, the same
** errors and the same table, and a completed query where it succeeds.
*/
TEST_F(BondPortfolioQuery, ATableOfALaterSlotAskedForAloneIsWrittenAsBesideSimStat) {
    ASSERT_FALSE(work.empty()) << "the example's run failed";
    struct Case {
        const char* name;
        const char* option;
    };
    const Case cases[] = {
        {"alonetrans", "SIMSTAT_TRANSPOSE=res.x"},
        {"alonedens", "SIMDENS=res.x PLVECTOR"},
        {"alonegaps", "ALGAPS=res.x"},
        {"alonekernel", "SIMDENS=res.x"},
        {"alonerfim", "SIMRFIM=res.x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string logs[2];
        int rcs[2];
        std::string tables[2];
        for (int beside = 0; beside < 2; ++beside) {
            const std::string name = std::string(c.name) + (beside != 0 ? "_with" : "");
            const std::string output = std::string("OUTPUT ") + c.option + (beside != 0 ? " SIMSTAT=res.s" : "") + ";";
            fs::remove(work / "results" / (name + ".csv"));
            rcs[beside] = query(name, output + " CROSSCLASSVARS InstType;\nQUERY 'Portfolio'; QUERY 'By instrument type' InstType;",
                                &logs[beside], "EXPORT TABLE res.x TO 'results/" + name + ".csv';\n");
            tables[beside] = slurp(work / "results" / (name + ".csv"));
        }
        EXPECT_EQ(rcs[0], rcs[1]) << logs[0];
        EXPECT_EQ(errorLines(logs[0]), errorLines(logs[1])) << logs[0];
        EXPECT_EQ(tables[0], tables[1]);
        if (rcs[0] == 0) {
            EXPECT_NE(logs[0].find("[975-7] The query is complete"), std::string::npos) << logs[0];
        } else {
            EXPECT_FALSE(errorLines(logs[0]).empty()) << logs[0];
        }
    }
}

TEST_F(BondPortfolioQuery, ABadQueryNamesWhatIsWrongEndsNonZeroAndLeavesTheCubeAsItWas) {
    ASSERT_FALSE(work.empty()) << "the example's PRICE step failed";
    const std::map<std::string, std::string> before = cubeFiles();
    ASSERT_FALSE(before.empty());
    struct Case {
        const char* name;
        const char* statements;
        const char* message;
    };
    const Case cases[] = {
        {"unknownstat", "OUTPUT SIMSTAT=res.s; QUERY (ORDERSETBY=(STATISTIC='NOSUCH')) 'Portfolio';",
         "[975-363] The ordering statistic does not exist; the valid names follow (name): NOSUCH"},
        {"notclassvar", "OUTPUT SIMSTAT=res.s; QUERY 'By rating' Rating;",
         "[975-23] The query names a class variable that does not exist (name): Rating"},
        {"alphaone", "OUTPUT SIMSTAT=res.s ALPHA=1; QUERY 'Portfolio';", "[975-27] ALPHA= must be a number"},
        {"alphazero", "OUTPUT SIMSTAT=res.s ALPHA=0; QUERY 'Portfolio';", "[975-27] ALPHA= must be a number"},
        {"alphaabove", "OUTPUT SIMSTAT=res.s ALPHA=1.5; QUERY 'Portfolio';", "[975-27] ALPHA= must be a number"},
    };
    for (const Case& c : cases) {
        std::string log;
        const int rc = query(c.name, c.statements, &log);
        EXPECT_NE(rc, 0) << c.name << "\n" << log;
        EXPECT_NE(log.find(c.message), std::string::npos) << c.name << "\n" << log;
        EXPECT_EQ(log.find("Step ended: TAVREL return code 0"), std::string::npos) << c.name << "\n" << log;
        EXPECT_TRUE(cubeFiles() == before) << c.name << ": the cube changed";
    }
}

/*
** A cube priced with QRYINSTVARS=YES (and the pricing options
** priceOption) answers its queries (run with the settings env): each SUMMARY row (the portfolio, each instrument type)
** carries the sums of its positions' numeric instrument variables, equal to
** a brute-force sum over the positions file, a computed variable reads the
** set's sum by its name, the types come in the order of their sums of
** MATURITY that a query asks for, and priced by state the other
** statistics tables are those of the example. postValued adds a
** post-valuation method of an output variable of its own, which runs the
** query's sets through a pre-pass first.
*/
void expectInstrumentVariableSums(const std::string& prefix, const std::string& env, const std::string& priceOption = "",
                                  bool postValued = false) {
    const fs::path work = fs::temp_directory_path() / (prefix + std::to_string(getpid()));
    fs::remove_all(work);
    fs::copy(Example{}.dir, work, fs::copy_options::recursive);
    /* the brute-force sums per instrument type ('+' the portfolio) of the positions file's numeric columns */
    const auto split = [](const std::string& line) {
        std::vector<std::string> f;
        std::stringstream ss(line);
        for (std::string x; std::getline(ss, x, ',');) f.push_back(x);
        return f;
    };
    std::ifstream positions(work / "data" / "positions.csv");
    std::string line;
    std::getline(positions, line);
    const std::vector<std::string> columns = split(line);
    std::map<std::string, std::map<std::string, double>> want;
    std::vector<std::string> types;   /* in order of first appearance */
    while (std::getline(positions, line)) {
        const std::vector<std::string> f = split(line);
        if (std::find(types.begin(), types.end(), f[1]) == types.end()) types.push_back(f[1]);
        for (size_t c = 4; c < f.size() && c < columns.size(); ++c)
            for (const std::string& set : {std::string("+"), f[1]}) want[set][columns[c]] += std::stod(f[c]);
    }
    ASSERT_EQ(types.size(), 2u);
    /* the types ordered by their sums of MATURITY, in the direction that reverses their first appearance */
    const bool ascending = want[types[0]]["MATURITY"] > want[types[1]]["MATURITY"];
    const std::string order = std::string("QUERY (ORDERSETBY=(OUTVARTYPE=INSTVAR OUTVAR='MATURITY' ") +
                              (ascending ? "ASCENDING" : "DESCENDING") + ")) 'By instrument type' InstType;";
    std::string program = slurp(work / "bond-portfolio.qv");
    for (const auto& [from, to] : {std::pair<std::string, std::string>{"FILESPREFIX='cube/files';", "FILESPREFIX='cube/files' QRYINSTVARS=YES" + priceOption + ";"},
                                   {"OUTPUT SIMSTAT=mkt.stat95 ALPHA=0.05;", "OUTPUT SIMSTAT=mkt.stat95 SUMMARY=mkt.sum ALPHA=0.05;"},
                                   {"QUERY 'By instrument type' InstType;", order},
                                   {"EXPORT TABLE mkt.stat95 TO 'cube/stat95.csv';",
                                    "EXPORT TABLE mkt.stat95 TO 'cube/stat95.csv';\nEXPORT TABLE mkt.sum TO 'cube/sum.csv';"}}) {
        const size_t at = program.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        program.replace(at, from.size(), to);
    }
    if (postValued) {
        const std::string outvars = "OUTVARS ADD=(PL);";
        const size_t at = program.find(outvars);
        ASSERT_NE(at, std::string::npos);
        program.replace(at, outvars.size(), "OUTVARS ADD=(PL PLX);");
        std::ofstream(work / "bond.mth", std::ios::binary | std::ios::app)
            << "\nMETHOD PLSHIFT KIND=POSTVAR DESC='Twice the value, plus one';\n  PLX = 2 * _VALUE_ + 1;\nENDMETHOD;\n";
        std::ofstream(work / "environment" / "JQX_VARIABLE.csv", std::ios::binary | std::ios::app)
            << "PLX,Twice the value plus one,K7,D1,R3,8,,,IT0,ML0,CT0,RU0,SM0\n";
        std::ofstream(work / "environment" / "JQX_PROJECT_ITEM_METHOD_POSTV.csv", std::ios::binary)
            << "PARENT_NM,METHOD_POSTV_NM,INDEX\nBondRun,PLSHIFT,0\n";
    }
    std::ofstream(work / "bond-portfolio.qv", std::ios::binary | std::ios::trunc) << program;
    /* a computed variable reads a set's sum by the variable's name */
    std::ofstream(work / "bond.mth", std::ios::binary | std::ios::app)
        << "\nMETHOD CPNTWICE KIND=COMPUTED DESC='Twice the coupons';\n  CPNTWICE = 2 * COUPON_RATE;\nENDMETHOD;\n";
    std::ofstream(work / "environment" / "JQX_PROJECT_ITEM_METHOD_COMP.csv", std::ios::binary)
        << "PARENT_NM,METHOD_COMP_NM,INDEX\nBondRun,CPNTWICE,0\n";
    ASSERT_EQ(runCopy(work, env), 0) << slurp(work / "run.log") << slurp(work / "run.out");
    const std::string log = slurp(work / "run.log");
    EXPECT_EQ(log.find("not available on this grid"), std::string::npos) << log;
    EXPECT_EQ(log.find("hand-over"), std::string::npos) << log;
    std::ifstream summary(work / "cube" / "sum.csv");
    std::getline(summary, line);
    const std::vector<std::string> head = split(line);
    int32_t rows = 0;
    std::vector<std::string> sorted;   /* the type rows in table order */
    while (std::getline(summary, line)) {
        const std::vector<std::string> f = split(line);
        ASSERT_EQ(f.size(), head.size()) << line;
        ASSERT_EQ(want.count(f[0]), 1u) << line;
        if (f[0] != "+") sorted.push_back(f[0]);
        for (const auto& [name, sum] : want[f[0]]) {
            const auto at = std::find(head.begin(), head.end(), name);
            ASSERT_NE(at, head.end()) << name;
            EXPECT_NEAR(std::stod(f[static_cast<size_t>(at - head.begin())]), sum, 1e-9 * (1 + std::fabs(sum))) << f[0] << " " << name;
        }
        const auto twice = std::find(head.begin(), head.end(), "CPNTWICE");
        ASSERT_NE(twice, head.end()) << line;
        EXPECT_NEAR(std::stod(f[static_cast<size_t>(twice - head.begin())]), 2 * want[f[0]]["COUPON_RATE"], 1e-9) << f[0];
        ++rows;
    }
    EXPECT_EQ(rows, 3);
    EXPECT_EQ(sorted, (std::vector<std::string>{types[1], types[0]})) << "ordered by the sums of MATURITY";
    /* by position the Captains' merges add the states in another order: the same statistics, not the same bits */
    if (priceOption.empty()) {
        EXPECT_EQ(slurp(work / "cube" / "stat99.csv"), slurp(Example{}.dir / "stat99-reference.csv"));
    }
    if (!::testing::Test::HasFailure()) fs::remove_all(work);
}

TEST(BondPortfolioInstVars, AQueryOfInstrumentVariablesAnswersTheirSums) {
    expectInstrumentVariableSums("bond-instvars-", "");
    expectInstrumentVariableSums("bond-instvars-pos-", "", " PRICEBY=POSITIONS");
    expectInstrumentVariableSums("bond-instvars-pospv-", "", " PRICEBY=POSITIONS", true);
}


/*
** The same on a grid of two and of three Captains, each on a test host of
** its own, priced by state and by position: each Captain holds its share
** of the positions, and the sums of every set are those of all of them
** (by position they travel with the sets the Captains merge).
*/
TEST(BondPortfolioInstVars, TwoAndThreeCaptainsOnTestHostsAnswerTheSameSums) {
    const std::string mpiexec = TWV_TEST_MPIEXEC;
    if (mpiexec.empty() || access(mpiexec.c_str(), X_OK) != 0) GTEST_SKIP() << "no mpiexec";
    for (size_t hosts : {3u, 4u}) {
        SCOPED_TRACE(hosts);
        qovgt::TestHosts net;
        std::string why;
        if (!net.up(hosts, &why)) GTEST_SKIP() << "no test hosts: " << why;
        const std::string env = hostsEnv(net, hosts, mpiexec, TAVREL_NETNS_AGENT);
        expectInstrumentVariableSums("bond-instvars-grid" + std::to_string(hosts) + "-", env);
        expectInstrumentVariableSums("bond-instvars-posgrid" + std::to_string(hosts) + "-", env, " PRICEBY=POSITIONS");
        expectInstrumentVariableSums("bond-instvars-pospvgrid" + std::to_string(hosts) + "-", env, " PRICEBY=POSITIONS", true);
    }
}


/*
** A STRESS step on the cube priced with QRYINSTVARS=YES (and the pricing
** options priceOption, the settings env) answers every SUMMARY row's sums
** of its positions' numeric instrument variables, the portfolio's and each
** type's: equal to a brute-force sum over the positions file.
*/
void expectStressSums(const std::string& prefix, const std::string& env, const std::string& priceOption) {
    const fs::path work = fs::temp_directory_path() / (prefix + std::to_string(getpid()));
    fs::remove_all(work);
    fs::copy(Example{}.dir, work, fs::copy_options::recursive);
    std::map<std::string, std::map<std::string, double>> want;
    for (const auto& r : csvRows(work / "data" / "positions.csv"))
        for (const char* column : {"COUPON_RATE", "MATURITY", "FREQUENCY"})
            for (const std::string& set : {std::string("+"), r.at("INSTTYPE")}) want[set][column] += std::stod(r.at(column));
    std::string program = slurp(work / "bond-portfolio.qv");
    const std::string price = "FILESPREFIX='cube/files';";
    const size_t at = program.find(price), query = program.find("/* the queries of the cube");
    ASSERT_TRUE(at != std::string::npos && query != std::string::npos);
    program.erase(query);
    program.replace(at, price.size(), "FILESPREFIX='cube/files' QRYINSTVARS=YES" + priceOption + ";");
    program += "TAVREL TASK=STRESS CUBE='cube/bonds';\n  OUTPUT SUMMARY=mkt.stresssum;\n  CROSSCLASSVARS InstType;\n"
               "  QUERY 'Portfolio';\n  QUERY 'By type' InstType;\nRUN;\nQUIT;\nEXPORT TABLE mkt.stresssum TO 'cube/stresssum.csv';\n";
    std::ofstream(work / "bond-portfolio.qv", std::ios::binary | std::ios::trunc) << program;
    ASSERT_EQ(runCopy(work, env), 0) << slurp(work / "run.log") << slurp(work / "run.out");
    std::set<std::string> seen;
    for (const auto& r : csvRows(work / "cube" / "stresssum.csv")) {
        SCOPED_TRACE(r.at("InstType"));
        ASSERT_EQ(want.count(r.at("InstType")), 1u);
        seen.insert(r.at("InstType"));
        for (const auto& [name, sum] : want[r.at("InstType")]) {
            ASSERT_EQ(r.count(name), 1u) << name;
            EXPECT_NEAR(csvNumber(r.at(name)), sum, 1e-9 * (1 + std::fabs(sum))) << name;
        }
    }
    EXPECT_EQ(seen.size(), want.size()) << slurp(work / "run.log");
    if (!::testing::Test::HasFailure()) fs::remove_all(work);
}

TEST(BondPortfolioInstVars, AStressStepAnswersTheSumsByStateAndByPosition) {
    expectStressSums("bond-instvars-stress-", "", "");
    expectStressSums("bond-instvars-stresspos-", "", " PRICEBY=POSITIONS");
}

TEST(BondPortfolioInstVars, AStressStepOnThreeCaptainsAnswersTheSums) {
    const std::string mpiexec = TWV_TEST_MPIEXEC;
    if (mpiexec.empty() || access(mpiexec.c_str(), X_OK) != 0) GTEST_SKIP() << "no mpiexec";
    qovgt::TestHosts net;
    std::string why;
    if (!net.up(4, &why)) GTEST_SKIP() << "no test hosts: " << why;
    const std::string env = hostsEnv(net, 4, mpiexec, TAVREL_NETNS_AGENT);
    expectStressSums("bond-instvars-stressgrid-", env, "");
    expectStressSums("bond-instvars-stressposgrid-", env, " PRICEBY=POSITIONS");
}

/*
** Under a hierarchy of the instrument types over their currencies (the
** table's codes table, the pricing options priceOption, the settings env)
** every node of the hierarchy, the portfolio, each type and each type's
** currency, carries the sums of the positions under it: equal to a
** brute-force sum over the positions file.
*/
void expectHierarchySums(const std::string& prefix, const std::string& env, const std::string& priceOption, const std::string& table) {
    const fs::path work = fs::temp_directory_path() / (prefix + std::to_string(getpid()));
    fs::remove_all(work);
    fs::copy(Example{}.dir, work, fs::copy_options::recursive);
    const auto split = [](const std::string& line) {
        std::vector<std::string> f;
        std::stringstream ss(line);
        for (std::string x; std::getline(ss, x, ',');) f.push_back(x);
        return f;
    };
    /* the sums of the positions' numeric columns per node: "+/+" the portfolio, "type/+" a type, "type/currency" a leaf */
    std::ifstream positions(work / "data" / "positions.csv");
    std::string line;
    std::getline(positions, line);
    const std::vector<std::string> columns = split(line);
    std::map<std::string, std::map<std::string, double>> want;
    while (std::getline(positions, line)) {
        const std::vector<std::string> f = split(line);
        for (size_t c = 4; c < f.size() && c < columns.size(); ++c)
            for (const std::string& node : {std::string("+/+"), f[1] + "/+", f[1] + "/" + f[2]}) want[node][columns[c]] += std::stod(f[c]);
    }
    ASSERT_GT(want.size(), 5u);
    std::string program = slurp(work / "bond-portfolio.qv");
    for (const auto& [from, to] : {std::pair<std::string, std::string>{"FILESPREFIX='cube/files';",
                                                                       "FILESPREFIX='cube/files' QRYINSTVARS=YES" + priceOption +
                                                                           ";\n  HIERARCHY H (InstType Currency) ROLLUP_DATA=mkt.ru;"},
                                   {"LIBRARY out 'store';", "IMPORT TABLE mkt.ru FROM 'ru.csv' COLUMNS=(CCVAR $ 12, VALUE $ 12);\nLIBRARY out 'store';"},
                                   {"OUTPUT SIMSTAT=mkt.stat95 ALPHA=0.05;\n  CROSSCLASSVARS InstType;",
                                    "OUTPUT SIMSTAT=mkt.stat95 SUMMARY=mkt.sum ALPHA=0.05 HIERARCHY=H;\n  CROSSCLASSVARS InstType Currency;\n"
                                    "  QUERY 'By type and currency' InstType Currency;"},
                                   {"EXPORT TABLE mkt.stat95 TO 'cube/stat95.csv';",
                                    "EXPORT TABLE mkt.stat95 TO 'cube/stat95.csv';\nEXPORT TABLE mkt.sum TO 'cube/sum.csv';"}}) {
        const size_t at = program.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        program.replace(at, from.size(), to);
    }
    std::ofstream(work / "bond-portfolio.qv", std::ios::binary | std::ios::trunc) << program;
    std::ofstream(work / "ru.csv") << "CCVAR,VALUE\n" << table;
    /* a roll-up method the table may name: the largest of a type's currencies */
    std::ofstream(work / "bond.mth", std::ios::binary | std::ios::app)
        << "\nMETHOD RUMAX KIND=ROLLUP DESC='The largest currency';\n"
           "  array v[64];\n  do i = 1 to 64; v[i] = .; end;\n  _rollup_.getInputValues(., v);\n"
           "  m = .;\n  do i = 1 to 64; if v[i] ne . then do; if m = . or v[i] > m then m = v[i]; end; end;\n"
           "  _rollup_.setValue(., m);\nENDMETHOD;\n";
    std::ofstream(work / "environment" / "JQX_PROJECT_ITEM_METHOD_ROLLUP.csv", std::ios::binary)
        << "PARENT_NM,METHOD_ROLLUP_NM,INDEX\nBondRun,RUMAX,0\n";
    ASSERT_EQ(runCopy(work, env), 0) << slurp(work / "run.log") << slurp(work / "run.out");
    std::set<std::string> seen;
    for (const auto& r : csvRows(work / "cube" / "sum.csv")) {
        const std::string node = r.at("InstType") + "/" + r.at("Currency");
        SCOPED_TRACE(node);
        ASSERT_EQ(want.count(node), 1u);
        EXPECT_TRUE(seen.insert(node).second) << "one row per node";
        for (const auto& [name, sum] : want[node]) {
            ASSERT_EQ(r.count(name), 1u) << name;
            EXPECT_NEAR(csvNumber(r.at(name)), sum, 1e-9 * (1 + std::fabs(sum))) << name;
        }
    }
    EXPECT_EQ(seen.size(), want.size()) << "every node of the hierarchy";
    if (!::testing::Test::HasFailure()) fs::remove_all(work);
}

/* The hierarchy's nodes by plain sums and with the types by a roll-up method, priced by state and by position. */
const char* const kHierarchyTables[] = {"Currency,_SUM_\n", "Currency,_SUM_\nInstType,RUMAX\n"};

TEST(BondPortfolioInstVars, EveryNodeOfAHierarchyAnswersTheSumsOfItsPositions) {
    int n = 0;
    for (const char* table : kHierarchyTables)
        for (const std::string option : {"", " PRICEBY=POSITIONS"}) {
            SCOPED_TRACE(table + option);
            expectHierarchySums("bond-instvars-hier" + std::to_string(n++) + "-", "", option, table);
        }
}

/* The same on three Captains, each on a test host of its own. */
TEST(BondPortfolioInstVars, EveryNodeOfAHierarchyOnThreeCaptainsAnswersTheSumsOfItsPositions) {
    const std::string mpiexec = TWV_TEST_MPIEXEC;
    if (mpiexec.empty() || access(mpiexec.c_str(), X_OK) != 0) GTEST_SKIP() << "no mpiexec";
    qovgt::TestHosts net;
    std::string why;
    if (!net.up(4, &why)) GTEST_SKIP() << "no test hosts: " << why;
    const std::string env = hostsEnv(net, 4, mpiexec, TAVREL_NETNS_AGENT);
    int n = 0;
    for (const char* table : kHierarchyTables)
        for (const std::string option : {"", " PRICEBY=POSITIONS"}) {
            SCOPED_TRACE(table + option);
            expectHierarchySums("bond-instvars-hiergrid" + std::to_string(n++) + "-", env, option, table);
        }
}


}  // namespace

namespace {

/*
** The example on a grid of three ranks, each on a test host of its own:
** the two Captains share the states, the General joins their state blocks
** in state order, and every statistics table is the one the one-process run
** keeps as its reference, byte for byte.
*/
TEST(BondPortfolioQueryGrid, ThreeRanksOnThreeHostsGiveTheOneProcessTablesBitForBit) {
    const std::string mpiexec = TWV_TEST_MPIEXEC;
    qovgt::TestHosts net;
    const std::string missing = threeHostsMissing(&net, mpiexec);
    if (!missing.empty()) GTEST_SKIP() << missing;
    const fs::path grid = fs::temp_directory_path() / ("bondquery-grid-" + std::to_string(getpid()));
    const int rc = runExample(grid, threeHostEnv(net, mpiexec, TAVREL_NETNS_AGENT));
    ASSERT_EQ(rc, 0) << slurp(grid / "run.log") << slurp(grid / "run.out");
    for (const char* name : {"stat95", "stat99"}) {
        const std::string table = slurp(grid / "cube" / (std::string(name) + ".csv"));
        EXPECT_FALSE(table.empty()) << name;
        EXPECT_EQ(table, slurp(Example{}.dir / (std::string(name) + "-reference.csv"))) << name;
    }
    fs::remove_all(grid);
}

/*
** The query-side tables of a generated copy (12 bonds, 400 states of two
** horizons): SUMMARY, SIMVAL, BASECELL, SIMSTATTRANS and the per-state
** SIMDENS of the portfolio and of each instrument type, exported beside
** the cube.
*/
int runQueryTables(const fs::path& work, const std::string& env) {
    const std::string query =
        "TAVREL TASK=QUERY CUBE='cube/bonds';\n"
        "  OUTPUT SUMMARY=mkt.sum SIMVAL=mkt.val BASECELLS=mkt.bc SIMSTAT_TRANSPOSE=mkt.st SIMDENS=mkt.dens PLVECTOR;\n"
        "  CROSSCLASSVARS InstType InstID Currency;\n"
        "  QUERY 'Portfolio';\n  QUERY 'By instrument type' InstType;\nRUN;\nQUIT;\n";
    const int rc = runGeneratedQuery(work, env, 12, 400, 2, query, {"sum", "val", "bc", "st", "dens"});
    /*
    ** the portfolio and its two types: a SUMMARY and a SIMSTATTRANS row
    ** each, a SIMVAL row and a density point per state and horizon; a base
    ** row and a row per state and horizon of every bond
    */
    const std::pair<const char*, size_t> counts[] = {{"sum", 3}, {"val", 3 * 800}, {"bc", 12 * 801}, {"st", 3}, {"dens", 3 * 800}};
    for (const auto& [table, rows] : counts) EXPECT_EQ(csvRows(work / "cube" / (std::string(table) + ".csv")).size(), rows) << table;
    return rc;
}

/* The same tables on three ranks, each on a test host of its own, are the one-process tables byte for byte. */
TEST(BondPortfolioQueryGrid, QuerySideTablesOnThreeHostsAreTheOneProcessTables) {
    const std::string mpiexec = TWV_TEST_MPIEXEC;
    qovgt::TestHosts net;
    const std::string missing = threeHostsMissing(&net, mpiexec);
    if (!missing.empty()) GTEST_SKIP() << missing;
    expectGridTablesOfOneProcess(net, mpiexec, TAVREL_NETNS_AGENT, "bondqtables", runQueryTables, {"sum", "val", "bc", "st", "dens"});
}

}  // namespace

namespace {

/*
** A kernel estimate in SIMDENS: each group's curve belongs to the profit
** and loss of its states as the exported prices give it. The points run
** evenly over the values with equal margins, the density integrates to 1,
** its mean is the values' mean and the cumulative values rise to 1.
*/
TEST_F(BondPortfolioQuery, AKernelDensityOfEachGroupIsTheCurveOfItsProfitAndLoss) {
    ASSERT_FALSE(work.empty()) << "the example's run failed";
    std::map<std::string, std::map<int, double>> totals;
    for (const auto& r : csvRows(work / "cube" / "prices.csv")) {
        const int state = std::stoi(r.at("StateNumber"));
        for (const std::string& group : {std::string(), r.at("InstType")}) totals[group][state] += std::stod(r.at("VALUE"));
    }
    for (const char* kernel : {"NORMAL", "TRIANGULAR"}) {
        SCOPED_TRACE(kernel);
        std::string log;
        const std::string name = std::string("kernel") + kernel;
        fs::remove(work / "results" / (name + ".csv"));
        const int rc = query(name,
                             std::string("OUTPUT SIMDENS=res.k NDENSITY=64 KERNEL=") + kernel +
                                 ";\nCROSSCLASSVARS InstType;\nQUERY 'Portfolio'; QUERY 'By instrument type' InstType;",
                             &log, "EXPORT TABLE res.k TO 'results/" + name + ".csv';\n");
        ASSERT_EQ(rc, 0) << log;
        std::map<std::string, std::vector<std::map<std::string, std::string>>> rows;
        for (const auto& r : csvRows(work / "results" / (name + ".csv"))) {
            const std::string type = r.at("InstType");
            rows[totals.count(type) && !type.empty() ? type : ""].push_back(r);
        }
        ASSERT_EQ(rows.size(), totals.size());
        for (const auto& [group, t] : totals) {
            SCOPED_TRACE("group '" + group + "'");
            const auto& curve = rows[group];
            ASSERT_EQ(curve.size(), 64u);
            std::vector<double> pl;
            for (const auto& [state, value] : t)
                if (state > 0) pl.push_back(value - t.at(0));
            const auto [lo, hi] = std::minmax_element(pl.begin(), pl.end());
            double mean = 0;
            for (double v : pl) mean += v / pl.size();
            std::vector<double> x, f, F;
            for (const auto& r : curve) {
                x.push_back(std::stod(r.at("Profit")));
                f.push_back(r.at("PDF") == "." ? 0.0 : std::stod(r.at("PDF")));
                F.push_back(std::stod(r.at("CDF")));
            }
            const double span = *hi - *lo, step = (x[63] - x[0]) / 63;
            EXPECT_NEAR(x[0] + x[63], *lo + *hi, 1e-4 * span) << "equal margins";
            EXPECT_LT(x[0], *lo);
            double area = 0, first = 0;
            for (size_t i = 1; i < 64; ++i) {
                EXPECT_NEAR(x[i] - x[i - 1], step, 1e-4 * span) << i;
                EXPECT_GE(F[i], F[i - 1]) << i;
                area += step * (f[i] + f[i - 1]) / 2;
                first += step * (x[i] * f[i] + x[i - 1] * f[i - 1]) / 2;
            }
            EXPECT_NEAR(area, 1.0, 1e-2);
            EXPECT_NEAR(first, mean, 1e-2 * span) << "the curve's mean";
            EXPECT_NEAR(F[63], 1.0, 2e-2);
        }
    }
}

}  // namespace

namespace {

/*
** A P&L vector in SIMDENS gives each group's profit and loss per state as
** the exported prices give it: for every row, at its simulation time and
** state (_X_, the order of the states kept), Profit is the sum of the
** group's bonds' values in that state less their base-case sum, taken off
** once, and PLPct is that over the base-case sum in percent. Every state of
** every group and time has its row.
*/
void expectProfitsOfPrices(const fs::path& prices, const fs::path& table) {
    using Key = std::pair<std::string, std::string>;   /* simulation time, replication */
    std::map<std::string, std::map<Key, double>> sums;
    std::map<std::string, double> base;
    for (const auto& r : csvRows(prices))
        for (const std::string& group : {std::string("+"), r.at("InstType")}) {
            const double v = std::stod(r.at("VALUE"));
            if (r.at("StateNumber") == "0")
                base[group] += v;
            else
                sums[group][{r.at("SimulationTime"), r.at("SimulationReplication")}] += v;
        }
    const auto rows = csvRows(table);
    size_t want = 0;
    for (const auto& [group, s] : sums) want += s.size();
    ASSERT_EQ(rows.size(), want) << table;
    std::set<std::string> seen;
    for (const auto& r : rows) {
        const std::string group = r.at("InstType").empty() ? "+" : r.at("InstType");
        const Key key{r.at("SimulationTime"), r.at("_X_")};
        SCOPED_TRACE("group '" + group + "' time " + key.first + " state " + key.second);
        ASSERT_TRUE(sums.count(group) && sums[group].count(key));
        ASSERT_TRUE(seen.insert(group + "/" + key.first + "/" + key.second).second) << "one row per state";
        const double pl = sums[group][key] - base[group];
        EXPECT_TRUE(near(std::stod(r.at("Profit")), pl, 1e-9)) << r.at("Profit") << " " << pl;
        EXPECT_TRUE(near(std::stod(r.at("PLPct")), 100 * pl / std::fabs(base[group]), 1e-9)) << r.at("PLPct");
    }
}

TEST_F(BondPortfolioQuery, APlVectorGivesEachGroupsProfitOfEveryStateOnce) {
    ASSERT_FALSE(work.empty()) << "the example's run failed";
    std::string log;
    const int rc = query("plvector",
                         "OUTPUT SIMDENS=res.plv PLVECTOR; CROSSCLASSVARS InstType;\n"
                         "QUERY 'Portfolio'; QUERY 'By instrument type' InstType;",
                         &log, "EXPORT TABLE res.plv TO 'results/plv.csv';\n");
    ASSERT_EQ(rc, 0) << log;
    expectProfitsOfPrices(work / "cube" / "prices.csv", work / "results" / "plv.csv");
}

}  // namespace

namespace {

/*
** SIMDENS of a generated copy (12 bonds, 400 states, one horizon) as P&L
** vectors and as normal-kernel estimates with 64 points, for the portfolio
** and by instrument type, on a cube shared by state or kept by position;
** options (a percentile rule) go into both OUTPUT statements. On one
** process a cube kept by position is priced and queried by state.
*/
int runDensities(const fs::path& work, const std::string& env, bool byPosition, const std::string& options = "",
                 int32_t horizons = 1) {
    const std::string query =
        "TAVREL TASK=QUERY CUBE='cube/bonds';\n"
        "  OUTPUT SIMDENS=mkt.pl PLVECTOR" + options + ";\n"
        "  CROSSCLASSVARS InstType;\n"
        "  QUERY 'Portfolio';\n  QUERY 'By instrument type' InstType;\nRUN;\n"
        "  OUTPUT SIMDENS=mkt.kd NDENSITY=64 KERNEL=NORMAL" + options + ";\n"
        "  CROSSCLASSVARS InstType;\n"
        "  QUERY 'Portfolio';\n  QUERY 'By instrument type' InstType;\nRUN;\nQUIT;\n";
    if (!byPosition) return runGeneratedQuery(work, env, 12, 400, horizons, query, {"pl", "kd"});
    return runGeneratedQuery(work, env, 12, 400, horizons, query, {"pl", "kd"}, "FILESPREFIX='cube/files';",
                             "FILESPREFIX='cube/files' PRICEBY=POSITIONS;");
}

/*
** Two SIMDENS tables alike: each group's rows in the same order (the groups
** of a cube by position come in the order the Captains send them), every
** text equal and every number to 1e-9 of its size (the sums of a set's
** bonds are added in another order when the bonds are dealt to the
** Captains).
*/
void expectSameDensities(const fs::path& a, const fs::path& b, const std::string& table, size_t rows) {
    SCOPED_TRACE(table);
    using Row = std::map<std::string, std::string>;
    auto byGroup = [](const std::vector<Row>& t) {
        std::map<std::string, std::vector<Row>> g;
        for (const Row& r : t) g[r.at("InstType")].push_back(r);
        return g;
    };
    const auto x = csvRows(a / "cube" / (table + ".csv")), y = csvRows(b / "cube" / (table + ".csv"));
    ASSERT_EQ(x.size(), rows);
    ASSERT_EQ(y.size(), rows);
    const auto gx = byGroup(x), gy = byGroup(y);
    ASSERT_EQ(gx.size(), 3u);
    for (const auto& [group, want] : gx) {
        ASSERT_TRUE(gy.count(group)) << group;
        const std::vector<Row>& got = gy.at(group);
        ASSERT_EQ(got.size(), want.size()) << group;
        for (size_t i = 0; i < want.size(); ++i)
            for (const auto& [column, value] : want[i]) {
                SCOPED_TRACE("group " + group + " row " + std::to_string(i) + " " + column);
                ASSERT_TRUE(got[i].count(column));
                const std::string& other = got[i].at(column);
                char* end = nullptr;
                const double u = std::strtod(value.c_str(), &end);
                if (value.empty() || *end != '\0') {
                    EXPECT_EQ(other, value);
                    continue;
                }
                EXPECT_NEAR(std::stod(other), u, 1e-9 * (std::fabs(u) + 1e-6)) << other << " " << value;
            }
    }
}

/*
** Without a percentile rule the estimates take the client's default rule
** 1, which the Captains of a cube by position take too: the tables are
** those of PCTLDEF=1, byte for byte, and PCTLDEF=5 gives other estimates
** (their bandwidth reads the quartiles) with the same P&L vectors.
*/
TEST(BondPortfolioDensity, WithoutAPercentileRuleTheEstimatesTakeTheClientsDefaultRule) {
    const std::string id = std::to_string(getpid());
    const fs::path plain = fs::temp_directory_path() / ("bonddens-plain-" + id);
    const fs::path one = fs::temp_directory_path() / ("bonddens-rule1-" + id);
    const fs::path five = fs::temp_directory_path() / ("bonddens-rule5-" + id);
    ASSERT_EQ(runDensities(plain, "", false), 0) << slurp(plain / "run.log");
    ASSERT_EQ(runDensities(one, "", false, " PCTLDEF=1"), 0) << slurp(one / "run.log");
    ASSERT_EQ(runDensities(five, "", false, " PCTLDEF=5"), 0) << slurp(five / "run.log");
    for (const char* t : {"pl", "kd"}) {
        const std::string name = std::string(t) + ".csv";
        EXPECT_FALSE(slurp(plain / "cube" / name).empty()) << name;
        EXPECT_EQ(slurp(plain / "cube" / name), slurp(one / "cube" / name)) << name;
    }
    EXPECT_EQ(slurp(five / "cube" / "pl.csv"), slurp(one / "cube" / "pl.csv"));
    EXPECT_NE(slurp(five / "cube" / "kd.csv"), slurp(one / "cube" / "kd.csv")) << "the rule reaches the estimates";
    fs::remove_all(plain);
    fs::remove_all(one);
    fs::remove_all(five);
}

/*
** Kept by position on three ranks on three hosts, the bonds dealt to two
** Captains, each set's densities computed on the Captain that merged it,
** for each of two horizons: the densities of the cube shared by state on
** one process, and in both the P&L vectors' profits are those of the
** exported prices.
*/
TEST(BondPortfolioDensityGrid, ByPositionThreeRanksOnThreeHostsGiveTheDensitiesByState) {
    const std::string mpiexec = TWV_TEST_MPIEXEC;
    qovgt::TestHosts net;
    const std::string missing = threeHostsMissing(&net, mpiexec);
    if (!missing.empty()) GTEST_SKIP() << missing;
    const std::string id = std::to_string(getpid());
    const fs::path state = fs::temp_directory_path() / ("bonddens-state-" + id);
    const fs::path grid = fs::temp_directory_path() / ("bonddens-grid-" + id);
    ASSERT_EQ(runDensities(state, "", false, "", 2), 0) << slurp(state / "run.log");
    ASSERT_EQ(runDensities(grid, threeHostEnv(net, mpiexec, TAVREL_NETNS_AGENT), true, "", 2), 0)
        << slurp(grid / "run.log") << slurp(grid / "run.out");
    expectSameDensities(state, grid, "pl", 3 * 2 * 400);
    expectProfitsOfPrices(state / "cube" / "prices.csv", state / "cube" / "pl.csv");
    expectProfitsOfPrices(grid / "cube" / "prices.csv", grid / "cube" / "pl.csv");
    expectSameDensities(state, grid, "kd", 3 * 2 * 64);
    fs::remove_all(state);
    fs::remove_all(grid);
}

}  // namespace

namespace {

/*
** SIMVAL of a generated copy (12 bonds, 40 states of two horizons) for the
** portfolio, by currency and by bond, on a cube shared by state or kept by
** position (where the grid streams the table itself).
*/
int runSimVals(const fs::path& work, const std::string& env, bool byPosition) {
    const std::string query =
        "TAVREL TASK=QUERY CUBE='cube/bonds';\n"
        "  OUTPUT SIMVAL=mkt.val;\n"
        "  CROSSCLASSVARS InstType InstID Currency;\n"
        "  QUERY 'Portfolio';\n  QUERY 'By currency' Currency;\n  QUERY 'By bond' InstID;\nRUN;\nQUIT;\n";
    if (!byPosition) return runGeneratedQuery(work, env, 12, 40, 2, query, {"val"});
    return runGeneratedQuery(work, env, 12, 40, 2, query, {"val"}, "FILESPREFIX='cube/files';",
                             "FILESPREFIX='cube/files' PRICEBY=POSITIONS;");
}

/*
** A SIMVAL table against the exported prices: every set (its class-variable
** columns, '+' for all) has one row per horizon and replication, each set's
** rows in replication order, its value column (named valueColumn) the sum of
** the set's bonds' values in that state and PL that less their base-case
** sum. The sets in the order the table gives them.
*/
std::vector<std::string> expectSimValsOfPrices(const fs::path& work, const std::string& valueColumn) {
    const char* classes[] = {"InstType", "InstID", "Currency"};
    using Key = std::tuple<std::string, std::string, std::string>;   /* set, time, replication */
    std::map<Key, double> sums;
    std::map<std::string, double> base;
    for (const auto& r : csvRows(work / "cube" / "prices.csv"))
        for (int mask = 0; mask < 8; ++mask) {
            std::string set;
            for (int c = 0; c < 3; ++c) set += ((mask >> c) & 1 ? r.at(classes[c]) : "+") + "|";
            const double v = std::stod(r.at("VALUE"));
            if (r.at("StateNumber") == "0")
                base[set] += v;
            else
                sums[{set, r.at("SimulationTime"), r.at("SimulationReplication")}] += v;
        }
    std::vector<std::string> order;
    std::map<std::string, std::map<std::string, int>> next;
    const auto rows = csvRows(work / "cube" / "val.csv");
    EXPECT_EQ(rows.size(), (1u + 3u + 12u) * 2u * 40u);
    for (const auto& r : rows) {
        std::string set;
        for (const char* c : classes) set += r.at(c) + "|";
        if (order.empty() || order.back() != set) order.push_back(set);
        const std::string time = r.at("SimulationTime"), rep = r.at("SimulationReplication");
        SCOPED_TRACE("set " + set + " time " + time + " replication " + rep);
        EXPECT_EQ(std::stoi(rep), ++next[set][time]) << "replications in order";
        const auto at = sums.find({set, time, rep});
        if (at == sums.end() || !r.count(valueColumn)) {
            ADD_FAILURE() << "no such set and state, or no column " << valueColumn;
            continue;
        }
        EXPECT_TRUE(near(std::stod(r.at(valueColumn)), at->second, 1e-12)) << r.at(valueColumn);
        EXPECT_TRUE(near(std::stod(r.at("PL")), at->second - base[set], 1e-9)) << r.at("PL");
    }
    return order;
}

/*
** Kept by position on three ranks on three hosts the grid streams SIMVAL:
** its rows are those of the cube shared by state on one process, the value
** column named after the output variable (VALUE) where the table written
** by the client names it Value, and its sets come as the Captains merged
** them (the stream is written as it arrives): the same sets, each whole,
** in an order of their own.
*/
TEST(BondPortfolioSimValGrid, ByPositionThreeRanksOnThreeHostsGiveTheValuesOfTheSetsByState) {
    const std::string mpiexec = TWV_TEST_MPIEXEC;
    qovgt::TestHosts net;
    const std::string missing = threeHostsMissing(&net, mpiexec);
    if (!missing.empty()) GTEST_SKIP() << missing;
    const std::string id = std::to_string(getpid());
    const fs::path state = fs::temp_directory_path() / ("bondsimval-state-" + id);
    const fs::path grid = fs::temp_directory_path() / ("bondsimval-grid-" + id);
    ASSERT_EQ(runSimVals(state, "", false), 0) << slurp(state / "run.log");
    ASSERT_EQ(runSimVals(grid, threeHostEnv(net, mpiexec, TAVREL_NETNS_AGENT), true), 0)
        << slurp(grid / "run.log") << slurp(grid / "run.out");
    std::vector<std::string> byState, byPosition;
    {
        SCOPED_TRACE("by state");
        byState = expectSimValsOfPrices(state, "Value");
    }
    {
        SCOPED_TRACE("by position");
        byPosition = expectSimValsOfPrices(grid, "VALUE");
    }
    EXPECT_EQ(byState.size(), 16u) << "each set's rows together";
    EXPECT_EQ(std::set<std::string>(byState.begin(), byState.end()), std::set<std::string>(byPosition.begin(), byPosition.end()));
    EXPECT_EQ(byPosition.size(), byState.size()) << "each set's rows together";
    fs::remove_all(state);
    fs::remove_all(grid);
}

}  // namespace

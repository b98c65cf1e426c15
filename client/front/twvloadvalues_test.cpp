/*
** A LOAD_VALUES run through quvirel: a cube built from instrument values
** the user supplies (the INPUT statement's table: one base row, then NREPS
** rows per horizon for each instrument), on one process and on three test
** hosts (two Captains). Every ALLPRICE row's value is
** the table's value for its instrument, horizon and replication, which the
** test computes itself, and a QUERY on the cube gives them back by
** instrument and in total.
*/
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "bond-portfolio/bondrun_test.h"
#include "testgrid/netns.h"

namespace {

namespace fs = std::filesystem;
using namespace bondrun;

/* The environment of the run: a project whose instrument type prices nothing itself. */
const char* const kFiles[][2] = {
    {"environment/JQX_VARIABLE.csv",
     "VARIABLE_NM,LABEL_TXT,KIND_CD,DATATYPE_CD,ROLE_CD,VAR_LENGTH,CURRENCY_CD\n"
     "InstId,Position identifier,K2,D2,R3,8,\nInstType,Instrument type,K2,D2,R3,32,\n"
     "Notional,Face amount,K1,D1,R3,8,\nRate,Annual yield,K1,D1,R321,8,EUR\n"},
    {"environment/JQX_INSTRUMENT.csv", "INSTRUMENT_NM,LABEL_TXT\nANNUAL,Annual coupon bond\n"},
    {"environment/JQX_INSTRUMENT_ITEM_METHOD.csv", "PARENT_NM,INST_ITEM_METHOD_NM,INST_ITEM_METHOD_ACTION_CD\nANNUAL,Bond,A01\n"},
    {"environment/JQX_INSTRUMENT_ITEM_VARIABLE.csv", "PARENT_NM,INST_ITEM_VARIABLE_NM\nANNUAL,Notional\n"},
    {"environment/JQX_DS_INSTRUMENT.csv", "INSTDATA_NM,LABEL_TXT,DATA_SET_FORMAT,DATA_SET_NM,LIBREF_NM\nPORTFOLIO,Bonds,FT1,POSITIONS,MKT\n"},
    {"environment/JQX_DS_INSTRUMENT_ITEM.csv",
     "PARENT_NM,INSTDATA_ITEM_NM,YXU_NM\nPORTFOLIO,InstId,INSTID\nPORTFOLIO,InstType,INSTTYPE\nPORTFOLIO,Notional,NOTIONAL\n"},
    {"environment/JQX_DS_MARKET.csv", "MARKETDATA_NM,LABEL_TXT,DATA_SET_TYPE,DATA_SET_NM,LIBREF_NM\nBASECASE,Base yield,T1,BASECASE,MKT\n"},
    {"environment/JQX_DS_MARKET_ITEM.csv", "PARENT_NM,MARKETDATA_ITEM_NM,YXU_NM\nBASECASE,Rate,RATE\n"},
    {"environment/JQX_PROJECT.csv", "PROJECT_NM,LABEL_TXT,CURRENCY_CD\nLvRun,Loaded bond values,EUR\n"},
    {"environment/JQX_PROJECT_ITEM_INPUTDS.csv", "PARENT_NM,INPUTDS_NM,INDEX\nLvRun,PORTFOLIO,0\nLvRun,BASECASE,1\n"},
    {"lv.mth", "METHOD Bond KIND=PRICE DESC='Bond';\n  BEGINBLOCK MAIN;\n    _value_ = notional / (1 + rate);\n  ENDBLOCK;\nENDMETHOD;\n"},
    {"data/basecase.csv", "DATE,RATE\n23742,0.04\n"},
};

constexpr int kInstruments = 3;

/* The run's date, a Thursday, and its horizons counted in weekdays: Friday, then Monday. */
constexpr double kRunDate = 24478;
const double kHorizonDates[] = {24479, 24482};

/* The supplied value of instrument i (from 1) at horizon h and replication r; h = 0 is its base row. */
double suppliedValue(int i, int h, int r) { return h == 0 ? 100.0 * i + 0.5 : 100.0 * i + 10.0 * h + r + 0.25; }

/* The INPUT table: per instrument its base row, then horizons 1..H with replications 1..nreps each. */
std::string valuesTable(int nreps, int horizons) {
    std::string t = "INSTID,INSTTYPE,SIMULATIONTIME,SIMULATIONREPLICATION,VALUE\n";
    for (int i = 1; i <= kInstruments; ++i) {
        const std::string id = "B" + std::to_string(i) + ",ANNUAL,";
        t += id + "0,0," + std::to_string(suppliedValue(i, 0, 0)) + "\n";
        for (int h = 1; h <= horizons; ++h)
            for (int r = 1; r <= nreps; ++r)
                t += id + std::to_string(h) + "," + std::to_string(r) + "," + std::to_string(suppliedValue(i, h, r)) + "\n";
    }
    return t;
}

/* The positions kept with the cube, in another order than the values, and one (B4) without values. */
const char kPositions[] = "INSTID,INSTTYPE,NOTIONAL\nB3,ANNUAL,3000\nB1,ANNUAL,1000\nB4,ANNUAL,4000\nB2,ANNUAL,2000\n";
/* The row number of each kept position by instrument (B1 to B3). */
const int kPositionNumber[] = {2, 4, 1};

struct Case {
    const char* name;
    int nreps, horizons;
    const char* input;         /* the INPUT statement's options after VALUES= */
    bool kept;                 /* the positions kept with the cube (DISTRIBUTE_POSITIONS=YES) */
    bool mitigation = false;   /* with the MITDATA= table kMitigations */
    bool postLoad = false;     /* the instrument type has the position-level method kShift */
};

/* The position-level method of a post-load run: each state's loaded value moved up by kShiftBy. */
constexpr double kShiftBy = 1000;
const char kShift[] =
    "METHOD Shift KIND=POSTLOAD DESC='Shift';\n  BEGINBLOCK MAIN;\n    _value_ = _value_ + 1000;\n"
    "  ENDBLOCK;\nENDMETHOD;\n";

/*
** The mitigation table of a kept run: B1 with B2 (both have values), B3
** with B4 (B4 has none), an exposure B5 and a collateral B9 that the
** portfolio does not hold (no id is an exposure in one row and a
** collateral in another).
*/
const char kMitigations[] = "EXPOSUREID,MITIGANTID\nB1,B2\nB3,B4\nB5,B2\nB1,B9\n";

std::string script(const Case& c) {
    std::string s = "LIBRARY risk '.';\nLIBRARY mkt 'data';\n"
                    "IMPORT ENVIRONMENT risk.lvbonds FROM 'environment' METHODS='lv.mth';\n"
                    "IMPORT TABLE mkt.basecase FROM 'data/basecase.csv';\n"
                    "IMPORT TABLE mkt.vals FROM 'data/values.csv' COLUMNS=(INSTID $ 8, INSTTYPE $ 32);\n";
    if (c.kept) s += "IMPORT TABLE mkt.positions FROM 'data/positions.csv' COLUMNS=(INSTID $ 8, INSTTYPE $ 32);\n";
    if (c.mitigation) s += "IMPORT TABLE mkt.mits FROM 'data/mits.csv' COLUMNS=(EXPOSUREID $ 8, MITIGANTID $ 8);\n";
    s += "LIBRARY out 'store';\nLIBRARY _riskcur 'riskcur';\n"
         "VEOEXPORT ENV=risk.lvbonds ITEMSTORELOCATION=out ONLY=(PROJECT DATA);\nQUIT;\n"
         "TAVREL TASK=LOAD_VALUES EXPPROJLIB=out PROJECT=LVRUN CUBE='cube/lv' OUTALLPRICE=mkt.prices FILESPREFIX='cube/files'"
         " RUNDATE='07JAN2027'd";
    if (c.kept) s += " INSTDATA=mkt.positions DISTRIBUTE_POSITIONS=YES";
    if (c.mitigation) s += " MITDATA=mkt.mits";
    s += ";\n  INPUT VALUES=mkt.vals " + std::string(c.input) + ";\n  CROSSCLASSVARS InstType InstID;\nRUN;\nQUIT;\n"
         "EXPORT TABLE mkt.prices TO 'cube/prices.csv';\n";
    /* a cube with mitigation rows is not queried here */
    if (c.mitigation) return s;
    return s + "TAVREL TASK=QUERY CUBE='cube/lv';\n  OUTPUT SIMVAL=mkt.vals2;\n  CROSSCLASSVARS InstType InstID;\n"
               "  QUERY 'Portfolio';\n  QUERY 'By instrument' InstID;\nRUN;\nQUIT;\nEXPORT TABLE mkt.vals2 TO 'cube/simval.csv';\n";
}

/* The program's copy at work with the settings env: the exit status. */
int runLoad(const fs::path& work, const Case& c, const std::string& env) {
    fs::remove_all(work);
    for (const auto& f : kFiles) {
        fs::create_directories((work / f[0]).parent_path());
        std::ofstream(work / f[0], std::ios::binary) << f[1];
    }
    std::string values = valuesTable(c.nreps, c.horizons);
    /* with kept positions, an instrument that has values but no position (B9) */
    if (c.kept) {
        values += "B9,ANNUAL,0,0,900\n";
        for (int h = 1; h <= c.horizons; ++h)
            for (int r = 1; r <= c.nreps; ++r) values += "B9,ANNUAL," + std::to_string(h) + "," + std::to_string(r) + ",901\n";
        std::ofstream(work / "data" / "positions.csv", std::ios::binary) << kPositions;
    }
    std::ofstream(work / "data" / "values.csv", std::ios::binary) << values;
    if (c.mitigation) {
        std::ofstream(work / "environment" / "JQX_VARIABLE.csv", std::ios::binary | std::ios::app)
            << "ExposureID,Exposure of a mitigation,K2,D2,R12,8,\nMitigantID,Mitigant of a mitigation,K2,D2,R12,8,\n";
        std::ofstream(work / "data" / "mits.csv", std::ios::binary) << kMitigations;
    }
    if (c.postLoad) {
        std::ofstream(work / "environment" / "JQX_INSTRUMENT_ITEM_METHOD.csv", std::ios::binary | std::ios::app)
            << "ANNUAL,Shift,A02\n";
        std::ofstream(work / "lv.mth", std::ios::binary | std::ios::app) << kShift;
    }
    std::ofstream(work / "lv.qv", std::ios::binary) << script(c);
    for (const char* d : {"store", "riskcur", "cube/files"}) fs::create_directories(work / d);
    const std::string command = "cd '" + work.string() + "' && " + env + " timeout 300 '" + QUVIREL_PROGRAM +
                                "' --log run.log lv.qv > run.out 2>&1";
    return std::system(command.c_str());
}

/* The price rows by (InstID, SimulationTime, SimulationReplication; 0 0 for the base case), each a map of column to text. */
using PriceRows = std::map<std::tuple<std::string, int, int>, std::map<std::string, std::string>>;
PriceRows priceRows(const fs::path& work) {
    PriceRows out;
    const std::vector<std::vector<std::string>> rows = bondex::rows((work / "cube" / "prices.csv").string());
    if (rows.empty()) return out;
    const std::vector<std::string>& head = rows[0];
    for (size_t r = 1; r < rows.size(); ++r) {
        std::map<std::string, std::string> row;
        for (size_t c = 0; c < head.size() && c < rows[r].size(); ++c) row[head[c]] = rows[r][c];
        const bool base = row["StateNumber"] == "0";
        out[{row["InstID"], base ? 0 : std::stoi(row["SimulationTime"]), base ? 0 : std::stoi(row["SimulationReplication"])}] = row;
    }
    return out;
}

/*
** The QUERY on the written cube: per instrument and state its supplied
** value, and for all instruments their sum.
*/
void expectQueriedValues(const fs::path& work, const Case& c) {
    std::map<std::tuple<std::string, int, int>, double> got;
    const std::vector<std::vector<std::string>> rows = bondex::rows((work / "cube" / "simval.csv").string());
    ASSERT_FALSE(rows.empty()) << slurp(work / "run.log");
    const std::vector<std::string>& head = rows[0];
    for (size_t r = 1; r < rows.size(); ++r) {
        std::map<std::string, std::string> row;
        for (size_t k = 0; k < head.size() && k < rows[r].size(); ++k) row[head[k]] = rows[r][k];
        /* on a grid the Captains write the table (SIMVAL2): its value column is the output variable's */
        const std::string value = row.count("Value") != 0 ? row["Value"] : row["VALUE"];
        got[{row["InstID"], std::stoi(row["SimulationTime"]), std::stoi(row["SimulationReplication"])}] = std::stod(value);
    }
    EXPECT_EQ(got.size(), static_cast<size_t>((kInstruments + 1) * c.nreps * c.horizons)) << slurp(work / "cube" / "simval.csv");
    for (int h = 1; h <= c.horizons; ++h)
        for (int r = 1; r <= c.nreps; ++r) {
            double sum = 0;
            for (int i = 1; i <= kInstruments; ++i) {
                const auto at = got.find({"B" + std::to_string(i), h, r});
                ASSERT_NE(at, got.end()) << i << " " << h << " " << r;
                EXPECT_DOUBLE_EQ(at->second, suppliedValue(i, h, r)) << i << " " << h << " " << r;
                sum += suppliedValue(i, h, r);
            }
            const auto all = got.find({"+", h, r});
            ASSERT_NE(all, got.end()) << h << " " << r;
            EXPECT_NEAR(all->second, sum, 1e-9 * sum) << h << " " << r;
        }
}

/*
** One row per instrument in the base case and in every state, each holding
** its supplied value; numbered is false where the rows were dealt over
** several Captains, which cannot number them (-1).
*/
void expectSuppliedValues(const fs::path& work, const Case& c, bool numbered) {
    const PriceRows rows = priceRows(work);
    ASSERT_EQ(rows.size(), static_cast<size_t>(kInstruments * (1 + c.nreps * c.horizons)))
        << slurp(work / "cube" / "prices.csv") << slurp(work / "run.log");
    for (int i = 1; i <= kInstruments; ++i)
        for (int h = 0; h <= c.horizons; ++h)
            for (int r = h == 0 ? 0 : 1; r <= (h == 0 ? 0 : c.nreps); ++r) {
                const std::string id = "B" + std::to_string(i);
                SCOPED_TRACE(id + " horizon " + std::to_string(h) + " replication " + std::to_string(r));
                const auto at = rows.find({id, h, r});
                ASSERT_NE(at, rows.end());
                const auto& row = at->second;
                EXPECT_DOUBLE_EQ(std::stod(row.at("ReturnedValue")), suppliedValue(i, h, r));
                EXPECT_DOUBLE_EQ(std::stod(row.at("VALUE")), suppliedValue(i, h, r)) << "no holding, no conversion";
                const std::string number = c.kept ? std::to_string(kPositionNumber[i - 1]) : numbered ? std::to_string(i) : "-1";
                EXPECT_EQ(row.at("InstNumber"), number);
                EXPECT_EQ(row.at("InstType"), "ANNUAL");
                EXPECT_EQ(row.at("StateNumber"), std::to_string(h == 0 ? 0 : c.horizons * (r - 1) + h));
                EXPECT_DOUBLE_EQ(csvDays(row.at("_date_")), h == 0 ? kRunDate : kHorizonDates[h - 1])
                    << "the horizon's date";
            }
    EXPECT_TRUE(fs::exists(work / "cube" / "lv.rskcdesc")) << slurp(work / "run.log");
    if (!c.mitigation) expectQueriedValues(work, c);
}

/*
** NREPS 1 with one horizon, and NREPS 2 with two horizons (the values of
** a state are found by horizon and replication in the instrument's
** record): one process gives every row its supplied value; on three test
** hosts, where two Captains share the instruments, the rows are the same.
*/
TEST(LoadValuesRun, EveryInstrumentsSuppliedValuesAreItsPricesInTheBaseCaseAndEveryStateOnOneProcessAndOnThreeHosts) {
    const Case cases[] = {
        {"one horizon", 1, 1, "NREPS=1 HORIZON=1", false},
        {"two horizons of two replications", 2, 2, "NREPS=2 HORIZON=(1 2)", false},
    };
    const fs::path base = fs::temp_directory_path() / ("loadvalues-" + std::to_string(getpid()));
    PriceRows last;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path one = base / "one";
        ASSERT_EQ(runLoad(one, c, ""), 0) << slurp(one / "run.log");
        expectSuppliedValues(one, c, true);
        last = priceRows(one);
    }

    const std::string mpiexec = TWV_TEST_MPIEXEC;
    qovgt::TestHosts net;
    const std::string missing = threeHostsMissing(&net, mpiexec);
    if (!missing.empty()) {
        fs::remove_all(base);
        GTEST_SKIP() << missing;
    }
    const Case& shared = cases[1];
    const fs::path grid = base / "grid";
    ASSERT_EQ(runLoad(grid, shared, threeHostEnv(net, mpiexec, TAVREL_NETNS_AGENT)), 0)
        << slurp(grid / "run.log") << slurp(grid / "run.out");
    expectSuppliedValues(grid, shared, false);
    /* the rows are the one process's but for the numbers */
    PriceRows unnumbered = priceRows(grid);
    for (auto* rows : {&unnumbered, &last})
        for (auto& [key, row] : *rows) row.erase("InstNumber");
    EXPECT_EQ(unnumbered, last);
    fs::remove_all(base);
}

/*
** A LOAD_VALUES step has no query phase: its QUERY statements are ignored
** with note 413 and a statistics table it names stays without rows, while
** the step still loads the supplied values into its cube and ends 0.
*/
TEST(LoadValuesRun, AStepWithQueriesAndAStatisticsTableLoadsItsValuesAndRunsNoQuery) {
    const Case c{"with queries", 1, 1, "NREPS=1 HORIZON=1", false};
    const fs::path work = fs::temp_directory_path() / ("loadvalues-queries-" + std::to_string(getpid()));
    ASSERT_EQ(runLoad(work, c, ""), 0) << slurp(work / "run.log");
    /* the same step again on a new cube, with a statistics table and a query of its own */
    ASSERT_TRUE(edit(work / "lv.qv",
                     "INPUT VALUES=mkt.vals NREPS=1 HORIZON=1;\n  CROSSCLASSVARS InstType InstID;\nRUN;",
                     "INPUT VALUES=mkt.vals NREPS=1 HORIZON=1;\n  OUTPUT SIMSTAT=mkt.lstat;\n"
                     "  CROSSCLASSVARS InstType InstID;\n  QUERY 'Portfolio';\nRUN;"));
    std::ofstream(work / "lv.qv", std::ios::binary | std::ios::app) << "EXPORT TABLE mkt.lstat TO 'cube/lstat.csv';\n";
    fs::remove_all(work / "cube");
    fs::create_directories(work / "cube" / "files");
    const std::string command =
        "cd '" + work.string() + "' && timeout 300 '" + QUVIREL_PROGRAM + "' --log run.log lv.qv > run.out 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << slurp(work / "run.log");
    const std::string log = slurp(work / "run.log");
    EXPECT_NE(log.find("[975-413]"), std::string::npos) << log;
    EXPECT_EQ(log.find("not available"), std::string::npos) << log;
    expectSuppliedValues(work, c, true);
    EXPECT_LE(bondex::rows((work / "cube" / "lstat.csv").string()).size(), 1u) << "no statistics row";
    if (!HasFailure()) fs::remove_all(work);
}

/*
** Case c (kept positions) on one process, then on three test hosts when
** they can be set up: each load ends 0 and keeps the supplied values, its
** log passes the checks (oneNotes on one process, gridNotes on the hosts),
** and both give the same rows.
*/
template <class OneNotes, class GridNotes>
void loadKeptOnOneAndThreeHosts(const fs::path& base, const Case& c, OneNotes oneNotes, GridNotes gridNotes) {
    const fs::path one = base / "one";
    ASSERT_EQ(runLoad(one, c, ""), 0) << slurp(one / "run.log");
    expectSuppliedValues(one, c, true);
    oneNotes(slurp(one / "run.log"));

    const std::string mpiexec = TWV_TEST_MPIEXEC;
    qovgt::TestHosts net;
    const std::string missing = threeHostsMissing(&net, mpiexec);
    if (!missing.empty()) {
        fs::remove_all(base);
        GTEST_SKIP() << missing;
    }
    const fs::path grid = base / "grid";
    ASSERT_EQ(runLoad(grid, c, threeHostEnv(net, mpiexec, TAVREL_NETNS_AGENT)), 0)
        << slurp(grid / "run.log") << slurp(grid / "run.out");
    expectSuppliedValues(grid, c, true);
    gridNotes(slurp(grid / "run.log"));
    EXPECT_EQ(priceRows(grid), priceRows(one));
    fs::remove_all(base);
}

/*
** Kept positions: the value rows find their positions by InstID (in
** another order, on whichever Captain holds the position), take the
** position's row number and class values; a value row without a position
** is dropped with a message, and a position without values is counted in
** a warning. On three test hosts the rows are the one process's.
*/
TEST(LoadValuesRun, ValueRowsOfKeptPositionsFindTheirPositionsByIdOnOneProcessAndOnThreeHosts) {
    const Case c{"kept positions", 2, 1, "NREPS=2 HORIZON=1", true};
    const fs::path base = fs::temp_directory_path() / ("loadvalues-kept-" + std::to_string(getpid()));
    const auto unmatchedRow = [](const std::string& log) {
        EXPECT_NE(log.find("The value row for the instrument 'B9"), std::string::npos) << log;
    };
    loadKeptOnOneAndThreeHosts(base, c,
                               [&](const std::string& log) {
                                   unmatchedRow(log);
                                   EXPECT_NE(log.find("Only 3 of 4 positions had prices in the values data"),
                                             std::string::npos) << log;
                               },
                               unmatchedRow);
}

/*
** Kept positions with a mitigation table: its rows reach the grid with the
** run. The pair whose positions both have values is looked at for its
** mitigation method (the environment has none, so its exposure is named);
** the pair whose collateral has no values is kept and changes nothing; the
** exposure and the collateral the portfolio does not hold are named and
** counted. Every value stays the supplied one, on one process and on three
** test hosts.
*/
TEST(LoadValuesRun, AMitigationTableOfKeptPositionsReachesTheGridAndLeavesTheSuppliedValuesOnOneProcessAndOnThreeHosts) {
    Case c{"kept positions with mitigation", 2, 1, "NREPS=2 HORIZON=1", true};
    c.mitigation = true;
    const fs::path base = fs::temp_directory_path() / ("loadvalues-mit-" + std::to_string(getpid()));
    const auto expectNotes = [](const std::string& log) {
        EXPECT_NE(log.find("No mitigation method was found for the exposure 'B1'"), std::string::npos) << log;
        EXPECT_EQ(log.find("No mitigation method was found for the exposure 'B3'"), std::string::npos) << log;
        EXPECT_NE(log.find("Unable to perform mitigation number 3 as the exposure 'B5' is not in the portfolio."),
                  std::string::npos) << log;
        EXPECT_NE(log.find("Unable to perform mitigation number 4 as the collateral 'B9' is not in the portfolio."),
                  std::string::npos) << log;
        EXPECT_NE(log.find("The mitigation of 1 instruments was not done because the exposure instrument is not in the portfolio."),
                  std::string::npos) << log;
    };
    loadKeptOnOneAndThreeHosts(base, c, expectNotes, expectNotes);
}

/*
** A project whose instrument type has a position-level method: the method
** runs over every loaded value, in the base case and in every state, and
** the ALLPRICE rows hold what it made of them, on one process and on three
** test hosts.
*/
TEST(LoadValuesRun, APositionLevelMethodOfTheTypeRunsOverEveryLoadedValueOnOneProcessAndOnThreeHosts) {
    Case c{"position-level method", 2, 2, "NREPS=2 HORIZON=(1 2)", false};
    c.postLoad = true;
    const fs::path base = fs::temp_directory_path() / ("loadvalues-pl-" + std::to_string(getpid()));
    const auto expectShifted = [&](const fs::path& work) {
        const PriceRows rows = priceRows(work);
        ASSERT_EQ(rows.size(), static_cast<size_t>(kInstruments * (1 + c.nreps * c.horizons)))
            << slurp(work / "cube" / "prices.csv") << slurp(work / "run.log");
        for (int i = 1; i <= kInstruments; ++i)
            for (int h = 0; h <= c.horizons; ++h)
                for (int r = h == 0 ? 0 : 1; r <= (h == 0 ? 0 : c.nreps); ++r) {
                    const std::string id = "B" + std::to_string(i);
                    SCOPED_TRACE(id + " horizon " + std::to_string(h) + " replication " + std::to_string(r));
                    const auto at = rows.find({id, h, r});
                    ASSERT_NE(at, rows.end());
                    EXPECT_DOUBLE_EQ(std::stod(at->second.at("VALUE")), suppliedValue(i, h, r) + kShiftBy);
                }
        EXPECT_EQ(slurp(work / "run.log").find("not available"), std::string::npos) << slurp(work / "run.log");
    };
    const fs::path one = base / "one";
    ASSERT_EQ(runLoad(one, c, ""), 0) << slurp(one / "run.log");
    expectShifted(one);

    const std::string mpiexec = TWV_TEST_MPIEXEC;
    qovgt::TestHosts net;
    const std::string missing = threeHostsMissing(&net, mpiexec);
    if (!missing.empty()) {
        fs::remove_all(base);
        GTEST_SKIP() << missing;
    }
    const fs::path grid = base / "grid";
    ASSERT_EQ(runLoad(grid, c, threeHostEnv(net, mpiexec, TAVREL_NETNS_AGENT)), 0)
        << slurp(grid / "run.log") << slurp(grid / "run.out");
    expectShifted(grid);
    if (!HasFailure()) fs::remove_all(base);
}

}  // namespace

/*
** A PRICE run of a cash-flow project through quvirel: an environment made
** from plain files whose pricing method returns each bond's coupons and
** redemption as its maturity flows, a cash-flow analysis asking for the
** Macaulay duration, and every bond priced under the base case and two
** states, on one process and on three test hosts. Each price row's value,
** duration, convexity and yield are recomputed here from the bond's flows,
** and so are the CASHFLOW rows of a PRICE step and of a STRESS step.
*/
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "bond-portfolio/bondrun_test.h"
#include "testgrid/netns.h"

namespace {

namespace fs = std::filesystem;
using namespace bondrun;

/* The environment's files, the positions and the states of the run. */
const char* const kFiles[][2] = {
    {"environment/JQX_VARIABLE.csv",
     "VARIABLE_NM,LABEL_TXT,KIND_CD,DATATYPE_CD,ROLE_CD,VAR_LENGTH,CURRENCY_CD\n"
     "InstId,Position identifier,K2,D2,R3,8,\nInstType,Instrument type,K2,D2,R3,32,\n"
     "Notional,Face amount,K1,D1,R3,8,\nCoupon,Annual coupon rate,K1,D1,R3,8,\nYears,Whole years to "
     "maturity,K1,D1,R3,8,\n"
     "Rate,Annual yield,K1,D1,R321,8,EUR\n_cashflow_,Cash flows,K1,D1,R3,8,\nHolding,Units held,K1,D1,R3,8,\n"},
    {"environment/JQX_INSTRUMENT.csv", "INSTRUMENT_NM,LABEL_TXT\nANNUAL,Annual coupon bond\n"},
    {"environment/JQX_INSTRUMENT_ITEM_METHOD.csv",
     "PARENT_NM,INST_ITEM_METHOD_NM,INST_ITEM_METHOD_ACTION_CD\nANNUAL,CfBond,A01\n"},
    {"environment/JQX_INSTRUMENT_ITEM_VARIABLE.csv",
     "PARENT_NM,INST_ITEM_VARIABLE_NM\nANNUAL,Notional\nANNUAL,Coupon\nANNUAL,Years\n"},
    {"environment/JQX_DS_INSTRUMENT.csv",
     "INSTDATA_NM,LABEL_TXT,DATA_SET_FORMAT,DATA_SET_NM,LIBREF_NM\nPORTFOLIO,Bonds,FT1,POSITIONS,MKT\n"},
    {"environment/JQX_DS_INSTRUMENT_ITEM.csv",
     "PARENT_NM,INSTDATA_ITEM_NM,YXU_NM\nPORTFOLIO,InstId,INSTID\nPORTFOLIO,InstType,INSTTYPE\nPORTFOLIO,Notional,"
     "NOTIONAL\n"
     "PORTFOLIO,Coupon,COUPON\nPORTFOLIO,Years,YEARS\nPORTFOLIO,Holding,HOLDING\n"},
    {"environment/JQX_DS_MARKET.csv",
     "MARKETDATA_NM,LABEL_TXT,DATA_SET_TYPE,DATA_SET_NM,LIBREF_NM\nBASECASE,Base yield,T1,BASECASE,MKT\n"},
    {"environment/JQX_DS_MARKET_ITEM.csv", "PARENT_NM,MARKETDATA_ITEM_NM,YXU_NM\nBASECASE,Rate,RATE\n"},
    {"environment/JQX_PROJECT.csv", "PROJECT_NM,LABEL_TXT,CURRENCY_CD\nCfRun,Bonds with their cash flows,EUR\n"},
    {"environment/JQX_PROJECT_ITEM_INPUTDS.csv", "PARENT_NM,INPUTDS_NM,INDEX\nCfRun,PORTFOLIO,0\nCfRun,BASECASE,1\n"},
    {"environment/JQX_PROJECT_ITEM_ANALYSIS.csv", "PARENT_NM,ANALYSIS_NM,INDEX\nCfRun,CFA,0\n"},
    {"environment/JQX_ANALYSIS.csv", "ANALYSIS_NM,LABEL_TXT,ANALYSIS_TYPE_CD\nCFA,Durations of the bonds,T13\n"},
    {"environment/JQX_ANALYSIS_ITEM_CF.csv",
     "PARENT_NM,ANALYSIS_ITEM_CF_NM,DURATION_TYPE_CD,BUCKET_TYPE_CD,ANALYSIS_TYPE_CD\nCFA,CF,DT1,BT0,CF_AT0\n"},
    {"cf.mth",
     "METHOD CfBond KIND=PRICE DESC='Annual coupon bond with its flows';\n  BEGINBLOCK MAIN;\n    n = round(years);\n"
     "    _cashflow_.NUM = n;\n    pv = 0;\n    do k = 1 to n;\n      amt = notional * coupon;\n"
     "      if k = n then amt = amt + notional;\n      _cashflow_.MATDATE[k] = _date_ + 365.25 * k;\n"
     "      _cashflow_.MATAMT[k] = amt;\n      pv = pv + amt / (1 + rate) ** k;\n    end;\n    _value_ = pv;\n"
     "  ENDBLOCK;\nENDMETHOD;\n"},
    {"data/positions.csv",
     "INSTID,INSTTYPE,NOTIONAL,COUPON,YEARS,HOLDING\nC1,ANNUAL,100,0.05,2,1\nC2,ANNUAL,1000,0.03,5,1\n"
     "C3,ANNUAL,250,0.08,10,1\nC4,ANNUAL,40,0.1,1,1\n"},
    {"data/held.csv",
     "INSTID,INSTTYPE,NOTIONAL,COUPON,YEARS,HOLDING\nC1,ANNUAL,100,0.05,2,3\nC2,ANNUAL,1000,0.03,5,0.5\n"
     "C3,ANNUAL,250,0.08,10,2\nC4,ANNUAL,40,0.1,1,-4\n"},
    {"data/basecase.csv", "DATE,RATE\n23742,0.04\n"},
    {"data/states.csv",
     "ANALYSISNAME,SIMULATIONREPLICATION,SIMULATIONTIME,_DATE_,RATE\nBASECASE,1,1,23742,0.04\n"
     "CFSTATES,2,1,23742,0.05\nCFSTATES,3,1,23742,0.03\nCFSTATES,4,1,23742,0.061\n"
     "CFSTATES,5,1,23742,0.002\n"},
    {"cf.qv",
     "LIBRARY risk '.';\nLIBRARY mkt 'data';\n"
     "IMPORT ENVIRONMENT risk.cfbonds FROM 'environment' METHODS='cf.mth';\n"
     "IMPORT TABLE mkt.positions FROM 'data/positions.csv' COLUMNS=(INSTID $ 8, INSTTYPE $ 32);\n"
     "IMPORT TABLE mkt.basecase FROM 'data/basecase.csv';\n"
     "IMPORT TABLE mkt.states FROM 'data/states.csv' COLUMNS=(ANALYSISNAME $ 12);\n"
     "LIBRARY out 'store';\nLIBRARY _riskcur 'riskcur';\n"
     "VEOEXPORT ENV=risk.cfbonds ITEMSTORELOCATION=out ONLY=(PROJECT DATA);\nQUIT;\n"
     "TAVREL TASK=PRICE EXPPROJLIB=out PROJECT=CFRUN INSTDATA=mkt.positions DATA=mkt.states\n"
     "       CUBE='cube/cf' OUTALLPRICE=mkt.prices FILESPREFIX='cube/files' DISTRIBUTE_POSITIONS=YES;\n"
     "  CROSSCLASSVARS InstType InstID;\n  OUTVARS ADD=(MacaulayDur MacaulayCnvx);\n  PERFORMANCE NTHREADS=2;\n"
     "RUN;\nQUIT;\nEXPORT TABLE mkt.prices TO 'cube/prices.csv';\n"
     "IMPORT TABLE mkt.shifts FROM 'data/shifts.csv' COLUMNS=(scenario_name $ 12, _name_ $ 32);\n"
     "TAVREL TASK=STRESS CUBE='cube/cf';\n  OUTPUT SCEN=mkt.stressscen SCENARIOANALYSISDATA=mkt.shifts;\n"
     "  CROSSCLASSVARS InstType InstID;\n  QUERY 'By bond' InstID;\n  QUERY 'All bonds' InstType;\nRUN;\nQUIT;\n"
     "EXPORT TABLE mkt.stressscen TO 'cube/stressscen.csv';\n"},
    {"data/shifts.csv", "scenario_name,_name_,_value_\nUP,RATE,0.01\nDOWN,RATE,-0.005\n"},
    {"data/tiny.csv",
     "INSTID,INSTTYPE,NOTIONAL,COUPON,YEARS,HOLDING\nC1,ANNUAL,100,0.05,2,1\nC2,ANNUAL,1000,0.03,5,1\n"
     "C3,ANNUAL,250,0.08,10,1e-9\nC4,ANNUAL,40,0.1,1,\n"},
    {"tiny.qv",
     "LIBRARY risk '.';\nLIBRARY mkt 'data';\n"
     "IMPORT ENVIRONMENT risk.cfbonds FROM 'environment' METHODS='cf.mth';\n"
     "IMPORT TABLE mkt.positions FROM 'data/tiny.csv' COLUMNS=(INSTID $ 8, INSTTYPE $ 32);\n"
     "IMPORT TABLE mkt.basecase FROM 'data/basecase.csv';\n"
     "IMPORT TABLE mkt.states FROM 'data/states.csv' COLUMNS=(ANALYSISNAME $ 12);\n"
     "LIBRARY out 'store';\nLIBRARY _riskcur 'riskcur';\n"
     "VEOEXPORT ENV=risk.cfbonds ITEMSTORELOCATION=out ONLY=(PROJECT DATA);\nQUIT;\n"
     "TAVREL TASK=PRICE EXPPROJLIB=out PROJECT=CFRUN INSTDATA=mkt.positions DATA=mkt.states\n"
     "       CUBE='cube/cf' FILESPREFIX='cube/files' DISTRIBUTE_POSITIONS=YES;\n"
     "  CROSSCLASSVARS InstType InstID;\n  OUTVARS ADD=(MacaulayDur MacaulayCnvx);\n  PERFORMANCE NTHREADS=2;\n"
     "RUN;\nQUIT;\n"
     "IMPORT TABLE mkt.shifts FROM 'data/shifts.csv' COLUMNS=(scenario_name $ 12, _name_ $ 32);\n"
     "TAVREL TASK=STRESS CUBE='cube/cf' VALUE_ZERO_HOLDING=NO;\n  OUTPUT SCEN=mkt.stressscen "
     "SCENARIOANALYSISDATA=mkt.shifts;\n"
     "  CROSSCLASSVARS InstType InstID;\n  QUERY 'By bond' InstID;\nRUN;\nQUIT;\n"
     "EXPORT TABLE mkt.stressscen TO 'cube/stressscen.csv';\n"},
    {"flows.qv",
     "LIBRARY risk '.';\nLIBRARY mkt 'data';\n"
     "IMPORT ENVIRONMENT risk.cfbonds FROM 'environment' METHODS='cf.mth';\n"
     "IMPORT TABLE mkt.positions FROM 'data/held.csv' COLUMNS=(INSTID $ 8, INSTTYPE $ 32);\n"
     "IMPORT TABLE mkt.basecase FROM 'data/basecase.csv';\n"
     "IMPORT TABLE mkt.states FROM 'data/states.csv' COLUMNS=(ANALYSISNAME $ 12);\n"
     "LIBRARY out 'store';\nLIBRARY _riskcur 'riskcur';\n"
     "VEOEXPORT ENV=risk.cfbonds ITEMSTORELOCATION=out ONLY=(PROJECT DATA);\nQUIT;\n"
     "TAVREL TASK=PRICE EXPPROJLIB=out PROJECT=CFRUN INSTDATA=mkt.positions DATA=mkt.states\n"
     "       CUBE='cube/cf' OUTALLPRICE=mkt.prices FILESPREFIX='cube/files' DISTRIBUTE_POSITIONS=YES;\n"
     "  OUTPUT CASHFLOW=mkt.flows;\n"
     "  CROSSCLASSVARS InstType InstID;\n  OUTVARS ADD=(MacaulayDur MacaulayCnvx);\n  PERFORMANCE NTHREADS=2;\n"
     "RUN;\nQUIT;\nEXPORT TABLE mkt.prices TO 'cube/prices.csv';\nEXPORT TABLE mkt.flows TO 'cube/flows.csv';\n"},
    {"window.qv",
     "LIBRARY risk '.';\nLIBRARY mkt 'data';\n"
     "IMPORT ENVIRONMENT risk.cfbonds FROM 'environment' METHODS='cf.mth';\n"
     "IMPORT TABLE mkt.positions FROM 'data/held.csv' COLUMNS=(INSTID $ 8, INSTTYPE $ 32);\n"
     "IMPORT TABLE mkt.basecase FROM 'data/basecase.csv';\n"
     "IMPORT TABLE mkt.states FROM 'data/states.csv' COLUMNS=(ANALYSISNAME $ 12);\n"
     "LIBRARY out 'store';\nLIBRARY _riskcur 'riskcur';\n"
     "VEOEXPORT ENV=risk.cfbonds ITEMSTORELOCATION=out ONLY=(PROJECT DATA);\nQUIT;\n"
     "TAVREL TASK=PRICE EXPPROJLIB=out PROJECT=CFRUN INSTDATA=mkt.positions DATA=mkt.states\n"
     "       CUBE='cube/cf' OUTALLPRICE=mkt.prices FILESPREFIX='cube/files' DISTRIBUTE_POSITIONS=YES;\n"
     "  OUTPUT CASHFLOW=mkt.flows CASHFLOW_LEGS=(extra EXTRA) CFDATES=('04APR2026'd - '12JUN2028'd);\n"
     "  CROSSCLASSVARS InstType InstID;\n  OUTVARS ADD=(MacaulayDur MacaulayCnvx);\n  PERFORMANCE NTHREADS=2;\n"
     "RUN;\nQUIT;\nEXPORT TABLE mkt.prices TO 'cube/prices.csv';\nEXPORT TABLE mkt.flows TO 'cube/flows.csv';\n"},
    {"legs.qv",
     "LIBRARY risk '.';\nLIBRARY mkt 'data';\n"
     "IMPORT ENVIRONMENT risk.cfbonds FROM 'environment' METHODS='legs.mth';\n"
     "IMPORT TABLE mkt.positions FROM 'data/held.csv' COLUMNS=(INSTID $ 8, INSTTYPE $ 32);\n"
     "IMPORT TABLE mkt.basecase FROM 'data/basecase.csv';\n"
     "IMPORT TABLE mkt.states FROM 'data/states.csv' COLUMNS=(ANALYSISNAME $ 12);\n"
     "LIBRARY out 'store';\nLIBRARY _riskcur 'riskcur';\n"
     "VEOEXPORT ENV=risk.cfbonds ITEMSTORELOCATION=out ONLY=(PROJECT DATA);\nQUIT;\n"
     "TAVREL TASK=PRICE EXPPROJLIB=out PROJECT=CFRUN INSTDATA=mkt.positions DATA=mkt.states\n"
     "       CUBE='cube/cf' OUTALLPRICE=mkt.prices FILESPREFIX='cube/files' DISTRIBUTE_POSITIONS=YES;\n"
     "  OUTPUT CASHFLOW=mkt.flows CASHFLOW_LEGS=(coupons);\n"
     "  CROSSCLASSVARS InstType InstID;\n  OUTVARS ADD=(MacaulayDur MacaulayCnvx);\n  PERFORMANCE NTHREADS=2;\n"
     "RUN;\nQUIT;\nEXPORT TABLE mkt.prices TO 'cube/prices.csv';\nEXPORT TABLE mkt.flows TO 'cube/flows.csv';\n"},
    {"legs.mth",
     "METHOD CfBond KIND=PRICE DESC='Bond with a coupon leg';\n  BEGINBLOCK MAIN;\n"
     "    n = round(years);\n    _cashflow_.NUM = n;\n    _cashflow_.COUPONS.NUM = n;\n    pv = 0;\n    do k = 1 to "
     "n;\n"
     "      amt = notional * coupon;\n      _cashflow_.COUPONS.MATDATE[k] = _date_ + 365.25 * k;\n"
     "      _cashflow_.COUPONS.MATAMT[k] = amt;\n      if k = n then amt = amt + notional;\n"
     "      _cashflow_.MATDATE[k] = _date_ + 365.25 * k;\n      _cashflow_.MATAMT[k] = amt;\n"
     "      pv = pv + amt / (1 + rate) ** k;\n    end;\n    _value_ = pv;\n  ENDBLOCK;\nENDMETHOD;\n"},
};

struct Bond {
    double notional, coupon;
    int years;
};
const Bond kBonds[] = {{100, 0.05, 2}, {1000, 0.03, 5}, {250, 0.08, 10}, {40, 0.1, 1}};
const double kRates[] = {0.04, 0.05, 0.03, 0.061, 0.002};   /* by state number: the base case, then the states */

/* A bond's value, Macaulay duration and convexity at the annual yield r, from its flows. */
void expected(const Bond& b, double r, double* value, double* duration, double* convexity) {
    double p = 0, s1 = 0, s2 = 0;
    for (int k = 1; k <= b.years; ++k) {
        const double pv = (b.notional * b.coupon + (k == b.years ? b.notional : 0)) / std::pow(1 + r, k);
        p += pv;
        s1 += pv * k;
        s2 += pv * k * (k + 1);
    }
    *value = p;
    *duration = s1 / p;
    *convexity = s2 / p;
}

const double kShifted[] = {0.05, 0.035};                     /* the stress step's two shifts of the base yield */

/* The STRESS step of sflows.qv after the steps of legs.qv: the bonds by identifier under both shifts, their flows kept. */
const char kStressFlowsStep[] =
    "IMPORT TABLE mkt.shifts FROM 'data/shifts.csv' COLUMNS=(scenario_name $ 12, _name_ $ 32);\n"
    "TAVREL TASK=STRESS CUBE='cube/cf';\n"
    "  OUTPUT SCEN=mkt.stressscen CASHFLOW=mkt.sflows CASHFLOW_LEGS=(coupons) SCENARIOANALYSISDATA=mkt.shifts;\n"
    "  CROSSCLASSVARS InstType InstID;\n  QUERY 'By bond' InstID;\nRUN;\nQUIT;\n"
    "EXPORT TABLE mkt.stressscen TO 'cube/stressscen.csv';\nEXPORT TABLE mkt.sflows TO 'cube/sflows.csv';\n";

/* The program's copy at work run with the settings env (the script cf.qv, or another): the exit status. */
int runCashFlows(const fs::path& work, const std::string& env, const char* script = "cf.qv") {
    fs::remove_all(work);
    for (const auto& f : kFiles) {
        fs::create_directories((work / f[0]).parent_path());
        std::ofstream(work / f[0], std::ios::binary) << f[1];
        if (std::string(f[0]) == "legs.qv")
            std::ofstream(work / "sflows.qv", std::ios::binary) << f[1] << kStressFlowsStep;
    }
    for (const char* d : {"store", "riskcur", "cube/files"}) fs::create_directories(work / d);
    const std::string command = "cd '" + work.string() + "' && " + env + " timeout 300 '" + QUVIREL_PROGRAM +
                                "' --log run.log " + script + " > run.out 2>&1";
    return std::system(command.c_str());
}

/* The price rows by (InstNumber, StateNumber), each a map of column to text; the header checked. */
std::map<std::pair<int, int>, std::map<std::string, std::string>> priceRows(const fs::path& work) {
    std::map<std::pair<int, int>, std::map<std::string, std::string>> out;
    const std::vector<std::vector<std::string>> rows = bondex::rows((work / "cube" / "prices.csv").string());
    if (rows.empty()) return out;
    const std::vector<std::string>& head = rows[0];
    for (size_t r = 1; r < rows.size(); ++r) {
        std::map<std::string, std::string> row;
        for (size_t c = 0; c < head.size() && c < rows[r].size(); ++c) row[head[c]] = rows[r][c];
        out[{std::stoi(row["InstNumber"]), std::stoi(row["StateNumber"])}] = row;
    }
    return out;
}

/* Every bond in every state: its row's value, duration and convexity as the flows give them. */
void expectFlowsMeasures(const fs::path& work) {
    const auto rows = priceRows(work);
    ASSERT_EQ(rows.size(), std::size(kBonds) * std::size(kRates)) << slurp(work / "cube" / "prices.csv");
    for (size_t b = 0; b < std::size(kBonds); ++b)
        for (size_t s = 0; s < std::size(kRates); ++s) {
            SCOPED_TRACE("bond " + std::to_string(b + 1) + " state " + std::to_string(s));
            const auto at = rows.find({static_cast<int>(b) + 1, static_cast<int>(s)});
            ASSERT_NE(at, rows.end());
            const auto& row = at->second;
            double value = 0, duration = 0, convexity = 0;
            expected(kBonds[b], kRates[s], &value, &duration, &convexity);
            EXPECT_NEAR(std::stod(row.at("VALUE")), value, 1e-10 * value);
            EXPECT_NEAR(std::stod(row.at("MACAULAYDUR")), duration, 1e-8 * duration);
            EXPECT_NEAR(std::stod(row.at("MACAULAYCNVX")), convexity, 1e-8 * convexity);
            EXPECT_NEAR(std::stod(row.at("_Yield_")), kRates[s], 1e-10) << "the yield of its flows";
        }
}

/* The SCENDATA rows by (InstID, AnalysisNumber, OutputVariable), each a map of column to text. */
std::map<std::string, std::map<std::string, std::string>> scenRows(const fs::path& work) {
    std::map<std::string, std::map<std::string, std::string>> out;
    const std::vector<std::vector<std::string>> rows = bondex::rows((work / "cube" / "stressscen.csv").string());
    if (rows.empty()) return out;
    const std::vector<std::string>& head = rows[0];
    for (size_t r = 1; r < rows.size(); ++r) {
        std::map<std::string, std::string> row;
        for (size_t c = 0; c < head.size() && c < rows[r].size(); ++c) row[head[c]] = rows[r][c];
        out[row["InstID"] + "," + row["AnalysisNumber"] + "," + row["OutputVariable"]] = row;
    }
    return out;
}

/*
** Every bond under each shift: its value from its flows at the shifted
** yield, and its duration and convexity from the same flows. The two are
** rolled up weighted by value, so a cell of one bond holds the bond's own
** duration and convexity, in the shift's column as in the base case's.
*/
void expectStressMeasures(const fs::path& work) {
    const auto rows = scenRows(work);
    ASSERT_FALSE(rows.empty()) << slurp(work / "run.log");
    double baseValue = 0, baseDuration = 0, baseConvexity = 0;
    for (size_t b = 0; b < std::size(kBonds); ++b) {
        expected(kBonds[b], kRates[0], &baseValue, &baseDuration, &baseConvexity);
        for (size_t s = 0; s < std::size(kShifted); ++s) {
            const std::string key = "C" + std::to_string(b + 1) + "," + std::to_string(s + 1) + ",";
            SCOPED_TRACE(key);
            double value = 0, duration = 0, convexity = 0;
            expected(kBonds[b], kShifted[s], &value, &duration, &convexity);
            const auto pl = rows.find(key + "P/L");
            ASSERT_NE(pl, rows.end());
            EXPECT_NEAR(std::stod(pl->second.at("Value")), value, 1e-10 * value);
            EXPECT_NEAR(std::stod(pl->second.at("BaseCaseValue")), baseValue, 1e-10 * baseValue);
            for (const auto& [variable, want, base] :
                 {std::tuple<std::string, double, double>{"MACAULAYDUR", duration, baseDuration},
                  {"MACAULAYCNVX", convexity, baseConvexity}}) {
                const auto at = rows.find(key + variable);
                ASSERT_NE(at, rows.end()) << variable;
                EXPECT_NEAR(std::stod(at->second.at("Value")), want, 1e-8 * want) << variable;
                EXPECT_NEAR(std::stod(at->second.at("BaseCaseValue")), base, 1e-8 * base) << variable;
            }
        }
    }
    /*
    ** The cell of all four bonds ("+" in InstID): the sum of their values,
    ** their durations and convexities averaged by value; under each shift in
    ** its row's value, and in the base case in the first shift's base column.
    */
    for (size_t s = 0; s <= std::size(kShifted); ++s) {
        const bool base = s == std::size(kShifted);
        const double r = base ? kRates[0] : kShifted[s];
        double total = 0, duration = 0, convexity = 0;
        for (const Bond& b : kBonds) {
            double v = 0, d = 0, c = 0;
            expected(b, r, &v, &d, &c);
            total += v;
            duration += d * v;
            convexity += c * v;
        }
        for (const auto& [variable, want] : {std::pair<std::string, double>{"P/L", total}, {"MACAULAYDUR", duration / total},
                                             {"MACAULAYCNVX", convexity / total}}) {
            const auto at = rows.find("+," + std::to_string(base ? 1 : s + 1) + "," + variable);
            ASSERT_NE(at, rows.end()) << variable;
            const char* column = base ? "BaseCaseValue" : "Value";
            EXPECT_EQ(at->second.at("NInst"), "4") << variable;
            EXPECT_NEAR(std::stod(at->second.at(column)), want, 1e-10 * want) << variable << " " << column << " at the yield " << r;
        }
    }
}

/* The rows of single bonds, which every grid shape sums alike to the last bit. */
std::map<std::string, std::map<std::string, std::string>> bondRows(std::map<std::string, std::map<std::string, std::string>> rows) {
    std::erase_if(rows, [](const auto& kv) { return kv.first.rfind("+,", 0) == 0; });
    return rows;
}

/*
** One process: the flows the method returns give every state's duration
** and convexity beside its value, and so do the flows under each shift of
** the STRESS step on the priced cube; on three test hosts (two Captains
** sharing the states) every row of a single bond is the one-process row,
** and the cell of all four, summed in another order, holds the same
** figures to rounding.
*/
TEST(CashFlowRun, EveryBondsDurationAndConvexityInEveryStateAndShiftComeFromItsFlowsOnOneProcessAndOnThreeHosts) {
    const fs::path one = fs::temp_directory_path() / ("cashflows-one-" + std::to_string(getpid()));
    ASSERT_EQ(runCashFlows(one, ""), 0) << slurp(one / "run.log");
    expectFlowsMeasures(one);
    expectStressMeasures(one);

    const std::string mpiexec = TWV_TEST_MPIEXEC;
    qovgt::TestHosts net;
    const std::string missing = threeHostsMissing(&net, mpiexec);
    if (!missing.empty()) {
        fs::remove_all(one);
        GTEST_SKIP() << missing;
    }
    const fs::path grid = fs::temp_directory_path() / ("cashflows-grid-" + std::to_string(getpid()));
    ASSERT_EQ(runCashFlows(grid, threeHostEnv(net, mpiexec, TAVREL_NETNS_AGENT)), 0)
        << slurp(grid / "run.log") << slurp(grid / "run.out");
    expectFlowsMeasures(grid);
    expectStressMeasures(grid);
    EXPECT_EQ(priceRows(grid), priceRows(one));
    EXPECT_EQ(bondRows(scenRows(grid)), bondRows(scenRows(one)));
    fs::remove_all(one);
    fs::remove_all(grid);
}

/*
** A STRESS step that does not value zero holdings, over bonds one of
** which is held 1e-9 units (below the smallest holding priced) and one
** without a holding: C3 is priced under neither shift, so no output
** variable reports a value for it, while C4 and the other bonds keep
** their values from their flows at the shifted yield.
*/
TEST(CashFlowRun, AStressStepLeavesABondHeldBelowTheSmallestHoldingUnpricedAndPricesOneWithoutAHolding) {
    const fs::path work = fs::temp_directory_path() / ("cashflows-tiny-" + std::to_string(getpid()));
    ASSERT_EQ(runCashFlows(work, "", "tiny.qv"), 0) << slurp(work / "run.log");
    const auto rows = scenRows(work);
    ASSERT_FALSE(rows.empty()) << slurp(work / "run.log");
    for (size_t b = 0; b < std::size(kBonds); ++b)
        for (size_t sh = 0; sh < std::size(kShifted); ++sh)
            for (const char* variable : {"P/L", "MACAULAYDUR", "MACAULAYCNVX"}) {
                const std::string key = "C" + std::to_string(b + 1) + "," + std::to_string(sh + 1) + "," + variable;
                SCOPED_TRACE(key);
                const auto at = rows.find(key);
                if (b == 2) {
                    /* a bond priced under no shift has no value to report */
                    if (at != rows.end()) {
                        EXPECT_EQ(at->second.at("Value"), ".") << "priced";
                    }
                    continue;
                }
                ASSERT_NE(at, rows.end());
                const std::string& cell = at->second.at("Value");
                double value = 0, duration = 0, convexity = 0;
                expected(kBonds[b], kShifted[sh], &value, &duration, &convexity);
                const double want = variable[0] == 'P' ? value : variable[8] == 'D' ? duration : convexity;
                EXPECT_NEAR(std::stod(cell), want, 1e-8 * want) << "priced";
            }
    fs::remove_all(work);
}

/* The CASHFLOW rows of cube/<table>.csv by (InstNumber, StateNumber, CFNumber), each a map of column to text. */
std::map<std::tuple<int, int, int>, std::map<std::string, std::string>> flowRows(const fs::path& work,
                                                                                 const char* table = "flows") {
    std::map<std::tuple<int, int, int>, std::map<std::string, std::string>> out;
    const std::vector<std::vector<std::string>> rows =
        bondex::rows((work / "cube" / (std::string(table) + ".csv")).string());
    if (rows.empty()) return out;
    const std::vector<std::string>& head = rows[0];
    for (size_t r = 1; r < rows.size(); ++r) {
        std::map<std::string, std::string> row;
        for (size_t c = 0; c < head.size() && c < rows[r].size(); ++c) row[head[c]] = rows[r][c];
        out[{std::stoi(row["InstNumber"]), std::stoi(row["StateNumber"]), std::stoi(row["CFNumber"])}] = row;
    }
    return out;
}

/* The holdings of data/held.csv, by bond. */
const double kHeld[] = {3, 0.5, 2, -4};

/*
** Every flow of every bond in every state is one CASHFLOW row: its date
** and amount as the method returned them, the amount converted (the
** numeraire is the bonds' own currency) and weighted by the holding, and
** discounted at the state's yield, beside the state's price row.
*/
void expectFlowRows(const fs::path& work) {
    const auto rows = flowRows(work);
    const auto prices = priceRows(work);
    size_t flows = 0;
    for (const Bond& b : kBonds) flows += static_cast<size_t>(b.years) * std::size(kRates);
    ASSERT_EQ(rows.size(), flows) << slurp(work / "cube" / "flows.csv") << slurp(work / "run.log");
    const double date = 23742;
    for (size_t b = 0; b < std::size(kBonds); ++b)
        for (size_t s = 0; s < std::size(kRates); ++s)
            for (int k = 1; k <= kBonds[b].years; ++k) {
                SCOPED_TRACE("bond " + std::to_string(b + 1) + " state " + std::to_string(s) + " flow " + std::to_string(k));
                const auto at = rows.find({static_cast<int>(b) + 1, static_cast<int>(s), k});
                ASSERT_NE(at, rows.end());
                const auto& row = at->second;
                const Bond& x = kBonds[b];
                const double amount = x.notional * x.coupon + (k == x.years ? x.notional : 0);
                EXPECT_EQ(row.at("InstID"), "C" + std::to_string(b + 1));
                EXPECT_EQ(row.at("AnalysisName"), s == 0 ? "BASECASE" : prices.at({static_cast<int>(b) + 1, static_cast<int>(s)}).at("AnalysisName"));
                EXPECT_DOUBLE_EQ(csvDays(row.at("_date_")), date);
                EXPECT_NEAR(csvDays(row.at("Mat_Date")), date + 365.25 * k, 1e-9);
                const double held = kHeld[b] * amount;
                EXPECT_DOUBLE_EQ(std::stod(row.at("Ret_MatAmt")), amount) << "as returned";
                EXPECT_DOUBLE_EQ(std::stod(row.at("Mat_Amount")), held);
                EXPECT_NEAR(std::stod(row.at("Disc_Amount")), held / std::pow(1 + kRates[s], k), 1e-9 * std::fabs(held));
                for (const char* none : {"Rep_Date", "Ret_RepAmt", "Rep_Amount", "CFNote"}) EXPECT_EQ(row.at(none), ".") << none;
            }
    /* the discounted flows of a state add up to its price */
    for (const auto& [key, price] : prices) {
        double sum = 0;
        for (int k = 1; k <= kBonds[key.first - 1].years; ++k) sum += std::stod(rows.at({key.first, key.second, k}).at("Disc_Amount"));
        EXPECT_NEAR(sum, std::stod(price.at("VALUE")), 1e-9 * std::fabs(sum)) << key.first << " " << key.second;
    }
}

/*
** CFDATES= keeps the rows of the flows that fall inside the window, each
** under its own flow number; CASHFLOW_LEGS= names no leg of the method, so
** it is warned of once (its second spelling as a duplicate) and adds no
** column.
*/
TEST(CashFlowRun, TheOutputStatementsDateWindowAndLegNamesReachTheLines) {
    const fs::path work = fs::temp_directory_path() / ("cashflow-window-" + std::to_string(getpid()));
    ASSERT_EQ(runCashFlows(work, "", "window.qv"), 0) << slurp(work / "run.log");
    const auto rows = flowRows(work);
    std::map<std::tuple<int, int, int>, double> want;   /* the flows dated inside [24200, 25000]: their held amounts */
    for (size_t b = 0; b < std::size(kBonds); ++b)
        for (int s = 0; s < static_cast<int>(std::size(kRates)); ++s)
            for (int k = 1; k <= kBonds[b].years; ++k)
                if (const double d = 23742 + 365.25 * k; d >= 24200 && d <= 25000)
                    want[{static_cast<int>(b) + 1, s, k}] =
                        kHeld[b] * (kBonds[b].notional * kBonds[b].coupon + (k == kBonds[b].years ? kBonds[b].notional : 0));
    ASSERT_EQ(rows.size(), want.size()) << slurp(work / "cube" / "flows.csv");
    for (const auto& [key, amount] : want) {
        const auto at = rows.find(key);
        ASSERT_NE(at, rows.end()) << std::get<0>(key) << " " << std::get<1>(key) << " " << std::get<2>(key);
        EXPECT_DOUBLE_EQ(std::stod(at->second.at("Mat_Amount")), amount);
    }
    const std::string header = slurp(work / "cube" / "flows.csv").substr(0, slurp(work / "cube" / "flows.csv").find('\n'));
    EXPECT_EQ(header, "InstNumber,InstID,AnalysisName,StateNumber,_date_,CFNumber,Mat_Date,Ret_MatAmt,Mat_Amount,Rep_Date,"
                      "Ret_RepAmt,Rep_Amount,CFNote,Disc_Amount");
    const std::string log = slurp(work / "run.log");
    EXPECT_NE(log.find("A duplicate user cashflow leg value 'EXTRA'"), std::string::npos) << log;
    const auto first = log.find("The value 'extra' specified in the CASHFLOW_LEGS argument");
    EXPECT_NE(first, std::string::npos) << log;
    EXPECT_EQ(log.find("The value 'extra' specified in the CASHFLOW_LEGS argument", first + 1), std::string::npos)
        << "the lead Captain alone warns";
    fs::remove_all(work);
}

/*
** A method that returns its coupons as a leg of their own besides the
** maturity flows: CASHFLOW_LEGS= naming it gives the leg its date and
** amount columns after the fixed ones, filled flow by flow and weighted
** as the maturity amounts are.
*/
TEST(CashFlowRun, AUserLegNamedByCashFlowLegsGetsItsDateAndAmountColumns) {
    const fs::path work = fs::temp_directory_path() / ("cashflow-legs-" + std::to_string(getpid()));
    ASSERT_EQ(runCashFlows(work, "", "legs.qv"), 0) << slurp(work / "run.log");
    const std::string table = slurp(work / "cube" / "flows.csv");
    EXPECT_EQ(table.substr(0, table.find('\n')),
              "InstNumber,InstID,AnalysisName,StateNumber,_date_,CFNumber,Mat_Date,Ret_MatAmt,Mat_Amount,Rep_Date,"
              "Ret_RepAmt,Rep_Amount,CFNote,Disc_Amount,COUPONS_Date,COUPONS_Amt");
    const auto rows = flowRows(work);
    size_t flows = 0;
    for (const Bond& b : kBonds) flows += static_cast<size_t>(b.years) * std::size(kRates);
    ASSERT_EQ(rows.size(), flows) << table;
    for (const auto& [key, row] : rows) {
        const auto [b, s, k] = key;
        SCOPED_TRACE(std::to_string(b) + " " + std::to_string(s) + " " + std::to_string(k));
        const Bond& x = kBonds[b - 1];
        EXPECT_NEAR(csvDays(row.at("COUPONS_Date")), 23742 + 365.25 * k, 1e-9);
        EXPECT_DOUBLE_EQ(std::stod(row.at("COUPONS_Amt")), kHeld[b - 1] * x.notional * x.coupon);
        EXPECT_DOUBLE_EQ(std::stod(row.at("Mat_Amount")), kHeld[b - 1] * (x.notional * x.coupon + (k == x.years ? x.notional : 0)));
    }
    fs::remove_all(work);
}

/*
** The script run in a copy named after stem on one process, then on three
** test hosts when they can be set up: expect passes on each, and same on
** both. The copies of a passing test are removed.
*/
void flowsOnOneAndThreeHosts(const std::string& stem, const char* script, void (*expect)(const fs::path&),
                             const std::function<void(const fs::path&, const fs::path&)>& same) {
    const fs::path one = fs::temp_directory_path() / (stem + "-one-" + std::to_string(getpid()));
    ASSERT_EQ(runCashFlows(one, "", script), 0) << slurp(one / "run.log");
    expect(one);

    const std::string mpiexec = TWV_TEST_MPIEXEC;
    qovgt::TestHosts net;
    const std::string missing = threeHostsMissing(&net, mpiexec);
    if (!missing.empty()) {
        fs::remove_all(one);
        GTEST_SKIP() << missing;
    }
    const fs::path grid = fs::temp_directory_path() / (stem + "-grid-" + std::to_string(getpid()));
    ASSERT_EQ(runCashFlows(grid, threeHostEnv(net, mpiexec, TAVREL_NETNS_AGENT), script), 0)
        << slurp(grid / "run.log") << slurp(grid / "run.out");
    expect(grid);
    same(one, grid);
    if (!::testing::Test::HasFailure()) {
        fs::remove_all(one);
        fs::remove_all(grid);
    }
}

/*
** A PRICE run with OUTPUT CASHFLOW= and OUTALLPRICE=: the pricing writes
** one row per flow of every bond in the base case and every state (a
** holding of 3, 0.5, 2 and -4 units), on one
** process and on three test hosts (two Captains sharing the states), where
** both tables hold the one-process rows.
*/
TEST(CashFlowRun, APriceRunsCashFlowTableHoldsEveryFlowOfEveryBondInEveryStateOnOneProcessAndOnThreeHosts) {
    flowsOnOneAndThreeHosts("cashflow-lines", "flows.qv", expectFlowRows,
                            [](const fs::path& one, const fs::path& grid) {
                                EXPECT_EQ(flowRows(grid), flowRows(one));
                                EXPECT_EQ(priceRows(grid), priceRows(one));
                            });
}

/*
** A STRESS step with CASHFLOW= and CASHFLOW_LEGS= naming the coupon leg:
** the stress pricing writes one row per flow of every bond in the base
** case and under each shift, the Scenario column naming it, the leg's
** columns filled; a shift's discounted flows add up to the bond's stress
** value, and under the first shift (the yield of the PRICE step's first
** state) to that state's flows of the PRICE step. On one process and on
** three test hosts, whose rows are the one-process rows.
*/
void expectStressFlowRows(const fs::path& work) {
    const auto rows = flowRows(work, "sflows");
    const auto priced = flowRows(work);
    const auto scen = scenRows(work);
    const std::string table = slurp(work / "cube" / "sflows.csv");
    EXPECT_EQ(table.substr(0, table.find('\n')),
              "InstNumber,InstID,Scenario,StateNumber,_date_,CFNumber,Mat_Date,Ret_MatAmt,Mat_Amount,Rep_Date,"
              "Ret_RepAmt,Rep_Amount,CFNote,Disc_Amount,COUPONS_Date,COUPONS_Amt");
    size_t flows = 0;
    for (const Bond& b : kBonds) flows += static_cast<size_t>(b.years) * (1 + std::size(kShifted));
    ASSERT_EQ(rows.size(), flows) << table << slurp(work / "run.log");
    const char* const names[] = {"BASECASE", "UP", "DOWN"};
    for (int b = 1; b <= static_cast<int>(std::size(kBonds)); ++b)
        for (int s = 0; s <= static_cast<int>(std::size(kShifted)); ++s) {
            const Bond& x = kBonds[b - 1];
            const double rate = s == 0 ? kRates[0] : kShifted[s - 1];
            double sum = 0, pricedSum = 0;
            for (int k = 1; k <= x.years; ++k) {
                SCOPED_TRACE("bond " + std::to_string(b) + " " + names[s] + " flow " + std::to_string(k));
                const auto at = rows.find({b, s, k});
                ASSERT_NE(at, rows.end());
                const auto& row = at->second;
                const double held = kHeld[b - 1] * (x.notional * x.coupon + (k == x.years ? x.notional : 0));
                EXPECT_EQ(row.at("InstID"), "C" + std::to_string(b));
                EXPECT_EQ(row.at("Scenario"), names[s]);
                EXPECT_DOUBLE_EQ(std::stod(row.at("Mat_Amount")), held);
                EXPECT_DOUBLE_EQ(std::stod(row.at("COUPONS_Amt")), kHeld[b - 1] * x.notional * x.coupon);
                EXPECT_NEAR(csvDays(row.at("COUPONS_Date")), 23742 + 365.25 * k, 1e-9);
                EXPECT_NEAR(std::stod(row.at("Disc_Amount")), held / std::pow(1 + rate, k), 1e-9 * std::fabs(held));
                sum += std::stod(row.at("Disc_Amount"));
                pricedSum += std::stod(priced.at({b, s == 0 ? 0 : 1, k}).at("Disc_Amount"));
            }
            if (s == 0) continue;
            const auto value = scen.find("C" + std::to_string(b) + "," + std::to_string(s) + ",P/L");
            ASSERT_NE(value, scen.end()) << b << " " << names[s];
            EXPECT_NEAR(sum, std::stod(value->second.at("Value")), 1e-9 * std::fabs(sum)) << b << " " << names[s];
            if (s == 1) {
                EXPECT_NEAR(sum, pricedSum, 1e-9 * std::fabs(sum)) << b << ": the PRICE step's state of that yield";
            }
        }
}

TEST(CashFlowRun, AStressStepsCashFlowTableHoldsEveryFlowOfTheLegPerBondAndShiftOnOneProcessAndOnThreeHosts) {
    flowsOnOneAndThreeHosts("cashflow-stress", "sflows.qv", expectStressFlowRows,
                            [](const fs::path& one, const fs::path& grid) {
                                EXPECT_EQ(flowRows(grid, "sflows"), flowRows(one, "sflows"));
                            });
}

}  // namespace

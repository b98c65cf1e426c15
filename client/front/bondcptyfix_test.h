/*
** The counterparty fixture of the bond portfolio example's runs: the
** environment's counterparty type BANK scored by BankScore (PD from
** RATING and the state's EUR_Z1Y), every bond naming one of three
** counterparties, the run's CPTYDATA= table and the pricing method adding
** the score to the bond's value. The counterparty and results-cube tests
** of the example call it.
*/
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "bond-portfolio/bondrun_test.h"

namespace bondcpty {

namespace fs = std::filesystem;
using bondrun::edit;
using bondrun::Example;
using bondrun::slurp;

/* Bond k of the positions (from 0) belongs to counterparty C<k mod 3 + 1>, of rating k mod 3 + 1. */
inline std::string cptyOfBond(size_t k) { return "C" + std::to_string(k % 3 + 1); }

/* The score of a counterparty of rating in a state whose one-year euro rate is rate. */
inline double scoreOf(double rating, double rate) { return rating * 100 + 1000 * rate; }

/*
** A copy of the example at work with counterparties: BANK scored by
** BankScore (PD from RATING and the state's EUR_Z1Y), every bond naming
** one of three counterparties, priced without a cube.
*/
inline bool writeCptyCopy(const fs::path& work, bool scores = false, bool byCounterparty = false, bool cube = false) {
    fs::remove_all(work);
    fs::copy(Example{}.dir, work, fs::copy_options::recursive);
    const fs::path env = work / "environment";
    std::ofstream(env / "JQX_VARIABLE.csv", std::ios::binary | std::ios::app)
        << "Rating,Rating of the counterparty,K1,D1,R11,8,,,IT0,ML0,CT0,RU0,SM0\n"
           "PD,Score of the counterparty,K902,D1,R0,8,,,IT0,ML0,CT0,RU0,SM0\n";
    std::ofstream(env / "JQX_COUNTERPARTY.csv", std::ios::binary) << "COUNTERPARTY_NM,LABEL_TXT\nBANK,Banks\n";
    std::ofstream(env / "JQX_COUNTERPARTY_ITEM_METHOD.csv", std::ios::binary)
        << "PARENT_NM,CPTY_ITEM_METHOD_NM,CPTY_ITEM_METHOD_ACTION_CD\nBANK,BankScore,A1\n";
    std::ofstream(work / "bond.mth", std::ios::binary | std::ios::app)
        << "METHOD BankScore KIND=SCORING DESC='Score of a bank';\n  BEGINBLOCK MAIN;\n"
           "    PD = Rating * 100 + 1000 * EUR_Z1Y;\n  ENDBLOCK;\nENDMETHOD;\n";
    std::ofstream(work / "data" / "cptys.csv", std::ios::binary)
        << "CPTYID,CPTYTYPE,RATING\nC1,BANK,1\nC2,BANK,2\nC3,BANK,3\n";
    /* each bond names its counterparty */
    std::stringstream in(slurp(work / "data" / "positions.csv"));
    std::string line, out;
    size_t k = 0;
    for (bool first = true; std::getline(in, line); first = false) {
        if (line.empty()) continue;
        out += line + (first ? ",CPTYID" : "," + cptyOfBond(k++)) + "\n";
    }
    std::ofstream(work / "data" / "positions.csv", std::ios::binary | std::ios::trunc) << out;
    const fs::path program = work / "bond-portfolio.qv";
    if (!edit(program, "COLUMNS=(INSTID $ 8, INSTTYPE $ 32, CURRENCY $ 3);",
              "COLUMNS=(INSTID $ 8, INSTTYPE $ 32, CURRENCY $ 3, CPTYID $ 8);\n"
              "IMPORT TABLE mkt.cptys FROM 'data/cptys.csv' COLUMNS=(CPTYID $ 8, CPTYTYPE $ 8);") ||
        !edit(program,
              "CUBE='cube/bonds' OUTALLPRICE=mkt.prices\n       OUTINSTVALS=mkt.values FILESPREFIX='cube/files';",
              std::string(cube ? "CUBE='cube/bonds' FILESPREFIX='cube/files' DISTRIBUTE_POSITIONS=YES " : "") +
                  "CPTYDATA=mkt.cptys OUTALLPRICE=mkt.prices OUTINSTVALS=mkt.values" +
                  (scores ? " OUTALLSCORE=mkt.scores" : "") +
                  (byCounterparty ? " PRICEBY=POSITIONS GROUP_BY=CPTYID;" : ";")) ||
        (scores &&
         !edit(program, "EXPORT TABLE mkt.prices TO 'cube/prices.csv';",
               "EXPORT TABLE mkt.prices TO 'cube/prices.csv';\nEXPORT TABLE mkt.scores TO 'cube/scores.csv';")) ||
        !edit(work / "bond.mth", "_value_ = pv;", "_value_ = pv + PD;"))
        return false;
    std::string text = slurp(program);
    const size_t query = text.find("/* the queries of the cube");
    if (query == std::string::npos) return false;
    std::ofstream(program, std::ios::binary | std::ios::trunc) << text.substr(0, query);
    return true;
}

/* The shift the scenario UP adds to EUR_Z1Y; DOWN moves only USD_Z2Y. */
inline constexpr double kUpShift = 0.05;

/* The STRESS step of two scenarios by bond on the cube of the copy at work, its SCEN table exported. */
inline void addStressStep(const fs::path& work) {
    std::ofstream(work / "data" / "shifts.csv", std::ios::binary)
        << "scenario_name,_name_,_value_\nUP,EUR_Z1Y," << kUpShift << "\nDOWN,USD_Z2Y,0.001\n";
    std::ofstream(work / "bond-portfolio.qv", std::ios::binary | std::ios::app)
        << "IMPORT TABLE mkt.shifts FROM 'data/shifts.csv' COLUMNS=(scenario_name $ 12, _name_ $ 32);\n"
           "TAVREL TASK=STRESS CUBE='cube/bonds';\n  OUTPUT SCEN=mkt.stressscen SCENARIOANALYSISDATA=mkt.shifts;\n"
           "  CROSSCLASSVARS InstID;\n  QUERY 'By bond' InstID;\nRUN;\nQUIT;\n"
           "EXPORT TABLE mkt.stressscen TO 'cube/stressscen.csv';\n";
}

/*
** The counterparty copy whose pricing step is a DISTRIBUTE step keeping the
** portfolio, its counterparty rows and the current market data with the
** cube, then the STRESS step on it.
*/
inline bool writeCptyDistributeCopy(const fs::path& work, bool doubleRatings = false) {
    if (!writeCptyCopy(work, false, false, true)) return false;
    /* the project's counterparty input method DoubleRating doubles each kept row's rating */
    if (doubleRatings) {
        std::ofstream(work / "environment" / "JQX_PROJECT_ITEM_METHOD_CINPUT.csv", std::ios::binary)
            << "PARENT_NM,METHOD_INPUT_NM,INDEX\nBondRun,DoubleRating,0\n";
        std::ofstream(work / "bond.mth", std::ios::binary | std::ios::app)
            << "\nMETHOD DoubleRating KIND=INPUT;\n  Rating = Rating * 2;\nENDMETHOD;\n";
    }
    const fs::path program = work / "bond-portfolio.qv";
    std::string text = slurp(program);
    const size_t step = text.find("TAVREL TASK=PRICE"), end = step == std::string::npos ? step : text.find(';', step);
    const size_t exports = text.find("EXPORT TABLE mkt.prices");
    if (end == std::string::npos || exports == std::string::npos) return false;
    text.erase(exports);
    text.replace(
        step, end - step,
        "TAVREL TASK=DISTRIBUTE EXPPROJLIB=out PROJECT=BONDRUN INSTDATA=mkt.positions CURRENTDATA=mkt.basecase\n"
        "       CUBE='cube/bonds' FILESPREFIX='cube/files' CPTYDATA=mkt.cptys");
    std::ofstream(program, std::ios::binary | std::ios::trunc) << text;
    addStressStep(work);
    return true;
}

}  // namespace bondcpty

/*
** Market data for whole runs of the tests: CSV files of the current data
** and the history of the test loader's two market variables, and the
** program lines that switch the loader's market data on and import them
** as WORK.MKTCUR and WORK.MKTHIST (the tables the loader names), with a
** market-states table WORK.STATES that holds only its base case and a
** covariance matrix WORK.MKTCOV of the first variable.
*/
#pragma once

#include <fstream>
#include <string>

/* Write the CSV files into dir; the program lines to put before the procedure statement. */
inline std::string marketPrelude(const std::string& dir) {
    const std::string cur = dir + "/mktcur.csv";
    const std::string hist = dir + "/mkthist.csv";
    std::ofstream(cur) << "_date_,RATE_USD,FX_EURUSD\n23390,0.05,1.1\n";
    const std::string states = dir + "/states.csv";
    std::ofstream(hist) << "DATE,RATE_USD,FX_EURUSD\n23300,0.049,1.08\n23330,0.05,1.09\n23360,0.051,1.1\n";
    const std::string cov = dir + "/mktcov.csv";
    std::ofstream(states) << "AnalysisName,_date_,RATE_USD,FX_EURUSD\nBASECASE,23390,0.05,1.1\n";
    std::ofstream(cov) << "_NAME_,RATE_USD\nRATE_USD,0.0001\n";
    return "SETTING 'FAKESEFRANE.SLOT150' = '1';\n"
           "IMPORT TABLE work.mktcur FROM '" + cur + "' COLUMNS=(_date_ N RATE_USD N FX_EURUSD N);\n"
           "IMPORT TABLE work.mkthist FROM '" + hist + "' COLUMNS=(DATE N RATE_USD N FX_EURUSD N);\n"
           "IMPORT TABLE work.states FROM '" + states +
           "' COLUMNS=(AnalysisName $ 12 _date_ N RATE_USD N FX_EURUSD N);\n"
           "IMPORT TABLE work.mktcov FROM '" + cov + "' COLUMNS=(_NAME_ $ 12 RATE_USD N);\n";
}

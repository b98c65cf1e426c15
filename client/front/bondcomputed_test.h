/*
** Test support for the computed columns of the bond portfolio example: a
** copy of the example whose program ends with its PRICE step (an option
** added to the statement) and a query step of the test's, with methods
** appended to the example's method file and listed as the project's
** computed columns. The computed-column tests of the example call it.
*/
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

#include "bond-portfolio/bondrun_test.h"

namespace bondcomputed {

/* Two computed methods of the example's project: twice the VaR of the profit and loss, and its ES plus its mean. */
inline constexpr const char* kVarTwiceAndEsMean =
    "\nMETHOD VARTWICE KIND=COMPUTED DESC='Twice the VaR';\n"
    "  VARTWICE = 2 * GET_QUERYVAL('PL', 'VAR');\nENDMETHOD;\n"
    "\nMETHOD ESMEAN KIND=COMPUTED DESC='The ES and the mean';\n"
    "  ESMEAN = GET_QUERYVAL('PL', 'ES') + GET_QUERYVAL('PL', 'MEAN');\nENDMETHOD;\n";
inline constexpr const char* kVarTwiceAndEsMeanList = "BondRun,VARTWICE,0\nBondRun,ESMEAN,1\n";

/*
** The copy at dir (made afresh): priceOption added to the PRICE
** statement, query after it in place of the example's queries, methods
** appended to bond.mth and comp (lines "BondRun,NAME,INDEX") as the
** project's computed methods. False when the program lacks a statement
** the copy changes.
*/
inline bool computedCopy(const std::filesystem::path& dir, const std::string& priceOption, const std::string& query,
                         const std::string& methods, const std::string& comp) {
    namespace fs = std::filesystem;
    fs::remove_all(dir);
    fs::copy(bondrun::Example{}.dir, dir, fs::copy_options::recursive);
    std::string program = bondrun::slurp(dir / "bond-portfolio.qv");
    const size_t queries = program.find("/* the queries of the cube");
    const std::string price = "FILESPREFIX='cube/files';";
    const size_t at = program.find(price);
    if (queries == std::string::npos || at == std::string::npos) return false;
    program.erase(queries);
    program += query;
    program.replace(at, price.size(), std::string("FILESPREFIX='cube/files'") + priceOption + ";");
    std::ofstream(dir / "bond-portfolio.qv", std::ios::binary | std::ios::trunc) << program;
    std::ofstream(dir / "bond.mth", std::ios::binary | std::ios::app) << methods;
    std::ofstream(dir / "environment" / "JQX_PROJECT_ITEM_METHOD_COMP.csv", std::ios::binary)
        << "PARENT_NM,METHOD_COMP_NM,INDEX\n"
        << comp;
    return true;
}

}  // namespace bondcomputed

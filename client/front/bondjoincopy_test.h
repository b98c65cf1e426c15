/*
** Test support for the bond portfolio example as joined cubes through
** quvirel: a copy of the example whose positions are split in two halves,
** each priced into a cube of its own, with the steps a test joins and
** queries them with. The join tests of the example call it.
*/
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bond-portfolio/bondrun_test.h"

namespace bondjoincopy {

namespace fs = std::filesystem;
using bondrun::Example;
using bondrun::slurp;

/* The example's positions split: the first half into data/posa.csv, the rest into data/posb.csv. */
inline bool splitPositions(const fs::path& work) {
    std::stringstream in(slurp(work / "data" / "positions.csv"));
    std::string header, line;
    if (!std::getline(in, header)) return false;
    std::vector<std::string> rows;
    while (std::getline(in, line))
        if (!line.empty()) rows.push_back(line);
    if (rows.size() < 2) return false;
    std::ofstream a(work / "data" / "posa.csv", std::ios::binary), b(work / "data" / "posb.csv", std::ios::binary);
    a << header << "\n";
    b << header << "\n";
    for (size_t i = 0; i < rows.size(); ++i) (i < rows.size() / 2 ? a : b) << rows[i] << "\n";
    return true;
}

/* The pricing step of one half into its cube, with the step's further options and its OUTVARS statement. */
inline std::string priceStep(const std::string& table, const std::string& cube, const std::string& options = "",
                             const std::string& outvars = "  OUTVARS ADD=(PL);\n") {
    return "TAVREL TASK=PRICE EXPPROJLIB=out PROJECT=BONDRUN INSTDATA=mkt." + table +
           " DATA=mkt.states\n"
           "       CUBE='cube/" +
           cube + "' FILESPREFIX='cube/" + cube + "files'" + options +
           ";\n"
           "  CROSSCLASSVARS InstType InstID Currency;\n" +
           outvars + "  PERFORMANCE NTHREADS=4;\nRUN;\nQUIT;\n";
}

/*
** A copy of the example at work whose program prices the two halves into
** cube/a and cube/b, joins them into cube/ab with join, then runs query
** on the joined cube (tables exported by the caller's text).
*/
inline bool writeJoinCopy(const fs::path& work, const std::string& join, const std::string& query,
                          const std::string& priceA = priceStep("posa", "a"),
                          const std::string& priceB = priceStep("posb", "b")) {
    fs::remove_all(work);
    fs::copy(Example{}.dir, work, fs::copy_options::recursive);
    if (!splitPositions(work)) return false;
    for (const char* files : {"afiles", "bfiles", "allfiles"}) fs::create_directories(work / "cube" / files);
    std::string program = slurp(work / "bond-portfolio.qv");
    const size_t step = program.find("TAVREL TASK=PRICE");
    if (step == std::string::npos) return false;
    program.erase(step);
    const std::string imports =
        "IMPORT TABLE mkt.posa FROM 'data/posa.csv' COLUMNS=(INSTID $ 8, INSTTYPE $ 32, CURRENCY $ 3);\n"
        "IMPORT TABLE mkt.posb FROM 'data/posb.csv' COLUMNS=(INSTID $ 8, INSTTYPE $ 32, CURRENCY $ 3);\n";
    program += imports + priceA + priceB + join + query;
    std::ofstream(work / "bond-portfolio.qv", std::ios::binary | std::ios::trunc) << program;
    return true;
}

}  // namespace bondjoincopy

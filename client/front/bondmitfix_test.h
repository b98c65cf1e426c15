/*
** The mitigation fixture of the bond portfolio example's runs: the
** environment's mitigation variables ExposureID and MitigantID, a
** MITDATA= table pairing bonds (one pair naming a collateral and one an
** exposure the portfolio does not hold, and a column the environment does
** not know) and the program's import of it. The mitigation and exposure
** tests of the example call it.
*/
#pragma once

#include <filesystem>
#include <fstream>

#include "bond-portfolio/bondrun_test.h"

namespace bondmit {

namespace fs = std::filesystem;

/* The mitigation variables in the environment of the example's copy at work, and its data/mits.csv. */
inline void writeMitigationFiles(const fs::path& work) {
    std::ofstream(work / "environment" / "JQX_VARIABLE.csv", std::ios::binary | std::ios::app)
        << "ExposureID,Exposure of a mitigation,K2,D2,R12,8,,,IT0,ML0,CT0,RU0,SM0\n"
           "MitigantID,Mitigant of a mitigation,K2,D2,R12,8,,,IT0,ML0,CT0,RU0,SM0\n";
    std::ofstream(work / "data" / "mits.csv", std::ios::binary)
        << "EXPOSUREID,MITIGANTID,COLOUR\nB01,B02,red\nB03,B04,blue\nB05,B99,red\nX01,B06,blue\n";
}

/* The import of mkt.mits after the positions' in the program at path; false when the program no longer reads so. */
inline bool importMitigationTable(const fs::path& program) {
    return bondrun::edit(
        program, "COLUMNS=(INSTID $ 8, INSTTYPE $ 32, CURRENCY $ 3);",
        "COLUMNS=(INSTID $ 8, INSTTYPE $ 32, CURRENCY $ 3);\n"
        "IMPORT TABLE mkt.mits FROM 'data/mits.csv' COLUMNS=(EXPOSUREID $ 8, MITIGANTID $ 8, COLOUR $ 8);");
}

}  // namespace bondmit

/*
** The steps the damaged-cube tests run on a copy of the bond example's
** priced cube: a STRESS of the kept bonds under the copy's shifts, and the
** example's value-at-risk query, each exporting its table to
** cube/answer.csv.
*/
#pragma once

namespace bondsteps {

inline constexpr char kStress[] =
    "LIBRARY risk '.';\nLIBRARY mkt 'data';\n"
    "IMPORT TABLE mkt.shifts FROM 'data/shifts.csv' COLUMNS=(scenario_name $ 12, _name_ $ 32);\n"
    "TAVREL TASK=STRESS CUBE='cube/bonds';\n  OUTPUT SCEN=mkt.answer SCENARIOANALYSISDATA=mkt.shifts;\n"
    "  CROSSCLASSVARS InstID;\n  QUERY 'By bond' InstID;\nRUN;\nQUIT;\n"
    "EXPORT TABLE mkt.answer TO 'cube/answer.csv';\n";
inline constexpr char kQuery[] =
    "LIBRARY risk '.';\nLIBRARY mkt 'data';\n"
    "TAVREL TASK=QUERY CUBE='cube/bonds';\n  OUTPUT SIMSTAT=mkt.answer ALPHA=0.05;\n  CROSSCLASSVARS InstType;\n"
    "  QUERY 'Portfolio';\n  QUERY 'By instrument type' InstType;\nRUN;\nQUIT;\n"
    "EXPORT TABLE mkt.answer TO 'cube/answer.csv';\n";

}  // namespace bondsteps

/*
** The project's sections of the analytics-server export: the method-list
** rows (COMP_METHOD_LIST and METHOD_LIST), the ANALYSIS row of the
** project's analysis (the default mark-to-market analysis "_default_" when
** it has none or one that cannot be described), the rows of the built-in
** output variables it needs, the rows of a cash-flow analysis, and the
** rows of its market data sources.
*/
#pragma once

#include <cstdint>

#include "jsnwriter.h"
#include "pellicor.h"
#include "qov/risk.h"

extern "C" {

/* Messages of group 976 of the project's sections. */
inline constexpr int32_t ENV_M_ANALYSES = 129;     /* the analyses could not be described */
inline constexpr int32_t ENV_M_MARKET = 147;       /* a market data source cannot be resolved or described */
inline constexpr int32_t ENV_M_NOTPOSTPRICE = 236; /* the project's post-price methods are not exported (project) */

/* What the ANALYSIS row chose, read by the market sources. */
struct EnvAnalysis {
    const char* word;             /* the type word */
    RiskObjectHeader* object;     /* the analysis described, null for the default */
    const RiskAnalysis* analysis; /* its record, null for the default */
};

/*
** The COMP_METHOD_LIST row of the project's computed methods of kind
** letter C ("COMPUTED") or K ("COMPUTED_ROLLUP"): no row when none has
** it; 0, or 1 after 976/265 and 976/197 with the kind word.
*/
int32_t exportCompMethList(ExportContext* ctx, const RiskProject* project, const char* kind);
/*
** The METHOD_LIST / TRANS row of the project's transformation sets: the
** first method of each set; no row without sets. 0, or 1 after 976/265
** and 976/197 with "TRANS".
*/
int32_t exportTransMethRow(ExportContext* ctx, const RiskProject* project);
/*
** Writes, as one string value, the name of the first method item of a
** transformation set from item on (a linear transformation names none);
** nothing when there is none or no writer. QOV_OK or the writer's status.
*/
QovStatus addRSKPRSEtoJson(const RiskRftItem* item, JsnEnvWriter* w);
/*
** The ANALYSIS row and the output-variable rows after it: 0; 1 after
** 976/265 with "ANALYSIS" and 976/129 when the ANALYSIS row or an
** output-variable row cannot be made. A cash-flow analysis describes the
** analysis it wraps, then its bucket arrays and variables (a failed row of
** those is passed over).
*/
int32_t exportProjectAnalyses(ExportContext* ctx, RiskObjectHeader* project, uint8_t all, EnvAnalysis* chosen);
/*
** The rows of the market data sources: a delta-normal analysis's one
** source, else the analysis's sources; then the project's first source
** of current data, the first of kind 4 and the first of any other kind.
** Each source is described once (TABLE_REF / MARKET, or STATES_TABLE /
** SIMULATION for the sources of a scenario simulation). 0, or 1 after
** 976/147.
*/
int32_t envMarketSources(ExportContext* ctx, RiskObjectHeader* project, const EnvAnalysis* chosen, uint8_t all);

}  // extern "C"

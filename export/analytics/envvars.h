/*
** The variables of the analytics-server export: the SUBCATEGORY word of a
** variable, its `varAttr` and `outOpts` members, and the VARIABLE rows of
** the session's variables (arrays excepted) with the standard volatility
** of each base variable read from the current market data, and the
** REFMAPS rows of the factors' reference pairs.
*/
#pragma once

#include <cstdint>

#include "jsnwriter.h"
#include "pellicor.h"
#include "qov/risk.h"

extern "C" {

/* Messages of group 976 of the variable rows. */
inline constexpr int32_t ENV_M_ARRFAILED = 118;
inline constexpr int32_t ENV_M_NOMATCH = 140;
inline constexpr int32_t ENV_M_SHORTGRID = 178;
inline constexpr int32_t ENV_M_VARFAILED = 126;
inline constexpr int32_t ENV_M_REFFAILED = 119;

/* The SUBCATEGORY word of a variable, or null when it gets none. */
const char* getVarSubCategory(const RiskVariable* v);
/* Writes the member varAttr (all: every member, empty or not): QOV_OK or the first failing status. */
QovStatus writeVariableAttr(JsnEnvWriter* w, const RiskVariable* v, const char* subCategory, uint8_t all);
/* Writes the member outOpts (baseVar: the base-variable flag): QOV_OK or the first failing status. */
QovStatus writeVariableOutputOpts(JsnEnvWriter* w, const RiskVariable* v, uint8_t baseVar, uint8_t all);
/*
** The ARRAY rows of the session's arrays of non-zero length with a
** sub-category, in list order: elements by name, by maturity over the
** array's time grid (976/140 for a point no variable matches), or the
** length; surface settings and, for computed arrays, outOpts. 0, or 1
** after 976/265 with "ARRAY" and 976/118 (976/178 before them when the
** grid has fewer points than the array has elements).
*/
int32_t exportArrayRows(ExportContext* ctx, uint8_t all);
/*
** The VARIABLE rows of the session's variables in list order, arrays and
** counterparty and mitigation roles passed over: 0, or 1 after 976/265
** with "VARIABLE" and 976/126 (976/126 alone when the current market data
** hold no standard-volatility row).
*/
int32_t exportVariableRows(ExportContext* ctx, uint8_t all);
/*
** Binds the standard volatilities of the VARIABLE rows: each volatility
** variable's value and its base variable's standard volatility to one
** entry of values (one per volatility variable, in list order, filled with
** the missing value), then reads the current market data up to its "STD"
** row (its first row without a type column). 0, or 1 when the data end or
** fail first; data that cannot be opened leave the values missing.
*/
int32_t bindStdVolatilities(ExportContext* ctx, double* values);
/*
** One VARIABLE row of an output variable ("Value" for _value_, "Cash" for
** _CASH_): its varAttr and outOpts (baseVar: the base-variable flag). 0 or
** the failing status, without a message.
*/
int32_t exportOneOutputVariable(ExportContext* ctx, RiskVariable* v, const char* subCategory, uint8_t baseVar,
                                uint8_t all);
/*
** The REFMAPS rows: per factor variable with reference pairs, each
** reference variable with its key, in order. 0, or 1 after 976/265 with
** "REFMAPS" and 976/119.
*/
int32_t exportRefMapRows(ExportContext* ctx);
/*
** The REFVAR rows: per reference variable other than the built-in ones
** (RiskFactor, Parameter, TransitionMatrix, RF_Array, FX_Spot), its data
** type word and its key variables. 0, or 1 after 976/265 with "REFVAR"
** and 976/119.
*/
int32_t exportRefVarRows(ExportContext* ctx);

}  // extern "C"

/*
** The helpers the project-store writers share beyond the driver's calls:
** their messages and instrument-variable records. Included by the writers
** of instruments and cash flows and their tests.
*/
#pragma once

#include <cstdint>

#include "expstore.h"

extern "C" {

/* Messages of group 976 these writers raise (arguments in order). */
enum : int32_t {
    EXP_M_CFWRITE = 206,        /* a cash-flow write failed (status) */
    EXP_M_CFANALYSIS = 209,     /* the project's analysis does not exist (name) */
};

/*
** The declared instrument variables of the environment: the session's
** variables of kind 1 (instrument variables) and of kind 7 (the user's
** output variables), in the session's order.
*/
inline constexpr int32_t RSK_VAR_KIND_INSTRUMENT = 1;
bool expIsInstVar(const RiskVariable* v);

/* One IVARS record of v: name field, data type, size, label. 0, or 1 after 976/115 (the leaf closed). */
int32_t writeInstVar(ExpLeaf* leaf, const RiskVariable* v);

}  // extern "C"

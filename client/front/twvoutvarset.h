/*
** The output-variable sets of a run: the method-level set from the
** environment, the OUTVARS options and the fixed specials, and the
** actual set with arrays expanded, labels measured and trailing variables
** last. Implemented in twvoutvarset.cpp; called by the post-parse
** validation, the cube code and JOIN.
*/
#pragma once

#include <cstdint>

#include "qovrskhash.h"
#include "rgrdstr.h"

/* A JOIN output-variable descriptor, as the cube administration keeps them. */
struct TwvJoinOutVar {
    uint32_t       type;          /* type word */
    int32_t        nameLength;
    const char*    name;
    TwvCumulDef*   cumulative;    /* or null */
    TwvJoinOutVar* next;
};

/* Build methodOutVars and then outVars; ends the procedure on the failures of its steps. */
void TwvMakeOutVars(RGRDStr* state);
/* Make the actual set a from the method-level set m; ends with 1016 without memory. */
void TwvMakeOutVarsActual(RGRDStr* state, TwvOutVarSet* m, TwvOutVarSet* a);
/*
** JOIN: rebuild methodOutVars from the names present in the sub-cubes
** (hash) and the descriptors in list order, then outVars; 0, or 1 when no
** pool or memory could be had (the sets are then unchanged).
*/
int32_t TwvConsolidateOutVars(RGRDStr* state, QovRskHash* names, const TwvJoinOutVar* descs);
/* Free the set's per-variable arrays (never those it borrows) and clear them; names, buffers and definitions stay. */
void TwvFreeOutVars(TwvOutVarSet* set);
/* 1 when name (len bytes) is a special variable, else 0. */
int32_t TwvIsSpecialSymbol(const char* name, int32_t len);

/*
** The operations of the accumulation of cumulative output variables of a
** priced row (qovrskaccum.cpp). The pricing core's header qovrsk.h
** includes it after its records, so that every module of the pricing
** engine sees them.
*/
#pragma once

#include <cstdint>

#include "grid/pricing/qovrskconst.h"
#include "grid/pricing/qovrskfwd.h"
#include "qov/kernel.h"

struct NameInfo;
struct OutVarLinkDesc;
struct CubeCtx;
struct ScenHorizonEntry;

/*
** Cumulative output variables of the thread's current price row in place
** (scenario 0), or of the scenario row of position (scenario 1, entry e or
** none); nothing without cumulative definitions. 0.
*/
QovStatus AccumulateOutVars(ThreadCtx* t, const ScenHorizonEntry* e, int32_t scenario, const CubeCtx* cube,
                            int32_t position);
/*
** The cumulative definitions of compute object q from the General's
** definition records: each of the V state output variables (vars, in
** output-variable order) whose descriptor has the cumulative flag takes
** the first record whose target names it (case and trailing blanks
** ignored): its source and rate variables by name (-1 for a name that is
** no state output variable), kind, look-ahead, compounding and extra byte.
** A variable without a record stays ordinary; no array when none is
** cumulative. 0, or 0x803FC002 without memory.
*/
QovStatus qovrskCumulDefs(QovrskPrivate* q, const NameInfo* vars, int32_t V, const OutVarLinkDesc* recs, int32_t n);
/*
** Every thread's discount work area for scenario rows of at most hmax
** horizon rows: the largest look-ahead of the kind-2 definitions rows of
** hmax + 1 doubles, zero-filled from the thread's pool (a smaller area is
** replaced); none without kind-2 definitions. 0, or 0x803FC002.
*/
QovStatus qovrskSizeDiscountWork(QovrskPrivate* q, int32_t hmax);
/* x / d in place with the guards of holding scaling; 1 when x or d was missing, else 0. */
int32_t divideVal(double* x, double d);
/* True when the node keeps base cells and the run has no mitigation (single-row price store). */
bool creatingCubeWithBasecellNoMit(const QovrskPrivate* q);

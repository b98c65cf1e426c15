/*
** The case-blind symbol tables of the risk session, one per object type,
** and their deltas chains (the objects changed since the last save).
** Included by qov/risk.h; implemented in host/riskengine.
*/
#pragma once

#include "qov/risk_session.h"

extern "C" {

/* ---- symbol tables ---- */
/*
** The session's table of an object type (rskaltb makes them with the
** session and at every full open); null for a type out of range, or while
** the session has none (after rskecmp, before rskaltb). The flags are not
** read.
*/
RiskSymTable* rsp_get_rsksymtbl(RiskSession* s, int32_t type, int32_t flags);
/* Find by name (trailing blanks ignored, case-blind); null when absent. */
RiskObjectHeader* rsksym(RiskSession* s, RiskSymTable* t, const NameValue* name);
/* Register object under name (replaces an entry of that name; a table not set up yet is set up); 0, or 2 without memory. */
int32_t rsksymd(RiskSession* s, RiskSymTable* t, const NameValue* name, RiskObjectHeader* o);
int32_t rsksymd_obj(RiskSession* s, RiskSymTable* t, const NameValue* name, RiskObjectHeader* o, int32_t a, int32_t b);
/* Remove name; 0, or 1 when absent. */
int32_t rsksymf(RiskSession* s, RiskSymTable* t, const NameValue* name);
/* Nonzero when the table is set up. */
int32_t rsksymHashExists(const RiskSymTable* t);
/* Objects in the table. */
int64_t rsksymCount(const RiskSymTable* t);
/*
** The objects of the table in the order their names were first registered:
** the one after *cursor (null: the first), the cursor moved on to it; null
** after the last. A name removed during the walk must not be the cursor's.
*/
RiskObjectHeader* rsksymNext(const RiskSymTable* t, const void** cursor);

/* Note o (changed, or deleted with its flag set) on the deltas chain of t; nothing while an environment loads. */
void rsksymNoteChange(RiskSymTable* t, RiskObjectHeader* o);

/* First node of the objects changed since the last save (registered or removed outside a load). */

RiskDelta* rsksymDeltasChain(RiskSymTable* t);
void rsksymClearDeltas(RiskSymTable* t);

}  // extern "C"

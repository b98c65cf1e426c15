/*
** The operations of the market states on the pricing threads
** (qovrskstates.cpp). The pricing core's header qovrsk.h includes it after
** its records, so that every module of the pricing engine sees them.
*/
#pragma once

#include <cstdint>

#include "grid/pricing/qovrskconst.h"
#include "grid/pricing/qovrskfwd.h"
#include "qov/kernel.h"

struct ThreadTask;

QovStatus AllocateRFac(ThreadCtx* t);
double* GetMktPtrCtx(ThreadCtx* t, int32_t cube, int32_t horizon, int32_t state);
QovStatus TransformOneState(ThreadCtx* t, double* v, int32_t first, int32_t base, int32_t h, int32_t H);
void ExpandLags(QovrskPrivate* q, double* v);
QovStatus MarketStatesTask(ThreadCtx* t);   /* kind 2 */
QovStatus SuppliedStatesTask(ThreadCtx* t); /* kind 14 */
QovStatus DeltaNormalTask(ThreadCtx* t);    /* kind 21 */
QovStatus AllocateRFacTask(ThreadCtx* t);   /* kind 8 */
/* The base-case preparation of kinds 2, 14 and 21 on thread 0 (before the threads run). */
QovStatus PrepareBaseCase(QovrskPrivate* q, const ThreadTask* task);

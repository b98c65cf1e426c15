/*
** The operations of the risk-factor lags of generated states
** (qovrsklag.cpp). The pricing core's header qovrsk.h includes it after
** its records, so that every module of the pricing engine sees them.
*/
#pragma once

#include <cstdint>

#include "grid/pricing/qovrskconst.h"
#include "grid/pricing/qovrskfwd.h"
#include "qov/kernel.h"

struct LagCtx;
struct QovrskHistory;
struct QovrskLagSpec;
struct QovrskLagVar;

double qovrsk_interpolate(double ya, double yb, double xa, double xb, double x);
/*
** The base case's lag slots from the lag data and the lag variables of the
** compute object (slot, interpolation, lag dates, path slots) from the lag
** list and the market-state descriptors; nothing without lag data.
*/
QovStatus qovrsklagSetBCLags(QovrskPrivate* q, const QovrskLagSpec* specs, int32_t count, const QovrskHistory* history);
/* The thread's part of a lag context: pool, journal, lag variables, base case, thread index. */
void qovrsklagThreadCtx(ThreadCtx* t, LagCtx* out);
/* A lag context for stress valuation on thread t. */
QovStatus qovrsklagInitStress(ThreadCtx* t, LagCtx* out);
QovStatus qovrsklagSetSimLags(LagCtx* c);
/* A lag variable with T thread path entries, from pool; its lag dates counted back from baseDate. */
QovrskLagVar* qovrsklagNewVar(QOVPool* pool, int32_t threads, int32_t lagCount, const double* lagYears, int32_t slot,
                              uint8_t interpolate, double baseDate);

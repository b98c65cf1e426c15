/*
** The GUI's risk-factor commands: the lists of the cube's risk factors,
** volatilities, arrays, groups and drivers (read from what the session
** holds, never from the grid), and the queries of risk-factor importance
** and of sensitivities and deltas. Each handler takes the GUI socket, or
** null in the replay (which reads and writes nothing and traces its answer
** to the log), and returns 0, or a handler result of twvguiconn.h.
*/
#pragma once

#include <cstdint>

#include "twvguiconn.h"

/* The text of a risk-factor role code (also the type text of an array); "UNKNOWN" for any other code. */
const char* GetRfRole(int32_t roleCode);
/*
** One risk-factor entry: name, label, role, group, maturity, maturity
** given, its unit only when given, model level, base value (missing
** without one) and the two currencies. Without a record: an empty label,
** "UNKNOWN", "_UNKNOWN_", missing maturities, level 1, blank currencies.
*/
int32_t sendSingleRiskFactor(RGRDStr* state, QovitcpSocket* s, const char* name, int32_t nameLength,
                             const twvrec::RfVarSpec* var, const double* baseValue);
/*
** RISKFACTORLIST: the selector (1 all), the ack, the market state's risk
** factors; for selector 1 also the environment's risk factors that are not
** on it, kept as the session's off-state list. The records stay unchanged.
*/
int32_t processRiskFactors(RGRDStr* state, QovitcpSocket* s);
/* RFVOLLIST: the volatilities whose variable and risk factor are both market variables, as pairs. */
int32_t processRfVolList(RGRDStr* state, QovitcpSocket* s);
/* ARRAYS: each risk-factor array with its label, type, description, currencies and elements. */
int32_t processRFArrays(RGRDStr* state, QovitcpSocket* s);
/* GROUPS: each risk-factor group with its risk factors and its arrays. */
int32_t processRFGroups(RGRDStr* state, QovitcpSocket* s);
/*
** DRIVERS: the drivers without member drivers first, then the others; per
** driver its label, its risk factors and arrays (its own names and those of
** its instrument variables' expansion, each once, case ignored) and its
** member drivers.
*/
int32_t processRFDrivers(RGRDStr* state, QovitcpSocket* s);

/*
** RFIM: the GUI's key values, horizon and importance number; ack, then the
** row count below 1, or int32 1 and for every row of that horizon and
** output variable its ranked risk factors (count, number, values, names).
** A cube without stored market states answers 0 without the grid.
*/
int32_t processRfimData(RGRDStr* state, QovitcpSocket* s);
/*
** SENS: the GUI's key values, output variable, theta flag and risk-factor
** numbers; ack, then the deltas and self-gammas of the one matching row (w
** of each, w = n + 1 with theta), or 0. The replay names the output
** variable and the risk factors.
*/
int32_t processSensData(RGRDStr* state, QovitcpSocket* s, const char* outVarName, int32_t theta, int32_t count,
                        const char* const* names);
/*
** DELTAS: the GUI's key values, logical cube, output variable and
** risk-factor numbers; ack, then the deltas of those risk factors at the
** cube's first horizon, or 0. The replay's cube number counts from 1.
*/
int32_t processDeltaData(RGRDStr* state, QovitcpSocket* s, int32_t cube, const char* outVarName, int32_t count,
                         const char* const* names);

/* The pieces the risk-factor queries share (twvguipick.cpp). */
struct CrossClass;
/* The risk factors of the market state: entries 2 .. N - 1 of the market-variable table. */
int32_t twvGuiMarketRiskFactors(const RGRDStr* state);
/* Risk factor k's value position in a market state, and its name without trailing blanks. */
int32_t twvGuiRfPosition(const RGRDStr* state, int32_t k);
const char* twvGuiRfName(const RGRDStr* state, int32_t k, int32_t* len);
/* The output variable at GUI position p, or -1; the one of that name (same length, case ignored), or -1. */
int32_t twvGuiOutVarAt(const GuiConnection* g, int32_t p);
int32_t twvGuiOutVarNamed(const RGRDStr* state, const char* name);
/* A replayed risk factor's number (its market-table index less 2) through the scenario tables, or -1. */
int32_t twvGuiRfNamed(RGRDStr* state, const char* name);
/*
** The GUI's count and risk-factor numbers: kept in a pool array when every
** one names a market risk factor, else read and dropped (*numbers null).
** A negative count carries no numbers. 0 or TWV_GUI_SOCKET_FAILED.
*/
int32_t twvGuiReadRfNumbers(RGRDStr* state, QovitcpSocket* s, int32_t* count, int32_t** numbers);
/* The replay's risk-factor names as numbers (a pool array); false after the miss's line naming command. */
bool twvGuiReplayRfNumbers(RGRDStr* state, int32_t count, const char* const* names, const char* command,
                           int32_t** numbers);
/* The record's copies, the key block and up to three buffers back to the pool. */
void twvGuiFreeQuery(RGRDStr* state, CrossClass* rec, uint8_t* keys, void* a, void* b, void* c);

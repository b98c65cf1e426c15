/*
** Market data of a grid run: choosing and opening the market tables at
** statement time, binding their columns into the market-variable table and
** the rows (twvmktcols.cpp), the market-data descriptions, base case and
** market states (twvmktdata.cpp), and the covariance and Monte Carlo data
** (twvcovdata.cpp). The statement handlers call the declarations, the
** send sequences the senders.
*/
#pragma once

#include <cstdint>

#include "client/front/rgrdstr.h"

/* Kinds of a market data entry of the environment. */
inline constexpr int32_t TWV_MKT_HISTORY    = 1;
inline constexpr int32_t TWV_MKT_CURRENT    = 3;
inline constexpr int32_t TWV_MKT_COVARIANCE = 5;
inline constexpr int32_t TWV_MKT_SIMULATED  = 6;
inline constexpr int32_t TWV_MKT_CHANGES    = 7;

/* Modes of GetMarketData: the analysis's lists, the project's list, both in that order. */
inline constexpr int32_t TWV_MKT_ANALYSIS = 0;
inline constexpr int32_t TWV_MKT_PROJECT  = 1;
inline constexpr int32_t TWV_MKT_BOTH     = 2;

/* Status of getCurrentData without memory for the scenario reordering. */
inline constexpr QovStatus TWV_S_NOMEMORY = 0x803FC002u;

/* ------------------------------------------------------ Statement time */

/*
** Open the table of a market data entry (the loader's MarketDataSource) of
** kind for reading; the table, or null when it cannot be opened (then a
** message by kind: 1 975/125, 5 975/196, 6 and 7 975/204, 3 975/724).
** *status (when given) receives the open's status.
*/
XoTable* GetMarketDataFID(const void* entry, int32_t kind, int32_t* status);
/*
** Find the market data entry of kind for the current analysis (mode
** TWV_MKT_*) and open its table into *out. 0 when no entry was found or the
** open succeeded, else the open's status.
*/
int32_t GetMarketData(RGRDStr* state, XoTable** out, int32_t kind, int32_t mode);
/*
** Choose and open the tables of a PRICE-like run without a market-states
** table: current market data, then covariance, history, simulated or
** changes data by state method; row counts into the options block. 0; every
** failure ends the run with 1008.
*/
int32_t GetSimulationFIDs(RGRDStr* state);
/* Replace the Monte Carlo variable set with the model's list (an int32 count, then 48-byte entries). */
void CreateHashFromMonteVars(RGRDStr* state, const void* list);

/* Declare the columns of a market-states table (the table holds the base case and the states). */
void SetupStatesDataXV(RGRDStr* state);
/* Declare the columns of the current market data and covariance tables (covariance from a matrix). */
void SetupCurrentAndCovDataXV(RGRDStr* state);
/* Declare the columns of the current market data table and of the states table when there is one. */
void SetupCurrentAndMarketXV(RGRDStr* state);
/* Number the entries of the market-variable table 0, 1, 2 ... (attribute 2). */
void UpdateMarketVarsPosNo(RGRDStr* state);
/*
** Settle the number of replications (state->runInfo.numReplications) from
** the request number: 2 per variable for delta-normal, the states table's
** row count for simulated data, the complete windows of the history for
** historical simulation, else 100 when none was asked.
*/
void SetNumSamples(RGRDStr* state, int32_t number);

/* ------------------------------------------------------------ Senders */

/*
** The market-variable table of a stored cube's run, made again from the
** cube's market-variable descriptions: 0, or 1 when the cube describes
** another count of variables than its options give.
*/
int32_t TwvMarketVarsFromCube(RGRDStr* state);
/* The market-data description block: N, then the N name-info records. 0. */
int32_t sendMarketDataDescs(RGRDStr* state);
/* The base-case block: B = 8 x the row length, then B bytes. 0, or getCurrentData's status (nothing written). */
int32_t sendBaseCase(RGRDStr* state);
/* Read the current market data table into the current row, every row dated the base date. 0 or TWV_S_NOMEMORY. */
int32_t getCurrentData(RGRDStr* state);
/* The market-states block: changes flag, the state records, the terminator. 0, or -1 after terminator -1. */
int32_t sendMarketData(RGRDStr* state);
/*
** Fill the cursor's ring with the next window of the history: 0 ready, -1 a
** read failure or dates not increasing, -2 no further window.
*/
int32_t FindDataForNextReplication(RGRDStr* state, TwvReplicationCursor* cursor);
/* The covariance matrix as lower-triangle rows. 0, or 1 on failure (975/182). */
int32_t sendCovMatrixData(RGRDStr* state);
/* The per-period changes of the history. 0, or 1 on failure (975/182). */
int32_t sendCovHistData(RGRDStr* state);
/* The history's dates one interval apart and more changes than risk factors; 1 after its message. */
int32_t TwvCheckCovHistory(RGRDStr* state);
/* The Monte Carlo model file and history, then the General's journals and status. 0, or 1 on failure. */
int32_t sendMCSimData(RGRDStr* state);

/* Close the market tables and release their copiers (end of the procedure). */
void TwvCloseMarketTables(RGRDStr* state);

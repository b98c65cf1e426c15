/*
** The PRICE options of the procedure statement (HandlePriceParms) and the
** helpers the other task kinds share with it: the instrument-price output,
** the result defaults of the project, the states-output check and the
** historical dates table. Implemented in twvprice.cpp; called by the
** procedure statement's branch by task kind and the STRESS handler.
*/
#pragma once

#include <cstdint>

#include "rgrdstr.h"

/* State-generation methods of a run (the analysis item's first field). */
enum StateGenMethod : int32_t {
    TWV_SGM_NONE       = 0,
    TWV_SGM_BASE       = 1,   /* no market states generated on the grid */
    TWV_SGM_SCENARIO   = 5,
    TWV_SGM_COVARIANCE = 6,
    TWV_SGM_MONTECARLO = 7,
    TWV_SGM_HISTORICAL = 8,
    TWV_SGM_SCENSIM    = 9,
    TWV_SGM_DELTANORM  = 10
};

/* Seeds at or above this are refused. */
inline constexpr int64_t TWV_SEED_LIMIT = 9007199254740992LL;   /* 2^53 */

/* Set up a pricing run from the procedure statement; failures end the run through HandleXexit. */
void HandlePriceParms(RGRDStr* state, QovpStmtNode* node);
/* "OUTALLPRICE": mode, bit 0x200000 and the horizon indexes for the kinds that price, else dropped (note 470). */
void processAllPriceSetup(RGRDStr* state, QovpStmtNode* node);
/* Result defaults of the current project and the analysis name. */
void SetupOutOptions(RGRDStr* state);
/* States output with states from a table: note 221, both requests dropped. */
void TwvCheckValidStatesOpt(RGRDStr* state);
/* "SIMDATES" as the historical dates table (PRICE only with methods 8 and 9). */
void HandleHistoricalDatesDataSet(RGRDStr* state, QovpStmtNode* node);
/* The 8-character library name of slot k as a pool copy, or null; no memory ends the run with 1016. */
char* twvLibrefOf(RGRDStr* state, const QovpStmtNode* node, int32_t k);
/* "PORTFOLIO" (list 18) with its count and "PORTLIB" (slot 7; ignored with note 127 beside a list). */
void twvPortfolioOptions(RGRDStr* state, const QovpStmtNode* node);
/* "HIST_ECON_DATA" (slot 81) resolved as the historical economic data table; dropped when it cannot be. */
void twvHistEconData(RGRDStr* state, const QovpStmtNode* node);
/* Mode 1 on the grid, else single (0 or 2). */
int32_t twvGridMode(RGRDStr* state, int32_t single);

/*
** The draw of a fresh seed for SEED=0: the default initialises a sampler
** from the procedure memory pool with zmrsrnd and reads its seed back;
** tests set their own (null restores the default).
*/
typedef int64_t (*TwvSeedDrawFn)(RGRDStr* state);
void twvSetSeedDraw(TwvSeedDrawFn draw);

/*
** What the procedure front end calls of the grid client beyond its channel
** utilities, connection, bridge and progress table (twvgridcli.h): the run
** driver, data sets, the position reader and the statement handlers of the
** grid client's statements.
** Routines of the grid client that are not built yet have their least
** form in rungrid.cpp (the run driver) and twvgridleast.cpp.
*/
#pragma once

#include <cstdint>

#include "client/front/rgrdstr.h"
#include "client/grid/twvgridcli.h"

/* Drive the run's grid session for its task kind; non-zero when the run is complete. */
int32_t runGrid(RGRDStr* state);

/* Close every open output table and release the metadata connection. */
void CloseDataSets(RGRDStr* state, int32_t flag);
/* Free the market-data buffers of the run. */
void FreeMarketData(RGRDStr* state);
/* Close the input-table record's open table, if any. */
void TwvCloseInputDataset(RgrdInputTable* table);

/* Free the portfolio filter. */
void TwvPortfCleanup(RGRDStr* state);
/* Close the position-table reader. */
void twvpdsFini(void* reader);

/* Take the benchmark table of a statement (flag 1: the procedure statement's "BENCHDATA"). */
void TwvBenchStmt(RGRDStr* state, QovpStmtNode* node, int32_t flag);
/* Take one schema of a SCHEMA statement. */
void TwvSchemaStmt(RGRDStr* state, QovpStmtNode* node);
/* Store the "PORTFILTER" texts of a statement; non-zero is an exit code. */
int32_t TwvPortfStmtProc(RGRDStr* state, QovpStmtNode* node);
/* Take the price table of an INPUT statement. */
void TwvHandleInputStmt(RGRDStr* state, QovpStmtNode* node);

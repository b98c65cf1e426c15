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
#include "client/grid/twvmarket.h"

/* Drive the run's grid session for its task kind; non-zero when the run is complete. */
int32_t runGrid(RGRDStr* state);

/* Close every open output table and release the metadata connection. */
void CloseDataSets(RGRDStr* state, int32_t flag);
/* Release the base-case pool (its base-case row goes with it); 0. */
int32_t FreeMarketData(RGRDStr* state);
/* Close the input-table record's open table, if any. */
void TwvCloseInputDataset(RgrdInputTable* table);

/* Free the portfolio filter. */
void TwvPortfCleanup(RGRDStr* state);
/* Close the position-table reader (twvpds.cpp). */
void twvpdsFini(void* reader);

/* Take the benchmark table of a statement (flag 1: the procedure statement's "BENCHDATA"). */
void TwvBenchStmt(RGRDStr* state, QovpStmtNode* node, int32_t flag);
/* Take one schema of a SCHEMA statement. */
void TwvSchemaStmt(RGRDStr* state, QovpStmtNode* node);
/* Store the "PORTFILTER" texts of a statement; non-zero is an exit code. */
int32_t TwvPortfStmtProc(RGRDStr* state, QovpStmtNode* node);
/* Resolve the table reference of a 192-byte input-table record; non-zero on failure. */
int32_t TwvProcessInputDataset(RGRDStr* state, void* record);
/* Keep the schema parameters of an UPDATECUBE run; non-zero on failure. */
int32_t TwvStoreSchemaParms(RGRDStr* state);
/* The schema foreign key of that name (its key-variable record: kind byte, length in attr[0], label), or null. */
const NameInfo* TwvFindForeignKey(RGRDStr* state, const char* name, int32_t len);
/*
** Build the key-variable table (the cross-class variables, then the
** schemas' foreign keys), then take out the hierarchies whose levels are
** no key variables; 0, or 0x803FC002 without memory.
*/
QovStatus TwvSchemaFinalizeKeys(RGRDStr* state);
/* Read the counterparty table and index it (portfolio or null); 0, its failures end the procedure. */
int32_t PrepareCptyData(RGRDStr* state, const void* portfolio);
/* Read the mitigation table (portfolio or null); called after PrepareCptyData. */
int32_t PrepareMitData(RGRDStr* state, const void* portfolio);
/* Open the request's table for loading; 0 when it is open. */
int32_t TwvOpenInputDsForLoad(RGRDStr* state, RgrdTableRequest* request);
/* Take the price table of an INPUT statement. */
void TwvHandleInputStmt(RGRDStr* state, QovpStmtNode* node);

/* Set up the procedure's portfolio filter; 0 (no filter items in this build). */
int32_t TwvPortfSetupProcFilter(RGRDStr* state);
/* 1 when the procedure's portfolio filter drops the current position row; 0 without filter items. */
int32_t TwvPortfProcFiltered(RGRDStr* state);

/*
** What the procedure front end calls of the grid client beyond its channel
** utilities, connection, bridge and progress table (twvgridcli.h): the run
** driver, data sets, the position reader and the statement handlers of the
** grid client's statements. The run driver (rungrid.cpp) refuses the
** task kinds whose sequences are not part of this build.
*/
#pragma once

#include <cstdint>

#include "client/front/rgrdstr.h"
#include "client/grid/twvbench.h"
#include "client/grid/twvgridcli.h"
#include "client/grid/twvinputds.h"
#include "client/grid/twvmarket.h"

/* Drive the run's grid session for its task kind; non-zero when the run is complete. */
int32_t runGrid(RGRDStr* state);

/* Close every open output table and release the metadata connection. */
void CloseDataSets(RGRDStr* state, int32_t flag);
/* Release the base-case pool (its base-case row goes with it); 0. */
int32_t FreeMarketData(RGRDStr* state);

/* The economic-data table's descriptor, and its close (twvinputds.cpp on its reference). */
inline int32_t TwvSendDataRefDesc(RGRDStr* state, RgrdInputTable* table) {
    return TwvSendDataRefDesc(state, table != nullptr ? &table->ref : nullptr);
}
inline void TwvCloseInputDataset(RgrdInputTable* table) { TwvCloseInputDataset(table != nullptr ? &table->ref : nullptr); }

/* Free the portfolio filter. */
void TwvPortfCleanup(RGRDStr* state);
/* Close the position-table reader (twvpds.cpp). */
void twvpdsFini(void* reader);

/* Take one schema of a SCHEMA statement. */
void TwvSchemaStmt(RGRDStr* state, QovpStmtNode* node);
/* Keep the PORTFILTER= items of the procedure statement: 0, 1 (a QUERY run: message 2272) or 1016. */
int32_t TwvPortfStmtProc(RGRDStr* state, QovpStmtNode* node);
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
/*
** Open the table a stored cube recorded in a table request for the
** client's own reading (the nodes never read it); 0 when it is open in
** request->table, 1 with a message otherwise.
*/
int32_t TwvOpenInputDsForLoad(RGRDStr* state, RgrdTableRequest* request);
/*
** The INPUT statement of a LOAD_VALUES run: its price table, replications,
** interval, horizons and value columns into the state record. Failures end
** the run.
*/
void TwvHandleInputStmt(RGRDStr* state, QovpStmtNode* node);
/*
** Lay the price table out into a key part and value blocks and check the
** first instrument's rows; ends with TwvFinalizePricesForGrid. Failures
** end the run.
*/
void TwvSetupPricesXV(RGRDStr* state);
/* Size and allocate the price record and describe the position row from the layout. */
void TwvFinalizePricesForGrid(RGRDStr* state);
/* Stream one price record per complete instrument; 0, or 1 when a record could not be written (975/909). */
int32_t TwvSendPriceValues(RGRDStr* state);
/* Close the INPUT statement's price table and its column binding at the end of the procedure. */
void TwvClosePriceTable(RGRDStr* state);

/* ------------------------------------------------------- Send sequences */

/* One status word with the integer map (8806: the General accepted the blocks before it); 0 when none came. */
int32_t TwvReadGridStatus(RGRDStr* state);
/*
** The job information exchange after the options block, in grid mode only:
** job identifier, time limit, message count. 0, or 1 when the General
** refused or the client could not take the identifier (journals relayed).
*/
int32_t TwvJobInfoExchange(RGRDStr* state);
/*
** UPDATECUBE after the run driver's checks: the schemas made STATIC to the
** grid, each Captain's file of each one back, and the descriptor written
** again. 0; failures end the run with 1012 after closing the descriptor.
*/
int32_t TwvUpdateCube(RGRDStr* state);
/*
** The node list of a new cube from the grid's machines, in grid mode: the
** Captains round-robin over the machines other than the head node, then
** the head node. Without machines (975/90) or memory (975/296) no list.
*/
void TwvMachineNodeList(RGRDStr* state);
/*
** The node list of a stored cube: per node the machine name of its first
** sub-cube's record. A cube built on a grid used without one ends the run
** (975/95, 1012); no memory ends it with 1016.
*/
void TwvCubeNodeList(RGRDStr* state);
/* The cube record and counts of a pricing run's options stream, from the state record as the statements left it. */
void TwvPriceRunItems(RGRDStr* state);
/* The PRICE send sequence; a failure ends the run (1012, 3000 for too few states per partition). */
void GridCommPrice(RGRDStr* state);
/* The LOAD_VALUES send sequence; a failure ends the run (1012, 3000 for a price table out of order). */
void GridCommLoadValues(RGRDStr* state);
/* A send sequence's ERR row (task and action) and the number of the message that named its failure. */
struct TwvSequence {
    RGRDStr*    state;
    const char* task;             /* progress task name */
    const char* errAction;        /* its ERR row */
    int32_t     lastMessage;      /* description of the ERR row */
};
/* Host message 975/103, the ERR row, the end of the run with 1012. */
[[noreturn]] void TwvSequenceFail(TwvSequence& r);
/* The same after message N, which becomes the ERR row's description. */
[[noreturn]] void TwvSequenceFailWith(TwvSequence& r, int32_t number);
/*
** The end of a run that wrote a cube: its open descriptor committed, then
** note 235 with the cube (not under GENERIC). A descriptor that cannot be
** committed removes the cube files the run wrote and fails the sequence
** (1012), so no cube is reported that is not there.
*/
void TwvSequenceCommitCube(TwvSequence& r);
/* A journal relay that must come, and a status read that must be 8806; otherwise fail (with N when given). */
void TwvSequenceJournals(TwvSequence& r, int32_t number = 0);
void TwvSequenceOk(TwvSequence& r, int32_t number = 0);
/*
** The environment's metadata image and static data from the store files
** (an empty static-data block without one), then the journals and the
** status; a file that cannot be sent fails the sequence (113).
*/
void TwvSequenceSendEnvironment(TwvSequence& r);
/*
** An output table of the grid's data sets opened for output into its slot
** before the grid is used (nothing when none is asked or it is open); one
** that cannot be opened ends the run with 3052 and 1012.
*/
void TwvOpenGridTable(RGRDStr* state, const QovpTableRef* ref, TwvBridgeOutputRef& slot, const char* name);
/*
** The CASHFLOW= table of a PRICE or STRESS run opened into its slot, and the
** run's cash-flow options taken from the OUTPUT statement (legs, date
** window, scenario, horizons, base case); with the table the options ask
** for the data-set requests.
*/
void TwvOpenCashflowTable(RGRDStr* state);
/* Positions set up for the run and the index of "InstID" among the position variables found. */
void TwvSetupRunPositions(RGRDStr* state);
/* Every cross-class variable must be a position variable: 975/709 naming the first that is not, exit 1012. */
void TwvCheckCrossClassPositions(RGRDStr* state);
/*
** One int32 per cross-class variable into a fresh array of the host
** memory pool, then the CLASSVARS object and their name-info records in
** the cube descriptor. 0, or 1 when the array or a read failed.
*/
int32_t TwvReceiveClassVarValues(RGRDStr* state);
/*
** The environment of a stored cube: the metadata and static-data images
** that came with it (else the store files, or an empty static-data
** block), then both images freed. 0, or 1 with *progress set to the
** number of the message that named the failure (657, 658 or 113).
*/
int32_t TwvSendEnvironmentImages(RGRDStr* state, int32_t* progress);
/*
** The cube record and counts of a STRESS run's options stream: the stored
** cube's record with its interval, and each of its three date-times
** replaced by the statement's CUBEDATETIME, ALERTDATETIME or EXPIREDATETIME
** when that one is given.
*/
void TwvStressRunItems(RGRDStr* state);
/* The STRESS send sequence against a stored cube; a failure ends the run (1012, 3000 for the cube stamps). */
void GridCommStressPrice(RGRDStr* state);
/* The DISTRIBUTE send sequence that spreads a portfolio over the nodes; a failure ends the run (1012). */
void GridCommSetupStress(RGRDStr* state);
/* The horizon count, then the horizon numbers and times when there are horizons. */
void TwvSendHorizons(RGRDStr* state);
/*
** The load of a QUERY run's stored cube on the connected grid: 0 when the
** grid opened it, 1 otherwise with *progress set to the number of the
** message that named the failure.
*/
int32_t LoadForQuery(RGRDStr* state, int32_t* progress);
/* A joined cube's output variables per sub-cube (the STRESS sequence and the load before queries). */
void TwvSendOutvarRezu(RGRDStr* state);
/*
** The query phase after the task: the statistics queries of the RUN group,
** and at QUIT (or when nothing more can follow) the end-of-queries word,
** once. 0, or 1 when a query failed.
*/
int32_t GridCommQuery(RGRDStr* state);
/*
** The FILTERDUPCHK statement's duplicate check of stored portfolio filters
** (tag -30): 0 after sending, -1 when none is pending. Its filter names
** stay in the state record.
*/
int32_t TwvSendPortfDupCheckToGrid(RGRDStr* state);

/*
** Schemas: descriptions, rows and the SCHEMAVARS selection. TwvSchemaSendInfo
** gives TWV_SCHEMA_NOT_READ, after relaying the grid's journals, when the
** grid answers a foreign-key count of -1: a node could not read its file of
** a schema kept with the cube, and the grid has stopped.
*/
inline constexpr int32_t TWV_SCHEMA_NOT_READ = -1;
int32_t TwvSchemaSendInfo(RGRDStr* state);
int32_t TwvSchemaSendData(RGRDStr* state);
int32_t TwvSchemaSendProcVars(RGRDStr* state);

/*
** Make the procedure's portfolio filter from its PORTFILTER= items before
** the first position is sent: 0, 1016 (not made, message 80) or the
** compiler's failure (message 81); either way the items are not sent to
** the grid afterwards.
*/
int32_t TwvPortfSetupProcFilter(RGRDStr* state);
/* 1 when the procedure's portfolio filter drops the current position row; 0 when it passes or without a filter. */
int32_t TwvPortfProcFiltered(RGRDStr* state);
/* Send the PORTFILTER= items the client did not apply (source 1): 0 when there are none, else the grid's answer. */
int32_t TwvPortfSendProcFilter(RGRDStr* state);
/* Send the pending PORTFILTER statement (source 0): 0 without one, -1 when the task takes none, else the grid's answer. */
int32_t TwvPortfStmt(RGRDStr* state);
/* Send the graphical client's filter items (source 0): -1 when the task takes none, else the grid's answer. */
int32_t TwvPortfFromUI(RGRDStr* state, const struct TwvPortfItem* items, int32_t n);

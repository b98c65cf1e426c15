/*
** Counterparty data of a run: the columns and the row layout of the
** counterparty table given with the statement, or merged from the
** portfolio's counterparty sources, the counterparty output variables,
** and the two blocks the grid reads (descriptions, then the rows).
** PrepareCptyData (twvgrid.h) runs once per procedure run after the
** statements; the send sequences call the senders when the options count
** of counterparty rows is not 0.
*/
#pragma once

#include <cstdint>

#include "client/front/rgrdstr.h"
#include "client/grid/twvdatacol.h"
#include "qov/tables.h"

/* One column of the merged counterparty row. */
using TwvCptyColumn = TwvDataColumn;

/*
** The counterparty state of the procedure run (from the procedure pool):
** the given table, the columns merged from the portfolio's sources
** ("CPTYTYPE" first) and the row, as the mitigation state holds them, then
** its own.
*/
struct TwvCptyState : TwvDataState {
    uint8_t*       templateRow;   /* missing numbers and blank texts */
    /* the counterparty output variables */
    NameInfo*      outVars;
    int32_t        outCount;
    int32_t        idWidth;       /* width of the identifier column, kept when the descriptions are sent */
};

/* The columns of the given table: copier, name-info records, row buffer and template. */
void SetupCounterpartyXV(RGRDStr* state, XoTable* table);
/* The counterparty output variables (type-902 variables of the environment). */
void SetupCounterpartyOutVars(RGRDStr* state);
/* The description block; no status is read. */
void sendCptyDataDescs(RGRDStr* state);
/* The data block: 0, or 1 after 975/159 when a write fails. */
int32_t sendCptyData(RGRDStr* state);
/* Close the given table and release the binding (clean-up). */
void TwvCptyCleanup(RGRDStr* state);

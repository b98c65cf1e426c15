/*
** Mitigation data of a run: the columns and the row layout of the
** mitigation table given with the statement, or merged from the
** portfolio's mitigation sources, and the two blocks the grid reads (the
** descriptions, which the General acknowledges, then the rows).
** PrepareMitData (twvgrid.h) runs once per procedure run after the
** statements; the send sequences call the senders when the options count
** of mitigation rows is not 0.
*/
#pragma once

#include <cstdint>

#include "client/front/rgrdstr.h"
#include "client/grid/twvdatacol.h"
#include "qov/tables.h"

/* One column of the merged mitigation row. */
using TwvMitColumn = TwvDataColumn;

/*
** The mitigation state of the procedure run (from the procedure pool): the
** given table, the columns merged from the portfolio's sources
** ("MitigationType" first) and the row, as the counterparty state holds
** them, then its own.
*/
struct TwvMitState : TwvDataState {
    int32_t       rowSetting;     /* the mitigation row setting a cube descriptor keeps (0 unless read from one) */
};

/* 1 when a mitigation table was given with the statement, else 0. */
int32_t mitdataSetInTavrel(const RGRDStr* state);
/* The accepted columns of the given table: copier, name-info records and row buffer (once). */
void SetupMitigationXV(RGRDStr* state, XoTable* table);
/*
** The description block and the General's acknowledgement: 0; 2539 when
** no journal block came; 2540 when the status was not 8806.
*/
int32_t sendMitDataDescs(RGRDStr* state);
/* The data block (type map, every row, 0): 0, or 1 after 975/162 when a write fails. */
int32_t sendMitData(RGRDStr* state);
/* Close the given table and release the binding (clean-up). */
void TwvMitCleanup(RGRDStr* state);

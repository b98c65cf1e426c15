/*
** The GUI's views of a cube's cash-flow buckets, positions and risk-factor
** values and history. Each handler answers one command of the request
** loop; a null socket is the TESTUI replay, which reads nothing from the
** GUI and traces its answer to the log. Results: 0, or a handler result
** (TWV_GUI_SOCKET_FAILED, TWV_GUI_GRID_FAILED, TWV_GUI_NO_MEMORY, -95).
*/
#pragma once

#include <cstdint>

#include "client/front/rgrdstr.h"
#include "twvguiconn.h"

/* A row-data block the grid flagged as missing. */
inline constexpr int32_t TWV_GUI_NO_ROW_DATA = -95;

/*
** CFBUCKETDATES: ack, then from the cube's cash-flow dates the int16 date
** set count (1 in STRESS, DISTRIBUTE and MTM tasks, else the cube's
** horizons + 1), the int16 leg count and bucket kind (one outside 0..3 as
** 1), and per leg its name, int16 bucket count and per bucket its name
** (kind 3 also its second name), its date labels and its dates. A cube
** whose horizon count is negative: the session's horizons + 1, 0, 0.
*/
int32_t processCfBucketDates(RGRDStr* state, QovitcpSocket* s);
/*
** DEFAULTCCFILTER: ack; from API 600 whether the procedure has a default
** cross-class filter (a value list or a WHERE text); when it has, (API
** 600) its cube number, the int16-counted WHERE text, the condition count
** and per condition the class variable, mode, value count and values
** (numbers as doubles, texts int16-counted without trailing blanks).
*/
int32_t processDefaultFilter(RGRDStr* state, QovitcpSocket* s);
/*
** PORTFILTER: ack; (API 500) the filter reference, the filter count and
** per filter its kind (2 a stored filter's name, else the text itself)
** and int16-counted text; the filters go to the grid (tag -14) and the
** GUI hears how many positions pass. Over 4096 filters, or a negative
** count, is read, refused with 415 and answered 0 without the grid. The
** replay (null socket) sends text with kind and logs the count.
*/
int32_t processPortFilter(RGRDStr* state, QovitcpSocket* s, const char* text, int32_t kind);
/*
** PORTQUERY (text form 0) and PORTQUERYSTR (1): the page of positions
** the request asks for (first row, row count, cube, key values and the
** order), the ack, then the row count, the total and per selected column
** its values (numbers as doubles, texts without trailing blanks; an
** all-blank text as one byte). PORTQUERY leaves out the columns the
** current position type does not have; PORTQUERYSTR names its order
** column by place among the selected columns and sends every column.
** The replay takes stmt's row range and order when it gives one.
*/
int32_t processPortQuery(RGRDStr* state, QovitcpSocket* s, QovpStmtNode* stmt, int32_t textForm);
/* An RFVALUES request as read: risk factors by RISKFACTORLIST index (market variable index + 2). */
struct TwvGuiRfValuesRequest {
    int32_t cube;       /* 0-based logical cube */
    int32_t horizon;    /* 0-based */
    int32_t count;      /* risk factors */
    int32_t* factors;   /* count indexes (procedure pool, or the caller's) */
    int32_t sortKind;   /* 1 by a risk factor, 0 by replication, else none */
    int32_t sortFactor; /* the sort column's index (sort kind 1) */
    int32_t descending; /* non-zero: descending */
    int32_t firstRow;   /* 1-based; below 1 means 1 */
    int32_t rowCount;   /* 0 or less: all */
    const char** names; /* the replay's names of the risk factors, for its trace; may be null */
};
/*
** RFVALUES: the request, the ack, then from the grid (query kind 10) the
** market states of one horizon of one cube: the row count below 1, or the
** rows to follow, the cube's rows and per row the replication, the date
** and each asked risk factor's value. A cube, risk factor or count outside
** the session is read and answered 0 without the grid. The replay passes
** its request (null socket) and traces the rows.
*/
int32_t processRiskFactorValuesQuery(RGRDStr* state, QovitcpSocket* s, const TwvGuiRfValuesRequest* replay);
/*
** RFHISTORY: the GUI's risk-factor names, the ack, per name whether the
** history table has a numeric column of it, then the observations (dates
** not missing and not after the base date, in table order) with the
** values of the good names. Histories are cached for the session; over
** 65536 names are read and answered empty. The replay passes its names
** (null socket) and traces the answer.
*/
int32_t processRFHistoryData(RGRDStr* state, QovitcpSocket* s, int32_t count, const char* const* names);
/*
** RFHISTORYDATASET: a directory and a table name; the ack; an existing
** directory and a table name the host takes become the history table
** (library "_RFHIST_") and the next RFHISTORY reloads, the cache emptied.
** Texts over 1024 and 256 bytes are read, refused with 415 and change
** nothing. The replay passes both texts (null socket).
*/
int32_t processRFHistoryDataSet(RGRDStr* state, QovitcpSocket* s, const char* path, int32_t pathLength,
                                const char* table, int32_t tableLength);

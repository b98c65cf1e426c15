/*
** The GUI's query handlers and the pieces of an answer they share. Each
** handler reads its request from the GUI (a null socket: the replay, which
** reads nothing and traces its answer to the log), sends one query to the
** grid, reads the opening of the grid's answer and relays the answer.
** Results: 0, or TWV_GUI_NO_MEMORY, TWV_GUI_GRID_FAILED, TWV_GUI_SOCKET_FAILED.
*/
#pragma once

#include <cstdint>

#include "client/query/twvquery.h"
#include "grid/control/ostrelrows.h"
#include "twvguiconn.h"

/* The cash-flow output variables a CASHFLOW request picked (procedure pool, one request). */
struct TwvGuiCfSelection {
    int32_t count;     /* numbers read */
    int32_t* numbers;  /* their numbers, 0 the first cash-flow output variable */
    int32_t flagCount; /* cash-flow output variables of the session */
    int32_t* flags;    /* 1 picked, per cash-flow output variable */
};
void TwvGuiFreeCfSelection(RGRDStr* state, TwvGuiCfSelection* sel);

/* The GUI's numbering of the output variables, built once: 0, or -1 without memory. */
int32_t createOutVarRezu(RGRDStr* state);
/*
** One short text per class variable into record (cleared first): "_yxu_ALL_"
** groups, "_yxu_NONE_" leaves the variable out, any other text is its
** value. A null socket leaves every class variable out.
*/
int32_t readClassStringsFromUI(RGRDStr* state, QovitcpSocket* s, CrossClass* record);
/*
** A set's key values, one short text per class variable: the markers for
** flags -1 and -2, else the value from the set's key block (numbers in
** their variable's width, texts without trailing blanks). Always 0.
*/
int32_t sendClassStringsToUI(RGRDStr* state, QovitcpSocket* s, const CrossClass* record, const int32_t* flags,
                             const uint8_t* keys);
/*
** The values of a set's variables: int32 m (those whose class is not
** exclusion; -1 excludes none), then each value from block at its offset
** (offsets[i], else the entry's second int32). Outside QUERY and STRESS
** tasks, and for a value outside the block, a missing value (a blank).
*/
int32_t sendVarData(RGRDStr* state, QovitcpSocket* s, int32_t count, const NameInfo* list, int32_t exclusion,
                    const uint8_t* block, int64_t blockBytes, const int32_t* offsets);
/*
** The statistics first .. end - 1 of one result row's output variable when
** the GUI sees it: kind 0 an ordinary variable it shows, kind 1 a cash-flow
** variable it picked. values holds the row's statistics by number.
*/
int32_t sendOVStats(RGRDStr* state, QovitcpSocket* s, const OSTREL_HEADERROW* row, int32_t kind,
                    const TwvGuiCfSelection* picked, int32_t first, int32_t end, const double* values);
/* The name of a built-in statistic by number ("" past them). */
const char* TwvGuiStatName(int32_t number);

/*
** The opening of the grid's answer to a query: *rows the rows announced
** (8809), -1 after the grid ran out of memory (8810), 0 and the grid marked
** stopped after it failed the query (8807); 8813 relays journals first.
*/
int32_t TwvGuiQueryResultStart(RGRDStr* state, int32_t* rows);
/*
** The closing journals of a query that went out (none when it never did,
** or the grid stopped): 0, or TWV_GUI_GRID_FAILED after 146.
*/
int32_t TwvGuiQueryClose(RGRDStr* state, int32_t sent);

/*
** The request part of QUERY and CASHFLOW (cashflow 1): the set window, key
** values, ordering and picked cash-flow variables into record and sel; the
** query to the grid (*sent 1) and the opening of its answer. Rows below 1
** answer the GUI (ack and the count) here; else *totalSets is read.
*/
int32_t HandleBasicQuery(RGRDStr* state, QovitcpSocket* s, int32_t cashflow, int32_t* rows, int32_t* totalSets,
                         TwvGuiCfSelection* sel, CrossClass* record, QovpStmtNode* stmt, int32_t* sent);
/* QUERY (cashflow 0) and CASHFLOW (1) outside STRESS tasks. */
int32_t processQueryPrice(RGRDStr* state, QovitcpSocket* s, int32_t cashflow, QovpStmtNode* stmt);

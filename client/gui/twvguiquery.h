/*
** The GUI's query handlers and the pieces of an answer they share. Each
** handler reads its request from the GUI (a null socket: the replay, which
** reads nothing and traces its answer to the log), sends one query to the
** grid, reads the opening of the grid's answer and relays the answer.
** Results: 0, or TWV_GUI_NO_MEMORY, TWV_GUI_GRID_FAILED, TWV_GUI_SOCKET_FAILED.
*/
#pragma once

#include <cstdint>

#include "client/grid/twvcolinfo.h"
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

/* The session's logical cubes: a comparison's cubes, else the one cube of the run. */
int32_t TwvGuiLogicalCubes(RGRDStr* state);
/*
** n bytes of the grid's answer into into, or, without a buffer (one that
** could not be had), read in pieces as bytes and dropped: the channel
** stays in step. 0, or TWV_GUI_GRID_FAILED.
*/
int32_t twvGuiGridInto(QovGridChannel* ch, void* into, int64_t n, const uint32_t* map);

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
/* The computed variables the cube holds: the run's computed columns less the GUI's own expressions. */
int32_t twvGuiCubeComputedCount(RGRDStr* state);

int32_t sendVarData(RGRDStr* state, QovitcpSocket* s, int32_t count, const NameInfo* list, int32_t exclusion,
                    const uint8_t* block, int64_t blockBytes, const int32_t* offsets);
/* The same where byScen flags (bit 8) mark variables of scenValues values each, one after the other. */
int32_t sendVarDataByScen(RGRDStr* state, QovitcpSocket* s, int32_t count, const NameInfo* list, int32_t exclusion,
                          const uint8_t* block, int64_t blockBytes, const int32_t* offsets, const uint8_t* byScen,
                          int32_t scenValues);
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
int32_t getRowsFromGrid(RGRDStr* state, int32_t* rows);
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

/*
** DENSITY: the GUI's key values, horizon and output variable; ack, then the
** row count below 1, or the number of sets and, for the first row of that
** horizon and variable, its points (x, density, cumulative) and the value
** at risk with its bounds. A run without horizons ends the procedure (1012).
*/
int32_t processDensityQuery(RGRDStr* state, QovitcpSocket* s, QovpStmtNode* stmt);
/*
** PLVECTORS: the same request with ordering code, reverse flag, first point
** and point count; ack, then the row count below 1, or the largest point
** count and, for the matching row, its market-state numbers and values and,
** when the cube keeps them, the states' dates (sorted by date for ordering
** code 1). The replay passes the request as arguments.
*/
int32_t processPLVectorsQuery(RGRDStr* state, QovitcpSocket* s, int32_t horizon, int32_t order, int32_t reverse,
                              const char* outVarName, int32_t firstPoint, int32_t pointCount);
/* Reverse the first n points of the three point arrays. */
void reversefArray(RGRDStr* state, int32_t n);
/* QUERY (cashflow 0) and CASHFLOW (1) in STRESS tasks: each row's base-case and scenario values. */
int32_t processQueryStress(RGRDStr* state, QovitcpSocket* s, int32_t cashflow, QovpStmtNode* stmt);

/*
** GETINSTVARS (mode 0): ack, the default query instrument variables of a
** QUERY task (none otherwise). SETINSTVARS (mode 1): the active list (a
** count below 0: the defaults), tag -15 to the grid, then the ack; a list
** longer than the defaults or an index outside the position variables
** changes nothing.
*/
int32_t processInstVarList(RGRDStr* state, QovitcpSocket* s, int32_t mode);
/*
** GETPORTCOLS (mode 0): the variable list of the position variables.
** SETPORTCOLS (mode 1): the columns at the indexes chosen (none: every
** column), the selection to the grid (tag -19, no hierarchy), the ack. A
** null socket takes the indexes from the arguments.
*/
int32_t processPortCols(RGRDStr* state, QovitcpSocket* s, int32_t mode, const int32_t* indexes, int32_t count);
/*
** GETPORTCOLSTR (mode 0): the global columns, the class variables, the
** names per position type and the default columns with the quadratic
** placeholder expanded. SETPORTCOLSTR (mode 1): the columns by name; a name
** that is no column ends the procedure (610, 3000).
*/
int32_t processPortColsStr(RGRDStr* state, QovitcpSocket* s, int32_t mode, const TwvColName* names, int32_t count);
/*
** PORTCOLINFO (text form 0, columns by index) and PORTCOLINFOSTR (1, by
** name): ack, then the positions the grid found and, when there are any,
** the numeric columns' ranges, the character columns' value counts and the
** value entries with their texts. An index outside the list is refused.
** A null socket is the replay: its request comes in replay and the answer
** goes to the log.
*/
struct TwvColInfoReplay {
    int32_t count;           /* columns */
    const int32_t* indexes;  /* text form 0: indexes into the position list */
    const TwvColName* names; /* text form 1: the names */
    int32_t flag;            /* 1: leave out the filtered positions' figures */
    int32_t cube;            /* logical cube from 0, -1 none */
    int32_t value;           /* the value limit */
    int32_t textsOff;        /* 1: character columns without their value texts */
};
int32_t processPortColInfo(RGRDStr* state, QovitcpSocket* s, int32_t textForm, const TwvColInfoReplay* replay);
